// Damaged and edge-case streams and the library's parameter checks:
// statuses, never a crash or an access outside the buffers (the buffers
// are sized exactly, so AddressSanitizer in ./x test sees any overrun).
#include <gtest/gtest.h>

#include <random>

#include <Library/KroEfiCompressLib.h>

#include "EfiCompressTestUtil.h"

using namespace efitest;

namespace {

// Builds a stream bit by bit, most significant bit first, behind a header.
class StreamWriter {
 public:
  StreamWriter& Bits(unsigned count, uint32_t value) {
    for (unsigned i = count; i-- > 0;) {
      if (bit_ == 0) body_.push_back(0);
      if ((value >> i) & 1) body_.back() |= 0x80 >> bit_;
      bit_ = (bit_ + 1) & 7;
    }
    return *this;
  }
  Bytes Stream(uint32_t originalSize) const {
    Bytes s(8);
    uint32_t comp = static_cast<uint32_t>(body_.size());
    for (int i = 0; i < 4; ++i) {
      s[i] = (comp >> (8 * i)) & 0xFF;
      s[4 + i] = (originalSize >> (8 * i)) & 0xFF;
    }
    s.insert(s.end(), body_.begin(), body_.end());
    return s;
  }

 private:
  Bytes body_;
  unsigned bit_ = 0;
};

void SetComp(Bytes& s, uint32_t comp) {
  for (int i = 0; i < 4; ++i) s[i] = (comp >> (8 * i)) & 0xFF;
}

}  // namespace

TEST(EfiDecompressCorrupt, HeaderAndBufferChecks) {
  Bytes good = Compress(ToBytes(FirmwareLog(20000, 1)));
  UINT32 dst = 0, scratch = 0;
  ASSERT_EQ(KroEfiDecompressGetInfo(good.data(), (UINT32)good.size(), &dst, &scratch), EFI_SUCCESS);
  EXPECT_EQ(dst, 20000u);
  Bytes out(dst), work(scratch);

  EXPECT_EQ(KroEfiDecompressGetInfo(nullptr, 100, &dst, &scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KroEfiDecompressGetInfo(good.data(), (UINT32)good.size(), nullptr, &scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KroEfiDecompressGetInfo(good.data(), (UINT32)good.size(), &dst, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KroEfiDecompressGetInfo(good.data(), 7, &dst, &scratch), EFI_INVALID_PARAMETER);
  // The header's compressed size must fit in the source.
  EXPECT_EQ(KroEfiDecompressGetInfo(good.data(), (UINT32)good.size() - 1, &dst, &scratch), EFI_INVALID_PARAMETER);
  Bytes huge = good;
  SetComp(huge, 0xFFFFFFFF);
  EXPECT_EQ(KroEfiDecompressGetInfo(huge.data(), (UINT32)huge.size(), &dst, &scratch), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KroEfiDecompress(huge.data(), (UINT32)huge.size(), out.data(), dst, work.data(), scratch),
            EFI_INVALID_PARAMETER);

  // Destination and scratch too small, or missing.
  EXPECT_EQ(KroEfiDecompress(good.data(), (UINT32)good.size(), out.data(), dst - 1, work.data(), scratch),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(KroEfiDecompress(good.data(), (UINT32)good.size(), out.data(), dst, work.data(), scratch - 1),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(KroEfiDecompress(good.data(), (UINT32)good.size(), nullptr, dst, work.data(), scratch),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(KroEfiDecompress(good.data(), (UINT32)good.size(), out.data(), dst, nullptr, scratch),
            EFI_INVALID_PARAMETER);

  // A larger source than the stream needs is fine (trailing bytes ignored),
  // and the scratch buffer need not be aligned.
  Bytes padded = good;
  padded.resize(good.size() + 5, 0xEE);
  Bytes unaligned(scratch + 1);
  EXPECT_EQ(KroEfiDecompress(padded.data(), (UINT32)padded.size(), out.data(), dst, unaligned.data() + 1, scratch),
            EFI_SUCCESS);
  EXPECT_TRUE(out == ToBytes(FirmwareLog(20000, 1)));
}

// Streams that decode to positions or tables the format forbids.
TEST(EfiDecompressCorrupt, HandMadeStreams) {
  struct Case {
    const char* name;
    Bytes stream;
    EFI_STATUS expected;
  };
  const uint32_t kNc = 510;
  Case cases[] = {
      // One block of 3 single-symbol tables: C = 'A', P = 0. 3 x 'A'.
      {"single-symbol tables", StreamWriter().Bits(16, 3).Bits(5, 0).Bits(5, 0).Bits(9, 0).Bits(9, 'A').Bits(4, 0).Bits(4, 0).Stream(3),
       EFI_SUCCESS},
      // A match (symbol 256, length 3) at offset 0: nothing to copy from.
      {"match before start", StreamWriter().Bits(16, 1).Bits(5, 0).Bits(5, 0).Bits(9, 0).Bits(9, 256).Bits(4, 0).Bits(4, 0).Stream(3),
       EFI_VOLUME_CORRUPTED},
      {"single C symbol out of range", StreamWriter().Bits(16, 1).Bits(5, 0).Bits(5, 0).Bits(9, 0).Bits(9, kNc).Bits(4, 0).Bits(4, 0).Stream(1),
       EFI_VOLUME_CORRUPTED},
      {"single T symbol out of range", StreamWriter().Bits(16, 1).Bits(5, 0).Bits(5, 19).Stream(1), EFI_VOLUME_CORRUPTED},
      {"P count above 14", StreamWriter().Bits(16, 1).Bits(5, 0).Bits(5, 0).Bits(9, 0).Bits(9, 'A').Bits(4, 15).Stream(1),
       EFI_VOLUME_CORRUPTED},
      {"T count above 19", StreamWriter().Bits(16, 1).Bits(5, 20).Stream(1), EFI_VOLUME_CORRUPTED},
      // T lengths {1, 2}: half the code space unused.
      {"incomplete T table", StreamWriter().Bits(16, 1).Bits(5, 2).Bits(3, 1).Bits(3, 2).Stream(1), EFI_VOLUME_CORRUPTED},
      // T lengths {1, 1, 1}: oversubscribed.
      {"oversubscribed T table", StreamWriter().Bits(16, 1).Bits(5, 3).Bits(3, 1).Bits(3, 1).Bits(3, 1).Bits(2, 0).Stream(1),
       EFI_VOLUME_CORRUPTED},
      // A unary length running past 16 bits.
      {"T length above 16", StreamWriter().Bits(16, 1).Bits(5, 1).Bits(3, 7).Bits(12, 0xFFF).Stream(1), EFI_VOLUME_CORRUPTED},
      // C count above 510.
      {"C count above 510", StreamWriter().Bits(16, 1).Bits(5, 0).Bits(5, 0).Bits(9, 511).Stream(1), EFI_VOLUME_CORRUPTED},
      // C lengths: a long zero run (single T symbol 2) past 510.
      {"C zero run past the end", StreamWriter().Bits(16, 1).Bits(5, 0).Bits(5, 2).Bits(9, 500).Bits(9, 491).Stream(1),
       EFI_VOLUME_CORRUPTED},
      // Valid tables, but the header claims more output than the bits give.
      {"bits beyond the compressed size", StreamWriter().Bits(16, 1).Bits(5, 0).Bits(5, 0).Bits(9, 0).Bits(9, 'A').Bits(4, 0).Bits(4, 0).Stream(5),
       EFI_VOLUME_CORRUPTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(Decompress(c.stream, &out), c.expected);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_TRUE(out == Bytes(3, 'A'));
    }
  }
}

// A stream cut short (with the header telling the shorter size) fails
// cleanly at every cut.
TEST(EfiDecompressCorrupt, TruncatedStreams) {
  Bytes data = ToBytes(FirmwareLog(6000, 2));
  Bytes good = Compress(data);
  for (size_t keep = 8; keep < good.size(); keep += (keep < 64 ? 1 : 37)) {
    Bytes cut(good.begin(), good.begin() + keep);
    SetComp(cut, static_cast<uint32_t>(keep - 8));
    Bytes out;
    EXPECT_NE(Decompress(cut, &out), EFI_SUCCESS) << "kept " << keep;
  }
}

// Random damage: bit flips, byte runs, garbage bodies. Any status, no
// crash; a success still fills exactly the original size.
TEST(EfiDecompressCorrupt, RandomDamage) {
  std::mt19937 rng(1234);
  Bytes sources[] = {Compress(ToBytes(FirmwareLog(30000, 3))), Compress(RandomBytes(5000, 4)),
                     Compress(Bytes(3000, 0x11))};
  int failures = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes s = sources[round % 3];
    switch (rng() % 3) {
      case 0:
        for (int k = 1 + rng() % 4; k > 0; --k) s[8 + rng() % (s.size() - 8)] ^= 1u << (rng() % 8);
        break;
      case 1: {
        size_t at = 8 + rng() % (s.size() - 8);
        for (size_t i = at; i < s.size() && i < at + 8; ++i) s[i] = static_cast<uint8_t>(rng());
        break;
      }
      default:
        for (size_t i = 8; i < s.size(); ++i) s[i] = static_cast<uint8_t>(rng());
        break;
    }
    Bytes out;
    EFI_STATUS status = Decompress(s, &out);
    if (status != EFI_SUCCESS) {
      EXPECT_EQ(status, EFI_VOLUME_CORRUPTED);
      ++failures;
    }
  }
  // Most damage is detected (tables and bit counts are checked).
  EXPECT_GT(failures, 1500);
}

TEST(EfiCompressApi, ParameterChecksAndSizes) {
  Bytes data = ToBytes(FirmwareLog(50000, 5));
  UINT64 size = 100;
  Bytes out(100);
  EXPECT_EQ(KroEfiCompress(data.data(), data.size(), out.data(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KroEfiCompress(nullptr, 10, out.data(), &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KroEfiCompress(data.data(), data.size(), nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(KroEfiCompress(data.data(), 0x100000000ULL, out.data(), &size), EFI_INVALID_PARAMETER);

  // Too small: the needed size comes back, nothing is written past the
  // capacity, and the working buffers are freed.
  Bytes exact = Compress(data);
  for (UINT64 capacity : {UINT64(0), UINT64(7), UINT64(8), UINT64(100), UINT64(exact.size() - 1)}) {
    SCOPED_TRACE(capacity);
    Bytes small(capacity + 16, 0xCD);
    size = capacity;
    EXPECT_EQ(KroEfiCompress(data.data(), data.size(), capacity ? small.data() : nullptr, &size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, exact.size());
    for (size_t i = capacity; i < small.size(); ++i) ASSERT_EQ(small[i], 0xCD) << "byte " << i;
    EXPECT_EQ(LiveAllocations(), 0);
  }
  // A larger buffer: the exact length is reported, same bytes.
  Bytes roomy(exact.size() + 100);
  size = roomy.size();
  ASSERT_EQ(KroEfiCompress(data.data(), data.size(), roomy.data(), &size), EFI_SUCCESS);
  EXPECT_EQ(size, exact.size());
  EXPECT_TRUE(std::equal(exact.begin(), exact.end(), roomy.begin()));

  FailNextAllocation();
  size = roomy.size();
  EXPECT_EQ(KroEfiCompress(data.data(), data.size(), roomy.data(), &size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(LiveAllocations(), 0);
}

// An empty input is accepted: an 8-byte stream of two zero sizes that
// decompresses to nothing.
TEST(EfiCompressApi, EmptyInput) {
  Bytes stream = Compress(Bytes{});
  EXPECT_TRUE(stream == Bytes(8, 0));
  UINT32 dst = 1, scratch = 0;
  ASSERT_EQ(KroEfiDecompressGetInfo(stream.data(), 8, &dst, &scratch), EFI_SUCCESS);
  EXPECT_EQ(dst, 0u);
  Bytes work(scratch);
  EXPECT_EQ(KroEfiDecompress(stream.data(), 8, nullptr, 0, work.data(), scratch), EFI_SUCCESS);
}
