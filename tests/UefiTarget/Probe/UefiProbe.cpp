/** @file
  Probe application: asks the running firmware how two of its standard
  protocols behave, so the same questions can be put to a real firmware and
  to the simulator and the answers compared.

  "UefiProbe.efi parse" runs every header block of the table below through
  the HTTP utilities protocol's Parse and prints one line per case:

    parse <case> <status> <count> [<name>=<value>]...

  with the status as a hexadecimal EFI_STATUS and every byte of the names
  and values outside 0x21..0x7E (and '%', '=', '|') written as %XX.

  "UefiProbe.efi pcd" reads and writes a PCD that no database has, through
  PcdLib, and prints "pcd <get8> <get32> <getbool> <getptr> <getsize>
  <set32 status> <setptr status>" (statuses in hex).

  "UefiProbe.efi keys" registers key notifications (Alt+Q with the shift
  state valid, plain q, ESC), then prints every key read for 15 seconds or
  until Enter: "key <scan> <char> <shift> <toggle> notified=<bits>", the
  bits those notifications that ran since the previous key was read (1 Alt+Q,
  2 q, 4 ESC).
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/HttpUtilities.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextInEx.h>

typedef struct {
  CONST CHAR8  *Name;
  CONST CHAR8  *Text;
  UINTN        Size;     // bytes of Text given to Parse; 0 = the whole string
} PARSE_CASE;

//
// Header blocks as an HTTP server meets them. Keep in step with
// tests/UefiTarget/Probe/http-parse-cases.txt, which holds the answers.
//
STATIC CONST PARSE_CASE  mParseCases[] = {
  { "one-field-terminated",    "Host: a\r\n\r\n",                                   0 },
  { "one-field-crlf",          "Host: a\r\n",                                       0 },
  { "one-field-bare",          "Host: a",                                           0 },
  { "two-fields-terminated",   "Host: a\r\nAccept: */*\r\n\r\n",                    0 },
  { "two-fields-crlf",         "Host: a\r\nAccept: */*\r\n",                        0 },
  { "two-fields-bare",         "Host: a\r\nAccept: */*",                            0 },
  { "curl-request",            "Host: 127.0.0.1:8080\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n", 0 },
  { "value-spaces",            "X-A:\t  v1  \r\nX-B: v2\r\n\r\n",                   0 },
  { "empty-value",             "X-B:\r\n\r\n",                                      0 },
  { "empty-value-space",       "X-B: \r\n\r\n",                                     0 },
  { "colon-in-value",          "Referer: http://h:80/x\r\n\r\n",                    0 },
  { "space-before-colon",      "accept-ENCODING :gzip\r\n\r\n",                     0 },
  { "no-space-after-colon",    "Host:a\r\n\r\n",                                    0 },
  { "line-without-colon",      "Host: a\r\nbroken line\r\nX: 1\r\n\r\n",            0 },
  { "first-line-no-colon",     "no colon here\r\n\r\n",                             0 },
  { "empty-line-between",      "Host: a\r\n\r\nX: 1\r\n\r\n",                       0 },
  { "only-terminator",         "\r\n\r\n",                                          0 },
  { "only-crlf",               "\r\n",                                              0 },
  { "lf-only",                 "Host: a\nX: 1\n\n",                                 0 },
  { "folded-line",             "X-A: v1\r\n v2\r\n\r\n",                            0 },
  { "size-cuts-terminator",    "Host: a\r\n\r\n",                                   9 },
  { "size-cuts-value",         "Host: abcdef\r\n\r\n",                              9 },
  { "body-after-terminator",   "Host: a\r\nContent-Length: 3\r\n\r\nabc",          0 },
  { "nul-inside",              "Host: a\0b\r\n\r\n",                               13 },
  { "field-after-terminator",  "Host: a\r\n\r\nX: 1",                               0 },
  { "json-body",               "Host: a\r\n\r\n{\"a\":1}",                           0 },
  { "value-lone-lf",           "X: a\nb\r\n\r\n",                                  0 },
  { "value-lone-cr",           "X: a\rb\r\n\r\n",                                  0 },
  { "leading-crlf",            "\r\nHost: a\r\n\r\n",                             0 },
  { "empty-name",              ": v\r\n\r\n",                                     0 },
  { "colon-only",              ":\r\n\r\n",                                       0 },
  { "trailing-tab",            "Host: a \t\r\n\r\n",                              0 },
  { "three-crlf",              "Host: a\r\n\r\n\r\n",                             0 },
  { "two-empty-lines-between", "Host: a\r\n\r\n\r\nX: 1\r\n\r\n",                 0 },
  { "name-tab-colon",          "X\t: v\r\n\r\n",                                   0 },
  { "value-only-spaces-tab",   "X: \t \r\n\r\n",                                   0 },
  { "twelve-fields",           "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\nF: 6\r\nG: 7\r\nH: 8\r\nI: 9\r\nJ: 10\r\nK: 11\r\nL: 12\r\n\r\n", 0 },
  { "size-hides-field",        "Host: a\r\n\r\nX: 1\r\n\r\n",                      11 },
  { "size-before-value-end",   "Host: abcdef\r\n\r\n",                              4 },
  { "crlf-field-after-end",    "Host: a\r\n\r\nX: 1\r\n",                           0 },
  { "size-ends-after-field",   "Host: a\r\n\r\nX: 1\r\n\r\n",                      19 },
  { "name-with-cr",            "X\rY: 1\r\n\r\n",                                   0 },
  { "trailing-line-no-colon",  "Host: a\r\nbroken\r\n\r\n",                        0 },
  { "leading-line-no-colon",   "no colon\r\nX: 1\r\n\r\n",                         0 },
  { "value-cr-cr-lf",          "X: a\r\r\n\r\n",                                   0 },
  { "second-value-lone-cr",    "Host: a\r\nX: a\rb\r\n\r\n",                       0 },
  { "last-value-no-crlf",      "Host: a\r\n\r\nX: 1\r",                             0 },
  { "text-after-end-field",    "Host: a\r\n\r\nX: 1\r\nY",                          0 },
  { "two-fields-after-end",    "Host: a\r\n\r\nX: 1\r\nY: 2\r\n",                   0 },
  { "size-ends-at-field-crlf", "Host: a\r\n\r\nX: 1\r\n\r\n",                      17 },
  { "colon-after-end",         "Host: a\r\nbroken\r\n\r\nX: 1",                    0 },
  { "folded-tab",              "X-A: v1\r\n\tv2\r\n\r\n",                          0 },
  { "fold-empty-first",        "X-A:\r\n v2\r\n\r\n",                               0 },
  { "fold-then-field",         "X-A: v1\r\n v2\r\nB: 3\r\n\r\n",                    0 },
  { "fold-twice",              "X-A: v1\r\n v2\r\n v3\r\n\r\n",                     0 },
  { "space-first-line",        " X: 1\r\n\r\n",                                    0 },
  { "space-after-empty-line",  "X: 1\r\n\r\n v\r\n\r\n",                           0 },
  { "fold-colon",              "X-A: v1\r\n v:2\r\n\r\n",                           0 },
  { "fold-lone-cr",            "X-A: v1\r\n v\r2\r\nB: 3\r\n\r\n",                  0 },
};

STATIC EFI_HTTP_UTILITIES_PROTOCOL  *mHttpUtilities;

/**
  Prints Size bytes of Text, escaping what would not survive a line of
  plain text.
**/
STATIC
VOID
PrintEscaped (
  IN CONST CHAR8  *Text,
  IN UINTN        Size
  )
{
  CHAR8  Out[4];
  UINTN  Index;
  UINT8  Byte;

  for (Index = 0; Index < Size; Index++) {
    Byte = (UINT8)Text[Index];
    if ((Byte <= 0x20) || (Byte >= 0x7F) || (Byte == '%') || (Byte == '=') || (Byte == '|')) {
      AsciiSPrint (Out, sizeof (Out), "%%%02X", (UINT32)Byte);
    } else {
      Out[0] = (CHAR8)Byte;
      Out[1] = 0;
    }

    AsciiPrint ("%a", Out);
  }
}

STATIC
VOID
RunParseCases (
  VOID
  )
{
  EFI_STATUS       Status;
  UINTN            Index;
  UINTN            Field;
  UINTN            Size;
  UINTN            Full;
  CHAR8            *Copy;
  EFI_HTTP_HEADER  *Fields;
  UINTN            Count;

  if (mHttpUtilities == NULL) {
    AsciiPrint ("parse unavailable\r\n");
    return;
  }

  for (Index = 0; Index < ARRAY_SIZE (mParseCases); Index++) {
    Size = mParseCases[Index].Size;
    if (Size == 0) {
      Size = AsciiStrLen (mParseCases[Index].Text);
    }

    //
    // The whole text (and a NUL) is in the buffer, also where Size gives
    // less of it: a parser that reads past Size shows in its answer.
    //
    Full = AsciiStrLen (mParseCases[Index].Text);
    if (Full < Size) {
      Full = Size;
    }

    Copy = (CHAR8 *)AllocateZeroPool (Full + 1);
    if (Copy == NULL) {
      AsciiPrint ("parse %a out-of-resources\r\n", mParseCases[Index].Name);
      continue;
    }

    CopyMem (Copy, mParseCases[Index].Text, Full);
    Fields = NULL;
    Count  = 0;
    Status = mHttpUtilities->Parse (mHttpUtilities, Copy, Size, &Fields, &Count);
    AsciiPrint ("parse %a %lx %lu", mParseCases[Index].Name, (UINT64)Status, (UINT64)(EFI_ERROR (Status) ? 0 : Count));
    if (!EFI_ERROR (Status) && (Fields != NULL)) {
      for (Field = 0; Field < Count; Field++) {
        AsciiPrint (" ");
        if (Fields[Field].FieldName != NULL) {
          PrintEscaped (Fields[Field].FieldName, AsciiStrLen (Fields[Field].FieldName));
          FreePool (Fields[Field].FieldName);
        }

        AsciiPrint ("=");
        if (Fields[Field].FieldValue != NULL) {
          PrintEscaped (Fields[Field].FieldValue, AsciiStrLen (Fields[Field].FieldValue));
          FreePool (Fields[Field].FieldValue);
        }
      }

      FreePool (Fields);
    }

    AsciiPrint ("\r\n");
    FreePool (Copy);
  }

  AsciiPrint ("parse done\r\n");
}

STATIC
VOID
RunMissingPcd (
  VOID
  )
{
  UINT8   Buffer[4];
  UINTN   Size;
  UINT64  SetStatus;

  Size      = sizeof (Buffer);
  SetStatus = (UINT64)PcdSet32S (PcdKroProbeNotInAnyDatabase, 0x12345678);
  AsciiPrint (
    "pcd %x %x %x %a %lu %lx %lx\r\n",
    (UINT32)PcdGet8 (PcdKroProbeNotInAnyDatabase),
    PcdGet32 (PcdKroProbeNotInAnyDatabase),
    (UINT32)PcdGetBool (PcdKroProbeNotInAnyDatabase),
    (PcdGetPtr (PcdKroProbeNotInAnyDatabase) == NULL) ? "null" : "pointer",
    (UINT64)PcdGetSize (PcdKroProbeNotInAnyDatabase),
    SetStatus,
    (UINT64)PcdSetPtrS (PcdKroProbeNotInAnyDatabase, &Size, Buffer)
    );
}

STATIC UINT32  mNotified;

STATIC
EFI_STATUS
EFIAPI
NotifyAltQ (
  IN EFI_KEY_DATA  *KeyData
  )
{
  mNotified |= 1;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
NotifyPlainQ (
  IN EFI_KEY_DATA  *KeyData
  )
{
  mNotified |= 2;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
NotifyEsc (
  IN EFI_KEY_DATA  *KeyData
  )
{
  mNotified |= 4;
  return EFI_SUCCESS;
}

STATIC
VOID
RunKeys (
  VOID
  )
{
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  *InEx;
  EFI_KEY_DATA                       Register;
  EFI_KEY_DATA                       Key;
  VOID                               *Handles[3];
  EFI_STATUS                         Status;
  UINTN                              Round;

  Status = gBS->HandleProtocol (gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, (VOID **)&InEx);
  if (EFI_ERROR (Status)) {
    AsciiPrint ("keys unavailable %lx\r\n", (UINT64)Status);
    return;
  }

  ZeroMem (&Register, sizeof (Register));
  ZeroMem (Handles, sizeof (Handles));
  Register.Key.UnicodeChar         = u'q';
  Register.KeyState.KeyShiftState  = EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED;
  InEx->RegisterKeyNotify (InEx, &Register, NotifyAltQ, &Handles[0]);
  Register.KeyState.KeyShiftState = 0;
  InEx->RegisterKeyNotify (InEx, &Register, NotifyPlainQ, &Handles[1]);
  Register.Key.UnicodeChar = 0;
  Register.Key.ScanCode    = SCAN_ESC;
  InEx->RegisterKeyNotify (InEx, &Register, NotifyEsc, &Handles[2]);

  AsciiPrint ("keys ready\r\n");
  for (Round = 0; Round < 1500; Round++) {
    Status = InEx->ReadKeyStrokeEx (InEx, &Key);
    if (EFI_ERROR (Status)) {
      gBS->Stall (10000);
      continue;
    }

    AsciiPrint (
      "key %x %x %x %x notified=%x\r\n",
      (UINT32)Key.Key.ScanCode,
      (UINT32)Key.Key.UnicodeChar,
      Key.KeyState.KeyShiftState,
      (UINT32)Key.KeyState.KeyToggleState,
      mNotified
      );
    mNotified = 0;
    if (Key.Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      break;
    }
  }

  for (Round = 0; Round < ARRAY_SIZE (Handles); Round++) {
    if (Handles[Round] != NULL) {
      InEx->UnregisterKeyNotify (InEx, Handles[Round]);
    }
  }

  AsciiPrint ("keys done\r\n");
}

/**
  Returns the word after the image name on the command line, as ASCII.
**/
STATIC
VOID
GetArgument (
  IN  EFI_HANDLE  ImageHandle,
  OUT CHAR8       *Word,
  IN  UINTN       Room
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded;
  CONST CHAR16               *Text;
  CONST CHAR16               *End;
  UINTN                      Length;

  Word[0] = 0;
  if (EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      (Loaded->LoadOptions == NULL))
  {
    return;
  }

  Text = (CONST CHAR16 *)Loaded->LoadOptions;
  End  = Text + Loaded->LoadOptionsSize / sizeof (CHAR16);
  while ((Text < End) && (*Text != 0) && (*Text != u' ')) {
    Text++;
  }

  while ((Text < End) && (*Text == u' ')) {
    Text++;
  }

  for (Length = 0; (Text < End) && (*Text > u' ') && (*Text < 0x7F) && (Length + 1 < Room); Text++) {
    Word[Length++] = (CHAR8)*Text;
  }

  Word[Length] = 0;
}

EFI_STATUS
EFIAPI
UefiProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  CHAR8  Word[16];

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiHttpUtilitiesProtocolGuid, NULL, (VOID **)&mHttpUtilities))) {
    mHttpUtilities = NULL;
  }

  GetArgument (ImageHandle, Word, sizeof (Word));
  if ((Word[0] == 0) || (AsciiStrCmp (Word, "parse") == 0)) {
    RunParseCases ();
  }

  if (AsciiStrCmp (Word, "pcd") == 0) {
    RunMissingPcd ();
  }

  if (AsciiStrCmp (Word, "keys") == 0) {
    RunKeys ();
  }

  return EFI_SUCCESS;
}
