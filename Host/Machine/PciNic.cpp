// NIC extras of a PCI function: MAC window, MAC child handle, firmware
// management protocol.
#include "Machine/PciNic.h"

#include <cstring>
#include <string>

#include <Protocol/DevicePath.h>
#include <Protocol/FirmwareManagement.h>

#include "Machine/PciBus.h"
#include "Machine/PciDevice.h"

namespace krosim {

namespace {

// The window's state. The semaphore is free at 0; a claimant reads a ticket
// from the counter and writes it into the semaphore, which takes it only
// while free and only for the ticket last handed out. The MAC registers
// answer only while the semaphore is held and the selector names the MAC
// space. "busy_polls": another agent holds the semaphore for that many
// reads; "stuck": it never lets go.
struct MacWindow {
  const PciDevice* dev = nullptr;
  uint16_t cap = 0;
  uint32_t busyPolls = 0;
  bool stuck = false;

  uint32_t busyLeft = 0;
  uint32_t semaphore = 0;
  uint32_t counter = 1;
  uint32_t lastTicket = 0;
  uint16_t selector = 0;

  void Reset() {
    busyLeft = busyPolls;
    semaphore = 0;
    counter = 1;
    lastTicket = 0;
    selector = 0;
  }

  uint32_t Register(uint16_t reg, bool sideEffects) {
    const auto& mac = dev->Mac();
    const bool open = semaphore != 0 && selector == kMacWindowMacSpace;
    switch (reg) {
      case kMacWindowSelector: return selector;
      case kMacWindowCounter: {
        const uint32_t v = counter;
        if (sideEffects) {
          lastTicket = counter;
          if (++counter == 0) counter = 1;
        }
        return v;
      }
      case kMacWindowSemaphore:
        if (stuck) return 0x0BAD0001;
        if (busyLeft > 0) {
          if (sideEffects) --busyLeft;
          return 0x0BAD0002;
        }
        return semaphore;
      case kMacWindowMacHigh: return open ? (uint32_t(mac[0]) << 8) | mac[1] : 0;
      case kMacWindowMacLow:
        return open ? (uint32_t(mac[2]) << 24) | (uint32_t(mac[3]) << 16) | (uint32_t(mac[4]) << 8) | mac[5] : 0;
      default: return 0;
    }
  }

  // Accesses are aligned, so each one lies inside one register.
  uint32_t Read(uint16_t off, int width) {
    const uint16_t rel = static_cast<uint16_t>(off - cap);
    const uint32_t value = Register(rel & ~3, true) >> (8 * (rel & 3));
    return width >= 4 ? value : value & ((1u << (8 * width)) - 1);
  }

  void Write(uint16_t off, int width, uint32_t value) {
    const uint16_t rel = static_cast<uint16_t>(off - cap);
    if (rel == kMacWindowSelector && width >= 2) {
      selector = static_cast<uint16_t>(value);
    } else if (rel == kMacWindowSemaphore && width == 4) {
      if (value == 0) {
        semaphore = 0;
      } else if (semaphore == 0 && !stuck && busyLeft == 0 && value == lastTicket) {
        semaphore = value;
      }
    }
    // Everything else in the window is read-only.
  }
};

}  // namespace

void AttachMacWindow(PciBus& bus, PciDevice& dev) {
  auto w = std::make_shared<MacWindow>();
  w->dev = &dev;
  w->cap = dev.MacWindowOffset();
  w->busyPolls = dev.MacWindowBusyPolls();
  w->stuck = dev.MacWindowStuck();
  w->Reset();
  PciDevice::ConfigHook hook;
  hook.base = static_cast<uint16_t>(w->cap + kMacWindowSelector);
  hook.size = 0x14;
  hook.read = [w](uint16_t off, int width) { return w->Read(off, width); };
  hook.write = [w](uint16_t off, int width, uint32_t value) { w->Write(off, width, value); };
  hook.reset = [w] { w->Reset(); };
  bus.AttachConfigHook(dev, std::move(hook));
}

std::vector<uint8_t> MacChildPath(const PciDevice& dev) {
  std::vector<uint8_t> path = dev.DevicePath();
  if (path.size() < 4) return {};
  path.resize(path.size() - 4);   // the end node
  MAC_ADDR_DEVICE_PATH node{};
  node.Header.Type = MESSAGING_DEVICE_PATH;
  node.Header.SubType = MSG_MAC_ADDR_DP;
  node.Header.Length[0] = sizeof node;
  std::memcpy(node.MacAddress.Addr, dev.Mac().data(), dev.Mac().size());
  node.IfType = 0x01;
  const auto* b = reinterpret_cast<const uint8_t*>(&node);
  path.insert(path.end(), b, b + sizeof node);
  const uint8_t end[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  path.insert(path.end(), end, end + 4);
  return path;
}

// ---- firmware management protocol ---------------------------------------------

struct FirmwareManagementInstance {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL protocol;   // first: the interface pointer is the instance
  uint64_t signature;
  PciBus* bus;
  std::u16string versionName;
  uint32_t version;
  std::u16string imageName;

  static constexpr uint64_t kSignature = 0x504D46434E524B00ull;
  static FirmwareManagementInstance* From(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* p) {
    auto* f = reinterpret_cast<FirmwareManagementInstance*>(p);
    return f != nullptr && f->signature == kSignature ? f : nullptr;
  }
};

namespace {

EFI_STATUS EFIAPI FmpGetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize,
                                  EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo, UINT32* DescriptorVersion,
                                  UINT8* DescriptorCount, UINTN* DescriptorSize, UINT32* PackageVersion,
                                  CHAR16** PackageVersionName) {
  FirmwareManagementInstance* f = FirmwareManagementInstance::From(This);
  if (f == nullptr || ImageInfoSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*ImageInfoSize < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)) {
    *ImageInfoSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (ImageInfo == nullptr || DescriptorVersion == nullptr || DescriptorCount == nullptr ||
      DescriptorSize == nullptr || PackageVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ImageInfoSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  std::memset(ImageInfo, 0, sizeof *ImageInfo);
  ImageInfo->ImageIndex = 1;
  ImageInfo->ImageId = 1;
  ImageInfo->ImageIdName = const_cast<CHAR16*>(reinterpret_cast<const CHAR16*>(f->imageName.c_str()));
  ImageInfo->Version = f->version;
  ImageInfo->VersionName = const_cast<CHAR16*>(reinterpret_cast<const CHAR16*>(f->versionName.c_str()));
  ImageInfo->AttributesSupported = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_IN_USE;
  ImageInfo->AttributesSetting = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_IN_USE;
  ImageInfo->LastAttemptVersion = f->version;
  *DescriptorVersion = EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION;
  *DescriptorCount = 1;
  *DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *PackageVersion = f->version;
  if (PackageVersionName != nullptr) {
    // Boot-services pool: the caller frees it.
    *PackageVersionName = nullptr;
    EFI_BOOT_SERVICES* bs = f->bus->BootServices();
    const UINTN bytes = (f->versionName.size() + 1) * sizeof(CHAR16);
    void* buffer = nullptr;
    if (bs == nullptr || bs->AllocatePool(EfiBootServicesData, bytes, &buffer) != EFI_SUCCESS) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(buffer, f->versionName.c_str(), bytes);
    *PackageVersionName = static_cast<CHAR16*>(buffer);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FmpGetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, UINT8, VOID*, UINTN*) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI FmpSetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, UINT8, CONST VOID*, UINTN, CONST VOID*,
                              EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS, CHAR16**) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FmpCheckImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, UINT8, CONST VOID*, UINTN, UINT32*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FmpGetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, UINT32*, CHAR16**, UINT32*, UINT64*, UINT64*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FmpSetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL*, CONST VOID*, UINTN, CONST VOID*, UINT32,
                                    CONST CHAR16*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

std::shared_ptr<FirmwareManagementInstance> MakeFirmwareManagement(PciBus& bus, const PciDevice& dev) {
  auto f = std::make_shared<FirmwareManagementInstance>();
  f->protocol.GetImageInfo = FmpGetImageInfo;
  f->protocol.GetImage = FmpGetImage;
  f->protocol.SetImage = FmpSetImage;
  f->protocol.CheckImage = FmpCheckImage;
  f->protocol.GetPackageInfo = FmpGetPackageInfo;
  f->protocol.SetPackageInfo = FmpSetPackageInfo;
  f->signature = FirmwareManagementInstance::kSignature;
  f->bus = &bus;
  for (char c : dev.FirmwareInfo()->versionName) f->versionName.push_back(static_cast<char16_t>(c));
  f->version = dev.FirmwareInfo()->version;
  f->imageName = u"Firmware";
  return f;
}

void* FirmwareManagementInterface(FirmwareManagementInstance& fmp) { return &fmp.protocol; }

}  // namespace krosim
