// What the DXE core needs from the machine underneath it. krosim::Machine
// implements it; tests implement small fakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Uefi.h>

namespace krosim {

class VirtualClock;
class VariableStore;

// Thrown by ResetSystem: unwinds through firmware frames to the boot runner.
struct ResetRequest {
  EFI_RESET_TYPE type = EfiResetCold;
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<uint8_t> data;  // ResetData as passed (may be empty)
  std::string via;            // "" for ResetSystem; "pch" for the PCH reset protocol; "bmc" for the BMC's chassis control
  int pchType = -1;           // the PCH reset protocol's type (4: global), -1 otherwise
};

// Thrown when the machine loses power under the firmware (the BMC's chassis
// control power down or soft shutdown): the boot and the run end.
struct PowerOff {
  std::string via;
};

// Thrown by KroHostDeadLoop (and by the core when firmware would wait
// forever): the boot ends as hung.
struct MachineHang {
  std::string reason;
  std::string image;  // image running when it happened ("" if none)
};

class CoreHost {
 public:
  virtual ~CoreHost() = default;

  virtual VirtualClock& Clock() = 0;
  virtual VariableStore& Variables() = 0;
  // Real-time clock of the machine (GetTime / SetTime).
  virtual EFI_TIME RtcNow() = 0;
  virtual void SetRtc(const EFI_TIME& time) = 0;
  // Folder holding <Name>.so images.
  virtual std::string ImageDir() = 0;

  // True when [base, base+size) is RAM the machine has mapped at that very
  // address: AllocatePages(AllocateAddress) succeeds only there.
  virtual bool IsRam(uint64_t base, uint64_t size) { return false; }
  // Descriptors GetMemoryMap reports besides the core's own allocations.
  // Empty: the core makes up a plausible map of a large server.
  virtual std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMap() { return {}; }
  // Bytes that pool and page allocations of one boot may hold at a time
  // (the machine's boot-services share of its memory); past it they fail
  // with EFI_OUT_OF_RESOURCES.
  static constexpr uint64_t kDefaultBootServicesMemory = 4ull << 30;
  virtual uint64_t BootServicesMemory() { return kDefaultBootServicesMemory; }
  // Called whenever firmware lets time pass (Stall, CheckEvent,
  // WaitForEvent, a network poll), before the clock moves: the machine may
  // end the boot here (throws ResetRequest or PowerOff).
  virtual void OnTimePasses() {}
};

}  // namespace krosim
