/** @file
  Files over the transfer channel: pushing named files in chunks (command
  3), downloading them (command 2) and querying them (command 4).
**/
#include "VgaBridgeInternal.h"

//
// Parameter blocks of commands 2, 3 and 4 (request Params).
//
#pragma pack(push, 1)
typedef struct {
  CHAR8     FileName[VGA_FILE_NAME_SIZE];
  UINT32    Offset;
  UINT32    MaxLength;
  UINT8     Reserved[VGA_TRANSMIT_PARAMS_SIZE - VGA_FILE_NAME_SIZE - 8];
} VGA_DOWNLOAD_PARAMS;

typedef struct {
  CHAR8     FileName[VGA_FILE_NAME_SIZE];
  UINT32    FileType;
  UINT32    TotalSize;
  UINT32    Offset;
  UINT32    ChunkLength;
  UINT32    Split;
  UINT8     Reserved[VGA_TRANSMIT_PARAMS_SIZE - VGA_FILE_NAME_SIZE - 20];
} VGA_PUSH_PARAMS;

typedef struct {
  CHAR8    FileName[VGA_QUERY_NAME_SIZE];
  UINT8    Reserved[VGA_TRANSMIT_PARAMS_SIZE - VGA_QUERY_NAME_SIZE];
} VGA_QUERY_PARAMS;

typedef struct {
  UINT32    Found;
  INT32     Value;
  UINT8     Reserved[VGA_TRANSMIT_PARAMS_SIZE - 8];
} VGA_QUERY_REPLY;
#pragma pack(pop)

STATIC_ASSERT (sizeof (VGA_DOWNLOAD_PARAMS) == VGA_TRANSMIT_PARAMS_SIZE, "download params");
STATIC_ASSERT (OFFSET_OF (VGA_DOWNLOAD_PARAMS, MaxLength) == 0x84, "MaxLength at 0x84");
STATIC_ASSERT (sizeof (VGA_PUSH_PARAMS) == VGA_TRANSMIT_PARAMS_SIZE, "push params");
STATIC_ASSERT (OFFSET_OF (VGA_PUSH_PARAMS, Split) == 0x90, "Split at 0x90");
STATIC_ASSERT (sizeof (VGA_QUERY_PARAMS) == VGA_TRANSMIT_PARAMS_SIZE, "query params");
STATIC_ASSERT (sizeof (VGA_QUERY_REPLY) == VGA_TRANSMIT_PARAMS_SIZE, "query reply");

/**
  Sends a file to the BMC, in chunks of at most 0xFFF00 bytes.

  @param[in] FileName  Name on the BMC (at most 127 characters are sent;
                       a longer name is sent empty).
  @param[in] FileType  0 JSON report, 1 saved debug log.
  @param[in] FileSize  Bytes in FileData, not 0.
  @param[in] FileData  The file.

  @retval EFI_SUCCESS            Every chunk was stored.
  @retval EFI_NOT_READY          The channel is closed.
  @retval EFI_INVALID_PARAMETER  A NULL name or data, or a zero size.
  @retval other                  The first chunk that failed (see
                                 VgaSendCommand).
**/
EFI_STATUS
EFIAPI
VgaPushFile (
  IN CHAR8   *FileName,
  IN UINT8   FileType,
  IN UINT32  FileSize,
  IN VOID    *FileData
  )
{
  EFI_STATUS       Status;
  VGA_PUSH_PARAMS  Params;
  UINT8            Reply[VGA_TRANSMIT_PARAMS_SIZE];

  if (!VgaChannelIsReady ()) {
    return EFI_NOT_READY;
  }

  if ((FileName == NULL) || (FileData == NULL) || (FileSize == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  ZeroMem (&Params, sizeof (Params));
  VgaCopyName (Params.FileName, sizeof (Params.FileName), FileName);
  Params.FileType    = FileType;
  Params.TotalSize   = FileSize;
  Params.Offset      = 0;
  Params.ChunkLength = MIN (FileSize, (UINT32)VGA_FRAME_MAX_DATA);
  Params.Split       = (FileSize > VGA_FRAME_MAX_DATA) ? 1 : 0;

  for ( ; ; ) {
    Status = VgaSendCommand (VGA_CMD_PUSH, &Params, Params.ChunkLength, (UINT8 *)FileData + Params.Offset, Reply);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "Push %a at %u: %r\n", Params.FileName, Params.Offset, Status));
      return Status;
    }

    if ((UINT64)Params.Offset + Params.ChunkLength >= FileSize) {
      return EFI_SUCCESS;
    }

    Params.Offset     += Params.ChunkLength;
    Params.ChunkLength = MIN (FileSize - Params.Offset, (UINT32)VGA_FRAME_MAX_DATA);
  }
}

/**
  Fetches a file from the BMC. The returned buffer holds FileSize bytes and
  a NUL after them; the caller frees it.

  @param[in]  FileName  Name on the BMC.
  @param[out] FileSize  Bytes of the file.
  @param[out] FileData  Pool buffer with the file.
  @param[in]  Progress  Called with (total, received) after every chunk
                        (optional).

  @retval EFI_SUCCESS            The whole file came in.
  @retval EFI_NOT_READY          The channel is closed.
  @retval EFI_INVALID_PARAMETER  A NULL argument.
  @retval EFI_OUT_OF_RESOURCES   No memory for the file.
  @retval EFI_NOT_FOUND          The BMC has no such file.
  @retval EFI_LOAD_ERROR         The BMC answered with an unexpected result
                                 or size, a reply ran past the file size or
                                 brought more than was asked for, or a later
                                 chunk failed.
  @retval other                  The first exchange failed (see VgaTransact).
**/
EFI_STATUS
EFIAPI
VgaDownloadFile (
  IN  CHAR8                  *FileName,
  OUT UINT32                 *FileSize,
  OUT UINT8                  **FileData,
  IN  VGA_TRANSMIT_PROGRESS  Progress OPTIONAL
  )
{
  EFI_STATUS           Status;
  VGA_DOWNLOAD_PARAMS  Params;
  UINT8                Reply[VGA_TRANSMIT_PARAMS_SIZE];
  UINT8                *Receive;
  UINT8                *File;
  UINT32               Received;
  UINT32               Chunk;
  UINT32               Total;
  UINT32               ReplyTotal;
  UINT32               Result;

  if (!VgaChannelIsReady ()) {
    return EFI_NOT_READY;
  }

  if ((FileName == NULL) || (FileSize == NULL) || (FileData == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  *FileSize = 0;
  *FileData = NULL;

  Receive = (UINT8 *)AllocatePool (VGA_FRAME_MAX_DATA);
  if (Receive == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  ZeroMem (&Params, sizeof (Params));
  VgaCopyName (Params.FileName, sizeof (Params.FileName), FileName);
  Params.Offset    = 0;
  Params.MaxLength = VGA_DOWNLOAD_FIRST_CHUNK;
  Received         = VGA_DOWNLOAD_FIRST_CHUNK;
  Result           = 0;
  Status           = VgaTransact (VGA_CMD_DOWNLOAD, &Params, 0, NULL, Reply, &Received, Receive, &Result);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    //
    // The BMC sent more than it was asked for: not a file we can trust.
    //
    DEBUG ((DEBUG_ERROR, "Download %a: reply of %u bytes, asked for %u\n", Params.FileName, Received, Params.MaxLength));
    FreePool (Receive);
    return EFI_LOAD_ERROR;
  }

  if (EFI_ERROR (Status)) {
    FreePool (Receive);
    return Status;
  }

  if (Result == VGA_RESULT_NO_FILE) {
    FreePool (Receive);
    return EFI_NOT_FOUND;
  }

  CopyMem (&Total, Reply, sizeof (Total));
  if (Result == VGA_RESULT_LAST_CHUNK) {
    //
    // The whole file in one reply: its data ends exactly at FileSize (fewer
    // bytes would be a truncated file, more would run past its end).
    //
    if (Total != Received) {
      DEBUG ((DEBUG_ERROR, "Download %a: size %u but %u bytes received\n", Params.FileName, Total, Received));
      FreePool (Receive);
      return EFI_LOAD_ERROR;
    }

    Receive[Total] = 0;
    if (Progress != NULL) {
      Progress (Total, Received);
    }

    *FileSize = Total;
    *FileData = Receive;
    return EFI_SUCCESS;
  }

  if (Result != VGA_RESULT_OK) {
    DEBUG ((DEBUG_ERROR, "Vga transmit result 0x%08x\n", Result));
    FreePool (Receive);
    return EFI_LOAD_ERROR;
  }

  //
  // More follows: the first chunk is exactly 0xFFEFC bytes of a larger file.
  //
  if ((Received != VGA_DOWNLOAD_FIRST_CHUNK) || (Total <= Received)) {
    DEBUG ((DEBUG_ERROR, "Download %a: first chunk %u of %u\n", Params.FileName, Received, Total));
    FreePool (Receive);
    return EFI_LOAD_ERROR;
  }

  if (Progress != NULL) {
    Progress (Total, Received);
  }

  File = (UINT8 *)AllocatePool ((UINTN)Total + 4);
  if (File == NULL) {
    FreePool (Receive);
    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (File, Receive, Received);
  FreePool (Receive);

  Params.MaxLength = VGA_FRAME_MAX_DATA;
  for ( ; ; ) {
    Params.Offset = Received;
    Chunk         = MIN ((UINT32)VGA_FRAME_MAX_DATA, Total - Received);
    Result        = 0;
    Status        = VgaTransact (VGA_CMD_DOWNLOAD, &Params, 0, NULL, Reply, &Chunk, File + Received, &Result);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      //
      // The capacity is what is left of the file: a longer reply would run
      // past FileSize. Nothing was copied.
      //
      DEBUG ((DEBUG_ERROR, "Download %a: reply of %u bytes at %u runs past %u\n", Params.FileName, Chunk, Received, Total));
      break;
    }

    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "Download %a at %u: %r\n", Params.FileName, Received, Status));
      break;
    }

    Received += Chunk;
    if (Progress != NULL) {
      Progress (Total, Received);
    }

    //
    // A file that changes size on the way would come back as a mix of two.
    //
    CopyMem (&ReplyTotal, Reply, sizeof (ReplyTotal));
    if (((Result == VGA_RESULT_OK) || (Result == VGA_RESULT_LAST_CHUNK)) && (ReplyTotal != Total)) {
      DEBUG ((DEBUG_ERROR, "Download %a: size changed from %u to %u\n", Params.FileName, Total, ReplyTotal));
      break;
    }

    if (Result == VGA_RESULT_LAST_CHUNK) {
      if (Received != Total) {
        DEBUG ((DEBUG_ERROR, "Download %a: ended at %u of %u\n", Params.FileName, Received, Total));
        break;
      }

      File[Total] = 0;
      *FileSize   = Total;
      *FileData   = File;
      return EFI_SUCCESS;
    }

    if (Result != VGA_RESULT_OK) {
      DEBUG ((DEBUG_ERROR, "Transmit result %u\n", Result));
      break;
    }

    //
    // "More follows" must bring bytes and leave some to come.
    //
    if ((Chunk == 0) || (Received >= Total)) {
      DEBUG ((DEBUG_ERROR, "Download %a: chunk %u at %u of %u\n", Params.FileName, Chunk, Received, Total));
      break;
    }
  }

  FreePool (File);
  return EFI_LOAD_ERROR;
}

/**
  Asks the BMC for the value it keeps for a file.

  @param[in]  FileName  Name on the BMC (at most 199 characters are sent).
  @param[out] Value     The BMC's value, -1 when it has no such file.

  @retval EFI_SUCCESS            The BMC answered.
  @retval EFI_NOT_READY          The channel is closed.
  @retval EFI_INVALID_PARAMETER  A NULL argument.
  @retval other                  The exchange failed (see VgaSendCommand).
**/
EFI_STATUS
EFIAPI
VgaQueryFile (
  IN  CHAR8  *FileName,
  OUT INT32  *Value
  )
{
  EFI_STATUS        Status;
  VGA_QUERY_PARAMS  Params;
  VGA_QUERY_REPLY   Reply;

  if (!VgaChannelIsReady ()) {
    return EFI_NOT_READY;
  }

  if ((FileName == NULL) || (Value == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  ZeroMem (&Params, sizeof (Params));
  ZeroMem (&Reply, sizeof (Reply));
  VgaCopyName (Params.FileName, sizeof (Params.FileName), FileName);
  Status = VgaSendCommand (VGA_CMD_QUERY, &Params, 0, NULL, &Reply);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  *Value = (Reply.Found != 0) ? Reply.Value : -1;
  return EFI_SUCCESS;
}
