/** @file
  Boot-time events of the hub and the firmware debug log's life cycle:
  runtime buffer, ready-to-boot flag, boot time and closing of the live log
  before boot, time stamp once the RTC is up, and the upload of the
  previous boot's saved log to the BMC. Also the one-line BMC log service.
**/
#include "PlatformHubInternal.h"
#include <IpmiTransport.h>
#include <Protocol/VgaTransmit.h>

#define RT_BUFFER_SIZE            32
#define RT_BUFFER_FILL            0xBC
#define LOG_LINE_MAX_TEXT         120
#define LOG_LINE_SUB_FUNCTION     0x49
#define LOG_LINE_CMD              0x0B
#define LOG_LINE_REPLY_SIZE       3
#define LAST_LOG_MAX_COMPRESSED   0x200000
#define LAST_LOG_FILE_HEAD        24   ///< header + first four text bytes
#define SECONDS_PER_HOUR          3600

/// Before-boot signals of the boot manager.
#define KRO_BEFORE_BOOT_SIGNAL_GUID \
  { 0x3677770f, 0xefb2, 0x43b2, { 0xb8, 0xae, 0xb3, 0x02, 0xe9, 0x60, 0x48, 0x82 } }
#define KRO_BEFORE_LEGACY_BOOT_SIGNAL_GUID \
  { 0x120d28aa, 0x6630, 0x46f0, { 0x81, 0x57, 0xc0, 0xad, 0xc2, 0x38, 0x3b, 0xf5 } }
/// Real-time-clock architectural protocol.
#define KRO_RTC_ARCH_PROTOCOL_GUID \
  { 0x27cfac87, 0x46cc, 0x11d4, { 0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }

STATIC EFI_GUID  mReadyToBootGuid        = EFI_EVENT_GROUP_READY_TO_BOOT;
STATIC EFI_GUID  mBeforeBootGuid         = KRO_BEFORE_BOOT_SIGNAL_GUID;
STATIC EFI_GUID  mBeforeLegacyBootGuid   = KRO_BEFORE_LEGACY_BOOT_SIGNAL_GUID;
STATIC EFI_GUID  mRtcArchProtocolGuid    = KRO_RTC_ARCH_PROTOCOL_GUID;

STATIC BOOLEAN  mIpmiSeen;
STATIC BOOLEAN  mPushSeen;

STATIC
DEBUG_LOG_HEADER *
LiveLog (
  VOID
  )
{
  return (DEBUG_LOG_HEADER *)(UINTN)KRO_DEBUG_LOG_LIVE_ADDRESS;
}

STATIC
DEBUG_LOG_HEADER *
SavedLog (
  VOID
  )
{
  return (DEBUG_LOG_HEADER *)(UINTN)KRO_DEBUG_LOG_SAVED_ADDRESS;
}

STATIC
BOOLEAN
HoldsLogSignature (
  IN CONST DEBUG_LOG_HEADER  *Header
  )
{
  return (BOOLEAN)((Header->Signature == KRO_DEBUG_LOG_SIGNATURE_RECORDING) ||
                   (Header->Signature == KRO_DEBUG_LOG_SIGNATURE_CLOSED));
}

/**
  Sends one line of text to the BMC's log (at most 120 characters).

  @return The IPMI transport's status (also when it cannot be located).
**/
EFI_STATUS
EFIAPI
HubSendLogInfoToBmc (
  IN CHAR8  *Text
  )
{
  EFI_STATUS          Status;
  EFI_IPMI_TRANSPORT  *Ipmi;
  UINT8               Request[LOG_LINE_MAX_TEXT + 8];
  UINT8               Reply[LOG_LINE_REPLY_SIZE];
  UINT8               ReplySize;
  UINTN               Length;

  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&Ipmi);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Length = AsciiStrnLenS (Text, LOG_LINE_MAX_TEXT);
  ZeroMem (Request, sizeof (Request));
  KroWriteOemIana (Request);
  Request[3] = LOG_LINE_SUB_FUNCTION;
  Request[4] = 0x03;
  Request[5] = (UINT8)Length;
  Request[6] = 0x00;
  CopyMem (Request + 7, Text, Length);

  ReplySize = sizeof (Reply);
  Status    = Ipmi->SendIpmiCommand (
                      Ipmi,
                      IPMI_NETFN_OEM,
                      0,
                      LOG_LINE_CMD,
                      Request,
                      (UINT8)(Length + 8),
                      Reply,
                      &ReplySize
                      );
  DEBUG ((DEBUG_INFO, "SendLogInfoToBMC, Status=%r\n", Status));
  return Status;
}

STATIC
VOID
EFIAPI
ReadyToBootCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  DEBUG ((DEBUG_INFO, "KroReadyToBootCallBack --- start\n"));
  PcdSetBoolS (PcdReadyToBootSignaled, TRUE);
}

/**
  Before boot: records the boot time, ends the debug-log recording and
  closes the live log.
**/

STATIC
VOID
EFIAPI
BeforeBootCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS        Status;
  EFI_TIME          Now;
  UINT32            PowerOn;
  UINT32            StartMinute;
  UINT32            StartSecond;
  UINT32            Minute;
  UINT32            Start;
  UINT8             Flags;
  DEBUG_LOG_HEADER  *Live;

  DEBUG ((DEBUG_INFO, "KroBeforeBootCallBack --- start\n"));
  DEBUG ((DEBUG_INFO, "KroRecordBootTime --- start\n"));

  PowerOn     = PcdGet32 (PcdPowerOnTime);
  StartMinute = PowerOn >> 16;
  StartSecond = PowerOn & 0xFFFF;
  ZeroMem (&Now, sizeof (Now));
  Status = gRT->GetTime (&Now, NULL);
  if (!EFI_ERROR (Status)) {
    //
    // The stamp holds only minutes and seconds, so the boot time is taken
    // modulo one hour: a whole hour is not seen, and a clock that reads
    // earlier in the hour than the stamp has passed the next hour (the
    // minute shown gains 60).
    //
    Start  = StartMinute * 60 + StartSecond;
    Minute = Now.Minute;
    if ((UINT32)Now.Minute * 60 + Now.Second < Start) {
      Minute += 60;
    }

    mPlatformHubData->BootTime = ((UINT32)Now.Minute * 60 + Now.Second + SECONDS_PER_HOUR - Start % SECONDS_PER_HOUR) %
                                 SECONDS_PER_HOUR;
    DEBUG ((
      DEBUG_INFO,
      "System Boot Time: <%u> seconds (%u:%u ~ %u:%u)\n",
      mPlatformHubData->BootTime,
      StartMinute,
      StartSecond,
      Minute,
      Now.Second
      ));
  }

  Flags = PlatformHubCmosRead (KRO_CMOS_DEBUG_FLAGS);
  if ((Flags & KRO_CMOS_DEBUG_RECORDING) != 0) {
    DEBUG ((DEBUG_INFO, "<< KRO debug log record finish >>\n"));
    PlatformHubCmosWrite (KRO_CMOS_DEBUG_FLAGS, (UINT8)(Flags & ~KRO_CMOS_DEBUG_RECORDING));
  }

  Live = LiveLog ();
  if ((Live->Signature == KRO_DEBUG_LOG_SIGNATURE_RECORDING) && (Live->Length <= KRO_DEBUG_LOG_MAX_LENGTH)) {
    Live->Signature                                  = KRO_DEBUG_LOG_SIGNATURE_CLOSED;
    ((CHAR8 *)(Live + 1))[Live->Length] = '\0';
  }
}

/**
  The RTC is up: stamps the live log (and its VGA mirror) with the date and
  time. One shot.
**/
STATIC
VOID
EFIAPI
RtcReadyNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_TIME          Now;
  DEBUG_LOG_HEADER  *Live;
  DEBUG_LOG_HEADER  *Mirror;
  UINT32            Date;
  UINT32            Time;

  ZeroMem (&Now, sizeof (Now));
  gRT->GetTime (&Now, NULL);
  Date = ((UINT32)Now.Year << 16) | ((UINT32)Now.Month << 8) | Now.Day;
  Time = ((UINT32)Now.Hour << 16) | ((UINT32)Now.Minute << 8) | Now.Second;

  Live = LiveLog ();
  if (HoldsLogSignature (Live)) {
    Live->Date = Date;
    Live->Time = Time;
    if (Live->MirrorAddress != 0) {
      Mirror = (DEBUG_LOG_HEADER *)(UINTN)Live->MirrorAddress;
      if (HoldsLogSignature (Mirror)) {
        Mirror->Date = Date;
        Mirror->Time = Time;
      }
    }
  }

  gBS->CloseEvent (Event);
}

/**
  Uploads the saved debug log as "push_lastlog<n>.data": the 24 bytes of
  header and first text bytes, then the UEFI-compressed text.
**/
STATIC
VOID
RecordLastDebugLog (
  IN UINTN  Sequence
  )
{
  EFI_STATUS             Status;
  CHAR8                  FileName[128];
  VGA_TRANSMIT_PROTOCOL  *Push;
  DEBUG_LOG_HEADER       *Saved;
  VOID                   *Compressed;
  UINTN                  CompressedSize;

  DEBUG ((DEBUG_INFO, "KroRecordLastDebugLog --- start %u\n", (UINT32)Sequence));
  AsciiSPrint (FileName, sizeof (FileName), "push_lastlog%u.data", (UINT32)Sequence);

  Status = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Push);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to locate cmd protocol %r\n", Status));
    return;
  }

  Saved      = SavedLog ();
  Compressed = NULL;
  Status     = mPlatformHubData->Services.EfiCompress (Saved + 1, Saved->Length, &Compressed, &CompressedSize);
  if (EFI_ERROR (Status)) {
    return;
  }

  if (CompressedSize > LAST_LOG_MAX_COMPRESSED) {
    DEBUG ((DEBUG_ERROR, "Last log too big after compress %a %lu\n", FileName, (UINT64)CompressedSize));
    FreePool (Compressed);
    return;
  }

  CopyMem ((UINT8 *)Saved + LAST_LOG_FILE_HEAD, Compressed, CompressedSize);
  FreePool (Compressed);
  Status = Push->PushFile (FileName, VGA_TRANSMIT_FILE_LAST_LOG, (UINT32)(CompressedSize + LAST_LOG_FILE_HEAD), Saved);
  DEBUG ((DEBUG_INFO, "Upload last debug log %a %lu %r\n", FileName, (UINT64)(CompressedSize + LAST_LOG_FILE_HEAD), Status));
}

/**
  The IPMI transport (Context non-zero) or the push-file protocol (Context
  zero) arrived; once both are there, the previous boot's log is uploaded.
**/
STATIC
VOID
EFIAPI
LastLogNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  UINT8             SavedFlags;
  UINTN             Sequence;
  DEBUG_LOG_HEADER  *Saved;

  if (Context != NULL) {
    mIpmiSeen = TRUE;
  } else {
    mPushSeen = TRUE;
  }

  DEBUG ((DEBUG_INFO, "KroRecordDeugLogCallBack --- %u %u %u\n", (UINT32)(Context != NULL), mIpmiSeen, mPushSeen));
  if (!mIpmiSeen || !mPushSeen) {
    return;
  }

  SavedFlags = PlatformHubCmosRead (KRO_CMOS_SAVED_LOG);
  Saved      = SavedLog ();
  if (((SavedFlags & KRO_CMOS_SAVED_LOG_EXISTS) == 0) || !HoldsLogSignature (Saved) ||
      (Saved->Length > KRO_DEBUG_LOG_MAX_LENGTH))
  {
    DEBUG ((DEBUG_INFO, "No last debug log to record\n"));
  } else {
    Sequence = (SavedFlags + 1) & 0x03;
    PlatformHubCmosWrite (KRO_CMOS_SAVED_LOG, (UINT8)((SavedFlags & ~0x03) | Sequence));
    RecordLastDebugLog (Sequence);
  }

  gBS->CloseEvent (Event);
}

/**
  Creates a notify-signal event at TPL_CALLBACK that fires for every later
  installation of Protocol (never for installations made before).
**/
STATIC
VOID
CreateInstallNotify (
  IN EFI_GUID          *Protocol,
  IN EFI_EVENT_NOTIFY  Notify,
  IN VOID              *Context
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;
  VOID        *Registration;

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, Context, &Event);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return;
  }

  Status = gBS->RegisterProtocolNotify (Protocol, Event, &Registration);
  ASSERT_EFI_ERROR (Status);
}

VOID
PlatformHubRegisterBootTimeEvents (
  IN OUT PLATFORM_HUB_DATA  *Data
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;
  VOID        *Buffer;

  Buffer = NULL;
  Status = gBS->AllocatePool (EfiRuntimeServicesData, RT_BUFFER_SIZE, &Buffer);
  if (EFI_ERROR (Status) || (Buffer == NULL)) {
    DEBUG ((DEBUG_ERROR, "Failed to allocate rt struct buffer %r\n", Status));
  } else {
    SetMem (Buffer, RT_BUFFER_SIZE, RT_BUFFER_FILL);
    Data->RtBuffer = Buffer;
  }

  Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBootCallback, NULL, &mReadyToBootGuid, &Event);
  ASSERT_EFI_ERROR (Status);

  CreateInstallNotify (&mBeforeBootGuid, BeforeBootCallback, NULL);
  CreateInstallNotify (&mBeforeLegacyBootGuid, BeforeBootCallback, NULL);
  CreateInstallNotify (&gEfiDxeIpmiTransportProtocolGuid, LastLogNotify, (VOID *)(UINTN)1);
  CreateInstallNotify (&gVgaTransmitProtocolGuid, LastLogNotify, NULL);
  CreateInstallNotify (&mRtcArchProtocolGuid, RtcReadyNotify, NULL);
}
