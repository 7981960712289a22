/** @file
  Test image: calls the hub's timing and BMC-log services and logs what
  they returned, for the host test to check.
**/
#include <PlatformHub.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

EFI_STATUS
EFIAPI
HubServiceProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  PLATFORM_HUB_DATA  *Data;
  CHAR8              Long[201];
  UINT64             Stamp;
  UINT64             Elapsed;
  UINT64             Ticks;
  UINTN              Index;
  STATIC CONST UINTN  StallMs[] = { 1, 10, 100, 1000, 5000 };

  Data = GetPlatformHubData ();
  if (Data == NULL) {
    return EFI_NOT_FOUND;
  }

  for (Index = 0; Index < ARRAY_SIZE (StallMs); Index++) {
    Stamp = Data->Services.StartTimer ();
    gBS->Stall (StallMs[Index] * 1000);
    Elapsed = Data->Services.GetElapsedMs ();
    Ticks   = Data->Services.TicksToMs (Stamp, AsmReadTsc ());
    DEBUG ((DEBUG_INFO, "Probe stall %u ms: elapsed %lu ms, ticks %lu ms\n", (UINT32)StallMs[Index], Elapsed, Ticks));
  }

  DEBUG ((DEBUG_INFO, "Probe wrapped: %lu ms\n", Data->Services.TicksToMs (1234, 1234)));

  SetMem (Long, 200, 'L');
  Long[200] = '\0';
  Long[0]   = 'S';
  Long[119] = 'E';
  DEBUG ((DEBUG_INFO, "Probe log line long %r\n", Data->Services.SendLogInfoToBmc (Long)));
  DEBUG ((DEBUG_INFO, "Probe log line short %r\n", Data->Services.SendLogInfoToBmc ((CHAR8 *)"0123456789")));
  return EFI_SUCCESS;
}
