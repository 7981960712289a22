#include "Machine/Json.h"

#include <cctype>
#include <cstdio>

#include "Machine/Machine.h"

namespace krosim {

std::string JsonPointerEscape(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

void JsonAt::Fail(const std::string& problem) const {
  throw MachineError(source_ + ": " + (path_.empty() ? "/" : path_) + ": " + problem);
}

static const nlohmann::json& NullJson() {
  static const nlohmann::json n;
  return n;
}

JsonAt JsonAt::operator[](const std::string& key) const {
  std::string p = path_ + "/" + JsonPointerEscape(key);
  if (!v_.is_object() || !v_.contains(key)) return JsonAt(NullJson(), p, source_);
  return JsonAt(v_.at(key), p, source_);
}

JsonAt JsonAt::operator[](size_t index) const {
  std::string p = path_ + "/" + std::to_string(index);
  if (!v_.is_array() || index >= v_.size()) return JsonAt(NullJson(), p, source_);
  return JsonAt(v_.at(index), p, source_);
}

void JsonAt::ExpectObject() const {
  if (!v_.is_object()) Fail("expected an object");
}

void JsonAt::ExpectArray() const {
  if (!v_.is_array()) Fail("expected an array");
}

void JsonAt::ExpectKeys(std::initializer_list<const char*> known) const {
  ExpectObject();
  for (auto it = v_.begin(); it != v_.end(); ++it) {
    const std::string& k = it.key();
    if (k == "extra" || k.rfind("x-", 0) == 0) continue;
    bool ok = false;
    for (const char* n : known) {
      if (k == n) { ok = true; break; }
    }
    if (!ok) (*this)[k].Fail("unknown key \"" + k + "\" (extensions go under \"extra\" or an \"x-\" key)");
  }
}

static bool ParseUintText(const std::string& t, uint64_t& out) {
  if (t.empty()) return false;
  size_t i = 0;
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < t.size(); i++) {
    int d;
    char c = t[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c == '_' && digits > 0 && i + 1 < t.size() && t[i + 1] != '_') continue;  // 0x8000_0000
    else return false;
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
    ++digits;
  }
  if (digits == 0) return false;
  out = v;
  return true;
}

uint64_t JsonAt::Uint(uint64_t min, uint64_t max, const char* what) const {
  char range[96];
  if (max <= 0xFFFF) std::snprintf(range, sizeof range, "%llu..%llu", (unsigned long long)min, (unsigned long long)max);
  else std::snprintf(range, sizeof range, "0x%llX..0x%llX", (unsigned long long)min, (unsigned long long)max);
  std::string expect = std::string("expected an integer ") + range + (what ? std::string(" for ") + what : "");
  uint64_t v = 0;
  if (v_.is_number_unsigned()) {
    v = v_.get<uint64_t>();
  } else if (v_.is_number_integer()) {
    int64_t s = v_.get<int64_t>();
    if (s < 0) Fail(expect);
    v = static_cast<uint64_t>(s);
  } else if (v_.is_string()) {
    if (!ParseUintText(v_.get<std::string>(), v)) Fail(expect + " (bad number \"" + v_.get<std::string>() + "\")");
  } else {
    Fail(expect);
  }
  if (v < min || v > max) Fail(expect);
  return v;
}

uint64_t JsonAt::UintOr(const std::string& key, uint64_t dflt, uint64_t min, uint64_t max) const {
  if (!Has(key)) return dflt;
  return (*this)[key].Uint(min, max);
}

std::string JsonAt::String() const {
  if (!v_.is_string()) Fail("expected a string");
  return v_.get<std::string>();
}

std::string JsonAt::StringOr(const std::string& key, const std::string& dflt) const {
  if (!Has(key)) return dflt;
  return (*this)[key].String();
}

bool JsonAt::Bool() const {
  if (v_.is_boolean()) return v_.get<bool>();
  if (v_.is_number_integer() && (v_.get<int64_t>() == 0 || v_.get<int64_t>() == 1)) return v_.get<int64_t>() == 1;
  Fail("expected true or false");
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  std::string digits;
  size_t i = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
  for (; i < text.size(); i++) {
    char c = text[i];
    if (c == ' ' || c == '\n' || c == '\t' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2) return false;
  for (size_t k = 0; k < digits.size(); k += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(k, 2), nullptr, 16)));
  }
  return true;
}

std::vector<uint8_t> JsonAt::Bytes() const {
  std::vector<uint8_t> out;
  if (v_.is_string()) {
    if (!ParseHexBytes(v_.get<std::string>(), out)) Fail("bad hex \"" + v_.get<std::string>().substr(0, 40) + "\"");
    return out;
  }
  if (v_.is_array()) {
    for (size_t i = 0; i < v_.size(); i++) out.push_back(static_cast<uint8_t>((*this)[i].Uint(0, 255, "a byte")));
    return out;
  }
  Fail("expected hex text or an array of bytes");
}

bool ParseGuidText(const std::string& t, EFI_GUID& g) {
  // 8-4-4-4-12
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  std::string hex;
  for (size_t i = 0; i < t.size(); i++) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
    hex += t[i];
  }
  auto h = [&](size_t pos, size_t n) { return std::stoull(hex.substr(pos, n), nullptr, 16); };
  g.Data1 = static_cast<UINT32>(h(0, 8));
  g.Data2 = static_cast<UINT16>(h(8, 4));
  g.Data3 = static_cast<UINT16>(h(12, 4));
  for (int i = 0; i < 8; i++) g.Data4[i] = static_cast<UINT8>(h(16 + 2 * i, 2));
  return true;
}

std::string FormatGuid(const EFI_GUID& g) {
  char b[40];
  std::snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return b;
}

EFI_GUID JsonAt::Guid() const {
  EFI_GUID g{};
  if (!v_.is_string() || !ParseGuidText(v_.get<std::string>(), g)) Fail("expected a GUID \"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx\"");
  return g;
}

}  // namespace krosim
