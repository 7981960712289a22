/** @file
  BmcInventorySync: entry point, the events it listens to, and the IPMI
  transport it talks through.
**/
#include "BmcInventorySyncInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Entry point and IPMI plumbing for the BMC reports. BmcInventorySyncEntryPoint stores the
// platform hub data and caches the IPMI transport if it is already installed. It sends the BIOS
// version only in that case, then registers the callbacks that send the other reports later.
// KroSendIpmi is the one path to the transport and locates it on first use. KroSendOemRequest
// fills the OEM header before sending, and KroSendOemRequestCached refuses to send until some call
// has cached the transport.
PLATFORM_HUB_DATA  *mHubData = NULL;

// Stays NULL until a locate succeeds; a failed locate stores NULL again, so the next KroSendIpmi
// call tries once more.
STATIC EFI_IPMI_TRANSPORT  *mIpmiTransport = NULL;

//
// Protocols and named events installed by the rest of the firmware.
//
STATIC EFI_GUID  mSecurityDeviceReadyGuid = {
  0xD088A413, 0x0A70, 0x4217, { 0xBA, 0x55, 0x9A, 0x3C, 0xB6, 0x5C, 0x41, 0xB3 }
};
STATIC EFI_GUID  mSetupEnteredGuid = {
  0x71202EEE, 0x5F53, 0x40D9, { 0xAB, 0x3D, 0x9E, 0x0C, 0x26, 0xD9, 0x66, 0x57 }
};
STATIC EFI_GUID  mEndOfIpmiGuid = {
  0xEE2A1296, 0xA1ED, 0x4886, { 0x97, 0x6F, 0xC6, 0xCD, 0xA0, 0xF2, 0x76, 0xF7 }
};
STATIC EFI_GUID  mPcieInventoryGuid = {
  0xE368304D, 0xB491, 0x4B50, { 0x81, 0x05, 0x93, 0xF6, 0x28, 0x70, 0x3F, 0x5F }
};
STATIC EFI_GUID  mAllDriversConnectedGuid = {
  0xDBC9FD21, 0xFAD8, 0x45B0, { 0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93 }
};
STATIC EFI_GUID  mBootOptionsReadyGuid = {
  0xD9F1669A, 0xF505, 0x48BD, { 0xA8, 0x92, 0x94, 0xB7, 0xCA, 0x90, 0x30, 0x31 }
};

EFI_STATUS
KroSendIpmi (
  IN     UINT8  NetFunction,
  IN     UINT8  Command,
  IN     UINT8  *Request,
  IN     UINT8  RequestSize,
  OUT    UINT8  *Response,
  IN OUT UINT8  *ResponseSize
  )
{
  EFI_STATUS  Status;

  if (mIpmiTransport == NULL) {
    Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&mIpmiTransport);
    if (EFI_ERROR (Status) || (mIpmiTransport == NULL)) {
      mIpmiTransport = NULL;
      // A locate that succeeds yet leaves the pointer NULL is reported as EFI_NOT_FOUND.
      Status         = EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
      DEBUG ((DEBUG_ERROR, "Failed to locate ipmi protocol %r\n", Status));
      return Status;
    }
  }

  return mIpmiTransport->SendIpmiCommand (
                           mIpmiTransport,
                           NetFunction,
                           0,
                           Command,
                           Request,
                           RequestSize,
                           Response,
                           ResponseSize
                           );
}

EFI_STATUS
KroSendOemRequest (
  IN     UINT8  Command,
  IN     UINT8  Sub,
  IN OUT UINT8  *Request,
  IN     UINT8  RequestSize,
  OUT    UINT8  *Response  OPTIONAL
  )
{
  // ReplySize starts at OEM_IANA_NUMBER_SIZE even when the caller supplies Response, so a caller's
  // buffer must hold at least that many bytes.
  UINT8  Reply[OEM_IANA_NUMBER_SIZE];
  UINT8  ReplySize;

  // Request must have room for the 4 header bytes; bytes 0-3 are overwritten whatever the caller
  // put there.
  KroWriteOemIana (Request);
  Request[3] = Sub;
  ReplySize  = OEM_IANA_NUMBER_SIZE;
  return KroSendIpmi (
           IPMI_NETFN_OEM,
           Command,
           Request,
           RequestSize,
           (Response != NULL) ? Response : Reply,
           &ReplySize
           );
}

EFI_STATUS
KroSendOemRequestCached (
  IN     UINT8  Command,
  IN     UINT8  Sub,
  IN OUT UINT8  *Request,
  IN     UINT8  RequestSize
  )
{
  // No locate is tried here, but once any KroSendIpmi call has located the transport, these
  // requests go through.
  if (mIpmiTransport == NULL) {
    return EFI_NOT_READY;
  }

  return KroSendOemRequest (Command, Sub, Request, RequestSize, NULL);
}

//
// All drivers connected: processor inventory, then DIMM inventory; once.
//
STATIC
VOID
EFIAPI
ProcessorAndDimmInventoryCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  UpdateProccessorInfo ();
  UpdateDimmInfoOverPcie ();
  // Closing the event makes this run only once, even if the protocol is installed again.
  gBS->CloseEvent (Event);
}

//
// PCIe device and NIC inventory, then (legacy boot) the network driver
// images go; once.
//
STATIC
VOID
EFIAPI
PcieInventoryCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  UpdatePciDeviceInfo ();
  if (PcdGet8 (PcdKroBootMode) == 0) {
    UnloadNetworkDrivers ();
  }

  gBS->CloseEvent (Event);
}

//
// A notify-signal event at TPL_CALLBACK registered for installations of
// Protocol.
//
STATIC
EFI_STATUS
KroListenForProtocol (
  IN EFI_GUID          *Protocol,
  IN EFI_EVENT_NOTIFY  Notify
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;
  VOID        *Registration;

  // RegisterProtocolNotify signals the event only for installations made after registration, and
  // the event stays open until its callback closes it.
  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, NULL, &Event);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->RegisterProtocolNotify (Protocol, Event, &Registration);
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (Event);
  }

  return Status;
}

EFI_STATUS
EFIAPI
BmcInventorySyncEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;
  VOID        *Registration;

  DEBUG ((DEBUG_INFO, "BmcInventorySyncEntryPoint --- start\n"));
  mHubData = GetPlatformHubData ();

  // A missing transport is not fatal, because later senders can still locate it through
  // KroSendIpmi.
  Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&mIpmiTransport);
  if (EFI_ERROR (Status)) {
    mIpmiTransport = NULL;
    DEBUG ((DEBUG_INFO, "Locate IpmiTransportProtocol Fail,Status=%r\n", Status));
  }

  //
  // Security device status once the security device's protocol appears. A
  // failed CreateEvent skips the registration.
  //
  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SecurityDeviceStatusCallback, NULL, &Event);
  if (!EFI_ERROR (Status)) {
    gBS->RegisterProtocolNotify (&mSecurityDeviceReadyGuid, Event, &Registration);
  }

  if (mIpmiTransport != NULL) {
    SendBiosVersionToBmc ();
  }

  EfiNamedEventListen (&mSetupEnteredGuid, TPL_CALLBACK, KroSetupPostStatusCallback, NULL, NULL);
  EfiNamedEventListen (&mEndOfIpmiGuid, TPL_CALLBACK, KroEndOfIpmiPostStatusCallback, NULL, NULL);
  // Event is reused for the ready-to-boot event; the security-device event handle is not referred
  // to again.
  EfiCreateEventReadyToBootEx (TPL_CALLBACK, KroBootOsPostStatusCallback, NULL, &Event);

  DEBUG ((DEBUG_INFO, "UpdateHardwarInfo start\n"));
  KroListenForProtocol (&mPcieInventoryGuid, PcieInventoryCallback);
  KroListenForProtocol (&mAllDriversConnectedGuid, ProcessorAndDimmInventoryCallback);

  SendNvramChecksumSel ();

  Status = KroListenForProtocol (&mBootOptionsReadyGuid, NoBootableMediaCallback);
  // Only this registration's failure is asserted; failures of the other listeners above are
  // ignored.
  ASSERT_EFI_ERROR (Status);

  if (PcdGet8 (PcdOemFlag) == 0x1F) {
    SendPchInfoToBmc ();
  }

  DEBUG ((DEBUG_INFO, "BmcInventorySyncEntryPoint --- finish\n"));
  // Returns EFI_SUCCESS whatever the registrations returned, so the driver stays loaded with its
  // events.
  return EFI_SUCCESS;
}
