// Round trips through KroEfiCompress / KroEfiDecompress.
#include <gtest/gtest.h>

#include <cstdio>

#include <Library/KroEfiCompressLib.h>

#include "EfiCompressTestUtil.h"

using namespace efitest;

namespace {

struct Case {
  const char* name;
  Bytes data;
};

// The list is built anew on each call. The largest cases make 16 MiB of input, alongside one- and
// two-byte edges, text, random and all-zero data.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"one byte", Bytes{0x5A}});
  cases.push_back({"two bytes", Bytes{0x00, 0xFF}});
  cases.push_back({"text 4 KiB", ToBytes(FirmwareLog(4096, 1))});
  cases.push_back({"random 4 KiB", RandomBytes(4096, 2)});
  cases.push_back({"zeros 4 KiB", Bytes(4096, 0)});
  cases.push_back({"text 1 MiB", ToBytes(FirmwareLog(1 << 20, 3))});
  cases.push_back({"random 1 MiB", RandomBytes(1 << 20, 4)});
  cases.push_back({"text 16 MiB", ToBytes(FirmwareLog(16 << 20, 5))});
  cases.push_back({"random 16 MiB", RandomBytes(16 << 20, 6)});
  return cases;
}

}  // namespace

TEST(EfiCompressRoundTrip, SizesAndContents) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Bytes packed = Compress(c.data);
    ASSERT_GE(packed.size(), 8u);
    // The header is two little-endian 32-bit sizes. The top byte is cast before the shift, so 0x80
    // << 24 is not done in signed int.
    uint32_t comp = packed[0] | packed[1] << 8 | packed[2] << 16 | (uint32_t)packed[3] << 24;
    uint32_t orig = packed[4] | packed[5] << 8 | packed[6] << 16 | (uint32_t)packed[7] << 24;
    EXPECT_EQ(comp, packed.size() - 8);
    EXPECT_EQ(orig, c.data.size());
    Bytes back;
    ASSERT_EQ(Decompress(packed, &back), EFI_SUCCESS);
    EXPECT_TRUE(back == c.data);
    // Checked per case, so a pool block left unfreed is tied to the input that caused it.
    EXPECT_EQ(LiveAllocations(), 0);
  }
}

// Random data cannot shrink; the block tables keep the growth small.
TEST(EfiCompressRoundTrip, IncompressibleGrowthIsSmall) {
  Bytes data = RandomBytes(1 << 20, 7);
  Bytes packed = Compress(data);
  std::printf("random 1 MiB -> %zu bytes\n", packed.size());
  // For 1 MiB the bound is 1048576 + 2048 + 64 = 1050688 bytes: 2 bytes of growth per KiB plus a
  // fixed 64.
  EXPECT_LE(packed.size(), data.size() + data.size() / 512 + 64);
  Bytes back;
  ASSERT_EQ(Decompress(packed, &back), EFI_SUCCESS);
  EXPECT_TRUE(back == data);
}
