/** @file
  Processor inventory: one information record and one PPIN record per
  populated socket, from the SMBIOS processor and cache records.
**/
#include "BmcInventorySyncInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Smbios.h>

#define PROCESSOR_RECORD_SIZE       97
#define PROCESSOR_VERSION_OFFSET    7
#define PROCESSOR_VERSION_MAX       63
#define PPIN_RECORD_SIZE            13
#define KRO_OEM_SUB_PROCESSOR       0x04
#define KRO_OEM_SUB_PPIN            0x4F
#define PROCESSOR_STATUS_POPULATED  BIT6

STATIC EFI_GUID  mSmbiosProtocolGuid = EFI_SMBIOS_PROTOCOL_GUID;

//
// "Processor N" at the start of the text area names the socket.
//
STATIC CONST CHAR8  mSocketPrefix[] = "Processor ";

EFI_SMBIOS_PROTOCOL *
KroLocateSmbios (
  VOID
  )
{
  EFI_SMBIOS_PROTOCOL  *Smbios;

  Smbios = NULL;
  if (EFI_ERROR (gBS->LocateProtocol (&mSmbiosProtocolGuid, NULL, (VOID **)&Smbios))) {
    return NULL;
  }

  return Smbios;
}

UINTN
KroSmbiosString (
  IN  CONST EFI_SMBIOS_TABLE_HEADER  *Record,
  IN  UINT8                          Number,
  OUT CHAR8                          *Buffer,
  IN  UINTN                          BufferSize
  )
{
  CONST CHAR8  *Text;
  UINTN        Index;
  UINTN        Length;

  if (BufferSize == 0) {
    return 0;
  }

  Buffer[0] = '\0';
  if (Number == 0) {
    return 0;
  }

  //
  // Strings follow the formatted area, each NUL-terminated; an empty
  // string (a second NUL) ends the set.
  //
  Text = (CONST CHAR8 *)Record + Record->Length;
  for (Index = 1; Index < Number; Index++) {
    if (*Text == '\0') {
      return 0;
    }

    Text += AsciiStrLen (Text) + 1;
  }

  if (*Text == '\0') {
    return 0;
  }

  Length = 0;
  while ((Text[Length] != '\0') && (Length + 1 < BufferSize)) {
    Buffer[Length] = Text[Length];
    Length++;
  }

  Buffer[Length] = '\0';
  return Length;
}

//
// Maximum cache size (bytes 0x07..0x08) of the type 7 record with Handle;
// EFI_NOT_FOUND when no cache record carries it.
//
STATIC
EFI_STATUS
CacheSize (
  IN  EFI_SMBIOS_PROTOCOL  *Smbios,
  IN  UINT16               Handle,
  OUT UINT16               *Size
  )
{
  EFI_SMBIOS_HANDLE        Cursor;
  EFI_SMBIOS_TYPE          Type;
  EFI_SMBIOS_TABLE_HEADER  *Record;

  Cursor = SMBIOS_HANDLE_PI_RESERVED_VALUE;
  Type   = 7;
  while (!EFI_ERROR (Smbios->GetNext (Smbios, &Cursor, &Type, &Record, NULL))) {
    if (Record->Handle == Handle) {
      *Size = (Record->Length >= 0x09) ? ReadUnaligned16 ((UINT16 *)((UINT8 *)Record + 0x07)) : 0;
      return EFI_SUCCESS;
    }
  }

  return EFI_NOT_FOUND;
}

STATIC
EFI_STATUS
UpdateProccessorPpin (
  IN UINT8  Socket
  )
{
  EFI_STATUS  Status;
  UINT8       Record[PPIN_RECORD_SIZE];
  UINT32      High;
  UINT32      Low;

  STATIC CONST CHAR8  *CONST  mPpinHigh[] = {
    "PcdProcessorPpinHigh0", "PcdProcessorPpinHigh1", "PcdProcessorPpinHigh2", "PcdProcessorPpinHigh3",
    "PcdProcessorPpinHigh4", "PcdProcessorPpinHigh5", "PcdProcessorPpinHigh6", "PcdProcessorPpinHigh7"
  };
  STATIC CONST CHAR8  *CONST  mPpinLow[] = {
    "PcdProcessorPpinLow0", "PcdProcessorPpinLow1", "PcdProcessorPpinLow2", "PcdProcessorPpinLow3",
    "PcdProcessorPpinLow4", "PcdProcessorPpinLow5", "PcdProcessorPpinLow6", "PcdProcessorPpinLow7"
  };

  DEBUG ((DEBUG_INFO, "UpdateProccessorPpin start\n"));
  High = 0;
  Low  = 0;
  if (Socket < ARRAY_SIZE (mPpinHigh)) {
    High = LibPcdGet32 (LibPcdGetTokenByName (mPpinHigh[Socket]));
    Low  = LibPcdGet32 (LibPcdGetTokenByName (mPpinLow[Socket]));
  }

  ZeroMem (Record, sizeof (Record));
  Record[4] = Socket;
  WriteUnaligned32 ((UINT32 *)&Record[5], High);
  WriteUnaligned32 ((UINT32 *)&Record[9], Low);
  Status = KroSendOemRequestCached (KRO_OEM_CMD_INVENTORY, KRO_OEM_SUB_PPIN, Record, sizeof (Record));
  DEBUG ((
    DEBUG_INFO,
    "Update Ppin %d status %r, Ppinhi :%x, Ppinlo :%x ,ProcessorPakageSize =%x \n",
    Socket,
    Status,
    High,
    Low,
    sizeof (Record)
    ));
  return Status;
}

EFI_STATUS
UpdateProccessorInfo (
  VOID
  )
{
  EFI_STATUS               Status;
  EFI_SMBIOS_PROTOCOL      *Smbios;
  EFI_SMBIOS_HANDLE        Cursor;
  EFI_SMBIOS_TYPE          Type;
  EFI_SMBIOS_TABLE_HEADER  *Smb;
  UINT8                    *T4;
  UINT8                    Record[PROCESSOR_RECORD_SIZE];
  CHAR8                    Designation[sizeof (mSocketPrefix) + 1];
  UINT16                   Size;
  UINTN                    Cache;
  UINTN                    Count;

  DEBUG ((DEBUG_INFO, "UpdateProccessorInfo start\n"));
  Smbios = KroLocateSmbios ();
  if (Smbios == NULL) {
    return EFI_NOT_FOUND;
  }

  Cursor = SMBIOS_HANDLE_PI_RESERVED_VALUE;
  Type   = 4;
  for (Count = 0; !EFI_ERROR (Smbios->GetNext (Smbios, &Cursor, &Type, &Smb, NULL)); Count++) {
    T4 = (UINT8 *)Smb;
    //
    // Fields up to the thread count (0x25) and the characteristics (0x26)
    // must be inside the formatted area.
    //
    if ((Smb->Length < 0x28) || ((T4[0x18] & PROCESSOR_STATUS_POPULATED) == 0)) {
      continue;
    }

    ZeroMem (Record, sizeof (Record));
    //
    // The text area starts at the record's own length; its first string is
    // "Processor N".
    //
    KroSmbiosString (Smb, 1, Designation, sizeof (Designation));
    if ((AsciiStrnCmp (Designation, mSocketPrefix, sizeof (mSocketPrefix) - 1) != 0) ||
        (Designation[sizeof (mSocketPrefix) - 1] < '1'))
    {
      DEBUG ((DEBUG_ERROR, "UpdateProccessorInfo: record %d names no processor socket\n", Count));
      continue;
    }

    Record[5] = (UINT8)(Designation[sizeof (mSocketPrefix) - 1] - '1');
    KroSmbiosString (Smb, T4[0x10], (CHAR8 *)&Record[PROCESSOR_VERSION_OFFSET], PROCESSOR_VERSION_MAX + 1);
    Record[71] = 0x01;
    Record[72] = 0x02;
    CopyMem (&Record[73], &T4[0x26], 2);
    CopyMem (&Record[75], &T4[0x16], 2);
    for (Cache = 0; Cache < 3; Cache++) {
      Size   = 0;
      Status = CacheSize (Smbios, ReadUnaligned16 ((UINT16 *)&T4[0x1A + 2 * Cache]), &Size);
      if (EFI_ERROR (Status)) {
        return EFI_NOT_FOUND;
      }

      WriteUnaligned16 ((UINT16 *)&Record[77 + 2 * Cache], Size);
    }

    Record[83] = T4[0x23];
    Record[84] = T4[0x24];
    Record[85] = T4[0x25];
    CopyMem (&Record[87], &T4[0x08], 8);
    WriteUnaligned16 ((UINT16 *)&Record[95], (UINT16)((PcdGet32 (PcdToken239) & 0xFF) * 100));

    Status = KroSendOemRequestCached (KRO_OEM_CMD_INVENTORY, KRO_OEM_SUB_PROCESSOR, Record, sizeof (Record));
    DEBUG ((DEBUG_INFO, "Update Processor %d info to BMC %r\n", Count, Status));
    UpdateProccessorPpin (Record[5]);
  }

  return EFI_SUCCESS;
}
