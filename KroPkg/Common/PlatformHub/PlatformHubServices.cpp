/** @file
  The record's service table: debug mode, timing, setup export,
  compression and the BMC log line.
**/
#include "PlatformHubInternal.h"

UINT8
PlatformHubCmosRead (
  IN UINT8  Index
  )
{
  IoWrite8 (KRO_CMOS_INDEX_PORT, Index);
  return IoRead8 (KRO_CMOS_DATA_PORT);
}

VOID
PlatformHubCmosWrite (
  IN UINT8  Index,
  IN UINT8  Value
  )
{
  IoWrite8 (KRO_CMOS_INDEX_PORT, Index);
  IoWrite8 (KRO_CMOS_DATA_PORT, Value);
}

/**
  Switches the debug mode: CMOS 0x54 bits 0..1 and PcdDebugMode become 1
  (enabled) or 2 (disabled).

  @return The status of the PCD write.
**/
STATIC
EFI_STATUS
EFIAPI
HubSetDebugMode (
  IN BOOLEAN  Enable
  )
{
  UINT8  Mode;
  UINT8  Flags;

  Mode  = Enable ? 1 : 2;
  Flags = PlatformHubCmosRead (KRO_CMOS_DEBUG_FLAGS);
  PlatformHubCmosWrite (KRO_CMOS_DEBUG_FLAGS, (UINT8)((Flags & ~0x03) | Mode));
  return PcdSet8S (PcdDebugMode, Mode);
}

/**
  @retval TRUE   CMOS 0x54 bits 0..1 say the debug mode is enabled.
**/
STATIC
BOOLEAN
EFIAPI
HubGetDebugMode (
  VOID
  )
{
  return (BOOLEAN)((PlatformHubCmosRead (KRO_CMOS_DEBUG_FLAGS) & 0x03) == 1);
}

/**
  Prints each non-NULL text as "\"%a\"" into QuotedText1 / QuotedText2.

  @retval EFI_SUCCESS            The texts were stored (truncated to fit).
  @retval EFI_INVALID_PARAMETER  Both texts are NULL.
  @retval EFI_NOT_READY          The record does not exist yet.
**/
EFI_STATUS
EFIAPI
HubSetQuotedTexts (
  IN CHAR8  *Text1,
  IN CHAR8  *Text2
  )
{
  if ((Text1 == NULL) && (Text2 == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  if (mPlatformHubData == NULL) {
    return EFI_NOT_READY;
  }

  if (Text1 != NULL) {
    UnicodeSPrint (mPlatformHubData->SetupInfo.QuotedText1, sizeof (mPlatformHubData->SetupInfo.QuotedText1), u"\"%a\"", Text1);
  }

  if (Text2 != NULL) {
    UnicodeSPrint (mPlatformHubData->SetupInfo.QuotedText2, sizeof (mPlatformHubData->SetupInfo.QuotedText2), u"\"%a\"", Text2);
  }

  return EFI_SUCCESS;
}

/**
  Adds a form set to the agent's dynamic list.

  @retval EFI_SUCCESS           Added, or an entry with Key and Value exists.
  @retval EFI_OUT_OF_RESOURCES  All 512 entries are in use.
  @retval EFI_NOT_READY         The record does not exist yet.
**/
STATIC
EFI_STATUS
EFIAPI
HubRegisterDynamicFormSet (
  IN CHAR16  *Title,
  IN VOID    *Key,
  IN UINT16  Value
  )
{
  PLATFORM_HUB_SETUP_INFO        *Info;
  PLATFORM_HUB_DYNAMIC_FORM_SET  *Entry;
  UINTN                          Index;

  if (mPlatformHubData == NULL) {
    return EFI_NOT_READY;
  }

  Info = &mPlatformHubData->SetupInfo;
  for (Index = 0; Index < Info->DynamicFormSetCount && Index < PLATFORM_HUB_MAX_FORM_SETS; Index++) {
    if ((Info->DynamicFormSet[Index].Key == Key) && (Info->DynamicFormSet[Index].Value == Value)) {
      return EFI_SUCCESS;
    }
  }

  if (Info->DynamicFormSetCount >= PLATFORM_HUB_MAX_FORM_SETS) {
    return EFI_OUT_OF_RESOURCES;
  }

  Entry        = &Info->DynamicFormSet[Info->DynamicFormSetCount];
  Entry->Key   = Key;
  Entry->Value = Value;
  if ((Title == NULL) || EFI_ERROR (StrCpyS (Entry->Title, 128, Title))) {
    Entry->Title[0] = 0;
  }

  Info->DynamicFormSetCount++;
  return EFI_SUCCESS;
}

//
// gzip operations: HubGzip.cpp.
//
EFI_STATUS EFIAPI HubGzipCompress (IN CHAR8 *FileName, IN VOID *Src, IN UINTN SrcLen, OUT VOID **Out, OUT UINTN *OutLen);
EFI_STATUS EFIAPI HubGzipDecompress (IN VOID *Src, IN UINTN SrcLen, IN UINTN OutMax, OUT VOID **Out, OUT UINTN *OutLen);

VOID
PlatformHubInitServices (
  IN OUT PLATFORM_HUB_DATA  *Data
  )
{
  Data->Services.SetDebugMode           = HubSetDebugMode;
  Data->Services.GetDebugMode           = HubGetDebugMode;
  Data->Services.StartTimer             = HubStartTimer;
  Data->Services.GetElapsedMs           = HubGetElapsedMs;
  Data->Services.TicksToMs              = HubTicksToMs;
  Data->Services.SetQuotedTexts         = HubSetQuotedTexts;
  Data->Services.RegisterDynamicFormSet = HubRegisterDynamicFormSet;
  Data->Services.GzipCompress           = HubGzipCompress;
  Data->Services.GzipDecompress         = HubGzipDecompress;
  Data->Services.EfiCompress            = HubEfiCompress;
  Data->Services.EfiDecompress          = HubEfiDecompress;
  Data->Services.SendLogInfoToBmc       = HubSendLogInfoToBmc;
}
