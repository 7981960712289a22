/** @file
  Capability walks and the registers the PCI tree report reads of each
  function. Both walks are bounded: a list that points back into itself
  ends after as many steps as the space has entries.
**/
#include "ResourceMapReporterInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

//
// Standard capabilities live in 0x40..0xFF (at most 48 dword-aligned
// entries); extended ones in 0x100..0xFFF (at most 960).
//
#define RAS_CAP_MAX_STEPS      48
#define RAS_EXT_CAP_MAX_STEPS  ((RAS_CONFIG_SPACE_END - RAS_EXT_CAP_START) / 4)

//
// Gen3 root ports with the IP correctable error counter.
//
#define RAS_INTEL_VENDOR_ID         0x8086
// Device IDs from FIRST to LAST, both ends included, select which functions get the error counter
// read in KroRasReadNodeRegisters.
#define RAS_ERROR_COUNTER_FIRST_ID  0x2030
#define RAS_ERROR_COUNTER_LAST_ID   0x2033
// Dword config-space offsets read for the counter and its threshold.
#define RAS_ERROR_COUNTER_REG       0x4D0
#define RAS_ERROR_THRESHOLD_REG     0x4D4

// Bytes read of each extended capability by ReadExtCapability. Each is a multiple of 4 because the
// read is done in dwords. The AER size, the largest of the four, also sizes the Block buffer in
// KroRasReadNodeRegisters.
#define RAS_AER_CAP_BYTES     72
#define RAS_SERIAL_CAP_BYTES  12
#define RAS_DPC_CAP_BYTES     68
#define RAS_LANE_CAP_BYTES    16

// Gets the PCI I/O protocol and location of Handle, then copies the first HeaderBytes bytes of its
// config space into Header as HeaderBytes / 4 dwords, so HeaderBytes should be a multiple of 4 and
// Header at least that large. Returns FALSE if the protocol, the location or any read fails, or if
// the vendor ID reads 0xFFFF, meaning no function answers. *PciIo may already be set when FALSE
// comes back.
BOOLEAN
KroRasOpenPciFunction (
  IN  EFI_HANDLE           Handle,
  IN  UINTN                HeaderBytes,
  OUT UINT8                *Header,
  OUT EFI_PCI_IO_PROTOCOL  **PciIo,
  OUT UINTN                *Segment,
  OUT UINTN                *Bus,
  OUT UINTN                *Device,
  OUT UINTN                *Function
  )
{
  UINT16  VendorId;

  *PciIo = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)PciIo)) || (*PciIo == NULL)) {
    return FALSE;
  }

  if (EFI_ERROR ((*PciIo)->GetLocation (*PciIo, Segment, Bus, Device, Function))) {
    return FALSE;
  }

  VendorId = 0xFFFF;
  if (EFI_ERROR ((*PciIo)->Pci.Read (*PciIo, EfiPciIoWidthUint16, PCI_VENDOR_ID_OFFSET, 1, &VendorId)) ||
      (VendorId == 0xFFFF))
  {
    return FALSE;
  }

  return !EFI_ERROR ((*PciIo)->Pci.Read (*PciIo, EfiPciIoWidthUint32, 0, HeaderBytes / 4, Header));
}

// Assembles a little-endian value byte by byte, so Bytes needs no alignment; Get32 does the same
// for four bytes.
STATIC
UINT16
Get16 (
  IN CONST UINT8  *Bytes
  )
{
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

STATIC
UINT32
Get32 (
  IN CONST UINT8  *Bytes
  )
{
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

// Walks the standard capability list starting from the capabilities pointer. Each entry is read as
// a word whose low byte is its ID and high byte the next pointer. Returns the offset of the first
// entry with CapabilityId, or 0 if it is not found, if PciIo is NULL, if a read fails, or after
// RAS_CAP_MAX_STEPS entries.
UINT8
KroRasFindCapability (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT8                CapabilityId
  )
{
  UINT8   Pointer;
  UINT16  Header;
  UINTN   Steps;

  Pointer = 0;
  if ((PciIo == NULL) ||
      EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, PCI_CAPBILITY_POINTER_OFFSET, 1, &Pointer)))
  {
    return 0;
  }

  // A pointer at or below the capabilities-pointer offset stops the walk; 0 marks the end of the
  // list.
  for (Steps = 0; (Steps < RAS_CAP_MAX_STEPS) && (Pointer > PCI_CAPBILITY_POINTER_OFFSET); Steps++) {
    Header = 0;
    if (EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, Pointer, 1, &Header))) {
      return 0;
    }

    if ((Header & 0xFF) == CapabilityId) {
      return Pointer;
    }

    Pointer = (UINT8)(Header >> 8);
  }

  return 0;
}

// Walks the extended capabilities from RAS_EXT_CAP_START. Each dword header holds the ID in bits
// 0..15 and the next offset in bits 20..31. Returns the matching offset, or 0 when PciIo is NULL,
// a read fails, the next offset falls below the start (0 ends the list), or RAS_EXT_CAP_MAX_STEPS
// entries pass.
UINT16
KroRasFindExtCapability (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT16               CapabilityId
  )
{
  UINT32  Offset;
  UINT32  Header;
  UINTN   Steps;

  if (PciIo == NULL) {
    return 0;
  }

  Offset = RAS_EXT_CAP_START;
  for (Steps = 0; Steps < RAS_EXT_CAP_MAX_STEPS; Steps++) {
    Header = 0;
    if (EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Offset, 1, &Header))) {
      return 0;
    }

    if ((Header & 0xFFFF) == CapabilityId) {
      return (UINT16)Offset;
    }

    // Example: a header of 0x14810001 has ID 0x0001 and next offset 0x148.
    Offset = Header >> 20;
    if (Offset < RAS_EXT_CAP_START) {
      return 0;
    }
  }

  return 0;
}

/**
  Reads Length bytes (a multiple of 4) of an extended capability.

  @retval TRUE  The capability exists and was read whole.
**/
STATIC
BOOLEAN
ReadExtCapability (
  IN  EFI_PCI_IO_PROTOCOL  *PciIo,
  IN  UINT16               CapabilityId,
  IN  UINTN                Length,
  OUT UINT8                *Buffer
  )
{
  UINT16  Offset;

  Offset = KroRasFindExtCapability (PciIo, CapabilityId);
  // Rejects a capability whose Length bytes would run past the end of config space: a 68-byte DPC
  // read found at 0xFC0 would end at 0x1004 and is refused.
  if ((Offset == 0) || (Offset + Length > RAS_CONFIG_SPACE_END)) {
    return FALSE;
  }

  return (BOOLEAN)!EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Offset, Length / 4, Buffer));
}

// Fills Node from the saved Header and from capability reads. Each optional group sets its Present
// flag only when its read succeeds, so a flag of 0 with zero fields means the capability is absent
// or unreadable. Fields not written here keep what the caller stored, which is zero from the pool
// in KroRasCollectPciTree.
VOID
KroRasReadNodeRegisters (
  IN     EFI_PCI_IO_PROTOCOL  *PciIo,
  IN     CONST UINT8          *Header,
  IN OUT KRO_RAS_PCI_NODE     *Node
  )
{
  UINT8   Cap;
  UINT8   Block[RAS_AER_CAP_BYTES];
  UINT32  Counter;
  UINT32  Threshold;

  Node->VendorId   = Get16 (Header + PCI_VENDOR_ID_OFFSET);
  Node->DeviceId   = Get16 (Header + PCI_DEVICE_ID_OFFSET);
  Node->RevisionId = Header[PCI_REVISION_ID_OFFSET];
  // The class code is the three bytes at 0x09..0x0B with the base class on top: bytes 0x06, 0x04,
  // 0x00 at 0x0B, 0x0A, 0x09 give 0x060400.
  Node->ClassCode  = ((UINT32)Header[0x0B] << 16) | ((UINT32)Header[0x0A] << 8) | Header[0x09];
  Node->HeaderType = Header[PCI_HEADER_TYPE_OFFSET];
  // Type 0 headers carry subsystem IDs at 0x2C and 0x2E; bridge headers hold bus numbers instead,
  // so only one set is read.
  if ((Node->HeaderType & RAS_HEADER_TYPE_MASK) != RAS_HEADER_TYPE_BRIDGE) {
    Node->SubsystemVendorId = Get16 (Header + 0x2C);
    Node->SubsystemId       = Get16 (Header + 0x2E);
  } else {
    Node->PrimaryBus     = Header[PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET];
    Node->SecondaryBus   = Header[PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET];
    Node->SubordinateBus = Header[PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET];
  }

  Cap = KroRasFindCapability (PciIo, EFI_PCI_CAPABILITY_ID_PCIEXP);
  if (Cap != 0) {
    Node->IsPcie = 1;
    // Zeroed first so any part a clipped read leaves untouched decodes as 0.
    ZeroMem (Block, sizeof (Block));
    //
    // Near the end of the space only what is there is read.
    //
    if (!EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, Cap, MIN (RAS_PCIE_CAP_BYTES, 0x100 - Cap), Block))) {
      Node->PcieRegsPresent = 1;
      Node->PcieCapReg      = Get16 (Block + 0x02);
      Node->DeviceCap       = Get32 (Block + 0x04);
      Node->LinkCap         = Get32 (Block + 0x0C);
      Node->SlotCap         = Get32 (Block + 0x14);
      Node->DeviceCap2      = Get32 (Block + 0x24);
      Node->LinkCap2        = Get32 (Block + 0x2C);
    }
  }

  Cap = KroRasFindCapability (PciIo, EFI_PCI_CAPABILITY_ID_PMI);
  if (Cap != 0) {
    ZeroMem (Block, sizeof (Block));
    if (!EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, Cap, MIN (RAS_PM_CAP_BYTES, 0x100 - Cap), Block))) {
      Node->PmPresent = 1;
      Node->Pmc       = Get16 (Block + 0x02);
      Node->Pmcsr     = Get16 (Block + 0x04);
    }
  }

  // Extended capabilities are searched only for PCI Express functions, since only they have config
  // space above 0x100.
  if (Node->IsPcie != 0) {
    if (ReadExtCapability (PciIo, RAS_EXT_CAP_LANE_ERROR, RAS_LANE_CAP_BYTES, Block)) {
      Node->LaneErrorPresent = 1;
      Node->LaneErrorStatus  = Get32 (Block + 0x08);
    }

    if (ReadExtCapability (PciIo, RAS_EXT_CAP_AER, RAS_AER_CAP_BYTES, Block)) {
      Node->AerPresent            = 1;
      Node->UncorrectableMask     = Get32 (Block + 0x08);
      Node->UncorrectableSeverity = Get32 (Block + 0x0C);
      Node->CorrectableMask       = Get32 (Block + 0x14);
    }

    if (ReadExtCapability (PciIo, RAS_EXT_CAP_SERIAL, RAS_SERIAL_CAP_BYTES, Block)) {
      Node->SerialPresent = 1;
      // The low dword at +4 and the high dword at +8 form the 64-bit serial number.
      Node->SerialNumber  = (UINT64)Get32 (Block + 0x04) | LShiftU64 (Get32 (Block + 0x08), 32);
    }

    if (ReadExtCapability (PciIo, RAS_EXT_CAP_DPC, RAS_DPC_CAP_BYTES, Block)) {
      Node->DpcPresent     = 1;
      Node->DpcCap         = Get16 (Block + 0x04);
      Node->DpcControl     = Get16 (Block + 0x06);
      Node->RpPioMask      = Get32 (Block + 0x10);
      Node->RpPioSeverity  = Get32 (Block + 0x14);
      Node->RpPioSysError  = Get32 (Block + 0x18);
      Node->RpPioException = Get32 (Block + 0x1C);
    }
  }

  // Both the counter read and the threshold read must succeed before the pair is marked present.
  if ((Node->VendorId == RAS_INTEL_VENDOR_ID) && (Node->DeviceId >= RAS_ERROR_COUNTER_FIRST_ID) &&
      (Node->DeviceId <= RAS_ERROR_COUNTER_LAST_ID))
  {
    Counter   = 0;
    Threshold = 0;
    if (!EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, RAS_ERROR_COUNTER_REG, 1, &Counter)) &&
        !EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, RAS_ERROR_THRESHOLD_REG, 1, &Threshold)))
    {
      Node->ErrorCounterPresent = 1;
      Node->ErrorCounter        = Counter;
      Node->ErrorThreshold      = Threshold;
    }
  }
}
