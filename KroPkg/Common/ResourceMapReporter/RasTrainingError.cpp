/** @file
  PCIe training errors: a function whose link trained narrower or slower
  than both ends allow is reported to the BMC as a VTR message carrying a
  PcieTrainingError record and an RTC time stamp.
**/
#include "ResourceMapReporterInternal.h"

#include <IpmiTransport.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/IoLib.h>
#include <Library/KroUpdatePciSlotLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

//
// PcieTrainingError record.
//
#define TE_RECORD_SIZE            232
// Byte offsets inside the 232-byte PcieTrainingError record. The slot number takes two bytes at
// 10..11, the DID/VID dword bytes 15..18, and each link register block 16 bytes. So the upstream
// block at 23 ends where the function's own block at 39 begins, and that block ends at 55.
#define TE_ERR_TYPE               0
#define TE_UPSTREAM_BUS           1
#define TE_UPSTREAM_DEVICE        2
#define TE_UPSTREAM_FUNCTION      3
// Nothing below writes the LTSSM bytes, so they stay zero from the record's ZeroMem.
#define TE_LTSSM_MAIN             4
#define TE_LTSSM_SUB              5
#define TE_UP_EXPECTED_WIDTH      6
#define TE_UP_ACTUAL_WIDTH        7
#define TE_UP_EXPECTED_SPEED      8
#define TE_UP_ACTUAL_SPEED        9
#define TE_SLOT_NUM               10
#define TE_BUS                    12
#define TE_DEVICE                 13
#define TE_FUNCTION               14
#define TE_DID_VID                15
#define TE_EXPECTED_WIDTH         19
#define TE_ACTUAL_WIDTH           20
#define TE_EXPECTED_SPEED         21
#define TE_ACTUAL_SPEED           22
#define TE_UP_LINK_REGS           23
#define TE_LINK_REGS              39

//
// VTR message.
//
#define VTR_MESSAGE_SIZE   253
// VTR message layout. Bytes 15..18 hold the RTC time stamp, and the record copied at VTR_RECORD
// fills the 253-byte message exactly, since 21 + 232 = 253.
#define VTR_SUB_FUNCTION   0x13
#define VTR_TYPE           1
#define VTR_CLASS          5
#define VTR_SUB_CLASS      1
#define VTR_SUB_SUB_CLASS  0
#define VTR_TIME_STAMP     15
#define VTR_RECORD         21
// IPMI command sent with the OEM network function.
#define VTR_IPMI_COMMAND   0x04

//
// PCI Express capability registers.
//
#define PCIE_CAPS_REG         0x02
// Offsets within the PCI Express capability structure.
#define PCIE_LINK_CAP         0x0C
#define PCIE_LINK_CONTROL     0x10
#define PCIE_LINK_STATUS      0x12
#define PCIE_LINK_CAP2        0x2C
#define PCIE_LINK_CONTROL2    0x30
#define PCIE_LINK_STATUS2     0x32
// Device/Port Type value of an upstream switch port, found in bits 4..7 of the PCI Express
// Capabilities register.
#define PCIE_PORT_UPSTREAM    5
// Width is bits 4..9 and speed bits 0..3 of both Link Capabilities and Link Status: a Link Status
// of 0x0083 gives width 8 and speed 3.
#define LINK_WIDTH(Reg)       ((UINT8)(((Reg) >> 4) & 0x3F))
#define LINK_SPEED(Reg)       ((UINT8)((Reg) & 0xF))

//
// Functions directly on a root bridge's bus: ACPI node, PCI node, end node.
//
#define TE_ROOT_BUS_PATH_SIZE  24

//
// CMOS RTC.
//
#define RTC_INDEX_PORT       0x70
#define RTC_DATA_PORT        0x71
#define RTC_SECONDS          0x00
#define RTC_MINUTES          0x02
#define RTC_HOURS            0x04
#define RTC_DAY              0x07
#define RTC_MONTH            0x08
#define RTC_YEAR             0x09
#define RTC_REG_A            0x0A
#define RTC_REG_B            0x0B
#define RTC_REG_D            0x0D
#define RTC_CENTURY          0x32
// Number of reads of register A allowed while waiting for the update-in-progress bit to clear.
#define RTC_UPDATE_POLLS     10001
// Register A bit 7 is set while the clock updates. Register B bit 2 selects binary over BCD and
// bit 1 selects 24-hour mode. Register D bit 7 reports valid time. Bit 7 of the hour byte marks PM
// in 12-hour mode.
#define RTC_REG_A_UIP        BIT7
#define RTC_REG_B_BINARY     BIT2
#define RTC_REG_B_24H        BIT1
#define RTC_REG_D_VALID      BIT7
#define RTC_HOUR_PM          BIT7

// One accepted down-trained state. A card is skipped only when its vendor and device IDs, current
// speed and width, and maximum speed and width all match one entry.
typedef struct {
  UINT16    VendorId;
  UINT16    DeviceId;
  UINT8     CurrentSpeed;
  UINT8     Width;
  UINT8     MaxSpeed;
  UINT8     MaxWidth;
} KNOWN_DOWN_TRAINED;

//
// Cards known to train below their maximum; no message is sent for them.
//
STATIC CONST KNOWN_DOWN_TRAINED  mKnownDownTrained[] = {
  { 0x1077, 0x2532, 2, 4, 2, 8 },
  { 0x10DF, 0xF100, 1, 8, 2, 8 },
  { 0x1077, 0x2532, 2, 4, 2, 8 },
  { 0x10DF, 0xF100, 1, 8, 2, 8 },
};

// IPMI transport, cached by SendVtrMsgWorker after its first successful lookup.
EFI_IPMI_TRANSPORT  *mRasIpmi = NULL;

// Stores Value little-endian byte by byte. Put32 writes the low half first, so 0x11223344 becomes
// 44 33 22 11.
STATIC
VOID
Put16 (
  OUT UINT8   *Bytes,
  IN  UINT16  Value
  )
{
  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
}

STATIC
VOID
Put32 (
  OUT UINT8   *Bytes,
  IN  UINT32  Value
  )
{
  Put16 (Bytes, (UINT16)Value);
  Put16 (Bytes + 2, (UINT16)(Value >> 16));
}

// Selects an RTC register through the index port, keeping bit 7 of that port as it was read, then
// reads the data port. RtcWrite selects the register the same way and then writes.
STATIC
UINT8
RtcRead (
  IN UINT8  Index
  )
{
  IoWrite8 (RTC_INDEX_PORT, (UINT8)((IoRead8 (RTC_INDEX_PORT) & BIT7) | Index));
  return IoRead8 (RTC_DATA_PORT);
}

STATIC
VOID
RtcWrite (
  IN UINT8  Index,
  IN UINT8  Value
  )
{
  IoWrite8 (RTC_INDEX_PORT, (UINT8)((IoRead8 (RTC_INDEX_PORT) & BIT7) | Index));
  IoWrite8 (RTC_DATA_PORT, Value);
}

// Converts a packed BCD byte, so 0x59 gives 59; nibbles above 9 are not checked.
STATIC
UINT32
FromBcd (
  IN UINT8  Value
  )
{
  return (UINT32)((Value >> 4) * 10 + (Value & 0xF));
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
STATIC
BOOLEAN
IsLeapYear (
  IN UINT32  Year
  )
{
  return (BOOLEAN)(((Year % 4) == 0) && (((Year % 100) != 0) || ((Year % 400) == 0)));
}

// Reads the CMOS clock and returns seconds since the start of 1970 in the clock's own time, with
// no time zone applied. Fails with EFI_DEVICE_ERROR if register D reports invalid time, if the
// update flag stays set for every poll, or if the year, month or day is out of range.
EFI_STATUS
KroRasReadRtcSeconds (
  OUT UINT32  *Seconds
  )
{
  STATIC CONST UINT8  MonthDays[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
  UINTN               Poll;
  UINT8               RegB;
  UINT32              Second;
  UINT32              Minute;
  UINT32              Hour;
  UINT32              Day;
  UINT32              Month;
  UINT32              Year;
  UINT8               RawHour;
  UINT8               Century;
  UINT8               ReadBack;
  UINT32              Days;
  UINT32              Index;

  if ((RtcRead (RTC_REG_D) & RTC_REG_D_VALID) == 0) {
    return EFI_DEVICE_ERROR;
  }

  for (Poll = 0; Poll < RTC_UPDATE_POLLS; Poll++) {
    if ((RtcRead (RTC_REG_A) & RTC_REG_A_UIP) == 0) {
      break;
    }
  }

  // Gives up after RTC_UPDATE_POLLS reads, and checks register D again before reading the time.
  if ((Poll == RTC_UPDATE_POLLS) || ((RtcRead (RTC_REG_D) & RTC_REG_D_VALID) == 0)) {
    return EFI_DEVICE_ERROR;
  }

  RegB    = RtcRead (RTC_REG_B);
  Second  = RtcRead (RTC_SECONDS);
  Minute  = RtcRead (RTC_MINUTES);
  RawHour = RtcRead (RTC_HOURS);
  Day     = RtcRead (RTC_DAY);
  Month   = RtcRead (RTC_MONTH);
  Year    = RtcRead (RTC_YEAR);
  // The PM flag is cleared from the hour before BCD decoding, and kept in RawHour for the 12-hour
  // conversion below.
  Hour    = RawHour & (UINT8) ~RTC_HOUR_PM;
  if ((RegB & RTC_REG_B_BINARY) == 0) {
    Second = FromBcd ((UINT8)Second);
    Minute = FromBcd ((UINT8)Minute);
    Hour   = FromBcd ((UINT8)Hour);
    Day    = FromBcd ((UINT8)Day);
    Month  = FromBcd ((UINT8)Month);
    Year   = FromBcd ((UINT8)Year);
  }

  // In 12-hour mode, 12 AM becomes 0, 1 PM becomes 13, and 12 PM stays 12.
  if ((RegB & RTC_REG_B_24H) == 0) {
    if ((RawHour & RTC_HOUR_PM) != 0) {
      if (Hour < 12) {
        Hour += 12;
      }
    } else if (Hour == 12) {
      Hour = 0;
    }
  }

  //
  // The century byte: where it reads back what was just written it is a
  // plain RAM byte; where it does not, it is the clock's own.
  //
  Century = RtcRead (RTC_CENTURY);
  RtcWrite (RTC_CENTURY, 0);
  ReadBack = RtcRead (RTC_CENTURY);
  RtcWrite (RTC_CENTURY, Century);
  // A read-back of 0x19 or 0x20 after writing 0 is taken as a century held by the clock, and its
  // bit 7 is dropped. Example: century 0x20 and a year byte of 0x24 give 2024. A century byte
  // reading 0 leaves the year under 1970, and the call fails.
  if (((ReadBack & 0x7F) == 0x19) || ((ReadBack & 0x7F) == 0x20)) {
    Century &= 0x7F;
  }

  Year += FromBcd (Century) * 100;
  // Day is checked only against 1..31, not against the month's length.
  if ((Year < 1970) || (Month < 1) || (Month > 12) || (Day < 1) || (Day > 31)) {
    return EFI_DEVICE_ERROR;
  }

  Days = (Year - 1970) * 365;
  // Counts leap years from 1970 through Year itself, which adds the current year's leap day in
  // advance. For year 2024 the count is 14, from 1972 through 2024.
  for (Index = 1970; Index <= Year; Index++) {
    if (IsLeapYear (Index)) {
      Days++;
    }
  }

  // The current year's leap day is taken back while it has not yet passed, that is in months 1 and
  // 2.
  if (IsLeapYear (Year) && (Month <= 2)) {
    Days--;
  }

  // Adds the full months before Month. MonthDays holds 28 for February because the leap day is
  // handled above; month 3 adds 31 + 28 = 59.
  for (Index = 0; Index + 1 < Month; Index++) {
    Days += MonthDays[Index];
  }

  Days    += Day - 1;
  *Seconds = ((Days * 24 + Hour) * 60 + Minute) * 60 + Second;
  return EFI_SUCCESS;
}

/**
  Sends a VTR message to the BMC.

  @retval EFI_INVALID_PARAMETER  No message or an empty one.
  @retval other                  The transport's status.
**/
STATIC
EFI_STATUS
SendVtrMsgWorker (
  IN UINT8  *Message,
  IN UINT8  Size
  )
{
  EFI_STATUS  Status;
  UINT8       Response[OEM_IANA_NUMBER_SIZE];
  UINT8       ResponseSize;

  if ((Message == NULL) || (Size == 0)) {
    DEBUG ((DEBUG_INFO, "DXE SendVtrMsgWorker EFI_INVALID_PARAMETER\n"));
    return EFI_INVALID_PARAMETER;
  }

  // The transport is looked up once and cached in mRasIpmi. A failed lookup leaves it NULL, so the
  // next call tries again.
  if (mRasIpmi == NULL) {
    Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&mRasIpmi);
    if (EFI_ERROR (Status) || (mRasIpmi == NULL)) {
      mRasIpmi  = NULL;
      Status = EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
      DEBUG ((DEBUG_INFO, "Send Vtr message status: %r\n", Status));
      return Status;
    }
  }

  // ResponseSize goes in as the buffer size and comes back as the bytes received; the response
  // contents are not examined.
  ResponseSize = sizeof (Response);
  // Sent with the OEM network function and LUN 0.
  Status       = mRasIpmi->SendIpmiCommand (mRasIpmi, IPMI_NETFN_OEM, 0, VTR_IPMI_COMMAND, Message, Size, Response, &ResponseSize);
  DEBUG ((DEBUG_INFO, "Send Vtr message status: %r\n", Status));
  return Status;
}

/**
  Builds the VTR message around a PcieTrainingError record and sends it.

  @retval EFI_DEVICE_ERROR  The RTC could not be read.
  @retval other             Allocation failure, or the send status.
**/
STATIC
EFI_STATUS
VtrReport (
  IN CONST UINT8  *Record
  )
{
  EFI_STATUS  Status;
  UINT8       *Message;
  UINT32      Seconds;

  DEBUG ((DEBUG_ERROR, "DXE VtrReport Type %x, Class %x, SClass %x, SSClass %x\n", VTR_TYPE, VTR_CLASS, VTR_SUB_CLASS, VTR_SUB_SUB_CLASS));
  // Zeroed so header bytes this code does not set, such as 6..9, go out as 0.
  Message = (UINT8 *)AllocateRuntimeZeroPool (VTR_MESSAGE_SIZE);
  if (Message == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  KroWriteOemIana (Message);
  Message[3] = VTR_SUB_FUNCTION;
  Message[4] = 0xA8;
  Message[5] = 0xF9;
  Put16 (Message + 10, VTR_TYPE);
  Message[12] = VTR_CLASS;
  Message[13] = VTR_SUB_CLASS;
  Message[14] = VTR_SUB_SUB_CLASS;
  // If the clock cannot be read, no message is sent; the buffer is freed on every path.
  if (EFI_ERROR (KroRasReadRtcSeconds (&Seconds))) {
    FreePool (Message);
    return EFI_DEVICE_ERROR;
  }

  Put32 (Message + VTR_TIME_STAMP, Seconds);
  Message[19] = 0x00;
  Message[20] = 0x12;
  CopyMem (Message + VTR_RECORD, Record, TE_RECORD_SIZE);
  // The message size of 253 fits the UINT8 size parameter.
  Status = SendVtrMsgWorker (Message, VTR_MESSAGE_SIZE);
  FreePool (Message);
  return Status;
}

/**
  Reads the six link registers of a PCI Express capability into Out
  (Link Capabilities, Control, Status, Capabilities 2, Control 2, Status 2).
**/
STATIC
VOID
ReadLinkRegisters (
  IN  EFI_PCI_IO_PROTOCOL  *PciIo,
  IN  UINT8                Cap,
  OUT UINT8                *Out
  )
{
  UINT32  LinkCap;
  UINT16  Reg16;

  // Failed reads are ignored; each value is zeroed before its read, so a failure stores 0. Out
  // gets 16 bytes, all little-endian: dwords at 0 and 8 and words at 4, 6, 12 and 14.
  LinkCap = 0;
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Cap + PCIE_LINK_CAP, 1, &LinkCap);
  Put32 (Out, LinkCap);
  Reg16 = 0;
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, Cap + PCIE_LINK_CONTROL, 1, &Reg16);
  Put16 (Out + 4, Reg16);
  Reg16 = 0;
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, Cap + PCIE_LINK_STATUS, 1, &Reg16);
  Put16 (Out + 6, Reg16);
  LinkCap = 0;
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Cap + PCIE_LINK_CAP2, 1, &LinkCap);
  Put32 (Out + 8, LinkCap);
  Reg16 = 0;
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, Cap + PCIE_LINK_CONTROL2, 1, &Reg16);
  Put16 (Out + 12, Reg16);
  Reg16 = 0;
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, Cap + PCIE_LINK_STATUS2, 1, &Reg16);
  Put16 (Out + 14, Reg16);
}

/// Checks one function's link and sends at most one VTR message.
STATIC
VOID
KROSendPcieLinkErrorVTR (
  IN EFI_HANDLE  Handle
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  EFI_PCI_IO_PROTOCOL       *PciIo;
  EFI_PCI_IO_PROTOCOL       *ParentIo;
  EFI_HANDLE                Parent;
  UINTN                     Segment;
  UINTN                     Bus;
  UINTN                     Device;
  UINTN                     Function;
  UINT8                     Cap;
  UINT8                     ParentCap;
  UINT8                     BaseClass;
  UINT16                    PcieCaps;
  UINT32                    LinkCap;
  UINT16                    LinkStatus;
  UINT32                    ParentLinkCap;
  UINT16                    ParentLinkStatus;
  UINT32                    DidVid;
  UINT8                     MaxWidth;
  UINT8                     MaxSpeed;
  UINT8                     Width;
  UINT8                     Speed;
  UINT8                     ExpectedWidth;
  UINT8                     ExpectedSpeed;
  UINT16                    SlotNum;
  UINT8                     Record[TE_RECORD_SIZE];
  UINTN                     Index;

  DevicePath = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath)) ||
      (DevicePath == NULL) || (GetDevicePathSize (DevicePath) <= TE_ROOT_BUS_PATH_SIZE))
  {
    return;
  }

  PciIo = NULL;
  // Only function 0 of each device is checked.
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) || (PciIo == NULL) ||
      EFI_ERROR (PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function)) || (Function != 0))
  {
    return;
  }

  DEBUG ((DEBUG_INFO, "KroRasReportPcieTrainingErrorMain : Seg 0x%x, Bus 0x%x, Device 0x%x, Funciton 0x%x\n", Segment, Bus, Device, Function));

  Cap = FindPciCapability (PciIo, EFI_PCI_CAPABILITY_ID_PCIEXP);
  if (Cap == 0) {
    return;
  }

  BaseClass = 0;
  PcieCaps  = 0;
  if (EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, 0x0B, 1, &BaseClass)) ||
      EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, Cap + PCIE_CAPS_REG, 1, &PcieCaps)))
  {
    return;
  }

  // A bridge is checked only when it is an upstream switch port; any other bridge port is skipped,
  // while non-bridge functions go on.
  if ((BaseClass == PCI_CLASS_BRIDGE) && (((PcieCaps >> 4) & 0xF) != PCIE_PORT_UPSTREAM)) {
    return;
  }

  LinkCap    = 0;
  LinkStatus = 0;
  DidVid     = 0;
  // DidVid is the dword at offset 0, with the vendor ID in the low half and the device ID in the
  // high half.
  if (EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Cap + PCIE_LINK_CAP, 1, &LinkCap)) ||
      EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, Cap + PCIE_LINK_STATUS, 1, &LinkStatus)) ||
      EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, 0, 1, &DidVid)))
  {
    return;
  }

  MaxWidth = LINK_WIDTH (LinkCap);
  MaxSpeed = LINK_SPEED (LinkCap);
  Width    = LINK_WIDTH (LinkStatus);
  Speed    = LINK_SPEED (LinkStatus);
  // A link at the function's own maximum width and speed is never reported, whatever the other end
  // allows.
  if ((Width == MaxWidth) && (Speed == MaxSpeed)) {
    return;
  }

  ZeroMem (Record, sizeof (Record));
  Record[TE_BUS]      = (UINT8)Bus;
  Record[TE_DEVICE]   = (UINT8)Device;
  Record[TE_FUNCTION] = (UINT8)Function;
  Put32 (Record + TE_DID_VID, DidVid);
  Record[TE_EXPECTED_WIDTH] = MaxWidth;
  Record[TE_ACTUAL_WIDTH]   = Width;
  Record[TE_EXPECTED_SPEED] = MaxSpeed;
  Record[TE_ACTUAL_SPEED]   = Speed;
  ReadLinkRegisters (PciIo, Cap, Record + TE_LINK_REGS);
  // Without a usable parent, the expected values stay at the function's own maximums.
  ExpectedWidth = MaxWidth;
  ExpectedSpeed = MaxSpeed;

  Parent           = NULL;
  ParentIo         = NULL;
  ParentCap        = 0;
  ParentLinkCap    = 0;
  ParentLinkStatus = 0;
  if (!EFI_ERROR (GetParentHandle (Handle, &Parent)) &&
      !EFI_ERROR (gBS->HandleProtocol (Parent, &gEfiPciIoProtocolGuid, (VOID **)&ParentIo)) && (ParentIo != NULL))
  {
    ParentCap = FindPciCapability (ParentIo, EFI_PCI_CAPABILITY_ID_PCIEXP);
    if (ParentCap != 0) {
      ParentIo->Pci.Read (ParentIo, EfiPciIoWidthUint32, ParentCap + PCIE_LINK_CAP, 1, &ParentLinkCap);
      ParentIo->Pci.Read (ParentIo, EfiPciIoWidthUint16, ParentCap + PCIE_LINK_STATUS, 1, &ParentLinkStatus);
      // The expected values are the lower of both ends' maximums. A x16 speed-4 device under a x8
      // speed-4 port expects x8 speed 4, and a link at x8 speed 4 sends nothing. A failed parent
      // read leaves its register at 0, which makes the expected value 0.
      ExpectedSpeed = MIN (MaxSpeed, LINK_SPEED (ParentLinkCap));
      ExpectedWidth = MIN (MaxWidth, LINK_WIDTH (ParentLinkCap));
      if ((Speed == ExpectedSpeed) && (Width == ExpectedWidth)) {
        //
        // The link runs as well as the weaker end allows.
        //
        return;
      }
    }

    // Reuses the location locals; the function's own bus, device and function are already in the
    // record.
    if (!EFI_ERROR (ParentIo->GetLocation (ParentIo, &Segment, &Bus, &Device, &Function))) {
      Record[TE_UPSTREAM_BUS]      = (UINT8)Bus;
      Record[TE_UPSTREAM_DEVICE]   = (UINT8)Device;
      Record[TE_UPSTREAM_FUNCTION] = (UINT8)Function;
    }

    if (ParentCap != 0) {
      Record[TE_UP_EXPECTED_WIDTH] = LINK_WIDTH (ParentLinkCap);
      Record[TE_UP_ACTUAL_WIDTH]   = LINK_WIDTH (ParentLinkStatus);
      Record[TE_UP_EXPECTED_SPEED] = LINK_SPEED (ParentLinkCap);
      Record[TE_UP_ACTUAL_SPEED]   = LINK_SPEED (ParentLinkStatus);
      ReadLinkRegisters (ParentIo, ParentCap, Record + TE_UP_LINK_REGS);
    }
  }

  // ErrType is 1 for width only, 2 for speed only and 3 for both. For example, expected x8 speed 4
  // against actual x4 speed 4 gives 1.
  Record[TE_ERR_TYPE] = (UINT8)(((Width != ExpectedWidth) ? 1 : 0) + ((Speed != ExpectedSpeed) ? 2 : 0));
  SlotNum             = 0;
  // SlotNum starts at 0, and the call's status is not checked.
  GetUpstreamSlotNumber (Handle, &SlotNum);
  Put16 (Record + TE_SLOT_NUM, SlotNum);

  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.UpstreamBus 0x%x\n", Record[TE_UPSTREAM_BUS]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.UpstreamDevice 0x%x\n", Record[TE_UPSTREAM_DEVICE]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.UpstreamFunction 0x%x\n", Record[TE_UPSTREAM_FUNCTION]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.LtssmMainState 0x%x\n", Record[TE_LTSSM_MAIN]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.LtssmSubState 0x%x\n", Record[TE_LTSSM_SUB]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.UpstreamExpectedLinkWidth 0x%x\n", Record[TE_UP_EXPECTED_WIDTH]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.UpstreamActualLinkWidth 0x%x\n", Record[TE_UP_ACTUAL_WIDTH]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.UpstreamExpectedLinkSpeed 0x%x\n", Record[TE_UP_EXPECTED_SPEED]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.UpstreamActualLinkSpeed 0x%x\n", Record[TE_UP_ACTUAL_SPEED]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.SlotNum 0x%x\n", SlotNum));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.Bus 0x%x\n", Record[TE_BUS]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.Device 0x%x\n", Record[TE_DEVICE]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.Function 0x%x\n", Record[TE_FUNCTION]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.DidVid 0x%x\n", DidVid));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.ExpectedLinkWidth 0x%x\n", Record[TE_EXPECTED_WIDTH]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.ActualLinkWidth 0x%x\n", Record[TE_ACTUAL_WIDTH]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.ExpectedLinkSpeed 0x%x\n", Record[TE_EXPECTED_SPEED]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.ActualLinkSpeed 0x%x\n", Record[TE_ACTUAL_SPEED]));
  DEBUG ((DEBUG_INFO, "KROSendPcieLinkErrorVTR :PcieTrainingError.ErrType 0x%x\n", Record[TE_ERR_TYPE]));

  // The skip list is compared with the function's own maximums, not with the expected values
  // derived from the parent.
  for (Index = 0; Index < ARRAY_SIZE (mKnownDownTrained); Index++) {
    if (((DidVid & 0xFFFF) == mKnownDownTrained[Index].VendorId) && ((DidVid >> 16) == mKnownDownTrained[Index].DeviceId) &&
        (Speed == mKnownDownTrained[Index].CurrentSpeed) && (Width == mKnownDownTrained[Index].Width) &&
        (MaxSpeed == mKnownDownTrained[Index].MaxSpeed) && (MaxWidth == mKnownDownTrained[Index].MaxWidth))
    {
      return;
    }
  }

  // The status of VtrReport is not used; each handle yields at most one message.
  VtrReport (Record);
}

// Runs the link check on every PCI I/O handle in turn. A failure for one handle only skips that
// handle, and the handle buffer is freed at the end.
VOID
KroRasReportPcieTrainingErrorMain (
  VOID
  )
{
  EFI_HANDLE  *Handles;
  UINTN       HandleCount;
  UINTN       Index;

  DEBUG ((DEBUG_INFO, "KroRasReportPcieTrainingErrorMain Entering\n"));
  Handles     = NULL;
  HandleCount = 0;
  // If no handles can be listed, nothing is checked.
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &HandleCount, &Handles)) ||
      (Handles == NULL))
  {
    return;
  }

  for (Index = 0; Index < HandleCount; Index++) {
    KROSendPcieLinkErrorVTR (Handles[Index]);
  }

  FreePool (Handles);
}
