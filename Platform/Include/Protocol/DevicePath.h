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
typedef struct {
  UINT8  Type;
  UINT8  SubType;
  UINT8  Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
#pragma pack(pop)
typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;

extern EFI_GUID  gEfiDevicePathProtocolGuid;

// Node types.
#define HARDWARE_DEVICE_PATH   0x01
#define ACPI_DEVICE_PATH       0x02
#define MESSAGING_DEVICE_PATH  0x03
#define MEDIA_DEVICE_PATH      0x04
#define BBS_DEVICE_PATH        0x05
#define END_DEVICE_PATH_TYPE   0x7f

#define END_ENTIRE_DEVICE_PATH_SUBTYPE    0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE  0x01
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
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     Function;
  UINT8                     Device;
} PCI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    MemoryType;
  EFI_PHYSICAL_ADDRESS      StartingAddress;
  EFI_PHYSICAL_ADDRESS      EndingAddress;
} MEMMAP_DEVICE_PATH;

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

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_MAC_ADDRESS           MacAddress;
  UINT8                     IfType;
} MAC_ADDR_DEVICE_PATH;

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

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  CHAR16                    PathName[1];
} FILEPATH_DEVICE_PATH;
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

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT16                    DeviceType;
  UINT16                    StatusFlag;
  CHAR8                     String[1];
} BBS_BBS_DEVICE_PATH;
#pragma pack(pop)

static_assert (sizeof (PCI_DEVICE_PATH) == 6, "PCI node size");
static_assert (sizeof (ACPI_HID_DEVICE_PATH) == 12, "ACPI node size");
static_assert (sizeof (MAC_ADDR_DEVICE_PATH) == 37, "MAC node size");
static_assert (sizeof (USB_DEVICE_PATH) == 6, "USB node size");
static_assert (sizeof (IPv4_DEVICE_PATH) == 27, "IPv4 node size");
static_assert (sizeof (HARDDRIVE_DEVICE_PATH) == 42, "HD node size");

// ACPI _HID encoding of an EISA id.
#define PNP_EISA_ID_CONST  0x41d0
#define EISA_ID(_Name, _Num)  ((UINT32)((_Name) | (_Num) << 16))
#define EISA_PNP_ID(_PNPId)   (EISA_ID (PNP_EISA_ID_CONST, (_PNPId)))
#define EFI_PNP_ID(_PNPId)    (EISA_ID (PNP_EISA_ID_CONST, (_PNPId)))
#define PNP_EISA_ID_MASK      0xffff
#define EISA_ID_TO_NUM(_Id)   ((_Id) >> 16)

#endif
