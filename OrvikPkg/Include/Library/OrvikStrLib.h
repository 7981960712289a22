/** @file
  Clamped formatted prints used by every response builder of the agent.
**/
#ifndef ORVIK_STR_LIB_H_
#define ORVIK_STR_LIB_H_

#include <Uefi.h>

#define ORVIK_SPRINT_MAX_BUFFER  0x80000

/**
  AsciiSPrint with BufferSize limited to ORVIK_SPRINT_MAX_BUFFER bytes.

  @return Characters written, without the terminating NUL.
**/
UINTN EFIAPI OrvikAsciiSPrint (OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, ...);

/**
  UnicodeSPrint with BufferSize limited to ORVIK_SPRINT_MAX_BUFFER bytes.

  @return Characters written, without the terminating NUL.
**/
UINTN EFIAPI OrvikUnicodeSPrint (OUT CHAR16 *Buffer, IN UINTN BufferSize, IN CONST CHAR16 *Format, ...);

#endif
