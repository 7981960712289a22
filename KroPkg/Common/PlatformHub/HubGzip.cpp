/** @file
  gzip container around zlib's raw DEFLATE, and the two gzip operations of
  the record's service table.

  Produced streams: header 1F 8B 08 08 (deflate, FNAME), MTIME 0x5B80CD69,
  XFL 2, OS 0x0B, the file name and its NUL, the raw DEFLATE data (best
  compression: good length 32, lazy match 258, nice length 258, chain 4096),
  then CRC-32 and ISIZE of the original data.

  Accepted streams: the same container with FNAME optional; FHCRC, FEXTRA,
  FCOMMENT and flag bit 5 are refused. Bytes after the trailer are ignored.

  Engine result codes (reported in the log lines of the operations):
     0  success
     2  zlib could not get its working memory
     3  corrupt DEFLATE data
     4  not a gzip stream (ID bytes or compression method)
     5  unsupported header flags
     7  CRC-32 mismatch
     8  the stream ends early (header, DEFLATE data or trailer)
    10  ISIZE does not match the length of the data
    13  the output buffer is too small

  The engine keeps its working state in module globals: one gzip operation
  runs at a time (no operation of the service table yields or raises the
  TPL in between).
**/
#include "PlatformHubInternal.h"

#include <zlib.h>

#define GZIP_ID1            0x1F
#define GZIP_ID2            0x8B
#define GZIP_CM_DEFLATE     0x08
#define GZIP_FLG_FNAME      0x08
#define GZIP_FLG_REJECTED   0x36  ///< FHCRC, FEXTRA, FCOMMENT, bit 5
#define GZIP_MTIME          0x5B80CD69
#define GZIP_XFL_BEST       0x02
#define GZIP_OS_CODE        0x0B
#define GZIP_FIXED_HEADER   10
#define GZIP_TRAILER_SIZE   8

#define GZIP_LEVEL          9
#define GZIP_MEM_LEVEL      8
#define GZIP_GOOD_LENGTH    32
#define GZIP_MAX_LAZY       258
#define GZIP_NICE_LENGTH    258
#define GZIP_MAX_CHAIN      4096

/// zlib counts in uInt: feed it at most this much per call.
#define GZIP_ZLIB_CHUNK     0x40000000U
#define GZIP_SCRATCH_SIZE   0x8000

#define GZIP_DECOMPRESS_MIN_BUFFER  SIZE_1MB

#define GZIP_OK             0
#define GZIP_ERR_MEMORY     2
#define GZIP_ERR_DATA       3
#define GZIP_ERR_NOT_GZIP   4
#define GZIP_ERR_FLAGS      5
#define GZIP_ERR_CRC        7
#define GZIP_ERR_TRUNCATED  8
#define GZIP_ERR_LENGTH     10
#define GZIP_ERR_TOO_SMALL  13

//
// Engine state: one operation at a time.
//
STATIC z_stream  mGzipStream;
STATIC UINT8     mGzipScratch[GZIP_SCRATCH_SIZE];
STATIC UINT32    mGzipCrc;
STATIC UINT64    mGzipTotalOut;

/**
  zlib allocator over boot-services pool.

  @return The memory, or Z_NULL when the request overflows or fails.
**/
STATIC
voidpf
GzipZalloc (
  voidpf  Opaque,
  uInt    Items,
  uInt    Size
  )
{
  UINT64  Bytes;

  Bytes = (UINT64)Items * Size;
  if ((Bytes == 0) || (Bytes > MAX_UINTN)) {
    return Z_NULL;
  }

  return AllocatePool ((UINTN)Bytes);
}

STATIC
void
GzipZfree (
  voidpf  Opaque,
  voidpf  Address
  )
{
  if (Address != Z_NULL) {
    FreePool (Address);
  }
}

/**
  Prepares mGzipStream with the pool allocator.
**/
STATIC
VOID
GzipResetStream (
  VOID
  )
{
  ZeroMem (&mGzipStream, sizeof (mGzipStream));
  mGzipStream.zalloc = GzipZalloc;
  mGzipStream.zfree  = GzipZfree;
  mGzipStream.opaque = Z_NULL;
}

STATIC
VOID
GzipPutUint32 (
  OUT UINT8   *Buffer,
  IN  UINT32  Value
  )
{
  Buffer[0] = (UINT8)Value;
  Buffer[1] = (UINT8)(Value >> 8);
  Buffer[2] = (UINT8)(Value >> 16);
  Buffer[3] = (UINT8)(Value >> 24);
}

STATIC
UINT32
GzipGetUint32 (
  IN CONST UINT8  *Buffer
  )
{
  return (UINT32)Buffer[0] | ((UINT32)Buffer[1] << 8) | ((UINT32)Buffer[2] << 16) | ((UINT32)Buffer[3] << 24);
}

/**
  CRC-32 over a buffer of any size (zlib counts in uInt).
**/
STATIC
UINT32
GzipCrc (
  IN UINT32       Crc,
  IN CONST UINT8  *Buffer,
  IN UINTN        Length
  )
{
  uInt  Piece;

  while (Length > 0) {
    Piece  = (Length > GZIP_ZLIB_CHUNK) ? GZIP_ZLIB_CHUNK : (uInt)Length;
    Crc    = (UINT32)crc32 (Crc, Buffer, Piece);
    Buffer += Piece;
    Length -= Piece;
  }

  return Crc;
}

/**
  Compresses Src into a gzip stream named FileName in Dest.

  @param[in]  FileName  Name stored in the header (ASCII, NUL-terminated).
  @param[in]  Src       Data to compress.
  @param[in]  SrcLen    Bytes of Src.
  @param[out] Dest      Output buffer.
  @param[in]  DestMax   Capacity of Dest.
  @param[out] DestLen   Length of the stream on success.

  @retval GZIP_OK             The stream is in Dest.
  @retval GZIP_ERR_TOO_SMALL  The stream does not fit in DestMax bytes.
  @retval GZIP_ERR_MEMORY     zlib found no working memory.
  @retval GZIP_ERR_DATA       zlib refused the data.
**/
STATIC
UINT32
GzipEngineCompress (
  IN  CONST CHAR8  *FileName,
  IN  CONST UINT8  *Src,
  IN  UINTN        SrcLen,
  OUT UINT8        *Dest,
  IN  UINTN        DestMax,
  OUT UINTN        *DestLen
  )
{
  UINTN   NameSize;
  UINTN   HeaderSize;
  UINTN   InLeft;
  UINTN   OutLeft;
  UINT8   *OutPos;
  int     Flush;
  int     Result;
  UINT32  Code;

  NameSize   = AsciiStrLen (FileName) + 1;
  HeaderSize = GZIP_FIXED_HEADER + NameSize;
  if ((DestMax < HeaderSize) || (DestMax - HeaderSize < GZIP_TRAILER_SIZE)) {
    return GZIP_ERR_TOO_SMALL;
  }

  Dest[0] = GZIP_ID1;
  Dest[1] = GZIP_ID2;
  Dest[2] = GZIP_CM_DEFLATE;
  Dest[3] = GZIP_FLG_FNAME;
  GzipPutUint32 (&Dest[4], GZIP_MTIME);
  Dest[8] = GZIP_XFL_BEST;
  Dest[9] = GZIP_OS_CODE;
  CopyMem (&Dest[GZIP_FIXED_HEADER], FileName, NameSize);

  GzipResetStream ();
  Result = deflateInit2 (&mGzipStream, GZIP_LEVEL, Z_DEFLATED, -MAX_WBITS, GZIP_MEM_LEVEL, Z_DEFAULT_STRATEGY);
  if (Result != Z_OK) {
    return (Result == Z_MEM_ERROR) ? GZIP_ERR_MEMORY : GZIP_ERR_DATA;
  }

  Result = deflateTune (&mGzipStream, GZIP_GOOD_LENGTH, GZIP_MAX_LAZY, GZIP_NICE_LENGTH, GZIP_MAX_CHAIN);
  if (Result != Z_OK) {
    deflateEnd (&mGzipStream);
    return GZIP_ERR_DATA;
  }

  InLeft  = SrcLen;
  OutPos  = Dest + HeaderSize;
  OutLeft = DestMax - HeaderSize - GZIP_TRAILER_SIZE;
  mGzipStream.next_in = (Bytef *)Src;
  Code    = GZIP_OK;
  for ( ; ; ) {
    //
    // Top up the uInt windows of zlib from the UINTN counts.
    //
    if (mGzipStream.avail_in == 0) {
      mGzipStream.avail_in = (InLeft > GZIP_ZLIB_CHUNK) ? GZIP_ZLIB_CHUNK : (uInt)InLeft;
      InLeft -= mGzipStream.avail_in;
    }

    if (mGzipStream.avail_out == 0) {
      if (OutLeft == 0) {
        Code = GZIP_ERR_TOO_SMALL;
        break;
      }

      mGzipStream.next_out  = OutPos;
      mGzipStream.avail_out = (OutLeft > GZIP_ZLIB_CHUNK) ? GZIP_ZLIB_CHUNK : (uInt)OutLeft;
      OutPos  += mGzipStream.avail_out;
      OutLeft -= mGzipStream.avail_out;
    }

    Flush  = (InLeft == 0) ? Z_FINISH : Z_NO_FLUSH;
    Result = deflate (&mGzipStream, Flush);
    if (Result == Z_STREAM_END) {
      break;
    }

    if ((Result != Z_OK) && (Result != Z_BUF_ERROR)) {
      Code = (Result == Z_MEM_ERROR) ? GZIP_ERR_MEMORY : GZIP_ERR_DATA;
      break;
    }
  }

  if (Code == GZIP_OK) {
    //
    // The stream ends where zlib stopped writing in the last window.
    //
    OutPos = mGzipStream.next_out;
    GzipPutUint32 (OutPos, GzipCrc (0, Src, SrcLen));
    GzipPutUint32 (OutPos + 4, (UINT32)SrcLen);
    *DestLen = (UINTN)(OutPos + GZIP_TRAILER_SIZE - Dest);
  }

  deflateEnd (&mGzipStream);
  return Code;
}

/**
  Checks the gzip header and finds the DEFLATE data.

  @param[in]  Src         The stream.
  @param[in]  SrcLen      Bytes of Src.
  @param[out] HeaderSize  Offset of the DEFLATE data.

  @retval GZIP_OK             The header is acceptable.
  @retval GZIP_ERR_NOT_GZIP   Wrong ID bytes or compression method.
  @retval GZIP_ERR_FLAGS      A refused flag is set.
  @retval GZIP_ERR_TRUNCATED  The header is incomplete.
**/
STATIC
UINT32
GzipParseHeader (
  IN  CONST UINT8  *Src,
  IN  UINTN        SrcLen,
  OUT UINTN        *HeaderSize
  )
{
  STATIC CONST UINT8  Magic[3] = { GZIP_ID1, GZIP_ID2, GZIP_CM_DEFLATE };
  UINTN               Index;
  UINTN               Offset;

  //
  // Judge whatever part of the fixed header is present first, so that a
  // short foreign input is reported as foreign.
  //
  for (Index = 0; Index < 3 && Index < SrcLen; Index++) {
    if (Src[Index] != Magic[Index]) {
      return GZIP_ERR_NOT_GZIP;
    }
  }

  if ((SrcLen > 3) && ((Src[3] & GZIP_FLG_REJECTED) != 0)) {
    return GZIP_ERR_FLAGS;
  }

  if (SrcLen < GZIP_FIXED_HEADER) {
    return GZIP_ERR_TRUNCATED;
  }

  Offset = GZIP_FIXED_HEADER;
  if ((Src[3] & GZIP_FLG_FNAME) != 0) {
    while ((Offset < SrcLen) && (Src[Offset] != 0)) {
      Offset++;
    }

    if (Offset == SrcLen) {
      return GZIP_ERR_TRUNCATED;
    }

    Offset++;
  }

  *HeaderSize = Offset;
  return GZIP_OK;
}

/**
  Inflates a gzip stream into Dest. When Dest is full the rest of the data
  is inflated into a scratch chunk, only to count it and check it.

  @param[in]  Src      The stream.
  @param[in]  SrcLen   Bytes of Src.
  @param[out] Dest     Output buffer.
  @param[in]  DestMax  Capacity of Dest.
  @param[out] DestLen  The full length of the data, also when it did not fit.

  @retval GZIP_OK             The data is in Dest.
  @retval GZIP_ERR_TOO_SMALL  The data is intact but longer than DestMax;
                              *DestLen holds its length.
  @retval others              See the file header.
**/
STATIC
UINT32
GzipEngineDecompress (
  IN  CONST UINT8  *Src,
  IN  UINTN        SrcLen,
  OUT UINT8        *Dest,
  IN  UINTN        DestMax,
  OUT UINTN        *DestLen
  )
{
  UINTN        HeaderSize;
  UINTN        InLeft;
  UINTN        OutLeft;
  UINT8        *OutPos;
  UINT8        *Window;
  BOOLEAN      Overflow;
  CONST UINT8  *Trailer;
  UINT32       Code;
  int          Result;

  *DestLen = 0;
  Code     = GzipParseHeader (Src, SrcLen, &HeaderSize);
  if (Code != GZIP_OK) {
    return Code;
  }

  GzipResetStream ();
  Result = inflateInit2 (&mGzipStream, -MAX_WBITS);
  if (Result != Z_OK) {
    return (Result == Z_MEM_ERROR) ? GZIP_ERR_MEMORY : GZIP_ERR_DATA;
  }

  mGzipCrc      = 0;
  mGzipTotalOut = 0;
  InLeft        = SrcLen - HeaderSize;
  OutPos        = Dest;
  OutLeft       = DestMax;
  Overflow      = FALSE;
  mGzipStream.next_in = (Bytef *)(Src + HeaderSize);
  for ( ; ; ) {
    if (mGzipStream.avail_in == 0) {
      mGzipStream.avail_in = (InLeft > GZIP_ZLIB_CHUNK) ? GZIP_ZLIB_CHUNK : (uInt)InLeft;
      InLeft -= mGzipStream.avail_in;
    }

    //
    // A new output window: the rest of Dest, else the scratch chunk.
    //
    if (mGzipStream.avail_out == 0) {
      if (OutLeft > 0) {
        mGzipStream.avail_out = (OutLeft > GZIP_ZLIB_CHUNK) ? GZIP_ZLIB_CHUNK : (uInt)OutLeft;
        mGzipStream.next_out  = OutPos;
        OutPos  += mGzipStream.avail_out;
        OutLeft -= mGzipStream.avail_out;
      } else {
        Overflow = TRUE;
        mGzipStream.avail_out = GZIP_SCRATCH_SIZE;
        mGzipStream.next_out  = mGzipScratch;
      }
    }

    Window = mGzipStream.next_out;
    Result = inflate (&mGzipStream, Z_NO_FLUSH);
    mGzipCrc       = GzipCrc (mGzipCrc, Window, (UINTN)(mGzipStream.next_out - Window));
    mGzipTotalOut += (UINT64)(mGzipStream.next_out - Window);

    if (Result == Z_STREAM_END) {
      break;
    }

    if (Result == Z_OK) {
      continue;
    }

    if ((Result == Z_BUF_ERROR) && (mGzipStream.avail_in == 0) && (InLeft == 0)) {
      Code = GZIP_ERR_TRUNCATED;
    } else if (Result == Z_BUF_ERROR) {
      continue;
    } else {
      Code = (Result == Z_MEM_ERROR) ? GZIP_ERR_MEMORY : GZIP_ERR_DATA;
    }

    break;
  }

  if (Code == GZIP_OK) {
    //
    // Unused input of the current window plus what was never handed to
    // zlib: the trailer must be there.
    //
    Trailer = mGzipStream.next_in;
    if ((UINT64)mGzipStream.avail_in + InLeft < GZIP_TRAILER_SIZE) {
      Code = GZIP_ERR_TRUNCATED;
    } else if (GzipGetUint32 (Trailer) != mGzipCrc) {
      Code = GZIP_ERR_CRC;
    } else if (GzipGetUint32 (Trailer + 4) != (UINT32)mGzipTotalOut) {
      Code = GZIP_ERR_LENGTH;
    } else if (Overflow) {
      Code = GZIP_ERR_TOO_SMALL;
    }
  }

  inflateEnd (&mGzipStream);
  *DestLen = (UINTN)mGzipTotalOut;
  return Code;
}

/**
  Compresses Src into a new gzip stream that carries FileName.

  @param[in]  FileName  Name stored in the gzip header.
  @param[in]  Src       Data to compress.
  @param[in]  SrcLen    Bytes of Src.
  @param[out] Out       Boot-services pool buffer with the stream; the
                        caller frees it.
  @param[out] OutLen    Length of the stream.

  @retval EFI_SUCCESS            The stream is in *Out.
  @retval EFI_INVALID_PARAMETER  A NULL pointer or SrcLen 0.
  @retval EFI_OUT_OF_RESOURCES   No buffer of SrcLen + 1024 bytes.
  @retval EFI_PROTOCOL_ERROR     The engine failed (the code is logged),
                                 also when the stream exceeds SrcLen + 1024.
**/
EFI_STATUS
EFIAPI
HubGzipCompress (
  IN CHAR8   *FileName,
  IN VOID    *Src,
  IN UINTN   SrcLen,
  OUT VOID   **Out,
  OUT UINTN  *OutLen
  )
{
  UINT8   *Buffer;
  UINTN   Capacity;
  UINTN   Length;
  UINT32  Code;

  if ((FileName == NULL) || (Src == NULL) || (Out == NULL) || (OutLen == NULL) || (SrcLen == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  if (SrcLen > MAX_UINTN - 1024) {
    return EFI_OUT_OF_RESOURCES;
  }

  Capacity = SrcLen + 1024;
  Buffer   = (UINT8 *)AllocatePool (Capacity);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Length = 0;
  Code   = GzipEngineCompress (FileName, (CONST UINT8 *)Src, SrcLen, Buffer, Capacity, &Length);
  if (Code != GZIP_OK) {
    DEBUG ((DEBUG_ERROR, "gzip compress file %d\n", (INT32)Code));
    FreePool (Buffer);
    return EFI_PROTOCOL_ERROR;
  }

  *Out    = Buffer;
  *OutLen = Length;
  return EFI_SUCCESS;
}

/**
  Decompresses a gzip stream.

  @param[in]  Src     The stream.
  @param[in]  SrcLen  Bytes of Src.
  @param[in]  OutMax  Expected largest output; 0 means 4 x SrcLen. The
                      buffer is at least 1 MiB, and a longer output is
                      decompressed again into a buffer of its exact size.
  @param[out] Out     Boot-services pool buffer with the data; the caller
                      frees it.
  @param[out] OutLen  Length of the data.

  @retval EFI_SUCCESS            The data is in *Out.
  @retval EFI_INVALID_PARAMETER  A NULL pointer, SrcLen 0, or OutMax below
                                 SrcLen.
  @retval EFI_OUT_OF_RESOURCES   No output buffer.
  @retval EFI_PROTOCOL_ERROR     The engine failed (the code is logged).
**/
EFI_STATUS
EFIAPI
HubGzipDecompress (
  IN VOID    *Src,
  IN UINTN   SrcLen,
  IN UINTN   OutMax,
  OUT VOID   **Out,
  OUT UINTN  *OutLen
  )
{
  UINT8   *Buffer;
  UINTN   Capacity;
  UINTN   Length;
  UINT32  Code;

  if ((Src == NULL) || (Out == NULL) || (OutLen == NULL) || (SrcLen == 0)) {
    return EFI_INVALID_PARAMETER;
  }

  if (OutMax == 0) {
    OutMax = (SrcLen > MAX_UINTN / 4) ? MAX_UINTN : SrcLen * 4;
  }

  if (OutMax < SrcLen) {
    return EFI_INVALID_PARAMETER;
  }

  Capacity = MAX (OutMax, (UINTN)GZIP_DECOMPRESS_MIN_BUFFER);
  Buffer   = (UINT8 *)AllocatePool (Capacity);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Length = 0;
  Code   = GzipEngineDecompress ((CONST UINT8 *)Src, SrcLen, Buffer, Capacity, &Length);
  if (Code == GZIP_ERR_TOO_SMALL) {
    //
    // The data is intact, only longer than expected: once more with the
    // exact length.
    //
    FreePool (Buffer);
    Capacity = Length;
    Buffer   = (UINT8 *)AllocatePool (Capacity);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }

    Code = GzipEngineDecompress ((CONST UINT8 *)Src, SrcLen, Buffer, Capacity, &Length);
  }

  if (Code != GZIP_OK) {
    DEBUG ((DEBUG_ERROR, "gzip decompress file %d\n", (INT32)Code));
    FreePool (Buffer);
    return EFI_PROTOCOL_ERROR;
  }

  *Out    = Buffer;
  *OutLen = Length;
  return EFI_SUCCESS;
}
