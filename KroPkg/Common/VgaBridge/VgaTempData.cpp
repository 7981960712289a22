/** @file
  Hand-over slots: small CRC-protected records that the BMC and the
  firmware leave for each other 1 MiB below the channel's read area.
**/
#include "VgaBridgeInternal.h"

STATIC CONST VGA_TEMP_SLOT  mTempSlots[VGA_SLOT_COUNT] = {
  { 0x00, 44, 0x1E2D3C4F, { 0xd8d9e4ba, 0x685f, 0x4088, { 0xb5, 0xf7, 0x5c, 0x77, 0x9c, 0x23, 0xc7, 0x8c } } },
  { 0x2C, 28, 0x22221111, { 0xf9b45059, 0xf369, 0x4231, { 0x9a, 0x6e, 0xd5, 0x5f, 0x47, 0x1d, 0x2a, 0x05 } } },
  { 0x48, 28, 0x76BA1259, { 0x96544300, 0xfe73, 0x4a67, { 0xbb, 0x50, 0x77, 0x4e, 0xdd, 0xc6, 0x86, 0x59 } } },
  { 0x64, 28, 0xC62A2F61, { 0x77d2dc81, 0x72cf, 0x42b8, { 0xad, 0x79, 0x05, 0x6d, 0x4b, 0xda, 0xbd, 0x3e } } },
  { 0x80, 32, 0x211D0432, { 0xc79c4423, 0x2820, 0x4431, { 0xa6, 0x6c, 0xbd, 0x9c, 0x87, 0x56, 0x0f, 0x87 } } },
};

/// Largest slot, in bytes.
#define VGA_SLOT_MAX_SIZE  44

/**
  Frame-buffer address of a slot.
**/
STATIC
UINT64
SlotAddress (
  IN INT32  Slot
  )
{
  return mChannelBase - VGA_AREA_SIZE + mTempSlots[Slot].Offset;
}

/**
  Reads a whole slot into Buffer (at least its size).
**/
STATIC
VOID
ReadSlot (
  IN  INT32  Slot,
  OUT UINT8  *Buffer
  )
{
  UINTN   Index;
  UINT32  Word;

  for (Index = 0; Index < mTempSlots[Slot].Size; Index += 4) {
    Word = MmioRead32 ((UINTN)(SlotAddress (Slot) + Index));
    CopyMem (Buffer + Index, &Word, sizeof (Word));
  }
}

/**
  Writes a whole slot from Buffer.
**/
STATIC
VOID
WriteSlot (
  IN INT32        Slot,
  IN CONST UINT8  *Buffer
  )
{
  UINTN   Index;
  UINT32  Word;

  for (Index = 0; Index < mTempSlots[Slot].Size; Index += 4) {
    CopyMem (&Word, Buffer + Index, sizeof (Word));
    MmioWrite32 ((UINTN)(SlotAddress (Slot) + Index), Word);
  }
}

/**
  Reads the data of a hand-over slot.

  @param[in]  ClearAfterRead  Zero the slot after a good read.
  @param[in]  Slot            0..4.
  @param[in]  Size            Data bytes: the slot size less 24.
  @param[out] Buffer          Receives the data.

  @retval EFI_SUCCESS            The slot held valid data.
  @retval EFI_NOT_READY          The channel is closed.
  @retval EFI_INVALID_PARAMETER  Bad slot, NULL buffer or wrong size.
  @retval EFI_CRC_ERROR          Wrong magic, GUID or CRC (no valid data).
**/
EFI_STATUS
EFIAPI
VgaReadTempData (
  IN  BOOLEAN  ClearAfterRead,
  IN  INT32    Slot,
  IN  UINTN    Size,
  OUT VOID     *Buffer
  )
{
  UINT8     Raw[VGA_SLOT_MAX_SIZE];
  UINT32    Crc;
  UINT32    Magic;
  UINT32    Stored;
  EFI_GUID  Guid;

  if (!VgaChannelIsReady ()) {
    return EFI_NOT_READY;
  }

  if ((Slot < 0) || (Slot >= VGA_SLOT_COUNT) || (Buffer == NULL)) {
    DEBUG ((DEBUG_ERROR, "%d %p\n", Slot, Buffer));
    return EFI_INVALID_PARAMETER;
  }

  if (Size + VGA_SLOT_HEADER_SIZE != mTempSlots[Slot].Size) {
    DEBUG ((DEBUG_ERROR, "Invalid buf size %d %lu %u\n", Slot, (UINT64)Size, mTempSlots[Slot].Size));
    return EFI_INVALID_PARAMETER;
  }

  ReadSlot (Slot, Raw);
  CopyMem (&Stored, Raw, sizeof (Stored));
  CopyMem (&Magic, Raw + 4, sizeof (Magic));
  CopyMem (&Guid, Raw + 8, sizeof (Guid));
  if ((Magic != mTempSlots[Slot].Magic) || !CompareGuid (&Guid, &mTempSlots[Slot].Guid)) {
    DEBUG ((DEBUG_ERROR, "Invalid magic or guid %d 0x%08X 0x%08X %g %g\n", Slot, Magic, mTempSlots[Slot].Magic, &Guid, &mTempSlots[Slot].Guid));
    return EFI_CRC_ERROR;
  }

  Crc = CalculateCrc32 (Raw + 4, mTempSlots[Slot].Size - 4);
  if (Crc != Stored) {
    DEBUG ((DEBUG_ERROR, "Invalid crc32 %d calc:0x%08X read:0x%08X\n", Slot, Crc, Stored));
    return EFI_CRC_ERROR;
  }

  CopyMem (Buffer, Raw + VGA_SLOT_HEADER_SIZE, Size);
  if (ClearAfterRead) {
    ZeroMem (Raw, sizeof (Raw));
    WriteSlot (Slot, Raw);
  }

  return EFI_SUCCESS;
}

/**
  Fills a hand-over slot: magic, GUID, data (slot size less 24 bytes) and
  the CRC over all but the CRC itself.

  @retval EFI_SUCCESS            The slot is written.
  @retval EFI_NOT_READY          The channel is closed.
  @retval EFI_INVALID_PARAMETER  Bad slot or NULL data.
**/
EFI_STATUS
EFIAPI
VgaWriteTempData (
  IN INT32  Slot,
  IN VOID   *Data
  )
{
  UINT8   Raw[VGA_SLOT_MAX_SIZE];
  UINT32  Crc;

  if (!VgaChannelIsReady ()) {
    return EFI_NOT_READY;
  }

  if ((Slot < 0) || (Slot >= VGA_SLOT_COUNT) || (Data == NULL)) {
    DEBUG ((DEBUG_ERROR, "%d %p\n", Slot, Data));
    return EFI_INVALID_PARAMETER;
  }

  CopyMem (Raw + 4, &mTempSlots[Slot].Magic, sizeof (UINT32));
  CopyMem (Raw + 8, &mTempSlots[Slot].Guid, sizeof (EFI_GUID));
  CopyMem (Raw + VGA_SLOT_HEADER_SIZE, Data, mTempSlots[Slot].Size - VGA_SLOT_HEADER_SIZE);
  Crc = CalculateCrc32 (Raw + 4, mTempSlots[Slot].Size - 4);
  CopyMem (Raw, &Crc, sizeof (Crc));
  WriteSlot (Slot, Raw);
  return EFI_SUCCESS;
}

/**
  Zeroes a hand-over slot.

  @retval EFI_SUCCESS            The slot is cleared.
  @retval EFI_NOT_READY          The channel is closed.
  @retval EFI_INVALID_PARAMETER  Bad slot.
**/
EFI_STATUS
EFIAPI
VgaClearTempData (
  IN INT32  Slot
  )
{
  UINT8  Raw[VGA_SLOT_MAX_SIZE];

  if (!VgaChannelIsReady ()) {
    return EFI_NOT_READY;
  }

  if ((Slot < 0) || (Slot >= VGA_SLOT_COUNT)) {
    DEBUG ((DEBUG_ERROR, "%d\n", Slot));
    return EFI_INVALID_PARAMETER;
  }

  ZeroMem (Raw, sizeof (Raw));
  WriteSlot (Slot, Raw);
  return EFI_SUCCESS;
}
