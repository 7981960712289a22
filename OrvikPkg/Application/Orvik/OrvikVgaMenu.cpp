/** @file
  Orvik VGA hand-over menus: the diag-mode, debug-mode and fast-boot words
  the BMC keeps for the next boot in the push-file protocol's hand-over
  slots, and a self-test of those slots (hidden main-menu item 10).
**/
#include "Orvik.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/VgaTransmit.h>

//
// Hand-over slots and their data sizes.
//
#define VGA_MENU_SLOT_DIAG       0
#define VGA_MENU_SLOT_DEBUG      1
#define VGA_MENU_SLOT_FAST_BOOT  2

#define DIAG_MODE_SIGNATURE_GUID \
  { 0x545e2334, 0x3c3b, 0x4220, { 0x8b, 0x8f, 0xd8, 0x21, 0xe1, 0xa4, 0xdc, 0xb2 } }

#define DIAG_MODE_ENABLED_MASK   0xFF000000U
#define DIAG_MODE_ENABLE_FLAGS   0xFF000003U
#define DIAG_MODE_FLAG_DCI       BIT0
#define DIAG_MODE_FLAG_SBI       BIT1
#define DIAG_MODE_FLAG_MRC       BIT2


#define FAST_BOOT_ENABLED        BIT31

#pragma pack(1)
typedef struct {
  EFI_GUID  Signature;
  UINT32    Flags;
} DIAG_MODE_DATA;
#pragma pack()

static_assert (sizeof (DIAG_MODE_DATA) == 20, "slot 0 holds 20 data bytes");

STATIC EFI_GUID      DiagModeSignature = DIAG_MODE_SIGNATURE_GUID;
STATIC CONST UINT32  DebugModeMagic    = 0x1E2E3E4E;
STATIC CONST UINT32  FastBootAllSkips  = 0x80000007;

//
// Self-test image: {Crc, magic, slot GUID, DiagModeSignature}.
//
#define SELF_TEST_BUFFER_SIZE  128
#define SELF_TEST_IMAGE_SIZE   40
#define SELF_TEST_MAGIC        0x1E2D3C4FU
#define SELF_TEST_GUID \
  { 0xd8d9e4ba, 0x685f, 0x4088, { 0xb5, 0xf7, 0x5c, 0x77, 0x9c, 0x23, 0xc7, 0x8c } }

/**
  Locates the push-file protocol; logs the failure.
**/
STATIC
VGA_TRANSMIT_PROTOCOL *
VgaMenuLocateTransmit (
  VOID
  )
{
  EFI_STATUS             Status;
  VGA_TRANSMIT_PROTOCOL  *Transmit;

  Transmit = NULL;
  Status   = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Transmit);
  if (EFI_ERROR (Status) || (Transmit == NULL)) {
    DEBUG ((DEBUG_ERROR, "Failed to locate cmd protocol %r\n", EFI_ERROR (Status) ? Status : EFI_NOT_FOUND));
    return NULL;
  }

  return Transmit;
}

/**
  Prints one state line: the label, then "Enable " (green) or "Disable"
  (red) in brackets.
**/
STATIC
VOID
VgaMenuPrintState (
  IN CONST CHAR16  *Label,
  IN BOOLEAN       Enabled
  )
{
  OrvikConsolePrint (u"%s [ ", Label);
  if (Enabled) {
    OrvikPrintAttrNoNewLine (ORVIK_ATTR_GOOD, u"Enable ");
  } else {
    OrvikPrintAttrNoNewLine (ORVIK_ATTR_ERROR, u"Disable");
  }

  OrvikConsolePrint (u" ]\r\n");
}

/**
  Reads slot 0; TRUE when it holds the diag-mode signature with a non-zero
  top byte of Flags. A slot that cannot be read counts as disabled.
**/
STATIC
BOOLEAN
VgaMenuReadDiag (
  IN  VGA_TRANSMIT_PROTOCOL  *Transmit,
  OUT DIAG_MODE_DATA         *Data
  )
{
  EFI_STATUS  Status;

  ZeroMem (Data, sizeof (*Data));
  Status = Transmit->ReadTempData (FALSE, VGA_MENU_SLOT_DIAG, sizeof (*Data), Data);
  if (EFI_ERROR (Status)) {
    return FALSE;
  }

  return CompareGuid (&Data->Signature, &DiagModeSignature) && ((Data->Flags & DIAG_MODE_ENABLED_MASK) != 0);
}

STATIC
VOID
VgaMenuDisplayDiag (
  IN VGA_TRANSMIT_PROTOCOL  *Transmit
  )
{
  DIAG_MODE_DATA  Data;
  BOOLEAN         Enabled;

  Enabled = VgaMenuReadDiag (Transmit, &Data);
  VgaMenuPrintState (u"\r\n Current Diag Mode:", Enabled);
  if (Enabled) {
    VgaMenuPrintState (u"    --- DCI:       ", (Data.Flags & DIAG_MODE_FLAG_DCI) != 0);
    VgaMenuPrintState (u"    --- SbiUnlock: ", (Data.Flags & DIAG_MODE_FLAG_SBI) != 0);
    VgaMenuPrintState (u"    --- MRC Print: ", (Data.Flags & DIAG_MODE_FLAG_MRC) != 0);
  }
}

/**
  Changes one diag-mode flag, only while diag mode is enabled.
**/
STATIC
VOID
VgaMenuChangeDiagFlag (
  IN VGA_TRANSMIT_PROTOCOL  *Transmit,
  IN UINT32                 Flag,
  IN BOOLEAN                Set
  )
{
  DIAG_MODE_DATA  Data;

  if (!VgaMenuReadDiag (Transmit, &Data)) {
    OrvikPrintError (u"Please Enable Diag Mode First!\r\n");
    return;
  }

  if (Set) {
    Data.Flags |= Flag;
  } else {
    Data.Flags &= ~Flag;
  }

  Transmit->WriteTempData (VGA_MENU_SLOT_DIAG, &Data);
}

/** Diag-mode menu (main-menu item 4). */
VOID
VgaDiagMenu (
  VOID
  )
{
  VGA_TRANSMIT_PROTOCOL  *Transmit;
  DIAG_MODE_DATA         Data;
  EFI_STATUS             Status;
  CHAR8                  *Answer;

  for ( ; ;) {
    OrvikConsolePrint (
      u"\r\n=============== < VGA DIAG MENU > ===============\r\n"
      u" <1>  Display Current Diag Mode\r\n"
      u" <2>  Enable Diag Mode\r\n"
      u" <3>  Disable Diag Mode\r\n"
      u" <4>  Disable DCI\r\n"
      u" <5>  Disable SbiUnlock\r\n"
      u" <6>  Enable MRC Print\r\n"
      u" <0>  Exit\r\n"
      );
    Answer = OrvikReadLine (" >>> ", 1, ORVIK_INPUT_DIGITS);
    if (AsciiStrCmp (Answer, "0") == 0) {
      return;
    }

    if ((Answer[0] < '1') || (Answer[0] > '6') || (Answer[1] != '\0')) {
      continue;
    }

    Transmit = VgaMenuLocateTransmit ();
    if (Transmit == NULL) {
      continue;
    }

    switch (Answer[0]) {
      case '2':
        CopyGuid (&Data.Signature, &DiagModeSignature);
        Data.Flags = DIAG_MODE_ENABLE_FLAGS;
        Status     = Transmit->WriteTempData (VGA_MENU_SLOT_DIAG, &Data);
        OrvikConsolePrint (u"Enable Diag Mode %r\r\n", Status);
        break;
      case '3':
        Status = Transmit->ClearTempData (VGA_MENU_SLOT_DIAG);
        OrvikConsolePrint (u"Disable Diag Mode %r\r\n", Status);
        break;
      case '4':
        VgaMenuChangeDiagFlag (Transmit, DIAG_MODE_FLAG_DCI, FALSE);
        break;
      case '5':
        VgaMenuChangeDiagFlag (Transmit, DIAG_MODE_FLAG_SBI, FALSE);
        break;
      case '6':
        VgaMenuChangeDiagFlag (Transmit, DIAG_MODE_FLAG_MRC, TRUE);
        break;
      default:
        break;
    }

    VgaMenuDisplayDiag (Transmit);
  }
}

STATIC
VOID
VgaMenuDisplayDebug (
  IN VGA_TRANSMIT_PROTOCOL  *Transmit
  )
{
  UINT32      Word;
  EFI_STATUS  Status;

  Word   = 0;
  Status = Transmit->ReadTempData (FALSE, VGA_MENU_SLOT_DEBUG, sizeof (Word), &Word);
  VgaMenuPrintState (u"\r\n Current Debug Mode:", !EFI_ERROR (Status) && (Word == DebugModeMagic));
}

/** Debug-mode menu (main-menu item 5). */
VOID
VgaDebugMenu (
  VOID
  )
{
  VGA_TRANSMIT_PROTOCOL  *Transmit;
  UINT32                 Word;
  EFI_STATUS             Status;
  CHAR8                  *Answer;

  for ( ; ;) {
    OrvikConsolePrint (
      u"\r\n=============== < VGA DEBUG MENU > ===============\r\n"
      u" <1>  Display Current Debug Mode\r\n"
      u" <2>  Enable  Debug Mode\r\n"
      u" <3>  Disable Debug Mode\r\n"
      u" <0>  Exit\r\n"
      );
    Answer = OrvikReadLine (" >>> ", 1, ORVIK_INPUT_DIGITS);
    if (AsciiStrCmp (Answer, "0") == 0) {
      return;
    }

    if ((Answer[0] < '1') || (Answer[0] > '3') || (Answer[1] != '\0')) {
      continue;
    }

    Transmit = VgaMenuLocateTransmit ();
    if (Transmit == NULL) {
      continue;
    }

    if (Answer[0] == '2') {
      Word   = DebugModeMagic;
      Status = Transmit->WriteTempData (VGA_MENU_SLOT_DEBUG, &Word);
      OrvikConsolePrint (u"Enable Debug Mode %r\r\n", Status);
    } else if (Answer[0] == '3') {
      Status = Transmit->ClearTempData (VGA_MENU_SLOT_DEBUG);
      OrvikConsolePrint (u"Disable Debug Mode %r\r\n", Status);
    }

    VgaMenuDisplayDebug (Transmit);
  }
}

/**
  Reads slot 2; 0 when it cannot be read.
**/
STATIC
UINT32
VgaMenuReadFastBoot (
  IN VGA_TRANSMIT_PROTOCOL  *Transmit
  )
{
  UINT32  Word;

  Word = 0;
  if (EFI_ERROR (Transmit->ReadTempData (FALSE, VGA_MENU_SLOT_FAST_BOOT, sizeof (Word), &Word))) {
    return 0;
  }

  return Word;
}

/** Fast-boot menu (main-menu item 6). */
VOID
VgaFastBootMenu (
  VOID
  )
{
  VGA_TRANSMIT_PROTOCOL  *Transmit;
  UINT32                 Word;
  CHAR8                  *Answer;

  Transmit = VgaMenuLocateTransmit ();
  if (Transmit == NULL) {
    return;
  }

  for ( ; ;) {
    OrvikConsolePrint (
      u"\r\n=============== < VGA FASTBOOT MENU > ===============\r\n"
      u" <1>  Display Current Fast Boot\r\n"
      u" <2>  Enable Fast Boot\r\n"
      u" <3>  Disable Fast Boot\r\n"
      u" <4>    Enable IPMI Config\r\n"
      u" <5>    Enable Redfish Config\r\n"
      u" <6>    Enable Load Net OpRom\r\n"
      u" <0>  Exit\r\n"
      );
    Answer = OrvikReadLine (" >>> ", 1, ORVIK_INPUT_DIGITS);
    if (AsciiStrCmp (Answer, "0") == 0) {
      return;
    }

    if (AsciiStrCmp (Answer, "2") == 0) {
      Word = FastBootAllSkips;
      Transmit->WriteTempData (VGA_MENU_SLOT_FAST_BOOT, &Word);
    } else if (AsciiStrCmp (Answer, "3") == 0) {
      Transmit->ClearTempData (VGA_MENU_SLOT_FAST_BOOT);
    } else if ((AsciiStrCmp (Answer, "4") == 0) || (AsciiStrCmp (Answer, "5") == 0) || (AsciiStrCmp (Answer, "6") == 0)) {
      Word = VgaMenuReadFastBoot (Transmit);
      if ((Word & FAST_BOOT_ENABLED) != 0) {
        Word &= ~(UINT32)(1U << (Answer[0] - '4'));
        Transmit->WriteTempData (VGA_MENU_SLOT_FAST_BOOT, &Word);
      } else {
        OrvikPrintError (u"Please Enable Fast Boot First!\r\n");
      }
    }

    Word = VgaMenuReadFastBoot (Transmit);
    VgaMenuPrintState (u"\r\n Current Fast Boot:", (Word & FAST_BOOT_ENABLED) != 0);
    if ((Word & FAST_BOOT_ENABLED) != 0) {
      VgaMenuPrintState (u"     --- Skip OEM IPMI Config :", (Word & BIT0) != 0);
      VgaMenuPrintState (u"     --- Skip Redfish Config  :", (Word & BIT1) != 0);
      VgaMenuPrintState (u"     --- Skip Load Net OpRom  :", (Word & BIT2) != 0);
    }
  }
}

/**
  Hand-over slot self-test (hidden main-menu item 10): writes a test image
  into slot 0, reads the slot's data back and compares it with what was
  written. Slot 0 keeps the test data afterwards (diag mode reads as
  disabled).
**/
VOID
OrvikChannelSelfTest (
  VOID
  )
{
  VGA_TRANSMIT_PROTOCOL  *Transmit;
  UINT8                  Image[SELF_TEST_BUFFER_SIZE];
  UINT8                  ReadBack[SELF_TEST_BUFFER_SIZE];
  UINT32                 Crc;
  UINT32                 Magic;
  EFI_GUID               SlotGuid = SELF_TEST_GUID;
  EFI_STATUS             Status;

  Transmit = VgaMenuLocateTransmit ();
  if (Transmit == NULL) {
    return;
  }

  ZeroMem (Image, sizeof (Image));
  ZeroMem (ReadBack, sizeof (ReadBack));
  Magic = SELF_TEST_MAGIC;
  CopyMem (Image + 4, &Magic, sizeof (Magic));
  CopyMem (Image + 8, &SlotGuid, sizeof (SlotGuid));
  CopyMem (Image + 24, &DiagModeSignature, sizeof (DiagModeSignature));
  Crc = CalculateCrc32 (Image + 4, SELF_TEST_IMAGE_SIZE);
  CopyMem (Image, &Crc, sizeof (Crc));
  OrvikConsolePrint (u"##### CRC32:0x%08X  \n", Crc);

  //
  // Slot 0 takes the image's first 20 bytes as its data; read exactly
  // those back.
  //
  Status = Transmit->WriteTempData (VGA_MENU_SLOT_DIAG, Image);
  OrvikConsolePrint (u"##### WriteTmpData :%r \n", Status);

  Status = Transmit->ReadTempData (FALSE, VGA_MENU_SLOT_DIAG, sizeof (DIAG_MODE_DATA), ReadBack);
  OrvikConsolePrint (u"##### ReadTmpData :%r \n", Status);

  if (!EFI_ERROR (Status) && (CompareMem (ReadBack, Image, sizeof (DIAG_MODE_DATA)) == 0)) {
    OrvikConsolePrint (u"##### TestTmpData :success \n");
  } else {
    OrvikConsolePrint (u"##### TestTmpData :Failed \n");
  }
}
