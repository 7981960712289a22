/** @file
  Decompressor of the "EFI 1.1" compressed stream.

  The decoder keeps all of its state in the caller's scratch buffer and
  reads the stream through a bit reader that never touches a byte past the
  header's compressed size: bits beyond it read as zeros, and consuming any
  of them marks the stream as damaged. Code tables are checked to be
  complete prefix codes before use, so every lookup stays inside its table.
**/
#include <Uefi.h>
#include <Library/KroEfiCompressLib.h>

#include "EfiCompressFormat.h"

#define KRO_ED_C_FAST_BITS   12
#define KRO_ED_PT_FAST_BITS  8
#define KRO_ED_FAST_SIZE     (1u << KRO_ED_C_FAST_BITS)
#define KRO_ED_LEN_SHIFT     10
#define KRO_ED_SYM_MASK      ((1u << KRO_ED_LEN_SHIFT) - 1)
#define KRO_ED_PT_MAX        ((KRO_EC_NT > KRO_EC_NP) ? KRO_EC_NT : KRO_EC_NP)

//
// One decoding table. Codes of up to FastBits bits resolve with one lookup
// (entry = symbol | length << 10); longer codes are walked canonically
// from the per-length counts.
//
typedef struct {
  BOOLEAN  Single;                       // one symbol, zero bits per use
  UINT16   SingleSymbol;
  UINT32   FastBits;
  UINT16   Count[KRO_EC_MAX_CODE_LEN + 1];
  UINT16   Sorted[KRO_EC_NC];            // symbols ordered by (length, value)
  UINT16   Fast[KRO_ED_FAST_SIZE];
} KRO_ED_TABLE;

typedef struct {
  //
  // Bit reader: Buf holds Avail bits, the next one in bit 63.
  //
  CONST UINT8  *Stream;
  UINT32       StreamSize;
  UINT64       NextByte;
  UINT64       Buf;
  UINT32       Avail;
  UINT64       Consumed;                 // bits taken so far
  UINT64       Limit;                    // StreamSize * 8

  UINT8        CLen[KRO_EC_NC];
  UINT8        PtLen[KRO_ED_PT_MAX];
  KRO_ED_TABLE T;
  KRO_ED_TABLE C;
  KRO_ED_TABLE P;
} KRO_ED_STATE;

STATIC
VOID
EdRefill (
  IN OUT KRO_ED_STATE  *S
  )
{
  while (S->Avail <= 56) {
    UINT64  Byte = 0;
    if (S->NextByte < S->StreamSize) {
      Byte = S->Stream[S->NextByte];
    }
    S->NextByte++;
    S->Buf   |= Byte << (56 - S->Avail);
    S->Avail += 8;
  }
}

/**
  The next Count bits (1..32) without consuming them.
**/
STATIC
UINT32
EdPeek (
  IN OUT KRO_ED_STATE  *S,
  IN     UINT32        Count
  )
{
  if (S->Avail < Count) {
    EdRefill (S);
  }
  return (UINT32) (S->Buf >> (64 - Count));
}

STATIC
VOID
EdSkip (
  IN OUT KRO_ED_STATE  *S,
  IN     UINT32        Count
  )
{
  if (Count == 0) {
    return;
  }
  if (S->Avail < Count) {
    EdRefill (S);
  }
  S->Buf       <<= Count;
  S->Avail      -= Count;
  S->Consumed   += Count;
}

STATIC
UINT32
EdGetBits (
  IN OUT KRO_ED_STATE  *S,
  IN     UINT32        Count
  )
{
  UINT32  Value;

  if (Count == 0) {
    return 0;
  }
  Value = EdPeek (S, Count);
  EdSkip (S, Count);
  return Value;
}

/**
  Builds a decoding table from code lengths.

  @retval TRUE   The lengths form a complete prefix code.
  @retval FALSE  The lengths over- or under-subscribe the code space.
**/
STATIC
BOOLEAN
EdBuildTable (
  OUT KRO_ED_TABLE  *Table,
  IN  CONST UINT8   *Len,
  IN  UINT32        SymbolCount,
  IN  UINT32        FastBits
  )
{
  UINT32  Index;
  UINT32  Length;
  INT32   Left;
  UINT16  Offset[KRO_EC_MAX_CODE_LEN + 2];
  UINT32  Code;
  UINT32  Next;
  UINT32  Fill;
  UINT32  Span;
  UINT16  Entry;

  Table->Single   = FALSE;
  Table->FastBits = FastBits;
  for (Length = 0; Length <= KRO_EC_MAX_CODE_LEN; Length++) {
    Table->Count[Length] = 0;
  }
  for (Index = 0; Index < SymbolCount; Index++) {
    if (Len[Index] > KRO_EC_MAX_CODE_LEN) {
      return FALSE;
    }
    Table->Count[Len[Index]]++;
  }
  Table->Count[0] = 0;

  Left = 1;
  for (Length = 1; Length <= KRO_EC_MAX_CODE_LEN; Length++) {
    Left = (Left << 1) - Table->Count[Length];
    if (Left < 0) {
      return FALSE;
    }
  }
  if (Left != 0) {
    return FALSE;
  }

  Offset[1] = 0;
  for (Length = 1; Length <= KRO_EC_MAX_CODE_LEN; Length++) {
    Offset[Length + 1] = (UINT16) (Offset[Length] + Table->Count[Length]);
  }
  for (Index = 0; Index < SymbolCount; Index++) {
    if (Len[Index] != 0) {
      Table->Sorted[Offset[Len[Index]]++] = (UINT16) Index;
    }
  }

  for (Index = 0; Index < (1u << FastBits); Index++) {
    Table->Fast[Index] = 0;
  }
  Code = 0;
  Next = 0;
  for (Length = 1; Length <= FastBits; Length++) {
    for (Index = 0; Index < Table->Count[Length]; Index++) {
      Entry = (UINT16) (Table->Sorted[Next++] | (Length << KRO_ED_LEN_SHIFT));
      Span  = 1u << (FastBits - Length);
      for (Fill = 0; Fill < Span; Fill++) {
        Table->Fast[(Code << (FastBits - Length)) + Fill] = Entry;
      }
      Code++;
    }
    Code <<= 1;
  }
  return TRUE;
}

STATIC
VOID
EdSingleTable (
  OUT KRO_ED_TABLE  *Table,
  IN  UINT32        Symbol
  )
{
  Table->Single       = TRUE;
  Table->SingleSymbol = (UINT16) Symbol;
}

/**
  Decodes one symbol.

  @retval the symbol, or MAX_UINT32 when no code matches (cannot happen
          for a table EdBuildTable accepted).
**/
STATIC
UINT32
EdDecode (
  IN OUT KRO_ED_STATE  *S,
  IN     KRO_ED_TABLE  *Table
  )
{
  UINT32  Bits;
  UINT16  Entry;
  UINT32  Code;
  UINT32  First;
  UINT32  Index;
  UINT32  Length;
  UINT32  Count;

  if (Table->Single) {
    return Table->SingleSymbol;
  }
  Bits  = EdPeek (S, KRO_EC_MAX_CODE_LEN);
  Entry = Table->Fast[Bits >> (KRO_EC_MAX_CODE_LEN - Table->FastBits)];
  if ((Entry >> KRO_ED_LEN_SHIFT) != 0) {
    EdSkip (S, Entry >> KRO_ED_LEN_SHIFT);
    return Entry & KRO_ED_SYM_MASK;
  }

  Code  = 0;
  First = 0;
  Index = 0;
  for (Length = 1; Length <= KRO_EC_MAX_CODE_LEN; Length++) {
    Code |= (Bits >> (KRO_EC_MAX_CODE_LEN - Length)) & 1;
    Count = Table->Count[Length];
    if (Code - First < Count) {
      EdSkip (S, Length);
      return Table->Sorted[Index + Code - First];
    }
    Index  += Count;
    First   = (First + Count) << 1;
    Code  <<= 1;
  }
  return MAX_UINT32;
}

/**
  Reads an extra-set or position-set table.

  @retval TRUE   Table is ready.
  @retval FALSE  The table is invalid.
**/
STATIC
BOOLEAN
EdReadPtTable (
  IN OUT KRO_ED_STATE  *S,
  OUT    KRO_ED_TABLE  *Table,
  IN     UINT32        SymbolCount,
  IN     UINT32        CountBits,
  IN     UINT32        Special
  )
{
  UINT32  Number;
  UINT32  Index;
  UINT32  Length;
  UINT32  Zeros;

  Number = EdGetBits (S, CountBits);
  if (Number == 0) {
    Length = EdGetBits (S, CountBits);
    if (Length >= SymbolCount) {
      return FALSE;
    }
    EdSingleTable (Table, Length);
    return TRUE;
  }
  if (Number > SymbolCount) {
    return FALSE;
  }

  Index = 0;
  while (Index < Number) {
    Length = EdGetBits (S, 3);
    if (Length == 7) {
      while (EdGetBits (S, 1) == 1) {
        Length++;
        if (Length > KRO_EC_MAX_CODE_LEN) {
          return FALSE;
        }
      }
    }
    S->PtLen[Index++] = (UINT8) Length;
    if (Index == Special) {
      Zeros = EdGetBits (S, 2);
      if (Index + Zeros > SymbolCount) {
        return FALSE;
      }
      while (Zeros-- > 0) {
        S->PtLen[Index++] = 0;
      }
    }
  }
  while (Index < SymbolCount) {
    S->PtLen[Index++] = 0;
  }
  return EdBuildTable (Table, S->PtLen, SymbolCount, KRO_ED_PT_FAST_BITS);
}

/**
  Reads the char&length-set code lengths (coded with the extra set) and
  builds the char&length table.
**/
STATIC
BOOLEAN
EdReadCTable (
  IN OUT KRO_ED_STATE  *S
  )
{
  UINT32  Number;
  UINT32  Index;
  UINT32  Symbol;
  UINT32  Zeros;

  Number = EdGetBits (S, KRO_EC_CBIT);
  if (Number == 0) {
    Symbol = EdGetBits (S, KRO_EC_CBIT);
    if (Symbol >= KRO_EC_NC) {
      return FALSE;
    }
    EdSingleTable (&S->C, Symbol);
    return TRUE;
  }
  if (Number > KRO_EC_NC) {
    return FALSE;
  }

  Index = 0;
  while (Index < Number) {
    Symbol = EdDecode (S, &S->T);
    if (Symbol >= KRO_EC_NT) {
      return FALSE;
    }
    if (Symbol <= KRO_EC_T_ZERO_LONG) {
      if (Symbol == KRO_EC_T_ZERO1) {
        Zeros = 1;
      } else if (Symbol == KRO_EC_T_ZERO_SHORT) {
        Zeros = EdGetBits (S, 4) + 3;
      } else {
        Zeros = EdGetBits (S, KRO_EC_CBIT) + 20;
      }
      if (Index + Zeros > KRO_EC_NC) {
        return FALSE;
      }
      while (Zeros-- > 0) {
        S->CLen[Index++] = 0;
      }
    } else {
      S->CLen[Index++] = (UINT8) (Symbol - 2);
    }
  }
  while (Index < KRO_EC_NC) {
    S->CLen[Index++] = 0;
  }
  return EdBuildTable (&S->C, S->CLen, KRO_EC_NC, KRO_ED_C_FAST_BITS);
}

STATIC
UINT32
EdRead32 (
  IN CONST UINT8  *Bytes
  )
{
  return (UINT32) Bytes[0] | ((UINT32) Bytes[1] << 8) |
         ((UINT32) Bytes[2] << 16) | ((UINT32) Bytes[3] << 24);
}

/**
  Reads and checks the 8-byte stream header.

  @retval EFI_SUCCESS            Sizes returned.
  @retval EFI_INVALID_PARAMETER  Too short or inconsistent.
**/
STATIC
EFI_STATUS
EdReadHeader (
  IN  CONST VOID  *Src,
  IN  UINT32      SrcSize,
  OUT UINT32      *CompSize,
  OUT UINT32      *OrigSize
  )
{
  CONST UINT8  *Bytes;

  if ((Src == NULL) || (SrcSize < KRO_EFI_COMPRESS_HEADER_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }
  Bytes     = (CONST UINT8 *) Src;
  *CompSize = EdRead32 (Bytes);
  *OrigSize = EdRead32 (Bytes + 4);
  if ((UINT64) *CompSize + KRO_EFI_COMPRESS_HEADER_SIZE > SrcSize) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

/**
  Reads the sizes a decompression of Src needs.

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
  )
{
  EFI_STATUS  Status;
  UINT32      CompSize;
  UINT32      OrigSize;

  if ((DstSize == NULL) || (ScratchSize == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  Status = EdReadHeader (Src, SrcSize, &CompSize, &OrigSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *DstSize     = OrigSize;
  *ScratchSize = (UINT32) (sizeof (KRO_ED_STATE) + sizeof (UINT64));
  return EFI_SUCCESS;
}

/**
  Decompresses Src into Dst.

  @retval EFI_SUCCESS            Dst holds the original data.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL, the header is invalid,
                                 or Dst or Scratch is too small.
  @retval EFI_VOLUME_CORRUPTED   The bit stream is damaged.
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
  )
{
  EFI_STATUS    Status;
  UINT32        CompSize;
  UINT32        OrigSize;
  KRO_ED_STATE  *S;
  UINT8         *Out;
  UINT32        OutPos;
  UINT32        BlockLeft;
  UINT32        Symbol;
  UINT32        Extra;
  UINT32        Position;
  UINT32        Length;
  UINT32        From;

  Status = EdReadHeader (Src, SrcSize, &CompSize, &OrigSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if ((Scratch == NULL) || (ScratchSize < sizeof (KRO_ED_STATE) + sizeof (UINT64))) {
    return EFI_INVALID_PARAMETER;
  }
  if (DstSize < OrigSize) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Dst == NULL) && (OrigSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }

  S               = (KRO_ED_STATE *) ALIGN_POINTER (Scratch, sizeof (UINT64));
  S->Stream       = (CONST UINT8 *) Src + KRO_EFI_COMPRESS_HEADER_SIZE;
  S->StreamSize   = CompSize;
  S->NextByte     = 0;
  S->Buf          = 0;
  S->Avail        = 0;
  S->Consumed     = 0;
  S->Limit        = (UINT64) CompSize * 8;
  S->T.Single     = TRUE;
  S->C.Single     = TRUE;
  S->P.Single     = TRUE;

  Out       = (UINT8 *) Dst;
  OutPos    = 0;
  BlockLeft = 0;
  while (OutPos < OrigSize) {
    if (BlockLeft == 0) {
      BlockLeft = EdGetBits (S, KRO_EC_BLOCK_BITS);
      if (BlockLeft == 0) {
        BlockLeft = 1u << KRO_EC_BLOCK_BITS;
      }
      if (!EdReadPtTable (S, &S->T, KRO_EC_NT, KRO_EC_TBIT, KRO_EC_T_SPECIAL) ||
          !EdReadCTable (S) ||
          !EdReadPtTable (S, &S->P, KRO_EC_NP, KRO_EC_PBIT, MAX_UINT32) ||
          (S->Consumed > S->Limit))
      {
        return EFI_VOLUME_CORRUPTED;
      }
    }
    BlockLeft--;

    Symbol = EdDecode (S, &S->C);
    if (Symbol < 256) {
      Out[OutPos++] = (UINT8) Symbol;
    } else if (Symbol < KRO_EC_NC) {
      Length = Symbol - (256 - KRO_EC_MIN_MATCH);
      Extra  = EdDecode (S, &S->P);
      if (Extra >= KRO_EC_NP) {
        return EFI_VOLUME_CORRUPTED;
      }
      Position = Extra;
      if (Extra > 1) {
        Position = (1u << (Extra - 1)) + EdGetBits (S, Extra - 1);
      }
      if (Position >= OutPos) {
        return EFI_VOLUME_CORRUPTED;
      }
      From = OutPos - Position - 1;
      if (Length > OrigSize - OutPos) {
        Length = OrigSize - OutPos;
      }
      while (Length-- > 0) {
        Out[OutPos++] = Out[From++];
      }
    } else {
      return EFI_VOLUME_CORRUPTED;
    }
    if (S->Consumed > S->Limit) {
      return EFI_VOLUME_CORRUPTED;
    }
  }
  return EFI_SUCCESS;
}
