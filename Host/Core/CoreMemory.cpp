// Boot-services pool and pages of one boot, bounded by the machine's budget.
#include "Core/CoreMemory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Core/DxeCore.h"

namespace krosim {

namespace {

std::string Hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

}  // namespace

CoreMemory::CoreMemory(CoreHost& host, DxeCore& core)
    : host_(host), core_(core), limit_(host.BootServicesMemory()) {}

CoreMemory::~CoreMemory() { ReleaseAll(); }

bool CoreMemory::TypeValid(EFI_MEMORY_TYPE t) {
  uint32_t v = static_cast<uint32_t>(t);
  if (v >= 0x70000000u) return true;  // OEM / OS ranges
  return v < EfiMaxMemoryType && t != EfiConventionalMemory && t != EfiPersistentMemory &&
         t != EfiUnacceptedMemoryType;
}

EFI_STATUS CoreMemory::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  if (buffer == nullptr || !TypeValid(type)) return EFI_INVALID_PARAMETER;
  if (!Fits(size)) return EFI_OUT_OF_RESOURCES;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  pool_[p] = {size, type};
  inUse_ += size;
  *buffer = p;
  return EFI_SUCCESS;
}

void* CoreMemory::CoreAllocatePool(size_t size) {
  void* p = nullptr;
  return AllocatePool(EfiBootServicesData, size, &p) == EFI_SUCCESS ? p : nullptr;
}

EFI_STATUS CoreMemory::FreePool(void* buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  auto it = pool_.find(buffer);
  if (it == pool_.end()) {
    core_.ReportMisuse("FreePool of " + Hex(reinterpret_cast<uintptr_t>(buffer)) +
                       ", which is not a pool buffer of this boot");
    return EFI_INVALID_PARAMETER;
  }
  inUse_ -= it->second.first;
  pool_.erase(it);
  std::free(buffer);
  return EFI_SUCCESS;
}

EFI_STATUS CoreMemory::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memType, UINTN count,
                                     EFI_PHYSICAL_ADDRESS* memory) {
  if (memory == nullptr || type >= MaxAllocateType || !TypeValid(memType)) return EFI_INVALID_PARAMETER;
  if (count == 0) return EFI_INVALID_PARAMETER;
  if (count > (UINT64_MAX >> EFI_PAGE_SHIFT)) return EFI_OUT_OF_RESOURCES;
  uint64_t bytes = static_cast<uint64_t>(count) * EFI_PAGE_SIZE;
  if (type == AllocateAddress) {
    uint64_t base = *memory;
    if ((base & EFI_PAGE_MASK) != 0 || base + bytes < base) return EFI_NOT_FOUND;
    for (auto& [b, block] : pages_)
      if (base < b + block.pages * EFI_PAGE_SIZE && b < base + bytes) return EFI_NOT_FOUND;
    if (!host_.IsRam(base, bytes)) return EFI_NOT_FOUND;
    pages_[base] = PageBlock{count, memType, PageBlock::kHostRam};
    mapKey_++;
    return EFI_SUCCESS;
  }
  if (!Fits(bytes)) return EFI_OUT_OF_RESOURCES;
  if (type == AllocateMaxAddress && *memory < (1ull << 46)) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) return EFI_OUT_OF_RESOURCES;
    uint64_t a = reinterpret_cast<uint64_t>(p);
    if (a + bytes - 1 > *memory) {
      munmap(p, bytes);
      return EFI_NOT_FOUND;
    }
    pages_[a] = PageBlock{count, memType, PageBlock::kMmap};
    inUse_ += bytes;
    *memory = a;
    mapKey_++;
    return EFI_SUCCESS;
  }
  void* p = std::aligned_alloc(EFI_PAGE_SIZE, bytes);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  uint64_t a = reinterpret_cast<uint64_t>(p);
  pages_[a] = PageBlock{count, memType, PageBlock::kHeap};
  inUse_ += bytes;
  *memory = a;
  mapKey_++;
  return EFI_SUCCESS;
}

void CoreMemory::Release(uint64_t base, const PageBlock& block) {
  if (block.kind == PageBlock::kHeap) std::free(reinterpret_cast<void*>(base));
  else if (block.kind == PageBlock::kMmap) munmap(reinterpret_cast<void*>(base), block.pages * EFI_PAGE_SIZE);
}

// Frees whole allocations or parts of one (as AllocateAlignedPages does):
// the pages count against the budget no longer; the block goes back to the
// host when its last page is freed.
EFI_STATUS CoreMemory::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN count) {
  auto it = pages_.upper_bound(memory);
  if (it == pages_.begin() || count == 0) {
    core_.ReportMisuse("FreePages of " + Hex(memory) + ", which was not allocated by AllocatePages");
    return EFI_NOT_FOUND;
  }
  --it;
  PageBlock& block = it->second;
  uint64_t base = it->first;
  if ((memory & EFI_PAGE_MASK) != 0 || count > block.pages ||
      memory + count * EFI_PAGE_SIZE > base + block.pages * EFI_PAGE_SIZE) {
    core_.ReportMisuse("FreePages of " + Hex(memory) + " (" + std::to_string(count) +
                       " pages) outside any allocation");
    return EFI_NOT_FOUND;
  }
  if (block.freed.empty()) {
    block.freed.assign(block.pages, false);
    block.live = block.pages;
  }
  uint64_t first = (memory - base) / EFI_PAGE_SIZE;
  for (uint64_t i = first; i < first + count; i++) {
    if (block.freed[i]) {
      core_.ReportMisuse("FreePages of " + Hex(memory) + ": page " + Hex(base + i * EFI_PAGE_SIZE) +
                         " already freed");
      return EFI_NOT_FOUND;
    }
  }
  for (uint64_t i = first; i < first + count; i++) block.freed[i] = true;
  block.live -= count;
  if (block.kind != PageBlock::kHostRam) inUse_ -= count * EFI_PAGE_SIZE;
  if (block.live == 0) {
    Release(base, block);
    pages_.erase(it);
  }
  mapKey_++;
  return EFI_SUCCESS;
}

std::vector<EFI_MEMORY_DESCRIPTOR> CoreMemory::Map() {
  std::vector<EFI_MEMORY_DESCRIPTOR> map = host_.MemoryMap();
  auto add = [&](uint32_t type, uint64_t start, uint64_t bytes, uint64_t attr) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = type;
    d.PhysicalStart = start;
    d.NumberOfPages = bytes / EFI_PAGE_SIZE;
    d.Attribute = attr;
    map.push_back(d);
  };
  if (map.empty()) {
    const uint64_t wb = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
    add(EfiBootServicesData, 0, 0x1000, wb);
    add(EfiConventionalMemory, 0x1000, 0x9E000, wb);
    add(EfiReservedMemoryType, 0x9F000, 0x61000, EFI_MEMORY_UC);
    add(EfiConventionalMemory, 0x100000, 0x3FF00000, wb);
    add(EfiReservedMemoryType, 0x40000000, 0x2000000, wb);  // debug-log areas
    add(EfiConventionalMemory, 0x42000000, 0x3E000000, wb);
    add(EfiMemoryMappedIO, 0x80000000, 0x10000000, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
    add(EfiConventionalMemory, 0x100000000ull, 0x3F00000000ull, wb);
  }
  for (auto& [base, block] : pages_)
    if (block.kind != PageBlock::kHostRam) add(block.type, base, block.pages * EFI_PAGE_SIZE, EFI_MEMORY_WB);
  return map;
}

EFI_STATUS CoreMemory::GetMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* descSize,
                                    uint32_t* version) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  auto m = Map();
  UINTN needed = m.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  if (descSize != nullptr) *descSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  if (version != nullptr) *version = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(map, m.data(), needed);
  *size = needed;
  if (key != nullptr) *key = mapKey_;
  return EFI_SUCCESS;
}

void CoreMemory::ReleaseAll() {
  for (auto& [p, info] : pool_) std::free(p);
  pool_.clear();
  for (auto& [base, block] : pages_) Release(base, block);
  pages_.clear();
  inUse_ = 0;
}

bool CoreMemory::Contains(uint64_t address, uint64_t size) const {
  if (size == 0 || address + size < address) return false;
  auto it = pages_.upper_bound(address);
  if (it != pages_.begin()) {
    --it;
    if (address + size <= it->first + it->second.pages * EFI_PAGE_SIZE) return true;
  }
  for (const auto& [buffer, info] : pool_) {
    const uint64_t b = reinterpret_cast<uint64_t>(buffer);
    if (address >= b && address + size <= b + info.first) return true;
  }
  return false;
}

}  // namespace krosim
