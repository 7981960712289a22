/** @file
  Orvik TCP connection layer: accepting a connection while running the
  deferred jobs, receiving a request until it is complete, receiving an
  upload body of known size, transmitting responses and closing.

  Every wait polls the TCP4 instance. The waits for a connection, for
  received data and for a transmit also end when gOrvikStop is set; a
  transmit that makes no progress for ORVIK_TX_STALL_SECONDS ends the
  connection. A token that is still posted when a wait ends is cancelled
  before the wait returns, so the driver never writes into (or reads from)
  a buffer the caller goes on to free.
**/
#include "Orvik.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>

//
// A response goes out in pieces of at most this size, each its own
// transmit token; a piece that cannot be sent within the stall time means
// the client does not read, and the connection ends.
//
#define ORVIK_TX_PIECE_SIZE     0x40000
#define ORVIK_TX_STALL_SECONDS  10

#define ORVIK_JSON_TARGET     "/orvik/json"
#define ORVIK_UPLOAD_TARGET   "/upload/"
#define ORVIK_UPLOAD_MARK     "application/octet-stream\r\n\r\n"

//
// Set when a transmit on the current connection failed or stalled: the
// connection ends after the request being answered.
//
STATIC BOOLEAN  mOrvikConnectionFailed;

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
  Reads the Content-Length field of a header block (name in any case).

  @param[in]  Head    The header block.
  @param[in]  Length  Its length.
  @param[out] Value   The decimal value.

  @retval TRUE   The field is there with a value that fits a UINTN.
  @retval FALSE  No such field, or no usable value.
**/
STATIC
BOOLEAN
OrvikContentLength (
  IN  CONST UINT8  *Head,
  IN  UINTN        Length,
  OUT UINTN        *Value
  )
{
  STATIC CONST CHAR8  Name[] = "\r\ncontent-length:";
  UINTN               NameLength;
  UINTN               Index;
  UINTN               Char;
  UINT8               Byte;
  CONST UINT8         *Pos;
  CONST UINT8         *End;

  NameLength = sizeof (Name) - 1;
  End        = Head + Length;
  for (Index = 0; Index + NameLength <= Length; Index++) {
    for (Char = 0; Char < NameLength; Char++) {
      Byte = Head[Index + Char];
      if ((Byte >= 'A') && (Byte <= 'Z')) {
        Byte = (UINT8)(Byte - 'A' + 'a');
      }

      if (Byte != (UINT8)Name[Char]) {
        break;
      }
    }

    if (Char < NameLength) {
      continue;
    }

    Pos = Head + Index + NameLength;
    while ((Pos < End) && ((*Pos == ' ') || (*Pos == '\t'))) {
      Pos++;
    }

    if ((Pos == End) || (*Pos < '0') || (*Pos > '9')) {
      return FALSE;
    }

    *Value = 0;
    for ( ; (Pos < End) && (*Pos >= '0') && (*Pos <= '9'); Pos++) {
      if (*Value > (MAX_UINTN - 9) / 10) {
        return FALSE;
      }

      *Value = *Value * 10 + (UINTN)(*Pos - '0');
    }

    return TRUE;
  }

  return FALSE;
}

/**
  Length of the request at the start of Data once it is complete, else 0.

  Every request needs the end of its header block. What else it needs is
  decided by its target (as the parser reads the request line of the header
  block), never by text elsewhere in the data:
  - a JSON method request ("/orvik/json") is complete when its body holds
    at least one '{' and as many '}' (plain counting); the body is the
    Content-Length bytes after the header block when the field is given,
    else everything received after it;
  - an upload ("/upload/") is complete once the file part's header has
    ended, and takes all bytes received so far (the upload handler tells
    afterwards how many were its own);
  - anything else ends with its header block.

  @param[in] Data    Received bytes, NUL-terminated at Length (the
                     terminator is written to temporarily).
  @param[in] Length  Number of bytes.
**/
STATIC
UINTN
OrvikRequestLength (
  IN UINT8  *Data,
  IN UINTN  Length
  )
{
  UINT8   *HeaderEnd;
  UINT8   *Body;
  UINT8   *End;
  UINT8   *Scan;
  UINTN   BodyLength;
  UINTN   Open;
  UINTN   Close;
  UINT32  Method;
  CHAR8   Url[ORVIK_URL_SIZE];
  CHAR8   *Http;
  CHAR8   *Query;
  BOOLEAN HasTarget;

  HeaderEnd = (UINT8 *)OrvikFindBytes (Data, Length, "\r\n\r\n");
  if (HeaderEnd == NULL) {
    return 0;
  }

  *HeaderEnd = 0;
  HasTarget  = (BOOLEAN)!EFI_ERROR (OrvikHttpRequestLine ((CHAR8 *)Data, &Method, Url, &Http));
  *HeaderEnd = '\r';
  if (HasTarget) {
    Query = AsciiStrStr (Url, "?");
    if (Query != NULL) {
      *Query = 0;
    }
  }

  if (HasTarget && (AsciiStrStr (Url, ORVIK_JSON_TARGET) != NULL)) {
    Body = HeaderEnd + 4;
    End  = Data + Length;
    if (OrvikContentLength (Data, (UINTN)(HeaderEnd + 2 - Data), &BodyLength)) {
      if ((UINTN)(End - Body) < BodyLength) {
        return 0;
      }

      End = Body + BodyLength;
    }

    Open  = 0;
    Close = 0;
    for (Scan = Body; Scan < End; Scan++) {
      if (*Scan == '{') {
        Open++;
      } else if (*Scan == '}') {
        Close++;
      }
    }

    return ((Open > 0) && (Open == Close)) ? (UINTN)(End - Data) : 0;
  }

  if (HasTarget && (AsciiStrStr (Url, ORVIK_UPLOAD_TARGET) != NULL)) {
    return (OrvikFindBytes (Data, Length, ORVIK_UPLOAD_MARK) != NULL) ? Length : 0;
  }

  return (UINTN)(HeaderEnd + 4 - Data);
}

/**
  Gives up a token that is still posted: cancels it, or, where the driver
  cannot cancel it, resets the instance, which ends every token. Either way
  the driver no longer holds the token or its buffers afterwards.

  @param[in]     Active  The instance the token was posted on.
  @param[in]     Token   The token.
  @param[in,out] Done    The token's "done" flag; cleared on return.
**/
STATIC
VOID
OrvikCancelToken (
  IN     EFI_TCP4_PROTOCOL          *Active,
  IN     EFI_TCP4_COMPLETION_TOKEN  *Token,
  IN OUT BOOLEAN                    *Done
  )
{
  EFI_STATUS  Status;

  Status = Active->Cancel (Active, Token);
  if (EFI_ERROR (Status) && !*Done) {
    Active->Configure (Active, NULL);
  }

  *Done = FALSE;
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
    // Stopped while the receive is still posted: take it back before the
    // caller may free Buffer. Whatever it got is dropped.
    //
    OrvikCancelToken (Active, &TcpIo->RxToken.Tcp4Token.CompletionToken, &TcpIo->IsRxDone);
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
  Receives until the bytes at the start of Buffer hold one complete request
  (see OrvikRequestLength), at most ORVIK_RECV_MAX bytes in all. Bytes left
  over from the previous request count first; they may already hold the
  next request whole.

  @param[in]     TcpIo          The socket with an accepted connection.
  @param[in]     Buffer         ORVIK_RECV_BUFFER_SIZE bytes.
  @param[in,out] Count          Bytes in Buffer (in: left over).
  @param[out]    RequestLength  Length of the complete request, or 0.

  @retval EFI_SUCCESS            The request is complete, or the stop flag
                                 ended the receive (RequestLength 0).
  @retval EFI_INVALID_PARAMETER  No socket or no receive record, or the
                                 buffer is full.
  @retval EFI_DEVICE_ERROR       No active instance.
  @retval others                 The receive failed.
**/
STATIC
EFI_STATUS
KroTcpIoReceive (
  IN     TCP_IO  *TcpIo,
  IN     UINT8   *Buffer,
  IN OUT UINTN   *Count,
  OUT    UINTN   *RequestLength
  )
{
  EFI_STATUS         Status;
  EFI_TCP4_PROTOCOL  *Active;
  UINT32             Delivered;

  *RequestLength = 0;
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

  Buffer[*Count] = 0;
  if (*Count != 0) {
    *RequestLength = OrvikRequestLength (Buffer, *Count);
    if (*RequestLength != 0) {
      return EFI_SUCCESS;
    }
  }

  for ( ; ;) {
    Status = OrvikReceiveOnce (TcpIo, Active, Buffer + *Count, (UINT32)(ORVIK_RECV_MAX - *Count), &Delivered);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    *Count        += Delivered;
    Buffer[*Count] = 0;
    if (!gOrvikStop) {
      *RequestLength = OrvikRequestLength (Buffer, *Count);
      if (*RequestLength != 0) {
        return EFI_SUCCESS;
      }
    }

    OrvikLog (ORVIK_TCE, "[TCE] %u Not Finished\r\n", (UINT32)*Count);
    if (gOrvikStop) {
      return EFI_SUCCESS;
    }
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
  receive fails, a transmit fails or stalls, or the stop flag is set. Bytes
  after a complete request stay in the buffer and start the next one, so
  requests sent back to back are each answered.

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
  UINTN               RequestLength;
  UINTN               Used;
  UINT8               Saved;
  ORVIK_HTTP_REQUEST  *Request;

  Buffer = (UINT8 *)AllocateZeroPool (ORVIK_RECV_BUFFER_SIZE);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  mOrvikConnectionFailed = FALSE;
  Count                  = 0;
  for ( ; ;) {
    if (gOrvikStop) {
      break;
    }

    OrvikLog (ORVIK_TCE, "[TCE] Now KroTcpIoReceive ...\r\n");
    Status = KroTcpIoReceive (TcpIo, Buffer, &Count, &RequestLength);
    OrvikLog (ORVIK_TCE, "[TCE] KroTcpIoReceive %r %u\r\n", Status, (UINT32)Count);

    if (!EFI_ERROR (Status) && (RequestLength != 0) && !gOrvikStop) {
      Saved                 = Buffer[RequestLength];
      Buffer[RequestLength] = 0;
      Request               = OrvikParseHttpRequest ((CHAR8 *)Buffer);
      Buffer[RequestLength] = Saved;
      Used                  = RequestLength;
      if (Request != NULL) {
        Request->Connection = TcpIo;
        Request->RecvBuffer = (CHAR8 *)Buffer;
        Request->RecvLength = RequestLength;
        OrvikProcRequest (Request);
        //
        // An upload says how much of the buffer was its own.
        //
        if (Request->RecvLength < RequestLength) {
          Used = Request->RecvLength;
        }

        OrvikFreeHttpRequest (Request);
      }

      CopyMem (Buffer, Buffer + Used, Count - Used);
      Count -= Used;
      if (!mOrvikConnectionFailed) {
        continue;
      }

      Status = EFI_ABORTED;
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
  Sends a response on the connection, Head then Body (if any), without
  copying either: in pieces of at most ORVIK_TX_PIECE_SIZE bytes, each a
  transmit token of one or two fragments. Each wait also ends on the stop
  flag or when a piece has not gone out for ORVIK_TX_STALL_SECONDS; the
  token is then cancelled and the connection is marked to end.

  @retval EFI_SUCCESS            Sent.
  @retval EFI_INVALID_PARAMETER  No connection or no Head.
  @retval EFI_ABORTED            The stop flag ended the send.
  @retval EFI_TIMEOUT            The client took nothing for the stall time.
  @retval others                 From the transmit.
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
  EFI_STATUS              Status;
  EFI_TCP4_PROTOCOL       *Active;
  EFI_EVENT               Timer;
  EFI_TCP4_TRANSMIT_DATA  *Saved;
  CONST UINT8             *Part[2];
  UINTN                   PartLeft[2];
  UINTN                   PartIndex;
  UINT32                  Room;
  UINT32                  Take;
  UINT32                  Count;
  EFI_TCP4_FRAGMENT_DATA  *Fragment;
  union {
    EFI_TCP4_TRANSMIT_DATA  Data;
    UINT8                   Room[sizeof (EFI_TCP4_TRANSMIT_DATA) + sizeof (EFI_TCP4_FRAGMENT_DATA)];
  }                       Tx;               // a transmit record with two fragments

  if ((TcpIo == NULL) || (Head == NULL) || (TcpIo->TxToken.Tcp4Token.Packet.TxData == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Active = OrvikActiveTcp (TcpIo);
  if (Active == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Status = gBS->CreateEvent (EVT_TIMER, 0, NULL, NULL, &Timer);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Part[0]     = (CONST UINT8 *)Head;
  PartLeft[0] = HeadLength;
  Part[1]     = (CONST UINT8 *)Body;
  PartLeft[1] = (Body != NULL) ? BodyLength : 0;
  PartIndex   = 0;
  Saved       = TcpIo->TxToken.Tcp4Token.Packet.TxData;
  TcpIo->TxToken.Tcp4Token.Packet.TxData = &Tx.Data;

  while (!EFI_ERROR (Status)) {
    //
    // The next piece: up to two fragments, from where the last one ended.
    //
    ZeroMem (&Tx, sizeof (Tx));
    Fragment = Tx.Data.FragmentTable;
    Room     = ORVIK_TX_PIECE_SIZE;
    Count = 0;
    while ((PartIndex < 2) && (Room > 0) && (Count < 2)) {
      if (PartLeft[PartIndex] == 0) {
        PartIndex++;
        continue;
      }

      Take = (PartLeft[PartIndex] < Room) ? (UINT32)PartLeft[PartIndex] : Room;
      Fragment[Count].FragmentLength = Take;
      Fragment[Count].FragmentBuffer = (VOID *)Part[PartIndex];
      Part[PartIndex]     += Take;
      PartLeft[PartIndex] -= Take;
      Room                -= Take;
      Count++;
    }

    if (Count == 0) {
      break;
    }

    Tx.Data.Push          = TRUE;
    Tx.Data.DataLength    = ORVIK_TX_PIECE_SIZE - Room;
    Tx.Data.FragmentCount = Count;
    TcpIo->IsTxDone       = FALSE;
    Status                = Active->Transmit (Active, &TcpIo->TxToken.Tcp4Token);
    if (EFI_ERROR (Status)) {
      break;
    }

    gBS->SetTimer (Timer, TimerRelative, ORVIK_TX_STALL_SECONDS * 10000000ULL);
    while (!TcpIo->IsTxDone && !gOrvikStop && (gBS->CheckEvent (Timer) == EFI_NOT_READY)) {
      Active->Poll (Active);
    }

    if (!TcpIo->IsTxDone) {
      OrvikCancelToken (Active, &TcpIo->TxToken.Tcp4Token.CompletionToken, &TcpIo->IsTxDone);
      Status = gOrvikStop ? EFI_ABORTED : EFI_TIMEOUT;
      break;
    }

    TcpIo->IsTxDone = FALSE;
    Status          = TcpIo->TxToken.Tcp4Token.CompletionToken.Status;
  }

  TcpIo->TxToken.Tcp4Token.Packet.TxData = Saved;
  gBS->CloseEvent (Timer);
  if (EFI_ERROR (Status)) {
    OrvikLog (ORVIK_TCE, "[TCE] TCP4 transmit error %r\r\n", Status);
    mOrvikConnectionFailed = TRUE;
  }

  return Status;
}
