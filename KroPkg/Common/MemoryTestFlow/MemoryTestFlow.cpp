/** @file
  MemoryTestFlow: runs a BMC-requested memory test over several boots.

  When the BMC's flags word asks for a test, the ready-to-boot handler backs
  up the memory settings, changes them so that the next memory
  initialisation runs the margin test and cold-resets; at the next ready to
  boot it reports the margin result and the memory controllers' ECC state
  to the BMC in checksummed segments, restores the settings, clears the
  flags and cold-resets again. The next step survives the resets in
  "MemTestSetup".
**/
#include "MemoryTestFlowInternal.h"

#include <IpmiTransport.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/PciIo.h>

//
// Step table: condition kinds and reset kinds.
//
#define MT_CONDITION_ALWAYS      0
#define MT_CONDITION_FLAGS_MASK  1
#define MT_CONDITION_END         255
#define MT_RESET_NONE            0
#define MT_RESET_WARM            1
#define MT_RESET_COLD            2
#define MT_RESET_END             255

#define MT_RESET_STALL_US        5000
#define MT_VARIABLE_ATTRIBUTES   (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)

// MT_SETTINGS_BUFFER_SIZE equals the largest listed size (490, against 486 and 20), so one stack
// buffer of this size holds any of the three settings variables. Each size is also the buffer size
// handed to GetVariable, so a variable larger than its listed size fails with EFI_BUFFER_TOO_SMALL
// rather than being cut short.
#define MT_INTEL_SETUP_SIZE             490
#define MT_SOCKET_MEMORY_CONFIG_SIZE    486
#define MT_SOCKET_COMMON_RC_CONFIG_SIZE 20
#define MT_SETTINGS_BUFFER_SIZE         MT_INTEL_SETUP_SIZE

//
// Bytes of the settings the flow changes.
//
#define MT_MEM_CONFIG_HIGH_SPEED         0x1D   // entry: raises IntelSetup 0x1E7
// MtAdjustIntelSetup raises this IntelSetup byte to MT_INTEL_SETUP_MEMORY_LEVEL_MIN when it is
// lower, but only if the SocketMemoryConfig byte MT_MEM_CONFIG_HIGH_SPEED is nonzero.
#define MT_INTEL_SETUP_MEMORY_LEVEL      0x1E7
#define MT_INTEL_SETUP_MEMORY_LEVEL_MIN  3
// MemTestMarginEnable clears this SocketMemoryConfig byte and sets the byte at
// MT_MEM_CONFIG_MARGIN_ENABLE to 1. It then writes MT_INTEL_SETUP_MARGIN_VALUE into IntelSetup at
// MT_INTEL_SETUP_MARGIN_LEVEL.
#define MT_MEM_CONFIG_MARGIN_OFF         0x8A
#define MT_MEM_CONFIG_MARGIN_ENABLE      0xAC
#define MT_INTEL_SETUP_MARGIN_LEVEL      0xCD
#define MT_INTEL_SETUP_MARGIN_VALUE      10
// MemTestSetMode sets this SocketMemoryConfig byte to 1 and clears the byte at
// MT_MEM_CONFIG_FAST_BOOT.
#define MT_MEM_CONFIG_MODE               0x06
#define MT_MEM_CONFIG_FAST_BOOT          0xB1
// MemTestSetMode clears two bytes of SocketCommonRcConfig here, offsets 10 and 11, so that
// variable must be at least 12 bytes long.
#define MT_COMMON_RC_FIELD               10

//
// Memory controllers: Intel 0x2040, ECC enable in 0x87C bit 2, error bits
// in the low nibble of 0xB04.
//
#define MT_IMC_VID_DID           0x20408086u
// Both register offsets are relative to the controller's configuration base that EccCheck computes
// inside the PCI Express window. Of the error status register only the low four bits are kept.
#define MT_IMC_ECC_CONTROL       0x87C
#define MT_IMC_ECC_ENABLE        BIT2
#define MT_IMC_ERROR_STATUS      0xB04

// These are the receive buffer and line status registers of the polled serial port.
// CleanTestSettings checks bit 0 of the line status every 100 ms, and that bit is set when a
// received byte is waiting.
#define MT_SERIAL_DATA           0x3F8
#define MT_SERIAL_LINE_STATUS    0x3FD
#define MT_SERIAL_DATA_READY     BIT0
#define MT_SERIAL_POLL_US        100000

// IpmiAddSeg tries each segment at most three times and stalls 10 ms after every failed try. Four
// bytes is enough for the flags word, the largest reply this file reads.
#define MT_IPMI_RETRIES          3
#define MT_IPMI_RETRY_STALL_US   10000
#define MT_IPMI_RESPONSE_SIZE    4

// Called with the Argument field of the step's own table entry; a failing status makes
// MemTestCallback end the whole flow as failed.
typedef EFI_STATUS (EFIAPI *MT_STEP_OPERATION)(IN UINTN Argument);

// A step runs when its condition allows. A ResetKind of MT_RESET_WARM or MT_RESET_COLD then saves
// the next index in "MemTestSetup" and resets. Any other kind goes straight on to the next entry
// in the same boot.
typedef struct {
  CONST CHAR16         *Name;
  MT_STEP_OPERATION    Operation;
  UINTN                Argument;
  // MT_CONDITION_ALWAYS runs the step. MT_CONDITION_FLAGS_MASK runs it only when the low byte of
  // the BMC flags shares a bit with ConditionMask. Any other kind skips the step but still applies
  // its ResetKind.
  UINT8                ConditionKind;
  UINT8                ConditionMask;
  UINT8                ResetKind;
} MT_STEP;

// Size is both the read buffer size and the largest size accepted. The backup is stored under
// BackupName with the same GUID and the attributes the live variable had when it was copied.
typedef struct {
  CONST CHAR16    *Name;
  CONST CHAR16    *BackupName;
  EFI_GUID        *Guid;
  UINTN           Size;
} MT_SETTINGS_VARIABLE;

// Queued report item. Length counts MT_ITEM_HEADER_SIZE plus the data bytes. The node is allocated
// as OFFSET_OF (Data) plus the data length, so Data runs past its declared single byte.
typedef struct _MT_REPORT_ITEM MT_REPORT_ITEM;
struct _MT_REPORT_ITEM {
  MT_REPORT_ITEM    *Next;
  UINT8             Type;
  UINT32            Length;   // header and data
  UINT8             Data[1];
};

// Values from GetLocation are cut to eight bits when stored here.
typedef struct {
  UINT8    Segment;
  UINT8    Bus;
  UINT8    Device;
} MT_IMC_LOCATION;

// GUID of "MemTestSetup", a one-byte non-volatile variable that holds the index of the step to run
// at the next ready to boot. It is deleted when the flow ends.
STATIC EFI_GUID  mMemTestSetupGuid = {
  0x0C2F2A3D, 0xBD2A, 0x408F, { 0xA7, 0xA0, 0xA2, 0x9B, 0x0B, 0xDD, 0xBE, 0x13 }
};
STATIC CHAR16  mMemTestSetupName[] = u"MemTestSetup";
STATIC EFI_GUID  mIntelSetupGuid = {
  0xEC87D643, 0xEBA4, 0x4BB5, { 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9 }
};
STATIC EFI_GUID  mSocketMemoryConfigGuid = {
  0x98CF19ED, 0x4109, 0x4681, { 0xB7, 0x9D, 0x91, 0x96, 0x75, 0x7C, 0x78, 0x24 }
};
STATIC EFI_GUID  mSocketCommonRcConfigGuid = {
  0x4402CA38, 0x808F, 0x4279, { 0xBC, 0xEC, 0x5B, 0xAF, 0x8D, 0x59, 0x09, 0x2F }
};
// The margin result is taken from the data of the first HOB carrying this GUID.
STATIC EFI_GUID  mMarginInfoHobGuid = {
  0x1EBD33DE, 0x41FD, 0x4308, { 0xAB, 0xA8, 0x73, 0x3F, 0x96, 0x10, 0xA9, 0x1A }
};

// The order must match the index macros below. MemTestIntelSetupBackup walks the entries in this
// order, and it stops at the first failure.
STATIC CONST MT_SETTINGS_VARIABLE  mSettings[] = {
  { u"IntelSetup",           u"IntelSetupMT",           &mIntelSetupGuid,           MT_INTEL_SETUP_SIZE             },
  { u"SocketMemoryConfig",   u"SocketMemoryConfigMT",   &mSocketMemoryConfigGuid,   MT_SOCKET_MEMORY_CONFIG_SIZE    },
  { u"SocketCommonRcConfig", u"SocketCommonRcConfigMT", &mSocketCommonRcConfigGuid, MT_SOCKET_COMMON_RC_CONFIG_SIZE },
};

#define MT_INTEL_SETUP              (&mSettings[0])
#define MT_SOCKET_MEMORY_CONFIG     (&mSettings[1])
#define MT_SOCKET_COMMON_RC_CONFIG  (&mSettings[2])

// One byte shorter than MT_IPMI_PREFIX_SIZE, because MtSendRequest puts the operation code in the
// last prefix byte.
STATIC CONST UINT8  mIpmiPrefix[MT_IPMI_PREFIX_SIZE - 1] = { 0x20, 0x14, 0x00, 0x00, 0xC8, 0x00 };

// Reported in place of the HOB data when the margin HOB is missing or too short.
// MemTestGetMarginTestResult logs byte 4 as the status and bytes 5 and 6, little-endian, as the
// count.
STATIC CONST UINT8  mDefaultMarginResult[MT_MARGIN_ITEM_SIZE] = { 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00 };

// Indexes 0 to 2 run in the boot that receives the request; entry 2 is cold-reset, so index 3 is
// saved. The next ready to boot runs indexes 3 to 5 in one pass. The NULL entry stops the loop,
// and CleanTestSettings (FALSE) ends the flow.
STATIC CONST MT_STEP  mSteps[MT_STEP_COUNT] = {
  { u"Backup Setup Memory Variable",    MemTestIntelSetupBackup,    0, MT_CONDITION_ALWAYS, 0, MT_RESET_NONE },
  { u"Enable Margin",                   MemTestMarginEnable,        0, MT_CONDITION_ALWAYS, 0, MT_RESET_NONE },
  { u"Set Memory Mode for Memory Test", MemTestSetMode,             0, MT_CONDITION_ALWAYS, 0, MT_RESET_COLD },
  { u"Get Margin Test Result",          MemTestGetMarginTestResult, 0, MT_CONDITION_ALWAYS, 0, MT_RESET_NONE },
  { u"ECC Check",                       MemTestEccCheck,            0, MT_CONDITION_ALWAYS, 0, MT_RESET_NONE },
  { u"Report Result",                   MemTestIpmiReport,          0, MT_CONDITION_ALWAYS, 0, MT_RESET_NONE },
  { NULL,                               NULL,                       0, MT_CONDITION_END,    0, MT_RESET_END  },
};

// A NULL tail means the list is empty. MemTestGetDxeReportData and MtFreeReportItems both empty
// the list and reset the tail.
STATIC MT_REPORT_ITEM      *mReportHead     = NULL;
STATIC MT_REPORT_ITEM      *mReportTail     = NULL;
// Incremented for every segment built, including segments that are never delivered, so the BMC
// sees a numbering gap after a failed segment.
STATIC UINT16              mSegmentSequence = 0;
// Found on the first IpmiAddSeg call and reused afterwards; it is reset to NULL when locating
// fails, so the next call tries again.
STATIC EFI_IPMI_TRANSPORT  *mSegmentIpmi    = NULL;

/**
  Writes a debug line and the same text to the console (the operator's
  lines of the flow; the print library ends console lines with "\r\n").
**/
STATIC
VOID
EFIAPI
MtOperatorLine (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;
  CHAR16   Line[256];

  // The argument list is walked twice, once for the debug print and once for the console copy, so
  // it is restarted with a second VA_START.
  VA_START (Marker, Format);
  DebugVPrint (ErrorLevel, Format, Marker);
  VA_END (Marker);

  if ((gST == NULL) || (gST->ConOut == NULL)) {
    return;
  }

  VA_START (Marker, Format);
  // The size is given in bytes, so text longer than 255 characters is cut short on the console and
  // not in the debug log. Without a console, only the debug line is written.
  UnicodeVSPrintAsciiFormat (Line, sizeof (Line), Format, Marker);
  VA_END (Marker);
  gST->ConOut->OutputString (gST->ConOut, Line);
}

UINT32
MtChecksum32 (
  IN CONST UINT8  *Data,
  IN UINTN        Length
  )
{
  UINT32  Sum;
  UINT32  Word;
  UINTN   Index;
  UINTN   Byte;

  // Sums the data as little-endian 32-bit words, padding the last partial word with zeros.
  // Example: bytes 01 00 00 00 02 give words 1 and 2 and a sum of 3, so 0xFFFFFFFD is returned.
  Sum = 0;
  for (Index = 0; Index < Length; Index += 4) {
    Word = 0;
    for (Byte = 0; (Byte < 4) && (Index + Byte < Length); Byte++) {
      Word |= (UINT32)Data[Index + Byte] << (8 * Byte);
    }

    Sum += Word;
  }

  // Returning the negated sum means that once the result is stored in a zeroed, 4-aligned checksum
  // field, all the words of the block add up to zero. Every caller computes it while that field is
  // still zero.
  return (UINT32)(0u - Sum);
}

/**
  Reads a settings variable into a zero-filled buffer of its listed size.

  @retval EFI_SUCCESS           *Attributes and *DataSize are those of the
                                variable.
  @retval EFI_BUFFER_TOO_SMALL  The variable is larger than its listed size.
  @retval other                 GetVariable's status (EFI_NOT_FOUND: absent).
**/
STATIC
EFI_STATUS
MtReadVariable (
  IN  CONST CHAR16  *Name,
  IN  EFI_GUID      *Guid,
  IN  UINTN         Size,
  OUT UINT8         *Buffer,
  OUT UINT32        *Attributes,
  OUT UINTN         *DataSize
  )
{
  // Bytes past the end of a shorter variable read as zero. The returned attributes are the ones
  // every caller uses to write the variable back.
  ZeroMem (Buffer, Size);
  *Attributes = 0;
  *DataSize   = Size;
  return gRT->GetVariable ((CHAR16 *)Name, Guid, Attributes, DataSize, Buffer);
}

/**
  Reads a settings variable that a step changes. A variable too short to
  hold every byte the step changes counts as a failed read
  (EFI_BAD_BUFFER_SIZE): writing it back with its own size would drop the
  change and the test would run on unchanged settings.
**/
STATIC
EFI_STATUS
MtReadSettings (
  IN  CONST MT_SETTINGS_VARIABLE  *Variable,
  IN  UINTN                       NeededSize,
  OUT UINT8                       *Buffer,
  OUT UINT32                      *Attributes,
  OUT UINTN                       *DataSize
  )
{
  EFI_STATUS  Status;

  Status = MtReadVariable (Variable->Name, Variable->Guid, Variable->Size, Buffer, Attributes, DataSize);
  // NeededSize is the highest offset the step changes plus one. For example, MemTestSetMode passes
  // MT_MEM_CONFIG_FAST_BOOT + 1 = 0xB2.
  if (!EFI_ERROR (Status) && (*DataSize < NeededSize)) {
    Status = EFI_BAD_BUFFER_SIZE;
  }

  return Status;
}

STATIC
EFI_STATUS
MtWriteVariable (
  IN CONST CHAR16  *Name,
  IN EFI_GUID      *Guid,
  IN UINT32        Attributes,
  IN UINTN         DataSize,
  IN VOID          *Data
  )
{
  // A DataSize of 0 with NULL data deletes the variable, which is how MemTestIntelSetupBackup
  // removes a backup after restoring it.
  return gRT->SetVariable ((CHAR16 *)Name, Guid, Attributes, DataSize, Data);
}

/**
  Locates the IPMI transport.
**/
STATIC
EFI_STATUS
MtLocateIpmi (
  OUT EFI_IPMI_TRANSPORT  **Ipmi
  )
{
  EFI_STATUS  Status;

  *Ipmi  = NULL;
  Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)Ipmi);
  // A success status with no interface is turned into EFI_NOT_FOUND, so callers only need to check
  // the status.
  if (!EFI_ERROR (Status) && (*Ipmi == NULL)) {
    Status = EFI_NOT_FOUND;
  }

  return Status;
}

/**
  Sends one memory-test request: the prefix, the operation and Payload.
**/
STATIC
EFI_STATUS
MtSendRequest (
  IN     EFI_IPMI_TRANSPORT  *Ipmi,
  IN     UINT8               Operation,
  IN     CONST UINT8         *Payload,
  IN     UINTN               PayloadSize,
  OUT    UINT8               *Response,
  IN OUT UINT8               *ResponseSize
  )
{
  UINT8  Request[MT_IPMI_PREFIX_SIZE + MT_SEGMENT_HEADER_SIZE + MT_SEGMENT_DATA_MAX];

  // The payload has to fit behind the prefix in Request: at most one segment header plus
  // MT_SEGMENT_DATA_MAX bytes.
  if (PayloadSize > sizeof (Request) - MT_IPMI_PREFIX_SIZE) {
    return EFI_INVALID_PARAMETER;
  }

  CopyMem (Request, mIpmiPrefix, sizeof (mIpmiPrefix));
  Request[MT_IPMI_PREFIX_SIZE - 1] = Operation;
  if (PayloadSize != 0) {
    CopyMem (&Request[MT_IPMI_PREFIX_SIZE], Payload, PayloadSize);
  }

  // The reply buffer is zeroed first, so any bytes the BMC does not return read as zero.
  ZeroMem (Response, *ResponseSize);
  return Ipmi->SendIpmiCommand (
                 Ipmi,
                 IPMI_NETFN_OEM,
                 0,
                 MT_IPMI_COMMAND,
                 Request,
                 (UINT8)(MT_IPMI_PREFIX_SIZE + PayloadSize),
                 Response,
                 ResponseSize
                 );
}

EFI_STATUS
GetMemTestCmdFlags (
  OUT UINT32  *Flags
  )
{
  EFI_STATUS          Status;
  EFI_IPMI_TRANSPORT  *Ipmi;
  UINT8               Response[MT_IPMI_RESPONSE_SIZE];
  UINT8               ResponseSize;

  *Flags = 0;
  Status = MtLocateIpmi (&Ipmi);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: IpmiTransportProtocol:%r.\n", "GetMemTestCmdFlags", Status));
    return Status;
  }

  // On success the four reply bytes are read little-endian. Example: 01 00 00 80 gives 0x80000001.
  // *Flags is already 0 on every failure path.
  ResponseSize = sizeof (Response);
  Status       = MtSendRequest (Ipmi, MT_OP_GET_FLAGS, NULL, 0, Response, &ResponseSize);
  //
  // A reply shorter than the word is no flags word: reading the zeros
  // behind it could invent a request or drop one.
  //
  if (!EFI_ERROR (Status) && (ResponseSize < sizeof (Response))) {
    Status = EFI_PROTOCOL_ERROR;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: SendIpmiCommand:%r.\n", "GetMemTestCmdFlags", Status));
    return Status;
  }

  *Flags = (UINT32)Response[0] | ((UINT32)Response[1] << 8) | ((UINT32)Response[2] << 16) |
           ((UINT32)Response[3] << 24);
  return EFI_SUCCESS;
}

EFI_STATUS
SetMemTestCmdFlags (
  IN UINT32  Flags
  )
{
  EFI_STATUS          Status;
  EFI_IPMI_TRANSPORT  *Ipmi;
  UINT8               Payload[4];
  UINT8               Response[MT_IPMI_RESPONSE_SIZE];
  UINT8               ResponseSize;

  Status = MtLocateIpmi (&Ipmi);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: IpmiTransportProtocol:%r.\n", "SetMemTestCmdFlags", Status));
    return Status;
  }

  // Sent little-endian, the same byte order GetMemTestCmdFlags uses to read the word. Only the
  // transport status is checked; the reply bytes are ignored.
  Payload[0]   = (UINT8)Flags;
  Payload[1]   = (UINT8)(Flags >> 8);
  Payload[2]   = (UINT8)(Flags >> 16);
  Payload[3]   = (UINT8)(Flags >> 24);
  ResponseSize = sizeof (Response);
  Status       = MtSendRequest (Ipmi, MT_OP_SET_FLAGS, Payload, sizeof (Payload), Response, &ResponseSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: SendIpmiCommand:%r.\n", "SetMemTestCmdFlags", Status));
  }

  return Status;
}

/**
  Logs the current time.
**/
STATIC
VOID
MtPrintTime (
  VOID
  )
{
  EFI_STATUS  Status;
  EFI_TIME    Now;

  // Written only to the debug log, with no console copy, to time each step.
  Status = gRT->GetTime (&Now, NULL);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Get time fail - %r.\n", "MtPrintTime", Status));
    return;
  }

  DEBUG ((DEBUG_INFO, "%d/%d/%d %d:%d:%d\n", Now.Year, Now.Month, Now.Day, Now.Hour, Now.Minute, Now.Second));
}

EFI_STATUS
EFIAPI
MemTestIntelSetupBackup (
  IN UINTN  Direction
  )
{
  EFI_STATUS  Status;
  UINTN       Index;
  UINT8       Buffer[MT_SETTINGS_BUFFER_SIZE];
  UINT32      Attributes;
  UINTN       DataSize;

  // Direction 0 copies each live variable to its backup name. Direction 1 copies each backup back
  // under the live name and then deletes the backup.
  if ((Direction != 0) && (Direction != 1)) {
    return EFI_INVALID_PARAMETER;
  }

  // The loop stops at the first failure, so earlier entries may already be copied. If
  // "IntelSetupMT" is missing, restoring fails at once with the read status; MemTestCallback
  // relies on this to tell that no test is in progress.
  for (Index = 0; Index < ARRAY_SIZE (mSettings); Index++) {
    if (Direction == 0) {
      Status = MtReadVariable (mSettings[Index].Name, mSettings[Index].Guid, mSettings[Index].Size, Buffer, &Attributes, &DataSize);
      if (EFI_ERROR (Status)) {
        return Status;
      }

      Status = MtWriteVariable (mSettings[Index].BackupName, mSettings[Index].Guid, Attributes, DataSize, Buffer);
      if (EFI_ERROR (Status)) {
        return Status;
      }
    } else {
      Status = MtReadVariable (mSettings[Index].BackupName, mSettings[Index].Guid, mSettings[Index].Size, Buffer, &Attributes, &DataSize);
      if (EFI_ERROR (Status)) {
        return Status;
      }

      Status = MtWriteVariable (mSettings[Index].Name, mSettings[Index].Guid, Attributes, DataSize, Buffer);
      if (EFI_ERROR (Status)) {
        return Status;
      }

      // The backup is deleted only after its restore succeeds. A restore interrupted before this
      // point can therefore be repeated on a later boot.
      Status = MtWriteVariable (mSettings[Index].BackupName, mSettings[Index].Guid, Attributes, 0, NULL);
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
MemTestMarginEnable (
  IN UINTN  Argument
  )
{
  EFI_STATUS  Status;
  UINT8       Buffer[MT_SETTINGS_BUFFER_SIZE];
  UINT32      Attributes;
  UINTN       DataSize;

  // If the IntelSetup part below fails, the SocketMemoryConfig change already written stays in
  // place. The flow then goes to CleanTestSettings, which restores the backups taken in step 0.
  Status = MtReadSettings (MT_SOCKET_MEMORY_CONFIG, MT_MEM_CONFIG_MARGIN_ENABLE + 1, Buffer, &Attributes, &DataSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Miss Variable \"SocketMemoryConfig\" - %r.\n", "MemTestMarginEnable", Status));
    return Status;
  }

  Buffer[MT_MEM_CONFIG_MARGIN_OFF]    = 0;
  Buffer[MT_MEM_CONFIG_MARGIN_ENABLE] = 1;
  Status = MtWriteVariable (MT_SOCKET_MEMORY_CONFIG->Name, MT_SOCKET_MEMORY_CONFIG->Guid, Attributes, DataSize, Buffer);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Fail to set Variable \"SocketMemoryConfig\" - %r.\n", "MemTestMarginEnable", Status));
    return Status;
  }

  // The same stack buffer is reused; MtReadVariable zeroes it before each read.
  Status = MtReadSettings (MT_INTEL_SETUP, MT_INTEL_SETUP_MARGIN_LEVEL + 1, Buffer, &Attributes, &DataSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Miss Variable \"IntelSetup\" - %r.\n", "MemTestMarginEnable", Status));
    return Status;
  }

  Buffer[MT_INTEL_SETUP_MARGIN_LEVEL] = MT_INTEL_SETUP_MARGIN_VALUE;
  Status = MtWriteVariable (MT_INTEL_SETUP->Name, MT_INTEL_SETUP->Guid, Attributes, DataSize, Buffer);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Fail to set Variable \"IntelSetup\" - %r.\n", "MemTestMarginEnable", Status));
    return Status;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
MemTestSetMode (
  IN UINTN  Argument
  )
{
  EFI_STATUS  Status;
  UINT8       Buffer[MT_SETTINGS_BUFFER_SIZE];
  UINT32      Attributes;
  UINTN       DataSize;

  Status = MtReadSettings (MT_SOCKET_MEMORY_CONFIG, MT_MEM_CONFIG_FAST_BOOT + 1, Buffer, &Attributes, &DataSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Miss Variable \"SocketMemoryConfig\" - %r.\n", "MemTestSetMode", Status));
    return Status;
  }

  Buffer[MT_MEM_CONFIG_MODE]      = 1;
  Buffer[MT_MEM_CONFIG_FAST_BOOT] = 0;
  Status = MtWriteVariable (MT_SOCKET_MEMORY_CONFIG->Name, MT_SOCKET_MEMORY_CONFIG->Guid, Attributes, DataSize, Buffer);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Set Variable \"SocketMemoryConfig\" - %r.\n", "MemTestSetMode", Status));
    return Status;
  }

  // Both writes of this step must succeed before the cold reset that follows it. A failure here
  // ends the flow through CleanTestSettings instead.
  Status = MtReadSettings (MT_SOCKET_COMMON_RC_CONFIG, MT_COMMON_RC_FIELD + 2, Buffer, &Attributes, &DataSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Miss Variable \"SocketCommonRcConfig\" - %r.\n", "MemTestSetMode", Status));
    return Status;
  }

  Buffer[MT_COMMON_RC_FIELD]     = 0;
  Buffer[MT_COMMON_RC_FIELD + 1] = 0;
  Status = MtWriteVariable (MT_SOCKET_COMMON_RC_CONFIG->Name, MT_SOCKET_COMMON_RC_CONFIG->Guid, Attributes, DataSize, Buffer);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Set Variable \"SocketCommonRcConfig\" - %r.\n", "MemTestSetMode", Status));
    return Status;
  }

  return EFI_SUCCESS;
}

EFI_STATUS
MemTestAddDxeReportItem (
  IN UINT8       Type,
  IN CONST VOID  *Data,
  IN UINT32      Length
  )
{
  MT_REPORT_ITEM  *Item;
  UINTN           NodeSize;

  // The length limit keeps Length + MT_ITEM_HEADER_SIZE for the item, and the report header added
  // on top of it, within 32 bits. NULL data is allowed only for an empty item.
  if (((Data == NULL) && (Length != 0)) || (Length > MAX_UINT32 - MT_REPORT_HEADER_SIZE - MT_ITEM_HEADER_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }

  NodeSize = OFFSET_OF (MT_REPORT_ITEM, Data) + Length;
  Item     = (MT_REPORT_ITEM *)AllocatePool (NodeSize);
  if (Item == NULL) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Allocate Pool(%x) Fail - %r.\n", "MemTestAddDxeReportItem", NodeSize, EFI_OUT_OF_RESOURCES));
    return EFI_OUT_OF_RESOURCES;
  }

  // The data is copied into the node, so a caller may free its own buffer afterwards, as
  // MemTestEccCheck does.
  Item->Next   = NULL;
  Item->Type   = Type;
  Item->Length = Length + MT_ITEM_HEADER_SIZE;
  if (Length != 0) {
    CopyMem (Item->Data, Data, Length);
  }

  // Items are appended at the tail, so the report lists them in the order the steps added them.
  if (mReportTail == NULL) {
    mReportHead = Item;
  } else {
    mReportTail->Next = Item;
  }

  mReportTail = Item;
  return EFI_SUCCESS;
}

VOID
MtFreeReportItems (
  VOID
  )
{
  MT_REPORT_ITEM  *Item;

  while (mReportHead != NULL) {
    Item        = mReportHead;
    mReportHead = Item->Next;
    FreePool (Item);
  }

  mReportTail = NULL;
}

STATIC
VOID
MtPut32 (
  OUT UINT8   *Target,
  IN  UINT32  Value
  )
{
  // Stores little-endian. Example: 0x12345678 is stored as 78 56 34 12.
  Target[0] = (UINT8)Value;
  Target[1] = (UINT8)(Value >> 8);
  Target[2] = (UINT8)(Value >> 16);
  Target[3] = (UINT8)(Value >> 24);
}

EFI_STATUS
MemTestGetDxeReportData (
  OUT UINT8   **Report,
  OUT UINT32  *Length
  )
{
  MT_REPORT_ITEM  *Item;
  UINT64          Total;
  UINTN           Count;
  UINT8           *Buffer;
  UINTN           At;

  *Report = NULL;
  *Length = 0;
  // Total is kept in 64 bits so that a sum of item lengths above four bytes' range can be caught
  // below rather than wrapping around.
  Total   = MT_REPORT_HEADER_SIZE;
  Count   = 0;
  for (Item = mReportHead; Item != NULL; Item = Item->Next) {
    Total += Item->Length;
    Count++;
  }

  //
  // The report counts its items in one byte and its length in four.
  //
  if ((Count > MAX_UINT8) || (Total > MAX_UINT32)) {
    // Nothing has been freed yet at this point, so on this error and on the allocation failure the
    // items stay queued until MtFreeReportItems is called.
    return EFI_BAD_BUFFER_SIZE;
  }

  Buffer = (UINT8 *)AllocateZeroPool ((UINTN)Total);
  if (Buffer == NULL) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Allocate Pool(%x) Fail - %r.\n", "MemTestGetDxeReportData", (UINTN)Total, EFI_OUT_OF_RESOURCES));
    return EFI_OUT_OF_RESOURCES;
  }

  // Header layout: version at 0, checksum at 4, total length at 8, item count at 12. Each item
  // follows as a type byte and a 4-byte length, then its data, with items placed back to back from
  // MT_REPORT_HEADER_SIZE.
  MtPut32 (&Buffer[0], MT_REPORT_VERSION);
  MtPut32 (&Buffer[8], (UINT32)Total);
  Buffer[12] = (UINT8)Count;
  At         = MT_REPORT_HEADER_SIZE;
  // Each node is copied and freed as it is reached, so the list is empty once the report is built.
  while (mReportHead != NULL) {
    Item        = mReportHead;
    mReportHead = Item->Next;
    Buffer[At]  = Item->Type;
    MtPut32 (&Buffer[At + 1], Item->Length);
    CopyMem (&Buffer[At + MT_ITEM_HEADER_SIZE], Item->Data, Item->Length - MT_ITEM_HEADER_SIZE);
    At += Item->Length;
    FreePool (Item);
  }

  mReportTail = NULL;
  // The checksum covers the whole report. Offset 4 is still zero from AllocateZeroPool when the
  // sum is taken.
  MtPut32 (&Buffer[4], MtChecksum32 (Buffer, (UINTN)Total));
  *Report = Buffer;
  *Length = (UINT32)Total;
  return EFI_SUCCESS;
}

EFI_STATUS
IpmiAddSeg (
  IN CONST UINT8  *Data,
  IN UINTN        Length
  )
{
  EFI_STATUS  Status;
  UINT8       Segment[MT_SEGMENT_HEADER_SIZE + MT_SEGMENT_DATA_MAX];
  UINT8       Response[MT_IPMI_RESPONSE_SIZE];
  UINT8       ResponseSize;
  UINTN       Size;
  UINTN       Left;

  // At most MT_SEGMENT_DATA_MAX data bytes fit behind the header in one segment.
  if (Length > MT_SEGMENT_DATA_MAX) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Data is too long - %d.\n", "IpmiAddSeg", Length));
    return EFI_INVALID_PARAMETER;
  }

  if ((Data == NULL) && (Length != 0)) {
    return EFI_INVALID_PARAMETER;
  }

  // Segment layout: signature at 0, 16-bit version at 4, 16-bit sequence at 8, and 16-bit size
  // (header plus data) at 10. The checksum over the whole segment goes at 12, and bytes 6 and 7
  // stay zero.
  Size = MT_SEGMENT_HEADER_SIZE + Length;
  ZeroMem (Segment, sizeof (Segment));
  MtPut32 (&Segment[0], MT_SEGMENT_SIGNATURE);
  Segment[4]  = (UINT8)MT_SEGMENT_VERSION;
  Segment[5]  = (UINT8)(MT_SEGMENT_VERSION >> 8);
  Segment[8]  = (UINT8)mSegmentSequence;
  Segment[9]  = (UINT8)(mSegmentSequence >> 8);
  Segment[10] = (UINT8)Size;
  Segment[11] = (UINT8)(Size >> 8);
  if (Length != 0) {
    CopyMem (&Segment[MT_SEGMENT_HEADER_SIZE], Data, Length);
  }

  MtPut32 (&Segment[12], MtChecksum32 (Segment, Size));
  // The number is used up before sending, so every try of this segment, retries included, carries
  // the same sequence number.
  mSegmentSequence++;

  if (mSegmentIpmi == NULL) {
    Status = MtLocateIpmi (&mSegmentIpmi);
    if (EFI_ERROR (Status)) {
      mSegmentIpmi = NULL;
      DEBUG ((DEBUG_ERROR, "[MT] %a: Fail to locate EFI_IPMI_TRANSPORT - %r.\n", "IpmiAddSeg", Status));
      return Status;
    }
  }

  Status = EFI_DEVICE_ERROR;
  // Up to three tries, with a 10 ms stall after each failure, including the last. The status of
  // the last try is returned.
  for (Left = MT_IPMI_RETRIES; Left > 0; Left--) {
    ResponseSize = sizeof (Response);
    Status       = MtSendRequest (mSegmentIpmi, MT_OP_ADD_SEGMENT, Segment, Size, Response, &ResponseSize);
    if (!EFI_ERROR (Status)) {
      break;
    }

    DEBUG ((DEBUG_ERROR, "[MT] %a: Retry[%d] - %r.\n", "IpmiAddSeg", Left - 1, Status));
    gBS->Stall (MT_IPMI_RETRY_STALL_US);
  }

  return Status;
}

EFI_STATUS
SendReportData (
  IN CONST UINT8  *Report,
  IN UINT32       Length
  )
{
  EFI_STATUS  Status;
  UINT32      Offset;
  UINT32      Piece;

  if (Report == NULL) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: INVALID PARAMETER.\n", "SendReportData"));
    return EFI_INVALID_PARAMETER;
  }

  for (Offset = 0; Offset < Length; Offset += Piece) {
    // Pieces are MT_SEGMENT_DATA_MAX bytes long except the last. Example: with a maximum of 100, a
    // 205-byte report goes out as 100, 100 and 5 bytes. A zero length sends nothing and succeeds.
    Piece  = MIN (Length - Offset, (UINT32)MT_SEGMENT_DATA_MAX);
    Status = IpmiAddSeg (&Report[Offset], Piece);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[MT] %a: Fail to send[0x%x:0x%x] - %r.\n", "SendReportData", Offset, Piece, Status));
      return Status;
    }
  }

  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
MemTestGetMarginTestResult (
  IN UINTN  Argument
  )
{
  VOID         *Hob;
  CONST UINT8  *Result;

  // The default is used for both a missing and a too-short HOB, so this step always queues exactly
  // one MT_MARGIN_ITEM_SIZE-byte item. It fails only if queueing the item fails.
  Result = mDefaultMarginResult;
  Hob    = GetFirstGuidHob (&mMarginInfoHobGuid);
  if (Hob == NULL) {
    DEBUG ((DEBUG_INFO, "[MT-DBG] %a: MarginInfoHob NULL.\n", "MemTestGetMarginTestResult"));
  } else if (GET_HOB_LENGTH (Hob) < sizeof (EFI_HOB_GUID_TYPE) + MT_MARGIN_ITEM_SIZE) {
    //
    // A HOB too short for the result is treated as none: the bytes after
    // its data belong to the next HOB.
    //
    DEBUG ((DEBUG_ERROR, "[MT-DBG] %a: MarginInfoHob too short (HOB length %d).\n", "MemTestGetMarginTestResult", GET_HOB_LENGTH (Hob)));
  } else {
    // Only the first MT_MARGIN_ITEM_SIZE bytes of the HOB data are reported.
    Result = (CONST UINT8 *)GET_GUID_HOB_DATA (Hob);
    DEBUG ((
      DEBUG_INFO,
      "[MT-DBG] %a: MarginResult Status:%d, Count:%d.\n",
      "MemTestGetMarginTestResult",
      Result[4],
      (UINT16)(Result[5] | (Result[6] << 8))
      ));
  }

  return MemTestAddDxeReportItem (MT_ITEM_MARGIN_RESULT, Result, MT_MARGIN_ITEM_SIZE);
}

/**
  Collects the memory controllers (segment, bus, device) in enumeration
  order, at most 16.

  @retval EFI_SUCCESS  *Count controllers are in Imc.
  @retval other        The PCI I/O handles could not be enumerated.
**/
STATIC
EFI_STATUS
GetImcBusNum (
  OUT MT_IMC_LOCATION  *Imc,
  OUT UINTN            *Count
  )
{
  EFI_STATUS           Status;
  EFI_HANDLE           *Handles;
  UINTN                HandleCount;
  UINTN                Index;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINT32               VidDid;
  UINTN                Segment;
  UINTN                Bus;
  UINTN                Device;
  UINTN                Function;

  *Count = 0;
  // Failing to enumerate is the only error returned. Handles that fail to open or read, or that do
  // not match, are skipped, and finding no controller is still success.
  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiPciIoProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Locate gEfiPciIoProtocolGuid Fail - %r.\n", "GetImcBusNum", Status));
    return Status;
  }

  // Collection stops once MT_MAX_MEMORY_CONTROLLERS slots are filled; any further controllers are
  // not checked.
  for (Index = 0; (Index < HandleCount) && (*Count < MT_MAX_MEMORY_CONTROLLERS); Index++) {
    Status = gBS->HandleProtocol (Handles[Index], &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
    if (EFI_ERROR (Status) || (PciIo == NULL)) {
      DEBUG ((DEBUG_ERROR, "[MT] %a: Handle gEfiPciIoProtocolGuid Fail - %r.\n", "GetImcBusNum", EFI_ERROR (Status) ? Status : EFI_NOT_FOUND));
      continue;
    }

    // Preset to all ones so that a read leaving the value unchanged counts the same as an absent
    // device.
    VidDid = MAX_UINT32;
    Status = PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, 0, 1, &VidDid);
    if (EFI_ERROR (Status) || (VidDid == MAX_UINT32)) {
      DEBUG ((DEBUG_ERROR, "[MT] %a: Handle Pci.Read Fail - %r.\n", "GetImcBusNum", EFI_ERROR (Status) ? Status : EFI_NOT_FOUND));
      continue;
    }

    if (VidDid != MT_IMC_VID_DID) {
      continue;
    }

    Status = PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function);
    if (EFI_ERROR (Status)) {
      continue;
    }

    //
    // Controllers fill the slots in order; a controller on bus 0 or at
    // device 0 takes its slot like any other.
    //
    Imc[*Count].Segment = (UINT8)Segment;
    Imc[*Count].Bus     = (UINT8)Bus;
    Imc[*Count].Device  = (UINT8)Device;
    (*Count)++;
  }

  FreePool (Handles);
  return EFI_SUCCESS;
}

/**
  Checks one controller through the PCI Express window: present, ECC
  enabled, error bits (6 bytes at Entry).
**/
STATIC
VOID
EccCheck (
  IN  UINT64                 WindowBase,
  IN  CONST MT_IMC_LOCATION  *Imc,
  OUT UINT8                  *Entry
  )
{
  UINTN   Base;
  UINT16  VendorId;
  UINT32  ErrorBits;

  // The configuration address uses bus << 20 and device << 15, with function 0; the segment is not
  // part of the address. Example: base 0x80000000, bus 0x7E, device 0x0A gives 0x87E50000.
  Base     = (UINTN)(WindowBase + ((UINT64)Imc->Bus << 20) + ((UINT64)Imc->Device << 15));
  // Entry layout: segment, bus, device, present, ECC enabled, error bits. Fields after an early
  // return stay zero from the zeroed block.
  Entry[0] = Imc->Segment;
  Entry[1] = Imc->Bus;
  Entry[2] = Imc->Device;
  VendorId = MmioRead16 (Base);
  if (VendorId == 0xFFFF) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: PCI Device(%d:%d:%d): Not exist.\n", "EccCheck", Imc->Segment, Imc->Bus, Imc->Device));
    Entry[3] = 0;
    return;
  }

  DEBUG ((DEBUG_INFO, "[MT] %a: PCI Device(%d:%d:%d) VidDid - 0x%x .\n", "EccCheck", Imc->Segment, Imc->Bus, Imc->Device, MmioRead32 (Base)));
  Entry[3] = 1;
  // With ECC disabled, the error status register is not read, and Entry[5] stays 0.
  if ((MmioRead32 (Base + MT_IMC_ECC_CONTROL) & MT_IMC_ECC_ENABLE) == 0) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: PCI Device(%d:%d:%d) ECC is Disabled or no RAM is installed.\n", "EccCheck", Imc->Segment, Imc->Bus, Imc->Device));
    Entry[4] = 0;
    return;
  }

  Entry[4]  = 1;
  ErrorBits = MmioRead32 (Base + MT_IMC_ERROR_STATUS) & 0xF;
  Entry[5]  = (UINT8)ErrorBits;
  if (ErrorBits == 0) {
    DEBUG ((DEBUG_INFO, "[MT] %a: PCI Device(%d:%d:%d) ECC Check Pass.\n", "EccCheck", Imc->Segment, Imc->Bus, Imc->Device));
  } else {
    DEBUG ((DEBUG_ERROR, "[MT] %a: PCI Device(%d:%d:%d) ECC Check Error 0x%01X.\n", "EccCheck", Imc->Segment, Imc->Bus, Imc->Device, ErrorBits));
  }
}

EFI_STATUS
EFIAPI
MemTestEccCheck (
  IN UINTN  Argument
  )
{
  EFI_STATUS       Status;
  MT_IMC_LOCATION  Imc[MT_MAX_MEMORY_CONTROLLERS];
  UINTN            Count;
  UINTN            Index;
  UINTN            BlockSize;
  UINT8            *Block;
  UINT64           WindowBase;

  Status = GetImcBusNum (Imc, &Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  // Block layout: version at 0, block size at 4, controller count at 8, checksum at 12, then one
  // MT_ECC_ENTRY_SIZE entry per controller from MT_ECC_HEADER_SIZE. With no controllers the block
  // is the header alone.
  BlockSize = MT_ECC_HEADER_SIZE + MT_ECC_ENTRY_SIZE * Count;
  Block     = (UINT8 *)AllocateZeroPool (BlockSize);
  if (Block == NULL) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Allocate Memory Fail - %r.\n", "MemTestEccCheck", EFI_OUT_OF_RESOURCES));
    return EFI_OUT_OF_RESOURCES;
  }

  WindowBase = PcdGet64 (PcdPciExpressBaseAddress);
  for (Index = 0; Index < Count; Index++) {
    EccCheck (WindowBase, &Imc[Index], &Block[MT_ECC_HEADER_SIZE + MT_ECC_ENTRY_SIZE * Index]);
  }

  MtPut32 (&Block[0], MT_REPORT_VERSION);
  MtPut32 (&Block[4], (UINT32)BlockSize);
  MtPut32 (&Block[8], (UINT32)Count);
  // The block carries its own checksum, computed while offset 12 is still zero. The whole report
  // gets a second checksum later.
  MtPut32 (&Block[12], MtChecksum32 (Block, BlockSize));
  Status = MemTestAddDxeReportItem (MT_ITEM_ECC_RESULT, Block, (UINT32)BlockSize);
  FreePool (Block);
  return Status;
}

EFI_STATUS
EFIAPI
MemTestIpmiReport (
  IN UINTN  Argument
  )
{
  EFI_STATUS  Status;
  UINT8       *Report;
  UINT32      Length;

  // Building the report empties the item list even when sending then fails.
  Status = MemTestGetDxeReportData (&Report, &Length);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Fail to get report data - %r.\n", "MemTestIpmiReport", Status));
    return Status;
  }

  Status = SendReportData (Report, Length);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: Fail to SendReportData - %r.\n", "MemTestIpmiReport", Status));
  }

  FreePool (Report);
  return Status;
}

/**
  Ends the flow: restores the settings, deletes the step, tells the BMC how
  it ended and cold-resets. Never returns.
**/
STATIC
VOID
CleanTestSettings (
  IN BOOLEAN  Failed
  )
{
  EFI_STATUS  Status;
  UINT8       Key;

  // Frees any items still queued, which happens when a step fails before MemTestIpmiReport runs.
  MtFreeReportItems ();
  // Each cleanup failure only marks the flow as failed, so the remaining cleanup still runs and
  // the reset always follows.
  Status = MemTestIntelSetupBackup (1);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: MemTestIntelSetupBackup:%r.\n", "CleanTestSettings", Status));
    Failed = TRUE;
  }

  Status = gRT->SetVariable (mMemTestSetupName, &mMemTestSetupGuid, MT_VARIABLE_ATTRIBUTES, 0, NULL);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: CleanMemTestSetupData:%r.\n", "CleanTestSettings", Status));
    Failed = TRUE;
  }

  if (Failed) {
    MtOperatorLine (DEBUG_ERROR, "=============== Memory Test Flow Fail ===================\n");
  }

  // Writing 0 or MT_FLAGS_FAILED clears the request. Otherwise the next boot would find the test
  // still requested and, with "MemTestSetup" deleted, start again at step 0.
  Status = SetMemTestCmdFlags (Failed ? MT_FLAGS_FAILED : 0);
  if (EFI_ERROR (Status)) {
    MtOperatorLine (DEBUG_ERROR, "Fail to clean the FLAGS stored in the BMC\n");
    MtOperatorLine (DEBUG_ERROR, "Press Any key to Clean All Settings And Reset\n");
    // When the BMC still holds the old flags, the flow waits for any byte on the serial port
    // before resetting, so the operator can read the message. It waits forever if no byte arrives.
    Key = 0;
    while (Key == 0) {
      gBS->Stall (MT_SERIAL_POLL_US);
      if ((IoRead8 (MT_SERIAL_LINE_STATUS) & MT_SERIAL_DATA_READY) != 0) {
        Key = IoRead8 (MT_SERIAL_DATA);
      }
    }
  }

  // The reset makes memory initialisation run again on the restored settings. The dead loop stops
  // execution if ResetSystem returns.
  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  CpuDeadLoop ();
}

VOID
EFIAPI
MemTestCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS     Status;
  UINT32         Flags;
  UINT8          Step;
  UINTN          Size;
  CONST MT_STEP  *Entry;
  BOOLEAN        Run;

  DEBUG ((DEBUG_INFO, "[MT] %a: Entry.\n", "MemTestCallback"));
  // A failed flags read counts as no request.
  if (EFI_ERROR (GetMemTestCmdFlags (&Flags))) {
    Flags = 0;
  }

  if ((Flags & MT_FLAGS_TEST_REQUESTED) == 0) {
    //
    // No test wanted: backups left behind mean a test was interrupted or
    // withdrawn, so put the settings back and start over.
    //
    if (EFI_ERROR (MemTestIntelSetupBackup (1))) {
      // Returning here leaves the boot to continue unchanged. This is the normal path when no test
      // is requested, because without backups the restore fails at its first read.
      return;
    }

    // After a successful restore, the step is deleted and the machine cold-resets, so memory
    // initialisation runs again on the restored settings.
    Status = gRT->SetVariable (mMemTestSetupName, &mMemTestSetupGuid, MT_VARIABLE_ATTRIBUTES, 0, NULL);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "[MT] %a: Clean MemTestSetup data. Status:%r.\n", "MemTestCallback", Status));
    }

    gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
    CpuDeadLoop ();
    return;
  }

  MtOperatorLine (DEBUG_INFO, "=============KRO BIOS Memory Test==============\n");
  MtOperatorLine (DEBUG_INFO, "Version: %04x.%04x\n", 3, 0);

  Step   = MT_STEP_UNSET;
  Size   = sizeof (Step);
  // Only a readable, one-byte value other than MT_STEP_UNSET is taken as a saved step. Anything
  // else starts the flow at step 0.
  Status = gRT->GetVariable (mMemTestSetupName, &mMemTestSetupGuid, NULL, &Size, &Step);
  if (EFI_ERROR (Status) || (Size != sizeof (Step)) || (Step == MT_STEP_UNSET)) {
    Step = 0;
  }

  // A saved index past the table cannot be resumed, so the flow is ended as failed. This restores
  // the settings and clears the request.
  if (Step >= MT_STEP_COUNT) {
    MtOperatorLine (DEBUG_ERROR, "Invalid Next Step %d\n", Step);
    CleanTestSettings (TRUE);
    return;
  }

  while (Step < MT_STEP_COUNT) {
    Entry = &mSteps[Step];
    if (Entry->Operation == NULL) {
      break;
    }

    switch (Entry->ConditionKind) {
      case MT_CONDITION_ALWAYS:
        Run = TRUE;
        break;
      case MT_CONDITION_FLAGS_MASK:
        // Only the low byte of the flags is tested against the step's mask.
        Run = (BOOLEAN)(((Flags & 0xFF) & Entry->ConditionMask) != 0);
        break;
      default:
        Run = FALSE;
        break;
    }

    if (Run) {
      MtOperatorLine (DEBUG_INFO, "Step[%d] %s Start.\n", Step, Entry->Name);
      MtPrintTime ();
      Status = Entry->Operation (Entry->Argument);
      MtPrintTime ();
      MtOperatorLine (DEBUG_INFO, "Step[%d] %s Done.\n", Step, Entry->Name);
      if (EFI_ERROR (Status)) {
        MtOperatorLine (DEBUG_ERROR, "Step[%d] %s Return Error - %r.\n", Step, Entry->Name, Status);
        CleanTestSettings (TRUE);
        return;
      }
    }

    // Steps without a warm or cold reset continue in this boot.
    if ((Entry->ResetKind != MT_RESET_WARM) && (Entry->ResetKind != MT_RESET_COLD)) {
      Step++;
      continue;
    }

    DEBUG ((DEBUG_INFO, (Entry->ResetKind == MT_RESET_WARM) ? "[MT] Warm Reset.\n" : "[MT] Cold Reset.\n"));
    gBS->Stall (MT_RESET_STALL_US);
    // The saved index is the step after the resetting one. Example: after step 2 ("Set Memory Mode
    // for Memory Test"), 3 is saved, and the next ready to boot starts at "Get Margin Test
    // Result".
    Step++;
    // The index must be stored before the reset. If it cannot be, resetting would rerun the same
    // steps, so the flow is ended as failed instead.
    Status = gRT->SetVariable (mMemTestSetupName, &mMemTestSetupGuid, MT_VARIABLE_ATTRIBUTES, sizeof (Step), &Step);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "Step[%d] Fail to Set Next Step - %r.\n", Step, Status));
      CleanTestSettings (TRUE);
      return;
    }

    gRT->ResetSystem ((Entry->ResetKind == MT_RESET_WARM) ? EfiResetWarm : EfiResetCold, EFI_SUCCESS, 0, NULL);
    CpuDeadLoop ();
    return;
  }

  // Reached when the terminating entry is hit: every step succeeded. The flow is ended with
  // success.
  CleanTestSettings (FALSE);
}

VOID
MtAdjustIntelSetup (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       Buffer[MT_SETTINGS_BUFFER_SIZE];
  UINT32      Attributes;
  UINTN       DataSize;

  Status = MtReadVariable (MT_SOCKET_MEMORY_CONFIG->Name, MT_SOCKET_MEMORY_CONFIG->Guid, MT_SOCKET_MEMORY_CONFIG->Size, Buffer, &Attributes, &DataSize);
  // Nothing changes unless SocketMemoryConfig can be read, is long enough to hold
  // MT_MEM_CONFIG_HIGH_SPEED, and has that byte set.
  if (EFI_ERROR (Status) || (DataSize <= MT_MEM_CONFIG_HIGH_SPEED) || (Buffer[MT_MEM_CONFIG_HIGH_SPEED] == 0)) {
    return;
  }

  //
  // Only settings actually read are written back: a failed or short read
  // would otherwise put zeros over the platform's setup.
  //
  Status = MtReadVariable (MT_INTEL_SETUP->Name, MT_INTEL_SETUP->Guid, MT_INTEL_SETUP->Size, Buffer, &Attributes, &DataSize);
  // The second read zeroes the buffer again. The byte is changed only when IntelSetup is long
  // enough to contain it.
  if (EFI_ERROR (Status) || (DataSize <= MT_INTEL_SETUP_MEMORY_LEVEL)) {
    return;
  }

  // Only raises the value, never lowers it. Example: 1 becomes 3, while 5 stays 5. The write
  // status is ignored.
  if (Buffer[MT_INTEL_SETUP_MEMORY_LEVEL] < MT_INTEL_SETUP_MEMORY_LEVEL_MIN) {
    Buffer[MT_INTEL_SETUP_MEMORY_LEVEL] = MT_INTEL_SETUP_MEMORY_LEVEL_MIN;
    MtWriteVariable (MT_INTEL_SETUP->Name, MT_INTEL_SETUP->Guid, Attributes, DataSize, Buffer);
  }
}

/**
  Entry point: registers the flow at ready to boot and adjusts "IntelSetup".

  @return The status of creating the ready-to-boot event.
**/
EFI_STATUS
EFIAPI
KroMemTestEntrypoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;

  DEBUG ((DEBUG_INFO, "[MT] %a: Entry.\n", "KroMemTestEntrypoint"));
  // The flow runs from the ready-to-boot event, after the settings adjustment below has already
  // taken effect for this boot.
  Status = EfiCreateEventReadyToBootEx (TPL_CALLBACK, MemTestCallback, NULL, &Event);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "[MT] %a: CreateReadyToBootEvent Status:%r.\n", "KroMemTestEntrypoint", Status));
    // Tells the BMC the flow cannot run. Initialisation still continues, and the event's status is
    // returned.
    SetMemTestCmdFlags (MT_FLAGS_FAILED);
  }

  MtAdjustIntelSetup ();
  return Status;
}
