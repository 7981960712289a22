/** @file
  The hub protocol and the platform record.

  PlatformHub allocates one PLATFORM_HUB_DATA record, fills it and publishes
  it through PLATFORM_HUB_PROTOCOL. Every other driver takes the record with
  GetPlatformHubData () at its entry point and reads what it needs; each
  field has exactly one writer (see the section comments).

  The layout is a binary interface between separately built images: every
  offset below is checked at compile time.
**/
#ifndef KRO_PLATFORM_HUB_H_
#define KRO_PLATFORM_HUB_H_

#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define PLATFORM_HUB_PROTOCOL_GUID \
  { 0xe00ec400, 0x8768, 0x457e, { 0xb4, 0x97, 0x85, 0x44, 0x82, 0xdd, 0x65, 0xe0 } }

inline EFI_GUID  gPlatformHubProtocolGuid = PLATFORM_HUB_PROTOCOL_GUID;

#define PLATFORM_HUB_DATA_SIZE      0x65DE8
#define PLATFORM_HUB_TEXT_SIZE      128
#define PLATFORM_HUB_MAX_DIMMS      192
#define PLATFORM_HUB_MAX_FORM_SETS  512
#define PLATFORM_HUB_QUOTED_CHARS   22
#define PLATFORM_HUB_FORM_TITLE_CHARS  131
#define PLATFORM_HUB_MAX_NET_DRIVERS   255
#define PLATFORM_HUB_MAX_NET_SLOTS     256
#define PLATFORM_HUB_IIO_LIST_SIZE     1092
#define PLATFORM_HUB_IIO_ITEM_SIZE     13

//
// Service table (PlatformHub). Behaviour of each operation is described
// with the hub services.
//
typedef EFI_STATUS (EFIAPI *PLATFORM_HUB_SET_DEBUG_MODE)(IN BOOLEAN Enable);
typedef BOOLEAN    (EFIAPI *PLATFORM_HUB_GET_DEBUG_MODE)(VOID);
typedef UINT64     (EFIAPI *PLATFORM_HUB_START_TIMER)(VOID);
typedef UINT64     (EFIAPI *PLATFORM_HUB_GET_ELAPSED_MS)(VOID);
typedef UINT64     (EFIAPI *PLATFORM_HUB_TICKS_TO_MS)(IN UINT64 Start, IN UINT64 End);
typedef EFI_STATUS (EFIAPI *PLATFORM_HUB_SET_QUOTED_TEXTS)(IN CHAR8 *Text1, IN CHAR8 *Text2);
typedef EFI_STATUS (EFIAPI *PLATFORM_HUB_REGISTER_DYNAMIC_FORM_SET)(IN CHAR16 *Title, IN VOID *Key, IN UINT16 Value);
typedef EFI_STATUS (EFIAPI *PLATFORM_HUB_GZIP_COMPRESS)(IN CHAR8 *FileName, IN VOID *Src, IN UINTN SrcLen, OUT VOID **Out, OUT UINTN *OutLen);
typedef EFI_STATUS (EFIAPI *PLATFORM_HUB_GZIP_DECOMPRESS)(IN VOID *Src, IN UINTN SrcLen, IN UINTN OutMax, OUT VOID **Out, OUT UINTN *OutLen);
typedef EFI_STATUS (EFIAPI *PLATFORM_HUB_EFI_COMPRESS)(IN VOID *Src, IN UINTN SrcLen, OUT VOID **Out, OUT UINTN *OutLen);
typedef EFI_STATUS (EFIAPI *PLATFORM_HUB_EFI_DECOMPRESS)(IN VOID *Src, IN UINTN SrcLen, OUT VOID **Out, OUT UINTN *OutLen);
typedef EFI_STATUS (EFIAPI *PLATFORM_HUB_SEND_LOG_INFO_TO_BMC)(IN CHAR8 *Text);

#pragma pack(push, 1)

typedef struct {
  PLATFORM_HUB_SET_DEBUG_MODE             SetDebugMode;
  PLATFORM_HUB_GET_DEBUG_MODE             GetDebugMode;
  PLATFORM_HUB_START_TIMER                StartTimer;
  PLATFORM_HUB_GET_ELAPSED_MS             GetElapsedMs;
  PLATFORM_HUB_TICKS_TO_MS                TicksToMs;
  PLATFORM_HUB_SET_QUOTED_TEXTS           SetQuotedTexts;
  PLATFORM_HUB_REGISTER_DYNAMIC_FORM_SET  RegisterDynamicFormSet;
  PLATFORM_HUB_GZIP_COMPRESS              GzipCompress;
  PLATFORM_HUB_GZIP_DECOMPRESS            GzipDecompress;
  PLATFORM_HUB_EFI_COMPRESS               EfiCompress;
  PLATFORM_HUB_EFI_DECOMPRESS             EfiDecompress;
  PLATFORM_HUB_SEND_LOG_INFO_TO_BMC       SendLogInfoToBmc;
} PLATFORM_HUB_SERVICES;

/// One DIMM slot of the platform (134 bytes).
typedef struct {
  UINT8    Socket;       ///< 0-based
  UINT8    Channel;      ///< 0-based
  UINT8    Dimm;         ///< 0-based slot on the channel
  UINT8    Index;        ///< position in the platform's DIMM list
  UINT8    SlotNumber;   ///< silk-screen number
  BOOLEAN  Present;
  CHAR8    Name[PLATFORM_HUB_TEXT_SIZE];
} PLATFORM_HUB_DIMM_ENTRY;

typedef struct {
  UINT64                   DimmCount;  ///< never more than PLATFORM_HUB_MAX_DIMMS
  PLATFORM_HUB_DIMM_ENTRY  Entry[PLATFORM_HUB_MAX_DIMMS];
} PLATFORM_HUB_DIMM_MAP;

/// A form set registered for the agent's dynamic list (272 bytes).
typedef struct {
  VOID      *Key;
  UINT16    Value;
  CHAR16    Title[PLATFORM_HUB_FORM_TITLE_CHARS];
} PLATFORM_HUB_DYNAMIC_FORM_SET;

/// Setup-item control (0x221B0 bytes).
typedef struct {
  BOOLEAN                        DiagMode;
  UINT8                          ItemGroupAEnable;
  UINT16                         ItemGroupAValue[32];
  UINT8                          ItemGroupBEnable;
  UINT8                          Reserved0;
  UINT16                         ItemGroupBValue[32];
  UINT8                          ItemGroupAShow[32];
  UINT8                          ItemGroupBShow[32];
  UINT8                          ItemCtrl[64];
  UINT8                          Reserved1[64];
  UINT8                          ItemCtrlMode;
  UINT8                          Reserved2;
  CHAR16                         QuotedText1[PLATFORM_HUB_QUOTED_CHARS];
  CHAR16                         QuotedText2[PLATFORM_HUB_QUOTED_CHARS];
  UINT8                          Reserved3[2];
  UINT64                         DynamicFormSetCount;
  PLATFORM_HUB_DYNAMIC_FORM_SET  DynamicFormSet[PLATFORM_HUB_MAX_FORM_SETS];
  UINT8                          SetupInfoFlag;
  UINT8                          QuietBoot;
  UINT8                          Reserved4[6];
} PLATFORM_HUB_SETUP_INFO;

/// One entry of the network driver table (16 bytes).
typedef struct {
  UINT8       Kind;
  UINT8       State;
  UINT8       Reserved[6];
  EFI_HANDLE  ImageHandle;
} PLATFORM_HUB_NET_DRIVER;

/// IIO topology information (0x445 bytes); items are 13 bytes each.
typedef struct {
  UINT8    PositionIndex;  ///< socket x 21 + port; 0xFF ends the list
  UINT8    Enabled;
  UINT8    SlotNumber;     ///< 0xFF = none
  UINT8    PortType;
  UINT8    Segment;
  UINT8    RootPortBus;
  UINT8    Reserved[2];
  UINT8    BusBase;
  UINT8    BusLimit;
  UINT8    DepthLevels[3];
} PLATFORM_HUB_IIO_ITEM;

typedef struct {
  UINT8    ItemCount;
  UINT8    ItemList[PLATFORM_HUB_IIO_LIST_SIZE];  ///< up to 84 PLATFORM_HUB_IIO_ITEMs
} PLATFORM_HUB_IIO_TOPOLOGY_INFO;

typedef struct {
  //
  // Identity (0x000). PlatformHub; BootMode by the boot-mode driver; the
  // fast-boot fields by VgaBridge; the BMC address texts by the boot screen.
  //
  UINT8      OemFlag;
  UINT8      CustomId;
  UINT8      LastOemFlag;       ///< 0xFF when none was recorded
  UINT8      LastCustomId;      ///< 0x0E when none was recorded
  UINT8      ProductLine;
  UINT8      ProductGen;
  UINT8      ServerId;
  UINT8      BoardId;
  UINT8      BoardType;
  UINT8      BootMode;          ///< 0 legacy, 1 UEFI
  CHAR8      Reserved0[128];
  CHAR8      IntVer[PLATFORM_HUB_TEXT_SIZE];
  CHAR8      ExtVer[PLATFORM_HUB_TEXT_SIZE];
  CHAR8      Project[PLATFORM_HUB_TEXT_SIZE];
  UINT8      SetupIdCopy[128];  ///< bytes 2..97 of "Setup", rest zero
  UINT8      Reserved1[128];
  UINT8      PlatformByte[4];
  UINT8      Reserved2[2];
  UINT32     OrgDiagFlag;
  BOOLEAN    DiagFlagValid;
  BOOLEAN    DiagFlagBit0;
  BOOLEAN    DiagFlagBit1;
  BOOLEAN    DiagFlagBit2;
  UINT32     FastBootData;
  BOOLEAN    FastBootBit0;
  BOOLEAN    FastBootBit1;
  BOOLEAN    FastBootBit2;
  BOOLEAN    KestlHdBoot;
  UINT8      Reserved3;
  CHAR8      ZmcSharedIp[PLATFORM_HUB_TEXT_SIZE];
  CHAR8      ZmcDedicatedIp[PLATFORM_HUB_TEXT_SIZE];
  CHAR8      PlatformText1[PLATFORM_HUB_TEXT_SIZE];
  CHAR8      PlatformText2[PLATFORM_HUB_TEXT_SIZE];
  UINT8      Reserved4[7];

  //
  // Memory and processor summary (0x528). PlatformHub.
  //
  UINT32     MemInfoWord;
  UINT8      Reserved5[4];
  UINT64     TotalMem;          ///< MB
  BOOLEAN    CpuPresent[8];
  UINT8      Reserved6[0x800];
  UINT32     SocketBitsACount[4];
  UINT32     SocketBitsA[4];
  UINT32     SocketBitsBCount[4];
  UINT32     SocketBitsB[4];

  //
  // DIMM map (0xD80). PlatformHub.
  //
  PLATFORM_HUB_DIMM_MAP  DimmMap;

  //
  // Setup-item control (0x7208). PlatformHub defaults; storage-board and
  // boot-mode drivers.
  //
  PLATFORM_HUB_SETUP_INFO  SetupInfo;

  //
  // PXE control section (0x293B8). PXE policy driver; PlatformHub writes
  // PxeCtrlSupport only.
  //
  UINT8      PxeMode;
  BOOLEAN    PxeCtrlSupport;
  UINT8      PxeSlotPortCount[0x20502];  ///< [0] slot 0, [1] second onboard, [2 + S] slot S
  UINT8      PxeControlVar[1297];        ///< working copy of "KroPxeControl"
  UINT8      Reserved7[0x1AF3];
  UINT64     NetSlotCount;
  UINT8      NetSlot[PLATFORM_HUB_MAX_NET_SLOTS][400];

  //
  // Redfish export state (0x648C8). Filled outside the suite.
  //
  BOOLEAN     IndexJsonSend;
  UINT8       Reserved8[7];
  EFI_STATUS  IndexJsonSendStatus;
  UINT64      IndexJsonLen;
  VOID        *IndexJsonData;
  BOOLEAN     AttrJsonSend;
  UINT8       Reserved9[7];
  EFI_STATUS  AttrJsonSendStatus;
  UINT64      AttrJsonLen;
  VOID        *AttrJsonData;
  UINT64      IndexSdJsonLen;
  VOID        *IndexSdJsonData;

  //
  // Network driver table (0x64918). Filled outside the suite.
  //
  UINT8                    NetDriverCount;
  UINT8                    OpRomPolicy[4];
  UINT8                    Reserved10[3];
  PLATFORM_HUB_NET_DRIVER  NetDriver[PLATFORM_HUB_MAX_NET_DRIVERS];

  //
  // Runtime buffer and boot time (0x65910). PlatformHub.
  //
  VOID       *RtBuffer;
  UINT8      Reserved11[16];
  UINT32     BootTime;          ///< seconds, power-on stamp to before-boot
  UINT8      Reserved12[12];

  //
  // Service table (0x65938). PlatformHub.
  //
  PLATFORM_HUB_SERVICES  Services;

  //
  // Boot option list (0x65998). Filled outside the suite.
  //
  VOID       *BootOptionList;

  //
  // IIO topology information (0x659A0). Storage-board driver; PlatformHub
  // clears it.
  //
  PLATFORM_HUB_IIO_TOPOLOGY_INFO  BoardIioTopologyInfo;
  UINT8      Reserved13[3];
} PLATFORM_HUB_DATA;

#pragma pack(pop)

typedef struct {
  PLATFORM_HUB_DATA  *pPlatformHubData;
} PLATFORM_HUB_PROTOCOL;

//
// The layout is an interface: every offset is fixed.
//
#define KRO_HUB_OFFSET(Field, Offset) \
  static_assert (OFFSET_OF (PLATFORM_HUB_DATA, Field) == (Offset), #Field " offset")

static_assert (sizeof (PLATFORM_HUB_DATA) == PLATFORM_HUB_DATA_SIZE, "platform record size");
static_assert (sizeof (PLATFORM_HUB_DIMM_ENTRY) == 134, "DIMM entry size");
static_assert (sizeof (PLATFORM_HUB_DYNAMIC_FORM_SET) == 272, "form set entry size");
static_assert (sizeof (PLATFORM_HUB_SETUP_INFO) == 0x221B0, "SetupInfo size");
static_assert (sizeof (PLATFORM_HUB_NET_DRIVER) == 16, "net driver entry size");
static_assert (sizeof (PLATFORM_HUB_IIO_ITEM) == PLATFORM_HUB_IIO_ITEM_SIZE, "IIO item size");
static_assert (sizeof (PLATFORM_HUB_IIO_TOPOLOGY_INFO) == 0x445, "IIO topology size");
static_assert (sizeof (PLATFORM_HUB_SERVICES) == 0x60, "service table size");
static_assert (sizeof (PLATFORM_HUB_PROTOCOL) == sizeof (VOID *), "hub protocol has one member");

KRO_HUB_OFFSET (OemFlag, 0x000);
KRO_HUB_OFFSET (CustomId, 0x001);
KRO_HUB_OFFSET (LastOemFlag, 0x002);
KRO_HUB_OFFSET (LastCustomId, 0x003);
KRO_HUB_OFFSET (ProductLine, 0x004);
KRO_HUB_OFFSET (ProductGen, 0x005);
KRO_HUB_OFFSET (ServerId, 0x006);
KRO_HUB_OFFSET (BoardId, 0x007);
KRO_HUB_OFFSET (BoardType, 0x008);
KRO_HUB_OFFSET (BootMode, 0x009);
KRO_HUB_OFFSET (Reserved0, 0x00A);
KRO_HUB_OFFSET (IntVer, 0x08A);
KRO_HUB_OFFSET (ExtVer, 0x10A);
KRO_HUB_OFFSET (Project, 0x18A);
KRO_HUB_OFFSET (SetupIdCopy, 0x20A);
KRO_HUB_OFFSET (Reserved1, 0x28A);
KRO_HUB_OFFSET (PlatformByte, 0x30A);
KRO_HUB_OFFSET (Reserved2, 0x30E);
KRO_HUB_OFFSET (OrgDiagFlag, 0x310);
KRO_HUB_OFFSET (DiagFlagValid, 0x314);
KRO_HUB_OFFSET (DiagFlagBit0, 0x315);
KRO_HUB_OFFSET (DiagFlagBit1, 0x316);
KRO_HUB_OFFSET (DiagFlagBit2, 0x317);
KRO_HUB_OFFSET (FastBootData, 0x318);
KRO_HUB_OFFSET (FastBootBit0, 0x31C);
KRO_HUB_OFFSET (FastBootBit1, 0x31D);
KRO_HUB_OFFSET (FastBootBit2, 0x31E);
KRO_HUB_OFFSET (KestlHdBoot, 0x31F);
KRO_HUB_OFFSET (Reserved3, 0x320);
KRO_HUB_OFFSET (ZmcSharedIp, 0x321);
KRO_HUB_OFFSET (ZmcDedicatedIp, 0x3A1);
KRO_HUB_OFFSET (PlatformText1, 0x421);
KRO_HUB_OFFSET (PlatformText2, 0x4A1);
KRO_HUB_OFFSET (Reserved4, 0x521);
KRO_HUB_OFFSET (MemInfoWord, 0x528);
KRO_HUB_OFFSET (TotalMem, 0x530);
KRO_HUB_OFFSET (CpuPresent, 0x538);
KRO_HUB_OFFSET (Reserved6, 0x540);
KRO_HUB_OFFSET (SocketBitsACount, 0xD40);
KRO_HUB_OFFSET (SocketBitsA, 0xD50);
KRO_HUB_OFFSET (SocketBitsBCount, 0xD60);
KRO_HUB_OFFSET (SocketBitsB, 0xD70);
KRO_HUB_OFFSET (DimmMap, 0xD80);
KRO_HUB_OFFSET (DimmMap.Entry, 0xD88);
KRO_HUB_OFFSET (SetupInfo, 0x7208);
KRO_HUB_OFFSET (SetupInfo.DiagMode, 0x7208);
KRO_HUB_OFFSET (SetupInfo.ItemGroupAEnable, 0x7209);
KRO_HUB_OFFSET (SetupInfo.ItemGroupAValue, 0x720A);
KRO_HUB_OFFSET (SetupInfo.ItemGroupBEnable, 0x724A);
KRO_HUB_OFFSET (SetupInfo.ItemGroupBValue, 0x724C);
KRO_HUB_OFFSET (SetupInfo.ItemGroupAShow, 0x728C);
KRO_HUB_OFFSET (SetupInfo.ItemGroupBShow, 0x72AC);
KRO_HUB_OFFSET (SetupInfo.ItemCtrl, 0x72CC);
KRO_HUB_OFFSET (SetupInfo.Reserved1, 0x730C);
KRO_HUB_OFFSET (SetupInfo.ItemCtrlMode, 0x734C);
KRO_HUB_OFFSET (SetupInfo.QuotedText1, 0x734E);
KRO_HUB_OFFSET (SetupInfo.QuotedText2, 0x737A);
KRO_HUB_OFFSET (SetupInfo.DynamicFormSetCount, 0x73A8);
KRO_HUB_OFFSET (SetupInfo.DynamicFormSet, 0x73B0);
KRO_HUB_OFFSET (SetupInfo.SetupInfoFlag, 0x293B0);
KRO_HUB_OFFSET (SetupInfo.QuietBoot, 0x293B1);
KRO_HUB_OFFSET (PxeMode, 0x293B8);
KRO_HUB_OFFSET (PxeCtrlSupport, 0x293B9);
KRO_HUB_OFFSET (PxeSlotPortCount, 0x293BA);
KRO_HUB_OFFSET (PxeControlVar, 0x498BC);
KRO_HUB_OFFSET (NetSlotCount, 0x4B8C0);
KRO_HUB_OFFSET (NetSlot, 0x4B8C8);
KRO_HUB_OFFSET (IndexJsonSend, 0x648C8);
KRO_HUB_OFFSET (IndexJsonSendStatus, 0x648D0);
KRO_HUB_OFFSET (IndexJsonLen, 0x648D8);
KRO_HUB_OFFSET (IndexJsonData, 0x648E0);
KRO_HUB_OFFSET (AttrJsonSend, 0x648E8);
KRO_HUB_OFFSET (AttrJsonSendStatus, 0x648F0);
KRO_HUB_OFFSET (AttrJsonLen, 0x648F8);
KRO_HUB_OFFSET (AttrJsonData, 0x64900);
KRO_HUB_OFFSET (IndexSdJsonLen, 0x64908);
KRO_HUB_OFFSET (IndexSdJsonData, 0x64910);
KRO_HUB_OFFSET (NetDriverCount, 0x64918);
KRO_HUB_OFFSET (OpRomPolicy, 0x64919);
KRO_HUB_OFFSET (NetDriver, 0x64920);
KRO_HUB_OFFSET (RtBuffer, 0x65910);
KRO_HUB_OFFSET (Reserved11, 0x65918);
KRO_HUB_OFFSET (BootTime, 0x65928);
KRO_HUB_OFFSET (Services, 0x65938);
KRO_HUB_OFFSET (Services.SendLogInfoToBmc, 0x65990);
KRO_HUB_OFFSET (BootOptionList, 0x65998);
KRO_HUB_OFFSET (BoardIioTopologyInfo, 0x659A0);
KRO_HUB_OFFSET (BoardIioTopologyInfo.ItemList, 0x659A1);

/**
  Returns the platform record, or NULL when the hub is not installed.

  Every client calls this once at its entry point and keeps the pointer.
  A missing hub or an empty record pointer is reported as a debug assertion.
**/
static inline PLATFORM_HUB_DATA *
GetPlatformHubData (
  VOID
  )
{
  EFI_STATUS             Status;
  PLATFORM_HUB_PROTOCOL  *pPlatformHub;

  if (gBS == NULL) {
    return NULL;
  }

  pPlatformHub = NULL;
  Status       = gBS->LocateProtocol (&gPlatformHubProtocolGuid, NULL, (VOID **)&pPlatformHub);
  if (EFI_ERROR (Status) || (pPlatformHub == NULL)) {
    ASSERT (FALSE);
    return NULL;
  }

  if (pPlatformHub->pPlatformHubData == NULL) {
    DebugAssert (__FILE__, __LINE__, "pPlatformHub->pPlatformHubData != ((void *) 0)");
  }

  return pPlatformHub->pPlatformHubData;
}

#endif
