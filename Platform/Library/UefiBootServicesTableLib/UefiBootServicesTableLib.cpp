/** @file
  The image handle, system table and boot services table of this image.
  The entry point sets them before the module's own entry point runs.
**/
#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_HANDLE         gImageHandle = NULL;
EFI_SYSTEM_TABLE   *gST         = NULL;
EFI_BOOT_SERVICES  *gBS         = NULL;
