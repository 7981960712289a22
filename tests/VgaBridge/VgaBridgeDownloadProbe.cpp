/** @file
  Test image: downloads "dl_big.bin", "dl_small.bin" and the early logo and
  logs what came back (status, size, CRC, whether a buffer was returned),
  for the host test to check against the BMC's replies.
**/
#include <Protocol/VgaTransmit.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC
VOID
EFIAPI
DownloadProbeProgress (
  IN UINT32  Total,
  IN UINT32  Received
  )
{
  DEBUG ((DEBUG_INFO, "Dl progress %u %u\n", Total, Received));
}

STATIC
VOID
DownloadProbeFile (
  IN VGA_TRANSMIT_PROTOCOL  *Vga,
  IN CONST CHAR8            *Name
  )
{
  EFI_STATUS  Status;
  UINT32      Size;
  UINT8       *Data;

  Size   = 0xFFFFFFFF;
  Data   = (UINT8 *)(UINTN)1;
  Status = Vga->DownloadFile ((CHAR8 *)Name, &Size, &Data, DownloadProbeProgress);
  DEBUG ((
    DEBUG_INFO,
    "Dl file %a %r %u 0x%08X %a\n",
    Name,
    Status,
    Size,
    ((Data != NULL) && !EFI_ERROR (Status)) ? CalculateCrc32 (Data, Size) : 0,
    (Data == NULL) ? "none" : "buffer"
    ));
  if ((Data != NULL) && !EFI_ERROR (Status)) {
    FreePool (Data);
  }
}

EFI_STATUS
EFIAPI
VgaBridgeDownloadProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS             Status;
  VGA_TRANSMIT_PROTOCOL  *Vga;
  UINT8                  *Logo;
  UINTN                  LogoSize;

  Status = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Vga);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Dl no vga transmit protocol %r\n", Status));
    return Status;
  }

  DownloadProbeFile (Vga, "dl_big.bin");
  DownloadProbeFile (Vga, "dl_small.bin");

  Logo     = NULL;
  LogoSize = 0;
  Status   = Vga->GetLogo (0, &Logo, &LogoSize);
  DEBUG ((
    DEBUG_INFO,
    "Dl logo %r %lu 0x%08X %a\n",
    Status,
    (UINT64)LogoSize,
    (Logo != NULL) ? CalculateCrc32 (Logo, LogoSize) : 0,
    (Logo == NULL) ? "none" : "buffer"
    ));
  if (Logo != NULL) {
    FreePool (Logo);
  }

  return EFI_SUCCESS;
}
