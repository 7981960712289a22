/** @file
  Simple file system protocol and the file protocol it opens (UEFI file
  access), with the file and file-system information types GetInfo
  returns.

  A volume's handle carries the simple file system protocol; OpenVolume
  gives the root directory as a file protocol instance, whose Open reaches
  files and directories below it by path ("\\" separates, a leading "\\"
  starts at the root).
**/
#ifndef KRO_PROTOCOL_SIMPLE_FILE_SYSTEM_H_
#define KRO_PROTOCOL_SIMPLE_FILE_SYSTEM_H_

#include <Uefi.h>

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID \
  { 0x964e5b22, 0x6459, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }

#define EFI_FILE_INFO_ID \
  { 0x09576e92, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }

#define EFI_FILE_SYSTEM_INFO_ID \
  { 0x09576e93, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION  0x00010000
#define EFI_FILE_PROTOCOL_REVISION                0x00010000
#define EFI_FILE_PROTOCOL_REVISION2               0x00020000

//
// Open modes: read, read and write, or read, write and create.
//
#define EFI_FILE_MODE_READ    0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE   0x0000000000000002ULL
#define EFI_FILE_MODE_CREATE  0x8000000000000000ULL

//
// File attributes.
//
#define EFI_FILE_READ_ONLY   0x0000000000000001ULL
#define EFI_FILE_HIDDEN      0x0000000000000002ULL
#define EFI_FILE_SYSTEM      0x0000000000000004ULL
#define EFI_FILE_RESERVED    0x0000000000000008ULL
#define EFI_FILE_DIRECTORY   0x0000000000000010ULL
#define EFI_FILE_ARCHIVE     0x0000000000000020ULL
#define EFI_FILE_VALID_ATTR  0x0000000000000037ULL

typedef struct _EFI_FILE_PROTOCOL               EFI_FILE_PROTOCOL;
typedef struct _EFI_SIMPLE_FILE_SYSTEM_PROTOCOL EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef EFI_FILE_PROTOCOL                       *EFI_FILE_HANDLE;

/// Asynchronous request of the revision-2 calls.
typedef struct {
  EFI_EVENT   Event;
  EFI_STATUS  Status;
  UINTN       BufferSize;
  VOID        *Buffer;
} EFI_FILE_IO_TOKEN;

typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(
  IN  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *This,
  OUT EFI_FILE_PROTOCOL                **Root
  );

struct _EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64                                       Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME  OpenVolume;
};

typedef EFI_STATUS (EFIAPI *EFI_FILE_OPEN)(
  IN  EFI_FILE_PROTOCOL  *This,
  OUT EFI_FILE_PROTOCOL  **NewHandle,
  IN  CHAR16             *FileName,
  IN  UINT64             OpenMode,
  IN  UINT64             Attributes
  );
typedef EFI_STATUS (EFIAPI *EFI_FILE_CLOSE)(IN EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_FILE_DELETE)(IN EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_FILE_READ)(
  IN     EFI_FILE_PROTOCOL  *This,
  IN OUT UINTN              *BufferSize,
  OUT    VOID               *Buffer
  );
typedef EFI_STATUS (EFIAPI *EFI_FILE_WRITE)(
  IN     EFI_FILE_PROTOCOL  *This,
  IN OUT UINTN              *BufferSize,
  IN     VOID               *Buffer
  );
typedef EFI_STATUS (EFIAPI *EFI_FILE_GET_POSITION)(IN EFI_FILE_PROTOCOL *This, OUT UINT64 *Position);
typedef EFI_STATUS (EFIAPI *EFI_FILE_SET_POSITION)(IN EFI_FILE_PROTOCOL *This, IN UINT64 Position);
typedef EFI_STATUS (EFIAPI *EFI_FILE_GET_INFO)(
  IN     EFI_FILE_PROTOCOL  *This,
  IN     EFI_GUID           *InformationType,
  IN OUT UINTN              *BufferSize,
  OUT    VOID               *Buffer
  );
typedef EFI_STATUS (EFIAPI *EFI_FILE_SET_INFO)(
  IN EFI_FILE_PROTOCOL  *This,
  IN EFI_GUID           *InformationType,
  IN UINTN              BufferSize,
  IN VOID               *Buffer
  );
typedef EFI_STATUS (EFIAPI *EFI_FILE_FLUSH)(IN EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_FILE_OPEN_EX)(
  IN     EFI_FILE_PROTOCOL  *This,
  OUT    EFI_FILE_PROTOCOL  **NewHandle,
  IN     CHAR16             *FileName,
  IN     UINT64             OpenMode,
  IN     UINT64             Attributes,
  IN OUT EFI_FILE_IO_TOKEN  *Token
  );
typedef EFI_STATUS (EFIAPI *EFI_FILE_READ_EX)(IN EFI_FILE_PROTOCOL *This, IN OUT EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_FILE_WRITE_EX)(IN EFI_FILE_PROTOCOL *This, IN OUT EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_FILE_FLUSH_EX)(IN EFI_FILE_PROTOCOL *This, IN OUT EFI_FILE_IO_TOKEN *Token);

/// An open file or directory. The last four members exist from
/// revision 2 on; a caller checks Revision before it uses them.
struct _EFI_FILE_PROTOCOL {
  UINT64                 Revision;
  EFI_FILE_OPEN          Open;
  EFI_FILE_CLOSE         Close;
  EFI_FILE_DELETE        Delete;
  EFI_FILE_READ          Read;
  EFI_FILE_WRITE         Write;
  EFI_FILE_GET_POSITION  GetPosition;
  EFI_FILE_SET_POSITION  SetPosition;
  EFI_FILE_GET_INFO      GetInfo;
  EFI_FILE_SET_INFO      SetInfo;
  EFI_FILE_FLUSH         Flush;
  EFI_FILE_OPEN_EX       OpenEx;
  EFI_FILE_READ_EX       ReadEx;
  EFI_FILE_WRITE_EX      WriteEx;
  EFI_FILE_FLUSH_EX      FlushEx;
};

#pragma pack(push, 8)

/// GetInfo with EFI_FILE_INFO_ID: Size counts the whole structure with the
/// name and its NUL.
typedef struct {
  UINT64    Size;
  UINT64    FileSize;
  UINT64    PhysicalSize;
  EFI_TIME  CreateTime;
  EFI_TIME  LastAccessTime;
  EFI_TIME  ModificationTime;
  UINT64    Attribute;
  CHAR16    FileName[1];
} EFI_FILE_INFO;

/// GetInfo with EFI_FILE_SYSTEM_INFO_ID.
typedef struct {
  UINT64   Size;
  BOOLEAN  ReadOnly;
  UINT64   VolumeSize;
  UINT64   FreeSpace;
  UINT32   BlockSize;
  CHAR16   VolumeLabel[1];
} EFI_FILE_SYSTEM_INFO;

#pragma pack(pop)

/// Bytes of EFI_FILE_INFO before the name.
#define SIZE_OF_EFI_FILE_INFO         OFFSET_OF (EFI_FILE_INFO, FileName)
#define SIZE_OF_EFI_FILE_SYSTEM_INFO  OFFSET_OF (EFI_FILE_SYSTEM_INFO, VolumeLabel)

STATIC_ASSERT (OFFSET_OF (EFI_FILE_INFO, FileName) == 0x50, "file information layout");
STATIC_ASSERT (OFFSET_OF (EFI_FILE_SYSTEM_INFO, VolumeLabel) == 0x24, "file system information layout");
STATIC_ASSERT (OFFSET_OF (EFI_FILE_PROTOCOL, FlushEx) == 0x70, "file protocol layout");

inline EFI_GUID  gEfiSimpleFileSystemProtocolGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
inline EFI_GUID  gEfiFileInfoGuid                 = EFI_FILE_INFO_ID;
inline EFI_GUID  gEfiFileSystemInfoGuid           = EFI_FILE_SYSTEM_INFO_ID;

#endif
