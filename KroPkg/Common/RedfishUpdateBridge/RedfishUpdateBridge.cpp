/** @file
  RedfishUpdateBridge: publishes the Redfish update protocol (does the BMC
  hold a Redfish-delivered firmware image, and the reset after such an
  update) and closes the host-side USB LAN interface of the BMC.
**/
#include <Uefi.h>
#include <IpmiTransport.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <PlatformHub.h>
#include <Protocol/RedfishUpdate.h>
#include <Protocol/VgaTransmit.h>

#define UPDATE_INFO_COMMAND        1
#define UPDATE_INFO_TEXT_OFFSET    8
#define UPDATE_RESET_STALL_US      5000000

#define CMOS_UPPER_INDEX           0x72
#define CMOS_UPPER_DATA            0x73
#define CMOS_UPDATE_RESET          0x56
#define CMOS_UPDATE_RESET_FLAG     BIT0

#define IPMI_OEM_CLOSE_USB_LAN     0x1A

//
// PCH reset protocol of the chipset support code: its first member resets,
// its second returns the reset data for a GUID.
//
#define PCH_RESET_PROTOCOL_GUID \
  { 0xDB63592C, 0xB8CC, 0x44C8, { 0x91, 0x8C, 0x51, 0xF5, 0x34, 0x59, 0x8A, 0x5A } }
#define PCH_GLOBAL_RESET_GUID \
  { 0x9DB31B4C, 0xF5EF, 0x48BB, { 0x94, 0x2B, 0x18, 0x1F, 0x7E, 0x3A, 0x3E, 0x40 } }
#define PCH_GLOBAL_RESET       4

typedef struct _PCH_RESET_PROTOCOL PCH_RESET_PROTOCOL;

typedef EFI_STATUS (EFIAPI *PCH_RESET)(
  IN PCH_RESET_PROTOCOL  *This,
  IN UINTN               ResetType,
  IN UINTN               DataSize,
  IN VOID                *ResetData OPTIONAL
  );
typedef VOID *(EFIAPI *PCH_RESET_GET_RESET_DATA)(
  IN  EFI_GUID  *Guid,
  OUT UINTN     *DataSize
  );

struct _PCH_RESET_PROTOCOL {
  PCH_RESET                   Reset;
  PCH_RESET_GET_RESET_DATA    GetResetData;
};

STATIC EFI_GUID  mPchResetProtocolGuid = PCH_RESET_PROTOCOL_GUID;
STATIC EFI_GUID  mPchGlobalResetGuid   = PCH_GLOBAL_RESET_GUID;

STATIC PLATFORM_HUB_DATA            *mHubData      = NULL;
STATIC EFI_IPMI_TRANSPORT           *mIpmiTransport = NULL;
STATIC KRO_REDFISH_UPDATE_PROTOCOL  mRedfishUpdate;

/**
  Asks the BMC whether an update is requested and an update file present.
**/
EFI_STATUS
EFIAPI
RefreshUpdateInfo (
  VOID
  )
{
  EFI_STATUS             Status;
  VGA_TRANSMIT_PROTOCOL  *Transmit;
  UINT8                  Request[VGA_TRANSMIT_PARAMS_SIZE];
  UINT8                  Response[VGA_TRANSMIT_PARAMS_SIZE];
  CHAR8                  Text[VGA_TRANSMIT_PARAMS_SIZE - UPDATE_INFO_TEXT_OFFSET + 1];
  UINT32                 Requested;
  UINT32                 HasFile;

  Status = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Transmit);
  if (!EFI_ERROR (Status) && (Transmit == NULL)) {
    Status = EFI_NOT_FOUND;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to locate cmd protocol %r\n", Status));
    return Status;
  }

  ZeroMem (Request, sizeof (Request));
  ZeroMem (Response, sizeof (Response));
  Status = Transmit->SendCommand (UPDATE_INFO_COMMAND, Request, 0, NULL, Response);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Simple transmit failed %r\n", Status));
    return Status;
  }

  CopyMem (&Requested, &Response[0], sizeof (Requested));
  CopyMem (&HasFile, &Response[4], sizeof (HasFile));
  //
  // The text runs to its NUL or to the end of the parameter block; the BMC
  // need not send a NUL when the text fills the block.
  //
  CopyMem (Text, &Response[UPDATE_INFO_TEXT_OFFSET], sizeof (Text) - 1);
  Text[sizeof (Text) - 1] = '\0';

  DEBUG ((DEBUG_INFO, "Get update info: %u %u [%a]\n", Requested, HasFile, Text));
  if (HasFile != 0) {
    mRedfishUpdate.HasUpdateFile = 1;
    AsciiSPrint (mRedfishUpdate.UpdateInfo, sizeof (mRedfishUpdate.UpdateInfo), "[bios.bin] %a", Text);
  } else {
    mRedfishUpdate.HasUpdateFile = 0;
    mRedfishUpdate.UpdateInfo[0] = '\0';
  }

  if (Requested != 0) {
    mRedfishUpdate.UpdateRequested = 1;
  }

  return EFI_SUCCESS;
}

/**
  Resets the machine; an update reset goes through the PCH as a global reset
  after marking it in CMOS.
**/
VOID
EFIAPI
UpdateResetSystem (
  IN BOOLEAN         UpdateReset,
  IN EFI_RESET_TYPE  ResetType,
  IN EFI_STATUS      ResetStatus,
  IN UINTN           DataSize,
  IN VOID            *ResetData OPTIONAL
  )
{
  EFI_STATUS          Status;
  UINT8               Value;
  PCH_RESET_PROTOCOL  *PchReset;
  VOID                *Data;
  UINTN               Size;

  if (UpdateReset) {
    gBS->Stall (UPDATE_RESET_STALL_US);

    IoWrite8 (CMOS_UPPER_INDEX, CMOS_UPDATE_RESET);
    Value = IoRead8 (CMOS_UPPER_DATA);
    IoWrite8 (CMOS_UPPER_INDEX, CMOS_UPDATE_RESET);
    IoWrite8 (CMOS_UPPER_DATA, (UINT8)(Value | CMOS_UPDATE_RESET_FLAG));

    Status = gBS->LocateProtocol (&mPchResetProtocolGuid, NULL, (VOID **)&PchReset);
    if (!EFI_ERROR (Status) && (PchReset == NULL)) {
      Status = EFI_NOT_FOUND;
    }

    if (!EFI_ERROR (Status)) {
      Size = 0;
      Data = PchReset->GetResetData (&mPchGlobalResetGuid, &Size);
      if (Data == NULL) {
        Size = 0;
      }

      PchReset->Reset (PchReset, PCH_GLOBAL_RESET, Size, Data);
    } else {
      DEBUG ((DEBUG_ERROR, "Failed to locate pch reset protocol %r\n", Status));
    }
  }

  gRT->ResetSystem (ResetType, ResetStatus, DataSize, ResetData);
}

/**
  Tells the BMC to close its host-side USB LAN interface.
**/
EFI_STATUS
CloseUsbLan (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       Request[6];
  UINT8       Response[3];
  UINT8       ResponseSize;

  if (mIpmiTransport == NULL) {
    Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&mIpmiTransport);
    if (!EFI_ERROR (Status) && (mIpmiTransport == NULL)) {
      Status = EFI_NOT_FOUND;
    }

    if (EFI_ERROR (Status)) {
      mIpmiTransport = NULL;
      DEBUG ((DEBUG_ERROR, "Failed to locate ipmi protocol %r\n", Status));
      return Status;
    }
  }

  KroWriteOemIana (Request);
  Request[3]   = IPMI_OEM_CLOSE_USB_LAN;
  Request[4]   = 0x01;
  Request[5]   = 0x01;
  ResponseSize = sizeof (Response);
  Status       = mIpmiTransport->SendIpmiCommand (
                                   mIpmiTransport,
                                   IPMI_NETFN_OEM,
                                   0,
                                   0x09,
                                   Request,
                                   sizeof (Request),
                                   Response,
                                   &ResponseSize
                                   );
  DEBUG ((DEBUG_INFO, "IPMI close USB Lan status %r\n", Status));
  return Status;
}

EFI_STATUS
EFIAPI
RedfishUpdateBridgeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle;

  DEBUG ((DEBUG_INFO, "RedfishUpdateBridgeEntryPoint --- start\n"));
  mHubData = GetPlatformHubData ();

  ZeroMem (&mRedfishUpdate, sizeof (mRedfishUpdate));
  mRedfishUpdate.UpdateResetSystem = UpdateResetSystem;
  mRedfishUpdate.RefreshUpdateInfo = RefreshUpdateInfo;
  Handle                           = NULL;
  Status                           = gBS->InstallProtocolInterface (
                                            &Handle,
                                            &gKroRedfishUpdateProtocolGuid,
                                            EFI_NATIVE_INTERFACE,
                                            &mRedfishUpdate
                                            );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to install kro redfish protocol %r\n", Status));
    return Status;
  }

  CloseUsbLan ();
  RefreshUpdateInfo ();

  DEBUG ((DEBUG_INFO, "RedfishUpdateBridgeEntryPoint --- finish\n"));
  return EFI_SUCCESS;
}
