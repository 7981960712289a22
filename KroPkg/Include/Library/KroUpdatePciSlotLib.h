/** @file
  PCI slot library: in which physical slot of the chassis a PCI function
  sits, the link widths of its card, and the MAC address at the end of a
  network device path.

  Everything works on UEFI handles and EFI_PCI_IO_PROTOCOL configuration
  reads; nothing writes configuration space.
**/
#ifndef KRO_UPDATE_PCI_SLOT_LIB_H_
#define KRO_UPDATE_PCI_SLOT_LIB_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/PciIo.h>

/// Slot number that GetSlotNumberFromSlotCap returns without a PCI Express
/// capability.
#define KRO_PCI_SLOT_NONE  0xFFFF

/// Number of address bytes of a MAC-address device path node.
#define KRO_MAC_ADDRESS_BYTES  32

/**
  Finds the handle whose device path is Handle's path without its last
  node(s): the nearest ancestor that has a device path of its own.

  @retval EFI_SUCCESS  *ParentHandle is the parent.
  @retval EFI_ABORTED  Handle's device path is empty or cannot be copied.
  @retval other        Handle has no device path, or no ancestor matched.
**/
EFI_STATUS
EFIAPI
GetParentHandle (
  IN  EFI_HANDLE  Handle,
  OUT EFI_HANDLE  *ParentHandle
  );

/**
  Walks the function's capability list (standard configuration space).

  @return the capability's offset, or 0 when it is absent.
**/
UINT8
EFIAPI
FindPciCapability (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT8                CapabilityId
  );

/**
  @return the low 8 bits of the Physical Slot Number of the function's
          Slot Capabilities register, or KRO_PCI_SLOT_NONE when the
          function has no PCI Express capability.
**/
UINT16
EFIAPI
GetSlotNumberFromSlotCap (
  IN EFI_PCI_IO_PROTOCOL  *PciIo
  );

/**
  Physical slot of the card that holds the function: the slot number of the
  nearest upstream bridge (switch ports of the known on-card switches are
  skipped) that implements a slot with a non-zero number.

  *SlotNumber is written with that number; with 0 when bridges were seen
  but none gave a number; it is left untouched when no bridge is above the
  function.
**/
VOID
EFIAPI
GetUpstreamSlotNumber (
  IN  EFI_HANDLE  Handle,
  OUT UINT16      *SlotNumber
  );

/**
  Copies the 32 address bytes of a device path's last node when that node
  is a MAC-address node.

  @retval TRUE   MacAddr holds the node's 32 address bytes.
  @retval FALSE  No MAC-address node at the end (or a malformed one).
**/
BOOLEAN
EFIAPI
GetMacAddressFromDevicePath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *Node,
  OUT UINT8                     *MacAddr
  );

/**
  @return the Maximum Link Width of the function's Link Capabilities, or 0
          without a PCI Express capability.
**/
UINT8
EFIAPI
GetPCIeMaxLane (
  IN EFI_PCI_IO_PROTOCOL  *PciIo
  );

/**
  Negotiated link width of the nearest upstream bridge (the on-card switch
  10B5:8624 is skipped). *LinkWidth is 0 when none is found.
**/
VOID
EFIAPI
GetUpstreamLinkWidth (
  IN  EFI_HANDLE  Handle,
  OUT UINT8       *LinkWidth
  );

#endif
