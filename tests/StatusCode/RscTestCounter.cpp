/** @file
  Registers a report-status-code handler at TPL_CALLBACK and publishes what
  it sees in volatile variables under mRscTestGuid:
    "RscStarts"  UINT32 count, UINT32 TPL seen, then the image handles of
                 every driver-start code;
    "RscNames"   the image names of the driver-load codes, each followed by ';';
    "RscOther"   type, value and text of the last other code.
**/
#include <PiDxe.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/ReportStatusCodeHandler.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define RSC_TEST_MAX_STARTS  16

STATIC EFI_GUID  mRscGuid     = EFI_RSC_HANDLER_PROTOCOL_GUID;
STATIC EFI_GUID  mRscTestGuid = { 0x2f8b6d14, 0x93a0, 0x4c5e, { 0xb1, 0x7d, 0x44, 0x0e, 0x9c, 0x2a, 0x61, 0xf3 } };

typedef struct {
  UINT32      Count;
  UINT32      Tpl;
  EFI_HANDLE  Handles[RSC_TEST_MAX_STARTS];
} RSC_TEST_STARTS;

STATIC RSC_TEST_STARTS  mStarts;
STATIC CHAR8            mNames[512];
STATIC UINTN            mNamesLength;
STATIC UINT8            mOther[136];

/**
  @retval EFI_SUCCESS  Always: a handler never fails the report.
**/
STATIC
EFI_STATUS
EFIAPI
RscTestHandler (
  IN EFI_STATUS_CODE_TYPE   CodeType,
  IN EFI_STATUS_CODE_VALUE  Value,
  IN UINT32                 Instance,
  IN EFI_GUID               *CallerId,
  IN EFI_STATUS_CODE_DATA   *Data
  )
{
  UINT8    *Payload;
  UINTN    Length;
  EFI_TPL  Tpl;

  Payload = (Data == NULL) ? NULL : (UINT8 *)Data + Data->HeaderSize;
  if ((Value == KRO_DXE_CORE_DRIVER_START) && (Data != NULL) && (Data->Size >= sizeof (EFI_HANDLE))) {
    Tpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);
    gBS->RestoreTPL (Tpl);
    if (mStarts.Count < RSC_TEST_MAX_STARTS) {
      CopyMem (&mStarts.Handles[mStarts.Count], Payload, sizeof (EFI_HANDLE));
    }

    mStarts.Count++;
    mStarts.Tpl = (UINT32)Tpl;
    gRT->SetVariable (
           (CHAR16 *)u"RscStarts",
           &mRscTestGuid,
           EFI_VARIABLE_BOOTSERVICE_ACCESS,
           OFFSET_OF (RSC_TEST_STARTS, Handles) + MIN (mStarts.Count, (UINT32)RSC_TEST_MAX_STARTS) * sizeof (EFI_HANDLE),
           &mStarts
           );
  } else if ((Value == KRO_DXE_CORE_DRIVER_LOAD) && (Data != NULL)) {
    Length = AsciiStrnLenS ((CHAR8 *)Payload, Data->Size);
    if (mNamesLength + Length + 1 < sizeof (mNames)) {
      CopyMem (mNames + mNamesLength, Payload, Length);
      mNamesLength        += Length;
      mNames[mNamesLength] = ';';
      mNamesLength++;
      gRT->SetVariable ((CHAR16 *)u"RscNames", &mRscTestGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, mNamesLength, mNames);
    }
  } else {
    ZeroMem (mOther, sizeof (mOther));
    CopyMem (mOther, &CodeType, sizeof (CodeType));
    CopyMem (mOther + 4, &Value, sizeof (Value));
    if (Data != NULL) {
      CopyMem (mOther + 8, Payload, MIN ((UINTN)Data->Size, sizeof (mOther) - 8));
    }

    gRT->SetVariable ((CHAR16 *)u"RscOther", &mRscTestGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof (mOther), mOther);
  }

  return EFI_SUCCESS;
}

/**
  @retval EFI_SUCCESS  The handler is registered.
  @return              Errors of LocateProtocol or Register.
**/
EFI_STATUS
EFIAPI
RscTestCounterEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS                Status;
  EFI_RSC_HANDLER_PROTOCOL  *Rsc;

  Status = gBS->LocateProtocol (&mRscGuid, NULL, (VOID **)&Rsc);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "RscTestCounter: no handler protocol %r\n", Status));
    return Status;
  }

  return Rsc->Register (RscTestHandler, TPL_CALLBACK);
}
