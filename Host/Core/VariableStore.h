// UEFI variables of the simulated machine: the semantics of GetVariable,
// SetVariable, GetNextVariableName and QueryVariableInfo, persistence of the
// non-volatile ones as JSON, loss of the volatile ones at reset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Uefi.h>

namespace krosim {

struct Variable {
  std::u16string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

class VariableStore {
 public:
  // Limits reported by QueryVariableInfo and enforced by SetVariable.
  struct Limits {
    uint64_t maxVariableSize = 64 * 1024;       // name (with NUL) + data
    uint64_t nonVolatileStorage = 1024 * 1024;  // sum over NV variables
    uint64_t volatileStorage = 1024 * 1024;     // sum over volatile ones
  };

  VariableStore() = default;
  explicit VariableStore(const Limits& limits) : limits_(limits) {}

  // ---- runtime-services semantics ----
  // `atRuntime`: after ExitBootServices only RT variables are visible and
  // only RT variables may be written.
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* guid, uint32_t* attributes,
                         UINTN* dataSize, void* data, bool atRuntime = false) const;
  EFI_STATUS SetVariable(const CHAR16* name, const EFI_GUID* guid, uint32_t attributes,
                         UINTN dataSize, const void* data, bool atRuntime = false);
  EFI_STATUS GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid,
                                 bool atRuntime = false) const;
  EFI_STATUS QueryVariableInfo(uint32_t attributes, UINT64* maxStorage,
                               UINT64* remainingStorage, UINT64* maxVariableSize) const;

  // ---- host conveniences (same rules as SetVariable) ----
  EFI_STATUS Set(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes,
                 const std::vector<uint8_t>& data);
  const Variable* Find(const std::u16string& name, const EFI_GUID& guid) const;
  // Variables in GetNextVariableName order (creation order; rewriting a
  // variable keeps its place).
  const std::vector<Variable>& All() const { return vars_; }
  size_t Count() const { return vars_.size(); }

  // Reset: volatile variables are gone.
  void ClearVolatile();
  void Clear() { vars_.clear(); }

  // [{ "name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
  //    "attributes": 7, "data": "0a0b..." }, ...]
  // ToJson: non-volatile variables only unless `includeVolatile`.
  nlohmann::json ToJson(bool includeVolatile = false) const;
  // Replaces the whole content. "attributes" may be a number or a "0x.."
  // string; "data" is hex (spaces allowed). Throws std::invalid_argument
  // with a one-line message naming the bad entry.
  void LoadJson(const nlohmann::json& json);
  // Adds/replaces the given entries without clearing (machine description
  // seeding); same format and errors as LoadJson.
  void MergeJson(const nlohmann::json& json);

  const Limits& GetLimits() const { return limits_; }

 private:
  Variable* FindMutable(const std::u16string& name, const EFI_GUID& guid);
  uint64_t UsedBytes(bool nonVolatile) const;
  std::vector<Variable> vars_;
  Limits limits_;
};

// ---- small host helpers shared by the simulator ----
// "8BE4DF61-93CA-11D2-AA0D-00E098032B8C" (upper-case, registry format).
std::string GuidToString(const EFI_GUID& guid);
// Accepts either case; throws std::invalid_argument on bad text.
EFI_GUID GuidFromString(const std::string& text);
bool GuidEqual(const EFI_GUID& a, const EFI_GUID& b);
std::u16string Utf8ToUcs2(const std::string& text);
std::string Ucs2ToUtf8(const std::u16string& text);
std::string ToHex(const void* data, size_t size);
std::vector<uint8_t> FromHex(const std::string& hex);  // throws std::invalid_argument
// IEEE 802.3 CRC-32 (0 for empty input).
uint32_t Crc32(const void* data, size_t size);

}  // namespace krosim
