/** @file
  The runtime services table of this image, set by the entry point.
**/
#include <Uefi.h>
#include <Library/UefiRuntimeServicesTableLib.h>

EFI_RUNTIME_SERVICES  *gRT = NULL;
