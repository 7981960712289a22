/** @file
  PI firmware volume layout: the volume header with its block map, the
  extended header and the volume attributes.
**/
#ifndef KRO_PI_FIRMWARE_VOLUME_H_
#define KRO_PI_FIRMWARE_VOLUME_H_

#include <Uefi/UefiBaseType.h>

//
// Attributes of a volume as a block device (EFI_FIRMWARE_VOLUME_HEADER.Attributes).
//
typedef UINT32 EFI_FVB_ATTRIBUTES_2;

#define EFI_FVB2_READ_DISABLED_CAP   0x00000001
#define EFI_FVB2_READ_ENABLED_CAP    0x00000002
#define EFI_FVB2_READ_STATUS         0x00000004
#define EFI_FVB2_WRITE_DISABLED_CAP  0x00000008
#define EFI_FVB2_WRITE_ENABLED_CAP   0x00000010
#define EFI_FVB2_WRITE_STATUS        0x00000020
#define EFI_FVB2_LOCK_CAP            0x00000040
#define EFI_FVB2_LOCK_STATUS         0x00000080
#define EFI_FVB2_STICKY_WRITE        0x00000200
#define EFI_FVB2_MEMORY_MAPPED       0x00000400
#define EFI_FVB2_ERASE_POLARITY      0x00000800
#define EFI_FVB2_READ_LOCK_CAP       0x00001000
#define EFI_FVB2_READ_LOCK_STATUS    0x00002000
#define EFI_FVB2_WRITE_LOCK_CAP      0x00004000
#define EFI_FVB2_WRITE_LOCK_STATUS   0x00008000
#define EFI_FVB2_ALIGNMENT           0x001F0000
#define EFI_FVB2_ALIGNMENT_8         0x00030000
#define EFI_FVB2_ALIGNMENT_4K        0x000C0000
#define EFI_FVB2_WEAK_ALIGNMENT      0x80000000

typedef struct {
  UINT32  NumBlocks;
  UINT32  Length;
} EFI_FV_BLOCK_MAP_ENTRY;

#define EFI_FVH_SIGNATURE  SIGNATURE_32 ('_', 'F', 'V', 'H')
#define EFI_FVH_REVISION   0x02

//
// The header at the start of every volume. HeaderLength covers the block
// map (terminated by a {0, 0} entry); the 16-bit sum of the header is 0.
//
typedef struct {
  UINT8                   ZeroVector[16];
  EFI_GUID                FileSystemGuid;
  UINT64                  FvLength;
  UINT32                  Signature;
  EFI_FVB_ATTRIBUTES_2    Attributes;
  UINT16                  HeaderLength;
  UINT16                  Checksum;
  UINT16                  ExtHeaderOffset;
  UINT8                   Reserved[1];
  UINT8                   Revision;
  EFI_FV_BLOCK_MAP_ENTRY  BlockMap[1];
} EFI_FIRMWARE_VOLUME_HEADER;

static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40, "volume header layout");
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56, "volume header layout");

//
// Optional extended header, found at ExtHeaderOffset from the volume start.
//
typedef struct {
  EFI_GUID  FvName;
  UINT32    ExtHeaderSize;
} EFI_FIRMWARE_VOLUME_EXT_HEADER;

typedef struct {
  UINT16  ExtEntrySize;
  UINT16  ExtEntryType;
} EFI_FIRMWARE_VOLUME_EXT_ENTRY;

#define EFI_FV_EXT_TYPE_OEM_TYPE  0x01
#define EFI_FV_EXT_TYPE_GUID_TYPE 0x02
#define EFI_FV_EXT_TYPE_USED_SIZE_TYPE 0x03

//
// File systems a volume can carry.
//
#define EFI_FIRMWARE_FILE_SYSTEM2_GUID \
  { 0x8c8ce578, 0x8a3d, 0x4f1c, { 0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3 } }
#define EFI_FIRMWARE_FILE_SYSTEM3_GUID \
  { 0x5473c07a, 0x3dcb, 0x4dca, { 0xbd, 0x6f, 0x1e, 0x96, 0x89, 0xe7, 0x34, 0x9a } }

extern EFI_GUID  gEfiFirmwareFileSystem2Guid;
extern EFI_GUID  gEfiFirmwareFileSystem3Guid;

#endif
