/** @file
  Byte, word and dword sums, their checksums, and the IEEE 802.3 CRC-32.
**/
#include <Library/BaseLib.h>

#include "BaseLibInternals.h"

namespace {

#define CRC32_POLYNOMIAL  0xEDB88320u

//
// Polynomials modulo the CRC-32 polynomial P, in the CRC register's
// reflected form: bit 31 is the coefficient of x^0, bit 0 that of x^31.
//

/** @return A * B mod P. */
constexpr UINT32
Crc32MultiplyModP (
  UINT32  A,
  UINT32  B
  )
{
  UINT32  Product;

  Product = 0;
  for (UINT32 Mask = 0x80000000u; Mask != 0; Mask >>= 1) {
    if ((A & Mask) != 0) {
      Product ^= B;
    }

    B = ((B & 1) != 0) ? ((B >> 1) ^ CRC32_POLYNOMIAL) : (B >> 1);
  }

  return Product;
}

/** @return x^Exponent mod P. */
constexpr UINT32
Crc32XPowerModP (
  UINT32  Exponent
  )
{
  UINT32  Result;
  UINT32  Square;

  Result = 0x80000000u;   // x^0
  Square = 0x40000000u;   // x^1
  for ( ; Exponent != 0; Exponent >>= 1) {
    if ((Exponent & 1) != 0) {
      Result = Crc32MultiplyModP (Result, Square);
    }

    Square = Crc32MultiplyModP (Square, Square);
  }

  return Result;
}

//
// CRC-32 tables, built at compile time (no run-time initialisation).
// Entry[0] is the classic byte table; Entry[k][b] is the CRC of byte b
// followed by k zero bytes, so eight bytes fold in with eight independent
// lookups ("slicing by 8").
//
struct CRC32_TABLE {
  UINT32    Entry[8][256];

  constexpr CRC32_TABLE () : Entry ()
  {
    for (UINT32 Index = 0; Index < 256; Index++) {
      UINT32  Value = Index;
      for (UINTN Bit = 0; Bit < 8; Bit++) {
        Value = ((Value & 1) != 0) ? ((Value >> 1) ^ CRC32_POLYNOMIAL) : (Value >> 1);
      }

      Entry[0][Index] = Value;
    }

    for (UINT32 Index = 0; Index < 256; Index++) {
      for (UINTN Slice = 1; Slice < 8; Slice++) {
        UINT32  Prev = Entry[Slice - 1][Index];
        Entry[Slice][Index] = Entry[0][Prev & 0xFF] ^ (Prev >> 8);
      }
    }
  }
};

constexpr CRC32_TABLE  mCrc32Table;

/** @return The little-endian 64-bit value at Bytes (any alignment). */
inline UINT64
Crc32Load64 (
  IN CONST UINT8  *Bytes
  )
{
  UINT64  Value;

  __builtin_memcpy (&Value, Bytes, sizeof (Value));
  return Value;
}

/**
  Runs the CRC register Crc over Length bytes with the tables.

  @return The register after the bytes (neither pre- nor post-inverted).
**/
UINT32
Crc32Tables (
  IN UINT32       Crc,
  IN CONST UINT8  *Bytes,
  IN UINTN        Length
  )
{
  for ( ; Length >= 8; Length -= 8, Bytes += 8) {
    UINT64  Word;

    Word = Crc32Load64 (Bytes) ^ Crc;
    Crc  = mCrc32Table.Entry[7][Word & 0xFF] ^ mCrc32Table.Entry[6][(Word >> 8) & 0xFF] ^
           mCrc32Table.Entry[5][(Word >> 16) & 0xFF] ^ mCrc32Table.Entry[4][(Word >> 24) & 0xFF] ^
           mCrc32Table.Entry[3][(Word >> 32) & 0xFF] ^ mCrc32Table.Entry[2][(Word >> 40) & 0xFF] ^
           mCrc32Table.Entry[1][(Word >> 48) & 0xFF] ^ mCrc32Table.Entry[0][Word >> 56];
  }

  for ( ; Length > 0; Length--, Bytes++) {
    Crc = mCrc32Table.Entry[0][(Crc ^ *Bytes) & 0xFF] ^ (Crc >> 8);
  }

  return Crc;
}

#if defined (__x86_64__)

//
// Folding with carry-less multiplication (PCLMULQDQ), 64 bytes a step.
//
// A 16-byte block X of the message is the polynomial H x^64 + L, H its
// first eight bytes (bit j of the little-endian value is the coefficient
// of x^(63-j)), L the next eight. Moving X over D bits of message that
// follow it, X x^D = H x^(D+64) + L x^D, is congruent modulo P to
// H (x^(D+63) mod P) x + L (x^(D-1) mod P) x: two 64 x 33-bit carry-less
// products that fit in 128 bits, in the same bit order as the message.
// A constant (x^N mod P) x in that order is the reflected remainder
// shifted up by 32 bits. Four blocks in flight hide the multiplier's
// latency; they are folded into one at the end, and the tables finish its
// 16 bytes.
//
typedef long long  CRC32_VECTOR __attribute__ ((vector_size (16)));

constexpr long long
Crc32FoldConstant (
  UINT32  Exponent
  )
{
  return (long long)((UINT64)Crc32XPowerModP (Exponent) << 32);
}

__attribute__ ((target ("pclmul"))) inline CRC32_VECTOR
Crc32FoldBlock (
  IN CRC32_VECTOR  Block,
  IN CRC32_VECTOR  Constants
  )
{
  return __builtin_ia32_pclmulqdq128 (Block, Constants, 0x00) ^
         __builtin_ia32_pclmulqdq128 (Block, Constants, 0x11);
}

inline CRC32_VECTOR
Crc32LoadBlock (
  IN CONST UINT8  *Bytes
  )
{
  CRC32_VECTOR  Block;

  __builtin_memcpy (&Block, Bytes, sizeof (Block));
  return Block;
}

/**
  Runs the CRC register Crc over Length bytes (a multiple of 64, at least
  64) by folding.

  @return The register after the bytes.
**/
__attribute__ ((target ("pclmul"))) UINT32
Crc32Fold (
  IN UINT32       Crc,
  IN CONST UINT8  *Bytes,
  IN UINTN        Length
  )
{
  CONST CRC32_VECTOR  By512 = { Crc32FoldConstant (512 + 63), Crc32FoldConstant (512 - 1) };
  CONST CRC32_VECTOR  By128 = { Crc32FoldConstant (128 + 63), Crc32FoldConstant (128 - 1) };
  CRC32_VECTOR        Block0;
  CRC32_VECTOR        Block1;
  CRC32_VECTOR        Block2;
  CRC32_VECTOR        Block3;
  UINT8               Last[16];

  //
  // The register enters as the first four bytes' complement mask.
  //
  Block0  = Crc32LoadBlock (Bytes) ^ (CRC32_VECTOR){ (long long)Crc, 0 };
  Block1  = Crc32LoadBlock (Bytes + 16);
  Block2  = Crc32LoadBlock (Bytes + 32);
  Block3  = Crc32LoadBlock (Bytes + 48);
  Bytes  += 64;
  Length -= 64;
  for ( ; Length >= 64; Length -= 64, Bytes += 64) {
    Block0 = Crc32FoldBlock (Block0, By512) ^ Crc32LoadBlock (Bytes);
    Block1 = Crc32FoldBlock (Block1, By512) ^ Crc32LoadBlock (Bytes + 16);
    Block2 = Crc32FoldBlock (Block2, By512) ^ Crc32LoadBlock (Bytes + 32);
    Block3 = Crc32FoldBlock (Block3, By512) ^ Crc32LoadBlock (Bytes + 48);
  }

  Block1 ^= Crc32FoldBlock (Block0, By128);
  Block2 ^= Crc32FoldBlock (Block1, By128);
  Block3 ^= Crc32FoldBlock (Block2, By128);
  __builtin_memcpy (Last, &Block3, sizeof (Last));
  return Crc32Tables (0, Last, sizeof (Last));
}

/**
  Whether the processor running this code has PCLMULQDQ (CPUID leaf 1,
  ECX bit 1). This asks the processor itself, not the firmware's view of
  the machine: it decides which instructions can run here. Asked once.

  @return TRUE when folding can be used.
**/
BOOLEAN
Crc32CanFold (
  VOID
  )
{
  //
  // 0: not asked yet, 1: no, 2: yes.
  //
  static UINT8  mCanFold = 0;
  UINT32        Eax;
  UINT32        Ebx;
  UINT32        Ecx;
  UINT32        Edx;

  if (mCanFold == 0) {
    __asm__ __volatile__ ("cpuid" : "=a" (Eax), "=b" (Ebx), "=c" (Ecx), "=d" (Edx) : "a" (0), "c" (0));
    Ecx = 0;
    if (Eax >= 1) {
      __asm__ __volatile__ ("cpuid" : "=a" (Eax), "=b" (Ebx), "=c" (Ecx), "=d" (Edx) : "a" (1), "c" (0));
    }

    mCanFold = ((Ecx & (1u << 1)) != 0) ? 2 : 1;
  }

  return (BOOLEAN)(mCanFold == 2);
}

#endif

} // namespace

/** @return The register after the bytes, by the tables alone. */
UINT32
EFIAPI
InternalCrc32Tables (
  IN UINT32       Crc,
  IN CONST VOID   *Buffer,
  IN UINTN        Length
  )
{
  return Crc32Tables (Crc, (CONST UINT8 *)Buffer, Length);
}

/** @return The 8-bit sum of Length bytes. */
UINT8
EFIAPI
CalculateSum8 (
  IN CONST UINT8  *Buffer,
  IN UINTN        Length
  )
{
  UINT8  Sum;
  UINTN  Index;

  Sum = 0;
  for (Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Buffer[Index]);
  }

  return Sum;
}

/** @return The byte that makes the 8-bit sum of the buffer and itself zero. */
UINT8
EFIAPI
CalculateCheckSum8 (
  IN CONST UINT8  *Buffer,
  IN UINTN        Length
  )
{
  return (UINT8)(0x100 - CalculateSum8 (Buffer, Length));
}

/** @return The 16-bit sum of the words in Length bytes (Length even). */
UINT16
EFIAPI
CalculateSum16 (
  IN CONST UINT16  *Buffer,
  IN UINTN         Length
  )
{
  UINT16  Sum;
  UINTN   Index;

  Sum = 0;
  for (Index = 0; Index < Length / sizeof (UINT16); Index++) {
    Sum = (UINT16)(Sum + ReadUnaligned16 (Buffer + Index));
  }

  return Sum;
}

/** @return The word that makes the 16-bit sum zero. */
UINT16
EFIAPI
CalculateCheckSum16 (
  IN CONST UINT16  *Buffer,
  IN UINTN         Length
  )
{
  return (UINT16)(0x10000 - CalculateSum16 (Buffer, Length));
}

/** @return The 32-bit sum of the dwords in Length bytes (Length a multiple of 4). */
UINT32
EFIAPI
CalculateSum32 (
  IN CONST UINT32  *Buffer,
  IN UINTN         Length
  )
{
  UINT32  Sum;
  UINTN   Index;

  Sum = 0;
  for (Index = 0; Index < Length / sizeof (UINT32); Index++) {
    Sum += ReadUnaligned32 (Buffer + Index);
  }

  return Sum;
}

/** @return The dword that makes the 32-bit sum zero. */
UINT32
EFIAPI
CalculateCheckSum32 (
  IN CONST UINT32  *Buffer,
  IN UINTN         Length
  )
{
  return 0u - CalculateSum32 (Buffer, Length);
}

/**
  IEEE 802.3 CRC-32 of Length bytes.

  @return The CRC; 0 when Length is 0.
**/
UINT32
EFIAPI
CalculateCrc32 (
  IN CONST VOID  *Buffer,
  IN UINTN       Length
  )
{
  CONST UINT8  *Bytes;
  UINT32       Crc;

  if ((Buffer == NULL) || (Length == 0)) {
    return 0;
  }

  Bytes = (CONST UINT8 *)Buffer;
  Crc   = 0xFFFFFFFFu;
 #if defined (__x86_64__)
  if ((Length >= 64) && Crc32CanFold ()) {
    UINTN  Folded;

    Folded  = Length & ~(UINTN)63;
    Crc     = Crc32Fold (Crc, Bytes, Folded);
    Bytes  += Folded;
    Length -= Folded;
  }

 #endif
  return Crc32Tables (Crc, Bytes, Length) ^ 0xFFFFFFFFu;
}
