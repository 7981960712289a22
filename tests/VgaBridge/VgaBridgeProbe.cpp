/** @file
  Test image: runs every operation of the push-file protocol while the
  channel is open and logs what came back, for the host test to check.
**/
#include <PlatformHub.h>
#include <Protocol/VgaTransmit.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define PROBE_MAX_PUSH  (5 * 1024 * 1024)

STATIC
VOID
EFIAPI
ProbeProgress (
  IN UINT32  Total,
  IN UINT32  Received
  )
{
  DEBUG ((DEBUG_INFO, "Probe progress %u %u\n", Total, Received));
}

STATIC
VOID
ProbeDownload (
  IN VGA_TRANSMIT_PROTOCOL  *Vga,
  IN CONST CHAR8            *Name
  )
{
  EFI_STATUS  Status;
  UINT32      Size;
  UINT8       *Data;

  Size   = 0;
  Data   = NULL;
  Status = Vga->DownloadFile ((CHAR8 *)Name, &Size, &Data, ProbeProgress);
  DEBUG ((
    DEBUG_INFO,
    "Probe download %a %r %u 0x%08X nul %u\n",
    Name,
    Status,
    Size,
    (Data != NULL) ? CalculateCrc32 (Data, Size) : 0,
    (Data != NULL) ? Data[Size] : 0xFF
    ));
  if (Data != NULL) {
    FreePool (Data);
  }
}

EFI_STATUS
EFIAPI
VgaBridgeProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS             Status;
  VGA_TRANSMIT_PROTOCOL  *Vga;
  PLATFORM_HUB_DATA      *Hub;
  UINT8                  *Pattern;
  UINTN                  Index;
  CHAR8                  Name[64];
  UINT8                  Params[VGA_TRANSMIT_PARAMS_SIZE];
  UINT8                  Reply[VGA_TRANSMIT_PARAMS_SIZE];
  UINT32                 Result;
  INT32                  Value;
  UINT8                  *Logo;
  UINTN                  LogoSize;
  UINTN                  Round;
  UINT8                  Record[4];
  EFI_STATUS             S1, S2, S3, S4, S5;
  UINT32                 Word;
  UINT8                  Reserved[8];
  STATIC CONST UINT32    PushSizes[] = { 1, 0xFFF00, 0xFFF01, PROBE_MAX_PUSH };

  Hub = GetPlatformHubData ();
  if (Hub != NULL) {
    DEBUG ((
      DEBUG_INFO,
      "Probe record fastboot 0x%08X %u %u %u kestl %u\n",
      Hub->FastBootData,
      Hub->FastBootBit0,
      Hub->FastBootBit1,
      Hub->FastBootBit2,
      Hub->KestlHdBoot
      ));
  }

  Status = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Vga);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Probe no vga transmit protocol %r\n", Status));
    return Status;
  }

  //
  // Argument checks of the exchange itself.
  //
  ZeroMem (Params, sizeof (Params));
  S1 = Vga->Transact (0, Params, 0, NULL, Reply, NULL, NULL, &Result);
  S2 = Vga->Transact (8, Params, 0, NULL, Reply, NULL, NULL, &Result);
  S3 = Vga->Transact (3, Params, 0xFFF01, Params, Reply, NULL, NULL, &Result);
  S4 = Vga->Transact (3, Params, 4, NULL, Reply, NULL, NULL, &Result);
  DEBUG ((DEBUG_INFO, "Probe transact invalid %r %r %r %r\n", S1, S2, S3, S4));

  //
  // Pushes.
  //
  Pattern = (UINT8 *)AllocatePool (PROBE_MAX_PUSH);
  if (Pattern == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  for (Index = 0; Index < PROBE_MAX_PUSH; Index++) {
    Pattern[Index] = (UINT8)(Index * 31 + (Index >> 12));
  }

  S1 = Vga->PushFile (NULL, 0, 1, Pattern);
  S2 = Vga->PushFile ((CHAR8 *)"probe_empty.bin", 0, 0, Pattern);
  S3 = Vga->PushFile ((CHAR8 *)"probe_nodata.bin", 0, 1, NULL);
  DEBUG ((DEBUG_INFO, "Probe push invalid %r %r %r\n", S1, S2, S3));
  for (Index = 0; Index < ARRAY_SIZE (PushSizes); Index++) {
    AsciiSPrint (Name, sizeof (Name), "probe_%u.bin", PushSizes[Index]);
    Status = Vga->PushFile (Name, (UINT8)(Index & 1), PushSizes[Index], Pattern);
    DEBUG ((DEBUG_INFO, "Probe push %u %r\n", PushSizes[Index], Status));
  }

  FreePool (Pattern);

  //
  // Downloads and queries.
  //
  ProbeDownload (Vga, "probe_small.bin");
  ProbeDownload (Vga, "probe_big.bin");
  ProbeDownload (Vga, "probe_missing.bin");
  Value  = 0;
  Status = Vga->QueryFile ((CHAR8 *)"probe_1.bin", &Value);
  DEBUG ((DEBUG_INFO, "Probe query probe_1.bin %r %d\n", Status, Value));
  Value  = 0;
  Status = Vga->QueryFile ((CHAR8 *)"probe_nothing.bin", &Value);
  DEBUG ((DEBUG_INFO, "Probe query probe_nothing.bin %r %d\n", Status, Value));

  //
  // Logos, each asked for twice.
  //
  for (Round = 0; Round < 2; Round++) {
    for (Index = 0; Index < 3; Index++) {
      Logo     = NULL;
      LogoSize = 0;
      Status   = Vga->GetLogo (Index, &Logo, &LogoSize);
      DEBUG ((
        DEBUG_INFO,
        "Probe logo %u %r %lu 0x%08X\n",
        (UINT32)Index,
        Status,
        (UINT64)LogoSize,
        (Logo != NULL) ? CalculateCrc32 (Logo, LogoSize) : 0
        ));
      if (Logo != NULL) {
        FreePool (Logo);
      }
    }
  }

  DEBUG ((DEBUG_INFO, "Probe logo invalid %r\n", Vga->GetLogo (3, &Logo, &LogoSize)));

  //
  // Batches: argument rules, 255 records in one exchange, an empty batch.
  //
  S1 = Vga->BatchIpmiBegin (0x30, 0x42, 3);
  S2 = Vga->BatchIpmiBegin (0, 0x42, 4);
  S3 = Vga->BatchIpmiBegin (0x30, 0x42, 4);
  S4 = Vga->BatchIpmiBegin (0x30, 0x42, 4);
  ZeroMem (Record, sizeof (Record));
  S5 = Vga->BatchIpmiAppend (0x30, 0x43, Record, 4);
  DEBUG ((DEBUG_INFO, "Probe batch rules %r %r %r %r %r\n", S1, S2, S3, S4, S5));
  S1 = EFI_SUCCESS;
  for (Index = 0; Index < 255 && !EFI_ERROR (S1); Index++) {
    Record[0] = (UINT8)Index;
    Record[1] = (UINT8)~Index;
    S1        = Vga->BatchIpmiAppend (0x30, 0x42, Record, 4);
  }

  S2 = Vga->BatchIpmiAppend (0x30, 0x42, Record, 4);
  S3 = Vga->BatchIpmiExecute (0x30, 0x42, 5);
  S4 = Vga->BatchIpmiExecute (0x30, 0x42, 4);
  S5 = Vga->BatchIpmiExecute (0x30, 0x42, 4);
  DEBUG ((DEBUG_INFO, "Probe batch full %r 256th %r wrong %r execute %r again %r\n", S1, S2, S3, S4, S5));
  S1 = Vga->BatchIpmiBegin (0x30, 0x42, 4);
  S2 = Vga->BatchIpmiExecute (0x30, 0x42, 4);
  DEBUG ((DEBUG_INFO, "Probe batch empty %r %r\n", S1, S2));

  //
  // Hand-over slots.
  //
  Word = 0x12345678;
  S1   = Vga->WriteTempData (1, &Word);
  Word = 0;
  S2   = Vga->ReadTempData (FALSE, 1, sizeof (Word), &Word);
  DEBUG ((DEBUG_INFO, "Probe slot write %r read %r 0x%08X\n", S1, S2, Word));
  S1 = Vga->ReadTempData (FALSE, 1, 5, &Word);
  S2 = Vga->ReadTempData (FALSE, 5, 4, &Word);
  S3 = Vga->ClearTempData (5);
  S4 = Vga->WriteTempData (-1, &Word);
  DEBUG ((DEBUG_INFO, "Probe slot invalid %r %r %r %r\n", S1, S2, S3, S4));
  S1 = Vga->ReadTempData (TRUE, 1, sizeof (Word), &Word);
  S2 = Vga->ReadTempData (FALSE, 1, sizeof (Word), &Word);
  DEBUG ((DEBUG_INFO, "Probe slot take %r then %r\n", S1, S2));
  for (Index = 0; Index < sizeof (Reserved); Index++) {
    Reserved[Index] = (UINT8)(0xA0 + Index);
  }

  DEBUG ((DEBUG_INFO, "Probe slot reserved %r\n", Vga->WriteTempData (4, Reserved)));
  return EFI_SUCCESS;
}
