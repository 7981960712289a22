/** @file
  IIO system protocol of the processor reference code: its first member
  points to the IIO global data block. Only the offsets below are read by
  this package; the rest of the block belongs to the reference code.
**/
#ifndef KRO_PROTOCOL_IIO_SYSTEM_H_
#define KRO_PROTOCOL_IIO_SYSTEM_H_

#include <Uefi.h>

#define EFI_IIO_SYSTEM_PROTOCOL_GUID \
  { 0xddc3080a, 0x2740, 0x4ec2, { 0x9a, 0xa5, 0xa0, 0xad, 0xef, 0xd6, 0xff, 0x9c } }

inline EFI_GUID  gEfiIioSystemProtocolGuid = EFI_IIO_SYSTEM_PROTOCOL_GUID;

///
/// Offsets in the IIO global data. P is a position index (socket x 21 +
/// port), S a socket, Port a port of the socket.
///
#define IIO_DATA_SLOT_IMPLEMENTED(P)  (0x000B + (P))         ///< UINT8
#define IIO_DATA_PHYSICAL_SLOT(P)     (0x005F + 2 * (P))     ///< UINT16
#define IIO_DATA_PORT_HIDE(P)         (0x109F + (P))         ///< UINT8, non-zero: hidden
#define IIO_DATA_SOCKET_PRESENT(S)    (0x1A79 + (S))         ///< UINT8
#define IIO_DATA_SEGMENT(S)           (0x1AA9 + (S))         ///< UINT8
#define IIO_DATA_PORT0_LAST_BUS(S)    (0x1AF5 + 6 * (S))     ///< UINT8
#define IIO_DATA_PORT_BUS(S, Port)    (0x1B0D + 21 * (S) + (Port))  ///< UINT8
#define IIO_DATA_REGISTER_ACCESS      0x218D                 ///< IIO_REGISTER_ACCESS *, unaligned
#define IIO_DATA_MIN_SIZE             (IIO_DATA_REGISTER_ACCESS + sizeof (VOID *))

#define IIO_PORTS_PER_SOCKET  21

///
/// Register identifiers of a root port.
///
#define IIO_REG_SECONDARY_BUS    0x0E001019
#define IIO_REG_SUBORDINATE_BUS  0x0E00101A

typedef VOID (EFIAPI *IIO_WRITE_PORT_REGISTER)(IN UINT8 Socket, IN UINT8 Port, IN UINT32 RegisterId, IN UINT32 Value);
typedef UINT32 (EFIAPI *IIO_READ_PORT_REGISTER)(IN UINT8 Socket, IN UINT8 Port, IN UINT32 RegisterId);

typedef struct {
  IIO_WRITE_PORT_REGISTER  WritePortRegister;
  IIO_READ_PORT_REGISTER   ReadPortRegister;   ///< second member
} IIO_REGISTER_ACCESS;

typedef struct {
  UINT8  *IioGlobalData;   ///< first member
} EFI_IIO_SYSTEM_PROTOCOL;

#endif
