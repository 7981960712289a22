/** @file
  C library operations used by cJSON in images without a C library.

  Allocation goes to boot-services pool through MemoryAllocationLib; every
  block carries its size in a small header so that realloc can copy. Number
  formatting and parsing follow the "C" locale. Conversions between binary
  and decimal scale by powers of ten in double arithmetic: up to 15
  significant digits they match the host C library; the 16th and 17th
  digit may differ in the last place, which cJSON's round-trip check
  tolerates.
**/

#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>
#include "KroCjsonCompat.h"

extern "C" double KroCjsonFloor (double Value);

namespace {

//
// Header in front of every block handed out by KroCjsonMalloc. 16 bytes keep
// the payload as aligned as the pool itself.
//
struct KRO_CJSON_BLOCK {
  UINT64    Size;
  UINT64    Reserved;
};

STATIC_ASSERT (sizeof (KRO_CJSON_BLOCK) == 16, "block header is 16 bytes");

//
// Powers of ten that are exact in binary64.
//
CONST double  mPow10[] = {
  1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22
};

CONST UINT64  mUint64Pow10[] = {
  1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
  100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL,
  1000000000000ULL, 10000000000000ULL, 100000000000000ULL,
  1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
  1000000000000000000ULL
};

/**
  Multiplies a value by 10^Exponent in steps of exact powers of ten, so no
  intermediate power overflows or underflows on its own.
**/
double
ScaleByPow10 (
  double  Value,
  INT32   Exponent
  )
{
  while (Exponent > 22) {
    Value    *= mPow10[22];
    Exponent -= 22;
  }

  while (Exponent < -22) {
    Value    /= mPow10[22];
    Exponent += 22;
  }

  if (Exponent >= 0) {
    return Value * mPow10[Exponent];
  }

  return Value / mPow10[-Exponent];
}

//
// Double-double arithmetic (a value as the unevaluated sum Hi + Lo, about
// 106 significant bits) for the decimal scaling of KroCjsonSPrint, so its
// 17 digits are right even where a plain double product would be off by a
// few units in the last place.
//
struct KRO_DD {
  double    Hi;
  double    Lo;
};

KRO_DD
QuickTwoSum (
  double  A,
  double  B
  )
{
  KRO_DD  R;

  R.Hi = A + B;
  R.Lo = B - (R.Hi - A);
  return R;
}

/**
  Exact product of two doubles (Dekker): Hi is the rounded product, Lo the
  rounding error. Operands are pre-scaled by powers of two where splitting
  would overflow.
**/
KRO_DD
TwoProduct (
  double  A,
  double  B
  )
{
  double  Scale;
  double  AHi;
  double  ALo;
  double  BHi;
  double  BLo;
  double  C;
  KRO_DD  R;

  Scale = 1.0;
  if (__builtin_fabs (A * B) > 1e290) {
    //
    // The error terms of a product near the top of the range would
    // overflow: work on A / 2^60.
    //
    A     *= 0x1p-60;
    Scale *= 0x1p60;
  }

  if (__builtin_fabs (A) > 1e300) {
    A     *= 0x1p-60;
    Scale *= 0x1p60;
  }

  if (__builtin_fabs (B) > 1e300) {
    B     *= 0x1p-60;
    Scale *= 0x1p60;
  }

  C    = 134217729.0 * A;
  AHi  = C - (C - A);
  ALo  = A - AHi;
  C    = 134217729.0 * B;
  BHi  = C - (C - B);
  BLo  = B - BHi;
  R.Hi = A * B;
  R.Lo = ((AHi * BHi - R.Hi) + AHi * BLo + ALo * BHi) + ALo * BLo;
  R.Hi *= Scale;
  R.Lo *= Scale;
  return R;
}

KRO_DD
DdMul (
  KRO_DD  A,
  KRO_DD  B
  )
{
  KRO_DD  P;

  P     = TwoProduct (A.Hi, B.Hi);
  P.Lo += A.Hi * B.Lo + A.Lo * B.Hi;
  return QuickTwoSum (P.Hi, P.Lo);
}

KRO_DD
DdDiv (
  KRO_DD  A,
  KRO_DD  B
  )
{
  double  Q1;
  double  Q2;
  KRO_DD  P;
  double  Rest;

  Q1   = A.Hi / B.Hi;
  P    = DdMul ({ Q1, 0.0 }, B);
  Rest = ((A.Hi - P.Hi) - P.Lo) + A.Lo;
  Q2   = Rest / B.Hi;
  return QuickTwoSum (Q1, Q2);
}

/**
  10^Exponent (0 <= Exponent <= 308) as a double-double.
**/
KRO_DD
DdPow10 (
  INT32  Exponent
  )
{
  KRO_DD  R;

  R = { 1.0, 0.0 };
  while (Exponent > 22) {
    R         = DdMul (R, { mPow10[22], 0.0 });
    Exponent -= 22;
  }

  return DdMul (R, { mPow10[Exponent], 0.0 });
}

/**
  Value * 10^Exponent as a double-double, in steps that keep every
  intermediate inside the normal range.
**/
KRO_DD
DdScaleByPow10 (
  KRO_DD  X,
  INT32   Exponent
  )
{
  KRO_DD  R;
  double  Scale;

  //
  // Keep a few binary orders of magnitude of headroom at the top of the
  // range (powers of two scale exactly).
  //
  Scale = 1.0;
  if (__builtin_fabs (X.Hi) > 1e300) {
    X.Hi *= 0x1p-64;
    X.Lo *= 0x1p-64;
    Scale = 0x1p64;
  }

  while (Exponent > 200) {
    X         = DdMul (X, DdPow10 (200));
    Exponent -= 200;
  }

  while (Exponent < -200) {
    X         = DdDiv (X, DdPow10 (200));
    Exponent += 200;
  }

  R     = (Exponent >= 0) ? DdMul (X, DdPow10 (Exponent)) : DdDiv (X, DdPow10 (-Exponent));
  R.Hi *= Scale;
  R.Lo *= Scale;
  return R;
}

BOOLEAN
IsDigit (
  char  Char
  )
{
  return (BOOLEAN)((Char >= '0') && (Char <= '9'));
}

BOOLEAN
IsSpace (
  char  Char
  )
{
  return (BOOLEAN)((Char == ' ') || ((Char >= '\t') && (Char <= '\r')));
}

//
// Output cursor of KroCjsonSPrint.
//
struct KRO_PRINT_OUT {
  char    *Buffer;
  INT32   Length;
};

VOID
PutChar (
  KRO_PRINT_OUT  *Out,
  char           Char
  )
{
  Out->Buffer[Out->Length++] = Char;
}

/**
  Writes Text padded to Width (spaces on the left, or on the right when
  LeftAlign is set).
**/
VOID
PutPadded (
  KRO_PRINT_OUT  *Out,
  CONST char     *Text,
  INT32          TextLength,
  INT32          Width,
  BOOLEAN        LeftAlign,
  char           Pad
  )
{
  INT32  Index;

  if (!LeftAlign) {
    //
    // Zero padding goes after the sign.
    //
    if ((Pad == '0') && (TextLength > 0) && ((Text[0] == '-') || (Text[0] == '+'))) {
      PutChar (Out, *Text++);
      TextLength--;
      Width--;
    }

    for (Index = TextLength; Index < Width; Index++) {
      PutChar (Out, Pad);
    }
  }

  for (Index = 0; Index < TextLength; Index++) {
    PutChar (Out, Text[Index]);
  }

  if (LeftAlign) {
    for (Index = TextLength; Index < Width; Index++) {
      PutChar (Out, ' ');
    }
  }
}

/**
  Formats an unsigned integer in base 10 or 16 into Text (no terminator).

  @return The number of characters written.
**/
INT32
FormatUnsigned (
  UINT64   Value,
  UINT32   Base,
  BOOLEAN  Upper,
  char     *Text
  )
{
  char   Reverse[24];
  INT32  Count;
  INT32  Index;
  UINT32 Digit;

  Count = 0;
  do {
    Digit            = (UINT32)(Value % Base);
    Reverse[Count++] = (char)((Digit < 10) ? ('0' + Digit) : ((Upper ? 'A' : 'a') + Digit - 10));
    Value           /= Base;
  } while (Value != 0);

  for (Index = 0; Index < Count; Index++) {
    Text[Index] = Reverse[Count - 1 - Index];
  }

  return Count;
}

/**
  Formats a double like printf's %g with the given precision (number of
  significant digits) into Text, without padding.

  @return The number of characters written.
**/
INT32
FormatGeneral (
  double   Value,
  INT32    Precision,
  BOOLEAN  Upper,
  char     *Text
  )
{
  INT32   Length;
  INT32   Exponent;
  UINT64  Digits;
  double  Scaled;
  KRO_DD  Exact;
  char    DigitText[24];
  INT32   DigitCount;
  INT32   Index;
  INT32   PointAfter;
  INT32   Last;
  UINT64  Bits;
  INT32   Binary;

  Length = 0;
  __builtin_memcpy (&Bits, &Value, sizeof (Bits));
  if ((Bits >> 63) != 0) {
    Text[Length++] = '-';
    Value          = -Value;
  }

  if (__builtin_isnan (Value) || __builtin_isinf (Value)) {
    CONST char  *Word = __builtin_isnan (Value) ? (Upper ? "NAN" : "nan") : (Upper ? "INF" : "inf");
    for (Index = 0; Index < 3; Index++) {
      Text[Length++] = Word[Index];
    }

    return Length;
  }

  if (Precision == 0) {
    Precision = 1;
  }

  if (Precision > 17) {
    Precision = 17;
  }

  if (Value == 0.0) {
    Text[Length++] = '0';
    return Length;
  }

  //
  // First guess of the decimal exponent from the binary one (log10(2) is
  // about 0.30103), then correct it until Digits has exactly Precision
  // digits.
  //
  Binary   = (INT32)((Bits >> 52) & 0x7FF) - 1023;
  Exponent = (Binary * 30103) / 100000;
  if (Binary < 0) {
    Exponent--;
  }

  for (;;) {
    Exact  = DdScaleByPow10 ({ Value, 0.0 }, Precision - 1 - Exponent);
    Scaled = Exact.Hi;
    if (Scaled >= (double)mUint64Pow10[Precision]) {
      Exponent++;
      continue;
    }

    if (Scaled < (double)mUint64Pow10[Precision - 1]) {
      Exponent--;
      continue;
    }

    //
    // Integer part of Hi, then round what is left of Hi plus Lo.
    //
    Digits = (UINT64)Scaled;
    Digits = (UINT64)((INT64)Digits + (INT64)KroCjsonFloor ((Scaled - (double)Digits) + Exact.Lo + 0.5));
    if (Digits >= mUint64Pow10[Precision]) {
      //
      // Rounded up to the next power of ten: 9.99.. -> 10.0..
      //
      Digits /= 10;
      Exponent++;
    }

    break;
  }

  DigitCount = FormatUnsigned (Digits, 10, FALSE, DigitText);

  //
  // %g drops trailing zeros of the fraction.
  //
  Last = DigitCount;
  while ((Last > 1) && (DigitText[Last - 1] == '0')) {
    Last--;
  }

  if ((Exponent < -4) || (Exponent >= Precision)) {
    //
    // d.ddde+XX
    //
    Text[Length++] = DigitText[0];
    if (Last > 1) {
      Text[Length++] = '.';
      for (Index = 1; Index < Last; Index++) {
        Text[Length++] = DigitText[Index];
      }
    }

    Text[Length++] = Upper ? 'E' : 'e';
    Text[Length++] = (Exponent < 0) ? '-' : '+';
    if (Exponent < 0) {
      Exponent = -Exponent;
    }

    if (Exponent < 10) {
      Text[Length++] = '0';
    }

    Length += FormatUnsigned ((UINT64)Exponent, 10, FALSE, Text + Length);
    return Length;
  }

  if (Exponent < 0) {
    //
    // 0.000ddd
    //
    Text[Length++] = '0';
    Text[Length++] = '.';
    for (Index = -1; Index > Exponent; Index--) {
      Text[Length++] = '0';
    }

    for (Index = 0; Index < Last; Index++) {
      Text[Length++] = DigitText[Index];
    }

    return Length;
  }

  //
  // ddd.ddd: the integer part always keeps its digits, zeros included.
  //
  PointAfter = Exponent + 1;
  for (Index = 0; Index < PointAfter; Index++) {
    Text[Length++] = DigitText[Index];
  }

  if (Last > PointAfter) {
    Text[Length++] = '.';
    for (Index = PointAfter; Index < Last; Index++) {
      Text[Length++] = DigitText[Index];
    }
  }

  return Length;
}

} // namespace

extern "C" {

/**
  Allocates boot-services pool with a size header.

  @param[in] Size  Bytes wanted.

  @return The block, or NULL when the pool is exhausted.
**/
void *
KroCjsonMalloc (
  __SIZE_TYPE__  Size
  )
{
  KRO_CJSON_BLOCK  *Block;

  Block = (KRO_CJSON_BLOCK *)AllocatePool (sizeof (KRO_CJSON_BLOCK) + Size);
  if (Block == NULL) {
    return NULL;
  }

  Block->Size     = Size;
  Block->Reserved = 0;
  return Block + 1;
}

/**
  Frees a block of KroCjsonMalloc; NULL is ignored.
**/
void
KroCjsonFree (
  void  *Buffer
  )
{
  if (Buffer != NULL) {
    FreePool ((KRO_CJSON_BLOCK *)Buffer - 1);
  }
}

/**
  Resizes a block of KroCjsonMalloc, keeping its contents up to the smaller
  size. NULL allocates; a zero size frees and returns NULL. On failure the
  old block is left untouched and NULL is returned.
**/
void *
KroCjsonRealloc (
  void           *Buffer,
  __SIZE_TYPE__  NewSize
  )
{
  void           *NewBuffer;
  __SIZE_TYPE__  OldSize;

  if (Buffer == NULL) {
    return KroCjsonMalloc (NewSize);
  }

  if (NewSize == 0) {
    KroCjsonFree (Buffer);
    return NULL;
  }

  NewBuffer = KroCjsonMalloc (NewSize);
  if (NewBuffer == NULL) {
    return NULL;
  }

  OldSize = ((KRO_CJSON_BLOCK *)Buffer - 1)->Size;
  __builtin_memcpy (NewBuffer, Buffer, (OldSize < NewSize) ? OldSize : NewSize);
  KroCjsonFree (Buffer);
  return NewBuffer;
}

__SIZE_TYPE__
KroCjsonStrLen (
  const char  *String
  )
{
  __SIZE_TYPE__  Length;

  for (Length = 0; String[Length] != '\0'; Length++) {
  }

  return Length;
}

int
KroCjsonStrnCmp (
  const char     *First,
  const char     *Second,
  __SIZE_TYPE__  Length
  )
{
  __SIZE_TYPE__  Index;

  for (Index = 0; Index < Length; Index++) {
    if ((First[Index] != Second[Index]) || (First[Index] == '\0')) {
      return (int)(UINT8)First[Index] - (int)(UINT8)Second[Index];
    }
  }

  return 0;
}

int
KroCjsonStrCmp (
  const char  *First,
  const char  *Second
  )
{
  return KroCjsonStrnCmp (First, Second, (__SIZE_TYPE__)-1);
}

char *
KroCjsonStrCpy (
  char        *Destination,
  const char  *Source
  )
{
  __SIZE_TYPE__  Index;

  for (Index = 0; Source[Index] != '\0'; Index++) {
    Destination[Index] = Source[Index];
  }

  Destination[Index] = '\0';
  return Destination;
}

int
KroCjsonToLower (
  int  Char
  )
{
  return ((Char >= 'A') && (Char <= 'Z')) ? (Char - 'A' + 'a') : Char;
}

double
KroCjsonFabs (
  double  Value
  )
{
  return __builtin_fabs (Value);
}

/**
  Largest integral value not greater than Value.
**/
double
KroCjsonFloor (
  double  Value
  )
{
  double  Whole;

  //
  // From 2^52 on every double is integral (and NaN compares false).
  //
  if (!(__builtin_fabs (Value) < 4503599627370496.0)) {
    return Value;
  }

  Whole = (double)(INT64)Value;
  if (Whole > Value) {
    Whole -= 1.0;
  }

  //
  // Zero keeps its sign (-0.0 stays -0.0).
  //
  return (Value == 0.0) ? Value : Whole;
}

/**
  Square root, correctly rounded (the SSE2 instruction); NaN for negative
  values.
**/
double
KroCjsonSqrt (
  double  Value
  )
{
  double  Root;

  __asm__ ("sqrtsd %1, %0" : "=x" (Root) : "x" (Value));
  return Root;
}

/**
  sprintf for the conversions cJSON uses: %d %i %u %x %X %c %s %% and
  %e-less %g/%G with flags '-' and '0', a field width and a precision;
  length modifiers 'l' and 'll' are accepted.

  @return The number of characters written, terminator excluded.
**/
int
KroCjsonSPrint (
  char        *Buffer,
  const char  *Format,
  ...
  )
{
  __builtin_va_list  Args;
  KRO_PRINT_OUT      Out;
  char               Text[64];
  INT32              TextLength;
  INT32              Width;
  INT32              Precision;
  BOOLEAN            LeftAlign;
  char               Pad;
  INT32              LongCount;
  INT64              Signed;
  UINT64             Unsigned;
  CONST char         *String;

  Out.Buffer = Buffer;
  Out.Length = 0;
  __builtin_va_start (Args, Format);
  for ( ; *Format != '\0'; Format++) {
    if (*Format != '%') {
      PutChar (&Out, *Format);
      continue;
    }

    Format++;
    LeftAlign = FALSE;
    Pad       = ' ';
    for ( ; (*Format == '-') || (*Format == '0'); Format++) {
      if (*Format == '-') {
        LeftAlign = TRUE;
      } else {
        Pad = '0';
      }
    }

    Width = 0;
    for ( ; IsDigit (*Format); Format++) {
      Width = Width * 10 + (*Format - '0');
    }

    Precision = -1;
    if (*Format == '.') {
      Precision = 0;
      for (Format++; IsDigit (*Format); Format++) {
        Precision = Precision * 10 + (*Format - '0');
      }
    }

    LongCount = 0;
    for ( ; *Format == 'l'; Format++) {
      LongCount++;
    }

    if (LeftAlign) {
      Pad = ' ';
    }

    switch (*Format) {
      case 'd':
      case 'i':
        Signed     = (LongCount >= 2) ? __builtin_va_arg (Args, long long)
                     : (LongCount == 1) ? __builtin_va_arg (Args, long)
                     : __builtin_va_arg (Args, int);
        TextLength = 0;
        if (Signed < 0) {
          Text[TextLength++] = '-';
          Unsigned           = 0 - (UINT64)Signed;
        } else {
          Unsigned = (UINT64)Signed;
        }

        TextLength += FormatUnsigned (Unsigned, 10, FALSE, Text + TextLength);
        PutPadded (&Out, Text, TextLength, Width, LeftAlign, Pad);
        break;

      case 'u':
      case 'x':
      case 'X':
        Unsigned   = (LongCount >= 2) ? __builtin_va_arg (Args, unsigned long long)
                     : (LongCount == 1) ? __builtin_va_arg (Args, unsigned long)
                     : __builtin_va_arg (Args, unsigned int);
        TextLength = FormatUnsigned (Unsigned, (*Format == 'u') ? 10 : 16, (BOOLEAN)(*Format == 'X'), Text);
        PutPadded (&Out, Text, TextLength, Width, LeftAlign, Pad);
        break;

      case 'c':
        Text[0] = (char)__builtin_va_arg (Args, int);
        PutPadded (&Out, Text, 1, Width, LeftAlign, ' ');
        break;

      case 's':
        String = __builtin_va_arg (Args, const char *);
        if (String == NULL) {
          String = "(null)";
        }

        TextLength = (INT32)KroCjsonStrLen (String);
        if ((Precision >= 0) && (Precision < TextLength)) {
          TextLength = Precision;
        }

        PutPadded (&Out, String, TextLength, Width, LeftAlign, ' ');
        break;

      case 'g':
      case 'G':
        TextLength = FormatGeneral (
                       __builtin_va_arg (Args, double),
                       (Precision < 0) ? 6 : Precision,
                       (BOOLEAN)(*Format == 'G'),
                       Text
                       );
        PutPadded (&Out, Text, TextLength, Width, LeftAlign, Pad);
        break;

      case '%':
        PutChar (&Out, '%');
        break;

      default:
        //
        // Unknown conversion: copy it through, as far as it goes.
        //
        if (*Format == '\0') {
          Format--;
        } else {
          PutChar (&Out, *Format);
        }

        break;
    }
  }

  __builtin_va_end (Args);
  Out.Buffer[Out.Length] = '\0';
  return Out.Length;
}

/**
  strtod for the "C" locale: optional white space and sign, decimal digits
  with an optional point, an optional exponent. No hexadecimal, inf or nan
  forms.

  @param[in]  String      Text to convert.
  @param[out] EndPointer  Set to the first character not used (String when
                          nothing was converted). Optional.

  @return The value; 0 when nothing was converted.
**/
double
KroCjsonStrToD (
  const char  *String,
  char        **EndPointer
  )
{
  CONST char  *Cursor;
  BOOLEAN     Negative;
  UINT64      Mantissa;
  INT32       Exponent;
  INT32       Significant;
  BOOLEAN     AnyDigit;
  INT32       ExpValue;
  BOOLEAN     ExpNegative;
  CONST char  *ExpStart;
  double      Value;
  double      Hi;
  KRO_DD      Exact;

  Cursor = String;
  while (IsSpace (*Cursor)) {
    Cursor++;
  }

  Negative = FALSE;
  if ((*Cursor == '+') || (*Cursor == '-')) {
    Negative = (BOOLEAN)(*Cursor == '-');
    Cursor++;
  }

  Mantissa    = 0;
  Exponent    = 0;
  Significant = 0;
  AnyDigit    = FALSE;
  for ( ; IsDigit (*Cursor); Cursor++) {
    AnyDigit = TRUE;
    if (Significant < 19) {
      Mantissa = Mantissa * 10 + (UINT64)(*Cursor - '0');
      if (Mantissa != 0) {
        Significant++;
      }
    } else {
      Exponent++;
    }
  }

  if (*Cursor == '.') {
    Cursor++;
    for ( ; IsDigit (*Cursor); Cursor++) {
      AnyDigit = TRUE;
      if (Significant < 19) {
        Mantissa = Mantissa * 10 + (UINT64)(*Cursor - '0');
        if (Mantissa != 0) {
          Significant++;
        }

        Exponent--;
      }
    }
  }

  if (!AnyDigit) {
    if (EndPointer != NULL) {
      *EndPointer = (char *)String;
    }

    return 0.0;
  }

  if ((*Cursor == 'e') || (*Cursor == 'E')) {
    ExpStart    = Cursor;
    Cursor++;
    ExpNegative = FALSE;
    if ((*Cursor == '+') || (*Cursor == '-')) {
      ExpNegative = (BOOLEAN)(*Cursor == '-');
      Cursor++;
    }

    if (!IsDigit (*Cursor)) {
      //
      // "1e" or "1e+": the exponent part is not part of the number.
      //
      Cursor = ExpStart;
    } else {
      ExpValue = 0;
      for ( ; IsDigit (*Cursor); Cursor++) {
        if (ExpValue < 100000) {
          ExpValue = ExpValue * 10 + (*Cursor - '0');
        }
      }

      Exponent += ExpNegative ? -ExpValue : ExpValue;
    }
  }

  if (EndPointer != NULL) {
    *EndPointer = (char *)Cursor;
  }

  if (Mantissa == 0) {
    Value = 0.0;
  } else if (Exponent > 330) {
    Value = __builtin_inf ();
  } else if (Exponent < -360) {
    Value = 0.0;
  } else if ((Mantissa < (1ULL << 53)) && (Exponent >= -22) && (Exponent <= 22)) {
    //
    // Exact operands: a single correctly rounded operation.
    //
    Value = ScaleByPow10 ((double)Mantissa, Exponent);
  } else {
    //
    // The mantissa exactly as a double-double, scaled in double-double.
    //
    Hi    = (double)Mantissa;
    Exact = DdScaleByPow10 (
              { Hi, (double)(INT64)(Mantissa - (UINT64)Hi) },
              Exponent
              );
    Value = Exact.Hi + Exact.Lo;
  }

  return Negative ? -Value : Value;
}

/**
  sscanf for the conversions cJSON uses: %lg, %lf, %le (double) and %g, %f,
  %e (float), %d; white space in the format matches any white space, other
  characters must match.

  @return The number of values stored, or -1 when the input ended before
          the first conversion.
**/
int
KroCjsonSScan (
  const char  *String,
  const char  *Format,
  ...
  )
{
  __builtin_va_list  Args;
  int                Stored;
  BOOLEAN            Long;
  char               *End;
  double             Value;
  INT64              Integer;
  BOOLEAN            Negative;

  Stored = 0;
  __builtin_va_start (Args, Format);
  for ( ; *Format != '\0'; Format++) {
    if (IsSpace (*Format)) {
      while (IsSpace (*String)) {
        String++;
      }

      continue;
    }

    if (*Format != '%') {
      if (*String != *Format) {
        break;
      }

      String++;
      continue;
    }

    Format++;
    Long = FALSE;
    for ( ; *Format == 'l'; Format++) {
      Long = TRUE;
    }

    if ((*String == '\0') && (Stored == 0)) {
      Stored = -1;
      break;
    }

    if ((*Format == 'g') || (*Format == 'f') || (*Format == 'e')) {
      Value = KroCjsonStrToD (String, &End);
      if (End == String) {
        break;
      }

      if (Long) {
        *__builtin_va_arg (Args, double *) = Value;
      } else {
        *__builtin_va_arg (Args, float *) = (float)Value;
      }

      String = End;
      Stored++;
    } else if (*Format == 'd') {
      while (IsSpace (*String)) {
        String++;
      }

      Negative = FALSE;
      if ((*String == '+') || (*String == '-')) {
        Negative = (BOOLEAN)(*String == '-');
        String++;
      }

      if (!IsDigit (*String)) {
        break;
      }

      for (Integer = 0; IsDigit (*String); String++) {
        Integer = Integer * 10 + (*String - '0');
      }

      *__builtin_va_arg (Args, int *) = (int)(Negative ? -Integer : Integer);
      Stored++;
    } else {
      break;
    }
  }

  __builtin_va_end (Args);
  return Stored;
}

} // extern "C"
