/** @file
  Test image: fills the platform record's IIO topology items from the root
  ports it finds (as the storage board's topology driver will), then runs
  the slot-description classifier on every PCI function and logs one line
  per function for the host test.

  Items: a root port with a slot of its own is an ordinary slot port whose
  first depth level adds a riser switch's two ports; a root port without a
  slot is an onboard port (slot byte 0xFF); a root port on bus 0 leads to
  the PCH devices. The count byte says 255: the list's own size bounds it.
**/
#include <Uefi.h>
#include <IndustryStandard/Pci.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/KroRasSlotDescLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define PROBE_DEPTH_LEVEL_SWITCH  (BIT0 | (2 << 1))

STATIC
VOID
AddRootPortItem (
  IN OUT PLATFORM_HUB_DATA    *Hub,
  IN OUT UINTN                *Count,
  IN     EFI_PCI_IO_PROTOCOL  *PciIo
  )
{
  PLATFORM_HUB_IIO_ITEM  *Item;
  UINTN                  Segment;
  UINTN                  Bus;
  UINTN                  Device;
  UINTN                  Function;
  UINT8                  Secondary;
  UINT8                  Subordinate;
  UINT16                 Slot;

  if (*Count >= KRO_IIO_MAX_ITEMS - 1) {
    return;
  }

  Segment = Bus = Device = Function = 0;
  PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function);
  Secondary   = 0;
  Subordinate = 0;
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET, 1, &Secondary);
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET, 1, &Subordinate);
  Slot = KroRasGetSlotNumber (PciIo);

  Item                = (PLATFORM_HUB_IIO_ITEM *)Hub->BoardIioTopologyInfo.ItemList + *Count;
  Item->PositionIndex = (UINT8)*Count;
  Item->Enabled       = 1;
  Item->Segment       = (UINT8)Segment;
  Item->RootPortBus   = (UINT8)Bus;
  Item->BusBase       = Secondary;
  Item->BusLimit      = Subordinate;
  if (Bus == 0) {
    Item->PortType   = KRO_IIO_PORT_TYPE_PCH;
    Item->SlotNumber = 0xFF;
  } else if (Slot == SlotNumberUnavailable) {
    Item->PortType   = KRO_IIO_PORT_TYPE_ONBOARD;
    Item->SlotNumber = 0xFF;
  } else {
    Item->PortType       = 1;
    Item->SlotNumber     = (UINT8)Slot;
    Item->DepthLevels[0] = PROBE_DEPTH_LEVEL_SWITCH;
  }

  (*Count)++;
}

EFI_STATUS
EFIAPI
SlotDescProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  PLATFORM_HUB_DATA     *Hub;
  EFI_HANDLE            *Handles;
  UINTN                 Count;
  UINTN                 Index;
  UINTN                 Items;
  EFI_PCI_IO_PROTOCOL   *PciIo;
  UINT8                 HeaderType;
  KRO_RAS_PCI_RES_INFO  Entry;
  CHAR16                *Text;

  Hub = GetPlatformHubData ();
  if (Hub == NULL) {
    return EFI_SUCCESS;
  }

  Handles = NULL;
  Count   = 0;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles))) {
    return EFI_SUCCESS;
  }

  //
  // Items for the root ports (functions right below a root bridge that are
  // bridges), then the end mark and an oversized count.
  //
  Items = 0;
  SetMem (Hub->BoardIioTopologyInfo.ItemList, sizeof (Hub->BoardIioTopologyInfo.ItemList), 0);
  for (Index = 0; Index < Count; Index++) {
    PciIo = NULL;
    gBS->HandleProtocol (Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
    HeaderType = 0;
    PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, PCI_HEADER_TYPE_OFFSET, 1, &HeaderType);
    if (((HeaderType & HEADER_LAYOUT_CODE) == HEADER_TYPE_PCI_TO_PCI_BRIDGE) &&
        (GetDevicePathDepth (DevicePathFromHandle (Handles[Index])) == 2))
    {
      AddRootPortItem (Hub, &Items, PciIo);
    }
  }

  ((PLATFORM_HUB_IIO_ITEM *)Hub->BoardIioTopologyInfo.ItemList)[Items].PositionIndex = 0xFF;
  Hub->BoardIioTopologyInfo.ItemCount                                                 = 0xFF;

  for (Index = 0; Index < Count; Index++) {
    PciIo = NULL;
    gBS->HandleProtocol (Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
    HeaderType = 0;
    PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, PCI_HEADER_TYPE_OFFSET, 1, &HeaderType);
    ZeroMem (&Entry, sizeof (Entry));
    Entry.HeaderType = (UINT8)(HeaderType & HEADER_LAYOUT_CODE);
    if (Entry.HeaderType == HEADER_TYPE_PCI_TO_PCI_BRIDGE) {
      Entry.SlotDesc       = NoSlotBridgeNotSwitchUsp;
      Entry.SubDevSlotDesc = NoSlotNotImplemented;
    } else {
      Entry.SlotDesc       = NoSlotInternalDevice;
      Entry.SubDevSlotDesc = NoSlotEndpoint;
    }

    KroRasUpdateSlotDesc (Handles[Index], &Entry);
    Text = ConvertDevicePathToText (DevicePathFromHandle (Handles[Index]), FALSE, FALSE);
    DEBUG ((DEBUG_INFO, "SlotDescProbe %s %d %d\n", Text, (UINT32)Entry.SlotDesc, (UINT32)Entry.SubDevSlotDesc));
    if (Text != NULL) {
      FreePool (Text);
    }
  }

  FreePool (Handles);
  return EFI_SUCCESS;
}
