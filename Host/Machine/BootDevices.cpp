// Devices the outside firmware brings up around PCI enumeration that the
// boot policies act on: the BMC's tool disk (a USB mass-storage device) and
// the option ROMs of PCI functions in legacy boot mode.
#include <cstddef>
#include <cstring>

#include <Uefi.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>

#include "Bmc/Bmc.h"
#include "Core/DevicePathText.h"
#include "Core/DxeCore.h"
#include "Machine/Chipset.h"
#include "Machine/Machine.h"
#include "Machine/PcdDatabase.h"
#include "Machine/PciBus.h"
#include "Machine/PciDevice.h"

namespace krosim {

namespace {

constexpr EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
constexpr EFI_GUID kBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
// Option-ROM policy: PCI I/O at 0, run flag at 16, the function's handle at 24.
constexpr EFI_GUID kOptionRomPolicyGuid = {0xf2a128ff, 0x257b, 0x456e, {0x9d, 0xe8, 0x63, 0xe7, 0xc9, 0xaa, 0xdf, 0xac}};

// Binary form comes from PathBytes; the disk handle carries it as its device path.
constexpr char kToolDiskPath[] = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0)/USB(0x2,0x0)/Unit(0x2)";
constexpr uint32_t kToolDiskBlockSize = 512;
// 1 MiB in 512-byte blocks, so LastBlock is 2047.
constexpr uint64_t kToolDiskBytes = 1 << 20;

// DevicePathTextToHex gives two hex digits per byte. The pairs are parsed in turn, and a trailing
// odd digit is ignored.
std::vector<uint8_t> PathBytes(const std::string& text) {
  const std::string hex = DevicePathTextToHex(text);
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The layout the firmware reads through kOptionRomPolicyGuid. reserved and pad only fill the gaps,
// and the static_assert pins run and handle to the stated offsets.
struct OptionRomPolicy {
  void* pciIo;
  uint64_t reserved;
  uint8_t run;
  uint8_t pad[7];
  EFI_HANDLE handle;
};
static_assert(offsetof(OptionRomPolicy, run) == 16 && offsetof(OptionRomPolicy, handle) == 24, "policy layout");

}  // namespace

// The stand-in USB mass-storage driver and the disk it manages. The driver
// binding comes first so its This leads back here.
struct Chipset::ToolDisk {
  EFI_DRIVER_BINDING_PROTOCOL binding{};
  EFI_BLOCK_IO_PROTOCOL blockIo{};
  EFI_BLOCK_IO_MEDIA media{};
  std::vector<uint8_t> path;
  EFI_HANDLE driverHandle = nullptr;
  EFI_HANDLE diskHandle = nullptr;
  DxeCore* core = nullptr;
  bool present = false;
  bool disconnected = false;

  // Valid only because binding is the first member, so its address is the ToolDisk's. The Block
  // I/O overload subtracts the member offset instead.
  static ToolDisk* From(EFI_DRIVER_BINDING_PROTOCOL* b) { return reinterpret_cast<ToolDisk*>(b); }
  static ToolDisk* From(EFI_BLOCK_IO_PROTOCOL* b) {
    return reinterpret_cast<ToolDisk*>(reinterpret_cast<uint8_t*>(b) - offsetof(ToolDisk, blockIo));
  }

  // Supported and Start refuse every controller. The disk is opened BY_DRIVER by PublishToolDisk,
  // so the binding exists for Stop.
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
    return EFI_UNSUPPORTED;  // binds only the disk it made itself
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
    return EFI_UNSUPPORTED;
  }
  // Accepts only the tool disk's handle, and only once. It removes Block I/O, closes the device
  // path opened BY_DRIVER, and marks the disk disconnected for AddBootJson. If the uninstall
  // fails, the disk stays connected.
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* b, EFI_HANDLE controller, UINTN, EFI_HANDLE*) {
    ToolDisk* d = From(b);
    if (controller != d->diskHandle || d->disconnected) return EFI_DEVICE_ERROR;
    EFI_BOOT_SERVICES* bs = d->core->BootServices();
    EFI_STATUS s = bs->UninstallProtocolInterface(controller, const_cast<EFI_GUID*>(&kBlockIoGuid), &d->blockIo);
    if (EFI_ERROR(s)) return s;
    bs->CloseProtocol(controller, const_cast<EFI_GUID*>(&kDevicePathGuid), d->driverHandle, controller);
    d->disconnected = true;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
  // Checks media ID, buffer, zero size and whole blocks, then range. The range test subtracts so
  // lba + blocks cannot overflow. With LastBlock 2047, reading 2 blocks at lba 2046 passes and at
  // 2047 fails.
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL* b, UINT32 mediaId, EFI_LBA lba, UINTN size, VOID* buffer) {
    ToolDisk* d = From(b);
    if (mediaId != d->media.MediaId) return EFI_MEDIA_CHANGED;
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    if (size == 0) return EFI_SUCCESS;
    if (size % kToolDiskBlockSize != 0) return EFI_BAD_BUFFER_SIZE;
    if (lba > d->media.LastBlock || size / kToolDiskBlockSize > d->media.LastBlock + 1 - lba) return EFI_INVALID_PARAMETER;
    std::memset(buffer, 0, size);  // a blank disk image
    return EFI_SUCCESS;
  }
  // Every write is refused, matching media.ReadOnly.
  static EFI_STATUS EFIAPI Write(EFI_BLOCK_IO_PROTOCOL*, UINT32, EFI_LBA, UINTN, VOID*) { return EFI_WRITE_PROTECTED; }
  static EFI_STATUS EFIAPI Flush(EFI_BLOCK_IO_PROTOCOL*) { return EFI_SUCCESS; }
};

// Publishes at most once: only when the BMC has a tool host disk whose tool disk state is 1, and
// not when toolDisk_ is already set.
void Chipset::PublishToolDisk(DxeCore& core) {
  krosim::Bmc& bmc = machine_.Bmc();
  if (!bmc.ToolHostDisk() || bmc.State().toolDiskState != 1 || toolDisk_) return;
  auto d = std::make_shared<ToolDisk>();
  d->core = &core;
  d->path = PathBytes(kToolDiskPath);
  // The image and binding handles are filled in after the install, once the driver handle exists.
  d->binding = {ToolDisk::Supported, ToolDisk::Start, ToolDisk::Stop, 0x10, nullptr, nullptr};
  d->media.MediaId = 1;
  d->media.RemovableMedia = 1;
  d->media.MediaPresent = 1;
  d->media.ReadOnly = 1;
  d->media.BlockSize = kToolDiskBlockSize;
  d->media.IoAlign = 0;
  d->media.LastBlock = kToolDiskBytes / kToolDiskBlockSize - 1;
  d->media.LogicalBlocksPerPhysicalBlock = 1;
  d->blockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &d->media, ToolDisk::Reset, ToolDisk::Read, ToolDisk::Write,
                ToolDisk::Flush};
  if (EFI_ERROR(core.InstallProtocol(&d->driverHandle, kDriverBindingGuid, &d->binding))) return;
  d->binding.ImageHandle = d->driverHandle;
  d->binding.DriverBindingHandle = d->driverHandle;
  if (EFI_ERROR(core.InstallProtocol(&d->diskHandle, kDevicePathGuid, d->path.data())) ||
      EFI_ERROR(core.InstallProtocol(&d->diskHandle, kBlockIoGuid, &d->blockIo))) {
    return;
  }
  // Opening the path BY_DRIVER makes this binding the disk's managing driver, so disconnecting the
  // disk reaches Stop, which closes it.
  void* iface = nullptr;
  core.BootServices()->OpenProtocol(d->diskHandle, const_cast<EFI_GUID*>(&kDevicePathGuid), &iface, d->driverHandle,
                                    d->diskHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  d->present = true;
  toolDisk_ = d;
}

// Runs only when PcdKroBootMode's first byte is 0. A function has an option ROM when its
// description's boolean "option_rom" says so; otherwise only network functions have one. Each such
// function gets a pool-allocated policy on a new handle with run set to 1. `ran` reads run after
// InstallProtocol, so a change made during the install shows in the record.
void Chipset::RunOptionRoms(DxeCore& core) {
  // Only in legacy boot mode (a machine without the PCD has no legacy support).
  const Pcd* mode = machine_.Pcds().Find("PcdKroBootMode");
  if (mode == nullptr || mode->size < 1 || mode->buffer[0] != 0) return;
  for (PciDevice* dev : machine_.Pci().Functions()) {
    // The top byte of the 24-bit class code is the base class; 0x02 is network controllers.
    const bool network = (dev->ClassCode() >> 16) == 0x02;
    const nlohmann::json& desc = dev->Description();
    const bool hasRom = desc.contains("option_rom") && desc["option_rom"].is_boolean() ? desc["option_rom"].get<bool>()
                                                                                         : network;
    if (!hasRom || dev->PciIo() == nullptr) continue;
    // Pool memory of the boot, as the firmware's legacy support allocates it.
    void* p = nullptr;
    // An allocation failure ends the loop, so later functions get no record.
    if (EFI_ERROR(core.BootServices()->AllocatePool(EfiBootServicesData, sizeof(OptionRomPolicy), &p)) || !p) return;
    auto* policy = static_cast<OptionRomPolicy*>(p);
    std::memset(policy, 0, sizeof *policy);
    policy->pciIo = dev->PciIo();
    policy->run = 1;
    policy->handle = dev->Handle();
    EFI_HANDLE handle = nullptr;
    core.InstallProtocol(&handle, kOptionRomPolicyGuid, policy);
    OptionRom rom;
    // The binary device path goes to hex and then to text. If the conversion throws, the device
    // name is used instead.
    try {
      std::string hex;
      for (uint8_t b : dev->DevicePath()) {
        char t[3];
        std::snprintf(t, sizeof t, "%02X", b);
        hex += t;
      }
      rom.path = DevicePathHexToText(hex);
    } catch (const std::exception&) {
      rom.path = dev->Name();
    }
    rom.ran = policy->run != 0;
    optionRoms_.push_back(rom);
  }
}

// Option ROMs are listed in PCI function order. Both tool disk flags are false when no disk was
// published.
void Chipset::AddBootJson(nlohmann::json& machineJson) const {
  nlohmann::json roms = nlohmann::json::array();
  for (const OptionRom& r : optionRoms_) roms.push_back({{"path", r.path}, {"ran", r.ran}});
  machineJson["option_roms"] = roms;
  machineJson["tool_disk"] = {{"present", toolDisk_ && toolDisk_->present},
                              {"disconnected", toolDisk_ && toolDisk_->disconnected}};
}

}  // namespace krosim
