/** @file
  Windows bitmaps on the early screen: 24 bits per pixel (bottom-up or
  top-down) and 8 bits per pixel with RLE8 compression. Every header field,
  the palette and the pixel data are checked against the file size before
  anything is drawn, and the picture is clipped at the screen's edges.
**/
#include "EarlyLogoInternal.h"

#define BMP_FILE_HEADER_SIZE   14
#define BMP_INFO_HEADER_MIN    40
#define BMP_COMPRESSION_NONE   0
#define BMP_COMPRESSION_RLE8   1
#define BMP_RLE8_MAX_COLORS    256

typedef struct {
  UINT32    DataOffset;
  UINT32    Width;
  UINT32    Height;
  BOOLEAN   TopDown;
  UINT16    BitsPerPixel;
  UINT32    Compression;
  UINT32    PaletteOffset;   ///< first byte after the info header
  UINT32    ColorCount;      ///< RLE8: palette entries
} BMP_INFO;

STATIC
UINT32
Get16 (
  IN CONST UINT8  *Bytes
  )
{
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8);
}

STATIC
UINT32
Get32 (
  IN CONST UINT8  *Bytes
  )
{
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

/**
  Reads and checks the headers.

  @retval TRUE   Info holds a bitmap of a drawable size.
  @retval FALSE  Not a bitmap, truncated headers or an unusable size.
**/
STATIC
BOOLEAN
ReadBmpInfo (
  IN  CONST UINT8  *Bitmap,
  IN  UINTN        Size,
  OUT BMP_INFO     *Info
  )
{
  UINT32  InfoSize;
  INT32   Width;
  INT32   Height;

  if ((Size < BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_MIN) || (Bitmap[0] != 'B') || (Bitmap[1] != 'M')) {
    DEBUG ((DEBUG_ERROR, "EarlyLogo: not a bitmap (%u bytes)\n", (UINT32)Size));
    return FALSE;
  }

  InfoSize = Get32 (Bitmap + 14);
  if ((InfoSize < BMP_INFO_HEADER_MIN) || (InfoSize > Size - BMP_FILE_HEADER_SIZE)) {
    DEBUG ((DEBUG_ERROR, "EarlyLogo: bitmap info header of %u bytes does not fit\n", InfoSize));
    return FALSE;
  }

  Width                = (INT32)Get32 (Bitmap + 18);
  Height               = (INT32)Get32 (Bitmap + 22);
  Info->DataOffset     = Get32 (Bitmap + 10);
  Info->BitsPerPixel   = (UINT16)Get16 (Bitmap + 28);
  Info->Compression    = Get32 (Bitmap + 30);
  Info->PaletteOffset  = BMP_FILE_HEADER_SIZE + InfoSize;
  Info->ColorCount     = Get32 (Bitmap + 46);
  Info->TopDown        = (BOOLEAN)(Height < 0);
  if ((Width <= 0) || (Height == 0) || (Height == (INT32)0x80000000)) {
    DEBUG ((DEBUG_ERROR, "EarlyLogo: bitmap of %d x %d pixels\n", Width, Height));
    return FALSE;
  }

  Info->Width  = (UINT32)Width;
  Info->Height = (UINT32)(Height < 0 ? -Height : Height);
  if ((Info->Width > EARLY_VGA_SCREEN_WIDTH) || (Info->Height > EARLY_VGA_SCREEN_HEIGHT)) {
    DEBUG ((DEBUG_ERROR, "EarlyLogo: bitmap of %u x %u is larger than the screen\n", Info->Width, Info->Height));
    return FALSE;
  }

  if (Info->DataOffset >= Size) {
    DEBUG ((DEBUG_ERROR, "EarlyLogo: pixel data offset 0x%x past the end\n", Info->DataOffset));
    return FALSE;
  }

  return TRUE;
}

/**
  Draws a 24-bit bitmap; rows are padded to four bytes.
**/
STATIC
BOOLEAN
Draw24 (
  IN CONST UINT8     *Bitmap,
  IN UINTN           Size,
  IN CONST BMP_INFO  *Info,
  IN UINT32          X,
  IN UINT32          Y
  )
{
  UINT64       Stride;
  UINT32       Row;
  UINT32       Column;
  UINT32       Stored;
  CONST UINT8  *Pixel;

  Stride = ((UINT64)Info->Width * 3 + 3) & ~(UINT64)3;
  if (Stride * Info->Height > Size - Info->DataOffset) {
    DEBUG ((DEBUG_ERROR, "EarlyLogo: 24-bit pixel data shorter than %u rows\n", Info->Height));
    return FALSE;
  }

  for (Row = 0; Row < Info->Height; Row++) {
    Stored = Info->TopDown ? Row : Info->Height - 1 - Row;
    Pixel  = Bitmap + Info->DataOffset + Stride * Stored;
    for (Column = 0; Column < Info->Width; Column++, Pixel += 3) {
      EarlyVgaPutPixel (
        (UINT64)X + Column,
        (UINT64)Y + Row,
        ((UINT32)Pixel[2] << 16) | ((UINT32)Pixel[1] << 8) | Pixel[0]
        );
    }
  }

  return TRUE;
}

/**
  Walks an RLE8 stream: runs, end of line, end of bitmap, deltas and
  absolute runs (padded to 16 bits). Rows go up from the bottom one; pixels
  past the width or above the top row are not drawn. With Draw FALSE the
  walk only checks the stream.

  @retval TRUE   The stream is complete and every index lies in the palette.
  @retval FALSE  An index past the palette, or the data end before the
                 end-of-bitmap mark with rows still to come.
**/
STATIC
BOOLEAN
WalkRle8 (
  IN CONST UINT8     *Bitmap,
  IN UINTN           Size,
  IN CONST BMP_INFO  *Info,
  IN UINT32          X,
  IN UINT32          Y,
  IN BOOLEAN         Draw
  )
{
  CONST UINT8  *Palette;
  UINTN        Pos;
  UINT64       Column;
  UINT64       Row;
  UINT8        Count;
  UINT8        Value;
  UINT8        Index;
  UINTN        Run;

  Palette = Bitmap + Info->PaletteOffset;
  Pos     = Info->DataOffset;
  Column  = 0;
  Row     = 0;
  for ( ; ;) {
    if (Size - Pos < 2) {
      // No end-of-bitmap mark: fine only once every row has ended.
      return (BOOLEAN)(Row >= Info->Height);
    }

    Count = Bitmap[Pos];
    Value = Bitmap[Pos + 1];
    Pos  += 2;
    if (Count > 0) {
      if (Value >= Info->ColorCount) {
        DEBUG ((DEBUG_ERROR, "EarlyLogo: RLE8 index %u past the palette of %u\n", Value, Info->ColorCount));
        return FALSE;
      }

      for (Run = 0; Run < Count; Run++, Column++) {
        if (Draw && (Column < Info->Width) && (Row < Info->Height)) {
          EarlyVgaPutPixel (
            (UINT64)X + Column,
            (UINT64)Y + Info->Height - 1 - Row,
            ((UINT32)Palette[4 * Value + 2] << 16) | ((UINT32)Palette[4 * Value + 1] << 8) | Palette[4 * Value]
            );
        }
      }

      continue;
    }

    switch (Value) {
      case 0:                                     // end of line
        Column = 0;
        Row++;
        break;

      case 1:                                     // end of bitmap
        return TRUE;

      case 2:                                     // delta: right, then up
        if (Size - Pos < 2) {
          return FALSE;
        }

        Column += Bitmap[Pos];
        Row    += Bitmap[Pos + 1];
        Pos    += 2;
        break;

      default:                                    // absolute run of Value indices
        if (Size - Pos < Value) {
          return FALSE;
        }

        for (Run = 0; Run < Value; Run++, Column++) {
          Index = Bitmap[Pos + Run];
          if (Index >= Info->ColorCount) {
            DEBUG ((DEBUG_ERROR, "EarlyLogo: RLE8 index %u past the palette of %u\n", Index, Info->ColorCount));
            return FALSE;
          }

          if (Draw && (Column < Info->Width) && (Row < Info->Height)) {
            EarlyVgaPutPixel (
              (UINT64)X + Column,
              (UINT64)Y + Info->Height - 1 - Row,
              ((UINT32)Palette[4 * Index + 2] << 16) | ((UINT32)Palette[4 * Index + 1] << 8) | Palette[4 * Index]
              );
          }
        }

        Pos += Value;
        if (((Value & 1) != 0) && (Pos < Size)) {
          Pos++;                                  // pad to 16 bits
        }

        break;
    }
  }
}

/**
  Draws an RLE8 bitmap after checking its palette and the whole stream.
**/
STATIC
BOOLEAN
DrawRle8 (
  IN CONST UINT8  *Bitmap,
  IN UINTN        Size,
  IN BMP_INFO     *Info,
  IN UINT32       X,
  IN UINT32       Y
  )
{
  if (Info->TopDown) {
    DEBUG ((DEBUG_ERROR, "EarlyLogo: a compressed bitmap cannot be top-down\n"));
    return FALSE;
  }

  if (Info->ColorCount == 0) {
    Info->ColorCount = BMP_RLE8_MAX_COLORS;
  }

  if ((Info->ColorCount > BMP_RLE8_MAX_COLORS) ||
      ((UINT64)Info->PaletteOffset + 4ull * Info->ColorCount > Size))
  {
    DEBUG ((DEBUG_ERROR, "EarlyLogo: palette of %u colours does not fit\n", Info->ColorCount));
    return FALSE;
  }

  if (!WalkRle8 (Bitmap, Size, Info, X, Y, FALSE)) {
    DEBUG ((DEBUG_ERROR, "EarlyLogo: broken RLE8 stream, nothing drawn\n"));
    return FALSE;
  }

  return WalkRle8 (Bitmap, Size, Info, X, Y, TRUE);
}

BOOLEAN
EarlyDrawBitmap (
  IN CONST UINT8  *Bitmap,
  IN UINTN        Size,
  IN UINT32       X,
  IN UINT32       Y,
  IN BOOLEAN      Center
  )
{
  BMP_INFO  Info;

  if ((Bitmap == NULL) || !ReadBmpInfo (Bitmap, Size, &Info)) {
    return FALSE;
  }

  if (Center) {
    X = (EARLY_VGA_SCREEN_WIDTH - Info.Width) / 2;
    Y = (EARLY_VGA_SCREEN_HEIGHT - Info.Height) / 2;
  }

  if ((Info.BitsPerPixel == 24) && (Info.Compression == BMP_COMPRESSION_NONE)) {
    return Draw24 (Bitmap, Size, &Info, X, Y);
  }

  if ((Info.BitsPerPixel == 8) && (Info.Compression == BMP_COMPRESSION_RLE8)) {
    return DrawRle8 (Bitmap, Size, &Info, X, Y);
  }

  DEBUG ((DEBUG_INFO, "EarlyLogo: %u bits per pixel, compression %u: not drawn\n", Info.BitsPerPixel, Info.Compression));
  return FALSE;
}
