// Checked reading of the machine description: every failure throws
// MachineError with one line "<source>: <json pointer>: <problem>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Uefi.h>

namespace krosim {

class JsonAt {
 public:
  JsonAt(const nlohmann::json& value, std::string path, std::string source)
      : v_(value), path_(std::move(path)), source_(std::move(source)) {}

  const nlohmann::json& Value() const { return v_; }
  const std::string& Path() const { return path_; }
  [[noreturn]] void Fail(const std::string& problem) const;

  // Child by key / index (the child may be null when absent).
  JsonAt operator[](const std::string& key) const;
  JsonAt operator[](size_t index) const;
  bool Has(const std::string& key) const { return v_.is_object() && v_.contains(key); }

  void ExpectObject() const;
  void ExpectArray() const;
  // Object whose keys are all in `known`, start with "x-", or are "extra".
  void ExpectKeys(std::initializer_list<const char*> known) const;
  size_t Size() const { return v_.size(); }

  // Integers: JSON number, "0x..." hex text or decimal text.
  uint64_t Uint(uint64_t min, uint64_t max, const char* what = nullptr) const;
  uint64_t UintOr(const std::string& key, uint64_t dflt, uint64_t min, uint64_t max) const;
  std::string String() const;
  std::string StringOr(const std::string& key, const std::string& dflt) const;
  bool Bool() const;
  // Hex bytes ("0a 0B ff" or "0x0a0b"), or an array of byte values.
  std::vector<uint8_t> Bytes() const;
  EFI_GUID Guid() const;

 private:
  const nlohmann::json& v_;
  std::string path_;
  std::string source_;
};

// "a/b" -> "a~1b" (JSON pointer escaping).
std::string JsonPointerEscape(const std::string& key);
// Parses hex text; false on a bad digit or odd count.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out);
bool ParseGuidText(const std::string& text, EFI_GUID& out);
std::string FormatGuid(const EFI_GUID& guid);

}  // namespace krosim
