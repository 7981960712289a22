// EFI_PCI_IO_PROTOCOL members of the simulated functions.
#include <cstdlib>
#include <cstring>

#include <IndustryStandard/Pci.h>

#include "Machine/PciBus.h"
#include "Machine/PciDevice.h"
#include "Machine/PciIoProtocol.h"

namespace krosim {

namespace {

// Unit size, and whether the device address / buffer advance per unit.
struct WidthInfo {
  // False when the width lies outside the protocol's enum; every caller rejects such a request
  // before touching anything.
  bool valid;
  int bytes;
  // Cleared for the FIFO widths, so each unit reuses the same device address.
  bool stepAddress;
  // Cleared for the Fill widths, so each unit reuses the first buffer element.
  bool stepBuffer;
};

// The width enum comes in groups of four, so the low two bits give the unit size and the quotient
// by four gives the kind: 0 plain, 1 FIFO, 2 Fill. For example, width 6 gives kind 1 and a 4-byte
// unit, with the address fixed and the buffer stepping.
WidthInfo Decode(EFI_PCI_IO_PROTOCOL_WIDTH width) {
  if (width < 0 || width >= EfiPciIoWidthMaximum) return {false, 0, false, false};
  int kind = width / 4;
  return {true, 1 << (width & 3), kind != 1, kind != 2};
}

// Copies the unit's bytes into a zeroed 64-bit value in host byte order, so the bytes above the
// unit size read as zero.
uint64_t LoadUnit(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  std::memcpy(&v, p, bytes);
  return v;
}

// Inverse of LoadUnit: writes only the low `bytes` bytes of v and leaves the rest of the
// destination as it was.
void StoreUnit(uint8_t* p, int bytes, uint64_t v) { std::memcpy(p, &v, bytes); }

// Address of [offset, offset + len) in a BAR of the expected kind.
EFI_STATUS BarRange(PciIoInstance* io, uint8_t bar, bool wantIo, uint64_t offset, uint64_t len,
                    uint64_t* address) {
  // The pass-through index treats the offset as an absolute address, with no kind or bounds check.
  if (bar == EFI_PCI_IO_PASS_THROUGH_BAR) {
    *address = offset;
    return EFI_SUCCESS;
  }
  PciDevice& dev = *io->device;
  // The index must be below BarCount, which is 2 for bridges and 6 otherwise.
  if (bar >= dev.BarCount()) return EFI_INVALID_PARAMETER;
  // An I/O request needs an I/O BAR and a memory request needs Mem32 or Mem64, so an unimplemented
  // BAR fails both.
  if (wantIo ? !dev.BarIsIo(bar) : !dev.BarIsMem(bar)) return EFI_INVALID_PARAMETER;
  uint64_t size = dev.BarSize(bar);
  // Checking offset < size first keeps size - offset from underflowing, and comparing len against
  // it avoids wrapping offset + len. For example, size 0x1000, offset 0xFF0 and len 0x20 fail
  // because 0x20 > 0x10; a size of 0 rejects every offset.
  if (offset >= size || len > size - offset) return EFI_UNSUPPORTED;
  *address = dev.BarAddress(bar) + offset;
  return EFI_SUCCESS;
}

// Shared body of the Mem and Io Read/Write members. The whole span is checked against the BAR
// before the first unit moves, so a refused request touches nothing. Each unit then goes to the
// bus at its absolute address, as a processor access would.
EFI_STATUS Access(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                  UINT64 Offset, UINTN Count, VOID* Buffer, bool isIo, bool write) {
  PciIoInstance* io = PciIoInstance::From(This);
  WidthInfo w = Decode(Width);
  if (io == nullptr || Buffer == nullptr || !w.valid) return EFI_INVALID_PARAMETER;
  // 8-byte units are refused for I/O space only.
  if (isIo && w.bytes == 8) return EFI_INVALID_PARAMETER;
  // The offset must be aligned to the unit size; for example, a 4-byte access at 0x6 gives 0x6 & 3
  // = 2, so it is refused.
  if (Offset & (w.bytes - 1)) return EFI_UNSUPPORTED;
  // A FIFO request keeps hitting one unit, so only that unit must fit. Otherwise the span is Count
  // units; for example, Count 4 of 2 bytes gives 8. With Count 0 the offset must still lie inside
  // the BAR, and nothing is accessed.
  uint64_t span = w.stepAddress ? uint64_t(Count) * w.bytes : w.bytes;
  uint64_t address = 0;
  EFI_STATUS st = BarRange(io, BarIndex, isIo, Offset, span, &address);
  if (st != EFI_SUCCESS) return st;
  auto* buf = static_cast<uint8_t*>(Buffer);
  for (UINTN i = 0; i < Count; ++i) {
    uint64_t a = address + (w.stepAddress ? i * w.bytes : 0);
    uint8_t* p = buf + (w.stepBuffer ? i * w.bytes : 0);
    if (write) {
      uint64_t v = LoadUnit(p, w.bytes);
      if (isIo) io->bus->IoWrite(a, w.bytes, v);
      else io->bus->MemWrite(a, w.bytes, v);
    } else {
      StoreUnit(p, w.bytes, isIo ? io->bus->IoRead(a, w.bytes) : io->bus->MemRead(a, w.bytes));
    }
  }
  return EFI_SUCCESS;
}

// Repeats one-unit reads until (value & Mask) == Value or Delay runs out. Only the plain widths
// 0–3 are accepted, so FIFO and Fill are refused here.
EFI_STATUS Poll(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result, bool isIo) {
  if (Result == nullptr || Width > EfiPciIoWidthUint64 || Width < 0) return EFI_INVALID_PARAMETER;
  PciIoInstance* io = PciIoInstance::From(This);
  if (io == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t remaining = Delay;   // 100 ns units
  for (;;) {
    // Access stores only `bytes` bytes into the 64-bit Result, so its upper bytes still hold the
    // caller's old contents until the mask below clears them.
    EFI_STATUS st = Access(This, Width, BarIndex, Offset, 1, Result, isIo, false);
    if (st != EFI_SUCCESS) return st;
    uint64_t bytes = 1ull << (Width & 3);
    // The 8-byte case is handled apart because shifting by 64 is undefined; for example, 2 bytes
    // gives 0xFFFF.
    uint64_t valueMask = bytes == 8 ? ~0ull : ((1ull << (8 * bytes)) - 1);
    *Result &= valueMask;
    if ((*Result & Mask) == Value) return EFI_SUCCESS;
    // The match test comes first, so a match on the last read still succeeds; a Delay of 0 means
    // exactly one read.
    if (remaining == 0) return EFI_TIMEOUT;
    // For example, Delay 25 stalls 10, 10 and then 5 units, reading after each, so that is four
    // reads in all before EFI_TIMEOUT.
    uint64_t step = remaining < 10 ? remaining : 10;   // poll every microsecond
    io->bus->Stall(step * 100);
    remaining -= step;
  }
}

// Polls a memory BAR through the shared Poll.
EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                          UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result) {
  return Poll(This, Width, BarIndex, Offset, Mask, Value, Delay, Result, false);
}

// Polls an I/O BAR through the shared Poll.
EFI_STATUS EFIAPI PollIo(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                         UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result) {
  return Poll(This, Width, BarIndex, Offset, Mask, Value, Delay, Result, true);
}

// The four Mem and Io members differ only in the space and direction they pass to Access.
EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                          UINT64 Offset, UINTN Count, VOID* Buffer) {
  return Access(This, Width, BarIndex, Offset, Count, Buffer, false, false);
}

EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                           UINT64 Offset, UINTN Count, VOID* Buffer) {
  return Access(This, Width, BarIndex, Offset, Count, Buffer, false, true);
}

EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                         UINT64 Offset, UINTN Count, VOID* Buffer) {
  return Access(This, Width, BarIndex, Offset, Count, Buffer, true, false);
}

EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                          UINT64 Offset, UINTN Count, VOID* Buffer) {
  return Access(This, Width, BarIndex, Offset, Count, Buffer, true, true);
}

// Like Access, but the offsets are inside the function's configuration space. The accesses go
// through AccessRead and AccessWrite, so a config hook sees them. The limit is ConfigSize: 256
// bytes for conventional functions, 4 KiB for PCI Express.
EFI_STATUS ConfigAccess(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                        UINTN Count, VOID* Buffer, bool write) {
  PciIoInstance* io = PciIoInstance::From(This);
  WidthInfo w = Decode(Width);
  if (io == nullptr || Buffer == nullptr || !w.valid || w.bytes == 8) return EFI_INVALID_PARAMETER;
  if (Offset & (w.bytes - 1)) return EFI_UNSUPPORTED;
  uint64_t span = w.stepAddress ? uint64_t(Count) * w.bytes : w.bytes;
  uint32_t size = io->device->ConfigSize();
  // For example, a conventional function with offset 0xFC and Count 2 of 4 bytes gives span 8 >
  // 0x100 - 0xFC, so it is refused.
  if (Offset >= size || span > size - Offset) return EFI_UNSUPPORTED;
  auto* buf = static_cast<uint8_t*>(Buffer);
  for (UINTN i = 0; i < Count; ++i) {
    // Fits in 16 bits because the check above keeps every offset below ConfigSize.
    uint16_t off = static_cast<uint16_t>(Offset + (w.stepAddress ? i * w.bytes : 0));
    uint8_t* p = buf + (w.stepBuffer ? i * w.bytes : 0);
    if (write) io->device->AccessWrite(off, w.bytes, static_cast<uint32_t>(LoadUnit(p, w.bytes)));
    else StoreUnit(p, w.bytes, io->device->AccessRead(off, w.bytes));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                          UINTN Count, VOID* Buffer) {
  return ConfigAccess(This, Width, Offset, Count, Buffer, false);
}

EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                           UINTN Count, VOID* Buffer) {
  return ConfigAccess(This, Width, Offset, Count, Buffer, true);
}

// Copies within or between memory BARs only, at plain widths. Both ranges are checked before any
// unit is copied.
EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
                          UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count) {
  PciIoInstance* io = PciIoInstance::From(This);
  if (io == nullptr || Width < 0 || Width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  int bytes = 1 << (Width & 3);
  // Both offsets must be aligned to the unit size.
  if ((DestOffset | SrcOffset) & (bytes - 1)) return EFI_UNSUPPORTED;
  uint64_t span = uint64_t(Count) * bytes, dst = 0, src = 0;
  EFI_STATUS st = BarRange(io, DestBarIndex, false, DestOffset, span, &dst);
  if (st != EFI_SUCCESS) return st;
  st = BarRange(io, SrcBarIndex, false, SrcOffset, span, &src);
  if (st != EFI_SUCCESS) return st;
  // Overlapping forward copy goes from the top down.
  bool backwards = dst > src && dst < src + span;
  // For example, src 0x1000, dst 0x1004 and 4 units of 4 bytes run i = 3 down to 0, so each source
  // unit is read before the copy overwrites it.
  for (UINTN k = 0; k < Count; ++k) {
    UINTN i = backwards ? Count - 1 - k : k;
    io->bus->MemWrite(dst + i * bytes, bytes, io->bus->MemRead(src + i * bytes, bytes));
  }
  return EFI_SUCCESS;
}

// The device address equals the host address, and NumberOfBytes is returned unchanged, so the full
// request is always mapped. Operation is only range-checked.
EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID* HostAddress,
                      UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress, VOID** Mapping) {
  PciIoInstance* io = PciIoInstance::From(This);
  if (io == nullptr || Operation < 0 || Operation >= EfiPciIoOperationMaximum || HostAddress == nullptr ||
      NumberOfBytes == nullptr || DeviceAddress == nullptr || Mapping == nullptr)
    return EFI_INVALID_PARAMETER;
  // Host memory is visible to the simulated devices as it is: 1:1 mapping.
  *DeviceAddress = reinterpret_cast<uintptr_t>(HostAddress);
  // A one-byte allocation serves as a unique non-null token. It is recorded with its length in
  // this instance's mappings and released by Unmap.
  void* token = std::malloc(1);
  if (token == nullptr) return EFI_OUT_OF_RESOURCES;
  io->mappings[token] = *NumberOfBytes;
  *Mapping = token;
  return EFI_SUCCESS;
}

// Only tokens recorded by this instance's Map are accepted, so an unknown or second Unmap returns
// EFI_INVALID_PARAMETER before anything is freed.
EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL* This, VOID* Mapping) {
  PciIoInstance* io = PciIoInstance::From(This);
  if (io == nullptr) return EFI_INVALID_PARAMETER;
  auto it = io->mappings.find(Mapping);
  if (it == io->mappings.end()) return EFI_INVALID_PARAMETER;
  io->mappings.erase(it);
  std::free(Mapping);
  return EFI_SUCCESS;
}

// The checks run in a fixed order, which decides the status: attributes (EFI_UNSUPPORTED), then
// memory type (EFI_INVALID_PARAMETER), then allocation type (EFI_UNSUPPORTED).
EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                 UINTN Pages, VOID** HostAddress, UINT64 Attributes) {
  PciIoInstance* io = PciIoInstance::From(This);
  if (io == nullptr || HostAddress == nullptr || Pages == 0) return EFI_INVALID_PARAMETER;
  constexpr uint64_t kAllowed = EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED |
                                EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  if (Attributes & ~kAllowed) return EFI_UNSUPPORTED;
  if (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData) return EFI_INVALID_PARAMETER;
  if (Type != AllocateAnyPages) return EFI_UNSUPPORTED;
  void* p = nullptr;
  // Pages come from the bus's boot services when it has them, or else from page-aligned host
  // memory. The page count is recorded so FreeBuffer can check it.
  if (EFI_BOOT_SERVICES* bs = io->bus->BootServices()) {
    EFI_PHYSICAL_ADDRESS a = 0;
    EFI_STATUS st = bs->AllocatePages(AllocateAnyPages, MemoryType, Pages, &a);
    if (st != EFI_SUCCESS) return st;
    p = reinterpret_cast<void*>(a);
  } else {
    p = std::aligned_alloc(4096, Pages * 4096);
    if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  io->buffers[p] = Pages;
  *HostAddress = p;
  return EFI_SUCCESS;
}

// Both the pointer and the page count must match a live AllocateBuffer result; otherwise nothing
// is released. The release path is chosen by whether boot services are present now.
EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL* This, UINTN Pages, VOID* HostAddress) {
  PciIoInstance* io = PciIoInstance::From(This);
  if (io == nullptr) return EFI_INVALID_PARAMETER;
  auto it = io->buffers.find(HostAddress);
  if (it == io->buffers.end() || it->second != Pages) return EFI_INVALID_PARAMETER;
  io->buffers.erase(it);
  if (EFI_BOOT_SERVICES* bs = io->bus->BootServices())
    return bs->FreePages(reinterpret_cast<uintptr_t>(HostAddress), Pages);
  std::free(HostAddress);
  return EFI_SUCCESS;
}

// Accesses go straight to the bus without buffering, so there is nothing to flush beyond
// validating This.
EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL* This) {
  return PciIoInstance::From(This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// A function whose bus is still -1 (unreachable) is reported on bus 0.
EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                              UINTN* DeviceNumber, UINTN* FunctionNumber) {
  PciIoInstance* io = PciIoInstance::From(This);
  if (io == nullptr || SegmentNumber == nullptr || BusNumber == nullptr || DeviceNumber == nullptr ||
      FunctionNumber == nullptr)
    return EFI_INVALID_PARAMETER;
  *SegmentNumber = io->device->Segment();
  *BusNumber = static_cast<UINTN>(io->device->Bus() < 0 ? 0 : io->device->Bus());
  *DeviceNumber = io->device->Dev();
  *FunctionNumber = io->device->Fn();
  return EFI_SUCCESS;
}

// The only attributes backed by command-register bits; all other attributes live in
// io->attributes.
constexpr uint64_t kCommandAttributes =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

uint16_t CommandBits(uint64_t attributes) {
  uint16_t c = 0;
  if (attributes & EFI_PCI_IO_ATTRIBUTE_IO) c |= EFI_PCI_COMMAND_IO_SPACE;
  if (attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY) c |= EFI_PCI_COMMAND_MEMORY_SPACE;
  if (attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) c |= EFI_PCI_COMMAND_BUS_MASTER;
  return c;
}

// The command bits are read live from configuration space, so a direct config write changes what
// Get reports. The other attributes come from the stored copy.
uint64_t CurrentAttributes(PciIoInstance* io) {
  uint16_t cmd = static_cast<uint16_t>(io->device->Read(PCI_COMMAND_OFFSET, 2));
  uint64_t a = io->attributes & ~kCommandAttributes;
  if (cmd & EFI_PCI_COMMAND_IO_SPACE) a |= EFI_PCI_IO_ATTRIBUTE_IO;
  if (cmd & EFI_PCI_COMMAND_MEMORY_SPACE) a |= EFI_PCI_IO_ATTRIBUTE_MEMORY;
  if (cmd & EFI_PCI_COMMAND_BUS_MASTER) a |= EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
  return a;
}

// Rewrites only the I/O, memory and bus-master command bits of this function, keeping its other
// command bits. The remaining attributes are stored.
void ApplyAttributes(PciIoInstance* io, uint64_t attributes) {
  PciDevice& dev = *io->device;
  uint16_t cmd = static_cast<uint16_t>(dev.Read(PCI_COMMAND_OFFSET, 2));
  uint16_t want = CommandBits(attributes);
  dev.Write(PCI_COMMAND_OFFSET, 2, (cmd & ~CommandBits(kCommandAttributes)) | want);
  io->attributes = attributes & ~kCommandAttributes;
  // Decoding below a bridge needs the bridges above it decoding too; legacy
  // VGA ranges need the VGA enable of every bridge on the way.
  bool vga = (attributes & (EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO |
                            EFI_PCI_IO_ATTRIBUTE_VGA_IO_16)) != 0;
  for (PciDevice* p = dev.Parent(); p != nullptr; p = p->Parent()) {
    // Enables are only ever added to ancestor bridges and never removed, so disabling one function
    // leaves its bridges decoding.
    if (want) p->Write(PCI_COMMAND_OFFSET, 2, p->Read(PCI_COMMAND_OFFSET, 2) | want);
    uint16_t bc = static_cast<uint16_t>(p->Read(PCI_BRIDGE_CONTROL_REGISTER_OFFSET, 2));
    // The VGA enable, by contrast, is set or cleared on every ancestor to match this request. For
    // example, a request without VGA attributes clears it all the way up.
    bc = vga ? (bc | EFI_PCI_BRIDGE_CONTROL_VGA) : (bc & ~EFI_PCI_BRIDGE_CONTROL_VGA);
    p->Write(PCI_BRIDGE_CONTROL_REGISTER_OFFSET, 2, bc);
  }
}

// Get reports the live attributes and Supported reports PciIoSupportedAttributes. Set, Enable and
// Disable build the next set and apply it through ApplyAttributes.
EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                             UINT64 Attributes, UINT64* Result) {
  PciIoInstance* io = PciIoInstance::From(This);
  if (io == nullptr) return EFI_INVALID_PARAMETER;
  uint64_t supported = PciIoSupportedAttributes(*io->device);
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (Result == nullptr) return EFI_INVALID_PARAMETER;
      *Result = Operation == EfiPciIoAttributeOperationGet ? CurrentAttributes(io) : supported;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable: {
      // Every request is checked against the supported set, Disable included.
      if (Attributes & ~supported) return EFI_UNSUPPORTED;
      uint64_t now = CurrentAttributes(io);
      // For example, with IO|MEMORY enabled, Disable MEMORY gives next = IO, so only this
      // function's memory-space bit is cleared.
      uint64_t next = Operation == EfiPciIoAttributeOperationSet      ? Attributes
                      : Operation == EfiPciIoAttributeOperationEnable ? (now | Attributes)
                                                                       : (now & ~Attributes);
      ApplyAttributes(io, next);
      return EFI_SUCCESS;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// Either output may be null, but not both. Only prefetchable memory BARs report write-combine and
// cached support.
EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports,
                                   VOID** Resources) {
  PciIoInstance* io = PciIoInstance::From(This);
  if (io == nullptr || (Supports == nullptr && Resources == nullptr)) return EFI_INVALID_PARAMETER;
  PciDevice& dev = *io->device;
  if (BarIndex >= dev.BarCount()) return EFI_UNSUPPORTED;
  const PciBar& bar = dev.Bars()[BarIndex];
  bool used = bar.type != PciBarType::None;
  if (Supports != nullptr) {
    uint64_t s = 0;
    if (used && bar.type != PciBarType::Io)
      s = bar.prefetchable ? (EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED) : 0;
    *Supports = s;
  }
  if (Resources == nullptr) return EFI_SUCCESS;
  // Holds one address-space descriptor for an implemented BAR, plus the end tag; an unimplemented
  // BAR yields the end tag alone.
  size_t size = (used ? sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) : 0) + sizeof(EFI_ACPI_END_TAG_DESCRIPTOR);
  void* mem = nullptr;
  if (EFI_BOOT_SERVICES* bs = io->bus->BootServices()) {
    if (bs->AllocatePool(EfiBootServicesData, size, &mem) != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;
  } else {
    mem = std::malloc(size);
    if (mem == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  std::memset(mem, 0, size);
  auto* p = static_cast<uint8_t*>(mem);
  if (used) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR d{};
    d.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
    // Len counts the bytes after the 3-byte header (descriptor byte plus 16-bit length).
    d.Len = sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3;
    d.ResType = bar.type == PciBarType::Io ? ACPI_ADDRESS_SPACE_TYPE_IO : ACPI_ADDRESS_SPACE_TYPE_MEM;
    d.GenFlag = 0;
    d.SpecificFlag = bar.prefetchable ? EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE : 0;
    d.AddrSpaceGranularity = bar.type == PciBarType::Mem64 ? 64 : 32;
    // BarAddress is the programmed value even when decoding is off, so the range shows it
    // regardless of the command register.
    d.AddrRangeMin = dev.BarAddress(BarIndex);
    d.AddrRangeMax = dev.BarAddress(BarIndex) + bar.size - 1;
    d.AddrTranslationOffset = 0;
    d.AddrLen = bar.size;
    std::memcpy(p, &d, sizeof d);
    p += sizeof d;
  }
  EFI_ACPI_END_TAG_DESCRIPTOR end{ACPI_END_TAG_DESCRIPTOR, 0};
  std::memcpy(p, &end, sizeof end);
  *Resources = mem;
  return EFI_SUCCESS;
}

// Changes nothing: it only checks the attributes against GetBarAttributes's Supports and the range
// against the BAR. Offset and Length are left as given, and the computed address is discarded.
EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL* This, UINT64 Attributes, UINT8 BarIndex, UINT64* Offset,
                                   UINT64* Length) {
  PciIoInstance* io = PciIoInstance::From(This);
  if (io == nullptr || Offset == nullptr || Length == nullptr) return EFI_INVALID_PARAMETER;
  UINT64 supports = 0;
  uint64_t address = 0;
  EFI_STATUS st = GetBarAttributes(This, BarIndex, &supports, nullptr);
  if (st != EFI_SUCCESS) return st;
  if (Attributes & ~supports) return EFI_UNSUPPORTED;
  PciDevice& dev = *io->device;
  // Passing the BAR's own kind lets any implemented BAR pass the kind check, while an
  // unimplemented one returns EFI_INVALID_PARAMETER.
  return BarRange(io, BarIndex, dev.BarIsIo(BarIndex), *Offset, *Length, &address);
}

}  // namespace

// Rejects null and any pointer whose signature field does not hold kSignature, so each member
// returns EFI_INVALID_PARAMETER for such a This.
PciIoInstance* PciIoInstance::From(EFI_PCI_IO_PROTOCOL* p) {
  auto* io = reinterpret_cast<PciIoInstance*>(p);
  if (io == nullptr || io->signature != kSignature) return nullptr;
  return io;
}

// The command attributes and dual address cycle are always supported. VGA attributes are added for
// display/VGA class functions (class 0x030000), ISA attributes for class 0x0601xx, and the
// embedded flag for "onboard" descriptions or functions without a parent.
uint64_t PciIoSupportedAttributes(const PciDevice& device) {
  uint64_t s = kCommandAttributes | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
  uint32_t cls = device.ClassCode();
  if ((cls >> 16) == PCI_CLASS_DISPLAY && ((cls >> 8) & 0xFF) == PCI_CLASS_DISPLAY_VGA)
    s |= EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO |
         EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;
  // For example, ClassCode 0x060100 gives 0x060100 >> 8 = 0x0601.
  if ((cls >> 8) == 0x0601)   // ISA bridge (LPC)
    s |= EFI_PCI_IO_ATTRIBUTE_ISA_IO | EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO | EFI_PCI_IO_ATTRIBUTE_ISA_IO_16;
  if (device.Description().value("onboard", false) || device.Parent() == nullptr)
    s |= EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE;
  return s;
}

// Fills the protocol's function table and reports no option ROM. It binds the bus and device and
// starts with no stored attributes.
std::unique_ptr<PciIoInstance> MakePciIo(PciBus& bus, PciDevice& device) {
  auto io = std::make_unique<PciIoInstance>();
  EFI_PCI_IO_PROTOCOL& p = io->protocol;
  p.PollMem = PollMem;
  p.PollIo = PollIo;
  p.Mem.Read = MemRead;
  p.Mem.Write = MemWrite;
  p.Io.Read = IoRead;
  p.Io.Write = IoWrite;
  p.Pci.Read = PciRead;
  p.Pci.Write = PciWrite;
  p.CopyMem = CopyMem;
  p.Map = Map;
  p.Unmap = Unmap;
  p.AllocateBuffer = AllocateBuffer;
  p.FreeBuffer = FreeBuffer;
  p.Flush = Flush;
  p.GetLocation = GetLocation;
  p.Attributes = Attributes;
  p.GetBarAttributes = GetBarAttributes;
  p.SetBarAttributes = SetBarAttributes;
  p.RomSize = 0;
  p.RomImage = nullptr;
  // Without this signature, From rejects every call made through the instance.
  io->signature = PciIoInstance::kSignature;
  io->bus = &bus;
  io->device = &device;
  io->attributes = 0;
  return io;
}

}  // namespace krosim
