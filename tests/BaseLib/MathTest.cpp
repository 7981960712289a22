// Arithmetic, bit operations, unaligned access, checksums, CRC-32 (against
// zlib) and the host CPU functions.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <zlib.h>

#include <Library/BaseLib.h>

#include "HostBridgeStub.h"
#include "BaseLibInternals.h"

namespace {

// The fixed seed 11 makes the run repeatable. B is shifted by at most 62, so it is never forced to
// 0 by the shift alone, and D is made odd so it is never zero. S stays below 64, so the native
// shifts used as reference are defined.
TEST (Arithmetic, ShiftsAndDivisionAgainstNativeOperators) {
  std::mt19937_64  Rng (11);
  for (int i = 0; i < 1000; i++) {
    UINT64  A = Rng ();
    UINT64  B = Rng () >> (Rng () % 63);
    UINT32  D = (UINT32)(Rng () >> (Rng () % 32)) | 1;
    UINTN   S = Rng () % 64;
    EXPECT_EQ (LShiftU64 (A, S), A << S);
    EXPECT_EQ (RShiftU64 (A, S), A >> S);
    EXPECT_EQ ((INT64)ARShiftU64 (A, S), (INT64)A >> S);  // arithmetic shift of the host compiler
    EXPECT_EQ (LRotU64 (RRotU64 (A, S), S), A);
    EXPECT_EQ (MultU64x32 (A, D), A * D);
    EXPECT_EQ (MultU64x64 (A, B), A * B);

    UINT32  Remainder32 = 0;
    EXPECT_EQ (DivU64x32Remainder (A, D, &Remainder32), A / D);
    EXPECT_EQ (Remainder32, A % D);
    EXPECT_EQ (DivU64x32 (A, D), A / D);
    EXPECT_EQ (ModU64x32 (A, D), A % D);
    UINT64  Remainder64 = 0;
    // B | 1 keeps the 64-bit divisor non-zero.
    EXPECT_EQ (DivU64x64Remainder (A, B | 1, &Remainder64), A / (B | 1));
    EXPECT_EQ (Remainder64, A % (B | 1));
  }
  // A null remainder pointer is accepted.
  EXPECT_EQ (DivU64x64Remainder (100, 7, nullptr), 14u);
  INT64  SignedRemainder;
  // Signed division truncates toward zero: -7 / 2 gives -3 with remainder -1, so the remainder
  // takes the sign of the dividend.
  EXPECT_EQ (DivS64x64Remainder (-7, 2, &SignedRemainder), -3);
  EXPECT_EQ (SignedRemainder, -1);
  // Rotating 0x80000001 left by one moves the top bit into bit 0, which gives 0x00000003; the
  // right rotation undoes it.
  EXPECT_EQ (LRotU32 (0x80000001u, 1), 0x00000003u);
  EXPECT_EQ (RRotU32 (0x00000003u, 1), 0x80000001u);
}

TEST (BitOperations, ScansPowersAndSwaps) {
  // A zero input has no set bit, so every scan returns -1.
  EXPECT_EQ (HighBitSet32 (0), -1);
  EXPECT_EQ (LowBitSet32 (0), -1);
  EXPECT_EQ (HighBitSet64 (0), -1);
  EXPECT_EQ (LowBitSet64 (0), -1);
  for (int Bit = 0; Bit < 64; Bit++) {
    UINT64  Value = 1ULL << Bit;
    // OR-ing in bit 0 keeps the low bits non-zero, so the high scan must find Bit; the low scan
    // gets bit 63 forced on, so it must find Bit.
    EXPECT_EQ (HighBitSet64 (Value | 1), Bit);
    EXPECT_EQ (LowBitSet64 (Value | (1ULL << 63)), Bit);
    // GetPowerOfTwo returns the highest power of two not above its input. For Bit 3 the 64-bit
    // input is 0b1100 (12) and the 32-bit input is 0b1111 (15), and both give 8.
    EXPECT_EQ (GetPowerOfTwo64 (Value | (Value >> 1)), Value);
    if (Bit < 32) {
      EXPECT_EQ (HighBitSet32 ((UINT32)Value | 1), Bit);
      EXPECT_EQ (LowBitSet32 ((UINT32)Value | 0x80000000u), Bit);
      EXPECT_EQ (GetPowerOfTwo32 ((UINT32)(Value | (Value - 1))), (UINT32)Value);
    }
  }
  // Zero has no power of two below it, so both widths return 0.
  EXPECT_EQ (GetPowerOfTwo32 (0), 0u);
  EXPECT_EQ (GetPowerOfTwo64 (0), 0u);

  EXPECT_EQ (SwapBytes16 (0x1234), 0x3412);
  EXPECT_EQ (SwapBytes32 (0x12345678u), 0x78563412u);
  EXPECT_EQ (SwapBytes64 (0x0102030405060708ULL), 0x0807060504030201ULL);
}

TEST (BitOperations, FieldsReadAndWrite) {
  // Bits 4..11 of 0xABCD1234: 0x1234 >> 4 is 0x123, and keeping 8 bits gives 0x23. Start and end
  // bits are inclusive.
  EXPECT_EQ (BitFieldRead32 (0xABCD1234u, 4, 11), 0x23u);
  EXPECT_EQ (BitFieldRead32 (0xABCD1234u, 0, 31), 0xABCD1234u);
  EXPECT_EQ (BitFieldRead32 (0x80000000u, 31, 31), 1u);
  EXPECT_EQ (BitFieldWrite32 (0xFFFFFFFFu, 8, 15, 0), 0xFFFF00FFu);
  // The 4-bit field keeps only the low nibble of 0x1F5, which is 5, placed at bit 8 to give 0x500.
  EXPECT_EQ (BitFieldWrite32 (0, 8, 11, 0x1F5), 0x500u);        // value cut to the field
  EXPECT_EQ (BitFieldWrite32 (0x12345678u, 0, 31, 0xCAFEF00Du), 0xCAFEF00Du);
  EXPECT_EQ (BitFieldOr32 (0x00000F00u, 8, 15, 0xF0), 0x0000FF00u);
  EXPECT_EQ (BitFieldAnd32 (0x0000FF00u, 8, 15, 0x0F), 0x00000F00u);
  // The field 0xFF AND 0x0F gives 0x0F, OR 0x30 gives 0x3F, and shifting to bit 8 gives 0x3F00.
  EXPECT_EQ (BitFieldAndThenOr32 (0x0000FF00u, 8, 15, 0x0F, 0x30), 0x00003F00u);
  // 0xA5 is 1010 0101, and bits 1..2 are 10b, which is 2.
  EXPECT_EQ (BitFieldRead8 (0xA5, 1, 2), 2);
  EXPECT_EQ (BitFieldWrite16 (0, 15, 15, 1), 0x8000);
  EXPECT_EQ (BitFieldRead64 (0xF000000000000000ULL, 60, 63), 0xFu);
  // The 36-bit value is cut to the 32-bit field, so only 0xFFFFFFFF lands in the upper half.
  EXPECT_EQ (BitFieldWrite64 (0, 32, 63, 0xFFFFFFFFFULL), 0xFFFFFFFF00000000ULL);
}

TEST (UnalignedAccess, LittleEndianAtOddAddresses) {
  UINT8  Buffer[16] = {};
  // Writing at an odd address stores little-endian, so bytes 1..8 become 01..08.
  WriteUnaligned64 ((UINT64 *)(Buffer + 1), 0x0807060504030201ULL);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ (Buffer[1 + i], i + 1);
  }
  EXPECT_EQ (ReadUnaligned64 ((UINT64 *)(Buffer + 1)), 0x0807060504030201ULL);
  EXPECT_EQ (ReadUnaligned32 ((UINT32 *)(Buffer + 3)), 0x06050403u);
  EXPECT_EQ (ReadUnaligned16 ((UINT16 *)(Buffer + 7)), 0x0807);
  EXPECT_EQ (ReadUnaligned24 ((UINT32 *)(Buffer + 1)), 0x030201u);
  // Only the three low bytes are stored (CC BB AA). The top byte 0xFF is dropped, so Buffer[12]
  // stays 0.
  WriteUnaligned24 ((UINT32 *)(Buffer + 9), 0xFFAABBCC);
  EXPECT_EQ (Buffer[9], 0xCC);
  EXPECT_EQ (Buffer[11], 0xAA);
  EXPECT_EQ (Buffer[12], 0x00);
  WriteUnaligned16 ((UINT16 *)(Buffer + 13), 0xBEEF);
  // The 32-bit write at 11 covers bytes 11..14 and overwrites the 16-bit value written at 13, so
  // reading back gives only the later value.
  WriteUnaligned32 ((UINT32 *)(Buffer + 11), 0x11223344u);
  EXPECT_EQ (ReadUnaligned32 ((UINT32 *)(Buffer + 11)), 0x11223344u);
}

TEST (Checksum, SumsAndCheckSumsCancel) {
  UINT8  Bytes[] = { 0x10, 0x20, 0xF0, 0x7F, 0x01 };
  // The sum wraps modulo 256: 0x1E0 becomes 0xE0. The checksum is the value that brings the sum
  // back to zero.
  EXPECT_EQ (CalculateSum8 (Bytes, sizeof (Bytes)), (UINT8)(0x10 + 0x20 + 0xF0 + 0x7F + 0x01));
  EXPECT_EQ ((UINT8)(CalculateSum8 (Bytes, sizeof (Bytes)) + CalculateCheckSum8 (Bytes, sizeof (Bytes))), 0);
  // An empty range has checksum 0.
  EXPECT_EQ (CalculateCheckSum8 (Bytes, 0), 0);

  UINT16  Words[] = { 0xFFFF, 0x0002, 0x1234 };
  // Lengths for the 16- and 32-bit sums are in bytes (sizeof), not in element counts.
  EXPECT_EQ (CalculateSum16 (Words, sizeof (Words)), (UINT16)(0xFFFF + 0x0002 + 0x1234));
  EXPECT_EQ ((UINT16)(CalculateSum16 (Words, sizeof (Words)) + CalculateCheckSum16 (Words, sizeof (Words))), 0);
  UINT32  Dwords[] = { 0xFFFFFFFFu, 2, 0x12345678u };
  EXPECT_EQ (CalculateSum32 (Dwords, sizeof (Dwords)), 0xFFFFFFFFu + 2u + 0x12345678u);
  EXPECT_EQ (CalculateSum32 (Dwords, sizeof (Dwords)) + CalculateCheckSum32 (Dwords, sizeof (Dwords)), 0u);
}

// CRC-32 against zlib's, over random buffers: every length up to 300 and
// every start within a 16-byte block (short buffers, the 64-byte folding
// steps and their tails), then longer ones. The table path alone is
// checked the same way: it serves the tails, short buffers and processors
// without carry-less multiplication.
TEST (Crc32, MatchesZlib) {
  // The empty buffer has CRC 0, and "123456789" gives the usual CRC-32 check value.
  EXPECT_EQ (CalculateCrc32 ("", 0), 0u);
  EXPECT_EQ (CalculateCrc32 ("123456789", 9), 0xCBF43926u);  // the standard check value
  std::mt19937  Rng (3);
  // The extra 64 bytes let the 1 MiB length start at any offset up to 15 without running past the
  // buffer.
  std::vector<UINT8>  Data ((1u << 20) + 64);
  for (auto &Byte : Data) {
    Byte = (UINT8)Rng ();
  }
  std::vector<size_t>  Lengths;
  for (size_t Length = 0; Length <= 300; Length++) {
    Lengths.push_back (Length);
  }
  for (size_t Length : { 511u, 512u, 1000u, 4095u, 4096u, 65599u, 1u << 20 }) {
    Lengths.push_back (Length);
  }
  for (size_t Length : Lengths) {
    for (size_t Offset = 0; Offset < 16; Offset++) {
      UINT32  Expected = (UINT32)crc32 (0, Data.data () + Offset, (uInt)Length);
      EXPECT_EQ (CalculateCrc32 (Data.data () + Offset, Length), Expected)
        << "length " << Length << " offset " << Offset;
      // InternalCrc32Tables works on the raw running state, so it is started at all ones and its
      // result inverted, matching zlib's crc32 with an initial value of 0.
      EXPECT_EQ (InternalCrc32Tables (0xFFFFFFFFu, Data.data () + Offset, Length) ^ 0xFFFFFFFFu, Expected)
        << "tables, length " << Length << " offset " << Offset;
    }
  }
  // Runs of zeros and of ones (every bit of the folds set).
  for (UINT8 Fill : { 0x00, 0xFF }) {
    // 4160 bytes is 65 blocks of 64, a length the folding path can handle.
    std::vector<UINT8>  Run (4160, Fill);
    EXPECT_EQ (CalculateCrc32 (Run.data (), Run.size ()), (UINT32)crc32 (0, Run.data (), (uInt)Run.size ()));
  }
}

TEST (HostCpu, UsesTheHostBridge) {
  // AsmReadTsc must return the stub's value unchanged. CpuDeadLoop must reach the stub, which
  // throws. CpuBreakpoint must cause exactly one debug write, and CpuPause only has to return.
  kro_test::gStubTsc = 0x123456789ULL;
  EXPECT_EQ (AsmReadTsc (), 0x123456789ULL);
  EXPECT_THROW (CpuDeadLoop (), kro_test::DeadLoop);
  int  Before = kro_test::gStubDebugWrites;
  CpuBreakpoint ();
  EXPECT_EQ (kro_test::gStubDebugWrites, Before + 1);
  CpuPause ();
}

}  // namespace
