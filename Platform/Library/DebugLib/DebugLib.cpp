/** @file
  DebugPrint / DebugAssert: format with the print library into a bounded
  buffer, then hand the text to the target's sink.
**/
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

#include "DebugLibInternal.h"

/**
  Formats and emits one debug message.

  @param[in] ErrorLevel    DEBUG_* level of the message.
  @param[in] Format        Print-library format string.
  @param[in] VaListMarker  Arguments of the format.
**/
VOID
EFIAPI
DebugVPrint (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  IN VA_LIST      VaListMarker
  )
{
  CHAR8  Buffer[KRO_MAX_DEBUG_MESSAGE_LENGTH];

  if ((Format == NULL) || !DebugPrintLevelEnabled (ErrorLevel)) {
    return;
  }

  AsciiVSPrint (Buffer, sizeof (Buffer), Format, VaListMarker);
  DebugLibWriteMessage (ErrorLevel, Buffer);
}

/**
  Formats and emits one debug message.

  @param[in] ErrorLevel  DEBUG_* level of the message.
  @param[in] Format      Print-library format string.
  @param[in] ...         Arguments of the format.
**/
VOID
EFIAPI
DebugPrint (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;

  VA_START (Marker, Format);
  DebugVPrint (ErrorLevel, Format, Marker);
  VA_END (Marker);
}

/**
  Reports a failed assertion and returns: the boot goes on.

  @param[in] FileName     Source file of the assertion.
  @param[in] LineNumber   Line of the assertion.
  @param[in] Description  The expression that was false.
**/
VOID
EFIAPI
DebugAssert (
  IN CONST CHAR8  *FileName,
  IN UINTN        LineNumber,
  IN CONST CHAR8  *Description
  )
{
  DebugLibReportAssert (FileName, LineNumber, Description);
}

/** @retval TRUE  DEBUG is compiled in. **/
BOOLEAN
EFIAPI
DebugPrintEnabled (
  VOID
  )
{
  return TRUE;
}

/** @retval TRUE  ASSERT is compiled in. **/
BOOLEAN
EFIAPI
DebugAssertEnabled (
  VOID
  )
{
  return TRUE;
}

/**
  Every level is passed on; the debug log keeps the level of each message
  so that readers can filter.

  @retval TRUE  Messages of ErrorLevel are emitted.
**/
BOOLEAN
EFIAPI
DebugPrintLevelEnabled (
  IN CONST UINTN  ErrorLevel
  )
{
  return TRUE;
}
