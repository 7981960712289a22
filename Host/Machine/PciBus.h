// The machine's PCI subsystem: segments, root bridges, bridges and
// functions built from the "pci" section of the machine description, their
// configuration spaces, the PCI Express configuration window (ECAM),
// resource assignment and the PCI I/O handles installed at enumeration.
//
// Wiring into the machine (Machine.cpp):
//   * the ECAM window is an MMIO device at EcamBase()..+EcamSize() that
//     forwards to EcamRead / EcamWrite;
//   * addresses no other device claims go to BarRead / BarWrite: decoded
//     BARs, served by an attached BarHandler (frame buffer model) or by
//     plain registers;
//   * legacy configuration mechanism #1 (ports 0xCF8..0xCFF) forwards to
//     PortRead / PortWrite;
//   * SetMemoryAccess / SetIoAccess with the machine's own routing, so PCI
//     I/O Mem.Read/Io.Write reach the same device models as the firmware's
//     MmioRead/IoRead;
//   * the PCI-enumeration step of a boot calls Enumerate(core).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Uefi.h>

#include "Machine/PciDevice.h"

namespace krosim {

class DxeCore;
class PciDevice;
struct FirmwareManagementInstance;

// Default PcdPciExpressBaseAddress and size of the window (256 buses x 1 MiB).
inline constexpr uint64_t kPciExpressBase = 0x80000000ull;
inline constexpr uint64_t kPciExpressSize = 0x10000000ull;

// A malformed "pci" section.
class PciConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One root bridge (host bridge / IIO stack) of a segment.
struct PciRootBridge {
  uint16_t segment = 0;
  uint32_t uid = 0;            // _UID of PciRoot(uid)
  uint8_t busBase = 0;         // first bus decoded by this root bridge
  uint8_t busLimit = 0;        // last bus it may decode (up to the next root bridge)
  uint8_t subordinate = 0;     // last bus given to its bridges
  int socket = 0;              // processor socket owning the stack
  std::string name;
  std::vector<PciDevice *> devices;   // functions on busBase
  EFI_HANDLE handle = nullptr;        // installed at enumeration
  std::vector<uint8_t> devicePath;    // ACPI(PNP0A08,uid)/End
  // Windows assigned at enumeration (base > limit: none).
  uint64_t memBase = 0, memLimit = 0;
  uint64_t pmemBase = 0, pmemLimit = 0;
  uint32_t ioBase = 0, ioLimit = 0;
};

class PciBus {
 public:
  // pciSection: the "pci" object of the machine description; null selects
  // DefaultPciSection(). Throws PciConfigError on a malformed section.
  explicit PciBus(const nlohmann::json& pciSection = nullptr);
  ~PciBus();
  PciBus(const PciBus&) = delete;
  PciBus& operator=(const PciBus&) = delete;

  // The built-in topology of the four-socket server.
  static nlohmann::json DefaultPciSection();

  // ---- configuration space -------------------------------------------
  // Width 1, 2 or 4 bytes; off < 0x1000. Absent functions read all ones
  // and ignore writes. Segment 0 unless given.
  uint32_t ConfigRead(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off, int width);
  void ConfigWrite(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off, int width, uint32_t value);
  uint32_t ConfigRead(uint16_t seg, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off, int width);
  void ConfigWrite(uint16_t seg, uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off, int width, uint32_t value);

  // ---- PCI Express window (segment 0) ----------------------------------
  // addr is the absolute physical address; false when outside the window.
  // Width 1, 2, 4 or 8 (8 = two dword accesses).
  bool EcamRead(uint64_t addr, int width, uint64_t& out);
  bool EcamWrite(uint64_t addr, int width, uint64_t value);
  uint64_t EcamBase() const { return ecamBase_; }
  uint64_t EcamSize() const { return kPciExpressSize; }

  // ---- legacy configuration ports 0xCF8 (address) / 0xCFC..0xCFF -------
  bool PortRead(uint16_t port, int width, uint32_t& out);
  bool PortWrite(uint16_t port, int width, uint32_t value);

  // ---- BAR windows -------------------------------------------------------
  // Plain registers behind every enabled memory / I/O BAR (for functions
  // without a device model). False when no decoding BAR covers addr.
  bool BarRead(uint64_t addr, int width, uint64_t& out, bool io = false);
  bool BarWrite(uint64_t addr, int width, uint64_t value, bool io = false);
  // `count` memory accesses of `width` bytes from addr upwards, as that many
  // BarRead/BarWrite calls; false (nothing done) unless the whole range lies
  // in one decoded memory BAR.
  bool BarReadBlock(uint64_t addr, int width, size_t count, void* out);
  bool BarWriteBlock(uint64_t addr, int width, size_t count, const void* in);
  struct Range {
    uint64_t base, size;
  };
  std::vector<Range> MmioClaims() const;  // BAR-assigned memory ranges
  std::vector<Range> IoClaims() const;

  // Routing used by PCI I/O Mem/Io accesses. Defaults: BarRead/BarWrite.
  using ReadFn = std::function<uint64_t(uint64_t addr, int width)>;
  using WriteFn = std::function<void(uint64_t addr, int width, uint64_t value)>;
  void SetMemoryAccess(ReadFn read, WriteFn write);
  void SetIoAccess(ReadFn read, WriteFn write);
  uint64_t MemRead(uint64_t addr, int width);
  void MemWrite(uint64_t addr, int width, uint64_t value);
  uint64_t IoRead(uint64_t port, int width);
  void IoWrite(uint64_t port, int width, uint64_t value);

  // A device model behind one BAR of a function (frame buffer, registers):
  // accesses to the BAR's decoded range reach it with the offset inside the
  // BAR, wherever the BAR is moved. Functions without a model get BarRead /
  // BarWrite's plain registers.
  struct BarHandler {
    std::function<uint64_t(uint64_t offset, int width)> read;
    std::function<void(uint64_t offset, int width, uint64_t value)> write;
    // Optional: `count` accesses of `width` bytes at consecutive offsets in
    // one call (a frame buffer takes them as one copy). Without them a
    // block access is that many read/write calls.
    std::function<void(uint64_t offset, int width, size_t count, void* out)> readBlock;
    std::function<void(uint64_t offset, int width, size_t count, const void* in)> writeBlock;
  };
  void AttachBarHandler(PciDevice& dev, int bar, BarHandler handler);

  // The address pools handed out at enumeration.
  static constexpr uint64_t kMem32Base = 0x90000000ull, kMem32Limit = 0xFBFFFFFFull;
  static constexpr uint64_t kMem64Base = 0x380000000000ull, kMem64Limit = 0x3FFFFFFFFFFFull;
  static constexpr uint64_t kIoBase = 0x2000, kIoLimit = 0xFFFF;
  void CheckPools() const;

  // Boot services used by PCI I/O AllocateBuffer / GetBarAttributes (pool),
  // and the clock for PollMem/PollIo; set by Enumerate(core). Without them
  // the host heap is used and polling does not advance time.
  void SetBootServices(EFI_BOOT_SERVICES* bs) { bs_ = bs; }
  EFI_BOOT_SERVICES* BootServices() const { return bs_; }
  void SetStall(std::function<void(uint64_t ns)> stall) { stall_ = std::move(stall); }
  void Stall(uint64_t ns) { if (stall_) stall_(ns); }

  // ---- BAR moves ---------------------------------------------------------
  // Called whenever the decoded address of a BAR changes (the firmware or
  // enumeration programmed it, or decoding was switched on/off in the
  // command register). newBase is 0 when the BAR stops decoding.
  using BarChangeListener = std::function<void(const PciDevice& dev, int barIndex,
                                               uint64_t oldBase, uint64_t newBase)>;
  int OnBarChange(BarChangeListener listener);   // returns an id
  void RemoveBarChangeListener(int id);

  // ---- enumeration ---------------------------------------------------------
  // Assigns bus numbers, BARs and bridge windows, enables decoding and bus
  // mastering, then installs one handle per root bridge (device path) and
  // per function (device path + PCI I/O). Enumerate(core) installs through
  // DxeCore::InstallProtocol; the installer form lets tests go without a core.
  using ProtocolInstaller = std::function<EFI_STATUS(EFI_HANDLE* handle, const EFI_GUID& guid, void* iface)>;
  void Enumerate(DxeCore& core);
  void Enumerate(const ProtocolInstaller& install);
  // Only the resource/bus assignment (no handles).
  void AssignResources();
  bool Enumerated() const { return enumerated_; }
  // Forget handles (a new boot); config space keeps its contents.
  void ResetHandles();
  // Power-on state: config spaces back to the description's values.
  void Reset();

  // ---- lookups ---------------------------------------------------------------
  const std::vector<std::unique_ptr<PciRootBridge>>& RootBridges() const { return roots_; }
  // Every function, in depth-first (enumeration) order.
  const std::vector<PciDevice *>& Functions() const { return order_; }
  PciDevice* Find(uint16_t seg, uint8_t bus, uint8_t dev, uint8_t fn) const;
  PciDevice* Find(uint8_t bus, uint8_t dev, uint8_t fn) const { return Find(0, bus, dev, fn); }
  // nth function with these IDs, in enumeration order.
  PciDevice* FindById(uint16_t vendor, uint16_t device, int nth = 0) const;
  // Function whose device path or PCI I/O interface is this.
  PciDevice* FindByHandle(EFI_HANDLE handle) const;
  PciDevice* FindByPciIo(const void* pciIo) const;

  // Registers of a device model inside a function's configuration space:
  // firmware accesses (PCI I/O, the window, the ports) to hook.base ..
  // hook.base + hook.size - 1 reach it instead of the plain registers.
  void AttachConfigHook(PciDevice& dev, PciDevice::ConfigHook hook);

  // Every reachable function's configuration space (4 KiB for PCI Express
  // functions, 256 bytes otherwise) as `lspci -xxxx` prints it, in bus
  // order: raw register contents, without device-model side effects.
  // `lspci -F` reads it back.
  std::string DumpLspci() const;

  // Internal: a BAR of dev changed (called by PciDevice).
  void NotifyBarChange(const PciDevice& dev, int bar, uint64_t oldBase, uint64_t newBase);
  // Internal: a bridge's bus numbers changed; rebuild the bus map.
  void RebuildBusMap();

 private:
  void Build(const nlohmann::json& section);
  void BuildDevices(PciRootBridge& root, PciDevice* parent, const nlohmann::json& list,
                    const std::string& where, std::vector<PciDevice *>& out);
  void AssignBusNumbers();
  void PlaceOnBus(uint16_t seg, int bus, const std::vector<PciDevice *>& devs, uint8_t limit);
  PciDevice* Route(uint16_t seg, uint8_t bus, uint8_t dev, uint8_t fn) const;

  uint64_t ecamBase_ = kPciExpressBase;
  std::vector<std::unique_ptr<PciRootBridge>> roots_;
  std::vector<std::unique_ptr<PciDevice>> devices_;   // owner
  std::vector<PciDevice *> order_;
  uint32_t cf8_ = 0;
  bool enumerated_ = false;
  int nextListener_ = 1;
  std::vector<std::pair<int, BarChangeListener>> listeners_;
  ReadFn memRead_, ioRead_;
  WriteFn memWrite_, ioWrite_;
  EFI_BOOT_SERVICES* bs_ = nullptr;
  std::function<void(uint64_t)> stall_;
  std::map<std::pair<const PciDevice*, int>, BarHandler> handlers_;
  // The BAR of the last routed access: accesses come in runs to one BAR
  // (a frame, a register block), so most skip the walk over every
  // function. Checked against the BAR's decoded range on each use and
  // dropped whenever any BAR, handler or function changes.
  struct BarHit {
    PciDevice* dev = nullptr;
    int bar = 0;
    bool io = false;
    uint64_t base = 0, size = 0;
    BarHandler* handler = nullptr;
  };
  BarHit lastHit_;
  bool FindBar(uint64_t addr, bool io, BarHit& hit);
  bool suppressNotify_ = false;
  // NIC extras installed at enumeration: firmware management protocols on
  // function handles, MAC-address child paths (kept across boots).
  std::map<const PciDevice*, std::shared_ptr<FirmwareManagementInstance>> firmware_;
  std::map<const PciDevice*, std::vector<uint8_t>> macPaths_;
  // Decode map: (seg, bus) -> functions on that bus, rebuilt when bridges change.
  std::map<std::pair<uint16_t, uint8_t>, std::vector<PciDevice *>> busMap_;
};

}  // namespace krosim
