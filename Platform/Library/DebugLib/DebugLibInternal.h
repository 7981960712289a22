/** @file
  The per-target sink of DebugLib.
**/
#ifndef KRO_DEBUG_LIB_INTERNAL_H_
#define KRO_DEBUG_LIB_INTERNAL_H_

#include <Uefi.h>

/// Longest message one DEBUG call produces; longer text is cut.
#define KRO_MAX_DEBUG_MESSAGE_LENGTH  0x400

/** Emits one formatted message at ErrorLevel. */
VOID DebugLibWriteMessage (IN UINTN ErrorLevel, IN CONST CHAR8 *Message);

/** Reports a failed assertion; returns. */
VOID DebugLibReportAssert (IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description);

#endif
