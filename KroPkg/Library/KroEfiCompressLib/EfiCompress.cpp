/** @file
  Compressor producing the "EFI 1.1" compressed stream.

  Matching: LZ77 over an 8 KiB dictionary with hash chains on 3-byte
  prefixes and lazy evaluation (a match is held back one byte to see
  whether the next position starts a longer one). Coding: the symbols are
  collected into blocks; each block gets its own length-limited Huffman
  codes for the char&length, position and extra sets.

  All working memory (hash heads, chains, the block's symbols and the
  coder's tables) is one pool allocation, freed before returning.
**/
#include <Uefi.h>
#include <Library/KroEfiCompressLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "EfiCompressFormat.h"

#define KRO_EC_HASH_BITS      15
#define KRO_EC_HASH_SIZE      (1u << KRO_EC_HASH_BITS)
#define KRO_EC_CHAIN_SIZE     (2u * KRO_EC_DICT_SIZE)
#define KRO_EC_CHAIN_MASK     (KRO_EC_CHAIN_SIZE - 1)
#define KRO_EC_NO_POS         MAX_UINT32
#define KRO_EC_BLOCK_SYMBOLS  0x7FFF

//
// Match search effort (the best-compression settings of common LZ77
// coders): chain walk limit, the length after which the walk is cut to a
// quarter, and the length at which a match is taken without looking at the
// next position.
//
#define KRO_EC_MAX_CHAIN      4096
#define KRO_EC_GOOD_LENGTH    32
#define KRO_EC_LAZY_LENGTH    KRO_EC_MAX_MATCH
//
// A 3-byte match further back than this costs more than three literals.
//
#define KRO_EC_TOO_FAR        1024

#define KRO_EC_MAX_SYMBOLS    KRO_EC_NC
#define KRO_EC_TREE_NODES     (2 * KRO_EC_MAX_SYMBOLS)

typedef struct {
  CONST UINT8  *In;
  UINT32       InSize;

  UINT32       Head[KRO_EC_HASH_SIZE];
  UINT32       Chain[KRO_EC_CHAIN_SIZE];

  //
  // Symbols of the current block: char&length symbol and, for matches,
  // the position value (distance - 1).
  //
  UINT16       BlockC[KRO_EC_BLOCK_SYMBOLS];
  UINT16       BlockP[KRO_EC_BLOCK_SYMBOLS];
  UINT32       BlockCount;

  UINT32       CFreq[KRO_EC_NC];
  UINT32       PFreq[KRO_EC_NP];
  UINT32       TFreq[KRO_EC_NT];
  UINT8        CLen[KRO_EC_NC];
  UINT8        PLen[KRO_EC_NP];
  UINT8        TLen[KRO_EC_NT];
  UINT16       CCode[KRO_EC_NC];
  UINT16       PCode[KRO_EC_NP];
  UINT16       TCode[KRO_EC_NT];

  //
  // Huffman construction work areas.
  //
  UINT16       HSorted[KRO_EC_MAX_SYMBOLS];
  UINT32       HWeight[KRO_EC_TREE_NODES];
  UINT16       HParent[KRO_EC_TREE_NODES];
  UINT16       HDepth[KRO_EC_TREE_NODES];
  UINT32       HLenCount[KRO_EC_TREE_NODES];

  //
  // Output: bytes past OutCapacity are counted, not stored.
  //
  UINT8        *Out;
  UINT64       OutCapacity;
  UINT64       OutLength;
  UINT64       BitBuf;
  UINT32       BitCount;
} KRO_EC_STATE;

STATIC
VOID
EcPutByte (
  IN OUT KRO_EC_STATE  *S,
  IN     UINT8         Byte
  )
{
  if (S->OutLength < S->OutCapacity) {
    S->Out[S->OutLength] = Byte;
  }
  S->OutLength++;
}

/**
  Appends the low Count bits (0..16) of Value, most significant first.
**/
STATIC
VOID
EcPutBits (
  IN OUT KRO_EC_STATE  *S,
  IN     UINT32        Count,
  IN     UINT32        Value
  )
{
  if (Count == 0) {
    return;
  }
  S->BitBuf    = (S->BitBuf << Count) | (Value & ((1u << Count) - 1));
  S->BitCount += Count;
  while (S->BitCount >= 8) {
    S->BitCount -= 8;
    EcPutByte (S, (UINT8) (S->BitBuf >> S->BitCount));
  }
}

STATIC
VOID
EcFlushBits (
  IN OUT KRO_EC_STATE  *S
  )
{
  if (S->BitCount > 0) {
    EcPutBits (S, 8 - S->BitCount, 0);
  }
}

/**
  Position-set symbol of a position value: its bit length.
**/
STATIC
UINT32
EcPositionSymbol (
  IN UINT32  Position
  )
{
  UINT32  Bits;

  Bits = 0;
  while (Position != 0) {
    Bits++;
    Position >>= 1;
  }
  return Bits;
}

/**
  Computes Huffman code lengths of at most KRO_EC_MAX_CODE_LEN bits.

  @param[in, out] S       Compressor state (work areas).
  @param[in]      Freq    Symbol frequencies.
  @param[in]      Count   Number of symbols.
  @param[out]     Len     Code lengths; all zero when fewer than two
                          symbols occur.

  @return The number of symbols that occur; when it is 1, *Only is that
          symbol (0 when none occurs).
**/
STATIC
UINT32
EcBuildLengths (
  IN OUT KRO_EC_STATE  *S,
  IN     CONST UINT32  *Freq,
  IN     UINT32        Count,
  OUT    UINT8         *Len,
  OUT    UINT32        *Only
  )
{
  UINT32  Used;
  UINT32  Index;
  UINT32  Hole;
  UINT16  Symbol;
  UINT32  Leaf;
  UINT32  Node;
  UINT32  NextNode;
  UINT32  Pick;
  UINT32  Child[2];
  UINT32  Length;
  UINT32  Deepest;
  UINT32  Shorter;
  UINT32  Assigned;

  Used  = 0;
  *Only = 0;
  for (Index = 0; Index < Count; Index++) {
    Len[Index] = 0;
    if (Freq[Index] != 0) {
      //
      // Insertion sort by (frequency, symbol), ascending.
      //
      Hole = Used;
      while ((Hole > 0) && (Freq[S->HSorted[Hole - 1]] > Freq[Index])) {
        S->HSorted[Hole] = S->HSorted[Hole - 1];
        Hole--;
      }
      S->HSorted[Hole] = (UINT16) Index;
      Used++;
      *Only = Index;
    }
  }
  if (Used < 2) {
    return Used;
  }

  //
  // Two-queue construction: leaves 0..Used-1 in ascending weight, internal
  // nodes Used.. created in ascending weight; a parent always has a higher
  // index than its children.
  //
  for (Index = 0; Index < Used; Index++) {
    S->HWeight[Index] = Freq[S->HSorted[Index]];
  }
  Leaf     = 0;
  Node     = Used;
  NextNode = Used;
  while (NextNode < 2 * Used - 1) {
    for (Pick = 0; Pick < 2; Pick++) {
      if ((Leaf < Used) && ((Node >= NextNode) || (S->HWeight[Leaf] <= S->HWeight[Node]))) {
        Child[Pick] = Leaf++;
      } else {
        Child[Pick] = Node++;
      }
    }
    S->HWeight[NextNode]  = S->HWeight[Child[0]] + S->HWeight[Child[1]];
    S->HParent[Child[0]]  = (UINT16) NextNode;
    S->HParent[Child[1]]  = (UINT16) NextNode;
    NextNode++;
  }

  S->HDepth[NextNode - 1] = 0;
  for (Index = NextNode - 1; Index-- > 0;) {
    S->HDepth[Index] = (UINT16) (S->HDepth[S->HParent[Index]] + 1);
  }

  Deepest = 0;
  for (Index = 0; Index < Used; Index++) {
    S->HLenCount[Index] = 0;
  }
  S->HLenCount[Used] = 0;
  for (Index = 0; Index < Used; Index++) {
    S->HLenCount[S->HDepth[Index]]++;
    if (S->HDepth[Index] > Deepest) {
      Deepest = S->HDepth[Index];
    }
  }

  //
  // Limit the lengths: move pairs of leaves from the deepest level up,
  // keeping the code complete.
  //
  for (Length = Deepest; Length > KRO_EC_MAX_CODE_LEN; Length--) {
    while (S->HLenCount[Length] > 0) {
      Shorter = Length - 2;
      while (S->HLenCount[Shorter] == 0) {
        Shorter--;
      }
      S->HLenCount[Length]      -= 2;
      S->HLenCount[Length - 1]  += 1;
      S->HLenCount[Shorter + 1] += 2;
      S->HLenCount[Shorter]     -= 1;
    }
  }
  if (Deepest > KRO_EC_MAX_CODE_LEN) {
    Deepest = KRO_EC_MAX_CODE_LEN;
  }

  //
  // The rarest symbols get the longest codes.
  //
  Assigned = 0;
  for (Length = Deepest; Length >= 1; Length--) {
    for (Index = 0; Index < S->HLenCount[Length]; Index++) {
      Symbol      = S->HSorted[Assigned++];
      Len[Symbol] = (UINT8) Length;
    }
  }
  return Used;
}

/**
  Assigns canonical codes: shorter codes first, equal lengths in symbol
  order.
**/
STATIC
VOID
EcMakeCodes (
  IN  CONST UINT8  *Len,
  IN  UINT32       Count,
  OUT UINT16       *Code
  )
{
  UINT32  Length;
  UINT32  Index;
  UINT32  Next;

  Next = 0;
  for (Length = 1; Length <= KRO_EC_MAX_CODE_LEN; Length++) {
    for (Index = 0; Index < Count; Index++) {
      if (Len[Index] == Length) {
        Code[Index] = (UINT16) Next++;
      }
    }
    Next <<= 1;
  }
}

/**
  Walks the char&length code lengths as the extra set codes them. With
  Emit FALSE it counts extra-set symbols into TFreq; with Emit TRUE it
  writes them.
**/
STATIC
VOID
EcWalkCLengths (
  IN OUT KRO_EC_STATE  *S,
  IN     UINT32        Number,
  IN     BOOLEAN       Emit
  )
{
  UINT32  Index;
  UINT32  Run;
  UINT32  Length;
  UINT32  Symbols[2];
  UINT32  SymbolCount;
  UINT32  ExtraBits;
  UINT32  ExtraValue;
  UINT32  Pick;

  Index = 0;
  while (Index < Number) {
    Length      = S->CLen[Index++];
    ExtraBits   = 0;
    ExtraValue  = 0;
    SymbolCount = 1;
    if (Length != 0) {
      Symbols[0] = Length + 2;
    } else {
      Run = 1;
      while ((Index < Number) && (S->CLen[Index] == 0)) {
        Index++;
        Run++;
      }
      if (Run <= 2) {
        Symbols[0]  = KRO_EC_T_ZERO1;
        Symbols[1]  = KRO_EC_T_ZERO1;
        SymbolCount = Run;
      } else if (Run <= 18) {
        Symbols[0] = KRO_EC_T_ZERO_SHORT;
        ExtraBits  = 4;
        ExtraValue = Run - 3;
      } else if (Run == 19) {
        Symbols[0]  = KRO_EC_T_ZERO1;
        Symbols[1]  = KRO_EC_T_ZERO_SHORT;
        SymbolCount = 2;
        ExtraBits   = 4;
        ExtraValue  = 15;
      } else {
        Symbols[0] = KRO_EC_T_ZERO_LONG;
        ExtraBits  = KRO_EC_CBIT;
        ExtraValue = Run - 20;
      }
    }
    for (Pick = 0; Pick < SymbolCount; Pick++) {
      if (Emit) {
        EcPutBits (S, S->TLen[Symbols[Pick]], S->TCode[Symbols[Pick]]);
      } else {
        S->TFreq[Symbols[Pick]]++;
      }
    }
    if (Emit) {
      EcPutBits (S, ExtraBits, ExtraValue);
    }
  }
}

/**
  Writes an extra-set or position-set table of at least two symbols.
**/
STATIC
VOID
EcWritePtLengths (
  IN OUT KRO_EC_STATE  *S,
  IN     CONST UINT8   *Len,
  IN     UINT32        Count,
  IN     UINT32        CountBits,
  IN     UINT32        Special
  )
{
  UINT32  Number;
  UINT32  Index;
  UINT32  Length;

  Number = Count;
  while ((Number > 0) && (Len[Number - 1] == 0)) {
    Number--;
  }
  EcPutBits (S, CountBits, Number);
  Index = 0;
  while (Index < Number) {
    Length = Len[Index++];
    if (Length <= 6) {
      EcPutBits (S, 3, Length);
    } else {
      EcPutBits (S, Length - 3, (1u << (Length - 3)) - 2);
    }
    if (Index == Special) {
      while ((Index < 6) && (Len[Index] == 0)) {
        Index++;
      }
      EcPutBits (S, 2, Index - Special);
    }
  }
}

/**
  Codes the collected symbols as one block and starts a new one.
**/
STATIC
VOID
EcFlushBlock (
  IN OUT KRO_EC_STATE  *S
  )
{
  UINT32  CUsed;
  UINT32  COnly;
  UINT32  PUsed;
  UINT32  POnly;
  UINT32  TUsed;
  UINT32  TOnly;
  UINT32  Number;
  UINT32  Index;
  UINT32  Symbol;
  UINT32  Position;
  UINT32  PSymbol;

  if (S->BlockCount == 0) {
    return;
  }

  CUsed = EcBuildLengths (S, S->CFreq, KRO_EC_NC, S->CLen, &COnly);
  PUsed = EcBuildLengths (S, S->PFreq, KRO_EC_NP, S->PLen, &POnly);
  EcMakeCodes (S->CLen, KRO_EC_NC, S->CCode);
  EcMakeCodes (S->PLen, KRO_EC_NP, S->PCode);

  EcPutBits (S, KRO_EC_BLOCK_BITS, S->BlockCount);
  if (CUsed < 2) {
    EcPutBits (S, KRO_EC_TBIT, 0);
    EcPutBits (S, KRO_EC_TBIT, 0);
    EcPutBits (S, KRO_EC_CBIT, 0);
    EcPutBits (S, KRO_EC_CBIT, COnly);
  } else {
    Number = KRO_EC_NC;
    while (S->CLen[Number - 1] == 0) {
      Number--;
    }
    for (Index = 0; Index < KRO_EC_NT; Index++) {
      S->TFreq[Index] = 0;
    }
    EcWalkCLengths (S, Number, FALSE);
    TUsed = EcBuildLengths (S, S->TFreq, KRO_EC_NT, S->TLen, &TOnly);
    EcMakeCodes (S->TLen, KRO_EC_NT, S->TCode);
    if (TUsed < 2) {
      EcPutBits (S, KRO_EC_TBIT, 0);
      EcPutBits (S, KRO_EC_TBIT, TOnly);
    } else {
      EcWritePtLengths (S, S->TLen, KRO_EC_NT, KRO_EC_TBIT, KRO_EC_T_SPECIAL);
    }
    EcPutBits (S, KRO_EC_CBIT, Number);
    EcWalkCLengths (S, Number, TRUE);
  }
  if (PUsed < 2) {
    EcPutBits (S, KRO_EC_PBIT, 0);
    EcPutBits (S, KRO_EC_PBIT, POnly);
  } else {
    EcWritePtLengths (S, S->PLen, KRO_EC_NP, KRO_EC_PBIT, MAX_UINT32);
  }

  for (Index = 0; Index < S->BlockCount; Index++) {
    Symbol = S->BlockC[Index];
    EcPutBits (S, S->CLen[Symbol], S->CCode[Symbol]);
    if (Symbol >= 256) {
      Position = S->BlockP[Index];
      PSymbol  = EcPositionSymbol (Position);
      EcPutBits (S, S->PLen[PSymbol], S->PCode[PSymbol]);
      if (PSymbol > 1) {
        EcPutBits (S, PSymbol - 1, Position - (1u << (PSymbol - 1)));
      }
    }
  }

  for (Index = 0; Index < KRO_EC_NC; Index++) {
    S->CFreq[Index] = 0;
  }
  for (Index = 0; Index < KRO_EC_NP; Index++) {
    S->PFreq[Index] = 0;
  }
  S->BlockCount = 0;
}

STATIC
VOID
EcEmitLiteral (
  IN OUT KRO_EC_STATE  *S,
  IN     UINT8         Byte
  )
{
  S->BlockC[S->BlockCount++] = Byte;
  S->CFreq[Byte]++;
  if (S->BlockCount == KRO_EC_BLOCK_SYMBOLS) {
    EcFlushBlock (S);
  }
}

STATIC
VOID
EcEmitMatch (
  IN OUT KRO_EC_STATE  *S,
  IN     UINT32        Length,
  IN     UINT32        Distance
  )
{
  UINT32  Symbol;

  Symbol = Length + (256 - KRO_EC_MIN_MATCH);
  S->BlockC[S->BlockCount] = (UINT16) Symbol;
  S->BlockP[S->BlockCount] = (UINT16) (Distance - 1);
  S->BlockCount++;
  S->CFreq[Symbol]++;
  S->PFreq[EcPositionSymbol (Distance - 1)]++;
  if (S->BlockCount == KRO_EC_BLOCK_SYMBOLS) {
    EcFlushBlock (S);
  }
}

STATIC
UINT32
EcHash (
  IN CONST UINT8  *Bytes
  )
{
  UINT32  Key;

  Key = (UINT32) Bytes[0] | ((UINT32) Bytes[1] << 8) | ((UINT32) Bytes[2] << 16);
  return (Key * 2654435761u) >> (32 - KRO_EC_HASH_BITS);
}

/**
  Enters position Pos (which has at least 3 bytes after it) into the hash
  chains and returns the previous head of its chain.
**/
STATIC
UINT32
EcInsert (
  IN OUT KRO_EC_STATE  *S,
  IN     UINT32        Pos
  )
{
  UINT32  Hash;
  UINT32  Previous;

  Hash                                = EcHash (S->In + Pos);
  Previous                            = S->Head[Hash];
  S->Chain[Pos & KRO_EC_CHAIN_MASK]   = Previous;
  S->Head[Hash]                       = Pos;
  return Previous;
}

/**
  Finds the longest match for Pos longer than Shortest, walking the chain
  from Candidate.

  @return The match length (0 when none is longer than Shortest); the
          distance in *Distance.
**/
STATIC
UINT32
EcLongestMatch (
  IN OUT KRO_EC_STATE  *S,
  IN     UINT32        Pos,
  IN     UINT32        Candidate,
  IN     UINT32        Shortest,
  OUT    UINT32        *Distance
  )
{
  CONST UINT8  *In;
  CONST UINT8  *Here;
  CONST UINT8  *There;
  UINT32       Limit;
  UINT32       Best;
  UINT32       Chain;
  UINT32       Length;
  UINT32       Next;

  In    = S->In;
  Here  = In + Pos;
  Limit = S->InSize - Pos;
  if (Limit > KRO_EC_MAX_MATCH) {
    Limit = KRO_EC_MAX_MATCH;
  }
  if (Limit <= Shortest) {
    return 0;
  }
  Best  = Shortest;
  Chain = KRO_EC_MAX_CHAIN;
  if (Shortest >= KRO_EC_GOOD_LENGTH) {
    Chain >>= 2;
  }
  *Distance = 0;

  while ((Candidate != KRO_EC_NO_POS) && (Candidate < Pos) &&
         (Pos - Candidate <= KRO_EC_DICT_SIZE) && (Chain-- > 0))
  {
    There = In + Candidate;
    if ((There[Best] == Here[Best]) && (There[0] == Here[0]) && (There[1] == Here[1])) {
      Length = 2;
      while ((Length < Limit) && (There[Length] == Here[Length])) {
        Length++;
      }
      if (Length > Best) {
        Best      = Length;
        *Distance = Pos - Candidate;
        if (Length >= Limit) {
          break;
        }
      }
    }
    Next = S->Chain[Candidate & KRO_EC_CHAIN_MASK];
    if ((Next == KRO_EC_NO_POS) || (Next >= Candidate)) {
      break;
    }
    Candidate = Next;
  }
  return (Best > Shortest) ? Best : 0;
}

/**
  Parses the input into literals and matches (lazy evaluation).
**/
STATIC
VOID
EcParse (
  IN OUT KRO_EC_STATE  *S
  )
{
  UINT32   Size;
  UINT32   Pos;
  UINT32   End;
  UINT32   Candidate;
  UINT32   CurLength;
  UINT32   CurDistance;
  BOOLEAN  HavePrev;
  UINT32   PrevLength;
  UINT32   PrevDistance;

  Size         = S->InSize;
  Pos          = 0;
  HavePrev     = FALSE;
  PrevLength   = 0;
  PrevDistance = 0;
  while (Pos < Size) {
    CurLength   = 0;
    CurDistance = 0;
    if (Pos + KRO_EC_MIN_MATCH <= Size) {
      Candidate = EcInsert (S, Pos);
      if (!HavePrev || (PrevLength < KRO_EC_LAZY_LENGTH)) {
        CurLength = EcLongestMatch (
                      S,
                      Pos,
                      Candidate,
                      (HavePrev && (PrevLength >= KRO_EC_MIN_MATCH)) ? PrevLength : KRO_EC_MIN_MATCH - 1,
                      &CurDistance
                      );
        if ((CurLength == KRO_EC_MIN_MATCH) && (CurDistance > KRO_EC_TOO_FAR)) {
          CurLength = 0;
        }
      }
    }

    if (HavePrev && (PrevLength >= KRO_EC_MIN_MATCH) && (CurLength <= PrevLength)) {
      EcEmitMatch (S, PrevLength, PrevDistance);
      End = Pos - 1 + PrevLength;
      for (Pos++; Pos < End; Pos++) {
        if (Pos + KRO_EC_MIN_MATCH <= Size) {
          EcInsert (S, Pos);
        }
      }
      HavePrev = FALSE;
    } else {
      if (HavePrev) {
        EcEmitLiteral (S, S->In[Pos - 1]);
      }
      HavePrev     = TRUE;
      PrevLength   = CurLength;
      PrevDistance = CurDistance;
      Pos++;
    }
  }
  if (HavePrev) {
    EcEmitLiteral (S, S->In[Size - 1]);
  }
}

/**
  Compresses SrcSize bytes of Src into the UEFI compression format.

  @retval EFI_SUCCESS           Dst holds the stream, *DstSize its length.
  @retval EFI_BUFFER_TOO_SMALL  The stream does not fit; *DstSize is the
                                size it needs.
  @retval EFI_INVALID_PARAMETER A NULL pointer where data is needed, or
                                SrcSize above 0xFFFFFFFF.
  @retval EFI_OUT_OF_RESOURCES  No pool for the working buffers.
  @retval EFI_BAD_BUFFER_SIZE   The stream would exceed 4 GiB.
**/
EFI_STATUS
EFIAPI
KroEfiCompress (
  IN     CONST VOID  *Src,
  IN     UINT64      SrcSize,
  OUT    VOID        *Dst,
  IN OUT UINT64      *DstSize
  )
{
  KRO_EC_STATE  *S;
  UINT64        CompSize;
  UINT8         *Header;
  UINT32        Index;
  UINT32        Field;

  if ((DstSize == NULL) || ((Src == NULL) && (SrcSize != 0)) ||
      ((Dst == NULL) && (*DstSize != 0)) || (SrcSize > MAX_UINT32))
  {
    return EFI_INVALID_PARAMETER;
  }

  S = (KRO_EC_STATE *) AllocatePool (sizeof (KRO_EC_STATE));
  if (S == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  S->In          = (CONST UINT8 *) Src;
  S->InSize      = (UINT32) SrcSize;
  S->BlockCount  = 0;
  S->Out         = (UINT8 *) Dst;
  S->OutCapacity = *DstSize;
  S->OutLength   = KRO_EFI_COMPRESS_HEADER_SIZE;
  S->BitBuf      = 0;
  S->BitCount    = 0;
  //
  // Every byte of KRO_EC_NO_POS is 0xFF: one fill empties the hash heads.
  //
  SetMem (S->Head, sizeof (S->Head), 0xFF);
  ZeroMem (S->CFreq, sizeof (S->CFreq));
  ZeroMem (S->PFreq, sizeof (S->PFreq));

  EcParse (S);
  EcFlushBlock (S);
  EcFlushBits (S);

  CompSize = S->OutLength - KRO_EFI_COMPRESS_HEADER_SIZE;
  FreePool (S);
  if (CompSize > MAX_UINT32) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (CompSize + KRO_EFI_COMPRESS_HEADER_SIZE > *DstSize) {
    *DstSize = CompSize + KRO_EFI_COMPRESS_HEADER_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }

  Header = (UINT8 *) Dst;
  for (Index = 0; Index < 4; Index++) {
    Field                 = (UINT32) CompSize;
    Header[Index]         = (UINT8) (Field >> (8 * Index));
    Field                 = (UINT32) SrcSize;
    Header[4 + Index]     = (UINT8) (Field >> (8 * Index));
  }
  *DstSize = CompSize + KRO_EFI_COMPRESS_HEADER_SIZE;
  return EFI_SUCCESS;
}
