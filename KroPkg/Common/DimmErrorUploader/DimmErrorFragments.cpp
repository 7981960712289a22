/** @file
  DimmErrorUploader: the four fragment builders (Hynix, Samsung, Micron,
  SPD) and the bounded readers they share.
**/
#include "DimmErrorUploader.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Builds four JSON-like text fragments about DIMM test results, one per maker (Hynix, Samsung,
// Micron) plus one for SPD error data. Each builder walks every socket, channel and slot of the
// memory map HOB, skipping disabled sockets, and reads maker data from other HOBs or UEFI
// variables. All HOB access goes through a DIMM_HOB_VIEW (payload pointer plus size) filled by
// DimmFindGuidHob and read with DimmHobRead, which returns 0 for any range outside the payload.
// Text is added to the end of a DIMM_UPLOAD_ENTRY with DimmAppend. Each item and member is written
// with a trailing comma, and DimmDropComma strips the last one before the closing bracket, giving
// shapes like {"ErrorInfoList":{"Socket0 Channel1 Dimm0 ...":["...","..."]}}.
#define HYNIX_SOCKET_STRIDE    6365
#define HYNIX_RECORD_SIZE      42
#define HYNIX_RECORDS          120
// Hynix HOB layout: per socket a block of HYNIX_SOCKET_STRIDE bytes holding HYNIX_RECORDS records
// of HYNIX_RECORD_SIZE bytes after a 3-byte lead-in; e.g. HYNIX_RECORD(1, 2) = 3 + 6365 + 2 * 42 =
// 6452.
#define HYNIX_RECORD(S, R)     (3 + (S) * HYNIX_SOCKET_STRIDE + (R) * HYNIX_RECORD_SIZE)
// One status byte per DIMM, 84 bytes apart in channel-major order inside the socket block; e.g.
// HYNIX_STATUS(0, 1, 1) = 0x13D2 + 3 * 84 = 5326.
#define HYNIX_STATUS(S, C, M)  (0x13D2 + (S) * HYNIX_SOCKET_STRIDE + ((C) * 2 + (M)) * 84)

// PlatformInfo HOB offsets: one summary byte per DIMM, six channels of two slots per socket, e.g.
// SAMSUNG_SUMMARY(1, 2, 1) = 0x10F + 8 * 2 + 1 = 288; records are 18 bytes, e.g. SAMSUNG_RECORD(2)
// = 0x3AF + 36 = 979, and count only when their first byte is SAMSUNG_VALID.
#define SAMSUNG_SUMMARY(S, C, M)  (0x10F + ((S) * 6 + (C)) * 2 + (M))
#define SAMSUNG_RECORD(R)         (0x3AF + (R) * 18)
#define SAMSUNG_RECORDS           210
#define SAMSUNG_VALID             0xAA

// Buffer size passed to GetVariable for STEP_RESULT; only bytes 0 to 8 are read from it.
#define STEP_RESULT_SIZE  688

// Micron HOB: each DIMM owns a 110-byte block, sockets 1321 bytes apart; issue K starts 20 bytes
// after issue K-1 and needs MICRON_ISSUE_END bytes available. E.g. MICRON_BLOCK(1, 1, 0) = 1321 +
// 220 = 1541 and MICRON_ISSUE(1541, 3) = 1601.
#define MICRON_BLOCK(S, C, M)  ((S) * 1321 + ((C) * 2 + (M)) * 110)
#define MICRON_ISSUE(B, K)     ((B) + (K) * 20)
#define MICRON_ISSUE_END       80
// Compared with the 4-byte little-endian value at block offset 32; only DIMMs carrying it are
// listed.
#define MICRON_FAILED          0x4661696C

// Count of UINT64 entries read from the SpdDataConfig variable, used as three per DIMM.
#define SPD_ADDRESS_COUNT  144

// Memory map HOB read by all four builders; each GUID below is used by just one builder.
EFI_GUID  gKroMemoryMapHobGuid = {
  0xF8870015, 0x6994, 0x4B98, { 0x95, 0xA2, 0xBD, 0x56, 0xDA, 0x91, 0xC0, 0x7F }
};
STATIC EFI_GUID  mHynixHobGuid = {
  0x6BE8B835, 0x36CE, 0x4DD9, { 0x94, 0xE3, 0x2A, 0xBE, 0xA7, 0x21, 0xD6, 0x02 }
};
STATIC EFI_GUID  mPlatformInfoHobGuid = {
  0x1E2ACC41, 0xE26A, 0x483D, { 0xAF, 0xC7, 0xA0, 0x56, 0xC3, 0x4E, 0x08, 0x7B }
};
STATIC EFI_GUID  mMicronHobGuid = {
  0x0B72308B, 0x387B, 0x47EB, { 0xB5, 0x9D, 0xA8, 0x0E, 0x60, 0xB9, 0x4F, 0xE8 }
};
STATIC EFI_GUID  mSpdDataConfigGuid = {
  0x0BACF112, 0x9F9D, 0x4DB3, { 0xAC, 0x33, 0x24, 0x0E, 0xDE, 0x7F, 0xFC, 0x7A }
};

// Points View at the payload of the first GUID HOB matching Guid, with Size equal to the HOB
// length minus the EFI_HOB_GUID_TYPE header. With no HOB it returns FALSE, leaving Data NULL and
// Size 0. A HOB no longer than its header still returns TRUE with Size 0, so every read through it
// yields 0.
BOOLEAN
DimmFindGuidHob (
  IN  CONST EFI_GUID  *Guid,
  OUT DIMM_HOB_VIEW   *View
  )
{
  VOID  *Hob;

  View->Data = NULL;
  View->Size = 0;
  Hob        = GetFirstGuidHob (Guid);
  if (Hob == NULL) {
    return FALSE;
  }

  View->Data = (CONST UINT8 *)GET_GUID_HOB_DATA (Hob);
  // Subtracting only when the length exceeds the header keeps a too-short HOB from wrapping Size
  // to a huge unsigned value.
  if (GET_HOB_LENGTH (Hob) > sizeof (EFI_HOB_GUID_TYPE)) {
    View->Size = GET_HOB_LENGTH (Hob) - sizeof (EFI_HOB_GUID_TYPE);
  }

  return TRUE;
}

// TRUE when Width bytes from Offset lie inside the payload. Offset is tested first so Size -
// Offset cannot underflow; e.g. with Size 10 and Offset 8, Width 2 passes and Width 3 fails. Width
// 0 passes for any Offset up to Size.
BOOLEAN
DimmHobHas (
  IN CONST DIMM_HOB_VIEW  *View,
  IN UINTN                Offset,
  IN UINTN                Width
  )
{
  return (View->Data != NULL) && (Offset <= View->Size) && (Width <= View->Size - Offset);
}

// Reads Width bytes at Offset as a little-endian unsigned value, shifting in from the highest byte
// down; e.g. bytes 0x34 0x12 with Width 2 give 0x1234. Out-of-range reads return 0,
// indistinguishable from a stored zero. Every call here uses Width 4 or less, which fits a UINT32.
UINT32
DimmHobRead (
  IN CONST DIMM_HOB_VIEW  *View,
  IN UINTN                Offset,
  IN UINTN                Width
  )
{
  UINT32  Value;
  UINTN   Index;

  if (!DimmHobHas (View, Offset, Width)) {
    return 0;
  }

  Value = 0;
  for (Index = Width; Index > 0; Index--) {
    Value = (Value << 8) | View->Data[Offset + Index - 1];
  }

  return Value;
}

// printf-style append at Entry->Length. It does nothing once fewer than two bytes are free.
// Otherwise AsciiVSPrint truncates to the remaining space and returns the characters written
// without the terminator, so Length stays below BufferSize and the text stays NUL-terminated.
// Truncation is not reported.
VOID
EFIAPI
DimmAppend (
  IN OUT DIMM_UPLOAD_ENTRY  *Entry,
  IN     CONST CHAR8        *Format,
  ...
  )
{
  VA_LIST  Marker;

  if ((Entry->Buffer == NULL) || (Entry->Length + 1 >= Entry->BufferSize)) {
    return;
  }

  VA_START (Marker, Format);
  Entry->Length += AsciiVSPrint (Entry->Buffer + Entry->Length, Entry->BufferSize - Entry->Length, Format, Marker);
  VA_END (Marker);
}

// Removes one trailing comma so the last item before a closing bracket has none. After an empty
// list the last character is '[' or '{', so nothing changes.
VOID
DimmDropComma (
  IN OUT DIMM_UPLOAD_ENTRY  *Entry
  )
{
  if ((Entry->Length > 0) && (Entry->Buffer[Entry->Length - 1] == ',')) {
    Entry->Length--;
    Entry->Buffer[Entry->Length] = '\0';
  }
}

/** TRUE when any byte of Width bytes at Offset is non-zero. */
STATIC
BOOLEAN
DimmHobAnySet (
  IN CONST DIMM_HOB_VIEW  *View,
  IN UINTN                Offset,
  IN UINTN                Width
  )
{
  UINTN  Index;

  // Reads byte by byte through DimmHobRead, so bytes past the payload count as zero rather than
  // failing the whole range.
  for (Index = 0; Index < Width; Index++) {
    if (DimmHobRead (View, Offset + Index, 1) != 0) {
      return TRUE;
    }
  }

  return FALSE;
}

/** Present DIMM of the given maker (any maker when Maker is 0). */
STATIC
BOOLEAN
DimmIsPresent (
  IN CONST DIMM_HOB_VIEW  *Map,
  IN UINTN                Socket,
  IN UINTN                Channel,
  IN UINTN                Dimm,
  IN UINT16               Maker
  )
{
  UINTN  Record;

  Record = DIMM_RECORD (Socket, Channel, Dimm);
  // A non-zero first byte of the record marks the slot as populated.
  if (DimmHobRead (Map, Record, 1) == 0) {
    return FALSE;
  }

  // Maker code is the two-byte little-endian value at record offset 0x17.
  return (Maker == 0) || (DimmHobRead (Map, Record + 0x17, 2) == Maker);
}

/** Appends one list item: the quoted line and a comma. */
STATIC
VOID
DimmAppendItem (
  IN OUT DIMM_UPLOAD_ENTRY  *Entry,
  IN     CONST CHAR8        *Line
  )
{
  // Line is inserted without escaping; every Line built in this file holds only numbers and fixed
  // text.
  DimmAppend (Entry, "\"%a\",", Line);
}

// Lists each present Hynix DIMM whose record byte at +1 is 1 and whose Hynix status is non-zero,
// with the matching error records from that socket's block. Returns EFI_NOT_FOUND when the memory
// map is missing, Hynix testing is off, or a qualifying DIMM exists but the Hynix HOB does not.
// With no qualifying DIMM the Hynix HOB is never looked up and an empty ErrorInfoList is written.
EFI_STATUS
KroFillDimmErrorInfoHynix (
  IN OUT DIMM_UPLOAD_ENTRY  *Entry
  )
{
  DIMM_HOB_VIEW  Map;
  DIMM_HOB_VIEW  Hynix;
  BOOLEAN        HaveHynix;
  UINTN          Socket;
  UINTN          Channel;
  UINTN          Dimm;
  UINTN          Record;
  UINTN          At;
  UINT32         Status;
  CHAR8          Title[64];
  CHAR8          Line[160];

  DEBUG ((DEBUG_INFO, "KroFillDimmErrorInfoHynix ---start\n"));
  if (!DimmFindGuidHob (&gKroMemoryMapHobGuid, &Map)) {
    DEBUG ((DEBUG_ERROR, "No memory map found\n"));
    return EFI_NOT_FOUND;
  }

  if (DimmHobRead (&Map, MMAP_HYNIX_ENABLE, 1) == 0) {
    DEBUG ((DEBUG_ERROR, "Not open hynix test\n"));
    return EFI_NOT_FOUND;
  }

  HaveHynix  = FALSE;
  Hynix.Data = NULL;
  Hynix.Size = 0;
  DimmAppend (Entry, "{");
  DimmAppend (Entry, "\"%a\":", "ErrorInfoList");
  DimmAppend (Entry, "{");
  for (Socket = 0; Socket < DIMM_SOCKETS; Socket++) {
    if (DimmHobRead (&Map, MMAP_SOCKET_ENABLE (Socket), 1) == 0) {
      DEBUG ((DEBUG_INFO, "Socket%d not enable\n", Socket));
      continue;
    }

    for (Channel = 0; Channel < DIMM_CHANNELS; Channel++) {
      for (Dimm = 0; Dimm < DIMM_SLOTS; Dimm++) {
        if (!DimmIsPresent (&Map, Socket, Channel, Dimm, DIMM_MAKER_HYNIX) ||
            (DimmHobRead (&Map, DIMM_RECORD (Socket, Channel, Dimm) + 1, 1) != 1))
        {
          continue;
        }

        // The Hynix HOB is looked up only at the first qualifying DIMM; HaveHynix stops later
        // DIMMs from searching again.
        if (!HaveHynix && !DimmFindGuidHob (&mHynixHobGuid, &Hynix)) {
          DEBUG ((DEBUG_ERROR, "No hynix hob found\n"));
          return EFI_NOT_FOUND;
        }

        HaveHynix = TRUE;
        Status    = DimmHobRead (&Hynix, HYNIX_STATUS (Socket, Channel, Dimm), 1);
        // Status 0 is a pass and yields no entry. Values 1 to 4 pick a fixed label, with 2 also
        // depending on the repair flag in the memory map, and anything above 4 is labelled
        // Unknown.
        switch (Status) {
          case 0:
            DEBUG ((DEBUG_INFO, "Socket%d Channel%d Dimm%d Test Pass\n", Socket, Channel, Dimm));
            break;
          case 1:
            AsciiSPrint (Title, sizeof (Title), "Socket%d Channel%d Dimm%d FAIL(PPR Disable)", Socket, Channel, Dimm);
            break;
          case 2:
            AsciiSPrint (
              Title,
              sizeof (Title),
              (DimmHobRead (&Map, MMAP_HYNIX_REPAIR, 1) == 1) ? "Socket%d Channel%d Dimm%d FAIL(PPR Fail)"
                                                               : "Socket%d Channel%d Dimm%d Non-Fixable FAIL",
              Socket,
              Channel,
              Dimm
              );
            break;
          case 3:
            AsciiSPrint (Title, sizeof (Title), "Socket%d Channel%d Dimm%d Fail(REPAIRED)", Socket, Channel, Dimm);
            break;
          case 4:
            AsciiSPrint (Title, sizeof (Title), "Socket%d Channel%d Dimm%d TRAINING FAIL", Socket, Channel, Dimm);
            break;
          default:
            AsciiSPrint (Title, sizeof (Title), "Socket%d Channel%d Dimm%d Unknown", Socket, Channel, Dimm);
            break;
        }

        DEBUG ((DEBUG_INFO, "ErrorDimmInfoFlag:%d\n", (Status == 0) ? 1 : 0));
        if (Status == 0) {
          continue;
        }

        DimmAppend (Entry, "\"%a\":", Title);
        DimmAppend (Entry, "[");
        // Scans all 120 records of the socket's block. A record belongs to this DIMM when its
        // first three bytes equal Socket, Channel and Dimm, and it is skipped when bytes +3 to +16
        // are all zero.
        for (Record = 0; Record < HYNIX_RECORDS; Record++) {
          At = HYNIX_RECORD (Socket, Record);
          if ((DimmHobRead (&Hynix, At, 1) != Socket) || (DimmHobRead (&Hynix, At + 1, 1) != Channel) ||
              (DimmHobRead (&Hynix, At + 2, 1) != Dimm) || !DimmHobAnySet (&Hynix, At + 3, 14))
          {
            continue;
          }

          // Little-endian fields: Row is four bytes at +6, Column two at +10, and DramMask four at
          // +13, printed in decimal padded to seven digits.
          AsciiSPrint (
            Line,
            sizeof (Line),
            "Rank:%d subRank:%d Ba:0x%x Row:0x%05x Column:0x%x Dq:%d DramMask:[%07d]",
            DimmHobRead (&Hynix, At + 3, 1),
            DimmHobRead (&Hynix, At + 4, 1),
            DimmHobRead (&Hynix, At + 5, 1),
            DimmHobRead (&Hynix, At + 6, 4),
            DimmHobRead (&Hynix, At + 10, 2),
            DimmHobRead (&Hynix, At + 12, 1),
            DimmHobRead (&Hynix, At + 13, 4)
            );
          DimmAppendItem (Entry, Line);
        }

        // Drops the comma after the last record, then closes the list with a comma of its own
        // before the next DIMM.
        DimmDropComma (Entry);
        DimmAppend (Entry, "],");
      }
    }
  }

  // Drops the comma after the last DIMM's list and closes both ErrorInfoList and the outer object.
  DimmDropComma (Entry);
  DimmAppend (Entry, "}}");
  return EFI_SUCCESS;
}

// Writes header fields from the STEP_RESULT variable, then lists each present Samsung DIMM whose
// PlatformInfo summary byte is not 1, with its valid records; the summary also picks the title
// suffix. Returns EFI_NOT_FOUND when either HOB is missing or Samsung testing is off, and
// EFI_OUT_OF_RESOURCES when the buffer cannot be allocated.
EFI_STATUS
KroFillDimmErrorInfoSamsung (
  IN OUT DIMM_UPLOAD_ENTRY  *Entry
  )
{
  // Indexed by the summary byte. Entry 1 is NULL because summary 1 is a pass and is skipped before
  // the lookup, and values from 7 up print " Unknown".
  STATIC CONST CHAR8  *CONST  Suffixes[] = {
    " Empty", NULL, " Fail(PPR Disable)", " Fail(PPR Pass)", " Fail(OverFlow)", " Fail(PPR Fail)", " Over TEMP"
  };
  DIMM_HOB_VIEW  Map;
  DIMM_HOB_VIEW  Info;
  EFI_STATUS     Status;
  UINT8          *StepResult;
  UINTN          Size;
  UINTN          Socket;
  UINTN          Channel;
  UINTN          Dimm;
  UINTN          Record;
  UINTN          At;
  UINT32         Summary;
  CHAR8          Title[64];
  CHAR8          Version[32];
  CHAR8          Line[160];

  DEBUG ((DEBUG_INFO, "KroFillDimmErrorInfoSamsung ---start\n"));
  if (!DimmFindGuidHob (&gKroMemoryMapHobGuid, &Map)) {
    DEBUG ((DEBUG_ERROR, "No memory map found\n"));
    return EFI_NOT_FOUND;
  }

  if (!DimmFindGuidHob (&mPlatformInfoHobGuid, &Info)) {
    DEBUG ((DEBUG_ERROR, "No PlatformInfo Hob found\n"));
    return EFI_NOT_FOUND;
  }

  StepResult = (UINT8 *)AllocateZeroPool (STEP_RESULT_SIZE);
  if (StepResult == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Size   = STEP_RESULT_SIZE;
  Status = gRT->GetVariable ((CHAR16 *)u"STEP_RESULT", &gEfiGlobalVariableGuid, NULL, &Size, StepResult);
  // A failed read does not abort: the header then prints all zeros and the DIMM list is still
  // built.
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "No Samsung Version found\n"));
    ZeroMem (StepResult, STEP_RESULT_SIZE);
  }

  if (DimmHobRead (&Map, MMAP_SAMSUNG_ENABLE, 1) == 0) {
    DEBUG ((DEBUG_ERROR, "Not open samsung test\n"));
    FreePool (StepResult);
    return EFI_NOT_FOUND;
  }

  DimmAppend (Entry, "{");
  // Header bytes: socket count at 8, channels at 6, DIMMs at 7, version at 3 to 5, and a
  // little-endian fail count at 0 and 1; e.g. bytes 0x05 0x01 give FailCount 261.
  DimmAppend (Entry, "\"%a\":%u,", "PresentSocketCount", StepResult[8]);
  DimmAppend (Entry, "\"%a\":%u,", "MaxChannels", StepResult[6]);
  DimmAppend (Entry, "\"%a\":%u,", "MaxDimms", StepResult[7]);
  AsciiSPrint (Version, sizeof (Version), "%d.%d.%d", StepResult[3], StepResult[4], StepResult[5]);
  DimmAppend (Entry, "\"%a\":\"%a\",", "BIOSVersion", Version);
  DimmAppend (Entry, "\"%a\":%u,", "FailCount", (UINT32)(StepResult[0] | (StepResult[1] << 8)));
  DimmAppend (Entry, "\"%a\":", "ErrorInfoList");
  DimmAppend (Entry, "{");
  // Freed once the header is written; the not-enabled exit above also frees it, so each path after
  // allocation releases it.
  FreePool (StepResult);

  for (Socket = 0; Socket < DIMM_SOCKETS; Socket++) {
    if (DimmHobRead (&Map, MMAP_SOCKET_ENABLE (Socket), 1) == 0) {
      DEBUG ((DEBUG_INFO, "Socket%d not enable\n", Socket));
      continue;
    }

    for (Channel = 0; Channel < DIMM_CHANNELS; Channel++) {
      for (Dimm = 0; Dimm < DIMM_SLOTS; Dimm++) {
        if (!DimmIsPresent (&Map, Socket, Channel, Dimm, DIMM_MAKER_SAMSUNG)) {
          continue;
        }

        // A summary offset past the HOB reads as 0, which selects the " Empty" suffix and still
        // lists the DIMM.
        Summary = DimmHobRead (&Info, SAMSUNG_SUMMARY (Socket, Channel, Dimm), 1);
        DEBUG ((DEBUG_INFO, "stepSummary:%d\n", Summary));
        if (Summary == 1) {
          DEBUG ((DEBUG_INFO, "Socket%d Channel%d Dimm%d Test Pass\n", Socket, Channel, Dimm));
          DEBUG ((DEBUG_INFO, "ErrorDimmInfoFlag:%d\n", 1));
          continue;
        }

        AsciiSPrint (
          Title,
          sizeof (Title),
          "Socket%d Channel%d Dimm%d%a",
          Socket,
          Channel,
          Dimm,
          (Summary < ARRAY_SIZE (Suffixes)) ? Suffixes[Summary] : " Unknown"
          );
        DEBUG ((DEBUG_INFO, "ErrorDimmInfoFlag:%d\n", 0));
        DimmAppend (Entry, "\"%a\":", Title);
        DimmAppend (Entry, "[");
        // Records are shared by all sockets, so all 210 are scanned and matched on the valid
        // marker and the socket, channel and DIMM bytes. A record is kept when any byte from +4 to
        // +14, or the byte at +17, is non-zero.
        for (Record = 0; Record < SAMSUNG_RECORDS; Record++) {
          At = SAMSUNG_RECORD (Record);
          if ((DimmHobRead (&Info, At, 1) != SAMSUNG_VALID) || (DimmHobRead (&Info, At + 1, 1) != Socket) ||
              (DimmHobRead (&Info, At + 2, 1) != Channel) || (DimmHobRead (&Info, At + 3, 1) != Dimm) ||
              !(DimmHobAnySet (&Info, At + 4, 11) || DimmHobAnySet (&Info, At + 17, 1)))
          {
            continue;
          }

          // Arguments follow the printed order, not the record order: bank group and bank at +12
          // and +13, DQ at +14, then Row from four bytes at +6, Column from two at +10 and Temp
          // from +17.
          AsciiSPrint (
            Line,
            sizeof (Line),
            "Rank:%d subRank:%d BankGroup:%d BA:%d DQ:%02d Row:%05X Column:%03Xh Temp:%02d",
            DimmHobRead (&Info, At + 4, 1),
            DimmHobRead (&Info, At + 5, 1),
            DimmHobRead (&Info, At + 12, 1),
            DimmHobRead (&Info, At + 13, 1),
            DimmHobRead (&Info, At + 14, 1),
            DimmHobRead (&Info, At + 6, 4),
            DimmHobRead (&Info, At + 10, 2),
            DimmHobRead (&Info, At + 17, 1)
            );
          DimmAppendItem (Entry, Line);
        }

        DimmDropComma (Entry);
        DimmAppend (Entry, "],");
      }
    }
  }

  DimmDropComma (Entry);
  DimmAppend (Entry, "}}");
  return EFI_SUCCESS;
}

// Copies the Micron HOB payload into pool memory and lists each present Micron DIMM whose block
// carries MICRON_FAILED at offset 32, one line per non-empty issue. Header values and the issue
// count come from bytes 27 to 29 of the copy. Returns EFI_NOT_FOUND when the map is missing,
// Micron testing is off, or the Micron HOB is absent, empty or cannot be copied; the copy is freed
// before EFI_SUCCESS.
EFI_STATUS
KroFillDimmErrorInfoMicron (
  IN OUT DIMM_UPLOAD_ENTRY  *Entry
  )
{
  // Indexed by the repair code at issue offset +76; codes 6 and above print as "Unknown: n"
  // instead.
  STATIC CONST CHAR8  *CONST  Repairs[] = {
    "PPR Disabled", "PPR Success", "PPR Failure", "PPR Soft", "PPR Limit Exceeded", "PPR DIMM Configuration not supported"
  };
  DIMM_HOB_VIEW  Map;
  DIMM_HOB_VIEW  Found;
  DIMM_HOB_VIEW  Micron;
  UINT8          *Copy;
  UINTN          Socket;
  UINTN          Channel;
  UINTN          Dimm;
  UINTN          Block;
  UINTN          Issue;
  UINTN          Issues;
  UINTN          At;
  UINT32         Repair;
  CHAR8          Title[64];
  CHAR8          Line[160];

  DEBUG ((DEBUG_INFO, "KroFillDimmErrorInfoMicron ---start\n"));
  if (!DimmFindGuidHob (&gKroMemoryMapHobGuid, &Map)) {
    DEBUG ((DEBUG_ERROR, "No memory map found\n"));
    return EFI_NOT_FOUND;
  }

  if (DimmHobRead (&Map, MMAP_MICRON_ENABLE, 1) == 0) {
    DEBUG ((DEBUG_ERROR, "Not open micron test\n"));
    return EFI_NOT_FOUND;
  }

  Copy = NULL;
  // A zero-size HOB is rejected here, so Copy stays NULL and the not-found path below is taken.
  if (DimmFindGuidHob (&mMicronHobGuid, &Found) && (Found.Size > 0)) {
    Copy = (UINT8 *)AllocateCopyPool (Found.Size, Found.Data);
  }

  if (Copy == NULL) {
    DEBUG ((DEBUG_ERROR, "Not find micron hob \n"));
    return EFI_NOT_FOUND;
  }

  Micron.Data = Copy;
  Micron.Size = Found.Size;
  // Read as one byte, so at most 255 issues are tried per DIMM.
  Issues      = DimmHobRead (&Micron, 29, 1);
  DimmAppend (Entry, "{");
  DimmAppend (Entry, "\"%a\":%u,", "MaxChannels", DimmHobRead (&Micron, 27, 1));
  DimmAppend (Entry, "\"%a\":%u,", "MaxDimms", DimmHobRead (&Micron, 28, 1));
  DimmAppend (Entry, "\"%a\":%u,", "MaxIssuesperDIMM", (UINT32)Issues);
  DimmAppend (Entry, "\"%a\":", "ErrorInfoList");
  DimmAppend (Entry, "{");
  for (Socket = 0; Socket < DIMM_SOCKETS; Socket++) {
    if (DimmHobRead (&Map, MMAP_SOCKET_ENABLE (Socket), 1) == 0) {
      DEBUG ((DEBUG_INFO, "Socket%d not enable\n", Socket));
      continue;
    }

    for (Channel = 0; Channel < DIMM_CHANNELS; Channel++) {
      for (Dimm = 0; Dimm < DIMM_SLOTS; Dimm++) {
        Block = MICRON_BLOCK (Socket, Channel, Dimm);
        if (!DimmIsPresent (&Map, Socket, Channel, Dimm, DIMM_MAKER_MICRON) ||
            (DimmHobRead (&Micron, Block + 32, 4) != MICRON_FAILED))
        {
          continue;
        }

        AsciiSPrint (Title, sizeof (Title), "Socket%d Channel%d Dimm%d", Socket, Channel, Dimm);
        DimmAppend (Entry, "\"%a\":", Title);
        DimmAppend (Entry, "[");
        //
        // The issue count comes from the HOB itself: issues that would lie
        // past its end are not there.
        //
        for (Issue = 0; Issue < Issues; Issue++) {
          At = MICRON_ISSUE (Block, Issue);
          // Stops at the first issue whose 80 bytes do not fit, since each later issue starts
          // further into the HOB.
          if (!DimmHobHas (&Micron, At, MICRON_ISSUE_END)) {
            break;
          }

          // Skipped when rank and subrank (+61, +62) and bytes +67 to +79 are all zero.
          if (!DimmHobAnySet (&Micron, At + 61, 2) && !DimmHobAnySet (&Micron, At + 67, 13)) {
            continue;
          }

          // Four-byte little-endian code whose last byte sits at the end of the 80-byte issue
          // window.
          Repair = DimmHobRead (&Micron, At + 76, 4);
          if (Repair < ARRAY_SIZE (Repairs)) {
            AsciiSPrint (
              Line,
              sizeof (Line),
              "Rank:%d subRank:%d bank:%d row:%d column:%d %a",
              DimmHobRead (&Micron, At + 61, 1),
              DimmHobRead (&Micron, At + 62, 1),
              DimmHobRead (&Micron, At + 67, 1),
              DimmHobRead (&Micron, At + 68, 4),
              DimmHobRead (&Micron, At + 72, 4),
              Repairs[Repair]
              );
          } else {
            AsciiSPrint (Line, sizeof (Line), "Unknown: %d", Repair);
          }

          DimmAppendItem (Entry, Line);
        }

        DimmDropComma (Entry);
        DimmAppend (Entry, "],");
      }
    }
  }

  DimmDropComma (Entry);
  DimmAppend (Entry, "}}");
  FreePool (Copy);
  return EFI_SUCCESS;
}

// Lists every present DIMM of any maker with up to three error slots from its memory map record
// and a final line of two SPD bytes. Each error line also prints a UINT64 address from the
// SpdDataConfig variable, zero when the variable cannot be read. Returns EFI_NOT_FOUND when the
// map is missing or SPD reading is off, and EFI_OUT_OF_RESOURCES when the address array cannot be
// allocated.
EFI_STATUS
KroFillDimmErrorInfoSPD (
  IN OUT DIMM_UPLOAD_ENTRY  *Entry
  )
{
  DIMM_HOB_VIEW  Map;
  EFI_STATUS     Status;
  UINT64         *Addresses;
  UINTN          Size;
  UINTN          Socket;
  UINTN          Channel;
  UINTN          Dimm;
  UINTN          Error;
  UINTN          At;
  UINT32         Position;
  CHAR8          Title[64];
  // Larger than the other builders' lines because each error line formats twelve values, one of
  // them 64-bit.
  CHAR8          Line[256];

  DEBUG ((DEBUG_INFO, "KroFillDimmErrorInfoSPD ---start\n"));
  if (!DimmFindGuidHob (&gKroMemoryMapHobGuid, &Map)) {
    DEBUG ((DEBUG_ERROR, "No memory map found\n"));
    return EFI_NOT_FOUND;
  }

  if (DimmHobRead (&Map, MMAP_SPD_ENABLE, 1) == 0) {
    DEBUG ((DEBUG_ERROR, "Not open SPD Read\n"));
    return EFI_NOT_FOUND;
  }

  Addresses = (UINT64 *)AllocateZeroPool (SPD_ADDRESS_COUNT * sizeof (UINT64));
  if (Addresses == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Size   = SPD_ADDRESS_COUNT * sizeof (UINT64);
  Status = gRT->GetVariable ((CHAR16 *)u"SpdDataConfig", &mSpdDataConfigGuid, NULL, &Size, Addresses);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "KroFillDimmErrorInfoSPD: SpdDataConfig %r\n", Status));
    ZeroMem (Addresses, SPD_ADDRESS_COUNT * sizeof (UINT64));
  }

  DimmAppend (Entry, "{");
  DimmAppend (Entry, "\"%a\":", "SPDInfoList");
  DimmAppend (Entry, "{");
  for (Socket = 0; Socket < DIMM_SOCKETS; Socket++) {
    if (DimmHobRead (&Map, MMAP_SOCKET_ENABLE (Socket), 1) == 0) {
      DEBUG ((DEBUG_INFO, "Socket%d not enable\n", Socket));
      continue;
    }

    for (Channel = 0; Channel < DIMM_CHANNELS; Channel++) {
      for (Dimm = 0; Dimm < DIMM_SLOTS; Dimm++) {
        if (!DimmIsPresent (&Map, Socket, Channel, Dimm, 0)) {
          continue;
        }

        AsciiSPrint (Title, sizeof (Title), "Socket%d Channel%d Dimm%d", Socket, Channel, Dimm);
        DimmAppend (Entry, "\"%a\":", Title);
        DimmAppend (Entry, "[");
        // Three 16-byte error slots follow the record at +0x20, +0x30 and +0x40; a slot whose
        // first ten bytes are all zero is skipped.
        for (Error = 0; Error < 3; Error++) {
          At = DIMM_RECORD (Socket, Channel, Dimm) + 0x20 + Error * 16;
          if (!DimmHobAnySet (&Map, At, 10)) {
            continue;
          }

          // Packed value: the low 12 bits are the column and the upper 20 bits the row; e.g.
          // 0x00123456 gives Column 0x456 and Row 0x123.
          Position = DimmHobRead (&Map, At + 4, 4);
          // Bytes +2 and +3 each hold two 4-bit fields, low nibble printed first: rank then chip
          // select, bank then bank group. The address index takes three entries per DIMM in
          // socket, channel, slot order; e.g. socket 0, channel 0, slot 1, error 2 gives (0 *
          // DIMM_SLOTS + 1) * 3 + 2 = 5.
          AsciiSPrint (
            Line,
            sizeof (Line),
            "ErrorType%d:0x%02X ErrorCount:0x%02X Rank:0x%02X ChipSelect:0x%02X Bank:0x%02X BankGroup:0x%02X "
            "Column:0x%08X Row:0x%08X Device:0x%02X CheckSum:0x%02X addr:0x%lx",
            (UINT32)Error,
            DimmHobRead (&Map, At, 1),
            DimmHobRead (&Map, At + 1, 1),
            DimmHobRead (&Map, At + 2, 1) & 0x0F,
            DimmHobRead (&Map, At + 2, 1) >> 4,
            DimmHobRead (&Map, At + 3, 1) & 0x0F,
            DimmHobRead (&Map, At + 3, 1) >> 4,
            Position & 0xFFF,
            Position >> 12,
            DimmHobRead (&Map, At + 8, 1),
            DimmHobRead (&Map, At + 9, 1),
            Addresses[((Socket * DIMM_CHANNELS + Channel) * DIMM_SLOTS + Dimm) * 3 + Error]
            );
          DimmAppendItem (Entry, Line);
        }

        // Always appended, so each present DIMM's list holds at least this line and the
        // DimmDropComma below strips its comma.
        AsciiSPrint (
          Line,
          sizeof (Line),
          "SPD(0x1D0):0x%02x SPD(0x1D1):0x%02x",
          DimmHobRead (&Map, DIMM_RECORD (Socket, Channel, Dimm) + 0x50, 1),
          DimmHobRead (&Map, DIMM_RECORD (Socket, Channel, Dimm) + 0x51, 1)
          );
        DimmAppendItem (Entry, Line);
        DimmDropComma (Entry);
        DimmAppend (Entry, "],");
      }
    }
  }

  // Closes SPDInfoList and the outer object; the address array is freed only after its last use
  // above.
  DimmDropComma (Entry);
  DimmAppend (Entry, "}}");
  FreePool (Addresses);
  DEBUG ((DEBUG_ERROR, "KroFillDimmErrorInfoSPD ---end\n"));
  return EFI_SUCCESS;
}
