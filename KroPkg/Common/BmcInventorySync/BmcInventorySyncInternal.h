/** @file
  BmcInventorySync: boot status, firmware identity and hardware inventory
  reports to the BMC as OEM IPMI requests.
**/
#ifndef BMC_INVENTORY_SYNC_INTERNAL_H_
#define BMC_INVENTORY_SYNC_INTERNAL_H_

#include <Uefi.h>
#include <IpmiTransport.h>
#include <PlatformHub.h>

//
// OEM commands (NetFn 0x36) and their sub-functions.
//
#define KRO_OEM_CMD_FIRMWARE     0x04
#define KRO_OEM_CMD_BOOT_STATUS  0x09
#define KRO_OEM_CMD_BOOT_MEDIA   0x0A
#define KRO_OEM_CMD_INVENTORY    0x0B

#define KRO_OEM_SUB_BIOS_VERSION        0x01
#define KRO_OEM_SUB_SECURITY_DEVICE     0x0D
#define KRO_OEM_SUB_POST_STATUS         0x04
#define KRO_OEM_SUB_PCH_INFO            0x29
#define KRO_OEM_SUB_NO_BOOTABLE_MEDIA   0x04

#define KRO_IPMI_STORAGE_ADD_SEL_ENTRY  0x44

//
// POST status codes.
//
#define KRO_POST_STATUS_SETUP_ENTERED  2
#define KRO_POST_STATUS_READY_TO_BOOT  3
#define KRO_POST_STATUS_END_OF_IPMI    4

/// Header of every OEM request: IANA number and sub-function.
#define KRO_OEM_HEADER_SIZE  4

/// The platform record, or NULL when the hub is missing.
extern PLATFORM_HUB_DATA  *mHubData;

/**
  Sends one request through the cached IPMI transport, locating it first
  when the cache is empty ("Failed to locate ipmi protocol" and the locate
  status when there is none).
**/
EFI_STATUS
KroSendIpmi (
  IN     UINT8  NetFunction,
  IN     UINT8  Command,
  IN     UINT8  *Request,
  IN     UINT8  RequestSize,
  OUT    UINT8  *Response,
  IN OUT UINT8  *ResponseSize
  );

/**
  Sends an OEM request (NetFn 0x36) whose first four bytes the caller left
  free: writes the IANA number and Sub into them. The reply buffer is the
  usual 3 bytes.
**/
EFI_STATUS
KroSendOemRequest (
  IN     UINT8  Command,
  IN     UINT8  Sub,
  IN OUT UINT8  *Request,
  IN     UINT8  RequestSize,
  OUT    UINT8  *Response  OPTIONAL
  );

/**
  KroSendOemRequest through the transport cached at start-up only: without
  it the request is skipped (EFI_NOT_READY).
**/
EFI_STATUS
KroSendOemRequestCached (
  IN     UINT8  Command,
  IN     UINT8  Sub,
  IN OUT UINT8  *Request,
  IN     UINT8  RequestSize
  );

//
// Processor and DIMM inventory.
//
#include <Protocol/Smbios.h>

/// The SMBIOS protocol, or NULL.
EFI_SMBIOS_PROTOCOL *
KroLocateSmbios (
  VOID
  );

/**
  Copies string Number of an SMBIOS record (at most BufferSize - 1
  characters and a NUL; empty for 0 or a missing string).

  @return the number of characters copied.
**/
UINTN
KroSmbiosString (
  IN  CONST EFI_SMBIOS_TABLE_HEADER  *Record,
  IN  UINT8                          Number,
  OUT CHAR8                          *Buffer,
  IN  UINTN                          BufferSize
  );

EFI_STATUS
UpdateDimmInfoOverPcie (
  VOID
  );

EFI_STATUS
UpdateProccessorInfo (
  VOID
  );

//
// Boot status and firmware identity.
//
VOID
SendBiosVersionToBmc (
  VOID
  );

EFI_STATUS
SendPostStatusToBmc (
  IN UINT8  Code
  );

VOID
EFIAPI
SecurityDeviceStatusCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

VOID
EFIAPI
KroSetupPostStatusCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

VOID
EFIAPI
KroEndOfIpmiPostStatusCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

VOID
EFIAPI
KroBootOsPostStatusCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

VOID
SendNvramChecksumSel (
  VOID
  );

VOID
EFIAPI
NoBootableMediaCallback (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

VOID
SendPchInfoToBmc (
  VOID
  );

//
// NIC and PCIe device inventory.
//
#include <Protocol/DevicePath.h>

/// Firmware version text of a card: 19 characters and a NUL.
#define KRO_NIC_FIRMWARE_TEXT_SIZE  20

/// Flags the Mellanox models whose UEFI driver produced MAC device paths.
VOID
CheckIfMellanoxMacDpExist (
  VOID
  );

/**
  The MAC of one function of an unflagged Mellanox model, read through its
  vendor-specific window.

  @retval EFI_NOT_FOUND  Not such a model, or no window.
  @retval EFI_TIMEOUT    The window's semaphore stayed busy.
**/
EFI_STATUS
GetMellanoxMacInfo (
  IN  EFI_HANDLE  Handle,
  OUT UINT8       *Mac
  );

/**
  Adds the next port of a Broadcom model, derived from its serial number.

  @return 0 not handled here, 1 one port added, 2 enough ports.
**/
UINT8
GetBroadcomMac (
  IN     EFI_HANDLE  PciHandle,
  IN OUT UINT8       *PortCount,
  IN     UINT8       MacPathFlag,
  IN     UINT16      Slot,
  IN OUT UINT8       *Record
  );

/// *Flag := 1 when a device path below the bridge ends in a MAC node.
VOID
FindNicMacPath (
  IN  EFI_DEVICE_PATH_PROTOCOL  *BridgePath,
  OUT UINT8                     *Flag
  );

/// Builds and sends the NIC record of the card whose function 0 is PciHandle.
VOID
UpdateNicInfo (
  IN EFI_HANDLE  PciHandle,
  IN UINT16      Slot
  );

/// The card's firmware package version (KRO_NIC_FIRMWARE_TEXT_SIZE bytes).
VOID
GetNicFirmwareVersion (
  IN  EFI_HANDLE  PciHandle,
  OUT CHAR8       *Text
  );

VOID
UpdatePciDeviceInfo (
  VOID
  );

EFI_STATUS
UpdateX722Link (
  IN     EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN OUT UINT8                     *Record
  );

EFI_STATUS
UpdateFromUpstreamFunction (
  IN     EFI_HANDLE  Handle,
  IN OUT UINT8       *Record
  );

VOID
UnloadNetworkDrivers (
  VOID
  );

#endif
