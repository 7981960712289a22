/** @file
  Byte, word and dword sums, their checksums, and the IEEE 802.3 CRC-32.
**/
#include <Library/BaseLib.h>

namespace {

//
// CRC-32 tables of the reflected polynomial 0xEDB88320, built at compile
// time (no run-time initialisation). Entry[0] is the classic byte table;
// Entry[k][b] is the CRC of byte b followed by k zero bytes, so eight
// bytes fold in with eight independent lookups ("slicing by 8").
//
struct CRC32_TABLE {
  UINT32    Entry[8][256];

  constexpr CRC32_TABLE () : Entry ()
  {
    for (UINT32 Index = 0; Index < 256; Index++) {
      UINT32  Value = Index;
      for (UINTN Bit = 0; Bit < 8; Bit++) {
        Value = ((Value & 1) != 0) ? ((Value >> 1) ^ 0xEDB88320u) : (Value >> 1);
      }

      Entry[0][Index] = Value;
    }

    for (UINT32 Index = 0; Index < 256; Index++) {
      for (UINTN Slice = 1; Slice < 8; Slice++) {
        UINT32  Prev = Entry[Slice - 1][Index];
        Entry[Slice][Index] = Entry[0][Prev & 0xFF] ^ (Prev >> 8);
      }
    }
  }
};

constexpr CRC32_TABLE  mCrc32Table;

} // namespace

/** @return The 8-bit sum of Length bytes. */
UINT8
EFIAPI
CalculateSum8 (
  IN CONST UINT8  *Buffer,
  IN UINTN        Length
  )
{
  UINT8  Sum;
  UINTN  Index;

  Sum = 0;
  for (Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Buffer[Index]);
  }

  return Sum;
}

/** @return The byte that makes the 8-bit sum of the buffer and itself zero. */
UINT8
EFIAPI
CalculateCheckSum8 (
  IN CONST UINT8  *Buffer,
  IN UINTN        Length
  )
{
  return (UINT8)(0x100 - CalculateSum8 (Buffer, Length));
}

/** @return The 16-bit sum of the words in Length bytes (Length even). */
UINT16
EFIAPI
CalculateSum16 (
  IN CONST UINT16  *Buffer,
  IN UINTN         Length
  )
{
  UINT16  Sum;
  UINTN   Index;

  Sum = 0;
  for (Index = 0; Index < Length / sizeof (UINT16); Index++) {
    Sum = (UINT16)(Sum + ReadUnaligned16 (Buffer + Index));
  }

  return Sum;
}

/** @return The word that makes the 16-bit sum zero. */
UINT16
EFIAPI
CalculateCheckSum16 (
  IN CONST UINT16  *Buffer,
  IN UINTN         Length
  )
{
  return (UINT16)(0x10000 - CalculateSum16 (Buffer, Length));
}

/** @return The 32-bit sum of the dwords in Length bytes (Length a multiple of 4). */
UINT32
EFIAPI
CalculateSum32 (
  IN CONST UINT32  *Buffer,
  IN UINTN         Length
  )
{
  UINT32  Sum;
  UINTN   Index;

  Sum = 0;
  for (Index = 0; Index < Length / sizeof (UINT32); Index++) {
    Sum += ReadUnaligned32 (Buffer + Index);
  }

  return Sum;
}

/** @return The dword that makes the 32-bit sum zero. */
UINT32
EFIAPI
CalculateCheckSum32 (
  IN CONST UINT32  *Buffer,
  IN UINTN         Length
  )
{
  return 0u - CalculateSum32 (Buffer, Length);
}

/**
  IEEE 802.3 CRC-32 of Length bytes.

  @return The CRC; 0 when Length is 0.
**/
UINT32
EFIAPI
CalculateCrc32 (
  IN CONST VOID  *Buffer,
  IN UINTN       Length
  )
{
  CONST UINT8  *Bytes;
  UINT32       Crc;
  UINTN        Index;

  if ((Buffer == NULL) || (Length == 0)) {
    return 0;
  }

  Bytes = (CONST UINT8 *)Buffer;
  Crc   = 0xFFFFFFFFu;
  Index = 0;
  for ( ; Index + 8 <= Length; Index += 8) {
    UINT32  Low;
    UINT32  High;

    Low = Crc ^ ((UINT32)Bytes[Index] | ((UINT32)Bytes[Index + 1] << 8) |
                 ((UINT32)Bytes[Index + 2] << 16) | ((UINT32)Bytes[Index + 3] << 24));
    High = (UINT32)Bytes[Index + 4] | ((UINT32)Bytes[Index + 5] << 8) |
           ((UINT32)Bytes[Index + 6] << 16) | ((UINT32)Bytes[Index + 7] << 24);
    Crc = mCrc32Table.Entry[7][Low & 0xFF] ^ mCrc32Table.Entry[6][(Low >> 8) & 0xFF] ^
          mCrc32Table.Entry[5][(Low >> 16) & 0xFF] ^ mCrc32Table.Entry[4][Low >> 24] ^
          mCrc32Table.Entry[3][High & 0xFF] ^ mCrc32Table.Entry[2][(High >> 8) & 0xFF] ^
          mCrc32Table.Entry[1][(High >> 16) & 0xFF] ^ mCrc32Table.Entry[0][High >> 24];
  }

  for ( ; Index < Length; Index++) {
    Crc = mCrc32Table.Entry[0][(Crc ^ Bytes[Index]) & 0xFF] ^ (Crc >> 8);
  }

  return Crc ^ 0xFFFFFFFFu;
}
