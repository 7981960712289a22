/** @file
  One exchange on the transfer channel: build the request frame, write it
  into the write area word by word, kick the BMC over IPMI and check the
  reply frame it left in the read area.
**/
#include "VgaBridgeInternal.h"
#include <Library/PrintLib.h>

STATIC EFI_IPMI_TRANSPORT  *mIpmiTransport;

/**
  Copies whole 32-bit words from a buffer into the frame buffer, in
  ascending order.
**/
STATIC
VOID
CopyWordsToVga (
  IN UINT64       Address,
  IN CONST UINT8  *Source,
  IN UINTN        WordCount
  )
{
  //
  // The frame buffers are pool allocations, so 32-bit aligned.
  //
  MmioWriteBuffer32 ((UINTN)Address, WordCount * 4, (CONST UINT32 *)Source);
}

/**
  Copies whole 32-bit words from the frame buffer into a buffer.
**/
STATIC
VOID
CopyWordsFromVga (
  IN  UINT64  Address,
  OUT UINT8   *Destination,
  IN  UINTN   WordCount
  )
{
  MmioReadBuffer32 ((UINTN)Address, WordCount * 4, (UINT32 *)Destination);
}

/**
  Kicks the BMC to run the request in the write area. The BMC has written
  its reply when the IPMI command completes.

  @retval EFI_SUCCESS  The BMC took the request.
  @retval other        The transport is missing or every attempt failed.
**/
STATIC
EFI_STATUS
TriggerBmc (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       Request[OEM_IANA_NUMBER_SIZE + 1];
  UINT8       Response[3];
  UINT8       ResponseSize;
  UINTN       Attempt;

  if (mIpmiTransport == NULL) {
    Status = gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&mIpmiTransport);
    if (EFI_ERROR (Status) || (mIpmiTransport == NULL)) {
      DEBUG ((DEBUG_ERROR, "Failed to locate ipmi transport protocol %r\n", Status));
      mIpmiTransport = NULL;
      return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
    }
  }

  KroWriteOemIana (Request);
  Request[OEM_IANA_NUMBER_SIZE] = VGA_TRIGGER_SUBFUNCTION;

  Status = EFI_DEVICE_ERROR;
  for (Attempt = 0; Attempt < VGA_TRIGGER_ATTEMPTS; Attempt++) {
    ResponseSize = sizeof (Response);
    Status       = mIpmiTransport->SendIpmiCommand (
                                     mIpmiTransport,
                                     IPMI_NETFN_OEM,
                                     0,
                                     VGA_TRIGGER_COMMAND,
                                     Request,
                                     sizeof (Request),
                                     Response,
                                     &ResponseSize
                                     );
    if (!EFI_ERROR (Status)) {
      break;
    }

    DEBUG ((DEBUG_ERROR, "Trigger BMC %r\n", Status));
  }

  return Status;
}

/**
  Logs the first 32 bytes of a rejected reply header, 16 bytes a line.
**/
STATIC
VOID
DumpHeader (
  IN CONST UINT8  *Header
  )
{
  UINTN  Index;
  UINTN  Column;
  CHAR8  Line[16 * 3 + 2];

  DEBUG ((DEBUG_ERROR, "===== CMD head dump begin ====\n"));
  for (Index = 0; Index < 32; Index += 16) {
    for (Column = 0; Column < 16; Column++) {
      AsciiSPrint (Line + Column * 3, sizeof (Line) - Column * 3, "%02x ", Header[Index + Column]);
    }

    DEBUG ((DEBUG_ERROR, "%a\n", Line));
  }

  DEBUG ((DEBUG_ERROR, "\n===== CMD head dump end ====\n"));
}

/**
  Runs one request/reply exchange with the BMC.

  @param[in]      Command       Command code 1..7.
  @param[in]      ReqParams     224 bytes of request parameters.
  @param[in]      DataLength    Request data bytes, at most 0xFFF00.
  @param[in]      Data          Request data.
  @param[out]     RespParams    224 bytes of reply parameters.
  @param[in, out] RespDataSize  Capacity of RespData on entry, reply data
                                bytes on exit (optional).
  @param[out]     RespData      Reply data.
  @param[out]     Result        The BMC's result code.

  @retval EFI_SUCCESS            The BMC answered with a valid frame.
  @retval EFI_NOT_READY          The channel is closed.
  @retval EFI_INVALID_PARAMETER  An argument is out of range or missing.
  @retval EFI_NO_MAPPING         The request did not reach the frame buffer.
  @retval EFI_CRC_ERROR          The reply frame is corrupt, or it does not
                                 answer this request (another command, or
                                 no reply was written).
  @retval EFI_BUFFER_TOO_SMALL   The reply data does not fit; *RespDataSize
                                 holds the size needed.
  @retval other                  The BMC could not be triggered.
**/
EFI_STATUS
EFIAPI
VgaTransact (
  IN     UINT32  Command,
  IN     VOID    *ReqParams,
  IN     UINT32  DataLength,
  IN     VOID    *Data,
  OUT    VOID    *RespParams,
  IN OUT UINT32  *RespDataSize OPTIONAL,
  OUT    VOID    *RespData,
  OUT    UINT32  *Result
  )
{
  EFI_STATUS        Status;
  VGA_FRAME_HEADER  *Request;
  VGA_FRAME_HEADER  *Reply;
  UINT64            WriteArea;
  UINT32            Word;
  UINT32            Crc;
  UINTN             Length;
  UINT32            Whole;
  UINT32            LastWord;

  if (!VgaChannelIsReady ()) {
    return EFI_NOT_READY;
  }

  if ((Command < VGA_CMD_MIN) || (Command > VGA_CMD_MAX) ||
      (ReqParams == NULL) || (RespParams == NULL) || (Result == NULL) ||
      ((DataLength > 0) && (Data == NULL)) || (DataLength > VGA_FRAME_MAX_DATA) ||
      ((RespDataSize != NULL) && (*RespDataSize > 0) && (RespData == NULL)) ||
      ((RespData != NULL) && (RespDataSize == NULL)))
  {
    return EFI_INVALID_PARAMETER;
  }

  //
  // Request frame.
  //
  Request = (VGA_FRAME_HEADER *)mRequestBuffer;
  ZeroMem (Request, VGA_FRAME_PARAMS_OFFSET);
  Request->Signature  = VGA_FRAME_SIGNATURE;
  Request->Command    = (UINT16)Command;
  Request->Version    = VGA_FRAME_VERSION;
  Request->Flags      = VGA_FRAME_FLAG_DATA_CRC;
  Request->DataLength = DataLength;
  if (DataLength > 0) {
    Request->DataCrc32 = CalculateCrc32 (Data, DataLength);
    DEBUG ((DEBUG_INFO, "Cmd %u DataLen:%u DataCrc:0x%X\n", Command, DataLength, Request->DataCrc32));
  }

  CopyMem (Request->Params, ReqParams, VGA_TRANSMIT_PARAMS_SIZE);
  Request->HeaderCrc32 = CalculateCrc32 (mRequestBuffer + 4, VGA_FRAME_HEADER_SIZE - 4);

  //
  // The frame goes out as 32-bit words in ascending order: the header, the
  // whole words of the data (straight from the caller's buffer when it is
  // 32-bit aligned, through the request buffer otherwise), then the last
  // partial word, zero-padded: not what an earlier frame left behind.
  //
  WriteArea = mChannelBase + VGA_AREA_SIZE;
  Whole     = DataLength & ~(UINT32)3;
  if (((UINTN)Data & 3) == 0) {
    CopyWordsToVga (WriteArea, mRequestBuffer, VGA_FRAME_HEADER_SIZE / 4);
    if (Whole > 0) {
      CopyWordsToVga (WriteArea + VGA_FRAME_HEADER_SIZE, (CONST UINT8 *)Data, Whole / 4);
    }
  } else {
    CopyMem (mRequestBuffer + VGA_FRAME_HEADER_SIZE, Data, Whole);
    CopyWordsToVga (WriteArea, mRequestBuffer, (VGA_FRAME_HEADER_SIZE + Whole) / 4);
  }

  if (Whole < DataLength) {
    LastWord = 0;
    CopyMem (&LastWord, (CONST UINT8 *)Data + Whole, DataLength - Whole);
    CopyWordsToVga (WriteArea + VGA_FRAME_HEADER_SIZE + Whole, (CONST UINT8 *)&LastWord, 1);
  }

  Word = MmioRead32 ((UINTN)(WriteArea + 4));
  if (Word != VGA_FRAME_SIGNATURE) {
    DEBUG ((DEBUG_ERROR, "Data is not written to dest buffer 0x%08X\n", Word));
    return EFI_NO_MAPPING;
  }

  //
  // Spoil the signature of whatever reply frame an earlier exchange left in
  // the read area: if the BMC writes no reply to this request, that frame
  // must not pass as the answer.
  //
  MmioWrite32 ((UINTN)(mChannelBase + OFFSET_OF (VGA_FRAME_HEADER, Signature)), 0);

  Status = TriggerBmc ();
  if (EFI_ERROR (Status)) {
    return Status;
  }

  //
  // Reply frame.
  //
  Reply = (VGA_FRAME_HEADER *)mResponseBuffer;
  CopyWordsFromVga (mChannelBase, mResponseBuffer, VGA_FRAME_HEADER_SIZE / 4);
  Crc = CalculateCrc32 (mResponseBuffer + 4, VGA_FRAME_HEADER_SIZE - 4);
  if ((Reply->HeaderCrc32 != Crc) || (Reply->Signature != VGA_FRAME_SIGNATURE)) {
    if (Reply->HeaderCrc32 != Crc) {
      DEBUG ((DEBUG_ERROR, "Header crc32 mismatch 0x%x 0x%x\n", Reply->HeaderCrc32, Crc));
    } else {
      DEBUG ((DEBUG_ERROR, "Invalid signature 0x%x\n", Reply->Signature));
    }

    DumpHeader (mResponseBuffer);
    return EFI_CRC_ERROR;
  }

  if (Reply->Command != Command) {
    DEBUG ((DEBUG_ERROR, "Reply command %u does not match request %u\n", Reply->Command, Command));
    DumpHeader (mResponseBuffer);
    return EFI_CRC_ERROR;
  }

  *Result = Reply->Result;
  CopyMem (RespParams, Reply->Params, VGA_TRANSMIT_PARAMS_SIZE);

  if (Reply->DataLength > 0) {
    if (Reply->DataLength > VGA_FRAME_MAX_DATA) {
      DEBUG ((DEBUG_ERROR, "Reply data length 0x%x too large\n", Reply->DataLength));
      return EFI_CRC_ERROR;
    }

    Length = Reply->DataLength;
    CopyWordsFromVga (mChannelBase + VGA_FRAME_HEADER_SIZE, mResponseBuffer + VGA_FRAME_HEADER_SIZE, (Length + 3) / 4);
    if ((Reply->Flags & VGA_FRAME_FLAG_DATA_CRC) != 0) {
      Crc = CalculateCrc32 (mResponseBuffer + VGA_FRAME_HEADER_SIZE, Length);
      if (Crc != Reply->DataCrc32) {
        DEBUG ((DEBUG_ERROR, "Data crc32 mismatch 0x%x 0x%x\n", Crc, Reply->DataCrc32));
        return EFI_CRC_ERROR;
      }
    }
  }

  if (RespDataSize == NULL) {
    return EFI_SUCCESS;
  }

  if (Reply->DataLength == 0) {
    *RespDataSize = 0;
    return EFI_SUCCESS;
  }

  if (*RespDataSize < Reply->DataLength) {
    *RespDataSize = Reply->DataLength;
    return EFI_BUFFER_TOO_SMALL;
  }

  CopyMem (RespData, mResponseBuffer + VGA_FRAME_HEADER_SIZE, Reply->DataLength);
  *RespDataSize = Reply->DataLength;
  return EFI_SUCCESS;
}

/**
  Runs one exchange that returns no data and expects result 0.

  @retval EFI_SUCCESS         The BMC carried out the command.
  @retval EFI_PROTOCOL_ERROR  The BMC answered with a non-zero result.
  @retval other               The exchange failed (see VgaTransact).
**/
EFI_STATUS
EFIAPI
VgaSendCommand (
  IN  UINT32  Command,
  IN  VOID    *ReqParams,
  IN  UINT32  DataLength,
  IN  VOID    *Data,
  OUT VOID    *RespParams
  )
{
  EFI_STATUS  Status;
  UINT32      Result;

  Result = 0;
  Status = VgaTransact (Command, ReqParams, DataLength, Data, RespParams, NULL, NULL, &Result);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Result != 0) {
    DEBUG ((DEBUG_ERROR, "Vga transmit result: 0x%08x\n", Result));
    return EFI_PROTOCOL_ERROR;
  }

  return EFI_SUCCESS;
}
