/** @file
  EarlyLogo: the early VGA protocol. Text in the built-in 8 x 16 font, the
  boot logo (a firmware file chosen by the OEM flag, or the BMC's
  "bios_logo_early.bmp") and the diagnostic badge, drawn into the display
  controller's screen through the legacy VGA window before the graphics
  stack exists.
**/
#include "EarlyLogoInternal.h"

#define EARLY_LOGO_BMC_OEM_FLAG  41   ///< from here on the BMC serves the logo
#define EARLY_LOGO_BMC_INDEX     0    ///< GetLogo index of "bios_logo_early.bmp"

typedef struct {
  UINT8       FirstOemFlag;
  UINT8       LastOemFlag;
  EFI_GUID    FileGuid;
} EARLY_LOGO_FILE;

//
// Early-logo files by OEM flag (flags below 41).
//
STATIC CONST EARLY_LOGO_FILE  mLogoFiles[] = {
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

STATIC CONST EFI_GUID  mDiagBadgeGuid = { 0xaadc71d1, 0xd5f7, 0x4572, { 0xbd, 0x71, 0xe2, 0x4b, 0xff, 0x42, 0x77, 0xa7 } };

//
// The one display controller this protocol serves.
//
STATIC CONST UINT16  mSupportedDevices[][2] = {
  { 0x1A03, 0x2000 },
};

STATIC UINT32              mCurrentBank;
STATIC EARLY_VGA_PROTOCOL  mEarlyVgaProtocol;

VOID
EarlyVgaSelectBank (
  IN UINT32  Bank
  )
{
  IoWrite8 (EARLY_VGA_CRTC_INDEX_PORT, EARLY_VGA_CRTC_BANK_HIGH);
  IoWrite8 (EARLY_VGA_CRTC_DATA_PORT, (UINT8)(((Bank >> 8) & 0xF) * 0x11));
  IoWrite8 (EARLY_VGA_BANK_PORT_MID, (UINT8)(((Bank >> 4) & 0xF) * 0x11));
  IoWrite8 (EARLY_VGA_BANK_PORT_LOW, (UINT8)((Bank & 0xF) * 0x11));
  mCurrentBank = Bank;
}

VOID
EarlyVgaPutPixel (
  IN UINT64  X,
  IN UINT64  Y,
  IN UINT32  Color
  )
{
  UINT32  Offset;
  UINT32  Bank;

  if ((X >= EARLY_VGA_SCREEN_WIDTH) || (Y >= EARLY_VGA_SCREEN_HEIGHT)) {
    return;
  }

  Offset = (UINT32)(Y * EARLY_VGA_SCREEN_WIDTH + X) * 4;
  Bank   = Offset >> 16;
  if (Bank != mCurrentBank) {
    EarlyVgaSelectBank (Bank);
  }

  MmioWrite32 (EARLY_VGA_WINDOW_BASE + (Offset & (EARLY_VGA_WINDOW_SIZE - 1)), Color);
}

/**
  Draws Text from cell (Column, Row) in the 8 x 16 font: Foreground where a
  glyph bit is 1, Background where it is 0. Characters do not wrap; pixels
  off the screen are not drawn.

  @retval EFI_SUCCESS            The text was drawn.
  @retval EFI_INVALID_PARAMETER  Text is NULL.
**/
STATIC
EFI_STATUS
EFIAPI
EarlyVgaDrawString (
  IN EARLY_VGA_PROTOCOL  *This,
  IN UINT32              Column,
  IN UINT32              Row,
  IN UINT32              Foreground,
  IN UINT32              Background,
  IN CHAR8               *Text
  )
{
  UINT64  Cell;
  UINT64  Top;
  UINT32  Line;
  UINT32  Bit;
  UINT8   Bits;

  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Top = (UINT64)Row * EARLY_FONT_HEIGHT;
  for (Cell = Column; *Text != '\0'; Text++, Cell++) {
    if ((Cell * EARLY_FONT_WIDTH >= EARLY_VGA_SCREEN_WIDTH) || (Top >= EARLY_VGA_SCREEN_HEIGHT)) {
      continue;   // off the screen: not drawn, not wrapped
    }

    for (Line = 0; Line < EARLY_FONT_HEIGHT; Line++) {
      Bits = gEarlyLogoFont[(UINT8)*Text][Line];
      for (Bit = 0; Bit < EARLY_FONT_WIDTH; Bit++) {
        EarlyVgaPutPixel (
          Cell * EARLY_FONT_WIDTH + Bit,
          Top + Line,
          ((Bits & (0x80 >> Bit)) != 0) ? Foreground : Background
          );
      }
    }
  }

  return EFI_SUCCESS;
}

/**
  Reads the raw section of a firmware file: from this driver's own
  firmware volume first, then from every firmware volume.

  @param[in]  FileGuid  The file.
  @param[out] Data      Pool buffer the caller frees.
  @param[out] Size      Its size.

  @retval EFI_SUCCESS    The section was read.
  @retval EFI_NOT_FOUND  No firmware volume holds the file's raw section.
**/
STATIC
EFI_STATUS
ReadFirmwareFile (
  IN  CONST EFI_GUID  *FileGuid,
  OUT UINT8           **Data,
  OUT UINTN           *Size
  )
{
  EFI_STATUS                     Status;
  EFI_LOADED_IMAGE_PROTOCOL      *LoadedImage;
  EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv;
  EFI_HANDLE                     *Handles;
  UINTN                          HandleCount;
  UINTN                          Index;
  UINT32                         AuthenticationStatus;
  VOID                           *Buffer;

  *Data = NULL;
  *Size = 0;
  Status = gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage);
  if (!EFI_ERROR (Status) && (LoadedImage->DeviceHandle != NULL)) {
    Status = gBS->HandleProtocol (LoadedImage->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv);
    if (!EFI_ERROR (Status)) {
      Buffer = NULL;
      Status = Fv->ReadSection (Fv, FileGuid, EFI_SECTION_RAW, 0, &Buffer, Size, &AuthenticationStatus);
      if (!EFI_ERROR (Status)) {
        *Data = (UINT8 *)Buffer;
        return EFI_SUCCESS;
      }
    }
  }

  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    return EFI_NOT_FOUND;
  }

  Status = EFI_NOT_FOUND;
  for (Index = 0; Index < HandleCount; Index++) {
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiFirmwareVolume2ProtocolGuid, (VOID **)&Fv))) {
      continue;
    }

    Buffer = NULL;
    *Size  = 0;
    Status = Fv->ReadSection (Fv, FileGuid, EFI_SECTION_RAW, 0, &Buffer, Size, &AuthenticationStatus);
    if (!EFI_ERROR (Status)) {
      *Data = (UINT8 *)Buffer;
      break;
    }

    Status = EFI_NOT_FOUND;
  }

  FreePool (Handles);
  return Status;
}

/**
  The early-logo file of an OEM flag below 41.
**/
STATIC
CONST EFI_GUID *
LogoFileForOemFlag (
  IN UINT8  OemFlag
  )
{
  UINTN  Index;

  for (Index = 0; Index < ARRAY_SIZE (mLogoFiles); Index++) {
    if ((OemFlag >= mLogoFiles[Index].FirstOemFlag) && (OemFlag <= mLogoFiles[Index].LastOemFlag)) {
      return &mLogoFiles[Index].FileGuid;
    }
  }

  return NULL;
}

/**
  Draws the early boot logo at (X, Y), or centred, at most once per boot.

  @retval EFI_SUCCESS  Always; a missing or unusable logo draws nothing.
**/
STATIC
EFI_STATUS
EFIAPI
EarlyVgaShowLogo (
  IN EARLY_VGA_PROTOCOL  *This,
  IN UINT32              X,
  IN UINT32              Y,
  IN BOOLEAN             Center
  )
{
  EFI_STATUS             Status;
  UINT8                  OemFlag;
  CONST EFI_GUID         *FileGuid;
  VGA_TRANSMIT_PROTOCOL  *Transmit;
  UINT8                  *Bitmap;
  UINTN                  Size;

  if (PcdGet8 (PcdEarlyLogoSkip) != 0) {
    DEBUG ((DEBUG_INFO, "Logo is skiped by config\n"));
    return EFI_SUCCESS;
  }

  EarlyVgaSelectBank (0);

  if ((PcdGet32 (PcdEarlyLogoShown) & BIT0) != 0) {
    DEBUG ((DEBUG_INFO, "No need to show early logo again\n"));
    return EFI_SUCCESS;
  }

  Bitmap  = NULL;
  Size    = 0;
  OemFlag = PcdGet8 (PcdOemFlag);
  if (OemFlag < EARLY_LOGO_BMC_OEM_FLAG) {
    FileGuid = LogoFileForOemFlag (OemFlag);
    Status   = (FileGuid == NULL) ? EFI_NOT_FOUND : ReadFirmwareFile (FileGuid, &Bitmap, &Size);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "Early logo file of OEM flag %u: %r\n", OemFlag, Status));
      return EFI_SUCCESS;
    }
  } else {
    Status = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Transmit);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "Failed to locate cmd protocol %r\n", Status));
      return EFI_SUCCESS;
    }

    Status = Transmit->GetLogo (EARLY_LOGO_BMC_INDEX, &Bitmap, &Size);
    if (EFI_ERROR (Status) || (Bitmap == NULL)) {
      DEBUG ((DEBUG_ERROR, "Early logo from the BMC: %r\n", Status));
      return EFI_SUCCESS;
    }
  }

  EarlyDrawBitmap (Bitmap, Size, X, Y, Center);
  // Shown, also when its size or format left nothing to draw.
  PcdSet32S (PcdEarlyLogoShown, PcdGet32 (PcdEarlyLogoShown) | BIT0);
  FreePool (Bitmap);
  return EFI_SUCCESS;
}

/**
  Draws the diagnostic badge at (X, Y).

  @retval EFI_SUCCESS    The badge file was read.
  @retval EFI_NOT_FOUND  No firmware volume holds it.
**/
STATIC
EFI_STATUS
EFIAPI
EarlyVgaShowDiagBadge (
  IN EARLY_VGA_PROTOCOL  *This,
  IN UINT32              X,
  IN UINT32              Y
  )
{
  EFI_STATUS  Status;
  UINT8       *Bitmap;
  UINTN       Size;

  Status = ReadFirmwareFile (&mDiagBadgeGuid, &Bitmap, &Size);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Diagnostic badge: %r\n", Status));
    return Status;
  }

  EarlyDrawBitmap (Bitmap, Size, X, Y, FALSE);
  FreePool (Bitmap);
  return EFI_SUCCESS;
}

/**
  Installs the early VGA protocol.

  @retval EFI_SUCCESS  Always; an installation error is ignored.
**/
EFI_STATUS
EFIAPI
EarlyLogoEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle;

  DEBUG ((DEBUG_INFO, "EarlyLogoEntryPoint --- start\n"));
  DEBUG ((
    DEBUG_INFO,
    "EarlyLogo: display %04x:%04x, %ux%u at 32 bpp\n",
    mSupportedDevices[0][0],
    mSupportedDevices[0][1],
    EARLY_VGA_SCREEN_WIDTH,
    EARLY_VGA_SCREEN_HEIGHT
    ));
  mCurrentBank                    = 0;
  mEarlyVgaProtocol.DrawString    = EarlyVgaDrawString;
  mEarlyVgaProtocol.ShowLogo      = EarlyVgaShowLogo;
  mEarlyVgaProtocol.ShowDiagBadge = EarlyVgaShowDiagBadge;
  Handle                          = NULL;
  Status                          = gBS->InstallProtocolInterface (
                                           &Handle,
                                           &gEarlyVgaProtocolGuid,
                                           EFI_NATIVE_INTERFACE,
                                           &mEarlyVgaProtocol
                                           );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to install early vga protocol %r\n", Status));
  }

  DEBUG ((DEBUG_INFO, "EarlyLogoEntryPoint --- finish\n"));
  return EFI_SUCCESS;
}
