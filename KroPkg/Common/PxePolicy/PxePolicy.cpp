/** @file
  PxePolicy: per-slot, per-port PXE control. The BMC's policy arrives in
  "KroPxeControl"; a working copy lives in the platform record. The driver
  learns the network ports and their slots, reports newly seen slots back
  through the variable, answers the net PXE control protocol and, in legacy
  boot mode, vetoes the option ROMs of ports whose IPv4 PXE is disabled.
**/
#include <Uefi.h>
#include <Guid/KroSetupVariables.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/KroUpdatePciSlotLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <PlatformHub.h>
#include <Protocol/NetPxeControl.h>
#include <Protocol/PciIo.h>

//
// "KroPxeControl": PxeMode, SlotShowCtrl[48], then 48 port blocks.
//
#define PXE_CONTROL_SIZE        1297
#define PXE_BLOCKS              48
#define PXE_BLOCK_SIZE          26
#define PXE_SHOW_OFFSET         1
#define PXE_BLOCK_OFFSET(B)     (49 + (B) * PXE_BLOCK_SIZE)
#define PXE_SLOT_VALID          0
#define PXE_PORT_COUNT          1
#define PXE_PORT_VALID          2
#define PXE_IPV4_ENABLE         10
#define PXE_IPV6_ENABLE         18

#define PXE_MAX_SLOT            45
#define PXE_MAX_PORTS           8
#define PXE_MAX_SLOT_NUMBER     255

//
// Platform record: PxeSlotPortCount[0] slot 0, [1] second onboard
// controller, [2 + S] slot S.
//
#define RECORD_COUNT_SLOT(S)    ((S) == 0 ? 0 : 2 + (S))

//
// One network slot entry of the record (400 bytes).
//
typedef struct {
  UINT64    Slot;
  UINT64    PortCount;
  UINT64    DevicePath[PXE_MAX_PORTS];
  UINT64    Handle[PXE_MAX_PORTS];
  UINT8     Mac[PXE_MAX_PORTS][32];
} NET_SLOT_ENTRY;

STATIC_ASSERT (sizeof (NET_SLOT_ENTRY) == 400, "network slot entry");

#define NETWORK_STACK_IPV4_PXE   1

STATIC EFI_GUID  mKroPxeControlGuid = {
  0xEE4BD42C, 0x3AC1, 0x491E, { 0xA8, 0x62, 0x08, 0x1A, 0xA8, 0x9F, 0x55, 0x1E }
};
STATIC EFI_GUID  mAllDriversConnectedGuid = {
  0xDBC9FD21, 0xFAD8, 0x45B0, { 0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93 }
};
/// Installed by the legacy support when network devices may be scanned.
STATIC EFI_GUID  mLegacyNetScanGuid = {
  0xF487277D, 0x58B9, 0x4562, { 0xB4, 0x73, 0x60, 0x2C, 0xC9, 0xAA, 0x61, 0x2E }
};
/// Option-ROM policy of the legacy support, one instance per offered ROM.
STATIC EFI_GUID  mOpRomPolicyGuid = {
  0xF2A128FF, 0x257B, 0x456E, { 0x9D, 0xE8, 0x63, 0xE7, 0xC9, 0xAA, 0xDF, 0xAC }
};

//
// The option-ROM policy instance: PCI I/O at 0, run flag at 16, the
// device's handle at 24.
//
typedef struct {
  EFI_PCI_IO_PROTOCOL    *PciIo;
  UINT64                 Reserved;
  UINT8                  Run;
  UINT8                  Reserved1[7];
  EFI_HANDLE             Handle;
} OPROM_POLICY;

STATIC_ASSERT (OFFSET_OF (OPROM_POLICY, Run) == 16, "run flag at 16");
STATIC_ASSERT (OFFSET_OF (OPROM_POLICY, Handle) == 24, "handle at 24");

STATIC PLATFORM_HUB_DATA  *mHubData = NULL;
STATIC UINT32             mPxeControlAttributes = 0;
STATIC BOOLEAN            mPxeControlRead = FALSE;
STATIC VOID               *mOpRomRegistration = NULL;

//
// Legacy mode: the option-ROM handles of each slot in the order offered.
//
STATIC UINT8       mLegacyPortCount[PXE_MAX_SLOT_NUMBER + 1];
STATIC EFI_HANDLE  mLegacyPorts[PXE_MAX_SLOT_NUMBER + 1][PXE_MAX_PORTS];

STATIC
UINTN
BlockOfSlot (
  IN UINTN  Slot
  )
{
  return (Slot == 0) ? 0 : Slot + 2;
}

STATIC
NET_SLOT_ENTRY *
NetSlot (
  IN UINTN  Index
  )
{
  return (NET_SLOT_ENTRY *)mHubData->NetSlot[Index];
}

BOOLEAN
EFIAPI
IsPxeDisabled (
  IN UINTN  Slot,
  IN UINTN  Port,
  IN UINT8  IpType
  )
{
  UINT8  *Block;

  if ((Slot > PXE_MAX_SLOT) || (Port >= PXE_MAX_PORTS)) {
    DEBUG ((DEBUG_ERROR, "Invalid pxe slot(%lu) port(%lu)\n", (UINT64)Slot, (UINT64)Port));
    return FALSE;
  }

  if (mHubData == NULL) {
    return FALSE;
  }

  Block = &mHubData->PxeControlVar[PXE_BLOCK_OFFSET (BlockOfSlot (Slot))];
  if ((Block[PXE_SLOT_VALID] == 0) || (Block[PXE_PORT_VALID + Port] == 0)) {
    return FALSE;
  }

  if (IpType == 4) {
    return (BOOLEAN)(Block[PXE_IPV4_ENABLE + Port] == 0);
  }

  if (IpType == 6) {
    return (BOOLEAN)(Block[PXE_IPV6_ENABLE + Port] == 0);
  }

  return FALSE;
}

/**
  Checks the nodes of a device path: whether it holds a PCI node and a USB
  node. Stops at the end node or at a malformed node.
**/
STATIC
VOID
ScanDevicePath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *Path,
  OUT BOOLEAN                   *HasPci,
  OUT BOOLEAN                   *HasUsb
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  UINTN                     Guard;

  *HasPci = FALSE;
  *HasUsb = FALSE;
  Node    = Path;
  for (Guard = 0; Guard < 512 && !IsDevicePathEnd (Node); Guard++) {
    if (DevicePathNodeLength (Node) < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      return;
    }

    if ((DevicePathType (Node) == HARDWARE_DEVICE_PATH) && (DevicePathSubType (Node) == HW_PCI_DP)) {
      *HasPci = TRUE;
    }

    if ((DevicePathType (Node) == MESSAGING_DEVICE_PATH) && (DevicePathSubType (Node) == MSG_USB_DP)) {
      *HasUsb = TRUE;
    }

    Node = NextDevicePathNode (Node);
  }
}

EFI_STATUS
EFIAPI
AddNetDev (
  IN EFI_HANDLE                Handle,
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath OPTIONAL
  )
{
  EFI_STATUS      Status;
  BOOLEAN         HasPci;
  BOOLEAN         HasUsb;
  UINT8           Mac[KRO_MAC_ADDRESS_BYTES];
  UINTN           Index;
  UINTN           Port;
  UINT16          Slot;
  NET_SLOT_ENTRY  *Entry;

  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (mHubData == NULL) {
    return EFI_NOT_READY;
  }

  if (DevicePath == NULL) {
    Status = gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    if (DevicePath == NULL) {
      return EFI_NOT_FOUND;
    }
  }

  ScanDevicePath (DevicePath, &HasPci, &HasUsb);
  if (!HasPci) {
    return EFI_INVALID_PARAMETER;
  }

  if (!GetMacAddressFromDevicePath (DevicePath, Mac) || HasUsb) {
    return EFI_INVALID_PARAMETER;
  }

  for (Index = 0; Index < mHubData->NetSlotCount && Index < PLATFORM_HUB_MAX_NET_SLOTS; Index++) {
    Entry = NetSlot (Index);
    for (Port = 0; Port < Entry->PortCount && Port < PXE_MAX_PORTS; Port++) {
      if ((Entry->Handle[Port] == (UINT64)(UINTN)Handle) || (CompareMem (Entry->Mac[Port], Mac, 6) == 0)) {
        return EFI_SUCCESS;
      }
    }
  }

  Slot = 0;
  GetUpstreamSlotNumber (Handle, &Slot);
  if (Slot > PXE_MAX_SLOT_NUMBER) {
    return EFI_UNSUPPORTED;
  }

  Entry = NULL;
  for (Index = 0; Index < mHubData->NetSlotCount && Index < PLATFORM_HUB_MAX_NET_SLOTS; Index++) {
    if (NetSlot (Index)->Slot == Slot) {
      Entry = NetSlot (Index);
      break;
    }
  }

  if (Entry == NULL) {
    if (mHubData->NetSlotCount >= PLATFORM_HUB_MAX_NET_SLOTS) {
      return EFI_OUT_OF_RESOURCES;
    }

    Entry = NetSlot ((UINTN)mHubData->NetSlotCount);
    ZeroMem (Entry, sizeof (*Entry));
    Entry->Slot = Slot;
    mHubData->NetSlotCount++;
  }

  if (Entry->PortCount < PXE_MAX_PORTS) {
    Port                    = (UINTN)Entry->PortCount;
    Entry->DevicePath[Port] = (UINT64)(UINTN)DevicePath;
    Entry->Handle[Port]     = (UINT64)(UINTN)Handle;
    CopyMem (Entry->Mac[Port], Mac, sizeof (Mac));
    Entry->PortCount++;
    DEBUG ((
      DEBUG_INFO,
      "[KRO] Add Net Dev: Slot:%u Port:%u MAC:%02X-%02X-%02X-%02X-%02X-%02X\n",
      (UINT32)Slot,
      (UINT32)Port,
      Mac[0],
      Mac[1],
      Mac[2],
      Mac[3],
      Mac[4],
      Mac[5]
      ));
  }

  mHubData->PxeSlotPortCount[RECORD_COUNT_SLOT (Slot)] = (UINT8)Entry->PortCount;
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
GetSlotPort (
  IN  EFI_HANDLE  Handle,
  OUT UINTN       *Slot,
  OUT UINTN       *Port
  )
{
  UINTN           Index;
  UINTN           Position;
  NET_SLOT_ENTRY  *Entry;

  if ((Handle == NULL) || (Slot == NULL) || (Port == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (mHubData == NULL) {
    return EFI_NOT_FOUND;
  }

  for (Index = 0; Index < mHubData->NetSlotCount && Index < PLATFORM_HUB_MAX_NET_SLOTS; Index++) {
    Entry = NetSlot (Index);
    for (Position = 0; Position < Entry->PortCount && Position < PXE_MAX_PORTS; Position++) {
      if (Entry->Handle[Position] == (UINT64)(UINTN)Handle) {
        *Slot = (UINTN)Entry->Slot;
        *Port = Position;
        return EFI_SUCCESS;
      }
    }
  }

  return EFI_NOT_FOUND;
}

STATIC KRO_NET_PXE_CONTROL_PROTOCOL  mNetPxeControl = {
  IsPxeDisabled,
  AddNetDev,
  GetSlotPort
};

/**
  Entry: takes the BMC's policy from "KroPxeControl" into the record, with
  the port counts the platform knows, and clears the show flags of the
  blocks whose policy is set.
**/
STATIC
VOID
SyncPxeControlVariable (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       *Buffer;
  UINT8       *Read;
  UINT8       *Updated;
  UINTN       Size;
  UINTN       Index;

  Buffer = (UINT8 *)AllocateZeroPool (2 * PXE_CONTROL_SIZE);
  if (Buffer == NULL) {
    return;
  }

  Read    = Buffer;
  Updated = Buffer + PXE_CONTROL_SIZE;
  Size    = PXE_CONTROL_SIZE;
  Status  = gRT->GetVariable ((CHAR16 *)u"KroPxeControl", &mKroPxeControlGuid, &mPxeControlAttributes, &Size, Read);
  if (!EFI_ERROR (Status) && (Size != PXE_CONTROL_SIZE)) {
    Status = EFI_BAD_BUFFER_SIZE;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to get variable KroPxeControl %r\n", Status));
    FreePool (Buffer);
    return;
  }

  mPxeControlRead   = TRUE;
  mHubData->PxeMode = Read[0];
  CopyMem (Updated, Read, PXE_CONTROL_SIZE);

  if (mHubData->PxeSlotPortCount[0] != 0) {
    Updated[PXE_BLOCK_OFFSET (0) + PXE_PORT_COUNT] = mHubData->PxeSlotPortCount[0];
  }

  if (mHubData->PxeSlotPortCount[1] != 0) {
    Updated[PXE_BLOCK_OFFSET (1) + PXE_PORT_COUNT] = mHubData->PxeSlotPortCount[1];
  }

  for (Index = 0; Index <= PXE_MAX_SLOT; Index++) {
    if (mHubData->PxeSlotPortCount[2 + Index] != 0) {
      Updated[PXE_BLOCK_OFFSET (Index + 2) + PXE_PORT_COUNT] = mHubData->PxeSlotPortCount[2 + Index];
    }
  }

  for (Index = 0; Index < PXE_BLOCKS; Index++) {
    if (Updated[PXE_BLOCK_OFFSET (Index) + PXE_SLOT_VALID] != 0) {
      Updated[PXE_SHOW_OFFSET + Index] = 0;
    }
  }

  if (CompareMem (Updated, Read, PXE_CONTROL_SIZE) != 0) {
    CopyMem (mHubData->PxeControlVar, Updated, PXE_CONTROL_SIZE);
    Status = gRT->SetVariable ((CHAR16 *)u"KroPxeControl", &mKroPxeControlGuid, mPxeControlAttributes, PXE_CONTROL_SIZE, Updated);
    DEBUG ((DEBUG_INFO, "Update pxe control variable %r\n", Status));
  } else {
    CopyMem (mHubData->PxeControlVar, Read, PXE_CONTROL_SIZE);
    DEBUG ((DEBUG_INFO, "No need to update pxe control variable\n"));
  }

  FreePool (Buffer);
}

/**
  The network device scan: every handle with a device path is offered to
  AddNetDev.
**/
VOID
EFIAPI
KroInitPcieNetDevEvent (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  *Handles;
  UINTN       Count;
  UINTN       Index;

  gBS->CloseEvent (Event);
  DEBUG ((DEBUG_INFO, "KroInitPcieNetDevEvent start...\n"));
  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to locate device path handle buf %r\n", Status));
  } else {
    for (Index = 0; Index < Count; Index++) {
      AddNetDev (Handles[Index], NULL);
    }

    FreePool (Handles);
  }

  DEBUG ((DEBUG_INFO, "KroInitPcieNetDevEvent finished...\n"));
}

/**
  All drivers connected: the slots with network devices are shown, and the
  port counts go into the variable for the BMC.
**/
VOID
EFIAPI
KroInitBoardSupportEvent (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS      Status;
  BOOLEAN         Changed;
  UINTN           Index;
  UINTN           Show;
  UINT8           *Control;
  NET_SLOT_ENTRY  *Entry;

  gBS->CloseEvent (Event);
  DEBUG ((DEBUG_INFO, "KroInitBoardSupportEvent start...\n"));
  Control = mHubData->PxeControlVar;
  Changed = FALSE;
  for (Index = 0; Index < mHubData->NetSlotCount && Index < PLATFORM_HUB_MAX_NET_SLOTS; Index++) {
    Entry = NetSlot (Index);
    if (Entry->Slot == 0) {
      Show = PXE_SHOW_OFFSET;
    } else if (Entry->Slot + 2 < PXE_BLOCKS) {
      Show = (UINTN)Entry->Slot + 3;
    } else {
      continue;
    }

    if (Control[Show] == 0) {
      Control[Show] = 1;
      Changed       = TRUE;
    }
  }

  if (mHubData->PxeSlotPortCount[0] != 0) {
    Control[PXE_BLOCK_OFFSET (0) + PXE_PORT_COUNT] = mHubData->PxeSlotPortCount[0];
    Changed                                        = TRUE;
  }

  for (Index = 0; Index <= PXE_MAX_SLOT; Index++) {
    if (mHubData->PxeSlotPortCount[2 + Index] != 0) {
      Control[PXE_BLOCK_OFFSET (Index + 2) + PXE_PORT_COUNT] = mHubData->PxeSlotPortCount[2 + Index];
      Changed                                                = TRUE;
    }
  }

  if (Changed) {
    if (mPxeControlRead) {
      Status = gRT->SetVariable ((CHAR16 *)u"KroPxeControl", &mKroPxeControlGuid, mPxeControlAttributes, PXE_CONTROL_SIZE, Control);
    } else {
      //
      // Without a variable read at entry there are no attributes to write
      // with; a write with none would delete a variable that exists in
      // another size.
      //
      Status = EFI_NOT_READY;
    }

    DEBUG ((DEBUG_INFO, "SlotShowCtrl update pxe control variable %r\n", Status));
  }

  DEBUG ((DEBUG_INFO, "KroInitBoardSupportEvent finished...\n"));
}

/**
  Legacy mode: each offered option ROM of a network controller runs only
  when the network stack supports IPv4 PXE and the port's IPv4 PXE is not
  disabled.
**/
VOID
EFIAPI
KroCsmPolicyEvent (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS    Status;
  EFI_HANDLE    Handle;
  UINTN         Size;
  OPROM_POLICY  *Policy;
  UINT8         ClassCode;
  UINT8         Network[64];
  UINT16        Slot;
  UINTN         Port;
  UINTN         Index;

  for ( ; ;) {
    DEBUG ((DEBUG_INFO, "KroCsmPolicyEvent start ...\n"));
    Size   = sizeof (Handle);
    Status = gBS->LocateHandle (ByRegisterNotify, NULL, mOpRomRegistration, &Size, &Handle);
    if (EFI_ERROR (Status)) {
      return;
    }

    Policy = NULL;
    Status = gBS->HandleProtocol (Handle, &mOpRomPolicyGuid, (VOID **)&Policy);
    if (EFI_ERROR (Status) || (Policy == NULL) || (Policy->PciIo == NULL) || (Policy->Run == 0)) {
      continue;
    }

    ClassCode = 0;
    Status    = Policy->PciIo->Pci.Read (Policy->PciIo, EfiPciIoWidthUint8, 0x0B, 1, &ClassCode);
    if (EFI_ERROR (Status) || (ClassCode != 0x02)) {
      continue;
    }

    Size   = sizeof (Network);
    Status = gRT->GetVariable ((CHAR16 *)u"NetworkStackVar", &gKroNetworkStackVarGuid, NULL, &Size, Network);
    if (!EFI_ERROR (Status) && (Size > NETWORK_STACK_IPV4_PXE) && (Network[NETWORK_STACK_IPV4_PXE] == 0)) {
      Policy->Run = 0;
    }

    Slot = 0;
    GetUpstreamSlotNumber (Policy->Handle, &Slot);
    if (Slot > PXE_MAX_SLOT_NUMBER) {
      DEBUG ((DEBUG_ERROR, "Invalid slot %u\n", (UINT32)Slot));
      continue;
    }

    for (Index = 0; Index < mLegacyPortCount[Slot]; Index++) {
      if (mLegacyPorts[Slot][Index] == Policy->Handle) {
        break;
      }
    }

    if (Index == mLegacyPortCount[Slot]) {
      if (Index >= PXE_MAX_PORTS) {
        continue;
      }

      mLegacyPorts[Slot][Index] = Policy->Handle;
      mLegacyPortCount[Slot]++;
    }

    Port = Index;
    if (IsPxeDisabled (Slot, Port, 4)) {
      Policy->Run = 0;
      DEBUG ((DEBUG_INFO, "[KRO] IPV4 PXE Slot:%u Port:%u is disabled\n", (UINT32)Slot, (UINT32)Port));
    }
  }
}

/**
  A notify-signal event for installations of Protocol.
**/
STATIC
EFI_STATUS
ListenForProtocol (
  IN  EFI_GUID          *Protocol,
  IN  EFI_TPL           Tpl,
  IN  EFI_EVENT_NOTIFY  Notify,
  OUT VOID              **Registration
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, Tpl, Notify, NULL, &Event);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->RegisterProtocolNotify (Protocol, Event, Registration);
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (Event);
  }

  return Status;
}

EFI_STATUS
EFIAPI
PxePolicyEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle;
  VOID        *Registration;

  DEBUG ((DEBUG_INFO, "PxePolicyEntryPoint --- start\n"));
  ZeroMem (mLegacyPortCount, sizeof (mLegacyPortCount));
  ZeroMem (mLegacyPorts, sizeof (mLegacyPorts));
  mPxeControlRead       = FALSE;
  mPxeControlAttributes = 0;
  mOpRomRegistration    = NULL;
  mHubData = GetPlatformHubData ();
  if (mHubData == NULL) {
    return EFI_NOT_READY;
  }

  if (mHubData->PxeCtrlSupport == 0) {
    DEBUG ((DEBUG_INFO, "Pcd support is 0, just return.\n"));
    return EFI_SUCCESS;
  }

  SyncPxeControlVariable ();

  Handle = NULL;
  Status = gBS->InstallProtocolInterface (&Handle, &gKroNetPxeControlProtocolGuid, EFI_NATIVE_INTERFACE, &mNetPxeControl);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to install net pxe ctrl protocol %r\n", Status));
    return Status;
  }

  if (PcdGet8 (PcdKroBootMode) != 0) {
    if (mHubData->PxeMode == 1) {
      ListenForProtocol (&mAllDriversConnectedGuid, TPL_CALLBACK, KroInitPcieNetDevEvent, &Registration);
    }
  } else {
    ListenForProtocol (&mLegacyNetScanGuid, TPL_CALLBACK, KroInitPcieNetDevEvent, &Registration);
    ListenForProtocol (&mOpRomPolicyGuid, TPL_NOTIFY, KroCsmPolicyEvent, &mOpRomRegistration);
  }

  ListenForProtocol (&mAllDriversConnectedGuid, TPL_CALLBACK, KroInitBoardSupportEvent, &Registration);

  DEBUG ((DEBUG_INFO, "PxePolicyEntryPoint --- finish\n"));
  return EFI_SUCCESS;
}
