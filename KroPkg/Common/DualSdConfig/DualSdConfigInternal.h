/** @file
  DualSdConfig internals: the card status read from STATUS.TXT and the
  processing of one volume, shared with the fuzz harness.
**/
#ifndef DUAL_SD_CONFIG_INTERNAL_H_
#define DUAL_SD_CONFIG_INTERNAL_H_

#include <Uefi.h>
#include <Protocol/SimpleFileSystem.h>

#define DUAL_SD_FINISH_STALL_US  2000000

///
/// What STATUS.TXT says about the two cards.
///
typedef struct {
  BOOLEAN      Card0Active;
  BOOLEAN      Card0Absent;   ///< "Absent" given and "Active" not
  BOOLEAN      Card1Active;
  BOOLEAN      Card1Absent;
  CONST CHAR8  *Primary;      ///< "S0" or "S1"
} DUAL_SD_STATUS;

/**
  Evaluates the status keys of a STATUS.TXT text.

  @param[in]  Text    The file's text, NUL-terminated.
  @param[out] Status  The cards' states and the primary card text.
**/
VOID
DualSdEvaluateStatus (
  IN  CONST CHAR8     *Text,
  OUT DUAL_SD_STATUS  *Status
  );

/**
  Reads a whole file into a zeroed pool buffer one byte longer than the
  file (so the text is always terminated).

  @param[in]  File  An open file.
  @param[out] Text  The buffer (FreePool it); NULL on failure.

  @retval EFI_SUCCESS           The file was read.
  @retval EFI_OUT_OF_RESOURCES  No memory for the information or the text.
  @retval EFI_BAD_BUFFER_SIZE   The file is too large to hold.
  @retval others                GetInfo or Read failed.
**/
EFI_STATUS
DualSdReadText (
  IN  EFI_FILE_PROTOCOL  *File,
  OUT CHAR8              **Text
  );

/**
  Processes one removable volume: reads STATUS.TXT, then switches the
  module's USB port off (no card present), asks the module to disconnect
  (both cards active) or writes the configuration into CONFIG.TXT. Every
  file it opened is closed and the text freed on every path.

  @param[in] Volume  The volume's simple file system.
**/
VOID
DualSdProcessVolume (
  IN EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *Volume
  );

#endif
