/** @file
  UCS-2 and ASCII string operations: lengths, comparisons, searches and the
  safe copy, concatenation and width conversions.

  Both widths share one implementation, written once over the character
  type; the exported functions are thin EFIAPI wrappers.
**/
#include <Library/BaseLib.h>

namespace {

template <typename CharT>
UINTN
InternalStrLen (
  CONST CharT  *String
  )
{
  UINTN  Length;

  if (String == NULL) {
    return 0;
  }

  for (Length = 0; String[Length] != 0; Length++) {
  }

  return Length;
}

/**
  Length of String, looking at no more than MaxSize characters.

  @return 0 for a NULL String or MaxSize 0; MaxSize when there is no
          terminator among the first MaxSize characters.
**/
template <typename CharT>
UINTN
InternalStrnLen (
  CONST CharT  *String,
  UINTN        MaxSize
  )
{
  UINTN  Length;

  if ((String == NULL) || (MaxSize == 0)) {
    return 0;
  }

  for (Length = 0; Length < MaxSize; Length++) {
    if (String[Length] == 0) {
      break;
    }
  }

  return Length;
}

template <typename CharT>
UINTN
ToUpperValue (
  CharT  Char
  )
{
  UINTN  Value;

  Value = (UINTN)Char;
  if ((Value >= 'a') && (Value <= 'z')) {
    Value -= ('a' - 'A');
  }

  return Value;
}

/**
  Difference of the first characters that differ (first minus second), or
  0. Unsigned character values are compared; Length is a character count
  (MAX_UINTN: whole strings).
**/
template <typename CharT>
INTN
InternalStrnCmp (
  CONST CharT  *FirstString,
  CONST CharT  *SecondString,
  UINTN        Length,
  BOOLEAN      IgnoreCase
  )
{
  UINTN  First;
  UINTN  Second;

  if (Length == 0) {
    return 0;
  }

  for ( ; ; FirstString++, SecondString++) {
    if (IgnoreCase) {
      First  = ToUpperValue (*FirstString);
      Second = ToUpperValue (*SecondString);
    } else {
      First  = (UINTN)*FirstString;
      Second = (UINTN)*SecondString;
    }

    if ((First != Second) || (First == 0) || (Length <= 1)) {
      return (INTN)First - (INTN)Second;
    }

    Length--;
  }
}

template <typename CharT>
CharT *
InternalStrStr (
  CONST CharT  *String,
  CONST CharT  *SearchString
  )
{
  UINTN  Index;

  if ((String == NULL) || (SearchString == NULL)) {
    return NULL;
  }

  if (*SearchString == 0) {
    return (CharT *)String;
  }

  for ( ; *String != 0; String++) {
    for (Index = 0; SearchString[Index] != 0; Index++) {
      if (String[Index] != SearchString[Index]) {
        break;
      }
    }

    if (SearchString[Index] == 0) {
      return (CharT *)String;
    }
  }

  return NULL;
}

/**
  TRUE when the byte ranges [Base1, Base1 + Size1) and [Base2, Base2 + Size2)
  share a byte.
**/
BOOLEAN
InternalIsOverlap (
  CONST VOID  *Base1,
  UINTN       Size1,
  CONST VOID  *Base2,
  UINTN       Size2
  )
{
  UINTN  Start1;
  UINTN  Start2;

  Start1 = (UINTN)Base1;
  Start2 = (UINTN)Base2;
  if ((Size1 == 0) || (Size2 == 0)) {
    return FALSE;
  }

  return (BOOLEAN)(((Start1 >= Start2) && (Start1 - Start2 < Size2)) ||
                   ((Start2 >= Start1) && (Start2 - Start1 < Size1)));
}

template <typename CharT>
BOOLEAN
InternalSizeAllowed (
  UINTN  Size
  )
{
  UINTN  Limit;

  Limit = (sizeof (CharT) == 1) ? (UINTN)ASCII_RSIZE_MAX : (UINTN)RSIZE_MAX;
  return (BOOLEAN)((Limit == 0) || (Size <= Limit));
}

/**
  Copies at most Length characters of Source (and a terminator) to
  Destination, which holds DestMax characters. Length MAX_UINTN copies the
  whole string. Source and Destination may be of different widths; a wide
  character is narrowed to its low byte.

  @retval RETURN_SUCCESS            Copied.
  @retval RETURN_INVALID_PARAMETER  NULL pointer, DestMax 0 or a size above
                                    the limit.
  @retval RETURN_BUFFER_TOO_SMALL   The copy and its terminator do not fit.
  @retval RETURN_ACCESS_DENIED      Source and Destination overlap.
**/
template <typename DestT, typename SrcT>
RETURN_STATUS
InternalCopy (
  DestT       *Destination,
  UINTN       DestMax,
  CONST SrcT  *Source,
  UINTN       Length,
  UINTN       *CopiedLength
  )
{
  UINTN  SourceLen;
  UINTN  Index;

  if ((Destination == NULL) || (Source == NULL)) {
    return RETURN_INVALID_PARAMETER;
  }

  if (!InternalSizeAllowed<DestT> (DestMax) ||
      ((Length != MAX_UINTN) && !InternalSizeAllowed<SrcT> (Length)))
  {
    return RETURN_INVALID_PARAMETER;
  }

  if (DestMax == 0) {
    return RETURN_INVALID_PARAMETER;
  }

  SourceLen = InternalStrnLen (Source, MIN (DestMax, Length));
  if ((DestMax <= Length) && (SourceLen >= DestMax)) {
    return RETURN_BUFFER_TOO_SMALL;
  }

  if (InternalIsOverlap (Destination, DestMax * sizeof (DestT), Source, (SourceLen + 1) * sizeof (SrcT))) {
    return RETURN_ACCESS_DENIED;
  }

  for (Index = 0; Index < SourceLen; Index++) {
    Destination[Index] = (DestT)Source[Index];
  }

  Destination[SourceLen] = 0;
  if (CopiedLength != NULL) {
    *CopiedLength = SourceLen;
  }

  return RETURN_SUCCESS;
}

/**
  Appends at most Length characters of Source (MAX_UINTN: all of it) to the
  string in Destination, which holds DestMax characters.

  @retval RETURN_SUCCESS            Appended.
  @retval RETURN_INVALID_PARAMETER  NULL pointer, DestMax 0 or a size above
                                    the limit.
  @retval RETURN_BAD_BUFFER_SIZE    Destination has no terminator within
                                    DestMax characters.
  @retval RETURN_BUFFER_TOO_SMALL   The result does not fit.
  @retval RETURN_ACCESS_DENIED      Source and Destination overlap.
**/
template <typename CharT>
RETURN_STATUS
InternalCat (
  CharT        *Destination,
  UINTN        DestMax,
  CONST CharT  *Source,
  UINTN        Length
  )
{
  UINTN  DestLen;
  UINTN  CopyLen;
  UINTN  SourceLen;
  UINTN  Index;

  if ((Destination == NULL) || (Source == NULL)) {
    return RETURN_INVALID_PARAMETER;
  }

  if (!InternalSizeAllowed<CharT> (DestMax) ||
      ((Length != MAX_UINTN) && !InternalSizeAllowed<CharT> (Length)))
  {
    return RETURN_INVALID_PARAMETER;
  }

  if (DestMax == 0) {
    return RETURN_INVALID_PARAMETER;
  }

  DestLen = InternalStrnLen (Destination, DestMax);
  CopyLen = DestMax - DestLen;
  if (CopyLen == 0) {
    return RETURN_BAD_BUFFER_SIZE;
  }

  SourceLen = InternalStrnLen (Source, MIN (CopyLen, Length));
  if ((CopyLen <= Length) && (SourceLen >= CopyLen)) {
    return RETURN_BUFFER_TOO_SMALL;
  }

  if (InternalIsOverlap (Destination, DestMax * sizeof (CharT), Source, (SourceLen + 1) * sizeof (CharT))) {
    return RETURN_ACCESS_DENIED;
  }

  for (Index = 0; Index < SourceLen; Index++) {
    Destination[DestLen + Index] = Source[Index];
  }

  Destination[DestLen + SourceLen] = 0;
  return RETURN_SUCCESS;
}

} // namespace

//
// UCS-2
//

/** @return Characters before the terminator; 0 for NULL. */
UINTN
EFIAPI
StrLen (
  IN CONST CHAR16  *String
  )
{
  return InternalStrLen (String);
}

/** @return Bytes of String with its terminator; 0 for NULL. */
UINTN
EFIAPI
StrSize (
  IN CONST CHAR16  *String
  )
{
  if (String == NULL) {
    return 0;
  }

  return (InternalStrLen (String) + 1) * sizeof (CHAR16);
}

/** @return Length of String within MaxSize characters (MaxSize when unterminated). */
UINTN
EFIAPI
StrnLenS (
  IN CONST CHAR16  *String,
  IN UINTN         MaxSize
  )
{
  return InternalStrnLen (String, MaxSize);
}

/** @return (StrnLenS + 1) * 2, or 0 for NULL. */
UINTN
EFIAPI
StrnSizeS (
  IN CONST CHAR16  *String,
  IN UINTN         MaxSize
  )
{
  if (String == NULL) {
    return 0;
  }

  return (InternalStrnLen (String, MaxSize) + 1) * sizeof (CHAR16);
}

/** @return 0 when equal, else first differing character of First minus Second. */
INTN
EFIAPI
StrCmp (
  IN CONST CHAR16  *FirstString,
  IN CONST CHAR16  *SecondString
  )
{
  return InternalStrnCmp (FirstString, SecondString, MAX_UINTN, FALSE);
}

/** Compares at most Length characters. @return As StrCmp. */
INTN
EFIAPI
StrnCmp (
  IN CONST CHAR16  *FirstString,
  IN CONST CHAR16  *SecondString,
  IN UINTN         Length
  )
{
  return InternalStrnCmp (FirstString, SecondString, Length, FALSE);
}

/** Compares ignoring the case of 'a'..'z'. @return As StrCmp, on upper-cased characters. */
INTN
EFIAPI
StriCmp (
  IN CONST CHAR16  *FirstString,
  IN CONST CHAR16  *SecondString
  )
{
  return InternalStrnCmp (FirstString, SecondString, MAX_UINTN, TRUE);
}

/** @return First occurrence of SearchString in String, String for an empty SearchString, or NULL. */
CHAR16 *
EFIAPI
StrStr (
  IN CONST CHAR16  *String,
  IN CONST CHAR16  *SearchString
  )
{
  return InternalStrStr (String, SearchString);
}

/** @return Char with 'a'..'z' turned into 'A'..'Z'. */
CHAR16
EFIAPI
CharToUpper (
  IN CHAR16  Char
  )
{
  return (CHAR16)ToUpperValue (Char);
}

/**
  Copies Source with its terminator into Destination (DestMax characters).

  @retval RETURN_SUCCESS            Copied.
  @retval RETURN_INVALID_PARAMETER  NULL pointer or DestMax 0.
  @retval RETURN_BUFFER_TOO_SMALL   DestMax <= StrLen (Source).
  @retval RETURN_ACCESS_DENIED      The strings overlap.
**/
RETURN_STATUS
EFIAPI
StrCpyS (
  OUT CHAR16       *Destination,
  IN  UINTN        DestMax,
  IN  CONST CHAR16 *Source
  )
{
  return InternalCopy (Destination, DestMax, Source, MAX_UINTN, (UINTN *)NULL);
}

/**
  Copies at most Length characters of Source and a terminator.

  @retval RETURN_SUCCESS            Copied.
  @retval RETURN_INVALID_PARAMETER  NULL pointer or DestMax 0.
  @retval RETURN_BUFFER_TOO_SMALL   DestMax <= MIN (StrLen (Source), Length).
  @retval RETURN_ACCESS_DENIED      The strings overlap.
**/
RETURN_STATUS
EFIAPI
StrnCpyS (
  OUT CHAR16       *Destination,
  IN  UINTN        DestMax,
  IN  CONST CHAR16 *Source,
  IN  UINTN        Length
  )
{
  return InternalCopy (Destination, DestMax, Source, Length, (UINTN *)NULL);
}

/**
  Appends Source to Destination (DestMax characters in all).

  @retval RETURN_SUCCESS            Appended.
  @retval RETURN_INVALID_PARAMETER  NULL pointer or DestMax 0.
  @retval RETURN_BAD_BUFFER_SIZE    Destination is not terminated within DestMax.
  @retval RETURN_BUFFER_TOO_SMALL   The result does not fit.
  @retval RETURN_ACCESS_DENIED      The strings overlap.
**/
RETURN_STATUS
EFIAPI
StrCatS (
  IN OUT CHAR16       *Destination,
  IN     UINTN        DestMax,
  IN     CONST CHAR16 *Source
  )
{
  return InternalCat (Destination, DestMax, Source, MAX_UINTN);
}

/**
  Appends at most Length characters of Source to Destination.

  @retval RETURN_SUCCESS            Appended.
  @retval RETURN_INVALID_PARAMETER  NULL pointer or DestMax 0.
  @retval RETURN_BAD_BUFFER_SIZE    Destination is not terminated within DestMax.
  @retval RETURN_BUFFER_TOO_SMALL   The result does not fit.
  @retval RETURN_ACCESS_DENIED      The strings overlap.
**/
RETURN_STATUS
EFIAPI
StrnCatS (
  IN OUT CHAR16       *Destination,
  IN     UINTN        DestMax,
  IN     CONST CHAR16 *Source,
  IN     UINTN        Length
  )
{
  return InternalCat (Destination, DestMax, Source, Length);
}

/**
  Converts Source to ASCII in Destination (DestMax bytes). Characters above
  0xFF keep their low byte.

  @retval RETURN_SUCCESS            Converted.
  @retval RETURN_INVALID_PARAMETER  NULL pointer or DestMax 0.
  @retval RETURN_BUFFER_TOO_SMALL   DestMax <= StrLen (Source).
  @retval RETURN_ACCESS_DENIED      The buffers overlap.
**/
RETURN_STATUS
EFIAPI
UnicodeStrToAsciiStrS (
  IN  CONST CHAR16 *Source,
  OUT CHAR8        *Destination,
  IN  UINTN        DestMax
  )
{
  return InternalCopy (Destination, DestMax, Source, MAX_UINTN, (UINTN *)NULL);
}

/**
  Converts at most Length characters of Source to ASCII.

  @param[out] DestinationLength  Characters converted (without terminator).

  @retval RETURN_SUCCESS            Converted.
  @retval RETURN_INVALID_PARAMETER  NULL pointer or DestMax 0.
  @retval RETURN_BUFFER_TOO_SMALL   DestMax <= MIN (StrLen (Source), Length).
  @retval RETURN_ACCESS_DENIED      The buffers overlap.
**/
RETURN_STATUS
EFIAPI
UnicodeStrnToAsciiStrS (
  IN  CONST CHAR16 *Source,
  IN  UINTN        Length,
  OUT CHAR8        *Destination,
  IN  UINTN        DestMax,
  OUT UINTN        *DestinationLength
  )
{
  if (DestinationLength == NULL) {
    return RETURN_INVALID_PARAMETER;
  }

  *DestinationLength = 0;
  return InternalCopy (Destination, DestMax, Source, Length, DestinationLength);
}

//
// ASCII
//

/** @return Characters before the terminator; 0 for NULL. */
UINTN
EFIAPI
AsciiStrLen (
  IN CONST CHAR8  *String
  )
{
  return InternalStrLen (String);
}

/** @return Bytes of String with its terminator; 0 for NULL. */
UINTN
EFIAPI
AsciiStrSize (
  IN CONST CHAR8  *String
  )
{
  if (String == NULL) {
    return 0;
  }

  return InternalStrLen (String) + 1;
}

/** @return Length of String within MaxSize characters (MaxSize when unterminated). */
UINTN
EFIAPI
AsciiStrnLenS (
  IN CONST CHAR8  *String,
  IN UINTN        MaxSize
  )
{
  return InternalStrnLen (String, MaxSize);
}

/** @return AsciiStrnLenS + 1, or 0 for NULL. */
UINTN
EFIAPI
AsciiStrnSizeS (
  IN CONST CHAR8  *String,
  IN UINTN        MaxSize
  )
{
  if (String == NULL) {
    return 0;
  }

  return InternalStrnLen (String, MaxSize) + 1;
}

/** @return 0 when equal, else first differing byte of First minus Second (unsigned). */
INTN
EFIAPI
AsciiStrCmp (
  IN CONST CHAR8  *FirstString,
  IN CONST CHAR8  *SecondString
  )
{
  return InternalStrnCmp ((CONST UINT8 *)FirstString, (CONST UINT8 *)SecondString, MAX_UINTN, FALSE);
}

/** Compares at most Length characters. @return As AsciiStrCmp. */
INTN
EFIAPI
AsciiStrnCmp (
  IN CONST CHAR8  *FirstString,
  IN CONST CHAR8  *SecondString,
  IN UINTN        Length
  )
{
  return InternalStrnCmp ((CONST UINT8 *)FirstString, (CONST UINT8 *)SecondString, Length, FALSE);
}

/** Compares ignoring the case of 'a'..'z'. @return As AsciiStrCmp on upper-cased characters. */
INTN
EFIAPI
AsciiStriCmp (
  IN CONST CHAR8  *FirstString,
  IN CONST CHAR8  *SecondString
  )
{
  return InternalStrnCmp ((CONST UINT8 *)FirstString, (CONST UINT8 *)SecondString, MAX_UINTN, TRUE);
}

/** AsciiStriCmp over at most Length characters. */
INTN
EFIAPI
AsciiStrniCmp (
  IN CONST CHAR8  *FirstString,
  IN CONST CHAR8  *SecondString,
  IN UINTN        Length
  )
{
  return InternalStrnCmp ((CONST UINT8 *)FirstString, (CONST UINT8 *)SecondString, Length, TRUE);
}

/** @return First occurrence of SearchString in String, String for an empty SearchString, or NULL. */
CHAR8 *
EFIAPI
AsciiStrStr (
  IN CONST CHAR8  *String,
  IN CONST CHAR8  *SearchString
  )
{
  return InternalStrStr (String, SearchString);
}

/** @return Chr with 'a'..'z' turned into 'A'..'Z'. */
CHAR8
EFIAPI
AsciiCharToUpper (
  IN CHAR8  Chr
  )
{
  return (CHAR8)ToUpperValue ((UINT8)Chr);
}

/** ASCII form of StrCpyS; same statuses. */
RETURN_STATUS
EFIAPI
AsciiStrCpyS (
  OUT CHAR8       *Destination,
  IN  UINTN       DestMax,
  IN  CONST CHAR8 *Source
  )
{
  return InternalCopy (Destination, DestMax, Source, MAX_UINTN, (UINTN *)NULL);
}

/** ASCII form of StrnCpyS; same statuses. */
RETURN_STATUS
EFIAPI
AsciiStrnCpyS (
  OUT CHAR8       *Destination,
  IN  UINTN       DestMax,
  IN  CONST CHAR8 *Source,
  IN  UINTN       Length
  )
{
  return InternalCopy (Destination, DestMax, Source, Length, (UINTN *)NULL);
}

/** ASCII form of StrCatS; same statuses. */
RETURN_STATUS
EFIAPI
AsciiStrCatS (
  IN OUT CHAR8       *Destination,
  IN     UINTN       DestMax,
  IN     CONST CHAR8 *Source
  )
{
  return InternalCat (Destination, DestMax, Source, MAX_UINTN);
}

/** ASCII form of StrnCatS; same statuses. */
RETURN_STATUS
EFIAPI
AsciiStrnCatS (
  IN OUT CHAR8       *Destination,
  IN     UINTN       DestMax,
  IN     CONST CHAR8 *Source,
  IN     UINTN       Length
  )
{
  return InternalCat (Destination, DestMax, Source, Length);
}

/**
  Widens Source into Destination (DestMax characters).

  @retval RETURN_SUCCESS            Converted.
  @retval RETURN_INVALID_PARAMETER  NULL pointer or DestMax 0.
  @retval RETURN_BUFFER_TOO_SMALL   DestMax <= AsciiStrLen (Source).
  @retval RETURN_ACCESS_DENIED      The buffers overlap.
**/
RETURN_STATUS
EFIAPI
AsciiStrToUnicodeStrS (
  IN  CONST CHAR8 *Source,
  OUT CHAR16      *Destination,
  IN  UINTN       DestMax
  )
{
  return InternalCopy (Destination, DestMax, (CONST UINT8 *)Source, MAX_UINTN, (UINTN *)NULL);
}

/**
  Widens at most Length characters of Source.

  @param[out] DestinationLength  Characters converted (without terminator).

  @retval RETURN_SUCCESS            Converted.
  @retval RETURN_INVALID_PARAMETER  NULL pointer or DestMax 0.
  @retval RETURN_BUFFER_TOO_SMALL   DestMax <= MIN (AsciiStrLen (Source), Length).
  @retval RETURN_ACCESS_DENIED      The buffers overlap.
**/
RETURN_STATUS
EFIAPI
AsciiStrnToUnicodeStrS (
  IN  CONST CHAR8 *Source,
  IN  UINTN       Length,
  OUT CHAR16      *Destination,
  IN  UINTN       DestMax,
  OUT UINTN       *DestinationLength
  )
{
  if (DestinationLength == NULL) {
    return RETURN_INVALID_PARAMETER;
  }

  *DestinationLength = 0;
  return InternalCopy (Destination, DestMax, (CONST UINT8 *)Source, Length, DestinationLength);
}
