/** @file
  Boot status and firmware identity reports: BIOS version, POST status,
  security device status, NVRAM checksum and OS boot SEL records, the
  no-bootable-media report and the PCH identity.
**/
#include "BmcInventorySyncInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PchInfoLib.h>
#include <Library/PciLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define BIOS_VERSION_RECORD_SIZE     42
#define BIOS_VERSION_TEXT_OFFSET     10
#define BIOS_VERSION_TEXT_CHARS      27
#define POST_STATUS_RECORD_SIZE      8
#define SECURITY_RECORD_SIZE         8
#define NO_BOOTABLE_MEDIA_SIZE       24
#define PCH_INFO_RECORD_SIZE         50
#define PCH_INFO_TEXT_OFFSET         18
#define PCH_INFO_SEND_ATTEMPTS       4
#define SEL_RECORD_SIZE              16
#define SETUP_VARIABLE_SIZE          403
#define CORE_CONFIG_BUFFER_SIZE      122
#define CORE_CONFIG_TPM_PRESENT_BYTE 8
#define TPM_ACCESS_REGISTER          0xFED40000
#define POST_STATUS_STALL_US         50000

//
// The boot manager's list of boot options caps what a search walks: a list
// that loops back on itself ends there.
//
#define BOOT_OPTION_MAX_ENTRIES  4096

STATIC EFI_GUID  mSetupGuid = {
  0xEC87D643, 0xEBA4, 0x4BB5, { 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9 }
};
STATIC EFI_GUID  mSocketProcessorCoreConfigGuid = {
  0x07013588, 0xC789, 0x4E12, { 0xA7, 0xC3, 0x88, 0xFA, 0xFA, 0xE7, 0x9F, 0x7C }
};

// ---------------------------------------------------------------------------
// BIOS version
// ---------------------------------------------------------------------------

//
// Parses a decimal number at Text[*Pos] (blanks and tabs, then leading
// zeros skipped); *Pos is left where the digits stopped. Nothing is read at
// or past Length, so a short text gives 0 for the missing numbers.
//
STATIC
UINT8
ParseVersionNumber (
  IN     CONST CHAR8  *Text,
  IN     UINTN        Length,
  IN OUT UINTN        *Pos
  )
{
  UINT32  Value;

  Value = 0;
  while ((*Pos < Length) && ((Text[*Pos] == ' ') || (Text[*Pos] == '\t'))) {
    (*Pos)++;
  }

  while ((*Pos < Length) && (Text[*Pos] == '0')) {
    (*Pos)++;
  }

  while ((*Pos < Length) && (Text[*Pos] >= '0') && (Text[*Pos] <= '9')) {
    Value = Value * 10 + (UINT32)(Text[*Pos] - '0');
    (*Pos)++;
  }

  return (UINT8)Value;
}

//
// A PCD text and its length: the text stops at its NUL or at the end of
// the PCD's buffer, whichever comes first.
//
STATIC
CONST CHAR8 *
PcdText (
  IN  UINTN  Token,
  OUT UINTN  *Length
  )
{
  CONST CHAR8  *Text;

  Text    = (CONST CHAR8 *)LibPcdGetPtr (Token);
  *Length = (Text != NULL) ? AsciiStrnLenS (Text, LibPcdGetSize (Token)) : 0;
  return (Text != NULL) ? Text : "";
}

//
// The number after the first Letter of Text, 0 without that letter.
//
STATIC
UINT8
NumberAfterLetter (
  IN CONST CHAR8  *Text,
  IN UINTN        Length,
  IN CHAR8        Letter
  )
{
  UINTN  Pos;

  for (Pos = 0; Pos < Length; Pos++) {
    if (Text[Pos] == Letter) {
      Pos++;
      return ParseVersionNumber (Text, Length, &Pos);
    }
  }

  return 0;
}

VOID
SendBiosVersionToBmc (
  VOID
  )
{
  EFI_STATUS   Status;
  UINT8        Record[BIOS_VERSION_RECORD_SIZE];
  UINT8        Reply[OEM_IANA_NUMBER_SIZE];
  UINT8        ReplySize;
  CONST CHAR8  *Text;
  UINTN        Length;
  UINTN        Pos;
  UINTN        Index;

  ZeroMem (Record, sizeof (Record));

  Text = PcdText (PcdToken (PcdBiosVersionNumber), &Length);
  Pos  = 0;
  for (Index = 0; Index < 3; Index++) {
    Record[4 + Index] = ParseVersionNumber (Text, Length, &Pos);
    if (Pos < Length) {
      Pos++;
    }
  }

  Text       = PcdText (PcdToken (PcdBiosVersionString), &Length);
  Record[8]  = NumberAfterLetter (Text, Length, 'P');
  Record[9]  = NumberAfterLetter (Text, Length, 'H');
  CopyMem (&Record[BIOS_VERSION_TEXT_OFFSET], Text, MIN (Length, (UINTN)BIOS_VERSION_TEXT_CHARS));

  Record[38] = PcdGet8 (PcdBiosVersionExtra0);
  Record[39] = PcdGet8 (PcdBiosVersionExtra1);
  Record[40] = PcdGet8 (PcdBiosVersionExtra2);
  Record[41] = PcdGet8 (PcdBiosVersionExtra3);

  KroWriteOemIana (Record);
  Record[3] = KRO_OEM_SUB_BIOS_VERSION;
  ReplySize = sizeof (Reply);
  Status    = KroSendIpmi (IPMI_NETFN_OEM, KRO_OEM_CMD_FIRMWARE, Record, sizeof (Record), Reply, &ReplySize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to send bios ver to BMC %r\n", Status));
    return;
  }

  if (KroCheckOemIana (Reply, ReplySize)) {
    DEBUG ((DEBUG_INFO, "Send BIOS version to BMC OK\n"));
  } else {
    DEBUG ((DEBUG_ERROR, "Send BIOS version to BMC OK, BMC reponse data error\n"));
  }
}

// ---------------------------------------------------------------------------
// POST status and the OS boot SEL record
// ---------------------------------------------------------------------------

EFI_STATUS
SendPostStatusToBmc (
  IN UINT8  Code
  )
{
  EFI_STATUS  Status;
  UINT8       Record[POST_STATUS_RECORD_SIZE];

  ZeroMem (Record, sizeof (Record));
  Record[4] = Code;
  Status    = KroSendOemRequest (KRO_OEM_CMD_BOOT_STATUS, KRO_OEM_SUB_POST_STATUS, Record, sizeof (Record), NULL);
  DEBUG ((DEBUG_INFO, "KRO send post status to BMC status: %r\n", Status));
  gBS->Stall (POST_STATUS_STALL_US);
  return Status;
}

//
// IPMI system event record: generator 0x0001, event message revision 4,
// event type 0x6F (sensor specific).
//
STATIC
EFI_STATUS
SendSelRecord (
  IN UINT8  SensorType,
  IN UINT8  EventData1
  )
{
  UINT8  Record[SEL_RECORD_SIZE];
  UINT8  RecordId[2];
  UINT8  RecordIdSize;

  ZeroMem (Record, sizeof (Record));
  Record[2]    = 0x02;
  Record[7]    = 0x01;
  Record[8]    = 0x00;
  Record[9]    = 0x04;
  Record[10]   = SensorType;
  Record[11]   = 0x00;
  Record[12]   = 0x6F;
  Record[13]   = EventData1;
  RecordIdSize = sizeof (RecordId);
  return KroSendIpmi (IPMI_NETFN_STORAGE, KRO_IPMI_STORAGE_ADD_SEL_ENTRY, Record, sizeof (Record), RecordId, &RecordIdSize);
}

VOID
EFIAPI
KroSetupPostStatusCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  DEBUG ((DEBUG_INFO, "KroSetupPostStatusCallback Entered.\n"));
  gBS->CloseEvent (Event);
  SendPostStatusToBmc (KRO_POST_STATUS_SETUP_ENTERED);
}

VOID
EFIAPI
KroEndOfIpmiPostStatusCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  DEBUG ((DEBUG_INFO, "KroEndOfIpmiPostStatusCallback Entered.\n"));
  gBS->CloseEvent (Event);
  SendPostStatusToBmc (KRO_POST_STATUS_END_OF_IPMI);
}

VOID
EFIAPI
KroBootOsPostStatusCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS  Status;

  DEBUG ((DEBUG_INFO, "KroBootOsPostStatusCallback Entered.\n"));
  gBS->CloseEvent (Event);
  SendPostStatusToBmc (KRO_POST_STATUS_READY_TO_BOOT);
  Status = SendSelRecord (0x1F, 0x06);
  DEBUG ((DEBUG_INFO, "Send Os Boot sel to BMC Status=%r\n", Status));
}

VOID
SendNvramChecksumSel (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       Mask;
  UINT8       Area;

  Mask = PcdGet8 (PcdNvramChecksumErrorMask);
  for (Area = 0; Area < 4; Area++) {
    if ((Mask & (1 << Area)) != 0) {
      Status = SendSelRecord (0xC6, Area);
      DEBUG ((DEBUG_INFO, "Send Nvram checksum sel to BMC Status=%r\n", Status));
    }
  }
}

// ---------------------------------------------------------------------------
// Security device status
// ---------------------------------------------------------------------------

typedef struct {
  UINT8    SecurityEnable;  ///< Setup byte 0x8A
  UINT8    DeviceSelectA;   ///< Setup byte 0x8F
  UINT8    DeviceSelectB;   ///< Setup byte 0x91
} KRO_SECURITY_INPUTS;

STATIC
VOID
SetTpmOrTcmPresentFlag (
  IN BOOLEAN  Present
  )
{
  EFI_STATUS  Status;
  UINT8       Buffer[CORE_CONFIG_BUFFER_SIZE];
  UINTN       Size;
  UINT32      Attributes;

  Size       = sizeof (Buffer);
  Attributes = 0;
  Status     = gRT->GetVariable ((CHAR16 *)u"SocketProcessorCoreConfig", &mSocketProcessorCoreConfigGuid, &Attributes, &Size, Buffer);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "Get SocketProcessorCoreConfiguration fail\n"));
    return;
  }

  DEBUG ((DEBUG_INFO, "Get SocketProcessorCoreConfiguration success\n"));
  Buffer[CORE_CONFIG_TPM_PRESENT_BYTE] = Present ? 1 : 0;
  Status                               = gRT->SetVariable ((CHAR16 *)u"SocketProcessorCoreConfig", &mSocketProcessorCoreConfigGuid, Attributes, Size, Buffer);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "Set TpmOrTcmRepsent flag fail\n"));
  } else {
    DEBUG ((DEBUG_INFO, "Set TpmOrTcmRepsent flag success=%d\n", Present));
  }
}

STATIC
EFI_STATUS
SendSecDevStsToBmc (
  IN CONST KRO_SECURITY_INPUTS  *Inputs
  )
{
  EFI_STATUS  Status;
  BOOLEAN     Present;
  UINT8       Status1;
  UINT8       Record[SECURITY_RECORD_SIZE];

  Present = (BOOLEAN)(MmioRead8 (TPM_ACCESS_REGISTER) != 0xFF);
  SetTpmOrTcmPresentFlag (Present);

  Status1 = 0;
  Status1 |= (Inputs->SecurityEnable & BIT0);
  Status1 |= (Inputs->SecurityEnable == 0) ? BIT1 : 0;
  Status1 |= Present ? BIT2 : 0;
  Status1 |= (Inputs->DeviceSelectB & BIT0) ? BIT3 : 0;
  Status1 |= (Inputs->DeviceSelectA & BIT0) ? (BIT4 | BIT5) : 0;
  DEBUG ((DEBUG_INFO, "SendSecDevStsToBmc,SecDevSts.Status1=%x\n", Status1));

  ZeroMem (Record, sizeof (Record));
  Record[4] = Status1;
  Status    = KroSendOemRequest (KRO_OEM_CMD_FIRMWARE, KRO_OEM_SUB_SECURITY_DEVICE, Record, sizeof (Record), NULL);
  DEBUG ((DEBUG_INFO, "Send Security Device Status to BMC. Reponse status from BMC=%r\n", Status));
  return Status;
}

VOID
EFIAPI
SecurityDeviceStatusCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS           Status;
  UINT8                *Setup;
  UINTN                Size;
  KRO_SECURITY_INPUTS  Inputs;

  Setup = (UINT8 *)AllocateZeroPool (SETUP_VARIABLE_SIZE);
  if (Setup == NULL) {
    return;
  }

  Size   = SETUP_VARIABLE_SIZE;
  Status = gRT->GetVariable ((CHAR16 *)u"Setup", &mSetupGuid, NULL, &Size, Setup);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Get Setup Variable Error,Status=%r\n", Status));
    FreePool (Setup);
    return;
  }

  gBS->CloseEvent (Event);
  //
  // A shorter variable reads as zero beyond its end.
  //
  Inputs.SecurityEnable = Setup[0x8A];
  Inputs.DeviceSelectA  = Setup[0x8F];
  Inputs.DeviceSelectB  = Setup[0x91];
  FreePool (Setup);

  Status = SendSecDevStsToBmc (&Inputs);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Send Security Device Status to BMC Fail,Status=%r\n", Status));
  }
}

// ---------------------------------------------------------------------------
// No-bootable-media report
// ---------------------------------------------------------------------------

//
// The boot manager's boot option list: a header whose second member points
// to the first entry; each entry starts with the next pointer.
//
#define BOOT_OPTION_ATTRIBUTES_OFFSET   0x10
#define BOOT_OPTION_DESCRIPTION_OFFSET  0x18
#define BOOT_OPTION_GROUP_KEY_OFFSET    0x40
#define BOOT_OPTION_GROUP_HEADER_OFFSET 0x69

#define LOAD_OPTION_ACTIVE_BIT  0x1
#define LOAD_OPTION_HIDDEN_BIT  0x8

STATIC
UINT8 *
FirstBootOption (
  VOID
  )
{
  VOID  **Header;

  if (mHubData == NULL) {
    return NULL;
  }

  Header = (VOID **)mHubData->BootOptionList;
  return (Header != NULL) ? (UINT8 *)Header[1] : NULL;
}

STATIC
UINT8 *
NextBootOption (
  IN UINT8  *Entry
  )
{
  return *(UINT8 **)Entry;
}

STATIC
UINT32
BootOptionAttributes (
  IN UINT8  *Entry
  )
{
  return ReadUnaligned32 ((UINT32 *)(Entry + BOOT_OPTION_ATTRIBUTES_OFFSET));
}

STATIC
UINT16
BootOptionGroupKey (
  IN UINT8  *Entry
  )
{
  return ReadUnaligned16 ((UINT16 *)(Entry + BOOT_OPTION_GROUP_KEY_OFFSET));
}

//
// An active group header with the given key anywhere in the list.
//
STATIC
BOOLEAN
ActiveGroupHeaderExists (
  IN UINT16  GroupKey
  )
{
  UINT8  *Entry;
  UINTN  Count;

  Count = 0;
  for (Entry = FirstBootOption (); (Entry != NULL) && (Count < BOOT_OPTION_MAX_ENTRIES); Entry = NextBootOption (Entry), Count++) {
    if ((Entry[BOOT_OPTION_GROUP_HEADER_OFFSET] != 0) &&
        (BootOptionGroupKey (Entry) == GroupKey) &&
        ((BootOptionAttributes (Entry) & LOAD_OPTION_ACTIVE_BIT) != 0))
    {
      return TRUE;
    }
  }

  return FALSE;
}

VOID
EFIAPI
NoBootableMediaCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS  Status;
  UINT8       *Entry;
  UINTN       Count;
  BOOLEAN     Found;
  CHAR16      *Description;
  UINT8       Record[NO_BOOTABLE_MEDIA_SIZE];

  Found = FALSE;
  Count = 0;
  for (Entry = FirstBootOption (); (Entry != NULL) && (Count < BOOT_OPTION_MAX_ENTRIES); Entry = NextBootOption (Entry), Count++) {
    if (((BootOptionAttributes (Entry) & (LOAD_OPTION_ACTIVE_BIT | LOAD_OPTION_HIDDEN_BIT)) != LOAD_OPTION_ACTIVE_BIT) ||
        (Entry[BOOT_OPTION_GROUP_HEADER_OFFSET] != 0))
    {
      continue;
    }

    if ((mHubData->BootMode != 0) || ActiveGroupHeaderExists (BootOptionGroupKey (Entry))) {
      Found       = TRUE;
      Description = *(CHAR16 **)(Entry + BOOT_OPTION_DESCRIPTION_OFFSET);
      DEBUG ((DEBUG_INFO, "[KRO] Bootoption %s Founded\n", (Description != NULL) ? Description : (CHAR16 *)u""));
      break;
    }
  }

  ZeroMem (Record, sizeof (Record));
  Record[5]  = 0x55;
  Record[7]  = Found ? 0 : 1;
  Record[9]  = Found ? 1 : 0;
  Record[15] = 0x1E;
  Record[16] = 0x22;
  Record[17] = 0x00;
  Status     = KroSendOemRequest (KRO_OEM_CMD_BOOT_MEDIA, KRO_OEM_SUB_NO_BOOTABLE_MEDIA, Record, sizeof (Record), NULL);
  DEBUG ((DEBUG_INFO, "Send No Bootable Media Sel to BMC Status=%r\n", Status));
}

// ---------------------------------------------------------------------------
// PCH identity
// ---------------------------------------------------------------------------

typedef struct {
  CONST CHAR8    *Pattern;
  CHAR8          Digit;
} PCH_SKU_DIGIT_RULE;

STATIC CONST PCH_SKU_DIGIT_RULE  mPchSkuDigitRules[] = {
  { "- 1G", '1' },
  { "- 2",  '2' },
  { "- 4",  '4' },
  { "- E",  '5' },
  { "- M",  '6' },
  { "- T",  '7' },
  { "- L",  '8' },
};

VOID
SendPchInfoToBmc (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT16      LpcDeviceId;
  UINT8       Stepping;
  CHAR8       SkuName[PCH_INFO_NAME_SIZE];
  CHAR8       SteppingName[PCH_INFO_NAME_SIZE];
  UINT8       Record[PCH_INFO_RECORD_SIZE];
  CHAR8       *Text;
  UINTN       TextMax;
  UINTN       Used;
  UINTN       Index;
  UINTN       Attempt;

  LpcDeviceId = PciRead16 (PCI_LIB_ADDRESS (0, 31, 0, 0x02));
  Stepping    = PciRead8 (PCI_LIB_ADDRESS (0, 31, 0, 0x08));

  ZeroMem (SkuName, sizeof (SkuName));
  ZeroMem (SteppingName, sizeof (SteppingName));
  Status = PchGetSteppingStr (Stepping, SteppingName, sizeof (SteppingName));
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "SendPchInfoToBmc PchGetSteppingStr is %r\n", Status));
    SteppingName[0] = '\0';
  }

  Status = PchGetSkuStr (LpcDeviceId, SkuName, sizeof (SkuName));
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "SendPchInfoToBmc PchGetSkuStr is %r\n", Status));
    return;
  }

  SkuName[sizeof (SkuName) - 1]           = '\0';
  SteppingName[sizeof (SteppingName) - 1] = '\0';

  ZeroMem (Record, sizeof (Record));
  Record[4] = 1;
  CopyMem (&Record[8], "C62x", 4);
  for (Index = 0; Index < ARRAY_SIZE (mPchSkuDigitRules); Index++) {
    if (AsciiStrStr (SkuName, mPchSkuDigitRules[Index].Pattern) != NULL) {
      Record[11] = (UINT8)mPchSkuDigitRules[Index].Digit;
      break;
    }
  }

  //
  // "<sku>-<stepping>" in bytes 18..49, cut so that the terminator fits.
  //
  Text    = (CHAR8 *)&Record[PCH_INFO_TEXT_OFFSET];
  TextMax = PCH_INFO_RECORD_SIZE - PCH_INFO_TEXT_OFFSET - 1;
  Used    = 0;
  for (Index = 0; (SkuName[Index] != '\0') && (Used < TextMax); Index++) {
    Text[Used++] = SkuName[Index];
  }

  if (Used < TextMax) {
    Text[Used++] = '-';
  }

  for (Index = 0; (SteppingName[Index] != '\0') && (Used < TextMax); Index++) {
    Text[Used++] = SteppingName[Index];
  }

  Text[Used] = '\0';

  Status = EFI_NOT_READY;
  for (Attempt = 0; Attempt < PCH_INFO_SEND_ATTEMPTS; Attempt++) {
    Status = KroSendOemRequest (KRO_OEM_CMD_BOOT_STATUS, KRO_OEM_SUB_PCH_INFO, Record, sizeof (Record), NULL);
    if (!EFI_ERROR (Status)) {
      break;
    }
  }

  DEBUG ((DEBUG_INFO, "Send pch Info status %r\n", Status));
}
