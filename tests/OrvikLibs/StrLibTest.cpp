// OrvikStrLib: the prints behave as the print library's and never use more
// than 0x80000 bytes of the buffer, whatever BufferSize says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvikLibsFakes.h"

namespace {

TEST(OrvikStrLib, AsciiPrintFormatsLikeThePrintLibrary) {
  char buffer[64];
  EXPECT_EQ(OrvikAsciiSPrint(buffer, sizeof buffer, "\"%a\":%u,%r", "size", 16u, EFI_NOT_FOUND), 19u);
  EXPECT_STREQ(buffer, "\"size\":16,Not Found");
  // Cut to BufferSize, NUL-terminated, the count is what was written.
  EXPECT_EQ(OrvikAsciiSPrint(buffer, 5, "%a", "abcdefgh"), 4u);
  EXPECT_STREQ(buffer, "abcd");
}

TEST(OrvikStrLib, UnicodePrintFormatsLikeThePrintLibrary) {
  CHAR16 buffer[32];
  EXPECT_EQ(OrvikUnicodeSPrint(buffer, sizeof buffer, u"%s=%d", u"x", -3), 4u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buffer)), u"x=-3");
  // BufferSize counts bytes: 6 bytes hold two characters and the NUL.
  EXPECT_EQ(OrvikUnicodeSPrint(buffer, 6, u"%s", u"abcdef"), 2u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buffer)), u"ab");
}

TEST(OrvikStrLib, BufferSizeIsClampedTo512KiB) {
  const std::string big(0x100000, 'x');
  std::vector<char> ascii(0x100000 + 16, '\x7f');
  EXPECT_EQ(OrvikAsciiSPrint(ascii.data(), ascii.size(), "%a", big.c_str()), 0x7FFFFu);
  EXPECT_EQ(ascii[0x7FFFE], 'x');
  EXPECT_EQ(ascii[0x7FFFF], '\0');
  EXPECT_EQ(ascii[0x80000], '\x7f');

  // At or below the limit nothing changes.
  EXPECT_EQ(OrvikAsciiSPrint(ascii.data(), 0x80000, "%a", big.c_str()), 0x7FFFFu);
  EXPECT_EQ(OrvikAsciiSPrint(ascii.data(), 0x1000, "%a", big.c_str()), 0xFFFu);

  std::vector<CHAR16> wide(0x80000 + 16, 0x7f);
  EXPECT_EQ(OrvikUnicodeSPrint(wide.data(), wide.size() * sizeof(CHAR16), u"%a", big.c_str()), 0x3FFFFu);
  EXPECT_EQ(wide[0x3FFFF], 0);
  EXPECT_EQ(wide[0x40000], 0x7f);
}

}  // namespace
