/** @file
  PCI slot library: parent handles by device path, capability walks, the
  physical slot number from Slot Capabilities, link widths and MAC-address
  device path nodes.
**/
#include <Uefi.h>
#include <IndustryStandard/Pci.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/KroUpdatePciSlotLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

//
// A capability list lives in bytes 0x40..0xFF: at most 48 dword-aligned
// entries. A longer walk is a list that points back into itself.
//
#define KRO_PCI_CAP_MAX_STEPS  48

#define KRO_PCIE_CAPABILITIES_REG  0x02
#define KRO_PCIE_LINK_CAP_REG      0x0C
#define KRO_PCIE_LINK_STATUS_REG   0x12
#define KRO_PCIE_SLOT_CAP_REG      0x14
#define KRO_PCIE_SLOT_IMPLEMENTED  BIT8

typedef struct {
  UINT16    VendorId;
  UINT16    DeviceId;
  UINT16    SubVendorId;
  UINT16    SubDeviceId;
  UINT8     HeaderType;
} KRO_PCI_IDS;

STATIC
EFI_STATUS
ReadConfig (
  IN  EFI_PCI_IO_PROTOCOL        *PciIo,
  IN  EFI_PCI_IO_PROTOCOL_WIDTH  Width,
  IN  UINT32                     Offset,
  OUT VOID                       *Buffer
  )
{
  return PciIo->Pci.Read (PciIo, Width, Offset, 1, Buffer);
}

UINT8
EFIAPI
FindPciCapability (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT8                CapabilityId
  )
{
  UINT8   Pointer;
  UINT16  Header;
  UINTN   Steps;

  if (PciIo == NULL) {
    return 0;
  }

  Pointer = 0;
  if (EFI_ERROR (ReadConfig (PciIo, EfiPciIoWidthUint8, PCI_CAPBILITY_POINTER_OFFSET, &Pointer))) {
    return 0;
  }

  for (Steps = 0; Steps < KRO_PCI_CAP_MAX_STEPS; Steps++) {
    if ((Pointer < 0x40) || ((Pointer & 0x3) != 0)) {
      return 0;
    }

    Header = 0;
    if (EFI_ERROR (ReadConfig (PciIo, EfiPciIoWidthUint16, Pointer, &Header))) {
      return 0;
    }

    if ((UINT8)(Header & 0xFF) == CapabilityId) {
      return Pointer;
    }

    Pointer = (UINT8)(Header >> 8);
  }

  DEBUG ((DEBUG_ERROR, "FindPciCapability: capability list loops, stopped after %d entries\n", KRO_PCI_CAP_MAX_STEPS));
  return 0;
}

UINT16
EFIAPI
GetSlotNumberFromSlotCap (
  IN EFI_PCI_IO_PROTOCOL  *PciIo
  )
{
  UINT8   Cap;
  UINT32  SlotCap;

  Cap = FindPciCapability (PciIo, EFI_PCI_CAPABILITY_ID_PCIEXP);
  if (Cap == 0) {
    return KRO_PCI_SLOT_NONE;
  }

  SlotCap = 0;
  if (EFI_ERROR (ReadConfig (PciIo, EfiPciIoWidthUint32, Cap + KRO_PCIE_SLOT_CAP_REG, &SlotCap))) {
    return KRO_PCI_SLOT_NONE;
  }

  return (UINT16)((SlotCap >> 19) & 0xFF);
}

UINT8
EFIAPI
GetPCIeMaxLane (
  IN EFI_PCI_IO_PROTOCOL  *PciIo
  )
{
  UINT8   Cap;
  UINT32  LinkCap;

  DEBUG ((DEBUG_ERROR, "GetPCIeMaxLane Start\n"));
  Cap = FindPciCapability (PciIo, EFI_PCI_CAPABILITY_ID_PCIEXP);
  if (Cap == 0) {
    return 0;
  }

  LinkCap = 0;
  if (EFI_ERROR (ReadConfig (PciIo, EfiPciIoWidthUint32, Cap + KRO_PCIE_LINK_CAP_REG, &LinkCap))) {
    return 0;
  }

  return (UINT8)((LinkCap >> 4) & 0x3F);
}

EFI_STATUS
EFIAPI
GetParentHandle (
  IN  EFI_HANDLE  Handle,
  OUT EFI_HANDLE  *ParentHandle
  )
{
  EFI_STATUS                Status;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  EFI_DEVICE_PATH_PROTOCOL  *Copy;
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  EFI_DEVICE_PATH_PROTOCOL  *Last;
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_HANDLE                Found;
  CHAR16                    *Text;

  if ((Handle == NULL) || (ParentHandle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  DevicePath = NULL;
  Status     = gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
  if (EFI_ERROR (Status) || (DevicePath == NULL)) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }

  Text = ConvertDevicePathToText (DevicePath, FALSE, FALSE);
  DEBUG ((DEBUG_INFO, "Handle %p, %s\n", Handle, (Text != NULL) ? Text : (CHAR16 *)u"?"));
  if (Text != NULL) {
    FreePool (Text);
  }

  Copy = DuplicateDevicePath (DevicePath);
  if ((Copy == NULL) || IsDevicePathEnd (Copy)) {
    if (Copy != NULL) {
      FreePool (Copy);
    }

    return EFI_ABORTED;
  }

  Status = EFI_NOT_FOUND;
  while (!IsDevicePathEnd (Copy)) {
    //
    // Cut the last node. DuplicateDevicePath checked the path, so every
    // node is at least a header long and the walk ends at the end node.
    //
    Last = Copy;
    for (Node = Copy; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
      Last = Node;
    }

    SetDevicePathEndNode (Last);
    if (IsDevicePathEnd (Copy)) {
      Status = EFI_NOT_FOUND;
      break;
    }

    Remaining = Copy;
    Found     = NULL;
    Status    = gBS->LocateDevicePath (&gEfiDevicePathProtocolGuid, &Remaining, &Found);
    if (!EFI_ERROR (Status)) {
      //
      // A handle is never its own parent: one whose path holds a second
      // instance matches its own first instance once the rest is cut.
      //
      if ((Found != NULL) && (Found != Handle) && IsDevicePathEnd (Remaining)) {
        *ParentHandle = Found;
        break;
      }

      Status = EFI_NOT_FOUND;
    }
  }

  FreePool (Copy);
  return Status;
}

STATIC
BOOLEAN
ReadIds (
  IN  EFI_PCI_IO_PROTOCOL  *PciIo,
  OUT KRO_PCI_IDS          *Ids
  )
{
  ZeroMem (Ids, sizeof (*Ids));
  return (BOOLEAN)(!EFI_ERROR (ReadConfig (PciIo, EfiPciIoWidthUint16, PCI_VENDOR_ID_OFFSET, &Ids->VendorId)) &&
                   !EFI_ERROR (ReadConfig (PciIo, EfiPciIoWidthUint16, PCI_DEVICE_ID_OFFSET, &Ids->DeviceId)) &&
                   !EFI_ERROR (ReadConfig (PciIo, EfiPciIoWidthUint16, PCI_SUBSYSTEM_VENDOR_ID_OFFSET, &Ids->SubVendorId)) &&
                   !EFI_ERROR (ReadConfig (PciIo, EfiPciIoWidthUint16, PCI_SUBSYSTEM_ID_OFFSET, &Ids->SubDeviceId)) &&
                   !EFI_ERROR (ReadConfig (PciIo, EfiPciIoWidthUint8, PCI_HEADER_TYPE_OFFSET, &Ids->HeaderType)));
}

STATIC
UINT16
ReadPcieCapabilities (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  OUT BOOLEAN             *HasCap
  )
{
  UINT8   Cap;
  UINT16  Value;

  Value   = 0;
  Cap     = FindPciCapability (PciIo, EFI_PCI_CAPABILITY_ID_PCIEXP);
  *HasCap = (BOOLEAN)(Cap != 0);
  if ((Cap != 0) && EFI_ERROR (ReadConfig (PciIo, EfiPciIoWidthUint16, Cap + KRO_PCIE_CAPABILITIES_REG, &Value))) {
    *HasCap = FALSE;
    Value   = 0;
  }

  return Value;
}

//
// Ports of switches that sit on add-in cards (risers): their slot registers
// say nothing about the chassis slot.
//
STATIC
BOOLEAN
IsCardSwitchPort (
  IN CONST KRO_PCI_IDS  *Ids
  )
{
  if (Ids->VendorId == 0x10B5) {
    if (((Ids->DeviceId == 0x8624) || (Ids->DeviceId == 0x8732)) &&
        (Ids->SubVendorId == 0) && (Ids->SubDeviceId == 0))
    {
      return TRUE;
    }

    if (Ids->DeviceId == 0x8747) {
      return TRUE;
    }
  }

  return (BOOLEAN)((Ids->VendorId == 0x11F8) && (Ids->DeviceId == 0x8532) &&
                   (Ids->SubVendorId == 0x09FF) && (Ids->SubDeviceId == 0));
}

//
// One step up: the parent's handle and PCI I/O (NULL when the parent is no
// PCI function). FALSE when there is no parent.
//
STATIC
BOOLEAN
NextPciParent (
  IN OUT EFI_HANDLE           *Current,
  OUT    EFI_PCI_IO_PROTOCOL  **ParentPciIo
  )
{
  EFI_HANDLE  Parent;

  Parent = NULL;
  if (EFI_ERROR (GetParentHandle (*Current, &Parent))) {
    return FALSE;
  }

  DEBUG ((DEBUG_INFO, "Childe %p, Parent %p\n", *Current, Parent));
  *ParentPciIo = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Parent, &gEfiPciIoProtocolGuid, (VOID **)ParentPciIo))) {
    *ParentPciIo = NULL;
  }

  *Current = Parent;
  return TRUE;
}

VOID
EFIAPI
GetUpstreamSlotNumber (
  IN  EFI_HANDLE  Handle,
  OUT UINT16      *SlotNumber
  )
{
  UINT16               Slot;
  BOOLEAN              BridgeSeen;
  EFI_HANDLE           Current;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  KRO_PCI_IDS          Ids;
  UINT16               PcieCaps;
  BOOLEAN              HasCap;

  if ((Handle == NULL) || (SlotNumber == NULL)) {
    return;
  }

  Slot       = KRO_PCI_SLOT_NONE;
  BridgeSeen = FALSE;
  Current    = Handle;
  //
  // Every step takes a shorter device path (a parent is never the handle
  // itself, and at most once another handle with the same first instance),
  // so the walk ends at the root bridge.
  //
  while (NextPciParent (&Current, &PciIo)) {
    if (PciIo == NULL) {
      continue;
    }

    if (!ReadIds (PciIo, &Ids)) {
      continue;
    }

    DEBUG ((DEBUG_ERROR, "VID: 0x%x, DID: 0x%x, SubVID: 0x%x, SubDID: 0x%x\n", Ids.VendorId, Ids.DeviceId, Ids.SubVendorId, Ids.SubDeviceId));
    DEBUG ((DEBUG_ERROR, "HT: 0x%x\n", Ids.HeaderType));
    PcieCaps = ReadPcieCapabilities (PciIo, &HasCap);
    DEBUG ((DEBUG_ERROR, "SlotNumEx = %d\n", GetSlotNumberFromSlotCap (PciIo)));

    if (((Ids.HeaderType & 0x7F) == 0) || IsCardSwitchPort (&Ids)) {
      continue;
    }

    if (HasCap && ((PcieCaps & KRO_PCIE_SLOT_IMPLEMENTED) != 0)) {
      Slot = GetSlotNumberFromSlotCap (PciIo);
      DEBUG ((DEBUG_ERROR, "SlotNum = %d\n", Slot));
      if ((Slot != 0) && (Slot != KRO_PCI_SLOT_NONE)) {
        break;
      }
    }

    BridgeSeen = TRUE;
  }

  if ((Slot != KRO_PCI_SLOT_NONE) && (Slot != 0)) {
    *SlotNumber = Slot;
  } else if (BridgeSeen) {
    *SlotNumber = 0;
  }
}

VOID
EFIAPI
GetUpstreamLinkWidth (
  IN  EFI_HANDLE  Handle,
  OUT UINT8       *LinkWidth
  )
{
  EFI_HANDLE           Current;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  KRO_PCI_IDS          Ids;
  UINT8                Cap;
  UINT16               LinkStatus;

  if ((Handle == NULL) || (LinkWidth == NULL)) {
    return;
  }

  *LinkWidth = 0;
  Current    = Handle;
  while (NextPciParent (&Current, &PciIo)) {
    if ((PciIo == NULL) || !ReadIds (PciIo, &Ids)) {
      continue;
    }

    DEBUG ((DEBUG_ERROR, "VID: 0x%x, DID: 0x%x, SubVID: 0x%x, SubDID: 0x%x\n", Ids.VendorId, Ids.DeviceId, Ids.SubVendorId, Ids.SubDeviceId));
    if ((Ids.HeaderType & 0x7F) == 0) {
      continue;
    }

    if ((Ids.VendorId == 0x10B5) && (Ids.DeviceId == 0x8624) && (Ids.SubVendorId == 0) && (Ids.SubDeviceId == 0)) {
      continue;
    }

    Cap        = FindPciCapability (PciIo, EFI_PCI_CAPABILITY_ID_PCIEXP);
    LinkStatus = 0;
    if ((Cap != 0) && !EFI_ERROR (ReadConfig (PciIo, EfiPciIoWidthUint16, Cap + KRO_PCIE_LINK_STATUS_REG, &LinkStatus))) {
      if (((LinkStatus >> 4) & 0x3F) != 0) {
        *LinkWidth = (UINT8)((LinkStatus >> 4) & 0x3F);
      }
    }

    break;
  }
}

BOOLEAN
EFIAPI
GetMacAddressFromDevicePath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *Node,
  OUT UINT8                     *MacAddr
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Last;
  UINTN                     Length;

  if (Node == NULL) {
    DebugAssert ("KroUpdatePciSlotLib", __LINE__, "Node != ((void *) 0)");
    return FALSE;
  }

  if (MacAddr == NULL) {
    DebugAssert ("KroUpdatePciSlotLib", __LINE__, "MacAddr != ((void *) 0)");
    return FALSE;
  }

  //
  // A node shorter than its header would never advance: such a path is
  // malformed and holds no MAC address.
  //
  Last = NULL;
  while (!IsDevicePathEnd (Node)) {
    Length = DevicePathNodeLength (Node);
    if (Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }

    Last = Node;
    Node = NextDevicePathNode (Node);
  }

  if ((Last == NULL) || (DevicePathType (Last) != MESSAGING_DEVICE_PATH) ||
      (DevicePathSubType (Last) != MSG_MAC_ADDR_DP))
  {
    return FALSE;
  }

  //
  // The node must carry all 32 address bytes (and the interface type).
  //
  if (DevicePathNodeLength (Last) < sizeof (MAC_ADDR_DEVICE_PATH)) {
    return FALSE;
  }

  CopyMem (MacAddr, ((MAC_ADDR_DEVICE_PATH *)Last)->MacAddress.Addr, KRO_MAC_ADDRESS_BYTES);
  return TRUE;
}
