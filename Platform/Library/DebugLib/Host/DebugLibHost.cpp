/** @file
  Host sink of DebugLib: the simulator's debug log.
**/
#include <Uefi.h>
#include <HostBridge/KroHostBridge.h>

#include "../DebugLibInternal.h"

VOID
DebugLibWriteMessage (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Message
  )
{
  KroHostDebugWrite (ErrorLevel, Message);
}

VOID
DebugLibReportAssert (
  IN CONST CHAR8  *FileName,
  IN UINTN        LineNumber,
  IN CONST CHAR8  *Description
  )
{
  KroHostAssert (FileName, LineNumber, Description);
}
