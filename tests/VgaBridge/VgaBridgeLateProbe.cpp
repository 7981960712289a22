/** @file
  Test image: calls every operation of the push-file protocol once more
  (later in the boot, e.g. while the channel is closed) and logs the
  statuses.
**/
#include <Protocol/VgaTransmit.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_STATUS
EFIAPI
VgaBridgeLateProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS             Status;
  VGA_TRANSMIT_PROTOCOL  *Vga;
  UINT8                  Params[VGA_TRANSMIT_PARAMS_SIZE];
  UINT8                  Reply[VGA_TRANSMIT_PARAMS_SIZE];
  UINT32                 Result;
  UINT32                 Size;
  UINT8                  *Data;
  UINTN                  LogoSize;
  INT32                  Value;
  UINT32                 Word;
  UINT8                  Record[4];
  UINTN                  Index;

  Status = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Vga);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  ZeroMem (Params, sizeof (Params));
  ZeroMem (Record, sizeof (Record));
  Word = 0;
  DEBUG ((DEBUG_INFO, "Late Transact %r\n", Vga->Transact (4, Params, 0, NULL, Reply, NULL, NULL, &Result)));
  DEBUG ((DEBUG_INFO, "Late SendCommand %r\n", Vga->SendCommand (4, Params, 0, NULL, Reply)));
  Data = NULL;
  DEBUG ((DEBUG_INFO, "Late DownloadFile %r\n", Vga->DownloadFile ((CHAR8 *)"probe_small.bin", &Size, &Data, NULL)));
  if (Data != NULL) {
    FreePool (Data);
  }

  DEBUG ((DEBUG_INFO, "Late PushFile %r\n", Vga->PushFile ((CHAR8 *)"late.bin", 0, 4, &Word)));
  DEBUG ((DEBUG_INFO, "Late QueryFile %r\n", Vga->QueryFile ((CHAR8 *)"late.bin", &Value)));
  for (Index = 0; Index < 3; Index++) {
    Data   = NULL;
    Status = Vga->GetLogo (Index, &Data, &LogoSize);
    DEBUG ((DEBUG_INFO, "Late GetLogo %u %r\n", (UINT32)Index, Status));
    if (Data != NULL) {
      FreePool (Data);
    }
  }

  DEBUG ((DEBUG_INFO, "Late BatchIpmiBegin %r\n", Vga->BatchIpmiBegin (0x30, 0x42, 4)));
  DEBUG ((DEBUG_INFO, "Late BatchIpmiAppend %r\n", Vga->BatchIpmiAppend (0x30, 0x42, Record, 4)));
  DEBUG ((DEBUG_INFO, "Late BatchIpmiExecute %r\n", Vga->BatchIpmiExecute (0x30, 0x42, 4)));
  DEBUG ((DEBUG_INFO, "Late ReadTempData %r\n", Vga->ReadTempData (FALSE, 2, 4, &Word)));
  DEBUG ((DEBUG_INFO, "Late WriteTempData %r\n", Vga->WriteTempData (1, &Word)));
  DEBUG ((DEBUG_INFO, "Late ClearTempData %r\n", Vga->ClearTempData (1)));
  return EFI_SUCCESS;
}
