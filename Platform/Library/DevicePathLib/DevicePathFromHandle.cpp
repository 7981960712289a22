/** @file
  Device path operations that need boot services: the device path of a
  handle and file paths below a device.
**/
#include <Uefi.h>
#include <Library/DevicePathLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include "DevicePathInternal.h"

/**
  @return the device path protocol interface of Handle, or NULL when the
          handle has none.
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
DevicePathFromHandle (
  IN EFI_HANDLE  Handle
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  EFI_STATUS                Status;

  DevicePath = NULL;
  Status     = gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
  if (EFI_ERROR (Status)) {
    DevicePath = NULL;
  }

  return DevicePath;
}

/**
  @return a new path: the device path of Device (if any) followed by a file
          path node for FileName; NULL for a NULL FileName or no memory.
**/
EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
FileDevicePath (
  IN EFI_HANDLE    Device OPTIONAL,
  IN CONST CHAR16  *FileName
  )
{
  UINTN                     Size;
  FILEPATH_DEVICE_PATH      *FilePath;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  EFI_DEVICE_PATH_PROTOCOL  *FileDevicePathNode;

  if (FileName == NULL) {
    return NULL;
  }

  Size = (DpStrLen (FileName) + 1) * sizeof (CHAR16);
  if (Size + SIZE_OF_FILEPATH_DEVICE_PATH > MAX_UINT16) {
    return NULL;
  }

  FileDevicePathNode = (EFI_DEVICE_PATH_PROTOCOL *)AllocateZeroPool (Size + SIZE_OF_FILEPATH_DEVICE_PATH + END_DEVICE_PATH_LENGTH);
  if (FileDevicePathNode == NULL) {
    return NULL;
  }

  FilePath                  = (FILEPATH_DEVICE_PATH *)FileDevicePathNode;
  FilePath->Header.Type     = MEDIA_DEVICE_PATH;
  FilePath->Header.SubType  = MEDIA_FILEPATH_DP;
  CopyMem ((UINT8 *)FilePath + SIZE_OF_FILEPATH_DEVICE_PATH, FileName, Size);
  SetDevicePathNodeLength (&FilePath->Header, Size + SIZE_OF_FILEPATH_DEVICE_PATH);
  SetDevicePathEndNode (NextDevicePathNode (&FilePath->Header));

  DevicePath = NULL;
  if (Device != NULL) {
    DevicePath = DevicePathFromHandle (Device);
  }

  DevicePath = AppendDevicePath (DevicePath, FileDevicePathNode);
  FreePool (FileDevicePathNode);
  return DevicePath;
}
