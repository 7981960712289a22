// What a NIC's own hardware and drivers add to a PCI function: the
// vendor-specific MAC window in configuration space ("mac_window"), the
// MAC-address child handle its network driver makes ("mac_path") and the
// firmware management protocol of its firmware package ("firmware").
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Uefi.h>

namespace krosim {

class PciBus;
class PciDevice;

// Registers of the window, as offsets from its capability.
inline constexpr uint16_t kMacWindowSelector = 0x04;
inline constexpr uint16_t kMacWindowCounter = 0x08;
inline constexpr uint16_t kMacWindowSemaphore = 0x0C;
inline constexpr uint16_t kMacWindowMacHigh = 0x10;
inline constexpr uint16_t kMacWindowMacLow = 0x14;
inline constexpr uint16_t kMacWindowMacSpace = 0x000F;   // selector of the MAC address space

// Puts the window model behind the function's vendor capability.
void AttachMacWindow(PciBus& bus, PciDevice& dev);

// <function path without its end>/MAC(mac,0x1)/End.
std::vector<uint8_t> MacChildPath(const PciDevice& dev);

// A firmware management protocol instance for the function's "firmware";
// the interface pointer stays valid as long as the returned object.
struct FirmwareManagementInstance;
std::shared_ptr<FirmwareManagementInstance> MakeFirmwareManagement(PciBus& bus, const PciDevice& dev);
void* FirmwareManagementInterface(FirmwareManagementInstance& fmp);

}  // namespace krosim
