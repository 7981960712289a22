/** @file
  TCP I/O library: one socket over a TCP4 child of a network interface,
  with completion tokens whose notifications only set "done" flags.
**/
#ifndef KRO_LIBRARY_TCP_IO_LIB_H_
#define KRO_LIBRARY_TCP_IO_LIB_H_

#include <Uefi.h>
#include <Protocol/Tcp4.h>
#include <Library/NetLib.h>

#define TCP_VERSION_4  0x4

typedef struct {
  EFI_IPv4_ADDRESS  LocalIp;
  EFI_IPv4_ADDRESS  SubnetMask;
  EFI_IPv4_ADDRESS  Gateway;
  UINT16            StationPort;
  EFI_IPv4_ADDRESS  RemoteIp;
  UINT16            RemotePort;
  BOOLEAN           ActiveFlag;
} TCP4_IO_CONFIG_DATA;

typedef union {
  TCP4_IO_CONFIG_DATA  Tcp4IoConfigData;
} TCP_IO_CONFIG_DATA;

typedef union {
  EFI_TCP4_PROTOCOL  *Tcp4;
} TCP_IO_PROTOCOL;

typedef union {
  EFI_TCP4_CONNECTION_TOKEN  Tcp4Token;
} TCP_IO_CONNECT_TOKEN;

typedef union {
  EFI_TCP4_IO_TOKEN  Tcp4Token;
} TCP_IO_IO_TOKEN;

typedef union {
  EFI_TCP4_CLOSE_TOKEN  Tcp4Token;
} TCP_IO_CLOSE_TOKEN;

typedef union {
  EFI_TCP4_LISTEN_TOKEN  Tcp4Token;
} TCP_IO_LISTEN_TOKEN;

typedef struct {
  UINT8                 TcpVersion;
  EFI_HANDLE            Image;
  EFI_HANDLE            Controller;
  EFI_HANDLE            Handle;       // the TCP4 child of Controller
  TCP_IO_PROTOCOL       Tcp;          // the socket itself (listener when passive)
  TCP_IO_PROTOCOL       NewTcp;       // accepted connection (passive sockets)
  TCP_IO_CONNECT_TOKEN  ConnToken;
  TCP_IO_IO_TOKEN       TxToken;
  TCP_IO_IO_TOKEN       RxToken;
  TCP_IO_CLOSE_TOKEN    CloseToken;
  TCP_IO_LISTEN_TOKEN   ListenToken;
  BOOLEAN               IsConnDone;
  BOOLEAN               IsTxDone;
  BOOLEAN               IsRxDone;
  BOOLEAN               IsCloseDone;
  BOOLEAN               IsListenDone;
} TCP_IO;

/**
  Creates a TCP4 child on Controller, opens it, configures it from
  ConfigData (with the library's default socket options; a non-zero
  gateway becomes the default route) and creates the token events. The
  receive and transmit tokens get their data records (RxData, TxData) here.

  @retval EFI_SUCCESS            TcpIo is ready.
  @retval EFI_UNSUPPORTED        TcpVersion is not 4.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL.
  @retval others                 From the TCP4 driver; nothing is left behind.
**/
EFI_STATUS
EFIAPI
TcpIoCreateSocket (
  IN EFI_HANDLE          Image,
  IN EFI_HANDLE          Controller,
  IN UINT8               TcpVersion,
  IN TCP_IO_CONFIG_DATA  *ConfigData,
  OUT TCP_IO             *TcpIo
  );

/**
  Closes the events, frees the data records, closes the protocols and
  destroys the TCP4 child (and an accepted child, if any).
**/
VOID
EFIAPI
TcpIoDestroySocket (
  IN TCP_IO  *TcpIo
  );

/**
  Aborts the connection (close with AbortOnClose) and polls until the close
  completes.
**/
VOID
EFIAPI
TcpIoReset (
  IN OUT TCP_IO  *TcpIo
  );

/**
  Sends the data of Packet on the connection (NewTcp when a connection was
  accepted, else Tcp) and polls until the transmit completes.

  @retval EFI_SUCCESS            All data sent.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL or the packet is empty.
  @retval EFI_OUT_OF_RESOURCES   No memory for the fragment table.
  @retval others                 The transmit or its completion failed.
**/
EFI_STATUS
EFIAPI
TcpIoTransmit (
  IN TCP_IO   *TcpIo,
  IN NET_BUF  *Packet
  );

#endif
