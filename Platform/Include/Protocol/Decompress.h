/** @file
  EFI_DECOMPRESS_PROTOCOL: decompression of data in the UEFI compression
  format (the "EFI 1.1" LZ77 + Huffman stream behind an 8-byte header of
  compressed size and original size).

  The caller asks GetInfo for the sizes of the destination and of the
  scratch buffer, allocates both, and calls Decompress. The scratch buffer
  holds the decoder's tables; its contents mean nothing to the caller.
**/
#ifndef KRO_PROTOCOL_DECOMPRESS_H_
#define KRO_PROTOCOL_DECOMPRESS_H_

#include <Uefi.h>

#define EFI_DECOMPRESS_PROTOCOL_GUID \
  { 0xD8117CFE, 0x94A6, 0x11D4, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

typedef struct _EFI_DECOMPRESS_PROTOCOL EFI_DECOMPRESS_PROTOCOL;

/**
  Reads the sizes a decompression of Source needs.

  @param[in]  This             The protocol instance.
  @param[in]  Source           The compressed data.
  @param[in]  SourceSize       Bytes at Source.
  @param[out] DestinationSize  Size of the decompressed data.
  @param[out] ScratchSize      Size of the scratch buffer Decompress needs.

  @retval EFI_SUCCESS            Both sizes are returned.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL, or Source is too short
                                 for its header or for the compressed size
                                 the header gives.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_DECOMPRESS_GET_INFO)(
  IN  EFI_DECOMPRESS_PROTOCOL  *This,
  IN  VOID                     *Source,
  IN  UINT32                   SourceSize,
  OUT UINT32                   *DestinationSize,
  OUT UINT32                   *ScratchSize
  );

/**
  Decompresses Source into Destination.

  @param[in]      This             The protocol instance.
  @param[in]      Source           The compressed data.
  @param[in]      SourceSize       Bytes at Source.
  @param[in, out] Destination      Receives the decompressed data.
  @param[in]      DestinationSize  Bytes at Destination (at least the size
                                   GetInfo returned).
  @param[in, out] Scratch          Working memory.
  @param[in]      ScratchSize      Bytes at Scratch (at least the size
                                   GetInfo returned).

  @retval EFI_SUCCESS            Destination holds the decompressed data.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL, a buffer is too small,
                                 or Source is not a valid compressed stream.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_DECOMPRESS_DECOMPRESS)(
  IN     EFI_DECOMPRESS_PROTOCOL  *This,
  IN     VOID                     *Source,
  IN     UINT32                   SourceSize,
  IN OUT VOID                     *Destination,
  IN     UINT32                   DestinationSize,
  IN OUT VOID                     *Scratch,
  IN     UINT32                   ScratchSize
  );

struct _EFI_DECOMPRESS_PROTOCOL {
  EFI_DECOMPRESS_GET_INFO    GetInfo;
  EFI_DECOMPRESS_DECOMPRESS  Decompress;
};

//
// Constant-initialised, so no image gets a static constructor for it; one
// definition is shared by every translation unit of an image.
//
inline EFI_GUID  gEfiDecompressProtocolGuid = EFI_DECOMPRESS_PROTOCOL_GUID;

#endif
