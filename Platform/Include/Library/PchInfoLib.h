/** @file
  PCH information: the name of the PCH SKU (from the device ID of the LPC
  bridge at bus 0, device 31, function 0) and of its stepping (the LPC
  bridge's revision ID).
**/
#ifndef KRO_LIBRARY_PCH_INFO_LIB_H_
#define KRO_LIBRARY_PCH_INFO_LIB_H_

#include <Uefi.h>

/// Size of the buffers the names are usually fetched into.
#define PCH_INFO_NAME_SIZE  32

/**
  Copies the SKU name of a PCH, "<model> - <variant>", NUL-terminated.

  @param[in]  LpcDeviceId  Device ID of the LPC bridge.
  @param[out] Buffer       Receives the name.
  @param[in]  BufferSize   Size of Buffer in bytes.

  @retval EFI_SUCCESS            The name is in Buffer.
  @retval EFI_UNSUPPORTED        Not a known PCH.
  @retval EFI_BUFFER_TOO_SMALL   The name and its NUL do not fit.
  @retval EFI_INVALID_PARAMETER  Buffer is NULL.
**/
EFI_STATUS
EFIAPI
PchGetSkuStr (
  IN  UINT16  LpcDeviceId,
  OUT CHAR8   *Buffer,
  IN  UINTN   BufferSize
  );

/**
  Copies the name of a PCH stepping ("B1", ...), NUL-terminated.

  @param[in]  Stepping    Revision ID of the LPC bridge.
  @param[out] Buffer      Receives the name.
  @param[in]  BufferSize  Size of Buffer in bytes.

  @retval EFI_SUCCESS            The name is in Buffer.
  @retval EFI_UNSUPPORTED        Not a known stepping.
  @retval EFI_BUFFER_TOO_SMALL   The name and its NUL do not fit.
  @retval EFI_INVALID_PARAMETER  Buffer is NULL.
**/
EFI_STATUS
EFIAPI
PchGetSteppingStr (
  IN  UINT8  Stepping,
  OUT CHAR8  *Buffer,
  IN  UINTN  BufferSize
  );

#endif
