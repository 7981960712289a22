/** @file
  NIC inventory: the MAC addresses of up to four ports of a network card
  and its slot, and the firmware package version of a card.

  MAC addresses come from the device serial number (Broadcom models), from
  the vendor-specific configuration window (Mellanox models) or from the
  MAC-address node of each port's device path (everything else).
**/
#include "BmcInventorySyncInternal.h"

#include <IndustryStandard/Pci.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/KroUpdatePciSlotLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FirmwareManagement.h>

// Builds the NIC record for one card and reads a card's firmware package version. UpdateNicInfo
// takes the path of the card's parent as a prefix and visits each device-path handle below it. For
// each handle it tries, in order, a MAC derived from the serial number (GetBroadcomMac), a MAC
// read through the vendor-specific capability window (GetMellanoxMacInfo), and the MAC node of the
// handle's own path, adding at most one port per handle and at most four in all. The per-model
// flags that CheckIfMellanoxMacDpExist sets steer mMellanoxCards models away from the window; they
// start at 0. GetNicFirmwareVersion separately copies the package version name of firmware
// management instances below a PCI path.
#define NIC_RECORD_SIZE        141
#define NIC_MAX_PORTS          4
// Record layout: bytes 0-3 are the OEM header and byte 4 the port count. Each port then takes one
// 8-byte entry from byte 5: a 1-based port number, the low byte of the slot, and the 6-byte MAC.
// Four ports end at byte 37, and the rest of the 141 bytes stay 0.
#define NIC_PORT_OFFSET        5
#define NIC_PORT_SIZE          8
#define KRO_OEM_SUB_NIC_INFO   0x15

#define MELLANOX_VENDOR_ID     0x15B3
#define BROADCOM_VENDOR_ID     0x14E4

//
// Registers of the Mellanox vendor-specific window, from its capability.
//
#define MLX_WINDOW_SELECTOR    0x04
#define MLX_WINDOW_COUNTER     0x08
#define MLX_WINDOW_SEMAPHORE   0x0C
#define MLX_WINDOW_MAC_HIGH    0x10
#define MLX_WINDOW_MAC_LOW     0x14
#define MLX_WINDOW_MAC_SPACE   0x000F

//
// Waiting for the window: the semaphore is polled every 10 us for at most
// 100 ms per claim, and a claim that another agent wins is tried again a
// few times. A card whose window stays busy is treated as one whose MAC
// cannot be read through it.
//
#define MLX_SEMAPHORE_POLL_US     10
// Acquiring the window can stall for up to about 0.8 s in all (8 claims x 10000 polls x 10 us).
#define MLX_SEMAPHORE_MAX_POLLS   10000
#define MLX_SEMAPHORE_MAX_CLAIMS  8

//
// Broadcom device serial number halves (extended configuration space).
//
#define BRCM_DSN_LOW_OFFSET    0x140
#define BRCM_DSN_HIGH_OFFSET   0x144

typedef struct {
  UINT16    VendorId;
  UINT16    DeviceId;
  UINT16    SubVendorId;
  UINT16    SubDeviceId;
  // Set to 1 when this boot's scan found a MAC-node device path whose parent function has these
  // ids; GetMellanoxMacInfo then skips the entry. The flag marks the model, so it covers every
  // card of that model.
  UINT8     MacDevicePathFlag;
} MELLANOX_CARD;

typedef struct {
  UINT16    VendorId;
  UINT16    DeviceId;
  UINT16    SubVendorId;
  UINT16    SubDeviceId;
} BROADCOM_CARD;

#define MLX(Did, Ssid)   { MELLANOX_VENDOR_ID, Did, MELLANOX_VENDOR_ID, Ssid, 0 }
#define BRCM(Did, Ssid)  { BROADCOM_VENDOR_ID, Did, BROADCOM_VENDOR_ID, Ssid }

//
// Flags are set for this boot by CheckIfMellanoxMacDpExist.
//
STATIC MELLANOX_CARD  mMellanoxCards[] = {
  MLX (0x1003, 0x0050), MLX (0x1017, 0x0003), MLX (0x1017, 0x0001), MLX (0x101B, 0x0006),
  MLX (0x101B, 0x0008), MLX (0x1017, 0x0006), MLX (0x1017, 0x0007), MLX (0x1017, 0x0052),
  MLX (0x1013, 0x0009), MLX (0x1013, 0x0010), MLX (0x1013, 0x0007), MLX (0x1013, 0x0008),
  MLX (0x1013, 0x0006), MLX (0x1017, 0x0020), MLX (0x1015, 0x0004), MLX (0x1015, 0x0003),
  MLX (0x1015, 0x0047), MLX (0x101F, 0x0004), MLX (0x101D, 0x0012), MLX (0xA2D2, 0x0028),
  MLX (0x101F, 0x0001)
};

/// Port MACs are the serial-number MAC + 8 + port; at most two ports.
STATIC CONST BROADCOM_CARD  mBroadcomTableA[] = {
  BRCM (0xD802, 0x8021), BRCM (0xD802, 0x8028)
};

/// Port MACs are the serial-number MAC + port.
STATIC CONST BROADCOM_CARD  mBroadcomTableB[] = {
  BRCM (0x16C9, 0x0205), BRCM (0x16C9, 0x0206), BRCM (0x16D6, 0x4124), BRCM (0x16D6, 0x1202),
  BRCM (0x16D6, 0x4123), BRCM (0x16D6, 0x4126), BRCM (0x16D7, 0x1402), BRCM (0x16D7, 0x1404),
  BRCM (0x16D7, 0x4146), BRCM (0x16D8, 0x4166), BRCM (0x1614, 0x4540), BRCM (0x1750, 0x2100)
};

#define BROADCOM_TABLE_A_OFFSET     8
#define BROADCOM_TABLE_A_MAX_PORTS  2

STATIC EFI_GUID  mFirmwareManagementGuid = EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID;

typedef struct {
  UINT16    VendorId;
  UINT16    DeviceId;
  UINT16    SubVendorId;
  UINT16    SubDeviceId;
} NIC_IDS;

STATIC
VOID
ReadNicIds (
  IN  EFI_PCI_IO_PROTOCOL  *PciIo,
  OUT NIC_IDS              *Ids
  )
{
  // Zeroing first makes a failed read leave 0, which matches no table entry, since every entry has
  // a nonzero vendor id.
  ZeroMem (Ids, sizeof (*Ids));
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, PCI_VENDOR_ID_OFFSET, 1, &Ids->VendorId);
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, PCI_DEVICE_ID_OFFSET, 1, &Ids->DeviceId);
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, PCI_SUBSYSTEM_VENDOR_ID_OFFSET, 1, &Ids->SubVendorId);
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, PCI_SUBSYSTEM_ID_OFFSET, 1, &Ids->SubDeviceId);
}

STATIC
BOOLEAN
MellanoxMatches (
  IN CONST MELLANOX_CARD  *Card,
  IN CONST NIC_IDS        *Ids
  )
{
  // All four ids must match; MacDevicePathFlag is not consulted here.
  return (BOOLEAN)((Card->VendorId == Ids->VendorId) && (Card->DeviceId == Ids->DeviceId) &&
                   (Card->SubVendorId == Ids->SubVendorId) && (Card->SubDeviceId == Ids->SubDeviceId));
}

STATIC
BOOLEAN
InBroadcomTable (
  IN CONST BROADCOM_CARD  *Table,
  IN UINTN                Count,
  IN CONST NIC_IDS        *Ids
  )
{
  UINTN  Index;

  for (Index = 0; Index < Count; Index++) {
    if ((Table[Index].VendorId == Ids->VendorId) && (Table[Index].DeviceId == Ids->DeviceId) &&
        (Table[Index].SubVendorId == Ids->SubVendorId) && (Table[Index].SubDeviceId == Ids->SubDeviceId))
    {
      return TRUE;
    }
  }

  return FALSE;
}

/**
  TRUE when Path begins with Prefix (Prefix compared without its end node).
**/
STATIC
BOOLEAN
PathBeginsWith (
  IN EFI_DEVICE_PATH_PROTOCOL  *Path,
  IN EFI_DEVICE_PATH_PROTOCOL  *Prefix,
  IN UINTN                     PrefixSize
  )
{
  UINTN  Compared;

  // PrefixSize from GetDevicePathSize includes the 4-byte end node, so a 30-byte prefix compares
  // 26 bytes. Path is measured the same way, so a path equal to Prefix also passes, and callers
  // that want only handles below it exclude that case themselves.
  Compared = PrefixSize - END_DEVICE_PATH_LENGTH;
  if (GetDevicePathSize (Path) < Compared) {
    return FALSE;
  }

  return (BOOLEAN)(CompareMem (Path, Prefix, Compared) == 0);
}

STATIC
VOID
LogPath (
  IN CONST CHAR8               *Format,
  IN EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  CHAR16  *Text;

  Text = ConvertDevicePathToText (Path, FALSE, FALSE);
  // A failed conversion logs "?"; converted text is freed after printing.
  DEBUG ((DEBUG_INFO, Format, (Text != NULL) ? Text : (CHAR16 *)u"?"));
  if (Text != NULL) {
    FreePool (Text);
  }
}

STATIC
VOID
LogMac (
  IN CONST CHAR8  *Title,
  IN CONST UINT8  *Mac
  )
{
  DEBUG ((DEBUG_INFO, "%a%02X %02X %02X %02X %02X %02X \n", Title, Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]));
}

STATIC
VOID
AddNicPort (
  IN OUT UINT8        *Record,
  IN OUT UINT8        *PortCount,
  IN     UINT16       Slot,
  IN     CONST UINT8  *Mac
  )
{
  UINT8  *Port;

  // No bound is checked here. Callers keep *PortCount below NIC_MAX_PORTS: UpdateNicInfo tests it
  // before each pass and adds at most one port per pass. The slot is cut to its low byte.
  Port    = Record + NIC_PORT_OFFSET + NIC_PORT_SIZE * (*PortCount);
  Port[0] = (UINT8)(*PortCount + 1);
  Port[1] = (UINT8)Slot;
  CopyMem (Port + 2, Mac, 6);
  (*PortCount)++;
}

VOID
CheckIfMellanoxMacDpExist (
  VOID
  )
{
  EFI_STATUS                Status;
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  UINTN                     Entry;
  EFI_DEVICE_PATH_PROTOCOL  *PortDevPath;
  UINT8                     TempMac[KRO_MAC_ADDRESS_BYTES];
  EFI_HANDLE                Parent;
  EFI_PCI_IO_PROTOCOL       *PciIoProtocol;
  NIC_IDS                   Ids;

  DEBUG ((DEBUG_ERROR, "CheckIfMellanoxMacDpExist Start\n"));
  //
  // The flags describe the handles of this scan only.
  //
  for (Entry = 0; Entry < ARRAY_SIZE (mMellanoxCards); Entry++) {
    mMellanoxCards[Entry].MacDevicePathFlag = 0;
  }

  Handles = NULL;
  Count   = 0;
  Status  = gBS->LocateHandleBuffer (ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return;
  }

  DEBUG ((DEBUG_ERROR, "NumberOfHandles = %d\n", Count));
  for (Index = 0; Index < Count; Index++) {
    PortDevPath = NULL;
    Status      = gBS->HandleProtocol (Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&PortDevPath);
    // ASSERT stops only debug builds; release builds skip the handle on the test below.
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status) || (PortDevPath == NULL)) {
      continue;
    }

    if (!GetMacAddressFromDevicePath (PortDevPath, TempMac)) {
      DEBUG ((DEBUG_ERROR, "IsMacAddressDevicePath(PortDevPath, &TempMac) == FALSE\n"));
      continue;
    }

    Parent        = NULL;
    PciIoProtocol = NULL;
    // The parent of the MAC path's handle is taken as the PCI function whose ids are matched.
    Status        = GetParentHandle (Handles[Index], &Parent);
    if (!EFI_ERROR (Status)) {
      Status = gBS->HandleProtocol (Parent, &gEfiPciIoProtocolGuid, (VOID **)&PciIoProtocol);
    }

    if (EFI_ERROR (Status) || (PciIoProtocol == NULL)) {
      DEBUG ((DEBUG_ERROR, "EFI_ERROR(Status) || PciIoProtocol == NULL\n"));
      continue;
    }

    ReadNicIds (PciIoProtocol, &Ids);
    DEBUG ((
      DEBUG_ERROR,
      "CheckIfMellanoxMacDpExist: VID: 0x%x, DID: 0x%x, SubVID: 0x%x, SubDID: 0x%x\n",
      Ids.VendorId,
      Ids.DeviceId,
      Ids.SubVendorId,
      Ids.SubDeviceId
      ));
    for (Entry = 0; Entry < ARRAY_SIZE (mMellanoxCards); Entry++) {
      DEBUG ((DEBUG_ERROR, "No: %d\n", Entry));
      // Every matching entry is flagged with no early exit; the table's id sets are all distinct,
      // so at most one entry matches.
      if (MellanoxMatches (&mMellanoxCards[Entry], &Ids)) {
        DEBUG ((DEBUG_INFO, "Mellanox MAC Device Path Found!\n"));
        mMellanoxCards[Entry].MacDevicePathFlag = 1;
      }
    }
  }

  FreePool (Handles);
}

/**
  Takes the window's semaphore: wait (bounded) until it reads 0, then claim
  it with the counter's ticket; a lost claim, or a counter that gives no
  ticket (a failed read or 0), starts again, a bounded number of times.
**/
STATIC
BOOLEAN
AcquireMellanoxWindow (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT8                Cap
  )
{
  UINTN       Claim;
  UINTN       Poll;
  UINT32      Semaphore;
  UINT32      Counter;
  EFI_STATUS  Status;

  for (Claim = 0; Claim < MLX_SEMAPHORE_MAX_CLAIMS; Claim++) {
    for (Poll = 0; Poll < MLX_SEMAPHORE_MAX_POLLS; Poll++) {
      // Preset to a nonzero value so that a failed read counts as busy rather than free.
      Semaphore = 0xFFFFFFFF;
      PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Cap + MLX_WINDOW_SEMAPHORE, 1, &Semaphore);
      gBS->Stall (MLX_SEMAPHORE_POLL_US);
      if (Semaphore == 0) {
        break;
      }
    }

    // The polls ran out without reading 0, so the routine gives up at once instead of trying
    // further claims.
    if (Poll == MLX_SEMAPHORE_MAX_POLLS) {
      return FALSE;
    }

    Counter = 0;
    Status  = PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Cap + MLX_WINDOW_COUNTER, 1, &Counter);
    if (EFI_ERROR (Status) || (Counter == 0)) {
      //
      // No ticket: writing 0 would only release the semaphore, and the 0
      // read back would pass for a claim that was never made.
      //
      continue;
    }

    // Claims the window by writing the ticket, and reading it back proves ownership. Example:
    // counter 7, write 7, read back 7, and the window is held. If another agent wrote 9 first, 9
    // comes back and the loop starts over.
    PciIo->Pci.Write (PciIo, EfiPciIoWidthUint32, Cap + MLX_WINDOW_SEMAPHORE, 1, &Counter);
    // Cleared first so a failed read-back gives 0, which never equals the nonzero ticket.
    Semaphore = 0;
    PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Cap + MLX_WINDOW_SEMAPHORE, 1, &Semaphore);
    if (Semaphore == Counter) {
      return TRUE;
    }
  }

  return FALSE;
}

EFI_STATUS
GetMellanoxMacInfo (
  IN  EFI_HANDLE  Handle,
  OUT UINT8       *Mac
  )
{
  EFI_STATUS           Status;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  NIC_IDS              Ids;
  UINTN                Entry;
  UINT8                Cap;
  UINT16               Selector;
  UINT16               High;
  UINT32               Low;
  UINT32               Release;

  DEBUG ((DEBUG_INFO, "GetMellanoxMacInfo Start\n"));
  PciIo  = NULL;
  // In UpdateNicInfo, Handle is a handle below the card's parent, so only handles carrying PCI I/O
  // get past this point.
  Status = gBS->HandleProtocol (Handle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  if (PciIo == NULL) {
    return EFI_NOT_FOUND;
  }

  ReadNicIds (PciIo, &Ids);
  DEBUG ((
    DEBUG_INFO,
    "GetMellanoxMacInfo: VID: 0x%x, DID: 0x%x, SubVID: 0x%x, SubDID: 0x%x\n",
    Ids.VendorId,
    Ids.DeviceId,
    Ids.SubVendorId,
    Ids.SubDeviceId
    ));
  for (Entry = 0; Entry < ARRAY_SIZE (mMellanoxCards); Entry++) {
    DEBUG ((DEBUG_INFO, "No: %d\n", Entry));
    // Flagged models are skipped, so their MAC comes from the device-path route instead.
    if (mMellanoxCards[Entry].MacDevicePathFlag != 0) {
      DEBUG ((DEBUG_INFO, "No: %d is MellanoxMacDpFlag!\n", Entry));
      continue;
    }

    if (!MellanoxMatches (&mMellanoxCards[Entry], &Ids)) {
      continue;
    }

    DEBUG ((DEBUG_INFO, "No: %d is Mellanox Card!\n", Entry));
    Cap = FindPciCapability (PciIo, EFI_PCI_CAPABILITY_ID_VENDOR);
    // Cap 0 is taken as no window. Since the table entries are distinct, the loop then ends with
    // EFI_NOT_FOUND.
    if (Cap == 0) {
      continue;
    }

    if (!AcquireMellanoxWindow (PciIo, Cap)) {
      DEBUG ((DEBUG_ERROR, "GetMellanoxMacInfo: the MAC window stays busy, not read\n"));
      // UpdateNicInfo then falls back to the device path for this handle.
      return EFI_TIMEOUT;
    }

    Selector = MLX_WINDOW_MAC_SPACE;
    // Selects the MAC space, reads both halves, then writes 0 to the semaphore to release it. A
    // failed read leaves its half 0.
    PciIo->Pci.Write (PciIo, EfiPciIoWidthUint16, Cap + MLX_WINDOW_SELECTOR, 1, &Selector);
    High = 0;
    Low  = 0;
    PciIo->Pci.Read (PciIo, EfiPciIoWidthUint16, Cap + MLX_WINDOW_MAC_HIGH, 1, &High);
    PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, Cap + MLX_WINDOW_MAC_LOW, 1, &Low);
    Release = 0;
    PciIo->Pci.Write (PciIo, EfiPciIoWidthUint32, Cap + MLX_WINDOW_SEMAPHORE, 1, &Release);

    // High gives MAC bytes 0-1 and Low gives bytes 2-5: High 0x1234 and Low 0x56789ABC give 12 34
    // 56 78 9A BC.
    Mac[0] = (UINT8)(High >> 8);
    Mac[1] = (UINT8)High;
    Mac[2] = (UINT8)(Low >> 24);
    Mac[3] = (UINT8)(Low >> 16);
    Mac[4] = (UINT8)(Low >> 8);
    Mac[5] = (UINT8)Low;
    LogMac ("Mellanox MAC: ", Mac);
    return EFI_SUCCESS;
  }

  return EFI_NOT_FOUND;
}

UINT8
GetBroadcomMac (
  IN     EFI_HANDLE  PciHandle,
  IN OUT UINT8       *PortCount,
  IN     UINT8       MacPathFlag,
  IN     UINT16      Slot,
  IN OUT UINT8       *Record
  )
{
  EFI_PCI_IO_PROTOCOL  *PciIo;
  NIC_IDS              Ids;
  UINT32               Offset;
  UINT32               DsnLow;
  UINT32               DsnHigh;
  UINT32               Low24;
  UINT8                Mac[6];

  PciIo = NULL;
  // PciHandle is the card's function 0, so every port derives from the same serial number and
  // differs only by *PortCount.
  if (EFI_ERROR (gBS->HandleProtocol (PciHandle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) || (PciIo == NULL)) {
    return 0;
  }

  ReadNicIds (PciIo, &Ids);
  if (InBroadcomTable (mBroadcomTableA, ARRAY_SIZE (mBroadcomTableA), &Ids)) {
    // The two-port limit is checked before MacPathFlag, so a table A card returns 2 (stop) once
    // two ports exist, whichever route added them.
    if (*PortCount >= BROADCOM_TABLE_A_MAX_PORTS) {
      return 2;
    }

    // Returns 0 for cards with a MAC device path, so the device-path route handles them.
    if (MacPathFlag != 0) {
      return 0;
    }

    Offset = BROADCOM_TABLE_A_OFFSET;
  } else if (InBroadcomTable (mBroadcomTableB, ARRAY_SIZE (mBroadcomTableB), &Ids)) {
    if (MacPathFlag != 0) {
      return 0;
    }

    Offset = 0;
  } else {
    return 0;
  }

  DsnLow  = 0;
  DsnHigh = 0;
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, BRCM_DSN_LOW_OFFSET, 1, &DsnLow);
  PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, BRCM_DSN_HIGH_OFFSET, 1, &DsnHigh);
  // MAC bytes 0-2 are the top three bytes of the high half; its low byte is not used.
  Mac[0] = (UINT8)(DsnHigh >> 24);
  Mac[1] = (UINT8)(DsnHigh >> 16);
  Mac[2] = (UINT8)(DsnHigh >> 8);
  // The sum wraps within 24 bits and never carries into byte 2: low half 0x00FFFFFE, port 1 and
  // offset 8 give 0x000007.
  Low24  = (DsnLow + *PortCount + Offset) & 0xFFFFFF;
  Mac[3] = (UINT8)(Low24 >> 16);
  Mac[4] = (UINT8)(Low24 >> 8);
  Mac[5] = (UINT8)Low24;
  LogMac ("Broadcom MAC: ", Mac);
  AddNicPort (Record, PortCount, Slot, Mac);
  return 1;
}

VOID
FindNicMacPath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *BridgePath,
  OUT UINT8                     *Flag
  )
{
  EFI_STATUS                Status;
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  UINTN                     BridgeSize;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  UINT8                     Mac[KRO_MAC_ADDRESS_BYTES];

  *Flag   = 0;
  Handles = NULL;
  Count   = 0;
  Status  = gBS->LocateHandleBuffer (ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return;
  }

  BridgeSize = GetDevicePathSize (BridgePath);
  for (Index = 0; Index < Count; Index++) {
    Path   = NULL;
    Status = gBS->HandleProtocol (Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&Path);
    ASSERT_EFI_ERROR (Status);
    // Tests every handle below the bridge, the bridge's own path included; the first one whose
    // path yields a MAC sets the flag and ends the scan.
    if (EFI_ERROR (Status) || (Path == NULL) || !PathBeginsWith (Path, BridgePath, BridgeSize)) {
      continue;
    }

    LogPath ("Nic Mac: %s\n", Path);
    if (GetMacAddressFromDevicePath (Path, Mac)) {
      *Flag = 1;
      break;
    }
  }

  FreePool (Handles);
}

VOID
UpdateNicInfo (
  IN EFI_HANDLE  PciHandle,
  IN UINT16      Slot
  )
{
  EFI_STATUS                Status;
  EFI_HANDLE                Parent;
  EFI_DEVICE_PATH_PROTOCOL  *ParentPath;
  UINTN                     ParentSize;
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  UINTN                     Index;
  EFI_DEVICE_PATH_PROTOCOL  *Path;
  UINTN                     PathSize;
  UINTN                     Size;
  UINT8                     PortCount;
  UINT8                     Flag;
  UINT8                     Result;
  BOOLEAN                   Add;
  UINT8                     Mac[KRO_MAC_ADDRESS_BYTES];
  UINT8                     Record[NIC_RECORD_SIZE];

  DEBUG ((DEBUG_INFO, "UpdateNicInfo slot %d start\n", Slot));
  Parent = NULL;
  // The parent's device path is the prefix that selects this card's handles.
  if (EFI_ERROR (GetParentHandle (PciHandle, &Parent))) {
    return;
  }

  ParentPath = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Parent, &gEfiDevicePathProtocolGuid, (VOID **)&ParentPath)) ||
      (ParentPath == NULL))
  {
    return;
  }

  ZeroMem (Mac, sizeof (Mac));
  ZeroMem (Record, sizeof (Record));
  Handles = NULL;
  Count   = 0;
  Status  = gBS->LocateHandleBuffer (ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return;
  }

  ParentSize = GetDevicePathSize (ParentPath);
  PortCount  = 0;
  Size       = 0;
  for (Index = 0; (Index < Count) && (PortCount < NIC_MAX_PORTS); Index++) {
    Path   = NULL;
    Status = gBS->HandleProtocol (Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&Path);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status) || (Path == NULL)) {
      continue;
    }

    PathSize = GetDevicePathSize (Path);
    // Excludes the parent's own handle, which PathBeginsWith alone would accept.
    if (!PathBeginsWith (Path, ParentPath, ParentSize) ||
        ((PathSize == ParentSize) && (CompareMem (Path, ParentPath, PathSize) == 0)))
    {
      continue;
    }

    // Once a device-path MAC has fixed Size, handles whose path length differs are skipped before
    // any route is tried. Only paths as long as the first MAC path are counted.
    if ((Size != 0) && (PathSize != Size)) {
      continue;
    }

    // Flag tells GetBroadcomMac whether any path below the parent ends in a MAC node; if one does,
    // the serial-number route is declined.
    FindNicMacPath (ParentPath, &Flag);
    Result = GetBroadcomMac (PciHandle, &PortCount, Flag, Slot, Record);
    // Result 1 means a port was added from the serial number. Result 2 means a table A card
    // already has two ports, which ends the scan.
    if (Result == 1) {
      continue;
    }

    if (Result == 2) {
      break;
    }

    DEBUG ((DEBUG_INFO, "Broadcom Card Detect Flow. \n"));
    Add = FALSE;
    // Mac keeps its last value between passes, but Add is set only where a route has just filled
    // it.
    if (!EFI_ERROR (GetMellanoxMacInfo (Handles[Index], Mac))) {
      Add = TRUE;
    } else if (GetMacAddressFromDevicePath (Path, Mac)) {
      LogPath ("Nic Mac: %s\n", Path);
      // The first device-path MAC fixes the path length that later ports must have.
      if (Size == 0) {
        Size = PathSize;
      }

      Add = (BOOLEAN)(PathSize == Size);
    }

    if (Add) {
      AddNicPort (Record, &PortCount, Slot, Mac);
    }
  }

  FreePool (Handles);
  if (PortCount == 0) {
    return;
  }

  Record[4] = PortCount;
  // Only byte 4 is set here; KroSendOemRequestCached fills bytes 0-3, and nothing is sent without
  // a cached transport.
  Status    = KroSendOemRequestCached (KRO_OEM_CMD_INVENTORY, KRO_OEM_SUB_NIC_INFO, Record, sizeof (Record));
  DEBUG ((DEBUG_INFO, "Update NIC info to BMC %r\n", Status));
}

/**
  The name's low bytes without spaces, at most 19 characters, NUL-terminated.
**/
STATIC
VOID
CopyFirmwareText (
  IN  CONST CHAR16  *Name,
  OUT CHAR8         *Text
  )
{
  UINTN  Length;

  ZeroMem (Text, KRO_NIC_FIRMWARE_TEXT_SIZE);
  Length = 0;
  // Spaces are dropped without using up room, and each CHAR16 is cut to its low byte: "1.2.3 abc"
  // gives "1.2.3abc". Room for 19 characters keeps a NUL from the ZeroMem.
  for ( ; (*Name != L'\0') && (Length < KRO_NIC_FIRMWARE_TEXT_SIZE - 1); Name++) {
    if (*Name != L' ') {
      Text[Length++] = (CHAR8)(*Name & 0xFF);
    }
  }
}

VOID
GetNicFirmwareVersion (
  IN  EFI_HANDLE  PciHandle,
  OUT CHAR8       *Text
  )
{
  EFI_STATUS                        Status;
  EFI_DEVICE_PATH_PROTOCOL          *PciPath;
  UINTN                             PciPathSize;
  EFI_HANDLE                        *Handles;
  UINTN                             Count;
  UINTN                             Index;
  EFI_DEVICE_PATH_PROTOCOL          *Path;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL  *Fmp;
  UINTN                             InfoSize;
  EFI_FIRMWARE_IMAGE_DESCRIPTOR     *Info;
  UINT32                            DescriptorVersion;
  UINT8                             DescriptorCount;
  UINTN                             DescriptorSize;
  UINT32                            PackageVersion;
  CHAR16                            *PackageVersionName;

  // Text is written only when a version name is found, so the caller must have set it beforehand.
  // With several matching instances, the last one wins.
  PciPath = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (PciHandle, &gEfiDevicePathProtocolGuid, (VOID **)&PciPath)) ||
      (PciPath == NULL))
  {
    return;
  }

  PciPathSize = GetDevicePathSize (PciPath);
  Handles     = NULL;
  Count       = 0;
  Status      = gBS->LocateHandleBuffer (ByProtocol, &mFirmwareManagementGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return;
  }

  for (Index = 0; Index < Count; Index++) {
    Path = NULL;
    // Instances whose path is at or below the PCI function's path qualify.
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&Path)) ||
        (Path == NULL) || !PathBeginsWith (Path, PciPath, PciPathSize))
    {
      continue;
    }

    Fmp = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &mFirmwareManagementGuid, (VOID **)&Fmp)) || (Fmp == NULL)) {
      continue;
    }

    InfoSize = 0;
    // A first call with InfoSize 0 and no buffer is expected to fail with EFI_BUFFER_TOO_SMALL and
    // report the needed size. Any other result skips the instance.
    Status   = Fmp->GetImageInfo (
                      Fmp,
                      &InfoSize,
                      NULL,
                      &DescriptorVersion,
                      &DescriptorCount,
                      &DescriptorSize,
                      &PackageVersion,
                      NULL
                      );
    if ((Status != EFI_BUFFER_TOO_SMALL) || (InfoSize == 0)) {
      continue;
    }

    Info = (EFI_FIRMWARE_IMAGE_DESCRIPTOR *)AllocateZeroPool (InfoSize);
    if (Info == NULL) {
      continue;
    }

    PackageVersionName = NULL;
    Status             = Fmp->GetImageInfo (
                                Fmp,
                                &InfoSize,
                                Info,
                                &DescriptorVersion,
                                &DescriptorCount,
                                &DescriptorSize,
                                &PackageVersion,
                                &PackageVersionName
                                );
    DEBUG ((DEBUG_ERROR, "GetImageInfo Status = %d\n", (INT32)Status));
    if (!EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "PackageVersionName = %s\n", (PackageVersionName != NULL) ? PackageVersionName : (CHAR16 *)u""));
      // The package version name comes back in a pool buffer that the caller frees.
      if (PackageVersionName != NULL) {
        CopyFirmwareText (PackageVersionName, Text);
        FreePool (PackageVersionName);
      }
    }

    FreePool (Info);
  }

  FreePool (Handles);
}
