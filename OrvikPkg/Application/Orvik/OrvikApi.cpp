/** @file
  Orvik JSON method dispatch and the information, variable, device-path,
  file and BMC methods.

  The method table is sorted once at start-up and searched by name. Every
  method writes its whole answer into the shared 8 MiB response buffer
  gJsonRespBuf; while a BIOS update is pending only get_update_progress is
  run and every other method is answered "busy". The BMC reset that
  force_reset_by_bmc asks for runs in the accept loop once the client has
  closed its connection.

  Without an IPMI transport send_ipmi_cmd reports the transport status
  EFI_UNSUPPORTED inside its answer, and force_reset_by_bmc fails (it
  cannot reach the BMC, so it schedules nothing); the transport is never
  called when it is absent.
**/
#include "Orvik.h"

#include <IpmiTransport.h>
#include <KroDebugLog.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define ORVIK_METHOD_NAME_SIZE      32
#define ORVIK_VARIABLE_NAME_SIZE    1024       // first name buffer, grown on demand
#define ORVIK_VARIABLE_DATA_SIZE    0x100000   // 1 MiB
#define ORVIK_GET_VARIABLE_NAME     512        // bytes of the UCS-2 name
#define ORVIK_IPMI_REQUEST_SIZE     256
#define ORVIK_IPMI_RESPONSE_SIZE    255
#define ORVIK_IPMI_TEXT_SIZE        512
#define ORVIK_RESET_RESPONSE_SIZE   32
#define ORVIK_RESET_DELAY_US        200000
#define ORVIK_PRODUCT_NAME_CHARS    128
#define ORVIK_DEBUG_LOG_MAX_SIZE    0x1000000  // 16 MiB

#define ORVIK_RESULT_SUCCESS  "{ \"result\" : \"success\" }"
#define ORVIK_RESULT_BUSY     "{ \"result\" : \"busy\" }"

//
// When the agent was built: MM/DD/YYYY and HH:MM:SS (set by the build).
//
#ifndef ORVIK_BUILD_DATE
  #define ORVIK_BUILD_DATE  "01/01/1970"
#endif
#ifndef ORVIK_BUILD_TIME
  #define ORVIK_BUILD_TIME  "00:00:00"
#endif

STATIC CONST CHAR16  mOrvikBuildDate[] = u"" ORVIK_BUILD_DATE;
STATIC CONST CHAR16  mOrvikBuildTime[] = u"" ORVIK_BUILD_TIME;

typedef struct {
  CONST CHAR8           *Name;
  ORVIK_METHOD_HANDLER  Handler;
} ORVIK_METHOD_ENTRY;

STATIC EFI_STATUS OrvikSysInfo (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikBiosInfo (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikGetAllDevicePath (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikGetAllVariable (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikGetDebugLogInfo (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikGetVariable (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikForceResetByBmc (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikGetFileInfo (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikGetRedfishInfo (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikSendIpmiCmd (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikDumpHii (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikSetDebugMode (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikGetDebugMode (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikGetDynamicFormset (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);
STATIC EFI_STATUS OrvikPrintUnicode (ORVIK_HTTP_REQUEST *, UINTN *, CHAR8 *);

//
// The method table, sorted by name at start-up.
//
STATIC ORVIK_METHOD_ENTRY  mMethodTable[] = {
  { "sysinfo",             OrvikSysInfo           },
  { "bios_info",           OrvikBiosInfo          },
  { "get_all_device_path", OrvikGetAllDevicePath  },
  { "get_all_variable",    OrvikGetAllVariable    },
  { "get_debug_log_info",  OrvikGetDebugLogInfo   },
  { "get_variable",        OrvikGetVariable       },
  { "start_bios_update",   OrvikStartBiosUpdate   },
  { "get_update_progress", OrvikGetUpdateProgress },
  { "force_reset_by_bmc",  OrvikForceResetByBmc   },
  { "get_file_info",       OrvikGetFileInfo       },
  { "get_redfish_info",    OrvikGetRedfishInfo    },
  { "send_ipmi_cmd",       OrvikSendIpmiCmd       },
  { "dump_hii",            OrvikDumpHii           },
  { "set_debug_mode",      OrvikSetDebugMode      },
  { "get_debug_mode",      OrvikGetDebugMode      },
  { "get_dynamic_formset", OrvikGetDynamicFormset },
  { "print_unicode",       OrvikPrintUnicode      },
};

#define ORVIK_METHOD_COUNT  ARRAY_SIZE (mMethodTable)

CHAR8  *gJsonRespBuf = NULL;

STATIC EFI_IPMI_TRANSPORT  *mIpmiTransport = NULL;
STATIC BOOLEAN             mBmcResetPending = FALSE;

// ---------------------------------------------------------------------------
// Response building
// ---------------------------------------------------------------------------

//
// Appends a formatted piece at the current length; each piece is clamped
// to the room left, so a long answer is cut short, never overflowed.
//
#define ORVIK_PUT(...) \
  Length += OrvikAsciiSPrint (pBuffer + Length, Size - Length, __VA_ARGS__)

/**
  Removes one trailing ',' from the text built so far.
**/
STATIC
VOID
OrvikDropComma (
  IN     CONST CHAR8  *Buffer,
  IN OUT UINTN        *Length
  )
{
  if ((*Length > 0) && (Buffer[*Length - 1] == ',')) {
    (*Length)--;
  }
}

/**
  Copies a fixed-size text field of the platform record into a buffer of
  the same size, always NUL-terminated.
**/
STATIC
VOID
OrvikRecordText (
  IN  CONST CHAR8  *Field,
  OUT CHAR8        Text[PLATFORM_HUB_TEXT_SIZE]
  )
{
  CopyMem (Text, Field, PLATFORM_HUB_TEXT_SIZE);
  Text[PLATFORM_HUB_TEXT_SIZE - 1] = 0;
}

/**
  The first member of the request object, or NULL when it has none.
**/
STATIC
JSON_NODE *
OrvikMembers (
  IN ORVIK_HTTP_REQUEST  *Request
  )
{
  if ((Request == NULL) || (Request->Json == NULL)) {
    return NULL;
  }

  return Request->Json->Child;
}

/**
  The text of a string member, or NULL when missing or of another type.
**/
STATIC
CHAR8 *
OrvikMemberString (
  IN JSON_NODE    *First,
  IN CONST CHAR8  *Key
  )
{
  return (First == NULL) ? NULL : JsonGetString (First, Key);
}

/**
  A bool member; a missing member (or one of another type) reads FALSE.
**/
STATIC
BOOLEAN
OrvikMemberBool (
  IN JSON_NODE    *First,
  IN CONST CHAR8  *Key
  )
{
  BOOLEAN  Value;

  Value = FALSE;
  if ((First == NULL) || EFI_ERROR (JsonGetBool (First, Key, &Value))) {
    return FALSE;
  }

  return Value;
}

// ---------------------------------------------------------------------------
// Table, start-up and dispatch
// ---------------------------------------------------------------------------

/**
  Sorts the method table by name (byte-wise, ascending).
**/
STATIC
VOID
OrvikSortMethodTable (
  VOID
  )
{
  UINTN               Index;
  UINTN               Next;
  ORVIK_METHOD_ENTRY  Swap;

  for (Index = 0; Index < ORVIK_METHOD_COUNT; Index++) {
    for (Next = Index + 1; Next < ORVIK_METHOD_COUNT; Next++) {
      if (AsciiStrCmp (mMethodTable[Index].Name, mMethodTable[Next].Name) > 0) {
        Swap                = mMethodTable[Index];
        mMethodTable[Index] = mMethodTable[Next];
        mMethodTable[Next]  = Swap;
      }
    }
  }
}

/**
  Binary search of the sorted table.

  @return The row of pcMethod, or -1.
**/
STATIC
INTN
OrvikFindMethod (
  IN CONST CHAR8  *pcMethod
  )
{
  INTN  Low;
  INTN  High;
  INTN  Middle;
  INTN  Order;

  ASSERT (pcMethod != NULL);
  if (pcMethod == NULL) {
    return -1;
  }

  Low  = 0;
  High = (INTN)ORVIK_METHOD_COUNT - 1;
  while (Low <= High) {
    Middle = (Low + High) / 2;
    Order  = AsciiStrCmp (mMethodTable[Middle].Name, pcMethod);
    if (Order == 0) {
      return Middle;
    }

    if (Order < 0) {
      Low = Middle + 1;
    } else {
      High = Middle - 1;
    }
  }

  return -1;
}

/**
  Start-up: sorts the table, allocates the response buffer, resets the
  BIOS update state and finds the IPMI transport and the platform record.
**/
VOID
OrvikApiInit (
  VOID
  )
{
  OrvikSortMethodTable ();

  gJsonRespBuf = (CHAR8 *)AllocateZeroPool (ORVIK_JSON_RESP_BUF_SIZE);
  ASSERT (gJsonRespBuf);

  OrvikUpdateInit ();
  mBmcResetPending = FALSE;
  KroHiiDumpInit ();

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&mIpmiTransport))) {
    mIpmiTransport = NULL;
    OrvikLog (ORVIK_DIG, "[DIG] Failed to locate ipmi transport protocol\r\n");
  }

  if (gOrvikHubData == NULL) {
    gOrvikHubData = GetPlatformHubData ();
  }
}

/**
  Frees the response buffer and the update log.
**/
VOID
OrvikApiFree (
  VOID
  )
{
  if (gJsonRespBuf != NULL) {
    FreePool (gJsonRespBuf);
    gJsonRespBuf = NULL;
  }

  OrvikUpdateFree ();
  KroHiiDumpFree ();
}

/**
  Runs the method of table row Row, or answers "busy" while a BIOS update
  is pending (get_update_progress excepted).
**/
STATIC
EFI_STATUS
OrvikCallMethod (
  IN     INTN                Row,
  IN     ORVIK_HTTP_REQUEST  *Request,
  IN OUT UINTN               *Length
  )
{
  if (OrvikIsUpdatePending () && (AsciiStrCmp (mMethodTable[Row].Name, "get_update_progress") != 0)) {
    *Length = AsciiStrLen (ORVIK_RESULT_BUSY);
    CopyMem (gJsonRespBuf, ORVIK_RESULT_BUSY, *Length);
    return EFI_SUCCESS;
  }

  return mMethodTable[Row].Handler (Request, Length, gJsonRespBuf);
}

/**
  Runs the method a request names and sends its answer.

  @retval EFI_SUCCESS            Answered.
  @retval EFI_INVALID_PARAMETER  The body is not a JSON object.
  @retval EFI_NOT_FOUND          No such method.
  @retval EFI_OUT_OF_RESOURCES   No response buffer.
  @retval others                 The method failed.
**/
EFI_STATUS
OrvikJsonApiProc (
  IN ORVIK_HTTP_REQUEST  *Request
  )
{
  EFI_STATUS  Status;
  UINTN       Length;
  CHAR8       Method[ORVIK_METHOD_NAME_SIZE];
  INTN        Row;

  Length = ORVIK_JSON_RESP_BUF_SIZE;
  OrvikLog (ORVIK_TCE, "[TCE] OrvikJsonApiProc start ...\r\n");
  if ((Request->Json == NULL) || (Request->Json->Type != JsonObject)) {
    OrvikLog (ORVIK_DIG, "[DIG] Json is not object\r\n");
    return EFI_INVALID_PARAMETER;
  }

  //
  // An empty object has no members: it names no method, like an object
  // without "method" (the lookup asserts on a missing member list).
  //
  ZeroMem (Method, sizeof (Method));
  if (Request->Json->Child != NULL) {
    JsonGetMethod (Request->Json->Child, Method);
  }

  Row = OrvikFindMethod (Method);
  if ((Row < 0) || ((UINTN)Row >= ORVIK_METHOD_COUNT)) {
    OrvikLog (ORVIK_DIG, "[DIG] The call back for method %a is not found.\r\n", Method);
    return EFI_NOT_FOUND;
  }

  if (gJsonRespBuf == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = OrvikCallMethod (Row, Request, &Length);
  if (EFI_ERROR (Status)) {
    OrvikLog (ORVIK_DIG, "[DIG] The call back for method %a return %r.\r\n", Method, Status);
    return Status;
  }

  if (Length > ORVIK_JSON_RESP_BUF_SIZE) {
    Length = ORVIK_JSON_RESP_BUF_SIZE;
  }

  OrvikSendJsonResult (Request, gJsonRespBuf, Length);
  return EFI_SUCCESS;
}

/**
  Runs a method typed on the console and prints its answer indented.
**/
VOID
OrvikJsonConsoleDispatch (
  IN JSON_NODE  *Json
  )
{
  EFI_STATUS          Status;
  UINTN               Length;
  CHAR8               Method[ORVIK_METHOD_NAME_SIZE];
  INTN                Row;
  ORVIK_HTTP_REQUEST  *Request;

  Length = ORVIK_JSON_RESP_BUF_SIZE;
  ZeroMem (Method, sizeof (Method));
  if ((Json != NULL) && (Json->Child != NULL)) {
    JsonGetMethod (Json->Child, Method);
  }

  Row = OrvikFindMethod (Method);
  if ((Row < 0) || ((UINTN)Row >= ORVIK_METHOD_COUNT)) {
    OrvikConsolePrint (u"\r\nThe call back for method %a is not found.\r\n", Method);
    return;
  }

  if (gJsonRespBuf == NULL) {
    return;
  }

  Request = (ORVIK_HTTP_REQUEST *)AllocateZeroPool (sizeof (ORVIK_HTTP_REQUEST));
  if (Request == NULL) {
    return;
  }

  Request->Json = Json;
  Status        = OrvikCallMethod (Row, Request, &Length);
  FreePool (Request);
  if (EFI_ERROR (Status)) {
    OrvikConsolePrint (u"\r\nThe call back for method %a return %r\r\n", Method, Status);
    return;
  }

  if (Length >= ORVIK_JSON_RESP_BUF_SIZE) {
    Length = ORVIK_JSON_RESP_BUF_SIZE - 1;
  }

  gJsonRespBuf[Length] = 0;
  OrvikJsonDump (gJsonRespBuf);
}

/**
  Prints every method name in table order, each as "\r\n%a".
**/
VOID
OrvikPrintMethodNames (
  VOID
  )
{
  UINTN  Index;

  for (Index = 0; Index < ORVIK_METHOD_COUNT; Index++) {
    OrvikConsolePrint (u"\r\n%a", mMethodTable[Index].Name);
  }
}

// ---------------------------------------------------------------------------
// Information methods
// ---------------------------------------------------------------------------

/**
  sysinfo: the agent's name and version, the boot time, the BMC's bonding
  and its two addresses.

  @retval EFI_NOT_READY  No platform record.
**/
STATIC
EFI_STATUS
OrvikSysInfo (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  UINTN  Length;
  UINTN  Size;
  CHAR8  Dedicated[PLATFORM_HUB_TEXT_SIZE];
  CHAR8  Shared[PLATFORM_HUB_TEXT_SIZE];

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);
  if (gOrvikHubData == NULL) {
    return EFI_NOT_READY;
  }

  OrvikRecordText (gOrvikHubData->ZmcDedicatedIp, Dedicated);
  OrvikRecordText (gOrvikHubData->ZmcSharedIp, Shared);

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("{");
  ORVIK_PUT ("\"%a\":\"%a\",", "name", "Orvik");
  ORVIK_PUT ("\"%a\":\"%a\",", "version", "1.0.0");
  ORVIK_PUT ("\"%a\":%u,", "boottime", gOrvikHubData->BootTime);
  if (PcdGet8 (PcdZmcBondMode) != 0) {
    ORVIK_PUT ("\"%a\":true,", "bond_mode");
  } else {
    ORVIK_PUT ("\"%a\":false,", "bond_mode");
  }

  ORVIK_PUT ("\"%a\":\"%a\",", "dedicated_ip", Dedicated);
  ORVIK_PUT ("\"%a\":\"%a\",", "shared_ip", Shared);
  OrvikDropComma (pBuffer, &Length);
  ORVIK_PUT ("}");
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

/**
  Copies the UCS-2 product name PCD into Name (NUL-terminated; empty when
  the PCD is missing).
**/
STATIC
VOID
OrvikProductName (
  OUT CHAR16  Name[ORVIK_PRODUCT_NAME_CHARS]
  )
{
  UINTN         Token;
  CONST CHAR16  *Value;
  UINTN         Chars;
  UINTN         Index;

  Name[0] = 0;
  Token   = PcdToken (PcdProductName);
  if (Token == 0) {
    return;
  }

  Value = (CONST CHAR16 *)LibPcdGetPtr (Token);
  Chars = LibPcdGetSize (Token) / sizeof (CHAR16);
  if (Value == NULL) {
    return;
  }

  for (Index = 0; (Index < Chars) && (Index < ORVIK_PRODUCT_NAME_CHARS - 1) && (Value[Index] != 0); Index++) {
    Name[Index] = Value[Index];
  }

  Name[Index] = 0;
}

/**
  bios_info: the firmware's identity from the platform record, the product
  name and when the agent was built.

  @retval EFI_NOT_READY  No platform record.
**/
STATIC
EFI_STATUS
OrvikBiosInfo (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  UINTN   Length;
  UINTN   Size;
  CHAR8   Project[PLATFORM_HUB_TEXT_SIZE];
  CHAR8   IntVer[PLATFORM_HUB_TEXT_SIZE];
  CHAR8   ExtVer[PLATFORM_HUB_TEXT_SIZE];
  CHAR16  ProductName[ORVIK_PRODUCT_NAME_CHARS];

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);
  if (gOrvikHubData == NULL) {
    return EFI_NOT_READY;
  }

  OrvikRecordText (gOrvikHubData->Project, Project);
  OrvikRecordText (gOrvikHubData->IntVer, IntVer);
  OrvikRecordText (gOrvikHubData->ExtVer, ExtVer);
  OrvikProductName (ProductName);

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("{");
  ORVIK_PUT ("\"%a\":\"%a\",", "project", Project);
  ORVIK_PUT ("\"%a\":\"%s\",", "pdt_name", ProductName);
  ORVIK_PUT ("\"%a\":\"%a\",", "int_ver", IntVer);
  ORVIK_PUT ("\"%a\":\"%a\",", "ext_ver", ExtVer);
  ORVIK_PUT ("\"%a\":\"%s %s\",", "build_date", mOrvikBuildDate, mOrvikBuildTime);
  ORVIK_PUT ("\"%a\":%u,", "oem_flag", (UINT32)gOrvikHubData->OemFlag);
  ORVIK_PUT ("\"%a\":%u,", "custom_id", (UINT32)gOrvikHubData->CustomId);
  ORVIK_PUT ("\"%a\":%u,", "pdt_line", (UINT32)gOrvikHubData->ProductLine);
  ORVIK_PUT ("\"%a\":%u,", "pdt_gen", (UINT32)gOrvikHubData->ProductGen);
  ORVIK_PUT ("\"%a\":%u,", "server_id", (UINT32)gOrvikHubData->ServerId);
  ORVIK_PUT ("\"%a\":%u,", "board_id", (UINT32)gOrvikHubData->BoardId);
  ORVIK_PUT ("\"%a\":%u,", "board_type", (UINT32)gOrvikHubData->BoardType);
  ORVIK_PUT ("\"%a\":%u,", "boot_mode", (UINT32)gOrvikHubData->BootMode);
  ORVIK_PUT ("\"%a\":%u,", "total_mem", (UINT32)gOrvikHubData->TotalMem);
  OrvikDropComma (pBuffer, &Length);
  ORVIK_PUT ("}");
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

/**
  get_debug_log_info: name, validity and length of the live debug log.
**/
STATIC
EFI_STATUS
OrvikGetDebugLogInfo (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  UINTN                      Length;
  UINTN                      Size;
  volatile DEBUG_LOG_HEADER  *Live;
  UINT32                     Signature;
  UINT32                     LogLength;
  BOOLEAN                    Valid;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);

  Live      = (volatile DEBUG_LOG_HEADER *)(UINTN)KRO_DEBUG_LOG_LIVE_ADDRESS;
  Signature = Live->Signature;
  LogLength = Live->Length;
  Valid     = (BOOLEAN)(((Signature == KRO_DEBUG_LOG_SIGNATURE_RECORDING) ||
                         (Signature == KRO_DEBUG_LOG_SIGNATURE_CLOSED)) &&
                        (LogLength <= ORVIK_DEBUG_LOG_MAX_SIZE));

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("{");
  ORVIK_PUT ("\"%a\":\"%a\",", "name", "bios_debug.txt");
  if (Valid) {
    ORVIK_PUT ("\"%a\":true,", "valid");
  } else {
    ORVIK_PUT ("\"%a\":false,", "valid");
  }

  ORVIK_PUT ("\"%a\":%u,", "size", Valid ? LogLength : 0);
  OrvikDropComma (pBuffer, &Length);
  ORVIK_PUT ("}");
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

/**
  get_variable: the data of one variable as hexadecimal digits.

  @retval EFI_NOT_FOUND          "name", "guid" or "size" missing, size 0,
                                 or no such variable.
  @retval EFI_INVALID_PARAMETER  The GUID text is malformed, or the name
                                 does not fit the name buffer.
  @retval EFI_BUFFER_TOO_SMALL   The variable is larger than "size".
  @retval EFI_OUT_OF_RESOURCES   No memory for the data.
**/
STATIC
EFI_STATUS
OrvikGetVariable (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  EFI_STATUS  Status;
  JSON_NODE   *First;
  JSON_NODE   *SizeNode;
  CHAR8       *Name;
  CHAR8       *GuidText;
  UINT64      DataSize;
  UINTN       ReadSize;
  EFI_GUID    Guid;
  CHAR16      UnicodeName[ORVIK_GET_VARIABLE_NAME / sizeof (CHAR16)];
  UINT32      Attributes;
  UINT8       *Data;
  UINTN       Index;
  UINTN       Length;
  UINTN       Size;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);

  First = OrvikMembers (pHttpReqest);
  if (First == NULL) {
    OrvikLog (ORVIK_DIG, "[DIG] Input null pointer.\r\n");
    return EFI_NOT_FOUND;
  }

  Name     = JsonGetString (First, "name");
  GuidText = JsonGetString (First, "guid");
  SizeNode = JsonFindKey (First, JsonNumber, "size");
  DataSize = 0;
  if (SizeNode == NULL) {
    OrvikLog (ORVIK_TCE, "[TCE] Key %a is not found in json data.\r\n", "size");
  } else {
    DataSize = SizeNode->Value.Number;
  }

  if ((Name == NULL) || (GuidText == NULL) || (DataSize == 0)) {
    return EFI_NOT_FOUND;
  }

  Status = OrvikStrToGuid (GuidText, &Guid);
  if (EFI_ERROR (Status)) {
    OrvikLog (ORVIK_DIG, "[DIG] Invalid guid %a\r\n", GuidText);
    return Status;
  }

  //
  // A name the buffer cannot hold would be cut to another variable's name.
  //
  if (AsciiStrLen (Name) >= ARRAY_SIZE (UnicodeName)) {
    return EFI_INVALID_PARAMETER;
  }

  OrvikUnicodeSPrint (UnicodeName, sizeof (UnicodeName), u"%a", Name);

  ReadSize = (UINTN)DataSize;
  Data     = (UINT8 *)AllocatePool (ReadSize);
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Attributes = 0;
  Status     = gRT->GetVariable (UnicodeName, &Guid, &Attributes, &ReadSize, Data);
  if (EFI_ERROR (Status)) {
    OrvikLog (ORVIK_DIG, "[DIG] GetVariable %s %r\r\n", UnicodeName, Status);
    FreePool (Data);
    return Status;
  }

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("{\"data\":\"");
  for (Index = 0; Index < ReadSize; Index++) {
    ORVIK_PUT ("%02X", (UINT32)Data[Index]);
  }

  ORVIK_PUT ("\"}");
  FreePool (Data);
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

/**
  get_all_variable: GUID, size, attributes and name of every variable.

  The name buffer starts at 1024 bytes and grows when a name needs more,
  so no variable is left out. A name is written as JSON text (see
  OrvikEscapeVariableName).

  @retval EFI_OUT_OF_RESOURCES  No memory for the work buffers.
**/
STATIC
EFI_STATUS
OrvikGetAllVariable (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  EFI_STATUS  Status;
  CHAR16      *Name;
  CHAR16      *NewName;
  UINTN       NameBufferSize;
  UINTN       NameSize;
  CHAR16      *Escaped;
  UINT8       *Data;
  UINTN       DataSize;
  UINT32      Attributes;
  EFI_GUID    Guid;
  UINTN       Length;
  UINTN       Size;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);

  NameBufferSize = ORVIK_VARIABLE_NAME_SIZE;
  Name           = (CHAR16 *)AllocateZeroPool (NameBufferSize);
  Escaped        = (CHAR16 *)AllocateZeroPool (NameBufferSize * ORVIK_ESCAPE_CHARS_PER_CHAR + sizeof (CHAR16));
  Data           = (UINT8 *)AllocatePool (ORVIK_VARIABLE_DATA_SIZE);
  if ((Name == NULL) || (Escaped == NULL) || (Data == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Done;
  }

  ZeroMem (&Guid, sizeof (Guid));
  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("[");
  for ( ; ;) {
    NameSize = NameBufferSize;
    Status   = gRT->GetNextVariableName (&NameSize, Name, &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      //
      // A longer name than the buffer holds: grow it (keeping the current
      // name, from which the walk goes on) and ask again.
      //
      if ((NameSize <= NameBufferSize) || (NameSize > MAX_UINTN / ORVIK_ESCAPE_CHARS_PER_CHAR - sizeof (CHAR16))) {
        break;
      }

      NewName = (CHAR16 *)ReallocatePool (NameBufferSize, NameSize, Name);
      if (NewName == NULL) {
        break;
      }

      Name = NewName;
      FreePool (Escaped);
      Escaped = (CHAR16 *)AllocateZeroPool (NameSize * ORVIK_ESCAPE_CHARS_PER_CHAR + sizeof (CHAR16));
      if (Escaped == NULL) {
        break;
      }

      NameBufferSize = NameSize;
      continue;
    }

    if (EFI_ERROR (Status)) {
      break;
    }

    //
    // The read's status does not matter: the size and attributes it
    // reports are written as they are.
    //
    DataSize   = ORVIK_VARIABLE_DATA_SIZE;
    Attributes = 0;
    gRT->GetVariable (Name, &Guid, &Attributes, &DataSize, Data);

    OrvikEscapeVariableName (Name, NameBufferSize, Escaped);
    ORVIK_PUT ("{");
    ORVIK_PUT ("\"%a\":\"%g\",", "guid", &Guid);
    ORVIK_PUT ("\"%a\":%u,", "size", (UINT32)DataSize);
    ORVIK_PUT ("\"%a\":%u,", "attr", Attributes);
    ORVIK_PUT ("\"%a\":\"%s\",", "name", Escaped);
    OrvikDropComma (pBuffer, &Length);
    ORVIK_PUT ("},");
  }

  OrvikDropComma (pBuffer, &Length);
  ORVIK_PUT ("]");
  *pBufferSize = Length;
  Status       = EFI_SUCCESS;

Done:
  if (Name != NULL) {
    FreePool (Name);
  }

  if (Escaped != NULL) {
    FreePool (Escaped);
  }

  if (Data != NULL) {
    FreePool (Data);
  }

  return Status;
}

// ---------------------------------------------------------------------------
// Device paths, files, Redfish texts, form sets
// ---------------------------------------------------------------------------

/**
  get_all_device_path: every handle with a device path and the path's text
  (as JSON text: a backslash or quote in a file path is escaped).

  @retval others  From LocateHandleBuffer.
**/
STATIC
EFI_STATUS
OrvikGetAllDevicePath (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  EFI_STATUS                Status;
  EFI_HANDLE                *Handles;
  UINTN                     HandleCount;
  UINTN                     Index;
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;
  CHAR16                    *Text;
  CHAR16                    *Escaped;
  UINTN                     TextSize;
  UINTN                     Length;
  UINTN                     Size;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);

  Handles     = NULL;
  HandleCount = 0;
  Status      = gBS->LocateHandleBuffer (ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &HandleCount, &Handles);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("[");
  for (Index = 0; Index < HandleCount; Index++) {
    DevicePath = NULL;
    Status     = gBS->HandleProtocol (Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath);
    if (EFI_ERROR (Status) || (DevicePath == NULL)) {
      continue;
    }

    Text = ConvertDevicePathToText (DevicePath, FALSE, FALSE);
    if (Text == NULL) {
      continue;
    }

    TextSize = StrSize (Text);
    Escaped  = (CHAR16 *)AllocatePool (TextSize * ORVIK_ESCAPE_CHARS_PER_CHAR);
    if (Escaped != NULL) {
      OrvikEscapeVariableName (Text, TextSize, Escaped);
      ORVIK_PUT ("{");
      ORVIK_PUT ("\"%a\":\"%p\",", "handle", Handles[Index]);
      ORVIK_PUT ("\"%a\":\"%s\",", "devicepath", Escaped);
      OrvikDropComma (pBuffer, &Length);
      ORVIK_PUT ("},");
      FreePool (Escaped);
    }

    FreePool (Text);
  }

  OrvikDropComma (pBuffer, &Length);
  ORVIK_PUT ("]");
  FreePool (Handles);
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

/**
  get_file_info: whether the file store holds a file, its size and its
  gzip copy.

  @retval EFI_NOT_FOUND  No "name".
**/
STATIC
EFI_STATUS
OrvikGetFileInfo (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  CHAR8             *Name;
  ORVIK_FILE_ENTRY  *File;
  UINTN             Length;
  UINTN             Size;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);

  Name = OrvikMemberString (OrvikMembers (pHttpReqest), "name");
  if (Name == NULL) {
    return EFI_NOT_FOUND;
  }

  File = OrvikFileFind (Name);

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("{");
  ORVIK_PUT ("\"%a\":\"%a\",", "name", Name);
  if (File != NULL) {
    ORVIK_PUT ("\"%a\":true,", "exist");
    ORVIK_PUT ("\"%a\":%u,", "size", (UINT32)File->Size);
    if (File->HasGzip) {
      ORVIK_PUT ("\"%a\":true,", "has_gzip");
      ORVIK_PUT ("\"%a\":%u,", "gzip_size", (UINT32)File->GzipSize);
    } else {
      ORVIK_PUT ("\"%a\":false,", "has_gzip");
    }
  } else {
    ORVIK_PUT ("\"%a\":false,", "exist");
    ORVIK_PUT ("\"%a\":%u,", "size", 0);
  }

  OrvikDropComma (pBuffer, &Length);
  ORVIK_PUT ("}");
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

/**
  get_redfish_info: lengths and send results of the three Redfish texts
  the platform record describes.

  @retval EFI_NOT_READY  No platform record.
**/
STATIC
EFI_STATUS
OrvikGetRedfishInfo (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  UINTN  Length;
  UINTN  Size;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);
  if (gOrvikHubData == NULL) {
    return EFI_NOT_READY;
  }

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("{");
  ORVIK_PUT ("\"%a\":%u,", "index_json_len", (UINT32)gOrvikHubData->IndexJsonLen);
  ORVIK_PUT ("\"%a\":%u,", "index_json_send", (UINT32)gOrvikHubData->IndexJsonSend);
  ORVIK_PUT ("\"%a\":\"%r\",", "index_json_send_status", gOrvikHubData->IndexJsonSendStatus);
  ORVIK_PUT ("\"%a\":%u,", "attr_json_len", (UINT32)gOrvikHubData->AttrJsonLen);
  ORVIK_PUT ("\"%a\":%u,", "attr_json_send", (UINT32)gOrvikHubData->AttrJsonSend);
  ORVIK_PUT ("\"%a\":\"%r\",", "attr_json_send_status", gOrvikHubData->AttrJsonSendStatus);
  ORVIK_PUT ("\"%a\":%u,", "indexsd_json_len", (UINT32)gOrvikHubData->IndexSdJsonLen);
  OrvikDropComma (pBuffer, &Length);
  ORVIK_PUT ("}");
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

/**
  get_dynamic_formset: the titles of the form sets registered with the hub
  (as JSON text).

  @retval EFI_NOT_READY  No platform record.
**/
STATIC
EFI_STATUS
OrvikGetDynamicFormset (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  UINTN   Length;
  UINTN   Size;
  UINTN   Index;
  UINT64  Count;
  CHAR16  Escaped[PLATFORM_HUB_FORM_TITLE_CHARS * ORVIK_ESCAPE_CHARS_PER_CHAR + 1];

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);
  if (gOrvikHubData == NULL) {
    return EFI_NOT_READY;
  }

  Count = gOrvikHubData->SetupInfo.DynamicFormSetCount;
  if (Count > PLATFORM_HUB_MAX_FORM_SETS) {
    Count = PLATFORM_HUB_MAX_FORM_SETS;
  }

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("[");
  for (Index = 0; Index < Count; Index++) {
    OrvikEscapeVariableName (
      gOrvikHubData->SetupInfo.DynamicFormSet[Index].Title,
      sizeof (gOrvikHubData->SetupInfo.DynamicFormSet[Index].Title),
      Escaped
      );
    ORVIK_PUT ("\"%s\",", Escaped);
  }

  OrvikDropComma (pBuffer, &Length);
  ORVIK_PUT ("]");
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// BMC and debug mode
// ---------------------------------------------------------------------------

/**
  Fills one row of a binding table.
**/
STATIC
VOID
OrvikBind (
  OUT JSON_FIELD_BINDING  *Binding,
  IN  CONST CHAR8         *Key,
  IN  VOID                *Target,
  IN  UINT32              Size
  )
{
  Binding->Key    = Key;
  Binding->Target = Target;
  Binding->Size   = Size;
}

/**
  send_ipmi_cmd: passes one request to the BMC and answers with the
  transport's status and the reply bytes.

  @retval EFI_INVALID_PARAMETER  "netfunc", "lun" or "cmd" missing, not a
                                 number or 255 or more; "data" of odd
                                 length or not hexadecimal.
**/
STATIC
EFI_STATUS
OrvikSendIpmiCmd (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  EFI_STATUS          Status;
  JSON_NODE           *First;
  JSON_NODE           *DataNode;
  UINT64              NetFunction;
  UINT64              Lun;
  UINT64              Command;
  CHAR8               *Text;
  UINTN               TextLength;
  UINT8               *Request;
  UINT8               *Response;
  UINT8               ResponseSize;
  UINTN               DataCount;
  UINTN               Index;
  UINTN               Length;
  UINTN               Size;
  JSON_FIELD_BINDING  Bindings[JSON_BINDING_COUNT];

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);

  First = OrvikMembers (pHttpReqest);
  if (First == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Text     = (CHAR8 *)AllocateZeroPool (ORVIK_IPMI_TEXT_SIZE);
  Request  = (UINT8 *)AllocateZeroPool (ORVIK_IPMI_REQUEST_SIZE);
  Response = (UINT8 *)AllocateZeroPool (ORVIK_IPMI_RESPONSE_SIZE);
  if ((Text == NULL) || (Request == NULL) || (Response == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
    goto Done;
  }

  //
  // The numbers are bound whole (64 bits): a value of 2^32 or more must
  // not pass the range check as its low bits.
  //
  NetFunction = MAX_UINT32;
  Lun         = MAX_UINT32;
  Command     = MAX_UINT32;
  OrvikBind (&Bindings[0], "netfunc", &NetFunction, sizeof (NetFunction));
  OrvikBind (&Bindings[1], "lun", &Lun, sizeof (Lun));
  OrvikBind (&Bindings[2], "cmd", &Command, sizeof (Command));
  OrvikBind (&Bindings[3], "data", Text, ORVIK_IPMI_TEXT_SIZE);
  JsonBindFields (First, Bindings);

  //
  // A member of another JSON type counts as missing (the binding would
  // store a string's bytes in a number, or a number's digits as data).
  //
  if ((JsonFindKey (First, JsonNumber, "netfunc") == NULL) || (JsonFindKey (First, JsonNumber, "lun") == NULL) ||
      (JsonFindKey (First, JsonNumber, "cmd") == NULL))
  {
    Status = EFI_INVALID_PARAMETER;
    goto Done;
  }

  DataNode = JsonFindKey (First, JsonString, "data");
  if (DataNode == NULL) {
    Text[0] = 0;
  } else if (AsciiStrnLenS (DataNode->Value.String, ORVIK_IPMI_TEXT_SIZE) >= ORVIK_IPMI_TEXT_SIZE) {
    //
    // Longer than the text buffer: refused, not sent as an empty request.
    //
    Status = EFI_INVALID_PARAMETER;
    goto Done;
  }

  if ((NetFunction >= 0xFF) || (Lun >= 0xFF) || (Command >= 0xFF)) {
    Status = EFI_INVALID_PARAMETER;
    goto Done;
  }

  TextLength = AsciiStrnLenS (Text, ORVIK_IPMI_TEXT_SIZE);
  if ((TextLength % 2) != 0) {
    Status = EFI_INVALID_PARAMETER;
    goto Done;
  }

  DataCount = TextLength / 2;
  if (TextLength != 0) {
    Status = AsciiStrHexToBytes (Text, TextLength, Request, ORVIK_IPMI_REQUEST_SIZE);
    if (EFI_ERROR (Status)) {
      goto Done;
    }
  }

  ResponseSize = ORVIK_IPMI_RESPONSE_SIZE;
  if (mIpmiTransport == NULL) {
    Status = EFI_UNSUPPORTED;
  } else {
    Status = mIpmiTransport->SendIpmiCommand (
                               mIpmiTransport,
                               (UINT8)NetFunction,
                               (UINT8)Lun,
                               (UINT8)Command,
                               Request,
                               (UINT8)DataCount,
                               Response,
                               &ResponseSize
                               );
  }

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("{");
  ORVIK_PUT ("\"%a\":\"%r\",", "result", Status);
  if (EFI_ERROR (Status)) {
    ORVIK_PUT ("\"%a\":%u,", "size", 0);
    ORVIK_PUT ("\"%a\":\"%a\",", "resp", "XX");
  } else {
    ORVIK_PUT ("\"%a\":%u,", "size", (UINT32)ResponseSize);
    ORVIK_PUT ("\"%a\":\"", "resp");
    for (Index = 0; Index < ResponseSize; Index++) {
      ORVIK_PUT ("%02X", (UINT32)Response[Index]);
    }

    ORVIK_PUT ("\",");
  }

  OrvikDropComma (pBuffer, &Length);
  ORVIK_PUT ("}");
  *pBufferSize = Length;
  Status       = EFI_SUCCESS;

Done:
  if (Text != NULL) {
    FreePool (Text);
  }

  if (Request != NULL) {
    FreePool (Request);
  }

  if (Response != NULL) {
    FreePool (Response);
  }

  return Status;
}

/**
  force_reset_by_bmc: answers, then asks the BMC for a hard reset once the
  client has closed its connection (OrvikRunPendingBmcReset).

  @retval EFI_UNSUPPORTED  No IPMI transport: the BMC cannot be asked.
**/
STATIC
EFI_STATUS
OrvikForceResetByBmc (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  UINTN  Length;
  UINTN  Size;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);
  if (mIpmiTransport == NULL) {
    OrvikLog (ORVIK_DIG, "[DIG] No ipmi transport, cannot reset by ZMC\r\n");
    return EFI_UNSUPPORTED;
  }

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT (ORVIK_RESULT_SUCCESS);
  mBmcResetPending = TRUE;
  *pBufferSize     = Length;
  return EFI_SUCCESS;
}

/**
  The reset job: asks the BMC for a hard reset (chassis control 3) when
  force_reset_by_bmc requested one. The accept loop runs it between
  connections.
**/
VOID
OrvikRunPendingBmcReset (
  VOID
  )
{
  UINT8  Data;
  UINT8  Response[ORVIK_RESET_RESPONSE_SIZE];
  UINT8  ResponseSize;

  if (!mBmcResetPending) {
    return;
  }

  if (mIpmiTransport == NULL) {
    mBmcResetPending = FALSE;
    return;
  }

  gBS->Stall (ORVIK_RESET_DELAY_US);
  OrvikLog (ORVIK_TCE, "[TCE] Now send reset cmd to ZMC\r\n");
  Data         = 0x03;
  ResponseSize = sizeof (Response);
  mIpmiTransport->SendIpmiCommand (mIpmiTransport, IPMI_NETFN_CHASSIS, 0, 0x02, &Data, 1, Response, &ResponseSize);
  mBmcResetPending = FALSE;
}

/**
  set_debug_mode: switches the firmware debug mode through the hub.

  @retval EFI_NOT_READY  No platform record.
**/
STATIC
EFI_STATUS
OrvikSetDebugMode (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  UINTN  Length;
  UINTN  Size;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);
  if ((gOrvikHubData == NULL) || (gOrvikHubData->Services.SetDebugMode == NULL)) {
    return EFI_NOT_READY;
  }

  gOrvikHubData->Services.SetDebugMode (OrvikMemberBool (OrvikMembers (pHttpReqest), "enable"));

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT (ORVIK_RESULT_SUCCESS);
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

/**
  get_debug_mode: whether the firmware debug mode is on.

  @retval EFI_NOT_READY  No platform record.
**/
STATIC
EFI_STATUS
OrvikGetDebugMode (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  UINTN  Length;
  UINTN  Size;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);
  if ((gOrvikHubData == NULL) || (gOrvikHubData->Services.GetDebugMode == NULL)) {
    return EFI_NOT_READY;
  }

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("{");
  if (gOrvikHubData->Services.GetDebugMode ()) {
    ORVIK_PUT ("\"%a\":true,", "enable");
  } else {
    ORVIK_PUT ("\"%a\":false,", "enable");
  }

  OrvikDropComma (pBuffer, &Length);
  ORVIK_PUT ("}");
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

/**
  print_unicode: prints one UCS-2 character, given by its hexadecimal
  code, on the console.

  @retval EFI_INVALID_PARAMETER  No "code".
**/
STATIC
EFI_STATUS
OrvikPrintUnicode (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  CHAR8   *Code;
  CHAR16  Text[2];
  UINTN   Length;
  UINTN   Size;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);

  Code = OrvikMemberString (OrvikMembers (pHttpReqest), "code");
  if (Code == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  Text[0] = (CHAR16)AsciiStrHexToUintn (Code);
  Text[1] = 0;
  OrvikConsolePrint (u"#####<%s>###\r\n", Text);

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT (ORVIK_RESULT_SUCCESS);
  *pBufferSize = Length;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// HII form dump
// ---------------------------------------------------------------------------

/**
  dump_hii: asks for an HII form dump ("HiiDump.txt"), made in the accept
  loop. "exist" when the file is there already and "force" is not true.
**/
STATIC
EFI_STATUS
OrvikDumpHii (
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  )
{
  UINTN  Length;
  UINTN  Size;

  ASSERT (pHttpReqest != NULL);
  ASSERT (pBufferSize != NULL);
  ASSERT (pBuffer != NULL);

  Size   = *pBufferSize;
  Length = 0;
  ORVIK_PUT ("{");
  if (KroHiiDumpRequest (OrvikMemberBool (OrvikMembers (pHttpReqest), "force"))) {
    ORVIK_PUT ("\"%a\":\"%a\",", "result", "success");
  } else {
    ORVIK_PUT ("\"%a\":\"%a\",", "result", "exist");
  }

  OrvikDropComma (pBuffer, &Length);
  ORVIK_PUT ("}");
  *pBufferSize = Length;
  return EFI_SUCCESS;
}
