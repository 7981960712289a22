/** @file
  The push-file protocol: files, commands and hand-over slots exchanged
  with the BMC through the display controller's frame buffer.
**/
#ifndef KRO_PROTOCOL_VGA_TRANSMIT_H_
#define KRO_PROTOCOL_VGA_TRANSMIT_H_

#include <Uefi.h>

#define VGA_TRANSMIT_PROTOCOL_GUID \
  { 0x41df3bd3, 0x9eff, 0x4110, { 0xbd, 0xe3, 0x9d, 0x2f, 0xfb, 0x27, 0xfe, 0x21 } }

inline EFI_GUID  gVgaTransmitProtocolGuid = VGA_TRANSMIT_PROTOCOL_GUID;

/// File types of PushFile.
#define VGA_TRANSMIT_FILE_JSON      0
#define VGA_TRANSMIT_FILE_LAST_LOG  1

#define VGA_TRANSMIT_PARAMS_SIZE  224

typedef VOID (EFIAPI *VGA_TRANSMIT_PROGRESS)(IN UINT32 TotalSize, IN UINT32 BytesReceived);

typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_TRANSACT)(IN UINT32 Command, IN VOID *ReqParams, IN UINT32 DataLength, IN VOID *Data, OUT VOID *RespParams, IN OUT UINT32 *RespDataSize OPTIONAL, OUT VOID *RespData, OUT UINT32 *Result);
typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_SEND_COMMAND)(IN UINT32 Command, IN VOID *ReqParams, IN UINT32 DataLength, IN VOID *Data, OUT VOID *RespParams);
typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_DOWNLOAD_FILE)(IN CHAR8 *FileName, OUT UINT32 *FileSize, OUT UINT8 **FileData, IN VGA_TRANSMIT_PROGRESS Progress OPTIONAL);
typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_PUSH_FILE)(IN CHAR8 *FileName, IN UINT8 FileType, IN UINT32 FileSize, IN VOID *FileData);
typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_QUERY_FILE)(IN CHAR8 *FileName, OUT INT32 *Value);
typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_GET_LOGO)(IN UINTN Index, OUT UINT8 **Data, OUT UINTN *Size);
typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_BATCH_IPMI_BEGIN)(IN UINT8 NetFn, IN UINT8 Command, IN UINT8 RecordSize);
typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_BATCH_IPMI_APPEND)(IN UINT8 NetFn, IN UINT8 Command, IN VOID *Record, IN UINT8 RecordSize);
typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_BATCH_IPMI_EXECUTE)(IN UINT8 NetFn, IN UINT8 Command, IN UINT8 RecordSize);
typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_READ_TEMP_DATA)(IN BOOLEAN ClearAfterRead, IN INT32 Slot, IN UINTN Size, OUT VOID *Buffer);
typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_WRITE_TEMP_DATA)(IN INT32 Slot, IN VOID *Data);
typedef EFI_STATUS (EFIAPI *VGA_TRANSMIT_CLEAR_TEMP_DATA)(IN INT32 Slot);

typedef struct {
  VGA_TRANSMIT_TRANSACT            Transact;
  VGA_TRANSMIT_SEND_COMMAND        SendCommand;
  VGA_TRANSMIT_DOWNLOAD_FILE       DownloadFile;
  VGA_TRANSMIT_PUSH_FILE           PushFile;
  VGA_TRANSMIT_QUERY_FILE          QueryFile;
  VGA_TRANSMIT_GET_LOGO            GetLogo;
  VGA_TRANSMIT_BATCH_IPMI_BEGIN    BatchIpmiBegin;
  VGA_TRANSMIT_BATCH_IPMI_APPEND   BatchIpmiAppend;
  VGA_TRANSMIT_BATCH_IPMI_EXECUTE  BatchIpmiExecute;
  VGA_TRANSMIT_READ_TEMP_DATA      ReadTempData;
  VGA_TRANSMIT_WRITE_TEMP_DATA     WriteTempData;
  VGA_TRANSMIT_CLEAR_TEMP_DATA     ClearTempData;
} VGA_TRANSMIT_PROTOCOL;

static_assert (sizeof (VGA_TRANSMIT_PROTOCOL) == 12 * sizeof (VOID *), "twelve operations and nothing else");

#endif
