/** @file
  BaseLib functions for the library's own checks, not for callers.
**/
#ifndef BASE_LIB_INTERNALS_H_
#define BASE_LIB_INTERNALS_H_

#include <Library/BaseLib.h>

/**
  The CRC-32 register of Length bytes, continuing from Crc, with the
  tables alone: the path CalculateCrc32 takes for short buffers, for the
  tail of long ones and on processors without carry-less multiplication.

  @return The register after the bytes (neither pre- nor post-inverted).
**/
UINT32
EFIAPI
InternalCrc32Tables (
  IN UINT32      Crc,
  IN CONST VOID  *Buffer,
  IN UINTN       Length
  );

#endif
