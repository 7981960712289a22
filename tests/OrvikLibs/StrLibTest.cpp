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

namespace {

std::u16string Escape(const std::u16string& name, size_t nameSize = 0) {
  std::vector<CHAR16> in(name.begin(), name.end());
  in.push_back(0);
  std::vector<CHAR16> out(in.size() * ORVIK_ESCAPE_CHARS_PER_CHAR + 1, 0x7f);
  UINTN n = OrvikEscapeVariableName(in.data(), nameSize ? nameSize : in.size() * sizeof(CHAR16), out.data());
  std::u16string text(reinterpret_cast<char16_t *>(out.data()));
  EXPECT_EQ(n, text.size());
  return text;
}

TEST(OrvikStrLib, VariableNamesBecomeJsonText) {
  struct {
    std::u16string name;
    std::u16string escaped;
  } cases[] = {
      {u"Setup", u"Setup"},
      {u"a\"b\\c", u"a\\\"b\\\\c"},
      {u"tab\there", u"tab here"},
      {u"x\b\n\f\ry", u"xy"},
      {u"\x01\x1f\x7f", u"\\u0001\\u001F\\u007F"},
      {u"\u00e9\u4e2d\uffff", u"\\u00E9\\u4E2D\\uFFFF"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Escape(c.name), c.escaped);
  }
  // Every character escaped to the most: the output bound holds.
  EXPECT_EQ(Escape(std::u16string(100, u'\x01')).size(), 600u);
  // A name without NUL inside its buffer stops at the buffer's end.
  EXPECT_EQ(Escape(u"abcdef", 3 * sizeof(CHAR16)), u"abc");
}

TEST(OrvikStrLib, GuidTextIsReadStrictly) {
  EFI_GUID guid;
  ASSERT_EQ(OrvikStrToGuid("3F34B3E9-6AE5-4272-93bd-AA43E9E204A4", &guid), EFI_SUCCESS);
  const EFI_GUID expected = {0x3f34b3e9, 0x6ae5, 0x4272, {0x93, 0xbd, 0xaa, 0x43, 0xe9, 0xe2, 0x04, 0xa4}};
  EXPECT_EQ(memcmp(&guid, &expected, sizeof guid), 0);

  const char* bad[] = {
      "3F34B3E9-6AE5-4272-93BD-AA43E9E204A",    // 35 characters
      "3F34B3E9-6AE5-4272-93BD-AA43E9E204A40",  // 37
      "3F34B3E9x6AE5-4272-93BD-AA43E9E204A4",   // a dash missing
      "3F34B3E9-6AE5-4272-93BDxAA43E9E204A4",
      "3F34B3E9-6AE5-4272-93BD-AA43E9E204AG",   // not hex
      "3F34B3E -6AE5-4272-93BD-AA43E9E204A4",
      "-3F34B3E9-6AE5-4272-93BD-AA43E9E204A",
      "",
  };
  for (const char* text : bad) {
    guid = expected;
    EXPECT_EQ(OrvikStrToGuid(text, &guid), EFI_INVALID_PARAMETER) << text;
    EXPECT_EQ(memcmp(&guid, &expected, sizeof guid), 0) << text;
  }
  EXPECT_EQ(OrvikStrToGuid(nullptr, &guid), EFI_INVALID_PARAMETER);
}

}  // namespace
