// The PCH pieces the firmware reaches directly: the GPIO block (pad input
// levels) and the PCH reset protocol. Described by the "chipset" section
// (docs/machine.md).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace krosim {

class DxeCore;
class Machine;

class Chipset {
 public:
  // GPIO block in device space: pad (group G, pad P) has its 32-bit DW0
  // register at kGpioBase + 0x400 + G * 0x100 + P * 8; bit 1 is the input
  // level. Matches Platform/Include/Library/GpioLib.h.
  static constexpr uint64_t kGpioBase = 0xFDAF0000ull;
  static constexpr uint64_t kGpioSize = 0x1000;
  static constexpr unsigned kGpioGroups = 8;
  static constexpr unsigned kGpioPadsPerGroup = 32;

  // Parses the section (null: defaults) and adds the GPIO block to the
  // machine's device routing. Throws MachineError.
  Chipset(Machine& machine, const nlohmann::json& section, const std::string& source);

  // Per boot: installs the PCH reset protocol (unless "pch_reset" is false).
  void Install(DxeCore& core);

  // Adds this boot's chipset-side findings to boot-<n>/machine.json.
  void AddBootJson(nlohmann::json& machineJson) const;

  // Input level of a pad (unlisted pads read 1).
  unsigned PadLevel(unsigned group, unsigned pad) const;
  bool PchReset() const { return pchReset_; }

 private:
  uint64_t GpioRead(uint64_t address, int width) const;

  Machine& machine_;
  std::map<std::pair<unsigned, unsigned>, unsigned> levels_;
  bool pchReset_ = true;
};

}  // namespace krosim
