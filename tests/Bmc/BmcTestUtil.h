// Helpers shared by the BMC tests.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "Bmc/Bmc.h"

namespace krosim::test {

// IANA number used by most tests: its bytes on the wire are 0c 0b 0a.
inline constexpr uint32_t kTestIana = 0x0A0B0C;

// "0c 0b 0a 01" -> bytes (spaces ignored).
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) s.push_back(' ');
    s.push_back(kDigits[bytes[i] >> 4]);
    s.push_back(kDigits[bytes[i] & 0xF]);
  }
  return s;
}

// An OEM request: test IANA, sub-function, payload, zero-filled to `size`.
inline std::vector<uint8_t> Oem(uint8_t sub, std::vector<uint8_t> payload = {}, size_t size = 0) {
  std::vector<uint8_t> r = {0x0C, 0x0B, 0x0A, sub};
  r.insert(r.end(), payload.begin(), payload.end());
  if (r.size() < size) r.resize(size, 0);
  return r;
}

}  // namespace krosim::test
