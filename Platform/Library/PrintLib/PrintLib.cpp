/** @file
  Formatted printing into ASCII and UCS-2 buffers.

  One formatter serves every entry point: the format string may be CHAR8
  or CHAR16, and so may the output. Format syntax:

    %[flags][width][.precision][l|L]type

  flags     '-' left-justify, '0' pad numbers with zeros, ' ' / '+' put a
            blank / plus before non-negative numbers, ',' group decimal
            digits by three.
  width     minimum field width; '*' takes it from the argument list (UINTN).
  precision minimum digits of a number, maximum characters of a string;
            '*' takes it from the argument list (UINTN).
  l, L      the number argument is 64-bit; without it, 32-bit.
  types     a CHAR8 string, s and S CHAR16 string, c character,
            d and i signed decimal, u unsigned decimal, x and X hexadecimal
            (upper-case digits; X also pads with zeros up to the width),
            p pointer (upper-case hexadecimal, no leading zeros unless a
            width is given), g GUID (lower-case 8-4-4-4-12), r status name,
            t EFI_TIME ("mm/dd/yyyy  hh:mm"), % a percent sign.
  A NULL string prints "<null string>", a NULL GUID "<null guid>", a NULL
  time "<null time>". Any other type character prints itself.

  Line ends of the format text (not of arguments) are written as CR LF:
  "\n" and "\n\r" become "\r\n"; "\r\n" and a lone "\r" are kept.
**/
#include <Library/PrintLib.h>
#include <Library/BaseLib.h>

#ifndef RETURN_WARN_RESET_REQUIRED
  #define RETURN_WARN_RESET_REQUIRED  ENCODE_WARNING (7)
#endif

namespace {

//
// Conversion flags.
//
#define PF_LEFT_JUSTIFY   0x0001
#define PF_PREFIX_ZERO    0x0002
#define PF_PREFIX_BLANK   0x0004
#define PF_PREFIX_SIGN    0x0008
#define PF_COMMA          0x0010
#define PF_LONG           0x0020
#define PF_WIDTH          0x0040
#define PF_PRECISION      0x0080

//
// Longest text of one converted value: "-9,223,372,036,854,775,808",
// a GUID, a time or a status name all fit.
//
#define VALUE_TEXT_MAX  40

CONST CHAR8  mNullString[] = "<null string>";
CONST CHAR8  mNullGuid[]   = "<null guid>";
CONST CHAR8  mNullTime[]   = "<null time>";

//
// Status names: errors by code (index 0 is error code 1), warnings by code.
//
CONST CHAR8 *CONST  mErrorName[] = {
  "Load Error",            "Invalid Parameter",    "Unsupported",        "Bad Buffer Size",
  "Buffer Too Small",      "Not Ready",            "Device Error",       "Write Protected",
  "Out of Resources",      "Volume Corrupt",       "Volume Full",        "No Media",
  "Media changed",         "Not Found",            "Access Denied",      "No Response",
  "No mapping",            "Time out",             "Not started",        "Already started",
  "Aborted",               "ICMP Error",           "TFTP Error",         "Protocol Error",
  "Incompatible Version",  "Security Violation",   "CRC Error",          "End of Media",
  "Reserved (29)",         "Reserved (30)",        "End of File",        "Invalid Language",
  "Compromised Data",      "Reserved (34)",        "HTTP Error"
};

CONST CHAR8 *CONST  mWarningName[] = {
  "Success",
  "Warning Unknown Glyph",
  "Warning Delete Failure",
  "Warning Write Failure",
  "Warning Buffer Too Small",
  "Warning Stale Data",
  "Warning File System",
  "Warning Reset Required"
};

//
// The network errors of the TCP, UDP and IP protocols (codes 100 to 106),
// which a network application meets on every closed connection.
//
#define NETWORK_ERROR_FIRST  100

CONST CHAR8 *CONST  mNetworkErrorName[] = {
  "Network Unreachable",   "Host Unreachable",     "Protocol Unreachable", "Port Unreachable",
  "Connection Fin",        "Connection Reset",     "Connection Refused"
};

STATIC_ASSERT (ARRAY_SIZE (mErrorName) == 35, "error names run from code 1 to 35");
STATIC_ASSERT (ARRAY_SIZE (mNetworkErrorName) == 7, "network error names run from code 100 to 106");
STATIC_ASSERT (RETURN_WARN_RESET_REQUIRED == ARRAY_SIZE (mWarningName) - 1, "warning names end at reset required");

/**
  Destination of the formatter. Buffer NULL only counts.
**/
struct PRINT_OUTPUT {
  VOID       *Buffer;
  BOOLEAN    Wide;
  UINTN      MaxChars;   // characters that may be stored before the terminator
  UINTN      Stored;     // characters stored so far
  UINTN      Total;      // characters produced so far, stored or not
};

VOID
PutChar (
  PRINT_OUTPUT  *Out,
  UINTN         Char
  )
{
  if ((Out->Buffer != NULL) && (Out->Stored < Out->MaxChars)) {
    if (Out->Wide) {
      ((CHAR16 *)Out->Buffer)[Out->Stored] = (CHAR16)Char;
    } else {
      ((CHAR8 *)Out->Buffer)[Out->Stored] = (CHAR8)Char;
    }

    Out->Stored++;
  }

  Out->Total++;
}

VOID
PutRepeat (
  PRINT_OUTPUT  *Out,
  UINTN         Char,
  UINTN         Count
  )
{
  //
  // Once the buffer is full only the count matters.
  //
  if ((Out->Buffer == NULL) || (Out->Stored >= Out->MaxChars)) {
    Out->Total += Count;
    return;
  }

  while (Count-- != 0) {
    PutChar (Out, Char);
  }
}

VOID
Terminate (
  PRINT_OUTPUT  *Out
  )
{
  if (Out->Buffer != NULL) {
    if (Out->Wide) {
      ((CHAR16 *)Out->Buffer)[Out->Stored] = 0;
    } else {
      ((CHAR8 *)Out->Buffer)[Out->Stored] = 0;
    }
  }
}

/** Character Index of a CHAR8 (Wide FALSE) or CHAR16 string, as a number. */
UINTN
CharAt (
  CONST VOID  *String,
  BOOLEAN     Wide,
  UINTN       Index
  )
{
  if (Wide) {
    return ((CONST CHAR16 *)String)[Index];
  }

  return ((CONST UINT8 *)String)[Index];
}

/**
  Appends Value in Radix to Text at *Length, with at least MinDigits digits
  (leading zeros) and, for decimal, a comma every three digits when Comma.
  MinDigits 0 gives no digit for the value 0.
**/
VOID
AppendNumber (
  CHAR8    *Text,
  UINTN    *Length,
  UINT64   Value,
  UINTN    Radix,
  UINTN    MinDigits,
  BOOLEAN  UpperCase,
  BOOLEAN  Comma
  )
{
  CHAR8        Reversed[24];
  UINTN        Count;
  UINTN        Index;
  CONST CHAR8  *Digits;

  Digits = UpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  Count  = 0;
  while (Value != 0) {
    Reversed[Count++] = Digits[Value % Radix];
    Value            /= Radix;
  }

  while ((Count < MinDigits) && (Count < sizeof (Reversed))) {
    Reversed[Count++] = '0';
  }

  for (Index = Count; Index > 0; Index--) {
    Text[(*Length)++] = Reversed[Index - 1];
    if (Comma && (Index > 1) && (((Index - 1) % 3) == 0)) {
      Text[(*Length)++] = ',';
    }
  }
}

VOID
AppendText (
  CHAR8        *Text,
  UINTN        *Length,
  CONST CHAR8  *Source
  )
{
  while (*Source != 0) {
    Text[(*Length)++] = *Source++;
  }
}

/** Status name of %r into Text; an unknown status as eight hex digits of its low half. */
UINTN
StatusText (
  CHAR8          *Text,
  RETURN_STATUS  Status
  )
{
  UINTN  Length;
  UINTN  Code;

  Length = 0;
  Code   = (UINTN)(Status & ~MAX_BIT);
  if (RETURN_ERROR (Status)) {
    if ((Code >= 1) && (Code <= ARRAY_SIZE (mErrorName))) {
      AppendText (Text, &Length, mErrorName[Code - 1]);
      return Length;
    }

    if ((Code >= NETWORK_ERROR_FIRST) && (Code < NETWORK_ERROR_FIRST + ARRAY_SIZE (mNetworkErrorName))) {
      AppendText (Text, &Length, mNetworkErrorName[Code - NETWORK_ERROR_FIRST]);
      return Length;
    }
  } else if (Code < ARRAY_SIZE (mWarningName)) {
    AppendText (Text, &Length, mWarningName[Code]);
    return Length;
  }

  AppendNumber (Text, &Length, (UINT32)Status, 16, 8, TRUE, FALSE);
  return Length;
}

/** GUID text of %g (lower case) into Text. */
UINTN
GuidText (
  CHAR8       *Text,
  CONST GUID  *Guid
  )
{
  CONST UINT8  *Bytes;
  UINTN        Length;
  UINTN        Index;

  Bytes  = (CONST UINT8 *)Guid;
  Length = 0;
  AppendNumber (Text, &Length, ReadUnaligned32 ((CONST UINT32 *)Bytes), 16, 8, FALSE, FALSE);
  Text[Length++] = '-';
  AppendNumber (Text, &Length, ReadUnaligned16 ((CONST UINT16 *)(Bytes + 4)), 16, 4, FALSE, FALSE);
  Text[Length++] = '-';
  AppendNumber (Text, &Length, ReadUnaligned16 ((CONST UINT16 *)(Bytes + 6)), 16, 4, FALSE, FALSE);
  Text[Length++] = '-';
  for (Index = 8; Index < 16; Index++) {
    if (Index == 10) {
      Text[Length++] = '-';
    }

    AppendNumber (Text, &Length, Bytes[Index], 16, 2, FALSE, FALSE);
  }

  return Length;
}

/** Time text of %t, "mm/dd/yyyy  hh:mm", into Text. */
UINTN
TimeText (
  CHAR8           *Text,
  CONST EFI_TIME  *Time
  )
{
  UINTN  Length;

  Length = 0;
  AppendNumber (Text, &Length, Time->Month, 10, 2, TRUE, FALSE);
  Text[Length++] = '/';
  AppendNumber (Text, &Length, Time->Day, 10, 2, TRUE, FALSE);
  Text[Length++] = '/';
  AppendNumber (Text, &Length, Time->Year, 10, 4, TRUE, FALSE);
  Text[Length++] = ' ';
  Text[Length++] = ' ';
  AppendNumber (Text, &Length, Time->Hour, 10, 2, TRUE, FALSE);
  Text[Length++] = ':';
  AppendNumber (Text, &Length, Time->Minute, 10, 2, TRUE, FALSE);
  return Length;
}

/**
  The formatter.

  @param[in,out] Out         Destination (its Buffer NULL: count only).
  @param[in]     Format      CHAR8 or CHAR16 format string.
  @param[in]     FormatWide  TRUE when Format is CHAR16.
  @param[in]     Marker      Arguments.
**/
VOID
InternalFormat (
  PRINT_OUTPUT  *Out,
  CONST VOID    *Format,
  BOOLEAN       FormatWide,
  VA_LIST       Marker
  )
{
  UINTN          Index;
  UINTN          Char;
  UINTN          Flags;
  UINTN          Width;
  UINTN          Precision;
  CHAR8          ValueText[VALUE_TEXT_MAX];
  CONST VOID     *Argument;        // text of the argument
  BOOLEAN        ArgumentWide;
  UINTN          Count;            // characters of the argument text used
  UINTN          Zeros;            // zeros between prefix and digits
  UINTN          Prefix;           // sign or blank before a number, or 0
  UINTN          Field;
  UINTN          Position;
  UINT64         Value;
  BOOLEAN        Signed;
  UINTN          Radix;
  CONST GUID     *GuidArg;
  CONST EFI_TIME *TimeArg;

  for (Index = 0; (Char = CharAt (Format, FormatWide, Index)) != 0; Index++) {
    if (Char == '\n') {
      PutChar (Out, '\r');
      PutChar (Out, '\n');
      if (CharAt (Format, FormatWide, Index + 1) == '\r') {
        Index++;
      }

      continue;
    }

    if (Char == '\r') {
      PutChar (Out, '\r');
      if (CharAt (Format, FormatWide, Index + 1) == '\n') {
        PutChar (Out, '\n');
        Index++;
      }

      continue;
    }

    if (Char != '%') {
      PutChar (Out, Char);
      continue;
    }

    //
    // Flags, width, precision and size.
    //
    Flags     = 0;
    Width     = 0;
    Precision = 0;
    for ( ; ; ) {
      Char = CharAt (Format, FormatWide, ++Index);
      if (Char == '-') {
        Flags |= PF_LEFT_JUSTIFY;
      } else if (Char == '+') {
        Flags |= PF_PREFIX_SIGN;
      } else if (Char == ' ') {
        Flags |= PF_PREFIX_BLANK;
      } else if (Char == ',') {
        Flags |= PF_COMMA;
      } else if ((Char == 'l') || (Char == 'L')) {
        Flags |= PF_LONG;
      } else if (Char == '.') {
        Flags    |= PF_PRECISION;
        Precision = 0;
      } else if (Char == '*') {
        //
        // Widths are small: keep the low half, so an int argument works too.
        //
        if ((Flags & PF_PRECISION) != 0) {
          Precision = (UINT32)VA_ARG (Marker, UINTN);
        } else {
          Flags |= PF_WIDTH;
          Width  = (UINT32)VA_ARG (Marker, UINTN);
        }
      } else if ((Char == '0') && ((Flags & (PF_PRECISION | PF_WIDTH)) == 0)) {
        Flags |= PF_PREFIX_ZERO;
      } else if ((Char >= '0') && (Char <= '9')) {
        Value = 0;
        while ((Char >= '0') && (Char <= '9')) {
          Value = Value * 10 + (Char - '0');
          Char  = CharAt (Format, FormatWide, ++Index);
        }

        Index--;
        if ((Flags & PF_PRECISION) != 0) {
          Precision = (UINTN)Value;
        } else {
          Flags |= PF_WIDTH;
          Width  = (UINTN)Value;
        }
      } else {
        break;
      }
    }

    if (Char == 0) {
      //
      // The format ends inside a conversion: nothing more to print.
      //
      break;
    }

    Argument     = ValueText;
    ArgumentWide = FALSE;
    Count        = 0;
    Prefix       = 0;
    Zeros        = 0;

    switch (Char) {
      case 'a':
      case 's':
      case 'S':
        Argument     = VA_ARG (Marker, CONST VOID *);
        ArgumentWide = (BOOLEAN)(Char != 'a');
        if (Argument == NULL) {
          Argument     = mNullString;
          ArgumentWide = FALSE;
        }

        while ((((Flags & PF_PRECISION) == 0) || (Count < Precision)) &&
               (CharAt (Argument, ArgumentWide, Count) != 0))
        {
          Count++;
        }

        break;

      case 'c':
        ValueText[0] = 0;
        Argument     = NULL;
        Value        = VA_ARG (Marker, UINT32) & 0xFFFF;
        Count        = 1;
        break;

      case 'g':
        GuidArg = VA_ARG (Marker, CONST GUID *);
        if (GuidArg == NULL) {
          Argument = mNullGuid;
          Count    = sizeof (mNullGuid) - 1;
        } else {
          Count = GuidText (ValueText, GuidArg);
        }

        break;

      case 't':
        TimeArg = VA_ARG (Marker, CONST EFI_TIME *);
        if (TimeArg == NULL) {
          Argument = mNullTime;
          Count    = sizeof (mNullTime) - 1;
        } else {
          Count = TimeText (ValueText, TimeArg);
        }

        break;

      case 'r':
        Count = StatusText (ValueText, VA_ARG (Marker, RETURN_STATUS));
        break;

      case 'p':
      case 'x':
      case 'X':
      case 'u':
      case 'd':
      case 'i':
        Signed   = (BOOLEAN)((Char == 'd') || (Char == 'i'));
        Radix    = ((Char == 'd') || (Char == 'i') || (Char == 'u')) ? 10 : 16;
        if (Char == 'p') {
          //
          // Sign, blank, zero and size flags do not apply to pointers; a
          // width pads with zeros.
          //
          Flags &= ~(UINTN)(PF_PREFIX_BLANK | PF_PREFIX_SIGN | PF_COMMA);
          Flags |= PF_PREFIX_ZERO;
          Value  = (UINTN)VA_ARG (Marker, VOID *);
        } else if ((Flags & PF_LONG) != 0) {
          Value = VA_ARG (Marker, UINT64);
        } else if (Signed) {
          Value = (UINT64)(INT64)VA_ARG (Marker, INT32);
        } else {
          Value = VA_ARG (Marker, UINT32);
        }

        if (Char == 'X') {
          Flags |= PF_PREFIX_ZERO;
        }

        if (Radix == 16) {
          Flags &= ~(UINTN)PF_COMMA;
        }

        if (Char == 'u') {
          Flags &= ~(UINTN)(PF_PREFIX_SIGN | PF_PREFIX_BLANK);
        }

        if ((Flags & PF_PREFIX_BLANK) != 0) {
          Prefix = ' ';
        }

        if ((Flags & PF_PREFIX_SIGN) != 0) {
          Prefix = '+';
        }

        if (Signed && ((INT64)Value < 0)) {
          Prefix = '-';
          Value  = 0 - Value;
        }

        if ((Flags & PF_COMMA) != 0) {
          Flags &= ~(UINTN)PF_PREFIX_ZERO;
        }

        //
        // Digits: at least Precision of them (default 1; ".0" prints no
        // digit for zero).
        //
        AppendNumber (
          ValueText,
          &Count,
          Value,
          Radix,
          ((Flags & PF_PRECISION) != 0) ? MIN (Precision, (UINTN)20) : 1,
          TRUE,
          (BOOLEAN)((Flags & PF_COMMA) != 0)
          );
        if (((Flags & PF_PREFIX_ZERO) != 0) && ((Flags & PF_WIDTH) != 0) &&
            ((Flags & (PF_LEFT_JUSTIFY | PF_PRECISION)) == 0))
        {
          Field = Count + ((Prefix != 0) ? 1 : 0);
          if (Width > Field) {
            Zeros = Width - Field;
          }
        } else if (((Flags & PF_PRECISION) != 0) && (Precision > 20) && (Precision > Count)) {
          Zeros = Precision - Count;
        }

        break;

      case '%':
      default:
        //
        // "%%" and unknown types print the type character itself.
        //
        Argument = NULL;
        Value    = Char;
        Count    = 1;
        break;
    }

    //
    // A precision also cuts the texts of %g, %t and %r.
    //
    if (((Char == 'g') || (Char == 't') || (Char == 'r')) &&
        ((Flags & PF_PRECISION) != 0) && (Precision < Count))
    {
      Count = Precision;
    }

    //
    // Lay out the field: blanks, prefix, zeros, text, blanks.
    //
    Field = Count + Zeros + ((Prefix != 0) ? 1 : 0);
    if (((Flags & PF_LEFT_JUSTIFY) == 0) && (Width > Field)) {
      PutRepeat (Out, ' ', Width - Field);
    }

    if (Prefix != 0) {
      PutChar (Out, Prefix);
    }

    PutRepeat (Out, '0', Zeros);
    if (Argument == NULL) {
      PutChar (Out, (UINTN)Value);
    } else {
      for (Position = 0; Position < Count; Position++) {
        PutChar (Out, CharAt (Argument, ArgumentWide, Position));
      }
    }

    if (((Flags & PF_LEFT_JUSTIFY) != 0) && (Width > Field)) {
      PutRepeat (Out, ' ', Width - Field);
    }

  }
}

/**
  Formats into a buffer of BufferSize bytes of CHAR8 (Wide FALSE) or
  CHAR16 characters.

  @return Characters stored, without the terminator. 0 and the buffer
          untouched when it cannot hold even the terminator.
**/
UINTN
InternalPrintToBuffer (
  VOID        *Buffer,
  UINTN       BufferSize,
  BOOLEAN     OutputWide,
  CONST VOID  *Format,
  BOOLEAN     FormatWide,
  VA_LIST     Marker
  )
{
  PRINT_OUTPUT  Out;
  UINTN         Chars;

  Chars = BufferSize / (OutputWide ? sizeof (CHAR16) : sizeof (CHAR8));
  if ((Buffer == NULL) || (Chars == 0)) {
    return 0;
  }

  Out.Buffer   = Buffer;
  Out.Wide     = OutputWide;
  Out.MaxChars = Chars - 1;
  Out.Stored   = 0;
  Out.Total    = 0;
  if (Format != NULL) {
    InternalFormat (&Out, Format, FormatWide, Marker);
  }

  Terminate (&Out);
  return Out.Stored;
}

UINTN
InternalPrintLength (
  CONST VOID  *Format,
  BOOLEAN     FormatWide,
  VA_LIST     Marker
  )
{
  PRINT_OUTPUT  Out;

  if (Format == NULL) {
    return 0;
  }

  Out.Buffer   = NULL;
  Out.Wide     = FALSE;
  Out.MaxChars = 0;
  Out.Stored   = 0;
  Out.Total    = 0;
  InternalFormat (&Out, Format, FormatWide, Marker);
  return Out.Total;
}

/**
  Value to text for the ValueToStringS functions.

  @retval RETURN_SUCCESS            Written.
  @retval RETURN_INVALID_PARAMETER  Buffer NULL, unknown flags, COMMA_TYPE with
                                    RADIX_HEX, or Width too large.
  @retval RETURN_BUFFER_TOO_SMALL   The text and terminator do not fit.
**/
RETURN_STATUS
InternalValueToString (
  VOID     *Buffer,
  UINTN    BufferSize,
  BOOLEAN  Wide,
  UINTN    Flags,
  INT64    Value,
  UINTN    Width
  )
{
  CHAR8   Digits[VALUE_TEXT_MAX];
  UINTN   DigitCount;
  UINTN   Length;
  UINTN   Zeros;
  UINTN   Index;
  UINTN   CharSize;
  UINT64  Magnitude;
  BOOLEAN Negative;

  if (Buffer == NULL) {
    return RETURN_INVALID_PARAMETER;
  }

  if (((Flags & ~(UINTN)(LEFT_JUSTIFY | COMMA_TYPE | PREFIX_ZERO | RADIX_HEX)) != 0) ||
      (((Flags & COMMA_TYPE) != 0) && ((Flags & RADIX_HEX) != 0)) ||
      (Width >= VALUE_TEXT_MAX - 2))
  {
    return RETURN_INVALID_PARAMETER;
  }

  if ((Flags & LEFT_JUSTIFY) != 0) {
    Flags &= ~(UINTN)PREFIX_ZERO;
  }

  Negative  = (BOOLEAN)(((Flags & RADIX_HEX) == 0) && (Value < 0));
  Magnitude = Negative ? (0 - (UINT64)Value) : (UINT64)Value;
  DigitCount = 0;
  AppendNumber (
    Digits,
    &DigitCount,
    Magnitude,
    ((Flags & RADIX_HEX) != 0) ? 16 : 10,
    1,
    TRUE,
    (BOOLEAN)((Flags & COMMA_TYPE) != 0)
    );

  Length = DigitCount + (Negative ? 1 : 0);
  Zeros  = 0;
  if (((Flags & PREFIX_ZERO) != 0) && (Width > Length)) {
    Zeros = Width - Length;
  }

  Length  += Zeros;
  CharSize = Wide ? sizeof (CHAR16) : sizeof (CHAR8);
  if (BufferSize < (Length + 1) * CharSize) {
    return RETURN_BUFFER_TOO_SMALL;
  }

  Index = 0;
  if (Negative) {
    if (Wide) {
      ((CHAR16 *)Buffer)[Index++] = '-';
    } else {
      ((CHAR8 *)Buffer)[Index++] = '-';
    }
  }

  for (Length = 0; Length < Zeros + DigitCount; Length++) {
    Value = (Length < Zeros) ? '0' : Digits[Length - Zeros];
    if (Wide) {
      ((CHAR16 *)Buffer)[Index++] = (CHAR16)Value;
    } else {
      ((CHAR8 *)Buffer)[Index++] = (CHAR8)Value;
    }
  }

  if (Wide) {
    ((CHAR16 *)Buffer)[Index] = 0;
  } else {
    ((CHAR8 *)Buffer)[Index] = 0;
  }

  return RETURN_SUCCESS;
}

} // namespace

/**
  UCS-2 output, UCS-2 format, argument list.

  @param[out] StartOfBuffer  Output buffer.
  @param[in]  BufferSize     Its size in bytes.

  @return Characters written, without the terminator.
**/
UINTN
EFIAPI
UnicodeVSPrint (
  OUT CHAR16        *StartOfBuffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *FormatString,
  IN  VA_LIST       Marker
  )
{
  return InternalPrintToBuffer (StartOfBuffer, BufferSize, TRUE, FormatString, TRUE, Marker);
}

/** UCS-2 output, UCS-2 format. @return Characters written, without the terminator. */
UINTN
EFIAPI
UnicodeSPrint (
  OUT CHAR16        *StartOfBuffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  VA_START (Marker, FormatString);
  Length = UnicodeVSPrint (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Length;
}

/** UCS-2 output, ASCII format, argument list. @return Characters written, without the terminator. */
UINTN
EFIAPI
UnicodeVSPrintAsciiFormat (
  OUT CHAR16       *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *FormatString,
  IN  VA_LIST      Marker
  )
{
  return InternalPrintToBuffer (StartOfBuffer, BufferSize, TRUE, FormatString, FALSE, Marker);
}

/** UCS-2 output, ASCII format. @return Characters written, without the terminator. */
UINTN
EFIAPI
UnicodeSPrintAsciiFormat (
  OUT CHAR16       *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  VA_START (Marker, FormatString);
  Length = UnicodeVSPrintAsciiFormat (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Length;
}

/** ASCII output, ASCII format, argument list. @return Characters written, without the terminator. */
UINTN
EFIAPI
AsciiVSPrint (
  OUT CHAR8        *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *FormatString,
  IN  VA_LIST      Marker
  )
{
  return InternalPrintToBuffer (StartOfBuffer, BufferSize, FALSE, FormatString, FALSE, Marker);
}

/** ASCII output, ASCII format. @return Characters written, without the terminator. */
UINTN
EFIAPI
AsciiSPrint (
  OUT CHAR8        *StartOfBuffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  VA_START (Marker, FormatString);
  Length = AsciiVSPrint (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Length;
}

/**
  ASCII output, UCS-2 format, argument list. Characters above 0xFF keep
  their low byte.

  @return Characters written, without the terminator.
**/
UINTN
EFIAPI
AsciiVSPrintUnicodeFormat (
  OUT CHAR8         *StartOfBuffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *FormatString,
  IN  VA_LIST       Marker
  )
{
  return InternalPrintToBuffer (StartOfBuffer, BufferSize, FALSE, FormatString, TRUE, Marker);
}

/** ASCII output, UCS-2 format. @return Characters written, without the terminator. */
UINTN
EFIAPI
AsciiSPrintUnicodeFormat (
  OUT CHAR8         *StartOfBuffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *FormatString,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  VA_START (Marker, FormatString);
  Length = AsciiVSPrintUnicodeFormat (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Length;
}

/** @return Characters (without terminator) a UCS-2 format produces. */
UINTN
EFIAPI
SPrintLength (
  IN CONST CHAR16  *FormatString,
  IN VA_LIST       Marker
  )
{
  return InternalPrintLength (FormatString, TRUE, Marker);
}

/** @return Characters (without terminator) an ASCII format produces. */
UINTN
EFIAPI
SPrintLengthAsciiFormat (
  IN CONST CHAR8  *FormatString,
  IN VA_LIST      Marker
  )
{
  return InternalPrintLength (FormatString, FALSE, Marker);
}

/**
  Value as decimal (or hexadecimal with RADIX_HEX) UCS-2 text. COMMA_TYPE
  groups decimal digits; PREFIX_ZERO pads with zeros to Width characters
  (ignored with LEFT_JUSTIFY). No blank padding.

  @param[in] BufferSize  Size of Buffer in bytes.

  @retval RETURN_SUCCESS            Written.
  @retval RETURN_INVALID_PARAMETER  Buffer NULL, unknown flags, COMMA_TYPE
                                    with RADIX_HEX, or Width of 38 or more.
  @retval RETURN_BUFFER_TOO_SMALL   The text does not fit.
**/
RETURN_STATUS
EFIAPI
UnicodeValueToStringS (
  IN OUT CHAR16  *Buffer,
  IN     UINTN   BufferSize,
  IN     UINTN   Flags,
  IN     INT64   Value,
  IN     UINTN   Width
  )
{
  return InternalValueToString (Buffer, BufferSize, TRUE, Flags, Value, Width);
}

/** ASCII form of UnicodeValueToStringS; same statuses. */
RETURN_STATUS
EFIAPI
AsciiValueToStringS (
  IN OUT CHAR8  *Buffer,
  IN     UINTN  BufferSize,
  IN     UINTN  Flags,
  IN     INT64  Value,
  IN     UINTN  Width
  )
{
  return InternalValueToString (Buffer, BufferSize, FALSE, Flags, Value, Width);
}
