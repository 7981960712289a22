/** @file
  The image's handle, system table and boot services table, set before
  the entry point runs.
**/
#ifndef KRO_UEFI_BOOT_SERVICES_TABLE_LIB_H_
#define KRO_UEFI_BOOT_SERVICES_TABLE_LIB_H_

#include <Uefi.h>

extern EFI_HANDLE         gImageHandle;
extern EFI_SYSTEM_TABLE   *gST;
extern EFI_BOOT_SERVICES  *gBS;

#endif
