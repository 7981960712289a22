/** @file
  HII helpers: a package list's languages and its strings, through the
  HII string protocol (located on first use).
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/HiiString.h>

// Cached HII string protocol. It stays NULL until a LocateProtocol call succeeds, so a failed
// lookup is tried again on the next call.
STATIC EFI_HII_STRING_PROTOCOL  *mHiiString = NULL;

STATIC
EFI_HII_STRING_PROTOCOL *
HiiStringProtocol (
  VOID
  )
{
  if (mHiiString == NULL) {
    if (EFI_ERROR (gBS->LocateProtocol (&gEfiHiiStringProtocolGuid, NULL, (VOID **)&mHiiString))) {
      // The output may have been written on failure, so it is reset to keep the cache NULL.
      mHiiString = NULL;
    }
  }

  return mHiiString;
}

CHAR8 *
EFIAPI
HiiGetSupportedLanguages (
  IN EFI_HII_HANDLE  HiiHandle
  )
{
  EFI_HII_STRING_PROTOCOL  *HiiString;
  EFI_STATUS               Status;
  CHAR8                    Probe;
  CHAR8                    *Languages;
  UINTN                    Size;

  HiiString = HiiStringProtocol ();
  if ((HiiString == NULL) || (HiiHandle == NULL)) {
    return NULL;
  }

  // A one-byte probe is expected to fail with EFI_BUFFER_TOO_SMALL and set Size to the needed
  // length. Any other status yields NULL, including success.
  Size   = sizeof (Probe);
  Status = HiiString->GetLanguages (HiiString, HiiHandle, &Probe, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }

  // The extra zeroed byte terminates the list even if the returned data fills all Size bytes.
  Languages = (CHAR8 *)AllocateZeroPool (Size + 1);
  if (Languages == NULL) {
    return NULL;
  }

  Status = HiiString->GetLanguages (HiiString, HiiHandle, Languages, &Size);
  if (EFI_ERROR (Status)) {
    FreePool (Languages);
    return NULL;
  }

  // The caller frees the returned list with FreePool.
  return Languages;
}

/**
  Finds Tag among the ';'-separated Supported languages: the whole tag, or
  else its prefixes cut at a '-' (en-US-x, then en-US, then en).

  @return The matching entry inside Supported and its length in *Length,
          or NULL.
**/
STATIC
CONST CHAR8 *
HiiMatchLanguage (
  IN  CONST CHAR8  *Supported,
  IN  CONST CHAR8  *Tag,
  OUT UINTN        *Length
  )
{
  UINTN        TagLength;
  CONST CHAR8  *Entry;
  UINTN        EntryLength;

  TagLength = AsciiStrLen (Tag);
  // Example: Tag "en-US" against "fr;en". The first pass finds no entry of length 5 equal to it.
  // The tag is then cut to "en", which matches the second entry. "en" has no '-', so a further cut
  // brings TagLength to 0 and the search ends.
  while (TagLength > 0) {
    for (Entry = Supported; *Entry != '\0'; Entry += EntryLength) {
      // Skips the separator in front of each entry after the first.
      if (*Entry == ';') {
        Entry++;
      }

      for (EntryLength = 0; (Entry[EntryLength] != '\0') && (Entry[EntryLength] != ';'); EntryLength++) {
      }

      if ((EntryLength == TagLength) && (AsciiStrnCmp (Entry, Tag, TagLength) == 0)) {
        *Length = EntryLength;
        return Entry;
      }

      // An empty entry, such as one from ";;" or a trailing ';', stops the scan for the current
      // length.
      if (EntryLength == 0) {
        break;
      }
    }

    // Cuts back to just after the last '-'. With no '-' left, TagLength reaches 0.
    while ((TagLength > 0) && (Tag[TagLength - 1] != '-')) {
      TagLength--;
    }

    if (TagLength > 0) {
      TagLength--;   // drop the '-'
    }
  }

  return NULL;
}

EFI_STRING
EFIAPI
HiiGetString (
  IN EFI_HII_HANDLE  HiiHandle,
  IN EFI_STRING_ID   StringId,
  IN CONST CHAR8     *Language  OPTIONAL
  )
{
  EFI_HII_STRING_PROTOCOL  *HiiString;
  CHAR8                    *Supported;
  CHAR8                    *PlatformLang;
  CONST CHAR8              *Best;
  UINTN                    BestLength;
  CHAR8                    *Chosen;
  EFI_STATUS               Status;
  CHAR16                   Probe;
  UINTN                    Size;
  EFI_STRING               String;

  if ((HiiHandle == NULL) || (StringId == 0)) {
    return NULL;
  }

  HiiString = HiiStringProtocol ();
  Supported = HiiGetSupportedLanguages (HiiHandle);
  if ((HiiString == NULL) || (Supported == NULL)) {
    // Either lookup may have succeeded on its own, so the language list is freed before returning.
    if (Supported != NULL) {
      FreePool (Supported);
    }

    return NULL;
  }

  Best         = NULL;
  BestLength   = 0;
  PlatformLang = NULL;
  if (Language != NULL) {
    // Order of choice: the caller's Language, then the PlatformLang variable, then the first
    // supported entry.
    Best = HiiMatchLanguage (Supported, Language, &BestLength);
  }

  if (Best == NULL) {
    //
    // The variable is outside data: taken only when it is a terminated
    // text within its size.
    //
    Size = 0;
    GetEfiGlobalVariable2 (u"PlatformLang", (VOID **)&PlatformLang, &Size);
    if ((PlatformLang != NULL) && (Size > 0) && (AsciiStrnLenS (PlatformLang, Size) < Size)) {
      Best = HiiMatchLanguage (Supported, PlatformLang, &BestLength);
    }
  }

  if (Best == NULL) {
    // Last resort is the first entry of Supported. An empty first entry leaves Best NULL, so the
    // result is NULL.
    for (BestLength = 0; (Supported[BestLength] != '\0') && (Supported[BestLength] != ';'); BestLength++) {
    }

    Best = (BestLength > 0) ? Supported : NULL;
  }

  String = NULL;
  // Best points into Supported and is not terminated at the entry's end, so the tag is copied into
  // a zeroed buffer one byte longer.
  Chosen = (Best != NULL) ? (CHAR8 *)AllocateZeroPool (BestLength + 1) : NULL;
  if (Chosen != NULL) {
    CopyMem (Chosen, Best, BestLength);
    // A one-CHAR16 probe: success means only the terminator fitted, and that empty string is
    // copied out. EFI_BUFFER_TOO_SMALL returns the size needed for the second call.
    Size   = sizeof (Probe);
    Status = HiiString->GetString (HiiString, Chosen, HiiHandle, StringId, &Probe, &Size, NULL);
    if (Status == EFI_SUCCESS) {
      String = (EFI_STRING)AllocateCopyPool (sizeof (Probe), &Probe);
    } else if ((Status == EFI_BUFFER_TOO_SMALL) && (Size >= sizeof (CHAR16))) {
      // The extra zeroed CHAR16 terminates the string even if the protocol fills all Size bytes.
      String = (EFI_STRING)AllocateZeroPool (Size + sizeof (CHAR16));
      if ((String != NULL) &&
          EFI_ERROR (HiiString->GetString (HiiString, Chosen, HiiHandle, StringId, String, &Size, NULL)))
      {
        FreePool (String);
        String = NULL;
      }
    }

    FreePool (Chosen);
  }

  if (PlatformLang != NULL) {
    FreePool (PlatformLang);
  }

  // The caller frees the returned string. Chosen, PlatformLang and Supported are freed on every
  // path through this point.
  FreePool (Supported);
  return String;
}
