/** @file
  EarlyLogo private declarations: drawing into the display controller's
  800 x 600, 32 bpp screen through the legacy VGA window, the 8 x 16 font,
  Windows bitmaps (24-bit and RLE8) and where the logos come from.

  Produces: EARLY_VGA_PROTOCOL (gEarlyVgaProtocolGuid); PcdEarlyLogoShown
            bit 0.
  Consumes: VGA_TRANSMIT_PROTOCOL (GetLogo, OEM flags 41 and up), firmware
            volumes (logo and badge files, raw sections); PCDs
            PcdEarlyLogoSkip, PcdEarlyLogoShown, PcdOemFlag; the legacy VGA
            window 0xA0000-0xAFFFF and the bank registers (ports 0x3D4/0x3D5
            register 0xA5, 0x3CB, 0x3CD).
**/
#ifndef EARLY_LOGO_INTERNAL_H_
#define EARLY_LOGO_INTERNAL_H_

#include <PiDxe.h>
#include <Protocol/EarlyVga.h>
#include <Protocol/VgaTransmit.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

//
// The legacy window: 64 KiB of the frame buffer at a time.
//
#define EARLY_VGA_WINDOW_BASE    0xA0000
#define EARLY_VGA_WINDOW_SIZE    0x10000
#define EARLY_VGA_BYTES_PER_ROW  (EARLY_VGA_SCREEN_WIDTH * 4)

#define EARLY_VGA_CRTC_INDEX_PORT  0x3D4
#define EARLY_VGA_CRTC_DATA_PORT   0x3D5
#define EARLY_VGA_CRTC_BANK_HIGH   0xA5
#define EARLY_VGA_BANK_PORT_MID    0x3CB
#define EARLY_VGA_BANK_PORT_LOW    0x3CD

#define EARLY_FONT_WIDTH   8
#define EARLY_FONT_HEIGHT  16

/// The 8 x 16 code page 437 font, built from Font/KroVga8x16.bdf.
extern CONST UINT8  gEarlyLogoFont[256][16];

/**
  Writes the four bank registers for Bank and remembers it.
**/
VOID
EarlyVgaSelectBank (
  IN UINT32  Bank
  );

/**
  Writes one pixel; pixels outside the 800 x 600 screen are not drawn.
**/
VOID
EarlyVgaPutPixel (
  IN UINT64  X,
  IN UINT64  Y,
  IN UINT32  Color
  );

/**
  Draws a Windows bitmap with its top-left corner at (X, Y), or centred.
  Bitmaps larger than the screen, of another depth or compression than
  24 bits or RLE8, or whose headers, palette or pixels do not fit in Size
  draw nothing.

  @retval TRUE   Something was drawn.
  @retval FALSE  The bitmap was rejected.
**/
BOOLEAN
EarlyDrawBitmap (
  IN CONST UINT8  *Bitmap,
  IN UINTN        Size,
  IN UINT32       X,
  IN UINT32       Y,
  IN BOOLEAN      Center
  );

#endif
