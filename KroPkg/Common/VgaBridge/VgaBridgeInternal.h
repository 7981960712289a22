/** @file
  VgaBridge private declarations: the transfer channel in the top of the
  display controller's frame buffer, the push-file protocol on top of it,
  the hand-over slots, the logo cache and batched IPMI.

  Produces: VGA_TRANSMIT_PROTOCOL (gVgaTransmitProtocolGuid); record fields
            FastBootData, FastBootBit0..2, KestlHdBoot; PcdVgaMemBase (from
            the display controller's BAR0); the live debug log's
            MirrorAddress.
  Consumes: PLATFORM_HUB_PROTOCOL (record, GzipDecompress, EfiDecompress),
            the IPMI transport, PCI I/O of the display controller (1A03:2000),
            the VGA hand-back signal and the all-drivers-connected signal;
            PCDs PcdVgaMemBase, PcdVgaMemSize, PcdKroBootMode.
**/
#ifndef VGA_BRIDGE_INTERNAL_H_
#define VGA_BRIDGE_INTERNAL_H_

#include <PiDxe.h>
#include <PlatformHub.h>
#include <IpmiTransport.h>
#include <KroDebugLog.h>
#include <Protocol/VgaTransmit.h>
#include <Protocol/PciIo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

//
// Channel geometry: the 2 MiB at the top of the frame buffer hold the read
// area (BMC to firmware) and above it the write area (firmware to BMC); the
// hand-over slots sit 1 MiB below the read area, the debug-log mirror 2 MiB
// below it.
//
#define VGA_CHANNEL_SIZE         0x200000
#define VGA_AREA_SIZE            0x100000
#define VGA_SLOT_AREA_SIZE       0xA0
#define VGA_BUFFER_SIZE          0x200000   ///< RequestBuffer / ResponseBuffer
#define VGA_BATCH_AREA_OFFSET    0x100000   ///< upper half of both buffers
#define VGA_BATCH_AREA_SIZE      0x100000

//
// Frame layout.
//
#define VGA_FRAME_SIGNATURE      0x64616776  ///< "vgad"
#define VGA_FRAME_HEADER_SIZE    0x100
#define VGA_FRAME_PARAMS_OFFSET  0x20
#define VGA_FRAME_MAX_DATA       0xFFF00
#define VGA_FRAME_VERSION        1
#define VGA_FRAME_FLAG_DATA_CRC  BIT0

#pragma pack(push, 1)
typedef struct {
  UINT32    HeaderCrc32;   ///< CRC-32 of bytes 4..255
  UINT32    Signature;
  UINT16    Command;
  UINT16    Version;
  UINT32    Result;
  UINT32    Flags;
  UINT32    DataLength;
  UINT32    DataCrc32;
  UINT32    Reserved;
  UINT8     Params[VGA_TRANSMIT_PARAMS_SIZE];
} VGA_FRAME_HEADER;
#pragma pack(pop)

STATIC_ASSERT (sizeof (VGA_FRAME_HEADER) == VGA_FRAME_HEADER_SIZE, "frame header is 256 bytes");
STATIC_ASSERT (OFFSET_OF (VGA_FRAME_HEADER, Params) == VGA_FRAME_PARAMS_OFFSET, "Params at 0x20");

//
// Command codes.
//
#define VGA_CMD_UPDATE_INFO     1
#define VGA_CMD_DOWNLOAD        2
#define VGA_CMD_PUSH            3
#define VGA_CMD_QUERY           4
#define VGA_CMD_BATCH_IPMI      6
#define VGA_CMD_DIMM_INVENTORY  7
#define VGA_CMD_MIN             1
#define VGA_CMD_MAX             7

//
// Download results.
//
#define VGA_RESULT_OK          0
#define VGA_RESULT_NO_FILE     6
#define VGA_RESULT_LAST_CHUNK  20

#define VGA_FILE_NAME_SIZE        128   ///< commands 2 and 3
#define VGA_QUERY_NAME_SIZE       200   ///< command 4
#define VGA_DOWNLOAD_FIRST_CHUNK  0xFFEFC

//
// Hand-over slots.
//
#define VGA_SLOT_COUNT         5
#define VGA_SLOT_HEADER_SIZE   24    ///< Crc32, Magic, GUID
#define VGA_SLOT_FAST_BOOT     2
#define VGA_SLOT_KESTL_HDBOOT  3
#define VGA_KESTL_HDBOOT_REQUEST  0xD8F8B6B2

typedef struct {
  UINT32      Offset;
  UINT32      Size;
  UINT32      Magic;
  EFI_GUID    Guid;
} VGA_TEMP_SLOT;

//
// Logos.
//
#define VGA_LOGO_COUNT  3

typedef struct {
  UINT8    *Data;
  UINTN    Size;
} VGA_LOGO_CACHE_ENTRY;

//
// OEM trigger of one exchange: NetFn 0x36, command 0x04, sub-function 0x20.
//
#define VGA_TRIGGER_COMMAND      0x04
#define VGA_TRIGGER_SUBFUNCTION  0x20
#define VGA_TRIGGER_ATTEMPTS     5

#define VGA_VENDOR_ID  0x1A03
#define VGA_DEVICE_ID  0x2000

//
// Driver state (VgaBridge.cpp).
//
extern PLATFORM_HUB_DATA     *mPlatformHubData;
extern UINT8                 *mRequestBuffer;
extern UINT8                 *mResponseBuffer;
extern UINT64                mChannelBase;
extern BOOLEAN               mChannelReady;
extern VGA_LOGO_CACHE_ENTRY  mLogoCache[VGA_LOGO_COUNT];

/**
  Checks that the channel is open, logging when it is not.

  @retval TRUE   The channel is open.
  @retval FALSE  The channel is closed (the caller returns EFI_NOT_READY).
**/
BOOLEAN
VgaChannelIsReady (
  VOID
  );

/**
  Copies an ASCII name into a fixed field; a name that does not fit with
  its terminator leaves the field empty.
**/
VOID
VgaCopyName (
  OUT CHAR8        *Field,
  IN  UINTN        FieldSize,
  IN  CONST CHAR8  *Name
  );

//
// Protocol operations (one file per seam).
//
EFI_STATUS EFIAPI VgaTransact (IN UINT32 Command, IN VOID *ReqParams, IN UINT32 DataLength, IN VOID *Data, OUT VOID *RespParams, IN OUT UINT32 *RespDataSize OPTIONAL, OUT VOID *RespData, OUT UINT32 *Result);
EFI_STATUS EFIAPI VgaSendCommand (IN UINT32 Command, IN VOID *ReqParams, IN UINT32 DataLength, IN VOID *Data, OUT VOID *RespParams);
EFI_STATUS EFIAPI VgaDownloadFile (IN CHAR8 *FileName, OUT UINT32 *FileSize, OUT UINT8 **FileData, IN VGA_TRANSMIT_PROGRESS Progress OPTIONAL);
EFI_STATUS EFIAPI VgaPushFile (IN CHAR8 *FileName, IN UINT8 FileType, IN UINT32 FileSize, IN VOID *FileData);
EFI_STATUS EFIAPI VgaQueryFile (IN CHAR8 *FileName, OUT INT32 *Value);
EFI_STATUS EFIAPI VgaGetLogo (IN UINTN Index, OUT UINT8 **Data, OUT UINTN *Size);
EFI_STATUS EFIAPI VgaBatchIpmiBegin (IN UINT8 NetFn, IN UINT8 Command, IN UINT8 RecordSize);
EFI_STATUS EFIAPI VgaBatchIpmiAppend (IN UINT8 NetFn, IN UINT8 Command, IN VOID *Record, IN UINT8 RecordSize);
EFI_STATUS EFIAPI VgaBatchIpmiExecute (IN UINT8 NetFn, IN UINT8 Command, IN UINT8 RecordSize);
EFI_STATUS EFIAPI VgaReadTempData (IN BOOLEAN ClearAfterRead, IN INT32 Slot, IN UINTN Size, OUT VOID *Buffer);
EFI_STATUS EFIAPI VgaWriteTempData (IN INT32 Slot, IN VOID *Data);
EFI_STATUS EFIAPI VgaClearTempData (IN INT32 Slot);

/**
  Fetches the logo the rest of the boot needs into the cache before the
  channel closes (legacy boot with a recent OEM build only).
**/
VOID
VgaPreDownloadLogo (
  VOID
  );

#endif
