/** @file
  Test image: runs the hub's gzip operations on cases given as variables.

  Case n is the variable "GzipCase<n>" (GUID GZIP_PROBE_GUID): a
  GZIP_PROBE_CASE followed by the input bytes. The outcome goes into the
  boot-services variable "GzipResult<n>": a GZIP_PROBE_RESULT followed by
  the output when it is at most GZIP_PROBE_MAX_KEPT bytes. Cases run in
  order until one is missing; each starts with the log line
  "HubGzipProbe: case <n>".
**/
#include <PlatformHub.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Both the case variables and the result variables live under this GUID.
#define GZIP_PROBE_GUID \
  { 0x5c1e0f3a, 0x2b7d, 0x4e61, { 0x9a, 0x04, 0x3d, 0x8e, 0x71, 0xc2, 0x5b, 0x19 } }

// Any Op other than 0 takes the decompress branch.
#define GZIP_PROBE_OP_COMPRESS    0
#define GZIP_PROBE_OP_DECOMPRESS  1

// Each flag replaces one argument with NULL or a zero length so that argument checks can be
// probed. Flags can be combined.
#define GZIP_PROBE_NULL_SRC       0x01
#define GZIP_PROBE_ZERO_LENGTH    0x02
#define GZIP_PROBE_NULL_OUT       0x04
#define GZIP_PROBE_NULL_OUT_LEN   0x08
#define GZIP_PROBE_NULL_NAME      0x10

// Larger outputs are recorded only by their length and CRC.
#define GZIP_PROBE_MAX_KEPT       60000

#pragma pack(push, 1)
// Packed so the input starts right after these 38 bytes (1 + 1 + 4 + 32).
typedef struct {
  UINT8   Op;
  UINT8   Flags;
  UINT32  OutMax;
  CHAR8   FileName[32];
} GZIP_PROBE_CASE;

// Packed to 20 bytes so the kept output follows the summary directly.
typedef struct {
  UINT64  Status;
  UINT64  OutLen;
  UINT32  Crc;
} GZIP_PROBE_RESULT;
#pragma pack(pop)

STATIC EFI_GUID  mGzipProbeGuid = GZIP_PROBE_GUID;

/**
  Runs one case and stores its result.

  @retval EFI_SUCCESS    The result variable is written.
  @retval others         The case was malformed or the result not stored.
**/
STATIC
EFI_STATUS
RunCase (
  IN PLATFORM_HUB_SERVICES  *Services,
  IN UINTN                  Number,
  IN UINT8                  *Case,
  IN UINTN                  CaseSize
  )
{
  GZIP_PROBE_CASE    *Header;
  UINT8              *Input;
  UINTN              InputLen;
  VOID               *Out;
  UINTN              OutLen;
  UINT8              *Result;
  UINTN              ResultSize;
  UINTN              Kept;
  GZIP_PROBE_RESULT  *Summary;
  CHAR16             Name[32];
  EFI_STATUS         Status;

  // A short case counts as malformed, and this stops the whole run.
  if (CaseSize < sizeof (GZIP_PROBE_CASE)) {
    return EFI_INVALID_PARAMETER;
  }

  Header   = (GZIP_PROBE_CASE *)Case;
  Input    = Case + sizeof (GZIP_PROBE_CASE);
  InputLen = CaseSize - sizeof (GZIP_PROBE_CASE);
  // The name is terminated here in case the variable's bytes do not hold a NUL; this writes into
  // the caller's buffer.
  Header->FileName[sizeof (Header->FileName) - 1] = 0;
  // Starting from NULL and 0 means a call that does not set them leaves nothing to keep or free.
  Out    = NULL;
  OutLen = 0;

  DEBUG ((DEBUG_INFO, "HubGzipProbe: case %u\n", (UINT32)Number));
  // OutMax is passed only to decompress; FileName is passed only to compress.
  if (Header->Op == GZIP_PROBE_OP_COMPRESS) {
    Status = Services->GzipCompress (
                         (Header->Flags & GZIP_PROBE_NULL_NAME) ? NULL : Header->FileName,
                         (Header->Flags & GZIP_PROBE_NULL_SRC) ? NULL : Input,
                         (Header->Flags & GZIP_PROBE_ZERO_LENGTH) ? 0 : InputLen,
                         (Header->Flags & GZIP_PROBE_NULL_OUT) ? NULL : &Out,
                         (Header->Flags & GZIP_PROBE_NULL_OUT_LEN) ? NULL : &OutLen
                         );
  } else {
    Status = Services->GzipDecompress (
                         (Header->Flags & GZIP_PROBE_NULL_SRC) ? NULL : Input,
                         (Header->Flags & GZIP_PROBE_ZERO_LENGTH) ? 0 : InputLen,
                         Header->OutMax,
                         (Header->Flags & GZIP_PROBE_NULL_OUT) ? NULL : &Out,
                         (Header->Flags & GZIP_PROBE_NULL_OUT_LEN) ? NULL : &OutLen
                         );
  }

  DEBUG ((DEBUG_INFO, "HubGzipProbe: case %u %r %lu\n", (UINT32)Number, Status, (UINT64)OutLen));
  Kept = 0;
  // Output is kept only on success, when a buffer exists and it fits the limit. For example, 70000
  // bytes keeps 0 bytes but still records the length and CRC.
  if (!EFI_ERROR (Status) && (Out != NULL) && (OutLen <= GZIP_PROBE_MAX_KEPT)) {
    Kept = OutLen;
  }

  ResultSize = sizeof (GZIP_PROBE_RESULT) + Kept;
  Result     = (UINT8 *)AllocateZeroPool (ResultSize);
  if (Result == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Summary         = (GZIP_PROBE_RESULT *)Result;
  Summary->Status = (UINT64)Status;
  // The length is recorded as 0 on error, whatever the call left in OutLen.
  Summary->OutLen = EFI_ERROR (Status) ? 0 : OutLen;
  if (!EFI_ERROR (Status) && (Out != NULL)) {
    // The CRC covers the full output, so outputs that are not kept can still be compared. Without
    // output it stays 0 from the zeroed allocation.
    Summary->Crc = CalculateCrc32 (Out, OutLen);
    CopyMem (Result + sizeof (GZIP_PROBE_RESULT), Out, Kept);
    FreePool (Out);
  }

  // For example, case 3 writes "GzipResult3".
  UnicodeSPrint (Name, sizeof (Name), u"GzipResult%u", (UINT32)Number);
  // Only boot-service access is given, with no non-volatile flag, so the result lasts only for
  // this boot.
  Status = gRT->SetVariable (Name, &mGzipProbeGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, ResultSize, Result);
  FreePool (Result);
  return Status;
}

EFI_STATUS
EFIAPI
HubGzipProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  PLATFORM_HUB_DATA  *Data;
  CHAR16             Name[32];
  VOID               *Case;
  UINTN              CaseSize;
  UINTN              Number;
  EFI_STATUS         Status;

  Data = GetPlatformHubData ();
  if (Data == NULL) {
    DEBUG ((DEBUG_ERROR, "HubGzipProbe: no record\n"));
    return EFI_NOT_FOUND;
  }

  // No upper bound: the loop stops at the first number whose variable cannot be read. With cases
  // 0, 1 and 3, only 0 and 1 run, and Number ends as the count that ran.
  for (Number = 0; ; Number++) {
    UnicodeSPrint (Name, sizeof (Name), u"GzipCase%u", (UINT32)Number);
    Case   = NULL;
    // GetVariable2 allocates the buffer, which is freed once the case has run.
    Status = GetVariable2 (Name, &mGzipProbeGuid, &Case, &CaseSize);
    if (EFI_ERROR (Status)) {
      break;
    }

    Status = RunCase (&Data->Services, Number, (UINT8 *)Case, CaseSize);
    FreePool (Case);
    // A failing gzip call is recorded and the run goes on. Only a failure to record its result
    // stops the later cases.
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "HubGzipProbe: case %u not recorded %r\n", (UINT32)Number, Status));
      return Status;
    }
  }

  DEBUG ((DEBUG_INFO, "HubGzipProbe: %u cases\n", (UINT32)Number));
  return EFI_SUCCESS;
}
