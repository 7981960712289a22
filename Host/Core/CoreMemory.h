// Boot-services memory of one boot: pool and page allocations, the budget
// they share, and the memory map GetMemoryMap reports. Internal to the DXE
// core (Host/Core); firmware reaches it through the boot services.
//
// Pool and page allocations (except AllocateAddress inside the machine's
// own RAM areas, which are mapped already) come from the host, but never
// more than the machine's boot-services budget (CoreHost::BootServicesMemory)
// at a time: past it they fail with EFI_OUT_OF_RESOURCES before the host is
// asked, as a real machine runs out of memory.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include <Uefi.h>

#include "Core/CoreHost.h"

namespace krosim {

class DxeCore;

class CoreMemory {
 public:
  CoreMemory(CoreHost& host, DxeCore& core);
  ~CoreMemory();
  CoreMemory(const CoreMemory&) = delete;
  CoreMemory& operator=(const CoreMemory&) = delete;

  // The boot services, returning the standard UEFI statuses.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  EFI_STATUS FreePool(void* buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memType, UINTN count,
                           EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN count);
  EFI_STATUS GetMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* descSize,
                          uint32_t* version);

  // Pool for the core's own answers (LocateHandleBuffer, ...): nullptr when
  // the budget or the host is exhausted.
  void* CoreAllocatePool(size_t size);

  uint64_t MapKey() const { return mapKey_; }
  uint64_t Limit() const { return limit_; }   // the budget in bytes
  uint64_t InUse() const { return inUse_; }   // pool bytes + pages from the host

  // TRUE when [address, address + size) lies inside one live pool buffer or
  // page block of this boot.
  bool Contains(uint64_t address, uint64_t size) const;

  // Gives every allocation back to the host (end of the boot).
  void ReleaseAll();

 private:
  struct PageBlock {
    uint64_t pages;
    EFI_MEMORY_TYPE type;
    enum Kind { kHeap, kMmap, kHostRam } kind;
    std::vector<bool> freed = {};  // pages given back by partial FreePages
    uint64_t live = 0;             // pages not yet freed (0 = all live)
  };

  static bool TypeValid(EFI_MEMORY_TYPE t);
  bool Fits(uint64_t bytes) const { return bytes <= limit_ - inUse_; }
  void Release(uint64_t base, const PageBlock& block);
  std::vector<EFI_MEMORY_DESCRIPTOR> Map();

  CoreHost& host_;
  DxeCore& core_;
  uint64_t limit_;
  uint64_t inUse_ = 0;
  uint64_t mapKey_ = 1;
  std::unordered_map<void*, std::pair<size_t, EFI_MEMORY_TYPE>> pool_;
  std::map<uint64_t, PageBlock> pages_;
};

}  // namespace krosim
