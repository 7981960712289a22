/** @file
  BootProgressScreen: the boot screen of the DXE phase on the BMC's display
  controller. The logo, a banner with the firmware version and the BMC's
  addresses, named milestones with "[Done]" marks, a percentage and a bar
  that every driver start moves; progress reports to the BMC at 40 % to
  90 %; custom lines from a reserved status-code range. At the
  PCI-enumeration milestone the bar is completed, the display is handed
  back and its early path (BAR0, the bus numbers of root port 0:1C.4) is
  un-programmed before enumeration.

  Produces: the VGA hand-back signal (AC79AAFF-ECF8-47F2-9167-C8283E5C02EE,
            installed and removed at once); record fields ZmcSharedIp and
            ZmcDedicatedIp; PCDs PcdProgressCount, PcdNextTextRow.
  Consumes: EARLY_VGA_PROTOCOL, EFI_RSC_HANDLER_PROTOCOL, the IPMI
            transport, PLATFORM_HUB_PROTOCOL (DiagFlagValid); PCDs
            PcdZmcLanChannel1/2, PcdZmcBondMode, PcdZmcPortCfgA/B,
            PcdProjectName, PcdBiosVersionNumber, PcdBiosVersionString,
            PcdVgaCfgAddress; PCI Express configuration space.
**/
#include <PiDxe.h>
#include <PlatformHub.h>
#include <IpmiTransport.h>
#include <Protocol/EarlyVga.h>
#include <Protocol/ReportStatusCodeHandler.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PciExpressLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define PROGRESS_DRIVER_START      0x03040001   ///< the DXE core starts a driver
#define PROGRESS_CUSTOM_LINE_MASK  0xFFFF0000   ///< codes of custom lines
#define PROGRESS_FULL_COUNT        220          ///< driver starts that make 100 %
#define PROGRESS_MAX_PERCENT       99           ///< before the milestone
#define PROGRESS_DONE_PERCENT      100
#define PROGRESS_MILESTONE_FIRST_ROW  12        ///< rows up to here get no "[Done]" above
#define PROGRESS_TEXT_MAX          128          ///< longest status-code text kept

#define SCREEN_LABEL_ROW    9
#define SCREEN_BAR_ROW      36
#define SCREEN_BAR_LAST     98
#define SCREEN_DONE_COLUMN  93
#define SCREEN_BANNER_SIZE  64
#define SCREEN_ADDRESS_WIDTH 15

#define BADGE_X  690
#define BADGE_Y  10

#define LAN_PARAMETER_IP_ADDRESS  3
#define LAN_REPLY_SIZE            5
#define IPMI_CMD_GET_LAN_CONFIG   0x02
#define IPMI_CMD_OEM_BOOT_STATUS  0x09
#define OEM_BOOT_PROGRESS         0x16

#define VGA_CFG_BAR0              0x10
#define ROOT_PORT_BUS_NUMBERS     0xE4018   ///< 0:1C.4 primary, secondary, subordinate

typedef struct {
  CONST CHAR8    *Key;       ///< status-code text: driver name or "[file GUID]"
  CONST CHAR8    *Message;   ///< line shown
} PROGRESS_MILESTONE;

STATIC CONST CHAR8  mMsgNetwork[]  = "Network Stack Initializing...";
STATIC CONST CHAR8  mMsgBmcLan[]   = "ZMC LAN Configure Initializing...";
STATIC CONST CHAR8  mMsgPciHost[]  = "PCI Host Bridge Initializing...";
STATIC CONST CHAR8  mMsgSmm[]      = "SMM Communication Handling...";
STATIC CONST CHAR8  mMsgSmbios[]   = "SMBIOS Driver Loading...";
STATIC CONST CHAR8  mMsgTcg[]      = "TCG Platform Policy Loading...";
STATIC CONST CHAR8  mMsgBds[]      = "BDS Core Driver Initializing...";
STATIC CONST CHAR8  mMsgIio[]      = "DXE IIO Initializing...";
STATIC CONST CHAR8  mMsgAcpi[]     = "ACPI Table Initializing...";
STATIC CONST CHAR8  mMsgRas[]      = "Platform RAS Feature Initializing...";
STATIC CONST CHAR8  mMsgPciEnum[]  = "PCI Device Enumerating...";

STATIC CONST CHAR8  mRootBridgeMilestone[] = "KroConnectRootBridge";

//
// Driver milestones: each key its own row, the name before the file GUID.
//
STATIC CONST PROGRESS_MILESTONE  mMilestones[] = {
  { "SnpDxe",                                 mMsgNetwork },
  { "[A2F436EA-A127-4EF8-957C-8048606FF670]", mMsgNetwork },
  { "BmcLanConfig",                           mMsgBmcLan  },
  { "[BC0B9FB8-97CF-4B17-9A9E-F574E62CBCC4]", mMsgBmcLan  },
  { "PciRootBridge",                          mMsgPciHost },
  { "[80E66E0A-CCD1-43FA-A7B1-2D5EE0F13910]", mMsgPciHost },
  { "PiSmmIpl",                               mMsgSmm     },
  { "[2FA2A6DA-11D5-4DC3-999A-749648B03C56]", mMsgSmm     },
  { "Smbios",                                 mMsgSmbios  },
  { "[B13EDD38-684C-41ED-A305-D7B7E32497DF]", mMsgSmbios  },
  { "TcgDxe",                                 mMsgTcg     },
  { "[5E9CABA3-F2B1-497A-ADAC-24F575E9CDE9]", mMsgTcg     },
  { "BdsDxe",                                 mMsgBds     },
  { "IioInit",                                mMsgIio     },
  { "[63809859-F029-41C3-9F34-EEEB9EA787A5]", mMsgIio     },
  { "AcpiPlatform",                           mMsgAcpi    },
  { "[87AB821C-79B8-4EF6-A913-21D22063F55F]", mMsgAcpi    },
  { "CrystalRidge",                           mMsgRas     },
  { "[C4EB3614-4986-42B9-8C0D-9FE118278908]", mMsgRas     },
  { mRootBridgeMilestone,                     mMsgPciEnum },
  { "EndOfList!",                             NULL        },
};

STATIC EFI_GUID  mVgaHandBackSignalGuid = { 0xac79aaff, 0xecf8, 0x47f2, { 0x91, 0x67, 0xc8, 0x28, 0x3e, 0x5c, 0x02, 0xee } };

STATIC BOOLEAN             mDone;
STATIC EARLY_VGA_PROTOCOL  *mEarlyVga;
STATIC PLATFORM_HUB_DATA   *mPlatformHubData;

/**
  Locates the IPMI transport, logging a failure.
**/
STATIC
EFI_IPMI_TRANSPORT *
LocateIpmi (
  VOID
  )
{
  EFI_STATUS          Status;
  EFI_IPMI_TRANSPORT  *Ipmi;

  Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&Ipmi);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Locate IpmiTransportProtocol Fail,Status=%r\n", Status));
    return NULL;
  }

  return Ipmi;
}

/**
  Reads the BMC's IPv4 address of a LAN channel as "a.b.c.d" padded with
  spaces to 15 characters.

  @param[in]  Ipmi      The transport.
  @param[in]  Channel   LAN channel (low 4 bits used).
  @param[out] Padded    At least 16 bytes: the text shown.
  @param[out] Address   At least 16 bytes: the bare address text.

  @retval TRUE   The address was read.
  @retval FALSE  The BMC did not give it; Padded reads "Unknown".
**/
STATIC
BOOLEAN
ReadBmcAddress (
  IN  EFI_IPMI_TRANSPORT  *Ipmi,
  IN  UINT8               Channel,
  OUT CHAR8               *Padded,
  OUT CHAR8               *Address
  )
{
  EFI_STATUS  Status;
  UINT8       Request[4];
  UINT8       Reply[LAN_REPLY_SIZE];
  UINT8       ReplySize;
  UINTN       Length;

  Request[0] = Channel & 0x0F;
  Request[1] = LAN_PARAMETER_IP_ADDRESS;
  Request[2] = 0;
  Request[3] = 0;
  ReplySize  = sizeof (Reply);
  Status     = Ipmi->SendIpmiCommand (
                       Ipmi,
                       IPMI_NETFN_TRANSPORT,
                       0,
                       IPMI_CMD_GET_LAN_CONFIG,
                       Request,
                       sizeof (Request),
                       Reply,
                       &ReplySize
                       );
  if (EFI_ERROR (Status) || (ReplySize < LAN_REPLY_SIZE)) {
    DEBUG ((DEBUG_ERROR, "BootProgressScreen: LAN channel %u address: %r (%u bytes)\n", Channel & 0x0F, Status, ReplySize));
    AsciiStrCpyS (Padded, SCREEN_ADDRESS_WIDTH + 1, "Unknown        ");
    return FALSE;
  }

  AsciiSPrint (Address, SCREEN_ADDRESS_WIDTH + 1, "%d.%d.%d.%d", Reply[1], Reply[2], Reply[3], Reply[4]);
  AsciiStrCpyS (Padded, SCREEN_ADDRESS_WIDTH + 1, Address);
  for (Length = AsciiStrLen (Padded); Length < SCREEN_ADDRESS_WIDTH; Length++) {
    Padded[Length] = ' ';
  }

  Padded[SCREEN_ADDRESS_WIDTH] = '\0';
  return TRUE;
}

/**
  Shows one BMC address: its label in white and the value in cyan; a value
  read is also stored in the record field.
**/
STATIC
VOID
ShowBmcAddress (
  IN EFI_IPMI_TRANSPORT  *Ipmi,
  IN UINT8               Channel,
  IN CONST CHAR8         *Label,
  IN UINT32              LabelColumn,
  IN UINT32              Row,
  IN CHAR8               *RecordField
  )
{
  CHAR8  Padded[SCREEN_ADDRESS_WIDTH + 1];
  CHAR8  Address[SCREEN_ADDRESS_WIDTH + 1];

  mEarlyVga->DrawString (mEarlyVga, LabelColumn, Row, EARLY_VGA_WHITE, EARLY_VGA_BLACK, (CHAR8 *)Label);
  if (ReadBmcAddress (Ipmi, Channel, Padded, Address) && (RecordField != NULL)) {
    AsciiStrCpyS (RecordField, PLATFORM_HUB_TEXT_SIZE, Address);
  }

  mEarlyVga->DrawString (mEarlyVga, 80, Row, EARLY_VGA_CYAN, EARLY_VGA_BLACK, Padded);
}

/**
  Text of a PCD holding ASCII ("" when it is missing or not terminated).
**/
STATIC
CONST CHAR8 *
PcdText (
  IN CONST CHAR8  *Text,
  IN UINTN        Size
  )
{
  if ((Text == NULL) || (Size == 0) || (AsciiStrnLenS (Text, Size) >= Size)) {
    return "";
  }

  return Text;
}

/**
  The header: logo (and diagnostic badge), banner, BMC addresses.
**/
STATIC
VOID
DrawHeader (
  VOID
  )
{
  CHAR8               Banner[SCREEN_BANNER_SIZE];
  EFI_IPMI_TRANSPORT  *Ipmi;
  CHAR8               *Shared;
  CHAR8               *Dedicated;

  mEarlyVga->ShowLogo (mEarlyVga, 0, 16, FALSE);
  if ((mPlatformHubData != NULL) && mPlatformHubData->DiagFlagValid) {
    mEarlyVga->ShowDiagBadge (mEarlyVga, BADGE_X, BADGE_Y);
  }

  AsciiSPrint (
    Banner,
    sizeof (Banner),
    "%a-%a %a",
    PcdText ((CONST CHAR8 *)PcdGetPtr (PcdProjectName), PcdGetSize (PcdProjectName)),
    PcdText ((CONST CHAR8 *)PcdGetPtr (PcdBiosVersionNumber), PcdGetSize (PcdBiosVersionNumber)),
    PcdText ((CONST CHAR8 *)PcdGetPtr (PcdBiosVersionString), PcdGetSize (PcdBiosVersionString))
    );
  mEarlyVga->DrawString (mEarlyVga, 1, 7, EARLY_VGA_WHITE, EARLY_VGA_BLACK, Banner);

  Ipmi = LocateIpmi ();
  if (Ipmi == NULL) {
    return;
  }

  Shared    = (mPlatformHubData != NULL) ? mPlatformHubData->ZmcSharedIp : NULL;
  Dedicated = (mPlatformHubData != NULL) ? mPlatformHubData->ZmcDedicatedIp : NULL;
  if ((PcdGet8 (PcdZmcPortCfgA) == 1) && (PcdGet8 (PcdZmcPortCfgB) == 1)) {
    ShowBmcAddress (Ipmi, PcdGet8 (PcdZmcLanChannel1), "ZMC IPv4: ", 70, 8, Shared);
  } else if (PcdGet8 (PcdZmcBondMode) != 0) {
    ShowBmcAddress (Ipmi, PcdGet8 (PcdZmcLanChannel1), "ZMC Bond IPv4:    ", 60, 8, Dedicated);
  } else {
    ShowBmcAddress (Ipmi, PcdGet8 (PcdZmcLanChannel1), "ZMC Shared IPv4:    ", 60, 7, Shared);
    ShowBmcAddress (Ipmi, PcdGet8 (PcdZmcLanChannel2), "ZMC Dedicated IPv4: ", 60, 8, Dedicated);
  }
}

/**
  One cell of the bar on the last text row.
**/
STATIC
VOID
PaintBarCell (
  IN UINT32  Column
  )
{
  mEarlyVga->DrawString (mEarlyVga, Column, SCREEN_BAR_ROW, EARLY_VGA_WHITE, EARLY_VGA_WHITE, (CHAR8 *)" ");
}

/**
  Tells the BMC the boot progress (40 % to 90 %).
**/
STATIC
VOID
SendProgress (
  IN UINT8  Percent
  )
{
  EFI_STATUS          Status;
  EFI_IPMI_TRANSPORT  *Ipmi;
  UINT8               Request[8];
  UINT8               Reply[3];
  UINT8               ReplySize;

  Ipmi = LocateIpmi ();
  if (Ipmi == NULL) {
    return;
  }

  KroWriteOemIana (Request);
  Request[3] = OEM_BOOT_PROGRESS;
  Request[4] = Percent;
  Request[5] = 0;
  Request[6] = 0;
  Request[7] = 0;
  ReplySize  = sizeof (Reply);
  Status     = Ipmi->SendIpmiCommand (
                       Ipmi,
                       IPMI_NETFN_OEM,
                       0,
                       IPMI_CMD_OEM_BOOT_STATUS,
                       Request,
                       sizeof (Request),
                       Reply,
                       &ReplySize
                       );
  DEBUG ((DEBUG_INFO, "KRO DXE BIOS send post process to BMC status: %r\n", Status));
}

/**
  A driver start: count it, move the bar and the percentage, mark a
  milestone, report the progress to the BMC.
**/
STATIC
VOID
DriverStarted (
  IN CONST CHAR8  *Text
  )
{
  UINT32  Count;
  UINT32  Percent;
  UINT32  Column;
  UINT16  Row;
  UINTN   Index;
  CHAR8   Label[8];

  Count = PcdGet32 (PcdProgressCount) + 1;
  PcdSet32S (PcdProgressCount, Count);
  Percent = (UINT32)((UINT64)Count * 100 / PROGRESS_FULL_COUNT);
  if (Percent > PROGRESS_MAX_PERCENT) {
    Percent = PROGRESS_MAX_PERCENT;
  }

  if (AsciiStrCmp (Text, mRootBridgeMilestone) == 0) {
    for (Column = Percent; Column <= SCREEN_BAR_LAST; Column++) {
      PaintBarCell (Column);
    }

    mDone   = TRUE;
    Percent = PROGRESS_DONE_PERCENT;
  }

  if (Percent % 10 == 0) {
    DrawHeader ();
  }

  mEarlyVga->DrawString (mEarlyVga, 1, SCREEN_LABEL_ROW, EARLY_VGA_WHITE, EARLY_VGA_BLACK, (CHAR8 *)"Progress: ");
  AsciiSPrint (Label, sizeof (Label), "[%u%%]", Percent);
  mEarlyVga->DrawString (mEarlyVga, 11, SCREEN_LABEL_ROW, EARLY_VGA_RED, EARLY_VGA_BLACK, Label);

  for (Index = 0; mMilestones[Index].Message != NULL; Index++) {
    if (AsciiStrCmp (Text, mMilestones[Index].Key) != 0) {
      continue;
    }

    Row = PcdGet16 (PcdNextTextRow);
    if (Row > PROGRESS_MILESTONE_FIRST_ROW) {
      mEarlyVga->DrawString (mEarlyVga, SCREEN_DONE_COLUMN, Row - 1u, EARLY_VGA_GREEN, EARLY_VGA_BLACK, (CHAR8 *)"[Done]");
    }

    mEarlyVga->DrawString (mEarlyVga, 1, Row, EARLY_VGA_WHITE, EARLY_VGA_BLACK, (CHAR8 *)mMilestones[Index].Message);
    if (Percent == PROGRESS_DONE_PERCENT) {
      mEarlyVga->DrawString (mEarlyVga, SCREEN_DONE_COLUMN, Row, EARLY_VGA_GREEN, EARLY_VGA_BLACK, (CHAR8 *)"[Done]");
    }

    PcdSet16S (PcdNextTextRow, (UINT16)(Row + 1));
    break;
  }

  if (Percent > PROGRESS_MAX_PERCENT) {
    Percent = PROGRESS_MAX_PERCENT;
  }

  if ((Percent >= 40) && (Percent <= 90) && (Percent % 10 == 0)) {
    SendProgress ((UINT8)Percent);
  }

  PaintBarCell (Percent);
}

/**
  A custom line: row in bits 0..7 (0xFF: the next free row), column in
  bits 8..15 (0xFF: column 1), drawn red on black.
**/
STATIC
VOID
CustomLine (
  IN EFI_STATUS_CODE_VALUE  Value,
  IN CONST CHAR8            *Text
  )
{
  UINT32  Row;
  UINT32  Column;

  Row    = Value & 0xFF;
  Column = (Value >> 8) & 0xFF;
  if (Row == 0xFF) {
    Row = PcdGet16 (PcdNextTextRow);
  }

  if (Column == 0xFF) {
    Column = 1;
  }

  mEarlyVga->DrawString (mEarlyVga, Column, Row, EARLY_VGA_RED, EARLY_VGA_BLACK, (CHAR8 *)Text);
  PcdSet16S (PcdNextTextRow, (UINT16)(Row + 1));
  DEBUG ((DEBUG_INFO, "%x:%x- %a\n", Row + 1, Column, Text));
}

/**
  Clears BAR0 of the display controller and the bus numbers of root port
  0:1C.4. Runs as a one-shot TPL_CALLBACK notification, queued behind the
  hand-back signal's own listeners (the channel's close and logo pre-fetch
  still need the frame buffer).

  @param[in] Event    The one-shot event; closed here.
  @param[in] Context  Unused.
**/
STATIC
VOID
EFIAPI
ClearDisplayBusNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (Event != NULL) {
    gBS->CloseEvent (Event);
  }

  PciExpressWrite32 (PcdGet32 (PcdVgaCfgAddress) + VGA_CFG_BAR0, 0);
  PciExpressWrite8 (ROOT_PORT_BUS_NUMBERS, 0);
  PciExpressWrite8 (ROOT_PORT_BUS_NUMBERS + 1, 0);
  PciExpressWrite8 (ROOT_PORT_BUS_NUMBERS + 2, 0);
}

/**
  Hands the display back for PCI enumeration: the hand-back signal, then
  BAR0 of the display controller and the bus numbers of root port 0:1C.4
  cleared once the signal's listeners have run.
**/
STATIC
VOID
HandBackDisplay (
  VOID
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle;
  EFI_EVENT   ClearEvent;

  Handle = NULL;
  Status = gBS->InstallProtocolInterface (&Handle, &mVgaHandBackSignalGuid, EFI_NATIVE_INTERFACE, NULL);
  if (!EFI_ERROR (Status)) {
    gBS->UninstallProtocolInterface (Handle, &mVgaHandBackSignalGuid, NULL);
  } else {
    DEBUG ((DEBUG_ERROR, "BootProgressScreen: hand-back signal %r\n", Status));
  }

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ClearDisplayBusNotify, NULL, &ClearEvent);
  if (EFI_ERROR (Status)) {
    ClearDisplayBusNotify (NULL, NULL);
    return;
  }

  gBS->SignalEvent (ClearEvent);
}

/**
  Follows the status codes of the boot until the PCI-enumeration milestone.

  @retval EFI_SUCCESS  Always.
**/
STATIC
EFI_STATUS
EFIAPI
ProgressStatusCodeHandler (
  IN EFI_STATUS_CODE_TYPE   CodeType,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN UINT32                 Instance,
  IN EFI_GUID               *CallerId,
  IN EFI_STATUS_CODE_DATA   *Data
  )
{
  CHAR8        Text[PROGRESS_TEXT_MAX];
  CONST CHAR8  *Source;
  UINTN        Length;
  BOOLEAN      HasText;

  if (mDone) {
    return EFI_SUCCESS;
  }

  //
  // The text after the data header, cut at the end of the data when it is
  // not terminated there.
  //
  HasText = FALSE;
  Text[0] = '\0';
  if ((Data != NULL) && (Data->Size > 0)) {
    Source = (CONST CHAR8 *)Data + Data->HeaderSize;
    for (Length = 0; Length < Data->Size && Length < sizeof (Text) - 1 && Source[Length] != '\0'; Length++) {
      Text[Length] = Source[Length];
    }

    Text[Length] = '\0';
    HasText      = TRUE;
  }

  if ((Value == PROGRESS_DRIVER_START) && (Data != NULL)) {
    DriverStarted (Text);
  } else if (((Value & PROGRESS_CUSTOM_LINE_MASK) == PROGRESS_CUSTOM_LINE_MASK) && HasText) {
    CustomLine (Value, Text);
  }

  if (mDone) {
    HandBackDisplay ();
  }

  return EFI_SUCCESS;
}

/**
  Registers the handler once the report-status-code handler protocol
  arrives.
**/
STATIC
VOID
EFIAPI
RscHandlerArrived (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS                Status;
  EFI_RSC_HANDLER_PROTOCOL  *RscHandler;

  Status = gBS->LocateProtocol (&gEfiRscHandlerProtocolGuid, NULL, (VOID **)&RscHandler);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return;
  }

  Status = RscHandler->Register (ProgressStatusCodeHandler, TPL_CALLBACK);
  ASSERT_EFI_ERROR (Status);
  gBS->CloseEvent (Event);
}

/**
  Entry point: follow status codes through the report-status-code handler
  protocol, now or when it arrives.

  @retval EFI_SUCCESS  The handler is registered, or will be.
  @retval other        The early VGA protocol is missing (no screen this
                       boot), or the handler could not be registered.
**/
EFI_STATUS
EFIAPI
BootProgressScreenEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS                Status;
  EFI_RSC_HANDLER_PROTOCOL  *RscHandler;
  EFI_EVENT                 Event;

  DEBUG ((DEBUG_INFO, "BootProgressScreenEntryPoint --- start\n"));
  mDone  = FALSE;
  Status = gBS->LocateProtocol (&gEarlyVgaProtocolGuid, NULL, (VOID **)&mEarlyVga);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "BootProgressScreen: no early VGA protocol: %r\n", Status));
    return Status;
  }

  mPlatformHubData = GetPlatformHubData ();

  Status = gBS->LocateProtocol (&gEfiRscHandlerProtocolGuid, NULL, (VOID **)&RscHandler);
  if (!EFI_ERROR (Status)) {
    Status = RscHandler->Register (ProgressStatusCodeHandler, TPL_CALLBACK);
    DEBUG ((DEBUG_INFO, "BootProgressScreenEntryPoint --- finish %r\n", Status));
    return Status;
  }

  Status = gBS->CreateEventEx (
                  EVT_NOTIFY_SIGNAL,
                  TPL_NOTIFY,
                  RscHandlerArrived,
                  NULL,
                  &gEfiRscHandlerProtocolGuid,
                  &Event
                  );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Create event to register BeepStatusCode(): %r\n", Status));
  }

  DEBUG ((DEBUG_INFO, "BootProgressScreenEntryPoint --- finish\n"));
  return EFI_SUCCESS;
}
