/** @file
  PCI I/O protocol: the per-function interface that PCI device drivers use
  for configuration, memory and I/O accesses, DMA mappings and attributes.
**/
#ifndef KRO_PROTOCOL_PCI_IO_H_
#define KRO_PROTOCOL_PCI_IO_H_

#include <Uefi.h>

#define EFI_PCI_IO_PROTOCOL_GUID \
  { 0x4cf5b200, 0x68b8, 0x4ca5, { 0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a } }

typedef struct _EFI_PCI_IO_PROTOCOL EFI_PCI_IO_PROTOCOL;

typedef enum {
  EfiPciIoWidthUint8      = 0,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum
} EFI_PCI_IO_PROTOCOL_WIDTH;

// BarIndex that passes the offset through as an absolute address.
#define EFI_PCI_IO_PASS_THROUGH_BAR  0xff

// Attribute bits.
#define EFI_PCI_IO_ATTRIBUTE_ISA_MOTHERBOARD_IO    0x0001
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO                0x0002
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO        0x0004
#define EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY            0x0008
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO                0x0010
#define EFI_PCI_IO_ATTRIBUTE_IDE_PRIMARY_IO        0x0020
#define EFI_PCI_IO_ATTRIBUTE_IDE_SECONDARY_IO      0x0040
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE  0x0080
#define EFI_PCI_IO_ATTRIBUTE_IO                    0x0100
#define EFI_PCI_IO_ATTRIBUTE_MEMORY                0x0200
#define EFI_PCI_IO_ATTRIBUTE_BUS_MASTER            0x0400
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED         0x0800
#define EFI_PCI_IO_ATTRIBUTE_MEMORY_DISABLE        0x1000
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE       0x2000
#define EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM          0x4000
#define EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE    0x8000
#define EFI_PCI_IO_ATTRIBUTE_ISA_IO_16             0x10000
#define EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16     0x20000
#define EFI_PCI_IO_ATTRIBUTE_VGA_IO_16             0x40000

#define EFI_PCI_DEVICE_ENABLE \
  (EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER)
#define EFI_VGA_DEVICE_ENABLE \
  (EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | \
   EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_IO)

typedef enum {
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum
} EFI_PCI_IO_PROTOCOL_OPERATION;

typedef enum {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum
} EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION;

/**
  Polls a memory or I/O location of a BAR until (value & Mask) == Value or
  Delay (100 ns units) expires.

  @retval EFI_SUCCESS            The condition was met; *Result holds the last read.
  @retval EFI_TIMEOUT            Delay expired first.
  @retval EFI_INVALID_PARAMETER  Bad width, BAR or Result.
  @retval EFI_UNSUPPORTED        Offset is outside the BAR.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_POLL_IO_MEM)(
  IN  EFI_PCI_IO_PROTOCOL        *This,
  IN  EFI_PCI_IO_PROTOCOL_WIDTH  Width,
  IN  UINT8                      BarIndex,
  IN  UINT64                     Offset,
  IN  UINT64                     Mask,
  IN  UINT64                     Value,
  IN  UINT64                     Delay,
  OUT UINT64                     *Result
  );

/**
  Reads or writes Count units of Width at Offset of a BAR.

  @retval EFI_SUCCESS            Done.
  @retval EFI_INVALID_PARAMETER  Bad width, BAR kind or Buffer.
  @retval EFI_UNSUPPORTED        Offset/Count is outside the BAR.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_IO_MEM)(
  IN     EFI_PCI_IO_PROTOCOL        *This,
  IN     EFI_PCI_IO_PROTOCOL_WIDTH  Width,
  IN     UINT8                      BarIndex,
  IN     UINT64                     Offset,
  IN     UINTN                      Count,
  IN OUT VOID                       *Buffer
  );

typedef struct {
  EFI_PCI_IO_PROTOCOL_IO_MEM  Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM  Write;
} EFI_PCI_IO_PROTOCOL_ACCESS;

/**
  Reads or writes configuration space of the function.

  @retval EFI_SUCCESS            Done.
  @retval EFI_INVALID_PARAMETER  Bad width or Buffer.
  @retval EFI_UNSUPPORTED        Offset/Count is outside configuration space.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(
  IN     EFI_PCI_IO_PROTOCOL        *This,
  IN     EFI_PCI_IO_PROTOCOL_WIDTH  Width,
  IN     UINT32                     Offset,
  IN     UINTN                      Count,
  IN OUT VOID                       *Buffer
  );

typedef struct {
  EFI_PCI_IO_PROTOCOL_CONFIG  Read;
  EFI_PCI_IO_PROTOCOL_CONFIG  Write;
} EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS;

/**
  Copies Count units from one BAR region to another.

  @retval EFI_SUCCESS            Done.
  @retval EFI_INVALID_PARAMETER  Bad width or BAR.
  @retval EFI_UNSUPPORTED        A range is outside its BAR.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_COPY_MEM)(
  IN EFI_PCI_IO_PROTOCOL        *This,
  IN EFI_PCI_IO_PROTOCOL_WIDTH  Width,
  IN UINT8                      DestBarIndex,
  IN UINT64                     DestOffset,
  IN UINT8                      SrcBarIndex,
  IN UINT64                     SrcOffset,
  IN UINTN                      Count
  );

/**
  Maps system memory for bus-master DMA.

  @retval EFI_SUCCESS            *DeviceAddress and *Mapping are set.
  @retval EFI_INVALID_PARAMETER  Bad operation or pointer.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_MAP)(
  IN     EFI_PCI_IO_PROTOCOL            *This,
  IN     EFI_PCI_IO_PROTOCOL_OPERATION  Operation,
  IN     VOID                           *HostAddress,
  IN OUT UINTN                          *NumberOfBytes,
  OUT    EFI_PHYSICAL_ADDRESS           *DeviceAddress,
  OUT    VOID                           **Mapping
  );

/**
  Ends a mapping made by Map.

  @retval EFI_SUCCESS            Done.
  @retval EFI_INVALID_PARAMETER  Mapping is not a mapping of this function.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_UNMAP)(
  IN EFI_PCI_IO_PROTOCOL  *This,
  IN VOID                 *Mapping
  );

/**
  Allocates pages usable as a common DMA buffer.

  @retval EFI_SUCCESS            *HostAddress is set.
  @retval EFI_UNSUPPORTED        Attributes other than write-combine/cached/DAC.
  @retval EFI_INVALID_PARAMETER  Bad memory type or pointer.
  @retval EFI_OUT_OF_RESOURCES   No memory.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER)(
  IN  EFI_PCI_IO_PROTOCOL  *This,
  IN  EFI_ALLOCATE_TYPE    Type,
  IN  EFI_MEMORY_TYPE      MemoryType,
  IN  UINTN                Pages,
  OUT VOID                 **HostAddress,
  IN  UINT64               Attributes
  );

/**
  Frees pages from AllocateBuffer.

  @retval EFI_SUCCESS            Done.
  @retval EFI_INVALID_PARAMETER  HostAddress/Pages do not match an allocation.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_FREE_BUFFER)(
  IN EFI_PCI_IO_PROTOCOL  *This,
  IN UINTN                Pages,
  IN VOID                 *HostAddress
  );

/**
  Flushes posted writes to system memory.

  @retval EFI_SUCCESS  Done.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_FLUSH)(
  IN EFI_PCI_IO_PROTOCOL  *This
  );

/**
  Returns the function's segment, bus, device and function numbers.

  @retval EFI_SUCCESS            Done.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_GET_LOCATION)(
  IN  EFI_PCI_IO_PROTOCOL  *This,
  OUT UINTN                *SegmentNumber,
  OUT UINTN                *BusNumber,
  OUT UINTN                *DeviceNumber,
  OUT UINTN                *FunctionNumber
  );

/**
  Gets, sets, enables, disables or lists the supported attributes.

  @retval EFI_SUCCESS            Done.
  @retval EFI_INVALID_PARAMETER  Bad operation, or Result NULL for Get/Supported.
  @retval EFI_UNSUPPORTED        An attribute is not supported by the function.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_ATTRIBUTES)(
  IN  EFI_PCI_IO_PROTOCOL                      *This,
  IN  EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION  Operation,
  IN  UINT64                                   Attributes,
  OUT UINT64                                   *Result OPTIONAL
  );

/**
  Returns the attributes a BAR supports and its resource descriptors (ACPI
  QWORD address space descriptors and an end tag, in pool memory the caller
  frees).

  @retval EFI_SUCCESS            Done.
  @retval EFI_INVALID_PARAMETER  Both pointers NULL.
  @retval EFI_UNSUPPORTED        BarIndex is not a BAR of the function.
  @retval EFI_OUT_OF_RESOURCES   No pool for the descriptors.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES)(
  IN  EFI_PCI_IO_PROTOCOL  *This,
  IN  UINT8                BarIndex,
  OUT UINT64               *Supports OPTIONAL,
  OUT VOID                 **Resources OPTIONAL
  );

/**
  Sets attributes on a range of a BAR.

  @retval EFI_SUCCESS            Done.
  @retval EFI_INVALID_PARAMETER  A pointer is NULL.
  @retval EFI_UNSUPPORTED        Attributes or range not supported.
**/
typedef EFI_STATUS (EFIAPI *EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES)(
  IN     EFI_PCI_IO_PROTOCOL  *This,
  IN     UINT64               Attributes,
  IN     UINT8                BarIndex,
  IN OUT UINT64               *Offset,
  IN OUT UINT64               *Length
  );

struct _EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM         PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM         PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS              Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS              Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS       Pci;
  EFI_PCI_IO_PROTOCOL_COPY_MEM            CopyMem;
  EFI_PCI_IO_PROTOCOL_MAP                 Map;
  EFI_PCI_IO_PROTOCOL_UNMAP               Unmap;
  EFI_PCI_IO_PROTOCOL_ALLOCATE_BUFFER     AllocateBuffer;
  EFI_PCI_IO_PROTOCOL_FREE_BUFFER         FreeBuffer;
  EFI_PCI_IO_PROTOCOL_FLUSH               Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION        GetLocation;
  EFI_PCI_IO_PROTOCOL_ATTRIBUTES          Attributes;
  EFI_PCI_IO_PROTOCOL_GET_BAR_ATTRIBUTES  GetBarAttributes;
  EFI_PCI_IO_PROTOCOL_SET_BAR_ATTRIBUTES  SetBarAttributes;
  UINT64                                  RomSize;
  VOID                                    *RomImage;
};

STATIC_ASSERT (OFFSET_OF (EFI_PCI_IO_PROTOCOL, Pci) == 0x30, "PCI I/O member order");
STATIC_ASSERT (OFFSET_OF (EFI_PCI_IO_PROTOCOL, RomSize) == 0x90, "PCI I/O member order");
STATIC_ASSERT (sizeof (EFI_PCI_IO_PROTOCOL) == 0xA0, "PCI I/O layout");

extern EFI_GUID  gEfiPciIoProtocolGuid;

//
// ACPI resource descriptors returned by GetBarAttributes.
//
#define ACPI_ADDRESS_SPACE_DESCRIPTOR        0x8A
#define ACPI_END_TAG_DESCRIPTOR              0x79
#define ACPI_ADDRESS_SPACE_TYPE_MEM          0x00
#define ACPI_ADDRESS_SPACE_TYPE_IO           0x01
#define ACPI_ADDRESS_SPACE_TYPE_BUS          0x02
#define EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE  0x06
#define EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_NON_CACHEABLE           0x00

#pragma pack(push, 1)
typedef struct {
  UINT8   Desc;                  // 0x8A
  UINT16  Len;                   // 0x2B
  UINT8   ResType;               // 0 memory, 1 I/O, 2 bus
  UINT8   GenFlag;
  UINT8   SpecificFlag;          // memory: bit 1..2 = 3 prefetchable
  UINT64  AddrSpaceGranularity;  // 32 or 64
  UINT64  AddrRangeMin;
  UINT64  AddrRangeMax;
  UINT64  AddrTranslationOffset;
  UINT64  AddrLen;
} EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR;

typedef struct {
  UINT8  Desc;                   // 0x79
  UINT8  Checksum;
} EFI_ACPI_END_TAG_DESCRIPTOR;
#pragma pack(pop)

STATIC_ASSERT (sizeof (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 0x2E, "QWORD descriptor is 46 bytes");

#endif
