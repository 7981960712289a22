/** @file
  VgaBridge entry point and channel life cycle: the push-file protocol, the
  hand-over read at start, the display controller's new base after PCI
  enumeration, and opening and closing the channel around the hand-back.
**/
#include "VgaBridgeInternal.h"

PLATFORM_HUB_DATA     *mPlatformHubData;
UINT8                 *mRequestBuffer;
UINT8                 *mResponseBuffer;
UINT64                mChannelBase;
BOOLEAN               mChannelReady = TRUE;
VGA_LOGO_CACHE_ENTRY  mLogoCache[VGA_LOGO_COUNT];

STATIC EFI_GUID  mPciIoProtocolGuid       = { 0x4cf5b200, 0x68b8, 0x4ca5, { 0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a } };
STATIC EFI_GUID  mVgaHandBackSignalGuid   = { 0xac79aaff, 0xecf8, 0x47f2, { 0x91, 0x67, 0xc8, 0x28, 0x3e, 0x5c, 0x02, 0xee } };
STATIC EFI_GUID  mAllDriversConnectedGuid = { 0xdbc9fd21, 0xfad8, 0x45b0, { 0x9e, 0x78, 0x27, 0x15, 0x88, 0x67, 0xcc, 0x93 } };

STATIC VGA_TRANSMIT_PROTOCOL  mVgaTransmitProtocol;
STATIC VOID                   *mPciIoRegistration;

/**
  Logs and reports whether the channel is open.

  @retval TRUE   The channel is open.
  @retval FALSE  The channel is closed.
**/
BOOLEAN
VgaChannelIsReady (
  VOID
  )
{
  if (!mChannelReady) {
    DEBUG ((DEBUG_ERROR, "Transmit channel is now NOT ready\n"));
    return FALSE;
  }

  return TRUE;
}

/**
  Copies a name into a fixed field; a name that does not fit with its
  terminator leaves the field empty.
**/
VOID
VgaCopyName (
  OUT CHAR8        *Field,
  IN  UINTN        FieldSize,
  IN  CONST CHAR8  *Name
  )
{
  if (EFI_ERROR (AsciiStrCpyS (Field, FieldSize, Name))) {
    Field[0] = '\0';
  }
}

/**
  Recomputes the channel base from the configured frame buffer. The channel
  and the debug-log mirror below it take the frame buffer's top 4 MiB; with
  no frame buffer configured (base or size 0, as on a board without the BMC's
  display) or one too small or past 4 GiB, there is no channel: the base is
  0 and the channel stays closed.
**/
STATIC
VOID
UpdateChannelBase (
  VOID
  )
{
  UINT64  Base;
  UINT64  Size;

  Base = PcdGet32 (PcdVgaMemBase);
  Size = PcdGet32 (PcdVgaMemSize);
  if ((Base == 0) || (Size < 2 * (UINT64)VGA_CHANNEL_SIZE) || (Base + Size > BASE_4GB)) {
    DEBUG ((DEBUG_ERROR, "No VGA frame buffer for the transmit channel (base 0x%lX size 0x%lX)\n", Base, Size));
    mChannelBase  = 0;
    mChannelReady = FALSE;
    return;
  }

  mChannelBase = (UINT32)(Base + Size - VGA_CHANNEL_SIZE);
}

/**
  Opens or closes the channel and publishes the debug-log mirror address to
  the live debug log.

  @param[in] Enable  TRUE to open the channel, FALSE to close it.
**/
STATIC
VOID
EnableChannel (
  IN BOOLEAN  Enable
  )
{
  UINT32            Mirror;
  DEBUG_LOG_HEADER  *Live;

  if (Enable && (mChannelBase == 0)) {
    DEBUG ((DEBUG_ERROR, "<<VGA transmit stays disabled: no frame buffer>>\n"));
    return;
  }

  if (Enable) {
    Mirror = (UINT32)(mChannelBase - VGA_CHANNEL_SIZE);
  } else {
    Mirror = 0;
    DEBUG ((DEBUG_INFO, "<<Disable VGA transmit>>\n"));
  }

  mChannelReady = Enable;

  Live = (DEBUG_LOG_HEADER *)(UINTN)KRO_DEBUG_LOG_LIVE_ADDRESS;
  if ((Live->Signature == KRO_DEBUG_LOG_SIGNATURE_RECORDING) ||
      (Live->Signature == KRO_DEBUG_LOG_SIGNATURE_CLOSED))
  {
    Live->MirrorAddress = Mirror;
  }

  if (Enable) {
    DEBUG ((DEBUG_INFO, "<<Enable VGA transmit 0x%08X>>\n", Mirror));
  }
}

/**
  PCI I/O installation: when the new function is the display controller,
  takes the frame-buffer base from its BAR0 and, in UEFI boot mode, opens
  the channel again.
**/
STATIC
VOID
EFIAPI
PciIoNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS           Status;
  EFI_HANDLE           Handle;
  UINTN                Size;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  UINT32               Id;
  UINT32               Bar0;

  Size   = sizeof (Handle);
  Status = gBS->LocateHandle (ByRegisterNotify, NULL, mPciIoRegistration, &Size, &Handle);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to locate handle by register %p %r\n", mPciIoRegistration, Status));
    return;
  }

  Status = gBS->HandleProtocol (Handle, &mPciIoProtocolGuid, (VOID **)&PciIo);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to handle pci io protocol %r\n", Status));
    return;
  }

  Id     = 0xFFFFFFFF;
  Status = PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, 0, 1, &Id);
  if (EFI_ERROR (Status) || ((Id & 0xFFFF) != VGA_VENDOR_ID) || ((Id >> 16) != VGA_DEVICE_ID)) {
    return;
  }

  Bar0   = 0;
  Status = PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, 0x10, 1, &Bar0);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to read display BAR0 %r\n", Status));
    return;
  }

  //
  // The low four bits of a memory BAR are its type flags, not address bits.
  //
  Status = PcdSet32S (PcdVgaMemBase, Bar0 & ~(UINT32)0xF);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to set PcdVgaMemBase %r\n", Status));
  }

  UpdateChannelBase ();
  DEBUG ((DEBUG_INFO, "KRO Update MMIO base: 0x%x\n", Bar0));

  if (PcdGet8 (PcdKroBootMode) == 1) {
    EnableChannel (TRUE);
  }

  gBS->CloseEvent (Event);
}

/**
  All drivers connected: in legacy boot mode the channel opens again here.
**/
STATIC
VOID
EFIAPI
AllDriversConnectedNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (PcdGet8 (PcdKroBootMode) == 0) {
    EnableChannel (TRUE);
  }

  gBS->CloseEvent (Event);
}

/**
  The early display hands the device back for PCI enumeration: fetch the
  logo the boot still needs, then close the channel. Stays armed.
**/
STATIC
VOID
EFIAPI
VgaCloseNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  DEBUG ((DEBUG_INFO, "Kro disable transmit\n"));
  VgaPreDownloadLogo ();
  EnableChannel (FALSE);
}

/**
  Creates one protocol-install notification.

  @retval EFI_SUCCESS  The event exists and is registered.
  @retval other        CreateEvent or RegisterProtocolNotify failed (logged).
**/
STATIC
EFI_STATUS
RegisterNotify (
  IN  EFI_GUID          *Protocol,
  IN  EFI_EVENT_NOTIFY  Notify,
  IN  CONST CHAR8       *FailureText,
  OUT VOID              **Registration
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   Event;

  Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, NULL, &Event);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to create event %r\n", Status));
    return Status;
  }

  Status = gBS->RegisterProtocolNotify (Protocol, Event, Registration);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, FailureText, Status));
    gBS->CloseEvent (Event);
  }

  return Status;
}

/**
  Takes the BMC's hand-over words into the platform record: the fast-boot
  word (kept in its slot) and the Kestl tool-disk request (taken once).
**/
STATIC
VOID
VgaInitTmpData (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT32      Word;

  DEBUG ((DEBUG_INFO, "KroVgaInitTmpData --- start\n"));

  Status = VgaReadTempData (FALSE, VGA_SLOT_FAST_BOOT, sizeof (Word), &Word);
  if (!EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "Read fast boot data 0x%08X\n", Word));
    mPlatformHubData->FastBootData = Word;
    mPlatformHubData->FastBootBit0 = (BOOLEAN)(((Word & BIT31) != 0) && ((Word & BIT0) != 0));
    mPlatformHubData->FastBootBit1 = (BOOLEAN)(((Word & BIT31) != 0) && ((Word & BIT1) != 0));
    mPlatformHubData->FastBootBit2 = (BOOLEAN)(((Word & BIT31) != 0) && ((Word & BIT2) != 0));
  }

  Status = VgaReadTempData (TRUE, VGA_SLOT_KESTL_HDBOOT, sizeof (Word), &Word);
  if (!EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "Read kestl hdboot data 0x%08X\n", Word));
    if (Word == VGA_KESTL_HDBOOT_REQUEST) {
      mPlatformHubData->KestlHdBoot = TRUE;
    }
  }
}

/**
  Driver entry: installs the push-file protocol with the channel open and
  reads the BMC's hand-over words.

  @retval EFI_SUCCESS           The protocol is installed.
  @retval EFI_OUT_OF_RESOURCES  The frame buffers could not be allocated.
  @retval other                 The protocol could not be installed.
**/
EFI_STATUS
EFIAPI
VgaBridgeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle;
  VOID        *Registration;

  DEBUG ((DEBUG_INFO, "VgaBridgeEntryPoint --- start\n"));

  mPlatformHubData = GetPlatformHubData ();
  if (mPlatformHubData == NULL) {
    DEBUG ((DEBUG_ERROR, "KRO dxe pub is NULL, now deadloop ...\n"));
    CpuDeadLoop ();
  }

  ZeroMem (mLogoCache, sizeof (mLogoCache));
  mRequestBuffer  = (UINT8 *)AllocateZeroPool (VGA_BUFFER_SIZE);
  mResponseBuffer = (UINT8 *)AllocateZeroPool (VGA_BUFFER_SIZE);
  if ((mRequestBuffer == NULL) || (mResponseBuffer == NULL)) {
    if (mRequestBuffer != NULL) {
      FreePool (mRequestBuffer);
      mRequestBuffer = NULL;
    }

    if (mResponseBuffer != NULL) {
      FreePool (mResponseBuffer);
      mResponseBuffer = NULL;
    }

    DEBUG ((DEBUG_ERROR, "Failed to allocate vga buffer\n"));
    return EFI_OUT_OF_RESOURCES;
  }

  mVgaTransmitProtocol.Transact         = VgaTransact;
  mVgaTransmitProtocol.SendCommand      = VgaSendCommand;
  mVgaTransmitProtocol.DownloadFile     = VgaDownloadFile;
  mVgaTransmitProtocol.PushFile         = VgaPushFile;
  mVgaTransmitProtocol.QueryFile        = VgaQueryFile;
  mVgaTransmitProtocol.GetLogo          = VgaGetLogo;
  mVgaTransmitProtocol.BatchIpmiBegin   = VgaBatchIpmiBegin;
  mVgaTransmitProtocol.BatchIpmiAppend  = VgaBatchIpmiAppend;
  mVgaTransmitProtocol.BatchIpmiExecute = VgaBatchIpmiExecute;
  mVgaTransmitProtocol.ReadTempData     = VgaReadTempData;
  mVgaTransmitProtocol.WriteTempData    = VgaWriteTempData;
  mVgaTransmitProtocol.ClearTempData    = VgaClearTempData;

  //
  // The channel base must be known before the protocol is installed: an
  // install notification (the hub's saved-log upload) may push a file from
  // inside InstallProtocolInterface.
  //
  UpdateChannelBase ();

  Handle = NULL;
  Status = gBS->InstallProtocolInterface (&Handle, &gVgaTransmitProtocolGuid, EFI_NATIVE_INTERFACE, &mVgaTransmitProtocol);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to install vga transmit protocol %r\n", Status));
    return Status;
  }

  Status = RegisterNotify (&mPciIoProtocolGuid, PciIoNotify, "Failed to register pci io protocol notify %r\n", &mPciIoRegistration);
  if (!EFI_ERROR (Status)) {
    Status = RegisterNotify (&mVgaHandBackSignalGuid, VgaCloseNotify, "Failed to register vga close io protocol notify %r\n", &Registration);
  }

  if (!EFI_ERROR (Status)) {
    RegisterNotify (&mAllDriversConnectedGuid, AllDriversConnectedNotify, "Failed to register all drv connect protocol notify %r\n", &Registration);
  }

  DEBUG ((DEBUG_INFO, "Read base:%p  Write base:%p\n", (VOID *)(UINTN)mChannelBase, (VOID *)(UINTN)(mChannelBase + VGA_AREA_SIZE)));

  VgaInitTmpData ();

  DEBUG ((DEBUG_INFO, "VgaBridgeEntryPoint --- finish\n"));
  return EFI_SUCCESS;
}
