/** @file
  Platform topology protocol of the processor reference code. Its first
  member points to the topology data; the KTI link-valid bytes sit at
  offset 0x3B + 0x2B x socket + 4 x link.
**/
#ifndef KRO_PROTOCOL_PLATFORM_TOPOLOGY_H_
#define KRO_PROTOCOL_PLATFORM_TOPOLOGY_H_

#include <Uefi.h>

#define PLATFORM_TOPOLOGY_PROTOCOL_GUID \
  { 0xa7ced760, 0xc71c, 0x4e1a, { 0xac, 0xb1, 0x89, 0x60, 0x4d, 0x52, 0x16, 0xcb } }

inline EFI_GUID  gPlatformTopologyProtocolGuid = PLATFORM_TOPOLOGY_PROTOCOL_GUID;

#define PLATFORM_TOPOLOGY_LINK_VALID_OFFSET  0x3B
#define PLATFORM_TOPOLOGY_SOCKET_STRIDE      0x2B
#define PLATFORM_TOPOLOGY_LINK_STRIDE        4
#define PLATFORM_TOPOLOGY_MAX_SOCKETS        4
#define PLATFORM_TOPOLOGY_MAX_KTI_LINKS      3

#define PLATFORM_TOPOLOGY_LINK_VALID(Data, Socket, Link) \
  (((UINT8 *)(Data))[PLATFORM_TOPOLOGY_LINK_VALID_OFFSET + PLATFORM_TOPOLOGY_SOCKET_STRIDE * (Socket) + PLATFORM_TOPOLOGY_LINK_STRIDE * (Link)])

typedef struct {
  VOID    *TopologyData;
} PLATFORM_TOPOLOGY_PROTOCOL;

#endif
