/** @file
  Orvik BIOS update: start_bios_update checks an uploaded image and records
  it; the accept loop flashes it through the firmware core's AFU protocol;
  get_update_progress returns the percentage and the update log that the
  progress reports build.

  An image is at least 32 MiB and its last 16 MiB, the part that is
  flashed, begin with a firmware volume header.
**/
#include "Orvik.h"

#include <AfuProtocol.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

#define ORVIK_UPDATE_MIN_IMAGE_SIZE  0x2000000ULL   // 32 MiB
#define ORVIK_UPDATE_FLASH_SIZE      0x1000000ULL   // 16 MiB, the image's tail
#define ORVIK_UPDATE_LOG_LINES       100
#define ORVIK_UPDATE_LOG_LINE_SIZE   256
#define ORVIK_UPDATE_PROGRESS_SIZE   64
#define ORVIK_FV_SIGNATURE_OFFSET    40
#define ORVIK_FV_SIGNATURE           0x4856465F     // "_FVH"

#define ORVIK_UPDATE_FLAGS_WITH_ME   15
#define ORVIK_UPDATE_FLAGS           7
#define ORVIK_UPDATE_ARG5            500
#define ORVIK_UPDATE_ARG6            0

typedef struct {
  ORVIK_FILE_ENTRY  *Pending;
  UINTN             Percent;
  BOOLEAN           UpdateMe;
  BOOLEAN           SaveConfig;
  UINTN             LogCount;
  CHAR8             (*Log)[ORVIK_UPDATE_LOG_LINE_SIZE];
} ORVIK_UPDATE_STATE;

STATIC ORVIK_UPDATE_STATE  mUpdate;

//
// The firmware file system GUIDs a volume header may name.
//
STATIC CONST EFI_GUID  mFileSystemGuids[] = {
  { 0x7a9354d9, 0x0468, 0x444a, { 0x81, 0xce, 0x0b, 0xf6, 0x17, 0xd8, 0x90, 0xdf } },
  { 0x8c8ce578, 0x8a3d, 0x4f1c, { 0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3 } },
  { 0x5473c07a, 0x3dcb, 0x4dca, { 0xbd, 0x6f, 0x1e, 0x96, 0x89, 0xe7, 0x34, 0x9a } },
};

//
// Log text of each region bit, in the order the progress callback visits
// them.
//
typedef struct {
  UINT64       Bit;
  CONST CHAR8  *Format;
} ORVIK_REGION_TEXT;

STATIC CONST ORVIK_REGION_TEXT  mRegionTexts[] = {
  { AFU_REGION_BOOT_BLOCK,   " %a Boot Block ...%a"           },
  { AFU_REGION_MAIN_BLOCK,   " %a Main Block ..%a"            },
  { AFU_REGION_NVRAM,        " %a NVRAM .....%a"              },
  { AFU_REGION_ME,           " %a ME ..............%a"        },
  { AFU_REGION_OA_BLOCK,     " %a OA Block ....%a"            },
  { AFU_REGION_NON_CRITICAL, " %a Non-Critical Block ....%a"  },
  { AFU_REGION_ROM_HOLE,     " %a RomHole Block ....%a"       },
  { AFU_REGION_ENTIRE_IMAGE, " %a entire image ....%a"        },
};

/**
  Clears the update state and allocates the zero-filled update log.

  @retval EFI_OUT_OF_RESOURCES  No memory for the log.
**/
EFI_STATUS
OrvikUpdateInit (
  VOID
  )
{
  ZeroMem (&mUpdate, sizeof (mUpdate));
  mUpdate.Log = (CHAR8 (*)[ORVIK_UPDATE_LOG_LINE_SIZE])AllocateZeroPool (ORVIK_UPDATE_LOG_LINES * ORVIK_UPDATE_LOG_LINE_SIZE);
  return (mUpdate.Log == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

/**
  Frees the update log.
**/
VOID
OrvikUpdateFree (
  VOID
  )
{
  if (mUpdate.Log != NULL) {
    FreePool (mUpdate.Log);
  }

  ZeroMem (&mUpdate, sizeof (mUpdate));
}

/**
  @retval TRUE  start_bios_update recorded an image that is not flashed yet.
**/
BOOLEAN
OrvikIsUpdatePending (
  VOID
  )
{
  return (BOOLEAN)(mUpdate.Pending != NULL);
}

// ---------------------------------------------------------------------------
// Update log
// ---------------------------------------------------------------------------

/**
  Adds a line to the update log and prints it on the console. The last of
  the 100 lines is kept for the result line (Final), so the outcome of an
  update is always in the log; other lines past the 99th are printed only.
**/
STATIC
VOID
EFIAPI
OrvikUpdateLogAppend (
  IN BOOLEAN      Final,
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;
  CHAR8    Line[ORVIK_UPDATE_LOG_LINE_SIZE];
  UINTN    Room;

  VA_START (Marker, Format);
  AsciiVSPrint (Line, sizeof (Line), Format, Marker);
  VA_END (Marker);

  OrvikConsolePrint (u"\r%a\n", Line);
  Room = Final ? ORVIK_UPDATE_LOG_LINES : ORVIK_UPDATE_LOG_LINES - 1;
  if ((mUpdate.Log == NULL) || (mUpdate.LogCount >= Room)) {
    return;
  }

  CopyMem (mUpdate.Log[mUpdate.LogCount], Line, sizeof (Line));
  mUpdate.LogCount++;
}

/**
  Rewrites the last line of the update log (the console line is redrawn in
  place), or stores the first line.
**/
STATIC
VOID
EFIAPI
OrvikUpdateLogReplace (
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;
  CHAR8    Line[ORVIK_UPDATE_LOG_LINE_SIZE];

  VA_START (Marker, Format);
  AsciiVSPrint (Line, sizeof (Line), Format, Marker);
  VA_END (Marker);

  OrvikConsolePrint (u"\r%a", Line);
  if (mUpdate.Log == NULL) {
    return;
  }

  if (mUpdate.LogCount != 0) {
    CopyMem (mUpdate.Log[mUpdate.LogCount - 1], Line, sizeof (Line));
  } else {
    CopyMem (mUpdate.Log[0], Line, sizeof (Line));
    mUpdate.LogCount = 1;
  }
}

/**
  The flash's progress reports: each region keeps one log line that is
  rewritten while it progresses and frozen, followed by a blank line, when
  it is done.
**/
STATIC
VOID
EFIAPI
OrvikUpdateProgress (
  IN UINT64  Current,
  IN UINT64  End,
  IN UINT64  Total,
  IN UINT64  Flags
  )
{
  CONST CHAR8  *Phase;
  CHAR8        Progress[ORVIK_UPDATE_PROGRESS_SIZE];
  BOOLEAN      Done;
  INT64        Percent;
  UINTN        Index;

  switch (RShiftU64 (Flags, AFU_PHASE_SHIFT)) {
    case AFU_PHASE_ERASING:
      Phase = "Erasing";
      break;
    case AFU_PHASE_READING:
      Phase = "Reading";
      break;
    case AFU_PHASE_FLASHING:
      Phase = "Flashing";
      break;
    case AFU_PHASE_VERIFYING:
      Phase = "Verifying";
      break;
    default:
      Phase = "Unknown";
      break;
  }

  Done = (BOOLEAN)(Current == AFU_PROGRESS_DONE);
  if (Done) {
    AsciiSPrint (Progress, sizeof (Progress), "Done%20a", " ");
  } else {
    //
    // A report without a region size counts as nothing left to do.
    //
    Percent = 100;
    if (Total != 0) {
      Percent = 100 - (INT64)DivU64x64Remainder (MultU64x32 (End - Current, 100), Total, NULL);
    }

    AsciiSPrint (Progress, sizeof (Progress), "0x%08lX (%d%%) ", Current, (INT32)Percent);
  }

  if (Flags == AFU_FLAGS_READ_WHOLE_FLASH) {
    OrvikUpdateLogReplace (" %a flash ...%a", Phase, Progress);
    if (Done) {
      OrvikUpdateLogAppend (FALSE, " ");
    }
  }

  for (Index = 0; Index < ARRAY_SIZE (mRegionTexts); Index++) {
    if ((Flags & mRegionTexts[Index].Bit) == 0) {
      continue;
    }

    OrvikUpdateLogReplace (mRegionTexts[Index].Format, Phase, Progress);
    if (Done) {
      OrvikUpdateLogAppend (FALSE, " ");
    }
  }
}

// ---------------------------------------------------------------------------
// Image check, methods and job
// ---------------------------------------------------------------------------

/**
  Checks that an image is large enough and that its last 16 MiB begin with
  a firmware volume header. Reasons go to the firmware debug output.

  @retval EFI_SUCCESS            The image can be flashed.
  @retval EFI_INVALID_PARAMETER  Smaller than 32 MiB.
  @retval EFI_VOLUME_CORRUPTED   No volume header at the start of the tail.
**/
STATIC
EFI_STATUS
OrvikCheckImage (
  IN CONST UINT8  *Data,
  IN UINT64       Size
  )
{
  CONST UINT8  *Header;
  UINT32       Signature;
  EFI_GUID     Guid;
  UINTN        Index;

  if ((Data == NULL) || (Size < ORVIK_UPDATE_MIN_IMAGE_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }

  Header = Data + Size - ORVIK_UPDATE_FLASH_SIZE;
  CopyMem (&Signature, Header + ORVIK_FV_SIGNATURE_OFFSET, sizeof (Signature));
  if (Signature != ORVIK_FV_SIGNATURE) {
    DEBUG ((DEBUG_ERROR, "Invalid signature 0x%X\n", Signature));
    return EFI_VOLUME_CORRUPTED;
  }

  CopyMem (&Guid, Header, sizeof (Guid));
  if (!IsZeroBuffer (&Guid, sizeof (Guid))) {
    DEBUG ((DEBUG_ERROR, "Invalid Zero Vector %g \n", &Guid));
    return EFI_VOLUME_CORRUPTED;
  }

  CopyMem (&Guid, Header + sizeof (EFI_GUID), sizeof (Guid));
  for (Index = 0; Index < ARRAY_SIZE (mFileSystemGuids); Index++) {
    if (CompareGuid (&Guid, &mFileSystemGuids[Index])) {
      return EFI_SUCCESS;
    }
  }

  DEBUG ((DEBUG_ERROR, "Invalid FileSystemGuid %g\n", &Guid));
  return EFI_VOLUME_CORRUPTED;
}

/**
  start_bios_update: checks the uploaded image "name" and records it for
  the update job.

  @retval EFI_NOT_FOUND  No "name", or no such file.
**/
EFI_STATUS
OrvikStartBiosUpdate (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  JSON_NODE         *First;
  CHAR8             *Name;
  BOOLEAN           UpdateMe;
  BOOLEAN           SaveConfig;
  ORVIK_FILE_ENTRY  *File;
  CONST CHAR8       *Result;
  UINTN             Length;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);

  First = (pHttpReqest->Json != NULL) ? pHttpReqest->Json->Child : NULL;
  if (First == NULL) {
    return EFI_NOT_FOUND;
  }

  UpdateMe   = FALSE;
  SaveConfig = FALSE;
  JsonGetBool (First, "update_me", &UpdateMe);
  JsonGetBool (First, "save_config", &SaveConfig);
  Name = JsonGetString (First, "name");
  File = (Name != NULL) ? OrvikFileFind (Name) : NULL;
  if ((File == NULL) || (File->Data == NULL)) {
    return EFI_NOT_FOUND;
  }

  if (EFI_ERROR (OrvikCheckImage (File->Data, File->Size))) {
    Result = "invalid";
  } else if (gOrvikAfuProtocol != NULL) {
    mUpdate.Percent    = 0;
    mUpdate.LogCount   = 0;
    mUpdate.UpdateMe   = UpdateMe;
    mUpdate.SaveConfig = SaveConfig;
    mUpdate.Pending    = File;
    if (mUpdate.Log != NULL) {
      ZeroMem (mUpdate.Log, ORVIK_UPDATE_LOG_LINES * ORVIK_UPDATE_LOG_LINE_SIZE);
    }

    Result = "success";
  } else {
    Result = "not_supported";
  }

  Length  = OrvikAsciiSPrint (pBuffer, *pBufferSize, "{");
  Length += OrvikAsciiSPrint (pBuffer + Length, *pBufferSize - Length, "\"%a\":\"%a\",", "result", Result);
  Length--;
  Length      += OrvikAsciiSPrint (pBuffer + Length, *pBufferSize - Length, "}");
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

/**
  get_update_progress: the percentage and the update log.
**/
EFI_STATUS
OrvikGetUpdateProgress (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  UINTN  Length;
  UINTN  Size;
  UINTN  Index;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);

  Size    = *pBufferSize;
  Length  = OrvikAsciiSPrint (pBuffer, Size, "{");
  Length += OrvikAsciiSPrint (pBuffer + Length, Size - Length, "\"%a\":%u,", "percent", (UINT32)mUpdate.Percent);
  Length += OrvikAsciiSPrint (pBuffer + Length, Size - Length, "\"%a\":", "log");
  Length += OrvikAsciiSPrint (pBuffer + Length, Size - Length, "[");
  for (Index = 0; (mUpdate.Log != NULL) && (Index < mUpdate.LogCount) && (Index < ORVIK_UPDATE_LOG_LINES); Index++) {
    Length += OrvikAsciiSPrint (pBuffer + Length, Size - Length, "\"%a\",", mUpdate.Log[Index]);
  }

  if ((Length > 0) && (pBuffer[Length - 1] == ',')) {
    Length--;
  }

  Length      += OrvikAsciiSPrint (pBuffer + Length, Size - Length, "]");
  Length      += OrvikAsciiSPrint (pBuffer + Length, Size - Length, "}");
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

/**
  The update job: flashes the last 16 MiB of the pending image through the
  AFU protocol and logs the outcome. The accept loop runs it; nothing is
  served while the flash runs.
**/
VOID
OrvikRunPendingUpdate (
  VOID
  )
{
  EFI_STATUS        Status;
  AMI_AFU_PROTOCOL  *Afu;
  ORVIK_FILE_ENTRY  *File;

  File = mUpdate.Pending;
  if (File == NULL) {
    return;
  }

  OrvikUpdateLogAppend (FALSE, "Start BIOS Update [Update ME:%u SaveConfig:%u]", (UINT32)mUpdate.UpdateMe, (UINT32)mUpdate.SaveConfig);
  OrvikUpdateLogAppend (FALSE, " ");

  Afu = (AMI_AFU_PROTOCOL *)gOrvikAfuProtocol;
  if ((Afu == NULL) || (Afu->FlashImage == NULL)) {
    Status = EFI_UNSUPPORTED;
  } else {
    Status = Afu->FlashImage (
                    File->Data + File->Size - ORVIK_UPDATE_FLASH_SIZE,
                    (UINTN)ORVIK_UPDATE_FLASH_SIZE,
                    mUpdate.UpdateMe ? ORVIK_UPDATE_FLAGS_WITH_ME : ORVIK_UPDATE_FLAGS,
                    mUpdate.SaveConfig ? AFU_NVRAM_PRESERVE : AFU_NVRAM_UPDATE,
                    OrvikUpdateProgress,
                    ORVIK_UPDATE_ARG5,
                    ORVIK_UPDATE_ARG6
                    );
  }

  if (EFI_ERROR (Status)) {
    OrvikUpdateLogAppend (TRUE, "BIOS update failed %r", Status);
  } else {
    OrvikUpdateLogAppend (TRUE, "BIOS update success");
  }

  mUpdate.Pending = NULL;
  mUpdate.Percent = 100;
}
