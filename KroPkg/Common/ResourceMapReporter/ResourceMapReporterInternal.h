/** @file
  ResourceMapReporter: what the driver's parts share.

  Produces: the files "push_MemoryMap.json" and "push_PciTree.json" (push-file
  protocol, file type 0) and VTR messages (IPMI NetFn 0x36, command 0x04,
  sub-function 0x13).
  Consumes: the hub protocol (platform record, IIO topology items), PCI I/O
  and device-path protocols, the CPU CSR access protocol (optional), the
  IPMI transport, the End-of-DXE event group, the all-drivers-connected
  protocol and the CMOS RTC (ports 0x70/0x71).
**/
#ifndef RESOURCE_MAP_REPORTER_INTERNAL_H_
#define RESOURCE_MAP_REPORTER_INTERNAL_H_

#include <Uefi.h>
#include <IndustryStandard/Pci.h>
#include <Library/KroRasSlotDescLib.h>
#include <IpmiTransport.h>
#include <PlatformHub.h>
#include <Protocol/DevicePath.h>
#include <Protocol/PciIo.h>

//
// Configuration-space layout the reports read.
//
#define RAS_PCIE_CAP_BYTES        60
#define RAS_PM_CAP_BYTES          8
#define RAS_EXT_CAP_START         0x100
#define RAS_CONFIG_SPACE_END      0x1000
#define RAS_EXT_CAP_LANE_ERROR    0x0019
#define RAS_EXT_CAP_AER           0x0001
#define RAS_EXT_CAP_SERIAL        0x0003
#define RAS_EXT_CAP_DPC           0x001D
#define RAS_HEADER_TYPE_MASK      0x7F
#define RAS_HEADER_TYPE_BRIDGE    0x01

//
// Other (fixed) ranges of the memory map: types and details.
//
#define RAS_RANGE_TYPE_MMCFG         3
#define RAS_RANGE_TYPE_LEGACY        5
#define RAS_RANGE_DETAIL_VGA         1
#define RAS_RANGE_DETAIL_PAM         2
#define RAS_RANGE_DETAIL_TSEG        3
#define RAS_RANGE_DETAIL_MESEG       4
#define RAS_RANGE_DETAIL_NOEARLYGO   5
#define RAS_RANGE_DETAIL_MMCFG       6

#define RAS_RES_TYPE_IO   1
#define RAS_RES_TYPE_MEM  2

typedef struct {
  UINT64    Start;
  UINT64    End;
  UINT8     Type;
  UINT8     Detail;
} KRO_RAS_OTHER_RANGE;

typedef struct _KRO_RAS_PCI_NODE KRO_RAS_PCI_NODE;

///
/// One PCI function of the tree report. A node owns its device path and
/// its children array (copies of the child nodes, which own theirs).
///
struct _KRO_RAS_PCI_NODE {
  UINT8                       Valid;
  UINT64                      Segment;
  UINT64                      Bus;
  UINT64                      Device;
  UINT64                      Function;
  UINT8                       IsPcie;
  UINT32                      VendorId;
  UINT32                      DeviceId;
  UINT8                       RevisionId;
  UINT32                      ClassCode;
  UINT8                       HeaderType;
  UINT16                      SubsystemVendorId;
  UINT16                      SubsystemId;
  UINT8                       PrimaryBus;
  UINT8                       SecondaryBus;
  UINT8                       SubordinateBus;
  UINT8                       PcieRegsPresent;
  UINT16                      PcieCapReg;
  UINT32                      DeviceCap;
  UINT32                      LinkCap;
  UINT32                      SlotCap;
  UINT32                      DeviceCap2;
  UINT32                      LinkCap2;
  UINT8                       PmPresent;
  UINT32                      Pmc;
  UINT32                      Pmcsr;
  UINT8                       LaneErrorPresent;
  UINT32                      LaneErrorStatus;
  UINT8                       AerPresent;
  UINT32                      UncorrectableMask;
  UINT32                      UncorrectableSeverity;
  UINT32                      CorrectableMask;
  UINT8                       SerialPresent;
  UINT64                      SerialNumber;
  UINT8                       DpcPresent;
  UINT16                      DpcCap;
  UINT16                      DpcControl;
  UINT32                      RpPioMask;
  UINT32                      RpPioSeverity;
  UINT32                      RpPioSysError;
  UINT32                      RpPioException;
  UINT8                       ErrorCounterPresent;
  UINT32                      ErrorCounter;
  UINT32                      ErrorThreshold;
  EFI_DEVICE_PATH_PROTOCOL    *DevicePath;
  UINT8                       Depth;
  KRO_RAS_PCI_NODE            *Children;
  UINT64                      ChildCount;
};

//
// Driver state (ResourceMapReporter.cpp).
//
extern PLATFORM_HUB_DATA     *mRmrHubData;
extern KRO_RAS_PCI_RES_INFO  *mRasPciRes;
extern UINTN                 mRasPciResCount;
extern KRO_RAS_OTHER_RANGE   *mRasOtherRanges;
extern UINTN                 mRasOtherRangeCount;

/// The IPMI transport; located at the entry point and again when missing.
extern EFI_IPMI_TRANSPORT  *mRasIpmi;

//
// Capability walks (RasPciRegs.cpp); every walk is bounded.
//

/**
  The PCI function on Handle: its PCI I/O, its location and the first
  HeaderBytes (a multiple of 4) of its configuration header.

  @retval TRUE   A function answers there.
  @retval FALSE  The handle has no PCI I/O or location, its vendor ID reads
                 all ones or the header cannot be read.
**/
BOOLEAN
KroRasOpenPciFunction (
  IN  EFI_HANDLE           Handle,
  IN  UINTN                HeaderBytes,
  OUT UINT8                *Header,
  OUT EFI_PCI_IO_PROTOCOL  **PciIo,
  OUT UINTN                *Segment,
  OUT UINTN                *Bus,
  OUT UINTN                *Device,
  OUT UINTN                *Function
  );

/**
  Standard capability list walk of the report: the pointer at 0x34, then
  each entry's next pointer while the pointer lies above 0x34.

  @return the capability's offset, or 0 when it is absent.
**/
UINT8
KroRasFindCapability (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT8                CapabilityId
  );

/**
  Extended capability list walk from 0x100.

  @return the capability's offset, or 0 when it is absent.
**/
UINT16
KroRasFindExtCapability (
  IN EFI_PCI_IO_PROTOCOL  *PciIo,
  IN UINT16               CapabilityId
  );

/**
  Fills a tree node's identification, bus numbers and optional register
  blocks from the function's configuration space. Header is the first 64
  bytes of it.
**/
VOID
KroRasReadNodeRegisters (
  IN     EFI_PCI_IO_PROTOCOL  *PciIo,
  IN     CONST UINT8          *Header,
  IN OUT KRO_RAS_PCI_NODE     *Node
  );

//
// Memory map (ResourceMapReporter.cpp).
//
VOID
KroRasCollectPciRes (
  VOID
  );

VOID
KroRasSortPciRes (
  IN OUT KRO_RAS_PCI_RES_INFO  *List,
  IN     UINTN                 Count
  );

VOID
KroRasCollectLegacyAndMmCfgDecodeRes (
  VOID
  );

/// Frees both range lists of the memory map.
VOID
KroRasFreeResLists (
  VOID
  );

//
// JSON helpers for both documents (ResourceMapReporter.cpp).
//

struct cJSON;

/// Adds Text under Key (a copy).
VOID
KroRasJsonAddText (
  IN struct cJSON  *Object,
  IN CONST CHAR8   *Key,
  IN CONST CHAR8   *Text
  );

/// Adds Value under Key as lower-case hexadecimal text ("0x1f").
VOID
KroRasJsonAddHex (
  IN struct cJSON  *Object,
  IN CONST CHAR8   *Key,
  IN UINT64        Value
  );

//
// PCI tree (RasPciTree.cpp).
//

/**
  Collects the tree into *Nodes (one node per handle, roots valid).
  *Nodes is NULL when there is nothing.
**/
VOID
KroRasCollectPciTree (
  OUT KRO_RAS_PCI_NODE  **Nodes,
  OUT UINTN             *NodeCount
  );

/**
  Nests nodes below their parents by device path (deepest first). The
  moved node's device path and children go with the copy.
**/
VOID
KroRasNestPciTree (
  IN OUT KRO_RAS_PCI_NODE  *Nodes,
  IN     UINTN             NodeCount,
  IN     UINT8             MaxDepth
  );

/// Frees every node of the array (recursively) and the array.
VOID
KroRasFreePciTree (
  IN KRO_RAS_PCI_NODE  *Nodes,
  IN UINTN             NodeCount
  );

/**
  Collects, renders and pushes the PCI tree, then frees it and the memory
  map's range lists.

  @retval EFI_SUCCESS  The file was pushed.
  @retval other        The push-file protocol is missing (nothing freed),
                       or the push's status.
**/
EFI_STATUS
KroRasReportPciTreeMain (
  VOID
  );

//
// PCIe training errors (RasTrainingError.cpp).
//

/// Checks every PCI function's link and sends a VTR message per down-trained one.
VOID
KroRasReportPcieTrainingErrorMain (
  VOID
  );

/**
  Seconds since 1970-01-01 00:00:00 from the CMOS RTC as it reads.

  @retval EFI_DEVICE_ERROR  The RTC's time is not valid, or it stayed in an update.
**/
EFI_STATUS
KroRasReadRtcSeconds (
  OUT UINT32  *Seconds
  );

#endif
