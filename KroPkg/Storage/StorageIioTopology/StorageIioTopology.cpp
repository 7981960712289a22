/** @file
  Storage board: setup-item control fields from the processor's features
  and the board identity, and the IIO topology list of the platform record
  (ports, slots and bus ranges of sockets 0 and 1) from the reference
  code's IIO data once PCI enumeration is complete.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <PlatformHub.h>
#include <Protocol/IioSystem.h>

#define IIO_TEMPLATE_ITEMS  27
#define IIO_MAX_SOCKET      3

STATIC EFI_GUID  mPciEnumerationCompleteGuid = {
  0x30cfe3e7, 0x3de1, 0x4586, { 0xbe, 0x20, 0xde, 0xab, 0xa1, 0xb3, 0xb7, 0x93 }
};

//
// Ports 0-12 of sockets 0 and 1, then the end item.
//
#define IIO_ITEM(Pos, En, Type, Res)  { (Pos), (En), 1, (Type), 0, 0, { (Res), 0 }, 0xFF, 0xFF, { 0, 0, 0 } }

STATIC CONST PLATFORM_HUB_IIO_ITEM  mIioTemplate[IIO_TEMPLATE_ITEMS] = {
  IIO_ITEM (0x00, 1, 2, 0), IIO_ITEM (0x01, 1, 0, 0), IIO_ITEM (0x02, 0, 0, 1), IIO_ITEM (0x03, 1, 0, 2),
  IIO_ITEM (0x04, 0, 0, 3), IIO_ITEM (0x05, 1, 0, 0), IIO_ITEM (0x06, 0, 0, 1), IIO_ITEM (0x07, 0, 0, 2),
  IIO_ITEM (0x08, 0, 0, 3), IIO_ITEM (0x09, 1, 0, 0), IIO_ITEM (0x0A, 0, 0, 1), IIO_ITEM (0x0B, 0, 0, 2),
  IIO_ITEM (0x0C, 0, 0, 3),
  IIO_ITEM (0x15, 1, 1, 0), IIO_ITEM (0x16, 1, 0, 0), IIO_ITEM (0x17, 0, 0, 1), IIO_ITEM (0x18, 1, 0, 2),
  IIO_ITEM (0x19, 0, 0, 3), IIO_ITEM (0x1A, 1, 0, 0), IIO_ITEM (0x1B, 0, 0, 1), IIO_ITEM (0x1C, 0, 0, 2),
  IIO_ITEM (0x1D, 0, 0, 3), IIO_ITEM (0x1E, 1, 0, 0), IIO_ITEM (0x1F, 0, 0, 1), IIO_ITEM (0x20, 0, 0, 2),
  IIO_ITEM (0x21, 0, 0, 3),
  { 0xFF, 0, 0, 0, 0, 0, { 0, 0 }, 0xFF, 0xFF, { 0, 0, 0 } },
};

STATIC_ASSERT (sizeof (mIioTemplate) == 351, "the template is 27 items of 13 bytes");

PLATFORM_HUB_DATA  *gDxePub;

/**
  @retval TRUE  The processor supports turbo mode: CPUID leaf 6 exists and
                reports it, or the turbo-disable bit of MSR 0x1A0 is set
                (turbo present but switched off).
**/
STATIC
BOOLEAN
TurboSupported (
  VOID
  )
{
  UINT32  MaxLeaf;
  UINT32  Eax;

  AsmCpuid (0, &MaxLeaf, NULL, NULL, NULL);
  if (MaxLeaf < 6) {
    return FALSE;
  }

  AsmCpuid (6, &Eax, NULL, NULL, NULL);
  if ((Eax & BIT1) != 0) {
    return TRUE;
  }

  return (BOOLEAN)((AsmReadMsr64 (0x1A0) & BIT38) != 0);
}

/**
  @retval TRUE  More than one logical processor per core (CPUID leaf 0x0B,
                sub-leaf 0, EBX[15:0]).
**/
STATIC
BOOLEAN
HyperThreaded (
  VOID
  )
{
  UINT32  MaxLeaf;
  UINT32  Ebx;

  AsmCpuid (0, &MaxLeaf, NULL, NULL, NULL);
  if (MaxLeaf < 0x0B) {
    return FALSE;
  }

  AsmCpuidEx (0x0B, 0, NULL, &Ebx, NULL, NULL);
  return (BOOLEAN)((Ebx & 0xFFFF) > 1);
}

/**
  Setup-item control fields of the storage board.
**/
STATIC
VOID
UpdateSetupItems (
  IN PLATFORM_HUB_SETUP_INFO  *Setup,
  IN UINT8                    CustomId
  )
{
  UINTN  Index;
  UINT8  BoardType;

  Setup->ItemGroupAEnable = 0;
  Setup->ItemGroupBEnable = 0;
  for (Index = 0; Index < 8; Index++) {
    Setup->ItemGroupAShow[Index] = 1;
  }

  for (Index = 0; Index < 6; Index++) {
    Setup->ItemGroupBShow[Index] = 1;
  }

  Setup->ItemCtrl[16] = TurboSupported () ? 1 : 0;
  Setup->ItemCtrl[17] = HyperThreaded () ? 1 : 0;
  if ((CustomId == 3) || (CustomId == 1)) {
    Setup->ItemCtrl[8] = 1;
  }

  if (CustomId == 3) {
    Setup->ItemCtrl[14] = 1;
  }

  if (CustomId == 1) {
    Setup->ItemCtrl[21] = 1;
    Setup->ItemCtrl[22] = 1;
  }

  BoardType           = PcdGet8 (PcdBoardType);
  Setup->ItemCtrl[29] = ((BoardType == '$') || (BoardType == '.')) ? 0 : 1;
  if (CustomId == 13) {
    Setup->ItemCtrl[30] = 1;
  }
}

/**
  PCI enumeration complete: fills the IIO topology list once, from the
  template and the reference code's IIO data.
**/
VOID
EFIAPI
BoardUpdateIioTopologyTableEvent (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS               Status;
  EFI_IIO_SYSTEM_PROTOCOL  *IioSystem;
  UINT8                    *Iio;
  IIO_REGISTER_ACCESS      *Access;
  PLATFORM_HUB_IIO_ITEM    *Item;
  UINTN                    Index;
  UINT8                    Position;
  UINT8                    Socket;
  UINT8                    Port;
  UINT16                   Slot;

  DEBUG ((DEBUG_INFO, "BoardUpdateIioTopologyTableEvent Entering...\n"));
  gBS->CloseEvent (Event);

  if (gDxePub->BoardIioTopologyInfo.ItemCount != 0) {
    return;
  }

  gDxePub->BoardIioTopologyInfo.ItemCount = IIO_TEMPLATE_ITEMS;
  CopyMem (gDxePub->BoardIioTopologyInfo.ItemList, mIioTemplate, sizeof (mIioTemplate));

  IioSystem = NULL;
  Status    = gBS->LocateProtocol (&gEfiIioSystemProtocolGuid, NULL, (VOID **)&IioSystem);
  if (EFI_ERROR (Status) || (IioSystem == NULL) || (IioSystem->IioGlobalData == NULL)) {
    DEBUG ((DEBUG_ERROR, "BoardUpdateIioTopologyTableEvent: Locate  gEfiIioSystemProtocolGuid fail, exiting...\n"));
    return;
  }

  Iio = IioSystem->IioGlobalData;
  CopyMem (&Access, Iio + IIO_DATA_REGISTER_ACCESS, sizeof (Access));

  Item = (PLATFORM_HUB_IIO_ITEM *)gDxePub->BoardIioTopologyInfo.ItemList;
  for (Index = 0; Index < gDxePub->BoardIioTopologyInfo.ItemCount; Index++, Item++) {
    Position = Item->PositionIndex;
    if (Position == 0xFF) {
      break;
    }

    Socket = Position / IIO_PORTS_PER_SOCKET;
    Port   = Position % IIO_PORTS_PER_SOCKET;
    if (Socket > IIO_MAX_SOCKET) {
      break;
    }

    if (Iio[IIO_DATA_SOCKET_PRESENT (Socket)] == 0) {
      continue;
    }

    Item->Enabled = (Iio[IIO_DATA_PORT_HIDE (Position)] == 0) ? 1 : 0;
    if (Iio[IIO_DATA_SLOT_IMPLEMENTED (Position)] != 0) {
      CopyMem (&Slot, Iio + IIO_DATA_PHYSICAL_SLOT (Position), sizeof (Slot));
      Item->SlotNumber = (UINT8)Slot;
    } else {
      Item->SlotNumber = 0xFF;
    }

    if (Item->Enabled == 0) {
      continue;
    }

    Item->Segment     = Iio[IIO_DATA_SEGMENT (Socket)];
    Item->RootPortBus = Iio[IIO_DATA_PORT_BUS (Socket, Port)];
    if (Port == 0) {
      Item->BusBase  = (UINT8)(Item->RootPortBus + 1);
      Item->BusLimit = Iio[IIO_DATA_PORT0_LAST_BUS (Socket)];
    } else if ((Access != NULL) && (Access->ReadPortRegister != NULL)) {
      Item->BusBase  = (UINT8)Access->ReadPortRegister (Socket, Port, IIO_REG_SECONDARY_BUS);
      Item->BusLimit = (UINT8)Access->ReadPortRegister (Socket, Port, IIO_REG_SUBORDINATE_BUS);
    }

    DEBUG ((
      DEBUG_INFO,
      "BoardUpdateIioTopologyTableEvent  socket: %x    port: %d  Bus: %x   busstart: %x  usend: %x\n",
      Socket,
      Port,
      Item->RootPortBus,
      Item->BusBase,
      Item->BusLimit
      ));

    if (Item->PortType == 0) {
      Item->PortType = 4;
    }
  }
}

/**
  Setup-item control fields now; the IIO list at PCI enumeration complete.

  @retval EFI_SUCCESS    Done (a failed registration is only logged).
  @retval EFI_NOT_FOUND  No platform record.
**/
EFI_STATUS
BoardUpdateIioTopologyTable (
  VOID
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;
  VOID        *Registration;

  gDxePub = GetPlatformHubData ();
  if (gDxePub == NULL) {
    DebugAssert (__FILE__, __LINE__, "((void *) 0) != gDxePub");
    return EFI_NOT_FOUND;
  }

  UpdateSetupItems (&gDxePub->SetupInfo, gDxePub->CustomId);

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BoardUpdateIioTopologyTableEvent, NULL, &Event);
  if (!EFI_ERROR (Status)) {
    Status = gBS->RegisterProtocolNotify (&mPciEnumerationCompleteGuid, Event, &Registration);
    if (EFI_ERROR (Status)) {
      gBS->CloseEvent (Event);
    }
  }

  DEBUG ((DEBUG_INFO, "BoardUpdateIioTopologyTable: create callback status: %r \n", Status));
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
StorageIioTopologyEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return BoardUpdateIioTopologyTable ();
}
