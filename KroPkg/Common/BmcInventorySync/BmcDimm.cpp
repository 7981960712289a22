/** @file
  DIMM inventory: one 512-byte record per present DIMM, from the SMBIOS
  memory-device records, the memory map HOB and the DIMM location map,
  pushed to the BMC as one block (transfer-channel command 7).
**/
#include "BmcInventorySyncInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Smbios.h>
#include <Protocol/VgaTransmit.h>

// Builds one 512-byte record for each present DIMM and sends them all in one transfer-channel
// call. UpdateDimmInfoOverPcie walks sockets 0-3, channels 0-5 and DIMMs 0-1. It skips sockets
// whose enabled byte in the memory map HOB is 0, and slots whose location-map entry is missing or
// lacks BIT7. Each remaining slot is paired with the next SMBIOS type 17 record in table order.
// FillDimmRecord merges that record with the slot's HOB bytes and its map index, and a record is
// kept only when its DIMM is present.
#define DIMM_RECORD_SIZE       512
// 4 sockets x 6 channels x 2 DIMMs give 48 slots at 512 bytes each (0x6000 = 24576 bytes), so
// Count can never run past the buffer.
#define DIMM_BUFFER_SIZE       0x6000   // 48 records
// Map entry bytes as used here: byte 0 is the slot key (Socket + 8 x Channel + 64 x DIMM), byte 1
// the index sent in the record (0xFF ends the map), and byte 2 must have BIT7 set for the slot to
// be reported; the default map puts text at bytes 4-6.
#define DIMM_MAP_ENTRY_SIZE    9
#define DIMM_MAP_MAX_ENTRIES   255
#define DIMM_MAP_END_INDEX     0xFF
#define DIMM_CMD_INVENTORY     7
#define DIMM_SERIAL_TAIL       8

//
// Memory map HOB offsets, counted from the start of the HOB (header
// included). D = socket x 0x1965 + channel x 0x271 + DIMM x 0xD9.
//
#define MMAP_BYTE_33           0x33
#define MMAP_BYTE_43           0x43
#define MMAP_SOCKET_ENABLED    0xC69
#define MMAP_SOCKET_STRIDE     0x1965
#define MMAP_CHANNEL_STRIDE    0x271
#define MMAP_DIMM_STRIDE       0xD9
#define MMAP_DIMM_PRESENT      0x15A7
#define MMAP_DIMM_KIND         0x15AE
#define MMAP_DIMM_FORCE_13     0x15BA
#define MMAP_DIMM_BYTE_BE      0x15BE
#define MMAP_DIMM_BYTE_BF      0x15BF

STATIC EFI_GUID  mMemoryMapHobGuid = {
  0xF8870015, 0x6994, 0x4B98, { 0x95, 0xA2, 0xBD, 0x56, 0xDA, 0x91, 0xC0, 0x7F }
};
STATIC EFI_GUID  mDimmMapHobGuid = {
  0x7938B58D, 0xCB8F, 0x47F7, { 0x9C, 0x30, 0x77, 0xAF, 0x2A, 0x7F, 0x71, 0xA1 }
};

//
// A HOB and its length: every read checks that the byte is inside it.
//
typedef struct {
  CONST UINT8    *Bytes;
  UINTN          Length;
} KRO_HOB_VIEW;

STATIC
UINT8
HobByte (
  IN CONST KRO_HOB_VIEW  *Hob,
  IN UINTN               Offset
  )
{
  // Offsets past the HOB read as 0, so a short HOB reports its sockets as disabled and its DIMMs
  // as absent instead of being read beyond its end.
  return (Offset < Hob->Length) ? Hob->Bytes[Offset] : 0;
}

STATIC
UINT32
HobDword (
  IN CONST KRO_HOB_VIEW  *Hob,
  IN UINTN               Offset
  )
{
  return (Offset + 4 <= Hob->Length) ? ReadUnaligned32 ((CONST UINT32 *)(Hob->Bytes + Offset)) : 0;
}

//
// The built-in location map: 48 slots by socket, channel, DIMM, then the
// terminator.
//
STATIC
VOID
BuildDefaultDimmMap (
  OUT UINT8  *Map
  )
{
  UINTN  Socket;
  UINTN  Channel;
  UINTN  Dimm;
  UINT8  *Entry;
  UINTN  Number;

  Entry = Map;
  for (Socket = 0; Socket < 4; Socket++) {
    for (Channel = 0; Channel < 6; Channel++) {
      for (Dimm = 0; Dimm < 2; Dimm++) {
        ZeroMem (Entry, DIMM_MAP_ENTRY_SIZE);
        // Example: socket 1, channel 2, DIMM 1 gives Number 9, key 1 + 16 + 64 = 81, index 12 + 4
        // + 1 = 17, byte 2 = 0x89 (BIT7 set, so the slot is reported) and text "B9"; channel 5,
        // DIMM 1 gives Number 12 and so two digits.
        Number   = Channel + 1 + 6 * Dimm;
        Entry[0] = (UINT8)(Socket + 8 * Channel + 64 * Dimm);
        Entry[1] = (UINT8)(12 * Socket + 2 * Channel + Dimm);
        Entry[2] = (UINT8)(0x80 + Number);
        Entry[4] = ((Socket & 1) == 0) ? 'A' : 'B';
        if (Number >= 10) {
          Entry[5] = (UINT8)('0' + Number / 10);
          Entry[6] = (UINT8)('0' + Number % 10);
        } else {
          Entry[5] = (UINT8)('0' + Number);
        }

        Entry += DIMM_MAP_ENTRY_SIZE;
      }
    }
  }

  ZeroMem (Entry, DIMM_MAP_ENTRY_SIZE);
  Entry[1] = DIMM_MAP_END_INDEX;
  CopyMem (&Entry[4], "END", 3);
}

//
// The first entry (of at most 255, and of those the map holds) with Key.
//
STATIC
BOOLEAN
LookUpDimmMap (
  IN  CONST UINT8  *Map,
  IN  UINTN        Entries,
  IN  UINT8        Key,
  OUT UINT8        *Entry
  )
{
  UINTN  Index;

  // The terminator test runs before the key test, so the terminator's own key byte is never
  // matched; when a HOB map repeats a key, the first entry wins.
  for (Index = 0; (Index < Entries) && (Index < DIMM_MAP_MAX_ENTRIES); Index++) {
    if (Map[Index * DIMM_MAP_ENTRY_SIZE + 1] == DIMM_MAP_END_INDEX) {
      return FALSE;
    }

    if (Map[Index * DIMM_MAP_ENTRY_SIZE] == Key) {
      CopyMem (Entry, &Map[Index * DIMM_MAP_ENTRY_SIZE], DIMM_MAP_ENTRY_SIZE);
      return TRUE;
    }
  }

  return FALSE;
}

STATIC
UINT8
ModuleKindCode (
  IN UINT8  Kind
  )
{
  // Maps the HOB's per-DIMM kind byte to the record's code: 2 to 1, 4 and 11 to 9, 13 to 11, and
  // anything else to 0.
  switch (Kind) {
    case 2:
      return 1;
    case 4:
    case 11:
      return 9;
    case 13:
      return 11;
    default:
      return 0;
  }
}

STATIC
VOID
FillDimmRecord (
  OUT UINT8                          *Record,
  IN  CONST KRO_HOB_VIEW             *Hob,
  IN  CONST EFI_SMBIOS_TABLE_HEADER  *Smb,
  IN  UINTN                          Socket,
  IN  UINTN                          Channel,
  IN  UINTN                          Dimm,
  IN  UINT8                          MapIndex
  )
{
  CONST UINT8  *T17;
  UINTN        D;
  CHAR8        Serial[DIMM_RECORD_SIZE - 55];
  UINTN        SerialLength;
  UINT16       Size;

  T17 = (CONST UINT8 *)Smb;
  // D is this DIMM's offset into the per-DIMM HOB area. For socket 1, channel 2, DIMM 1 it is
  // 0x1965 + 0x4E2 + 0xD9 = 0x1F20, so the present byte is read at 0x15A7 + 0x1F20 = 0x34C7.
  D   = Socket * MMAP_SOCKET_STRIDE + Channel * MMAP_CHANNEL_STRIDE + Dimm * MMAP_DIMM_STRIDE;

  // KroWriteOemIana fills the IANA bytes ahead of byte 3, and 0x05 goes into the byte where
  // KroSendOemRequest would place its sub-function; fields left unset stay 0 from the caller's
  // ZeroMem.
  KroWriteOemIana (Record);
  Record[3] = 0x05;
  Record[5] = (UINT8)Socket;
  Record[6] = MapIndex;
  Record[7] = (UINT8)Channel;
  Record[8] = (UINT8)Dimm;
  Record[9] = (HobByte (Hob, MMAP_DIMM_PRESENT + D) != 0) ? 1 : 0;

  //
  // Part number: 20 bytes, no terminator when it fills them. The SMBIOS
  // fields below are read only when the record is long enough to hold them.
  //
  if (Smb->Length >= 0x22) {
    KroSmbiosString (Smb, T17[0x1A], (CHAR8 *)&Record[10], 21);
    Record[30] = T17[0x12];
    Record[32] = T17[0x1B];
    // In the SMBIOS Size word, 0x7FFF means the size is held in the 32-bit Extended Size at 0x1C,
    // so those four bytes are copied; otherwise only the word is written and bytes 38-39 stay 0.
    Size       = ReadUnaligned16 ((CONST UINT16 *)&T17[0x0C]);
    if (Size == 0x7FFF) {
      CopyMem (&Record[36], &T17[0x1C], 4);
    } else {
      WriteUnaligned16 ((UINT16 *)&Record[36], Size);
    }

    CopyMem (&Record[40], &T17[0x20], 2);
    CopyMem (&Record[42], &T17[0x15], 2);
  }

  Record[31] = HobByte (Hob, MMAP_BYTE_33);
  Record[33] = ModuleKindCode (HobByte (Hob, MMAP_DIMM_KIND + D));
  // A nonzero dword here overrides whatever ModuleKindCode produced.
  if (HobDword (Hob, MMAP_DIMM_FORCE_13 + D) != 0) {
    Record[33] = 13;
  }

  Record[34] = HobByte (Hob, MMAP_DIMM_BYTE_BE + D);
  Record[35] = HobByte (Hob, MMAP_DIMM_BYTE_BF + D);
  Record[44] = (HobByte (Hob, MMAP_BYTE_43) != 0) ? 1 : 0;

  //
  // Serial number: 8 characters and a terminator at 45; in the custom
  // layout its last 8 characters there and the whole text from 55.
  //
  SerialLength = (Smb->Length >= 0x19) ? KroSmbiosString (Smb, T17[0x18], Serial, sizeof (Serial)) : 0;
  if (Smb->Length < 0x19) {
    Serial[0] = '\0';
  }

  // Example with the 10-character serial ABCDEFGHIJ: the custom layout puts CDEFGHIJ and a NUL at
  // 45-53 and the whole text at 55, while the other layout puts ABCDEFGH and a NUL at 45-53.
  // Neither 9-byte copy reaches the flag at 54.
  if (PcdGet8 (PcdCustomId) == 2) {
    Record[54] = 1;
    CopyMem (&Record[55], Serial, SerialLength + 1);
    if (SerialLength > DIMM_SERIAL_TAIL) {
      CopyMem (&Record[45], &Serial[SerialLength - DIMM_SERIAL_TAIL], DIMM_SERIAL_TAIL + 1);
    } else {
      CopyMem (&Record[45], Serial, SerialLength + 1);
    }
  } else {
    CopyMem (&Record[45], Serial, MIN (SerialLength, (UINTN)DIMM_SERIAL_TAIL));
    Record[45 + MIN (SerialLength, (UINTN)DIMM_SERIAL_TAIL)] = 0;
  }
}

EFI_STATUS
UpdateDimmInfoOverPcie (
  VOID
  )
{
  EFI_STATUS               Status;
  VOID                     *HobList;
  EFI_HOB_GUID_TYPE        *GuidHob;
  KRO_HOB_VIEW             Hob;
  EFI_SMBIOS_PROTOCOL      *Smbios;
  UINT8                    *Buffer;
  UINT8                    *Record;
  UINT8                    DefaultMap[(48 + 1) * DIMM_MAP_ENTRY_SIZE];
  CONST UINT8              *Map;
  UINTN                    MapEntries;
  UINT8                    Entry[DIMM_MAP_ENTRY_SIZE];
  EFI_SMBIOS_HANDLE        Cursor;
  EFI_SMBIOS_TYPE          Type;
  EFI_SMBIOS_TABLE_HEADER  *Smb;
  UINTN                    Socket;
  UINTN                    Channel;
  UINTN                    Dimm;
  UINT32                   Count;
  BOOLEAN                  MoreDevices;
  VGA_TRANSMIT_PROTOCOL    *Vga;
  UINT8                    ReqParams[VGA_TRANSMIT_PARAMS_SIZE];
  UINT8                    RespParams[VGA_TRANSMIT_PARAMS_SIZE];

  DEBUG ((DEBUG_INFO, "UpdateDimmInfoOverPcie ---start\n"));
  HobList = GetHobList ();
  ASSERT (HobList != NULL);

  // Without the memory map HOB, nothing is allocated or sent and EFI_NOT_FOUND is returned.
  GuidHob = (EFI_HOB_GUID_TYPE *)GetFirstGuidHob (&mMemoryMapHobGuid);
  if (GuidHob == NULL) {
    DEBUG ((DEBUG_ERROR, "No meory map guid found\n"));
    return EFI_NOT_FOUND;
  }

  Hob.Bytes  = (CONST UINT8 *)GuidHob;
  // HobLength counts the GUID HOB header too, which matches the offsets above, since they are
  // measured from the HOB's start.
  Hob.Length = GuidHob->Header.HobLength;

  Smbios = KroLocateSmbios ();
  if (Smbios == NULL) {
    return EFI_NOT_FOUND;
  }

  Buffer = (UINT8 *)AllocateZeroPool (DIMM_BUFFER_SIZE);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  GuidHob = (EFI_HOB_GUID_TYPE *)GetFirstGuidHob (&mDimmMapHobGuid);
  if (GuidHob != NULL) {
    DEBUG ((DEBUG_INFO, "Find dimm map guid hob\n"));
    Map        = (CONST UINT8 *)GET_GUID_HOB_DATA (GuidHob);
    // The division drops a trailing partial entry. A HOB map without a 0xFF terminator is searched
    // to its last whole entry or to 255 entries, whichever comes first.
    MapEntries = GET_GUID_HOB_DATA_SIZE (GuidHob) / DIMM_MAP_ENTRY_SIZE;
  } else {
    DEBUG ((DEBUG_INFO, "No dimm map guid hob found, use default\n"));
    BuildDefaultDimmMap (DefaultMap);
    Map        = DefaultMap;
    MapEntries = ARRAY_SIZE (DefaultMap) / DIMM_MAP_ENTRY_SIZE;
  }

  // The reserved handle makes the first GetNext start at the first record. Type stays 17, so only
  // memory-device records are returned.
  Cursor = SMBIOS_HANDLE_PI_RESERVED_VALUE;
  Type        = 17;
  Count       = 0;
  MoreDevices = TRUE;
  for (Socket = 0; Socket < 4; Socket++) {
    if (HobByte (&Hob, MMAP_SOCKET_ENABLED + Socket * MMAP_SOCKET_STRIDE) == 0) {
      continue;
    }

    for (Channel = 0; Channel < 6; Channel++) {
      for (Dimm = 0; Dimm < 2; Dimm++) {
        if (!LookUpDimmMap (Map, MapEntries, (UINT8)(Socket + 8 * Channel + 64 * Dimm), Entry) ||
            ((Entry[2] & BIT7) == 0))
        {
          continue;
        }

        // The ZeroMem is needed because this slot may still hold the record of an absent DIMM
        // written on the previous pass, since Count did not advance for it.
        Record = Buffer + Count * DIMM_RECORD_SIZE;
        ZeroMem (Record, DIMM_RECORD_SIZE);
        //
        // After the last memory device the protocol hands the start handle
        // back, and a further GetNext would begin again with the first
        // device: slots past the end have no record.
        //
        if (!MoreDevices || EFI_ERROR (Smbios->GetNext (Smbios, &Cursor, &Type, &Smb, NULL))) {
          MoreDevices = FALSE;
          continue;
        }

        DEBUG ((DEBUG_INFO, "Update S%d C%d D%d, %d info\n", Socket, Channel, Dimm, Entry[1]));
        FillDimmRecord (Record, &Hob, Smb, Socket, Channel, Dimm, Entry[1]);
        if (Record[9] == 1) {
          Count++;
        }
      }
    }
  }

  Status = gBS->LocateProtocol (&gVgaTransmitProtocolGuid, NULL, (VOID **)&Vga);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to locate cmd protocol %r\n", Status));
    FreePool (Buffer);
    return Status;
  }

  ZeroMem (ReqParams, sizeof (ReqParams));
  ZeroMem (RespParams, sizeof (RespParams));
  // The request parameters carry the record count in their first four bytes, and the data length
  // is Count x 512. With no present DIMM, a zero-length transfer with count 0 is still sent.
  WriteUnaligned32 ((UINT32 *)ReqParams, Count);
  Status = Vga->SendCommand (DIMM_CMD_INVENTORY, ReqParams, Count * DIMM_RECORD_SIZE, Buffer, RespParams);
  DEBUG ((DEBUG_INFO, "Report %u dimm info %r\n", Count, Status));
  FreePool (Buffer);
  return Status;
}
