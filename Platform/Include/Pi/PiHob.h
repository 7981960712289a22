/** @file
  PI hand-off block (HOB) types.
**/
#ifndef KRO_PI_HOB_H_
#define KRO_PI_HOB_H_

#include <Uefi/UefiMultiPhase.h>

#define EFI_HOB_TYPE_HANDOFF              0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION    0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR  0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION       0x0004
#define EFI_HOB_TYPE_FV                   0x0005
#define EFI_HOB_TYPE_CPU                  0x0006
#define EFI_HOB_TYPE_MEMORY_POOL          0x0007
#define EFI_HOB_TYPE_FV2                  0x0009
#define EFI_HOB_TYPE_LOAD_PEIM_UNUSED     0x000A
#define EFI_HOB_TYPE_UEFI_CAPSULE         0x000B
#define EFI_HOB_TYPE_FV3                  0x000C
#define EFI_HOB_TYPE_UNUSED               0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST      0xFFFF

// The generic header is 8 bytes. HobLength covers the whole HOB, header included, and is at most
// 65535. The list is walked by adding HobLength to the current address.
typedef struct {
  UINT16  HobType;
  UINT16  HobLength;
  UINT32  Reserved;
} EFI_HOB_GENERIC_HEADER;

typedef UINT32 EFI_BOOT_MODE;
#define BOOT_WITH_FULL_CONFIGURATION  0x00
#define BOOT_WITH_MINIMAL_CONFIGURATION 0x01
#define BOOT_ASSUMING_NO_CONFIGURATION_CHANGES 0x02
#define BOOT_ON_S3_RESUME             0x11
#define BOOT_IN_RECOVERY_MODE         0x20

#define EFI_HOB_HANDOFF_TABLE_VERSION  0x0009

// EfiEndOfHobList holds the address of the end-of-list HOB, so it bounds any walk that starts at
// this table.
typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  UINT32                  Version;
  EFI_BOOT_MODE           BootMode;
  EFI_PHYSICAL_ADDRESS    EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS    EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS    EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS    EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS    EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;

typedef struct {
  EFI_GUID              Name;
  EFI_PHYSICAL_ADDRESS  MemoryBaseAddress;
  UINT64                MemoryLength;
  EFI_MEMORY_TYPE       MemoryType;
  UINT8                 Reserved[4];
} EFI_HOB_MEMORY_ALLOCATION_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER            Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER  AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION;

typedef UINT32 EFI_RESOURCE_TYPE;
#define EFI_RESOURCE_SYSTEM_MEMORY          0x00000000
#define EFI_RESOURCE_MEMORY_MAPPED_IO       0x00000001
#define EFI_RESOURCE_IO                     0x00000002
#define EFI_RESOURCE_FIRMWARE_DEVICE        0x00000003
#define EFI_RESOURCE_MEMORY_MAPPED_IO_PORT  0x00000004
#define EFI_RESOURCE_MEMORY_RESERVED        0x00000005
#define EFI_RESOURCE_IO_RESERVED            0x00000006

typedef UINT32 EFI_RESOURCE_ATTRIBUTE_TYPE;
#define EFI_RESOURCE_ATTRIBUTE_PRESENT      0x00000001
#define EFI_RESOURCE_ATTRIBUTE_INITIALIZED  0x00000002
#define EFI_RESOURCE_ATTRIBUTE_TESTED       0x00000004

typedef struct {
  EFI_HOB_GENERIC_HEADER       Header;
  EFI_GUID                     Owner;
  EFI_RESOURCE_TYPE            ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE  ResourceAttribute;
  EFI_PHYSICAL_ADDRESS         PhysicalStart;
  UINT64                       ResourceLength;
} EFI_HOB_RESOURCE_DESCRIPTOR;

// The GUID-specific data starts 24 bytes in (8 for the header plus 16 for Name), so its size is
// HobLength - 24.
typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  EFI_GUID                Name;
  // GUID-specific data follows.
} EFI_HOB_GUID_TYPE;

typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  EFI_PHYSICAL_ADDRESS    BaseAddress;
  UINT64                  Length;
} EFI_HOB_FIRMWARE_VOLUME;

typedef struct {
  EFI_HOB_GENERIC_HEADER  Header;
  UINT8                   SizeOfMemorySpace;
  UINT8                   SizeOfIoSpace;
  UINT8                   Reserved[6];
} EFI_HOB_CPU;

// Every member is a pointer to the same address, so one variable can be read as any HOB type. Raw
// is used for byte arithmetic.
typedef union {
  EFI_HOB_GENERIC_HEADER       *Header;
  EFI_HOB_HANDOFF_INFO_TABLE   *HandoffInformationTable;
  EFI_HOB_MEMORY_ALLOCATION    *MemoryAllocation;
  EFI_HOB_RESOURCE_DESCRIPTOR  *ResourceDescriptor;
  EFI_HOB_GUID_TYPE            *Guid;
  EFI_HOB_FIRMWARE_VOLUME      *FirmwareVolume;
  EFI_HOB_CPU                  *Cpu;
  UINT8                        *Raw;
} EFI_PEI_HOB_POINTERS;

// These macros take the address of HobStart and reinterpret its storage as a header pointer.
// HobStart must therefore be a pointer variable or this union, not a computed expression.
#define GET_HOB_TYPE(HobStart)    ((*(EFI_HOB_GENERIC_HEADER **) &(HobStart))->HobType)
#define GET_HOB_LENGTH(HobStart)  ((*(EFI_HOB_GENERIC_HEADER **) &(HobStart))->HobLength)
// For example, a HOB at 0x1000 with HobLength 0x18 gives a next HOB at 0x1018. A HobLength of 0
// gives back the same address.
#define GET_NEXT_HOB(HobStart)    (VOID *) (*(UINT8 **) &(HobStart) + GET_HOB_LENGTH (HobStart))
// The cast keeps the 0xFFFF comparison at 16 bits, matching HobType.
#define END_OF_HOB_LIST(HobStart) (GET_HOB_TYPE (HobStart) == (UINT16) EFI_HOB_TYPE_END_OF_HOB_LIST)

// This GUID identifies the HOB list entry in the system configuration table.
#define EFI_HOB_LIST_GUID \
  { 0x7739f24c, 0x93d7, 0x11d4, { 0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }
extern EFI_GUID  gEfiHobListGuid;

#endif
