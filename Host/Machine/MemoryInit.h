// What the memory initialisation hands to DXE at each power-on, described
// in readable form by the "memory_init" section (docs/machine.md): the
// memory-map HOB's DIMM-test bytes, the Hynix, Samsung (platform
// information) and Micron result HOBs, the margin-information HOB and the
// variables STEP_RESULT and SpdDataConfig. No section, nothing added.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <Uefi.h>

namespace krosim {

class JsonAt;
class VariableStore;

class MemoryInit {
 public:
  // Data sizes of the HOBs this produces (after the 24-byte GUID header).
  // Past socket 3 (0xC51 + 4 x 6501), the HOB a multiple of 8 bytes long.
  static constexpr size_t kMemoryMapSize = 0x71E8;
  static constexpr size_t kHynixSize = 3 + 4 * 6365;
  static constexpr size_t kPlatformInfoSize = 0x3AF + 210 * 18;
  static constexpr size_t kMicronSize = 5314;
  static constexpr size_t kMarginSize = 7;
  static constexpr size_t kStepResultSize = 688;
  static constexpr size_t kSpdDataConfigSize = 144 * 8;

  static const EFI_GUID kMemoryMapGuid, kHynixGuid, kPlatformInfoGuid, kMicronGuid, kMarginGuid;

  explicit MemoryInit(const JsonAt& section);  // validates; throws MachineError

  using GuidHob = std::pair<EFI_GUID, std::vector<uint8_t>>;
  // One power-on: the GUID HOBs to publish (data only) given the memory-map
  // HOB data of the "hobs" section (empty when none), and the variables it
  // writes into the store. SocketMemoryConfig as it stands decides the
  // margin and Micron HOBs.
  std::vector<GuidHob> PowerOn(const std::vector<uint8_t>& describedMemoryMap, VariableStore& vars) const;

 private:
  struct Field {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  bool active_ = false;
  std::vector<Field> memoryMap_;        // overlay on the described HOB
  std::optional<std::vector<uint8_t>> hynix_, platformInfo_, micron_, margin_, stepResult_, spdDataConfig_;
  bool micronAlways_ = false;
};

}  // namespace krosim
