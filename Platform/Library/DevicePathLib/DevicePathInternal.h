/** @file
  Private helpers shared by the device path library sources: a growing
  UCS-2 text buffer and small string routines.
**/
#ifndef KRO_DEVICE_PATH_INTERNAL_H_
#define KRO_DEVICE_PATH_INTERNAL_H_

#include <Uefi.h>
#include <Library/DevicePathLib.h>

//
// Text being built. Once an allocation fails, Failed stays TRUE and further
// appends do nothing.
//
typedef struct {
  CHAR16   *Str;
  UINTN    Count;      // characters, terminator not counted
  UINTN    Capacity;   // characters, terminator included
  BOOLEAN  Failed;
} KRO_DP_TEXT;

VOID DpTextAppendChar (IN OUT KRO_DP_TEXT *Text, IN CHAR16 Char);
VOID DpTextAppend (IN OUT KRO_DP_TEXT *Text, IN CONST CHAR16 *Str);
VOID DpTextAppendAscii (IN OUT KRO_DP_TEXT *Text, IN CONST CHAR8 *Str, IN UINTN MaxLength);
/** Upper-case hex digits, at least MinDigits of them (zero padded). */
VOID DpTextAppendHex (IN OUT KRO_DP_TEXT *Text, IN UINT64 Value, IN UINTN MinDigits);
/** "0x" followed by upper-case hex digits. */
VOID DpTextAppendHexNum (IN OUT KRO_DP_TEXT *Text, IN UINT64 Value);
VOID DpTextAppendDec (IN OUT KRO_DP_TEXT *Text, IN UINT64 Value);
/** GUID in the registry form, upper case: 8-4-4-4-12. */
VOID DpTextAppendGuid (IN OUT KRO_DP_TEXT *Text, IN CONST EFI_GUID *Guid);
/** Each byte as two upper-case hex digits. */
VOID DpTextAppendHexBytes (IN OUT KRO_DP_TEXT *Text, IN CONST UINT8 *Bytes, IN UINTN Length);

UINTN   DpStrLen (IN CONST CHAR16 *Str);
BOOLEAN DpStrEqual (IN CONST CHAR16 *A, IN CONST CHAR16 *B);

/** Appends the text of one node; the table lookup of the to-text side. */
VOID DpNodeToText (IN OUT KRO_DP_TEXT *Text, IN CONST EFI_DEVICE_PATH_PROTOCOL *Node, IN BOOLEAN DisplayOnly, IN BOOLEAN AllowShortcuts);

/** Little-endian reads and writes of possibly unaligned fields. */
UINT16 DpRead16 (IN CONST VOID *Buffer);
UINT32 DpRead32 (IN CONST VOID *Buffer);
UINT64 DpRead64 (IN CONST VOID *Buffer);
VOID   DpWrite16 (OUT VOID *Buffer, IN UINT16 Value);
VOID   DpWrite32 (OUT VOID *Buffer, IN UINT32 Value);
VOID   DpWrite64 (OUT VOID *Buffer, IN UINT64 Value);

#endif
