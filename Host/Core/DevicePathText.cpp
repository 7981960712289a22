// Host wrapper around the firmware DevicePathLib conversions.
#include "Core/DevicePathText.h"

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <Uefi.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

namespace krosim {
namespace {

std::vector<uint8_t> ParseHex(const std::string& hex) {
  std::string digits;
  size_t i = 0;
  while (i < hex.size() && (hex[i] == ' ' || hex[i] == '\t' || hex[i] == '\n' || hex[i] == '\r')) i++;
  if (i + 1 < hex.size() && hex[i] == '0' && (hex[i + 1] == 'x' || hex[i + 1] == 'X')) i += 2;
  for (; i < hex.size(); i++) {
    char c = hex[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      throw std::invalid_argument(std::string("device path hex: not a hex digit: '") + c + "'");
    }
    digits += c;
  }
  if (digits.empty()) throw std::invalid_argument("device path hex: empty input");
  if (digits.size() % 2 != 0) throw std::invalid_argument("device path hex: odd number of hex digits");
  std::vector<uint8_t> bytes(digits.size() / 2);
  for (size_t b = 0; b < bytes.size(); b++) {
    bytes[b] = static_cast<uint8_t>(std::stoul(digits.substr(2 * b, 2), nullptr, 16));
  }
  return bytes;
}

// Walks the nodes; appends an end node when the input stops right after a
// node without one.
void CheckAndTerminate(std::vector<uint8_t>& bytes) {
  size_t off = 0;
  for (;;) {
    if (off == bytes.size()) {
      static const uint8_t kEnd[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
      bytes.insert(bytes.end(), kEnd, kEnd + 4);
      break;
    }
    if (bytes.size() - off < 4) {
      throw std::invalid_argument("device path hex: truncated node header at byte " + std::to_string(off));
    }
    size_t len = bytes[off + 2] | (bytes[off + 3] << 8);
    if (len < 4) {
      throw std::invalid_argument("device path hex: node at byte " + std::to_string(off) + " has length " +
                                  std::to_string(len));
    }
    if (len > bytes.size() - off) {
      throw std::invalid_argument("device path hex: node at byte " + std::to_string(off) + " runs past the input");
    }
    bool endEntire = bytes[off] == END_DEVICE_PATH_TYPE && bytes[off + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    off += len;
    if (endEntire) {
      if (off != bytes.size()) {
        throw std::invalid_argument("device path hex: " + std::to_string(bytes.size() - off) +
                                    " bytes after the end node");
      }
      break;
    }
  }
  if (!IsDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data()), bytes.size())) {
    throw std::invalid_argument("device path hex: malformed device path");
  }
}

std::string Utf16ToUtf8(const CHAR16* s) {
  std::string out;
  for (; *s != 0; s++) {
    uint32_t c = *s;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, n = 3;
    } else {
      throw std::invalid_argument("device path text: only UCS-2 characters are allowed");
    }
    if (i + n > s.size()) throw std::invalid_argument("device path text: truncated UTF-8 sequence");
    for (size_t k = 1; k < n; k++) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) throw std::invalid_argument("device path text: invalid UTF-8");
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp == 0) throw std::invalid_argument("device path text: NUL character");
    out += static_cast<char16_t>(cp);
    i += n;
  }
  return out;
}

}  // namespace

std::string DevicePathHexToText(const std::string& hex, bool displayOnly, bool allowShortcuts) {
  std::vector<uint8_t> bytes = ParseHex(hex);
  CheckAndTerminate(bytes);
  CHAR16* text = ConvertDevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data()),
                                         displayOnly ? TRUE : FALSE, allowShortcuts ? TRUE : FALSE);
  if (text == nullptr) throw std::invalid_argument("device path hex: cannot convert to text");
  std::string result = Utf16ToUtf8(text);
  FreePool(text);
  return result;
}

std::string DevicePathTextToHex(const std::string& text) {
  std::u16string wide = Utf8ToUtf16(text);
  if (wide.empty()) throw std::invalid_argument("device path text: empty input");
  EFI_DEVICE_PATH_PROTOCOL* path = KroConvertTextToDevicePathStrict(wide.c_str());
  if (path == nullptr) {
    // Name the first node that does not convert on its own.
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      const char c = i < text.size() ? text[i] : '/';
      if (c == '(') ++depth;
      if (c == ')' && depth > 0) --depth;
      if ((c == '/' || c == ',') && depth == 0) {
        const std::string node = text.substr(start, i - start);
        start = i + 1;
        if (node.empty()) throw std::invalid_argument("device path text: empty node in '" + text + "'");
        std::u16string one = Utf8ToUtf16(node);
        EFI_DEVICE_PATH_PROTOCOL* p = KroConvertTextToDevicePathStrict(one.c_str());
        if (p == nullptr) {
          throw std::invalid_argument("device path text: malformed node '" + node +
                                      "' (unknown name, or a field missing, out of range or left over)");
        }
        FreePool(p);
      }
    }
    throw std::invalid_argument("device path text: cannot parse '" + text + "'");
  }
  UINTN size = GetDevicePathSize(path);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
  for (UINTN i = 0; i < size; i++) {
    hex += kDigits[p[i] >> 4];
    hex += kDigits[p[i] & 0xF];
  }
  FreePool(path);
  if (size == 0) throw std::invalid_argument("device path text: result is not a valid device path");
  return hex;
}

}  // namespace krosim
