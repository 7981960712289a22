/** @file
  Event groups signalled during a boot, beyond the ones the core itself
  signals (UefiServiceTables.h): legacy boot, and the DXE milestones.
**/
#ifndef KRO_GUID_EVENT_GROUP_H_
#define KRO_GUID_EVENT_GROUP_H_

#include <Uefi.h>

#define EFI_EVENT_LEGACY_BOOT_GUID \
  { 0x2a571201, 0x4966, 0x47f6, { 0x8b, 0x86, 0xf3, 0x1e, 0x41, 0xf3, 0x2f, 0x10 } }
#define EFI_EVENT_GROUP_DXE_DISPATCH_GUID \
  { 0x7081e22f, 0xcac6, 0x4053, { 0x94, 0x68, 0x67, 0x57, 0x82, 0xcf, 0x88, 0xe5 } }

extern EFI_GUID  gEfiEventLegacyBootGuid;
extern EFI_GUID  gEfiEventDxeDispatchGuid;

#endif
