/** @file
  The runtime services table, set before the entry point runs.
**/
#ifndef KRO_UEFI_RUNTIME_SERVICES_TABLE_LIB_H_
#define KRO_UEFI_RUNTIME_SERVICES_TABLE_LIB_H_

#include <Uefi.h>

extern EFI_RUNTIME_SERVICES  *gRT;

#endif
