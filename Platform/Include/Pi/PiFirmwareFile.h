/** @file
  PI firmware file system (FFS) layout: file headers, file types and states,
  and the sections inside a file.
**/
#ifndef KRO_PI_FIRMWARE_FILE_H_
#define KRO_PI_FIRMWARE_FILE_H_

#include <Uefi/UefiBaseType.h>

#pragma pack(push, 1)

//
// File header. IntegrityCheck.Checksum.Header makes the 8-bit sum of the
// header 0 (computed with State and Checksum.File taken as 0);
// Checksum.File makes the sum of the file data 0 when FFS_ATTRIB_CHECKSUM
// is set, else it holds FFS_FIXED_CHECKSUM.
//
typedef union {
  // Checksum16 lies over the same two bytes as Checksum, so code can read, clear or store both
  // checksum bytes as a single 16-bit value.
  struct {
    UINT8  Header;
    UINT8  File;
  } Checksum;
  UINT16  Checksum16;
} EFI_FFS_INTEGRITY_CHECK;

typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;
typedef UINT8 EFI_FFS_FILE_STATE;

// Packing to 1 gives a fixed 24-byte layout, which the static_assert below checks: 16 for Name, 2
// for IntegrityCheck, 1 each for Type and Attributes, 3 for Size and 1 for State.
typedef struct {
  EFI_GUID                 Name;
  EFI_FFS_INTEGRITY_CHECK  IntegrityCheck;
  EFI_FV_FILETYPE          Type;
  EFI_FFS_FILE_ATTRIBUTES  Attributes;
  // A 24-bit little-endian length of the whole file, header included. For example, the bytes 0x00
  // 0x10 0x00 give 0x001000, which is 4096 bytes.
  UINT8                    Size[3];
  EFI_FFS_FILE_STATE       State;
} EFI_FFS_FILE_HEADER;

// Large files (FFS3 volumes): Size is 0 and ExtendedSize holds the size.
typedef struct {
  EFI_GUID                 Name;
  EFI_FFS_INTEGRITY_CHECK  IntegrityCheck;
  EFI_FV_FILETYPE          Type;
  EFI_FFS_FILE_ATTRIBUTES  Attributes;
  UINT8                    Size[3];
  EFI_FFS_FILE_STATE       State;
  // This field sits at offset 24, so a large file's header is 32 bytes long and its data starts 32
  // bytes after the header start rather than 24.
  UINT64                   ExtendedSize;
} EFI_FFS_FILE_HEADER2;

#pragma pack(pop)

// These checks fail the build if packing or a field width ever changes the on-flash layout that
// the size macros and offsets depend on.
static_assert (sizeof (EFI_FFS_FILE_HEADER) == 24, "FFS file header size");
static_assert (sizeof (EFI_FFS_FILE_HEADER2) == 32, "FFS file header 2 size");

#define FFS_FIXED_CHECKSUM  0xAA

// File types.
#define EFI_FV_FILETYPE_ALL                    0x00
#define EFI_FV_FILETYPE_RAW                    0x01
#define EFI_FV_FILETYPE_FREEFORM               0x02
#define EFI_FV_FILETYPE_SECURITY_CORE          0x03
#define EFI_FV_FILETYPE_PEI_CORE               0x04
#define EFI_FV_FILETYPE_DXE_CORE               0x05
#define EFI_FV_FILETYPE_PEIM                   0x06
#define EFI_FV_FILETYPE_DRIVER                 0x07
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER   0x08
#define EFI_FV_FILETYPE_APPLICATION            0x09
#define EFI_FV_FILETYPE_MM                     0x0A
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE  0x0B
#define EFI_FV_FILETYPE_COMBINED_MM_DXE        0x0C
#define EFI_FV_FILETYPE_MM_CORE                0x0D
#define EFI_FV_FILETYPE_MM_STANDALONE          0x0E
#define EFI_FV_FILETYPE_MM_CORE_STANDALONE     0x0F
#define EFI_FV_FILETYPE_OEM_MIN                0xC0
#define EFI_FV_FILETYPE_OEM_MAX                0xDF
#define EFI_FV_FILETYPE_DEBUG_MIN              0xE0
#define EFI_FV_FILETYPE_DEBUG_MAX              0xEF
#define EFI_FV_FILETYPE_FFS_MIN                0xF0
#define EFI_FV_FILETYPE_FFS_MAX                0xFF
#define EFI_FV_FILETYPE_FFS_PAD                0xF0

// File attributes.
#define FFS_ATTRIB_LARGE_FILE         0x01
#define FFS_ATTRIB_DATA_ALIGNMENT_2   0x02
#define FFS_ATTRIB_FIXED              0x04
// This is a three-bit field in bits 3..5, read as (Attributes & 0x38) >> 3, which gives 0..7.
// FFS_ATTRIB_DATA_ALIGNMENT_2 is a separate bit.
#define FFS_ATTRIB_DATA_ALIGNMENT     0x38
#define FFS_ATTRIB_CHECKSUM           0x40

// File state bits (stored inverted when the volume's erase polarity is 1).
#define EFI_FILE_HEADER_CONSTRUCTION  0x01
#define EFI_FILE_HEADER_VALID         0x02
#define EFI_FILE_DATA_VALID           0x04
#define EFI_FILE_MARKED_FOR_UPDATE    0x08
#define EFI_FILE_DELETED              0x10
#define EFI_FILE_HEADER_INVALID       0x20
// All six state bits together are 0x3F. With erase polarity 1 the stored byte is inverted before
// it is masked. For example, a stored 0xF8 becomes ~0xF8 & 0x3F = 0x07, meaning construction,
// header valid and data valid.
#define EFI_FILE_ALL_STATE_BITS       (EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | \
                                       EFI_FILE_DATA_VALID | EFI_FILE_MARKED_FOR_UPDATE | \
                                       EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID)

// Only bit 0 of Attributes is tested. The (UINTN) cast accepts either a pointer or an integer
// address.
#define IS_FFS_FILE2(FfsFileHeaderPtr) \
  (((((EFI_FFS_FILE_HEADER *) (UINTN) (FfsFileHeaderPtr))->Attributes) & FFS_ATTRIB_LARGE_FILE) == FFS_ATTRIB_LARGE_FILE)
// This reads four bytes starting at Size, so State lands in the top byte on a little-endian CPU,
// and the mask removes it. For example, Size 00 10 00 with State F8 reads as 0xF8001000, and the
// mask leaves 0x1000.
#define FFS_FILE_SIZE(FfsFileHeaderPtr) \
  ((UINT32) (*((UINT32 *) ((EFI_FFS_FILE_HEADER *) (UINTN) (FfsFileHeaderPtr))->Size) & 0x00ffffff))
// The 64-bit ExtendedSize is cut to its low 32 bits.
#define FFS_FILE2_SIZE(FfsFileHeaderPtr) \
  ((UINT32) (((EFI_FFS_FILE_HEADER2 *) (UINTN) (FfsFileHeaderPtr))->ExtendedSize))

//
// Sections. Every section starts 4-byte aligned inside its file.
//
typedef UINT8 EFI_SECTION_TYPE;

#define EFI_SECTION_ALL                    0x00
#define EFI_SECTION_COMPRESSION            0x01
#define EFI_SECTION_GUID_DEFINED           0x02
#define EFI_SECTION_DISPOSABLE             0x03
#define EFI_SECTION_PE32                   0x10
#define EFI_SECTION_PIC                    0x11
#define EFI_SECTION_TE                     0x12
#define EFI_SECTION_DXE_DEPEX              0x13
#define EFI_SECTION_VERSION                0x14
#define EFI_SECTION_USER_INTERFACE         0x15
#define EFI_SECTION_COMPATIBILITY16        0x16
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE  0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID  0x18
#define EFI_SECTION_RAW                    0x19
#define EFI_SECTION_PEI_DEPEX              0x1B
#define EFI_SECTION_MM_DEPEX               0x1C

#pragma pack(push, 1)

// This is the 4-byte header before every section. The 24-bit Size counts the header too, and it is
// read with the same masked four-byte load as the file size, with Type taking the top byte.
typedef struct {
  UINT8             Size[3];
  EFI_SECTION_TYPE  Type;
} EFI_COMMON_SECTION_HEADER;

// Size is 0xFFFFFF and ExtendedSize holds the size.
typedef struct {
  UINT8             Size[3];
  EFI_SECTION_TYPE  Type;
  // The extended header is 8 bytes, so the section data begins at offset 8 instead of 4.
  UINT32            ExtendedSize;
} EFI_COMMON_SECTION_HEADER2;

#define EFI_NOT_COMPRESSED        0x00
#define EFI_STANDARD_COMPRESSION  0x01

// Packed, this is 4 + 4 + 1 = 9 bytes, and the compressed stream starts right after
// CompressionType.
typedef struct {
  EFI_COMMON_SECTION_HEADER  CommonHeader;
  UINT32                     UncompressedLength;
  UINT8                      CompressionType;
} EFI_COMPRESSION_SECTION;

#define EFI_GUIDED_SECTION_PROCESSING_REQUIRED  0x01
#define EFI_GUIDED_SECTION_AUTH_STATUS_VALID    0x02

// Packed, this is 4 + 16 + 2 + 2 = 24 bytes. DataOffset is measured from the start of the section.
typedef struct {
  EFI_COMMON_SECTION_HEADER  CommonHeader;
  EFI_GUID                   SectionDefinitionGuid;
  UINT16                     DataOffset;
  UINT16                     Attributes;
} EFI_GUID_DEFINED_SECTION;

typedef struct {
  EFI_COMMON_SECTION_HEADER  CommonHeader;
  EFI_GUID                   SubTypeGuid;
} EFI_FREEFORM_SUBTYPE_GUID_SECTION;

// The UCS-2 name follows the header (NUL terminated).
typedef struct {
  EFI_COMMON_SECTION_HEADER  CommonHeader;
  // This is a one-element array standing for a variable-length name. The number of characters, NUL
  // included, is (SECTION_SIZE - 4) / 2.
  CHAR16                     FileNameString[1];
} EFI_USER_INTERFACE_SECTION;

// The UCS-2 version text follows BuildNumber (NUL terminated).
typedef struct {
  EFI_COMMON_SECTION_HEADER  CommonHeader;
  UINT16                     BuildNumber;
  CHAR16                     VersionString[1];
} EFI_VERSION_SECTION;

// Raw and PE32 sections are only the common header followed by their payload.
typedef EFI_COMMON_SECTION_HEADER EFI_RAW_SECTION;
typedef EFI_COMMON_SECTION_HEADER EFI_PE32_SECTION;

#pragma pack(pop)

static_assert (sizeof (EFI_COMMON_SECTION_HEADER) == 4, "section header size");
static_assert (sizeof (EFI_COMPRESSION_SECTION) == 9, "compression section size");
static_assert (sizeof (EFI_GUID_DEFINED_SECTION) == 24, "GUID-defined section size");
static_assert (sizeof (EFI_FREEFORM_SUBTYPE_GUID_SECTION) == 20, "freeform section size");

// A masked size of 0xFFFFFF marks a section whose real size is held in ExtendedSize.
#define IS_SECTION2(SectionHeaderPtr) \
  ((UINT32) (*((UINT32 *) ((EFI_COMMON_SECTION_HEADER *) (UINTN) (SectionHeaderPtr))->Size) & 0x00ffffff) == 0x00ffffff)
#define SECTION_SIZE(SectionHeaderPtr) \
  ((UINT32) (*((UINT32 *) ((EFI_COMMON_SECTION_HEADER *) (UINTN) (SectionHeaderPtr))->Size) & 0x00ffffff))
// Unlike FFS_FILE_SIZE, this reads a full 32-bit field, so no masking is needed.
#define SECTION2_SIZE(SectionHeaderPtr) \
  (((EFI_COMMON_SECTION_HEADER2 *) (UINTN) (SectionHeaderPtr))->ExtendedSize)

#endif
