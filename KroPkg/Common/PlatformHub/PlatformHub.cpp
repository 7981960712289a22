/** @file
  PlatformHub entry point: creates the platform record, fills the identity,
  memory, DIMM-map and setup-item parts, detects an OEM identity change and
  publishes the hub protocol.
**/
#include "PlatformHubInternal.h"

PLATFORM_HUB_DATA             *mPlatformHubData;
STATIC PLATFORM_HUB_PROTOCOL  mPlatformHubProtocol;

STATIC EFI_GUID  mKroLastOemGuid          = KRO_LAST_OEM_GUID;
STATIC EFI_GUID  mKroCustomIdGuid         = KRO_CUSTOM_ID_GUID;
STATIC EFI_GUID  mMemoryInfoHobGuid       = KRO_MEMORY_INFO_HOB_GUID;
STATIC EFI_GUID  mProcessorInfoHobGuid    = KRO_PROCESSOR_INFO_HOB_GUID;
STATIC EFI_GUID  mDimmMapHobGuid          = KRO_DIMM_MAP_HOB_GUID;
STATIC EFI_GUID  mDimmLocFormatHobGuid    = KRO_DIMM_LOC_FORMAT_HOB_GUID;
STATIC EFI_GUID  mReadyToBootGroupGuid    = EFI_EVENT_GROUP_READY_TO_BOOT;

/**
  Copies a PCD text into a fixed field; a text that does not fit (with its
  terminator) leaves the field empty.
**/
STATIC
VOID
CopyPcdText (
  OUT CHAR8        *Field,
  IN  UINTN        FieldSize,
  IN  CONST CHAR8  *Text
  )
{
  if (Text == NULL) {
    return;
  }

  if (EFI_ERROR (AsciiStrCpyS (Field, FieldSize, Text))) {
    Field[0] = '\0';
  }
}

/**
  Returns the data of the first GUID HOB with Guid, or NULL.
**/
STATIC
UINT8 *
FindGuidHobData (
  IN CONST EFI_GUID  *Guid
  )
{
  VOID  *Hob;

  Hob = GetFirstGuidHob (Guid);
  if (Hob == NULL) {
    return NULL;
  }

  return (UINT8 *)Hob + sizeof (EFI_HOB_GUID_TYPE);
}

/**
  Reads a UEFI variable into a buffer that starts zeroed. A variable with
  fewer than MinSize bytes (the bytes the caller reads from it) counts as
  missing, so no byte of the buffer is used that the variable did not give.

  @param[in]  Name        Variable name.
  @param[in]  Guid        Vendor GUID.
  @param[out] Attributes  The variable's attributes (optional).
  @param[in]  BufferSize  Bytes of Buffer.
  @param[in]  MinSize     Bytes the variable must hold to be used.
  @param[out] Buffer      The variable's bytes; zero past its size.
  @param[out] DataSize    The variable's size (optional).

  @retval EFI_SUCCESS          Buffer holds at least MinSize bytes of the variable.
  @retval EFI_BAD_BUFFER_SIZE  The variable is shorter than MinSize; Buffer is all zero.
  @retval other                GetVariable's error; Buffer is all zero.
**/
STATIC
EFI_STATUS
ReadHubVariable (
  IN  CONST CHAR16    *Name,
  IN  CONST EFI_GUID  *Guid,
  OUT UINT32          *Attributes OPTIONAL,
  IN  UINTN           BufferSize,
  IN  UINTN           MinSize,
  OUT VOID            *Buffer,
  OUT UINTN           *DataSize OPTIONAL
  )
{
  EFI_STATUS  Status;
  UINTN       Size;

  ZeroMem (Buffer, BufferSize);
  Size   = BufferSize;
  Status = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, Attributes, &Size, Buffer);
  if (!EFI_ERROR (Status) && ((Size < MinSize) || (Size > BufferSize))) {
    Status = EFI_BAD_BUFFER_SIZE;
  }

  if (EFI_ERROR (Status)) {
    ZeroMem (Buffer, BufferSize);
    Size = 0;
  }

  if (DataSize != NULL) {
    *DataSize = Size;
  }

  return Status;
}

/**
  Setup-browser repair after a change of OEM identity: clears the two
  40-byte ranges of "AMITSESetup" and deletes "TseFirstBootFlag".
**/
STATIC
VOID
RepairSetupBrowser (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       TseSetup[KRO_AMITSE_SETUP_SIZE];
  UINTN       Size;
  UINT32      Attributes;

  Attributes = 0;
  Status     = ReadHubVariable (
                 u"AMITSESetup",
                 &gKroAmiTseSetupGuid,
                 &Attributes,
                 sizeof (TseSetup),
                 KRO_AMITSE_CLEAR_SIZE,
                 TseSetup,
                 &Size
                 );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GetVariable AMITSESetup %r\n", Status));
  } else if (!IsZeroBuffer (TseSetup, 40) || !IsZeroBuffer (TseSetup + 40, 40)) {
    ZeroMem (TseSetup, KRO_AMITSE_CLEAR_SIZE);
    Status = gRT->SetVariable (
                    (CHAR16 *)u"AMITSESetup",
                    &gKroAmiTseSetupGuid,
                    Attributes,
                    Size,
                    TseSetup
                    );
    DEBUG ((DEBUG_INFO, "SetVariable AMITSESetup %r\n", Status));
  } else {
    DEBUG ((DEBUG_INFO, "No need to SetVariable AMITSESetup\n"));
  }

  Status = gRT->SetVariable ((CHAR16 *)u"TseFirstBootFlag", &gKroTseFirstBootFlagGuid, 0, 0, NULL);
  DEBUG ((DEBUG_INFO, "Clear Variable TseFirstBootFlag %r\n", Status));
}

/**
  Identity section: PCDs, "Setup" copy, OEM change detection, "CustomId",
  diagnostic flag word.
**/
STATIC
VOID
FillIdentity (
  IN OUT PLATFORM_HUB_DATA  *Data
  )
{
  EFI_STATUS  Status;
  UINT8       Setup[KRO_SETUP_VARIABLE_SIZE];
  UINT8       LastOem[KRO_LAST_OEM_SIZE];
  BOOLEAN     NeedWrite;
  UINT8       CustomId;

  Data->OemFlag     = PcdGet8 (PcdOemFlag);
  Data->CustomId    = PcdGet8 (PcdCustomId);
  Data->ProductLine = PcdGet8 (PcdProductLine);
  Data->ProductGen  = PcdGet8 (PcdProductGen);
  Data->ServerId    = PcdGet8 (PcdServerId);
  Data->BoardId     = PcdGet8 (PcdBoardId);
  Data->BoardType   = PcdGet8 (PcdBoardType);
  DEBUG ((DEBUG_INFO, "OemFlag:%u  CustomId:%u\n", Data->OemFlag, Data->CustomId));
  DEBUG ((
    DEBUG_INFO,
    "ProductLine:%u  ProductGen:%u  ServerId:%u  BoardId:%u  BoardType:%u\n",
    Data->ProductLine,
    Data->ProductGen,
    Data->ServerId,
    Data->BoardId,
    Data->BoardType
    ));

  CopyPcdText (Data->IntVer, sizeof (Data->IntVer), (CONST CHAR8 *)PcdGetPtr (PcdBiosVersionString));
  CopyPcdText (Data->ExtVer, sizeof (Data->ExtVer), (CONST CHAR8 *)PcdGetPtr (PcdBiosVersionNumber));
  CopyPcdText (Data->Project, sizeof (Data->Project), (CONST CHAR8 *)PcdGetPtr (PcdProjectName));

  Status = ReadHubVariable (
             u"Setup",
             &gKroSetupVariableGuid,
             NULL,
             sizeof (Setup),
             KRO_SETUP_ID_OFFSET + KRO_SETUP_ID_SIZE,
             Setup,
             NULL
             );
  if (!EFI_ERROR (Status)) {
    CopyMem (Data->SetupIdCopy, Setup + KRO_SETUP_ID_OFFSET, KRO_SETUP_ID_SIZE);
  }

  Data->PlatformByte[0] = PcdGet8 (PcdPlatformByte0);
  Data->PlatformByte[1] = PcdGet8 (PcdPlatformByte1);
  Data->PlatformByte[2] = PcdGet8 (PcdPlatformByte2);
  Data->PlatformByte[3] = PcdGet8 (PcdPlatformByte3);

  //
  // OEM identity change since the previous boot.
  //
  Status = ReadHubVariable (u"KroLastOem", &mKroLastOemGuid, NULL, sizeof (LastOem), 2, LastOem, NULL);
  if (EFI_ERROR (Status)) {
    Data->LastOemFlag  = 0xFF;
    Data->LastCustomId = 0x0E;
    NeedWrite          = TRUE;
  } else {
    Data->LastOemFlag  = LastOem[0];
    Data->LastCustomId = LastOem[1];
    NeedWrite          = (BOOLEAN)((Data->LastOemFlag != Data->OemFlag) || (Data->LastCustomId != Data->CustomId));
  }

  DEBUG ((
    DEBUG_INFO,
    "Read KroLastOem %r Last:[%u %u] Current:[%u %u] Need:%u\n",
    Status,
    Data->LastOemFlag,
    Data->LastCustomId,
    Data->OemFlag,
    Data->CustomId,
    NeedWrite
    ));
  if (NeedWrite) {
    LastOem[0] = Data->OemFlag;
    LastOem[1] = Data->CustomId;
    LastOem[2] = 0;
    LastOem[3] = 0;
    Status     = gRT->SetVariable (
                        (CHAR16 *)u"KroLastOem",
                        &mKroLastOemGuid,
                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                        sizeof (LastOem),
                        LastOem
                        );
    DEBUG ((DEBUG_INFO, "SetVariable KroLastOem %r\n", Status));
  }

  if (Data->OemFlag != Data->LastOemFlag) {
    RepairSetupBrowser ();
  }

  CustomId = PcdGet8 (PcdCustomId);
  gRT->SetVariable (
         (CHAR16 *)u"CustomId",
         &mKroCustomIdGuid,
         EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
         sizeof (CustomId),
         &CustomId
         );

  Data->OrgDiagFlag   = PcdGet32 (PcdOrgDiagFlag);
  Data->DiagFlagValid = (BOOLEAN)((Data->OrgDiagFlag & 0xFF000000) != 0);
  Data->DiagFlagBit0  = (BOOLEAN)(Data->DiagFlagValid && ((Data->OrgDiagFlag & BIT0) != 0));
  Data->DiagFlagBit1  = (BOOLEAN)(Data->DiagFlagValid && ((Data->OrgDiagFlag & BIT1) != 0));
  Data->DiagFlagBit2  = (BOOLEAN)(Data->DiagFlagValid && ((Data->OrgDiagFlag & BIT2) != 0));
  DEBUG ((
    DEBUG_INFO,
    "Sysinfo->OrgDiagFlag:0x%08X %u %u %u %u\n",
    Data->OrgDiagFlag,
    Data->DiagFlagValid,
    Data->DiagFlagBit0,
    Data->DiagFlagBit1,
    Data->DiagFlagBit2
    ));
}

STATIC
UINT32
PopCount32 (
  IN UINT32  Value
  )
{
  UINT32  Count;

  for (Count = 0; Value != 0; Value &= Value - 1) {
    Count++;
  }

  return Count;
}

/**
  Memory and processor summary from their HOBs.
**/
STATIC
VOID
FillMemoryAndProcessors (
  IN OUT PLATFORM_HUB_DATA  *Data
  )
{
  UINT8  *HobData;
  UINT8  Bitmap;
  UINTN  Index;

  HobData = FindGuidHobData (&mMemoryInfoHobGuid);
  if (HobData != NULL) {
    Data->MemInfoWord = ReadUnaligned16 ((UINT16 *)(HobData + MEMORY_INFO_WORD_OFFSET));
    Data->TotalMem    = (UINT64)ReadUnaligned32 ((UINT32 *)(HobData + MEMORY_INFO_SIZE_OFFSET)) * 64;
  }

  HobData = FindGuidHobData (&mProcessorInfoHobGuid);
  if (HobData != NULL) {
    for (Index = 0; Index < 4; Index++) {
      Data->SocketBitsA[Index]      = ReadUnaligned32 ((UINT32 *)(HobData + PROCESSOR_INFO_BITS_A_OFFSET) + Index);
      Data->SocketBitsB[Index]      = ReadUnaligned32 ((UINT32 *)(HobData + PROCESSOR_INFO_BITS_B_OFFSET) + Index);
      Data->SocketBitsACount[Index] = PopCount32 (Data->SocketBitsA[Index]);
      Data->SocketBitsBCount[Index] = PopCount32 (Data->SocketBitsB[Index]);
    }

    Bitmap = PcdGet8 (PcdCpuPresentBitmap);
    for (Index = 0; Index < 8; Index++) {
      if ((Bitmap & (1u << Index)) != 0) {
        Data->CpuPresent[Index] = TRUE;
      }
    }
  }
}

/**
  Builds the built-in 48-entry DIMM list (socket 0..3, channel 0..5, slot
  0..1) plus its end marker into Buffer.
**/
STATIC
UINTN
BuildDefaultDimmList (
  OUT UINT8  *Buffer,
  IN  UINTN  BufferSize
  )
{
  UINTN   Socket;
  UINTN   Channel;
  UINTN   Slot;
  UINTN   Count;
  UINT32  Value;
  UINT32  SlotNumber;
  UINT8   *Entry;

  Count = 0;
  for (Socket = 0; Socket < 4; Socket++) {
    for (Channel = 0; Channel < 6; Channel++) {
      for (Slot = 0; Slot < 2; Slot++) {
        if ((Count + 2) * DIMM_SOURCE_ENTRY_SIZE > BufferSize) {
          break;
        }

        SlotNumber = (UINT32)((Slot == 0) ? Channel + 1 : Channel + 7);
        Value      = (UINT32)Socket | ((UINT32)Channel << 3) | ((UINT32)Slot << 6) |
                     ((UINT32)Count << 8) | (SlotNumber << 16) | BIT23;
        Entry = Buffer + Count * DIMM_SOURCE_ENTRY_SIZE;
        WriteUnaligned32 ((UINT32 *)Entry, Value);
        ZeroMem (Entry + 4, DIMM_SOURCE_LABEL_SIZE);
        AsciiSPrint ((CHAR8 *)Entry + 4, DIMM_SOURCE_LABEL_SIZE, "%a%u", ((Socket & 1) == 0) ? "A" : "B", SlotNumber);
        Count++;
      }
    }
  }

  Entry = Buffer + Count * DIMM_SOURCE_ENTRY_SIZE;
  WriteUnaligned32 ((UINT32 *)Entry, 0x0000FF00);
  ZeroMem (Entry + 4, DIMM_SOURCE_LABEL_SIZE);
  AsciiStrCpyS ((CHAR8 *)Entry + 4, DIMM_SOURCE_LABEL_SIZE, "END");
  return Count;
}

/**
  DIMM map from the DIMM-map HOB or the built-in list, names printed with
  the location format HOB or the default format.
**/
STATIC
VOID
FillDimmMap (
  IN OUT PLATFORM_HUB_DATA  *Data
  )
{
  STATIC UINT8             DefaultList[(48 + 1) * DIMM_SOURCE_ENTRY_SIZE];
  VOID                     *Hob;
  UINT8                    *Source;
  UINT8                    *SourceEnd;
  CONST CHAR8              *Format;
  CHAR8                    Label[DIMM_SOURCE_LABEL_SIZE + 1];
  UINT32                   Value;
  UINTN                    Count;
  PLATFORM_HUB_DIMM_ENTRY  *Entry;

  Hob = GetFirstGuidHob (&mDimmMapHobGuid);
  if (Hob != NULL) {
    DEBUG ((DEBUG_INFO, "MEM: Find dimm map guid hob\n"));
    Source    = (UINT8 *)GET_GUID_HOB_DATA (Hob);
    SourceEnd = Source + GET_GUID_HOB_DATA_SIZE (Hob);
  } else {
    DEBUG ((DEBUG_INFO, "MEM: No dimm map guid hob found, use default\n"));
    BuildDefaultDimmList (DefaultList, sizeof (DefaultList));
    Source    = DefaultList;
    SourceEnd = DefaultList + sizeof (DefaultList);
  }

  Hob = GetFirstGuidHob (&mDimmLocFormatHobGuid);
  if (Hob != NULL) {
    DEBUG ((DEBUG_INFO, "MEM: Find dimm loc format guid hob\n"));
    Format = (CONST CHAR8 *)GET_GUID_HOB_DATA (Hob);
  } else {
    DEBUG ((DEBUG_INFO, "MEM: No dimm loc format guid hob found, use default\n"));
    Format = KRO_DEFAULT_DIMM_FORMAT;
  }

  Count = 0;
  while ((Count < PLATFORM_HUB_MAX_DIMMS) &&
         (Source + DIMM_SOURCE_ENTRY_SIZE <= SourceEnd) &&
         (Source[1] != DIMM_SOURCE_END_BYTE1))
  {
    Value = ReadUnaligned32 ((UINT32 *)Source);
    CopyMem (Label, Source + 4, DIMM_SOURCE_LABEL_SIZE);
    Label[DIMM_SOURCE_LABEL_SIZE] = '\0';

    Entry             = &Data->DimmMap.Entry[Count];
    Entry->Socket     = (UINT8)(Value & 0x7);
    Entry->Channel    = (UINT8)((Value >> 3) & 0x7);
    Entry->Dimm       = (UINT8)((Value >> 6) & 0x3);
    Entry->Index      = (UINT8)((Value >> 8) & 0xFF);
    Entry->SlotNumber = (UINT8)((Value >> 16) & 0x7F);
    Entry->Present    = (BOOLEAN)((Value & BIT23) != 0);
    AsciiSPrint (Entry->Name, sizeof (Entry->Name), Format, Entry->Socket + 1, Entry->Channel + 1, Label);

    Source += DIMM_SOURCE_ENTRY_SIZE;
    Count++;
  }

  Data->DimmMap.DimmCount = Count;
}

/**
  SetupInfo defaults, then the "SetupItemsCtrl" load and the BMC network
  item rule.
**/
STATIC
VOID
FillSetupInfo (
  IN OUT PLATFORM_HUB_DATA  *Data
  )
{
  PLATFORM_HUB_SETUP_INFO  *Info;
  EFI_STATUS               Status;
  UINT8                    ItemsCtrl[KRO_SETUP_ITEMS_CTRL_SIZE];
  UINT8                    TseSetup[KRO_AMITSE_SETUP_SIZE];
  UINTN                    Index;

  Info                   = &Data->SetupInfo;
  Info->ItemGroupAEnable = 0;
  Info->ItemGroupBEnable = 0;
  for (Index = 0; Index < 32; Index++) {
    Info->ItemGroupAValue[Index] = 0xFFFF;
    Info->ItemGroupBValue[Index] = 0xFFFF;
    Info->ItemGroupAShow[Index]  = 1;
    Info->ItemGroupBShow[Index]  = 1;
  }

  Status = ReadHubVariable (
             u"SetupItemsCtrl",
             &gKroSetupItemsCtrlGuid,
             NULL,
             sizeof (ItemsCtrl),
             KRO_ITEM_CTRL_OFFSET + sizeof (Info->ItemCtrl),
             ItemsCtrl,
             NULL
             );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to get variable SetupItemsCtrl %r\n", Status));
    return;
  }

  CopyMem (Info->ItemCtrl, ItemsCtrl + KRO_ITEM_CTRL_OFFSET, sizeof (Info->ItemCtrl));
  HubSetQuotedTexts ((CHAR8 *)"EMPTY_DATA", (CHAR8 *)"EMPTY_DATA");

  Info->ItemCtrlMode  = 2;
  Info->SetupInfoFlag = 1;
  Info->QuietBoot     = 0;
  Status              = ReadHubVariable (
                          u"AMITSESetup",
                          &gKroAmiTseSetupGuid,
                          NULL,
                          sizeof (TseSetup),
                          KRO_AMITSE_QUIET_BOOT_OFFSET + 1,
                          TseSetup,
                          NULL
                          );
  if (!EFI_ERROR (Status)) {
    Info->QuietBoot = TseSetup[KRO_AMITSE_QUIET_BOOT_OFFSET];
  } else {
    DEBUG ((DEBUG_ERROR, "GetVariable AMITSESetup %r\n", Status));
  }

  DEBUG ((DEBUG_INFO, "pSetupInfo->QuietBoot %u\n", Info->QuietBoot));

  //
  // BMC network setup items 19 (shared port) and 20 (dedicated port).
  //
  if ((PcdGet8 (PcdZmcPortCfgA) == 1) && (PcdGet8 (PcdZmcPortCfgB) == 1)) {
    Info->ItemCtrl[19] = 1;
    Info->ItemCtrl[20] = 0;
  } else if (PcdGet8 (PcdZmcBondMode) == 1) {
    switch (PcdGet8 (PcdCustomId)) {
      case 1:
        Info->ItemCtrl[19] = 1;
        Info->ItemCtrl[20] = 0;
        break;
      case 2:
        Info->ItemCtrl[20] = 0;
        break;
      case 0:
        Info->ItemCtrl[19] = 0;
        Info->ItemCtrl[20] = 1;
        break;
      default:
        break;
    }
  } else {
    Info->ItemCtrl[19] = 1;
    Info->ItemCtrl[20] = 1;
  }
}

VOID
PlatformHubFillRecord (
  IN OUT PLATFORM_HUB_DATA  *Data
  )
{
  FillIdentity (Data);
  FillMemoryAndProcessors (Data);

  AsciiStrCpyS (Data->ZmcSharedIp, sizeof (Data->ZmcSharedIp), "Unknown");
  AsciiStrCpyS (Data->ZmcDedicatedIp, sizeof (Data->ZmcDedicatedIp), "Unknown");
  CopyPcdText (Data->PlatformText1, sizeof (Data->PlatformText1), (CONST CHAR8 *)PcdGetPtr (PcdPlatformText1));
  CopyPcdText (Data->PlatformText2, sizeof (Data->PlatformText2), (CONST CHAR8 *)PcdGetPtr (PcdPlatformText2));

  FillDimmMap (Data);
  FillSetupInfo (Data);

  Data->PxeCtrlSupport = (BOOLEAN)(PcdGet8 (PcdPxeCtrlSupport) != 0);

  ZeroMem (&Data->NetDriverCount, 0xFF8);

  PlatformHubInitServices (Data);
  Data->BoardIioTopologyInfo.ItemCount = 0;
  ZeroMem (Data->BoardIioTopologyInfo.ItemList, sizeof (Data->BoardIioTopologyInfo.ItemList));
  DEBUG ((
    DEBUG_INFO,
    "InitDxePubIioTopologyInfo    sizeof(pBoardIioTopologyInfo->ItemList): %d \n",
    (INT32)sizeof (Data->BoardIioTopologyInfo.ItemList)
    ));
}

/**
  Creates and publishes the platform record.

  @retval EFI_SUCCESS  The record and the hub protocol are installed.
  @retval other        Allocation or installation failed; nothing installed.
**/
EFI_STATUS
EFIAPI
PlatformHubEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle;
  EFI_EVENT   ReadyToBootEvent;
  VOID        *Buffer;

  //
  // The timer library measures the counter frequency before anything else.
  //
  PlatformHubInitTiming ();
  DEBUG ((DEBUG_INFO, "PlatformHubEntryPoint --- start\n"));

  Buffer = NULL;
  Status = gBS->AllocatePool (EfiBootServicesData, sizeof (PLATFORM_HUB_DATA), &Buffer);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to alloc dxe pub data memory %r\n", Status));
    return Status;
  }

  if (Buffer == NULL) {
    return Status;
  }

  mPlatformHubData = (PLATFORM_HUB_DATA *)Buffer;
  ZeroMem (mPlatformHubData, sizeof (PLATFORM_HUB_DATA));
  mPlatformHubProtocol.pPlatformHubData = mPlatformHubData;

  PlatformHubFillRecord (mPlatformHubData);

  Handle = NULL;
  Status = gBS->InstallProtocolInterface (
                  &Handle,
                  &gPlatformHubProtocolGuid,
                  EFI_NATIVE_INTERFACE,
                  &mPlatformHubProtocol
                  );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to install dxe pub protocol %r\n", Status));
    return Status;
  }

  PlatformHubRegisterBootTimeEvents (mPlatformHubData);

  Status = gBS->CreateEventEx (
                  EVT_NOTIFY_SIGNAL,
                  TPL_CALLBACK,
                  ClearBootError,
                  NULL,
                  &mReadyToBootGroupGuid,
                  &ReadyToBootEvent
                  );
  ASSERT_EFI_ERROR (Status);

  DEBUG ((DEBUG_INFO, "PlatformHubEntryPoint --- finish\n"));
  return EFI_SUCCESS;
}
