/*
 * Links std::string test data to the firmware's CHAR16 device path API. Parse runs the lenient or
 * the strict text parser, copies GetDevicePathSize bytes of the heap result into a vector and
 * frees it, so callers hold plain bytes. Print runs the printer on such a vector and frees the
 * returned text. Strings are widened byte by byte and narrowed to ASCII. Hex builds vectors from
 * spaced hex literals.
 */
#include "DevicePathTestUtil.h"

#include <cstdlib>
#include <stdexcept>

namespace dptest {

std::u16string U16(const std::string& s) {
  std::u16string out;
  // Each byte widens on its own, so only ASCII input maps to the same characters.
  for (unsigned char c : s) out += static_cast<char16_t>(c);
  return out;
}

std::string U8(const CHAR16* s) {
  std::string out;
  // Any character at or above 0x80 becomes '?', so only ASCII output can be compared exactly.
  for (; *s; s++) out += (*s < 0x80) ? static_cast<char>(*s) : '?';
  return out;
}

std::vector<uint8_t> Parse(const std::string& text, bool strict) {
  std::u16string w = U16(text);
  EFI_DEVICE_PATH_PROTOCOL* dp =
      strict ? KroConvertTextToDevicePathStrict(w.c_str()) : ConvertTextToDevicePath(w.c_str());
  // A parser failure becomes an empty vector, which tests check with empty().
  if (dp == nullptr) return {};
  UINTN size = GetDevicePathSize(dp);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(dp);
  std::vector<uint8_t> out(p, p + size);
  std::free(dp);
  return out;
}

std::string Print(const std::vector<uint8_t>& path, bool displayOnly, bool shortcuts) {
  CHAR16* text = ConvertDevicePathToText(Dp(path), displayOnly, shortcuts);
  // A null from the printer becomes the literal "<null>", so a failed print can be compared as
  // text.
  if (text == nullptr) return "<null>";
  std::string out = U8(text);
  std::free(text);
  return out;
}

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  // Spaces are dropped first, so "7FFF 0400" and "7FFF0400" both give four bytes; an odd digit
  // count throws.
  if (digits.size() % 2) throw std::runtime_error("odd hex in test");
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace dptest
