/** @file
  Loaded image protocol: what the core knows of a loaded image, installed
  on every image handle, and the loaded image device path protocol.
**/
#ifndef KRO_PROTOCOL_LOADED_IMAGE_H_
#define KRO_PROTOCOL_LOADED_IMAGE_H_

#include <Uefi.h>

#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
  { 0x5B1B31A1, 0x9562, 0x11d2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
#define EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID \
  { 0xbc62157e, 0x3e33, 0x4fec, { 0x99, 0x20, 0x2d, 0x3b, 0x36, 0xd7, 0x50, 0xdf } }

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION  0x1000
/* The information revision is the same value as the protocol revision, 0x1000. */
#define EFI_LOADED_IMAGE_INFORMATION_REVISION  EFI_LOADED_IMAGE_PROTOCOL_REVISION

typedef struct {
  UINT32                    Revision;
  EFI_HANDLE                ParentHandle;
  EFI_SYSTEM_TABLE          *SystemTable;
  EFI_HANDLE                DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL  *FilePath;
  VOID                      *Reserved;
  /* LoadOptionsSize is the byte count of the buffer at LoadOptions. */
  UINT32                    LoadOptionsSize;
  VOID                      *LoadOptions;
  VOID                      *ImageBase;
  UINT64                    ImageSize;
  EFI_MEMORY_TYPE           ImageCodeType;
  EFI_MEMORY_TYPE           ImageDataType;
  EFI_IMAGE_UNLOAD          Unload;
} EFI_LOADED_IMAGE_PROTOCOL;

/* With 8-byte pointers and 4-byte enums: Revision sits at 0 and is padded to 8, the next five
   pointers fill 8 to 47, LoadOptionsSize at 48 is padded to 56 for LoadOptions, so ImageBase lands
   at 64; ImageSize is at 72, the two memory types at 80 and 84, and Unload at 88. These assertions
   hold only where pointers are 8 bytes wide. */
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "loaded image layout");
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88, "loaded image layout");

extern EFI_GUID  gEfiLoadedImageProtocolGuid;
extern EFI_GUID  gEfiLoadedImageDevicePathProtocolGuid;

#endif
