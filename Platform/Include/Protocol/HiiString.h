/** @file
  EFI_HII_STRING_PROTOCOL: the strings of the HII database's package lists,
  by package list, string ID and language.
**/
#ifndef KRO_PROTOCOL_HII_STRING_H_
#define KRO_PROTOCOL_HII_STRING_H_

#include <Uefi.h>
#include <Uefi/UefiHii.h>

#define EFI_HII_STRING_PROTOCOL_GUID \
  { 0x0FD96974, 0x23AA, 0x4CDC, { 0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A } }

typedef struct _EFI_HII_STRING_PROTOCOL EFI_HII_STRING_PROTOCOL;

/**
  Adds String to every language of the list under a new ID (Language's
  string package is made when the list has none).

  @retval EFI_SUCCESS            *StringId is the new ID.
  @retval EFI_NOT_FOUND          PackageList names no list.
  @retval EFI_INVALID_PARAMETER  StringId, Language or String is NULL.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_HII_NEW_STRING)(
  IN  CONST EFI_HII_STRING_PROTOCOL  *This,
  IN  EFI_HII_HANDLE                 PackageList,
  OUT EFI_STRING_ID                  *StringId,
  IN  CONST CHAR8                    *Language,
  IN  CONST CHAR16                   *LanguageName  OPTIONAL,
  IN  CONST EFI_STRING               String,
  IN  CONST EFI_FONT_INFO            *StringFontInfo  OPTIONAL
  );

/**
  Copies the string StringId of Language (NUL-terminated) into String.

  @retval EFI_SUCCESS            The string was copied.
  @retval EFI_BUFFER_TOO_SMALL   *StringSize is set to the bytes needed.
  @retval EFI_INVALID_LANGUAGE   The list has no strings of Language.
  @retval EFI_NOT_FOUND          PackageList names no list, or the language
                                 has no string StringId.
  @retval EFI_INVALID_PARAMETER  Language or StringSize is NULL, or String
                                 is NULL with a non-zero *StringSize.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_HII_GET_STRING)(
  IN     CONST EFI_HII_STRING_PROTOCOL  *This,
  IN     CONST CHAR8                    *Language,
  IN     EFI_HII_HANDLE                 PackageList,
  IN     EFI_STRING_ID                  StringId,
  OUT    EFI_STRING                     String,
  IN OUT UINTN                          *StringSize,
  OUT    EFI_FONT_INFO                  **StringFontInfo  OPTIONAL
  );

/**
  Replaces the text of an existing string of Language.

  @retval EFI_NOT_FOUND          PackageList or StringId is unknown.
  @retval EFI_INVALID_LANGUAGE   The list has no strings of Language.
  @retval EFI_INVALID_PARAMETER  Language or String is NULL.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_HII_SET_STRING)(
  IN CONST EFI_HII_STRING_PROTOCOL  *This,
  IN EFI_HII_HANDLE                 PackageList,
  IN EFI_STRING_ID                  StringId,
  IN CONST CHAR8                    *Language,
  IN CONST EFI_STRING               String,
  IN CONST EFI_FONT_INFO            *StringFontInfo  OPTIONAL
  );

/**
  The languages of the list's string packages, ';'-separated, in package
  order, NUL-terminated.

  @retval EFI_BUFFER_TOO_SMALL   *LanguagesSize is set to the bytes needed.
  @retval EFI_NOT_FOUND          PackageList names no list.
  @retval EFI_INVALID_PARAMETER  LanguagesSize is NULL, or Languages is
                                 NULL with a non-zero *LanguagesSize.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_HII_GET_LANGUAGES)(
  IN     CONST EFI_HII_STRING_PROTOCOL  *This,
  IN     EFI_HII_HANDLE                 PackageList,
  IN OUT CHAR8                          *Languages,
  IN OUT UINTN                          *LanguagesSize
  );

typedef
EFI_STATUS
(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(
  IN     CONST EFI_HII_STRING_PROTOCOL  *This,
  IN     EFI_HII_HANDLE                 PackageList,
  IN     CONST CHAR8                    *PrimaryLanguage,
  IN OUT CHAR8                          *SecondaryLanguages,
  IN OUT UINTN                          *SecondaryLanguagesSize
  );

struct _EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING         NewString;
  EFI_HII_GET_STRING         GetString;
  EFI_HII_SET_STRING         SetString;
  EFI_HII_GET_LANGUAGES      GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES  GetSecondaryLanguages;
};

inline EFI_GUID  gEfiHiiStringProtocolGuid = EFI_HII_STRING_PROTOCOL_GUID;

#endif
