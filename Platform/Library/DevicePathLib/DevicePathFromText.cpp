/** @file
  Text to device path. One table maps node names to the functions that
  build the nodes; text that names no node becomes a file path node.

  Numbers are read as hex with a "0x" prefix and as decimal otherwise; an
  empty field reads as 0. A field that is not a number, or a value too large
  for its field, makes the conversion fail.
**/
#include <Uefi.h>
#include <Library/DevicePathLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include "DevicePathInternal.h"

#define KRO_DP_MAX_PARAMS  16

typedef struct {
  CHAR16   *Raw;                          // everything between the parentheses
  CHAR16   *Param[KRO_DP_MAX_PARAMS];
  UINTN    Count;
  UINTN           Extra;                  // the table entry's constant
  CONST EFI_GUID  *Guid;                  // the table entry's GUID, if any
  BOOLEAN         Bad;
  BOOLEAN         Strict;                 // tools: no field left over, required ones given
  UINTN           Used;                   // fields the node read (1 + highest index)
} KRO_DP_ARGS;

typedef EFI_DEVICE_PATH_PROTOCOL *(*KRO_DP_FROM_TEXT)(IN OUT KRO_DP_ARGS *Args);

typedef struct {
  CONST CHAR16      *Name;
  KRO_DP_FROM_TEXT  Function;
  UINTN             Extra;
  CONST EFI_GUID    *Guid;
} KRO_DP_FROM_TEXT_ENTRY;

STATIC CONST EFI_GUID  mPcAnsiGuid          = DEVICE_PATH_MESSAGING_PC_ANSI;
STATIC CONST EFI_GUID  mVt100Guid           = DEVICE_PATH_MESSAGING_VT_100;
STATIC CONST EFI_GUID  mVt100PlusGuid       = DEVICE_PATH_MESSAGING_VT_100_PLUS;
STATIC CONST EFI_GUID  mVtUtf8Guid          = DEVICE_PATH_MESSAGING_VT_UTF8;
STATIC CONST EFI_GUID  mUartFlowControlGuid = DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL;

//
// Field readers.
//

STATIC CHAR16  mEmptyString[2] = { 0, 0 };  // two: callers peek at [1] after testing [0]

STATIC
CHAR16 *
DpArg (
  IN KRO_DP_ARGS  *Args,
  IN UINTN        Index
  )
{
  if (Index + 1 > Args->Used) {
    Args->Used = Index + 1;
  }

  return (Index < Args->Count) ? Args->Param[Index] : mEmptyString;
}

STATIC
INTN
DpHexDigit (
  IN CHAR16  Char
  )
{
  if ((Char >= u'0') && (Char <= u'9')) {
    return Char - u'0';
  }

  if ((Char >= u'a') && (Char <= u'f')) {
    return Char - u'a' + 10;
  }

  if ((Char >= u'A') && (Char <= u'F')) {
    return Char - u'A' + 10;
  }

  return -1;
}

/**
  Reads a whole field as a number: "0x" hex, or decimal; ForceHex reads
  hex with or without the prefix. Surrounding spaces are allowed; an empty
  field is 0.

  @retval FALSE  not a number, or more than 64 bits.
**/
STATIC
BOOLEAN
DpParseUint64 (
  IN  CONST CHAR16  *Str,
  IN  BOOLEAN       ForceHex,
  OUT UINT64        *Value
  )
{
  UINT64   Result;
  BOOLEAN  Hex;
  BOOLEAN  Digits;
  INTN     Digit;

  Result = 0;
  Digits = FALSE;
  while (*Str == u' ') {
    Str++;
  }

  Hex = ForceHex;
  if ((Str[0] == u'0') && ((Str[1] == u'x') || (Str[1] == u'X'))) {
    Hex  = TRUE;
    Str += 2;
    if (DpHexDigit (*Str) < 0) {
      return FALSE;
    }
  }

  for ( ; *Str != 0 && *Str != u' '; Str++) {
    Digit = DpHexDigit (*Str);
    if ((Digit < 0) || (!Hex && (Digit > 9))) {
      return FALSE;
    }

    if (Hex) {
      if ((Result >> 60) != 0) {
        return FALSE;
      }

      Result = (Result << 4) | (UINT64)Digit;
    } else {
      if ((Result > MAX_UINT64 / 10) || (Result * 10 > MAX_UINT64 - (UINT64)Digit)) {
        return FALSE;
      }

      Result = Result * 10 + (UINT64)Digit;
    }

    Digits = TRUE;
  }

  while (*Str == u' ') {
    Str++;
  }

  if (*Str != 0) {
    return FALSE;
  }

  (VOID)Digits;
  *Value = Result;
  return TRUE;
}

/** Field Index as a number no larger than Max; a bad field marks Args. */
STATIC
UINT64
DpArgNum (
  IN OUT KRO_DP_ARGS  *Args,
  IN     UINTN        Index,
  IN     UINT64       Max
  )
{
  UINT64  Value;

  if (!DpParseUint64 (DpArg (Args, Index), FALSE, &Value) || (Value > Max)) {
    Args->Bad = TRUE;
    return 0;
  }

  return Value;
}

STATIC
BOOLEAN
DpParseGuid (
  IN  CONST CHAR16  *Str,
  OUT EFI_GUID      *Guid
  )
{
  UINT8  Bytes[16];
  UINTN  Index;
  UINTN  Pos;
  INTN   High;
  INTN   Low;

  //
  // 8-4-4-4-12 hex digits.
  //
  Pos = 0;
  for (Index = 0; Index < 16; Index++) {
    if ((Index == 4) || (Index == 6) || (Index == 8) || (Index == 10)) {
      if (Str[Pos] != u'-') {
        return FALSE;
      }

      Pos++;
    }

    High = DpHexDigit (Str[Pos]);
    Low  = (High < 0) ? -1 : DpHexDigit (Str[Pos + 1]);
    if (Low < 0) {
      return FALSE;
    }

    Bytes[Index] = (UINT8)((High << 4) | Low);
    Pos         += 2;
  }

  if (Str[Pos] != 0) {
    return FALSE;
  }

  Guid->Data1 = ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
  Guid->Data2 = (UINT16)((Bytes[4] << 8) | Bytes[5]);
  Guid->Data3 = (UINT16)((Bytes[6] << 8) | Bytes[7]);
  CopyMem (Guid->Data4, &Bytes[8], 8);
  return TRUE;
}

STATIC
VOID
DpArgGuid (
  IN OUT KRO_DP_ARGS  *Args,
  IN     UINTN        Index,
  OUT    VOID         *Guid
  )
{
  EFI_GUID  Value;

  if (!DpParseGuid (DpArg (Args, Index), &Value)) {
    Args->Bad = TRUE;
    return;
  }

  CopyMem (Guid, &Value, sizeof (Value));
}

/**
  Reads an even number of hex digits into bytes.

  @retval FALSE  odd count, a non-hex character or more than MaxLength bytes.
**/
STATIC
BOOLEAN
DpParseHexBytes (
  IN  CONST CHAR16  *Str,
  OUT UINT8         *Buffer,
  IN  UINTN         MaxLength,
  OUT UINTN         *Length
  )
{
  UINTN  Count;
  INTN   High;
  INTN   Low;

  for (Count = 0; Str[0] != 0; Str += 2, Count++) {
    High = DpHexDigit (Str[0]);
    Low  = (High < 0) ? -1 : DpHexDigit (Str[1]);
    if ((Low < 0) || (Count >= MaxLength)) {
      return FALSE;
    }

    if (Buffer != NULL) {
      Buffer[Count] = (UINT8)((High << 4) | Low);
    }
  }

  *Length = Count;
  return TRUE;
}

/** Dotted IPv4 address, optionally followed by ":port"; empty: 0.0.0.0. */
STATIC
BOOLEAN
DpParseIpv4 (
  IN  CONST CHAR16  *Str,
  OUT UINT8         *Address,
  OUT UINT16        *Port OPTIONAL
  )
{
  UINTN   Index;
  UINT32  Value;
  UINTN   Digits;

  ZeroMem (Address, 4);
  if (*Str == 0) {
    return TRUE;
  }

  for (Index = 0; Index < 4; Index++) {
    Value  = 0;
    Digits = 0;
    while ((*Str >= u'0') && (*Str <= u'9') && (Digits < 4)) {
      Value = Value * 10 + (UINT32)(*Str - u'0');
      Str++;
      Digits++;
    }

    if ((Digits == 0) || (Value > 255)) {
      return FALSE;
    }

    Address[Index] = (UINT8)Value;
    if (Index < 3) {
      if (*Str != u'.') {
        return FALSE;
      }

      Str++;
    }
  }

  if ((*Str == u':') && (Port != NULL)) {
    UINT64  PortValue;

    if (!DpParseUint64 (Str + 1, FALSE, &PortValue) || (PortValue > MAX_UINT16)) {
      return FALSE;
    }

    *Port = (UINT16)PortValue;
    return TRUE;
  }

  return (BOOLEAN)(*Str == 0);
}

/** IPv6 address, eight groups, "::" allowed once; empty: all zeros. */
STATIC
BOOLEAN
DpParseIpv6 (
  IN  CONST CHAR16  *Str,
  OUT UINT8         *Address
  )
{
  UINT16  Groups[8];
  UINTN   Count;
  UINTN   Compress;
  UINTN   Index;
  UINT32  Value;
  UINTN   Digits;
  INTN    Digit;

  ZeroMem (Address, 16);
  if (*Str == 0) {
    return TRUE;
  }

  Count    = 0;
  Compress = MAX_UINTN;
  if ((Str[0] == u':') && (Str[1] == u':')) {
    Compress = 0;
    Str     += 2;
  }

  while (*Str != 0) {
    if (Count == 8) {
      return FALSE;
    }

    Value  = 0;
    Digits = 0;
    while ((Digit = DpHexDigit (*Str)) >= 0) {
      Value = (Value << 4) | (UINT32)Digit;
      if (++Digits > 4) {
        return FALSE;
      }

      Str++;
    }

    if (Digits == 0) {
      return FALSE;
    }

    Groups[Count++] = (UINT16)Value;
    if (*Str == 0) {
      break;
    }

    if (*Str != u':') {
      return FALSE;
    }

    Str++;
    if (*Str == u':') {
      if (Compress != MAX_UINTN) {
        return FALSE;
      }

      Compress = Count;
      Str++;
    } else if (*Str == 0) {
      return FALSE;
    }
  }

  if (Compress == MAX_UINTN) {
    if (Count != 8) {
      return FALSE;
    }

    Compress = 8;
  } else if (Count >= 8) {
    return FALSE;
  }

  for (Index = 0; Index < Compress; Index++) {
    Address[Index * 2]     = (UINT8)(Groups[Index] >> 8);
    Address[Index * 2 + 1] = (UINT8)Groups[Index];
  }

  for (Index = Compress; Index < Count; Index++) {
    UINTN  Slot = 8 - (Count - Index);

    Address[Slot * 2]     = (UINT8)(Groups[Index] >> 8);
    Address[Slot * 2 + 1] = (UINT8)Groups[Index];
  }

  return TRUE;
}

/** Three letters and hex digits (PNP0A03), or a plain number. */
STATIC
UINT32
DpArgEisaId (
  IN OUT KRO_DP_ARGS  *Args,
  IN     UINTN        Index
  )
{
  CONST CHAR16  *Str = DpArg (Args, Index);
  UINT64        Num;
  UINTN         Pos;

  if ((*Str == 0) || ((*Str >= u'0') && (*Str <= u'9'))) {
    return (UINT32)DpArgNum (Args, Index, MAX_UINT32);
  }

  for (Pos = 0; Pos < 3; Pos++) {
    if ((Str[Pos] < u'A') || (Str[Pos] > u'Z')) {
      Args->Bad = TRUE;
      return 0;
    }
  }

  if (!DpParseUint64 (Str + 3, TRUE, &Num) || (Num > MAX_UINT16) || (Str[3] == 0)) {
    Args->Bad = TRUE;
    return 0;
  }

  return (UINT32)(((Str[0] - u'A' + 1) & 0x1F) << 10) |
         (UINT32)(((Str[1] - u'A' + 1) & 0x1F) << 5) |
         (UINT32)((Str[2] - u'A' + 1) & 0x1F) |
         ((UINT32)Num << 16);
}

/** A string field with surrounding double quotes removed. */
STATIC
CHAR16 *
DpArgString (
  IN KRO_DP_ARGS  *Args,
  IN UINTN        Index
  )
{
  CHAR16  *Str = DpArg (Args, Index);
  UINTN   Length;

  Length = DpStrLen (Str);
  if ((Length >= 2) && (Str[0] == u'"') && (Str[Length - 1] == u'"')) {
    Str[Length - 1] = 0;
    Str++;
  }

  return Str;
}

STATIC
EFI_DEVICE_PATH_PROTOCOL *
DpNewNode (
  IN UINT8  Type,
  IN UINT8  SubType,
  IN UINTN  Length
  )
{
  if (Length > MAX_UINT16) {
    return NULL;
  }

  return CreateDeviceNode (Type, SubType, (UINT16)Length);
}

#define NODE_DATA(Node, Offset)  ((UINT8 *)(Node) + (Offset))

//
// Generic forms.
//

STATIC
EFI_DEVICE_PATH_PROTOCOL *
DpNodeWithData (
  IN OUT KRO_DP_ARGS  *Args,
  IN     UINT8        Type,
  IN     UINT8        SubType,
  IN     UINTN        DataIndex
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  UINTN                     DataLength;

  if (Args->Bad || !DpParseHexBytes (DpArg (Args, DataIndex), NULL, MAX_UINT16, &DataLength)) {
    return NULL;
  }

  Node = DpNewNode (Type, SubType, sizeof (EFI_DEVICE_PATH_PROTOCOL) + DataLength);
  if (Node != NULL) {
    DpParseHexBytes (DpArg (Args, DataIndex), NODE_DATA (Node, sizeof (EFI_DEVICE_PATH_PROTOCOL)), DataLength, &DataLength);
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextPath (KRO_DP_ARGS *Args)
{
  UINT8  Type    = (UINT8)DpArgNum (Args, 0, MAX_UINT8);
  UINT8  SubType = (UINT8)DpArgNum (Args, 1, MAX_UINT8);

  return DpNodeWithData (Args, Type, SubType, 2);
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextTypedPath (KRO_DP_ARGS *Args)
{
  UINT8  SubType = (UINT8)DpArgNum (Args, 0, MAX_UINT8);

  return DpNodeWithData (Args, (UINT8)Args->Extra, SubType, 1);
}

//
// Hardware nodes.
//

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextPci (KRO_DP_ARGS *Args)
{
  PCI_DEVICE_PATH  *Pci = (PCI_DEVICE_PATH *)DpNewNode (HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof (PCI_DEVICE_PATH));

  if (Pci != NULL) {
    //
    // Tools take only what a PCI bus can hold: device 0..0x1F, function 0..7.
    //
    Pci->Device   = (UINT8)DpArgNum (Args, 0, Args->Strict ? 0x1F : MAX_UINT8);
    Pci->Function = (UINT8)DpArgNum (Args, 1, Args->Strict ? 0x07 : MAX_UINT8);
    if (Args->Strict && (Args->Count != 2)) {
      Args->Bad = TRUE;
    }
  }

  return &Pci->Header;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextPcCard (KRO_DP_ARGS *Args)
{
  PCCARD_DEVICE_PATH  *Node = (PCCARD_DEVICE_PATH *)DpNewNode (HARDWARE_DEVICE_PATH, HW_PCCARD_DP, sizeof (PCCARD_DEVICE_PATH));

  if (Node != NULL) {
    Node->FunctionNumber = (UINT8)DpArgNum (Args, 0, MAX_UINT8);
  }

  return (EFI_DEVICE_PATH_PROTOCOL *)Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextMemMap (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof (MEMMAP_DEVICE_PATH));

  if (Node != NULL) {
    DpWrite32 (NODE_DATA (Node, OFFSET_OF (MEMMAP_DEVICE_PATH, MemoryType)), (UINT32)DpArgNum (Args, 0, MAX_UINT32));
    DpWrite64 (NODE_DATA (Node, OFFSET_OF (MEMMAP_DEVICE_PATH, StartingAddress)), DpArgNum (Args, 1, MAX_UINT64));
    DpWrite64 (NODE_DATA (Node, OFFSET_OF (MEMMAP_DEVICE_PATH, EndingAddress)), DpArgNum (Args, 2, MAX_UINT64));
  }

  return Node;
}

/** Vendor node: GUID then optional hex data; Extra holds type << 8 | sub-type. */
STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextVendor (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  UINTN                     DataLength;

  if (!DpParseHexBytes (DpArg (Args, 1), NULL, MAX_UINT16, &DataLength)) {
    return NULL;
  }

  Node = DpNewNode ((UINT8)(Args->Extra >> 8), (UINT8)Args->Extra, sizeof (VENDOR_DEVICE_PATH) + DataLength);
  if (Node != NULL) {
    DpArgGuid (Args, 0, NODE_DATA (Node, OFFSET_OF (VENDOR_DEVICE_PATH, Guid)));
    DpParseHexBytes (DpArg (Args, 1), NODE_DATA (Node, sizeof (VENDOR_DEVICE_PATH)), DataLength, &DataLength);
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextCtrl (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof (CONTROLLER_DEVICE_PATH));

  if (Node != NULL) {
    DpWrite32 (NODE_DATA (Node, OFFSET_OF (CONTROLLER_DEVICE_PATH, ControllerNumber)), (UINT32)DpArgNum (Args, 0, MAX_UINT32));
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextBmc (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (HARDWARE_DEVICE_PATH, HW_BMC_DP, sizeof (BMC_DEVICE_PATH));

  if (Node != NULL) {
    *NODE_DATA (Node, OFFSET_OF (BMC_DEVICE_PATH, InterfaceType)) = (UINT8)DpArgNum (Args, 0, MAX_UINT8);
    DpWrite64 (NODE_DATA (Node, OFFSET_OF (BMC_DEVICE_PATH, BaseAddress)), DpArgNum (Args, 1, MAX_UINT64));
  }

  return Node;
}

//
// ACPI nodes.
//

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpNewAcpi (UINT32 Hid, UINT32 Uid)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (ACPI_DEVICE_PATH, ACPI_DP, sizeof (ACPI_HID_DEVICE_PATH));

  if (Node != NULL) {
    DpWrite32 (NODE_DATA (Node, OFFSET_OF (ACPI_HID_DEVICE_PATH, HID)), Hid);
    DpWrite32 (NODE_DATA (Node, OFFSET_OF (ACPI_HID_DEVICE_PATH, UID)), Uid);
  }

  return Node;
}

/** PciRoot(uid), Floppy(uid), ...: Extra holds the EISA number. */
STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextAcpiShort (KRO_DP_ARGS *Args)
{
  return DpNewAcpi (EISA_PNP_ID ((UINT32)Args->Extra), (UINT32)DpArgNum (Args, 0, MAX_UINT32));
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextAcpi (KRO_DP_ARGS *Args)
{
  UINT32  Hid = DpArgEisaId (Args, 0);

  return DpNewAcpi (Hid, (UINT32)DpArgNum (Args, 1, MAX_UINT32));
}

STATIC
EFI_DEVICE_PATH_PROTOCOL *
DpNewAcpiEx (
  IN UINT32        Hid,
  IN UINT32        Cid,
  IN UINT32        Uid,
  IN CONST CHAR16  *HidStr,
  IN CONST CHAR16  *CidStr,
  IN CONST CHAR16  *UidStr
  )
{
  UINTN                     HidLength = DpStrLen (HidStr) + 1;
  UINTN                     UidLength = DpStrLen (UidStr) + 1;
  UINTN                     CidLength = DpStrLen (CidStr) + 1;
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  CHAR8                     *Out;
  UINTN                     Index;

  Node = DpNewNode (ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, sizeof (ACPI_EXTENDED_HID_DEVICE_PATH) + HidLength + UidLength + CidLength);
  if (Node == NULL) {
    return NULL;
  }

  DpWrite32 (NODE_DATA (Node, OFFSET_OF (ACPI_EXTENDED_HID_DEVICE_PATH, HID)), Hid);
  DpWrite32 (NODE_DATA (Node, OFFSET_OF (ACPI_EXTENDED_HID_DEVICE_PATH, UID)), Uid);
  DpWrite32 (NODE_DATA (Node, OFFSET_OF (ACPI_EXTENDED_HID_DEVICE_PATH, CID)), Cid);
  //
  // Strings in node order: HID, UID, CID (the node is zero filled).
  //
  Out = (CHAR8 *)NODE_DATA (Node, sizeof (ACPI_EXTENDED_HID_DEVICE_PATH));
  for (Index = 0; HidStr[Index] != 0; Index++) {
    *Out++ = (CHAR8)HidStr[Index];
  }

  Out++;
  for (Index = 0; UidStr[Index] != 0; Index++) {
    *Out++ = (CHAR8)UidStr[Index];
  }

  Out++;
  for (Index = 0; CidStr[Index] != 0; Index++) {
    *Out++ = (CHAR8)CidStr[Index];
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextAcpiEx (KRO_DP_ARGS *Args)
{
  UINT32  Hid = DpArgEisaId (Args, 0);
  UINT32  Cid = DpArgEisaId (Args, 1);
  UINT32  Uid = (UINT32)DpArgNum (Args, 2, MAX_UINT32);

  return DpNewAcpiEx (Hid, Cid, Uid, DpArg (Args, 3), DpArg (Args, 4), DpArg (Args, 5));
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextAcpiExp (KRO_DP_ARGS *Args)
{
  UINT32  Hid = DpArgEisaId (Args, 0);
  UINT32  Cid = DpArgEisaId (Args, 1);

  return DpNewAcpiEx (Hid, Cid, 0, mEmptyString, mEmptyString, DpArg (Args, 2));
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextAcpiAdr (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  UINTN                     Count;
  UINTN                     Index;

  Count = (Args->Count == 0) ? 1 : Args->Count;
  Node  = DpNewNode (ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof (EFI_DEVICE_PATH_PROTOCOL) + 4 * Count);
  if (Node != NULL) {
    for (Index = 0; Index < Count; Index++) {
      DpWrite32 (NODE_DATA (Node, sizeof (EFI_DEVICE_PATH_PROTOCOL) + 4 * Index), (UINT32)DpArgNum (Args, Index, MAX_UINT32));
    }
  }

  return Node;
}

//
// Messaging nodes.
//

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextAta (KRO_DP_ARGS *Args)
{
  ATAPI_DEVICE_PATH  *Atapi = (ATAPI_DEVICE_PATH *)DpNewNode (MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof (ATAPI_DEVICE_PATH));
  CHAR16             *Str;

  if (Atapi == NULL) {
    return NULL;
  }

  if (Args->Count <= 1) {
    DpWrite16 (&Atapi->Lun, (UINT16)DpArgNum (Args, 0, MAX_UINT16));
    return &Atapi->Header;
  }

  Str = DpArg (Args, 0);
  if (DpStrEqual (Str, u"Primary")) {
    Atapi->PrimarySecondary = 0;
  } else if (DpStrEqual (Str, u"Secondary")) {
    Atapi->PrimarySecondary = 1;
  } else {
    Atapi->PrimarySecondary = (UINT8)DpArgNum (Args, 0, MAX_UINT8);
  }

  Str = DpArg (Args, 1);
  if (DpStrEqual (Str, u"Master")) {
    Atapi->SlaveMaster = 0;
  } else if (DpStrEqual (Str, u"Slave")) {
    Atapi->SlaveMaster = 1;
  } else {
    Atapi->SlaveMaster = (UINT8)DpArgNum (Args, 1, MAX_UINT8);
  }

  DpWrite16 (&Atapi->Lun, (UINT16)DpArgNum (Args, 2, MAX_UINT16));
  return &Atapi->Header;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextScsi (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof (SCSI_DEVICE_PATH));

  if (Node != NULL) {
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (SCSI_DEVICE_PATH, Pun)), (UINT16)DpArgNum (Args, 0, MAX_UINT16));
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (SCSI_DEVICE_PATH, Lun)), (UINT16)DpArgNum (Args, 1, MAX_UINT16));
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextFibre (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, sizeof (FIBRECHANNEL_DEVICE_PATH));

  if (Node != NULL) {
    DpWrite64 (NODE_DATA (Node, OFFSET_OF (FIBRECHANNEL_DEVICE_PATH, WWN)), DpArgNum (Args, 0, MAX_UINT64));
    DpWrite64 (NODE_DATA (Node, OFFSET_OF (FIBRECHANNEL_DEVICE_PATH, Lun)), DpArgNum (Args, 1, MAX_UINT64));
  }

  return Node;
}

/** 64-bit value stored most significant byte first. */
STATIC VOID
DpWriteBigEndian64 (UINT8 *Out, UINT64 Value)
{
  UINTN  Index;

  for (Index = 0; Index < 8; Index++) {
    Out[Index] = (UINT8)(Value >> (56 - 8 * Index));
  }
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextFibreEx (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, sizeof (FIBRECHANNELEX_DEVICE_PATH));

  if (Node != NULL) {
    DpWriteBigEndian64 (NODE_DATA (Node, OFFSET_OF (FIBRECHANNELEX_DEVICE_PATH, WWN)), DpArgNum (Args, 0, MAX_UINT64));
    DpWriteBigEndian64 (NODE_DATA (Node, OFFSET_OF (FIBRECHANNELEX_DEVICE_PATH, Lun)), DpArgNum (Args, 1, MAX_UINT64));
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromText1394 (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MESSAGING_DEVICE_PATH, MSG_1394_DP, sizeof (F1394_DEVICE_PATH));
  UINT64                    Guid;

  if (Node != NULL) {
    //
    // Printed as bare hex digits.
    //
    if (!DpParseUint64 (DpArg (Args, 0), TRUE, &Guid)) {
      Args->Bad = TRUE;
      Guid      = 0;
    }

    DpWrite64 (NODE_DATA (Node, OFFSET_OF (F1394_DEVICE_PATH, Guid)), Guid);
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextUsb (KRO_DP_ARGS *Args)
{
  USB_DEVICE_PATH  *Usb = (USB_DEVICE_PATH *)DpNewNode (MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof (USB_DEVICE_PATH));

  if (Usb != NULL) {
    Usb->ParentPortNumber = (UINT8)DpArgNum (Args, 0, MAX_UINT8);
    Usb->InterfaceNumber  = (UINT8)DpArgNum (Args, 1, MAX_UINT8);
  }

  return (EFI_DEVICE_PATH_PROTOCOL *)Usb;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextI2O (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MESSAGING_DEVICE_PATH, MSG_I2O_DP, sizeof (I2O_DEVICE_PATH));

  if (Node != NULL) {
    DpWrite32 (NODE_DATA (Node, OFFSET_OF (I2O_DEVICE_PATH, Tid)), (UINT32)DpArgNum (Args, 0, MAX_UINT32));
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextMac (KRO_DP_ARGS *Args)
{
  MAC_ADDR_DEVICE_PATH  *Mac = (MAC_ADDR_DEVICE_PATH *)DpNewNode (MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof (MAC_ADDR_DEVICE_PATH));
  UINTN                 MaxLength;
  UINTN                 Length;

  if (Mac == NULL) {
    return NULL;
  }

  Mac->IfType = (UINT8)DpArgNum (Args, 1, MAX_UINT8);
  MaxLength   = ((Mac->IfType == NET_IFTYPE_ETHERNET_10MB) || (Mac->IfType == NET_IFTYPE_ETHERNET)) ? 6 : sizeof (EFI_MAC_ADDRESS);
  if (!DpParseHexBytes (DpArg (Args, 0), Mac->MacAddress.Addr, MaxLength, &Length)) {
    Args->Bad = TRUE;
  }

  return &Mac->Header;
}

STATIC UINT16
DpArgProtocol (KRO_DP_ARGS *Args, UINTN Index)
{
  CHAR16  *Str = DpArg (Args, Index);

  if (DpStrEqual (Str, u"TCP")) {
    return 6;
  }

  if (DpStrEqual (Str, u"UDP")) {
    return 17;
  }

  return (UINT16)DpArgNum (Args, Index, MAX_UINT16);
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextIPv4 (KRO_DP_ARGS *Args)
{
  IPv4_DEVICE_PATH  *Ip = (IPv4_DEVICE_PATH *)DpNewNode (MESSAGING_DEVICE_PATH, MSG_IPv4_DP, sizeof (IPv4_DEVICE_PATH));
  UINT16            Port;
  CHAR16            *Type;

  if (Ip == NULL) {
    return NULL;
  }

  Port = 0;
  if (!DpParseIpv4 (DpArg (Args, 0), Ip->RemoteIpAddress.Addr, &Port)) {
    Args->Bad = TRUE;
  }

  DpWrite16 (&Ip->RemotePort, Port);
  DpWrite16 (&Ip->Protocol, DpArgProtocol (Args, 1));
  Type = DpArg (Args, 2);
  if (DpStrEqual (Type, u"Static")) {
    Ip->StaticIpAddress = TRUE;
  } else if ((*Type == 0) || DpStrEqual (Type, u"DHCP")) {
    Ip->StaticIpAddress = FALSE;
  } else {
    Args->Bad = TRUE;
  }

  Port = 0;
  if (!DpParseIpv4 (DpArg (Args, 3), Ip->LocalIpAddress.Addr, &Port) ||
      !DpParseIpv4 (DpArg (Args, 4), Ip->GatewayIpAddress.Addr, NULL) ||
      !DpParseIpv4 (DpArg (Args, 5), Ip->SubnetMask.Addr, NULL))
  {
    Args->Bad = TRUE;
  }

  DpWrite16 (&Ip->LocalPort, Port);
  return &Ip->Header;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextIPv6 (KRO_DP_ARGS *Args)
{
  IPv6_DEVICE_PATH  *Ip = (IPv6_DEVICE_PATH *)DpNewNode (MESSAGING_DEVICE_PATH, MSG_IPv6_DP, sizeof (IPv6_DEVICE_PATH));
  CHAR16            *Type;

  if (Ip == NULL) {
    return NULL;
  }

  if (!DpParseIpv6 (DpArg (Args, 0), Ip->RemoteIpAddress.Addr)) {
    Args->Bad = TRUE;
  }

  DpWrite16 (&Ip->Protocol, DpArgProtocol (Args, 1));
  Type = DpArg (Args, 2);
  if ((*Type == 0) || DpStrEqual (Type, u"Static")) {
    Ip->IpAddressOrigin = 0;
  } else if (DpStrEqual (Type, u"StatelessAutoConfigure")) {
    Ip->IpAddressOrigin = 1;
  } else if (DpStrEqual (Type, u"StatefulAutoConfigure")) {
    Ip->IpAddressOrigin = 2;
  } else {
    Args->Bad = TRUE;
  }

  if (!DpParseIpv6 (DpArg (Args, 3), Ip->LocalIpAddress.Addr) ||
      !DpParseIpv6 (DpArg (Args, 5), Ip->GatewayIpAddress.Addr))
  {
    Args->Bad = TRUE;
  }

  Ip->PrefixLength = (UINT8)DpArgNum (Args, 4, 128);
  return &Ip->Header;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextUart (KRO_DP_ARGS *Args)
{
  UART_DEVICE_PATH  *Uart = (UART_DEVICE_PATH *)DpNewNode (MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof (UART_DEVICE_PATH));
  CHAR16            *Str;

  if (Uart == NULL) {
    return NULL;
  }

  DpWrite64 (&Uart->BaudRate, DpStrEqual (DpArg (Args, 0), u"DEFAULT") ? 0 : DpArgNum (Args, 0, MAX_UINT64));
  Uart->DataBits = DpStrEqual (DpArg (Args, 1), u"DEFAULT") ? 0 : (UINT8)DpArgNum (Args, 1, MAX_UINT8);

  Str = DpArg (Args, 2);
  if ((Str[0] != 0) && (Str[1] == 0) && (Str[0] == u'D' || Str[0] == u'N' || Str[0] == u'E' || Str[0] == u'O' || Str[0] == u'M' || Str[0] == u'S')) {
    STATIC CONST CHAR16  ParityChars[] = u"DNEOMS";
    UINT8                Index;

    for (Index = 0; ParityChars[Index] != Str[0]; Index++) {
    }

    Uart->Parity = Index;
  } else {
    Uart->Parity = (UINT8)DpArgNum (Args, 2, MAX_UINT8);
  }

  Str = DpArg (Args, 3);
  if (DpStrEqual (Str, u"D")) {
    Uart->StopBits = 0;
  } else if (DpStrEqual (Str, u"1")) {
    Uart->StopBits = 1;
  } else if (DpStrEqual (Str, u"1.5")) {
    Uart->StopBits = 2;
  } else if (DpStrEqual (Str, u"2")) {
    Uart->StopBits = 3;
  } else {
    Uart->StopBits = (UINT8)DpArgNum (Args, 3, MAX_UINT8);
  }

  return &Uart->Header;
}

STATIC
EFI_DEVICE_PATH_PROTOCOL *
DpNewUsbClass (
  IN OUT KRO_DP_ARGS  *Args,
  IN     UINTN        ClassIndex,
  IN     UINTN        SubClassIndex,
  IN     UINTN        ProtocolIndex,
  IN     UINT8        Class,
  IN     UINT8        SubClass
  )
{
  USB_CLASS_DEVICE_PATH  *Node;

  Node = (USB_CLASS_DEVICE_PATH *)DpNewNode (MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof (USB_CLASS_DEVICE_PATH));
  if (Node == NULL) {
    return NULL;
  }

  //
  // An empty field matches any value.
  //
  DpWrite16 (&Node->VendorId, (*DpArg (Args, 0) == 0) ? MAX_UINT16 : (UINT16)DpArgNum (Args, 0, MAX_UINT16));
  DpWrite16 (&Node->ProductId, (*DpArg (Args, 1) == 0) ? MAX_UINT16 : (UINT16)DpArgNum (Args, 1, MAX_UINT16));
  Node->DeviceClass    = (ClassIndex == MAX_UINTN) ? Class : ((*DpArg (Args, ClassIndex) == 0) ? MAX_UINT8 : (UINT8)DpArgNum (Args, ClassIndex, MAX_UINT8));
  Node->DeviceSubClass = (SubClassIndex == MAX_UINTN) ? SubClass : ((*DpArg (Args, SubClassIndex) == 0) ? MAX_UINT8 : (UINT8)DpArgNum (Args, SubClassIndex, MAX_UINT8));
  Node->DeviceProtocol = (*DpArg (Args, ProtocolIndex) == 0) ? MAX_UINT8 : (UINT8)DpArgNum (Args, ProtocolIndex, MAX_UINT8);
  return &Node->Header;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextUsbClass (KRO_DP_ARGS *Args)
{
  return DpNewUsbClass (Args, 2, 3, 4, 0, 0);
}

/** UsbAudio(vid,pid,subclass,protocol) and the other named classes. */
STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextUsbNamedClass (KRO_DP_ARGS *Args)
{
  return DpNewUsbClass (Args, MAX_UINTN, 2, 3, (UINT8)Args->Extra, 0);
}

/** UsbDeviceFirmwareUpdate(vid,pid,protocol) and the other reserved-class forms. */
STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextUsbReservedClass (KRO_DP_ARGS *Args)
{
  return DpNewUsbClass (Args, MAX_UINTN, MAX_UINTN, 2, USB_CLASS_RESERVE, (UINT8)Args->Extra);
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextUsbWwid (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  CHAR16                    *Serial;
  UINTN                     Length;
  UINTN                     Index;

  Serial = DpArgString (Args, 3);
  Length = DpStrLen (Serial);
  Node   = DpNewNode (MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof (USB_WWID_DEVICE_PATH) + Length * sizeof (CHAR16));
  if (Node != NULL) {
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (USB_WWID_DEVICE_PATH, VendorId)), (UINT16)DpArgNum (Args, 0, MAX_UINT16));
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (USB_WWID_DEVICE_PATH, ProductId)), (UINT16)DpArgNum (Args, 1, MAX_UINT16));
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (USB_WWID_DEVICE_PATH, InterfaceNumber)), (UINT16)DpArgNum (Args, 2, MAX_UINT16));
    for (Index = 0; Index < Length; Index++) {
      DpWrite16 (NODE_DATA (Node, sizeof (USB_WWID_DEVICE_PATH) + Index * 2), Serial[Index]);
    }
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextUnit (KRO_DP_ARGS *Args)
{
  DEVICE_LOGICAL_UNIT_DEVICE_PATH  *Node;

  Node = (DEVICE_LOGICAL_UNIT_DEVICE_PATH *)DpNewNode (MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof (DEVICE_LOGICAL_UNIT_DEVICE_PATH));
  if (Node != NULL) {
    Node->Lun = (UINT8)DpArgNum (Args, 0, MAX_UINT8);
  }

  return (EFI_DEVICE_PATH_PROTOCOL *)Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextSata (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof (SATA_DEVICE_PATH));

  if (Node != NULL) {
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (SATA_DEVICE_PATH, HBAPortNumber)), (UINT16)DpArgNum (Args, 0, MAX_UINT16));
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (SATA_DEVICE_PATH, PortMultiplierPortNumber)), (UINT16)DpArgNum (Args, 1, MAX_UINT16));
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (SATA_DEVICE_PATH, Lun)), (UINT16)DpArgNum (Args, 2, MAX_UINT16));
  }

  return Node;
}

/** VenPcAnsi(), VenVt100(), ...: Extra points at the GUID. */
STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextVenTerminal (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof (VENDOR_DEVICE_PATH));

  if (Node != NULL) {
    CopyMem (NODE_DATA (Node, OFFSET_OF (VENDOR_DEVICE_PATH, Guid)), Args->Guid, sizeof (EFI_GUID));
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextUartFlowCtrl (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  CHAR16                    *Str = DpArg (Args, 0);
  UINT32                    Map;

  if (DpStrEqual (Str, u"XonXoff")) {
    Map = UART_FLOW_CONTROL_XON_XOFF;
  } else if (DpStrEqual (Str, u"Hardware")) {
    Map = UART_FLOW_CONTROL_HARDWARE;
  } else if ((*Str == 0) || DpStrEqual (Str, u"None")) {
    Map = 0;
  } else {
    return NULL;
  }

  Node = DpNewNode (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof (UART_FLOW_CONTROL_DEVICE_PATH));
  if (Node != NULL) {
    CopyMem (NODE_DATA (Node, OFFSET_OF (UART_FLOW_CONTROL_DEVICE_PATH, Guid)), &mUartFlowControlGuid, sizeof (EFI_GUID));
    DpWrite32 (NODE_DATA (Node, OFFSET_OF (UART_FLOW_CONTROL_DEVICE_PATH, FlowControlMap)), Map);
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextVlan (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MESSAGING_DEVICE_PATH, MSG_VLAN_DP, sizeof (VLAN_DEVICE_PATH));

  if (Node != NULL) {
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (VLAN_DEVICE_PATH, VlanId)), (UINT16)DpArgNum (Args, 0, MAX_UINT16));
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextNvme (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof (NVME_NAMESPACE_DEVICE_PATH));
  CONST CHAR16              *Str;
  UINT8                     *Uuid;
  UINTN                     Index;
  INTN                      High;
  INTN                      Low;

  if (Node == NULL) {
    return NULL;
  }

  DpWrite32 (NODE_DATA (Node, OFFSET_OF (NVME_NAMESPACE_DEVICE_PATH, NamespaceId)), (UINT32)DpArgNum (Args, 0, MAX_UINT32));
  //
  // Eight hex bytes separated by '-', most significant first.
  //
  Uuid = NODE_DATA (Node, OFFSET_OF (NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid));
  Str  = DpArg (Args, 1);
  if (*Str == 0) {
    return Node;
  }

  for (Index = 8; Index > 0; Index--) {
    High = DpHexDigit (Str[0]);
    Low  = (High < 0) ? -1 : DpHexDigit (Str[1]);
    if (Low < 0) {
      Args->Bad = TRUE;
      return Node;
    }

    Uuid[Index - 1] = (UINT8)((High << 4) | Low);
    Str            += 2;
    if (Index != 1) {
      if (*Str != u'-') {
        Args->Bad = TRUE;
        return Node;
      }

      Str++;
    }
  }

  if (*Str != 0) {
    Args->Bad = TRUE;
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextUri (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  UINTN                     Length;
  UINTN                     Index;

  Length = DpStrLen (Args->Raw);
  Node   = DpNewNode (MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof (EFI_DEVICE_PATH_PROTOCOL) + Length);
  if (Node != NULL) {
    for (Index = 0; Index < Length; Index++) {
      if (Args->Raw[Index] > 0x7F) {
        Args->Bad = TRUE;
      }

      *NODE_DATA (Node, sizeof (EFI_DEVICE_PATH_PROTOCOL) + Index) = (UINT8)Args->Raw[Index];
    }
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextUfs (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MESSAGING_DEVICE_PATH, MSG_UFS_DP, sizeof (UFS_DEVICE_PATH));

  if (Node != NULL) {
    *NODE_DATA (Node, OFFSET_OF (UFS_DEVICE_PATH, Pun)) = (UINT8)DpArgNum (Args, 0, MAX_UINT8);
    *NODE_DATA (Node, OFFSET_OF (UFS_DEVICE_PATH, Lun)) = (UINT8)DpArgNum (Args, 1, MAX_UINT8);
  }

  return Node;
}

/** SD(slot) and eMMC(slot): Extra holds the sub-type. */
STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextSlot (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MESSAGING_DEVICE_PATH, (UINT8)Args->Extra, sizeof (SD_DEVICE_PATH));

  if (Node != NULL) {
    *NODE_DATA (Node, OFFSET_OF (SD_DEVICE_PATH, SlotNumber)) = (UINT8)DpArgNum (Args, 0, MAX_UINT8);
  }

  return Node;
}

//
// Media nodes.
//

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextHardDrive (KRO_DP_ARGS *Args)
{
  HARDDRIVE_DEVICE_PATH  *Hd = (HARDDRIVE_DEVICE_PATH *)DpNewNode (MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof (HARDDRIVE_DEVICE_PATH));
  CHAR16                 *Type;

  if (Hd == NULL) {
    return NULL;
  }

  DpWrite32 (&Hd->PartitionNumber, (UINT32)DpArgNum (Args, 0, MAX_UINT32));
  Type = DpArg (Args, 1);
  if (DpStrEqual (Type, u"MBR")) {
    Hd->MBRType       = MBR_TYPE_PCAT;
    Hd->SignatureType = SIGNATURE_TYPE_MBR;
    DpWrite32 (Hd->Signature, (UINT32)DpArgNum (Args, 2, MAX_UINT32));
  } else if (DpStrEqual (Type, u"GPT")) {
    Hd->MBRType       = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Hd->SignatureType = SIGNATURE_TYPE_GUID;
    DpArgGuid (Args, 2, Hd->Signature);
  } else {
    Hd->SignatureType = (UINT8)DpArgNum (Args, 1, MAX_UINT8);
    DpArgNum (Args, 2, 0);
  }

  DpWrite64 (&Hd->PartitionStart, DpArgNum (Args, 3, MAX_UINT64));
  DpWrite64 (&Hd->PartitionSize, DpArgNum (Args, 4, MAX_UINT64));
  return &Hd->Header;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextCdrom (KRO_DP_ARGS *Args)
{
  CDROM_DEVICE_PATH  *Cd = (CDROM_DEVICE_PATH *)DpNewNode (MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof (CDROM_DEVICE_PATH));

  if (Cd != NULL) {
    DpWrite32 (&Cd->BootEntry, (UINT32)DpArgNum (Args, 0, MAX_UINT32));
    DpWrite64 (&Cd->PartitionStart, DpArgNum (Args, 1, MAX_UINT64));
    DpWrite64 (&Cd->PartitionSize, DpArgNum (Args, 2, MAX_UINT64));
  }

  return (EFI_DEVICE_PATH_PROTOCOL *)Cd;
}

/** Media(guid), Fv(guid), FvFile(guid): Extra holds the sub-type. */
STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextMediaGuid (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MEDIA_DEVICE_PATH, (UINT8)Args->Extra, sizeof (EFI_DEVICE_PATH_PROTOCOL) + sizeof (EFI_GUID));

  if (Node != NULL) {
    DpArgGuid (Args, 0, NODE_DATA (Node, sizeof (EFI_DEVICE_PATH_PROTOCOL)));
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextOffset (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;

  Node = DpNewNode (MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH));
  if (Args->Strict && (Args->Count != 2)) {
    Args->Bad = TRUE;     // Offset(Start,End): both are required
  }

  if (Node != NULL) {
    DpWrite64 (NODE_DATA (Node, OFFSET_OF (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset)), DpArgNum (Args, 0, MAX_UINT64));
    DpWrite64 (NODE_DATA (Node, OFFSET_OF (MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, EndingOffset)), DpArgNum (Args, 1, MAX_UINT64));
  }

  return Node;
}

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextRamDisk (KRO_DP_ARGS *Args)
{
  EFI_DEVICE_PATH_PROTOCOL  *Node = DpNewNode (MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, sizeof (MEDIA_RAM_DISK_DEVICE_PATH));

  if (Node != NULL) {
    DpWrite64 (NODE_DATA (Node, OFFSET_OF (MEDIA_RAM_DISK_DEVICE_PATH, StartingAddr)), DpArgNum (Args, 0, MAX_UINT64));
    DpWrite64 (NODE_DATA (Node, OFFSET_OF (MEDIA_RAM_DISK_DEVICE_PATH, EndingAddr)), DpArgNum (Args, 1, MAX_UINT64));
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (MEDIA_RAM_DISK_DEVICE_PATH, Instance)), (UINT16)DpArgNum (Args, 2, MAX_UINT16));
    DpArgGuid (Args, 3, NODE_DATA (Node, OFFSET_OF (MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid)));
  }

  return Node;
}

STATIC
EFI_DEVICE_PATH_PROTOCOL *
DpNewFilePath (
  IN CONST CHAR16  *Path
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  UINTN                     Length;

  Length = DpStrLen (Path);
  Node   = DpNewNode (MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, SIZE_OF_FILEPATH_DEVICE_PATH + (Length + 1) * sizeof (CHAR16));
  if (Node != NULL) {
    CopyMem (NODE_DATA (Node, SIZE_OF_FILEPATH_DEVICE_PATH), Path, Length * sizeof (CHAR16));
  }

  return Node;
}

//
// BBS node.
//

STATIC EFI_DEVICE_PATH_PROTOCOL *
DpFromTextBbs (KRO_DP_ARGS *Args)
{
  STATIC CONST struct {
    CONST CHAR16  *Name;
    UINT16        Type;
  } Types[] = {
    { u"Floppy",  BBS_TYPE_FLOPPY           },
    { u"HD",      BBS_TYPE_HARDDRIVE        },
    { u"CDROM",   BBS_TYPE_CDROM            },
    { u"PCMCIA",  BBS_TYPE_PCMCIA           },
    { u"USB",     BBS_TYPE_USB              },
    { u"Network", BBS_TYPE_EMBEDDED_NETWORK },
  };
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  CHAR16                    *TypeStr;
  CHAR16                    *Description;
  UINTN                     Length;
  UINTN                     Index;
  UINT16                    Type;

  TypeStr = DpArg (Args, 0);
  Type    = MAX_UINT16;
  for (Index = 0; Index < ARRAY_SIZE (Types); Index++) {
    if (DpStrEqual (TypeStr, Types[Index].Name)) {
      Type = Types[Index].Type;
    }
  }

  if (Type == MAX_UINT16) {
    Type = (UINT16)DpArgNum (Args, 0, MAX_UINT16);
  }

  Description = DpArgString (Args, 1);
  Length      = DpStrLen (Description);
  Node        = DpNewNode (BBS_DEVICE_PATH, BBS_BBS_DP, OFFSET_OF (BBS_BBS_DEVICE_PATH, String) + Length + 1);
  if (Node != NULL) {
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (BBS_BBS_DEVICE_PATH, DeviceType)), Type);
    DpWrite16 (NODE_DATA (Node, OFFSET_OF (BBS_BBS_DEVICE_PATH, StatusFlag)), (UINT16)DpArgNum (Args, 2, MAX_UINT16));
    for (Index = 0; Index < Length; Index++) {
      if (Description[Index] > 0x7F) {
        Args->Bad = TRUE;
      }

      *NODE_DATA (Node, OFFSET_OF (BBS_BBS_DEVICE_PATH, String) + Index) = (UINT8)Description[Index];
    }
  }

  return Node;
}

//
// The name table.
//
#define VENDOR_EXTRA(Type, SubType)  (((UINTN)(Type) << 8) | (SubType))

STATIC CONST KRO_DP_FROM_TEXT_ENTRY  mFromTextTable[] = {
  { u"Path",                    DpFromTextPath,             0                                           },
  { u"HardwarePath",            DpFromTextTypedPath,        HARDWARE_DEVICE_PATH                        },
  { u"AcpiPath",                DpFromTextTypedPath,        ACPI_DEVICE_PATH                            },
  { u"Msg",                     DpFromTextTypedPath,        MESSAGING_DEVICE_PATH                       },
  { u"MediaPath",               DpFromTextTypedPath,        MEDIA_DEVICE_PATH                           },
  { u"BbsPath",                 DpFromTextTypedPath,        BBS_DEVICE_PATH                             },
  { u"Pci",                     DpFromTextPci,              0                                           },
  { u"PcCard",                  DpFromTextPcCard,           0                                           },
  { u"MemoryMapped",            DpFromTextMemMap,           0                                           },
  { u"VenHw",                   DpFromTextVendor,           VENDOR_EXTRA (HARDWARE_DEVICE_PATH, HW_VENDOR_DP)       },
  { u"Ctrl",                    DpFromTextCtrl,             0                                           },
  { u"BMC",                     DpFromTextBmc,              0                                           },
  { u"Acpi",                    DpFromTextAcpi,             0                                           },
  { u"PciRoot",                 DpFromTextAcpiShort,        0x0A03                                      },
  { u"PcieRoot",                DpFromTextAcpiShort,        0x0A08                                      },
  { u"Floppy",                  DpFromTextAcpiShort,        0x0604                                      },
  { u"Keyboard",                DpFromTextAcpiShort,        0x0301                                      },
  { u"Serial",                  DpFromTextAcpiShort,        0x0501                                      },
  { u"ParallelPort",            DpFromTextAcpiShort,        0x0401                                      },
  { u"AcpiEx",                  DpFromTextAcpiEx,           0                                           },
  { u"AcpiExp",                 DpFromTextAcpiExp,          0                                           },
  { u"AcpiAdr",                 DpFromTextAcpiAdr,          0                                           },
  { u"Ata",                     DpFromTextAta,              0                                           },
  { u"Scsi",                    DpFromTextScsi,             0                                           },
  { u"Fibre",                   DpFromTextFibre,            0                                           },
  { u"FibreEx",                 DpFromTextFibreEx,          0                                           },
  { u"I1394",                   DpFromText1394,             0                                           },
  { u"USB",                     DpFromTextUsb,              0                                           },
  { u"I2O",                     DpFromTextI2O,              0                                           },
  { u"MAC",                     DpFromTextMac,              0                                           },
  { u"IPv4",                    DpFromTextIPv4,             0                                           },
  { u"IPv6",                    DpFromTextIPv6,             0                                           },
  { u"Uart",                    DpFromTextUart,             0                                           },
  { u"UsbClass",                DpFromTextUsbClass,         0                                           },
  { u"UsbAudio",                DpFromTextUsbNamedClass,    USB_CLASS_AUDIO                             },
  { u"UsbCDCControl",           DpFromTextUsbNamedClass,    USB_CLASS_CDCCONTROL                        },
  { u"UsbHID",                  DpFromTextUsbNamedClass,    USB_CLASS_HID                               },
  { u"UsbImage",                DpFromTextUsbNamedClass,    USB_CLASS_IMAGE                             },
  { u"UsbPrinter",              DpFromTextUsbNamedClass,    USB_CLASS_PRINTER                           },
  { u"UsbMassStorage",          DpFromTextUsbNamedClass,    USB_CLASS_MASS_STORAGE                      },
  { u"UsbHub",                  DpFromTextUsbNamedClass,    USB_CLASS_HUB                               },
  { u"UsbCDCData",              DpFromTextUsbNamedClass,    USB_CLASS_CDCDATA                           },
  { u"UsbSmartCard",            DpFromTextUsbNamedClass,    USB_CLASS_SMART_CARD                        },
  { u"UsbVideo",                DpFromTextUsbNamedClass,    USB_CLASS_VIDEO                             },
  { u"UsbDiagnostic",           DpFromTextUsbNamedClass,    USB_CLASS_DIAGNOSTIC                        },
  { u"UsbWireless",             DpFromTextUsbNamedClass,    USB_CLASS_WIRELESS                          },
  { u"UsbDeviceFirmwareUpdate", DpFromTextUsbReservedClass, USB_SUBCLASS_FW_UPDATE                      },
  { u"UsbIrdaBridge",           DpFromTextUsbReservedClass, USB_SUBCLASS_IRDA_BRIDGE                    },
  { u"UsbTestAndMeasurement",   DpFromTextUsbReservedClass, USB_SUBCLASS_TEST                           },
  { u"UsbWwid",                 DpFromTextUsbWwid,          0                                           },
  { u"Unit",                    DpFromTextUnit,             0                                           },
  { u"Sata",                    DpFromTextSata,             0                                           },
  { u"VenMsg",                  DpFromTextVendor,           VENDOR_EXTRA (MESSAGING_DEVICE_PATH, MSG_VENDOR_DP)     },
  { u"VenPcAnsi",               DpFromTextVenTerminal,      0, &mPcAnsiGuid },
  { u"VenVt100",                DpFromTextVenTerminal,      0, &mVt100Guid },
  { u"VenVt100Plus",            DpFromTextVenTerminal,      0, &mVt100PlusGuid },
  { u"VenUtf8",                 DpFromTextVenTerminal,      0, &mVtUtf8Guid },
  { u"UartFlowCtrl",            DpFromTextUartFlowCtrl,     0                                           },
  { u"Vlan",                    DpFromTextVlan,             0                                           },
  { u"NVMe",                    DpFromTextNvme,             0                                           },
  { u"Uri",                     DpFromTextUri,              0                                           },
  { u"UFS",                     DpFromTextUfs,              0                                           },
  { u"SD",                      DpFromTextSlot,             MSG_SD_DP                                   },
  { u"eMMC",                    DpFromTextSlot,             MSG_EMMC_DP                                 },
  { u"HD",                      DpFromTextHardDrive,        0                                           },
  { u"CDROM",                   DpFromTextCdrom,            0                                           },
  { u"VenMedia",                DpFromTextVendor,           VENDOR_EXTRA (MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP)       },
  { u"Media",                   DpFromTextMediaGuid,        MEDIA_PROTOCOL_DP                           },
  { u"Fv",                      DpFromTextMediaGuid,        MEDIA_PIWG_FW_VOL_DP                        },
  { u"FvFile",                  DpFromTextMediaGuid,        MEDIA_PIWG_FW_FILE_DP                       },
  { u"Offset",                  DpFromTextOffset,           0                                           },
  { u"RamDisk",                 DpFromTextRamDisk,          0                                           },
  { u"BBS",                     DpFromTextBbs,              0                                           },
};

//
// Splitting.
//

/**
  Cuts the next node off *Str at a '/' or ',' outside parentheses and
  quotes.

  @param[out] IsInstanceEnd  TRUE when the node ends its instance (',').

  @return the node text (NUL-terminated in place), or NULL at the end.
**/
STATIC
CHAR16 *
DpNextNodeStr (
  IN OUT CHAR16   **Str,
  OUT    BOOLEAN  *IsInstanceEnd
  )
{
  CHAR16   *Start;
  CHAR16   *Cursor;
  UINTN    Depth;
  BOOLEAN  InQuote;

  *IsInstanceEnd = FALSE;
  Start          = *Str;
  if (*Start == 0) {
    return NULL;
  }

  Depth   = 0;
  InQuote = FALSE;
  for (Cursor = Start; *Cursor != 0; Cursor++) {
    if (*Cursor == u'"') {
      InQuote = (BOOLEAN)!InQuote;
    } else if (InQuote) {
      continue;
    } else if (*Cursor == u'(') {
      Depth++;
    } else if ((*Cursor == u')') && (Depth > 0)) {
      Depth--;
    } else if ((Depth == 0) && ((*Cursor == u'/') || (*Cursor == u','))) {
      break;
    }
  }

  if (*Cursor == u',') {
    *IsInstanceEnd = TRUE;
  }

  if (*Cursor != 0) {
    *Cursor = 0;
    Cursor++;
  }

  *Str = Cursor;
  return Start;
}

/** Splits the parameter text at ',' outside quotes. */
STATIC
BOOLEAN
DpSplitParams (
  IN OUT CHAR16       *ParamStr,
  OUT    KRO_DP_ARGS  *Args
  )
{
  BOOLEAN  InQuote;

  Args->Count = 0;
  if (*ParamStr == 0) {
    return TRUE;
  }

  InQuote                    = FALSE;
  Args->Param[Args->Count++] = ParamStr;
  for ( ; *ParamStr != 0; ParamStr++) {
    if (*ParamStr == u'"') {
      InQuote = (BOOLEAN)!InQuote;
    } else if (!InQuote && (*ParamStr == u',')) {
      if (Args->Count == KRO_DP_MAX_PARAMS) {
        return FALSE;
      }

      *ParamStr                  = 0;
      Args->Param[Args->Count++] = ParamStr + 1;
    }
  }

  return TRUE;
}

STATIC
BOOLEAN
DpIsNameChar (
  IN CHAR16  Char
  )
{
  return (BOOLEAN)(((Char >= u'A') && (Char <= u'Z')) || ((Char >= u'a') && (Char <= u'z')) ||
                   ((Char >= u'0') && (Char <= u'9')));
}

/**
  Converts one node's text (modified in place).

  @return the node (pool), or NULL on malformed text or no memory.
**/
STATIC
EFI_DEVICE_PATH_PROTOCOL *
DpTextToNode (
  IN OUT CHAR16   *NodeStr,
  IN     BOOLEAN  Strict
  )
{
  CHAR16                    *Open;
  CHAR16                    *Close;
  UINTN                     Index;
  KRO_DP_ARGS               Args;
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  BOOLEAN                   NameLike;

  for (Open = NodeStr; DpIsNameChar (*Open); Open++) {
  }

  NameLike = (BOOLEAN)((Open != NodeStr) && (*Open == u'('));
  if (!NameLike) {
    return DpNewFilePath (NodeStr);
  }

  Close = NodeStr + DpStrLen (NodeStr);
  while ((Close > Open) && (Close[-1] != u')')) {
    Close--;
  }

  if (Close == Open) {
    return Strict ? NULL : DpNewFilePath (NodeStr);
  }

  Close--;
  if (Strict && (Close[1] != 0)) {
    return NULL;
  }

  *Open = 0;
  for (Index = 0; Index < ARRAY_SIZE (mFromTextTable); Index++) {
    if (DpStrEqual (NodeStr, mFromTextTable[Index].Name)) {
      break;
    }
  }

  if (Index == ARRAY_SIZE (mFromTextTable)) {
    *Open = u'(';
    return Strict ? NULL : DpNewFilePath (NodeStr);
  }

  *Close = 0;
  ZeroMem (&Args, sizeof (Args));
  Args.Strict = Strict;
  Args.Raw   = Open + 1;
  Args.Extra = mFromTextTable[Index].Extra;
  Args.Guid  = mFromTextTable[Index].Guid;
  if (mFromTextTable[Index].Function == DpFromTextUri) {
    Args.Count = 0;
  } else if (!DpSplitParams (Open + 1, &Args)) {
    return NULL;
  }

  Node = mFromTextTable[Index].Function (&Args);
  if ((Node != NULL) && Strict && (Args.Count > Args.Used)) {
    Args.Bad = TRUE;
  }

  if ((Node != NULL) && Args.Bad) {
    FreePool (Node);
    Node = NULL;
  }

  return Node;
}

STATIC
CHAR16 *
DpDuplicateText (
  IN CONST CHAR16  *Text
  )
{
  return (CHAR16 *)AllocateCopyPool ((DpStrLen (Text) + 1) * sizeof (CHAR16), Text);
}

/**
  Appends Length bytes to the path buffer, growing it as needed.

  @retval FALSE  no memory (the buffer is freed).
**/
STATIC
BOOLEAN
DpAppendBytes (
  IN OUT UINT8        **Buffer,
  IN OUT UINTN        *Size,
  IN OUT UINTN        *Capacity,
  IN     CONST VOID   *Data,
  IN     UINTN        Length
  )
{
  UINT8  *NewBuffer;
  UINTN  NewCapacity;

  if (*Size + Length > *Capacity) {
    NewCapacity = (*Capacity == 0) ? 128 : *Capacity * 2;
    while (NewCapacity < *Size + Length) {
      NewCapacity *= 2;
    }

    NewBuffer = (UINT8 *)AllocatePool (NewCapacity);
    if (NewBuffer == NULL) {
      if (*Buffer != NULL) {
        FreePool (*Buffer);
        *Buffer = NULL;
      }

      return FALSE;
    }

    if (*Buffer != NULL) {
      CopyMem (NewBuffer, *Buffer, *Size);
      FreePool (*Buffer);
    }

    *Buffer   = NewBuffer;
    *Capacity = NewCapacity;
  }

  CopyMem (*Buffer + *Size, Data, Length);
  *Size += Length;
  return TRUE;
}

STATIC
EFI_DEVICE_PATH_PROTOCOL *
DpTextToPath (
  IN CONST CHAR16  *TextDevicePath,
  IN BOOLEAN       Strict
  )
{
  CHAR16                    *Copy;
  CHAR16                    *Cursor;
  CHAR16                    *NodeStr;
  BOOLEAN                   IsInstanceEnd;
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  EFI_DEVICE_PATH_PROTOCOL  End;
  UINT8                     *Buffer;
  UINTN                     Size;
  UINTN                     Capacity;
  BOOLEAN                   Ok;

  if ((TextDevicePath == NULL) || (*TextDevicePath == 0)) {
    return NULL;
  }

  Copy = DpDuplicateText (TextDevicePath);
  if (Copy == NULL) {
    return NULL;
  }

  Buffer   = NULL;
  Size     = 0;
  Capacity = 0;
  Ok       = TRUE;
  Cursor   = Copy;
  while (Ok && ((NodeStr = DpNextNodeStr (&Cursor, &IsInstanceEnd)) != NULL)) {
    if (*NodeStr != 0) {
      Node = DpTextToNode (NodeStr, Strict);
      if (Node == NULL) {
        Ok = FALSE;
        break;
      }

      Ok = DpAppendBytes (&Buffer, &Size, &Capacity, Node, DevicePathNodeLength (Node));
      FreePool (Node);
    } else if (Strict) {
      Ok = FALSE;
      break;
    }

    if (Ok && IsInstanceEnd) {
      SetDevicePathEndNode (&End);
      End.SubType = END_INSTANCE_DEVICE_PATH_SUBTYPE;
      Ok          = DpAppendBytes (&Buffer, &Size, &Capacity, &End, sizeof (End));
    }
  }

  if (Ok) {
    SetDevicePathEndNode (&End);
    Ok = DpAppendBytes (&Buffer, &Size, &Capacity, &End, sizeof (End));
  }

  FreePool (Copy);
  if (!Ok) {
    if (Buffer != NULL) {
      FreePool (Buffer);
    }

    return NULL;
  }

  return (EFI_DEVICE_PATH_PROTOCOL *)Buffer;
}

/**
  Converts the text of one node.

  @return the node (pool, no end node), or NULL for NULL or empty text, a
          malformed known node or no memory.
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
ConvertTextToDeviceNode (
  IN CONST CHAR16  *TextDeviceNode
  )
{
  CHAR16                    *Copy;
  EFI_DEVICE_PATH_PROTOCOL  *Node;

  if ((TextDeviceNode == NULL) || (*TextDeviceNode == 0)) {
    return NULL;
  }

  Copy = DpDuplicateText (TextDeviceNode);
  if (Copy == NULL) {
    return NULL;
  }

  Node = DpTextToNode (Copy, FALSE);
  FreePool (Copy);
  return Node;
}

/**
  Converts the text of a device path ('/' between nodes, ',' between
  instances).

  @return the path with its end node (pool), or NULL for NULL or empty text,
          a malformed known node or no memory.
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
ConvertTextToDevicePath (
  IN CONST CHAR16  *TextDevicePath
  )
{
  return DpTextToPath (TextDevicePath, FALSE);
}

/**
  Strict conversion: unknown Name(...) nodes, text after a node's closing
  parenthesis and empty nodes are errors.

  @return the path (pool), or NULL on any error.
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
KroConvertTextToDevicePathStrict (
  IN CONST CHAR16  *TextDevicePath
  )
{
  return DpTextToPath (TextDevicePath, TRUE);
}
