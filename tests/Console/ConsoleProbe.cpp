/** @file
  Console probe application: registers a notification for Alt+Q the way the
  agent does (left Alt, shift-state valid bit clear), reads keys with the
  extended input protocol and keeps what it saw in the variable
  "ConsoleProbe": UINT32 notification count, UINT32 TPL seen by the
  notification, CHAR16[32] the last line ended with Enter. '.' ends it.
**/
#include <Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleTextInEx.h>

#define PROBE_LINE_MAX  32

#pragma pack(push, 1)
typedef struct {
  UINT32  AltQCount;
  UINT32  NotifyTpl;
  CHAR16  Line[PROBE_LINE_MAX];
} PROBE_STATE;
#pragma pack(pop)

STATIC EFI_GUID     mProbeGuid = { 0x5c2e9a41, 0x7d13, 0x4b6f, { 0x9a, 0x0e, 0x31, 0x8d, 0x47, 0xc2, 0x65, 0xb9 } };
STATIC PROBE_STATE  mState;

/**
  Alt+Q notification: counts and notes the TPL it runs at.

  @retval EFI_SUCCESS  Always.
**/
STATIC
EFI_STATUS
EFIAPI
ProbeAltQ (
  IN EFI_KEY_DATA  *KeyData
  )
{
  EFI_TPL  Tpl;

  Tpl = gBS->RaiseTPL (TPL_HIGH_LEVEL);
  gBS->RestoreTPL (Tpl);
  mState.NotifyTpl = (UINT32)Tpl;
  mState.AltQCount++;
  gST->ConOut->OutputString (gST->ConOut, (CHAR16 *)u"[probe] alt+q\r\n");
  return EFI_SUCCESS;
}

STATIC
VOID
ProbeSave (
  VOID
  )
{
  gRT->SetVariable (
         (CHAR16 *)u"ConsoleProbe",
         &mProbeGuid,
         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
         sizeof (mState),
         &mState
         );
}

/**
  Entry point.

  @retval EFI_SUCCESS    '.' was typed.
  @retval other          The extended input protocol is missing.
**/
EFI_STATUS
EFIAPI
ConsoleProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  *InEx;
  EFI_KEY_DATA                       Key;
  EFI_STATUS                         Status;
  VOID                               *Handle;
  UINTN                              Index;
  UINTN                              Length;
  CHAR16                             Line[PROBE_LINE_MAX];
  CHAR16                             Echo[2];

  Status = gBS->HandleProtocol (gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, (VOID **)&InEx);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Key.Key.ScanCode              = 0;
  Key.Key.UnicodeChar           = u'q';
  Key.KeyState.KeyShiftState    = EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED;
  Key.KeyState.KeyToggleState   = 0;
  Status = InEx->RegisterKeyNotify (InEx, &Key, ProbeAltQ, &Handle);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  gST->ConOut->OutputString (gST->ConOut, (CHAR16 *)u"[probe] ready\r\n");
  Length = 0;
  for ( ; ; ) {
    gBS->WaitForEvent (1, &InEx->WaitForKeyEx, &Index);
    if (EFI_ERROR (InEx->ReadKeyStrokeEx (InEx, &Key))) {
      continue;
    }

    if (Key.Key.UnicodeChar == u'.') {
      break;
    }

    if (Key.Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      for (Index = 0; Index < Length; Index++) {
        mState.Line[Index] = Line[Index];
      }

      mState.Line[Length] = 0;
      Length = 0;
      ProbeSave ();
      gST->ConOut->OutputString (gST->ConOut, (CHAR16 *)u"\r\n");
    } else if (Key.Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Length > 0) {
        Length--;
      }
    } else if ((Key.Key.UnicodeChar >= 0x20) && (Length + 1 < PROBE_LINE_MAX)) {
      Line[Length++] = Key.Key.UnicodeChar;
      Echo[0]        = Key.Key.UnicodeChar;
      Echo[1]        = 0;
      gST->ConOut->OutputString (gST->ConOut, Echo);
    }
  }

  InEx->UnregisterKeyNotify (InEx, Handle);
  ProbeSave ();
  gST->ConOut->OutputString (gST->ConOut, (CHAR16 *)u"[probe] done\r\n");
  return EFI_SUCCESS;
}
