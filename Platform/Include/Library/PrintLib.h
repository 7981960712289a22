/** @file
  Formatted printing into ASCII and UCS-2 buffers.

  Conversions: %a (CHAR8 *), %s and %S (CHAR16 *), %c, %d, %u, %x, %X, %p,
  %g (EFI_GUID *, lower-case hex), %r (EFI_STATUS name), %t (EFI_TIME *),
  %%; the l/L size flag; width and precision, also as '*'; the '-', '0',
  ' ', '+' and ',' flags. Hex digits of %x, %X and %p are upper-case.
  BufferSize counts bytes; the output is always NUL-terminated when
  BufferSize allows a terminator. Return values count characters, without
  the terminator.
**/
#ifndef KRO_PRINT_LIB_H_
#define KRO_PRINT_LIB_H_

#include <Uefi/UefiBaseType.h>

#define LEFT_JUSTIFY   0x01
#define COMMA_TYPE     0x08
#define PREFIX_ZERO    0x20
#define RADIX_HEX      0x80

UINTN EFIAPI UnicodeVSPrint (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI UnicodeSPrint (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, ...);
UINTN EFIAPI UnicodeVSPrintAsciiFormat (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI UnicodeSPrintAsciiFormat (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiVSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI AsciiSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiVSPrintUnicodeFormat (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI AsciiSPrintUnicodeFormat (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, ...);

/** Number of characters (without terminator) the format would produce. */
UINTN EFIAPI SPrintLength (IN CONST CHAR16 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI SPrintLengthAsciiFormat (IN CONST CHAR8 *FormatString, IN VA_LIST Marker);

RETURN_STATUS EFIAPI UnicodeValueToStringS (IN OUT CHAR16 *Buffer, IN UINTN BufferSize, IN UINTN Flags, IN INT64 Value, IN UINTN Width);
RETURN_STATUS EFIAPI AsciiValueToStringS (IN OUT CHAR8 *Buffer, IN UINTN BufferSize, IN UINTN Flags, IN INT64 Value, IN UINTN Width);

#endif
