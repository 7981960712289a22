// The PCH pieces the firmware reaches directly: the GPIO block (pad input
// levels) and the PCH reset protocol. Described by the "chipset" section
// (docs/machine.md).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

  // PCI-enumeration milestone: while the BMC's tool disk is attached, a
  // handle with its USB device path and a read-only Block I/O, held by a
  // stand-in USB mass-storage driver (DisconnectController stops it).
  void PublishToolDisk(DxeCore& core);
  // Boot-script step "option_roms" (legacy boot mode only): each PCI
  // function with an option ROM is offered through an option-ROM policy
  // instance on a new handle; the ROM runs when the run flag stays set.
  void RunOptionRoms(DxeCore& core);

  // Adds this boot's chipset-side findings to boot-<n>/machine.json.
  void AddBootJson(nlohmann::json& machineJson) const;

  // Input level of a pad (unlisted pads read 1).
  unsigned PadLevel(unsigned group, unsigned pad) const;
  bool PchReset() const { return pchReset_; }

 private:
  uint64_t GpioRead(uint64_t address, int width) const;

  struct OptionRom {
    std::string path;
    bool ran = false;
  };
  struct ToolDisk;

  Machine& machine_;
  std::vector<OptionRom> optionRoms_;
  std::shared_ptr<ToolDisk> toolDisk_;
  std::map<std::pair<unsigned, unsigned>, unsigned> levels_;
  bool pchReset_ = true;
};

}  // namespace krosim
