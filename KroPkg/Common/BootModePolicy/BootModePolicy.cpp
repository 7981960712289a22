/** @file
  BootModePolicy: fixes the boot mode of this boot (legacy or UEFI) from
  "Setup", the one-shot recovery value and the BMC's boot options, makes the
  boot-related setup items follow it, refreshes "SetupItemsCtrl" from the
  platform record, clears the memory fast-boot disable flag in CMOS and
  handles the password-clear jumper. All of it once, at the entry point.
**/
#include <Uefi.h>
#include <Guid/KroSetupVariables.h>
#include <IpmiTransport.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/GpioLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <PlatformHub.h>
#include <Protocol/StatusCode.h>

//
// Setup bytes this driver owns.
//
#define SETUP_BOOT_MODE_OFFSET        0x150
#define SETUP_BOOT_TYPE_OFFSET        0x142
#define SETUP_OPROM_POLICY_OFFSET     0x143
#define SETUP_OPROM_POLICY_COUNT      4
#define SETUP_OPROM_POLICY_KEEP       0x147

#define NETWORK_STACK_VAR_SIZE        11
#define NETWORK_STACK_ENABLE          0
#define NETWORK_STACK_PXE_OPROM       10

#define AMITSE_PASSWORDS_SIZE         80

#define IPMI_CHASSIS_GET_SYSTEM_BOOT_OPTIONS  0x09
#define IPMI_BOOT_OPTIONS_SET_IN_PROGRESS     0
#define IPMI_BOOT_OPTIONS_BOOT_FLAGS          5
#define IPMI_BOOT_FLAGS_VALID                 BIT7
#define IPMI_BOOT_FLAGS_PERSISTENT            BIT6
#define IPMI_OEM_SEND_BOOT_MODE               0x0E
#define IPMI_GET_BMC_BOOT_MODE                0x2E

#define SET_IN_PROGRESS_RETRIES               10

#define CMOS_UPPER_INDEX                      0x72
#define CMOS_UPPER_DATA                       0x73
#define CMOS_MEM_FAST_BOOT                    0x54
#define CMOS_DISABLE_MEM_FAST_BOOT            BIT7

//
// Password-clear jumper: pad 8 of GPIO group 2, low when set.
//
#define PASSWORD_JUMPER_PAD                   GPIO_PAD_DEF (2, 8)

/// "KroRecoveryBootMode"
STATIC EFI_GUID  mKroRecoveryBootModeGuid = {
  0x5D8B6E77, 0x03A3, 0x4C70, { 0xA3, 0x6C, 0x29, 0x41, 0x84, 0x53, 0x6C, 0x73 }
};
/// "BootModeForHid"
STATIC EFI_GUID  mBootModeForHidGuid = {
  0x6A8E252E, 0x4B8A, 0x46D2, { 0xB8, 0x84, 0x22, 0x1E, 0x57, 0xFF, 0x9C, 0x3B }
};
/// "UefiBootOptionPolicy"
STATIC EFI_GUID  mUefiBootOptionPolicyGuid = {
  0x43CDCC8E, 0x96B4, 0x48CF, { 0xB9, 0xA0, 0xB5, 0xEE, 0x9C, 0x7F, 0xD5, 0x61 }
};
/// Caller id of the status codes this driver reports.
STATIC EFI_GUID  mBootModePolicyCallerId = {
  0x3B1C6E0D, 0x7A52, 0x4E8B, { 0x9D, 0x41, 0x5C, 0x2F, 0x60, 0x8A, 0x1B, 0x07 }
};

STATIC CONST CHAR8  mPasswordClearedText[] =
  "BIOS password is cleared. please power off system, and restore password jumper to normal!";

STATIC PLATFORM_HUB_DATA   *mHubData      = NULL;
STATIC EFI_IPMI_TRANSPORT  *mIpmiTransport = NULL;

/**
  The cached IPMI transport, located on first use.
**/
STATIC
EFI_STATUS
GetIpmiTransport (
  VOID
  )
{
  EFI_STATUS  Status;

  if (mIpmiTransport != NULL) {
    return EFI_SUCCESS;
  }

  Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&mIpmiTransport);
  if (!EFI_ERROR (Status) && (mIpmiTransport == NULL)) {
    Status = EFI_NOT_FOUND;
  }

  if (EFI_ERROR (Status)) {
    mIpmiTransport = NULL;
    DEBUG ((DEBUG_ERROR, "Failed to locate ipmi protocol %r\n", Status));
  }

  return Status;
}

STATIC
EFI_STATUS
SendIpmi (
  IN     UINT8  NetFunction,
  IN     UINT8  Command,
  IN     UINT8  *Request,
  IN     UINT8  RequestSize,
  OUT    UINT8  *Response,
  IN OUT UINT8  *ResponseSize
  )
{
  EFI_STATUS  Status;

  Status = GetIpmiTransport ();
  if (EFI_ERROR (Status)) {
    return Status;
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

/**
  Reads "Setup" whole. Fails unless the variable holds the boot-mode byte.
**/
STATIC
EFI_STATUS
ReadSetup (
  OUT UINT8   *Setup,
  OUT UINT32  *Attributes,
  OUT UINTN   *Size
  )
{
  EFI_STATUS  Status;

  ZeroMem (Setup, KRO_SETUP_VARIABLE_SIZE);
  *Size  = KRO_SETUP_VARIABLE_SIZE;
  Status = gRT->GetVariable ((CHAR16 *)u"Setup", &gKroSetupVariableGuid, Attributes, Size, Setup);
  if (!EFI_ERROR (Status) && (*Size <= SETUP_BOOT_MODE_OFFSET)) {
    Status = EFI_BAD_BUFFER_SIZE;
  }

  return Status;
}

/**
  Polls the set-in-progress parameter until the BMC reports no set in
  progress or the retry budget is used up: a poll that says "in progress"
  costs one retry, a failed poll two.
**/
EFI_STATUS
IpmiWaitSetInProgressClear (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       Request[3];
  UINT8       Response[3];
  UINT8       ResponseSize;
  UINTN       Retries;

  Retries = SET_IN_PROGRESS_RETRIES;
  for ( ; ;) {
    Request[0]   = IPMI_BOOT_OPTIONS_SET_IN_PROGRESS;
    Request[1]   = 0;
    Request[2]   = 0;
    ResponseSize = sizeof (Response);
    Status       = SendIpmi (IPMI_NETFN_CHASSIS, IPMI_CHASSIS_GET_SYSTEM_BOOT_OPTIONS, Request, sizeof (Request), Response, &ResponseSize);
    if (!EFI_ERROR (Status) && (ResponseSize < sizeof (Response))) {
      Status = EFI_DEVICE_ERROR;
    }

    if (EFI_ERROR (Status)) {
      if (Retries == 0) {
        return EFI_TIMEOUT;
      }

      Retries = (Retries >= 2) ? Retries - 2 : 0;
      continue;
    }

    if ((Response[2] & 0x03) == 0) {
      return EFI_SUCCESS;
    }

    if (Retries == 0) {
      return EFI_SUCCESS;
    }

    Retries--;
    gBS->Stall (1000);
  }
}

/**
  Reads the boot flags parameter (5) of the system boot options.

  @param[out] Answer  7 bytes: parameter version, selector, boot flags 1-5.
**/
EFI_STATUS
IpmiGetBootFlags (
  OUT UINT8  *Answer
  )
{
  EFI_STATUS  Status;
  UINT8       Request[3];
  UINT8       ResponseSize;

  DEBUG ((DEBUG_INFO, "%a Entered...\n", "IpmiGetBootFlags"));
  Status = IpmiWaitSetInProgressClear ();
  DEBUG ((DEBUG_INFO, " IpmiWaitSetInProgressClear: Status: %r \n", Status));
  if (EFI_ERROR (Status)) {
    return Status;
  }

  ZeroMem (Answer, 7);
  Request[0]   = IPMI_BOOT_OPTIONS_BOOT_FLAGS;
  Request[1]   = 0;
  Request[2]   = 0;
  ResponseSize = 7;
  Status       = SendIpmi (IPMI_NETFN_CHASSIS, IPMI_CHASSIS_GET_SYSTEM_BOOT_OPTIONS, Request, sizeof (Request), Answer, &ResponseSize);
  if (!EFI_ERROR (Status) && (ResponseSize < 3)) {
    Status = EFI_DEVICE_ERROR;
  }

  DEBUG ((DEBUG_INFO, "%a: IPMI_CHASSIS_GET_SYSTEM_BOOT_OPTIONS Status: %r \n", "IpmiGetBootFlags", Status));
  DEBUG ((DEBUG_INFO, "%a: Exiting........ Status: %r \n", "IpmiGetBootFlags", Status));
  return Status;
}

/**
  Asks the BMC which boot mode it wants.

  @param[out] Answer  7 bytes: IANA (3), present, mode (1 legacy, 2 UEFI), ...
**/
EFI_STATUS
IpmiGetBootMode (
  OUT UINT8  *Answer
  )
{
  EFI_STATUS  Status;
  UINT8       Request[4];
  UINT8       ResponseSize;

  DEBUG ((DEBUG_INFO, " IpmiGetBootMode: Entered......\n"));
  ZeroMem (Answer, 7);
  KroWriteOemIana (Request);
  Request[3]   = IPMI_GET_BMC_BOOT_MODE;
  ResponseSize = 7;
  Status       = SendIpmi (IPMI_NETFN_OEM, 0x0B, Request, sizeof (Request), Answer, &ResponseSize);
  if (!EFI_ERROR (Status) && (ResponseSize < 5)) {
    Status = EFI_DEVICE_ERROR;
  }

  DEBUG ((DEBUG_INFO, " IpmiGetBootMode: IPMI_GET_BMC_BOOT_MODE Status: %r \n", Status));
  DEBUG ((DEBUG_INFO, " IpmiGetBootMode: Exiting........ Status: %r \n", Status));
  return Status;
}

/**
  Reads the one-shot recovery boot mode and deletes it. A variable of any
  other size than one byte is not used, but deleted all the same, so it
  cannot stay behind.

  @retval TRUE   *Mode holds the recovery mode.
  @retval FALSE  No usable recovery mode.
**/
STATIC
BOOLEAN
TakeRecoveryBootMode (
  OUT UINT8  *Mode
  )
{
  EFI_STATUS  Status;
  UINT8       Value;
  UINTN       Size;

  Size   = sizeof (Value);
  Status = gRT->GetVariable ((CHAR16 *)u"KroRecoveryBootMode", &mKroRecoveryBootModeGuid, NULL, &Size, &Value);
  if (Status == EFI_NOT_FOUND) {
    return FALSE;
  }

  if (EFI_ERROR (Status) || (Size != sizeof (Value))) {
    DEBUG ((DEBUG_ERROR, "KroRecoveryBootMode unusable (%r, %u bytes), deleted\n", Status, Size));
    gRT->SetVariable ((CHAR16 *)u"KroRecoveryBootMode", &mKroRecoveryBootModeGuid, 0, 0, NULL);
    return FALSE;
  }

  *Mode = Value;
  DEBUG ((DEBUG_INFO, "Recovery BIOS boot mode:%x\n", Value));
  gRT->SetVariable ((CHAR16 *)u"KroRecoveryBootMode", &mKroRecoveryBootModeGuid, 0, 0, NULL);
  return TRUE;
}

/**
  Decides the boot mode of this boot and publishes it as PcdKroBootMode.
**/
EFI_STATUS
SyncBootModeWithBmc (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       Setup[KRO_SETUP_VARIABLE_SIZE];
  UINT32      Attributes;
  UINTN       Size;
  UINT8       Mode;
  UINT8       Initial;
  UINT8       Recovery;
  UINT8       Request[5];
  UINT8       Response[4];
  UINT8       ResponseSize;
  BOOLEAN     CopyFeature;
  UINT8       Flags[7];
  UINT8       BmcMode[7];
  BOOLEAN     Persistent;

  Status = GetIpmiTransport ();
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = ReadSetup (Setup, &Attributes, &Size);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "Get setup variable %r\n", Status));
    return Status;
  }

  Mode    = Setup[SETUP_BOOT_MODE_OFFSET];
  Initial = Mode;
  DEBUG ((DEBUG_INFO, "Orignal BIOS boot mode:%x\n", Mode));

  if (TakeRecoveryBootMode (&Recovery)) {
    Mode = Recovery;
  }

  KroWriteOemIana (Request);
  Request[3]   = IPMI_OEM_SEND_BOOT_MODE;
  Request[4]   = Mode;
  ZeroMem (Response, sizeof (Response));
  ResponseSize = sizeof (Response);
  Status       = SendIpmi (IPMI_NETFN_OEM, 0x04, Request, sizeof (Request), Response, &ResponseSize);
  DEBUG ((
    DEBUG_INFO,
    "[KRO]Send boot mode to BMC:%r ,%x,%x,%x,%x\n",
    Status,
    Response[0],
    Response[1],
    Response[2],
    Response[3]
    ));
  CopyFeature = (BOOLEAN)(!EFI_ERROR (Status) && (ResponseSize >= 4) && (Response[3] == 1));
  DEBUG ((DEBUG_INFO, "IsKestlCopyFeature %x\n", CopyFeature));

  gBS->Stall (1000);

  Status = IpmiGetBootFlags (Flags);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if ((Flags[2] & IPMI_BOOT_FLAGS_VALID) != 0) {
    Status = IpmiGetBootMode (BmcMode);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    Persistent = (BOOLEAN)((Flags[2] & IPMI_BOOT_FLAGS_PERSISTENT) != 0);
    DEBUG ((DEBUG_INFO, "IPMI boot mode:%x Persistent:%x\n", (Flags[2] >> 7) & 1, Persistent));
    if ((BmcMode[3] != 0) && (BmcMode[4] != (UINT8)(Mode + 1))) {
      if (!CopyFeature && !Persistent) {
        //
        // A one-time override: the next boot starts again from the mode in
        // force now.
        //
        gRT->SetVariable (
               (CHAR16 *)u"KroRecoveryBootMode",
               &mKroRecoveryBootModeGuid,
               EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
               sizeof (Mode),
               &Mode
               );
      }

      if (BmcMode[4] == 1) {
        Mode = 0;
      } else if (BmcMode[4] == 2) {
        Mode = 1;
      }
    }
  }

  DEBUG ((DEBUG_INFO, "New boot mode:%x  Current boot mode:%x\n", Mode, Initial));
  DEBUG ((DEBUG_INFO, "PcdKroBootMode=%u PcdSet8(PcdKroBootMode, %u)\n", PcdGet8 (PcdKroBootMode), Mode));
  PcdSet8S (PcdKroBootMode, Mode);

  if (Mode != Initial) {
    Status = ReadSetup (Setup, &Attributes, &Size);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "Get setup variable %r\n", Status));
    } else {
      Setup[SETUP_BOOT_MODE_OFFSET] = Mode;
      Status                        = gRT->SetVariable ((CHAR16 *)u"Setup", &gKroSetupVariableGuid, Attributes, Size, Setup);
      DEBUG ((DEBUG_INFO, "Recovery BIOS boot mode:%r\n", Status));
    }
  }

  return gRT->SetVariable (
                (CHAR16 *)u"BootModeForHid",
                &mBootModeForHidGuid,
                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                sizeof (Mode),
                &Mode
                );
}

/**
  The boot-related setup items follow the boot mode in "Setup".
**/
VOID
ApplyBootModeToSetup (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       Setup[KRO_SETUP_VARIABLE_SIZE];
  UINT32      Attributes;
  UINTN       Size;
  BOOLEAN     Uefi;
  UINT8       Policy;
  UINT8       Network[NETWORK_STACK_VAR_SIZE];
  UINTN       Index;

  Status = ReadSetup (Setup, &Attributes, &Size);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "Get setup variable %r\n", Status));
    return;
  }

  Uefi                          = (BOOLEAN)(Setup[SETUP_BOOT_MODE_OFFSET] != 0);
  Setup[SETUP_BOOT_TYPE_OFFSET] = Uefi ? 2 : 1;
  if (Setup[SETUP_OPROM_POLICY_KEEP] == 0) {
    for (Index = 0; Index < SETUP_OPROM_POLICY_COUNT; Index++) {
      Setup[SETUP_OPROM_POLICY_OFFSET + Index] = Uefi ? 1 : 2;
    }
  }

  gRT->SetVariable ((CHAR16 *)u"Setup", &gKroSetupVariableGuid, Attributes, Size, Setup);

  Size   = sizeof (Policy);
  Status = gRT->GetVariable ((CHAR16 *)u"UefiBootOptionPolicy", &mUefiBootOptionPolicyGuid, &Attributes, &Size, &Policy);
  if (!EFI_ERROR (Status) && (Size == sizeof (Policy))) {
    Policy = Uefi ? 1 : 0;
    gRT->SetVariable ((CHAR16 *)u"UefiBootOptionPolicy", &mUefiBootOptionPolicyGuid, Attributes, Size, &Policy);
  }

  if (mHubData != NULL) {
    CopyMem (mHubData->OpRomPolicy, &Setup[SETUP_OPROM_POLICY_OFFSET], SETUP_OPROM_POLICY_COUNT);
  }

  Size   = sizeof (Network);
  Status = gRT->GetVariable ((CHAR16 *)u"NetworkStackVar", &gKroNetworkStackVarGuid, &Attributes, &Size, Network);
  if (!EFI_ERROR (Status) && (Size == sizeof (Network))) {
    Network[NETWORK_STACK_ENABLE]    = 1;
    Network[NETWORK_STACK_PXE_OPROM] = (Setup[SETUP_OPROM_POLICY_OFFSET] == 1) ? 1 : 0;
    DEBUG ((DEBUG_INFO, "Network stack PxeOpRomEnable %x\n", Network[NETWORK_STACK_PXE_OPROM]));
    gRT->SetVariable ((CHAR16 *)u"NetworkStackVar", &gKroNetworkStackVarGuid, Attributes, Size, Network);
  }
}

/**
  Reports a text as the extended data of a status code.
**/
STATIC
VOID
ReportStatusText (
  IN EFI_STATUS_CODE_TYPE   Type,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN CONST CHAR8            *Text,
  IN UINTN                  TextSize
  )
{
  EFI_STATUS                Status;
  EFI_STATUS_CODE_PROTOCOL  *StatusCode;
  UINT8                     Buffer[sizeof (EFI_STATUS_CODE_DATA) + 128];
  EFI_STATUS_CODE_DATA      *Data;

  if (TextSize > sizeof (Buffer) - sizeof (EFI_STATUS_CODE_DATA)) {
    return;
  }

  Status = gBS->LocateProtocol (&gEfiStatusCodeRuntimeProtocolGuid, NULL, (VOID **)&StatusCode);
  if (EFI_ERROR (Status) || (StatusCode == NULL)) {
    return;
  }

  Data             = (EFI_STATUS_CODE_DATA *)Buffer;
  Data->HeaderSize = sizeof (EFI_STATUS_CODE_DATA);
  Data->Size       = (UINT16)TextSize;
  CopyGuid (&Data->Type, &gEfiStatusCodeSpecificDataGuid);
  CopyMem (Buffer + sizeof (EFI_STATUS_CODE_DATA), Text, TextSize);
  StatusCode->ReportStatusCode (Type, Value, 0, &mBootModePolicyCallerId, Data);
}

/**
  The password-clear jumper (or the platform's request) clears both setup
  passwords and halts the machine until it is powered off.
**/
VOID
CheckPasswordClearJumper (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT32      Level;
  BOOLEAN     Jumper;
  UINT8       TseSetup[KRO_AMITSE_SETUP_SIZE];
  UINT32      Attributes;
  UINTN       Size;

  Jumper = FALSE;
  if (!EFI_ERROR (GpioGetInputValue (PASSWORD_JUMPER_PAD, &Level))) {
    Jumper = (BOOLEAN)(Level == 0);
  }

  if (!Jumper && (PcdGet8 (PcdKroPasswordClear) == 0)) {
    return;
  }

  Size   = sizeof (TseSetup);
  Status = gRT->GetVariable ((CHAR16 *)u"AMITSESetup", &gKroAmiTseSetupGuid, &Attributes, &Size, TseSetup);
  if (EFI_ERROR (Status) || (Size < AMITSE_PASSWORDS_SIZE)) {
    return;
  }

  ZeroMem (TseSetup, AMITSE_PASSWORDS_SIZE);
  Status = gRT->SetVariable ((CHAR16 *)u"AMITSESetup", &gKroAmiTseSetupGuid, Attributes, Size, TseSetup);
  if (EFI_ERROR (Status)) {
    return;
  }

  ReportStatusText (
    EFI_PROGRESS_CODE,
    EFI_SOFTWARE_DXE_BS_DRIVER | EFI_OEM_SPECIFIC,
    mPasswordClearedText,
    sizeof (mPasswordClearedText)
    );
  CpuDeadLoop ();
}

/**
  Refreshes "SetupItemsCtrl" from the platform record; rewrites it only
  when something changed.
**/
VOID
UpdateSetupItemsCtrl (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       Items[KRO_SETUP_ITEMS_CTRL_SIZE];
  UINT8       Copy[KRO_SETUP_ITEMS_CTRL_SIZE];
  UINT32      Attributes;
  UINTN       Size;
  UINT8       Bitmap;
  UINTN       Index;

  Size   = sizeof (Items);
  Status = gRT->GetVariable ((CHAR16 *)u"SetupItemsCtrl", &gKroSetupItemsCtrlGuid, &Attributes, &Size, Items);
  if (!EFI_ERROR (Status) && (Size != sizeof (Items))) {
    Status = EFI_BAD_BUFFER_SIZE;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to get variable SetupItemsCtrl %r\n", Status));
    return;
  }

  CopyMem (Copy, Items, sizeof (Items));
  if (mHubData != NULL) {
    Items[0]                        = mHubData->DiagFlagValid ? 1 : 0;
    mHubData->SetupInfo.DiagMode    = Items[0];
    CopyMem (&Items[4], mHubData->SetupInfo.ItemGroupAShow, 8);
    CopyMem (&Items[12], mHubData->SetupInfo.ItemGroupBShow, 6);
    Items[18] = mHubData->SetupInfo.ItemCtrlMode;
  }

  Bitmap = PcdGet8 (PcdCpuPresentBitmap);
  for (Index = 0; Index < 4; Index++) {
    Items[19 + Index] = (UINT8)((Bitmap >> Index) & 1);
  }

  if (mHubData != NULL) {
    CopyMem (&Items[27], mHubData->SetupInfo.ItemCtrl, 64);
  }

  if (PcdGet8 (PcdPxeCtrlSupport) != 0) {
    Items[40] = 1;
  }

  DEBUG ((
    DEBUG_INFO,
    "KRO CPU Present: BitMap:0x%x [ %u %u %u %u ]\n",
    Bitmap,
    Items[19],
    Items[20],
    Items[21],
    Items[22]
    ));
  if (CompareMem (Items, Copy, sizeof (Items)) == 0) {
    DEBUG ((DEBUG_INFO, "No need to update SetupItemsCtrl\n"));
    return;
  }

  Status = gRT->SetVariable ((CHAR16 *)u"SetupItemsCtrl", &gKroSetupItemsCtrlGuid, Attributes, Size, Items);
  DEBUG ((DEBUG_INFO, "Set variable SetupItemsCtrl %r\n", Status));
}

EFI_STATUS
EFIAPI
BootModePolicyEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  UINT8       Value;

  DEBUG ((DEBUG_INFO, "BootModePolicyEntryPoint --- start\n"));
  mHubData = GetPlatformHubData ();

  Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&mIpmiTransport);
  if (EFI_ERROR (Status) || (mIpmiTransport == NULL)) {
    mIpmiTransport = NULL;
    DEBUG ((DEBUG_INFO, "Failed to locate gEfiDxeIpmiTransportProtocolGuid %r\n", Status));
  }

  SyncBootModeWithBmc ();

  DEBUG ((DEBUG_INFO, "ClearDisableMemFastBootFlag\n"));
  IoWrite8 (CMOS_UPPER_INDEX, CMOS_MEM_FAST_BOOT);
  Value = IoRead8 (CMOS_UPPER_DATA);
  if ((Value & CMOS_DISABLE_MEM_FAST_BOOT) != 0) {
    IoWrite8 (CMOS_UPPER_INDEX, CMOS_MEM_FAST_BOOT);
    IoWrite8 (CMOS_UPPER_DATA, (UINT8)(Value & ~CMOS_DISABLE_MEM_FAST_BOOT));
  }

  ApplyBootModeToSetup ();
  CheckPasswordClearJumper ();
  UpdateSetupItemsCtrl ();

  if (mHubData != NULL) {
    mHubData->BootMode = PcdGet8 (PcdKroBootMode);
  }

  DEBUG ((DEBUG_INFO, "BootModePolicyEntryPoint --- finish\n"));
  return EFI_SUCCESS;
}
