// Pool allocation for the firmware device path code linked into host
// programs (DevicePathTextHost): the MemoryAllocationLib calls it makes,
// over malloc. Hidden, so images loaded next to libkrosim never see them.
#include <cstdlib>
#include <cstring>

#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>

#define KRO_SHIM __attribute__((visibility("hidden")))

KRO_SHIM VOID *EFIAPI AllocatePool(IN UINTN AllocationSize) {
  return std::malloc(AllocationSize == 0 ? 1 : AllocationSize);
}

KRO_SHIM VOID *EFIAPI AllocateZeroPool(IN UINTN AllocationSize) {
  return std::calloc(1, AllocationSize == 0 ? 1 : AllocationSize);
}

KRO_SHIM VOID *EFIAPI AllocateCopyPool(IN UINTN AllocationSize, IN CONST VOID *Buffer) {
  void *copy = AllocatePool(AllocationSize);
  if (copy != nullptr && AllocationSize != 0) {
    std::memcpy(copy, Buffer, AllocationSize);
  }
  return copy;
}

KRO_SHIM VOID EFIAPI FreePool(IN VOID *Buffer) {
  std::free(Buffer);
}
