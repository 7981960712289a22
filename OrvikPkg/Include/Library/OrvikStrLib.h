/** @file
  Clamped formatted prints used by every response builder of the agent.
**/
#ifndef ORVIK_STR_LIB_H_
#define ORVIK_STR_LIB_H_

#include <Uefi.h>

#define ORVIK_SPRINT_MAX_BUFFER  0x80000

/**
  AsciiSPrint with BufferSize limited to ORVIK_SPRINT_MAX_BUFFER bytes.

  @return Characters written, without the terminating NUL.
**/
UINTN EFIAPI OrvikAsciiSPrint (OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, ...);

/**
  UnicodeSPrint with BufferSize limited to ORVIK_SPRINT_MAX_BUFFER bytes.

  @return Characters written, without the terminating NUL.
**/
UINTN EFIAPI OrvikUnicodeSPrint (OUT CHAR16 *Buffer, IN UINTN BufferSize, IN CONST CHAR16 *Format, ...);

///
/// Characters the escaped form of one name character takes at most
/// ("\uXXXX").
///
#define ORVIK_ESCAPE_CHARS_PER_CHAR  6

/**
  Writes a UCS-2 variable name as the text of a JSON string: a backslash
  or double quote gets a backslash in front of it, a tab becomes a space,
  the characters 0x08, 0x0A, 0x0C and 0x0D are dropped, every other
  character below 0x20 or above 0x7E becomes "\uXXXX" (upper-case hex),
  and the rest is copied. The result is plain ASCII held in CHAR16s.

  @param[in]  Name            The name (NUL-terminated within NameSize).
  @param[in]  NameSize        Size of the Name buffer in bytes.
  @param[out] pEscapeString   At least ORVIK_ESCAPE_CHARS_PER_CHAR
                              characters per name character, plus one.

  @return Characters written, without the terminating NUL.
**/
UINTN EFIAPI OrvikEscapeVariableName (IN CONST CHAR16 *Name, IN UINTN NameSize, OUT CHAR16 *pEscapeString);

/**
  Reads a GUID in the registry form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
  (hex digits of either case, dashes at 8, 13, 18 and 23).

  @retval EFI_SUCCESS            *Guid holds the value.
  @retval EFI_INVALID_PARAMETER  A NULL argument, or Text is not exactly
                                 36 characters of that form.
**/
EFI_STATUS EFIAPI OrvikStrToGuid (IN CONST CHAR8 *Text, OUT EFI_GUID *Guid);

#endif
