/** @file
  Orvik address helpers: dotted IPv4 text to a host-order value and back,
  and the subnet-mask rule.
**/
#include "Orvik.h"

#include <Library/PrintLib.h>

/**
  Reads a dotted IPv4 address.

  Four parts of decimal digits (leading spaces and zeros skipped, an empty
  part is 0), each followed by '.' or the end of the text and at most 255.
  Parts missing because the text ended count as 0, so "10.1" reads as
  10.1.0.0. After the fourth part the text must end.

  @return (a << 24) | (b << 16) | (c << 8) | d, or 0 when the text is not
          an address (0.0.0.0 is therefore never accepted).
**/
UINT32
OrvikStrToIp (
  IN CONST CHAR8  *Text
  )
{
  UINT32       Result;
  UINT32       Part;
  UINTN        Index;
  CONST CHAR8  *Pos;

  if (Text == NULL) {
    return 0;
  }

  Result = 0;
  Pos    = Text;
  for (Index = 0; Index < 4; Index++) {
    Part = 0;
    if (*Pos != 0) {
      while (*Pos == ' ') {
        Pos++;
      }

      while (*Pos == '0') {
        Pos++;
      }

      while ((*Pos >= '0') && (*Pos <= '9')) {
        Part = Part * 10 + (UINT32)(*Pos - '0');
        if (Part > 255) {
          return 0;
        }

        Pos++;
      }

      if (*Pos == '.') {
        //
        // A dot after the last part leaves text that is no address.
        //
        if (Index == 3) {
          return 0;
        }

        Pos++;
      } else if (*Pos != 0) {
        return 0;
      }
    }

    Result = (Result << 8) | Part;
  }

  return Result;
}

/**
  Writes an address as "%u.%u.%u.%u" into a 32-byte buffer.
**/
VOID
OrvikIpToStr (
  IN UINT32  Ip,
  OUT CHAR8  Text[32]
  )
{
  AsciiSPrint (
    Text,
    32,
    "%u.%u.%u.%u",
    (UINT32)((Ip >> 24) & 0xFF),
    (UINT32)((Ip >> 16) & 0xFF),
    (UINT32)((Ip >> 8) & 0xFF),
    (UINT32)(Ip & 0xFF)
    );
}

/**
  @retval TRUE   Mask is 0xFFFFFFFF << n for n = 0 to 31.
  @retval FALSE  Any other value, 0.0.0.0 included.
**/
BOOLEAN
OrvikIsValidMask (
  IN UINT32  Mask
  )
{
  UINTN  Shift;

  for (Shift = 0; Shift < 32; Shift++) {
    if (Mask == (UINT32)(0xFFFFFFFFu << Shift)) {
      return TRUE;
    }
  }

  return FALSE;
}
