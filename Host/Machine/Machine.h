// The simulated server: built from a JSON machine description, owns the
// devices (CMOS/RTC, PCI, BMC), the fixed RAM areas, the variable store and
// the virtual clock, routes port and MMIO accesses of firmware, and publishes
// the boot-time data (HOBs, SMBIOS, PCDs, firmware volumes, consoles) into
// each boot's DXE core.
#pragma once

#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Core/CoreHost.h"

namespace krosim {

class DxeCore;
class PciBus;
class Bmc;
class VariableStore;
class VirtualClock;
class Cmos;
class PcdDatabase;
class CpuComplex;
class IioSystem;
class FlashPart;
class RecordExports;
class Volumes;
class BootPublisher;
class DisplayController;
class Chipset;
class JsonProtocol;
class MemoryInit;
class HiiDatabase;
class BmcChannel;
class Network;
class ConsoleDevice;
class SerialPort;

// A problem in the machine description or the state folder. what() is one
// line: "<source>: <json pointer>: <problem>".
class MachineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A device model behind a range of I/O ports. Width is 1, 2 or 4.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual std::string Name() const = 0;
  virtual uint32_t IoRead(uint16_t port, int width) = 0;
  virtual void IoWrite(uint16_t port, int width, uint32_t value) = 0;
};

// A device model behind a range of physical addresses. Width is 1, 2, 4 or 8.
// Addresses passed in are absolute.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual std::string Name() const = 0;
  virtual uint64_t MmioRead(uint64_t address, int width) = 0;
  virtual void MmioWrite(uint64_t address, int width, uint64_t value) = 0;
};

// One fixed RAM area mapped at its physical address in this process.
struct RamArea {
  uint64_t base = 0;
  uint64_t size = 0;
  std::string name;
  bool persistent = true;  // saved to / loaded from the state folder
  uint8_t* Data() const { return reinterpret_cast<uint8_t*>(base); }
};

class Machine : public CoreHost {
 public:
  // The built-in description (a four-socket Purley server), as parsed JSON.
  static nlohmann::json DefaultDescription();

  // Build from a description file / parsed JSON. Throws MachineError.
  // `source` names the description in error messages.
  static std::unique_ptr<Machine> FromFile(const std::string& path);
  static std::unique_ptr<Machine> FromJson(const nlohmann::json& description,
                                           const std::string& source = "machine.json");
  // Validates without building anything (throws MachineError).
  static void Validate(const nlohmann::json& description,
                       const std::string& source = "machine.json");

  explicit Machine(const nlohmann::json& description,
                   const std::string& source = "machine.json");
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The whole description as given (sections this class does not know are
  // kept for later readers: "boot_script", "console", "x-..." keys).
  const nlohmann::json& Description() const { return description_; }
  // One top-level section, or a null json when absent.
  const nlohmann::json& Section(const std::string& name) const;
  const std::string& Source() const { return source_; }

  // ---- CoreHost ----
  VirtualClock& Clock() override;
  VariableStore& Variables() override;
  EFI_TIME RtcNow() override;
  void SetRtc(const EFI_TIME& time) override;
  std::string ImageDir() override;
  bool IsRam(uint64_t base, uint64_t size) override;
  uint64_t BootServicesMemory() override { return bootServicesMemory_; }
  // Carries out a chassis control the BMC accepted (Machine/MachinePower.cpp).
  void OnTimePasses() override;

  // The machine's memory ("memory"/"size") and the share boot-services pool
  // and pages may hold at a time ("memory"/"boot_services", default half).
  static constexpr uint64_t kDefaultMemorySize = 8ull << 30;
  uint64_t MemorySize() const { return memorySize_; }

  // ---- devices ----
  krosim::Cmos& Cmos();
  // Processor complex: KTI topology and CPU CSR access ("cpu" section).
  CpuComplex& Cpus();
  PciBus& Pci();
  krosim::Bmc& Bmc();
  // The BIOS flash part and its AFU protocol (nullptr without a "flash"
  // section; docs/flash.md).
  FlashPart* Flash() { return flash_.get(); }
  // The Redfish export texts and dynamic form sets the boot script's
  // "redfish_export" and "dynamic_form_sets" steps hand to the firmware.
  RecordExports& Exports() { return *exports_; }
  // The disk volumes of the "volumes" section (docs/machine.md).
  krosim::Volumes& Volumes() { return *volumes_; }
  // The BMC's display controller (1A03:2000) and the BMC's end of the
  // transfer channel; nullptr when the PCI topology has no such function.
  DisplayController* Display();
  BmcChannel* Channel();
  // Network interfaces, the TCP4 driver on host sockets and the HTTP
  // utilities protocol ("network" section; Net/Network.h).
  krosim::Network& Network();
  // PCH GPIO block and reset protocol ("chipset" section; Machine/Chipset.h).
  krosim::Chipset& Chipset();
  // The HII database and string protocols with the "hii" section's package
  // lists (Machine/HiiDatabase.h, docs/hii.md).
  HiiDatabase& Hii() { return *hii_; }
  // The first serial port at 0x3F8 ("serial" section; Machine/SerialPort.h).
  SerialPort& Serial();

  // ---- I/O and MMIO routing ----
  // The machine keeps ownership of added devices. Overlapping ranges are
  // refused with MachineError.
  IoDevice& AddIoDevice(uint16_t firstPort, uint32_t count, std::unique_ptr<IoDevice> device);
  MmioDevice& AddMmioDevice(uint64_t base, uint64_t size, std::unique_ptr<MmioDevice> device);
  // Device that lives elsewhere (owned by the caller, must outlive the machine).
  void AddMmioDeviceRef(uint64_t base, uint64_t size, MmioDevice* device);
  void AddIoDeviceRef(uint16_t firstPort, uint32_t count, IoDevice* device);

  uint32_t IoRead(uint16_t port, int width);
  void IoWrite(uint16_t port, int width, uint32_t value);
  uint64_t MmioRead(uint64_t address, int width);
  void MmioWrite(uint64_t address, int width, uint64_t value);
  // `count` accesses of `width` bytes at consecutive addresses, the same as
  // that many MmioRead/MmioWrite calls; a run inside one BAR goes to its
  // model in one call.
  void MmioReadBlock(uint64_t address, int width, size_t count, void* out);
  void MmioWriteBlock(uint64_t address, int width, size_t count, const void* in);
  // True when the address lies in device space (never plain memory).
  bool IsDeviceSpace(uint64_t address) const;

  // POST codes written to port 0x80, in order (all boots of this machine).
  const std::vector<uint8_t>& PostCodes() const { return postCodes_; }
  int LastPostCode() const { return postCodes_.empty() ? -1 : postCodes_.back(); }
  // Misuse of devices and unclaimed accesses ("io: read of unclaimed port 0x...").
  const std::vector<std::string>& DeviceLog() const { return deviceLog_; }
  void LogDevice(const std::string& line);

  // ---- RAM areas ----
  const std::vector<RamArea>& RamAreas() const { return ram_; }
  const RamArea* FindRamArea(uint64_t base) const;

  // ---- state folder ----
  // LoadState: a missing folder or missing files leave the first-power-on
  // state (description variables, CMOS from the description, zeroed RAM).
  void LoadState(const std::string& dir);
  // Writes variables.json (NV variables), cmos.json, ram-<addr>.bin,
  // bmc.json; every file atomically (temp file + rename).
  void SaveState(const std::string& dir) const;

  // ---- one boot ----
  // Publishes the HOB list and SMBIOS configuration tables, the four PCD
  // protocols (dynamic PCDs restored from the description at every boot),
  // firmware volume handles, console in/out; sets Current() to this machine.
  void BeginBoot(DxeCore& core);
  // PCI enumeration milestone: bus numbers, BARs, PCI I/O handles.
  void EnumeratePci(DxeCore& core);
  // Ends the boot: clears Current() (the BMC and RAM keep their contents).
  void EndBoot();
  // Power-on reset: volatile variables gone, CMOS kept, RAM areas kept.
  void Reset();

  // Console output of the current boot: text as written, and one entry per
  // OutputString call with the attribute in effect.
  struct ConsoleWrite {
    std::u16string text;
    uintptr_t attribute;
  };
  const std::vector<ConsoleWrite>& ConsoleTranscript() const;
  std::string ConsoleText() const;  // UTF-8 of all output of the current boot
  // Keys for simple text input (UEFI scan code, unicode char).
  void QueueKey(uint16_t scanCode, char16_t unicodeChar);
  // The console device (Machine/Console.h): terminal mirror, key source,
  // stop requests.
  ConsoleDevice& Console();

  // Work the machine does while firmware waits in a poll loop (a network
  // driver's Poll, WaitForEvent on the console): device models register
  // hooks here, e.g. the console's key pump. Hooks live as long as the
  // machine; RunIdle calls them in registration order.
  void AddIdleHook(std::function<void()> hook);
  void RunIdle();

  // PCDs by name (without token space) for tests and the boot runner.
  PcdDatabase& Pcds();

  // Address of the HOB list built at BeginBoot (nullptr before).
  const void* HobList() const;
  const void* SmbiosEntryPoint() const;
  // This boot's SMBIOS table as `dmidecode --dump-bin` writes it (empty
  // without tables).
  std::vector<uint8_t> SmbiosDumpBin() const;

  // The machine whose boot is running (bridge functions route to it).
  static Machine* Current();
  static void SetCurrent(Machine* machine);

 private:
  struct IoRange {
    uint16_t first;
    uint32_t count;
    IoDevice* device;
  };
  struct MmioRange {
    uint64_t base;
    uint64_t size;
    MmioDevice* device;
  };
  void MapRamAreas();
  void UnmapRamAreas();
  void AddRange(const IoRange& r);
  void AddRange(const MmioRange& r);
  IoDevice* FindIo(uint16_t port);
  MmioDevice* FindMmio(uint64_t address);
  bool IsPlainMemory(uint64_t address, int width);
  void CheckPciAddresses() const;
  void LogUnclaimed(const char* what, uint64_t address);

  nlohmann::json description_;
  std::string source_;
  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<VariableStore> variables_;
  std::unique_ptr<krosim::Cmos> cmos_;
  std::unique_ptr<PciBus> pci_;
  std::unique_ptr<krosim::Bmc> bmc_;
  std::unique_ptr<DisplayController> display_;  // after pci_ and bmc_: destroyed first
  std::unique_ptr<BmcChannel> channel_;
  std::unique_ptr<CpuComplex> cpus_;
  std::unique_ptr<IioSystem> iio_;  // after pci_ and cpus_
  std::unique_ptr<HiiDatabase> hii_;
  std::unique_ptr<FlashPart> flash_;
  std::unique_ptr<RecordExports> exports_;
  std::unique_ptr<krosim::Volumes> volumes_;
  std::unique_ptr<PcdDatabase> pcds_;
  std::unique_ptr<BootPublisher> publisher_;
  std::vector<std::unique_ptr<IoDevice>> ownedIo_;
  std::vector<std::unique_ptr<MmioDevice>> ownedMmio_;
  std::vector<IoRange> io_;
  std::vector<MmioRange> mmio_;
  std::vector<std::pair<uint64_t, uint64_t>> deviceSpace_;  // [base, end)
  uint64_t memorySize_ = kDefaultMemorySize;
  uint64_t bootServicesMemory_ = kDefaultMemorySize / 2;
  std::vector<RamArea> ram_;
  std::vector<uint8_t> postCodes_;
  std::vector<std::string> deviceLog_;
  std::set<uint64_t> unclaimedLogged_;  // areas already named this boot
  nlohmann::json seedVariables_;  // description variables (first power-on)
  std::vector<std::function<void()>> idleHooks_;
  std::unique_ptr<krosim::Chipset> chipset_;
  std::unique_ptr<MemoryInit> memoryInit_;
  std::unique_ptr<JsonProtocol> jsonProtocol_;
  std::unique_ptr<SerialPort> serial_;
  std::unique_ptr<krosim::Network> network_;  // last: its sockets close first
};

}  // namespace krosim
