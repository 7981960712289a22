/** @file
  EFI_HII_DATABASE_PROTOCOL: the firmware's database of HII package lists
  (forms, strings, fonts, images). A package list added with NewPackageList
  is known by its EFI_HII_HANDLE until RemovePackageList.
**/
#ifndef KRO_PROTOCOL_HII_DATABASE_H_
#define KRO_PROTOCOL_HII_DATABASE_H_

#include <Uefi.h>
#include <Uefi/UefiHii.h>

#define EFI_HII_DATABASE_PROTOCOL_GUID \
  { 0xEF9FC172, 0xA1B2, 0x4693, { 0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42 } }

typedef struct _EFI_HII_DATABASE_PROTOCOL EFI_HII_DATABASE_PROTOCOL;

typedef UINTN  EFI_HII_DATABASE_NOTIFY_TYPE;

#define EFI_HII_DATABASE_NOTIFY_NEW_PACK     0x00000001
#define EFI_HII_DATABASE_NOTIFY_REMOVE_PACK  0x00000002
#define EFI_HII_DATABASE_NOTIFY_EXPORT_PACK  0x00000004
#define EFI_HII_DATABASE_NOTIFY_ADD_PACK     0x00000008

typedef
EFI_STATUS
(EFIAPI *EFI_HII_DATABASE_NOTIFY)(
  IN UINT8                         PackageType,
  IN CONST EFI_GUID                *PackageGuid,
  IN CONST EFI_HII_PACKAGE_HEADER  *Package,
  IN EFI_HII_HANDLE                Handle,
  IN EFI_HII_DATABASE_NOTIFY_TYPE  NotifyType
  );

/**
  Adds a package list (header followed by its packages).

  @retval EFI_SUCCESS            *Handle names the new list.
  @retval EFI_INVALID_PARAMETER  PackageList or Handle is NULL, or the
                                 list's GUID is already in the database.
  @retval EFI_OUT_OF_RESOURCES   No room for the list.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_HII_DATABASE_NEW_PACK)(
  IN  CONST EFI_HII_DATABASE_PROTOCOL    *This,
  IN  CONST EFI_HII_PACKAGE_LIST_HEADER  *PackageList,
  IN  EFI_HANDLE                         DriverHandle  OPTIONAL,
  OUT EFI_HII_HANDLE                     *Handle
  );

/** @retval EFI_NOT_FOUND  Handle names no list of the database. */
typedef
EFI_STATUS
(EFIAPI *EFI_HII_DATABASE_REMOVE_PACK)(
  IN CONST EFI_HII_DATABASE_PROTOCOL  *This,
  IN EFI_HII_HANDLE                   Handle
  );

typedef
EFI_STATUS
(EFIAPI *EFI_HII_DATABASE_UPDATE_PACK)(
  IN CONST EFI_HII_DATABASE_PROTOCOL    *This,
  IN EFI_HII_HANDLE                     Handle,
  IN CONST EFI_HII_PACKAGE_LIST_HEADER  *PackageList
  );

/**
  Handles of the lists that hold a package of PackageType (every list for
  EFI_HII_PACKAGE_TYPE_ALL; for EFI_HII_PACKAGE_TYPE_GUID, a GUID package
  of PackageGuid).

  @retval EFI_SUCCESS            Handle holds *HandleBufferLength bytes.
  @retval EFI_BUFFER_TOO_SMALL   *HandleBufferLength is set to the size needed.
  @retval EFI_NOT_FOUND          No list matches.
  @retval EFI_INVALID_PARAMETER  HandleBufferLength is NULL; Handle is NULL
                                 with a non-zero length; PackageGuid is NULL
                                 for the GUID type or given for another type.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_HII_DATABASE_LIST_PACKS)(
  IN     CONST EFI_HII_DATABASE_PROTOCOL  *This,
  IN     UINT8                            PackageType,
  IN     CONST EFI_GUID                   *PackageGuid,
  IN OUT UINTN                            *HandleBufferLength,
  OUT    EFI_HII_HANDLE                   *Handle
  );

/**
  Copies one list (Handle) or all lists (Handle NULL) into Buffer, each as
  a package list header followed by its packages.

  @retval EFI_SUCCESS            *BufferSize bytes were written.
  @retval EFI_BUFFER_TOO_SMALL   *BufferSize is set to the size needed.
  @retval EFI_NOT_FOUND          Handle names no list.
  @retval EFI_INVALID_PARAMETER  BufferSize is NULL, or Buffer is NULL with
                                 a non-zero *BufferSize.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_HII_DATABASE_EXPORT_PACKS)(
  IN     CONST EFI_HII_DATABASE_PROTOCOL  *This,
  IN     EFI_HII_HANDLE                   Handle,
  IN OUT UINTN                            *BufferSize,
  OUT    EFI_HII_PACKAGE_LIST_HEADER      *Buffer
  );

typedef
EFI_STATUS
(EFIAPI *EFI_HII_DATABASE_REGISTER_NOTIFY)(
  IN  CONST EFI_HII_DATABASE_PROTOCOL  *This,
  IN  UINT8                            PackageType,
  IN  CONST EFI_GUID                   *PackageGuid,
  IN  EFI_HII_DATABASE_NOTIFY          PackageNotifyFn,
  IN  EFI_HII_DATABASE_NOTIFY_TYPE     NotifyType,
  OUT EFI_HANDLE                       *NotifyHandle
  );

typedef
EFI_STATUS
(EFIAPI *EFI_HII_DATABASE_UNREGISTER_NOTIFY)(
  IN CONST EFI_HII_DATABASE_PROTOCOL  *This,
  IN EFI_HANDLE                       NotificationHandle
  );

typedef
EFI_STATUS
(EFIAPI *EFI_HII_FIND_KEYBOARD_LAYOUTS)(
  IN     CONST EFI_HII_DATABASE_PROTOCOL  *This,
  IN OUT UINT16                           *KeyGuidBufferLength,
  OUT    EFI_GUID                         *KeyGuidBuffer
  );

typedef
EFI_STATUS
(EFIAPI *EFI_HII_GET_KEYBOARD_LAYOUT)(
  IN     CONST EFI_HII_DATABASE_PROTOCOL  *This,
  IN     CONST EFI_GUID                   *KeyGuid,
  IN OUT UINT16                           *KeyboardLayoutLength,
  OUT    VOID                             *KeyboardLayout
  );

typedef
EFI_STATUS
(EFIAPI *EFI_HII_SET_KEYBOARD_LAYOUT)(
  IN CONST EFI_HII_DATABASE_PROTOCOL  *This,
  IN CONST EFI_GUID                   *KeyGuid
  );

/**
  The driver handle a list was added with.

  @retval EFI_NOT_FOUND          PackageListHandle names no list.
  @retval EFI_INVALID_PARAMETER  DriverHandle is NULL.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_HII_DATABASE_GET_PACK_HANDLE)(
  IN  CONST EFI_HII_DATABASE_PROTOCOL  *This,
  IN  EFI_HII_HANDLE                   PackageListHandle,
  OUT EFI_HANDLE                       *DriverHandle
  );

struct _EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK           NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK        RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK        UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS         ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS       ExportPackageLists;
  EFI_HII_DATABASE_REGISTER_NOTIFY    RegisterPackageNotify;
  EFI_HII_DATABASE_UNREGISTER_NOTIFY  UnregisterPackageNotify;
  EFI_HII_FIND_KEYBOARD_LAYOUTS       FindKeyboardLayouts;
  EFI_HII_GET_KEYBOARD_LAYOUT         GetKeyboardLayout;
  EFI_HII_SET_KEYBOARD_LAYOUT         SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE    GetPackageListHandle;
};

inline EFI_GUID  gEfiHiiDatabaseProtocolGuid = EFI_HII_DATABASE_PROTOCOL_GUID;

#endif
