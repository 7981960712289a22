/** @file
  Device path to text. One table maps {type, sub-type} to the function
  that prints the node; nodes not in the table print in a generic form
  that the text parser reads back.
**/
#include <Uefi.h>
#include <Library/DevicePathLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include "DevicePathInternal.h"

// Signature that every node printer shares. Node points at the raw node bytes, starting with the
// 4-byte header. Length is the node's own length from that header. DpNodeToText has already
// checked it against the row's MinLength, so a printer may read any fixed field of its structure
// without checking again.
typedef VOID (*KRO_DP_TO_TEXT)(
  IN OUT KRO_DP_TEXT     *Text,
  IN CONST UINT8         *Node,
  IN UINTN               Length,
  IN BOOLEAN             DisplayOnly
  );

// One row of mToTextTable. DpNodeToText uses the first row whose Type and SubType equal the node
// header's two bytes.
typedef struct {
  UINT8           Type;
  UINT8           SubType;
  // For nodes that end in variable data this is only the size of the fixed part, so a printer must
  // still bound its reads of the tail by Length.
  UINTN           MinLength;   // shorter nodes print generically
  // Called only when the node's length is at least MinLength. It appends to Text and returns
  // nothing, so any failure shows up only through Text->Failed.
  KRO_DP_TO_TEXT  Function;
} KRO_DP_TO_TEXT_ENTRY;

// DpToTextVenMsg compares a messaging vendor node's GUID against these five GUIDs to pick a named
// short form.
STATIC CONST EFI_GUID  mPcAnsiGuid         = DEVICE_PATH_MESSAGING_PC_ANSI;
STATIC CONST EFI_GUID  mVt100Guid          = DEVICE_PATH_MESSAGING_VT_100;
STATIC CONST EFI_GUID  mVt100PlusGuid      = DEVICE_PATH_MESSAGING_VT_100_PLUS;
STATIC CONST EFI_GUID  mVtUtf8Guid         = DEVICE_PATH_MESSAGING_VT_UTF8;
STATIC CONST EFI_GUID  mUartFlowControlGuid = DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL;

//
// Text buffer.
//

STATIC
BOOLEAN
DpTextReserve (
  IN OUT KRO_DP_TEXT  *Text,
  IN     UINTN        Extra
  )
{
  UINTN   NewCapacity;
  CHAR16  *NewStr;

  // Failed is sticky: once an allocation has failed, no further growth is tried and every later
  // append does nothing. The text therefore never gains pieces after a gap.
  if (Text->Failed) {
    return FALSE;
  }

  // Room is needed for Extra more characters plus the terminator. Capacity already counts the
  // terminator, so for example Count 10 and Extra 5 fit a Capacity of 16 exactly.
  if (Text->Count + Extra + 1 <= Text->Capacity) {
    return TRUE;
  }

  // Growth starts at 64 characters, then doubles until the request fits. With Capacity 64, Count
  // 60 and Extra 100, the first doubling gives 128, which is still below 161, so the loop goes on
  // to 256.
  NewCapacity = (Text->Capacity == 0) ? 64 : Text->Capacity * 2;
  while (NewCapacity < Text->Count + Extra + 1) {
    NewCapacity *= 2;
  }

  NewStr = (CHAR16 *)AllocatePool (NewCapacity * sizeof (CHAR16));
  // On failure Str and Capacity are left as they were, so the caller still owns the previous block
  // and must free it.
  if (NewStr == NULL) {
    Text->Failed = TRUE;
    return FALSE;
  }

  // The old text is copied together with its terminator (Count + 1 characters) before the old
  // block is released. A first allocation instead starts as an empty string, so Str is terminated
  // from the start.
  if (Text->Str != NULL) {
    CopyMem (NewStr, Text->Str, (Text->Count + 1) * sizeof (CHAR16));
    FreePool (Text->Str);
  } else {
    NewStr[0] = 0;
  }

  Text->Str      = NewStr;
  Text->Capacity = NewCapacity;
  return TRUE;
}

VOID
DpTextAppendChar (
  IN OUT KRO_DP_TEXT  *Text,
  IN     CHAR16       Char
  )
{
  // Reserves one character; Reserve also accounts for the terminator slot. If it fails, nothing is
  // written and Count is unchanged.
  if (DpTextReserve (Text, 1)) {
    Text->Str[Text->Count++] = Char;
    // A fresh terminator after each character keeps Str a valid string between appends.
    Text->Str[Text->Count]   = 0;
  }
}

VOID
DpTextAppend (
  IN OUT KRO_DP_TEXT   *Text,
  IN     CONST CHAR16  *Str
  )
{
  UINTN  Length;

  // The length is measured first so that one reserve covers the whole string.
  Length = DpStrLen (Str);
  if (DpTextReserve (Text, Length)) {
    // The copy takes Length + 1 characters, so the source's own terminator becomes the new end of
    // Str. Count then moves past the copied characters only.
    CopyMem (&Text->Str[Text->Count], Str, (Length + 1) * sizeof (CHAR16));
    Text->Count += Length;
  }
}

VOID
DpTextAppendAscii (
  IN OUT KRO_DP_TEXT  *Text,
  IN     CONST CHAR8  *Str,
  IN     UINTN        MaxLength
  )
{
  UINTN  Index;

  // Copies at most MaxLength bytes and stops early at a NUL. A string field that fills the rest of
  // a node without a terminator therefore still ends at the node's edge.
  for (Index = 0; Index < MaxLength && Str[Index] != 0; Index++) {
    // The cast through UINT8 keeps bytes 0x80 to 0xFF as U+0080 to U+00FF. A signed CHAR8 widened
    // directly would sign-extend to values near 0xFFFF.
    DpTextAppendChar (Text, (CHAR16)(UINT8)Str[Index]);
  }
}

VOID
DpTextAppendHex (
  IN OUT KRO_DP_TEXT  *Text,
  IN     UINT64       Value,
  IN     UINTN        MinDigits
  )
{
  STATIC CONST CHAR8  Digits[] = "0123456789ABCDEF";
  CHAR16              Buffer[17];
  UINTN               Count;

  Count = 0;
  // Digits fill Buffer from its right end toward the left. The do-while makes Value 0 print as a
  // single "0". Example: Value 0x1A with MinDigits 4 gives "A", then "1A", and padding then makes
  // "001A".
  do {
    Buffer[16 - ++Count] = (CHAR16)Digits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);

  // Padding stops at 16 digits because Buffer holds 16 digits plus the terminator. A 64-bit value
  // never needs more than 16 hex digits, so a MinDigits above 16 simply yields 16.
  while (Count < MinDigits && Count < 16) {
    Buffer[16 - ++Count] = u'0';
  }

  Buffer[16] = 0;
  // The printed digits start 16 - Count characters into Buffer and run up to the terminator at
  // index 16.
  DpTextAppend (Text, &Buffer[16 - Count]);
}

VOID
DpTextAppendHexNum (
  IN OUT KRO_DP_TEXT  *Text,
  IN     UINT64       Value
  )
{
  // Always prefixes "0x" and prints at least one digit, e.g. 255 gives "0xFF" and 0 gives "0x0".
  DpTextAppend (Text, u"0x");
  DpTextAppendHex (Text, Value, 1);
}

VOID
DpTextAppendDec (
  IN OUT KRO_DP_TEXT  *Text,
  IN     UINT64       Value
  )
{
  CHAR16  Buffer[21];
  UINTN   Index;

  // A UINT64 has at most 20 decimal digits, so 20 digit slots plus the terminator always suffice.
  // Digits fill from the right: 305 gives "5", then "05", then "305".
  Index         = 20;
  Buffer[Index] = 0;
  do {
    Buffer[--Index] = (CHAR16)(u'0' + (Value % 10));
    Value          /= 10;
  } while (Value != 0);

  DpTextAppend (Text, &Buffer[Index]);
}

VOID
DpTextAppendGuid (
  IN OUT KRO_DP_TEXT     *Text,
  IN     CONST EFI_GUID  *Guid
  )
{
  EFI_GUID  G;
  UINTN     Index;

  // The GUID is copied to a local first because callers pass pointers into node bytes. Those need
  // not be aligned for the 32-bit and 16-bit fields read below.
  CopyMem (&G, Guid, sizeof (G));
  // Data1, Data2 and Data3 print as numbers padded to 8, 4 and 4 digits. Data4 prints as bytes in
  // stored order, with a dash after its second byte, which gives the 8-4-4-4-12 groups.
  DpTextAppendHex (Text, G.Data1, 8);
  DpTextAppendChar (Text, u'-');
  DpTextAppendHex (Text, G.Data2, 4);
  DpTextAppendChar (Text, u'-');
  DpTextAppendHex (Text, G.Data3, 4);
  DpTextAppendChar (Text, u'-');
  for (Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      DpTextAppendChar (Text, u'-');
    }

    DpTextAppendHex (Text, G.Data4[Index], 2);
  }
}

VOID
DpTextAppendHexBytes (
  IN OUT KRO_DP_TEXT  *Text,
  IN     CONST UINT8  *Bytes,
  IN     UINTN        Length
  )
{
  UINTN  Index;

  // Bytes print in memory order with no separators, e.g. {0x0A, 0xFF} gives "0AFF". A Length of 0
  // appends nothing.
  for (Index = 0; Index < Length; Index++) {
    DpTextAppendHex (Text, Bytes[Index], 2);
  }
}

STATIC
VOID
DpTextAppendIpv4 (
  IN OUT KRO_DP_TEXT  *Text,
  IN     CONST UINT8  *Address
  )
{
  UINTN  Index;

  for (Index = 0; Index < 4; Index++) {
    if (Index != 0) {
      DpTextAppendChar (Text, u'.');
    }

    DpTextAppendDec (Text, Address[Index]);
  }
}

STATIC
VOID
DpTextAppendIpv6 (
  IN OUT KRO_DP_TEXT  *Text,
  IN     CONST UINT8  *Address
  )
{
  UINTN  Index;

  // Eight 16-bit groups are built big-endian from byte pairs. Each prints with no leading zeros
  // and without "::" compression, so bytes 0x20,0x01 give "2001" and 0x00,0x00 give "0".
  for (Index = 0; Index < 16; Index += 2) {
    if (Index != 0) {
      DpTextAppendChar (Text, u':');
    }

    DpTextAppendHex (Text, ((UINT32)Address[Index] << 8) | Address[Index + 1], 1);
  }
}

STATIC
VOID
DpTextAppendProtocol (
  IN OUT KRO_DP_TEXT  *Text,
  IN     UINT16       Protocol
  )
{
  // Only 6 and 17 get names (TCP, UDP). Any other protocol number prints as hex, e.g. 1 gives
  // "0x1".
  if (Protocol == 6) {
    DpTextAppend (Text, u"TCP");
  } else if (Protocol == 17) {
    DpTextAppend (Text, u"UDP");
  } else {
    DpTextAppendHexNum (Text, Protocol);
  }
}

/** Appends ",0x<value>". */
STATIC
VOID
DpTextArgHex (
  IN OUT KRO_DP_TEXT  *Text,
  IN     UINT64       Value
  )
{
  // Shared helper for every argument after the first in a printer's list; the first argument is
  // written without a leading comma.
  DpTextAppendChar (Text, u',');
  DpTextAppendHexNum (Text, Value);
}

/** Appends "Name(0x<value>)". */
STATIC
VOID
DpTextOneHex (
  IN OUT KRO_DP_TEXT   *Text,
  IN     CONST CHAR16  *Name,
  IN     UINT64        Value
  )
{
  // Used for nodes with a single numeric argument, e.g. Name "Ctrl" with value 2 gives
  // "Ctrl(0x2)".
  DpTextAppend (Text, Name);
  DpTextAppendChar (Text, u'(');
  DpTextAppendHexNum (Text, Value);
  DpTextAppendChar (Text, u')');
}

//
// Generic form: HardwarePath(sub,data), AcpiPath(...), Msg(...),
// MediaPath(...), BbsPath(...) or Path(type,sub,data).
//
STATIC
VOID
DpToTextGeneric (
  IN OUT KRO_DP_TEXT  *Text,
  IN CONST UINT8      *Node,
  IN UINTN            Length,
  IN BOOLEAN          DisplayOnly
  )
{
  // The header Type picks the prefix. A type outside the five known ones also spells out its
  // number, e.g. type 9 starts "Path(9,".
  switch (Node[0]) {
    case HARDWARE_DEVICE_PATH:
      DpTextAppend (Text, u"HardwarePath(");
      break;
    case ACPI_DEVICE_PATH:
      DpTextAppend (Text, u"AcpiPath(");
      break;
    case MESSAGING_DEVICE_PATH:
      DpTextAppend (Text, u"Msg(");
      break;
    case MEDIA_DEVICE_PATH:
      DpTextAppend (Text, u"MediaPath(");
      break;
    case BBS_DEVICE_PATH:
      DpTextAppend (Text, u"BbsPath(");
      break;
    default:
      DpTextAppend (Text, u"Path(");
      DpTextAppendDec (Text, Node[0]);
      DpTextAppendChar (Text, u',');
      break;
  }

  // The sub-type is always printed in decimal.
  DpTextAppendDec (Text, Node[1]);
  // Only bytes past the 4-byte header count as data. A header-only node prints with no comma, e.g.
  // "HardwarePath(32)". With data bytes AB CD it prints "HardwarePath(32,ABCD)".
  if (Length > sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    DpTextAppendChar (Text, u',');
    DpTextAppendHexBytes (Text, Node + sizeof (EFI_DEVICE_PATH_PROTOCOL), Length - sizeof (EFI_DEVICE_PATH_PROTOCOL));
  }

  DpTextAppendChar (Text, u')');
}

//
// Hardware nodes.
//

STATIC VOID
DpToTextPci (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  // The Pci fields are single bytes, so they are read straight from the struct. Device prints
  // before Function, e.g. device 0x1F with function 3 gives "Pci(0x1F,0x3)".
  CONST PCI_DEVICE_PATH  *Pci = (CONST PCI_DEVICE_PATH *)Node;

  DpTextAppend (Text, u"Pci(");
  DpTextAppendHexNum (Text, Pci->Device);
  DpTextArgHex (Text, Pci->Function);
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextPcCard (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextOneHex (Text, u"PcCard", ((CONST PCCARD_DEVICE_PATH *)Node)->FunctionNumber);
}

STATIC VOID
DpToTextMemMap (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"MemoryMapped(");
  // Multi-byte fields are read through DpRead32 and DpRead64 at their offsets because a node can
  // start at any byte address inside the path.
  DpTextAppendHexNum (Text, DpRead32 (Node + OFFSET_OF (MEMMAP_DEVICE_PATH, MemoryType)));
  DpTextArgHex (Text, DpRead64 (Node + OFFSET_OF (MEMMAP_DEVICE_PATH, StartingAddress)));
  DpTextArgHex (Text, DpRead64 (Node + OFFSET_OF (MEMMAP_DEVICE_PATH, EndingAddress)));
  DpTextAppendChar (Text, u')');
}

/** Name(GUID[,data]) */
STATIC VOID
DpTextVendor (KRO_DP_TEXT *Text, CONST CHAR16 *Name, CONST UINT8 *Node, UINTN Length)
{
  DpTextAppend (Text, Name);
  DpTextAppendChar (Text, u'(');
  // The GUID sits right after the 4-byte header. Anything past the fixed VENDOR_DEVICE_PATH size
  // is vendor data and prints as hex after a comma; two extra bytes 01 02 give
  // "VenHw(<guid>,0102)".
  DpTextAppendGuid (Text, (CONST EFI_GUID *)(Node + sizeof (EFI_DEVICE_PATH_PROTOCOL)));
  if (Length > sizeof (VENDOR_DEVICE_PATH)) {
    DpTextAppendChar (Text, u',');
    DpTextAppendHexBytes (Text, Node + sizeof (VENDOR_DEVICE_PATH), Length - sizeof (VENDOR_DEVICE_PATH));
  }

  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextVenHw (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextVendor (Text, u"VenHw", Node, Length);
}

STATIC VOID
DpToTextCtrl (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextOneHex (Text, u"Ctrl", DpRead32 (Node + OFFSET_OF (CONTROLLER_DEVICE_PATH, ControllerNumber)));
}

STATIC VOID
DpToTextBmc (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"BMC(");
  DpTextAppendHexNum (Text, Node[OFFSET_OF (BMC_DEVICE_PATH, InterfaceType)]);
  DpTextArgHex (Text, DpRead64 (Node + OFFSET_OF (BMC_DEVICE_PATH, BaseAddress)));
  DpTextAppendChar (Text, u')');
}

//
// ACPI nodes.
//

/**
  Three letters and four hex digits of a compressed EISA id, e.g. PNP0A03.
  An id whose letter fields are not all A to Z (0, or 27 to 31) has no
  such form: it is written as a number, which reads back as the same id.
**/
STATIC VOID
DpTextAppendEisaId (KRO_DP_TEXT *Text, UINT32 Id)
{
  UINTN  Shift;

  // Checks the three 5-bit letter fields at bits 0, 5 and 10, where field value 1 stands for 'A'
  // and 26 for 'Z'. A single field outside 1 to 26 makes the whole id print as hex instead.
  for (Shift = 0; Shift <= 10; Shift += 5) {
    if ((((Id >> Shift) & 0x1F) == 0) || (((Id >> Shift) & 0x1F) > 26)) {
      DpTextAppendHexNum (Text, Id);
      return;
    }
  }

  // Letters print from the highest field down; a field value of 16 gives 16 + 'A' - 1 = 'P'. The
  // upper 16 bits then follow as four hex digits.
  DpTextAppendChar (Text, (CHAR16)(((Id >> 10) & 0x1F) + u'A' - 1));
  DpTextAppendChar (Text, (CHAR16)(((Id >> 5) & 0x1F) + u'A' - 1));
  DpTextAppendChar (Text, (CHAR16)((Id & 0x1F) + u'A' - 1));
  DpTextAppendHex (Text, Id >> 16, 4);
}

STATIC VOID
DpToTextAcpi (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  UINT32        Hid;
  UINT32        Uid;
  CONST CHAR16  *Name;

  Hid = DpRead32 (Node + OFFSET_OF (ACPI_HID_DEVICE_PATH, HID));
  Uid = DpRead32 (Node + OFFSET_OF (ACPI_HID_DEVICE_PATH, UID));

  // A HID that carries the PNP vendor letters is identified by its number alone. The numbers
  // listed get a named form such as "PciRoot(0x0)". Others print as "Acpi(PNP" plus four hex
  // digits and the UID.
  if ((Hid & PNP_EISA_ID_MASK) == PNP_EISA_ID_CONST) {
    switch (EISA_ID_TO_NUM (Hid)) {
      case 0x0A03: Name = u"PciRoot";      break;
      case 0x0A08: Name = u"PcieRoot";     break;
      case 0x0604: Name = u"Floppy";       break;
      case 0x0301: Name = u"Keyboard";     break;
      case 0x0501: Name = u"Serial";       break;
      case 0x0401: Name = u"ParallelPort"; break;
      default:     Name = NULL;            break;
    }

    if (Name != NULL) {
      // In these named forms the UID is the only argument.
      DpTextOneHex (Text, Name, Uid);
    } else {
      DpTextAppend (Text, u"Acpi(PNP");
      DpTextAppendHex (Text, EISA_ID_TO_NUM (Hid), 4);
      DpTextArgHex (Text, Uid);
      DpTextAppendChar (Text, u')');
    }
  } else {
    // Any other HID prints as a full 8-digit hex value followed by the UID, e.g.
    // "Acpi(0x12345678,0x0)".
    DpTextAppend (Text, u"Acpi(0x");
    DpTextAppendHex (Text, Hid, 8);
    DpTextArgHex (Text, Uid);
    DpTextAppendChar (Text, u')');
  }
}

STATIC VOID
DpToTextAcpiEx (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  UINT32       Hid;
  UINT32       Uid;
  UINT32       Cid;
  CONST CHAR8  *HidStr;
  CONST CHAR8  *UidStr;
  CONST CHAR8  *CidStr;
  CONST CHAR8  *End;
  CONST CHAR8  *Cursor;

  Hid = DpRead32 (Node + OFFSET_OF (ACPI_EXTENDED_HID_DEVICE_PATH, HID));
  Uid = DpRead32 (Node + OFFSET_OF (ACPI_EXTENDED_HID_DEVICE_PATH, UID));
  Cid = DpRead32 (Node + OFFSET_OF (ACPI_EXTENDED_HID_DEVICE_PATH, CID));

  //
  // Three NUL-terminated strings follow; a missing one reads as empty.
  //
  End    = (CONST CHAR8 *)Node + Length;
  // HidStr starts right after the fixed part. After each scan, Cursor steps past the NUL only when
  // one was found inside the node; otherwise it stays at End. A string that starts at End then
  // counts as empty, and every pointer stays within the node.
  Cursor = (CONST CHAR8 *)Node + sizeof (ACPI_EXTENDED_HID_DEVICE_PATH);
  HidStr = Cursor;
  while (Cursor < End && *Cursor != 0) {
    Cursor++;
  }

  Cursor = (Cursor < End) ? Cursor + 1 : End;
  UidStr = Cursor;
  while (Cursor < End && *Cursor != 0) {
    Cursor++;
  }

  Cursor = (Cursor < End) ? Cursor + 1 : End;
  CidStr = Cursor;

  // Display-only shortcuts: a HID number of 0x0A03 selects PciRoot. A CID of 0x0A03 also selects
  // it, except when the HID is 0x0A08, which then falls to PcieRoot. Only EISA_ID_TO_NUM of each
  // id is compared.
  if (DisplayOnly) {
    if ((EISA_ID_TO_NUM (Hid) == 0x0A03) ||
        ((EISA_ID_TO_NUM (Cid) == 0x0A03) && (EISA_ID_TO_NUM (Hid) != 0x0A08)))
    {
      DpTextAppend (Text, u"PciRoot(");
      // A numeric UID of 0 with a non-empty UID string prints the string instead. Otherwise the
      // number prints, e.g. "PciRoot(0x1)".
      if (Uid == 0 && UidStr < End && *UidStr != 0) {
        DpTextAppendAscii (Text, UidStr, (UINTN)(End - UidStr));
      } else {
        DpTextAppendHexNum (Text, Uid);
      }

      DpTextAppendChar (Text, u')');
      return;
    }

    if ((EISA_ID_TO_NUM (Hid) == 0x0A08) || (EISA_ID_TO_NUM (Cid) == 0x0A08)) {
      DpTextAppend (Text, u"PcieRoot(");
      // Same UID rule as the PciRoot shortcut above.
      if (Uid == 0 && UidStr < End && *UidStr != 0) {
        DpTextAppendAscii (Text, UidStr, (UINTN)(End - UidStr));
      } else {
        DpTextAppendHexNum (Text, Uid);
      }

      DpTextAppendChar (Text, u')');
      return;
    }
  }

  //
  // The short form carries no numeric UID: a node with one keeps the long
  // form, so its text reads back as the same node.
  //
  if ((HidStr >= End || *HidStr == 0) && (CidStr >= End || *CidStr == 0) && (UidStr < End && *UidStr != 0) &&
      (Uid == 0)) {
    DpTextAppend (Text, u"AcpiExp(");
    DpTextAppendEisaId (Text, Hid);
    DpTextAppendChar (Text, u',');
    // A zero CID prints as a bare "0" here, whereas DpTextAppendEisaId would write "0x0" for it,
    // because zero fails the letter-field check.
    if (Cid == 0) {
      DpTextAppendChar (Text, u'0');
    } else {
      DpTextAppendEisaId (Text, Cid);
    }

    DpTextAppendChar (Text, u',');
    // The UID string is bounded by the node end, so a string with no terminator still stops at
    // End.
    DpTextAppendAscii (Text, UidStr, (UINTN)(End - UidStr));
    DpTextAppendChar (Text, u')');
    return;
  }

  DpTextAppend (Text, u"AcpiEx(");
  // The display-only long form shows, for each of HID, CID and UID, the string when the number is
  // 0 and the number otherwise. That gives three fields instead of six.
  if (DisplayOnly) {
    if (Hid == 0) {
      DpTextAppendAscii (Text, HidStr, (UINTN)(End - HidStr));
    } else {
      DpTextAppendEisaId (Text, Hid);
    }

    DpTextAppendChar (Text, u',');
    if (Cid == 0) {
      DpTextAppendAscii (Text, CidStr, (UINTN)(End - CidStr));
    } else {
      DpTextAppendEisaId (Text, Cid);
    }

    DpTextAppendChar (Text, u',');
    if (Uid == 0) {
      DpTextAppendAscii (Text, UidStr, (UINTN)(End - UidStr));
    } else {
      DpTextAppendHexNum (Text, Uid);
    }
  } else {
    // The full form always writes six fields: HID, CID, UID, then the HID, CID and UID strings.
    // Empty strings leave adjacent commas, e.g. "AcpiEx(PNP0A03,0x0,0x0,,,)" for a PNP0A03 HID
    // with zero CID and UID and no strings.
    DpTextAppendEisaId (Text, Hid);
    DpTextAppendChar (Text, u',');
    DpTextAppendEisaId (Text, Cid);
    DpTextArgHex (Text, Uid);
    DpTextAppendChar (Text, u',');
    DpTextAppendAscii (Text, HidStr, (UINTN)(End - HidStr));
    DpTextAppendChar (Text, u',');
    DpTextAppendAscii (Text, CidStr, (UINTN)(End - CidStr));
    DpTextAppendChar (Text, u',');
    DpTextAppendAscii (Text, UidStr, (UINTN)(End - UidStr));
  }

  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextAcpiAdr (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  UINTN  Offset;

  DpTextAppend (Text, u"AcpiAdr(");
  // Each whole 32-bit value after the header prints as hex, with commas between. One to three
  // trailing bytes that cannot form a value are skipped, so a 13-byte node prints two values.
  for (Offset = sizeof (EFI_DEVICE_PATH_PROTOCOL); Offset + 4 <= Length; Offset += 4) {
    if (Offset != sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      DpTextAppendChar (Text, u',');
    }

    DpTextAppendHexNum (Text, DpRead32 (Node + Offset));
  }

  DpTextAppendChar (Text, u')');
}

//
// Messaging nodes.
//

STATIC VOID
DpToTextAtapi (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  CONST ATAPI_DEVICE_PATH  *Atapi = (CONST ATAPI_DEVICE_PATH *)Node;
  UINT16                   Lun    = DpRead16 (&Atapi->Lun);

  // Display-only keeps just the LUN, e.g. "Ata(0x0)".
  if (DisplayOnly) {
    DpTextOneHex (Text, u"Ata", Lun);
    return;
  }

  DpTextAppend (Text, u"Ata(");
  // Only the value 1 selects Secondary or Slave; any other byte value prints as Primary or Master.
  DpTextAppend (Text, (Atapi->PrimarySecondary == 1) ? u"Secondary" : u"Primary");
  DpTextAppend (Text, (Atapi->SlaveMaster == 1) ? u",Slave" : u",Master");
  DpTextArgHex (Text, Lun);
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextScsi (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"Scsi(");
  DpTextAppendHexNum (Text, DpRead16 (Node + OFFSET_OF (SCSI_DEVICE_PATH, Pun)));
  DpTextArgHex (Text, DpRead16 (Node + OFFSET_OF (SCSI_DEVICE_PATH, Lun)));
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextFibre (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"Fibre(");
  // Fibre reads WWN and LUN as little-endian 64-bit numbers, while FibreEx below prints its fields
  // byte by byte in stored order. Stored bytes 01 02 ... 08 give 0x807060504030201 here but
  // 0x0102030405060708 there.
  DpTextAppendHexNum (Text, DpRead64 (Node + OFFSET_OF (FIBRECHANNEL_DEVICE_PATH, WWN)));
  DpTextArgHex (Text, DpRead64 (Node + OFFSET_OF (FIBRECHANNEL_DEVICE_PATH, Lun)));
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextFibreEx (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"FibreEx(0x");
  // Exactly 8 bytes per field, each as two digits, so leading zero bytes are kept.
  DpTextAppendHexBytes (Text, Node + OFFSET_OF (FIBRECHANNELEX_DEVICE_PATH, WWN), 8);
  DpTextAppend (Text, u",0x");
  DpTextAppendHexBytes (Text, Node + OFFSET_OF (FIBRECHANNELEX_DEVICE_PATH, Lun), 8);
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToText1394 (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"I1394(");
  // Padded to 16 digits so the value always shows at full width.
  DpTextAppendHex (Text, DpRead64 (Node + OFFSET_OF (F1394_DEVICE_PATH, Guid)), 16);
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextUsb (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  CONST USB_DEVICE_PATH  *Usb = (CONST USB_DEVICE_PATH *)Node;

  DpTextAppend (Text, u"USB(");
  DpTextAppendHexNum (Text, Usb->ParentPortNumber);
  DpTextArgHex (Text, Usb->InterfaceNumber);
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextUsbWwid (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  UINTN  Offset;

  DpTextAppend (Text, u"UsbWwid(");
  DpTextAppendHexNum (Text, DpRead16 (Node + OFFSET_OF (USB_WWID_DEVICE_PATH, VendorId)));
  DpTextArgHex (Text, DpRead16 (Node + OFFSET_OF (USB_WWID_DEVICE_PATH, ProductId)));
  DpTextArgHex (Text, DpRead16 (Node + OFFSET_OF (USB_WWID_DEVICE_PATH, InterfaceNumber)));
  DpTextAppend (Text, u",\"");
  // The serial number is UTF-16 after the fixed part. It ends at a NUL or at the last whole
  // character inside the node, and an odd trailing byte is ignored.
  for (Offset = sizeof (USB_WWID_DEVICE_PATH); Offset + 2 <= Length; Offset += 2) {
    CHAR16  Char = (CHAR16)DpRead16 (Node + Offset);
    if (Char == 0) {
      break;
    }

    DpTextAppendChar (Text, Char);
  }

  DpTextAppend (Text, u"\")");
}

STATIC VOID
DpToTextUnit (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextOneHex (Text, u"Unit", ((CONST DEVICE_LOGICAL_UNIT_DEVICE_PATH *)Node)->Lun);
}

STATIC VOID
DpToTextUsbClass (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  CONST USB_CLASS_DEVICE_PATH  *UsbClass = (CONST USB_CLASS_DEVICE_PATH *)Node;
  UINT16                       VendorId  = DpRead16 (&UsbClass->VendorId);
  UINT16                       ProductId = DpRead16 (&UsbClass->ProductId);
  CONST CHAR16                 *Name;

  // Named classes print vendor, product, subclass and protocol, e.g. "UsbHID(0x1,0x2,0x3,0x4)".
  switch (UsbClass->DeviceClass) {
    case USB_CLASS_AUDIO:        Name = u"UsbAudio";       break;
    case USB_CLASS_CDCCONTROL:   Name = u"UsbCDCControl";  break;
    case USB_CLASS_HID:          Name = u"UsbHID";         break;
    case USB_CLASS_IMAGE:        Name = u"UsbImage";       break;
    case USB_CLASS_PRINTER:      Name = u"UsbPrinter";     break;
    case USB_CLASS_MASS_STORAGE: Name = u"UsbMassStorage"; break;
    case USB_CLASS_HUB:          Name = u"UsbHub";         break;
    case USB_CLASS_CDCDATA:      Name = u"UsbCDCData";     break;
    case USB_CLASS_SMART_CARD:   Name = u"UsbSmartCard";   break;
    case USB_CLASS_VIDEO:        Name = u"UsbVideo";       break;
    case USB_CLASS_DIAGNOSTIC:   Name = u"UsbDiagnostic";  break;
    case USB_CLASS_WIRELESS:     Name = u"UsbWireless";    break;
    default:                     Name = NULL;              break;
  }

  if (Name != NULL) {
    DpTextAppend (Text, Name);
    DpTextAppendChar (Text, u'(');
    DpTextAppendHexNum (Text, VendorId);
    DpTextArgHex (Text, ProductId);
    DpTextArgHex (Text, UsbClass->DeviceSubClass);
    DpTextArgHex (Text, UsbClass->DeviceProtocol);
    DpTextAppendChar (Text, u')');
    return;
  }

  // In the reserved class the subclass itself is what is named, so that form omits the subclass
  // and keeps vendor, product and protocol.
  if (UsbClass->DeviceClass == USB_CLASS_RESERVE) {
    switch (UsbClass->DeviceSubClass) {
      case USB_SUBCLASS_FW_UPDATE:   Name = u"UsbDeviceFirmwareUpdate"; break;
      case USB_SUBCLASS_IRDA_BRIDGE: Name = u"UsbIrdaBridge";           break;
      case USB_SUBCLASS_TEST:        Name = u"UsbTestAndMeasurement";   break;
      default:                       Name = NULL;                       break;
    }

    if (Name != NULL) {
      DpTextAppend (Text, Name);
      DpTextAppendChar (Text, u'(');
      DpTextAppendHexNum (Text, VendorId);
      DpTextArgHex (Text, ProductId);
      DpTextArgHex (Text, UsbClass->DeviceProtocol);
      DpTextAppendChar (Text, u')');
      return;
    }
  }

  // Any other class, or a reserved-class subclass without a name, falls back to this form with all
  // five values.
  DpTextAppend (Text, u"UsbClass(");
  DpTextAppendHexNum (Text, VendorId);
  DpTextArgHex (Text, ProductId);
  DpTextArgHex (Text, UsbClass->DeviceClass);
  DpTextArgHex (Text, UsbClass->DeviceSubClass);
  DpTextArgHex (Text, UsbClass->DeviceProtocol);
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextSata (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"Sata(");
  DpTextAppendHexNum (Text, DpRead16 (Node + OFFSET_OF (SATA_DEVICE_PATH, HBAPortNumber)));
  DpTextArgHex (Text, DpRead16 (Node + OFFSET_OF (SATA_DEVICE_PATH, PortMultiplierPortNumber)));
  DpTextArgHex (Text, DpRead16 (Node + OFFSET_OF (SATA_DEVICE_PATH, Lun)));
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextI2O (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextOneHex (Text, u"I2O", DpRead32 (Node + OFFSET_OF (I2O_DEVICE_PATH, Tid)));
}

STATIC VOID
DpToTextMac (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  CONST MAC_ADDR_DEVICE_PATH  *Mac = (CONST MAC_ADDR_DEVICE_PATH *)Node;
  UINTN                       HwAddressSize;

  // Only the two Ethernet interface types print 6 address bytes. Any other type prints the whole
  // EFI_MAC_ADDRESS field as one run of hex digits.
  HwAddressSize = sizeof (EFI_MAC_ADDRESS);
  if ((Mac->IfType == NET_IFTYPE_ETHERNET_10MB) || (Mac->IfType == NET_IFTYPE_ETHERNET)) {
    HwAddressSize = 6;
  }

  DpTextAppend (Text, u"MAC(");
  DpTextAppendHexBytes (Text, Mac->MacAddress.Addr, HwAddressSize);
  DpTextArgHex (Text, Mac->IfType);
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextIPv4 (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  CONST IPv4_DEVICE_PATH  *Ip = (CONST IPv4_DEVICE_PATH *)Node;

  DpTextAppend (Text, u"IPv4(");
  DpTextAppendIpv4 (Text, Ip->RemoteIpAddress.Addr);
  if (DisplayOnly) {
    DpTextAppendChar (Text, u')');
    return;
  }

  DpTextAppendChar (Text, u',');
  DpTextAppendProtocol (Text, DpRead16 (&Ip->Protocol));
  // Any non-zero StaticIpAddress byte counts as Static.
  DpTextAppend (Text, Ip->StaticIpAddress ? u",Static," : u",DHCP,");
  DpTextAppendIpv4 (Text, Ip->LocalIpAddress.Addr);
  // Gateway and mask are written together, and only when at least one of them is non-zero. In the
  // all-zero case the text ends after the local address.
  if (!IsZeroBuffer (&Ip->GatewayIpAddress, sizeof (Ip->GatewayIpAddress)) ||
      !IsZeroBuffer (&Ip->SubnetMask, sizeof (Ip->SubnetMask)))
  {
    DpTextAppendChar (Text, u',');
    DpTextAppendIpv4 (Text, Ip->GatewayIpAddress.Addr);
    DpTextAppendChar (Text, u',');
    DpTextAppendIpv4 (Text, Ip->SubnetMask.Addr);
  }

  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextIPv6 (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  CONST IPv6_DEVICE_PATH  *Ip = (CONST IPv6_DEVICE_PATH *)Node;

  DpTextAppend (Text, u"IPv6(");
  DpTextAppendIpv6 (Text, Ip->RemoteIpAddress.Addr);
  if (DisplayOnly) {
    DpTextAppendChar (Text, u')');
    return;
  }

  DpTextAppendChar (Text, u',');
  DpTextAppendProtocol (Text, DpRead16 (&Ip->Protocol));
  // Origin 0 is Static and 1 is StatelessAutoConfigure; every other value prints as
  // StatefulAutoConfigure.
  switch (Ip->IpAddressOrigin) {
    case 0:
      DpTextAppend (Text, u",Static,");
      break;
    case 1:
      DpTextAppend (Text, u",StatelessAutoConfigure,");
      break;
    default:
      DpTextAppend (Text, u",StatefulAutoConfigure,");
      break;
  }

  DpTextAppendIpv6 (Text, Ip->LocalIpAddress.Addr);
  // Prefix length and gateway are written together when either is non-zero, with the prefix first
  // as hex.
  if (!IsZeroBuffer (&Ip->GatewayIpAddress, sizeof (Ip->GatewayIpAddress)) || (Ip->PrefixLength != 0)) {
    DpTextArgHex (Text, Ip->PrefixLength);
    DpTextAppendChar (Text, u',');
    DpTextAppendIpv6 (Text, Ip->GatewayIpAddress.Addr);
  }

  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextUart (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  CONST UART_DEVICE_PATH  *Uart = (CONST UART_DEVICE_PATH *)Node;
  UINT64                  Baud  = DpRead64 (&Uart->BaudRate);
  // Parity values 0 to 5 index this string: 0 gives 'D', 1 'N', 2 'E', 3 'O', 4 'M' and 5 'S'. The
  // check below keeps larger values out of range by printing 'x'.
  STATIC CONST CHAR16     ParityChars[] = u"DNEOMS";

  DpTextAppend (Text, u"Uart(");
  // A zero baud rate or data-bit count prints as DEFAULT, e.g. "Uart(DEFAULT,8,N,1)" for zero
  // baud, 8 data bits, parity 1 and stop code 1.
  if (Baud == 0) {
    DpTextAppend (Text, u"DEFAULT,");
  } else {
    DpTextAppendDec (Text, Baud);
    DpTextAppendChar (Text, u',');
  }

  if (Uart->DataBits == 0) {
    DpTextAppend (Text, u"DEFAULT,");
  } else {
    DpTextAppendDec (Text, Uart->DataBits);
    DpTextAppendChar (Text, u',');
  }

  DpTextAppendChar (Text, (Uart->Parity <= 5) ? ParityChars[Uart->Parity] : u'x');
  // Stop-bit codes 0 to 3 map to D, 1, 1.5 and 2; anything else prints x. Each case also closes
  // the parenthesis.
  switch (Uart->StopBits) {
    case 0:  DpTextAppend (Text, u",D)");   break;
    case 1:  DpTextAppend (Text, u",1)");   break;
    case 2:  DpTextAppend (Text, u",1.5)"); break;
    case 3:  DpTextAppend (Text, u",2)");   break;
    default: DpTextAppend (Text, u",x)");   break;
  }
}

STATIC VOID
DpToTextVenMsg (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  EFI_GUID  Guid;
  UINT32    FlowControlMap;

  // The GUID is copied out because it follows the header at a byte offset with no alignment
  // guarantee.
  CopyMem (&Guid, Node + sizeof (EFI_DEVICE_PATH_PROTOCOL), sizeof (Guid));
  // The terminal short forms apply only when the node is exactly header plus GUID. A terminal GUID
  // with extra data falls through to VenMsg, so its data still appears.
  if (Length == sizeof (VENDOR_DEVICE_PATH)) {
    if (CompareGuid (&Guid, &mPcAnsiGuid)) {
      DpTextAppend (Text, u"VenPcAnsi()");
      return;
    }

    if (CompareGuid (&Guid, &mVt100Guid)) {
      DpTextAppend (Text, u"VenVt100()");
      return;
    }

    if (CompareGuid (&Guid, &mVt100PlusGuid)) {
      DpTextAppend (Text, u"VenVt100Plus()");
      return;
    }

    if (CompareGuid (&Guid, &mVtUtf8Guid)) {
      DpTextAppend (Text, u"VenUtf8()");
      return;
    }
  }

  // Flow control gets a short form only for the exact node size and one of three map values. Any
  // other map falls to VenMsg, where the map bytes appear as hex data.
  if ((Length == sizeof (UART_FLOW_CONTROL_DEVICE_PATH)) && CompareGuid (&Guid, &mUartFlowControlGuid)) {
    FlowControlMap = DpRead32 (Node + OFFSET_OF (UART_FLOW_CONTROL_DEVICE_PATH, FlowControlMap));
    if (FlowControlMap == 0) {
      DpTextAppend (Text, u"UartFlowCtrl(None)");
      return;
    }

    if (FlowControlMap == UART_FLOW_CONTROL_HARDWARE) {
      DpTextAppend (Text, u"UartFlowCtrl(Hardware)");
      return;
    }

    if (FlowControlMap == UART_FLOW_CONTROL_XON_XOFF) {
      DpTextAppend (Text, u"UartFlowCtrl(XonXoff)");
      return;
    }
  }

  DpTextVendor (Text, u"VenMsg", Node, Length);
}

STATIC VOID
DpToTextVlan (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"Vlan(");
  // The VLAN id prints in decimal, e.g. "Vlan(100)".
  DpTextAppendDec (Text, DpRead16 (Node + OFFSET_OF (VLAN_DEVICE_PATH, VlanId)));
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextNvme (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  CONST UINT8  *Uuid = Node + OFFSET_OF (NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid);
  UINTN        Index;

  DpTextAppend (Text, u"NVMe(");
  // The namespace id prints as hex, followed by the 8 bytes at the NamespaceUuid offset.
  DpTextAppendHexNum (Text, DpRead32 (Node + OFFSET_OF (NVME_NAMESPACE_DEVICE_PATH, NamespaceId)));
  DpTextAppendChar (Text, u',');
  //
  // The EUI-64 is printed most significant byte first.
  //
  for (Index = 8; Index > 0; Index--) {
    // Stored bytes 01 02 ... 08 print as "08-07-06-05-04-03-02-01", with a dash after every byte
    // but the last.
    DpTextAppendHex (Text, Uuid[Index - 1], 2);
    if (Index != 1) {
      DpTextAppendChar (Text, u'-');
    }
  }

  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextUri (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"Uri(");
  // Everything after the header is the URI text. It stops at a NUL or at the node end, and a
  // header-only node gives "Uri()".
  DpTextAppendAscii (Text, (CONST CHAR8 *)Node + sizeof (EFI_DEVICE_PATH_PROTOCOL), Length - sizeof (EFI_DEVICE_PATH_PROTOCOL));
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextUfs (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"UFS(");
  // Pun and Lun are single bytes, read directly at their offsets.
  DpTextAppendHexNum (Text, Node[OFFSET_OF (UFS_DEVICE_PATH, Pun)]);
  DpTextArgHex (Text, Node[OFFSET_OF (UFS_DEVICE_PATH, Lun)]);
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextSd (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextOneHex (Text, u"SD", Node[OFFSET_OF (SD_DEVICE_PATH, SlotNumber)]);
}

STATIC VOID
DpToTextEmmc (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextOneHex (Text, u"eMMC", Node[OFFSET_OF (EMMC_DEVICE_PATH, SlotNumber)]);
}

//
// Media nodes.
//

STATIC VOID
DpToTextHardDrive (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  CONST HARDDRIVE_DEVICE_PATH  *Hd = (CONST HARDDRIVE_DEVICE_PATH *)Node;

  DpTextAppend (Text, u"HD(");
  // The partition number is decimal; the signature format then follows SignatureType.
  DpTextAppendDec (Text, DpRead32 (&Hd->PartitionNumber));
  switch (Hd->SignatureType) {
    case SIGNATURE_TYPE_MBR:
      DpTextAppend (Text, u",MBR,0x");
      // The MBR signature comes from the first 4 signature bytes, read little-endian as an 8-digit
      // number.
      DpTextAppendHex (Text, DpRead32 (Hd->Signature), 8);
      break;
    case SIGNATURE_TYPE_GUID:
      DpTextAppend (Text, u",GPT,");
      DpTextAppendGuid (Text, (CONST EFI_GUID *)Hd->Signature);
      break;
    default:
      // Unknown signature types print the type in decimal and a literal 0 in place of the
      // signature.
      DpTextAppendChar (Text, u',');
      DpTextAppendDec (Text, Hd->SignatureType);
      DpTextAppend (Text, u",0");
      break;
  }

  // Start and size appear only in full text, e.g. "HD(1,GPT,<guid>,0x800,0x1000)" versus
  // "HD(1,GPT,<guid>)".
  if (!DisplayOnly) {
    DpTextArgHex (Text, DpRead64 (&Hd->PartitionStart));
    DpTextArgHex (Text, DpRead64 (&Hd->PartitionSize));
  }

  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextCdrom (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  CONST CDROM_DEVICE_PATH  *Cd = (CONST CDROM_DEVICE_PATH *)Node;

  DpTextAppend (Text, u"CDROM(");
  // Display-only keeps just the boot entry.
  DpTextAppendHexNum (Text, DpRead32 (&Cd->BootEntry));
  if (!DisplayOnly) {
    DpTextArgHex (Text, DpRead64 (&Cd->PartitionStart));
    DpTextArgHex (Text, DpRead64 (&Cd->PartitionSize));
  }

  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextVenMedia (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextVendor (Text, u"VenMedia", Node, Length);
}

STATIC VOID
DpToTextFilePath (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  UINTN  Offset;

  // The path characters print with no wrapper name, so inside a full path a file node shows as a
  // bare segment after '/'. Reading stops at a NUL or at the last whole character of the node.
  for (Offset = SIZE_OF_FILEPATH_DEVICE_PATH; Offset + 2 <= Length; Offset += 2) {
    CHAR16  Char = (CHAR16)DpRead16 (Node + Offset);
    if (Char == 0) {
      break;
    }

    DpTextAppendChar (Text, Char);
  }
}

STATIC VOID
DpToTextMediaProtocol (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"Media(");
  DpTextAppendGuid (Text, (CONST EFI_GUID *)(Node + sizeof (EFI_DEVICE_PATH_PROTOCOL)));
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextFvFile (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"FvFile(");
  DpTextAppendGuid (Text, (CONST EFI_GUID *)(Node + sizeof (EFI_DEVICE_PATH_PROTOCOL)));
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextFv (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"Fv(");
  DpTextAppendGuid (Text, (CONST EFI_GUID *)(Node + sizeof (EFI_DEVICE_PATH_PROTOCOL)));
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextOffset (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"Offset(");
  DpTextAppendHexNum (Text, DpRead64 (Node + OFFSET_OF (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset)));
  DpTextArgHex (Text, DpRead64 (Node + OFFSET_OF (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, EndingOffset)));
  DpTextAppendChar (Text, u')');
}

STATIC VOID
DpToTextRamDisk (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  DpTextAppend (Text, u"RamDisk(");
  DpTextAppendHexNum (Text, DpRead64 (Node + OFFSET_OF (MEDIA_RAM_DISK_DEVICE_PATH, StartingAddr)));
  DpTextArgHex (Text, DpRead64 (Node + OFFSET_OF (MEDIA_RAM_DISK_DEVICE_PATH, EndingAddr)));
  DpTextAppendChar (Text, u',');
  // The instance number is decimal, between the two addresses and the type GUID.
  DpTextAppendDec (Text, DpRead16 (Node + OFFSET_OF (MEDIA_RAM_DISK_DEVICE_PATH, Instance)));
  DpTextAppendChar (Text, u',');
  DpTextAppendGuid (Text, (CONST EFI_GUID *)(Node + OFFSET_OF (MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid)));
  DpTextAppendChar (Text, u')');
}

//
// BBS node.
//

STATIC VOID
DpToTextBbs (KRO_DP_TEXT *Text, CONST UINT8 *Node, UINTN Length, BOOLEAN DisplayOnly)
{
  UINT16        DeviceType = DpRead16 (Node + OFFSET_OF (BBS_BBS_DEVICE_PATH, DeviceType));
  CONST CHAR16  *Name;

  // Listed BBS device types get names; any other type prints as hex, e.g. "BBS(0x80,...)".
  switch (DeviceType) {
    case BBS_TYPE_FLOPPY:           Name = u"Floppy";  break;
    case BBS_TYPE_HARDDRIVE:        Name = u"HD";      break;
    case BBS_TYPE_CDROM:            Name = u"CDROM";   break;
    case BBS_TYPE_PCMCIA:           Name = u"PCMCIA";  break;
    case BBS_TYPE_USB:              Name = u"USB";     break;
    case BBS_TYPE_EMBEDDED_NETWORK: Name = u"Network"; break;
    default:                        Name = NULL;       break;
  }

  DpTextAppend (Text, u"BBS(");
  if (Name != NULL) {
    DpTextAppend (Text, Name);
  } else {
    DpTextAppendHexNum (Text, DeviceType);
  }

  DpTextAppendChar (Text, u',');
  // The description runs from String to the node end and stops at a NUL. MinLength for this row is
  // the String offset, so the subtraction never wraps.
  DpTextAppendAscii (
    Text,
    (CONST CHAR8 *)Node + OFFSET_OF (BBS_BBS_DEVICE_PATH, String),
    Length - OFFSET_OF (BBS_BBS_DEVICE_PATH, String)
    );
  if (!DisplayOnly) {
    // The status flag appears only in full text.
    DpTextArgHex (Text, DpRead16 (Node + OFFSET_OF (BBS_BBS_DEVICE_PATH, StatusFlag)));
  }

  DpTextAppendChar (Text, u')');
}

//
// The node table: {type, sub-type, minimum length, printer}.
//
STATIC CONST KRO_DP_TO_TEXT_ENTRY  mToTextTable[] = {
  { HARDWARE_DEVICE_PATH,  HW_PCI_DP,                      sizeof (PCI_DEVICE_PATH),                         DpToTextPci           },
  { HARDWARE_DEVICE_PATH,  HW_PCCARD_DP,                   sizeof (PCCARD_DEVICE_PATH),                      DpToTextPcCard        },
  { HARDWARE_DEVICE_PATH,  HW_MEMMAP_DP,                   sizeof (MEMMAP_DEVICE_PATH),                      DpToTextMemMap        },
  { HARDWARE_DEVICE_PATH,  HW_VENDOR_DP,                   sizeof (VENDOR_DEVICE_PATH),                      DpToTextVenHw         },
  { HARDWARE_DEVICE_PATH,  HW_CONTROLLER_DP,               sizeof (CONTROLLER_DEVICE_PATH),                  DpToTextCtrl          },
  { HARDWARE_DEVICE_PATH,  HW_BMC_DP,                      sizeof (BMC_DEVICE_PATH),                         DpToTextBmc           },
  { ACPI_DEVICE_PATH,      ACPI_DP,                        sizeof (ACPI_HID_DEVICE_PATH),                    DpToTextAcpi          },
  { ACPI_DEVICE_PATH,      ACPI_EXTENDED_DP,               sizeof (ACPI_EXTENDED_HID_DEVICE_PATH),           DpToTextAcpiEx        },
  { ACPI_DEVICE_PATH,      ACPI_ADR_DP,                    sizeof (ACPI_ADR_DEVICE_PATH),                    DpToTextAcpiAdr       },
  { MESSAGING_DEVICE_PATH, MSG_ATAPI_DP,                   sizeof (ATAPI_DEVICE_PATH),                       DpToTextAtapi         },
  { MESSAGING_DEVICE_PATH, MSG_SCSI_DP,                    sizeof (SCSI_DEVICE_PATH),                        DpToTextScsi          },
  { MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP,            sizeof (FIBRECHANNEL_DEVICE_PATH),                DpToTextFibre         },
  { MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP,          sizeof (FIBRECHANNELEX_DEVICE_PATH),              DpToTextFibreEx       },
  { MESSAGING_DEVICE_PATH, MSG_1394_DP,                    sizeof (F1394_DEVICE_PATH),                       DpToText1394          },
  { MESSAGING_DEVICE_PATH, MSG_USB_DP,                     sizeof (USB_DEVICE_PATH),                         DpToTextUsb           },
  { MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP,                sizeof (USB_WWID_DEVICE_PATH),                    DpToTextUsbWwid       },
  { MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP,     sizeof (DEVICE_LOGICAL_UNIT_DEVICE_PATH),         DpToTextUnit          },
  { MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP,               sizeof (USB_CLASS_DEVICE_PATH),                   DpToTextUsbClass      },
  { MESSAGING_DEVICE_PATH, MSG_SATA_DP,                    sizeof (SATA_DEVICE_PATH),                        DpToTextSata          },
  { MESSAGING_DEVICE_PATH, MSG_I2O_DP,                     sizeof (I2O_DEVICE_PATH),                         DpToTextI2O           },
  { MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP,                sizeof (MAC_ADDR_DEVICE_PATH),                    DpToTextMac           },
  { MESSAGING_DEVICE_PATH, MSG_IPv4_DP,                    sizeof (IPv4_DEVICE_PATH),                        DpToTextIPv4          },
  { MESSAGING_DEVICE_PATH, MSG_IPv6_DP,                    sizeof (IPv6_DEVICE_PATH),                        DpToTextIPv6          },
  { MESSAGING_DEVICE_PATH, MSG_UART_DP,                    sizeof (UART_DEVICE_PATH),                        DpToTextUart          },
  { MESSAGING_DEVICE_PATH, MSG_VENDOR_DP,                  sizeof (VENDOR_DEVICE_PATH),                      DpToTextVenMsg        },
  { MESSAGING_DEVICE_PATH, MSG_VLAN_DP,                    sizeof (VLAN_DEVICE_PATH),                        DpToTextVlan          },
  { MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP,          sizeof (NVME_NAMESPACE_DEVICE_PATH),              DpToTextNvme          },
  { MESSAGING_DEVICE_PATH, MSG_URI_DP,                     sizeof (EFI_DEVICE_PATH_PROTOCOL),                DpToTextUri           },
  { MESSAGING_DEVICE_PATH, MSG_UFS_DP,                     sizeof (UFS_DEVICE_PATH),                         DpToTextUfs           },
  { MESSAGING_DEVICE_PATH, MSG_SD_DP,                      sizeof (SD_DEVICE_PATH),                          DpToTextSd            },
  { MESSAGING_DEVICE_PATH, MSG_EMMC_DP,                    sizeof (EMMC_DEVICE_PATH),                        DpToTextEmmc          },
  { MEDIA_DEVICE_PATH,     MEDIA_HARDDRIVE_DP,             sizeof (HARDDRIVE_DEVICE_PATH),                   DpToTextHardDrive     },
  { MEDIA_DEVICE_PATH,     MEDIA_CDROM_DP,                 sizeof (CDROM_DEVICE_PATH),                       DpToTextCdrom         },
  { MEDIA_DEVICE_PATH,     MEDIA_VENDOR_DP,                sizeof (VENDOR_DEVICE_PATH),                      DpToTextVenMedia      },
  { MEDIA_DEVICE_PATH,     MEDIA_FILEPATH_DP,              SIZE_OF_FILEPATH_DEVICE_PATH,                     DpToTextFilePath      },
  { MEDIA_DEVICE_PATH,     MEDIA_PROTOCOL_DP,              sizeof (MEDIA_PROTOCOL_DEVICE_PATH),              DpToTextMediaProtocol },
  { MEDIA_DEVICE_PATH,     MEDIA_PIWG_FW_FILE_DP,          sizeof (MEDIA_FW_VOL_FILEPATH_DEVICE_PATH),       DpToTextFvFile        },
  { MEDIA_DEVICE_PATH,     MEDIA_PIWG_FW_VOL_DP,           sizeof (MEDIA_FW_VOL_DEVICE_PATH),                DpToTextFv            },
  { MEDIA_DEVICE_PATH,     MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH), DpToTextOffset        },
  { MEDIA_DEVICE_PATH,     MEDIA_RAM_DISK_DP,              sizeof (MEDIA_RAM_DISK_DEVICE_PATH),              DpToTextRamDisk       },
  { BBS_DEVICE_PATH,       BBS_BBS_DP,                     OFFSET_OF (BBS_BBS_DEVICE_PATH, String),          DpToTextBbs           },
};

VOID
DpNodeToText (
  IN OUT KRO_DP_TEXT                     *Text,
  IN     CONST EFI_DEVICE_PATH_PROTOCOL  *Node,
  IN     BOOLEAN                         DisplayOnly,
  IN     BOOLEAN                         AllowShortcuts
  )
{
  UINTN  Index;
  UINTN  Length;

  // The length comes from the node header, and every table check and printer read below is bounded
  // by it.
  Length = DevicePathNodeLength (Node);
  // Linear search where the first row with a matching Type and SubType decides. If the node is
  // shorter than that row's MinLength, the search stops rather than trying later rows, and the
  // node prints in the generic form.
  for (Index = 0; Index < ARRAY_SIZE (mToTextTable); Index++) {
    if ((mToTextTable[Index].Type == Node->Type) && (mToTextTable[Index].SubType == Node->SubType)) {
      if (Length >= mToTextTable[Index].MinLength) {
        // The printer gets the raw bytes and the header length; AllowShortcuts is not passed on.
        mToTextTable[Index].Function (Text, (CONST UINT8 *)Node, Length, DisplayOnly);
        return;
      }

      break;
    }
  }

  // Pairs with no row and nodes that are too short both land here. They print their header numbers
  // and raw data bytes.
  DpToTextGeneric (Text, (CONST UINT8 *)Node, Length, DisplayOnly);
}

/**
  Converts one device node to text.

  @return the text in pool memory; NULL for a NULL node or no memory.
**/
CHAR16 *
EFIAPI
ConvertDeviceNodeToText (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DeviceNode,
  IN BOOLEAN                         DisplayOnly,
  IN BOOLEAN                         AllowShortcuts
  )
{
  KRO_DP_TEXT  Text;

  if (DeviceNode == NULL) {
    return NULL;
  }

  // Text starts zeroed (no buffer, no count, not failed), and the zero-size reserve allocates the
  // first 64-character block. A node that prints nothing therefore returns an empty string instead
  // of NULL.
  ZeroMem (&Text, sizeof (Text));
  DpTextReserve (&Text, 0);
  DpNodeToText (&Text, DeviceNode, DisplayOnly, AllowShortcuts);
  // On failure the partial text is freed and NULL is returned, so a caller never receives
  // truncated text.
  if (Text.Failed) {
    if (Text.Str != NULL) {
      FreePool (Text.Str);
    }

    return NULL;
  }

  return Text.Str;
}

/**
  Converts a device path to text: nodes joined by '/', instances by ','.

  @return the text in pool memory; NULL for a NULL or invalid path or no
          memory.
**/
CHAR16 *
EFIAPI
ConvertDevicePathToText (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN BOOLEAN                         DisplayOnly,
  IN BOOLEAN                         AllowShortcuts
  )
{
  KRO_DP_TEXT                     Text;
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node;
  BOOLEAN                         NeedSeparator;

  // The loop below steps from node to node by each header's length, so the path is validated
  // before walking it.
  if ((DevicePath == NULL) || !IsDevicePathValid (DevicePath, 0)) {
    return NULL;
  }

  ZeroMem (&Text, sizeof (Text));
  DpTextReserve (&Text, 0);
  NeedSeparator = FALSE;
  // The loop ends at the end-of-entire-path node. Two instances print as, for example,
  // "PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x0)/Pci(0x2,0x0)".
  for (Node = DevicePath; !IsDevicePathEnd (Node); Node = NextDevicePathNode (Node)) {
    // The loop condition has already stopped at end-of-entire, so any end-type node reaching here
    // separates instances. It becomes a comma and clears NeedSeparator, so the next instance
    // starts without '/'.
    if (IsDevicePathEndType (Node)) {
      DpTextAppendChar (&Text, u',');
      NeedSeparator = FALSE;
      continue;
    }

    // A '/' goes only between nodes of the same instance, never before the first node.
    if (NeedSeparator) {
      DpTextAppendChar (&Text, u'/');
    }

    DpNodeToText (&Text, Node, DisplayOnly, AllowShortcuts);
    NeedSeparator = TRUE;
  }

  // Checked once after the walk: appends made after a failure did nothing, and the partial buffer
  // is freed here.
  if (Text.Failed) {
    if (Text.Str != NULL) {
      FreePool (Text.Str);
    }

    return NULL;
  }

  return Text.Str;
}
