/** @file
  Base library: doubly linked lists, UCS-2 and ASCII string handling and
  conversions, 64-bit arithmetic and bit operations, checksums and CRC-32,
  and a few CPU operations.

  The safe string operations (names ending in S) check their arguments and
  return a status instead of writing past a buffer:
    RETURN_INVALID_PARAMETER  a NULL pointer, a zero destination size, or a
                              size above the maximum string length;
    RETURN_BAD_BUFFER_SIZE    (concatenation) the destination has no
                              terminator within its size;
    RETURN_BUFFER_TOO_SMALL   the result does not fit;
    RETURN_ACCESS_DENIED      source and destination overlap.
  On any error the destination is left as it was.

  Number conversions skip leading spaces, tabs and zeros, stop at the first
  character that is not a digit and report where they stopped. A value that
  does not fit gives RETURN_UNSUPPORTED with the largest value of the type.
**/
#ifndef KRO_BASE_LIB_H_
#define KRO_BASE_LIB_H_

#include <Uefi/UefiBaseType.h>

//
// Longest string the safe string functions accept (0: no limit).
//
#define RSIZE_MAX        0
#define ASCII_RSIZE_MAX  0

//
// Doubly linked list node, also used as the list head.
//
typedef struct _LIST_ENTRY LIST_ENTRY;
struct _LIST_ENTRY {
  LIST_ENTRY  *ForwardLink;
  LIST_ENTRY  *BackLink;
};

/** Static initialiser of an empty list head: {&(ListHead), &(ListHead)}. */
#define INITIALIZE_LIST_HEAD_VARIABLE(ListHead)  { &(ListHead), &(ListHead) }

#ifndef CR
/** Containing record of a link field (the signature is not checked). */
  #define CR(Record, TYPE, Field, TestSignature)  BASE_CR (Record, TYPE, Field)
#endif

/** Iterates Entry over every node of the list headed by ListHead. */
#define BASE_LIST_FOR_EACH(Entry, ListHead) \
  for ((Entry) = (ListHead)->ForwardLink; (Entry) != (ListHead); (Entry) = (Entry)->ForwardLink)

/** Same as BASE_LIST_FOR_EACH; NextEntry lets the loop remove Entry. */
#define BASE_LIST_FOR_EACH_SAFE(Entry, NextEntry, ListHead) \
  for ((Entry) = (ListHead)->ForwardLink, (NextEntry) = (Entry)->ForwardLink; \
       (Entry) != (ListHead); \
       (Entry) = (NextEntry), (NextEntry) = (Entry)->ForwardLink)

LIST_ENTRY *EFIAPI InitializeListHead (IN OUT LIST_ENTRY *ListHead);
LIST_ENTRY *EFIAPI InsertHeadList (IN OUT LIST_ENTRY *ListHead, IN OUT LIST_ENTRY *Entry);
LIST_ENTRY *EFIAPI InsertTailList (IN OUT LIST_ENTRY *ListHead, IN OUT LIST_ENTRY *Entry);
LIST_ENTRY *EFIAPI GetFirstNode (IN CONST LIST_ENTRY *List);
LIST_ENTRY *EFIAPI GetNextNode (IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);
LIST_ENTRY *EFIAPI GetPreviousNode (IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);
BOOLEAN     EFIAPI IsListEmpty (IN CONST LIST_ENTRY *ListHead);
BOOLEAN     EFIAPI IsNull (IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);
BOOLEAN     EFIAPI IsNodeAtEnd (IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);
LIST_ENTRY *EFIAPI SwapListEntries (IN OUT LIST_ENTRY *FirstEntry, IN OUT LIST_ENTRY *SecondEntry);
LIST_ENTRY *EFIAPI RemoveEntryList (IN CONST LIST_ENTRY *Entry);

//
// UCS-2 strings. Lengths count characters; sizes count bytes with the
// terminator.
//
UINTN   EFIAPI StrLen (IN CONST CHAR16 *String);
UINTN   EFIAPI StrSize (IN CONST CHAR16 *String);
UINTN   EFIAPI StrnLenS (IN CONST CHAR16 *String, IN UINTN MaxSize);
UINTN   EFIAPI StrnSizeS (IN CONST CHAR16 *String, IN UINTN MaxSize);
INTN    EFIAPI StrCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString);
INTN    EFIAPI StrnCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString, IN UINTN Length);
INTN    EFIAPI StriCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString);
CHAR16 *EFIAPI StrStr (IN CONST CHAR16 *String, IN CONST CHAR16 *SearchString);
CHAR16  EFIAPI CharToUpper (IN CHAR16 Char);

RETURN_STATUS EFIAPI StrCpyS (OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source);
RETURN_STATUS EFIAPI StrnCpyS (OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source, IN UINTN Length);
RETURN_STATUS EFIAPI StrCatS (IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source);
RETURN_STATUS EFIAPI StrnCatS (IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source, IN UINTN Length);

RETURN_STATUS EFIAPI StrDecimalToUintnS (IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINTN *Data);
RETURN_STATUS EFIAPI StrDecimalToUint64S (IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINT64 *Data);
RETURN_STATUS EFIAPI StrHexToUintnS (IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINTN *Data);
RETURN_STATUS EFIAPI StrHexToUint64S (IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT UINT64 *Data);
UINTN         EFIAPI StrDecimalToUintn (IN CONST CHAR16 *String);
UINT64        EFIAPI StrDecimalToUint64 (IN CONST CHAR16 *String);
UINTN         EFIAPI StrHexToUintn (IN CONST CHAR16 *String);
UINT64        EFIAPI StrHexToUint64 (IN CONST CHAR16 *String);
RETURN_STATUS EFIAPI StrHexToBytes (IN CONST CHAR16 *String, IN UINTN Length, OUT UINT8 *Buffer, IN UINTN MaxBufferSize);
RETURN_STATUS EFIAPI StrToGuid (IN CONST CHAR16 *String, OUT GUID *Guid);
RETURN_STATUS EFIAPI StrToIpv4Address (IN CONST CHAR16 *String, OUT CHAR16 **EndPointer OPTIONAL, OUT EFI_IPv4_ADDRESS *Address, OUT UINT8 *PrefixLength OPTIONAL);

RETURN_STATUS EFIAPI UnicodeStrToAsciiStrS (IN CONST CHAR16 *Source, OUT CHAR8 *Destination, IN UINTN DestMax);
RETURN_STATUS EFIAPI UnicodeStrnToAsciiStrS (IN CONST CHAR16 *Source, IN UINTN Length, OUT CHAR8 *Destination, IN UINTN DestMax, OUT UINTN *DestinationLength);

//
// ASCII strings.
//
UINTN  EFIAPI AsciiStrLen (IN CONST CHAR8 *String);
UINTN  EFIAPI AsciiStrSize (IN CONST CHAR8 *String);
UINTN  EFIAPI AsciiStrnLenS (IN CONST CHAR8 *String, IN UINTN MaxSize);
UINTN  EFIAPI AsciiStrnSizeS (IN CONST CHAR8 *String, IN UINTN MaxSize);
INTN   EFIAPI AsciiStrCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString);
INTN   EFIAPI AsciiStrnCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString, IN UINTN Length);
INTN   EFIAPI AsciiStriCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString);
INTN   EFIAPI AsciiStrniCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString, IN UINTN Length);
CHAR8 *EFIAPI AsciiStrStr (IN CONST CHAR8 *String, IN CONST CHAR8 *SearchString);
CHAR8  EFIAPI AsciiCharToUpper (IN CHAR8 Chr);

RETURN_STATUS EFIAPI AsciiStrCpyS (OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source);
RETURN_STATUS EFIAPI AsciiStrnCpyS (OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source, IN UINTN Length);
RETURN_STATUS EFIAPI AsciiStrCatS (IN OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source);
RETURN_STATUS EFIAPI AsciiStrnCatS (IN OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source, IN UINTN Length);

RETURN_STATUS EFIAPI AsciiStrDecimalToUintnS (IN CONST CHAR8 *String, OUT CHAR8 **EndPointer OPTIONAL, OUT UINTN *Data);
RETURN_STATUS EFIAPI AsciiStrDecimalToUint64S (IN CONST CHAR8 *String, OUT CHAR8 **EndPointer OPTIONAL, OUT UINT64 *Data);
RETURN_STATUS EFIAPI AsciiStrHexToUintnS (IN CONST CHAR8 *String, OUT CHAR8 **EndPointer OPTIONAL, OUT UINTN *Data);
RETURN_STATUS EFIAPI AsciiStrHexToUint64S (IN CONST CHAR8 *String, OUT CHAR8 **EndPointer OPTIONAL, OUT UINT64 *Data);
UINTN         EFIAPI AsciiStrDecimalToUintn (IN CONST CHAR8 *String);
UINT64        EFIAPI AsciiStrDecimalToUint64 (IN CONST CHAR8 *String);
UINTN         EFIAPI AsciiStrHexToUintn (IN CONST CHAR8 *String);
UINT64        EFIAPI AsciiStrHexToUint64 (IN CONST CHAR8 *String);
RETURN_STATUS EFIAPI AsciiStrHexToBytes (IN CONST CHAR8 *String, IN UINTN Length, OUT UINT8 *Buffer, IN UINTN MaxBufferSize);
RETURN_STATUS EFIAPI AsciiStrToGuid (IN CONST CHAR8 *String, OUT GUID *Guid);
RETURN_STATUS EFIAPI AsciiStrToIpv4Address (IN CONST CHAR8 *String, OUT CHAR8 **EndPointer OPTIONAL, OUT EFI_IPv4_ADDRESS *Address, OUT UINT8 *PrefixLength OPTIONAL);

RETURN_STATUS EFIAPI AsciiStrToUnicodeStrS (IN CONST CHAR8 *Source, OUT CHAR16 *Destination, IN UINTN DestMax);
RETURN_STATUS EFIAPI AsciiStrnToUnicodeStrS (IN CONST CHAR8 *Source, IN UINTN Length, OUT CHAR16 *Destination, IN UINTN DestMax, OUT UINTN *DestinationLength);

//
// 64-bit arithmetic and bit operations. Shift counts must be below 64 and
// divisors non-zero.
//
UINT64 EFIAPI LShiftU64 (IN UINT64 Operand, IN UINTN Count);
UINT64 EFIAPI RShiftU64 (IN UINT64 Operand, IN UINTN Count);
UINT64 EFIAPI ARShiftU64 (IN UINT64 Operand, IN UINTN Count);
UINT64 EFIAPI LRotU64 (IN UINT64 Operand, IN UINTN Count);
UINT64 EFIAPI RRotU64 (IN UINT64 Operand, IN UINTN Count);
UINT32 EFIAPI LRotU32 (IN UINT32 Operand, IN UINTN Count);
UINT32 EFIAPI RRotU32 (IN UINT32 Operand, IN UINTN Count);
UINT64 EFIAPI MultU64x32 (IN UINT64 Multiplicand, IN UINT32 Multiplier);
UINT64 EFIAPI MultU64x64 (IN UINT64 Multiplicand, IN UINT64 Multiplier);
INT64  EFIAPI MultS64x64 (IN INT64 Multiplicand, IN INT64 Multiplier);
UINT64 EFIAPI DivU64x32 (IN UINT64 Dividend, IN UINT32 Divisor);
UINT32 EFIAPI ModU64x32 (IN UINT64 Dividend, IN UINT32 Divisor);
UINT64 EFIAPI DivU64x32Remainder (IN UINT64 Dividend, IN UINT32 Divisor, OUT UINT32 *Remainder OPTIONAL);
UINT64 EFIAPI DivU64x64Remainder (IN UINT64 Dividend, IN UINT64 Divisor, OUT UINT64 *Remainder OPTIONAL);
INT64  EFIAPI DivS64x64Remainder (IN INT64 Dividend, IN INT64 Divisor, OUT INT64 *Remainder OPTIONAL);

/** Index of the highest (lowest) set bit, or -1 when Operand is 0. */
INTN   EFIAPI HighBitSet32 (IN UINT32 Operand);
INTN   EFIAPI HighBitSet64 (IN UINT64 Operand);
INTN   EFIAPI LowBitSet32 (IN UINT32 Operand);
INTN   EFIAPI LowBitSet64 (IN UINT64 Operand);
/** Largest power of two not above Operand, or 0 when Operand is 0. */
UINT32 EFIAPI GetPowerOfTwo32 (IN UINT32 Operand);
UINT64 EFIAPI GetPowerOfTwo64 (IN UINT64 Operand);

UINT16 EFIAPI SwapBytes16 (IN UINT16 Value);
UINT32 EFIAPI SwapBytes32 (IN UINT32 Value);
UINT64 EFIAPI SwapBytes64 (IN UINT64 Value);

UINT16 EFIAPI ReadUnaligned16 (IN CONST UINT16 *Buffer);
UINT32 EFIAPI ReadUnaligned24 (IN CONST UINT32 *Buffer);
UINT32 EFIAPI ReadUnaligned32 (IN CONST UINT32 *Buffer);
UINT64 EFIAPI ReadUnaligned64 (IN CONST UINT64 *Buffer);
UINT16 EFIAPI WriteUnaligned16 (OUT UINT16 *Buffer, IN UINT16 Value);
UINT32 EFIAPI WriteUnaligned24 (OUT UINT32 *Buffer, IN UINT32 Value);
UINT32 EFIAPI WriteUnaligned32 (OUT UINT32 *Buffer, IN UINT32 Value);
UINT64 EFIAPI WriteUnaligned64 (OUT UINT64 *Buffer, IN UINT64 Value);

//
// Bit fields: bits StartBit..EndBit (inclusive, StartBit <= EndBit, both
// below the operand width). Values wider than the field are cut to it.
//
UINT8  EFIAPI BitFieldRead8 (IN UINT8 Operand, IN UINTN StartBit, IN UINTN EndBit);
UINT8  EFIAPI BitFieldWrite8 (IN UINT8 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT8 Value);
UINT16 EFIAPI BitFieldRead16 (IN UINT16 Operand, IN UINTN StartBit, IN UINTN EndBit);
UINT16 EFIAPI BitFieldWrite16 (IN UINT16 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT16 Value);
UINT32 EFIAPI BitFieldRead32 (IN UINT32 Operand, IN UINTN StartBit, IN UINTN EndBit);
UINT32 EFIAPI BitFieldWrite32 (IN UINT32 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT32 Value);
UINT32 EFIAPI BitFieldOr32 (IN UINT32 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT32 OrData);
UINT32 EFIAPI BitFieldAnd32 (IN UINT32 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT32 AndData);
UINT32 EFIAPI BitFieldAndThenOr32 (IN UINT32 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT32 AndData, IN UINT32 OrData);
UINT64 EFIAPI BitFieldRead64 (IN UINT64 Operand, IN UINTN StartBit, IN UINTN EndBit);
UINT64 EFIAPI BitFieldWrite64 (IN UINT64 Operand, IN UINTN StartBit, IN UINTN EndBit, IN UINT64 Value);

//
// Checksums. Sum16/Sum32 take Length in bytes, a multiple of the element
// size; CheckSum makes the sum of the buffer and the checksum zero.
//
UINT8  EFIAPI CalculateSum8 (IN CONST UINT8 *Buffer, IN UINTN Length);
UINT8  EFIAPI CalculateCheckSum8 (IN CONST UINT8 *Buffer, IN UINTN Length);
UINT16 EFIAPI CalculateSum16 (IN CONST UINT16 *Buffer, IN UINTN Length);
UINT16 EFIAPI CalculateCheckSum16 (IN CONST UINT16 *Buffer, IN UINTN Length);
UINT32 EFIAPI CalculateSum32 (IN CONST UINT32 *Buffer, IN UINTN Length);
UINT32 EFIAPI CalculateCheckSum32 (IN CONST UINT32 *Buffer, IN UINTN Length);

/**
  IEEE 802.3 CRC-32 (reflected polynomial 0xEDB88320, initial value
  0xFFFFFFFF, final complement) of Length bytes; 0 for an empty buffer.
**/
UINT32 EFIAPI CalculateCrc32 (IN CONST VOID *Buffer, IN UINTN Length);

//
// CPU operations.
//
/** Spins forever. On the host the simulator ends the boot as hung. */
VOID   EFIAPI CpuDeadLoop (VOID);
VOID   EFIAPI CpuPause (VOID);
VOID   EFIAPI CpuBreakpoint (VOID);
UINT64 EFIAPI AsmReadTsc (VOID);

/**
  CPUID of Index (sub-leaf 0). Any output pointer may be NULL.
  @return Index.
**/
UINT32 EFIAPI AsmCpuid (IN UINT32 Index, OUT UINT32 *Eax OPTIONAL, OUT UINT32 *Ebx OPTIONAL, OUT UINT32 *Ecx OPTIONAL, OUT UINT32 *Edx OPTIONAL);

/**
  CPUID of Index and SubIndex (ECX). Any output pointer may be NULL.
  @return Index.
**/
UINT32 EFIAPI AsmCpuidEx (IN UINT32 Index, IN UINT32 SubIndex, OUT UINT32 *Eax OPTIONAL, OUT UINT32 *Ebx OPTIONAL, OUT UINT32 *Ecx OPTIONAL, OUT UINT32 *Edx OPTIONAL);

/** Reads a model-specific register; an unimplemented one faults as on the processor. */
UINT64 EFIAPI AsmReadMsr64 (IN UINT32 Index);

/** Writes a model-specific register and returns Value. */
UINT64 EFIAPI AsmWriteMsr64 (IN UINT32 Index, IN UINT64 Value);

#endif
