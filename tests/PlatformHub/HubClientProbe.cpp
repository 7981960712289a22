/** @file
  Test image: a record client. Logs whether GetPlatformHubData gave a
  record, and reads one field when it did.
**/
#include <PlatformHub.h>
#include <Library/DebugLib.h>

EFI_STATUS
EFIAPI
HubClientProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  PLATFORM_HUB_DATA  *Data;

  Data = GetPlatformHubData ();
  if (Data == NULL) {
    DEBUG ((DEBUG_INFO, "HubClientProbe: no record\n"));
    return EFI_NOT_FOUND;
  }

  DEBUG ((DEBUG_INFO, "HubClientProbe: record OemFlag=%u\n", Data->OemFlag));
  return EFI_SUCCESS;
}
