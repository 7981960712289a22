/** @file
  Simple network protocol (SNP).
**/
#ifndef KRO_PROTOCOL_SIMPLE_NETWORK_H_
#define KRO_PROTOCOL_SIMPLE_NETWORK_H_

#include <Uefi/UefiBaseType.h>

#define EFI_SIMPLE_NETWORK_PROTOCOL_GUID \
  { 0xa19832b9, 0xac25, 0x11d3, { 0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }

typedef struct _EFI_SIMPLE_NETWORK_PROTOCOL EFI_SIMPLE_NETWORK_PROTOCOL;

#define MAX_MCAST_FILTER_CNT  16

typedef enum {
  EfiSimpleNetworkStopped,
  EfiSimpleNetworkStarted,
  EfiSimpleNetworkInitialized,
  EfiSimpleNetworkMaxState
} EFI_SIMPLE_NETWORK_STATE;

typedef struct {
  UINT32           State;
  UINT32           HwAddressSize;
  UINT32           MediaHeaderSize;
  UINT32           MaxPacketSize;
  UINT32           NvRamSize;
  UINT32           NvRamAccessSize;
  UINT32           ReceiveFilterMask;
  UINT32           ReceiveFilterSetting;
  UINT32           MaxMCastFilterCount;
  UINT32           MCastFilterCount;
  EFI_MAC_ADDRESS  MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS  CurrentAddress;
  EFI_MAC_ADDRESS  BroadcastAddress;
  EFI_MAC_ADDRESS  PermanentAddress;
  UINT8            IfType;
  BOOLEAN          MacAddressChangeable;
  BOOLEAN          MultipleTxSupported;
  BOOLEAN          MediaPresentSupported;
  BOOLEAN          MediaPresent;
} EFI_SIMPLE_NETWORK_MODE;

typedef struct {
  UINT64  RxTotalFrames;
  UINT64  RxGoodFrames;
  UINT64  RxUndersizeFrames;
  UINT64  RxOversizeFrames;
  UINT64  RxDroppedFrames;
  UINT64  RxUnicastFrames;
  UINT64  RxBroadcastFrames;
  UINT64  RxMulticastFrames;
  UINT64  RxCrcErrorFrames;
  UINT64  RxTotalBytes;
  UINT64  TxTotalFrames;
  UINT64  TxGoodFrames;
  UINT64  TxUndersizeFrames;
  UINT64  TxOversizeFrames;
  UINT64  TxDroppedFrames;
  UINT64  TxUnicastFrames;
  UINT64  TxBroadcastFrames;
  UINT64  TxMulticastFrames;
  UINT64  TxCrcErrorFrames;
  UINT64  TxTotalBytes;
  UINT64  Collisions;
  UINT64  UnsupportedProtocol;
  UINT64  RxDuplicatedFrames;
  UINT64  RxDecryptErrorFrames;
  UINT64  TxErrorFrames;
  UINT64  TxRetryFrames;
} EFI_NETWORK_STATISTICS;

#define EFI_SIMPLE_NETWORK_PROTOCOL_REVISION  0x00010000

typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_START)(IN EFI_SIMPLE_NETWORK_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_STOP)(IN EFI_SIMPLE_NETWORK_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_INITIALIZE)(IN EFI_SIMPLE_NETWORK_PROTOCOL *This, IN UINTN ExtraRxBufferSize, IN UINTN ExtraTxBufferSize);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_RESET)(IN EFI_SIMPLE_NETWORK_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_SHUTDOWN)(IN EFI_SIMPLE_NETWORK_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_RECEIVE_FILTERS)(
  IN EFI_SIMPLE_NETWORK_PROTOCOL *This, IN UINT32 Enable, IN UINT32 Disable, IN BOOLEAN ResetMCastFilter,
  IN UINTN MCastFilterCnt, IN EFI_MAC_ADDRESS *MCastFilter);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_STATION_ADDRESS)(IN EFI_SIMPLE_NETWORK_PROTOCOL *This, IN BOOLEAN Reset, IN EFI_MAC_ADDRESS *New);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_STATISTICS)(
  IN EFI_SIMPLE_NETWORK_PROTOCOL *This, IN BOOLEAN Reset, IN OUT UINTN *StatisticsSize, OUT EFI_NETWORK_STATISTICS *StatisticsTable);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC)(IN EFI_SIMPLE_NETWORK_PROTOCOL *This, IN BOOLEAN IPv6, IN EFI_IP_ADDRESS *IP, OUT EFI_MAC_ADDRESS *MAC);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_NVDATA)(IN EFI_SIMPLE_NETWORK_PROTOCOL *This, IN BOOLEAN ReadWrite, IN UINTN Offset, IN UINTN BufferSize, IN OUT VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_GET_STATUS)(IN EFI_SIMPLE_NETWORK_PROTOCOL *This, OUT UINT32 *InterruptStatus, OUT VOID **TxBuf);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_TRANSMIT)(
  IN EFI_SIMPLE_NETWORK_PROTOCOL *This, IN UINTN HeaderSize, IN UINTN BufferSize, IN VOID *Buffer,
  IN EFI_MAC_ADDRESS *SrcAddr, IN EFI_MAC_ADDRESS *DestAddr, IN UINT16 *Protocol);
typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_NETWORK_RECEIVE)(
  IN EFI_SIMPLE_NETWORK_PROTOCOL *This, OUT UINTN *HeaderSize, IN OUT UINTN *BufferSize, OUT VOID *Buffer,
  OUT EFI_MAC_ADDRESS *SrcAddr, OUT EFI_MAC_ADDRESS *DestAddr, OUT UINT16 *Protocol);

struct _EFI_SIMPLE_NETWORK_PROTOCOL {
  UINT64                              Revision;
  EFI_SIMPLE_NETWORK_START            Start;
  EFI_SIMPLE_NETWORK_STOP             Stop;
  EFI_SIMPLE_NETWORK_INITIALIZE       Initialize;
  EFI_SIMPLE_NETWORK_RESET            Reset;
  EFI_SIMPLE_NETWORK_SHUTDOWN         Shutdown;
  EFI_SIMPLE_NETWORK_RECEIVE_FILTERS  ReceiveFilters;
  EFI_SIMPLE_NETWORK_STATION_ADDRESS  StationAddress;
  EFI_SIMPLE_NETWORK_STATISTICS       Statistics;
  EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC  MCastIpToMac;
  EFI_SIMPLE_NETWORK_NVDATA           NvData;
  EFI_SIMPLE_NETWORK_GET_STATUS       GetStatus;
  EFI_SIMPLE_NETWORK_TRANSMIT         Transmit;
  EFI_SIMPLE_NETWORK_RECEIVE          Receive;
  EFI_EVENT                           WaitForPacket;
  EFI_SIMPLE_NETWORK_MODE             *Mode;
};

extern EFI_GUID  gEfiSimpleNetworkProtocolGuid;

#endif
