/** @file
  Reads the firmware volumes the way a driver does: finds a file's raw
  section in the first volume that has it, the UI section of a second file,
  and lists every file of every volume. The results go to volatile
  variables under mFvTestGuid for the host test to compare.
**/
#include <PiDxe.h>
#include <Protocol/FirmwareVolume2.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

STATIC EFI_GUID  mFv2Guid     = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
STATIC EFI_GUID  mFvTestGuid  = { 0x7d1e4c2a, 0x5b39, 0x4f60, { 0x8a, 0x17, 0x2c, 0x9e, 0x61, 0x0b, 0xd4, 0x53 } };
STATIC EFI_GUID  mArchiveFile = { 0x544a6b22, 0xb9b2, 0x4143, { 0xa9, 0x21, 0x5d, 0x53, 0x08, 0x98, 0x19, 0xcc } };
STATIC EFI_GUID  mNamedFile   = { 0x0c6f1a52, 0x8e21, 0x47b3, { 0x9d, 0x44, 0x71, 0x2a, 0x5e, 0x03, 0xb8, 0x9f } };

//
// One line of the file list.
//
typedef struct {
  EFI_GUID  Name;
  UINT32    Size;
  UINT8     Type;
  UINT8     Volume;
  UINT16    Reserved;
} FV_TEST_FILE_RECORD;

STATIC_ASSERT (sizeof (FV_TEST_FILE_RECORD) == 24, "record layout");

#define FV_TEST_MAX_FILES  32

/**
  @retval EFI_SUCCESS  The variable was written.
  @return              Errors of SetVariable.
**/
STATIC
EFI_STATUS
PublishResult (
  IN CONST CHAR16  *Name,
  IN VOID          *Data,
  IN UINTN         Size
  )
{
  return gRT->SetVariable ((CHAR16 *)Name, &mFvTestGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Size, Data);
}

/**
  @retval EFI_SUCCESS  The results were published.
  @return              Errors of LocateHandleBuffer.
**/
EFI_STATUS
EFIAPI
FvTestReaderEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS                     Status;
  UINTN                          Count;
  EFI_HANDLE                     *Handles;
  EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv;
  VOID                           *Buffer;
  UINTN                          Size;
  UINT32                         Auth;
  UINTN                          Index;
  VOID                           *Key;
  EFI_FV_FILETYPE                Type;
  EFI_FV_FILE_ATTRIBUTES         Attributes;
  FV_TEST_FILE_RECORD            Files[FV_TEST_MAX_FILES];
  UINTN                          FileCount;
  BOOLEAN                        RawFound;
  BOOLEAN                        UiFound;

  Status = gBS->LocateHandleBuffer (ByProtocol, &mFv2Guid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "FvTestReader: no volumes %r\n", Status));
    return Status;
  }

  RawFound  = FALSE;
  UiFound   = FALSE;
  FileCount = 0;
  for (Index = 0; Index < Count; Index++) {
    Status = gBS->HandleProtocol (Handles[Index], &mFv2Guid, (VOID **)&Fv);
    if (EFI_ERROR (Status)) {
      continue;
    }

    if (!RawFound) {
      Buffer = NULL;
      Status = Fv->ReadSection (Fv, &mArchiveFile, EFI_SECTION_RAW, 0, &Buffer, &Size, &Auth);
      if (!EFI_ERROR (Status)) {
        RawFound = TRUE;
        PublishResult (u"FvRaw", Buffer, Size);
        FreePool (Buffer);
      }
    }

    if (!UiFound) {
      Buffer = NULL;
      Status = Fv->ReadSection (Fv, &mNamedFile, EFI_SECTION_USER_INTERFACE, 0, &Buffer, &Size, &Auth);
      if (!EFI_ERROR (Status)) {
        UiFound = TRUE;
        PublishResult (u"FvUi", Buffer, Size);
        FreePool (Buffer);
      }
    }

    Key = AllocateZeroPool (Fv->KeySize);
    if (Key == NULL) {
      continue;
    }

    while (FileCount < FV_TEST_MAX_FILES) {
      Type   = EFI_FV_FILETYPE_ALL;
      Status = Fv->GetNextFile (Fv, Key, &Type, &Files[FileCount].Name, &Attributes, &Size);
      if (EFI_ERROR (Status)) {
        break;
      }

      Files[FileCount].Size     = (UINT32)Size;
      Files[FileCount].Type     = Type;
      Files[FileCount].Volume   = (UINT8)Index;
      Files[FileCount].Reserved = 0;
      FileCount++;
    }

    FreePool (Key);
  }

  FreePool (Handles);
  if (FileCount > 0) {
    PublishResult (u"FvList", Files, FileCount * sizeof (FV_TEST_FILE_RECORD));
  }

  return EFI_SUCCESS;
}
