/** @file
  Orvik TCP connection layer: accepting a connection while running the
  deferred jobs, receiving a request until it is complete, receiving an
  upload body of known size, transmitting responses and closing.

  Every wait polls the TCP4 instance; none has a time-out. The waits for a
  connection and for received data also end when gOrvikStop is set.
**/
#include "Orvik.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>

/**
  The instance that receives, transmits and closes: the accepted
  connection once the listen token completed, else the socket itself.
**/
STATIC
EFI_TCP4_PROTOCOL *
OrvikActiveTcp (
  IN TCP_IO  *TcpIo
  )
{
  return TcpIo->IsListenDone ? TcpIo->NewTcp.Tcp4 : TcpIo->Tcp.Tcp4;
}

/**
  Searches Length bytes of Data for Pattern (NUL bytes in Data allowed).

  @return The first match, or NULL.
**/
STATIC
CONST UINT8 *
OrvikFindBytes (
  IN CONST UINT8  *Data,
  IN UINTN        Length,
  IN CONST CHAR8  *Pattern
  )
{
  UINTN  PatternLength;
  UINTN  Index;

  PatternLength = AsciiStrLen (Pattern);
  if ((PatternLength == 0) || (Length < PatternLength)) {
    return NULL;
  }

  for (Index = 0; Index + PatternLength <= Length; Index++) {
    if ((Data[Index] == (UINT8)Pattern[0]) && (CompareMem (Data + Index, Pattern, PatternLength) == 0)) {
      return Data + Index;
    }
  }

  return NULL;
}

/**
  Tells whether the bytes received so far form a whole request.

  Every request needs the end of its header block. A JSON method request is
  complete once its body holds at least one '{' and as many '}' (plain
  counting); an upload once the file part's header has ended; anything
  else with its header block.
**/
STATIC
BOOLEAN
OrvikRequestComplete (
  IN CONST UINT8  *Data,
  IN UINTN        Length
  )
{
  CONST UINT8  *HeaderEnd;
  CONST UINT8  *Body;
  CONST UINT8  *End;
  UINTN        Open;
  UINTN        Close;

  HeaderEnd = OrvikFindBytes (Data, Length, "\r\n\r\n");
  if (HeaderEnd == NULL) {
    return FALSE;
  }

  if (OrvikFindBytes (Data, Length, "/orvik/json") != NULL) {
    Body  = HeaderEnd + 4;
    End   = Data + Length;
    Open  = 0;
    Close = 0;
    for ( ; Body < End; Body++) {
      if (*Body == '{') {
        Open++;
      } else if (*Body == '}') {
        Close++;
      }
    }

    return (BOOLEAN)((Open > 0) && (Open == Close));
  }

  if (OrvikFindBytes (Data, Length, "/upload/") != NULL) {
    return (BOOLEAN)(OrvikFindBytes (Data, Length, "application/octet-stream\r\n\r\n") != NULL);
  }

  return TRUE;
}

/**
  One receive into Buffer: posts the receive token with a single fragment
  of Room bytes and polls until it completes or the stop flag is set.

  @param[in]  TcpIo      The socket.
  @param[in]  Active     The instance to receive on.
  @param[in]  Buffer     Where the data goes.
  @param[in]  Room       Bytes free at Buffer.
  @param[out] Delivered  Bytes the receive delivered (0 when the stop flag
                         ended the wait).

  @retval EFI_SUCCESS  Data arrived, or the stop flag ended the wait.
  @retval others       The receive or its completion failed.
**/
STATIC
EFI_STATUS
OrvikReceiveOnce (
  IN  TCP_IO             *TcpIo,
  IN  EFI_TCP4_PROTOCOL  *Active,
  IN  UINT8              *Buffer,
  IN  UINT32             Room,
  OUT UINT32             *Delivered
  )
{
  EFI_STATUS             Status;
  EFI_TCP4_RECEIVE_DATA  *RxData;

  *Delivered = 0;
  RxData     = TcpIo->RxToken.Tcp4Token.Packet.RxData;

  //
  // A TCP4 receive of no bytes is refused as an invalid parameter; a full
  // buffer ends the connection that way without asking the driver.
  //
  if (Room == 0) {
    Status = EFI_INVALID_PARAMETER;
    OrvikLog (ORVIK_TCE, "[TCE] TCP4 receive error %r\r\n", Status);
    return Status;
  }

  RxData->UrgentFlag                      = FALSE;
  RxData->DataLength                      = Room;
  RxData->FragmentCount                   = 1;
  RxData->FragmentTable[0].FragmentLength = Room;
  RxData->FragmentTable[0].FragmentBuffer = Buffer;

  Status = Active->Receive (Active, &TcpIo->RxToken.Tcp4Token);
  if (EFI_ERROR (Status)) {
    OrvikLog (ORVIK_TCE, "[TCE] TCP4 receive error %r\r\n", Status);
    return Status;
  }

  while (!TcpIo->IsRxDone && !gOrvikStop) {
    Active->Poll (Active);
  }

  if (!TcpIo->IsRxDone) {
    //
    // Stopped while the receive is still posted; the close that follows
    // cancels it. Nothing was delivered.
    //
    return EFI_SUCCESS;
  }

  Status          = TcpIo->RxToken.Tcp4Token.CompletionToken.Status;
  TcpIo->IsRxDone = FALSE;
  if (EFI_ERROR (Status)) {
    OrvikLog (ORVIK_TCE, "[TCE] TCP4 CompletionToken error %r\r\n", Status);
    return Status;
  }

  *Delivered = RxData->FragmentTable[0].FragmentLength;
  return EFI_SUCCESS;
}

/**
  Receives one request into Buffer until it is complete (see
  OrvikRequestComplete), at most ORVIK_RECV_MAX bytes.

  @param[in]  TcpIo   The socket with an accepted connection.
  @param[in]  Buffer  ORVIK_RECV_BUFFER_SIZE bytes.
  @param[out] Count   Bytes received.

  @retval EFI_SUCCESS            The request is complete, or the stop flag
                                 ended the receive (Count may be 0).
  @retval EFI_INVALID_PARAMETER  No socket or no receive record, or the
                                 buffer is full.
  @retval EFI_DEVICE_ERROR       No active instance.
  @retval others                 The receive failed.
**/
STATIC
EFI_STATUS
KroTcpIoReceive (
  IN  TCP_IO  *TcpIo,
  IN  UINT8   *Buffer,
  OUT UINTN   *Count
  )
{
  EFI_STATUS         Status;
  EFI_TCP4_PROTOCOL  *Active;
  UINT8              *Pos;
  UINT32             Room;
  UINT32             Delivered;

  *Count = 0;
  if ((TcpIo == NULL) || (TcpIo->Tcp.Tcp4 == NULL) || (TcpIo->RxToken.Tcp4Token.Packet.RxData == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Active = OrvikActiveTcp (TcpIo);
  if (Active == NULL) {
    return EFI_DEVICE_ERROR;
  }

  if (gOrvikStop) {
    return EFI_SUCCESS;
  }

  Pos  = Buffer;
  Room = ORVIK_RECV_MAX;
  for ( ; ;) {
    Status = OrvikReceiveOnce (TcpIo, Active, Pos, Room, &Delivered);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    *Count += Delivered;
    if (OrvikRequestComplete (Buffer, *Count)) {
      return EFI_SUCCESS;
    }

    OrvikLog (ORVIK_TCE, "[TCE] %u Not Finished\r\n", (UINT32)*Count);
    if (gOrvikStop) {
      return EFI_SUCCESS;
    }

    Room -= Delivered;
    Pos  += Delivered;
  }
}

/**
  Receives exactly Size bytes into Buffer (an upload body).

  @param[in]  TcpIo     The socket with an accepted connection.
  @param[in]  Size      Bytes expected.
  @param[in]  Buffer    Size bytes.
  @param[out] Received  Bytes received.

  @retval EFI_SUCCESS            All bytes arrived, or the stop flag ended
                                 the receive (*Received tells how many).
  @retval EFI_INVALID_PARAMETER  No socket, buffer or receive record.
  @retval EFI_DEVICE_ERROR       No active instance.
  @retval others                 The receive failed.
**/
EFI_STATUS
KroTcpIoReceiveFile (
  IN  TCP_IO  *TcpIo,
  IN  UINTN   Size,
  IN  UINT8   *Buffer,
  OUT UINTN   *Received
  )
{
  EFI_STATUS         Status;
  EFI_TCP4_PROTOCOL  *Active;
  UINTN              Left;
  UINT32             Room;
  UINT32             Delivered;

  if ((TcpIo == NULL) || (TcpIo->Tcp.Tcp4 == NULL) || (Buffer == NULL) || (Received == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *Received = 0;
  if (TcpIo->RxToken.Tcp4Token.Packet.RxData == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Active = OrvikActiveTcp (TcpIo);
  if (Active == NULL) {
    return EFI_DEVICE_ERROR;
  }

  while (!gOrvikStop && (*Received < Size)) {
    Left   = Size - *Received;
    Room   = (Left > MAX_UINT32) ? MAX_UINT32 : (UINT32)Left;
    Status = OrvikReceiveOnce (TcpIo, Active, Buffer + *Received, Room, &Delivered);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    *Received += Delivered;
  }

  return EFI_SUCCESS;
}

/**
  Closes the accepted connection gracefully and releases its instance.
**/
VOID
KroTcpIoClose (
  IN TCP_IO  *TcpIo
  )
{
  EFI_STATUS         Status;
  EFI_TCP4_PROTOCOL  *NewTcp;

  OrvikLog (ORVIK_TCE, "[TCE] KroTcpIoClose socket\r\n");
  if (TcpIo == NULL) {
    return;
  }

  TcpIo->IsCloseDone                       = FALSE;
  TcpIo->CloseToken.Tcp4Token.AbortOnClose = FALSE;

  NewTcp = TcpIo->NewTcp.Tcp4;
  if (NewTcp == NULL) {
    return;
  }

  Status = NewTcp->Close (NewTcp, &TcpIo->CloseToken.Tcp4Token);
  if (!EFI_ERROR (Status)) {
    while (!TcpIo->IsCloseDone) {
      NewTcp->Poll (NewTcp);
    }
  }

  //
  // A close that fails finds the connection already gone; the instance is
  // released either way so no accepted child stays open.
  //
  NewTcp->Configure (NewTcp, NULL);
  if (TcpIo->ListenToken.Tcp4Token.NewChildHandle != NULL) {
    gBS->CloseProtocol (
           TcpIo->ListenToken.Tcp4Token.NewChildHandle,
           &gEfiTcp4ProtocolGuid,
           TcpIo->Image,
           TcpIo->Controller
           );
  }

  TcpIo->NewTcp.Tcp4 = NULL;
}

/**
  Waits for a connection on the listening socket, running the deferred
  jobs between polls.

  @retval EFI_SUCCESS  A connection is in NewTcp.
  @retval EFI_ABORTED  The stop flag ended the wait.
  @retval others       From the TCP4 driver or OpenProtocol.
**/
EFI_STATUS
KroTcpIoAccept (
  IN TCP_IO  *TcpIo
  )
{
  EFI_STATUS         Status;
  EFI_TCP4_PROTOCOL  *Tcp;

  ASSERT (TcpIo);
  if ((TcpIo == NULL) || (TcpIo->Tcp.Tcp4 == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Tcp                 = TcpIo->Tcp.Tcp4;
  TcpIo->IsListenDone = FALSE;
  Status              = Tcp->Accept (Tcp, &TcpIo->ListenToken.Tcp4Token);
  if (EFI_ERROR (Status)) {
    OrvikLog (ORVIK_DIG, "[DIG] TCP4 accept failed %r\r\n\r\n", Status);
    return Status;
  }

  while (!TcpIo->IsListenDone && !gOrvikStop) {
    OrvikRunPendingUpdate ();
    OrvikRunPendingBmcReset ();
    OrvikRunPendingHiiDump ();
    Tcp->Poll (Tcp);
  }

  if (!TcpIo->IsListenDone) {
    return EFI_ABORTED;
  }

  Status = TcpIo->ListenToken.Tcp4Token.CompletionToken.Status;
  if (EFI_ERROR (Status)) {
    return Status;
  }

  return gBS->OpenProtocol (
                TcpIo->ListenToken.Tcp4Token.NewChildHandle,
                &gEfiTcp4ProtocolGuid,
                (VOID **)&TcpIo->NewTcp.Tcp4,
                TcpIo->Image,
                TcpIo->Controller,
                EFI_OPEN_PROTOCOL_BY_DRIVER
                );
}

/**
  Serves an accepted connection: receive, parse, route, repeat, until a
  receive fails or the stop flag is set.

  @retval EFI_OUT_OF_RESOURCES  No receive buffer (the connection is left
                                as it is).
  @retval EFI_SUCCESS           The connection ended.
**/
EFI_STATUS
OrvikServeConnection (
  IN TCP_IO  *TcpIo
  )
{
  EFI_STATUS          Status;
  UINT8               *Buffer;
  UINTN               Count;
  ORVIK_HTTP_REQUEST  *Request;

  Buffer = (UINT8 *)AllocateZeroPool (ORVIK_RECV_BUFFER_SIZE);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  for ( ; ;) {
    if (gOrvikStop) {
      break;
    }

    OrvikLog (ORVIK_TCE, "[TCE] Now KroTcpIoReceive ...\r\n");
    Count  = 0;
    Status = KroTcpIoReceive (TcpIo, Buffer, &Count);
    OrvikLog (ORVIK_TCE, "[TCE] KroTcpIoReceive %r %u\r\n", Status, (UINT32)Count);

    if (!EFI_ERROR (Status) && (Count != 0) && !gOrvikStop) {
      Buffer[Count] = 0;
      Request       = OrvikParseHttpRequest ((CHAR8 *)Buffer);
      if (Request != NULL) {
        Request->Connection = TcpIo;
        Request->RecvBuffer = (CHAR8 *)Buffer;
        Request->RecvLength = Count;
        OrvikProcRequest (Request);
        OrvikFreeHttpRequest (Request);
      }

      continue;
    }

    KroTcpIoClose (TcpIo);
    if (EFI_ERROR (Status)) {
      break;
    }
  }

  FreePool (Buffer);
  return EFI_SUCCESS;
}

/**
  Free callback of the response buffers: the caller owns the fragments.
**/
STATIC
VOID
EFIAPI
OrvikNetbufNoFree (
  IN VOID  *Arg
  )
{
}

/**
  Sends a response as one fragment (Body NULL or empty) or as header and
  body fragments, without copying either.

  @retval EFI_SUCCESS           Sent.
  @retval EFI_OUT_OF_RESOURCES  No network buffer.
  @retval others                From the transmit.
**/
EFI_STATUS
OrvikTcpIoSend (
  IN TCP_IO          *TcpIo,
  IN CONST VOID      *Head,
  IN UINTN           HeadLength,
  IN CONST VOID      *Body OPTIONAL,
  IN UINTN           BodyLength
  )
{
  EFI_STATUS    Status;
  NET_FRAGMENT  Fragments[2];
  UINT32        FragmentCount;
  NET_BUF       *Packet;

  if ((TcpIo == NULL) || (Head == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Fragments[0].Len  = (UINT32)HeadLength;
  Fragments[0].Bulk = (UINT8 *)Head;
  FragmentCount     = 1;
  if ((Body != NULL) && (BodyLength != 0)) {
    Fragments[1].Len  = (UINT32)BodyLength;
    Fragments[1].Bulk = (UINT8 *)Body;
    FragmentCount     = 2;
  }

  Packet = NetbufFromExt (Fragments, FragmentCount, 0, 0, OrvikNetbufNoFree, NULL);
  if (Packet == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = TcpIoTransmit (TcpIo, Packet);
  NetbufFree (Packet);
  return Status;
}
