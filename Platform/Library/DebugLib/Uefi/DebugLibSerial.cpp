/** @file
  Target sink of DebugLib: polled output on the COM1 serial port (0x3F8).
**/
#include <Uefi.h>
#include <Library/PrintLib.h>

#include "../DebugLibInternal.h"

#define SERIAL_BASE      0x3F8
#define SERIAL_LSR       (SERIAL_BASE + 5)
#define SERIAL_LSR_THRE  0x20
#define SERIAL_TIMEOUT   100000

STATIC
UINT8
SerialIn8 (
  IN UINT16  Port
  )
{
  UINT8  Value;

  __asm__ __volatile__ ("inb %w1, %b0" : "=a" (Value) : "Nd" (Port));
  return Value;
}

STATIC
VOID
SerialOut8 (
  IN UINT16  Port,
  IN UINT8   Value
  )
{
  __asm__ __volatile__ ("outb %b0, %w1" : : "a" (Value), "Nd" (Port));
}

STATIC
VOID
SerialWrite (
  IN CONST CHAR8  *Text
  )
{
  UINTN  Wait;

  for ( ; *Text != '\0'; Text++) {
    for (Wait = 0; Wait < SERIAL_TIMEOUT; Wait++) {
      if ((SerialIn8 (SERIAL_LSR) & SERIAL_LSR_THRE) != 0) {
        break;
      }
    }

    SerialOut8 (SERIAL_BASE, (UINT8)*Text);
  }
}

VOID
DebugLibWriteMessage (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Message
  )
{
  SerialWrite (Message);
}

VOID
DebugLibReportAssert (
  IN CONST CHAR8  *FileName,
  IN UINTN        LineNumber,
  IN CONST CHAR8  *Description
  )
{
  CHAR8  Buffer[KRO_MAX_DEBUG_MESSAGE_LENGTH];

  AsciiSPrint (Buffer, sizeof (Buffer), "ASSERT %a(%lu): %a\n", FileName, LineNumber, Description);
  SerialWrite (Buffer);
}
