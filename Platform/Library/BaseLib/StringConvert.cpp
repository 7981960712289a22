/** @file
  Text to number conversions for UCS-2 and ASCII strings: decimal and
  hexadecimal integers, hexadecimal byte strings, GUIDs and IPv4 addresses.
**/
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

namespace {

template <typename CharT>
BOOLEAN
IsDecimalDigit (
  CharT  Char
  )
{
  return (BOOLEAN)((Char >= '0') && (Char <= '9'));
}

/**
  @return The value 0..15 of a hexadecimal digit, or MAX_UINTN when Char is
          not one.
**/
template <typename CharT>
UINTN
HexDigitValue (
  CharT  Char
  )
{
  if ((Char >= '0') && (Char <= '9')) {
    return (UINTN)(Char - '0');
  }

  if ((Char >= 'a') && (Char <= 'f')) {
    return (UINTN)(Char - 'a' + 10);
  }

  if ((Char >= 'A') && (Char <= 'F')) {
    return (UINTN)(Char - 'A' + 10);
  }

  return MAX_UINTN;
}

/**
  Decimal (Radix 10) or hexadecimal (Radix 16) text to a 64-bit value.
  Leading spaces and tabs, then leading zeros are skipped; a hexadecimal
  number may carry an "x"/"X" right after a zero ("0x1F"). The conversion
  stops at the first character that is not a digit.

  @param[out] EndPointer  Where the conversion stopped. When nothing but
                          blanks precedes a non-digit, this is after the
                          blanks (after the start for a stray 'x').

  @retval RETURN_SUCCESS            *Data holds the value (0 for no digits).
  @retval RETURN_INVALID_PARAMETER  String or Data is NULL.
  @retval RETURN_UNSUPPORTED        The value overflows; *Data is MAX_UINT64
                                    and EndPointer marks the digit that overflowed.
**/
template <typename CharT>
RETURN_STATUS
InternalStrToUint64 (
  CONST CharT  *String,
  CharT        **EndPointer,
  UINT64       *Data,
  UINTN        Radix
  )
{
  CONST CharT  *Start;
  UINTN        Digit;
  BOOLEAN      SawZero;

  if ((String == NULL) || (Data == NULL)) {
    return RETURN_INVALID_PARAMETER;
  }

  Start = String;
  if (EndPointer != NULL) {
    *EndPointer = (CharT *)String;
  }

  while ((*String == ' ') || (*String == '\t')) {
    String++;
  }

  SawZero = FALSE;
  while (*String == '0') {
    SawZero = TRUE;
    String++;
  }

  *Data = 0;
  if ((Radix == 16) && ((*String == 'x') || (*String == 'X'))) {
    if (!SawZero) {
      //
      // An 'x' without a zero before it is not a number.
      //
      if (EndPointer != NULL) {
        *EndPointer = (CharT *)Start;
      }

      return RETURN_SUCCESS;
    }

    String++;
  }

  for ( ; ; String++) {
    if (Radix == 16) {
      Digit = HexDigitValue (*String);
      if (Digit == MAX_UINTN) {
        break;
      }
    } else {
      if (!IsDecimalDigit (*String)) {
        break;
      }

      Digit = (UINTN)(*String - '0');
    }

    if (*Data > (MAX_UINT64 - Digit) / Radix) {
      *Data = MAX_UINT64;
      if (EndPointer != NULL) {
        *EndPointer = (CharT *)String;
      }

      return RETURN_UNSUPPORTED;
    }

    *Data = *Data * Radix + Digit;
  }

  if (EndPointer != NULL) {
    *EndPointer = (CharT *)String;
  }

  return RETURN_SUCCESS;
}

/**
  Length hexadecimal digits of String (two per byte, high nibble first)
  into Buffer.

  @retval RETURN_SUCCESS            Length / 2 bytes written.
  @retval RETURN_INVALID_PARAMETER  String or Buffer is NULL, or Length is odd.
  @retval RETURN_BUFFER_TOO_SMALL   MaxBufferSize < Length / 2.
  @retval RETURN_UNSUPPORTED        A character among the first Length is
                                    not a hexadecimal digit.
**/
template <typename CharT>
RETURN_STATUS
InternalHexToBytes (
  CONST CharT  *String,
  UINTN        Length,
  UINT8        *Buffer,
  UINTN        MaxBufferSize
  )
{
  UINTN  Index;

  if ((String == NULL) || (Buffer == NULL)) {
    return RETURN_INVALID_PARAMETER;
  }

  if ((Length & 1) != 0) {
    return RETURN_INVALID_PARAMETER;
  }

  if (MaxBufferSize < Length / 2) {
    return RETURN_BUFFER_TOO_SMALL;
  }

  for (Index = 0; Index < Length; Index++) {
    if (HexDigitValue (String[Index]) == MAX_UINTN) {
      return RETURN_UNSUPPORTED;
    }
  }

  for (Index = 0; Index < Length; Index += 2) {
    Buffer[Index / 2] = (UINT8)((HexDigitValue (String[Index]) << 4) | HexDigitValue (String[Index + 1]));
  }

  return RETURN_SUCCESS;
}

/**
  "aabbccdd-eeff-gghh-iijj-kkllmmnnoopp" to a GUID (the first three groups
  are numbers, the last two bytes in order). Text after the 36 characters
  is not looked at.

  @retval RETURN_SUCCESS            *Guid holds the value.
  @retval RETURN_INVALID_PARAMETER  String or Guid is NULL.
  @retval RETURN_UNSUPPORTED        String is not in that form.
**/
template <typename CharT>
RETURN_STATUS
InternalStrToGuid (
  CONST CharT  *String,
  GUID         *Guid
  )
{
  STATIC CONST UINT8  GroupLength[] = { 8, 4, 4, 4, 12 };
  UINT8               Bytes[16];
  UINTN               Group;
  UINTN               Offset;
  GUID                Local;

  if ((String == NULL) || (Guid == NULL)) {
    return RETURN_INVALID_PARAMETER;
  }

  Offset = 0;
  for (Group = 0; Group < ARRAY_SIZE (GroupLength); Group++) {
    //
    // HexToBytes checks every character before it reads past the string's
    // end, so a short string stops at its terminator.
    //
    if (RETURN_ERROR (InternalHexToBytes (String, GroupLength[Group], &Bytes[Offset], sizeof (Bytes) - Offset))) {
      return RETURN_UNSUPPORTED;
    }

    String += GroupLength[Group];
    Offset += GroupLength[Group] / 2;
    if (Group + 1 < ARRAY_SIZE (GroupLength)) {
      if (*String != '-') {
        return RETURN_UNSUPPORTED;
      }

      String++;
    }
  }

  Local.Data1 = ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
  Local.Data2 = (UINT16)((Bytes[4] << 8) | Bytes[5]);
  Local.Data3 = (UINT16)((Bytes[6] << 8) | Bytes[7]);
  for (Offset = 0; Offset < 8; Offset++) {
    Local.Data4[Offset] = Bytes[8 + Offset];
  }

  CopyGuid (Guid, &Local);
  return RETURN_SUCCESS;
}

/**
  "D.D.D.D" or "D.D.D.D/P" (D 0..255, P 0..32) to an IPv4 address.

  @param[out] EndPointer    First character after the address.
  @param[out] PrefixLength  P, or MAX_UINT8 when the text has none.

  @retval RETURN_SUCCESS            Converted.
  @retval RETURN_INVALID_PARAMETER  String or Address is NULL.
  @retval RETURN_UNSUPPORTED        Not in that form.
**/
template <typename CharT>
RETURN_STATUS
InternalStrToIpv4 (
  CONST CharT       *String,
  CharT             **EndPointer,
  EFI_IPv4_ADDRESS  *Address,
  UINT8             *PrefixLength
  )
{
  CharT             *Pointer;
  UINT64            Value;
  UINTN             Index;
  UINT8             LocalPrefix;
  EFI_IPv4_ADDRESS  Local;

  if ((String == NULL) || (Address == NULL)) {
    return RETURN_INVALID_PARAMETER;
  }

  Pointer     = (CharT *)String;
  LocalPrefix = MAX_UINT8;
  for (Index = 0; Index < 4; Index++) {
    if (!IsDecimalDigit (*Pointer)) {
      return RETURN_UNSUPPORTED;
    }

    if (RETURN_ERROR (InternalStrToUint64 ((CONST CharT *)Pointer, &Pointer, &Value, 10)) || (Value > MAX_UINT8)) {
      return RETURN_UNSUPPORTED;
    }

    Local.Addr[Index] = (UINT8)Value;
    if (Index < 3) {
      if (*Pointer != '.') {
        return RETURN_UNSUPPORTED;
      }

      Pointer++;
    }
  }

  if ((*Pointer == '/') && IsDecimalDigit (Pointer[1])) {
    Pointer++;
    if (RETURN_ERROR (InternalStrToUint64 ((CONST CharT *)Pointer, &Pointer, &Value, 10)) || (Value > 32)) {
      return RETURN_UNSUPPORTED;
    }

    LocalPrefix = (UINT8)Value;
  }

  CopyMem (Address, &Local, sizeof (Local));
  if (PrefixLength != NULL) {
    *PrefixLength = LocalPrefix;
  }

  if (EndPointer != NULL) {
    *EndPointer = Pointer;
  }

  return RETURN_SUCCESS;
}

} // namespace

//
// UCS-2
//

/**
  Decimal text to UINTN; see InternalStrToUint64 for the rules.

  @retval RETURN_SUCCESS            Converted (0 when there is no digit).
  @retval RETURN_INVALID_PARAMETER  String or Data is NULL.
  @retval RETURN_UNSUPPORTED        Overflow; *Data is MAX_UINTN.
**/
RETURN_STATUS
EFIAPI
StrDecimalToUintnS (
  IN  CONST CHAR16 *String,
  OUT CHAR16       **EndPointer OPTIONAL,
  OUT UINTN        *Data
  )
{
  return InternalStrToUint64 (String, EndPointer, (UINT64 *)Data, 10);
}

/** As StrDecimalToUintnS, for UINT64. */
RETURN_STATUS
EFIAPI
StrDecimalToUint64S (
  IN  CONST CHAR16 *String,
  OUT CHAR16       **EndPointer OPTIONAL,
  OUT UINT64       *Data
  )
{
  return InternalStrToUint64 (String, EndPointer, Data, 10);
}

/**
  Hexadecimal text (optional "0x"/"0X") to UINTN.

  @retval RETURN_SUCCESS            Converted (0 when there is no digit).
  @retval RETURN_INVALID_PARAMETER  String or Data is NULL.
  @retval RETURN_UNSUPPORTED        Overflow; *Data is MAX_UINTN.
**/
RETURN_STATUS
EFIAPI
StrHexToUintnS (
  IN  CONST CHAR16 *String,
  OUT CHAR16       **EndPointer OPTIONAL,
  OUT UINTN        *Data
  )
{
  return InternalStrToUint64 (String, EndPointer, (UINT64 *)Data, 16);
}

/** As StrHexToUintnS, for UINT64. */
RETURN_STATUS
EFIAPI
StrHexToUint64S (
  IN  CONST CHAR16 *String,
  OUT CHAR16       **EndPointer OPTIONAL,
  OUT UINT64       *Data
  )
{
  return InternalStrToUint64 (String, EndPointer, Data, 16);
}

/** @return The decimal value, MAX_UINTN on overflow, 0 on error. */
UINTN
EFIAPI
StrDecimalToUintn (
  IN CONST CHAR16  *String
  )
{
  UINT64  Result;

  Result = 0;
  InternalStrToUint64 (String, (CHAR16 **)NULL, &Result, 10);
  return Result;
}

/** @return The decimal value, MAX_UINT64 on overflow, 0 on error. */
UINT64
EFIAPI
StrDecimalToUint64 (
  IN CONST CHAR16  *String
  )
{
  return StrDecimalToUintn (String);
}

/** @return The hexadecimal value, MAX_UINTN on overflow, 0 on error. */
UINTN
EFIAPI
StrHexToUintn (
  IN CONST CHAR16  *String
  )
{
  UINT64  Result;

  Result = 0;
  InternalStrToUint64 (String, (CHAR16 **)NULL, &Result, 16);
  return Result;
}

/** @return The hexadecimal value, MAX_UINT64 on overflow, 0 on error. */
UINT64
EFIAPI
StrHexToUint64 (
  IN CONST CHAR16  *String
  )
{
  return StrHexToUintn (String);
}

/**
  Length hexadecimal digits to Length / 2 bytes.

  @retval RETURN_SUCCESS            Converted.
  @retval RETURN_INVALID_PARAMETER  NULL pointer or odd Length.
  @retval RETURN_BUFFER_TOO_SMALL   MaxBufferSize < Length / 2.
  @retval RETURN_UNSUPPORTED        A non-hexadecimal character.
**/
RETURN_STATUS
EFIAPI
StrHexToBytes (
  IN  CONST CHAR16 *String,
  IN  UINTN        Length,
  OUT UINT8        *Buffer,
  IN  UINTN        MaxBufferSize
  )
{
  return InternalHexToBytes (String, Length, Buffer, MaxBufferSize);
}

/**
  GUID text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" to a GUID.

  @retval RETURN_SUCCESS            Converted.
  @retval RETURN_INVALID_PARAMETER  NULL pointer.
  @retval RETURN_UNSUPPORTED        Not in that form.
**/
RETURN_STATUS
EFIAPI
StrToGuid (
  IN  CONST CHAR16 *String,
  OUT GUID         *Guid
  )
{
  return InternalStrToGuid (String, Guid);
}

/**
  "D.D.D.D[/P]" to an IPv4 address and optional prefix length.

  @retval RETURN_SUCCESS            Converted.
  @retval RETURN_INVALID_PARAMETER  NULL pointer.
  @retval RETURN_UNSUPPORTED        Not in that form.
**/
RETURN_STATUS
EFIAPI
StrToIpv4Address (
  IN  CONST CHAR16     *String,
  OUT CHAR16           **EndPointer OPTIONAL,
  OUT EFI_IPv4_ADDRESS *Address,
  OUT UINT8            *PrefixLength OPTIONAL
  )
{
  return InternalStrToIpv4 (String, EndPointer, Address, PrefixLength);
}

//
// ASCII
//

/**
  Decimal text to UINTN: leading spaces, tabs and zeros skipped, stops at
  the first non-digit.

  @retval RETURN_SUCCESS            Converted (0 when there is no digit).
  @retval RETURN_INVALID_PARAMETER  String or Data is NULL.
  @retval RETURN_UNSUPPORTED        Overflow; *Data is MAX_UINTN.
**/
RETURN_STATUS
EFIAPI
AsciiStrDecimalToUintnS (
  IN  CONST CHAR8 *String,
  OUT CHAR8       **EndPointer OPTIONAL,
  OUT UINTN       *Data
  )
{
  return InternalStrToUint64 (String, EndPointer, (UINT64 *)Data, 10);
}

/** As AsciiStrDecimalToUintnS, for UINT64. */
RETURN_STATUS
EFIAPI
AsciiStrDecimalToUint64S (
  IN  CONST CHAR8 *String,
  OUT CHAR8       **EndPointer OPTIONAL,
  OUT UINT64      *Data
  )
{
  return InternalStrToUint64 (String, EndPointer, Data, 10);
}

/**
  Hexadecimal text (optional "0x"/"0X") to UINTN.

  @retval RETURN_SUCCESS            Converted (0 when there is no digit).
  @retval RETURN_INVALID_PARAMETER  String or Data is NULL.
  @retval RETURN_UNSUPPORTED        Overflow; *Data is MAX_UINTN.
**/
RETURN_STATUS
EFIAPI
AsciiStrHexToUintnS (
  IN  CONST CHAR8 *String,
  OUT CHAR8       **EndPointer OPTIONAL,
  OUT UINTN       *Data
  )
{
  return InternalStrToUint64 (String, EndPointer, (UINT64 *)Data, 16);
}

/** As AsciiStrHexToUintnS, for UINT64. */
RETURN_STATUS
EFIAPI
AsciiStrHexToUint64S (
  IN  CONST CHAR8 *String,
  OUT CHAR8       **EndPointer OPTIONAL,
  OUT UINT64      *Data
  )
{
  return InternalStrToUint64 (String, EndPointer, Data, 16);
}

/** @return The decimal value, MAX_UINTN on overflow, 0 on error. */
UINTN
EFIAPI
AsciiStrDecimalToUintn (
  IN CONST CHAR8  *String
  )
{
  UINT64  Result;

  Result = 0;
  InternalStrToUint64 (String, (CHAR8 **)NULL, &Result, 10);
  return Result;
}

/** @return The decimal value, MAX_UINT64 on overflow, 0 on error. */
UINT64
EFIAPI
AsciiStrDecimalToUint64 (
  IN CONST CHAR8  *String
  )
{
  return AsciiStrDecimalToUintn (String);
}

/** @return The hexadecimal value, MAX_UINTN on overflow, 0 on error. */
UINTN
EFIAPI
AsciiStrHexToUintn (
  IN CONST CHAR8  *String
  )
{
  UINT64  Result;

  Result = 0;
  InternalStrToUint64 (String, (CHAR8 **)NULL, &Result, 16);
  return Result;
}

/** @return The hexadecimal value, MAX_UINT64 on overflow, 0 on error. */
UINT64
EFIAPI
AsciiStrHexToUint64 (
  IN CONST CHAR8  *String
  )
{
  return AsciiStrHexToUintn (String);
}

/**
  Length hexadecimal digits to Length / 2 bytes.

  @retval RETURN_SUCCESS            Converted.
  @retval RETURN_INVALID_PARAMETER  NULL pointer or odd Length.
  @retval RETURN_BUFFER_TOO_SMALL   MaxBufferSize < Length / 2.
  @retval RETURN_UNSUPPORTED        A non-hexadecimal character.
**/
RETURN_STATUS
EFIAPI
AsciiStrHexToBytes (
  IN  CONST CHAR8 *String,
  IN  UINTN       Length,
  OUT UINT8       *Buffer,
  IN  UINTN       MaxBufferSize
  )
{
  return InternalHexToBytes (String, Length, Buffer, MaxBufferSize);
}

/**
  GUID text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" to a GUID.

  @retval RETURN_SUCCESS            Converted.
  @retval RETURN_INVALID_PARAMETER  NULL pointer.
  @retval RETURN_UNSUPPORTED        Not in that form.
**/
RETURN_STATUS
EFIAPI
AsciiStrToGuid (
  IN  CONST CHAR8 *String,
  OUT GUID        *Guid
  )
{
  return InternalStrToGuid (String, Guid);
}

/**
  "D.D.D.D[/P]" to an IPv4 address and optional prefix length.

  @retval RETURN_SUCCESS            Converted.
  @retval RETURN_INVALID_PARAMETER  NULL pointer.
  @retval RETURN_UNSUPPORTED        Not in that form.
**/
RETURN_STATUS
EFIAPI
AsciiStrToIpv4Address (
  IN  CONST CHAR8      *String,
  OUT CHAR8            **EndPointer OPTIONAL,
  OUT EFI_IPv4_ADDRESS *Address,
  OUT UINT8            *PrefixLength OPTIONAL
  )
{
  return InternalStrToIpv4 (String, EndPointer, Address, PrefixLength);
}
