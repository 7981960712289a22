/** @file
  Orvik HII form dump: a text description of every form set, form and
  question of the firmware's HII databases (variable store, offset, AMI
  mapping identifier, prompt and help), offered as "HiiDump.txt" with a
  gzip copy.

  dump_hii only records the request; the dump runs in the accept loop into
  one preallocated 32 MiB buffer, appended to piece by piece, so a longer
  text is cut at 32 MiB.

  The exported package data is walked list by list, package by package and
  opcode by opcode. An element whose length is shorter than its header or
  runs past the end of its container (the export buffer, the list, the
  package) ends the walk of that container there: a zero length would
  never move the walk on, and a long one would read past the buffer. An
  opcode is read through a zero-filled copy of its bytes, so fields that a
  short opcode does not hold read as zero, and names are copied bounded by
  the opcode and by the variable-store table's 128 bytes.
**/
#include "Orvik.h"

#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/HiiDatabase.h>

// Capacity of the dump text, in bytes. OrvikRunPendingHiiDump allocates this much and
// KroDumpAllHiiEvent sets it as mDumpCapacity, so HII_PUT stops appending once the length reaches
// it.
#define KRO_HII_DUMP_SIZE        0x2000000   // 32 MiB of text
// Bounds both stack handle arrays: the HII database protocol handles in KroDumpAllHiiEvent and the
// package-list handles in KroDumpAllHii. Both loops also cap their index at this count.
#define KRO_HII_MAX_HANDLES      256
// Rows in mVarStoreTable. KroIfrRecordVarStore drops any store past this count, so a question that
// uses such a store prints "Variable: NOT FOUND".
#define KRO_HII_VARSTORE_MAX     1024
// Size of every name buffer. KroIfrName writes at most 127 characters plus the NUL, and
// KroIfrRecordVarStore copies all 128 bytes.
#define KRO_HII_VARSTORE_NAME    128
#define KRO_HII_DUMP_FILE_NAME   "HiiDump.txt"
// KroDumpIfr masks the length byte with 0x7F, so an opcode is at most 127 bytes and always fits
// the 128-byte zero-filled copy that handlers read.
#define KRO_HII_OPCODE_MAX       128         // 7-bit opcode length
// Number of rows in mDynamicFormSetGuids, used as the bound of the GUID loop in KroIfrFormSet.
#define KRO_HII_DYNAMIC_GUIDS    5

// One variable store declared in the current form set, recorded by KroIfrRecordVarStore and looked
// up by VarStoreId in KroIfrQuestion.
typedef struct {
  // NUL-terminated copy of the store's name, as KroIfrName produced it.
  CHAR8            Name[KRO_HII_VARSTORE_NAME];
  EFI_GUID         Guid;
  // Matched against EFI_IFR_QUESTION_HEADER.VarStoreId; the first row with an equal id wins.
  EFI_VARSTORE_ID  VarStoreId;
} KRO_HII_VARSTORE_ENTRY;

/**
  An opcode handler: OpCode is a zero-filled copy of the opcode (128
  bytes), Length the bytes the opcode holds.
**/
typedef VOID (*KRO_IFR_HANDLER)(
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  );

// Row of mIfrOpCodeTable. KroDumpIfr indexes the table by the opcode byte and calls Handler only
// when it is non-NULL, so opcodes without a handler add nothing to the text.
typedef struct {
  CONST CHAR8      *Name;
  KRO_IFR_HANDLER  Handler;
  UINTN            Reserved;
} KRO_IFR_OPCODE_ENTRY;

// Declared ahead so mIfrOpCodeTable can name the handlers, which are defined further down.
STATIC VOID KroIfrForm (IN CONST UINT8 *OpCode, IN UINTN Length);
STATIC VOID KroIfrOneOf (IN CONST UINT8 *OpCode, IN UINTN Length);
STATIC VOID KroIfrCheckBox (IN CONST UINT8 *OpCode, IN UINTN Length);
STATIC VOID KroIfrNumeric (IN CONST UINT8 *OpCode, IN UINTN Length);
STATIC VOID KroIfrPassword (IN CONST UINT8 *OpCode, IN UINTN Length);
STATIC VOID KroIfrFormSet (IN CONST UINT8 *OpCode, IN UINTN Length);
STATIC VOID KroIfrRef (IN CONST UINT8 *OpCode, IN UINTN Length);
STATIC VOID KroIfrVarStore (IN CONST UINT8 *OpCode, IN UINTN Length);
STATIC VOID KroIfrVarStoreNameValue (IN CONST UINT8 *OpCode, IN UINTN Length);
STATIC VOID KroIfrVarStoreEfi (IN CONST UINT8 *OpCode, IN UINTN Length);
STATIC VOID KroIfrFormMap (IN CONST UINT8 *OpCode, IN UINTN Length);

//
// Every IFR opcode by value; rows past EFI_IFR_MATCH2_OP are empty.
//
STATIC CONST KRO_IFR_OPCODE_ENTRY  mIfrOpCodeTable[256] = {
  { NULL,                               NULL,                    0 },  // 0x00
  { "EFI_IFR_FORM_OP",                  KroIfrForm,              0 },
  { "EFI_IFR_SUBTITLE_OP",              NULL,                    0 },
  { "EFI_IFR_TEXT_OP",                  NULL,                    0 },
  { "EFI_IFR_IMAGE_OP",                 NULL,                    0 },
  { "EFI_IFR_ONE_OF_OP",                KroIfrOneOf,             0 },
  { "EFI_IFR_CHECKBOX_OP",              KroIfrCheckBox,          0 },
  { "EFI_IFR_NUMERIC_OP",               KroIfrNumeric,           0 },
  { "EFI_IFR_PASSWORD_OP",              KroIfrPassword,          0 },
  { "EFI_IFR_ONE_OF_OPTION_OP",         NULL,                    0 },
  { "EFI_IFR_SUPPRESS_IF_OP",           NULL,                    0 },  // 0x0A
  { "EFI_IFR_LOCKED_OP",                NULL,                    0 },
  { "EFI_IFR_ACTION_OP",                NULL,                    0 },
  { "EFI_IFR_RESET_BUTTON_OP",          NULL,                    0 },
  { "EFI_IFR_FORM_SET_OP",              KroIfrFormSet,           0 },
  { "EFI_IFR_REF_OP",                   KroIfrRef,               0 },
  { "EFI_IFR_NO_SUBMIT_IF_OP",          NULL,                    0 },  // 0x10
  { "EFI_IFR_INCONSISTENT_IF_OP",       NULL,                    0 },
  { "EFI_IFR_EQ_ID_VAL_OP",             NULL,                    0 },
  { "EFI_IFR_EQ_ID_ID_OP",              NULL,                    0 },
  { "EFI_IFR_EQ_ID_VAL_LIST_OP",        NULL,                    0 },
  { "EFI_IFR_AND_OP",                   NULL,                    0 },
  { "EFI_IFR_OR_OP",                    NULL,                    0 },
  { "EFI_IFR_NOT_OP",                   NULL,                    0 },
  { "EFI_IFR_RULE_OP",                  NULL,                    0 },
  { "EFI_IFR_GRAY_OUT_IF_OP",           NULL,                    0 },
  { "EFI_IFR_DATE_OP",                  NULL,                    0 },  // 0x1A
  { "EFI_IFR_TIME_OP",                  NULL,                    0 },
  { "EFI_IFR_STRING_OP",                NULL,                    0 },
  { "EFI_IFR_REFRESH_OP",               NULL,                    0 },
  { "EFI_IFR_DISABLE_IF_OP",            NULL,                    0 },
  { "EFI_IFR_ANIMATION_OP",             NULL,                    0 },
  { "EFI_IFR_TO_LOWER_OP",              NULL,                    0 },  // 0x20
  { "EFI_IFR_TO_UPPER_OP",              NULL,                    0 },
  { "EFI_IFR_MAP_OP",                   NULL,                    0 },
  { "EFI_IFR_ORDERED_LIST_OP",          NULL,                    0 },
  { "EFI_IFR_VARSTORE_OP",              KroIfrVarStore,          0 },
  { "EFI_IFR_VARSTORE_NAME_VALUE_OP",   KroIfrVarStoreNameValue, 0 },
  { "EFI_IFR_VARSTORE_EFI_OP",          KroIfrVarStoreEfi,       0 },
  { "EFI_IFR_VARSTORE_DEVICE_OP",       NULL,                    0 },
  { "EFI_IFR_VERSION_OP",               NULL,                    0 },
  { "EFI_IFR_END_OP",                   NULL,                    0 },
  { "EFI_IFR_MATCH_OP",                 NULL,                    0 },  // 0x2A
  { "EFI_IFR_GET_OP",                   NULL,                    0 },
  { "EFI_IFR_SET_OP",                   NULL,                    0 },
  { "EFI_IFR_READ_OP",                  NULL,                    0 },
  { "EFI_IFR_WRITE_OP",                 NULL,                    0 },
  { "EFI_IFR_EQUAL_OP",                 NULL,                    0 },
  { "EFI_IFR_NOT_EQUAL_OP",             NULL,                    0 },  // 0x30
  { "EFI_IFR_GREATER_THAN_OP",          NULL,                    0 },
  { "EFI_IFR_GREATER_EQUAL_OP",         NULL,                    0 },
  { "EFI_IFR_LESS_THAN_OP",             NULL,                    0 },
  { "EFI_IFR_LESS_EQUAL_OP",            NULL,                    0 },
  { "EFI_IFR_BITWISE_AND_OP",           NULL,                    0 },
  { "EFI_IFR_BITWISE_OR_OP",            NULL,                    0 },
  { "EFI_IFR_BITWISE_NOT_OP",           NULL,                    0 },
  { "EFI_IFR_SHIFT_LEFT_OP",            NULL,                    0 },
  { "EFI_IFR_SHIFT_RIGHT_OP",           NULL,                    0 },
  { "EFI_IFR_ADD_OP",                   NULL,                    0 },  // 0x3A
  { "EFI_IFR_SUBTRACT_OP",              NULL,                    0 },
  { "EFI_IFR_MULTIPLY_OP",              NULL,                    0 },
  { "EFI_IFR_DIVIDE_OP",                NULL,                    0 },
  { "EFI_IFR_MODULO_OP",                NULL,                    0 },
  { "EFI_IFR_RULE_REF_OP",              NULL,                    0 },
  { "EFI_IFR_QUESTION_REF1_OP",         NULL,                    0 },  // 0x40
  { "EFI_IFR_QUESTION_REF2_OP",         NULL,                    0 },
  { "EFI_IFR_UINT8_OP",                 NULL,                    0 },
  { "EFI_IFR_UINT16_OP",                NULL,                    0 },
  { "EFI_IFR_UINT32_OP",                NULL,                    0 },
  { "EFI_IFR_UINT64_OP",                NULL,                    0 },
  { "EFI_IFR_TRUE_OP",                  NULL,                    0 },
  { "EFI_IFR_FALSE_OP",                 NULL,                    0 },
  { "EFI_IFR_TO_UINT_OP",               NULL,                    0 },
  { "EFI_IFR_TO_STRING_OP",             NULL,                    0 },
  { "EFI_IFR_TO_BOOLEAN_OP",            NULL,                    0 },  // 0x4A
  { "EFI_IFR_MID_OP",                   NULL,                    0 },
  { "EFI_IFR_FIND_OP",                  NULL,                    0 },
  { "EFI_IFR_TOKEN_OP",                 NULL,                    0 },
  { "EFI_IFR_STRING_REF1_OP",           NULL,                    0 },
  { "EFI_IFR_STRING_REF2_OP",           NULL,                    0 },
  { "EFI_IFR_CONDITIONAL_OP",           NULL,                    0 },  // 0x50
  { "EFI_IFR_QUESTION_REF3_OP",         NULL,                    0 },
  { "EFI_IFR_ZERO_OP",                  NULL,                    0 },
  { "EFI_IFR_ONE_OP",                   NULL,                    0 },
  { "EFI_IFR_ONES_OP",                  NULL,                    0 },
  { "EFI_IFR_UNDEFINED_OP",             NULL,                    0 },
  { "EFI_IFR_LENGTH_OP",                NULL,                    0 },
  { "EFI_IFR_DUP_OP",                   NULL,                    0 },
  { "EFI_IFR_THIS_OP",                  NULL,                    0 },
  { "EFI_IFR_SPAN_OP",                  NULL,                    0 },
  { "EFI_IFR_VALUE_OP",                 NULL,                    0 },  // 0x5A
  { "EFI_IFR_DEFAULT_OP",               NULL,                    0 },
  { "EFI_IFR_DEFAULTSTORE_OP",          NULL,                    0 },
  { "EFI_IFR_FORM_MAP_OP",              KroIfrFormMap,           0 },
  { "EFI_IFR_CATENATE_OP",              NULL,                    0 },
  { "EFI_IFR_GUID_OP",                  NULL,                    0 },
  { "EFI_IFR_SECURITY_OP",              NULL,                    0 },  // 0x60
  { "EFI_IFR_MODAL_TAG_OP",             NULL,                    0 },
  { "EFI_IFR_REFRESH_ID_OP",            NULL,                    0 },
  { "EFI_IFR_WARNING_IF_OP",            NULL,                    0 },
  { "EFI_IFR_MATCH2_OP",                NULL,                    0 },  // 0x64
};

// Pairs an EFI_HII_PACKAGE_HEADER type byte with the name printed above each package.
typedef struct {
  UINT8        Type;
  CONST CHAR8  *Name;
} KRO_HII_PACKAGE_NAME;

// Searched linearly by KroPackageTypeName; the first row with the type wins.
STATIC CONST KRO_HII_PACKAGE_NAME  mPackageTypeNames[] = {
  { EFI_HII_PACKAGE_TYPE_ALL,          "EFI_HII_PACKAGE_TYPE_ALL"          },
  { EFI_HII_PACKAGE_TYPE_GUID,         "EFI_HII_PACKAGE_TYPE_GUID"         },
  { EFI_HII_PACKAGE_FORMS,             "EFI_HII_PACKAGE_FORMS"             },
  { EFI_HII_PACKAGE_STRINGS,           "EFI_HII_PACKAGE_STRINGS"           },
  { EFI_HII_PACKAGE_FONTS,             "EFI_HII_PACKAGE_FONTS"             },
  { EFI_HII_PACKAGE_IMAGES,            "EFI_HII_PACKAGE_IMAGES"            },
  { EFI_HII_PACKAGE_SIMPLE_FONTS,      "EFI_HII_PACKAGE_SIMPLE_FONTS"      },
  { EFI_HII_PACKAGE_DEVICE_PATH,       "EFI_HII_PACKAGE_DEVICE_PATH"       },
  { EFI_HII_PACKAGE_KEYBOARD_LAYOUT,   "EFI_HII_PACKAGE_KEYBOARD_LAYOUT"   },
  { EFI_HII_PACKAGE_ANIMATIONS,        "EFI_HII_PACKAGE_ANIMATIONS"        },
  { EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN, "EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN" },
  { EFI_HII_PACKAGE_TYPE_SYSTEM_END,   "EFI_HII_PACKAGE_TYPE_SYSTEM_END"   },
};

//
// Form sets that are built at run time by their drivers.
//
STATIC CONST EFI_GUID  mDynamicFormSetGuids[KRO_HII_DYNAMIC_GUIDS] = {
  { 0xDBF338FE, 0x93BE, 0x46D6, { 0xAD, 0xF5, 0xC1, 0x7C, 0x22, 0x36, 0xD8, 0x38 } },
  { 0x2A46715F, 0x3581, 0x4A55, { 0x8E, 0x73, 0x2B, 0x76, 0x9A, 0xAA, 0x30, 0xC5 } },
  { 0xB0EAE4F8, 0x9A04, 0x4C6D, { 0xA7, 0x48, 0x79, 0x3D, 0xAA, 0x0F, 0x65, 0xDF } },
  { 0x9B942747, 0x154E, 0x4D29, { 0xA4, 0x36, 0xBF, 0x71, 0x00, 0xC8, 0xB5, 0x3B } },
  { 0x02EEA107, 0x98DB, 0x400E, { 0x98, 0x30, 0x46, 0x0A, 0x15, 0x42, 0xD7, 0x99 } },
};

// Kept as a static object so its address can be passed to LocateHandle and OpenProtocol; the casts
// there only drop the const.
STATIC CONST EFI_GUID  mHiiDatabaseGuid = EFI_HII_DATABASE_PROTOCOL_GUID;

// Set by KroHiiDumpRequest. Cleared by OrvikRunPendingHiiDump on each exit path after a dump was
// attempted, and by KroHiiDumpInit and KroHiiDumpFree.
STATIC BOOLEAN                 mHiiDumpPending = FALSE;
// Allocated once by KroHiiDumpInit and reused afterwards. mVarStoreCount is reset at each FormSet
// opcode, so a question only finds stores declared earlier in its own form set.
STATIC KRO_HII_VARSTORE_ENTRY  *mVarStoreTable = NULL;
STATIC UINTN                   mVarStoreCount  = 0;
// Set for each package list in KroDumpAllHii before its export is walked. KroHiiString reads it,
// so string ids resolve against the list being dumped; reset to NULL after the walk.
STATIC EFI_HII_HANDLE          mCurrentHiiHandle = NULL;

//
// The text being built: every piece goes at the current length, clamped to
// the room left.
//
STATIC CHAR8  *mDumpText     = NULL;
// Points at the caller's length, so KroDumpAllHiiEvent's caller sees the final length without a
// return value.
STATIC UINTN  *mDumpLength   = NULL;
// Zero until KroDumpAllHiiEvent sets it. While it is zero, HII_PUT writes nothing, because the
// length can never be below it.
STATIC UINTN  mDumpCapacity  = 0;

// Appends a formatted piece at *mDumpLength and passes the room left as the bound, then adds the
// count OrvikAsciiSPrint returns. Once the length reaches the capacity, every later piece is
// skipped.
#define HII_PUT(...)                                                          \
  do {                                                                        \
    if (*mDumpLength < mDumpCapacity) {                                       \
      *mDumpLength += OrvikAsciiSPrint (mDumpText + *mDumpLength,             \
                                        mDumpCapacity - *mDumpLength,         \
                                        __VA_ARGS__);                         \
    }                                                                         \
  } while (FALSE)

// ---------------------------------------------------------------------------
// Start-up, request and job
// ---------------------------------------------------------------------------

EFI_STATUS
KroHiiDumpInit (
  VOID
  )
{
  // Resets the request and the store count on every call. The table is allocated only on the first
  // call and is zero-filled.
  mHiiDumpPending = FALSE;
  mVarStoreCount  = 0;
  if (mVarStoreTable == NULL) {
    mVarStoreTable = (KRO_HII_VARSTORE_ENTRY *)AllocateZeroPool (KRO_HII_VARSTORE_MAX * sizeof (KRO_HII_VARSTORE_ENTRY));
  }

  // Without the table the dump still runs: KroIfrRecordVarStore returns early, and every question
  // prints "Variable: NOT FOUND".
  return (mVarStoreTable == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID
KroHiiDumpFree (
  VOID
  )
{
  // Frees the table and resets the state, so a later KroHiiDumpInit allocates a fresh table.
  if (mVarStoreTable != NULL) {
    FreePool (mVarStoreTable);
    mVarStoreTable = NULL;
  }

  mVarStoreCount  = 0;
  mHiiDumpPending = FALSE;
}

BOOLEAN
KroHiiDumpRequest (
  IN BOOLEAN  Force
  )
{
  // Without Force, a dump is queued only while no "HiiDump.txt" file entry exists, so repeated
  // requests do not rebuild it. The return value tells whether a dump was queued.
  if (Force || (OrvikFileFind (KRO_HII_DUMP_FILE_NAME) == NULL)) {
    mHiiDumpPending = TRUE;
    return TRUE;
  }

  return FALSE;
}

// Builds the text into a fresh buffer, then hands that buffer to the file entry as its data, so on
// success it is not freed here. A gzip copy is attached when compression succeeds.
VOID
OrvikRunPendingHiiDump (
  VOID
  )
{
  CHAR8             *Text;
  UINTN             Length;
  EFI_STATUS        Status;
  ORVIK_FILE_ENTRY  *Entry;
  VOID              *Gzip;
  UINTN             GzipSize;

  if (!mHiiDumpPending) {
    return;
  }

  // A new 32 MiB buffer on every run; if it cannot be had, the request is dropped rather than
  // retried.
  Text = (CHAR8 *)AllocatePool (KRO_HII_DUMP_SIZE);
  if (Text == NULL) {
    mHiiDumpPending = FALSE;
    return;
  }

  Length = 0;
  // Fails only on NULL arguments or when no HII database handle can be located. The partial text
  // is then discarded and the request dropped.
  Status = KroDumpAllHiiEvent (Text, &Length);
  if (EFI_ERROR (Status)) {
    FreePool (Text);
    mHiiDumpPending = FALSE;
    return;
  }

  // An existing entry is reused for the new text, otherwise a new entry is added; if adding fails,
  // the text is freed and the request dropped.
  Entry = OrvikFileFind (KRO_HII_DUMP_FILE_NAME);
  if (Entry != NULL) {
    OrvikFileRelease (Entry);
    Entry->Static = FALSE;
  } else {
    Status = OrvikFileAdd (KRO_HII_DUMP_FILE_NAME, &Entry);
    if (EFI_ERROR (Status)) {
      FreePool (Text);
      mHiiDumpPending = FALSE;
      return;
    }
  }

  // The entry takes the whole buffer at the text's length. HasGzip starts TRUE and is cleared
  // below if compression gives no copy; the gzip fields are emptied first so nothing from an
  // earlier dump stays attached.
  Entry->Size     = Length;
  Entry->Data     = (UINT8 *)Text;
  Entry->HasGzip  = TRUE;
  Entry->GzipData = NULL;
  Entry->GzipSize = 0;

  Gzip     = NULL;
  GzipSize = 0;
  // Compression is used only when the hub data and its GzipCompress service exist. Otherwise
  // EFI_NOT_READY sends the entry down the plain-only path.
  if ((gOrvikHubData != NULL) && (gOrvikHubData->Services.GzipCompress != NULL)) {
    Status = gOrvikHubData->Services.GzipCompress ((CHAR8 *)KRO_HII_DUMP_FILE_NAME, Text, Length, &Gzip, &GzipSize);
  } else {
    Status = EFI_NOT_READY;
  }

  //
  // Without a gzip copy the file is served plain only.
  //
  if (EFI_ERROR (Status) || (Gzip == NULL)) {
    // A success status with a NULL output also counts as failure, so GzipData is never set to NULL
    // while HasGzip stays TRUE.
    Entry->HasGzip = FALSE;
  } else {
    Entry->GzipData = (UINT8 *)Gzip;
    Entry->GzipSize = GzipSize;
  }

  // Cleared after success too, so another dump needs a new KroHiiDumpRequest.
  mHiiDumpPending = FALSE;
}

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------

/**
  The string Id of the current package list in Language (NULL: the
  platform's), with U+00AE as '@'; NULL for ID 0 or a missing string. The
  caller frees it.
**/
STATIC
CHAR16 *
KroHiiString (
  IN EFI_STRING_ID  Id,
  IN CONST CHAR8    *Language  OPTIONAL
  )
{
  CHAR16  *String;
  UINTN   Index;

  // String id 0 means no string; HiiGetString is not called for it.
  if (Id == 0) {
    return NULL;
  }

  String = HiiGetString (mCurrentHiiHandle, Id, Language);
  if (String != NULL) {
    // Replaces U+00AE in place in the returned copy, before the caller prints it.
    for (Index = 0; String[Index] != 0; Index++) {
      if (String[Index] == 0x00AE) {
        String[Index] = L'@';
      }
    }
  }

  return String;
}

/**
  Puts a help text on one line: CR LF as "@#", any other LF as '#'.
**/
STATIC
VOID
KroHiiOneLine (
  IN OUT CHAR16  *String
  )
{
  UINTN  From;
  UINTN  To;

  // To never passes From, because a CR LF pair consumes two characters and writes two, so the
  // string can be rewritten in place. Example: "a\r\nb" becomes "a@#b", and "a\nb" becomes "a#b".
  // A lone CR is kept. Reading String[From + 1] stays inside the string because String[From] is
  // not the NUL.
  for (From = 0, To = 0; String[From] != 0; From++, To++) {
    if ((String[From] == L'\r') && (String[From + 1] == L'\n')) {
      String[To++] = L'@';
      String[To]   = L'#';
      From++;
    } else if (String[From] == L'\n') {
      String[To] = L'#';
    } else {
      String[To] = String[From];
    }
  }

  // To is at most From here, so the terminator lands inside the original string.
  String[To] = 0;
}

/**
  TRUE when Title is the title of a form set that the platform record
  lists as built at run time.
**/
STATIC
BOOLEAN
KroHiiTitleIsDynamic (
  IN CONST CHAR16  *Title
  )
{
  UINT64        Count;
  UINTN         Entry;
  UINTN         Index;
  CONST CHAR16  *Listed;

  if (gOrvikHubData == NULL) {
    return FALSE;
  }

  // Clamped so a count larger than the DynamicFormSet array cannot index past it.
  Count = gOrvikHubData->SetupInfo.DynamicFormSetCount;
  if (Count > PLATFORM_HUB_MAX_FORM_SETS) {
    Count = PLATFORM_HUB_MAX_FORM_SETS;
  }

  // Compares character by character up to the field width, because a listed title may fill its
  // field with no NUL.
  for (Entry = 0; Entry < Count; Entry++) {
    Listed = gOrvikHubData->SetupInfo.DynamicFormSet[Entry].Title;
    for (Index = 0; Index < PLATFORM_HUB_FORM_TITLE_CHARS; Index++) {
      if ((Listed[Index] != Title[Index]) || (Title[Index] == 0)) {
        break;
      }
    }

    //
    // Equal to the end of both, or the listed title fills its field.
    //
    if ((Index < PLATFORM_HUB_FORM_TITLE_CHARS) ? ((Listed[Index] == 0) && (Title[Index] == 0))
                                                 : (Title[Index] == 0))
    {
      return TRUE;
    }
  }

  return FALSE;
}

// ---------------------------------------------------------------------------
// Opcode handlers
// ---------------------------------------------------------------------------

/**
  Variable, mapping identifier, prompt and help of a question.
**/
STATIC
VOID
KroIfrQuestion (
  IN CONST EFI_IFR_QUESTION_HEADER  *Question
  )
{
  UINTN   Index;
  CHAR16  *String;

  // Linear search of the current form set's stores; with duplicate ids, the first recorded one is
  // used.
  for (Index = 0; Index < mVarStoreCount; Index++) {
    if (mVarStoreTable[Index].VarStoreId == Question->VarStoreId) {
      break;
    }
  }

  // The offset comes from VarStoreInfo.VarOffset, printed with the name and GUID of the matching
  // store.
  if (Index < mVarStoreCount) {
    HII_PUT (
      " [Variable: Name:%a offset:%u GUID:%g]",
      mVarStoreTable[Index].Name,
      (UINT32)Question->VarStoreInfo.VarOffset,
      &mVarStoreTable[Index].Guid
      );
  } else {
    HII_PUT (" [Variable: NOT FOUND]");
  }

  // The mapping id is the question's prompt string looked up in the "x-UEFI-AMI" language, falling
  // back to "x-AMI".
  String = KroHiiString (Question->Header.Prompt, "x-UEFI-AMI");
  if (String == NULL) {
    String = KroHiiString (Question->Header.Prompt, "x-AMI");
  }

  if (String != NULL) {
    HII_PUT (" [MAPID:%s]", String);
    FreePool (String);
  } else {
    HII_PUT (" [MAPID:NULL]");
  }

  String = KroHiiString (Question->Header.Prompt, NULL);
  if (String != NULL) {
    HII_PUT (" [Prompt:%s]", String);
    FreePool (String);
  } else {
    HII_PUT (" [Prompt:NULL]");
  }

  String = KroHiiString (Question->Header.Help, NULL);
  if (String != NULL) {
    // Help is flattened so each opcode stays on the one line that KroDumpIfr ends with "\n".
    KroHiiOneLine (String);
    HII_PUT (" [Help:%s]", String);
    FreePool (String);
  } else {
    HII_PUT (" [Help:NULL]");
  }
}

STATIC
VOID
KroIfrForm (
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  )
{
  CONST EFI_IFR_FORM  *Form;
  CHAR16              *Title;

  // The cast reads from the 128-byte zero-filled copy, so fields past the opcode's own length read
  // as zero rather than as following bytes.
  Form = (CONST EFI_IFR_FORM *)OpCode;
  HII_PUT ("[Form id:%u]", (UINT32)Form->FormId);
  Title = KroHiiString (Form->FormTitle, NULL);
  if (Title != NULL) {
    HII_PUT (" [Title:%s]", Title);
    FreePool (Title);
  }
}

STATIC
UINT32
KroIfrNumericSize (
  IN UINT8  Flags
  )
{
  // The low two bits of Flags give the storage width as a power of two: 0 to 3 map to 1, 2, 4 and
  // 8 bytes. Example: Flags 0x12 gives 0x12 & 3 = 2, so a size of 4.
  return 1U << (Flags & EFI_IFR_NUMERIC_SIZE);
}

STATIC
VOID
KroIfrOneOf (
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  )
{
  CONST EFI_IFR_ONE_OF  *OneOf;

  OneOf = (CONST EFI_IFR_ONE_OF *)OpCode;
  // OneOf uses the same size bits in Flags as Numeric, so the same helper gives its size.
  HII_PUT ("[OneOf][Flag:0x%X][Size:%u]", (UINT32)OneOf->Flags, KroIfrNumericSize (OneOf->Flags));
  KroIfrQuestion (&OneOf->Question);
}

STATIC
VOID
KroIfrCheckBox (
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  )
{
  CONST EFI_IFR_CHECKBOX  *CheckBox;

  CheckBox = (CONST EFI_IFR_CHECKBOX *)OpCode;
  // A checkbox is always printed with size 1; the width is not read from Flags.
  HII_PUT ("[CheckBox][Flag:0x%X][Size:1]", (UINT32)CheckBox->Flags);
  KroIfrQuestion (&CheckBox->Question);
}

STATIC
VOID
KroIfrNumeric (
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  )
{
  CONST EFI_IFR_NUMERIC  *Numeric;

  Numeric = (CONST EFI_IFR_NUMERIC *)OpCode;
  HII_PUT ("[Numeric][Flag:0x%X][Size:%u]", (UINT32)Numeric->Flags, KroIfrNumericSize (Numeric->Flags));
  KroIfrQuestion (&Numeric->Question);
}

STATIC
VOID
KroIfrPassword (
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  )
{
  CONST EFI_IFR_PASSWORD  *Password;

  Password = (CONST EFI_IFR_PASSWORD *)OpCode;
  // Prints only the length limits; the question part follows through KroIfrQuestion.
  HII_PUT ("[Password][MinSize:%u MaxSize:%u]", (UINT32)Password->MinSize, (UINT32)Password->MaxSize);
  KroIfrQuestion (&Password->Question);
}

STATIC
VOID
KroIfrFormSet (
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  )
{
  CONST EFI_IFR_FORM_SET  *FormSet;
  CHAR16                  *String;
  UINTN                   Index;
  BOOLEAN                 Dynamic;

  FormSet = (CONST EFI_IFR_FORM_SET *)OpCode;
  // Flags and GUID are printed before the title lookup, so they appear even when the title string
  // is missing.
  HII_PUT ("[FormSet] [Flags:%u GUID:%g]", (UINT32)FormSet->Flags, &FormSet->Guid);
  String = KroHiiString (FormSet->FormSetTitle, NULL);
  if (String != NULL) {
    HII_PUT ("[Title:%s]", String);
    // A form set is marked dynamic if its title is in the hub record or its GUID is in
    // mDynamicFormSetGuids. The GUID check runs only when the title string was found.
    Dynamic = KroHiiTitleIsDynamic (String);
    for (Index = 0; !Dynamic && (Index < KRO_HII_DYNAMIC_GUIDS); Index++) {
      Dynamic = CompareGuid (&FormSet->Guid, &mDynamicFormSetGuids[Index]);
    }

    if (Dynamic) {
      HII_PUT (" [Dynamic] ");
    }

    FreePool (String);
  }

  String = KroHiiString (FormSet->Help, NULL);
  if (String != NULL) {
    HII_PUT ("[Help:%s]", String);
    FreePool (String);
  }

  // Starts a new store table for this form set. Stores declared after this opcode are recorded,
  // and questions match only those.
  mVarStoreCount = 0;
}

STATIC
VOID
KroIfrRef (
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  )
{
  CONST EFI_IFR_REF4  *Ref;
  CHAR16              *String;

  Ref = (CONST EFI_IFR_REF4 *)OpCode;
  HII_PUT ("[Ref][FormID:%u]", (UINT32)Ref->FormId);
  // The opcode length tells which REF layout is present. A 15-byte REF holds FormId only; 17 bytes
  // add QuestionId, 33 add the form set GUID and 35 the device-path string id. Each field is
  // printed only when its layout is present.
  if (Length > 16) {
    HII_PUT ("[QuestionId:%u]", (UINT32)Ref->QuestionId);
  }

  if (Length > 32) {
    HII_PUT ("[FormSetId:%g]", &Ref->FormSetId);
  }

  if (Length > 34) {
    String = KroHiiString (Ref->DevicePath, NULL);
    if (String != NULL) {
      HII_PUT ("[DevicePath:%s]", String);
      FreePool (String);
    }
  }

  // The REF layouts all share the question header, so the variable, mapping id, prompt and help
  // are printed for every form.
  KroIfrQuestion (&Ref->Question);
}

/**
  Copies the name that starts at Offset of the opcode: up to its NUL, the
  opcode's end or 127 characters, always terminated.
**/
STATIC
VOID
KroIfrName (
  IN  CONST UINT8  *OpCode,
  IN  UINTN        Length,
  IN  UINTN        Offset,
  OUT CHAR8        Name[KRO_HII_VARSTORE_NAME]
  )
{
  UINTN  Index;

  // Example: Offset 16, Length 20 and bytes "Setu" with no NUL: four characters are copied, then
  // the loop stops at the opcode's end.
  for (Index = 0; (Offset + Index < Length) && (Index < KRO_HII_VARSTORE_NAME - 1); Index++) {
    if (OpCode[Offset + Index] == 0) {
      break;
    }

    Name[Index] = (CHAR8)OpCode[Offset + Index];
  }

  // Index is at most 127 here, so the terminator always fits in the 128-byte buffer.
  Name[Index] = '\0';
}

STATIC
VOID
KroIfrRecordVarStore (
  IN CONST CHAR8     *Name,
  IN CONST EFI_GUID  *Guid,
  IN EFI_VARSTORE_ID VarStoreId
  )
{
  KRO_HII_VARSTORE_ENTRY  *Entry;

  // A full or missing table drops the store without a message.
  if ((mVarStoreTable == NULL) || (mVarStoreCount >= KRO_HII_VARSTORE_MAX)) {
    return;
  }

  Entry = &mVarStoreTable[mVarStoreCount++];
  // Copies all 128 bytes; both callers pass a 128-byte local filled by KroIfrName.
  CopyMem (Entry->Name, Name, KRO_HII_VARSTORE_NAME);
  CopyGuid (&Entry->Guid, Guid);
  Entry->VarStoreId = VarStoreId;
}

STATIC
VOID
KroIfrVarStore (
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  )
{
  CONST EFI_IFR_VARSTORE  *VarStore;
  CHAR8                   Name[KRO_HII_VARSTORE_NAME];

  VarStore = (CONST EFI_IFR_VARSTORE *)OpCode;
  // The name is the variable-length tail after the fixed part of the opcode, bounded by the
  // opcode's length.
  KroIfrName (OpCode, Length, EFI_IFR_VARSTORE_FIXED_SIZE, Name);
  HII_PUT (
    "[VarStore] [Name:%a] [Id:%u] [GUID:%g] [Size:%u]",
    Name,
    (UINT32)VarStore->VarStoreId,
    &VarStore->Guid,
    (UINT32)VarStore->Size
    );
  // Records the store so later questions in this form set can print its name and GUID.
  KroIfrRecordVarStore (Name, &VarStore->Guid, VarStore->VarStoreId);
}

STATIC
VOID
KroIfrVarStoreNameValue (
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  )
{
  CONST EFI_IFR_VARSTORE_NAME_VALUE  *VarStore;

  VarStore = (CONST EFI_IFR_VARSTORE_NAME_VALUE *)OpCode;
  // Name/value stores are not recorded, so questions that use them print "Variable: NOT FOUND".
  HII_PUT ("[VarStoreNameVal] Id:%u GUID:%g", (UINT32)VarStore->VarStoreId, &VarStore->Guid);
}

STATIC
VOID
KroIfrVarStoreEfi (
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  )
{
  CONST EFI_IFR_VARSTORE_EFI  *VarStore;
  CHAR8                       Name[KRO_HII_VARSTORE_NAME];

  VarStore = (CONST EFI_IFR_VARSTORE_EFI *)OpCode;
  // Same name handling as KroIfrVarStore, starting after the EFI variable store's fixed part.
  KroIfrName (OpCode, Length, EFI_IFR_VARSTORE_EFI_FIXED_SIZE, Name);
  HII_PUT (
    "[VarStoreEFI] [Name:%a] [Id:%u] [GUID:%g] [Size:%u]",
    Name,
    (UINT32)VarStore->VarStoreId,
    &VarStore->Guid,
    (UINT32)VarStore->Size
    );
  // Recorded like a buffer store, so questions resolve against it the same way.
  KroIfrRecordVarStore (Name, &VarStore->Guid, VarStore->VarStoreId);
}

STATIC
VOID
KroIfrFormMap (
  IN CONST UINT8  *OpCode,
  IN UINTN        Length
  )
{
  // Prints only the FormId of the form map.
  HII_PUT ("[FormMap] %u", (UINT32)((CONST EFI_IFR_FORM_MAP *)OpCode)->FormId);
}

// ---------------------------------------------------------------------------
// Walks
// ---------------------------------------------------------------------------

/**
  Runs the handler of every opcode of a forms package's body.
**/
STATIC
VOID
KroDumpIfr (
  IN CONST UINT8  *Data,
  IN UINTN        Size
  )
{
  UINTN  Offset;
  UINTN  Length;
  UINT8  Copy[KRO_HII_OPCODE_MAX];

  // Offset never exceeds Size, because each Length is checked against the bytes left, so Size -
  // Offset cannot wrap.
  for (Offset = 0; Size - Offset >= sizeof (EFI_IFR_OP_HEADER); Offset += Length) {
    // The length is the low seven bits of the second header byte; the top bit is the scope flag.
    Length = Data[Offset + 1] & 0x7F;
    // A length of 0 or 1 would not move the walk past the header, and one longer than the bytes
    // left would run past the package, so either ends the walk.
    if ((Length < sizeof (EFI_IFR_OP_HEADER)) || (Length > Size - Offset)) {
      break;
    }

    // The table has 256 rows, so any opcode byte is a valid index; rows past 0x64 are
    // zero-initialized and have no handler.
    if (mIfrOpCodeTable[Data[Offset]].Handler != NULL) {
      // Re-zeroed for each opcode, so a short opcode cannot see bytes left from the previous,
      // longer one.
      ZeroMem (Copy, sizeof (Copy));
      CopyMem (Copy, &Data[Offset], Length);
      mIfrOpCodeTable[Data[Offset]].Handler (Copy, Length);
      // The line break is added only after handled opcodes, so each gets one line.
      HII_PUT ("\n");
    }
  }
}

STATIC
CONST CHAR8 *
KroPackageTypeName (
  IN UINT8  Type
  )
{
  UINTN  Index;

  // A type not in the table gives NULL.
  for (Index = 0; Index < ARRAY_SIZE (mPackageTypeNames); Index++) {
    if (mPackageTypeNames[Index].Type == Type) {
      return mPackageTypeNames[Index].Name;
    }
  }

  return NULL;
}

/**
  Dumps the package lists of an export buffer.
**/
STATIC
VOID
KroDumpPackageLists (
  IN CONST UINT8  *Data,
  IN UINTN        Size
  )
{
  UINTN                         Offset;
  UINTN                         ListLength;
  UINTN                         PackageOffset;
  UINTN                         PackageLength;
  EFI_HII_PACKAGE_LIST_HEADER   List;
  EFI_HII_PACKAGE_HEADER        Package;

  // The walk runs while a whole list header still fits in the bytes left.
  for (Offset = 0; Size - Offset >= sizeof (List); Offset += ListLength) {
    // The header is copied into a local, so its fields are read from an aligned copy rather than
    // from the export buffer.
    CopyMem (&List, &Data[Offset], sizeof (List));
    // The list's PackageLength covers its header and all its packages, so it is both the bound of
    // the inner walk and the step to the next list.
    ListLength = List.PackageLength;
    if ((ListLength < sizeof (List)) || (ListLength > Size - Offset)) {
      break;
    }

    HII_PUT ("\n###########################################");
    HII_PUT ("\n###############<DUMP START>################");
    HII_PUT ("\n###########################################\n");
    // Packages start right after the list header, and each step adds the package's full length,
    // header included.
    for (PackageOffset = sizeof (List);
         ListLength - PackageOffset >= sizeof (Package);
         PackageOffset += PackageLength)
    {
      CopyMem (&Package, &Data[Offset + PackageOffset], sizeof (Package));
      // An END package closes the list even if bytes remain.
      if (Package.Type == EFI_HII_PACKAGE_END) {
        break;
      }

      // Package.Length includes the package header, so a value below the header size is rejected,
      // as a zero length would stall the walk.
      PackageLength = Package.Length;
      if ((PackageLength < sizeof (Package)) || (PackageLength > ListLength - PackageOffset)) {
        break;
      }

      HII_PUT ("%a\n", KroPackageTypeName ((UINT8)Package.Type));
      if (Package.Type == EFI_HII_PACKAGE_FORMS) {
        HII_PUT ("========================================================\n");
        // Only forms packages are decoded; their IFR opcodes start right after the package header.
        KroDumpIfr (&Data[Offset + PackageOffset + sizeof (Package)], PackageLength - sizeof (Package));
      }
    }

    HII_PUT ("\n###########################################");
    HII_PUT ("\n################<DUMP END>#################");
    HII_PUT ("\n###########################################\n");
  }
}

/**
  Dumps every package list with forms of one HII database.
**/
STATIC
VOID
KroDumpAllHii (
  IN EFI_HII_DATABASE_PROTOCOL  *HiiDatabase
  )
{
  EFI_STATUS      Status;
  EFI_HII_HANDLE  Handles[KRO_HII_MAX_HANDLES];
  UINTN           HandleLength;
  UINTN           Index;
  UINTN           Size;
  UINT8           *Export;

  // ListPackageLists takes a size in bytes. Per the UEFI specification, more than 256 lists return
  // EFI_BUFFER_TOO_SMALL, and this database is then skipped at the error check.
  HandleLength = sizeof (Handles);
  HII_PUT ("Before ListPackageLists %lu\n", (UINT64)HandleLength);
  Status = HiiDatabase->ListPackageLists (HiiDatabase, EFI_HII_PACKAGE_FORMS, NULL, &HandleLength, Handles);
  HII_PUT (
    "After ListPackageLists %r %lu HandleNum:%lu\n",
    Status,
    (UINT64)HandleLength,
    (UINT64)(HandleLength / sizeof (EFI_HII_HANDLE))
    );
  if (EFI_ERROR (Status)) {
    return;
  }

  // The handle count is the returned byte size divided by the handle size, still capped at the
  // array's length.
  for (Index = 0; (Index < HandleLength / sizeof (EFI_HII_HANDLE)) && (Index < KRO_HII_MAX_HANDLES); Index++) {
    mCurrentHiiHandle = Handles[Index];
    Size              = 0;
    // The first call has a zero size and no buffer, only to learn the needed size; it is expected
    // to return EFI_BUFFER_TOO_SMALL with Size set. Any other result skips this handle.
    Status            = HiiDatabase->ExportPackageLists (HiiDatabase, Handles[Index], &Size, NULL);
    HII_PUT ("ExportPackageLists %r\n", Status);
    if ((Status != EFI_BUFFER_TOO_SMALL) || (Size == 0)) {
      continue;
    }

    Export = (UINT8 *)AllocateZeroPool (Size);
    if (Export == NULL) {
      HII_PUT ("ExportPackageLists %r\n", EFI_OUT_OF_RESOURCES);
      continue;
    }

    // The second call fills the zeroed buffer, sized by the first call, with this handle's package
    // list.
    Status = HiiDatabase->ExportPackageLists (HiiDatabase, Handles[Index], &Size, (EFI_HII_PACKAGE_LIST_HEADER *)Export);
    HII_PUT ("ExportPackageLists %r\n", Status);
    if (!EFI_ERROR (Status)) {
      // The walk reads only Size bytes of the export and stops at the first malformed list.
      KroDumpPackageLists (Export, Size);
    }

    FreePool (Export);
  }

  // Cleared so no string lookup outside this walk uses a handle of this database.
  mCurrentHiiHandle = NULL;
}

EFI_STATUS
KroDumpAllHiiEvent (
  IN OUT CHAR8  *Text,
  IN OUT UINTN  *Length
  )
{
  EFI_STATUS                 Status;
  EFI_HANDLE                 Handles[KRO_HII_MAX_HANDLES];
  UINTN                      Size;
  UINTN                      Index;
  EFI_HII_DATABASE_PROTOCOL  *HiiDatabase;

  if ((Text == NULL) || (Length == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  // Binds HII_PUT to the caller's buffer; this must happen before the first piece is appended.
  mDumpText     = Text;
  mDumpLength   = Length;
  mDumpCapacity = KRO_HII_DUMP_SIZE;
  *Length       = 0;
  // The text is empty, not undefined, even if nothing is appended afterwards.
  Text[0]       = '\0';

  HII_PUT ("KroDumpAllHiiEvent start ....\n");
  Size   = sizeof (Handles);
  // Room for 256 handles. Per the UEFI specification, more handles return EFI_BUFFER_TOO_SMALL,
  // which is returned as an error here.
  Status = gBS->LocateHandle (ByProtocol, (EFI_GUID *)&mHiiDatabaseGuid, NULL, &Size, Handles);
  if (EFI_ERROR (Status)) {
    HII_PUT ("KroDumpAllHiiEvent LocateHandle %r\n", Status);
    return Status;
  }

  HII_PUT ("KroDumpAllHiiEvent LocateHandle Handle Number:%u\n", (UINT32)(Size / sizeof (EFI_HANDLE)));
  for (Index = 0; (Index < Size / sizeof (EFI_HANDLE)) && (Index < KRO_HII_MAX_HANDLES); Index++) {
    // GET_PROTOCOL needs no matching close. A handle that fails to open is noted in the text and
    // skipped.
    Status = gBS->OpenProtocol (
                    Handles[Index],
                    (EFI_GUID *)&mHiiDatabaseGuid,
                    (VOID **)&HiiDatabase,
                    gOrvikImageHandle,
                    NULL,
                    EFI_OPEN_PROTOCOL_GET_PROTOCOL
                    );
    if (EFI_ERROR (Status)) {
      HII_PUT ("KroDumpAllHiiEvent OpenProtocol %r\n", Status);
      continue;
    }

    HII_PUT ("++++++++++++++++++++++++++++++++++++++\n");
    HII_PUT ("KroDumpAllHiiEntry KroDumpAllHii\n");
    KroDumpAllHii (HiiDatabase);
  }

  // Success is returned even when no database could be opened, so the caller still publishes
  // whatever text was built.
  return EFI_SUCCESS;
}
