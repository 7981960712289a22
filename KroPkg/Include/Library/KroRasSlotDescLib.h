/** @file
  Slot descriptions of the PCI resource report: for each PCI function the
  physical slot its card sits in, or why it has none, from the device path
  depth, the board's IIO topology items in the platform record and the
  Slot Capabilities registers along the path.
**/
#ifndef KRO_RAS_SLOT_DESC_LIB_H_
#define KRO_RAS_SLOT_DESC_LIB_H_

#include <Uefi.h>
#include <PlatformHub.h>
#include <Protocol/DevicePath.h>
#include <Protocol/PciIo.h>

//
// Slot description values: 0..255 are slot numbers, these are reasons.
//
#define NoSlotInternalDevice           256
#define NoSlotInternalBridge           257
#define NoSlotOnboardDevice            258
#define NoSlotOnboardSwitch            259
#define NoSlotBridgeNotSwitchUsp       260
#define NoSlotBridgeBehindPchRootPort  261
#define NoSlotDeviceBehindPchRootPort  262
#define NoSlotNotImplemented           263
#define NoSlotEndpoint                 264
#define SlotNumberUnavailable          265

/// Port types of an IIO topology item.
#define KRO_IIO_PORT_TYPE_PCH      2
#define KRO_IIO_PORT_TYPE_ONBOARD  3

/// Items the platform record's list holds.
#define KRO_IIO_MAX_ITEMS  (PLATFORM_HUB_IIO_LIST_SIZE / PLATFORM_HUB_IIO_ITEM_SIZE)

/// One entry of the PCI resource list of the memory map report.
typedef struct {
  UINT64    Start;
  UINT64    End;
  UINT64    Segment;
  UINT64    Bus;
  UINT64    Device;
  UINT64    Function;
  UINT16    VendorId;
  UINT16    DeviceId;
  UINT8     HeaderType;
  UINT64    SlotDesc;
  UINT8     OwnResource;
  UINT8     ResourceType;
  UINT64    SubDevSlotDesc;
} KRO_RAS_PCI_RES_INFO;

/**
  The 13-bit Physical Slot Number of the function's Slot Capabilities, or
  SlotNumberUnavailable without a PCI Express capability or an implemented
  slot.
**/
UINT16
EFIAPI
KroRasGetSlotNumber (
  IN EFI_PCI_IO_PROTOCOL  *PciIo
  );

/// Nodes before the end node (at most 255).
UINT8
EFIAPI
GetDevicePathDepth (
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  );

/**
  Cuts the path (in place) after its first Depth nodes.

  @retval EFI_INVALID_PARAMETER  The path has fewer nodes.
**/
EFI_STATUS
EFIAPI
KroRasTruncateDevicePathByDepth (
  IN OUT EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN     UINT8                     Depth
  );

/// PCI I/O of the handle that best matches the path, or NULL.
EFI_PCI_IO_PROTOCOL *
EFIAPI
LocatePciIoByDevicePath (
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath
  );

/// The enabled topology item whose bus range holds the bus, or NULL.
PLATFORM_HUB_IIO_ITEM *
EFIAPI
GetIioTopologyItem (
  IN UINT8  Segment,
  IN UINT8  Bus
  );

/**
  Fills Entry's SlotDesc and SubDevSlotDesc; the caller has put the
  defaults in (a bridge NoSlotBridgeNotSwitchUsp / NoSlotNotImplemented,
  any other function NoSlotInternalDevice / NoSlotEndpoint).
**/
VOID
EFIAPI
KroRasUpdateSlotDesc (
  IN     EFI_HANDLE            Handle,
  IN OUT KRO_RAS_PCI_RES_INFO  *Entry
  );

#endif
