/** @file
  The firmware core's flash update protocol (AFU), as the diagnostic agent
  uses it to write a new BIOS image.

  The firmware core installs it; no driver of the suite provides it. The
  interface is a table of pointer-sized members: the agent calls only the
  flash function, the second member (byte offset 8 on x64). The call
  returns when the flash has ended, with its status, and reports progress
  through a callback meanwhile.
**/
#ifndef KRO_AFU_PROTOCOL_H_
#define KRO_AFU_PROTOCOL_H_

#include <Uefi.h>

#define AMI_AFU_PROTOCOL_GUID \
  { 0xaff347ca, 0xaea4, 0x4447, { 0x96, 0x8a, 0xe6, 0xfe, 0x75, 0x1c, 0x24, 0xc6 } }

inline EFI_GUID  gAmiAfuProtocolGuid = AMI_AFU_PROTOCOL_GUID;

//
// Region bits of the update flags and of the progress flags.
//
#define AFU_REGION_MAIN_BLOCK    BIT0
#define AFU_REGION_BOOT_BLOCK    BIT1
#define AFU_REGION_NVRAM         BIT2
#define AFU_REGION_ME            BIT3
#define AFU_REGION_OA_BLOCK      BIT4
#define AFU_REGION_NON_CRITICAL  BIT7
#define AFU_REGION_ROM_HOLE      0x10000000000ULL
#define AFU_REGION_ENTIRE_IMAGE  0x20000000000ULL

//
// Phase of a progress report: the top four bits of its flags.
//
#define AFU_PHASE_SHIFT      60
#define AFU_PHASE_ERASING    0x1
#define AFU_PHASE_READING    0x2
#define AFU_PHASE_FLASHING   0x4
#define AFU_PHASE_VERIFYING  0x8

///
/// Flags of the report that reads the whole flash (no region bit).
///
#define AFU_FLAGS_READ_WHOLE_FLASH  0x2000000000000000ULL

///
/// Current of the last report of a region: the region is done.
///
#define AFU_PROGRESS_DONE  0xFFFFFFFFULL

//
// NVRAM policy of a flash: keep the NVRAM contents, or write the image's.
//
#define AFU_NVRAM_PRESERVE  1
#define AFU_NVRAM_UPDATE    2

/**
  Progress report of a flash in progress.

  @param[in] Current  Address being worked on, or AFU_PROGRESS_DONE.
  @param[in] End      Last address of the region.
  @param[in] Total    Size of the region in bytes.
  @param[in] Flags    Phase in the top four bits, region bits below.
**/
typedef
VOID
(EFIAPI *AFU_PROGRESS_CALLBACK)(
  IN UINT64  Current,
  IN UINT64  End,
  IN UINT64  Total,
  IN UINT64  Flags
  );

/**
  Writes the selected regions of a whole flash image.

  @param[in] Image        The image, as large as the flash part.
  @param[in] ImageSize    Its size in bytes.
  @param[in] UpdateFlags  Region bits of the regions to write.
  @param[in] NvramPolicy  AFU_NVRAM_PRESERVE or AFU_NVRAM_UPDATE.
  @param[in] Progress     Called with each progress report (may be NULL).
  @param[in] Arg5         Passed on as given (the agent passes 500).
  @param[in] Arg6         Passed on as given (the agent passes 0).

  @retval EFI_SUCCESS  Every selected region was written and verified.
  @retval others       The flash failed.
**/
typedef
EFI_STATUS
(EFIAPI *AFU_FLASH_IMAGE)(
  IN VOID                   *Image,
  IN UINTN                  ImageSize,
  IN UINT64                 UpdateFlags,
  IN UINTN                  NvramPolicy,
  IN AFU_PROGRESS_CALLBACK  Progress,
  IN UINT64                 Arg5,
  IN UINT32                 Arg6
  );

typedef EFI_STATUS (EFIAPI *AFU_RESERVED_FUNCTION)(VOID);

typedef struct {
  AFU_RESERVED_FUNCTION  Reserved;
  AFU_FLASH_IMAGE        FlashImage;
} AMI_AFU_PROTOCOL;

STATIC_ASSERT (OFFSET_OF (AMI_AFU_PROTOCOL, FlashImage) == 8, "the flash function is the second member");

#endif // KRO_AFU_PROTOCOL_H_
