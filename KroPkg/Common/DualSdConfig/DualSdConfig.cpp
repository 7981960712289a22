/** @file
  DualSdConfig: configures the board's dual-SD-card module, a removable USB
  disk that takes its settings from text files in its root folder.

  On each new simple file system (until all drivers are connected) every
  removable volume is looked at: STATUS.TXT gives the cards' states; with
  no card present the module's USB port is switched off
  (KroPcdDisableDsdUsbPort), with both cards active "Yes" in DISCON.TXT
  asks the module to disconnect, otherwise CONFIG.TXT gets the fixed
  configuration for the items it has.

  Consumes: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, EFI_BLOCK_IO_PROTOCOL, the
  all-drivers-connected signal protocol. Produces: PCD
  KroPcdDisableDsdUsbPort (BOOLEAN).
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

#include "DualSdConfigInternal.h"

#define DUAL_SD_ALL_DRIVERS_CONNECTED_GUID \
  { 0xdbc9fd21, 0xfad8, 0x45b0, { 0x9e, 0x78, 0x27, 0x15, 0x88, 0x67, 0xcc, 0x93 } }

STATIC EFI_GUID  mDualSdAllDriversConnectedGuid = DUAL_SD_ALL_DRIVERS_CONNECTED_GUID;

STATIC CHAR16  mStatusFileName[] = u"\\STATUS.TXT";
STATIC CHAR16  mConfigFileName[] = u"\\CONFIG.TXT";
STATIC CHAR16  mDisconFileName[] = u"\\DISCON.TXT";

STATIC VOID  *mDualSdRegistration;

//
// A CONFIG.TXT item: written when the status file holds Key; First, then
// Second when there is one (the log line gets the last write's status).
//
typedef struct {
  CONST CHAR8  *Key;
  CONST CHAR8  *First;
  CONST CHAR8  *Second;
  CONST CHAR8  *LogText;
} DUAL_SD_CONFIG_ITEM;

/**
  Writes an ASCII text at the file's position.

  @retval EFI_SUCCESS  Written.
  @retval others       The file's Write failed.
**/
STATIC
EFI_STATUS
DualSdWriteText (
  IN EFI_FILE_PROTOCOL  *File,
  IN CONST CHAR8        *Text
  )
{
  UINTN  Size;

  Size = AsciiStrLen (Text);
  return File->Write (File, &Size, (VOID *)Text);
}

VOID
DualSdEvaluateStatus (
  IN  CONST CHAR8     *Text,
  OUT DUAL_SD_STATUS  *Status
  )
{
  Status->Card0Active = (BOOLEAN)(AsciiStrStr (Text, "S0Stat, Active") != NULL);
  Status->Card0Absent = (BOOLEAN)(!Status->Card0Active && AsciiStrStr (Text, "S0Stat, Absent") != NULL);
  Status->Card1Active = (BOOLEAN)(AsciiStrStr (Text, "S1Stat, Active") != NULL);
  Status->Card1Absent = (BOOLEAN)(!Status->Card1Active && AsciiStrStr (Text, "S1Stat, Absent") != NULL);
  if (Status->Card0Active || Status->Card1Absent) {
    Status->Primary = "S0";
  } else if (Status->Card1Active || Status->Card0Absent) {
    Status->Primary = "S1";
  } else {
    Status->Primary = "S0";
  }
}

EFI_STATUS
DualSdReadText (
  IN  EFI_FILE_PROTOCOL  *File,
  OUT CHAR8              **Text
  )
{
  EFI_STATUS     Status;
  EFI_FILE_INFO  *Info;
  UINTN          InfoSize;
  UINT64         FileSize;
  UINTN          ReadSize;
  CHAR8          *Buffer;

  *Text    = NULL;
  InfoSize = 0;
  Status   = File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
  }

  if (InfoSize < SIZE_OF_EFI_FILE_INFO) {
    return EFI_DEVICE_ERROR;
  }

  Info = (EFI_FILE_INFO *)AllocateZeroPool (InfoSize);
  if (Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status   = File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, Info);
  FileSize = Info->FileSize;
  FreePool (Info);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  //
  // One byte more than the file, zeroed: the text ends with a NUL.
  //
  if (FileSize >= MAX_UINTN) {
    return EFI_BAD_BUFFER_SIZE;
  }

  Buffer = (CHAR8 *)AllocateZeroPool ((UINTN)FileSize + 1);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  ReadSize = (UINTN)FileSize;
  Status   = File->Read (File, &ReadSize, Buffer);
  if (EFI_ERROR (Status)) {
    FreePool (Buffer);
    return Status;
  }

  *Text = Buffer;
  return EFI_SUCCESS;
}

/**
  Writes the configuration items whose keys STATUS.TXT holds into
  CONFIG.TXT, from its start; bytes beyond keep their old contents.
**/
STATIC
VOID
DualSdWriteConfig (
  IN EFI_FILE_PROTOCOL     *Config,
  IN CONST CHAR8           *Text,
  IN CONST DUAL_SD_STATUS  *Cards
  )
{
  EFI_STATUS                 Status;
  UINTN                      Index;
  CONST DUAL_SD_CONFIG_ITEM  Items[] = {
    { "Signature, ",    "Signature, ",    "H$SS",         "Write the Signature value to the CONFIG.TXT %r\n"  },
    { "\nPrimary, ",    "\nPrimary, ",    Cards->Primary, "Write the Primary value to the CONFIG.TXT %r\n"    },
    { "\nScope, ",      "\nScope, 1",     NULL,           "Write the Scope value to the CONFIG.TXT %r\n"      },
    { "\nWrErrLimit, ", "\nWrErrLimit, 4", NULL,           "Write the WrErrLimit value to the CONFIG.TXT %r\n" },
    { "\nRdErrLimit, ", "\nRdErrLimit, ", NULL,           "Write the RdErrLimit value to the CONFIG.TXT %r\n" },
  };

  for (Index = 0; Index < ARRAY_SIZE (Items); Index++) {
    if (AsciiStrStr (Text, Items[Index].Key) == NULL) {
      continue;
    }

    Status = DualSdWriteText (Config, Items[Index].First);
    if (Items[Index].Second != NULL) {
      Status = DualSdWriteText (Config, Items[Index].Second);
    }

    DEBUG ((DEBUG_INFO, Items[Index].LogText, Status));
  }
}

VOID
DualSdProcessVolume (
  IN EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *Volume
  )
{
  EFI_STATUS         Status;
  EFI_FILE_PROTOCOL  *Root;
  EFI_FILE_PROTOCOL  *File;
  CHAR8              *Text;
  DUAL_SD_STATUS     Cards;

  Root   = NULL;
  Status = Volume->OpenVolume (Volume, &Root);
  if (EFI_ERROR (Status) || (Root == NULL)) {
    return;
  }

  File   = NULL;
  Status = Root->Open (Root, &File, mStatusFileName, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR (Status) || (File == NULL)) {
    Root->Close (Root);
    return;
  }

  Status = DualSdReadText (File, &Text);
  File->Close (File);
  if (EFI_ERROR (Status)) {
    Root->Close (Root);
    return;
  }

  DEBUG ((DEBUG_INFO, "file:%a\n", Text));
  DualSdEvaluateStatus (Text, &Cards);

  if (Cards.Card0Absent && Cards.Card1Absent) {
    DEBUG ((DEBUG_INFO, "Dual SD card not present, set KroPcdDisableDsdUsbPort!\n"));
    PcdSetBoolS (KroPcdDisableDsdUsbPort, TRUE);
    FreePool (Text);
    Root->Close (Root);
    return;
  }

  File = NULL;
  if (Cards.Card0Active && Cards.Card1Active) {
    Status = Root->Open (Root, &File, mDisconFileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    DEBUG ((DEBUG_INFO, "Open disconn.txt file %r\n", Status));
    if (EFI_ERROR (Status)) {
      File = NULL;
    } else if (File != NULL) {
      Status = DualSdWriteText (File, "Yes");
      DEBUG ((DEBUG_INFO, "Write SD discon.txt %r\n", Status));
    }
  } else {
    Status = Root->Open (Root, &File, mConfigFileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    DEBUG ((DEBUG_INFO, "Open config.txt file %r\n", Status));
    if (EFI_ERROR (Status) || (File == NULL)) {
      FreePool (Text);
      Root->Close (Root);
      return;
    }

    DualSdWriteConfig (File, Text, &Cards);
  }

  //
  // Only a file that was opened is closed.
  //
  if (File != NULL) {
    File->Close (File);
  }

  Root->Close (Root);
  FreePool (Text);
  gBS->Stall (DUAL_SD_FINISH_STALL_US);
}

/**
  Processes every removable volume that has a simple file system.
**/
STATIC
VOID
DualSdScanVolumes (
  VOID
  )
{
  EFI_STATUS                       Status;
  EFI_HANDLE                       *Handles;
  UINTN                            Count;
  UINTN                            Index;
  EFI_BLOCK_IO_PROTOCOL            *BlockIo;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *Volume;

  Handles = NULL;
  Count   = 0;
  Status  = gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return;
  }

  for (Index = 0; Index < Count; Index++) {
    Status = gBS->HandleProtocol (Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **)&BlockIo);
    if (EFI_ERROR (Status) || (BlockIo == NULL) || (BlockIo->Media == NULL) || !BlockIo->Media->RemovableMedia) {
      continue;
    }

    Status = gBS->HandleProtocol (Handles[Index], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
    if (EFI_ERROR (Status) || (Volume == NULL)) {
      continue;
    }

    DualSdProcessVolume (Volume);
  }

  FreePool (Handles);
}

/**
  A new simple file system: scan the volumes, or stop listening once all
  drivers are connected.
**/
STATIC
VOID
EFIAPI
DualSdConfigEvent (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS  Status;
  VOID        *Signal;

  DEBUG ((DEBUG_INFO, "DualSdConfigEvent entry %x\n", (UINT32)(UINTN)Event));
  Status = gBS->LocateProtocol (&mDualSdAllDriversConnectedGuid, NULL, &Signal);
  if (!EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "close DualSdConfigEvent\n"));
    gBS->CloseEvent (Event);
    return;
  }

  DualSdScanVolumes ();
}

/**
  Registers DualSdConfigEvent for new simple file systems.

  @retval EFI_SUCCESS  Registered.
  @retval others       The event could not be created.
**/
EFI_STATUS
EFIAPI
DualSdConfigEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DualSdConfigEvent, NULL, &Event);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Status = gBS->RegisterProtocolNotify (&gEfiSimpleFileSystemProtocolGuid, Event, &mDualSdRegistration);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "DualSdConfig: RegisterProtocolNotify %r\n", Status));
    gBS->CloseEvent (Event);
  }

  return EFI_SUCCESS;
}
