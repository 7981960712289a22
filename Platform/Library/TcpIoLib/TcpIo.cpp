/** @file
  TCP I/O library over EFI_TCP4_PROTOCOL.

  A socket is a TCP4 child of the interface's TCP4 service binding, opened
  BY_DRIVER for the caller's image. Every token carries an event at
  TPL_NOTIFY whose notification only sets the matching "done" flag of the
  TCP_IO record; the caller polls the instance and reads the flags.
**/
#include <Uefi.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/Tcp4.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/TcpIoLib.h>
#include <Library/UefiBootServicesTableLib.h>

//
// Socket options of every socket this library creates.
//
#define TCP_IO_TYPE_OF_SERVICE    8
#define TCP_IO_TIME_TO_LIVE       255
#define TCP_IO_BUFFER_SIZE        0x200000
#define TCP_IO_DATA_RETRIES       6
#define TCP_IO_KEEP_ALIVE_PROBES  4

/**
  Notification of every token event: marks the operation done.

  @param[in] Event    The token's event.
  @param[in] Context  The BOOLEAN flag of the TCP_IO record.
**/
STATIC
VOID
EFIAPI
TcpIoTokenDone (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (Context != NULL) {
    *(BOOLEAN *)Context = TRUE;
  }
}

/**
  Creates one token event whose notification sets Flag.

  @retval EFI_SUCCESS  The event exists.
  @return              Errors of CreateEvent.
**/
STATIC
EFI_STATUS
TcpIoCreateTokenEvent (
  IN  BOOLEAN    *Flag,
  OUT EFI_EVENT  *Event
  )
{
  return gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, TcpIoTokenDone, Flag, Event);
}

/**
  Closes an event when it exists and forgets it.
**/
STATIC
VOID
TcpIoCloseTokenEvent (
  IN OUT EFI_EVENT  *Event
  )
{
  if (*Event != NULL) {
    gBS->CloseEvent (*Event);
    *Event = NULL;
  }
}

/**
  The TCP4 service binding of Controller, or NULL.
**/
STATIC
EFI_SERVICE_BINDING_PROTOCOL *
TcpIoServiceBinding (
  IN EFI_HANDLE  Image,
  IN EFI_HANDLE  Controller
  )
{
  EFI_STATUS                    Status;
  EFI_SERVICE_BINDING_PROTOCOL  *Sb;

  Sb     = NULL;
  Status = gBS->OpenProtocol (
                  Controller,
                  &gEfiTcp4ServiceBindingProtocolGuid,
                  (VOID **)&Sb,
                  Image,
                  Controller,
                  EFI_OPEN_PROTOCOL_GET_PROTOCOL
                  );
  if (EFI_ERROR (Status)) {
    return NULL;
  }

  return Sb;
}

/**
  Creates a TCP4 child on Controller, opens it, configures it from
  ConfigData (with the library's default socket options; a non-zero
  gateway becomes the default route) and creates the token events. The
  receive and transmit tokens get their data records (RxData, TxData) here.

  @param[in]  Image       The image that owns the socket.
  @param[in]  Controller  The interface handle (TCP4 service binding).
  @param[in]  TcpVersion  TCP_VERSION_4.
  @param[in]  ConfigData  Addresses, ports and the active flag.
  @param[out] TcpIo       The socket record.

  @retval EFI_SUCCESS            TcpIo is ready.
  @retval EFI_UNSUPPORTED        TcpVersion is not 4.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL.
  @retval EFI_OUT_OF_RESOURCES   No memory for the data records.
  @retval others                 From the TCP4 driver; nothing is left behind.
**/
EFI_STATUS
EFIAPI
TcpIoCreateSocket (
  IN EFI_HANDLE          Image,
  IN EFI_HANDLE          Controller,
  IN UINT8               TcpVersion,
  IN TCP_IO_CONFIG_DATA  *ConfigData,
  OUT TCP_IO             *TcpIo
  )
{
  EFI_STATUS                    Status;
  EFI_SERVICE_BINDING_PROTOCOL  *Sb;
  EFI_TCP4_PROTOCOL             *Tcp4;
  EFI_TCP4_CONFIG_DATA          Tcp4Config;
  EFI_TCP4_OPTION               Option;
  TCP4_IO_CONFIG_DATA           *Cfg;
  EFI_IPv4_ADDRESS              Zero;

  if ((Image == NULL) || (Controller == NULL) || (ConfigData == NULL) || (TcpIo == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (TcpVersion != TCP_VERSION_4) {
    return EFI_UNSUPPORTED;
  }

  ZeroMem (TcpIo, sizeof (TCP_IO));
  TcpIo->TcpVersion = TcpVersion;
  TcpIo->Image      = Image;
  TcpIo->Controller = Controller;

  Sb = TcpIoServiceBinding (Image, Controller);
  if (Sb == NULL) {
    return EFI_UNSUPPORTED;
  }

  Status = Sb->CreateChild (Sb, &TcpIo->Handle);
  if (EFI_ERROR (Status)) {
    TcpIo->Handle = NULL;
    return Status;
  }

  Tcp4   = NULL;
  Status = gBS->OpenProtocol (
                  TcpIo->Handle,
                  &gEfiTcp4ProtocolGuid,
                  (VOID **)&Tcp4,
                  Image,
                  Controller,
                  EFI_OPEN_PROTOCOL_BY_DRIVER
                  );
  if (EFI_ERROR (Status) || (Tcp4 == NULL)) {
    Sb->DestroyChild (Sb, TcpIo->Handle);
    TcpIo->Handle = NULL;
    return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
  }

  TcpIo->Tcp.Tcp4 = Tcp4;

  Cfg = &ConfigData->Tcp4IoConfigData;
  ZeroMem (&Option, sizeof (Option));
  Option.ReceiveBufferSize      = TCP_IO_BUFFER_SIZE;
  Option.SendBufferSize         = TCP_IO_BUFFER_SIZE;
  Option.DataRetries            = TCP_IO_DATA_RETRIES;
  Option.KeepAliveProbes        = TCP_IO_KEEP_ALIVE_PROBES;
  Option.EnableNagle            = FALSE;
  Option.EnableTimeStamp        = FALSE;
  Option.EnableWindowScaling    = TRUE;
  Option.EnableSelectiveAck     = FALSE;
  Option.EnablePathMtuDiscovery = FALSE;

  ZeroMem (&Tcp4Config, sizeof (Tcp4Config));
  Tcp4Config.TypeOfService                 = TCP_IO_TYPE_OF_SERVICE;
  Tcp4Config.TimeToLive                    = TCP_IO_TIME_TO_LIVE;
  Tcp4Config.AccessPoint.UseDefaultAddress = FALSE;
  CopyMem (&Tcp4Config.AccessPoint.StationAddress, &Cfg->LocalIp, sizeof (EFI_IPv4_ADDRESS));
  CopyMem (&Tcp4Config.AccessPoint.SubnetMask, &Cfg->SubnetMask, sizeof (EFI_IPv4_ADDRESS));
  Tcp4Config.AccessPoint.StationPort = Cfg->StationPort;
  CopyMem (&Tcp4Config.AccessPoint.RemoteAddress, &Cfg->RemoteIp, sizeof (EFI_IPv4_ADDRESS));
  Tcp4Config.AccessPoint.RemotePort = Cfg->RemotePort;
  Tcp4Config.AccessPoint.ActiveFlag = Cfg->ActiveFlag;
  Tcp4Config.ControlOption          = &Option;

  Status = Tcp4->Configure (Tcp4, &Tcp4Config);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  ZeroMem (&Zero, sizeof (Zero));
  if (!IsZeroBuffer (&Cfg->Gateway, sizeof (EFI_IPv4_ADDRESS))) {
    Status = Tcp4->Routes (Tcp4, FALSE, &Zero, &Zero, &Cfg->Gateway);
    if (EFI_ERROR (Status)) {
      goto ON_ERROR;
    }
  }

  Status = TcpIoCreateTokenEvent (&TcpIo->IsConnDone, &TcpIo->ConnToken.Tcp4Token.CompletionToken.Event);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  Status = TcpIoCreateTokenEvent (&TcpIo->IsListenDone, &TcpIo->ListenToken.Tcp4Token.CompletionToken.Event);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  Status = TcpIoCreateTokenEvent (&TcpIo->IsTxDone, &TcpIo->TxToken.Tcp4Token.CompletionToken.Event);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  Status = TcpIoCreateTokenEvent (&TcpIo->IsRxDone, &TcpIo->RxToken.Tcp4Token.CompletionToken.Event);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  Status = TcpIoCreateTokenEvent (&TcpIo->IsCloseDone, &TcpIo->CloseToken.Tcp4Token.CompletionToken.Event);
  if (EFI_ERROR (Status)) {
    goto ON_ERROR;
  }

  TcpIo->RxToken.Tcp4Token.Packet.RxData = (EFI_TCP4_RECEIVE_DATA *)AllocateZeroPool (sizeof (EFI_TCP4_RECEIVE_DATA));
  TcpIo->TxToken.Tcp4Token.Packet.TxData = (EFI_TCP4_TRANSMIT_DATA *)AllocateZeroPool (sizeof (EFI_TCP4_TRANSMIT_DATA));
  if ((TcpIo->RxToken.Tcp4Token.Packet.RxData == NULL) || (TcpIo->TxToken.Tcp4Token.Packet.TxData == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
    goto ON_ERROR;
  }

  return EFI_SUCCESS;

ON_ERROR:
  TcpIoDestroySocket (TcpIo);
  return Status;
}

/**
  Closes the events, frees the data records, closes the protocols and
  destroys the TCP4 child (and an accepted child, if any).

  @param[in] TcpIo  The socket record (NULL is ignored).
**/
VOID
EFIAPI
TcpIoDestroySocket (
  IN TCP_IO  *TcpIo
  )
{
  EFI_SERVICE_BINDING_PROTOCOL  *Sb;
  EFI_HANDLE                    NewChild;

  if (TcpIo == NULL) {
    return;
  }

  TcpIoCloseTokenEvent (&TcpIo->ConnToken.Tcp4Token.CompletionToken.Event);
  TcpIoCloseTokenEvent (&TcpIo->ListenToken.Tcp4Token.CompletionToken.Event);
  TcpIoCloseTokenEvent (&TcpIo->TxToken.Tcp4Token.CompletionToken.Event);
  TcpIoCloseTokenEvent (&TcpIo->RxToken.Tcp4Token.CompletionToken.Event);
  TcpIoCloseTokenEvent (&TcpIo->CloseToken.Tcp4Token.CompletionToken.Event);

  if (TcpIo->RxToken.Tcp4Token.Packet.RxData != NULL) {
    FreePool (TcpIo->RxToken.Tcp4Token.Packet.RxData);
    TcpIo->RxToken.Tcp4Token.Packet.RxData = NULL;
  }

  if (TcpIo->TxToken.Tcp4Token.Packet.TxData != NULL) {
    FreePool (TcpIo->TxToken.Tcp4Token.Packet.TxData);
    TcpIo->TxToken.Tcp4Token.Packet.TxData = NULL;
  }

  Sb = NULL;
  if (TcpIo->Controller != NULL) {
    Sb = TcpIoServiceBinding (TcpIo->Image, TcpIo->Controller);
  }

  //
  // The accepted connection, when one was handed out.
  //
  NewChild = TcpIo->ListenToken.Tcp4Token.NewChildHandle;
  if (TcpIo->IsListenDone && (NewChild != NULL)) {
    gBS->CloseProtocol (NewChild, &gEfiTcp4ProtocolGuid, TcpIo->Image, TcpIo->Controller);
    if (Sb != NULL) {
      Sb->DestroyChild (Sb, NewChild);
    }
  }

  TcpIo->ListenToken.Tcp4Token.NewChildHandle = NULL;
  TcpIo->NewTcp.Tcp4                          = NULL;

  if (TcpIo->Handle != NULL) {
    gBS->CloseProtocol (TcpIo->Handle, &gEfiTcp4ProtocolGuid, TcpIo->Image, TcpIo->Controller);
    if (Sb != NULL) {
      Sb->DestroyChild (Sb, TcpIo->Handle);
    }

    TcpIo->Handle = NULL;
  }

  TcpIo->Tcp.Tcp4 = NULL;
}

/**
  Aborts the connection (close with AbortOnClose) and polls until the close
  completes.

  @param[in, out] TcpIo  The socket record.
**/
VOID
EFIAPI
TcpIoReset (
  IN OUT TCP_IO  *TcpIo
  )
{
  EFI_STATUS         Status;
  EFI_TCP4_PROTOCOL  *Tcp4;

  if ((TcpIo == NULL) || (TcpIo->Tcp.Tcp4 == NULL)) {
    return;
  }

  Tcp4                                      = TcpIo->Tcp.Tcp4;
  TcpIo->CloseToken.Tcp4Token.AbortOnClose = TRUE;
  TcpIo->IsCloseDone                        = FALSE;

  Status = Tcp4->Close (Tcp4, &TcpIo->CloseToken.Tcp4Token);
  if (EFI_ERROR (Status)) {
    return;
  }

  while (!TcpIo->IsCloseDone) {
    Tcp4->Poll (Tcp4);
  }
}

/**
  Sends the data of Packet on the connection (NewTcp when a connection was
  accepted, else Tcp) and polls until the transmit completes.

  @param[in] TcpIo   The socket record.
  @param[in] Packet  The data; its fragments are sent in order.

  @retval EFI_SUCCESS            All data sent.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL or the packet is empty.
  @retval EFI_OUT_OF_RESOURCES   No memory for the fragment table.
  @retval others                 The transmit or its completion failed.
**/
EFI_STATUS
EFIAPI
TcpIoTransmit (
  IN TCP_IO   *TcpIo,
  IN NET_BUF  *Packet
  )
{
  EFI_STATUS              Status;
  EFI_TCP4_PROTOCOL       *Tcp4;
  EFI_TCP4_TRANSMIT_DATA  *Data;
  EFI_TCP4_TRANSMIT_DATA  *Saved;
  NET_FRAGMENT            *Fragments;
  UINT32                  Count;
  UINT32                  Index;

  if ((TcpIo == NULL) || (Packet == NULL) || (Packet->TotalSize == 0) || (Packet->BlockOpNum == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  if (TcpIo->TcpVersion != TCP_VERSION_4) {
    return EFI_UNSUPPORTED;
  }

  Tcp4 = TcpIo->IsListenDone ? TcpIo->NewTcp.Tcp4 : TcpIo->Tcp.Tcp4;
  if (Tcp4 == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Count     = Packet->BlockOpNum;
  Fragments = (NET_FRAGMENT *)AllocatePool (Count * sizeof (NET_FRAGMENT));
  Data      = (EFI_TCP4_TRANSMIT_DATA *)AllocateZeroPool (
                                          sizeof (EFI_TCP4_TRANSMIT_DATA) +
                                          (Count - 1) * sizeof (EFI_TCP4_FRAGMENT_DATA)
                                          );
  if ((Fragments == NULL) || (Data == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
    goto ON_EXIT;
  }

  Status = NetbufBuildExt (Packet, Fragments, &Count);
  if (EFI_ERROR (Status)) {
    goto ON_EXIT;
  }

  Data->Push          = TRUE;
  Data->Urgent        = FALSE;
  Data->DataLength    = Packet->TotalSize;
  Data->FragmentCount = Count;
  for (Index = 0; Index < Count; Index++) {
    Data->FragmentTable[Index].FragmentLength = Fragments[Index].Len;
    Data->FragmentTable[Index].FragmentBuffer = Fragments[Index].Bulk;
  }

  Saved                                   = TcpIo->TxToken.Tcp4Token.Packet.TxData;
  TcpIo->TxToken.Tcp4Token.Packet.TxData = Data;
  TcpIo->IsTxDone                         = FALSE;

  Status = Tcp4->Transmit (Tcp4, &TcpIo->TxToken.Tcp4Token);
  if (!EFI_ERROR (Status)) {
    while (!TcpIo->IsTxDone) {
      Tcp4->Poll (Tcp4);
    }

    TcpIo->IsTxDone = FALSE;
    Status          = TcpIo->TxToken.Tcp4Token.CompletionToken.Status;
  }

  TcpIo->TxToken.Tcp4Token.Packet.TxData = Saved;

ON_EXIT:
  if (Fragments != NULL) {
    FreePool (Fragments);
  }

  if (Data != NULL) {
    FreePool (Data);
  }

  return Status;
}
