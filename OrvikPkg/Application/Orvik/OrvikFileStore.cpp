/** @file
  The agent's in-memory file store: a sorted array of named files (web
  content from the firmware's tar archive, the live debug log, the Redfish
  texts of the platform record, the early logo, uploads and dumps).
**/
#include "Orvik.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/VgaTransmit.h>
#include <KroDebugLog.h>

#define ORVIK_DEBUG_LOG_FILE_NAME  "bios_debug.txt"
#define ORVIK_EARLY_LOGO_FILE_NAME "early_vga_logo.bmp"
#define ORVIK_DEBUG_LOG_MAX_SIZE   0x1000000      // 16 MiB
#define ORVIK_EARLY_LOGO_MAX_OEM   40

#define TAR_BLOCK_SIZE        512
#define TAR_NAME_OFFSET       0
#define TAR_NAME_SIZE         100
#define TAR_SIZE_OFFSET       124
#define TAR_SIZE_SIZE         12
#define TAR_TYPE_OFFSET       156
#define TAR_MAGIC_OFFSET      257
#define TAR_MAGIC             "ustar"
#define TAR_MAGIC_SIZE        5
#define TAR_TYPE_REGULAR      '0'

ORVIK_FILE_ENTRY  *gOrvikFileList;
UINTN             gOrvikFileCount;

STATIC EFI_GUID  mOrvikWebArchiveGuid = ORVIK_WEB_ARCHIVE_FILE_GUID;

//
// The web content archive built into the image (OrvikWebArchiveData.cpp,
// generated at build time from Web/).
//
extern CONST UINT8  gOrvikBuiltInWebArchive[];
extern CONST UINTN  gOrvikBuiltInWebArchiveSize;

///
/// Early-logo firmware file by OEM code (codes 0 to ORVIK_EARLY_LOGO_MAX_OEM).
///
typedef struct {
  UINT8     First;
  UINT8     Last;
  EFI_GUID  File;
} ORVIK_EARLY_LOGO_FILE;

STATIC CONST ORVIK_EARLY_LOGO_FILE  mOrvikEarlyLogoFiles[] = {
  { 0,  2,  { 0xb976faa2, 0x6181, 0x41fa, { 0xa9, 0xbc, 0x5a, 0xd5, 0x4b, 0x8e, 0x02, 0xf5 } } },
  { 3,  30, { 0x09104a1d, 0x7160, 0x418b, { 0x85, 0xd8, 0xf5, 0xbc, 0xab, 0x2f, 0x0c, 0x72 } } },
  { 31, 31, { 0x7fa4ce46, 0xdd21, 0x43e3, { 0xa4, 0xd3, 0xf6, 0xd9, 0xd2, 0xb4, 0x24, 0x02 } } },
  { 32, 32, { 0x4561fd1b, 0x7c66, 0x4e4b, { 0xad, 0xd7, 0x95, 0x9c, 0xc1, 0x51, 0x8e, 0x8e } } },
  { 35, 35, { 0xd7f28f02, 0x2e31, 0x43f5, { 0xb4, 0x88, 0x21, 0x37, 0xea, 0x1d, 0xb5, 0xc7 } } },
  { 37, 38, { 0x8b32fd7f, 0xce3b, 0x4537, { 0x8d, 0x7d, 0x0b, 0x52, 0x0b, 0xf2, 0xb1, 0xeb } } },
  { 33, 34, { 0x713eeae3, 0x9497, 0x4b4c, { 0xbd, 0xad, 0x20, 0x48, 0x7d, 0x35, 0xda, 0xc5 } } },
  { 36, 36, { 0x713eeae3, 0x9497, 0x4b4c, { 0xbd, 0xad, 0x20, 0x48, 0x7d, 0x35, 0xda, 0xc5 } } },
  { 39, 40, { 0x713eeae3, 0x9497, 0x4b4c, { 0xbd, 0xad, 0x20, 0x48, 0x7d, 0x35, 0xda, 0xc5 } } },
};

/**
  Byte-wise comparison of two names.

  @return < 0, 0 or > 0 as First sorts before, equal to or after Second.
**/
STATIC
INTN
OrvikFileNameCompare (
  IN CONST CHAR8  *First,
  IN CONST CHAR8  *Second
  )
{
  while ((*First != '\0') && (*First == *Second)) {
    First++;
    Second++;
  }

  return (INTN)(UINT8)*First - (INTN)(UINT8)*Second;
}

/**
  The stored form of a file name: leading '/' characters are no part of it,
  so "a", "/a" and "//a" name one file wherever a name is given (add, find,
  remove, links and uploads).

  @return Name without its leading '/' characters.
**/
STATIC
CONST CHAR8 *
OrvikFileCanonicalName (
  IN CONST CHAR8  *Name
  )
{
  while (*Name == '/') {
    Name++;
  }

  return Name;
}

/**
  Finds a file by name (leading '/' characters are skipped).

  @param[in] Name  File name (case-sensitive).

  @return The entry, or NULL when no file has that name.
**/
ORVIK_FILE_ENTRY *
OrvikFileFind (
  IN CONST CHAR8  *Name
  )
{
  INTN  Low;
  INTN  High;
  INTN  Middle;
  INTN  Order;

  if ((Name == NULL) || (gOrvikFileList == NULL)) {
    return NULL;
  }

  Name = OrvikFileCanonicalName (Name);

  Low  = 0;
  High = (INTN)gOrvikFileCount - 1;
  while (Low <= High) {
    Middle = (Low + High) / 2;
    Order  = OrvikFileNameCompare (gOrvikFileList[Middle].Name, Name);
    if (Order == 0) {
      return &gOrvikFileList[Middle];
    }

    if (Order < 0) {
      Low = Middle + 1;
    } else {
      High = Middle - 1;
    }
  }

  return NULL;
}

/**
  Inserts a zeroed entry with Name (leading '/' characters skipped) at its
  sorted place (after any entry of the same name) and sets its suffix. The
  caller fills Size, Data and the flags; the pointer stays valid until the
  list changes.

  @param[in]  Name   File name, at most ORVIK_FILE_NAME_SIZE - 1 characters.
  @param[out] Entry  The new entry.

  @retval EFI_SUCCESS            The entry is in the list.
  @retval EFI_INVALID_PARAMETER  Entry or Name is NULL, or Name is empty or
                                 has ORVIK_FILE_NAME_SIZE characters or more.
  @retval EFI_NOT_READY          The list is not allocated.
  @retval EFI_OUT_OF_RESOURCES   The list holds ORVIK_FILE_LIST_MAX files.
**/
EFI_STATUS
OrvikFileAdd (
  IN  CONST CHAR8       *Name,
  OUT ORVIK_FILE_ENTRY  **Entry
  )
{
  UINTN             Length;
  UINTN             Low;
  UINTN             High;
  UINTN             Middle;
  UINTN             Index;
  UINTN             Dot;
  ORVIK_FILE_ENTRY  *New;

  if ((Entry == NULL) || (Name == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Name   = OrvikFileCanonicalName (Name);
  Length = AsciiStrnLenS (Name, ORVIK_FILE_NAME_SIZE);
  if ((Length == 0) || (Length >= ORVIK_FILE_NAME_SIZE)) {
    //
    // The name would not fit the entry; a cut name would break the order
    // of the list and the lookups, so such a name is refused, like a name
    // of '/' characters only.
    //
    return EFI_INVALID_PARAMETER;
  }

  if (gOrvikFileList == NULL) {
    return EFI_NOT_READY;
  }

  if (gOrvikFileCount >= ORVIK_FILE_LIST_MAX) {
    return EFI_OUT_OF_RESOURCES;
  }

  //
  // First index whose name sorts after the new one.
  //
  Low  = 0;
  High = gOrvikFileCount;
  while (Low < High) {
    Middle = (Low + High) / 2;
    if (OrvikFileNameCompare (gOrvikFileList[Middle].Name, Name) > 0) {
      High = Middle;
    } else {
      Low = Middle + 1;
    }
  }

  Index = Low;
  if (Index < gOrvikFileCount) {
    CopyMem (
      &gOrvikFileList[Index + 1],
      &gOrvikFileList[Index],
      (gOrvikFileCount - Index) * sizeof (ORVIK_FILE_ENTRY)
      );
  }

  New = &gOrvikFileList[Index];
  ZeroMem (New, sizeof (*New));
  CopyMem (New->Name, Name, Length);
  gOrvikFileCount++;

  for (Dot = Length; Dot > 0; Dot--) {
    if (Name[Dot - 1] == '.') {
      if (Length - Dot < ORVIK_FILE_SUFFIX_SIZE) {
        CopyMem (New->Suffix, &Name[Dot], Length - Dot);
      }

      break;
    }
  }

  *Entry = New;
  return EFI_SUCCESS;
}

/**
  Frees the data of an entry (unless held in place) and its gzip copy.

  @param[in] Entry  Entry of the list.
**/
VOID
OrvikFileRelease (
  IN ORVIK_FILE_ENTRY  *Entry
  )
{
  if (Entry == NULL) {
    return;
  }

  if (!Entry->Static && (Entry->Data != NULL)) {
    FreePool (Entry->Data);
  }

  Entry->Data = NULL;
  if (Entry->HasGzip && (Entry->GzipData != NULL)) {
    FreePool (Entry->GzipData);
  }

  Entry->GzipData = NULL;
}

/**
  Releases the entry at Index and closes the gap in the list.
**/
STATIC
VOID
OrvikFileDeleteAt (
  IN UINTN  Index
  )
{
  OrvikFileRelease (&gOrvikFileList[Index]);
  if (Index + 1 < gOrvikFileCount) {
    CopyMem (
      &gOrvikFileList[Index],
      &gOrvikFileList[Index + 1],
      (gOrvikFileCount - Index - 1) * sizeof (ORVIK_FILE_ENTRY)
      );
  }

  gOrvikFileCount--;
  ZeroMem (&gOrvikFileList[gOrvikFileCount], sizeof (ORVIK_FILE_ENTRY));
}

/**
  Removes a file (found as by OrvikFileFind) and releases its data.
  Nothing happens when there is no such file.

  @param[in] Name  File name.
**/
VOID
OrvikFileRemove (
  IN CONST CHAR8  *Name
  )
{
  ORVIK_FILE_ENTRY  *Entry;

  Entry = OrvikFileFind (Name);
  if (Entry != NULL) {
    OrvikFileDeleteAt ((UINTN)(Entry - gOrvikFileList));
  }
}

/**
  Tells whether OrvikFilePut would take a file of this name, so a caller can
  refuse early, before it allocates or receives anything.

  @retval EFI_SUCCESS            OrvikFilePut (Name, ...) will succeed.
  @retval EFI_INVALID_PARAMETER  Name is NULL, empty or too long.
  @retval EFI_NOT_READY          The list is not allocated.
  @retval EFI_OUT_OF_RESOURCES   No file has that name and the list is full.
**/
EFI_STATUS
OrvikFileCheckPut (
  IN CONST CHAR8  *Name
  )
{
  UINTN  Length;

  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Length = AsciiStrnLenS (OrvikFileCanonicalName (Name), ORVIK_FILE_NAME_SIZE);
  if ((Length == 0) || (Length >= ORVIK_FILE_NAME_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }

  if (gOrvikFileList == NULL) {
    return EFI_NOT_READY;
  }

  if ((OrvikFileFind (Name) == NULL) && (gOrvikFileCount >= ORVIK_FILE_LIST_MAX)) {
    return EFI_OUT_OF_RESOURCES;
  }

  return EFI_SUCCESS;
}

/**
  Stores a complete file: the file of that name, if any, gets the new data
  in one step (its old data and gzip copy are released only now), else a new
  entry is added. A file is therefore always either its old or its new
  contents, never a partial one.

  @param[in] Name  File name.
  @param[in] Data  Size bytes of pool memory; the store owns it on success.
  @param[in] Size  Length of Data.

  @retval EFI_SUCCESS  Stored.
  @retval others       As OrvikFileCheckPut; Data stays the caller's.
**/
EFI_STATUS
OrvikFilePut (
  IN CONST CHAR8  *Name,
  IN UINT8        *Data,
  IN UINT64       Size
  )
{
  EFI_STATUS        Status;
  ORVIK_FILE_ENTRY  *Entry;

  if (Data == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = OrvikFileCheckPut (Name);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Entry = OrvikFileFind (Name);
  if (Entry != NULL) {
    OrvikFileRelease (Entry);
    Entry->Static   = FALSE;
    Entry->HasGzip  = FALSE;
    Entry->GzipSize = 0;
  } else {
    Status = OrvikFileAdd (Name, &Entry);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  Entry->Data = Data;
  Entry->Size = Size;
  return EFI_SUCCESS;
}

/**
  Octal value of a tar size field: every character up to the first NUL
  (within the field) that is '0' to '7' is a digit; others are skipped.
**/
STATIC
UINT64
OrvikTarSize (
  IN CONST UINT8  *Field
  )
{
  UINT64  Size;
  UINTN   Index;

  Size = 0;
  for (Index = 0; (Index < TAR_SIZE_SIZE) && (Field[Index] != '\0'); Index++) {
    if ((Field[Index] >= '0') && (Field[Index] <= '7')) {
      Size = Size * 8 + (Field[Index] - '0');
    }
  }

  return Size;
}

/**
  Adds every regular file ('0' members) of a ustar or GNU tar archive to the
  store. The walk stops at the first block without the "ustar" magic (the
  end-of-archive blocks) or at a member that runs past the archive.

  @param[in] Archive  Archive bytes.
  @param[in] Length   Archive length in bytes.
**/
VOID
OrvikExtraceTarFile (
  IN UINT8  *Archive,
  IN UINTN  Length
  )
{
  UINTN             Offset;
  UINT8             *Header;
  UINT64            Size;
  CHAR8             Name[TAR_NAME_SIZE + 1];
  CHAR8             *Start;
  ORVIK_FILE_ENTRY  *Entry;
  EFI_STATUS        Status;

  OrvikLog (ORVIK_TCE, "[TCE] OrvikExtraceTarFile start %p %u ...\r\n", Archive, (UINT32)Length);
  if (Archive == NULL) {
    return;
  }

  Offset = 0;
  while ((Offset < Length) && (Length - Offset >= TAR_BLOCK_SIZE)) {
    Header = Archive + Offset;
    if (CompareMem (Header + TAR_MAGIC_OFFSET, TAR_MAGIC, TAR_MAGIC_SIZE) != 0) {
      break;
    }

    if (Header[TAR_TYPE_OFFSET] != TAR_TYPE_REGULAR) {
      Offset += TAR_BLOCK_SIZE;
      continue;
    }

    Size = OrvikTarSize (Header + TAR_SIZE_OFFSET);
    if (Size > Length - Offset - TAR_BLOCK_SIZE) {
      break;
    }

    CopyMem (Name, Header + TAR_NAME_OFFSET, TAR_NAME_SIZE);
    Name[TAR_NAME_SIZE] = '\0';
    Start               = Name;
    if (Start[0] == '/') {
      Start++;
    } else if ((Start[0] == '.') && (Start[1] == '/')) {
      Start += 2;
    }

    Status = OrvikFileAdd (Start, &Entry);
    if (!EFI_ERROR (Status)) {
      Entry->Size = Size;
      Entry->Data = (UINT8 *)AllocatePool ((UINTN)Size);
      if (Entry->Data == NULL) {
        OrvikFileDeleteAt ((UINTN)(Entry - gOrvikFileList));
      } else {
        CopyMem (Entry->Data, Header + TAR_BLOCK_SIZE, (UINTN)Size);
        OrvikLog (ORVIK_TCE, "[TCE] Create File %a size:%u\r\n", Start, (UINT32)Size);
      }
    }

    Offset += TAR_BLOCK_SIZE + (UINTN)((Size + TAR_BLOCK_SIZE - 1) & ~(UINT64)(TAR_BLOCK_SIZE - 1));
  }
}

/**
  Reads the first raw section of a firmware file from the firmware volumes
  (in the order the handles are returned; the first success wins).

  @param[in]  File    File name GUID.
  @param[out] Buffer  Section data, pool memory the caller frees.
  @param[out] Size    Section data size.

  @retval EFI_SUCCESS  The section was read.
  @retval other        No volume holds the section (or no volume exists).
**/
STATIC
EFI_STATUS
OrvikReadRawSection (
  IN  CONST EFI_GUID  *File,
  OUT VOID            **Buffer,
  OUT UINTN           *Size
  )
{
  EFI_STATUS                     Status;
  EFI_HANDLE                     *Handles;
  UINTN                          HandleCount;
  UINTN                          Index;
  EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv;
  UINT32                         AuthenticationStatus;

  *Buffer     = NULL;
  *Size       = 0;
  Handles     = NULL;
  HandleCount = 0;
  Status      = gBS->LocateHandleBuffer (ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = EFI_NOT_FOUND;
  for (Index = 0; Index < HandleCount; Index++) {
    Fv = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv)) ||
        (Fv == NULL))
    {
      continue;
    }

    *Buffer = NULL;
    *Size   = 0;
    Status  = Fv->ReadSection (Fv, File, EFI_SECTION_RAW, 0, Buffer, Size, &AuthenticationStatus);
    if (!EFI_ERROR (Status)) {
      break;
    }
  }

  if (Handles != NULL) {
    FreePool (Handles);
  }

  if (EFI_ERROR (Status)) {
    *Buffer = NULL;
    *Size   = 0;
  }

  return Status;
}

/**
  Offers the live firmware debug log (in place) as bios_debug.txt with a
  gzip copy made by the hub.
**/
STATIC
VOID
OrvikAddDebugLog (
  VOID
  )
{
  volatile DEBUG_LOG_HEADER  *Live;
  UINT32                     Signature;
  UINT32                     Length;
  ORVIK_FILE_ENTRY           *Entry;
  EFI_STATUS                 Status;
  VOID                       *Gzip;
  UINTN                      GzipSize;

  Live      = (volatile DEBUG_LOG_HEADER *)(UINTN)KRO_DEBUG_LOG_LIVE_ADDRESS;
  Signature = Live->Signature;
  Length    = Live->Length;
  if (((Signature != KRO_DEBUG_LOG_SIGNATURE_RECORDING) && (Signature != KRO_DEBUG_LOG_SIGNATURE_CLOSED)) ||
      (Length > ORVIK_DEBUG_LOG_MAX_SIZE))
  {
    return;
  }

  Status = OrvikFileAdd (ORVIK_DEBUG_LOG_FILE_NAME, &Entry);
  if (EFI_ERROR (Status)) {
    OrvikLog (ORVIK_DIG, "[DIG] Failed to create bios_debug.txt %r\r\n", Status);
    return;
  }

  Entry->Size    = Length;
  Entry->Data    = (UINT8 *)(UINTN)(KRO_DEBUG_LOG_LIVE_ADDRESS + sizeof (DEBUG_LOG_HEADER));
  Entry->Static  = TRUE;
  Entry->HasGzip = TRUE;
  OrvikLog (ORVIK_TCE, "[TCE] Create file bios_debug.txt size:%u\r\n", Length);

  Gzip     = NULL;
  GzipSize = 0;
  if ((gOrvikHubData != NULL) && (gOrvikHubData->Services.GzipCompress != NULL)) {
    Status = gOrvikHubData->Services.GzipCompress (
                              (CHAR8 *)ORVIK_DEBUG_LOG_FILE_NAME,
                              Entry->Data,
                              (UINTN)Entry->Size,
                              &Gzip,
                              &GzipSize
                              );
  } else {
    Status = EFI_NOT_READY;
  }

  OrvikLog (ORVIK_TCE, "[TCE] Gzip bios_debug.txt size:%u %r\r\n", (UINT32)GzipSize, Status);
  if (EFI_ERROR (Status) || (Gzip == NULL)) {
    Entry->HasGzip  = FALSE;
    Entry->GzipData = NULL;
    Entry->GzipSize = 0;
  } else {
    Entry->GzipData = (UINT8 *)Gzip;
    Entry->GzipSize = GzipSize;
  }
}

/**
  Offers the three Redfish texts of the platform record (held in place).
  The first file that cannot be added ends the step.
**/
STATIC
VOID
OrvikAddRedfishFiles (
  VOID
  )
{
  struct {
    CONST CHAR8  *Name;
    CONST CHAR8  *Failure;
    VOID         *Data;
    UINT64       Size;
  } Files[3];
  UINTN             Index;
  ORVIK_FILE_ENTRY  *Entry;
  EFI_STATUS        Status;

  if (gOrvikHubData == NULL) {
    return;
  }

  Files[0].Name    = "Index.txt";
  Files[0].Failure = "[DIG] Failed to create Index.txt %r\r\n";
  Files[0].Data    = gOrvikHubData->IndexJsonData;
  Files[0].Size    = gOrvikHubData->IndexJsonLen;
  Files[1].Name    = "BiosAttributeRegistry.txt";
  Files[1].Failure = "[DIG] Failed to create BiosAttributeRegistry.txt %r\r\n";
  Files[1].Data    = gOrvikHubData->AttrJsonData;
  Files[1].Size    = gOrvikHubData->AttrJsonLen;
  Files[2].Name    = "IndexSD.txt";
  Files[2].Failure = "[DIG] Failed to create IndexSD.txt %r\r\n";
  Files[2].Data    = gOrvikHubData->IndexSdJsonData;
  Files[2].Size    = gOrvikHubData->IndexSdJsonLen;

  for (Index = 0; Index < ARRAY_SIZE (Files); Index++) {
    if (Files[Index].Data == NULL) {
      continue;
    }

    Status = OrvikFileAdd (Files[Index].Name, &Entry);
    if (EFI_ERROR (Status)) {
      OrvikLog (ORVIK_DIG, Files[Index].Failure, Status);
      return;
    }

    Entry->Size   = Files[Index].Size;
    Entry->Data   = (UINT8 *)Files[Index].Data;
    Entry->Static = TRUE;
    OrvikLog (ORVIK_TCE, "[TCE] Create File %a size:%u\r\n", Files[Index].Name, (UINT32)Files[Index].Size);
  }
}

/**
  Offers the early VGA logo: the OEM's logo file from the firmware volumes
  for OEM codes up to 40, else the BMC's logo through the push-file
  protocol. The data is owned by the entry.
**/
STATIC
VOID
OrvikAddEarlyLogo (
  VOID
  )
{
  EFI_STATUS             Status;
  UINT8                  OemFlag;
  UINTN                  Index;
  VOID                   *Data;
  UINTN                  Size;
  VGA_TRANSMIT_PROTOCOL  *Transmit;
  ORVIK_FILE_ENTRY       *Entry;

  //
  // Without the platform record the OEM code is unknown: ask the BMC.
  //
  OemFlag = (gOrvikHubData != NULL) ? gOrvikHubData->OemFlag : (UINT8)(ORVIK_EARLY_LOGO_MAX_OEM + 1);
  Data    = NULL;
  Size    = 0;
  if (OemFlag <= ORVIK_EARLY_LOGO_MAX_OEM) {
    Status = EFI_NOT_FOUND;
    for (Index = 0; Index < ARRAY_SIZE (mOrvikEarlyLogoFiles); Index++) {
      if ((OemFlag >= mOrvikEarlyLogoFiles[Index].First) && (OemFlag <= mOrvikEarlyLogoFiles[Index].Last)) {
        Status = OrvikReadRawSection (&mOrvikEarlyLogoFiles[Index].File, &Data, &Size);
        break;
      }
    }
  } else {
    Transmit = NULL;
    Status   = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Transmit);
    if (EFI_ERROR (Status) || (Transmit == NULL)) {
      DEBUG ((DEBUG_ERROR, "Failed to locate cmd protocol %r\n", Status));
      return;
    }

    Status = Transmit->GetLogo (0, (UINT8 **)&Data, &Size);
  }

  if (EFI_ERROR (Status) || (Data == NULL)) {
    return;
  }

  Status = OrvikFileAdd (ORVIK_EARLY_LOGO_FILE_NAME, &Entry);
  if (EFI_ERROR (Status)) {
    FreePool (Data);
    return;
  }

  Entry->Size = Size;
  Entry->Data = (UINT8 *)Data;
}

/**
  Builds the file store at start-up: the list, the web content archive,
  the live debug log, the Redfish texts and the early logo.
**/
VOID
OrvikFileStoreBuild (
  VOID
  )
{
  EFI_STATUS  Status;
  VOID        *Archive;
  UINTN       ArchiveSize;

  gOrvikFileCount = 0;
  gOrvikFileList  = (ORVIK_FILE_ENTRY *)AllocateZeroPool (ORVIK_FILE_LIST_MAX * sizeof (ORVIK_FILE_ENTRY));
  ASSERT (gOrvikFileList);
  if (gOrvikFileList == NULL) {
    return;
  }

  Status = OrvikReadRawSection (&mOrvikWebArchiveGuid, &Archive, &ArchiveSize);
  if (EFI_ERROR (Status) || (Archive == NULL)) {
    //
    // No volume file (a firmware built without it): the copy of the same
    // archive that the agent's image carries.
    //
    OrvikLog (ORVIK_TCE, "[TCE] Web content volume file %r, using the built-in copy\r\n", Status);
    ArchiveSize = gOrvikBuiltInWebArchiveSize;
    Archive     = (ArchiveSize != 0) ? AllocateCopyPool (ArchiveSize, gOrvikBuiltInWebArchive) : NULL;
  }

  if (Archive != NULL) {
    OrvikExtraceTarFile ((UINT8 *)Archive, ArchiveSize);
    FreePool (Archive);
  }

  OrvikAddDebugLog ();
  OrvikAddRedfishFiles ();
  OrvikAddEarlyLogo ();
}

/**
  Releases every file and the list.
**/
VOID
OrvikFileStoreFree (
  VOID
  )
{
  UINTN  Index;

  if (gOrvikFileList == NULL) {
    return;
  }

  for (Index = 0; Index < gOrvikFileCount; Index++) {
    OrvikFileRelease (&gOrvikFileList[Index]);
  }

  FreePool (gOrvikFileList);
  gOrvikFileList  = NULL;
  gOrvikFileCount = 0;
}
