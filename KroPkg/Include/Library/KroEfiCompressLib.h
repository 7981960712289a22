/** @file
  Compression and decompression in the UEFI compression format, "EFI 1.1"
  flavour (13-bit dictionary, 4-bit position-set count).

  Stream layout: UINT32 CompressedSize (bytes after the header), UINT32
  OriginalSize, then an MSB-first bit stream of blocks. Each block carries
  its symbol count (16 bits), the extra-set table, the char&length-set
  code lengths and the position-set table, then the coded symbols.

  The compressor takes its working buffers (about 0.5 MiB) from
  AllocatePool and frees them before it returns. The decompressor allocates
  nothing: it works in the caller's scratch buffer.
**/
#ifndef KRO_EFI_COMPRESS_LIB_H_
#define KRO_EFI_COMPRESS_LIB_H_

#include <Uefi.h>

//
// Size of the stream header (CompressedSize, OriginalSize).
//
#define KRO_EFI_COMPRESS_HEADER_SIZE  8

/**
  Compresses SrcSize bytes of Src.

  An empty input gives an 8-byte stream with both sizes zero.

  @param[in]      Src      Data to compress (may be NULL when SrcSize is 0).
  @param[in]      SrcSize  Bytes at Src; at most 0xFFFFFFFF.
  @param[out]     Dst      Receives the stream (may be NULL when *DstSize
                           is 0, to ask for the size).
  @param[in, out] DstSize  In: bytes available at Dst. Out: bytes of the
                           stream on success; on EFI_BUFFER_TOO_SMALL the
                           size the whole stream needs.

  @retval EFI_SUCCESS           Dst holds the stream, *DstSize its length.
  @retval EFI_BUFFER_TOO_SMALL  The stream does not fit; *DstSize is the
                                size it needs. Dst content is undefined.
  @retval EFI_INVALID_PARAMETER DstSize is NULL, Src is NULL with a
                                non-zero SrcSize, Dst is NULL with a
                                non-zero *DstSize, or SrcSize exceeds
                                0xFFFFFFFF.
  @retval EFI_OUT_OF_RESOURCES  The working buffers could not be allocated.
**/
EFI_STATUS
EFIAPI
KroEfiCompress (
  IN     CONST VOID  *Src,
  IN     UINT64      SrcSize,
  OUT    VOID        *Dst,
  IN OUT UINT64      *DstSize
  );

/**
  Reads the sizes a decompression of Src needs.

  @param[in]  Src          The compressed stream.
  @param[in]  SrcSize      Bytes at Src.
  @param[out] DstSize      Original size of the data.
  @param[out] ScratchSize  Bytes of scratch buffer KroEfiDecompress needs.

  @retval EFI_SUCCESS            Both sizes are returned.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL, SrcSize is below 8, or
                                 the header's compressed size runs past
                                 SrcSize.
**/
EFI_STATUS
EFIAPI
KroEfiDecompressGetInfo (
  IN  CONST VOID  *Src,
  IN  UINT32      SrcSize,
  OUT UINT32      *DstSize,
  OUT UINT32      *ScratchSize
  );

/**
  Decompresses Src into Dst.

  Every read of Src and every write of Dst and Scratch is bounds-checked:
  a damaged stream gives an error status, never an access outside the
  buffers.

  @param[in]      Src          The compressed stream.
  @param[in]      SrcSize      Bytes at Src.
  @param[out]     Dst          Receives the original data (may be NULL
                               when the original size is 0).
  @param[in]      DstSize      Bytes at Dst; at least the original size.
  @param[in, out] Scratch      Working memory.
  @param[in]      ScratchSize  Bytes at Scratch; at least the size
                               KroEfiDecompressGetInfo returned.

  @retval EFI_SUCCESS            Dst holds the original data.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL, the header is invalid
                                 (see KroEfiDecompressGetInfo), or Dst or
                                 Scratch is too small.
  @retval EFI_VOLUME_CORRUPTED   The bit stream is damaged: an invalid code
                                 table, a position before the start of the
                                 data, or more bits than the header's
                                 compressed size.
**/
EFI_STATUS
EFIAPI
KroEfiDecompress (
  IN     CONST VOID  *Src,
  IN     UINT32      SrcSize,
  OUT    VOID        *Dst,
  IN     UINT32      DstSize,
  IN OUT VOID        *Scratch,
  IN     UINT32      ScratchSize
  );

#endif
