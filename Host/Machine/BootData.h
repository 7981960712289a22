// What the machine hands each boot besides devices: the PI HOB list, the
// SMBIOS tables and the consoles. Built from the "hobs" and "smbios"
// sections, validated at machine construction.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Protocol/SimpleTextIn.h>

#include "Machine/Console.h"
#include "Machine/Machine.h"

namespace krosim {

class DxeCore;
class JsonAt;

class BootPublisher {
 public:
  BootPublisher(const JsonAt& hobs, const JsonAt& smbios, const std::vector<RamArea>& ram);
  ~BootPublisher();

  // Builds the HOB list and SMBIOS tables afresh and publishes them as
  // configuration tables; installs the consoles in the system table.
  void Publish(DxeCore& core);

  const void* HobList() const { return hobs_.empty() ? nullptr : hobs_.data(); }
  const void* SmbiosEntryPoint3() const { return ep3_; }
  const void* SmbiosEntryPoint2() const { return ep2_; }

  // ---- consoles (Machine/Console.h) ----
  std::vector<Machine::ConsoleWrite> transcript;
  std::deque<EFI_INPUT_KEY> keys;  // Machine::QueueKey: pressed at the next key pump
  ConsoleDevice& Console() { return *console_; }

 private:
  struct HobEntry {
    std::vector<uint8_t> bytes;  // complete HOB, header included
  };
  struct SmbiosRecord {
    std::vector<uint8_t> bytes;  // formatted area + strings + double NUL
  };
  std::vector<HobEntry> hobTemplate_;
  uint32_t bootMode_ = 0;
  std::vector<SmbiosRecord> smbios_;
  uint8_t smbiosMajor_ = 3, smbiosMinor_ = 2;

  std::vector<uint64_t> hobs_;  // 8-byte aligned HOB list of this boot
  uint8_t* smbiosArea_ = nullptr;  // below 4 GiB (MAP_32BIT)
  size_t smbiosAreaSize_ = 0;
  void* ep3_ = nullptr;
  void* ep2_ = nullptr;
  std::unique_ptr<ConsoleDevice> console_ = std::make_unique<ConsoleDevice>(transcript, keys);
};

}  // namespace krosim
