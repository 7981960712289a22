/** @file
  UEFI-format compression and decompression services of the hub.
**/
#include "PlatformHubInternal.h"
#include <Library/KroEfiCompressLib.h>
#include <Protocol/Decompress.h>

#define EFI_COMPRESS_SLACK  1024

STATIC EFI_GUID  mDecompressProtocolGuid = EFI_DECOMPRESS_PROTOCOL_GUID;

/**
  Compresses Src into a new pool buffer (capacity SrcLen + 1024).

  @retval EFI_SUCCESS            *Out holds *OutLen bytes; the caller frees it.
  @retval EFI_INVALID_PARAMETER  A NULL pointer or a zero length.
  @retval EFI_OUT_OF_RESOURCES   No memory.
  @retval other                  The compressor's error (logged).
**/
EFI_STATUS
EFIAPI
HubEfiCompress (
  IN VOID    *Src,
  IN UINTN   SrcLen,
  OUT VOID   **Out,
  OUT UINTN  *OutLen
  )
{
  EFI_STATUS  Status;
  VOID        *Buffer;
  UINT64      Size;

  if ((Src == NULL) || (SrcLen == 0) || (Out == NULL) || (OutLen == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Buffer = AllocatePool (SrcLen + EFI_COMPRESS_SLACK);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Size   = SrcLen + EFI_COMPRESS_SLACK;
  Status = KroEfiCompress (Src, SrcLen, Buffer, &Size);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Compress return %r %lu\n", Status, Size));
    FreePool (Buffer);
    return Status;
  }

  *Out    = Buffer;
  *OutLen = (UINTN)Size;
  return EFI_SUCCESS;
}

/**
  Decompresses Src through the platform's EFI_DECOMPRESS_PROTOCOL into a
  new pool buffer.

  @retval EFI_SUCCESS            *Out holds *OutLen bytes; the caller frees it.
  @retval EFI_INVALID_PARAMETER  A NULL pointer or a zero length.
  @retval EFI_NOT_FOUND          No decompress protocol.
  @retval EFI_OUT_OF_RESOURCES   No memory.
  @retval other                  The protocol's error (logged).
**/
EFI_STATUS
EFIAPI
HubEfiDecompress (
  IN VOID    *Src,
  IN UINTN   SrcLen,
  OUT VOID   **Out,
  OUT UINTN  *OutLen
  )
{
  EFI_STATUS               Status;
  EFI_DECOMPRESS_PROTOCOL  *Decompress;
  UINT32                   DestinationSize;
  UINT32                   ScratchSize;
  VOID                     *Destination;
  VOID                     *Scratch;

  if ((Src == NULL) || (SrcLen == 0) || (Out == NULL) || (OutLen == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Decompress = NULL;
  Status     = gBS->LocateProtocol (&mDecompressProtocolGuid, NULL, (VOID **)&Decompress);
  if (!EFI_ERROR (Status) && (Decompress == NULL)) {
    Status = EFI_NOT_FOUND;
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Locate decompress protocol %r\n", Status));
    return Status;
  }

  Status = Decompress->GetInfo (Decompress, Src, (UINT32)SrcLen, &DestinationSize, &ScratchSize);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Decompress protocol get info %r\n", Status));
    return Status;
  }

  //
  // An empty result still gets a buffer of its own.
  //
  Destination = AllocatePool (DestinationSize == 0 ? 1 : DestinationSize);
  Scratch     = AllocatePool (ScratchSize == 0 ? 1 : ScratchSize);
  if ((Destination == NULL) || (Scratch == NULL)) {
    if (Destination != NULL) {
      FreePool (Destination);
    }

    if (Scratch != NULL) {
      FreePool (Scratch);
    }

    return EFI_OUT_OF_RESOURCES;
  }

  Status = Decompress->Decompress (Decompress, Src, (UINT32)SrcLen, Destination, DestinationSize, Scratch, ScratchSize);
  if (EFI_ERROR (Status)) {
    FreePool (Destination);
    FreePool (Scratch);
    DEBUG ((DEBUG_ERROR, "Decompress protocol Decompress %r\n", Status));
    return Status;
  }

  FreePool (Scratch);
  *Out    = Destination;
  *OutLen = DestinationSize;
  return EFI_SUCCESS;
}
