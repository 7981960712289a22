/** @file
  Counts its entries in a global and publishes the count in the volatile
  variable "CoreTestCount": every load of the image must start from fresh
  globals, so the count is always 1.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

STATIC EFI_GUID  mCoreTestGuid = { 0x6b1d6a43, 0x1c55, 0x4f0e, { 0x9a, 0x61, 0x3e, 0x27, 0x41, 0x0c, 0x5d, 0x11 } };
STATIC UINT32    mEntryCount   = 0;

/**
  @retval EFI_SUCCESS  The count was published.
  @return              Errors of SetVariable.
**/
EFI_STATUS
EFIAPI
CoreTestCounterEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  mEntryCount++;
  DEBUG ((DEBUG_INFO, "CoreTestCounter: entry %u\n", mEntryCount));
  return gRT->SetVariable (
                (CHAR16 *)u"CoreTestCount",
                &mCoreTestGuid,
                EFI_VARIABLE_BOOTSERVICE_ACCESS,
                sizeof (mEntryCount),
                &mEntryCount
                );
}
