/** @file
  Formatted prints into ASCII and UCS-2 buffers with the buffer size
  limited to ORVIK_SPRINT_MAX_BUFFER bytes per call.
**/
#include <Uefi.h>
#include <Library/PrintLib.h>
#include <Library/OrvikStrLib.h>

/**
  AsciiSPrint with BufferSize limited to ORVIK_SPRINT_MAX_BUFFER bytes.

  @param[out] Buffer      Output buffer.
  @param[in]  BufferSize  Size of Buffer in bytes.
  @param[in]  Format      ASCII format string.

  @return Characters written, without the terminating NUL.
**/
UINTN
EFIAPI
OrvikAsciiSPrint (
  OUT CHAR8        *Buffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  if (BufferSize > ORVIK_SPRINT_MAX_BUFFER) {
    BufferSize = ORVIK_SPRINT_MAX_BUFFER;
  }

  VA_START (Marker, Format);
  Length = AsciiVSPrint (Buffer, BufferSize, Format, Marker);
  VA_END (Marker);
  return Length;
}

/**
  UnicodeSPrint with BufferSize limited to ORVIK_SPRINT_MAX_BUFFER bytes.

  @param[out] Buffer      Output buffer.
  @param[in]  BufferSize  Size of Buffer in bytes.
  @param[in]  Format      UCS-2 format string.

  @return Characters written, without the terminating NUL.
**/
UINTN
EFIAPI
OrvikUnicodeSPrint (
  OUT CHAR16        *Buffer,
  IN  UINTN         BufferSize,
  IN  CONST CHAR16  *Format,
  ...
  )
{
  VA_LIST  Marker;
  UINTN    Length;

  if (BufferSize > ORVIK_SPRINT_MAX_BUFFER) {
    BufferSize = ORVIK_SPRINT_MAX_BUFFER;
  }

  VA_START (Marker, Format);
  Length = UnicodeVSPrint (Buffer, BufferSize, Format, Marker);
  VA_END (Marker);
  return Length;
}
