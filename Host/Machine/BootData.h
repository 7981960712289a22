// What the machine hands each boot besides devices: the PI HOB list, the
// SMBIOS tables and the consoles. Built from the "hobs" and "smbios"
// sections, validated at machine construction.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Uefi.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/Smbios.h>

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

  // GUID HOBs of this power-on (data only, set before Publish): one named
  // like a HOB of the description takes its place, the others follow the
  // description's HOBs.
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> powerOnHobs;
  // Data of the description's first GUID HOB named `guid` (empty when none).
  std::vector<uint8_t> DescribedGuidHob(const EFI_GUID& guid) const;

  const void* HobList() const { return hobs_.empty() ? nullptr : hobs_.data(); }
  const void* SmbiosEntryPoint3() const { return ep3_; }
  const void* SmbiosEntryPoint2() const { return ep2_; }
  // The SMBIOS table of this boot as `dmidecode --dump-bin` writes it: the
  // 32-byte SMBIOS 3 entry point (table address 0x20) and the table.
  std::vector<uint8_t> SmbiosDumpBin() const;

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
  static bool IsGuidHob(const HobEntry& e, const EFI_GUID& guid);
  std::vector<HobEntry> hobTemplate_;
  uint32_t bootMode_ = 0;
  std::vector<SmbiosRecord> smbios_;
  uint8_t smbiosMajor_ = 3, smbiosMinor_ = 2;

  std::vector<uint64_t> hobs_;  // 8-byte aligned HOB list of this boot
  uint8_t* smbiosArea_ = nullptr;  // below 4 GiB (MAP_32BIT)
  size_t smbiosAreaSize_ = 0;
  void* ep3_ = nullptr;
  void* ep2_ = nullptr;
  // EFI_SMBIOS_PROTOCOL over the published table: GetNext only.
  struct SmbiosProtocol {
    EFI_SMBIOS_PROTOCOL proto;
    BootPublisher* owner;
  };
  SmbiosProtocol smbiosProtocol_{};
  std::vector<size_t> smbiosOffsets_;  // record starts in the table
  size_t smbiosTableSize_ = 0;
  static EFI_STATUS EFIAPI SmbiosGetNext(CONST EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle,
                                         EFI_SMBIOS_TYPE* Type, EFI_SMBIOS_TABLE_HEADER** Record,
                                         EFI_HANDLE* ProducerHandle);
  std::unique_ptr<ConsoleDevice> console_ = std::make_unique<ConsoleDevice>(transcript, keys);
};

}  // namespace krosim
