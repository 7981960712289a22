/** @file
  Writes one non-volatile and one volatile variable, then resets the
  system: the reset must leave the image and reach the host.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

STATIC EFI_GUID  mCoreTestGuid = { 0x6b1d6a43, 0x1c55, 0x4f0e, { 0x9a, 0x61, 0x3e, 0x27, 0x41, 0x0c, 0x5d, 0x11 } };

/**
  @retval EFI_DEVICE_ERROR  ResetSystem came back (it must not).
**/
EFI_STATUS
EFIAPI
CoreTestResetEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINT8  Value;

  Value = 0x5A;
  gRT->SetVariable (
         (CHAR16 *)u"CoreTestNv",
         &mCoreTestGuid,
         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
         sizeof (Value),
         &Value
         );
  gRT->SetVariable ((CHAR16 *)u"CoreTestVolatile", &mCoreTestGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof (Value), &Value);
  DEBUG ((DEBUG_INFO, "CoreTestReset: resetting\n"));
  gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, NULL);
  DEBUG ((DEBUG_ERROR, "CoreTestReset: ResetSystem returned\n"));
  return EFI_DEVICE_ERROR;
}
