/** @file
  The early VGA protocol: text, the boot logo and the diagnostic badge drawn
  straight into the BMC display controller's 800 x 600, 32 bpp screen
  through the legacy VGA window, before the firmware's graphics stack
  exists. Installed by EarlyLogo; used by the boot progress screen.

  Text cells are 8 x 16 pixels: column c, row r starts at pixel (8c, 16r);
  the screen holds 100 columns by 37 rows. Colours are 32-bit pixel values
  0x00RRGGBB (the top byte may be set and is ignored by the display).
**/
#ifndef KRO_PROTOCOL_EARLY_VGA_H_
#define KRO_PROTOCOL_EARLY_VGA_H_

#include <Uefi.h>

#define EARLY_VGA_PROTOCOL_GUID \
  { 0x5aa91c62, 0xc774, 0x4c10, { 0xab, 0x3b, 0x56, 0x83, 0x95, 0xdc, 0xb5, 0x3e } }

inline EFI_GUID  gEarlyVgaProtocolGuid = EARLY_VGA_PROTOCOL_GUID;

typedef struct _EARLY_VGA_PROTOCOL EARLY_VGA_PROTOCOL;

/**
  Draws an ASCII text in the 8 x 16 code page 437 font, one cell per
  character from (Column, Row), without wrapping. Pixels outside the
  screen are not drawn.

  @retval EFI_SUCCESS            Always, once Text is given.
  @retval EFI_INVALID_PARAMETER  Text is NULL.
**/
typedef EFI_STATUS (EFIAPI *EARLY_VGA_DRAW_STRING)(
  IN EARLY_VGA_PROTOCOL  *This,
  IN UINT32              Column,
  IN UINT32              Row,
  IN UINT32              Foreground,
  IN UINT32              Background,
  IN CHAR8               *Text
  );

/**
  Draws the early boot logo once per boot at (X, Y), or centred.

  @retval EFI_SUCCESS  Always (a missing or unusable logo draws nothing).
**/
typedef EFI_STATUS (EFIAPI *EARLY_VGA_SHOW_LOGO)(
  IN EARLY_VGA_PROTOCOL  *This,
  IN UINT32              X,
  IN UINT32              Y,
  IN BOOLEAN             Center
  );

/**
  Draws the diagnostic badge at (X, Y).

  @retval EFI_SUCCESS    The badge was read (and drawn when usable).
  @retval EFI_NOT_FOUND  No firmware volume holds the badge.
**/
typedef EFI_STATUS (EFIAPI *EARLY_VGA_SHOW_DIAG_BADGE)(
  IN EARLY_VGA_PROTOCOL  *This,
  IN UINT32              X,
  IN UINT32              Y
  );

struct _EARLY_VGA_PROTOCOL {
  EARLY_VGA_DRAW_STRING        DrawString;
  EARLY_VGA_SHOW_LOGO          ShowLogo;
  EARLY_VGA_SHOW_DIAG_BADGE    ShowDiagBadge;
};

static_assert (sizeof (EARLY_VGA_PROTOCOL) == 3 * sizeof (VOID *), "three operations in this order");

//
// Screen geometry and the colours the boot screen uses.
//
#define EARLY_VGA_SCREEN_WIDTH   800
#define EARLY_VGA_SCREEN_HEIGHT  600
#define EARLY_VGA_COLUMNS        100
#define EARLY_VGA_ROWS           37

#define EARLY_VGA_BLACK  0x00000000
#define EARLY_VGA_WHITE  0xFFFFFFFF
#define EARLY_VGA_RED    0xFFFF0000
#define EARLY_VGA_GREEN  0xFF00FF00
#define EARLY_VGA_CYAN   0xFF00FFFF

#endif
