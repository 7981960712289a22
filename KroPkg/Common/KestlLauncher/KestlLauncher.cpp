/** @file
  KestlLauncher: decides at each boot whether the BMC's virtual disk with
  the Kestl provisioning tool stays attached. The disk is attached at start;
  unless the operator enabled the tool in the BMC's web page, it is
  disconnected and detached at the first of two triggers (ready to boot, or
  the boot manager's protocol below).
**/
#include <Uefi.h>
#include <IpmiTransport.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>

#define KESTL_RETRIES              25
#define KESTL_RETRY_STALL_US       200000

#define KESTL_SUB_DISK_STATE       0x08
#define KESTL_SUB_READ_OPTION      0x14
#define KESTL_SUB_CLEAR_BOOT       0x15
#define KESTL_DISK_DETACH          0
#define KESTL_DISK_ATTACH          1
#define KESTL_DISK_QUERY           2
#define KESTL_DISK_SWITCHING       1

#define POST_CODE_PORT             0x80

/// Installed by the boot manager when it is about to boot.
STATIC EFI_GUID  mKestlDetachTriggerGuid = {
  0xE2952E5D, 0x19D5, 0x41FF, { 0x9C, 0xB3, 0x5C, 0x58, 0x13, 0x88, 0x10, 0x6B }
};

STATIC CONST CHAR16  mKestlDiskPath[] = u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x0,0x0)/USB(0x2,0x0)/Unit(0x2)";

/**
  Sends one OEM request (NetFn 0x36). The reply starts with the IANA
  number; with NeedData a reply without a data byte after it is an error.
**/
STATIC
EFI_STATUS
SendKestlRequest (
  IN     EFI_IPMI_TRANSPORT  *Ipmi,
  IN     UINT8               Command,
  IN     UINT8               *Request,
  IN     UINT8               RequestSize,
  OUT    UINT8               *Reply,
  IN     UINT8               ReplyCapacity,
  IN     BOOLEAN             NeedData
  )
{
  EFI_STATUS  Status;
  UINT8       ReplySize;

  ZeroMem (Reply, ReplyCapacity);
  ReplySize = ReplyCapacity;
  Status    = Ipmi->SendIpmiCommand (Ipmi, IPMI_NETFN_OEM, 0, Command, Request, RequestSize, Reply, &ReplySize);
  if (!EFI_ERROR (Status) && NeedData && (ReplySize <= OEM_IANA_NUMBER_SIZE)) {
    Status = EFI_PROTOCOL_ERROR;
  }

  return Status;
}

STATIC
EFI_STATUS
SendDiskState (
  IN EFI_IPMI_TRANSPORT  *Ipmi,
  IN UINT8               State
  )
{
  UINT8  Request[5];
  UINT8  Reply[4];

  KroWriteOemIana (Request);
  Request[3] = KESTL_SUB_DISK_STATE;
  Request[4] = State;
  return SendKestlRequest (Ipmi, 0x09, Request, sizeof (Request), Reply, sizeof (Reply), FALSE);
}

/**
  Tells the BMC to attach (1) or detach (0) the tool disk, retrying a
  failed request.
**/
EFI_STATUS
SetKestlDiskState (
  IN UINT8  State
  )
{
  EFI_STATUS          Status;
  EFI_IPMI_TRANSPORT  *Ipmi;
  UINTN               RetryCnt;

  Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&Ipmi);
  if (!EFI_ERROR (Status) && (Ipmi == NULL)) {
    Status = EFI_NOT_FOUND;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_LOAD, "Locate SendKestlCmd To Zmc Protocol STATUS= %r\n", Status));
    return Status;
  }

  for (RetryCnt = 0; RetryCnt < KESTL_RETRIES; RetryCnt++) {
    Status = SendDiskState (Ipmi, State);
    DEBUG ((DEBUG_LOAD, "Send Kestl Cmd To Zmc RetryCnt =%x, Status =%r\n", RetryCnt, Status));
    if (!EFI_ERROR (Status)) {
      break;
    }

    gBS->Stall (KESTL_RETRY_STALL_US);
  }

  if (State == KESTL_DISK_ATTACH) {
    DEBUG ((DEBUG_LOAD, "Send Kestl enable command to BMC  %r\n", Status));
  } else {
    DEBUG ((DEBUG_LOAD, "Send Kestl disable command to BMC  %r\n", Status));
  }

  return Status;
}

/**
  Waits until the BMC has finished switching the tool disk.

  @param[out] State  The final state the BMC reports.
**/
EFI_STATUS
WaitKestlDiskReady (
  OUT UINT8  *State
  )
{
  EFI_STATUS          Status;
  EFI_IPMI_TRANSPORT  *Ipmi;
  UINT8               Request[5];
  UINT8               Reply[4];
  UINTN               Index;

  Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&Ipmi);
  if (!EFI_ERROR (Status) && (Ipmi == NULL)) {
    Status = EFI_NOT_FOUND;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_LOAD, "Locate GetKestlReady gIpmiTransport Protocol Status= %r\n", Status));
    return Status;
  }

  for (Index = 0; Index < KESTL_RETRIES; Index++) {
    KroWriteOemIana (Request);
    Request[3] = KESTL_SUB_DISK_STATE;
    Request[4] = KESTL_DISK_QUERY;
    Status     = SendKestlRequest (Ipmi, 0x09, Request, sizeof (Request), Reply, sizeof (Reply), TRUE);
    DEBUG ((DEBUG_ERROR, "Check Kestl HDisk Ready Or Not:%r,ReadyData=%d,i=%d\n", Status, Reply[3], Index));
    if (!EFI_ERROR (Status) && (Reply[3] != KESTL_DISK_SWITCHING)) {
      *State = Reply[3];
      return EFI_SUCCESS;
    }

    gBS->Stall (KESTL_RETRY_STALL_US);
  }

  IoWrite8 (POST_CODE_PORT, 0xFE);
  IoWrite8 (POST_CODE_PORT, 0xFF);
  return EFI_NOT_READY;
}

/**
  Reads whether the operator enabled the tool in the BMC's web page.
**/
EFI_STATUS
ReadKestlOption (
  OUT UINT8  *Option
  )
{
  EFI_STATUS          Status;
  EFI_IPMI_TRANSPORT  *Ipmi;
  UINT8               Request[4];
  UINT8               Reply[7];

  Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&Ipmi);
  if (!EFI_ERROR (Status) && (Ipmi == NULL)) {
    Status = EFI_NOT_FOUND;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_LOAD, "Locate IpmiTransportProtocol Failed,Status=%r\n", Status));
    return Status;
  }

  KroWriteOemIana (Request);
  Request[3] = KESTL_SUB_READ_OPTION;
  Status     = SendKestlRequest (Ipmi, 0x0B, Request, sizeof (Request), Reply, sizeof (Reply), TRUE);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_LOAD, "SendIpmiCommand Failed,Status=%r\n", Status));
    return Status;
  }

  *Option = Reply[3];
  PcdSet8S (PcdKestlOption, Reply[3]);
  if (Reply[3] == 1) {
    PcdSet8S (PcdKestlOptionEnabled, 1);
    DEBUG ((DEBUG_LOAD, "The Kestl option in BMC page is enabled.Status is %r\n", Status));
  } else {
    DEBUG ((DEBUG_LOAD, "The Kestl option in BMC page is disabled.Status is %r\n", Status));
  }

  return Status;
}

/**
  Ready to boot, or the boot manager's protocol: unless the tool is wanted
  (or already gone), disconnect the tool disk and have the BMC detach it.
**/
VOID
EFIAPI
KestlDiskCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS                Status;
  EFI_IPMI_TRANSPORT        *Ipmi;
  EFI_DEVICE_PATH_PROTOCOL  *DiskPath;
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_HANDLE                DiskHandle;
  UINTN                     RetryCnt;
  UINT8                     State;

  gBS->CloseEvent (Event);

  Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&Ipmi);
  if (!EFI_ERROR (Status) && (Ipmi == NULL)) {
    Status = EFI_NOT_FOUND;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_LOAD, "Locate SendKestlDisableCmd Protocol Status= %r\n", Status));
    return;
  }

  if ((PcdGet8 (PcdKestlOptionEnabled) != 0) || (PcdGet8 (PcdKestlDiskDetached) != 0)) {
    return;
  }

  DiskPath = ConvertTextToDevicePath (mKestlDiskPath);
  if (DiskPath == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    Remaining = DiskPath;
    Status    = gBS->LocateDevicePath (&gEfiBlockIoProtocolGuid, &Remaining, &DiskHandle);
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Disconnect Kestl HDisk locate device path Status=%r\n", Status));
  } else {
    Status = gBS->DisconnectController (DiskHandle, NULL, NULL);
    DEBUG ((DEBUG_LOAD, "Disconnect Kestl HDisk Status=%r\n", Status));
  }

  if (DiskPath != NULL) {
    FreePool (DiskPath);
  }

  for (RetryCnt = 0; RetryCnt < KESTL_RETRIES; RetryCnt++) {
    Status = SendDiskState (Ipmi, KESTL_DISK_DETACH);
    DEBUG ((DEBUG_LOAD, "SendKestlDisableCmd to BMC RetryCnt:%d, Status:%r\n", RetryCnt, Status));
    if (!EFI_ERROR (Status)) {
      break;
    }

    gBS->Stall (KESTL_RETRY_STALL_US);
  }

  Status = WaitKestlDiskReady (&State);
  if (!EFI_ERROR (Status)) {
    PcdSet8S (PcdKestlDiskDetached, 1);
  }
}

EFI_STATUS
EFIAPI
KestlLauncherEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS          Status;
  EFI_EVENT           ReadyToBootEvent;
  EFI_EVENT           TriggerEvent;
  VOID                *Registration;
  UINT8               Option;
  EFI_IPMI_TRANSPORT  *Ipmi;
  UINT8               Request[8];
  UINT8               Reply[3];
  UINT8               ReplySize;

  if (PcdGet8 (PcdKestlDisabled) != 0) {
    SetKestlDiskState (KESTL_DISK_DETACH);
    return EFI_NOT_READY;
  }

  Status = SetKestlDiskState (KESTL_DISK_ATTACH);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = EfiCreateEventReadyToBootEx (TPL_CALLBACK, KestlDiskCallback, NULL, &ReadyToBootEvent);
  DEBUG ((DEBUG_LOAD, "Create ReadyToBootEvent, to disable the kestl hdisk : %r\n", Status));
  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, KestlDiskCallback, NULL, &TriggerEvent);
  if (!EFI_ERROR (Status)) {
    Status = gBS->RegisterProtocolNotify (&mKestlDetachTriggerGuid, TriggerEvent, &Registration);
    if (EFI_ERROR (Status)) {
      gBS->CloseEvent (TriggerEvent);
    }
  }

  Status = ReadKestlOption (&Option);
  if (EFI_ERROR (Status) || (Option == 0)) {
    return EFI_SUCCESS;
  }

  Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&Ipmi);
  if (!EFI_ERROR (Status) && (Ipmi != NULL)) {
    KroWriteOemIana (Request);
    Request[3] = KESTL_SUB_CLEAR_BOOT;
    Request[4] = 0;
    Request[5] = 0;
    Request[6] = 0;
    Request[7] = 0;
    ReplySize  = sizeof (Reply);
    Status     = Ipmi->SendIpmiCommand (Ipmi, IPMI_NETFN_OEM, 0, 0x09, Request, sizeof (Request), Reply, &ReplySize);
  } else if (!EFI_ERROR (Status)) {
    Status = EFI_NOT_FOUND;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_LOAD, "BIOS send clear Kestl boot once command to bmc is %r\n", Status));
  }

  DEBUG ((DEBUG_LOAD, "Send Clear Kestl boot once Cmd to BMC Status : %r\n", Status));
  return EFI_SUCCESS;
}
