/** @file
  HII helpers over the HII string protocol.
**/
#ifndef KRO_HII_LIB_H_
#define KRO_HII_LIB_H_

#include <Uefi.h>
#include <Uefi/UefiHii.h>

/**
  The string StringId of a package list, in a pool buffer the caller frees.

  The language is the first of Language, the platform language
  ("PlatformLang") and the list's first language that the list offers
  (a tag also matches a list language that is its prefix at a '-').

  @param[in] HiiHandle  The package list.
  @param[in] StringId   The string; 0 gives NULL.
  @param[in] Language   Preferred language, or NULL for the platform's.

  @return The string, or NULL when the list, the language or the string is
          missing (or no memory).
**/
EFI_STRING
EFIAPI
HiiGetString (
  IN EFI_HII_HANDLE  HiiHandle,
  IN EFI_STRING_ID   StringId,
  IN CONST CHAR8     *Language  OPTIONAL
  );

/**
  The ';'-separated languages of a package list in a pool buffer, or NULL.
**/
CHAR8 *
EFIAPI
HiiGetSupportedLanguages (
  IN EFI_HII_HANDLE  HiiHandle
  );

#endif
