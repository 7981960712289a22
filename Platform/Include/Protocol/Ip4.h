/** @file
  IPv4 protocol and its service binding. Only the types other network
  protocols refer to (configuration and mode data) are used by the suite.
**/
#ifndef KRO_PROTOCOL_IP4_H_
#define KRO_PROTOCOL_IP4_H_

#include <Uefi/UefiBaseType.h>

/* The handle that carries this service binding GUID is where IPv4 child instances are created;
   each child handle then carries the IPv4 protocol named by the GUID below. */
#define EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID \
  { 0xc51711e7, 0xb4bf, 0x404a, { 0xbf, 0xb8, 0x0a, 0x04, 0x8e, 0xf1, 0xff, 0xe4 } }

#define EFI_IP4_PROTOCOL_GUID \
  { 0x41d94cd2, 0x35b6, 0x455a, { 0x82, 0x58, 0xd4, 0xe5, 0x13, 0x34, 0xaa, 0xdd } }

/* Settings of one IPv4 instance; EFI_IP4_MODE_DATA embeds this struct whole as ConfigData, so any
   change to this layout also moves every member of the mode data after it. */
typedef struct {
  UINT8             DefaultProtocol;
  BOOLEAN           AcceptAnyProtocol;
  BOOLEAN           AcceptIcmpErrors;
  BOOLEAN           AcceptBroadcast;
  BOOLEAN           AcceptPromiscuous;
  BOOLEAN           UseDefaultAddress;
  EFI_IPv4_ADDRESS  StationAddress;
  EFI_IPv4_ADDRESS  SubnetMask;
  UINT8             TypeOfService;
  UINT8             TimeToLive;
  BOOLEAN           DoNotFragment;
  BOOLEAN           RawData;
  UINT32            ReceiveTimeout;
  UINT32            TransmitTimeout;
} EFI_IP4_CONFIG_DATA;

typedef struct {
  EFI_IPv4_ADDRESS  SubnetAddress;
  EFI_IPv4_ADDRESS  SubnetMask;
  EFI_IPv4_ADDRESS  GatewayAddress;
} EFI_IP4_ROUTE_TABLE;

typedef struct {
  UINT8  Type;
  UINT8  Code;
} EFI_IP4_ICMP_TYPE;

/* Snapshot of an instance; each count gives the number of entries at the pointer declared right
   after it: GroupCount for GroupTable, RouteCount for RouteTable, IcmpTypeCount for IcmpTypeList. */
typedef struct {
  BOOLEAN              IsStarted;
  UINT32               MaxPacketSize;
  EFI_IP4_CONFIG_DATA  ConfigData;
  BOOLEAN              IsConfigured;
  UINT32               GroupCount;
  EFI_IPv4_ADDRESS     *GroupTable;
  UINT32               RouteCount;
  EFI_IP4_ROUTE_TABLE  *RouteTable;
  UINT32               IcmpTypeCount;
  EFI_IP4_ICMP_TYPE    *IcmpTypeList;
} EFI_IP4_MODE_DATA;

extern EFI_GUID  gEfiIp4ServiceBindingProtocolGuid;
extern EFI_GUID  gEfiIp4ProtocolGuid;

#endif
