/*
 * Helpers that read values from the machine description's JSON and raise BmcError on bad input.
 * Each checker takes the JSON pointer of the value it reads, and Fail prefixes every error with
 * it. Number, Bytes, Ipv4 and Bool check a value's type and range and convert it. CheckKeys
 * rejects keys that an object does not know. ToHex formats bytes as plain lowercase hex, the same
 * form that Bytes accepts back.
 */
#include "Bmc/BmcJson.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace krosim::bmcjson {

void Fail(const std::string& path, const std::string& problem) {
  // An empty path is reported as "/", for example "/: expected an object".
  throw BmcError((path.empty() ? std::string("/") : path) + ": " + problem);
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 0xF]);
  }
  return s;
}

// Accepts a non-negative JSON integer, or a string in decimal or in hex with "0x" or "0X". For
// example, "0x3F" gives 63 and "63" gives 63. A floating-point or negative number fails. Values
// above max fail after parsing.
uint64_t Number(const nlohmann::json& j, const std::string& path, uint64_t max) {
  uint64_t value = 0;
  if (j.is_number_unsigned()) {
    value = j.get<uint64_t>();
  } else if (j.is_number_integer()) {
    if (j.get<int64_t>() < 0) Fail(path, "expected an integer 0.." + std::to_string(max));
    value = j.get<uint64_t>();
  } else if (j.is_string()) {
    std::string s = j.get<std::string>();
    int base = 10;
    const char* begin = s.data();
    // The prefix counts only when at least one digit follows it. The string "0x" on its own is
    // parsed as decimal and fails at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      begin += 2;
    }
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(begin, end, value, base);
    // begin == end catches the empty string. ec catches values too large for uint64_t. ptr != end
    // catches trailing characters such as "12a".
    if (begin == end || ec != std::errc() || ptr != end) {
      Fail(path, "expected an integer 0.." + std::to_string(max) + ", got \"" + s + "\"");
    }
  } else {
    Fail(path, "expected an integer 0.." + std::to_string(max));
  }
  if (value > max) Fail(path, "value " + std::to_string(value) + " out of range 0.." + std::to_string(max));
  return value;
}

// Takes an array of numbers from 0 to 255, or a hex string. The string may contain spaces, colons
// or dashes between byte pairs, so "de:ad" gives {0xDE, 0xAD}. An empty string or an empty array
// gives no bytes.
std::vector<uint8_t> Bytes(const nlohmann::json& j, const std::string& path) {
  std::vector<uint8_t> out;
  if (j.is_array()) {
    for (size_t i = 0; i < j.size(); ++i) {
      out.push_back(uint8_t(Number(j[i], path + "/" + std::to_string(i), 255)));
    }
    return out;
  }
  if (!j.is_string()) Fail(path, "expected a hex string or an array of bytes");
  std::string s = j.get<std::string>();
  int pending = -1;
  for (char c : s) {
    if (c == ' ' || c == ':' || c == '-') {
      // A separator is refused when it splits a pair of digits, as in "d e".
      if (pending >= 0) Fail(path, "odd number of hex digits in \"" + s + "\"");
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) Fail(path, "bad hex \"" + s + "\"");
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(uint8_t(pending << 4 | v));
      pending = -1;
    }
  }
  if (pending >= 0) Fail(path, "odd number of hex digits in \"" + s + "\"");
  return out;
}

std::array<uint8_t, 4> Ipv4(const nlohmann::json& j, const std::string& path) {
  if (!j.is_string()) Fail(path, "expected an IPv4 address \"a.b.c.d\"");
  std::string s = j.get<std::string>();
  std::array<uint8_t, 4> ip{};
  unsigned a, b, c, d;
  char extra;
  if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 ||
      c > 255 || d > 255) {
    Fail(path, "expected an IPv4 address \"a.b.c.d\", got \"" + s + "\"");
  }
  ip = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
  return ip;
}

bool Bool(const nlohmann::json& j, const std::string& path) {
  if (!j.is_boolean()) Fail(path, "expected true or false");
  return j.get<bool>();
}

void CheckKeys(const nlohmann::json& j, const std::string& path,
               std::initializer_list<const char*> known) {
  if (!j.is_object()) Fail(path, "expected an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    // Keys that start with "x-" are always accepted, whatever their value.
    if (key.rfind("x-", 0) == 0) continue;
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) Fail(path + "/" + key, "unknown key");
  }
}

}  // namespace krosim::bmcjson
