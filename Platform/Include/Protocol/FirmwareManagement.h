/** @file
  Firmware management protocol (as the UEFI standard defines it): the
  firmware images of a device, their versions and their update.
**/
#ifndef KRO_PROTOCOL_FIRMWARE_MANAGEMENT_H_
#define KRO_PROTOCOL_FIRMWARE_MANAGEMENT_H_

#include <Uefi.h>

#define EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID \
  { 0x86C77A67, 0x0B97, 0x4633, { 0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7 } }

/// Descriptor layout version this header describes.
#define EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION  4

// Only the bits set in a descriptor's AttributesSupported are meaningful in its AttributesSetting.
#define IMAGE_ATTRIBUTE_IMAGE_UPDATABLE  0x0000000000000001ULL
#define IMAGE_ATTRIBUTE_RESET_REQUIRED   0x0000000000000002ULL
#define IMAGE_ATTRIBUTE_IN_USE           0x0000000000000008ULL

typedef struct _EFI_FIRMWARE_MANAGEMENT_PROTOCOL EFI_FIRMWARE_MANAGEMENT_PROTOCOL;

// Dependencies is a variable-length byte expression, and the [1] only stands in for its first
// byte.
typedef struct {
  UINT8    Dependencies[1];
} EFI_FIRMWARE_IMAGE_DEP;

// Callers step through the array returned by GetImageInfo using the DescriptorSize it reports, not
// sizeof, because a producer's descriptor may be larger. ImageIndex counts from 1. An update whose
// version is below LowestSupportedImageVersion is refused. LastAttemptVersion and
// LastAttemptStatus record the latest update attempt.
typedef struct {
  UINT8                     ImageIndex;
  EFI_GUID                  ImageTypeId;
  UINT64                    ImageId;
  CHAR16                    *ImageIdName;
  UINT32                    Version;
  CHAR16                    *VersionName;
  UINTN                     Size;
  UINT64                    AttributesSupported;
  UINT64                    AttributesSetting;
  UINT64                    Compatibilities;
  UINT32                    LowestSupportedImageVersion;
  UINT32                    LastAttemptVersion;
  UINT32                    LastAttemptStatus;
  UINT64                    HardwareInstance;
  EFI_FIRMWARE_IMAGE_DEP    *Dependencies;
} EFI_FIRMWARE_IMAGE_DESCRIPTOR;

// Completion is the percentage done, from 1 to 100. An update's Progress callback is optional.
typedef EFI_STATUS (EFIAPI *EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS)(
  IN UINTN  Completion
  );

/**
  Descriptors of the device's images and the package version.

  @retval EFI_BUFFER_TOO_SMALL   *ImageInfoSize was too small; it now holds
                                 the size needed.
  @retval EFI_INVALID_PARAMETER  A required pointer is NULL.
**/
typedef EFI_STATUS (EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO)(
  IN EFI_FIRMWARE_MANAGEMENT_PROTOCOL   *This,
  IN OUT UINTN                          *ImageInfoSize,
  IN OUT EFI_FIRMWARE_IMAGE_DESCRIPTOR  *ImageInfo,
  OUT UINT32                            *DescriptorVersion,
  OUT UINT8                             *DescriptorCount,
  OUT UINTN                             *DescriptorSize,
  OUT UINT32                            *PackageVersion,
  OUT CHAR16                            **PackageVersionName
  );

// If *ImageSize is too small, the call returns EFI_BUFFER_TOO_SMALL and sets *ImageSize to the
// size needed, so a caller can query first and then allocate.
typedef EFI_STATUS (EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE)(
  IN EFI_FIRMWARE_MANAGEMENT_PROTOCOL  *This,
  IN UINT8                             ImageIndex,
  OUT VOID                             *Image,
  IN OUT UINTN                         *ImageSize
  );

// VendorCode and Progress may be NULL. When the update is aborted, *AbortReason may receive a pool
// string that the caller frees.
typedef EFI_STATUS (EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE)(
  IN EFI_FIRMWARE_MANAGEMENT_PROTOCOL               *This,
  IN UINT8                                          ImageIndex,
  IN CONST VOID                                     *Image,
  IN UINTN                                          ImageSize,
  IN CONST VOID                                     *VendorCode,
  IN EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS  Progress,
  OUT CHAR16                                        **AbortReason
  );

// The image is checked without being written. *ImageUpdatable reports whether SetImage would
// accept it for ImageIndex.
typedef EFI_STATUS (EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE)(
  IN EFI_FIRMWARE_MANAGEMENT_PROTOCOL  *This,
  IN UINT8                             ImageIndex,
  IN CONST VOID                        *Image,
  IN UINTN                             ImageSize,
  OUT UINT32                           *ImageUpdatable
  );

typedef EFI_STATUS (EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO)(
  IN EFI_FIRMWARE_MANAGEMENT_PROTOCOL  *This,
  OUT UINT32                           *PackageVersion,
  OUT CHAR16                           **PackageVersionName,
  OUT UINT32                           *PackageVersionNameMaxLen,
  OUT UINT64                           *AttributesSupported,
  OUT UINT64                           *AttributesSetting
  );

// This is the package-level counterpart of SetImage. It records a new PackageVersion and name, and
// whether it can is shown by the attributes GetPackageInfo returns.
typedef EFI_STATUS (EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO)(
  IN EFI_FIRMWARE_MANAGEMENT_PROTOCOL  *This,
  IN CONST VOID                        *Image,
  IN UINTN                             ImageSize,
  IN CONST VOID                        *VendorCode,
  IN UINT32                            PackageVersion,
  IN CONST CHAR16                      *PackageVersionName
  );

struct _EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO       GetImageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE            GetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_IMAGE            SetImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_CHECK_IMAGE          CheckImage;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_PACKAGE_INFO     GetPackageInfo;
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_SET_PACKAGE_INFO     SetPackageInfo;
};

extern EFI_GUID  gEfiFirmwareManagementProtocolGuid;

#endif
