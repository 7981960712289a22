/** @file
  Slot descriptions of the PCI resource report.
**/
#include <Uefi.h>
#include <IndustryStandard/Pci.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/KroRasSlotDescLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

//
// A capability list lives in bytes 0x40..0xFF: at most 48 entries.
//
#define RAS_CAP_MAX_STEPS        48
// Sixty bytes is the whole capability up to and including the Slot Capabilities register at offset
// 0x14..0x17.
#define RAS_PCIE_CAP_BYTES       60
// Bit 8 of this PCI Express Capabilities register is Slot Implemented; without it the Slot
// Capabilities register has no meaning.
#define RAS_PCIE_CAPS_REG        0x02
// Bits 31:19 of this register hold the physical slot number.
#define RAS_PCIE_SLOT_CAP_REG    0x14
#define RAS_SLOT_IMPLEMENTED     BIT8

// A device path of this depth or less is treated as a function on a root bridge's own bus.
#define RAS_ROOT_DEPTH           2
#define RAS_DEPTH_LEVELS         3
// A topology item's slot byte of 0xFF means the item names no slot.
#define RAS_SLOT_NONE_BYTE       0xFF

// Filled by the first GetIioTopologyItem call that gets a non-NULL result and reused after that.
STATIC PLATFORM_HUB_DATA  *mRasHubData = NULL;

// Walks the capability list for the PCI Express capability and returns the physical slot number
// from its Slot Capabilities register, or SlotNumberUnavailable.
UINT16
EFIAPI
KroRasGetSlotNumber (
  IN EFI_PCI_IO_PROTOCOL  *PciIo
  )
{
  UINT8   Pointer;
  UINT16  Header;
  UINTN   Steps;
  UINT8   Cap[RAS_PCIE_CAP_BYTES];
  UINT16  Caps;
  UINT32  SlotCap;

  // A NULL PciIo or a failed read leaves Pointer at 0, so the walk below does not run.
  Pointer = 0;
  if ((PciIo == NULL) ||
      EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, PCI_CAPBILITY_POINTER_OFFSET, 1, &Pointer)))
  {
    Pointer = 0;
  }

  // The step bound stops a list that loops back on itself. Any pointer at or below 0x34, including
  // the 0 that ends the list, stops the walk.
  for (Steps = 0; (Steps < RAS_CAP_MAX_STEPS) && (Pointer > PCI_CAPBILITY_POINTER_OFFSET); Steps++) {
    Header = 0;
    // A pointer that is not 4-byte aligned stops the walk before it reads anything.
    if (((Pointer & 0x3) != 0) || EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, Pointer, 1, &Header))) {
      break;
    }

    if ((Header & 0xFF) == EFI_PCI_CAPABILITY_ID_PCIEXP) {
      break;
    }

    // The next pointer is in the high byte. Header is cleared so that when the loop ends by its
    // own condition, the check after it does not see an ID from an earlier step.
    Pointer = (UINT8)(Header >> 8);
    Header  = 0;
  }

  if ((Header & 0xFF) != EFI_PCI_CAPABILITY_ID_PCIEXP) {
    DEBUG ((DEBUG_ERROR, "KroRasGetSlotNumber: Get Pcie capability fail \n"));
    return SlotNumberUnavailable;
  }

  //
  // The capability is at most 0x3C bytes long; near the end of the space
  // only what is there is read.
  //
  ZeroMem (Cap, sizeof (Cap));
  // For example, Pointer 0xE0 reads MIN(60, 0x20) = 32 bytes. The bytes not read stay zero, so the
  // Slot Implemented bit or the slot number then reads as 0.
  if (EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, Pointer, MIN (RAS_PCIE_CAP_BYTES, 0x100 - Pointer), Cap))) {
    return SlotNumberUnavailable;
  }

  Caps = (UINT16)(Cap[RAS_PCIE_CAPS_REG] | (Cap[RAS_PCIE_CAPS_REG + 1] << 8));
  if ((Caps & RAS_SLOT_IMPLEMENTED) == 0) {
    return SlotNumberUnavailable;
  }

  SlotCap = (UINT32)Cap[RAS_PCIE_SLOT_CAP_REG] | ((UINT32)Cap[RAS_PCIE_SLOT_CAP_REG + 1] << 8) |
            ((UINT32)Cap[RAS_PCIE_SLOT_CAP_REG + 2] << 16) | ((UINT32)Cap[RAS_PCIE_SLOT_CAP_REG + 3] << 24);
  // For example, SlotCap 0x00280000 >> 19 gives slot 5. The 13-bit result always fits in UINT16.
  return (UINT16)(SlotCap >> 19);
}

// Counts the nodes before the end node and caps the count at 255. A node shorter than a node
// header also stops the count, so a damaged path cannot make the walk loop forever.
UINT8
EFIAPI
GetDevicePathDepth (
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  UINT8  Depth;

  Depth = 0;
  while ((DevicePath != NULL) && !IsDevicePathEnd (DevicePath) && (Depth < MAX_UINT8) &&
         (DevicePathNodeLength (DevicePath) >= sizeof (EFI_DEVICE_PATH_PROTOCOL)))
  {
    Depth++;
    DevicePath = NextDevicePathNode (DevicePath);
  }

  return Depth;
}

// Cuts the path in place to its first Depth nodes. It fails only when the path is shorter than
// Depth.
EFI_STATUS
EFIAPI
KroRasTruncateDevicePathByDepth (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN     UINT8                     Depth
  )
{
  UINT8                     Current;
  UINT8                     Index;
  EFI_DEVICE_PATH_PROTOCOL  *Node;

  DEBUG ((DEBUG_INFO, "KroRasTruncateDevicePathByDepth Expected: %d\n", Depth));
  Current = GetDevicePathDepth (DevicePath);
  if (Current < Depth) {
    DEBUG ((DEBUG_INFO, "KroRasTruncateDevicePathByDepth expected depth bigger than pDevicePath\n"));
    return EFI_INVALID_PARAMETER;
  }

  if (Current == Depth) {
    return EFI_SUCCESS;
  }

  Node = DevicePath;
  // The node after the first Depth nodes is overwritten with an end node. The caller's buffer
  // keeps its size, and only the visible path gets shorter.
  for (Index = 0; Index < Depth; Index++) {
    Node = NextDevicePathNode (Node);
  }

  SetDevicePathEndNode (Node);
  DEBUG ((DEBUG_INFO, "KroRasTruncateDevicePathByDepth truncateed: %d\n", GetDevicePathDepth (DevicePath)));
  return EFI_SUCCESS;
}

// Returns the PCI I/O protocol of the handle found for the path, or NULL.
EFI_PCI_IO_PROTOCOL *
EFIAPI
LocatePciIoByDevicePath (
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_HANDLE                Handle;
  EFI_PCI_IO_PROTOCOL       *PciIo;

  Remaining = DevicePath;
  Handle    = NULL;
  // LocateDevicePath matches the longest leading part of the path whose handle has PCI I/O. The
  // protocol returned can therefore belong to an ancestor of the full path.
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiPciIoProtocolGuid, &Remaining, &Handle))) {
    return NULL;
  }

  PciIo = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo))) {
    return NULL;
  }

  return PciIo;
}

// Returns the first enabled topology item whose segment matches and whose bus range [BusBase,
// BusLimit] contains Bus, or NULL.
PLATFORM_HUB_IIO_ITEM *
EFIAPI
GetIioTopologyItem (
  IN UINT8  Segment,
  IN UINT8  Bus
  )
{
  PLATFORM_HUB_IIO_ITEM  *Item;
  UINTN                  Count;
  UINTN                  Index;

  // A NULL result is not kept, so the next call tries again.
  if (mRasHubData == NULL) {
    mRasHubData = GetPlatformHubData ();
    if (mRasHubData == NULL) {
      return NULL;
    }
  }

  //
  // The list holds at most 84 items whatever the count byte says.
  //
  Count = MIN (mRasHubData->BoardIioTopologyInfo.ItemCount, KRO_IIO_MAX_ITEMS);
  Item  = (PLATFORM_HUB_IIO_ITEM *)mRasHubData->BoardIioTopologyInfo.ItemList;
  for (Index = 0; Index < Count; Index++, Item++) {
    // A PositionIndex of 0xFF ends the list before Count is reached.
    if (Item->PositionIndex == 0xFF) {
      break;
    }

    if ((Item->Enabled != 0) && (Item->Segment == Segment) && (Bus >= Item->BusBase) && (Bus <= Item->BusLimit)) {
      return Item;
    }
  }

  return NULL;
}

/**
  SlotDesc from the port at the path's first Depth nodes (E: the item's
  slot byte when the register says nothing). *Found tells whether that
  port was found.
**/
STATIC
UINT64
SlotDescFromPort (
  IN  EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN  UINT8                     Depth,
  IN  UINT8                     ItemSlot,
  OUT BOOLEAN                   *Found
  )
{
  EFI_PCI_IO_PROTOCOL  *Port;
  UINT64               SlotDesc;

  *Found = FALSE;
  // At root depth no port is looked up: the item's slot byte is returned and *Found stays FALSE.
  if (Depth == RAS_ROOT_DEPTH) {
    return ItemSlot;
  }

  // The truncation changes Path itself, so after this call the caller's copy holds only Depth
  // nodes.
  if (EFI_ERROR (KroRasTruncateDevicePathByDepth (Path, Depth))) {
    return ItemSlot;
  }

  Port = LocatePciIoByDevicePath (Path);
  if (Port == NULL) {
    return ItemSlot;
  }

  *Found   = TRUE;
  SlotDesc = KroRasGetSlotNumber (Port);
  DEBUG ((DEBUG_INFO, "KroRasUpdateSlotDesc        SlotDesc: 0x%x.\n", SlotDesc));
  // A slot number of zero is kept; the caller's 0xFF check does not change it.
  if (SlotDesc == SlotNumberUnavailable) {
    SlotDesc = ItemSlot;
  } else if (SlotDesc == 0) {
    DEBUG ((DEBUG_INFO, "KroRasUpdateSlotDesc      shouldn't come here, slot number that read from register is 0 \n"));
  }

  return SlotDesc;
}

// Sets Entry's SlotDesc and SubDevSlotDesc. The choice depends on how deep the handle's device
// path is, on the topology item of its segment and bus, and on slot registers of the function or
// its ports.
VOID
EFIAPI
KroRasUpdateSlotDesc (
  IN     EFI_HANDLE            Handle,
  IN OUT KRO_RAS_PCI_RES_INFO  *Entry
  )
{
  EFI_PCI_IO_PROTOCOL       *PciIo;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  CHAR16                    *Text;
  UINT8                     Depth;
  BOOLEAN                   Bridge;
  UINTN                     Segment;
  UINTN                     Bus;
  UINTN                     Device;
  UINTN                     Function;
  PLATFORM_HUB_IIO_ITEM     *Item;
  EFI_PCI_IO_PROTOCOL       *Parent;
  UINT64                    Parent265;
  UINT8                     Level;
  UINT8                     Nodes;
  UINT8                     H;
  BOOLEAN                   Equal;
  BOOLEAN                   LevelHit;
  BOOLEAN                   Found;

  PciIo = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) || (PciIo == NULL)) {
    DEBUG ((DEBUG_ERROR, "KroRasUpdateSlotDesc: Failed to locate Pci io of handle: 0x%x .\n", Handle));
    return;
  }

  DevicePath = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath)) ||
      (DevicePath == NULL))
  {
    DEBUG ((DEBUG_ERROR, "KroRasUpdateSlotDesc: Failed to locate Device path of handle: 0x%x .\n", Handle));
    return;
  }

  // Truncation happens only on this copy. The handle's own device path is never changed.
  Path = DuplicateDevicePath (DevicePath);
  if (Path == NULL) {
    return;
  }

  // Bridge comes from the SlotDesc the caller passed in. Every branch below then writes a new
  // SlotDesc.
  Bridge = (BOOLEAN)(Entry->SlotDesc == NoSlotBridgeNotSwitchUsp);
  Depth  = GetDevicePathDepth (Path);
  Text   = ConvertDevicePathToText (Path, TRUE, TRUE);
  DEBUG ((DEBUG_INFO, "KroRasUpdateSlotDesc: pDevicePath: %S    DevPathDepth: %d.\n", (Text != NULL) ? Text : (CHAR16 *)u"?", Depth));
  if (Text != NULL) {
    FreePool (Text);
  }

  if (Depth <= RAS_ROOT_DEPTH) {
    //
    // On a root bridge's own bus.
    //
    if (Bridge) {
      Entry->SlotDesc       = NoSlotInternalBridge;
      Entry->SubDevSlotDesc = KroRasGetSlotNumber (PciIo);
    } else {
      Entry->SlotDesc       = NoSlotInternalDevice;
      Entry->SubDevSlotDesc = NoSlotEndpoint;
    }
  } else {
    Segment = Bus = Device = Function = 0;
    PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function);
    // Segment and Bus are cut down to 8 bits to match the item fields.
    Item = GetIioTopologyItem ((UINT8)Segment, (UINT8)Bus);
    if (Item == NULL) {
      DEBUG ((DEBUG_INFO, "KroRasUpdateSlotDesc: Failed to GetIioTopologyItem. Should never come here! \n"));
      if (Bridge) {
        Entry->SlotDesc       = NoSlotBridgeNotSwitchUsp;
        Entry->SubDevSlotDesc = KroRasGetSlotNumber (PciIo);
      } else {
        Entry->SlotDesc       = NoSlotOnboardDevice;
        Entry->SubDevSlotDesc = NoSlotEndpoint;
      }
    } else if (Item->PortType == KRO_IIO_PORT_TYPE_PCH) {
      if (Bridge) {
        Entry->SlotDesc       = NoSlotBridgeBehindPchRootPort;
        Entry->SubDevSlotDesc = KroRasGetSlotNumber (PciIo);
      } else {
        Entry->SubDevSlotDesc = NoSlotEndpoint;
        Entry->SlotDesc       = NoSlotOnboardDevice;
        // Dropping the last node gives the parent port. Its slot number replaces
        // NoSlotOnboardDevice only when it is nonzero and available.
        if (!EFI_ERROR (KroRasTruncateDevicePathByDepth (Path, (UINT8)(Depth - 1)))) {
          Parent = LocatePciIoByDevicePath (Path);
          if (Parent != NULL) {
            Parent265 = KroRasGetSlotNumber (Parent);
            if ((Parent265 != 0) && (Parent265 != SlotNumberUnavailable)) {
              Entry->SlotDesc = Parent265;
            }
          }
        }
      }
    } else if ((Item->PortType == KRO_IIO_PORT_TYPE_ONBOARD) || ((Item->DepthLevels[0] & BIT0) == 0)) {
      Entry->SlotDesc       = (Item->SlotNumber == RAS_SLOT_NONE_BYTE) ? NoSlotOnboardDevice : Item->SlotNumber;
      Entry->SubDevSlotDesc = Bridge ? NoSlotNotImplemented : NoSlotEndpoint;
    } else {
      //
      // Walk the depth levels below the root port: the level that reaches
      // or passes the function's depth names the port whose slot counts.
      //
      H        = RAS_ROOT_DEPTH;
      Equal    = FALSE;
      LevelHit = FALSE;
      for (Level = 0; Level < RAS_DEPTH_LEVELS; Level++) {
        if ((Item->DepthLevels[Level] & BIT0) == 0) {
          break;
        }

        // Bit 0 of a depth-level byte marks it valid, and bits 3:1 give its node count. For
        // example, with Depth 5 and levels of 2 and 1 nodes, H goes 4 and then 5. Equal stops at
        // level 1 with H back at 4.
        Nodes = (UINT8)((Item->DepthLevels[Level] >> 1) & 0x7);
        H     = (UINT8)(H + Nodes);
        if (H > Depth) {
          DEBUG ((DEBUG_INFO, "KroRasUpdateSlotDesc  Devicepath match!\n"));
          H        = (UINT8)(H - Nodes);
          LevelHit = TRUE;
          break;
        }

        if (H == Depth) {
          DEBUG ((DEBUG_INFO, "KroRasUpdateSlotDesc  Devicepath equal!\n"));
          H        = (UINT8)(H - Nodes);
          Equal    = TRUE;
          LevelHit = TRUE;
          break;
        }
      }

      // When no level is hit, H is 2 plus all valid level counts. The port at that depth is used,
      // or the item's slot byte if H is still root depth.
      Entry->SlotDesc = SlotDescFromPort (Path, H, Item->SlotNumber, &Found);
      if (!Bridge) {
        Entry->SubDevSlotDesc = NoSlotEndpoint;
      } else if (LevelHit && !Equal) {
        Entry->SubDevSlotDesc = NoSlotNotImplemented;
      } else {
        Entry->SubDevSlotDesc = KroRasGetSlotNumber (PciIo);
        if (LevelHit && Found) {
          DEBUG ((DEBUG_INFO, "KroRasUpdateSlotDesc  Is switch DSP SubDevSlotDesc: 0x%x.\n", Entry->SubDevSlotDesc));
        }
      }

      // A 0xFF slot byte that came back from the item fallback means a switch with no slot.
      if (Entry->SlotDesc == RAS_SLOT_NONE_BYTE) {
        Entry->SlotDesc = NoSlotOnboardSwitch;
      }
    }
  }

  // A sub-slot of zero or unavailable is stored as NoSlotNotImplemented on every path.
  if ((Entry->SubDevSlotDesc == 0) || (Entry->SubDevSlotDesc == SlotNumberUnavailable)) {
    Entry->SubDevSlotDesc = NoSlotNotImplemented;
  }

  FreePool (Path);
}
