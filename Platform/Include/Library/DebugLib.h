/** @file
  Debug output and assertions.

  DEBUG ((Level, Format, ...)) formats like the print library and hands the
  line with its level to the platform's debug sink. ASSERT and
  ASSERT_EFI_ERROR report file, line and expression and return: they never
  stop the boot.
**/
#ifndef KRO_DEBUG_LIB_H_
#define KRO_DEBUG_LIB_H_

#include <Uefi/UefiBaseType.h>

#define DEBUG_INIT      0x00000001
#define DEBUG_WARN      0x00000002
#define DEBUG_LOAD      0x00000004
#define DEBUG_FS        0x00000008
#define DEBUG_POOL      0x00000010
#define DEBUG_PAGE      0x00000020
#define DEBUG_INFO      0x00000040
#define DEBUG_DISPATCH  0x00000080
#define DEBUG_VARIABLE  0x00000100
#define DEBUG_BM        0x00000400
#define DEBUG_BLKIO     0x00001000
#define DEBUG_NET       0x00004000
#define DEBUG_UNDI      0x00010000
#define DEBUG_LOADFILE  0x00020000
#define DEBUG_EVENT     0x00080000
#define DEBUG_GCD       0x00100000
#define DEBUG_CACHE     0x00200000
#define DEBUG_VERBOSE   0x00400000
#define DEBUG_MANAGEABILITY 0x00800000
#define DEBUG_ERROR     0x80000000

#define EFI_D_INIT     DEBUG_INIT
#define EFI_D_WARN     DEBUG_WARN
#define EFI_D_INFO     DEBUG_INFO
#define EFI_D_VERBOSE  DEBUG_VERBOSE
#define EFI_D_ERROR    DEBUG_ERROR

/** Formats and emits one debug message at ErrorLevel. */
VOID EFIAPI DebugPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...);

/** Same as DebugPrint with an explicit argument list. */
VOID EFIAPI DebugVPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, IN VA_LIST VaListMarker);

/** Reports a failed assertion: file, line and expression. Returns. */
VOID EFIAPI DebugAssert (IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description);

/** TRUE: DEBUG and ASSERT are compiled in (always, in this build). */
BOOLEAN EFIAPI DebugPrintEnabled (VOID);
BOOLEAN EFIAPI DebugAssertEnabled (VOID);
BOOLEAN EFIAPI DebugPrintLevelEnabled (IN CONST UINTN ErrorLevel);

#define _DEBUG_PRINT(PrintLevel, ...)  DebugPrint (PrintLevel, ##__VA_ARGS__)
#define _DEBUG(Expression)             _DEBUG_PRINT Expression

#define DEBUG(Expression)        \
  do {                           \
    if (DebugPrintEnabled ()) {  \
      _DEBUG (Expression);       \
    }                            \
  } while (FALSE)

#define _ASSERT(Expression)  DebugAssert (__FILE__, __LINE__, #Expression)

#define ASSERT(Expression)         \
  do {                             \
    if (DebugAssertEnabled ()) {   \
      if (!(Expression)) {         \
        _ASSERT (Expression);      \
      }                            \
    }                              \
  } while (FALSE)

#define ASSERT_EFI_ERROR(StatusParameter)                                              \
  do {                                                                                 \
    if (DebugAssertEnabled ()) {                                                       \
      if (EFI_ERROR (StatusParameter)) {                                               \
        DEBUG ((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter));  \
        _ASSERT (!EFI_ERROR (StatusParameter));                                        \
      }                                                                                \
    }                                                                                  \
  } while (FALSE)

#define DEBUG_CODE_BEGIN()  do { if (DebugPrintEnabled ()) { UINT8 __DebugCodeLocal
#define DEBUG_CODE_END()    __DebugCodeLocal = 0; __DebugCodeLocal++; } } while (FALSE)

#endif
