/** @file
  Net PXE control protocol: whether PXE over IPv4 or IPv6 may run on a
  port of a slot, and the network devices the PXE policy knows. Installed
  by PxePolicy; used by the firmware's network boot code. The functions
  take no This argument.
**/
#ifndef KRO_PROTOCOL_NET_PXE_CONTROL_H_
#define KRO_PROTOCOL_NET_PXE_CONTROL_H_

#include <Uefi.h>
#include <Protocol/DevicePath.h>

#define KRO_NET_PXE_CONTROL_PROTOCOL_GUID \
  { 0x10977178, 0xCC2B, 0x439B, { 0x83, 0xDE, 0xA9, 0x3C, 0x3E, 0x74, 0x28, 0x0E } }

inline EFI_GUID  gKroNetPxeControlProtocolGuid = KRO_NET_PXE_CONTROL_PROTOCOL_GUID;

/** TRUE when PXE over IpType (4 or 6) must not run on that port. **/
typedef BOOLEAN (EFIAPI *KRO_NET_PXE_IS_DISABLED)(
  IN UINTN  Slot,
  IN UINTN  Port,
  IN UINT8  IpType
  );

/** Adds a network device (its handle, and its device path or NULL). **/
typedef EFI_STATUS (EFIAPI *KRO_NET_PXE_ADD_NET_DEV)(
  IN EFI_HANDLE                Handle,
  IN EFI_DEVICE_PATH_PROTOCOL  *DevicePath OPTIONAL
  );

/** Slot and port of a device added before. **/
typedef EFI_STATUS (EFIAPI *KRO_NET_PXE_GET_SLOT_PORT)(
  IN  EFI_HANDLE  Handle,
  OUT UINTN       *Slot,
  OUT UINTN       *Port
  );

typedef struct {
  KRO_NET_PXE_IS_DISABLED      IsPxeDisabled;
  KRO_NET_PXE_ADD_NET_DEV      AddNetDev;
  KRO_NET_PXE_GET_SLOT_PORT    GetSlotPort;
} KRO_NET_PXE_CONTROL_PROTOCOL;

#endif
