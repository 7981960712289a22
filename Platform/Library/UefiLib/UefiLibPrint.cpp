/** @file
  Print and AsciiPrint: format into a pool buffer sized for the text, then
  write it to the console output of the system table.
**/
#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

STATIC
UINTN
InternalPrintToConsole (
  IN CHAR16  *Buffer,
  IN UINTN   Length
  )
{
  if ((gST == NULL) || (gST->ConOut == NULL) || (Buffer == NULL)) {
    return 0;
  }

  gST->ConOut->OutputString (gST->ConOut, Buffer);
  return Length;
}

/**
  Formats with a UCS-2 format and writes to gST->ConOut.

  @return Characters written; 0 when there is no console or no pool.
**/
UINTN
EFIAPI
Print (
  IN CONST CHAR16  *Format,
  ...
  )
{
  VA_LIST  Marker;
  VA_LIST  Copy;
  UINTN    Length;
  CHAR16   *Buffer;

  if (Format == NULL) {
    return 0;
  }

  VA_START (Marker, Format);
  VA_COPY (Copy, Marker);
  Length = SPrintLength (Format, Copy);
  VA_END (Copy);

  Buffer = (CHAR16 *)AllocatePool ((Length + 1) * sizeof (CHAR16));
  if (Buffer == NULL) {
    VA_END (Marker);
    return 0;
  }

  Length = UnicodeVSPrint (Buffer, (Length + 1) * sizeof (CHAR16), Format, Marker);
  VA_END (Marker);

  Length = InternalPrintToConsole (Buffer, Length);
  FreePool (Buffer);
  return Length;
}

/**
  Formats with an ASCII format and writes to gST->ConOut.

  @return Characters written; 0 when there is no console or no pool.
**/
UINTN
EFIAPI
AsciiPrint (
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;
  VA_LIST  Copy;
  UINTN    Length;
  CHAR16   *Buffer;

  if (Format == NULL) {
    return 0;
  }

  VA_START (Marker, Format);
  VA_COPY (Copy, Marker);
  Length = SPrintLengthAsciiFormat (Format, Copy);
  VA_END (Copy);

  Buffer = (CHAR16 *)AllocatePool ((Length + 1) * sizeof (CHAR16));
  if (Buffer == NULL) {
    VA_END (Marker);
    return 0;
  }

  Length = UnicodeVSPrintAsciiFormat (Buffer, (Length + 1) * sizeof (CHAR16), Format, Marker);
  VA_END (Marker);

  Length = InternalPrintToConsole (Buffer, Length);
  FreePool (Buffer);
  return Length;
}
