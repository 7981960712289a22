/** @file
  Redfish update protocol: whether the BMC holds a firmware image delivered
  through Redfish, and the reset that follows such an update. Installed by
  RedfishUpdateBridge; used by the firmware's update path.
**/
#ifndef KRO_PROTOCOL_REDFISH_UPDATE_H_
#define KRO_PROTOCOL_REDFISH_UPDATE_H_

#include <Uefi.h>

#define KRO_REDFISH_UPDATE_PROTOCOL_GUID \
  { 0x39CA977B, 0xDB91, 0x4FB8, { 0x96, 0x57, 0x8A, 0xE4, 0x37, 0x11, 0x19, 0xE9 } }

inline EFI_GUID  gKroRedfishUpdateProtocolGuid = KRO_REDFISH_UPDATE_PROTOCOL_GUID;

#define KRO_REDFISH_UPDATE_INFO_SIZE  128

/**
  Resets the machine. With UpdateReset TRUE: waits 5 s, sets bit 0 of CMOS
  upper byte 0x56 and resets through the PCH (global reset); otherwise, or
  without the PCH reset protocol, the runtime ResetSystem with the
  arguments. Does not return.
**/
typedef
VOID
(EFIAPI *KRO_REDFISH_UPDATE_RESET_SYSTEM)(
  IN BOOLEAN         UpdateReset,
  IN EFI_RESET_TYPE  ResetType,
  IN EFI_STATUS      ResetStatus,
  IN UINTN           DataSize,
  IN VOID            *ResetData OPTIONAL
  );

/**
  Asks the BMC again whether an update is requested and a file present,
  and updates the protocol's data fields.
**/
typedef
EFI_STATUS
(EFIAPI *KRO_REDFISH_UPDATE_REFRESH_INFO)(
  VOID
  );

typedef struct {
  UINT8                              UpdateRequested;  ///< 1 once any refresh saw a request
  UINT8                              HasUpdateFile;    ///< 1 when the last refresh saw a file
  CHAR8                              UpdateInfo[KRO_REDFISH_UPDATE_INFO_SIZE];  ///< "[bios.bin] <text>" or ""
  KRO_REDFISH_UPDATE_RESET_SYSTEM    UpdateResetSystem;
  KRO_REDFISH_UPDATE_REFRESH_INFO    RefreshUpdateInfo;
} KRO_REDFISH_UPDATE_PROTOCOL;

STATIC_ASSERT (OFFSET_OF (KRO_REDFISH_UPDATE_PROTOCOL, UpdateInfo) == 2, "UpdateInfo follows the two flags");
STATIC_ASSERT (OFFSET_OF (KRO_REDFISH_UPDATE_PROTOCOL, UpdateResetSystem) == 136, "natural alignment");
STATIC_ASSERT (sizeof (KRO_REDFISH_UPDATE_PROTOCOL) == 152, "two operations after the data");

#endif
