/** @file
  SMBIOS structures: entry points (2.1 32-bit and 3.0 64-bit), the structure
  header and the record types the platform code reads.
**/
#ifndef KRO_INDUSTRY_STANDARD_SMBIOS_H_
#define KRO_INDUSTRY_STANDARD_SMBIOS_H_

#include <Uefi/UefiBaseType.h>

// GUID under which the configuration table points at the SMBIOS 2.1 entry point, whose table
// address is 32-bit.
#define SMBIOS_TABLE_GUID \
  { 0xeb9d2d31, 0x2d88, 0x11d3, { 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }
// GUID under which the configuration table points at the SMBIOS 3.0 entry point, whose table
// address is 64-bit.
#define SMBIOS3_TABLE_GUID \
  { 0xf2fd1544, 0x9794, 0x4a2c, { 0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94 } }

// Values of SMBIOS_STRUCTURE.Type for the record types below. Types 5 to 8 and 10 to 15 have no
// name here.
#define SMBIOS_TYPE_BIOS_INFORMATION                     0
#define SMBIOS_TYPE_SYSTEM_INFORMATION                   1
#define SMBIOS_TYPE_BASEBOARD_INFORMATION                2
#define SMBIOS_TYPE_SYSTEM_ENCLOSURE                     3
#define SMBIOS_TYPE_PROCESSOR_INFORMATION                4
#define SMBIOS_TYPE_SYSTEM_SLOTS                         9
#define SMBIOS_TYPE_PHYSICAL_MEMORY_ARRAY                16
#define SMBIOS_TYPE_MEMORY_DEVICE                        17
// A record of this type closes the table, so a walk over the structures stops when it reaches one.
#define SMBIOS_TYPE_END_OF_TABLE                         127

// Handle passed when adding a record to ask the SMBIOS protocol to assign a free handle itself.
#define SMBIOS_HANDLE_PI_RESERVED  0xFFFE

// A string field holds a 1-based index into the string set that follows the record's formatted
// area. 0 means the record has no such string.
typedef UINT8   SMBIOS_TABLE_STRING;
typedef UINT16  SMBIOS_HANDLE;

#pragma pack(1)

// Packed 2.1 entry point of 0x1F bytes. The intermediate part starts at offset 0x10 with
// IntermediateAnchorString and runs to the end, 15 bytes. EntryPointStructureChecksum makes all
// EntryPointLength bytes sum to zero.
typedef struct {
  UINT8   AnchorString[4];            // "_SM_"
  UINT8   EntryPointStructureChecksum;
  UINT8   EntryPointLength;           // 0x1F
  UINT8   MajorVersion;
  UINT8   MinorVersion;
  UINT16  MaxStructureSize;
  UINT8   EntryPointRevision;
  UINT8   FormattedArea[5];
  UINT8   IntermediateAnchorString[5];  // "_DMI_"
  UINT8   IntermediateChecksum;
  UINT16  TableLength;
  // 32-bit physical address, so this entry point can only describe a table below 4 GiB.
  UINT32  TableAddress;
  UINT16  NumberOfSmbiosStructures;
  UINT8   SmbiosBcdRevision;
} SMBIOS_TABLE_ENTRY_POINT;

// Packed 3.0 entry point of 0x18 bytes. TableAddress sits at offset 0x10.
typedef struct {
  UINT8   AnchorString[5];            // "_SM3_"
  UINT8   EntryPointStructureChecksum;
  UINT8   EntryPointLength;           // 0x18
  UINT8   MajorVersion;
  UINT8   MinorVersion;
  UINT8   DocRev;
  UINT8   EntryPointRevision;         // 1
  UINT8   Reserved;
  // An upper bound on the table's size, not its exact length. A walker ends at the type 127
  // record.
  UINT32  TableMaximumSize;
  UINT64  TableAddress;
} SMBIOS_TABLE_3_0_ENTRY_POINT;

// Length covers only the formatted area. The strings follow it, each NUL-terminated, and the set
// ends with one more NUL. The next record therefore begins after Length bytes plus the whole
// string set. For example, a record with Length 0x1B and no strings is followed by two NULs, so
// the next header is at offset 0x1D.
typedef struct {
  UINT8          Type;
  UINT8          Length;              // formatted area including this header
  SMBIOS_HANDLE  Handle;
} SMBIOS_STRUCTURE;

// Raw steps through the table byte by byte while Hdr reads the header at the same address.
typedef union {
  SMBIOS_STRUCTURE  *Hdr;
  UINT8             *Raw;
} SMBIOS_STRUCTURE_POINTER;

// 4 + 1 + 1 + 2 + 1 + 1 + 8 + 2 + 4 = 0x18 bytes, checked below.
typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  SMBIOS_TABLE_STRING  Vendor;
  SMBIOS_TABLE_STRING  BiosVersion;
  UINT16               BiosSegment;
  SMBIOS_TABLE_STRING  BiosReleaseDate;
  UINT8                BiosSize;
  UINT64               BiosCharacteristics;
  UINT8                BIOSCharacteristicsExtensionBytes[2];
  UINT8                SystemBiosMajorRelease;
  UINT8                SystemBiosMinorRelease;
  UINT8                EmbeddedControllerFirmwareMajorRelease;
  UINT8                EmbeddedControllerFirmwareMinorRelease;
} SMBIOS_TABLE_TYPE0;

typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  SMBIOS_TABLE_STRING  Manufacturer;
  SMBIOS_TABLE_STRING  ProductName;
  SMBIOS_TABLE_STRING  Version;
  SMBIOS_TABLE_STRING  SerialNumber;
  GUID                 Uuid;
  UINT8                WakeUpType;
  SMBIOS_TABLE_STRING  SKUNumber;
  SMBIOS_TABLE_STRING  Family;
} SMBIOS_TABLE_TYPE1;

// NumberOfContainedObjectHandles counts the UINT16 handles that follow this structure inside
// Hdr.Length. They are not part of the struct.
typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  SMBIOS_TABLE_STRING  Manufacturer;
  SMBIOS_TABLE_STRING  ProductName;
  SMBIOS_TABLE_STRING  Version;
  SMBIOS_TABLE_STRING  SerialNumber;
  SMBIOS_TABLE_STRING  AssetTag;
  UINT8                FeatureFlag;
  SMBIOS_TABLE_STRING  LocationInChassis;
  UINT16               ChassisHandle;
  UINT8                BoardType;
  UINT8                NumberOfContainedObjectHandles;
} SMBIOS_TABLE_TYPE2;

// Older records can be shorter than these 0x30 bytes. Check Hdr.Length before reading a late
// field, for example CoreCount2 at offset 0x2A.
typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  SMBIOS_TABLE_STRING  Socket;
  UINT8                ProcessorType;
  UINT8                ProcessorFamily;
  SMBIOS_TABLE_STRING  ProcessorManufacturer;
  UINT64               ProcessorId;
  SMBIOS_TABLE_STRING  ProcessorVersion;
  UINT8                Voltage;
  UINT16               ExternalClock;
  UINT16               MaxSpeed;
  UINT16               CurrentSpeed;
  UINT8                Status;
  UINT8                ProcessorUpgrade;
  UINT16               L1CacheHandle;
  UINT16               L2CacheHandle;
  UINT16               L3CacheHandle;
  SMBIOS_TABLE_STRING  SerialNumber;
  SMBIOS_TABLE_STRING  AssetTag;
  SMBIOS_TABLE_STRING  PartNumber;
  // The value 0xFF means the count is in CoreCount2.
  UINT8                CoreCount;
  UINT8                EnabledCoreCount;
  UINT8                ThreadCount;
  UINT16               ProcessorCharacteristics;
  UINT16               ProcessorFamily2;
  UINT16               CoreCount2;
  UINT16               EnabledCoreCount2;
  UINT16               ThreadCount2;
} SMBIOS_TABLE_TYPE4;

// Records with Hdr.Length below 0x22 lack the trailing fields. ExtendedSize is at offset 0x1C.
typedef struct {
  SMBIOS_STRUCTURE     Hdr;
  UINT16               MemoryArrayHandle;
  UINT16               MemoryErrorInformationHandle;
  UINT16               TotalWidth;
  UINT16               DataWidth;
  // When bit 15 is set, the remaining bits give the size in KiB instead of MiB.
  UINT16               Size;               // MiB; 0x7FFF: see ExtendedSize; 0: empty slot
  UINT8                FormFactor;
  UINT8                DeviceSet;
  SMBIOS_TABLE_STRING  DeviceLocator;
  SMBIOS_TABLE_STRING  BankLocator;
  UINT8                MemoryType;
  UINT16               TypeDetail;
  UINT16               Speed;
  SMBIOS_TABLE_STRING  Manufacturer;
  SMBIOS_TABLE_STRING  SerialNumber;
  SMBIOS_TABLE_STRING  AssetTag;
  SMBIOS_TABLE_STRING  PartNumber;
  UINT8                Attributes;
  UINT32               ExtendedSize;
  UINT16               ConfiguredMemoryClockSpeed;
} SMBIOS_TABLE_TYPE17;

#pragma pack()

// These asserts pin the packed layouts. An added field or any padding breaks the build instead of
// misreading firmware tables.
static_assert (sizeof (SMBIOS_TABLE_ENTRY_POINT) == 0x1F, "SMBIOS 2.1 entry point");
static_assert (sizeof (SMBIOS_TABLE_3_0_ENTRY_POINT) == 0x18, "SMBIOS 3.0 entry point");
static_assert (sizeof (SMBIOS_TABLE_TYPE0) == 0x18, "SMBIOS type 0");
static_assert (sizeof (SMBIOS_TABLE_TYPE1) == 0x1B, "SMBIOS type 1");
static_assert (sizeof (SMBIOS_TABLE_TYPE4) == 0x30, "SMBIOS type 4");
static_assert (sizeof (SMBIOS_TABLE_TYPE17) == 0x22, "SMBIOS type 17");

#endif
