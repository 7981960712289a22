/** @file
  PCIe device inventory: one record per add-in PCI Express endpoint (function
  0 of each card) and the number of records, with the NIC inventory of the
  network cards on the way; afterwards, in legacy boot mode, the UEFI
  network driver images are unloaded.
**/
#include "BmcInventorySyncInternal.h"

#include <IndustryStandard/Pci.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/KroUpdatePciSlotLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Each device record is 52 bytes. The highest offset written is 47, so bytes 48 to 51, and bytes 0
// to 4 below the index, stay zero from the ZeroMem before each record.
#define PCIE_RECORD_SIZE          52
// The count record carries the device count in byte 4; bytes 0 to 3 are sent as zero.
#define PCIE_COUNT_RECORD_SIZE    5
// Sub-command used with KRO_OEM_CMD_INVENTORY for each device record; the count record uses the
// next value.
#define KRO_OEM_SUB_PCIE_DEVICE   0x1D
#define KRO_OEM_SUB_PCIE_COUNT    0x43

//
// Bytes of the PCIe device record.
//
#define PCIE_INDEX          5
// The 16-bit fields at 6, 8, 10, 12 and 14 are stored low byte first by PutUint16, so each takes
// two bytes.
#define PCIE_SLOT           6
#define PCIE_VENDOR         8
#define PCIE_DEVICE         10
#define PCIE_SUB_VENDOR     12
#define PCIE_SUB_DEVICE     14
#define PCIE_BUS            16
#define PCIE_BUS_AGAIN      17
#define PCIE_LINK_WIDTH     18
#define PCIE_LINK_SPEED     19
#define PCIE_SPEED_CODE     20
#define PCIE_MAX_SPEED      21
// The firmware text runs from byte 22 up to byte 41, ending where the class byte starts.
#define PCIE_FIRMWARE       22
#define PCIE_CLASS          42
#define PCIE_SUB_CLASS      43
#define PCIE_PROG_IF        44
#define PCIE_DEV_NUMBER     45
#define PCIE_FN_NUMBER      46
#define PCIE_MAX_WIDTH      47

/// Sub-class of Fibre Channel controllers (class 0x0C).
#define PCI_SUBCLASS_FIBRE_CHANNEL  0x04

// Both offsets are relative to the PCI Express capability found by FindPciCapability, not to the
// start of configuration space.
#define PCIE_LINK_CAP_REG     0x0C
#define PCIE_LINK_STATUS_REG  0x12

/// Functions directly on a root bridge: ACPI node, PCI node and the end.
#define ROOT_BUS_PATH_SIZE    24

// One flag per slot number 0 to 254; larger slot numbers bypass the flags in TakeSlot.
#define SLOT_FLAG_COUNT       255

// These three values are compared with fields of the platform hub data in UnloadNetworkDrivers.
#define NET_DRIVER_KIND_UEFI    2
#define NET_DRIVER_STATE_LOADED 2
#define OPROM_POLICY_LEGACY     2

// Vendor and device ID pair used by the lookup tables and IdIn.
typedef struct {
  UINT16    VendorId;
  UINT16    DeviceId;
} PCI_ID;

/// One record per slot for these cards (their functions appear as cards).
STATIC CONST PCI_ID  mOnePerSlot[] = {
  { 0x8086, 0x37C8 }, { 0x8086, 0x1581 }, { 0x8086, 0x0B30 }, { 0x1172, 0x1001 }
};

/// Functions that are not reported.
STATIC CONST PCI_ID  mHiddenLate[] = {
  { 0x1000, 0xC010 }, { 0x1000, 0xC012 }
};

// Linear scan; a match needs both IDs to be equal, so a vendor match alone returns FALSE.
STATIC
BOOLEAN
IdIn (
  IN CONST PCI_ID  *Table,
  IN UINTN         Count,
  IN UINT16        VendorId,
  IN UINT16        DeviceId
  )
{
  UINTN  Index;

  for (Index = 0; Index < Count; Index++) {
    if ((Table[Index].VendorId == VendorId) && (Table[Index].DeviceId == DeviceId)) {
      return TRUE;
    }
  }

  return FALSE;
}

STATIC
UINT32
ReadCfg (
  IN EFI_PCI_IO_PROTOCOL        *PciIo,
  IN EFI_PCI_IO_PROTOCOL_WIDTH  Width,
  IN UINT32                     Offset
  )
{
  // Value starts at zero, so an 8- or 16-bit read fills only the low bytes and the rest stays
  // zero. The status of Read is not checked.
  UINT32  Value;

  Value = 0;
  PciIo->Pci.Read (PciIo, Width, Offset, 1, &Value);
  return Value;
}

STATIC
VOID
PutUint16 (
  OUT UINT8   *Buffer,
  IN  UINT16  Value
  )
{
  // Little-endian order: 0x1234 becomes 0x34 then 0x12.
  Buffer[0] = (UINT8)Value;
  Buffer[1] = (UINT8)(Value >> 8);
}

/**
  One per slot: TRUE (report) the first time a slot is seen, FALSE after.
  Slots beyond the table are always reported.
**/
STATIC
BOOLEAN
TakeSlot (
  IN OUT UINT8   *Flags,
  IN     UINT16  Slot,
  IN     BOOLEAN Log
  )
{
  // For example, slot 300 returns TRUE on every call, so cards on such slots are never merged into
  // one record.
  if (Slot >= SLOT_FLAG_COUNT) {
    return TRUE;
  }

  if (Log) {
    DEBUG ((DEBUG_INFO, "[Deza] Flag[%d] = 0x%x\n", Slot, Flags[Slot]));
  }

  // The same flag array is shared by the one-per-slot table, the display rule and the accelerator
  // rule. A slot taken by one of them makes the others skip that slot too.
  if (Flags[Slot] != 0) {
    return FALSE;
  }

  Flags[Slot] = 1;
  return TRUE;
}

STATIC
UINT8
SpeedCode (
  IN UINT8  MaxSpeed
  )
{
  // Maps the max link speed field to a code: 1 gives 25, 2 gives 50, 3 gives 80 and 4 gives 96.
  // Any other value, including 0 when no capability was read, also gives 80.
  switch (MaxSpeed) {
    case 1: return 25;
    case 2: return 50;
    case 3: return 80;
    case 4: return 96;
    default: return 80;
  }
}

EFI_STATUS
UpdateX722Link (
  IN     EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN OUT UINT8                     *Record
  )
{
  EFI_STATUS                Status;
  EFI_DEVICE_PATH_PROTOCOL  *Copy;
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  EFI_DEVICE_PATH_PROTOCOL  *Last;
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_HANDLE                Handle;
  EFI_PCI_IO_PROTOCOL       *PciIo;
  UINTN                     Depth;
  UINT8                     Cap;
  UINT16                    LinkStatus;
  UINT32                    LinkCap;

  // Works on a copy because the loop below rewrites end nodes, and the caller's path must stay
  // intact.
  Copy = DuplicateDevicePath (DevicePath);
  if (Copy == NULL) {
    DEBUG ((DEBUG_ERROR, "Duplicate device path failed!\n"));
    return EFI_ABORTED;
  }

  //
  // Up to the port: drop nodes until fewer than four remain.
  //
  do {
    // Each pass cuts the last node and recounts. A path of Acpi/Pci/Pci/Pci/Pci has five nodes:
    // one pass leaves four and loops again, the next leaves three and stops. At least one node is
    // always cut.
    Last = NULL;
    for (Node = Copy; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
      Last = Node;
    }

    // Only reached with an empty path; the loop then exits before Depth is tested.
    if (Last == NULL) {
      break;
    }

    SetDevicePathEndNode (Last);
    Depth = 0;
    for (Node = Copy; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
      Depth++;
    }

    DEBUG ((DEBUG_INFO, "Depth = %d\n", Depth));
  } while (Depth >= 4);

  Remaining = Copy;
  Handle    = NULL;
  // LocateDevicePath returns the handle whose path is the longest prefix of the trimmed copy, so
  // this is the upstream port's handle.
  Status    = gBS->LocateDevicePath (&gEfiDevicePathProtocolGuid, &Remaining, &Handle);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "LocateDevicePath failed: %r\n", Status));
    FreePool (Copy);
    return Status;
  }

  // The copy is no longer needed once the handle is found, on both the success and error paths.
  FreePool (Copy);
  PciIo  = NULL;
  Status = gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  if (EFI_ERROR (Status) || (PciIo == NULL)) {
    Status = EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
    DEBUG ((DEBUG_ERROR, "Handle PciIo Protocol failed: %r\n", Status));
    return Status;
  }

  Cap = FindPciCapability (PciIo, EFI_PCI_CAPABILITY_ID_PCIEXP);
  if (Cap != 0) {
    // In the link status register the low four bits are the current speed and bits 4 to 9 the
    // negotiated width. The capability register uses the same layout for the maxima.
    LinkStatus                = (UINT16)ReadCfg (PciIo, EfiPciIoWidthUint16, Cap + PCIE_LINK_STATUS_REG);
    LinkCap                   = ReadCfg (PciIo, EfiPciIoWidthUint32, Cap + PCIE_LINK_CAP_REG);
    Record[PCIE_LINK_SPEED]   = (UINT8)(LinkStatus & 0xF);
    Record[PCIE_LINK_WIDTH]   = (UINT8)((LinkStatus >> 4) & 0x3F);
    Record[PCIE_MAX_WIDTH]    = (UINT8)((LinkCap >> 4) & 0x3F);
    Record[PCIE_MAX_SPEED]    = (UINT8)(LinkCap & 0xF);
  }

  // If the port has no PCI Express capability, the record keeps the values already written and
  // success is still returned.
  DEBUG ((DEBUG_INFO, "X722DA2 Maxlane = %d\n", Record[PCIE_MAX_WIDTH]));
  return EFI_SUCCESS;
}

EFI_STATUS
UpdateFromUpstreamFunction (
  IN     EFI_HANDLE  Handle,
  IN OUT UINT8       *Record
  )
{
  EFI_STATUS           Status;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINT16               Slot;
  UINTN                Segment;
  UINTN                Bus;
  UINTN                Device;
  UINTN                Function;
  UINT8                Cap;
  UINT8                Width;

  Slot = 0;
  // The return value is ignored; Slot stays 0 if no upstream slot is found.
  GetUpstreamSlotNumber (Handle, &Slot);
  DEBUG ((DEBUG_INFO, "last Slot = %d\n", Slot));
  PciIo  = NULL;
  Status = gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  if (EFI_ERROR (Status) || (PciIo == NULL)) {
    DEBUG ((DEBUG_ERROR, "Open PciIoProtocol Error\n"));
    // Returns before writing anything, so on failure the record keeps all of its own values.
    return EFI_UNSUPPORTED;
  }

  Segment = Bus = Device = Function = 0;
  PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function);
  DEBUG ((DEBUG_INFO, "Segment %x:B%x:D%x:F%x \n", Segment, Bus, Device, Function));
  // Bus, device, function, slot, speeds, widths and programming interface are taken from this
  // other function. Vendor, device and class fields remain those of the caller's record.
  Record[PCIE_BUS]        = (UINT8)Bus;
  Record[PCIE_BUS_AGAIN]  = (UINT8)Bus;
  Record[PCIE_DEV_NUMBER] = (UINT8)Device;
  Record[PCIE_FN_NUMBER]  = (UINT8)Function;
  PutUint16 (Record + PCIE_SLOT, Slot);
  Cap = FindPciCapability (PciIo, EFI_PCI_CAPABILITY_ID_PCIEXP);
  if (Cap != 0) {
    Record[PCIE_MAX_SPEED] = (UINT8)(ReadCfg (PciIo, EfiPciIoWidthUint32, Cap + PCIE_LINK_CAP_REG) & 0xF);
  }

  Record[PCIE_PROG_IF] = (UINT8)ReadCfg (PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET);
  // The class and sub-class tested here are the ones already in the caller's record, not read from
  // this handle.
  if ((Record[PCIE_CLASS] == PCI_CLASS_SERIAL) && (Record[PCIE_SUB_CLASS] == PCI_SUBCLASS_FIBRE_CHANNEL)) {
    GetNicFirmwareVersion (Handle, (CHAR8 *)(Record + PCIE_FIRMWARE));
  }

  Width = 0;
  GetUpstreamLinkWidth (Handle, &Width);
  Record[PCIE_LINK_WIDTH] = Width;
  if (Cap != 0) {
    Record[PCIE_LINK_SPEED] = (UINT8)(ReadCfg (PciIo, EfiPciIoWidthUint16, Cap + PCIE_LINK_STATUS_REG) & 0xF);
  }

  Record[PCIE_MAX_WIDTH] = GetPCIeMaxLane (PciIo);
  return EFI_SUCCESS;
}

VOID
UpdatePciDeviceInfo (
  VOID
  )
{
  EFI_STATUS                Status;
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  EFI_PCI_IO_PROTOCOL       *PciIo;
  UINTN                     Segment;
  UINTN                     Bus;
  UINTN                     Device;
  UINTN                     Function;
  UINT8                     HeaderType;
  UINT8                     Cap;
  UINT8                     DeviceIndex;
  UINT16                    Slot;
  UINT16                    NextSlot;
  UINT16                    VendorId;
  UINT16                    DeviceId;
  UINT16                    SubVendorId;
  UINT16                    SubDeviceId;
  UINT32                    ClassCode;
  UINT8                     Width;
  BOOLEAN                   HideSameSlot;
  UINT16                    HiddenSlot;
  CHAR16                    *Text;
  UINT8                     SlotFlags[SLOT_FLAG_COUNT];
  UINT8                     Record[PCIE_RECORD_SIZE];
  UINT8                     CountRecord[PCIE_COUNT_RECORD_SIZE];

  // Slot flags start clear for every call, so the one-per-slot rules apply within a single scan
  // only.
  ZeroMem (SlotFlags, sizeof (SlotFlags));
  CheckIfMellanoxMacDpExist ();
  Handles = NULL;
  Count   = 0;
  Status  = gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    // Without any PCI I/O handles, no device records and no count record are sent.
    return;
  }

  // DeviceIndex is both the record index and the final count. Being UINT8, it wraps to 0 after 255
  // records.
  DeviceIndex  = 0;
  HideSameSlot = FALSE;
  HiddenSlot   = 0;
  for (Index = 0; Index < Count; Index++) {
    Path   = NULL;
    Status = gBS->OpenProtocol (
                    Handles[Index],
                    &gEfiDevicePathProtocolGuid,
                    (VOID **)&Path,
                    gImageHandle,
                    NULL,
                    EFI_OPEN_PROTOCOL_GET_PROTOCOL
                    );
    // Paths of 24 bytes or less are skipped, treating them as functions directly on a root bridge.
    if (EFI_ERROR (Status) || (Path == NULL) || (GetDevicePathSize (Path) <= ROOT_BUS_PATH_SIZE)) {
      continue;
    }

    PciIo = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) || (PciIo == NULL)) {
      continue;
    }

    Segment = Bus = Device = Function = 0;
    // Only function 0 is reported, so a multi-function card yields one record unless its other
    // functions appear under other device numbers.
    if (EFI_ERROR (PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function)) || (Function != 0)) {
      continue;
    }

    HeaderType = (UINT8)ReadCfg (PciIo, EfiPciIoWidthUint8, PCI_HEADER_TYPE_OFFSET);
    Cap        = FindPciCapability (PciIo, EFI_PCI_CAPABILITY_ID_PCIEXP);
    // Bridges (any header layout other than a plain device) and functions without a PCI Express
    // capability are skipped. Cap is known to be nonzero from here on.
    if (((HeaderType & HEADER_LAYOUT_CODE) != HEADER_TYPE_DEVICE) || (Cap == 0)) {
      continue;
    }

    Text = ConvertDevicePathToText (Path, FALSE, FALSE);
    DEBUG ((DEBUG_INFO, "Handle %p: %s\n", Handles[Index], (Text != NULL) ? Text : (CHAR16 *)u"?"));
    if (Text != NULL) {
      FreePool (Text);
    }

    DEBUG ((DEBUG_INFO, "Segment %x:B%x:D%x:F%x \n", Segment, Bus, Device, Function));
    ZeroMem (Record, sizeof (Record));
    Record[PCIE_INDEX] = DeviceIndex;

    Slot = 0;
    GetUpstreamSlotNumber (Handles[Index], &Slot);
    VendorId    = (UINT16)ReadCfg (PciIo, EfiPciIoWidthUint16, PCI_VENDOR_ID_OFFSET);
    DeviceId    = (UINT16)ReadCfg (PciIo, EfiPciIoWidthUint16, PCI_DEVICE_ID_OFFSET);
    DEBUG ((DEBUG_ERROR, "VID = 0x%x, DID = 0x%x\n", VendorId, DeviceId));
    SubVendorId = (UINT16)ReadCfg (PciIo, EfiPciIoWidthUint16, PCI_SUBSYSTEM_VENDOR_ID_OFFSET);
    SubDeviceId = (UINT16)ReadCfg (PciIo, EfiPciIoWidthUint16, PCI_SUBSYSTEM_ID_OFFSET);
    DEBUG ((DEBUG_ERROR, "SubVID = 0x%x, SubDID = 0x%x\n", SubVendorId, SubDeviceId));

    //
    // Device rules, in order.
    //
    if ((VendorId == 0x8086) && (DeviceId == 0x37CC)) {
      continue;
    }

    // Hiding mode skips every following handle on the same slot. The first handle on another slot
    // ends the mode and is processed normally. The check runs before the trigger below, so the
    // triggering device itself is still reported.
    if (HideSameSlot) {
      if (Slot == HiddenSlot) {
        continue;
      }

      HideSameSlot = FALSE;
    }

    if ((VendorId == 0x19E5) && (DeviceId == 0x3559)) {
      HideSameSlot = TRUE;
      HiddenSlot   = Slot;
    }

    if ((VendorId == 0x19E5) && (DeviceId == 0x3536)) {
      continue;
    }

    // This card takes the slot of the next handle in the buffer. If that lookup fails, NextSlot
    // keeps the card's own slot. The last handle has no neighbour and keeps its own slot.
    if ((VendorId == 0xCABC) && (DeviceId == 0x0100) && (Index + 1 < Count)) {
      NextSlot = Slot;
      GetUpstreamSlotNumber (Handles[Index + 1], &NextSlot);
      Slot = NextSlot;
    }

    if ((VendorId == 0x8086) && (DeviceId == 0x490D)) {
      continue;
    }

    // For cards in the one-per-slot table, only the first handle seen on each slot gets a record;
    // later ones return FALSE from TakeSlot and are dropped.
    if (IdIn (mOnePerSlot, ARRAY_SIZE (mOnePerSlot), VendorId, DeviceId) && !TakeSlot (SlotFlags, Slot, TRUE)) {
      continue;
    }

    if (IdIn (mHiddenLate, ARRAY_SIZE (mHiddenLate), VendorId, DeviceId)) {
      continue;
    }

    PutUint16 (Record + PCIE_SLOT, Slot);
    PutUint16 (Record + PCIE_VENDOR, VendorId);
    PutUint16 (Record + PCIE_DEVICE, DeviceId);
    PutUint16 (Record + PCIE_SUB_VENDOR, SubVendorId);
    PutUint16 (Record + PCIE_SUB_DEVICE, SubDeviceId);
    Record[PCIE_BUS]       = (UINT8)Bus;
    Record[PCIE_BUS_AGAIN] = (UINT8)Bus;
    // Max speed comes from the capability register; the link status read further down gives the
    // current speed.
    Record[PCIE_MAX_SPEED] = (UINT8)(ReadCfg (PciIo, EfiPciIoWidthUint32, Cap + PCIE_LINK_CAP_REG) & 0xF);

    // Offset +2 is the base class, +1 the sub-class and +0 the programming interface.
    ClassCode          = ReadCfg (PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET + 2);
    Record[PCIE_CLASS] = (UINT8)ClassCode;
    DEBUG ((DEBUG_INFO, "PCI CLASS NETWORK %x\n", ClassCode));
    // Network cards also feed the NIC inventory with the chosen slot. Display controllers are
    // reported once per slot, sharing flags with the other one-per-slot rules.
    if (ClassCode == PCI_CLASS_NETWORK) {
      UpdateNicInfo (Handles[Index], Slot);
      GetNicFirmwareVersion (Handles[Index], (CHAR8 *)(Record + PCIE_FIRMWARE));
    } else if ((ClassCode == PCI_CLASS_DISPLAY) && !TakeSlot (SlotFlags, Slot, FALSE)) {
      continue;
    }

    Record[PCIE_SUB_CLASS] = (UINT8)ReadCfg (PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET + 1);
    Record[PCIE_PROG_IF]   = (UINT8)ReadCfg (PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET);
    if ((ClassCode == PCI_CLASS_SERIAL) && (Record[PCIE_SUB_CLASS] == PCI_SUBCLASS_FIBRE_CHANNEL)) {
      GetNicFirmwareVersion (Handles[Index], (CHAR8 *)(Record + PCIE_FIRMWARE));
    }

    Record[PCIE_LINK_SPEED] = (UINT8)(ReadCfg (PciIo, EfiPciIoWidthUint16, Cap + PCIE_LINK_STATUS_REG) & 0xF);
    Width                   = 0;
    GetUpstreamLinkWidth (Handles[Index], &Width);
    Record[PCIE_LINK_WIDTH] = Width;
    Record[PCIE_DEV_NUMBER] = (UINT8)Device;
    Record[PCIE_FN_NUMBER]  = (UINT8)Function;
    Record[PCIE_MAX_WIDTH]  = GetPCIeMaxLane (PciIo);

    // For this exact ID and subsystem combination, the link fields are replaced with the values of
    // the upstream port found by trimming the device path.
    if ((VendorId == 0x8086) && (DeviceId == 0x37D0) && (SubVendorId == 0x8086) && (SubDeviceId == 0x0002)) {
      DEBUG ((DEBUG_ERROR, "The Card is x722DA2\n"));
      UpdateX722Link (Path, Record);
    }

    DEBUG ((DEBUG_INFO, "MaxLane = %d\n", Record[PCIE_MAX_WIDTH]));

    //
    // The accelerator's function shows up after two functions of its own
    // card; without both neighbours the rule does not apply.
    //
    if ((VendorId == 0x19E5) && (DeviceId == 0xD100) && (SubVendorId == 0x0200) && (SubDeviceId == 0x0100) &&
        (Index >= 2))
    {
      // The slot comes from the handle just before this one, while the other fields come from the
      // handle two before it. The Index >= 2 guard keeps both within the buffer.
      NextSlot = 0;
      GetUpstreamSlotNumber (Handles[Index - 1], &NextSlot);
      // Drops the record if that neighbour's slot was already claimed.
      if (!TakeSlot (SlotFlags, NextSlot, FALSE)) {
        continue;
      }

      // Its status is ignored; on failure the record keeps this function's own values.
      UpdateFromUpstreamFunction (Handles[Index - 2], Record);
      DEBUG ((DEBUG_INFO, "Atlas300GPU MaxLane = %d\n", Record[PCIE_MAX_WIDTH]));
    }

    // Computed last so that it reflects any max speed replaced by the special-card rules above.
    Record[PCIE_SPEED_CODE] = SpeedCode (Record[PCIE_MAX_SPEED]);
    // The send status is only logged; DeviceIndex advances even if the send fails.
    Status                  = KroSendOemRequestCached (KRO_OEM_CMD_INVENTORY, KRO_OEM_SUB_PCIE_DEVICE, Record, sizeof (Record));
    DEBUG ((DEBUG_INFO, "Update PciInfo to BMC %r\n", Status));
    DeviceIndex++;
  }

  FreePool (Handles);
  DEBUG ((DEBUG_INFO, "PciDeviceCount %d\n", DeviceIndex));
  ZeroMem (CountRecord, sizeof (CountRecord));
  // The count is sent even when it is zero, so an empty scan still reports zero devices.
  CountRecord[4] = DeviceIndex;
  Status         = KroSendOemRequestCached (KRO_OEM_CMD_INVENTORY, KRO_OEM_SUB_PCIE_COUNT, CountRecord, sizeof (CountRecord));
  DEBUG ((DEBUG_INFO, "Update PciCountInfo to BMC %r\n", Status));
}

VOID
UnloadNetworkDrivers (
  VOID
  )
{
  PLATFORM_HUB_DATA  *Hub;
  UINTN              Index;
  EFI_STATUS         Status;
  EFI_HANDLE         Image;

  // Without hub data there is nothing to unload.
  Hub = GetPlatformHubData ();
  if (Hub == NULL) {
    return;
  }

  for (Index = 0; Index < Hub->NetDriverCount; Index++) {
    // The policy test does not depend on Index, so unless the first policy entry is legacy, no
    // image is unloaded. Otherwise only loaded drivers of the UEFI kind are unloaded.
    if ((Hub->NetDriver[Index].Kind != NET_DRIVER_KIND_UEFI) ||
        (Hub->NetDriver[Index].State != NET_DRIVER_STATE_LOADED) ||
        (Hub->OpRomPolicy[0] != OPROM_POLICY_LEGACY))
    {
      continue;
    }

    Image  = Hub->NetDriver[Index].ImageHandle;
    Status = gBS->UnloadImage (Image);
    DEBUG ((DEBUG_INFO, "Unload Network Driver Handle %p Status %r\n", Image, Status));
    // A failed unload is retried exactly once; the result of the retry is only logged.
    if (EFI_ERROR (Status)) {
      Status = gBS->UnloadImage (Image);
      DEBUG ((DEBUG_INFO, "Try Again Unload Network Driver Handle %p Status %r\n", Image, Status));
    }
  }
}
