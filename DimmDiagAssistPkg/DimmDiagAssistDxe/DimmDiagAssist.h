/** @file
  DimmDiagAssist: finishes, on the DXE side, the Micron DIMM diagnostic of
  the memory initialisation. Keeps the latest diagnostic block (from the
  HOB gEfiMicronDiagnosticGuid) in the variable "MuDTData" and, unless the
  setup keeps the diagnostic active, switches it off in
  "SocketMemoryConfig". Publishes a driver binding that never binds.

  Consumes: HOB 0B72308B-387B-47EB-B59D-A80E60B94FE8; variables
  "SocketMemoryConfig" (bytes 0x1B6, 0x1B7, 16-bit 0x2B) and "MuDTData".
  Produces: "MuDTData" (NV+BS+RT), driver binding, component name (2).
**/
#ifndef DIMM_DIAG_ASSIST_H_
#define DIMM_DIAG_ASSIST_H_

#include <Uefi.h>

#define MICRON_DIAG_BLOCK_SIZE       5314
#define MICRON_DIAG_STATUS_OFFSET    22

#define SOCKET_MEM_CONFIG_SIZE       486
#define SOCKET_MEM_DIAG_ENABLE       0x1B6
#define SOCKET_MEM_DIAG_KEEP         0x1B7
#define SOCKET_MEM_DIAG_CLEARED      0x2B

/**
  Stores the HOB's diagnostic block in "MuDTData" when it differs from the
  stored one.

  @retval EFI_SUCCESS           Stored, or nothing to store.
  @retval EFI_OUT_OF_RESOURCES  The stored block could not be read.
  @retval EFI_NOT_FOUND         No usable HOB.
  @retval others                The variable write failed.
**/
EFI_STATUS
SyncMicronDiagVariable (
  IN CONST UINT8  *SocketMemoryConfig,
  IN UINTN        SocketMemoryConfigSize
  );

/**
  Copies the diagnostic block of the first gEfiMicronDiagnosticGuid HOB.

  @retval EFI_SUCCESS           *Block is a pool copy of MICRON_DIAG_BLOCK_SIZE bytes.
  @retval EFI_NOT_FOUND         No such HOB.
  @retval EFI_BAD_BUFFER_SIZE   The HOB holds fewer bytes than a block.
  @retval EFI_OUT_OF_RESOURCES  No memory for the copy.
**/
EFI_STATUS
GetMicronDiagHob (
  OUT UINT8  **Block
  );

#endif
