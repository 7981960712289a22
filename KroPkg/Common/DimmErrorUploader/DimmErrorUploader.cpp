/** @file
  DimmErrorUploader: entry point, document assembly and the push to the
  BMC. All work happens once, in the entry point.
**/
#include "DimmErrorUploader.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/JsonProcess.h>
#include <Protocol/VgaTransmit.h>

#define DIMM_UPLOAD_FILE_NAME  "push_MemoryErrorInfo.json"
#define DIMM_DUMP_PIECE        511

DIMM_UPLOAD_ENTRY  gBiosUploadDimmErrorInfo[DIMM_UPLOAD_ENTRY_COUNT] = {
  { "DimmErrorInfoHynix",   DIMM_UPLOAD_BUFFER_SIZE, KroFillDimmErrorInfoHynix,   FALSE, NULL, 0, 0 },
  { "DimmErrorInfoSamsung", DIMM_UPLOAD_BUFFER_SIZE, KroFillDimmErrorInfoSamsung, FALSE, NULL, 0, 1 },
  { "DimmErrorInfoMicron",  DIMM_UPLOAD_BUFFER_SIZE, KroFillDimmErrorInfoMicron,  FALSE, NULL, 0, 2 },
  { "DimmErrorInfoSPD",     DIMM_UPLOAD_BUFFER_SIZE, KroFillDimmErrorInfoSPD,     FALSE, NULL, 0, 3 },
};

/** Writes Text to the debug log between dump markers, in pieces of 511 characters. */
STATIC
VOID
DimmDumpJson (
  IN CONST CHAR8  *Text
  )
{
  CHAR8  Piece[DIMM_DUMP_PIECE + 1];
  UINTN  Length;
  UINTN  Offset;
  UINTN  Count;

  DEBUG ((DEBUG_ERROR, "================ JSON DUMP BEGIN ===============\n"));
  Length = AsciiStrLen (Text);
  for (Offset = 0; Offset < Length; Offset += Count) {
    Count = MIN (Length - Offset, (UINTN)DIMM_DUMP_PIECE);
    CopyMem (Piece, Text + Offset, Count);
    Piece[Count] = '\0';
    DEBUG ((DEBUG_ERROR, "%a", Piece));
  }

  DEBUG ((DEBUG_ERROR, "\n================ JSON DUMP FINISH ===============\n"));
}

STATIC
VOID
DimmFreeFragments (
  VOID
  )
{
  UINTN  Index;

  for (Index = 0; Index < DIMM_UPLOAD_ENTRY_COUNT; Index++) {
    if (gBiosUploadDimmErrorInfo[Index].Buffer != NULL) {
      FreePool (gBiosUploadDimmErrorInfo[Index].Buffer);
      gBiosUploadDimmErrorInfo[Index].Buffer = NULL;
    }
  }
}

/**
  Formats the joined document into a new buffer of four times TotalSize.

  @retval EFI_SUCCESS           *Output holds the formatted, NUL-terminated text.
  @retval EFI_NOT_FOUND         No JSON protocol.
  @retval EFI_OUT_OF_RESOURCES  No memory for the output.
  @retval others                The pretty-print's failure.
**/
STATIC
EFI_STATUS
KroProcJsonBeforeSend (
  IN  CONST CHAR8  *Document,
  IN  UINTN        TotalSize,
  OUT CHAR8        **Output,
  OUT UINTN        *OutputSize
  )
{
  EFI_STATUS                 Status;
  KRO_JSON_PROCESS_PROTOCOL  *Json;
  CHAR8                      *Text;

  DEBUG ((DEBUG_INFO, "KroProcJsonBeforeSend ---start\n"));
  *Output = NULL;
  Status  = gBS->LocateProtocol (&gKroJsonProcessProtocolGuid, NULL, (VOID **)&Json);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  *OutputSize = 4 * TotalSize;
  Text        = (CHAR8 *)AllocateZeroPool (*OutputSize);
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = Json->PrettyPrint (Json, Document, *OutputSize, Text);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Json pretty print failed %r\n", Status));
    DimmDumpJson (Document);
    FreePool (Text);
    return Status;
  }

  //
  // The text must end inside the buffer: its NUL becomes the final line feed.
  //
  if (AsciiStrnLenS (Text, *OutputSize) >= *OutputSize) {
    FreePool (Text);
    return EFI_BAD_BUFFER_SIZE;
  }

  *Output = Text;
  return EFI_SUCCESS;
}

EFI_STATUS
KroUploadInfoData (
  IN UINTN  TotalSize
  )
{
  EFI_STATUS                 Status;
  KRO_JSON_PROCESS_PROTOCOL  *Json;
  VGA_TRANSMIT_PROTOCOL      *Push;
  DIMM_UPLOAD_ENTRY          *Entry;
  DIMM_UPLOAD_ENTRY          Document;
  CHAR8                      *Output;
  UINTN                      OutputSize;
  UINTN                      Index;
  UINTN                      Length;
  UINT32                     Crc;

  DEBUG ((DEBUG_INFO, "KroUploadInfoData ---start(%u)\n", (UINT32)TotalSize));
  Status = gBS->LocateProtocol (&gKroJsonProcessProtocolGuid, NULL, (VOID **)&Json);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to locate json protocol %r\n", Status));
    DimmFreeFragments ();
    return Status;
  }

  Status = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Push);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to locate Vga Trans protocol %r\n", Status));
    DimmFreeFragments ();
    return Status;
  }

  for (Index = 0; Index < DIMM_UPLOAD_ENTRY_COUNT; Index++) {
    Entry = &gBiosUploadDimmErrorInfo[Index];
    if (Entry->Buffer == NULL) {
      continue;
    }

    Entry->Fill (Entry);
    Entry->Filled = TRUE;
    DEBUG ((DEBUG_INFO, "gBiosUploadDimmErrorInfo[%d] \n", Entry->Index));
  }

  ZeroMem (&Document, sizeof (Document));
  Document.BufferSize = TotalSize;
  Document.Buffer     = (CHAR8 *)AllocateZeroPool (TotalSize);
  if (Document.Buffer == NULL) {
    DimmFreeFragments ();
    return EFI_OUT_OF_RESOURCES;
  }

  DimmAppend (&Document, "{");
  for (Index = 0; Index < DIMM_UPLOAD_ENTRY_COUNT; Index++) {
    Entry = &gBiosUploadDimmErrorInfo[Index];
    if ((Entry->Buffer == NULL) || (Entry->Buffer[0] == '\0')) {
      DEBUG ((DEBUG_INFO, "pJsonBuf = 0\n"));
      continue;
    }

    Status = Json->Validate (Json, Entry->Buffer);
    if (!EFI_ERROR (Status)) {
      DimmAppend (&Document, "\"%a\":%a,", Entry->Name, Entry->Buffer);
    } else {
      DimmAppend (&Document, "\"%a\":%a,", Entry->Name, "{}");
      DEBUG ((DEBUG_ERROR, "Update data <%a> invalid json %r\n", Entry->Name, Status));
      DimmDumpJson (Entry->Buffer);
    }
  }

  DimmDropComma (&Document);
  DimmAppend (&Document, "}");

  Status = KroProcJsonBeforeSend (Document.Buffer, TotalSize, &Output, &OutputSize);
  DimmFreeFragments ();
  FreePool (Document.Buffer);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Json proc failed %r\n", Status));
    return Status;
  }

  Length         = AsciiStrLen (Output);
  Output[Length] = '\n';
  Length++;
  Crc = 0;
  gBS->CalculateCrc32 (Output, Length, &Crc);
  DEBUG ((DEBUG_INFO, "Upload bios info data: [size %lu] [Crc32 0x%08X]\n", (UINT64)Length, Crc));
  Status = Push->PushFile ((CHAR8 *)DIMM_UPLOAD_FILE_NAME, VGA_TRANSMIT_FILE_JSON, (UINT32)Length, Output);
  DEBUG ((DEBUG_INFO, "Upload Memory Error info to BMC %r\n", Status));
  FreePool (Output);
  return Status;
}

/**
  Entry point: pushes the DIMM test results when any test ran.

  @retval EFI_SUCCESS    Done (the push status is only logged).
  @retval EFI_NOT_FOUND  No memory-map HOB.
  @retval others         The push-file protocol could not be located.
**/
EFI_STATUS
EFIAPI
DimmErrorUploaderEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS             Status;
  VGA_TRANSMIT_PROTOCOL  *Push;
  DIMM_HOB_VIEW          Map;
  DIMM_UPLOAD_ENTRY      *Entry;
  UINTN                  Index;
  UINTN                  Total;

  DEBUG ((DEBUG_INFO, "DimmErrorUploaderEntryPoint --- start\n"));
  Status = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Push);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to locate cmd protocol %r\n", Status));
    return Status;
  }

  if (!DimmFindGuidHob (&gKroMemoryMapHobGuid, &Map)) {
    DEBUG ((DEBUG_ERROR, "No memory map found\n"));
    return EFI_NOT_FOUND;
  }

  if ((DimmHobRead (&Map, MMAP_HYNIX_ENABLE, 1) == 0) && (DimmHobRead (&Map, MMAP_SAMSUNG_ENABLE, 1) == 0) &&
      (DimmHobRead (&Map, MMAP_MICRON_ENABLE, 1) == 0) && (DimmHobRead (&Map, MMAP_SPD_ENABLE, 1) == 0))
  {
    DEBUG ((DEBUG_INFO, "Not open memory smart test\n"));
  } else {
    Total = 0;
    for (Index = 0; Index < DIMM_UPLOAD_ENTRY_COUNT; Index++) {
      Entry         = &gBiosUploadDimmErrorInfo[Index];
      Entry->Filled = FALSE;
      Entry->Length = 0;
      Entry->Index  = Index;
      Entry->Buffer = (CHAR8 *)AllocateZeroPool (Entry->BufferSize);
      if (Entry->Buffer == NULL) {
        break;
      }

      Total += Entry->BufferSize;
    }

    KroUploadInfoData (Total);
  }

  DEBUG ((DEBUG_INFO, "DimmErrorUploaderEntryPoint --- finished\n"));
  return EFI_SUCCESS;
}
