/** @file
  Drives UefiLib and HobLib against the core and reports what it saw in
  volatile variables of mCoreTestGuid:
    "ReadyToBoot"    UINT32 count of ready-to-boot notifications
    "ExitBs"         UINT32 count of exit-boot-services notifications
    "ProtoSeen"      UINT32 handles reported by the protocol notification
    "HobData"        data of the GUID HOB mCoreTestGuid (when a HOB list exists)
  It also raises one ASSERT on purpose.
**/
#include <PiDxe.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

STATIC EFI_GUID  mCoreTestGuid  = { 0x6b1d6a43, 0x1c55, 0x4f0e, { 0x9a, 0x61, 0x3e, 0x27, 0x41, 0x0c, 0x5d, 0x11 } };
STATIC EFI_GUID  mWatchedGuid   = { 0x2f0c3b7e, 0x8d41, 0x4a6b, { 0xb0, 0x3c, 0x71, 0x5e, 0x99, 0x12, 0xa4, 0x07 } };
STATIC UINT32    mReadyToBoot   = 0;
STATIC UINT32    mExitBs        = 0;
STATIC UINT32    mProtoSeen     = 0;
STATIC VOID      *mRegistration = NULL;

STATIC
VOID
Publish (
  IN CONST CHAR16  *Name,
  IN UINT32        Value
  )
{
  gRT->SetVariable ((CHAR16 *)Name, &mCoreTestGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof (Value), &Value);
}

STATIC
VOID
EFIAPI
OnReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  mReadyToBoot++;
  Publish (u"ReadyToBoot", mReadyToBoot);
}

STATIC
VOID
EFIAPI
OnExitBootServices (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  mExitBs++;
  Publish (u"ExitBs", mExitBs);
}

STATIC
VOID
EFIAPI
OnWatchedProtocol (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle;
  UINTN       Size;

  for ( ; ; ) {
    Size   = sizeof (Handle);
    Status = gBS->LocateHandle (ByRegisterNotify, NULL, mRegistration, &Size, &Handle);
    if (EFI_ERROR (Status)) {
      break;
    }

    mProtoSeen++;
  }

  Publish (u"ProtoSeen", mProtoSeen);
}

/**
  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS
EFIAPI
CoreTestUefiLibEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;
  VOID        *GuidHob;
  VOID        *Table;

  Status = EfiCreateEventReadyToBootEx (TPL_CALLBACK, OnReadyToBoot, NULL, &Event);
  ASSERT_EFI_ERROR (Status);
  Status = gBS->CreateEvent (EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, OnExitBootServices, NULL, &Event);
  ASSERT_EFI_ERROR (Status);
  Event = EfiCreateProtocolNotifyEvent (&mWatchedGuid, TPL_CALLBACK, OnWatchedProtocol, NULL, &mRegistration);
  ASSERT (Event != NULL);

  GuidHob = GetFirstGuidHob (&mCoreTestGuid);
  if (GuidHob != NULL) {
    gRT->SetVariable ((CHAR16 *)u"HobData", &mCoreTestGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, GET_GUID_HOB_DATA_SIZE (GuidHob), GET_GUID_HOB_DATA (GuidHob));
  }

  if (EfiGetSystemConfigurationTable (&gEfiHobListGuid, &Table) == EFI_SUCCESS) {
    DEBUG ((DEBUG_INFO, "CoreTestUefiLib: HOB list at %p, boot mode %u\n", Table, GetBootModeHob ()));
  }

  ASSERT (mReadyToBoot == 42);
  return EFI_SUCCESS;
}
