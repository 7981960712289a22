// One PCI function: its 4 KiB configuration space with read-only,
// read-write and write-1-to-clear bits, its BARs, its place in the tree,
// and (after enumeration) its handle, device path and PCI I/O interface.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Uefi.h>

namespace krosim {

class PciBus;
struct PciRootBridge;
struct PciIoInstance;

enum class PciBarType { None, Mem32, Mem64, Io };

struct PciBar {
  PciBarType type = PciBarType::None;
  bool prefetchable = false;
  uint64_t size = 0;          // power of two; 0 = unimplemented
  uint64_t powerOnBase = 0;   // value programmed before enumeration (0 = none)
  uint64_t decoded = 0;       // address currently decoded (0 = not decoding)
};

class PciDevice {
 public:
  PciDevice(PciBus& bus, PciRootBridge& root, PciDevice* parent, const nlohmann::json& desc,
            const std::string& where);
  ~PciDevice();

  // ---- identity ----
  uint16_t Segment() const;
  int Bus() const { return bus_; }   // -1 while unreachable (bridge not programmed)
  uint8_t Dev() const { return dev_; }
  uint8_t Fn() const { return fn_; }
  uint16_t VendorId() const { return Read(0x00, 2); }
  uint16_t DeviceId() const { return Read(0x02, 2); }
  uint32_t ClassCode() const { return Read(0x08, 4) >> 8; }
  bool IsBridge() const { return headerType_ == 1; }
  bool IsPcie() const { return pcieCap_ != 0; }
  const std::string& Name() const { return name_; }
  const nlohmann::json& Description() const { return desc_; }
  // "mac" of the description (NICs), 6 bytes, empty when none.
  const std::vector<uint8_t>& Mac() const { return mac_; }
  int Slot() const { return slot_; }   // physical slot number of a port, -1 none
  std::string Bdf() const;             // "ss:bb:dd.f" style text "0000:00:1c.4"

  PciRootBridge& Root() const { return root_; }
  PciDevice* Parent() const { return parent_; }
  const std::vector<PciDevice *>& Children() const { return children_; }
  void AddChild(PciDevice* child) { children_.push_back(child); }

  // ---- configuration space ----
  // Width 1, 2 or 4 (any offset inside 4 KiB); side effects as hardware.
  uint32_t Read(uint16_t off, int width) const;
  void Write(uint16_t off, int width, uint32_t value);
  // Size of the space a driver may address: 4 KiB for PCI Express
  // functions, 256 bytes for conventional ones.
  uint32_t ConfigSize() const { return pcieCap_ ? 0x1000 : 0x100; }
  // Offsets of the capabilities (0 when absent).
  uint8_t PcieCapOffset() const { return pcieCap_; }
  uint8_t MacWindowOffset() const { return macWindowCap_; }
  uint32_t MacWindowBusyPolls() const { return macWindowBusyPolls_; }
  bool MacWindowStuck() const { return macWindowStuck_; }
  // "mac_path": a network driver's child handle <path>/MAC(mac,0x1).
  bool HasMacPath() const { return macPath_; }
  // "firmware": the package version a firmware management protocol reports.
  struct Firmware {
    std::string versionName;
    uint32_t version = 0;
  };
  const Firmware* FirmwareInfo() const { return firmware_.get(); }

  // Registers modelled by a device behind a range of the configuration
  // space (PciBus::AttachConfigHook). Accesses by the firmware (PCI I/O,
  // window, ports) go through it; Read/Write stay raw.
  struct ConfigHook {
    uint16_t base = 0, size = 0;
    std::function<uint32_t(uint16_t off, int width)> read;
    std::function<void(uint16_t off, int width, uint32_t value)> write;
    std::function<void()> reset;
  };
  void SetConfigHook(ConfigHook hook) { hook_ = std::move(hook); }
  uint32_t AccessRead(uint16_t off, int width);
  void AccessWrite(uint16_t off, int width, uint32_t value);
  // Function 0 of a multi-function device.
  void SetMultiFunction() {
    cfg_[0x0E] |= 0x80;
    initCfg_[0x0E] |= 0x80;
  }
  // Back to the power-on contents.
  void Reset();

  // ---- BARs ----
  const std::array<PciBar, 6>& Bars() const { return bars_; }
  // Where the description gives this function ("pci/segments/0/...").
  const std::string& Where() const { return where_; }
  int BarCount() const { return IsBridge() ? 2 : 6; }
  // Address programmed in the BAR register (even when not decoding).
  uint64_t BarAddress(int index) const;
  uint64_t BarSize(int index) const { return bars_[index].size; }
  bool BarIsIo(int index) const { return bars_[index].type == PciBarType::Io; }
  bool BarIsMem(int index) const {
    return bars_[index].type == PciBarType::Mem32 || bars_[index].type == PciBarType::Mem64;
  }
  // Backing store behind BARs without a device model (sparse, 4 KiB pages).
  uint64_t BackingRead(int bar, uint64_t offset, int width);
  void BackingWrite(int bar, uint64_t offset, int width, uint64_t value);

  // ---- enumeration results ----
  EFI_HANDLE Handle() const { return handle_; }
  void SetHandle(EFI_HANDLE h) { handle_ = h; }
  const std::vector<uint8_t>& DevicePath() const { return devicePath_; }
  void SetDevicePath(std::vector<uint8_t> path) { devicePath_ = std::move(path); }
  PciIoInstance* PciIo() const { return pciIo_.get(); }
  void SetPciIo(std::unique_ptr<PciIoInstance> io);

  // Internal (PciBus): set the bus this function is reached on.
  void SetBusNumber(int bus) { bus_ = bus; }
  // Recompute decoded BAR addresses; notify the bus of moves.
  void UpdateDecode();

 private:
  void Build();
  void BuildBars();
  void BuildBridge();
  uint8_t AddCap(uint8_t id, uint8_t size);
  uint16_t AddExtCap(uint16_t id, uint8_t version, uint16_t size);
  void SetRo(uint16_t off, int width, uint64_t value);
  void SetRw(uint16_t off, int width, uint64_t value, uint64_t writableMask);
  void SetW1c(uint16_t off, int width, uint64_t value, uint64_t w1cMask);
  void BuildPcieCap(const nlohmann::json& pcie);
  void ApplyRawRegisters();

  PciBus& bus_owner_;
  PciRootBridge& root_;
  PciDevice* parent_;
  nlohmann::json desc_;
  std::string where_;
  std::string name_;
  std::vector<PciDevice *> children_;
  int bus_ = -1;
  uint8_t dev_ = 0, fn_ = 0;
  uint8_t headerType_ = 0;
  int slot_ = -1;
  std::vector<uint8_t> mac_;

  std::array<uint8_t, 0x1000> cfg_{}, wmask_{}, w1c_{};
  std::array<uint8_t, 0x1000> initCfg_{};
  uint8_t lastCap_ = 0;        // last standard capability (for chaining)
  uint8_t nextCapOff_ = 0x40;  // where the next standard capability goes
  uint16_t lastExtCap_ = 0;
  uint16_t nextExtOff_ = 0x100;
  uint8_t pcieCap_ = 0;
  uint8_t macWindowCap_ = 0;
  uint32_t macWindowBusyPolls_ = 0;
  bool macWindowStuck_ = false;
  bool macPath_ = false;
  std::unique_ptr<Firmware> firmware_;
  ConfigHook hook_;

  std::array<PciBar, 6> bars_{};
  std::map<std::pair<int, uint64_t>, std::array<uint8_t, 4096>> backing_;

  EFI_HANDLE handle_ = nullptr;
  std::vector<uint8_t> devicePath_;
  std::unique_ptr<PciIoInstance> pciIo_;
};

// Parses "0x1A03" / 6659 / "6659" style numbers of the description.
uint64_t PciJsonNumber(const nlohmann::json& v, const std::string& where);
// obj[key] as a string (`def` when absent); anything else is refused.
std::string PciJsonString(const nlohmann::json& obj, const char* key, const std::string& def, const std::string& where);

}  // namespace krosim
