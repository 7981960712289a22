/** @file
  ResourceMapReporter: at the end of DXE it sizes every PCI base address
  register and bridge window, labels each range with its slot, adds the
  fixed legacy and chipset ranges and builds the memory map document; it
  checks the PCIe links for down-training. When all drivers are connected
  it pushes the memory map and then the PCI tree to the BMC.
**/
#include "ResourceMapReporterInternal.h"

#include <cjson/cJSON.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/CpuCsrAccess.h>
#include <Protocol/VgaTransmit.h>

// Size of the text buffers for one hexadecimal number, such as "0xffffffffffffffff" (18 characters
// plus the terminator), and for the "1.1" version string.
#define RAS_VALUE_TEXT  32
// The first 16 bytes of configuration space hold the vendor and device IDs, the command register
// and the header type byte at offset 0x0E.
#define RAS_PCI_HEADER_BYTES  16
// The 48 bytes read from offset 0x10 cover every bridge register up to 0x3F, including the I/O,
// memory and prefetchable window registers and their upper halves.
#define RAS_BRIDGE_BYTES      48
// A type 0 header has six base address registers and a type 1 (bridge) header has two.
#define RAS_DEVICE_BARS       6
#define RAS_BRIDGE_BARS       2
// Command bits 0, 1 and 2 are I/O space, memory space and bus master enable; these are the bits
// cleared while base address registers are sized.
#define RAS_COMMAND_DECODE    (BIT0 | BIT1 | BIT2)

//
// Uncore registers of the fixed ranges (socket 0, box instance 0).
//
#define RAS_CSR_TSEG_BASE       0x110040A8
#define RAS_CSR_TSEG_LIMIT      0x110040AC
#define RAS_CSR_MESEG_BASE_LO   0x03004050
#define RAS_CSR_MESEG_BASE_HI   0x03004054
#define RAS_CSR_MESEG_LIMIT_LO  0x03004058
#define RAS_CSR_MESEG_LIMIT_HI  0x0300405C
#define RAS_CSR_MMCFG_RULE_LO   0x030140C0
#define RAS_CSR_MMCFG_RULE_HI   0x030140C4

// Two legacy ranges, three ranges read from CPU registers and the NoEarlyGo range give six, the
// most KroRasCollectLegacyAndMmCfgDecodeRes can fill.
#define RAS_MAX_OTHER_RANGES  6

// GUID of the protocol whose installation signals the push event; KroRasPushCallback runs when it
// is installed.
STATIC EFI_GUID  mAllDriversConnectedGuid = {
  0xDBC9FD21, 0xFAD8, 0x45B0, { 0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93 }
};

// Name under which the printed memory map is handed to the PushFile call.
STATIC CONST CHAR8  mMemoryMapFileName[] = "push_MemoryMap.json";

// Platform data fetched once in the entry point.
PLATFORM_HUB_DATA     *mRmrHubData         = NULL;
// Growing array of PCI ranges, one entry per base address register or bridge window. It is rebuilt
// by KroRasCollectPciRes and sorted by KroRasSortPciRes.
KRO_RAS_PCI_RES_INFO  *mRasPciRes          = NULL;
UINTN                 mRasPciResCount      = 0;
// Fixed legacy, TSEG, MESEG, MMCFG and NoEarlyGo ranges, filled by
// KroRasCollectLegacyAndMmCfgDecodeRes.
KRO_RAS_OTHER_RANGE   *mRasOtherRanges     = NULL;
UINTN                 mRasOtherRangeCount  = 0;

// The memory map document. It is built at End of DXE and kept until the push callback prints and
// deletes it.
STATIC cJSON      *mMemoryMapJson       = NULL;
STATIC EFI_EVENT  mEndOfDxeEvent        = NULL;
STATIC EFI_EVENT  mPushEvent            = NULL;
STATIC VOID       *mPushRegistration    = NULL;

//
// Report texts of the slot descriptions, from NoSlotInternalDevice on.
//
STATIC CONST CHAR8  *CONST  mSlotDescText[] = {
  "NoSlot:Internal device has no slot number. This internal device may belongs to PCH or CPU.",
  "NoSlot:Internal bridge has no slot number. This internal bridge may belongs to PCH or CPU.",
  "NoSlot:Onboard device has no slot number.",
  "NoSlot:Onboard switch has no slot number.",
  "NoSlot:Bridge is not switch USP and has no slot number.",
  "NoSlot:Bridge is behind PCH PCIe Root Port, has no valid slot number.",
  "NoSlot:Device is behind PCH PCIe Root Port, has no valid slot number.",
  "NoSlot:Slot not implement.",
  "NoSlot:This is endpoint device.",
};

// Indexed directly by the range's Detail value; only values from RAS_RANGE_DETAIL_VGA to
// RAS_RANGE_DETAIL_NOEARLYGO are looked up, so the leading NULL is never printed.
STATIC CONST CHAR8  *CONST  mRangeDetailText[] = {
  NULL,
  "This memory range belongs to VGA. VGA range is a legacy graphics area in MMIO. Accesses that hit this range are send to VGA_Target.",
  "This memory range belongs to PAM. PAM is a legacy BIOS ROM area in MMIO.",
  "This memory range belongs to TSEG. TSEG is only for SMM, and not accessible in normal operating mode.",
  "This memory range belongs to MESEG. MESEG is the private memory for ME.",
  "This memory range belongs to NoEarlyGo. NoEarlyGo is 32MB in size and contains Flash, Intel TXT, and IOAPIC regions and so on.",
};

// Frees both range lists and resets their counts. KroRasCollectPciRes calls it, so it also empties
// the other-range list, which must therefore be collected after the PCI ranges.
VOID
KroRasFreeResLists (
  VOID
  )
{
  if (mRasPciRes != NULL) {
    FreePool (mRasPciRes);
  }

  if (mRasOtherRanges != NULL) {
    FreePool (mRasOtherRanges);
  }

  mRasPciRes          = NULL;
  mRasPciResCount     = 0;
  mRasOtherRanges     = NULL;
  mRasOtherRangeCount = 0;
}

/**
  Switches the function's I/O, memory and bus-master decoding off (keeping
  the other command bits) or writes the saved command value back.
**/
STATIC
EFI_STATUS
KroRasPciIoMemDecodeEnable (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT16               OriginCommand,
  IN BOOLEAN              Enable
  )
{
  UINT16  Command;

  DEBUG ((DEBUG_INFO, "KroRasPciIoMemDecodeEnable    entering   Enable: %d   OriginPciCMD: %x\n", Enable, OriginCommand));
  // When Enable is FALSE, only the three decode bits are cleared. For example, 0x0147 becomes
  // 0x0140. When Enable is TRUE, the saved value is written back unchanged.
  Command = Enable ? OriginCommand : (UINT16)(OriginCommand & ~RAS_COMMAND_DECODE);
  return PciIo->Pci.Write (PciIo, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &Command);
}

/**
  Adds one range of the function on Handle to the PCI resource list, with
  its slot description. Nothing is added when the function cannot be read
  or the list cannot grow.
**/
STATIC
VOID
KroRasAddPciResToList (
  IN EFI_HANDLE  Handle,
  IN UINT64      Start,
  IN UINT64      End,
  IN UINT8       OwnResource,
  IN UINT8       ResourceType
  )
{
  EFI_STATUS            Status;
  EFI_PCI_IO_PROTOCOL   *PciIo;
  KRO_RAS_PCI_RES_INFO  *Grown;
  KRO_RAS_PCI_RES_INFO  *Entry;
  UINTN                 Segment;
  UINTN                 Bus;
  UINTN                 Device;
  UINTN                 Function;
  UINT8                 Header[RAS_PCI_HEADER_BYTES];
  UINTN                 Index;
  BOOLEAN               Copied;

  PciIo  = NULL;
  // A handle without PciIo adds nothing, and the list stays as it was.
  Status = gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  if (EFI_ERROR (Status) || (PciIo == NULL)) {
    DEBUG ((DEBUG_ERROR, "KroRasAddPciResToList: Failed to locate Pci io protocol of handle: 0x%x .\n", Handle));
    return;
  }

  // The list grows by exactly one entry per call. The new entry goes into slot mRasPciResCount,
  // and the old entries are copied in below it only after every read has succeeded, so any failure
  // leaves mRasPciRes untouched.
  Grown = (KRO_RAS_PCI_RES_INFO *)AllocateZeroPool ((mRasPciResCount + 1) * sizeof (KRO_RAS_PCI_RES_INFO));
  if (Grown == NULL) {
    DEBUG ((DEBUG_ERROR, "KroRasAddPciResToList: Failed to allocate memory for new Pci res info.\n"));
    return;
  }

  Status = PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "KroRasAddPciResToList: Get location fail!  %r\n", Status));
    FreePool (Grown);
    return;
  }

  Status = PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, 0, RAS_PCI_HEADER_BYTES / 4, Header);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "KroRasAddPciResToList: Get Pci header fail!  %r\n", Status));
    FreePool (Grown);
    return;
  }

  Entry               = &Grown[mRasPciResCount];
  Entry->Start        = Start;
  Entry->End          = End;
  Entry->Segment      = Segment;
  Entry->Bus          = Bus;
  Entry->Device       = Device;
  Entry->Function     = Function;
  // Configuration space is little-endian. Bytes 0 and 1 form the vendor ID and bytes 2 and 3 the
  // device ID.
  Entry->VendorId     = (UINT16)(Header[0] | (Header[1] << 8));
  Entry->DeviceId     = (UINT16)(Header[2] | (Header[3] << 8));
  Entry->HeaderType   = (UINT8)(Header[PCI_HEADER_TYPE_OFFSET] & RAS_HEADER_TYPE_MASK);
  Entry->OwnResource  = OwnResource;
  Entry->ResourceType = ResourceType;
  // These are only defaults for the first range of a function; KroRasUpdateSlotDesc may replace
  // them.
  if (Entry->HeaderType == RAS_HEADER_TYPE_BRIDGE) {
    Entry->SlotDesc       = NoSlotBridgeNotSwitchUsp;
    Entry->SubDevSlotDesc = NoSlotNotImplemented;
  } else {
    Entry->SlotDesc       = NoSlotInternalDevice;
    Entry->SubDevSlotDesc = NoSlotEndpoint;
  }

  //
  // A function's second range takes the description of its first.
  //
  Copied = FALSE;
  // The scan runs from the newest entry backwards, because the ranges of one function are added
  // one after another.
  for (Index = mRasPciResCount; Index > 0; Index--) {
    if ((mRasPciRes[Index - 1].Segment == Segment) && (mRasPciRes[Index - 1].Bus == Bus) &&
        (mRasPciRes[Index - 1].Device == Device) && (mRasPciRes[Index - 1].Function == Function))
    {
      Entry->SlotDesc       = mRasPciRes[Index - 1].SlotDesc;
      Entry->SubDevSlotDesc = mRasPciRes[Index - 1].SubDevSlotDesc;
      Copied                = TRUE;
      break;
    }
  }

  if (!Copied) {
    // Slot descriptions are worked out only once per function.
    KroRasUpdateSlotDesc (Handle, Entry);
  }

  DEBUG ((
    DEBUG_INFO,
    "KroRasAddPciResToList: Add new res to list:  S: 0x%x  B: 0x%x  D: 0x%x  F: 0x%x  VID: 0x%lx  DID: 0x%x   StartAddr: 0x%llx  EndAddr: 0x%llx\n",
    Segment,
    Bus,
    Device,
    Function,
    (UINT64)Entry->VendorId,
    Entry->DeviceId,
    Start,
    End
    ));
  if (mRasPciRes != NULL) {
    // The old entries fill indices 0 to mRasPciResCount - 1, so the entry built above at the last
    // index is not overwritten.
    CopyMem (Grown, mRasPciRes, mRasPciResCount * sizeof (KRO_RAS_PCI_RES_INFO));
    FreePool (mRasPciRes);
  }

  mRasPciRes = Grown;
  mRasPciResCount++;
}

/**
  Sizes the base address register at Offset (32-bit, or 64-bit over the
  register pair) and adds its range.

  @return the number of register slots the register occupies (1 or 2).
**/
STATIC
UINTN
SizeBar (
  IN EFI_HANDLE           Handle,
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT32               Offset,
  IN UINT32               Value,
  IN UINTN                Segment,
  IN UINTN                Bus,
  IN UINTN                Device,
  IN UINTN                Function
  )
{
  UINT32  Saved[2];
  UINT32  Mask[2];
  UINT32  Ones;
  UINT64  Base;
  UINT64  Size;
  UINTN   Slots;
  UINTN   Index;
  UINT8   Type;

  // Bit 0 set marks an I/O register. For memory registers, the low nibble encodes type and
  // prefetchability: 0x0, 0x2 and 0x8 take one dword; 0x4 and 0xC are 64-bit and take two. Any
  // other nibble is skipped as a single slot.
  if ((Value & BIT0) != 0) {
    Type  = RAS_RES_TYPE_IO;
    Slots = 1;
  } else if (((Value & 0xF) == 0x0) || ((Value & 0xF) == 0x2) || ((Value & 0xF) == 0x8)) {
    Type  = RAS_RES_TYPE_MEM;
    Slots = 1;
  } else if (((Value & 0xF) == 0x4) || ((Value & 0xF) == 0xC)) {
    Type  = RAS_RES_TYPE_MEM;
    Slots = 2;
  } else {
    return 1;
  }

  //
  // A 64-bit register pair is sized dword by dword: the pair may start at
  // an offset that is not a multiple of 8, which a 64-bit configuration
  // access refuses.
  //
  Saved[0] = Value;
  Saved[1] = 0;
  // A failed read of the upper dword skips the register but still reports two slots, so the caller
  // steps past the pair.
  if ((Slots == 2) && EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Offset + 4, 1, &Saved[1]))) {
    return Slots;
  }

  // A register whose address bits are all zero is unassigned. It is not sized, but it still
  // consumes its slots.
  if (((Saved[0] & ~(UINT32)0xF) == 0) && (Saved[1] == 0)) {
    return Slots;
  }

  // Each dword is written with all ones and read back; the bits that stay zero give the size.
  Ones = 0xFFFFFFFF;
  for (Index = 0; Index < Slots; Index++) {
    if (EFI_ERROR (PciIo->Pci.Write (PciIo, EfiPciIoWidthUint32, Offset + 4 * (UINT32)Index, 1, &Ones)) ||
        EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Offset + 4 * (UINT32)Index, 1, &Mask[Index])))
    {
      //
      // Put back what was written so far; the register is skipped.
      //
      PciIo->Pci.Write (PciIo, EfiPciIoWidthUint32, Offset, Index + 1, Saved);
      return Slots;
    }
  }

  // The original address is written back before the size is computed. If that write fails, the
  // range is not recorded.
  if (EFI_ERROR (PciIo->Pci.Write (PciIo, EfiPciIoWidthUint32, Offset, Slots, Saved))) {
    if (Slots == 2) {
      DEBUG ((DEBUG_ERROR, "KroRasCollectPciRes: Write 64bit base addres back fail, status: %r \n", EFI_DEVICE_ERROR));
    } else {
      DEBUG ((DEBUG_ERROR, "KroRasCollectPciRes: Write 32bit base addres back fail, status: %r \n", EFI_DEVICE_ERROR));
    }

    DEBUG ((DEBUG_ERROR, "            S: 0x%x   B: 0x%x D: 0x%x F:0x%x  BarOffset: 0x%x \n", Segment, Bus, Device, Function, Offset));
    return Slots;
  }

  if (Type == RAS_RES_TYPE_IO) {
    // Example: an I/O mask of 0xFFFFFFE1 becomes 0xFFFFFFE0, whose inverse 0x1F gives a 32-byte
    // range. A device that implements only 16 bits returns 0x0000FFE1, and the upper half is
    // forced to ones to give the same result.
    Mask[0] &= ~(UINT32)0x3;
    if ((Mask[0] & 0xFFFF0000) == 0) {
      Mask[0] |= 0xFFFF0000;
    }

    Base = Saved[0] & ~(UINT32)0x3;
    Size = (UINT32) ~Mask[0];
  } else if (Slots == 1) {
    Base = Saved[0] & ~(UINT32)0xF;
    // Example: a mask of 0xFFFFF000 inverts to 0xFFF, so a register at 0xF0000000 yields the range
    // 0xF0000000 to 0xF0000FFF (4 KiB).
    Size = (UINT32) ~(Mask[0] & ~(UINT32)0xF);
  } else {
    Base = (Saved[0] & ~(UINT64)0xF) | LShiftU64 (Saved[1], 32);
    // The 64-bit case inverts the whole combined mask. For example, a mask pair of 0xFFF00000 and
    // 0xFFFFFFFF gives 0xFFFFF, which is 1 MiB.
    Size = ~((Mask[0] & ~(UINT64)0xF) | LShiftU64 (Mask[1], 32));
  }

  // Size here is the byte count minus one, so Base + Size is the last byte of the range.
  // OwnResource 1 marks the range as consumed by the function itself.
  KroRasAddPciResToList (Handle, Base, Base + Size, 1, Type);
  return Slots;
}

/// Adds the I/O, memory and prefetchable windows of a bridge.
STATIC
VOID
AddBridgeWindows (
  IN EFI_HANDLE           Handle,
  IN EFI_PCI_IO_PROTOCOL  *PciIo
  )
{
  EFI_STATUS  Status;
  UINT8       Regs[RAS_BRIDGE_BYTES];
  UINT8       IoBase;
  UINT8       IoLimit;
  UINT16      MemBase;
  UINT16      MemLimit;
  UINT64      Start;
  UINT64      End;

// Regs starts at configuration offset 0x10, so every register offset is rebased by that amount
// before indexing.
#define BRIDGE_REG8(Off)   (Regs[(Off) - PCI_BASE_ADDRESSREG_OFFSET])
#define BRIDGE_REG16(Off)  ((UINT16)(BRIDGE_REG8 (Off) | (BRIDGE_REG8 ((Off) + 1) << 8)))
#define BRIDGE_REG32(Off)  ((UINT32)BRIDGE_REG16 (Off) | ((UINT32)BRIDGE_REG16 ((Off) + 2) << 16))

  Status = PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, PCI_BASE_ADDRESSREG_OFFSET, RAS_BRIDGE_BYTES / 4, Regs);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "KroRasCollectPciRes: Get Pci Bridge data status: %r  ,continue\n", Status));
    return;
  }

  IoBase  = BRIDGE_REG8 (PCI_BRIDGE_IO_BASE_OFFSET);
  IoLimit = BRIDGE_REG8 (PCI_BRIDGE_IO_LIMIT_OFFSET);
  // A zero base register counts as no window, as does a base above the limit. Example: base 0x21
  // and limit 0x31 give 0x2000 to 0x3FFF. A low nibble of 1 marks 32-bit I/O, which takes bits
  // 31:16 from the upper registers.
  if ((IoBase != 0) && ((IoBase >> 4) <= (IoLimit >> 4))) {
    Start = (UINT64)(IoBase & 0xF0) << 8;
    End   = ((UINT64)(IoLimit & 0xF0) << 8) | 0xFFF;
    if ((IoBase & 0xF) == 1) {
      Start |= (UINT64)BRIDGE_REG16 (PCI_BRIDGE_IO_BASE_UPPER_OFFSET) << 16;
      End   |= (UINT64)BRIDGE_REG16 (PCI_BRIDGE_IO_LIMIT_UPPER_OFFSET) << 16;
    }

    // OwnResource 0 marks window ranges as consumed by devices behind the bridge.
    KroRasAddPciResToList (Handle, Start, End, 0, RAS_RES_TYPE_IO);
  }

  MemBase  = BRIDGE_REG16 (PCI_BRIDGE_MEMORY_BASE_OFFSET);
  MemLimit = BRIDGE_REG16 (PCI_BRIDGE_MEMORY_LIMIT_OFFSET);
  if ((MemBase != 0) && ((MemBase & 0xFFF0) <= (MemLimit & 0xFFF0))) {
    // Memory windows have 1 MiB granularity. Example: base 0xFE00 and limit 0xFE10 give 0xFE000000
    // to 0xFE1FFFFF.
    Start = (UINT64)(MemBase & 0xFFF0) << 16;
    End   = ((UINT64)(MemLimit & 0xFFF0) << 16) | 0xFFFFF;
    KroRasAddPciResToList (Handle, Start, End, 0, RAS_RES_TYPE_MEM);
  }

  MemBase  = BRIDGE_REG16 (PCI_BRIDGE_PREFETCHABLE_BASE_OFFSET);
  MemLimit = BRIDGE_REG16 (PCI_BRIDGE_PREFETCHABLE_LIMIT_OFFSET);
  if ((MemBase != 0) && ((MemBase & 0xFFF0) <= (MemLimit & 0xFFF0))) {
    Start = (UINT64)(MemBase & 0xFFF0) << 16;
    End   = ((UINT64)(MemLimit & 0xFFF0) << 16) | 0xFFFFF;
    // A low nibble of 1 marks a 64-bit prefetchable window, whose upper 32 address bits come from
    // the two upper registers.
    if ((MemBase & 0xF) == 1) {
      Start |= LShiftU64 (BRIDGE_REG32 (PCI_BRIDGE_PREFETCHABLE_BASE_UPPER_OFFSET), 32);
      End   |= LShiftU64 (BRIDGE_REG32 (PCI_BRIDGE_PREFETCHABLE_LIMIT_UPPER_OFFSET), 32);
    }

    KroRasAddPciResToList (Handle, Start, End, 0, RAS_RES_TYPE_MEM);
  }

#undef BRIDGE_REG8
#undef BRIDGE_REG16
#undef BRIDGE_REG32
}

VOID
KroRasCollectPciRes (
  VOID
  )
{
  EFI_STATUS           Status;
  EFI_HANDLE           *Handles;
  UINTN                HandleCount;
  UINTN                Index;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINTN                Segment;
  UINTN                Bus;
  UINTN                Device;
  UINTN                Function;
  UINT8                Header[RAS_PCI_HEADER_BYTES];
  UINT16               Command;
  UINT8                HeaderType;
  UINTN                BarCount;
  UINT32               Offset;
  UINT32               Value;

  DEBUG ((DEBUG_INFO, "RscRasCollectPCIRes Entering\n"));
  // Starts from empty lists, so calling it again rebuilds the list instead of appending to an old
  // one.
  KroRasFreeResLists ();
  Handles     = NULL;
  HandleCount = 0;
  Status      = gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status) || (Handles == NULL)) {
    return;
  }

  DEBUG ((DEBUG_INFO, "RscRasCollectPCIRes HandleCnt: %d\n", HandleCount));
  for (Index = 0; Index < HandleCount; Index++) {
    // Handles that KroRasOpenPciFunction rejects are skipped; its header read supplies the command
    // register and the header type.
    if (!KroRasOpenPciFunction (Handles[Index], RAS_PCI_HEADER_BYTES, Header, &PciIo, &Segment, &Bus, &Device, &Function)) {
      continue;
    }

    HeaderType = (UINT8)(Header[PCI_HEADER_TYPE_OFFSET] & RAS_HEADER_TYPE_MASK);
    if (HeaderType == HEADER_TYPE_DEVICE) {
      BarCount = RAS_DEVICE_BARS;
    } else if (HeaderType == RAS_HEADER_TYPE_BRIDGE) {
      BarCount = RAS_BRIDGE_BARS;
    } else {
      // Headers other than type 0 and the bridge type, such as CardBus, are not sized.
      continue;
    }

    Command = (UINT16)(Header[PCI_COMMAND_OFFSET] | (Header[PCI_COMMAND_OFFSET + 1] << 8));
    // Decoding is switched off first, so the all-ones patterns written while sizing are never
    // decoded as addresses. If the switch fails, the function is left alone.
    if (EFI_ERROR (KroRasPciIoMemDecodeEnable (PciIo, Command, FALSE))) {
      continue;
    }

    Offset = PCI_BASE_ADDRESSREG_OFFSET;
    // Example: with six slots, a 32-bit register at 0x10 followed by a 64-bit pair at 0x14 moves
    // Offset to 0x14 and then to 0x1C, leaving three slots. If a 64-bit register sits in the last
    // slot, the count is clamped to zero instead of wrapping.
    while (BarCount > 0) {
      Value = 0;
      if (EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Offset, 1, &Value))) {
        break;
      }

      if (SizeBar (Handles[Index], PciIo, Offset, Value, Segment, Bus, Device, Function) == 2) {
        Offset += 8;
        BarCount = (BarCount > 2) ? BarCount - 2 : 0;
      } else {
        Offset += 4;
        BarCount--;
      }
    }

    // Windows are read after the base address registers, while decoding is still off.
    if (HeaderType == RAS_HEADER_TYPE_BRIDGE) {
      AddBridgeWindows (Handles[Index], PciIo);
    }

    // The saved command value is restored even when the register loop stopped early on a failed
    // read.
    KroRasPciIoMemDecodeEnable (PciIo, Command, TRUE);
  }

  FreePool (Handles);
}

/**
  Order of the PCI resource list: ascending start; for equal starts the
  larger end first; for equal ranges the bridge first.

  @retval TRUE  Left belongs before Right.
**/
STATIC
BOOLEAN
ResBefore (
  IN CONST KRO_RAS_PCI_RES_INFO  *Left,
  IN CONST KRO_RAS_PCI_RES_INFO  *Right
  )
{
  // Because larger ends come first on equal starts, a bridge window precedes the narrower ranges
  // that begin at the same address. For example, 0xF0000000 to 0xF0FFFFFF sorts before 0xF0000000
  // to 0xF0000FFF.
  if (Left->Start != Right->Start) {
    return (BOOLEAN)(Left->Start < Right->Start);
  }

  if (Left->End != Right->End) {
    return (BOOLEAN)(Left->End > Right->End);
  }

  // HeaderType is the masked header type, so a nonzero value here is a bridge and zero an
  // endpoint. Equal ranges of two bridges, or of two endpoints, compare as not-before in either
  // order.
  return (BOOLEAN)((Left->HeaderType != 0) && (Right->HeaderType == 0));
}

STATIC
VOID
SwapRes (
  IN OUT KRO_RAS_PCI_RES_INFO  *Left,
  IN OUT KRO_RAS_PCI_RES_INFO  *Right
  )
{
  KRO_RAS_PCI_RES_INFO  Temp;

  CopyMem (&Temp, Left, sizeof (Temp));
  CopyMem (Left, Right, sizeof (Temp));
  CopyMem (Right, &Temp, sizeof (Temp));
}

VOID
KroRasSortPciRes (
  IN OUT KRO_RAS_PCI_RES_INFO  *List,
  IN     UINTN                 Count
  )
{
  UINTN  Pivot;
  UINTN  Index;
  UINTN  Store;

  //
  // Quick sort; recursion goes into the smaller part, so the stack stays
  // logarithmic.
  //
  while (Count > 1) {
    // The middle element is moved to the end and used as the pivot, which avoids the worst case on
    // input that is already in order.
    SwapRes (&List[Count / 2], &List[Count - 1]);
    Pivot = Count - 1;
    Store = 0;
    // Entries that sort before the pivot are gathered at the front. Store counts them and ends as
    // the pivot's final index.
    for (Index = 0; Index < Pivot; Index++) {
      if (ResBefore (&List[Index], &List[Pivot])) {
        if (Index != Store) {
          SwapRes (&List[Index], &List[Store]);
        }

        Store++;
      }
    }

    if (Store != Pivot) {
      SwapRes (&List[Store], &List[Pivot]);
    }

    // The smaller side is sorted recursively, and the loop continues on the larger side by
    // narrowing List and Count. The sort is not stable.
    if (Store < Count - Store - 1) {
      KroRasSortPciRes (List, Store);
      List  += Store + 1;
      Count -= Store + 1;
    } else {
      KroRasSortPciRes (List + Store + 1, Count - Store - 1);
      Count = Store;
    }
  }
}

/// MMCFG window size from bits 3:1 of the rule register.
STATIC
UINT64
MmCfgSize (
  IN UINT32  Rule
  )
{
  // Bits 3:1 select the window size: 0 gives 2 GiB, 1 gives 1 GiB, 2 gives 512 MiB, 5 gives 128
  // MiB, 6 gives 64 MiB, and any other value gives 256 MiB.
  switch ((Rule >> 1) & 0x7) {
    case 0:  return 0x80000000ULL;
    case 1:  return 0x40000000ULL;
    case 2:  return 0x20000000ULL;
    case 5:  return 0x08000000ULL;
    case 6:  return 0x04000000ULL;
    default: return 0x10000000ULL;
  }
}

VOID
KroRasCollectLegacyAndMmCfgDecodeRes (
  VOID
  )
{
  EFI_STATUS               Status;
  CPU_CSR_ACCESS_PROTOCOL  *Csr;
  KRO_RAS_OTHER_RANGE      Ranges[RAS_MAX_OTHER_RANGES];
  UINTN                    Count;
  UINT32                   Low;
  UINT32                   Rule;

  ZeroMem (Ranges, sizeof (Ranges));
  Count = 0;
  // VGA (0xA0000 to 0xBFFFF) and PAM (0xC0000 to 0xFFFFF) are always reported, even when the CPU
  // register protocol is missing.
  Ranges[Count].Start  = 0xA0000;
  Ranges[Count].End    = 0xBFFFF;
  Ranges[Count].Type   = RAS_RANGE_TYPE_LEGACY;
  Ranges[Count].Detail = RAS_RANGE_DETAIL_VGA;
  Count++;
  Ranges[Count].Start  = 0xC0000;
  Ranges[Count].End    = 0xFFFFF;
  Ranges[Count].Type   = RAS_RANGE_TYPE_LEGACY;
  Ranges[Count].Detail = RAS_RANGE_DETAIL_PAM;
  Count++;

  Csr    = NULL;
  Status = gBS->LocateProtocol (&gCpuCsrAccessProtocolGuid, NULL, (VOID **)&Csr);
  // Without the CSR protocol, only three ranges are kept: VGA, PAM and NoEarlyGo.
  if (EFI_ERROR (Status) || (Csr == NULL) || (Csr->ReadCpuCsr == NULL)) {
    DEBUG ((DEBUG_INFO, "KroRasCollectLegacyAndMmCfgDecodeRes locate CPU CSR Protocol fail!\n"));
  } else {
    // TSEG base and limit have 1 MiB granularity. The limit is extended to the last byte of its
    // megabyte unless it reads as zero, in which case End stays zero.
    Ranges[Count].Start = Csr->ReadCpuCsr (0, 0, RAS_CSR_TSEG_BASE) & 0xFFF00000;
    Ranges[Count].End   = Csr->ReadCpuCsr (0, 0, RAS_CSR_TSEG_LIMIT) & 0xFFF00000;
    if (Ranges[Count].End != 0) {
      Ranges[Count].End |= 0xFFFFF;
    }

    Ranges[Count].Type   = RAS_RANGE_TYPE_LEGACY;
    Ranges[Count].Detail = RAS_RANGE_DETAIL_TSEG;
    Count++;

    Low                 = Csr->ReadCpuCsr (0, 0, RAS_CSR_MESEG_BASE_LO);
    // MESEG addresses combine 14 upper bits, placed at bit 32, with low bits aligned to 512 KiB.
    Ranges[Count].Start = LShiftU64 (Csr->ReadCpuCsr (0, 0, RAS_CSR_MESEG_BASE_HI) & 0x3FFF, 32) | (Low & 0xFFF80000);
    Low                 = Csr->ReadCpuCsr (0, 0, RAS_CSR_MESEG_LIMIT_LO);
    Ranges[Count].End   = LShiftU64 (Csr->ReadCpuCsr (0, 0, RAS_CSR_MESEG_LIMIT_HI) & 0x3FFF, 32) | (Low & 0xFFF80000);
    // The limit is extended to a 1 MiB boundary only when some bit above 1 MiB is set.
    if ((Ranges[Count].End & ~(UINT64)0xFFFFF) != 0) {
      Ranges[Count].End |= 0xFFFFF;
    }

    Ranges[Count].Type   = RAS_RANGE_TYPE_LEGACY;
    Ranges[Count].Detail = RAS_RANGE_DETAIL_MESEG;
    Count++;

    Rule                 = Csr->ReadCpuCsr (0, 0, RAS_CSR_MMCFG_RULE_LO);
    // The MMCFG base is aligned to 64 MiB. Example: a rule low value of 0x80000002 gives size code
    // 1, so the range is 0x80000000 to 0xBFFFFFFF.
    Ranges[Count].Start  = LShiftU64 (Csr->ReadCpuCsr (0, 0, RAS_CSR_MMCFG_RULE_HI) & 0x3FFF, 32) | (Rule & 0xFC000000);
    Ranges[Count].End    = Ranges[Count].Start + MmCfgSize (Rule) - 1;
    Ranges[Count].Type   = RAS_RANGE_TYPE_MMCFG;
    Ranges[Count].Detail = RAS_RANGE_DETAIL_MMCFG;
    Count++;
  }

  Ranges[Count].Start  = 0xFE000000;
  Ranges[Count].End    = 0xFFFFFFFF;
  Ranges[Count].Type   = RAS_RANGE_TYPE_LEGACY;
  Ranges[Count].Detail = RAS_RANGE_DETAIL_NOEARLYGO;
  Count++;

  // Allocating at the exact count keeps the list free of empty entries. If the allocation fails,
  // the list is reported as empty.
  mRasOtherRanges = (KRO_RAS_OTHER_RANGE *)AllocateZeroPool (Count * sizeof (KRO_RAS_OTHER_RANGE));
  if (mRasOtherRanges == NULL) {
    DEBUG ((DEBUG_ERROR, "KroRasCollectLegacyAndMmCfgDecodeRes allocate pool for legacy decode info fail, return!\n"));
    mRasOtherRangeCount = 0;
    return;
  }

  CopyMem (mRasOtherRanges, Ranges, Count * sizeof (KRO_RAS_OTHER_RANGE));
  mRasOtherRangeCount = Count;
}

VOID
KroRasJsonAddText (
  IN cJSON        *Object,
  IN CONST CHAR8  *Key,
  IN CONST CHAR8  *Text
  )
{
  // The created string is owned by Object from here on.
  cJSON_AddItemToObject (Object, Key, cJSON_CreateString (Text));
}

VOID
KroRasJsonAddHex (
  IN cJSON        *Object,
  IN CONST CHAR8  *Key,
  IN UINT64       Value
  )
{
  CHAR8  Text[RAS_VALUE_TEXT];
  UINTN  Index;

  //
  // The reports' numbers are lower-case hexadecimal; the print library's
  // digits are upper case.
  //
  AsciiSPrint (Text, sizeof (Text), "0x%lx", Value);
  for (Index = 0; Text[Index] != '\0'; Index++) {
    if ((Text[Index] >= 'A') && (Text[Index] <= 'F')) {
      Text[Index] = (CHAR8)(Text[Index] - 'A' + 'a');
    }
  }

  KroRasJsonAddText (Object, Key, Text);
}

/// One element of a range array: start, end and the detail object.
STATIC
cJSON *
RangeObject (
  IN UINT64  Start,
  IN UINT64  End,
  IN cJSON   *Detail
  )
{
  cJSON  *Object;

  // Takes ownership of Detail. It is attached to the new object, or deleted when the object cannot
  // be created.
  Object = cJSON_CreateObject ();
  if (Object == NULL) {
    cJSON_Delete (Detail);
    return NULL;
  }

  KroRasJsonAddHex (Object, "StartAddress", Start);
  KroRasJsonAddHex (Object, "EndAddress", End);
  cJSON_AddItemToObject (Object, "ResourceDetail", Detail);
  return Object;
}

STATIC
cJSON *
PciResDetail (
  IN CONST KRO_RAS_PCI_RES_INFO  *Entry
  )
{
  cJSON  *Detail;

  Detail = cJSON_CreateObject ();
  if (Detail == NULL) {
    return NULL;
  }

  // Anything other than I/O is reported as MMIO.
  KroRasJsonAddText (Detail, "ResourceType", (Entry->ResourceType == RAS_RES_TYPE_IO) ? "IO" : "MMIO");
  if (Entry->HeaderType == RAS_HEADER_TYPE_BRIDGE) {
    KroRasJsonAddText (
      Detail,
      "Description",
      (Entry->OwnResource == 1) ? "This resource is consumed by the bridge itself." :
      "This resource is consumed by devices that behind the bridge."
      );
    KroRasJsonAddText (Detail, "DeviceType", "Bridge");
  } else {
    KroRasJsonAddText (Detail, "Description", "This resource is consumed by the end point device.");
    KroRasJsonAddText (Detail, "DeviceType", "EndPoint");
  }

  KroRasJsonAddHex (Detail, "VendorID", Entry->VendorId);
  KroRasJsonAddHex (Detail, "DeviceID", Entry->DeviceId);
  KroRasJsonAddHex (Detail, "SegmentNumber", Entry->Segment);
  KroRasJsonAddHex (Detail, "BusNumber", Entry->Bus);
  KroRasJsonAddHex (Detail, "DeviceNumber", Entry->Device);
  KroRasJsonAddHex (Detail, "FunctionNumber", Entry->Function);
  // Values below NoSlotInternalDevice are slot numbers and are printed as hexadecimal. Values from
  // NoSlotInternalDevice to NoSlotDeviceBehindPchRootPort map to their text; any higher value adds
  // no SlotDesc field.
  if (Entry->SlotDesc < NoSlotInternalDevice) {
    KroRasJsonAddHex (Detail, "SlotDesc", Entry->SlotDesc);
  } else if (Entry->SlotDesc <= NoSlotDeviceBehindPchRootPort) {
    KroRasJsonAddText (Detail, "SlotDesc", mSlotDescText[Entry->SlotDesc - NoSlotInternalDevice]);
  }

  if (Entry->SubDevSlotDesc < NoSlotInternalDevice) {
    KroRasJsonAddHex (Detail, "SubDevSlotDesc", Entry->SubDevSlotDesc);
  } else if ((Entry->SubDevSlotDesc == NoSlotNotImplemented) || (Entry->SubDevSlotDesc == NoSlotEndpoint)) {
    KroRasJsonAddText (Detail, "SubDevSlotDesc", mSlotDescText[Entry->SubDevSlotDesc - NoSlotInternalDevice]);
  }

  return Detail;
}

STATIC
cJSON *
OtherRangeDetail (
  IN CONST KRO_RAS_OTHER_RANGE  *Range
  )
{
  cJSON  *Detail;

  Detail = cJSON_CreateObject ();
  if (Detail == NULL) {
    return NULL;
  }

  // Only the MMCFG and legacy types get a ResourceType field; other types get the detail text
  // alone.
  if (Range->Type == RAS_RANGE_TYPE_MMCFG) {
    KroRasJsonAddText (Detail, "ResourceType", "MMCFG");
    KroRasJsonAddText (Detail, "Description", "This memory range belongs to MMCFG. MMCFG is memory mapped PCIe configuration space.");
  } else if (Range->Type == RAS_RANGE_TYPE_LEGACY) {
    KroRasJsonAddText (Detail, "ResourceType", "LegacyDecode");
  }

  if ((Range->Detail >= RAS_RANGE_DETAIL_VGA) && (Range->Detail <= RAS_RANGE_DETAIL_NOEARLYGO)) {
    KroRasJsonAddText (Detail, "Description", mRangeDetailText[Range->Detail]);
  }

  return Detail;
}

/// The memory map document from both range lists.
STATIC
cJSON *
BuildMemoryMapJson (
  VOID
  )
{
  cJSON  *Root;
  cJSON  *List;
  UINTN  Index;
  CHAR8  Version[RAS_VALUE_TEXT];

  Root = cJSON_CreateObject ();
  if (Root == NULL) {
    return NULL;
  }

  KroRasJsonAddText (Root, "FileDescription", "This file contains BIOS reported memory map of this system.");
  AsciiSPrint (Version, sizeof (Version), "%d.%d", 1, 1);
  KroRasJsonAddText (Root, "Version", Version);

  List = cJSON_CreateArray ();
  // Entries are written in list order, so the sorted PCI list appears by ascending start address.
  for (Index = 0; (List != NULL) && (Index < mRasPciResCount); Index++) {
    cJSON_AddItemToArray (
      List,
      RangeObject (mRasPciRes[Index].Start, mRasPciRes[Index].End, PciResDetail (&mRasPciRes[Index]))
      );
  }

  // cJSON refuses NULL items, so a failed array or range object is simply left out of the
  // document.
  cJSON_AddItemToObject (Root, "PCIMemIoResources", List);

  List = cJSON_CreateArray ();
  for (Index = 0; (List != NULL) && (Index < mRasOtherRangeCount); Index++) {
    cJSON_AddItemToArray (
      List,
      RangeObject (mRasOtherRanges[Index].Start, mRasOtherRanges[Index].End, OtherRangeDetail (&mRasOtherRanges[Index]))
      );
  }

  // The other-range list is not sorted; it keeps its collection order of VGA, PAM, TSEG, MESEG,
  // MMCFG and NoEarlyGo.
  cJSON_AddItemToObject (Root, "OtherReourceRange", List);
  KroRasJsonAddText (Root, "Change Log", "File version change log:    Version 1.1: Add Version and Change Log field.");
  return Root;
}

//
// cJSON's memory is boot-services pool in both builds, so a document the
// driver keeps (no push-file protocol at the push) lives as long as the
// rest of its pool, until the operating system takes the memory over.
//
STATIC
VOID *
RasCjsonAllocate (
  size_t  Size
  )
{
  return AllocatePool (Size);
}

STATIC
VOID
RasCjsonFree (
  VOID  *Buffer
  )
{
  // Ignores NULL, matching how cJSON calls its free hook.
  if (Buffer != NULL) {
    FreePool (Buffer);
  }
}

/**
  All drivers are connected: the memory map goes to the BMC, then the PCI
  tree; then everything is freed.
**/
STATIC
VOID
EFIAPI
KroRasPushCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS             Status;
  VGA_TRANSMIT_PROTOCOL  *Transmit;
  CHAR8                  *Text;

  Transmit = NULL;
  Status   = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Transmit);
  // When the push protocol is missing, the event stays open and the document is kept, so a later
  // signal can still push it.
  if (EFI_ERROR (Status) || (Transmit == NULL)) {
    DEBUG ((DEBUG_ERROR, "Failed to locate cmd protocol %r\n", EFI_ERROR (Status) ? Status : EFI_NOT_FOUND));
    return;
  }

  // cJSON_Print allocates the text through the hooks set in the entry point, so cJSON_free returns
  // it to the same pool.
  Text = (mMemoryMapJson != NULL) ? cJSON_Print (mMemoryMapJson) : NULL;
  if (Text == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    Status = Transmit->PushFile ((CHAR8 *)mMemoryMapFileName, VGA_TRANSMIT_FILE_JSON, (UINT32)AsciiStrLen (Text), Text);
  }

  DEBUG ((DEBUG_INFO, "KroRasPushMemResJsonData push push_MemoryMap   Status: %r \n", Status));
  if (Text != NULL) {
    cJSON_free (Text);
  }

  // The document is deleted whatever the push status, so the memory map is pushed at most once.
  cJSON_Delete (mMemoryMapJson);
  mMemoryMapJson = NULL;

  // The PCI tree report runs only after the memory map, and only when the push protocol was found.
  KroRasReportPciTreeMain ();
  // Closing the event stops further installations of the notify protocol from repeating the push.
  gBS->CloseEvent (Event);
  mPushEvent = NULL;
}

/**
  End of DXE: collect the ranges, build the memory map, arm the push and
  check the PCIe links.
**/
STATIC
VOID
EFIAPI
ResourceMapReporterMain (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS  Status;

  DEBUG ((DEBUG_INFO, "ResourceMapReporterMain Entering\n"));
  // Order matters: collection first empties both lists; the sort must precede building the
  // document; and the other ranges are added only after the free inside KroRasCollectPciRes.
  KroRasCollectPciRes ();
  KroRasSortPciRes (mRasPciRes, mRasPciResCount);
  KroRasCollectLegacyAndMmCfgDecodeRes ();
  mMemoryMapJson = BuildMemoryMapJson ();

  // The push is armed only after the document exists. If event creation fails, nothing is pushed,
  // but the link check still runs.
  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, KroRasPushCallback, NULL, &mPushEvent);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "ResourceMapReporterMain Failed to create event %\n"));
  } else {
    Status = gBS->RegisterProtocolNotify (&mAllDriversConnectedGuid, mPushEvent, &mPushRegistration);
    DEBUG ((DEBUG_INFO, "ResourceMapReporterMain register all drv connect protocol notify Status: %r\n", Status));
  }

  KroRasReportPcieTrainingErrorMain ();
  // End of DXE is handled once; the event is closed after its first signal.
  gBS->CloseEvent (Event);
  mEndOfDxeEvent = NULL;
}

EFI_STATUS
EFIAPI
ResourceMapReporterEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS   Status;
  cJSON_Hooks  Hooks;

  DEBUG ((DEBUG_INFO, "ResourceMapReporterEntryPoint --- start\n"));
  Hooks.malloc_fn = RasCjsonAllocate;
  Hooks.free_fn   = RasCjsonFree;
  // The hooks must be installed before any cJSON call, so that every document and printed text
  // uses boot-services pool.
  cJSON_InitHooks (&Hooks);
  mRmrHubData = GetPlatformHubData ();
  // A missing IPMI transport leaves mRasIpmi NULL instead of whatever the failed lookup left
  // there.
  if (EFI_ERROR (gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&mRasIpmi))) {
    mRasIpmi = NULL;
  }

  KroRasFreeResLists ();
  mMemoryMapJson = NULL;

  // All the work is deferred to End of DXE. The entry point returns success even when the event
  // cannot be created, so the image stays loaded either way.
  Status = gBS->CreateEventEx (
                  EVT_NOTIFY_SIGNAL,
                  TPL_CALLBACK,
                  ResourceMapReporterMain,
                  NULL,
                  &gEfiEndOfDxeEventGroupGuid,
                  &mEndOfDxeEvent
                  );
  DEBUG ((DEBUG_INFO, "ResourceMapReporterEntryPoint --- end     Status: %r\n", Status));
  return EFI_SUCCESS;
}
