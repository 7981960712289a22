/** @file
  Formatted prints into ASCII and UCS-2 buffers with the buffer size
  limited to ORVIK_SPRINT_MAX_BUFFER bytes per call.
**/
#include <Uefi.h>
#include <Library/PrintLib.h>
#include <Library/OrvikStrLib.h>

/**
  AsciiSPrint with BufferSize limited to ORVIK_SPRINT_MAX_BUFFER bytes.

  @param[out] Buffer      Output buffer.
  @param[in]  BufferSize  Size of Buffer in bytes.
  @param[in]  Format      ASCII format string.

  @return Characters written, without the terminating NUL.
**/
UINTN
EFIAPI
OrvikAsciiSPrint (
  OUT CHAR8        *Buffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  if (BufferSize > ORVIK_SPRINT_MAX_BUFFER) {
    BufferSize = ORVIK_SPRINT_MAX_BUFFER;
  }

  VA_START (Marker, Format);
  Length = AsciiVSPrint (Buffer, BufferSize, Format, Marker);
  VA_END (Marker);
  return Length;
}

/**
  UnicodeSPrint with BufferSize limited to ORVIK_SPRINT_MAX_BUFFER bytes.

  @param[out] Buffer      Output buffer.
  @param[in]  BufferSize  Size of Buffer in bytes.
  @param[in]  Format      UCS-2 format string.

  @return Characters written, without the terminating NUL.
**/
UINTN
EFIAPI
OrvikUnicodeSPrint (
  OUT CHAR16        *Buffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  if (BufferSize > ORVIK_SPRINT_MAX_BUFFER) {
    BufferSize = ORVIK_SPRINT_MAX_BUFFER;
  }

  VA_START (Marker, Format);
  Length = UnicodeVSPrint (Buffer, BufferSize, Format, Marker);
  VA_END (Marker);
  return Length;
}

/**
  Writes a UCS-2 variable name as the text of a JSON string (see the
  header). Names come from the variable store and may hold any code unit.

  @return Characters written, without the terminating NUL.
**/
UINTN
EFIAPI
OrvikEscapeVariableName (
  IN  CONST CHAR16  *Name,
  IN  UINTN         NameSize,
  OUT CHAR16        *pEscapeString
  )
{
  STATIC CONST CHAR16  HexDigits[] = u"0123456789ABCDEF";
  UINTN                Index;
  UINTN                Count;
  UINTN                Length;
  CHAR16               Char;

  if ((Name == NULL) || (pEscapeString == NULL)) {
    return 0;
  }

  Count  = NameSize / sizeof (CHAR16);
  Length = 0;
  for (Index = 0; (Index < Count) && (Name[Index] != 0); Index++) {
    Char = Name[Index];
    switch (Char) {
      case u'\\':
      case u'"':
        pEscapeString[Length++] = u'\\';
        pEscapeString[Length++] = Char;
        break;

      case 0x09:
        pEscapeString[Length++] = u' ';
        break;

      case 0x08:
      case 0x0A:
      case 0x0C:
      case 0x0D:
        break;

      default:
        if ((Char < 0x20) || (Char > 0x7E)) {
          pEscapeString[Length++] = u'\\';
          pEscapeString[Length++] = u'u';
          pEscapeString[Length++] = HexDigits[(Char >> 12) & 0xF];
          pEscapeString[Length++] = HexDigits[(Char >> 8) & 0xF];
          pEscapeString[Length++] = HexDigits[(Char >> 4) & 0xF];
          pEscapeString[Length++] = HexDigits[Char & 0xF];
        } else {
          pEscapeString[Length++] = Char;
        }

        break;
    }
  }

  pEscapeString[Length] = 0;
  return Length;
}

/**
  Value of one hexadecimal digit, or -1.
**/
STATIC
INTN
OrvikHexDigit (
  IN CHAR8  Char
  )
{
  if ((Char >= '0') && (Char <= '9')) {
    return Char - '0';
  }

  if ((Char >= 'a') && (Char <= 'f')) {
    return Char - 'a' + 10;
  }

  if ((Char >= 'A') && (Char <= 'F')) {
    return Char - 'A' + 10;
  }

  return -1;
}

/**
  Reads Digits hexadecimal digits at Text into *Value.

  @retval FALSE  A character is not a hexadecimal digit.
**/
STATIC
BOOLEAN
OrvikReadHex (
  IN  CONST CHAR8  *Text,
  IN  UINTN        Digits,
  OUT UINT64       *Value
  )
{
  UINTN  Index;
  INTN   Digit;

  *Value = 0;
  for (Index = 0; Index < Digits; Index++) {
    Digit = OrvikHexDigit (Text[Index]);
    if (Digit < 0) {
      return FALSE;
    }

    *Value = (*Value << 4) | (UINT64)Digit;
  }

  return TRUE;
}

/**
  Reads a GUID in the registry form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.
  Every character is checked: a text with a character out of place is
  refused rather than read as another GUID.

  @retval EFI_SUCCESS            *Guid holds the value.
  @retval EFI_INVALID_PARAMETER  A NULL argument, or not that form.
**/
EFI_STATUS
EFIAPI
OrvikStrToGuid (
  IN  CONST CHAR8  *Text,
  OUT EFI_GUID     *Guid
  )
{
  UINTN     Index;
  UINT64    Value;
  EFI_GUID  Result;

  if ((Text == NULL) || (Guid == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  for (Index = 0; Index < 36; Index++) {
    if (Text[Index] == 0) {
      return EFI_INVALID_PARAMETER;
    }
  }

  if ((Text[36] != 0) || (Text[8] != '-') || (Text[13] != '-') || (Text[18] != '-') || (Text[23] != '-')) {
    return EFI_INVALID_PARAMETER;
  }

  if (!OrvikReadHex (Text, 8, &Value)) {
    return EFI_INVALID_PARAMETER;
  }

  Result.Data1 = (UINT32)Value;
  if (!OrvikReadHex (Text + 9, 4, &Value)) {
    return EFI_INVALID_PARAMETER;
  }

  Result.Data2 = (UINT16)Value;
  if (!OrvikReadHex (Text + 14, 4, &Value)) {
    return EFI_INVALID_PARAMETER;
  }

  Result.Data3 = (UINT16)Value;
  for (Index = 0; Index < 8; Index++) {
    if (!OrvikReadHex (Text + ((Index < 2) ? 19 + 2 * Index : 24 + 2 * (Index - 2)), 2, &Value)) {
      return EFI_INVALID_PARAMETER;
    }

    Result.Data4[Index] = (UINT8)Value;
  }

  *Guid = Result;
  return EFI_SUCCESS;
}
