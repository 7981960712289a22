/** @file
  PlatformHub private declarations.

  Produces: PLATFORM_HUB_PROTOCOL (gPlatformHubProtocolGuid), the platform
            record, variables "KroLastOem" and "CustomId".
  Consumes: PCDs PcdOemFlag, PcdCustomId, PcdProductLine, PcdProductGen,
            PcdServerId, PcdBoardId, PcdBoardType, PcdBiosVersionString,
            PcdBiosVersionNumber, PcdProjectName, PcdPlatformByte0..3,
            PcdOrgDiagFlag, PcdCpuPresentBitmap, PcdPlatformText1/2,
            PcdPxeCtrlSupport, PcdZmcBondMode, PcdZmcPortCfgA/B,
            PcdDebugMode;
            variables "Setup", "SetupItemsCtrl", "AMITSESetup",
            "TseFirstBootFlag";
            HOBs: memory information, processor information, DIMM map,
            DIMM location format;
            protocols: platform topology, CPU CSR access (at ready-to-boot).
**/
#ifndef PLATFORM_HUB_INTERNAL_H_
#define PLATFORM_HUB_INTERNAL_H_

#include <PiDxe.h>
#include <PlatformHub.h>
#include <Guid/KroSetupVariables.h>
#include <KroDebugLog.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

/// "KroLastOem": {OemFlag, CustomId, 0, 0}
#define KRO_LAST_OEM_GUID \
  { 0x37eabc9d, 0x6d3d, 0x48d8, { 0x8e, 0xce, 0x54, 0xb7, 0xd2, 0x9c, 0x9a, 0x97 } }
/// "CustomId": one byte
#define KRO_CUSTOM_ID_GUID \
  { 0x2dfcf489, 0xa319, 0x4290, { 0x83, 0x31, 0xc3, 0xcc, 0x7b, 0x23, 0x48, 0x6b } }

/// Memory information HOB: UINT32 size in 64 MB units at +0x10, UINT16 at +0x14.
#define KRO_MEMORY_INFO_HOB_GUID \
  { 0xf8870015, 0x6994, 0x4b98, { 0x95, 0xa2, 0xbd, 0x56, 0xda, 0x91, 0xc0, 0x7f } }
/// Processor information HOB: UINT32[4] at +0x6F8 and UINT32[4] at +0x708.
#define KRO_PROCESSOR_INFO_HOB_GUID \
  { 0x7ff396a1, 0xee7d, 0x431e, { 0xba, 0x53, 0x8f, 0xca, 0x12, 0x7c, 0x44, 0xc0 } }
/// DIMM map HOB: 9-byte entries up to an entry whose byte 1 is 0xFF.
#define KRO_DIMM_MAP_HOB_GUID \
  { 0x7938b58d, 0xcb8f, 0x47f7, { 0x9c, 0x30, 0x77, 0xaf, 0x2a, 0x7f, 0x71, 0xa1 } }
/// DIMM location format HOB: an ASCII print format (socket, channel, label).
#define KRO_DIMM_LOC_FORMAT_HOB_GUID \
  { 0x26b3330c, 0x1982, 0x407e, { 0xb8, 0x5b, 0x70, 0x95, 0xc6, 0x19, 0x9d, 0xca } }

#define MEMORY_INFO_SIZE_OFFSET       0x10
#define MEMORY_INFO_WORD_OFFSET       0x14
#define PROCESSOR_INFO_BITS_A_OFFSET  0x6F8
#define PROCESSOR_INFO_BITS_B_OFFSET  0x708

#define DIMM_SOURCE_ENTRY_SIZE   9
#define DIMM_SOURCE_LABEL_SIZE   5
#define DIMM_SOURCE_END_BYTE1    0xFF

#define KRO_LAST_OEM_SIZE        4

// Bytes the hub reads from the setup variables.
#define KRO_SETUP_ID_OFFSET           2   ///< "Setup" bytes 2..97 -> SetupIdCopy
#define KRO_SETUP_ID_SIZE             96
#define KRO_ITEM_CTRL_OFFSET          27  ///< "SetupItemsCtrl" bytes 27..90 -> ItemCtrl[0..63]
#define KRO_AMITSE_QUIET_BOOT_OFFSET  80  ///< "AMITSESetup" byte 80: quiet boot
#define KRO_AMITSE_CLEAR_SIZE         80  ///< "AMITSESetup" bytes 0..79: cleared on an OEM change
#define KRO_DEFAULT_DIMM_FORMAT  "Processor%u Ch%u DIMM %a"

// CMOS upper bank.
#define KRO_CMOS_INDEX_PORT   0x72
#define KRO_CMOS_DATA_PORT    0x73

extern PLATFORM_HUB_DATA  *mPlatformHubData;

/**
  Fills every section of the record that the hub owns, in start-up order.
**/
VOID
PlatformHubFillRecord (
  IN OUT PLATFORM_HUB_DATA  *Data
  );

/**
  Ready-to-boot: clears the KTI error registers of every socket.
**/
VOID
EFIAPI
ClearBootError (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  );

/**
  Fills the record's service table.
**/
VOID
PlatformHubInitServices (
  IN OUT PLATFORM_HUB_DATA  *Data
  );

EFI_STATUS EFIAPI HubSetQuotedTexts (IN CHAR8 *Text1, IN CHAR8 *Text2);

//
// Timing (HubTiming.cpp).
//
VOID   PlatformHubInitTiming (VOID);
UINT64 EFIAPI HubStartTimer (VOID);
UINT64 EFIAPI HubGetElapsedMs (VOID);
UINT64 EFIAPI HubTicksToMs (IN UINT64 Start, IN UINT64 End);

//
// UEFI-format compression (HubEfiCompress.cpp).
//
EFI_STATUS EFIAPI HubEfiCompress (IN VOID *Src, IN UINTN SrcLen, OUT VOID **Out, OUT UINTN *OutLen);
EFI_STATUS EFIAPI HubEfiDecompress (IN VOID *Src, IN UINTN SrcLen, OUT VOID **Out, OUT UINTN *OutLen);

//
// BMC log line, boot-time events and the debug-log life cycle
// (HubDebugLog.cpp).
//
EFI_STATUS EFIAPI HubSendLogInfoToBmc (IN CHAR8 *Text);
VOID PlatformHubRegisterBootTimeEvents (IN OUT PLATFORM_HUB_DATA *Data);

UINT8 PlatformHubCmosRead (IN UINT8 Index);
VOID  PlatformHubCmosWrite (IN UINT8 Index, IN UINT8 Value);

#endif
