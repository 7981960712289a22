/** @file
  64-bit arithmetic, shifts and rotations, bit scans, byte swaps, unaligned
  access and bit fields.
**/
#include <Library/BaseLib.h>

/** @return Operand << Count (Count < 64). */
UINT64
EFIAPI
LShiftU64 (
  IN UINT64  Operand,
  IN UINTN   Count
  )
{
  return Operand << (Count & 63);
}

/** @return Operand >> Count, zeros shifted in (Count < 64). */
UINT64
EFIAPI
RShiftU64 (
  IN UINT64  Operand,
  IN UINTN   Count
  )
{
  return Operand >> (Count & 63);
}

/** @return Operand >> Count, copies of bit 63 shifted in (Count < 64). */
UINT64
EFIAPI
ARShiftU64 (
  IN UINT64  Operand,
  IN UINTN   Count
  )
{
  Count &= 63;
  if ((Operand & BIT63) == 0) {
    return Operand >> Count;
  }

  //
  // Sign-fill without relying on the implementation's signed shift.
  //
  return ~((~Operand) >> Count);
}

/** @return Operand rotated left by Count (Count < 64). */
UINT64
EFIAPI
LRotU64 (
  IN UINT64  Operand,
  IN UINTN   Count
  )
{
  Count &= 63;
  return (Count == 0) ? Operand : ((Operand << Count) | (Operand >> (64 - Count)));
}

/** @return Operand rotated right by Count (Count < 64). */
UINT64
EFIAPI
RRotU64 (
  IN UINT64  Operand,
  IN UINTN   Count
  )
{
  Count &= 63;
  return (Count == 0) ? Operand : ((Operand >> Count) | (Operand << (64 - Count)));
}

/** @return Operand rotated left by Count (Count < 32). */
UINT32
EFIAPI
LRotU32 (
  IN UINT32  Operand,
  IN UINTN   Count
  )
{
  Count &= 31;
  return (Count == 0) ? Operand : ((Operand << Count) | (Operand >> (32 - Count)));
}

/** @return Operand rotated right by Count (Count < 32). */
UINT32
EFIAPI
RRotU32 (
  IN UINT32  Operand,
  IN UINTN   Count
  )
{
  Count &= 31;
  return (Count == 0) ? Operand : ((Operand >> Count) | (Operand << (32 - Count)));
}

/** @return The low 64 bits of Multiplicand * Multiplier. */
UINT64
EFIAPI
MultU64x32 (
  IN UINT64  Multiplicand,
  IN UINT32  Multiplier
  )
{
  return Multiplicand * Multiplier;
}

/** @return The low 64 bits of Multiplicand * Multiplier. */
UINT64
EFIAPI
MultU64x64 (
  IN UINT64  Multiplicand,
  IN UINT64  Multiplier
  )
{
  return Multiplicand * Multiplier;
}

/** @return The low 64 bits of the signed product. */
INT64
EFIAPI
MultS64x64 (
  IN INT64  Multiplicand,
  IN INT64  Multiplier
  )
{
  return (INT64)((UINT64)Multiplicand * (UINT64)Multiplier);
}

/** @return Dividend / Divisor (Divisor non-zero). */
UINT64
EFIAPI
DivU64x32 (
  IN UINT64  Dividend,
  IN UINT32  Divisor
  )
{
  return Dividend / Divisor;
}

/** @return Dividend % Divisor (Divisor non-zero). */
UINT32
EFIAPI
ModU64x32 (
  IN UINT64  Dividend,
  IN UINT32  Divisor
  )
{
  return (UINT32)(Dividend % Divisor);
}

/** @return Dividend / Divisor; *Remainder (when given) the remainder. */
UINT64
EFIAPI
DivU64x32Remainder (
  IN  UINT64  Dividend,
  IN  UINT32  Divisor,
  OUT UINT32  *Remainder OPTIONAL
  )
{
  if (Remainder != NULL) {
    *Remainder = (UINT32)(Dividend % Divisor);
  }

  return Dividend / Divisor;
}

/** @return Dividend / Divisor; *Remainder (when given) the remainder. */
UINT64
EFIAPI
DivU64x64Remainder (
  IN  UINT64  Dividend,
  IN  UINT64  Divisor,
  OUT UINT64  *Remainder OPTIONAL
  )
{
  if (Remainder != NULL) {
    *Remainder = Dividend % Divisor;
  }

  return Dividend / Divisor;
}

/** @return Dividend / Divisor rounded toward zero; the remainder takes the sign of Dividend. */
INT64
EFIAPI
DivS64x64Remainder (
  IN  INT64  Dividend,
  IN  INT64  Divisor,
  OUT INT64  *Remainder OPTIONAL
  )
{
  if (Remainder != NULL) {
    *Remainder = Dividend % Divisor;
  }

  return Dividend / Divisor;
}

/** @return Bit index of the highest set bit, or -1 for 0. */
INTN
EFIAPI
HighBitSet32 (
  IN UINT32  Operand
  )
{
  return (Operand == 0) ? -1 : (INTN)(31 - __builtin_clz (Operand));
}

/** @return Bit index of the highest set bit, or -1 for 0. */
INTN
EFIAPI
HighBitSet64 (
  IN UINT64  Operand
  )
{
  return (Operand == 0) ? -1 : (INTN)(63 - __builtin_clzll (Operand));
}

/** @return Bit index of the lowest set bit, or -1 for 0. */
INTN
EFIAPI
LowBitSet32 (
  IN UINT32  Operand
  )
{
  return (Operand == 0) ? -1 : (INTN)__builtin_ctz (Operand);
}

/** @return Bit index of the lowest set bit, or -1 for 0. */
INTN
EFIAPI
LowBitSet64 (
  IN UINT64  Operand
  )
{
  return (Operand == 0) ? -1 : (INTN)__builtin_ctzll (Operand);
}

/** @return The largest power of two not above Operand; 0 for 0. */
UINT32
EFIAPI
GetPowerOfTwo32 (
  IN UINT32  Operand
  )
{
  return (Operand == 0) ? 0 : (1u << HighBitSet32 (Operand));
}

/** @return The largest power of two not above Operand; 0 for 0. */
UINT64
EFIAPI
GetPowerOfTwo64 (
  IN UINT64  Operand
  )
{
  return (Operand == 0) ? 0 : (1ULL << HighBitSet64 (Operand));
}

/** @return Value with its two bytes exchanged. */
UINT16
EFIAPI
SwapBytes16 (
  IN UINT16  Value
  )
{
  return (UINT16)((Value << 8) | (Value >> 8));
}

/** @return Value with its byte order reversed. */
UINT32
EFIAPI
SwapBytes32 (
  IN UINT32  Value
  )
{
  return ((UINT32)SwapBytes16 ((UINT16)Value) << 16) | SwapBytes16 ((UINT16)(Value >> 16));
}

/** @return Value with its byte order reversed. */
UINT64
EFIAPI
SwapBytes64 (
  IN UINT64  Value
  )
{
  return ((UINT64)SwapBytes32 ((UINT32)Value) << 32) | SwapBytes32 ((UINT32)(Value >> 32));
}

//
// Unaligned little-endian access, byte by byte.
//

/** @return The 16-bit value at Buffer, which need not be aligned. */
UINT16
EFIAPI
ReadUnaligned16 (
  IN CONST UINT16  *Buffer
  )
{
  CONST UINT8  *Bytes;

  Bytes = (CONST UINT8 *)Buffer;
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

/** @return The 24-bit value at Buffer (three bytes). */
UINT32
EFIAPI
ReadUnaligned24 (
  IN CONST UINT32  *Buffer
  )
{
  CONST UINT8  *Bytes;

  Bytes = (CONST UINT8 *)Buffer;
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16);
}

/** @return The 32-bit value at Buffer, which need not be aligned. */
UINT32
EFIAPI
ReadUnaligned32 (
  IN CONST UINT32  *Buffer
  )
{
  CONST UINT8  *Bytes;

  Bytes = (CONST UINT8 *)Buffer;
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

/** @return The 64-bit value at Buffer, which need not be aligned. */
UINT64
EFIAPI
ReadUnaligned64 (
  IN CONST UINT64  *Buffer
  )
{
  CONST UINT8  *Bytes;

  Bytes = (CONST UINT8 *)Buffer;
  return (UINT64)ReadUnaligned32 ((CONST UINT32 *)Bytes) |
         ((UINT64)ReadUnaligned32 ((CONST UINT32 *)(Bytes + 4)) << 32);
}

/** Stores Value at Buffer, which need not be aligned. @return Value. */
UINT16
EFIAPI
WriteUnaligned16 (
  OUT UINT16  *Buffer,
  IN  UINT16  Value
  )
{
  UINT8  *Bytes;

  Bytes    = (UINT8 *)Buffer;
  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
  return Value;
}

/** Stores the low 24 bits of Value (three bytes). @return Value. */
UINT32
EFIAPI
WriteUnaligned24 (
  OUT UINT32  *Buffer,
  IN  UINT32  Value
  )
{
  UINT8  *Bytes;

  Bytes    = (UINT8 *)Buffer;
  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
  Bytes[2] = (UINT8)(Value >> 16);
  return Value;
}

/** Stores Value at Buffer, which need not be aligned. @return Value. */
UINT32
EFIAPI
WriteUnaligned32 (
  OUT UINT32  *Buffer,
  IN  UINT32  Value
  )
{
  UINT8  *Bytes;

  Bytes = (UINT8 *)Buffer;
  WriteUnaligned16 ((UINT16 *)Bytes, (UINT16)Value);
  WriteUnaligned16 ((UINT16 *)(Bytes + 2), (UINT16)(Value >> 16));
  return Value;
}

/** Stores Value at Buffer, which need not be aligned. @return Value. */
UINT64
EFIAPI
WriteUnaligned64 (
  OUT UINT64  *Buffer,
  IN  UINT64  Value
  )
{
  UINT8  *Bytes;

  Bytes = (UINT8 *)Buffer;
  WriteUnaligned32 ((UINT32 *)Bytes, (UINT32)Value);
  WriteUnaligned32 ((UINT32 *)(Bytes + 4), (UINT32)(Value >> 32));
  return Value;
}

//
// Bit fields, all widths through the 64-bit form.
//
namespace {

UINT64
FieldMask (
  UINTN  StartBit,
  UINTN  EndBit
  )
{
  UINT64  Upper;

  //
  // Bits 0..EndBit set, then bits below StartBit cleared.
  //
  Upper = (EndBit >= 63) ? MAX_UINT64 : ((1ULL << (EndBit + 1)) - 1);
  return Upper & ~((1ULL << (StartBit & 63)) - 1);
}

UINT64
FieldRead (
  UINT64  Operand,
  UINTN   StartBit,
  UINTN   EndBit
  )
{
  return (Operand & FieldMask (StartBit, EndBit)) >> (StartBit & 63);
}

UINT64
FieldWrite (
  UINT64  Operand,
  UINTN   StartBit,
  UINTN   EndBit,
  UINT64  Value
  )
{
  UINT64  Mask;

  Mask = FieldMask (StartBit, EndBit);
  return (Operand & ~Mask) | ((Value << (StartBit & 63)) & Mask);
}

} // namespace

/** @return Bits StartBit..EndBit of Operand, shifted down to bit 0. */
UINT8
EFIAPI
BitFieldRead8 (
  IN UINT8  Operand,
  IN UINTN  StartBit,
  IN UINTN  EndBit
  )
{
  return (UINT8)FieldRead (Operand, StartBit, EndBit);
}

/** @return Operand with bits StartBit..EndBit replaced by Value. */
UINT8
EFIAPI
BitFieldWrite8 (
  IN UINT8  Operand,
  IN UINTN  StartBit,
  IN UINTN  EndBit,
  IN UINT8  Value
  )
{
  return (UINT8)FieldWrite (Operand, StartBit, EndBit, Value);
}

/** @return Bits StartBit..EndBit of Operand, shifted down to bit 0. */
UINT16
EFIAPI
BitFieldRead16 (
  IN UINT16  Operand,
  IN UINTN   StartBit,
  IN UINTN   EndBit
  )
{
  return (UINT16)FieldRead (Operand, StartBit, EndBit);
}

/** @return Operand with bits StartBit..EndBit replaced by Value. */
UINT16
EFIAPI
BitFieldWrite16 (
  IN UINT16  Operand,
  IN UINTN   StartBit,
  IN UINTN   EndBit,
  IN UINT16  Value
  )
{
  return (UINT16)FieldWrite (Operand, StartBit, EndBit, Value);
}

/** @return Bits StartBit..EndBit of Operand, shifted down to bit 0. */
UINT32
EFIAPI
BitFieldRead32 (
  IN UINT32  Operand,
  IN UINTN   StartBit,
  IN UINTN   EndBit
  )
{
  return (UINT32)FieldRead (Operand, StartBit, EndBit);
}

/** @return Operand with bits StartBit..EndBit replaced by Value. */
UINT32
EFIAPI
BitFieldWrite32 (
  IN UINT32  Operand,
  IN UINTN   StartBit,
  IN UINTN   EndBit,
  IN UINT32  Value
  )
{
  return (UINT32)FieldWrite (Operand, StartBit, EndBit, Value);
}

/** @return Operand with the field ORed with OrData. */
UINT32
EFIAPI
BitFieldOr32 (
  IN UINT32  Operand,
  IN UINTN   StartBit,
  IN UINTN   EndBit,
  IN UINT32  OrData
  )
{
  return BitFieldWrite32 (Operand, StartBit, EndBit, BitFieldRead32 (Operand, StartBit, EndBit) | OrData);
}

/** @return Operand with the field ANDed with AndData. */
UINT32
EFIAPI
BitFieldAnd32 (
  IN UINT32  Operand,
  IN UINTN   StartBit,
  IN UINTN   EndBit,
  IN UINT32  AndData
  )
{
  return BitFieldWrite32 (Operand, StartBit, EndBit, BitFieldRead32 (Operand, StartBit, EndBit) & AndData);
}

/** @return Operand with the field ANDed with AndData, then ORed with OrData. */
UINT32
EFIAPI
BitFieldAndThenOr32 (
  IN UINT32  Operand,
  IN UINTN   StartBit,
  IN UINTN   EndBit,
  IN UINT32  AndData,
  IN UINT32  OrData
  )
{
  return BitFieldOr32 (BitFieldAnd32 (Operand, StartBit, EndBit, AndData), StartBit, EndBit, OrData);
}

/** @return Bits StartBit..EndBit of Operand, shifted down to bit 0. */
UINT64
EFIAPI
BitFieldRead64 (
  IN UINT64  Operand,
  IN UINTN   StartBit,
  IN UINTN   EndBit
  )
{
  return FieldRead (Operand, StartBit, EndBit);
}

/** @return Operand with bits StartBit..EndBit replaced by Value. */
UINT64
EFIAPI
BitFieldWrite64 (
  IN UINT64  Operand,
  IN UINTN   StartBit,
  IN UINTN   EndBit,
  IN UINT64  Value
  )
{
  return FieldWrite (Operand, StartBit, EndBit, Value);
}
