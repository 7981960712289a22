/** @file
  Block I/O protocol (UEFI revision 3 layout): block reads
  and writes of a mass-storage device and its media description.
**/
#ifndef KRO_PROTOCOL_BLOCK_IO_H_
#define KRO_PROTOCOL_BLOCK_IO_H_

#include <Uefi.h>

#define EFI_BLOCK_IO_PROTOCOL_GUID \
  { 0x964e5b21, 0x6459, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }

/* The upper 16 bits give 2 and the lower 16 bits give 0x1F (31). This revision makes the last
   three media fields meaningful. */
#define EFI_BLOCK_IO_PROTOCOL_REVISION3  0x0002001f

typedef struct _EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO_PROTOCOL;

/* LastBlock is the index of the last block, not a block count. For example, LastBlock 1023 with
   BlockSize 512 gives (1023 + 1) * 512 = 524288 bytes. */
typedef struct {
  UINT32     MediaId;
  BOOLEAN    RemovableMedia;
  BOOLEAN    MediaPresent;
  BOOLEAN    LogicalPartition;
  BOOLEAN    ReadOnly;
  BOOLEAN    WriteCaching;
  UINT32     BlockSize;
  UINT32     IoAlign;
  EFI_LBA    LastBlock;
  EFI_LBA    LowestAlignedLba;
  UINT32     LogicalBlocksPerPhysicalBlock;
  UINT32     OptimalTransferLengthGranularity;
} EFI_BLOCK_IO_MEDIA;

typedef EFI_STATUS (EFIAPI *EFI_BLOCK_RESET)(
  IN EFI_BLOCK_IO_PROTOCOL  *This,
  IN BOOLEAN                ExtendedVerification
  );
/* MediaId must match Media->MediaId, and BufferSize should be a multiple of BlockSize. */
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_READ)(
  IN  EFI_BLOCK_IO_PROTOCOL  *This,
  IN  UINT32                 MediaId,
  IN  EFI_LBA                Lba,
  IN  UINTN                  BufferSize,
  OUT VOID                   *Buffer
  );
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_WRITE)(
  IN EFI_BLOCK_IO_PROTOCOL  *This,
  IN UINT32                 MediaId,
  IN EFI_LBA                Lba,
  IN UINTN                  BufferSize,
  IN VOID                   *Buffer
  );
typedef EFI_STATUS (EFIAPI *EFI_BLOCK_FLUSH)(
  IN EFI_BLOCK_IO_PROTOCOL  *This
  );

struct _EFI_BLOCK_IO_PROTOCOL {
  UINT64                Revision;
  EFI_BLOCK_IO_MEDIA    *Media;
  EFI_BLOCK_RESET       Reset;
  EFI_BLOCK_READ        ReadBlocks;
  EFI_BLOCK_WRITE       WriteBlocks;
  EFI_BLOCK_FLUSH       FlushBlocks;
};

/* An inline variable, so there is one definition across all translation units. */
inline EFI_GUID  gEfiBlockIoProtocolGuid = EFI_BLOCK_IO_PROTOCOL_GUID;

#endif
