/** @file
  PCI and PCI Express configuration space: header layouts, register
  offsets and bits, capability IDs, extended capabilities and class codes.
**/
#ifndef KRO_INDUSTRY_STANDARD_PCI_H_
#define KRO_INDUSTRY_STANDARD_PCI_H_

#include <Base.h>

// These are inclusive maxima, so a full scan runs device 0..31 and function 0..7 with <=.
#define PCI_MAX_BUS     255
#define PCI_MAX_DEVICE  31
#define PCI_MAX_FUNC    7

//
// Common header (offsets 0x00..0x0F).
//
#define PCI_VENDOR_ID_OFFSET         0x00
// Byte offsets into configuration space. A 32-bit read at offset 0x00 returns the vendor ID in
// bits 15:0 and the device ID in bits 31:16.
#define PCI_DEVICE_ID_OFFSET         0x02
#define PCI_COMMAND_OFFSET           0x04
#define PCI_PRIMARY_STATUS_OFFSET    0x06
#define PCI_REVISION_ID_OFFSET       0x08
// The class code spans 0x09..0x0B. A 32-bit read at 0x08 gives the revision in bits 7:0 and the
// base class in bits 31:24.
#define PCI_CLASSCODE_OFFSET         0x09
#define PCI_CACHELINE_SIZE_OFFSET    0x0C
#define PCI_LATENCY_TIMER_OFFSET     0x0D
#define PCI_HEADER_TYPE_OFFSET       0x0E
#define PCI_BIST_OFFSET              0x0F

//
// Type 0 header.
//
#define PCI_BASE_ADDRESSREG_OFFSET   0x10
#define PCI_CARDBUS_CIS_OFFSET       0x28
#define PCI_SVID_OFFSET              0x2C
// Two names for one register offset, like the two capability-pointer spellings at 0x34. Both names
// of each pair must keep the same value.
#define PCI_SUBSYSTEM_VENDOR_ID_OFFSET 0x2C
#define PCI_SID_OFFSET               0x2E
#define PCI_SUBSYSTEM_ID_OFFSET      0x2E
#define PCI_EXPANSION_ROM_BASE       0x30
#define PCI_CAPBILITY_POINTER_OFFSET 0x34
#define PCI_CAPABILITY_POINTER_OFFSET 0x34
#define PCI_INT_LINE_OFFSET          0x3C
#define PCI_INT_PIN_OFFSET           0x3D
// Six 32-bit BARs fill 0x10..0x27. A 64-bit BAR takes two consecutive slots, so a device may
// decode fewer than six regions.
#define PCI_MAX_BAR                  6

//
// Type 1 (PCI-to-PCI bridge) header.
//
#define PCI_BRIDGE_PRIMARY_BUS_REGISTER_OFFSET     0x18
// Primary, secondary and subordinate bus numbers of a bridge are single bytes at 0x18, 0x19 and
// 0x1A.
#define PCI_BRIDGE_SECONDARY_BUS_REGISTER_OFFSET   0x19
#define PCI_BRIDGE_SUBORDINATE_BUS_REGISTER_OFFSET 0x1A
#define PCI_BRIDGE_SECONDARY_LATENCY_TIMER_OFFSET  0x1B
#define PCI_BRIDGE_IO_BASE_OFFSET                  0x1C
#define PCI_BRIDGE_IO_LIMIT_OFFSET                 0x1D
#define PCI_BRIDGE_STATUS_REGISTER_OFFSET          0x1E
#define PCI_BRIDGE_MEMORY_BASE_OFFSET              0x20
#define PCI_BRIDGE_MEMORY_LIMIT_OFFSET             0x22
#define PCI_BRIDGE_PREFETCHABLE_BASE_OFFSET        0x24
#define PCI_BRIDGE_PREFETCHABLE_LIMIT_OFFSET       0x26
// The upper 32 bits of the prefetchable window, used when that window is 64-bit.
#define PCI_BRIDGE_PREFETCHABLE_BASE_UPPER_OFFSET  0x28
#define PCI_BRIDGE_PREFETCHABLE_LIMIT_UPPER_OFFSET 0x2C
#define PCI_BRIDGE_IO_BASE_UPPER_OFFSET            0x30
#define PCI_BRIDGE_IO_LIMIT_UPPER_OFFSET           0x32
#define PCI_BRIDGE_ROMBAR                          0x38
#define PCI_BRIDGE_CONTROL_REGISTER_OFFSET         0x3E
// A bridge has only the two BARs at 0x10 and 0x14; the bus numbers begin at 0x18.
#define PCI_MAX_BAR_PPB                            2

//
// Header type register.
//
#define HEADER_TYPE_DEVICE               0x00
// Compare these against HeaderType & HEADER_LAYOUT_CODE. For example, 0x81 gives layout 1 (bridge)
// with the multi-function bit set.
#define HEADER_TYPE_PCI_TO_PCI_BRIDGE    0x01
#define HEADER_TYPE_CARDBUS_BRIDGE       0x02
#define HEADER_TYPE_MULTI_FUNCTION       0x80
#define HEADER_LAYOUT_CODE               0x7F

//
// Command register bits.
//
#define EFI_PCI_COMMAND_IO_SPACE                  BIT0
// The memory-space and I/O-space bits enable decoding of the BARs, and the bus-master bit lets the
// device start DMA.
#define EFI_PCI_COMMAND_MEMORY_SPACE              BIT1
#define EFI_PCI_COMMAND_BUS_MASTER                BIT2
#define EFI_PCI_COMMAND_SPECIAL_CYCLE             BIT3
#define EFI_PCI_COMMAND_MEMORY_WRITE_AND_INVALIDATE BIT4
#define EFI_PCI_COMMAND_VGA_PALETTE_SNOOP         BIT5
#define EFI_PCI_COMMAND_PARITY_ERROR_RESPOND      BIT6
#define EFI_PCI_COMMAND_STEPPING_CONTROL          BIT7
#define EFI_PCI_COMMAND_SERR                      BIT8
#define EFI_PCI_COMMAND_FAST_BACK_TO_BACK         BIT9
#define EFI_PCI_COMMAND_INTERRUPT_DISABLE         BIT10

//
// Status register bits.
//
#define EFI_PCI_STATUS_INTERRUPT                  BIT3
// When set, the capability pointer at 0x34 leads to a valid capability list.
#define EFI_PCI_STATUS_CAPABILITY                 BIT4
#define EFI_PCI_STATUS_66MZ_CAPABLE               BIT5
#define EFI_PCI_STATUS_MASTER_DATA_PARITY_ERROR   BIT8
// In PCI the error bits of this register are cleared by writing 1 to them.
#define EFI_PCI_STATUS_SIGNALED_TARGET_ABORT      BIT11
#define EFI_PCI_STATUS_RECEIVED_TARGET_ABORT      BIT12
#define EFI_PCI_STATUS_RECEIVED_MASTER_ABORT      BIT13
#define EFI_PCI_STATUS_SIGNALED_SYSTEM_ERROR      BIT14
#define EFI_PCI_STATUS_DETECTED_PARITY_ERROR      BIT15

//
// Bridge control register bits.
//
#define EFI_PCI_BRIDGE_CONTROL_PARITY_ERROR_RESPONSE  BIT0
#define EFI_PCI_BRIDGE_CONTROL_SERR                   BIT1
#define EFI_PCI_BRIDGE_CONTROL_ISA                    BIT2
#define EFI_PCI_BRIDGE_CONTROL_VGA                    BIT3
#define EFI_PCI_BRIDGE_CONTROL_VGA_16                 BIT4
#define EFI_PCI_BRIDGE_CONTROL_MASTER_ABORT           BIT5
#define EFI_PCI_BRIDGE_CONTROL_RESET_SECONDARY_BUS    BIT6

//
// Base address register encoding.
//
#define PCI_BAR_IO_SPACE          BIT0
// Bit 0 set marks an I/O BAR. For memory BARs, bits 2:1 give the type and bit 3 prefetchability.
// For example, 0xFEB0000C is a 64-bit prefetchable memory BAR with base 0xFEB00000 after
// PCI_BAR_MEM_MASK.
#define PCI_BAR_TYPE_MASK         (BIT1 | BIT2)
#define PCI_BAR_TYPE_32BIT        0x0
#define PCI_BAR_TYPE_64BIT        BIT2
#define PCI_BAR_PREFETCHABLE      BIT3
#define PCI_BAR_MEM_MASK          0xFFFFFFF0u
#define PCI_BAR_IO_MASK           0xFFFFFFFCu
#define PCI_BAR_NOCHANGE          0xFFFFFFFFu
#define PCI_BAR_ALL               0xFF

#pragma pack(push, 1)
// pack(1) keeps each field at its configuration-space offset: VendorId at 0x00 through BIST at
// 0x0F, matching the offsets above.
typedef struct {
  UINT16  VendorId;
  UINT16  DeviceId;
  UINT16  Command;
  UINT16  Status;
  UINT8   RevisionID;
  UINT8   ClassCode[3];       // [0] programming interface, [1] sub-class, [2] base class
  UINT8   CacheLineSize;
  UINT8   LatencyTimer;
  UINT8   HeaderType;
  UINT8   BIST;
} PCI_DEVICE_INDEPENDENT_REGION;

// Covers 0x10..0x3F of a type 0 header. The 48 bytes of this region plus the 16-byte common part
// give the 0x40 checked below.
typedef struct {
  UINT32  Bar[6];
  UINT32  CISPtr;
  UINT16  SubsystemVendorID;
  UINT16  SubsystemID;
  UINT32  ExpansionRomBar;
  UINT8   CapabilityPtr;
  // Reserved bytes 0x35..0x3B keep InterruptLine at 0x3C.
  UINT8   Reserved1[3];
  UINT32  Reserved2;
  UINT8   InterruptLine;
  UINT8   InterruptPin;
  UINT8   MinGnt;
  UINT8   MaxLat;
} PCI_DEVICE_HEADER_TYPE_REGION;

typedef struct {
  PCI_DEVICE_INDEPENDENT_REGION  Hdr;
  PCI_DEVICE_HEADER_TYPE_REGION  Device;
} PCI_TYPE00;

// Field order yields the PCI_BRIDGE_* offsets: 16 + 8 bytes put PrimaryBus at 0x18, IoBaseUpper16
// at 0x30, ExpansionRomBAR at 0x38 and BridgeControl at 0x3E.
typedef struct {
  UINT32  Bar[2];
  UINT8   PrimaryBus;
  UINT8   SecondaryBus;
  UINT8   SubordinateBus;
  UINT8   SecondaryLatencyTimer;
  UINT8   IoBase;
  UINT8   IoLimit;
  UINT16  SecondaryStatus;
  UINT16  MemoryBase;
  UINT16  MemoryLimit;
  UINT16  PrefetchableMemoryBase;
  UINT16  PrefetchableMemoryLimit;
  UINT32  PrefetchableBaseUpper32;
  UINT32  PrefetchableLimitUpper32;
  UINT16  IoBaseUpper16;
  UINT16  IoLimitUpper16;
  UINT8   CapabilityPtr;
  UINT8   Reserved[3];
  UINT32  ExpansionRomBAR;
  UINT8   InterruptLine;
  UINT8   InterruptPin;
  UINT16  BridgeControl;
} PCI_BRIDGE_CONTROL_REGISTER;

typedef struct {
  PCI_DEVICE_INDEPENDENT_REGION  Hdr;
  PCI_BRIDGE_CONTROL_REGISTER    Bridge;
} PCI_TYPE01;

// Both members begin with the same Hdr, so the common header can be read through either before the
// layout is known.
typedef union {
  PCI_TYPE00  Device;
  PCI_TYPE01  Bridge;
} PCI_TYPE_GENERIC;
#pragma pack(pop)

// Any padding or reordering would move fields away from the offsets defined above and break this
// size check.
STATIC_ASSERT (sizeof (PCI_TYPE00) == 0x40, "PCI_TYPE00 is 64 bytes");
STATIC_ASSERT (sizeof (PCI_TYPE01) == 0x40, "PCI_TYPE01 is 64 bytes");

// Takes a pointer to a struct with an Hdr member, such as PCI_TYPE00 or PCI_TYPE01. A CardBus
// layout (0x02) does not count as a bridge here.
#define IS_PCI_BRIDGE(Pci) \
  (((Pci)->Hdr.HeaderType & HEADER_LAYOUT_CODE) == HEADER_TYPE_PCI_TO_PCI_BRIDGE)
// In PCI enumeration, this bit on function 0 tells whether functions 1..7 must be probed.
#define IS_PCI_MULTI_FUNC(Pci) \
  (((Pci)->Hdr.HeaderType & HEADER_TYPE_MULTI_FUNCTION) != 0)

//
// Class codes (base class, sub-class, programming interface).
//
#define PCI_CLASS_OLD                 0x00
// Nesting is by indentation: base class, sub-class, then interface. These are matched against
// ClassCode[2], [1] and [0].
#define PCI_CLASS_MASS_STORAGE        0x01
#define   PCI_CLASS_MASS_STORAGE_SCSI     0x00
#define   PCI_CLASS_MASS_STORAGE_IDE      0x01
#define   PCI_CLASS_MASS_STORAGE_RAID     0x04
#define   PCI_CLASS_MASS_STORAGE_SATADPA  0x06
// Interface values repeat across sub-classes; PCI_IF_MASS_STORAGE_AHCI and PCI_IF_VGA_8514 are
// both 0x01. A match must therefore check all three bytes.
#define     PCI_IF_MASS_STORAGE_AHCI        0x01
#define   PCI_CLASS_MASS_STORAGE_SAS      0x07
#define   PCI_CLASS_MASS_STORAGE_SOLID_STATE 0x08
#define     PCI_IF_MASS_STORAGE_SOLID_STATE_ENTERPRISE_NVMHCI 0x02
#define PCI_CLASS_NETWORK             0x02
#define   PCI_CLASS_NETWORK_ETHERNET      0x00
#define   PCI_CLASS_NETWORK_OTHER         0x80
#define PCI_CLASS_DISPLAY             0x03
#define   PCI_CLASS_DISPLAY_VGA           0x00
#define     PCI_IF_VGA_VGA                  0x00
#define     PCI_IF_VGA_8514                 0x01
#define   PCI_CLASS_DISPLAY_XGA           0x01
#define   PCI_CLASS_DISPLAY_3D            0x02
#define   PCI_CLASS_DISPLAY_OTHER         0x80
#define PCI_CLASS_MEDIA               0x04
#define PCI_CLASS_MEMORY_CONTROLLER   0x05
#define PCI_CLASS_BRIDGE              0x06
#define   PCI_CLASS_BRIDGE_HOST           0x00
#define   PCI_CLASS_BRIDGE_ISA            0x01
#define   PCI_CLASS_BRIDGE_P2P            0x04
#define     PCI_IF_BRIDGE_P2P               0x00
#define     PCI_IF_BRIDGE_P2P_SUBTRACTIVE   0x01
#define   PCI_CLASS_BRIDGE_OTHER          0x80
#define PCI_CLASS_SCC                 0x07
#define PCI_CLASS_SYSTEM_PERIPHERAL   0x08
#define   PCI_SUBCLASS_PERIPHERAL_OTHER   0x80
#define PCI_CLASS_INPUT_DEVICE        0x09
#define PCI_CLASS_DOCKING_STATION     0x0A
#define PCI_CLASS_PROCESSOR           0x0B
#define PCI_CLASS_SERIAL              0x0C
// USB controllers share base class 0x0C and sub-class 0x03 and differ only in the interface byte;
// xHCI is 0x30.
#define   PCI_CLASS_SERIAL_USB            0x03
#define     PCI_IF_UHCI                     0x00
#define     PCI_IF_OHCI                     0x10
#define     PCI_IF_EHCI                     0x20
#define     PCI_IF_XHCI                     0x30
#define   PCI_CLASS_SERIAL_SMB            0x05
#define PCI_CLASS_WIRELESS            0x0D
#define PCI_CLASS_INTELLIGENT_IO      0x0E
#define PCI_CLASS_SATELLITE           0x0F
#define PCI_CLASS_SELF_ENCRYPTION     0x10
#define PCI_CLASS_DPIO                0x11

//
// Capability list.
//
#define EFI_PCI_CAPABILITY_ID_PMI      0x01
// IDs found in the capability list that begins at the pointer at 0x34.
#define EFI_PCI_CAPABILITY_ID_AGP      0x02
#define EFI_PCI_CAPABILITY_ID_VPD      0x03
#define EFI_PCI_CAPABILITY_ID_SLOTID   0x04
#define EFI_PCI_CAPABILITY_ID_MSI      0x05
#define EFI_PCI_CAPABILITY_ID_HOTPLUG  0x06
#define EFI_PCI_CAPABILITY_ID_PCIX     0x07
#define EFI_PCI_CAPABILITY_ID_VENDOR   0x09
#define EFI_PCI_CAPABILITY_ID_SSID     0x0D
#define EFI_PCI_CAPABILITY_ID_PCIEXP   0x10
#define EFI_PCI_CAPABILITY_ID_MSIX     0x11
#define EFI_PCI_CAPABILITY_ID_SATA     0x12

#pragma pack(push, 1)
// Every capability starts with these two bytes. A NextItemPtr of 0 ends the list.
typedef struct {
  UINT8  CapabilityID;
  UINT8  NextItemPtr;
} EFI_PCI_CAPABILITY_HDR;

typedef struct {
  EFI_PCI_CAPABILITY_HDR  Hdr;
  UINT16                  PMC;
  UINT16                  PMCSR;
  UINT8                   BridgeExtention;
  UINT8                   Data;
} EFI_PCI_CAPABILITY_PMI;

// In PCI, bit 7 of MessageControl tells whether the 32-bit or the 64-bit layout applies.
// MessageData sits at +8 here and at +12 in the 64-bit form.
typedef struct {
  EFI_PCI_CAPABILITY_HDR  Hdr;
  UINT16                  MessageControl;
  UINT32                  MessageAddress;
  UINT16                  MessageData;
} EFI_PCI_CAPABILITY_MSI32;

typedef struct {
  EFI_PCI_CAPABILITY_HDR  Hdr;
  UINT16                  MessageControl;
  UINT32                  MessageAddress;
  UINT32                  MessageAddressUpper;
  UINT16                  MessageData;
} EFI_PCI_CAPABILITY_MSI64;
#pragma pack(pop)

//
// PCI Express capability structure (capability ID 0x10); offsets from the
// start of the capability.
//
#define PCI_EXP_CAP_OFFSET         0x02   // PCI Express Capabilities register
// Offsets are relative to where the capability was found. With the capability at 0x40, Link Status
// is read at 0x52.
#define PCI_EXP_DEVCAP_OFFSET      0x04
#define PCI_EXP_DEVCTL_OFFSET      0x08
#define PCI_EXP_DEVSTS_OFFSET      0x0A
#define PCI_EXP_LNKCAP_OFFSET      0x0C
#define PCI_EXP_LNKCTL_OFFSET      0x10
#define PCI_EXP_LNKSTS_OFFSET      0x12
#define PCI_EXP_SLTCAP_OFFSET      0x14
#define PCI_EXP_SLTCTL_OFFSET      0x18
#define PCI_EXP_SLTSTS_OFFSET      0x1A
#define PCI_EXP_RTCTL_OFFSET       0x1C
#define PCI_EXP_RTSTS_OFFSET       0x20
#define PCI_EXP_DEVCAP2_OFFSET     0x24
#define PCI_EXP_DEVCTL2_OFFSET     0x28
#define PCI_EXP_LNKCAP2_OFFSET     0x2C
#define PCI_EXP_LNKCTL2_OFFSET     0x30
#define PCI_EXP_LNKSTS2_OFFSET     0x32
// Byte length of the structure as far as this file uses it. The last defined register, LNKSTS2,
// ends at 0x33.
#define PCI_EXP_CAP_SIZE           0x3C

// PCI Express Capabilities register.
#define PCI_EXP_CAP_VERSION_MASK       0x000F
// For example, a register value of 0x0042 gives version 2 and port type (0x40 >> 4) = 4, a root
// port.
#define PCI_EXP_CAP_PORT_TYPE_MASK     0x00F0
#define PCI_EXP_CAP_PORT_TYPE_SHIFT    4
#define PCI_EXP_CAP_SLOT_IMPLEMENTED   BIT8

// Device/port types.
#define PCIE_DEVICE_PORT_TYPE_PCIE_ENDPOINT                0x0
#define PCIE_DEVICE_PORT_TYPE_LEGACY_PCIE_ENDPOINT         0x1
#define PCIE_DEVICE_PORT_TYPE_ROOT_PORT                    0x4
#define PCIE_DEVICE_PORT_TYPE_UPSTREAM_PORT                0x5
#define PCIE_DEVICE_PORT_TYPE_DOWNSTREAM_PORT              0x6
#define PCIE_DEVICE_PORT_TYPE_PCIE_TO_PCI_BRIDGE           0x7
#define PCIE_DEVICE_PORT_TYPE_PCI_TO_PCIE_BRIDGE           0x8
#define PCIE_DEVICE_PORT_TYPE_ROOT_COMPLEX_INTEGRATED_ENDPOINT 0x9
#define PCIE_DEVICE_PORT_TYPE_ROOT_COMPLEX_EVENT_COLLECTOR 0xA

// Link Capabilities.
#define PCI_EXP_LNKCAP_SPEED_MASK      0x0000000Fu
// For example, LNKCAP 0x05000443 decodes to speed code 3 (8 GT/s), width (0x440 >> 4) = 4 lanes,
// and port number 5.
#define PCI_EXP_LNKCAP_WIDTH_MASK      0x000003F0u
#define PCI_EXP_LNKCAP_WIDTH_SHIFT     4
#define PCI_EXP_LNKCAP_DLLLARC         BIT20
#define PCI_EXP_LNKCAP_PORT_MASK       0xFF000000u
#define PCI_EXP_LNKCAP_PORT_SHIFT      24

// Link Status.
#define PCI_EXP_LNKSTS_SPEED_MASK      0x000F
// For example, Link Status 0x2042 decodes to speed code 2 (5 GT/s), width 4, and
// data-link-layer-active (BIT13) set.
#define PCI_EXP_LNKSTS_WIDTH_MASK      0x03F0
#define PCI_EXP_LNKSTS_WIDTH_SHIFT     4
#define PCI_EXP_LNKSTS_TRAINING        BIT11
#define PCI_EXP_LNKSTS_SLOT_CLOCK      BIT12
#define PCI_EXP_LNKSTS_DLLLA           BIT13
#define PCI_EXP_LNKSTS_BWMS            BIT14
#define PCI_EXP_LNKSTS_LABS            BIT15

// Link speeds (Link Capabilities / Status encoding).
#define PCIE_LINK_SPEED_2_5GT   1
// Speed codes start at 1; 0 is not a defined speed.
#define PCIE_LINK_SPEED_5GT     2
#define PCIE_LINK_SPEED_8GT     3
#define PCIE_LINK_SPEED_16GT    4

// Slot Capabilities.
#define PCI_EXP_SLTCAP_PSN_MASK        0xFFF80000u
// The physical slot number is bits 31:19, so it is (SLTCAP & mask) >> 19.
#define PCI_EXP_SLTCAP_PSN_SHIFT       19
#define PCI_EXP_SLTCAP_HPC             BIT6
#define PCI_EXP_SLTCAP_HPS             BIT5

// Slot Status.
#define PCI_EXP_SLTSTS_PDS             BIT6   // presence detect state

//
// PCI Express extended capabilities (from 0x100 of the 4 KiB space).
//
#define PCI_EXPRESS_EXTENDED_CAPABILITY_OFFSET  0x100

// IDs of entries in the extended list that begins at offset 0x100.
#define PCI_EXPRESS_EXTENDED_CAPABILITY_ADVANCED_ERROR_REPORTING_ID  0x0001
#define PCI_EXPRESS_EXTENDED_CAPABILITY_VIRTUAL_CHANNEL_ID           0x0002
#define PCI_EXPRESS_EXTENDED_CAPABILITY_SERIAL_NUMBER_ID             0x0003
#define PCI_EXPRESS_EXTENDED_CAPABILITY_POWER_BUDGETING_ID           0x0004
#define PCI_EXPRESS_EXTENDED_CAPABILITY_VENDOR_SPECIFIC_ID           0x000B
#define PCI_EXPRESS_EXTENDED_CAPABILITY_ACS_EXTENDED_ID              0x000D
#define PCI_EXPRESS_EXTENDED_CAPABILITY_ARI_CAPABILITY_ID            0x000E
#define PCI_EXPRESS_EXTENDED_CAPABILITY_SRIOV_ID                     0x0010
#define PCI_EXPRESS_EXTENDED_CAPABILITY_SECONDARY_PCIE_ID            0x0019
#define PCI_EXPRESS_EXTENDED_CAPABILITY_L1_PM_SUBSTATES_ID           0x001E

#pragma pack(push, 1)
// Bits 15:0 ID, 19:16 version, 31:20 next offset.
typedef struct {
  // Bit-field order is set by the compiler; the macros at the end of this file decode a raw dword
  // by explicit shifts instead.
  UINT16  CapabilityId;
  UINT16  CapabilityVersion : 4;
  UINT16  NextCapabilityOffset : 12;
} PCI_EXPRESS_EXTENDED_CAPABILITIES_HEADER;

// Register offsets from the header: uncorrectable status +4, correctable status +0x10, header log
// +0x1C..+0x2B, root error status +0x30, error source +0x34.
typedef struct {
  PCI_EXPRESS_EXTENDED_CAPABILITIES_HEADER  Header;
  UINT32                                    UncorrectableErrorStatus;
  UINT32                                    UncorrectableErrorMask;
  UINT32                                    UncorrectableErrorSeverity;
  UINT32                                    CorrectableErrorStatus;
  UINT32                                    CorrectableErrorMask;
  UINT32                                    AdvancedErrorCapabilitiesAndControl;
  UINT32                                    HeaderLog[4];
  UINT32                                    RootErrorCommand;
  UINT32                                    RootErrorStatus;
  UINT16                                    ErrorSourceIdentification;
  UINT16                                    CorrectableErrorSourceIdentification;
} PCI_EXPRESS_EXTENDED_CAPABILITIES_ADVANCED_ERROR_REPORTING;

// The 64-bit serial number follows the 4-byte header, giving the 12 bytes asserted below.
typedef struct {
  PCI_EXPRESS_EXTENDED_CAPABILITIES_HEADER  Header;
  UINT64                                    SerialNumber;
} PCI_EXPRESS_EXTENDED_CAPABILITIES_SERIAL_NUMBER;

typedef struct {
  PCI_EXPRESS_EXTENDED_CAPABILITIES_HEADER  Header;
  UINT16                                    AcsCapability;
  UINT16                                    AcsControl;
} PCI_EXPRESS_EXTENDED_CAPABILITIES_ACS_EXTENDED;
#pragma pack(pop)

// Pins the packed sizes so the bit-fields and the 64-bit field cannot shift.
STATIC_ASSERT (sizeof (PCI_EXPRESS_EXTENDED_CAPABILITIES_HEADER) == 4, "extended capability header");
STATIC_ASSERT (sizeof (PCI_EXPRESS_EXTENDED_CAPABILITIES_SERIAL_NUMBER) == 12, "serial number capability");

#define PCI_EXPRESS_EXTENDED_CAPABILITY_ID(Dword)    ((UINT16) ((Dword) & 0xFFFF))
#define PCI_EXPRESS_EXTENDED_CAPABILITY_VER(Dword)   ((UINT8) (((Dword) >> 16) & 0xF))
// Masking with 0xFFC drops the low two bits so offsets stay dword-aligned. For example, 0x14810001
// gives ID 1 (error reporting), version 1 and next 0x148. A next of 0 ends the list.
#define PCI_EXPRESS_EXTENDED_CAPABILITY_NEXT(Dword)  ((UINT16) (((Dword) >> 20) & 0xFFC))

#endif
