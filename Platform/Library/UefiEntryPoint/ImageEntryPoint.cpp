/** @file
  Entry point of every image (DXE driver or application): records the image handle and the
  service tables in the table libraries, then runs the module's own entry
  point (KRO_MODULE_ENTRY_POINT, given by kro_image).

  The module's entry point is an ordinary (C++ linkage) EFIAPI function.
**/
#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#ifndef KRO_MODULE_ENTRY_POINT
  #error "KRO_MODULE_ENTRY_POINT names the module's entry point"
#endif

EFI_STATUS
EFIAPI
KRO_MODULE_ENTRY_POINT (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  );

#if defined (KRO_TARGET_HOST)
  #define KRO_ENTRY_EXPORT  __attribute__ ((visibility ("default")))
#else
  #define KRO_ENTRY_EXPORT
#endif

/**
  The image's entry point as the core calls it.

  @param[in] ImageHandle  Handle of this image.
  @param[in] SystemTable  The system table.

  @retval EFI_INVALID_PARAMETER  SystemTable is NULL.
  @return                        What the module's entry point returns.
**/
extern "C" KRO_ENTRY_EXPORT
EFI_STATUS
EFIAPI
_ModuleEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (SystemTable == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  gImageHandle = ImageHandle;
  gST          = SystemTable;
  gBS          = SystemTable->BootServices;
  gRT          = SystemTable->RuntimeServices;

  return KRO_MODULE_ENTRY_POINT (ImageHandle, SystemTable);
}
