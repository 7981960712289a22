/** @file
  IPv4 configuration protocol, second form (per interface).
**/
#ifndef KRO_PROTOCOL_IP4_CONFIG2_H_
#define KRO_PROTOCOL_IP4_CONFIG2_H_

#include <Protocol/Ip4.h>

#define EFI_IP4_CONFIG2_PROTOCOL_GUID \
  { 0x5b446ed1, 0xe30b, 0x4faa, { 0x87, 0x1a, 0x36, 0x54, 0xec, 0xa3, 0x60, 0x80 } }

typedef struct _EFI_IP4_CONFIG2_PROTOCOL EFI_IP4_CONFIG2_PROTOCOL;

/* The data type chooses which struct SetData and GetData pass through Data;
   Ip4Config2DataTypeMaximum only marks the end of the list and is not itself a type. */
typedef enum {
  Ip4Config2DataTypeInterfaceInfo,
  Ip4Config2DataTypeClientId,
  Ip4Config2DataTypePolicy,
  Ip4Config2DataTypeManualAddress,
  Ip4Config2DataTypeGateway,
  Ip4Config2DataTypeDnsServer,
  Ip4Config2DataTypeMaximum
} EFI_IP4_CONFIG2_DATA_TYPE;

/* Name holds 32 CHAR16 units, 64 bytes, and its terminator must fit within them. */
#define EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE  32

typedef struct {
  CHAR16               Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8                IfType;
  /* HwAddressSize tells how many leading bytes of the fixed-size EFI_MAC_ADDRESS are used; the
     bytes after them carry no address. */
  UINT32               HwAddressSize;
  EFI_MAC_ADDRESS      HwAddress;
  EFI_IPv4_ADDRESS     StationAddress;
  EFI_IPv4_ADDRESS     SubnetMask;
  /* RouteTableSize and RouteTable describe the route table together, using the EFI_IP4_ROUTE_TABLE
     entry type from Ip4.h. */
  UINT32               RouteTableSize;
  EFI_IP4_ROUTE_TABLE  *RouteTable;
} EFI_IP4_CONFIG2_INTERFACE_INFO;

/* Ip4Config2PolicyMax only ends the list of policies. */
typedef enum {
  Ip4Config2PolicyStatic,
  Ip4Config2PolicyDhcp,
  Ip4Config2PolicyMax
} EFI_IP4_CONFIG2_POLICY;

typedef struct {
  EFI_IPv4_ADDRESS  Address;
  EFI_IPv4_ADDRESS  SubnetMask;
} EFI_IP4_CONFIG2_MANUAL_ADDRESS;

typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_SET_DATA)(
  IN EFI_IP4_CONFIG2_PROTOCOL *This, IN EFI_IP4_CONFIG2_DATA_TYPE DataType, IN UINTN DataSize, IN VOID *Data);
/* DataSize is both input and output and Data is optional, so the size of an item can be asked for
   before a buffer for it is allocated. */
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_GET_DATA)(
  IN EFI_IP4_CONFIG2_PROTOCOL *This, IN EFI_IP4_CONFIG2_DATA_TYPE DataType, IN OUT UINTN *DataSize, IN VOID *Data OPTIONAL);
/* RegisterDataNotify ties Event to one DataType; UnregisterDataNotify takes the same DataType and
   Event pair to undo that tie. */
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_REGISTER_NOTIFY)(
  IN EFI_IP4_CONFIG2_PROTOCOL *This, IN EFI_IP4_CONFIG2_DATA_TYPE DataType, IN EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_UNREGISTER_NOTIFY)(
  IN EFI_IP4_CONFIG2_PROTOCOL *This, IN EFI_IP4_CONFIG2_DATA_TYPE DataType, IN EFI_EVENT Event);

struct _EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA           SetData;
  EFI_IP4_CONFIG2_GET_DATA           GetData;
  EFI_IP4_CONFIG2_REGISTER_NOTIFY    RegisterDataNotify;
  EFI_IP4_CONFIG2_UNREGISTER_NOTIFY  UnregisterDataNotify;
};

extern EFI_GUID  gEfiIp4Config2ProtocolGuid;

#endif
