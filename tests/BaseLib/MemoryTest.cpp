// BaseMemoryLib: overlap-safe copies compared with memmove, fills, compare,
// scans and GUID helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <Library/BaseMemoryLib.h>

namespace {

// Reduces a comparison result to -1, 0 or 1, so only its sign is compared with memcmp's.
int Sign (INTN Value) { return (Value > 0) - (Value < 0); }

// Every combination of source offset, destination offset and length within
// a small arena, overlapping or not, against memmove.
TEST (CopyMemTest, MatchesMemmoveForAllOverlaps) {
  // Each byte gets a value from i * 7 + 1, so a misplaced byte shows in the comparison. Offsets up
  // to 15 plus lengths up to 30 stay within the 48 bytes.
  std::vector<UINT8>  Start (48);
  for (size_t i = 0; i < Start.size (); i++) {
    Start[i] = (UINT8)(i * 7 + 1);
  }
  for (size_t Src = 0; Src < 16; Src++) {
    for (size_t Dst = 0; Dst < 16; Dst++) {
      for (size_t Len = 0; Len <= 32; Len += 3) {
        std::vector<UINT8>  Ours = Start, Theirs = Start;
        // CopyMem must return the destination, and its contents must equal memmove's for every
        // overlap direction.
        EXPECT_EQ (CopyMem (Ours.data () + Dst, Ours.data () + Src, Len), Ours.data () + Dst);
        memmove (Theirs.data () + Dst, Theirs.data () + Src, Len);
        ASSERT_EQ (Ours, Theirs) << "src " << Src << " dst " << Dst << " len " << Len;
      }
    }
  }
}

TEST (SetMemTest, FillsOnlyTheRange) {
  UINT8  Buffer[40];
  memset (Buffer, 0xEE, sizeof (Buffer));
  // The 0xEE bytes mark untouched memory; SetMem fills bytes 1..5 only and returns its buffer.
  EXPECT_EQ (SetMem (Buffer + 1, 5, 0x5A), Buffer + 1);
  EXPECT_EQ (Buffer[0], 0xEE);
  EXPECT_EQ (Buffer[1], 0x5A);
  EXPECT_EQ (Buffer[5], 0x5A);
  EXPECT_EQ (Buffer[6], 0xEE);
  ZeroMem (Buffer, 3);
  EXPECT_EQ (Buffer[2], 0);
  EXPECT_EQ (Buffer[3], 0x5A);

  alignas (8) UINT8  Wide[32];
  memset (Wide, 0xEE, sizeof (Wide));
  // Lengths are in bytes: 6 bytes is three words, stored little-endian (34 12), so Wide[5] is the
  // last high byte and Wide[6] is untouched.
  SetMem16 (Wide, 6, 0x1234);
  EXPECT_EQ (Wide[0], 0x34);
  EXPECT_EQ (Wide[5], 0x12);
  EXPECT_EQ (Wide[6], 0xEE);
  // 8 bytes is two dwords, so Wide[4] is the low byte of the second one.
  SetMem32 (Wide, 8, 0xA1B2C3D4u);
  EXPECT_EQ (Wide[4], 0xD4);
  EXPECT_EQ (Wide[8], 0xEE);
  // 16 bytes is two qwords, so Wide[15] is the high byte 0x01 of the second.
  SetMem64 (Wide, 16, 0x0102030405060708ULL);
  EXPECT_EQ (Wide[15], 0x01);
  EXPECT_EQ (Wide[16], 0xEE);
}

TEST (CompareMemTest, SignLikeMemcmp) {
  const UINT8  A[] = { 1, 2, 3, 0x80 };
  const UINT8  B[] = { 1, 2, 4, 0x00 };
  const UINT8  C[] = { 1, 2, 3, 0x7F };
  EXPECT_EQ (CompareMem (A, A, 4), 0);
  EXPECT_EQ (CompareMem (A, B, 0), 0);
  EXPECT_EQ (Sign (CompareMem (A, B, 4)), Sign (memcmp (A, B, 4)));
  EXPECT_EQ (Sign (CompareMem (B, A, 4)), Sign (memcmp (B, A, 4)));
  // 0x80 against 0x7F ranks A higher only when bytes compare unsigned.
  EXPECT_EQ (Sign (CompareMem (A, C, 4)), Sign (memcmp (A, C, 4)));  // bytes compare unsigned
  // The first two bytes are equal, so a shorter length gives 0.
  EXPECT_EQ (CompareMem (A, B, 2), 0);
}

TEST (ScanMemTest, FindsFirstElement) {
  alignas (4) UINT8  Bytes[] = { 9, 1, 2, 1, 0, 0, 0, 0 };
  EXPECT_EQ (ScanMem8 (Bytes, sizeof (Bytes), 1), Bytes + 1);
  // A length of 1 covers only the first byte, 9.
  EXPECT_EQ (ScanMem8 (Bytes, 1, 1), nullptr);
  EXPECT_EQ (ScanMem8 (Bytes, sizeof (Bytes), 7), nullptr);
  UINT16  Words[] = { 5, 6, 7, 6 };
  EXPECT_EQ (ScanMem16 (Words, sizeof (Words), 6), Words + 1);
  // The length is in bytes: 2 bytes cover only the word 5.
  EXPECT_EQ (ScanMem16 (Words, 2, 6), nullptr);
  UINT32  Dwords[] = { 5, 6, 7 };
  EXPECT_EQ (ScanMem32 (Dwords, sizeof (Dwords), 7), Dwords + 2);
}

TEST (GuidHelpers, CopyCompareAndZero) {
  const GUID  A = { 0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } };
  GUID        B = {};
  EXPECT_TRUE (IsZeroGuid (&B));
  EXPECT_FALSE (CompareGuid (&A, &B));
  EXPECT_EQ (CopyGuid (&B, &A), &B);
  EXPECT_TRUE (CompareGuid (&A, &B));
  EXPECT_FALSE (IsZeroGuid (&B));
  // Flipping one bit in the last byte is enough to make CompareGuid false.
  B.Data4[7] ^= 1;
  EXPECT_FALSE (CompareGuid (&A, &B));
  UINT8  Zeros[5] = {};
  EXPECT_TRUE (IsZeroBuffer (Zeros, 5));
  Zeros[4] = 1;
  EXPECT_FALSE (IsZeroBuffer (Zeros, 5));
  // Only the first four bytes are checked, and they are zero.
  EXPECT_TRUE (IsZeroBuffer (Zeros, 4));
}

}  // namespace
