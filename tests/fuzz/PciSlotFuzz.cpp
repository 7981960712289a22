// The PCI slot library on a function whose configuration space is the
// input (the first 256 bytes; reads past them fail as a missing function's
// do): capability walks, slot number and link width. The rest of the input
// is a device path whose last node may carry a MAC address (paths that pass
// IsDevicePathValid, as the firmware's device-path protocol hands out).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Library/DevicePathLib.h>
#include <Library/KroUpdatePciSlotLib.h>
#include <Protocol/PciIo.h>

#include "FuzzPlatform.h"

namespace {

std::vector<uint8_t> mConfig;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(pci_slot): %s\n", What);
  std::abort();
}

EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                             VOID *Buffer) {
  return kfuzz::ConfigSpaceRead(mConfig, Width, Offset, Count, Buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  size_t configSize = Size < 256 ? Size : 256;
  mConfig.assign(Data, Data + configSize);
  EFI_PCI_IO_PROTOCOL pciIo;
  std::memset(&pciIo, 0, sizeof pciIo);
  pciIo.Pci.Read = ConfigRead;

  for (unsigned id = 0; id < 0x16; ++id) {
    UINT8 at = FindPciCapability(&pciIo, static_cast<UINT8>(id));
    if (at != 0 && (at < 0x40 || (at & 3) != 0 || at >= mConfig.size() || mConfig[at] != id)) {
      Fail("a capability found where the list does not have it");
    }
  }
  GetSlotNumberFromSlotCap(&pciIo);
  GetPCIeMaxLane(&pciIo);

  if (Size > 256) {
    size_t pathSize = Size - 256;
    auto *path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(std::malloc(pathSize));
    std::memcpy(path, Data + 256, pathSize);
    if (IsDevicePathValid(path, pathSize)) {
      UINT8 mac[32];
      GetMacAddressFromDevicePath(path, mac);
    }
    std::free(path);
  }
  return 0;
}
