/** @file
  Batched IPMI: fixed-size request records of one IPMI command collected
  and handed to the BMC in a single channel exchange (command 6).
**/
#include "VgaBridgeInternal.h"

#define VGA_BATCH_MAX_RECORDS  255

#pragma pack(push, 1)
typedef struct {
  UINT32    RecordSize;
  UINT32    RecordCount;
  UINT8     NetFn;
  UINT8     Command;
  UINT8     Reserved[VGA_TRANSMIT_PARAMS_SIZE - 10];
} VGA_BATCH_PARAMS;

typedef struct {
  UINT32    ReplyCount;
  UINT32    ReplyStride;
  UINT8     Reserved[VGA_TRANSMIT_PARAMS_SIZE - 8];
} VGA_BATCH_REPLY;
#pragma pack(pop)

STATIC_ASSERT (sizeof (VGA_BATCH_PARAMS) == VGA_TRANSMIT_PARAMS_SIZE, "batch params");
STATIC_ASSERT (sizeof (VGA_BATCH_REPLY) == VGA_TRANSMIT_PARAMS_SIZE, "batch reply");

//
// The open batch; open while mBatchNetFn is non-zero.
//
STATIC UINT8  mBatchNetFn;
STATIC UINT8  mBatchCommand;
STATIC UINT8  mBatchRecordSize;
STATIC UINT8  mBatchCount;

/**
  Opens a batch of one IPMI command.

  @retval EFI_SUCCESS            The batch is open and empty.
  @retval EFI_NOT_READY          The channel is closed, or another batch is
                                 still open.
  @retval EFI_INVALID_PARAMETER  NetFn or Command 0, or RecordSize below 4.
**/
EFI_STATUS
EFIAPI
VgaBatchIpmiBegin (
  IN UINT8  NetFn,
  IN UINT8  Command,
  IN UINT8  RecordSize
  )
{
  if (!VgaChannelIsReady ()) {
    return EFI_NOT_READY;
  }

  if ((NetFn == 0) || (Command == 0) || (RecordSize <= 3)) {
    return EFI_INVALID_PARAMETER;
  }

  if (mBatchNetFn != 0) {
    DEBUG ((DEBUG_ERROR, "Last batch ipmi cmd is not complete %u %u %u\n", mBatchNetFn, mBatchCommand, mBatchRecordSize));
    return EFI_NOT_READY;
  }

  mBatchNetFn      = NetFn;
  mBatchCommand    = Command;
  mBatchRecordSize = RecordSize;
  mBatchCount      = 0;
  return EFI_SUCCESS;
}

/**
  Stages one request record in the open batch.

  @retval EFI_SUCCESS            The record is staged.
  @retval EFI_NOT_READY          The channel is closed or no batch is open.
  @retval EFI_INVALID_PARAMETER  A zero argument, a NULL record, or
                                 arguments that differ from the open batch.
  @retval EFI_OUT_OF_RESOURCES   255 records are staged already.
**/
EFI_STATUS
EFIAPI
VgaBatchIpmiAppend (
  IN UINT8  NetFn,
  IN UINT8  Command,
  IN VOID   *Record,
  IN UINT8  RecordSize
  )
{
  if (!VgaChannelIsReady ()) {
    return EFI_NOT_READY;
  }

  if ((NetFn == 0) || (Command == 0) || (RecordSize == 0) || (Record == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (mBatchNetFn == 0) {
    return EFI_NOT_READY;
  }

  if ((NetFn != mBatchNetFn) || (Command != mBatchCommand) || (RecordSize != mBatchRecordSize)) {
    DEBUG ((
      DEBUG_ERROR,
      "Batch IPMI append: %u %u %u %u %u %u\n",
      NetFn,
      mBatchNetFn,
      Command,
      mBatchCommand,
      RecordSize,
      mBatchRecordSize
      ));
    return EFI_INVALID_PARAMETER;
  }

  if (mBatchCount >= VGA_BATCH_MAX_RECORDS) {
    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (mRequestBuffer + VGA_BATCH_AREA_OFFSET + (UINTN)mBatchCount * mBatchRecordSize, Record, RecordSize);
  mBatchCount++;
  return EFI_SUCCESS;
}

/**
  Sends the open batch in one exchange and closes it, whatever the outcome.

  @retval EFI_SUCCESS            The BMC answered every record, each with
                                 completion code 0.
  @retval EFI_NOT_READY          The channel is closed, or the arguments do
                                 not name the open batch.
  @retval EFI_INVALID_PARAMETER  A zero argument.
  @retval EFI_PROTOCOL_ERROR     The BMC refused the batch (non-zero result),
                                 answered fewer records than were sent, or a
                                 reply carries a non-zero completion code.
  @retval other                  The exchange failed (see VgaTransact).
**/
EFI_STATUS
EFIAPI
VgaBatchIpmiExecute (
  IN UINT8  NetFn,
  IN UINT8  Command,
  IN UINT8  RecordSize
  )
{
  EFI_STATUS        Status;
  VGA_BATCH_PARAMS  Params;
  VGA_BATCH_REPLY   Reply;
  UINT32            ReplySize;
  UINT32            Result;
  UINT8             *ReplyArea;
  UINT64            Offset;
  UINT32            Index;
  UINT32            Count;

  if (!VgaChannelIsReady ()) {
    return EFI_NOT_READY;
  }

  if ((NetFn == 0) || (Command == 0) || (RecordSize == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  if ((mBatchNetFn == 0) || (NetFn != mBatchNetFn) || (Command != mBatchCommand) || (RecordSize != mBatchRecordSize)) {
    DEBUG ((DEBUG_ERROR, "Last batch ipmi cmd is not complete %u %u %u\n", mBatchNetFn, mBatchCommand, mBatchRecordSize));
    return EFI_NOT_READY;
  }

  ZeroMem (&Params, sizeof (Params));
  ZeroMem (&Reply, sizeof (Reply));
  Params.RecordSize  = mBatchRecordSize;
  Params.RecordCount = mBatchCount;
  Params.NetFn       = mBatchNetFn;
  Params.Command     = mBatchCommand;

  ReplyArea = mResponseBuffer + VGA_BATCH_AREA_OFFSET;
  ReplySize = VGA_BATCH_AREA_SIZE;
  Result    = 0;
  Status    = VgaTransact (
                VGA_CMD_BATCH_IPMI,
                &Params,
                (UINT32)mBatchCount * mBatchRecordSize,
                mRequestBuffer + VGA_BATCH_AREA_OFFSET,
                &Reply,
                &ReplySize,
                ReplyArea,
                &Result
                );

  Count            = mBatchCount;
  mBatchNetFn      = 0;
  mBatchCommand    = 0;
  mBatchRecordSize = 0;
  mBatchCount      = 0;
  DEBUG ((DEBUG_INFO, "Batch ipmi: %u %u %u %u %r\n", ReplySize, Result, Reply.ReplyCount, Reply.ReplyStride, Status));
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (Result != 0) {
    DEBUG ((DEBUG_ERROR, "Vga transmit result: 0x%08x\n", Result));
    return EFI_PROTOCOL_ERROR;
  }

  //
  // One reply per record, each inside the reply data that arrived with
  // this exchange (the area beyond it holds an earlier batch's replies).
  //
  for (Index = 0, Offset = 0; Index < Count; Index++, Offset += Reply.ReplyStride) {
    if ((Index >= Reply.ReplyCount) || (Offset >= ReplySize)) {
      DEBUG ((DEBUG_ERROR, "Batch ipmi: %u replies for %u records\n", Index, Count));
      return EFI_PROTOCOL_ERROR;
    }

    if (ReplyArea[Offset] != 0) {
      DEBUG ((DEBUG_ERROR, "CompleteCode[%u] = %u\n", Index, ReplyArea[Offset]));
      return EFI_PROTOCOL_ERROR;
    }
  }

  return EFI_SUCCESS;
}
