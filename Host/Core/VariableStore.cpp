#include "Core/VariableStore.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace krosim {

namespace {

constexpr uint32_t kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
    EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_APPEND_WRITE;

// Length in characters of a NUL-terminated name.
size_t NameLength(const CHAR16* name) {
  size_t n = 0;
  while (name[n] != 0) n++;
  return n;
}

uint64_t VariableBytes(const Variable& v) {
  return (v.name.size() + 1) * sizeof(CHAR16) + v.data.size();
}

}  // namespace

bool GuidEqual(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Variable* VariableStore::FindMutable(const std::u16string& name, const EFI_GUID& guid) {
  for (auto& v : vars_)
    if (v.name == name && GuidEqual(v.guid, guid)) return &v;
  return nullptr;
}

const Variable* VariableStore::Find(const std::u16string& name, const EFI_GUID& guid) const {
  return const_cast<VariableStore*>(this)->FindMutable(name, guid);
}

uint64_t VariableStore::UsedBytes(bool nonVolatile) const {
  uint64_t used = 0;
  for (const auto& v : vars_)
    if (((v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) == nonVolatile) used += VariableBytes(v);
  return used;
}

EFI_STATUS VariableStore::GetVariable(const CHAR16* name, const EFI_GUID* guid,
                                      uint32_t* attributes, UINTN* dataSize, void* data,
                                      bool atRuntime) const {
  if (name == nullptr || guid == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (name[0] == 0) return EFI_NOT_FOUND;
  const Variable* v = Find(std::u16string(name), *guid);
  if (v == nullptr) return EFI_NOT_FOUND;
  if (atRuntime && (v->attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) return EFI_NOT_FOUND;
  if (attributes != nullptr) *attributes = v->attributes;
  if (*dataSize < v->data.size()) {
    *dataSize = v->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !v->data.empty()) return EFI_INVALID_PARAMETER;
  if (!v->data.empty()) std::memcpy(data, v->data.data(), v->data.size());
  *dataSize = v->data.size();
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::SetVariable(const CHAR16* name, const EFI_GUID* guid,
                                      uint32_t attributes, UINTN dataSize, const void* data,
                                      bool atRuntime) {
  if (name == nullptr || guid == nullptr || name[0] == 0) return EFI_INVALID_PARAMETER;
  if (dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  if ((attributes & ~kKnownAttributes) != 0) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) return EFI_UNSUPPORTED;
  if ((attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0)
    return EFI_SECURITY_VIOLATION;  // no authenticated variables in this store

  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const uint32_t stored = attributes & ~EFI_VARIABLE_APPEND_WRITE;
  // Any access needs BS; RT and NV without BS make no sense.
  if (stored != 0 && (stored & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) return EFI_INVALID_PARAMETER;
  if ((stored & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0 &&
      (stored & (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS)) !=
          (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS))
    return EFI_INVALID_PARAMETER;
  if (atRuntime && stored != 0 && (stored & EFI_VARIABLE_RUNTIME_ACCESS) == 0)
    return EFI_INVALID_PARAMETER;

  std::u16string key(name, NameLength(name));
  const uint64_t nameBytes = (key.size() + 1) * sizeof(CHAR16);
  if (nameBytes + dataSize > limits_.maxVariableSize) return EFI_INVALID_PARAMETER;

  Variable* existing = FindMutable(key, *guid);
  if (existing != nullptr && atRuntime &&
      (existing->attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0)
    return EFI_NOT_FOUND;  // invisible at runtime

  // Appending nothing changes nothing.
  if (append && dataSize == 0) return existing != nullptr || stored != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;

  const bool deleting = stored == 0 || (!append && dataSize == 0);
  if (deleting) {
    if (existing == nullptr) return EFI_NOT_FOUND;
    if (stored != 0 && stored != existing->attributes) return EFI_INVALID_PARAMETER;
    vars_.erase(vars_.begin() + (existing - vars_.data()));
    return EFI_SUCCESS;
  }

  if (existing != nullptr && existing->attributes != stored) return EFI_INVALID_PARAMETER;

  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> newData;
  if (append && existing != nullptr) newData = existing->data;
  newData.insert(newData.end(), bytes, bytes + dataSize);
  if (nameBytes + newData.size() > limits_.maxVariableSize) return EFI_INVALID_PARAMETER;

  const bool nv = (stored & EFI_VARIABLE_NON_VOLATILE) != 0;
  uint64_t used = UsedBytes(nv) - (existing != nullptr ? VariableBytes(*existing) : 0);
  uint64_t capacity = nv ? limits_.nonVolatileStorage : limits_.volatileStorage;
  if (used + nameBytes + newData.size() > capacity) return EFI_OUT_OF_RESOURCES;

  if (existing != nullptr) {
    existing->data = std::move(newData);
  } else {
    vars_.push_back(Variable{key, *guid, stored, std::move(newData)});
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid,
                                              bool atRuntime) const {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  // The name given must be terminated within the buffer.
  size_t maxChars = *nameSize / sizeof(CHAR16);
  size_t len = 0;
  while (len < maxChars && name[len] != 0) len++;
  if (len == maxChars) return EFI_INVALID_PARAMETER;

  auto visible = [&](const Variable& v) {
    return !atRuntime || (v.attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
  };
  size_t next = 0;
  if (len != 0) {
    std::u16string current(name, len);
    size_t i = 0;
    for (; i < vars_.size(); i++)
      if (vars_[i].name == current && GuidEqual(vars_[i].guid, *guid) && visible(vars_[i])) break;
    if (i == vars_.size()) return EFI_INVALID_PARAMETER;
    next = i + 1;
  }
  while (next < vars_.size() && !visible(vars_[next])) next++;
  if (next >= vars_.size()) return EFI_NOT_FOUND;

  const Variable& v = vars_[next];
  UINTN needed = (v.name.size() + 1) * sizeof(CHAR16);
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, v.name.c_str(), needed);
  *guid = v.guid;
  *nameSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::QueryVariableInfo(uint32_t attributes, UINT64* maxStorage,
                                            UINT64* remainingStorage,
                                            UINT64* maxVariableSize) const {
  if (maxStorage == nullptr || remainingStorage == nullptr || maxVariableSize == nullptr)
    return EFI_INVALID_PARAMETER;
  if (attributes == 0 || (attributes & ~kKnownAttributes) != 0) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) return EFI_INVALID_PARAMETER;
  if ((attributes & (EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                     EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS)) != 0)
    return EFI_UNSUPPORTED;
  bool nv = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
  uint64_t capacity = nv ? limits_.nonVolatileStorage : limits_.volatileStorage;
  uint64_t used = UsedBytes(nv);
  *maxStorage = capacity;
  *remainingStorage = used > capacity ? 0 : capacity - used;
  *maxVariableSize = limits_.maxVariableSize;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const std::u16string& name, const EFI_GUID& guid,
                              uint32_t attributes, const std::vector<uint8_t>& data) {
  return SetVariable(name.c_str(), &guid, attributes, data.size(),
                     data.empty() ? nullptr : data.data());
}

void VariableStore::ClearVolatile() {
  std::vector<Variable> kept;
  for (auto& v : vars_)
    if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) kept.push_back(std::move(v));
  vars_ = std::move(kept);
}

nlohmann::json VariableStore::ToJson(bool includeVolatile) const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& v : vars_) {
    if (!includeVolatile && (v.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;
    out.push_back({{"name", Ucs2ToUtf8(v.name)},
                   {"guid", GuidToString(v.guid)},
                   {"attributes", v.attributes},
                   {"data", ToHex(v.data.data(), v.data.size())}});
  }
  return out;
}

void VariableStore::LoadJson(const nlohmann::json& json) {
  VariableStore loaded(limits_);
  loaded.MergeJson(json);
  vars_ = std::move(loaded.vars_);
}

void VariableStore::MergeJson(const nlohmann::json& json) {
  if (!json.is_array()) throw std::invalid_argument("variables: expected an array");
  for (size_t i = 0; i < json.size(); i++) {
    const auto& e = json[i];
    std::string where = "variables[" + std::to_string(i) + "]";
    try {
      if (!e.is_object()) throw std::invalid_argument("expected an object");
      if (!e.contains("name") || !e["name"].is_string()) throw std::invalid_argument("\"name\" must be a string");
      if (!e.contains("guid") || !e["guid"].is_string()) throw std::invalid_argument("\"guid\" must be a string");
      uint32_t attrs = 0;
      const auto& a = e.contains("attributes") ? e["attributes"] : nlohmann::json();
      if (a.is_number_unsigned() || a.is_number_integer()) {
        attrs = a.get<uint32_t>();
      } else if (a.is_string()) {
        attrs = static_cast<uint32_t>(std::stoul(a.get<std::string>(), nullptr, 0));
      } else {
        throw std::invalid_argument("\"attributes\" must be a number or a \"0x..\" string");
      }
      std::vector<uint8_t> data;
      if (e.contains("data")) {
        if (!e["data"].is_string()) throw std::invalid_argument("\"data\" must be a hex string");
        data = FromHex(e["data"].get<std::string>());
      }
      EFI_GUID guid = GuidFromString(e["guid"].get<std::string>());
      std::u16string name = Utf8ToUcs2(e["name"].get<std::string>());
      // Replace outright: loading state is not a SetVariable with rules on
      // the old attributes.
      if (Variable* old = FindMutable(name, guid)) vars_.erase(vars_.begin() + (old - vars_.data()));
      EFI_STATUS s = Set(name, guid, attrs, data);
      if (s != EFI_SUCCESS) throw std::invalid_argument("refused: attributes " + std::to_string(attrs) +
                                                         " or size not acceptable");
    } catch (const std::invalid_argument& ex) {
      throw std::invalid_argument(where + ": " + ex.what());
    } catch (const std::logic_error& ex) {
      throw std::invalid_argument(where + ": bad value");
    }
  }
}

std::string GuidToString(const EFI_GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

EFI_GUID GuidFromString(const std::string& text) {
  static const int kGroups[] = {8, 4, 4, 4, 12};
  std::string hex;
  size_t pos = 0;
  for (int g = 0; g < 5; g++) {
    for (int k = 0; k < kGroups[g]; k++, pos++) {
      if (pos >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos])))
        throw std::invalid_argument("bad GUID \"" + text + "\"");
      hex += text[pos];
    }
    if (g < 4) {
      if (pos >= text.size() || text[pos] != '-') throw std::invalid_argument("bad GUID \"" + text + "\"");
      pos++;
    }
  }
  if (pos != text.size()) throw std::invalid_argument("bad GUID \"" + text + "\"");
  EFI_GUID g{};
  g.Data1 = static_cast<uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
  g.Data2 = static_cast<uint16_t>(std::stoul(hex.substr(8, 4), nullptr, 16));
  g.Data3 = static_cast<uint16_t>(std::stoul(hex.substr(12, 4), nullptr, 16));
  for (int i = 0; i < 8; i++)
    g.Data4[i] = static_cast<uint8_t>(std::stoul(hex.substr(16 + 2 * i, 2), nullptr, 16));
  return g;
}

std::u16string Utf8ToUcs2(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else { cp = c & 0x07; extra = 3; }
    i++;
    for (int k = 0; k < extra && i < s.size(); k++, i++) cp = (cp << 6) | (s[i] & 0x3F);
    out.push_back(cp > 0xFFFF ? u'?' : static_cast<char16_t>(cp));
  }
  return out;
}

std::string Ucs2ToUtf8(const std::u16string& s) {
  std::string out;
  for (char16_t ch : s) {
    uint32_t c = ch;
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

std::string ToHex(const void* data, size_t size) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n' || c == '\t') continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else throw std::invalid_argument(std::string("bad hex digit '") + c + "'");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

uint32_t Crc32(const void* data, size_t size) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  uint32_t crc = 0xFFFFFFFFu;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace krosim
