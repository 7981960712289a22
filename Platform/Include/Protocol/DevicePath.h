/** @file
  Device path protocol: the generic node header and the node types and
  sub-types of the UEFI device path format.
**/
#ifndef KRO_PROTOCOL_DEVICE_PATH_H_
#define KRO_PROTOCOL_DEVICE_PATH_H_

#include <Uefi/UefiBaseType.h>

#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { 0x09576e91, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }

#pragma pack(push, 1)
// Every device path node starts with this 4-byte header. Type and SubType choose the layout of the
// bytes that follow. Length is the node's total size in bytes, header included, stored
// little-endian as two bytes, so reading it needs no 16-bit alignment. The next node starts Length
// bytes further on. For example, a PCI node has Length 6, so its successor begins 6 bytes after
// it.
typedef struct {
  UINT8  Type;
  UINT8  SubType;
  UINT8  Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
#pragma pack(pop)
// This is a second name for the same header type, so either name can point at a node or at a whole
// path.
typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;

extern EFI_GUID  gEfiDevicePathProtocolGuid;

// Node types.
#define HARDWARE_DEVICE_PATH   0x01
#define ACPI_DEVICE_PATH       0x02
#define MESSAGING_DEVICE_PATH  0x03
#define MEDIA_DEVICE_PATH      0x04
#define BBS_DEVICE_PATH        0x05
#define END_DEVICE_PATH_TYPE   0x7f

// A path ends with a node of type END_DEVICE_PATH_TYPE. This sub-type ends the whole path, while
// END_INSTANCE_DEVICE_PATH_SUBTYPE only separates one instance from the next in a multi-instance
// path.
#define END_ENTIRE_DEVICE_PATH_SUBTYPE    0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE  0x01
// An end node carries no payload, so its Length is just the 4-byte header.
#define END_DEVICE_PATH_LENGTH            (sizeof (EFI_DEVICE_PATH_PROTOCOL))

// Hardware sub-types.
#define HW_PCI_DP         0x01
#define HW_PCCARD_DP      0x02
#define HW_MEMMAP_DP      0x03
#define HW_VENDOR_DP      0x04
#define HW_CONTROLLER_DP  0x05
#define HW_BMC_DP         0x06

// ACPI sub-types.
#define ACPI_DP           0x01
#define ACPI_EXTENDED_DP  0x02
#define ACPI_ADR_DP       0x03

// Messaging sub-types.
#define MSG_ATAPI_DP              0x01
#define MSG_SCSI_DP               0x02
#define MSG_FIBRECHANNEL_DP       0x03
#define MSG_1394_DP               0x04
#define MSG_USB_DP                0x05
#define MSG_I2O_DP                0x06
#define MSG_INFINIBAND_DP         0x09
#define MSG_VENDOR_DP             0x0a
#define MSG_MAC_ADDR_DP           0x0b
#define MSG_IPv4_DP               0x0c
#define MSG_IPv6_DP               0x0d
#define MSG_UART_DP               0x0e
#define MSG_USB_CLASS_DP          0x0f
#define MSG_USB_WWID_DP           0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP               0x12
#define MSG_ISCSI_DP              0x13
#define MSG_VLAN_DP               0x14
#define MSG_FIBRECHANNELEX_DP     0x15
#define MSG_SASEX_DP              0x16
#define MSG_NVME_NAMESPACE_DP     0x17
#define MSG_URI_DP                0x18
#define MSG_UFS_DP                0x19
#define MSG_SD_DP                 0x1A
#define MSG_BLUETOOTH_DP          0x1B
#define MSG_WIFI_DP               0x1C
#define MSG_EMMC_DP               0x1D

// Media sub-types.
#define MEDIA_HARDDRIVE_DP              0x01
#define MEDIA_CDROM_DP                  0x02
#define MEDIA_VENDOR_DP                 0x03
#define MEDIA_FILEPATH_DP               0x04
#define MEDIA_PROTOCOL_DP               0x05
#define MEDIA_PIWG_FW_FILE_DP           0x06
#define MEDIA_PIWG_FW_VOL_DP            0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP  0x08
#define MEDIA_RAM_DISK_DP               0x09

// BBS sub-types.
#define BBS_BBS_DP  0x01

#pragma pack(push, 1)
// The header's Length for this node is 6, as the static_assert below checks: 4 for the header plus
// 1 byte each for Function and Device.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     Function;
  UINT8                     Device;
} PCI_DEVICE_PATH;

// The fixed size is 24 bytes: the 4-byte header, the 4-byte MemoryType and two 8-byte addresses,
// with no padding under pack(1).
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    MemoryType;
  EFI_PHYSICAL_ADDRESS      StartingAddress;
  EFI_PHYSICAL_ADDRESS      EndingAddress;
} MEMMAP_DEVICE_PATH;

// The header plus the GUID make 20 bytes. Any vendor data follows the GUID, and Length counts it,
// so readers must take the size from Length and not from sizeof.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  Guid;
} VENDOR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    ControllerNumber;
} CONTROLLER_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    HID;
  UINT32                    UID;
} ACPI_HID_DEVICE_PATH;

// The fixed part is 16 bytes. Under the UEFI format, Length can exceed this when the HID, UID and
// CID strings follow the three numbers.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    HID;
  UINT32                    UID;
  UINT32                    CID;
} ACPI_EXTENDED_HID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    ADR;
} ACPI_ADR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    HBAPortNumber;
  UINT16                    PortMultiplierPortNumber;
  UINT16                    Lun;
} SATA_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    Pun;
  UINT16                    Lun;
} SCSI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     ParentPortNumber;
  UINT8                     InterfaceNumber;
} USB_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    VendorId;
  UINT16                    ProductId;
  UINT8                     DeviceClass;
  UINT8                     DeviceSubClass;
  UINT8                     DeviceProtocol;
} USB_CLASS_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     Lun;
} DEVICE_LOGICAL_UNIT_DEVICE_PATH;

// The static_assert below pins this node at 37 bytes. That leaves 32 bytes for MacAddress after
// the 4-byte header and the 1-byte IfType, and IfType says how many of those bytes are used.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_MAC_ADDRESS           MacAddress;
  UINT8                     IfType;
} MAC_ADDR_DEVICE_PATH;

// The total is 27 bytes: 4 + 4 + 4 + 2 + 2 + 2 + 1 + 4 + 4. This holds only because pack(1) stops
// padding after the 1-byte StaticIpAddress, which the static_assert confirms.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_IPv4_ADDRESS          LocalIpAddress;
  EFI_IPv4_ADDRESS          RemoteIpAddress;
  UINT16                    LocalPort;
  UINT16                    RemotePort;
  UINT16                    Protocol;
  BOOLEAN                   StaticIpAddress;
  EFI_IPv4_ADDRESS          GatewayIpAddress;
  EFI_IPv4_ADDRESS          SubnetMask;
} IPv4_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    VlanId;
} VLAN_DEVICE_PATH;

// The node is 4 + 4 + 8 = 16 bytes, and NamespaceUuid is held as a plain 8-byte value.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    NamespaceId;
  UINT64                    NamespaceUuid;
} NVME_NAMESPACE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    Reserved;
  UINT64                    BaudRate;
  UINT8                     DataBits;
  UINT8                     Parity;
  UINT8                     StopBits;
} UART_DEVICE_PATH;

// The node is 42 bytes. SignatureType (NO_DISK_SIGNATURE, SIGNATURE_TYPE_MBR or
// SIGNATURE_TYPE_GUID below) decides how much of the 16-byte Signature is meaningful. MBRType
// takes the MBR_TYPE_* values below.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    PartitionNumber;
  UINT64                    PartitionStart;
  UINT64                    PartitionSize;
  UINT8                     Signature[16];
  UINT8                     MBRType;
  UINT8                     SignatureType;
} HARDDRIVE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    BootEntry;
  UINT64                    PartitionStart;
  UINT64                    PartitionSize;
} CDROM_DEVICE_PATH;

// PathName is a variable-length CHAR16 string. Length is SIZE_OF_FILEPATH_DEVICE_PATH, which is 4,
// plus the string's byte count. For example, a 10-character name with its terminator gives 4 + 22
// = 26.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  CHAR16                    PathName[1];
} FILEPATH_DEVICE_PATH;
// This uses the offset of PathName rather than sizeof, because sizeof would also count the
// one-element placeholder array.
#define SIZE_OF_FILEPATH_DEVICE_PATH  OFFSET_OF (FILEPATH_DEVICE_PATH, PathName)

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  Protocol;
} MEDIA_PROTOCOL_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  FvName;
} MEDIA_FW_VOL_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    Reserved;
  UINT64                    StartingOffset;
  UINT64                    EndingOffset;
} MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH;

// String is a variable-length ASCII description after an 8-byte fixed part. DeviceType takes the
// BBS_TYPE_* values defined below.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    DeviceType;
  UINT16                    StatusFlag;
  CHAR8                     String[1];
} BBS_BBS_DEVICE_PATH;
#pragma pack(pop)

// These checks stop the build if padding or a type size change would make a struct differ from the
// on-wire node size that Length must carry.
static_assert (sizeof (PCI_DEVICE_PATH) == 6, "PCI node size");
static_assert (sizeof (ACPI_HID_DEVICE_PATH) == 12, "ACPI node size");
static_assert (sizeof (MAC_ADDR_DEVICE_PATH) == 37, "MAC node size");
static_assert (sizeof (USB_DEVICE_PATH) == 6, "USB node size");
static_assert (sizeof (IPv4_DEVICE_PATH) == 27, "IPv4 node size");
static_assert (sizeof (HARDDRIVE_DEVICE_PATH) == 42, "HD node size");

// ACPI _HID encoding of an EISA id.
#define PNP_EISA_ID_CONST  0x41d0
// Shift binds tighter than OR, so _Num goes into the high 16 bits and _Name into the low 16. For
// example, EISA_ID(0x41d0, 0x0501) is 0x050141D0.
#define EISA_ID(_Name, _Num)  ((UINT32)((_Name) | (_Num) << 16))
#define EISA_PNP_ID(_PNPId)   (EISA_ID (PNP_EISA_ID_CONST, (_PNPId)))
// This produces exactly the same value as EISA_PNP_ID.
#define EFI_PNP_ID(_PNPId)    (EISA_ID (PNP_EISA_ID_CONST, (_PNPId)))
// ANDing an ACPI HID with this mask keeps the low half, which can then be compared with
// PNP_EISA_ID_CONST. EISA_ID_TO_NUM recovers the high half, so 0x050141D0 gives 0x0501.
#define PNP_EISA_ID_MASK      0xffff
#define EISA_ID_TO_NUM(_Id)   ((_Id) >> 16)

//
// Further node layouts.
//
#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     FunctionNumber;
} PCCARD_DEVICE_PATH;

// BaseAddress is kept as 8 raw bytes, so the node stays 13 bytes with no alignment demand on the
// address.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     InterfaceType;
  UINT8                     BaseAddress[8];
} BMC_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     PrimarySecondary;
  UINT8                     SlaveMaster;
  UINT16                    Lun;
} ATAPI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    Reserved;
  UINT64                    WWN;
  UINT64                    Lun;
} FIBRECHANNEL_DEVICE_PATH;

// Unlike FIBRECHANNEL_DEVICE_PATH, WWN and Lun here are byte arrays, so their bytes are kept in
// stored order and not read as host integers.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    Reserved;
  UINT8                     WWN[8];
  UINT8                     Lun[8];
} FIBRECHANNELEX_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    Reserved;
  UINT64                    Guid;
} F1394_DEVICE_PATH;

// Followed by the serial number as CHAR16 characters (no terminator).
typedef struct {
  // The fixed part is 10 bytes, and Length adds 2 per serial character. For example, an
  // 8-character serial gives a Length of 26.
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    InterfaceNumber;
  UINT16                    VendorId;
  UINT16                    ProductId;
} USB_WWID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    Tid;
} I2O_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_IPv6_ADDRESS          LocalIpAddress;
  EFI_IPv6_ADDRESS          RemoteIpAddress;
  UINT16                    LocalPort;
  UINT16                    RemotePort;
  UINT16                    Protocol;
  UINT8                     IpAddressOrigin;
  UINT8                     PrefixLength;
  EFI_IPv6_ADDRESS          GatewayIpAddress;
} IPv6_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  Guid;
  UINT32                    FlowControlMap;
} UART_FLOW_CONTROL_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     Pun;
  UINT8                     Lun;
} UFS_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     SlotNumber;
} SD_DEVICE_PATH;
// eMMC nodes share the SD layout and are told apart only by the sub-type, MSG_EMMC_DP versus
// MSG_SD_DP.
typedef SD_DEVICE_PATH EMMC_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  // Each 64-bit address is split into two 32-bit halves and read as one little-endian value.
  // Together with the GUID and Instance, this gives the 38 bytes that the assert checks.
  UINT32                    StartingAddr[2];
  UINT32                    EndingAddr[2];
  EFI_GUID                  TypeGuid;
  UINT16                    Instance;
} MEDIA_RAM_DISK_DEVICE_PATH;
#pragma pack(pop)

// The IPv6 node is 4 + 16 + 16 + 2 + 2 + 2 + 1 + 1 + 16 = 60 bytes.
static_assert (sizeof (IPv6_DEVICE_PATH) == 60, "IPv6 node size");
static_assert (sizeof (MEDIA_RAM_DISK_DEVICE_PATH) == 38, "RAM disk node size");

// Uri node: the header followed by the URI's ASCII characters (no terminator).
// Vendor-defined messaging nodes with a meaning of their own.
#define DEVICE_PATH_MESSAGING_PC_ANSI \
  { 0xe0c14753, 0xf9be, 0x11d2, { 0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }
#define DEVICE_PATH_MESSAGING_VT_100 \
  { 0xdfa66065, 0xb419, 0x11d3, { 0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }
#define DEVICE_PATH_MESSAGING_VT_100_PLUS \
  { 0x7baec70b, 0x57e0, 0x4c76, { 0x8e, 0x87, 0x2f, 0x9e, 0x28, 0x08, 0x83, 0x43 } }
#define DEVICE_PATH_MESSAGING_VT_UTF8 \
  { 0xad15a0d6, 0x8bec, 0x4acf, { 0xa0, 0x73, 0xd0, 0x1d, 0xe7, 0x7e, 0x2d, 0x88 } }
// A vendor messaging node with this GUID has the UART_FLOW_CONTROL_DEVICE_PATH layout. Its
// FlowControlMap holds the UART_FLOW_CONTROL_* bits below.
#define DEVICE_PATH_MESSAGING_UART_FLOW_CONTROL \
  { 0x37499a9d, 0x542f, 0x4c89, { 0xa0, 0x26, 0x35, 0xda, 0x14, 0x20, 0x94, 0xe4 } }

#define UART_FLOW_CONTROL_HARDWARE  0x00000001
#define UART_FLOW_CONTROL_XON_XOFF  0x00000010

// MAC node interface types whose hardware address is 6 bytes.
#define NET_IFTYPE_ETHERNET_10MB  0x00
// Interface types 0 and 1 use 6 of the 32 MacAddress bytes.
#define NET_IFTYPE_ETHERNET       0x01

// Hard drive node signature types.
#define MBR_TYPE_PCAT                        0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER  0x02
#define NO_DISK_SIGNATURE                    0x00
#define SIGNATURE_TYPE_MBR                   0x01
#define SIGNATURE_TYPE_GUID                  0x02

// USB device classes named by their own text forms.
#define USB_CLASS_AUDIO         1
#define USB_CLASS_CDCCONTROL    2
#define USB_CLASS_HID           3
#define USB_CLASS_IMAGE         6
#define USB_CLASS_PRINTER       7
#define USB_CLASS_MASS_STORAGE  8
#define USB_CLASS_HUB           9
#define USB_CLASS_CDCDATA       10
#define USB_CLASS_SMART_CARD    11
#define USB_CLASS_VIDEO         14
#define USB_CLASS_DIAGNOSTIC    220
#define USB_CLASS_WIRELESS      224
// The three sub-classes below belong to class 254, not to the classes listed above.
#define USB_CLASS_RESERVE       254
#define USB_SUBCLASS_FW_UPDATE     1
#define USB_SUBCLASS_IRDA_BRIDGE   2
#define USB_SUBCLASS_TEST          3

// BBS device types.
#define BBS_TYPE_FLOPPY            0x01
#define BBS_TYPE_HARDDRIVE         0x02
#define BBS_TYPE_CDROM             0x03
#define BBS_TYPE_PCMCIA            0x04
#define BBS_TYPE_USB               0x05
#define BBS_TYPE_EMBEDDED_NETWORK  0x06
#define BBS_TYPE_BEV               0x80
#define BBS_TYPE_UNKNOWN           0xFF

#endif
