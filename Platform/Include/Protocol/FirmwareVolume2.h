/** @file
  Firmware volume 2 protocol: file-level access to one firmware volume
  (PI DXE), in the PI member order.
**/
#ifndef KRO_PROTOCOL_FIRMWARE_VOLUME2_H_
#define KRO_PROTOCOL_FIRMWARE_VOLUME2_H_

#include <Uefi.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>

#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID \
  { 0x220e73b6, 0x6bdb, 0x4413, { 0x84, 0x05, 0xb9, 0x74, 0xb1, 0x08, 0x61, 0x9a } }

typedef struct _EFI_FIRMWARE_VOLUME2_PROTOCOL EFI_FIRMWARE_VOLUME2_PROTOCOL;

//
// Volume attributes (GetVolumeAttributes / SetVolumeAttributes).
//
typedef UINT64 EFI_FV_ATTRIBUTES;

#define EFI_FV2_READ_DISABLE_CAP       0x0000000000000001ULL
#define EFI_FV2_READ_ENABLE_CAP        0x0000000000000002ULL
#define EFI_FV2_READ_STATUS            0x0000000000000004ULL
#define EFI_FV2_WRITE_DISABLE_CAP      0x0000000000000008ULL
#define EFI_FV2_WRITE_ENABLE_CAP       0x0000000000000010ULL
#define EFI_FV2_WRITE_STATUS           0x0000000000000020ULL
#define EFI_FV2_LOCK_CAP               0x0000000000000040ULL
#define EFI_FV2_LOCK_STATUS            0x0000000000000080ULL
#define EFI_FV2_WRITE_POLICY_RELIABLE  0x0000000000000100ULL
#define EFI_FV2_READ_LOCK_CAP          0x0000000000001000ULL
#define EFI_FV2_READ_LOCK_STATUS       0x0000000000002000ULL
#define EFI_FV2_WRITE_LOCK_CAP         0x0000000000004000ULL
#define EFI_FV2_WRITE_LOCK_STATUS      0x0000000000008000ULL
#define EFI_FV2_ALIGNMENT              0x00000000001F0000ULL

//
// File attributes reported by ReadFile / GetNextFile.
//
typedef UINT32 EFI_FV_FILE_ATTRIBUTES;

#define EFI_FV_FILE_ATTRIB_ALIGNMENT      0x0000001F
#define EFI_FV_FILE_ATTRIB_FIXED          0x00000100
#define EFI_FV_FILE_ATTRIB_MEMORY_MAPPED  0x00000200

typedef UINT32 EFI_FV_WRITE_POLICY;

#define EFI_FV_UNRELIABLE_WRITE  0x00000000
#define EFI_FV_RELIABLE_WRITE    0x00000001

typedef struct {
  EFI_GUID                *NameGuid;
  EFI_FV_FILETYPE         Type;
  EFI_FV_FILE_ATTRIBUTES  FileAttributes;
  VOID                    *Buffer;
  UINT32                  BufferSize;
} EFI_FV_WRITE_FILE_DATA;

typedef
EFI_STATUS
(EFIAPI *EFI_FV_GET_ATTRIBUTES)(
  IN  CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  OUT EFI_FV_ATTRIBUTES                    *FvAttributes
  );

typedef
EFI_STATUS
(EFIAPI *EFI_FV_SET_ATTRIBUTES)(
  IN     CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  IN OUT EFI_FV_ATTRIBUTES                    *FvAttributes
  );

/**
  Reads a whole file (the data after the file header).

  Buffer NULL: only the size, type and attributes are returned. *Buffer NULL:
  the volume allocates a pool buffer that the caller frees. Otherwise
  *BufferSize is the caller buffer's size; a smaller buffer is filled and the
  call returns EFI_WARN_BUFFER_TOO_SMALL. On return *BufferSize is the size
  of the file data.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_FV_READ_FILE)(
  IN     CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  IN     CONST EFI_GUID                       *NameGuid,
  IN OUT VOID                                 **Buffer,
  IN OUT UINTN                                *BufferSize,
  OUT    EFI_FV_FILETYPE                      *FoundType,
  OUT    EFI_FV_FILE_ATTRIBUTES               *FileAttributes,
  OUT    UINT32                               *AuthenticationStatus
  );

/**
  Reads the data of one section (without its header) of a file; instance 0
  is the first section of that type, encapsulated sections included. Buffer
  rules as for ReadFile.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_FV_READ_SECTION)(
  IN     CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  IN     CONST EFI_GUID                       *NameGuid,
  IN     EFI_SECTION_TYPE                     SectionType,
  IN     UINTN                                SectionInstance,
  IN OUT VOID                                 **Buffer,
  IN OUT UINTN                                *BufferSize,
  OUT    UINT32                               *AuthenticationStatus
  );

typedef
EFI_STATUS
(EFIAPI *EFI_FV_WRITE_FILE)(
  IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  IN UINT32                               NumberOfFiles,
  IN EFI_FV_WRITE_POLICY                  WritePolicy,
  IN EFI_FV_WRITE_FILE_DATA               *FileData
  );

/**
  Enumerates the files of a type (EFI_FV_FILETYPE_ALL: every type). Key is
  a KeySize buffer, zeroed before the first call. *FileType is updated to the
  type of the file found; *Size is the size of the file data.
**/
typedef
EFI_STATUS
(EFIAPI *EFI_FV_GET_NEXT_FILE)(
  IN     CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  IN OUT VOID                                 *Key,
  IN OUT EFI_FV_FILETYPE                      *FileType,
  OUT    EFI_GUID                             *NameGuid,
  OUT    EFI_FV_FILE_ATTRIBUTES               *Attributes,
  OUT    UINTN                                *Size
  );

typedef
EFI_STATUS
(EFIAPI *EFI_FV_GET_INFO)(
  IN     CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  IN     CONST EFI_GUID                       *InformationType,
  IN OUT UINTN                                *BufferSize,
  OUT    VOID                                 *Buffer
  );

typedef
EFI_STATUS
(EFIAPI *EFI_FV_SET_INFO)(
  IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL  *This,
  IN CONST EFI_GUID                       *InformationType,
  IN UINTN                                BufferSize,
  IN CONST VOID                           *Buffer
  );

struct _EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES  GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES  SetVolumeAttributes;
  EFI_FV_READ_FILE       ReadFile;
  EFI_FV_READ_SECTION    ReadSection;
  EFI_FV_WRITE_FILE      WriteFile;
  EFI_FV_GET_NEXT_FILE   GetNextFile;
  UINT32                 KeySize;
  EFI_HANDLE             ParentHandle;
  EFI_FV_GET_INFO        GetInfo;
  EFI_FV_SET_INFO        SetInfo;
};

static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48, "FV2 protocol layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME2_PROTOCOL, GetInfo) == 64, "FV2 protocol layout");

extern EFI_GUID  gEfiFirmwareVolume2ProtocolGuid;

#endif
