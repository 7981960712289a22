/** @file
  Orvik JSON method dispatch: the method table, the shared response buffer,
  the HTTP and console dispatchers and the hooks of the deferred jobs.

  The table is sorted once at start-up and searched by name. This build
  carries no methods yet: every request names an unknown method and is
  answered as not found. No job is ever pending.
**/
#include "Orvik.h"

#include <IpmiTransport.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define ORVIK_JSON_RESP_BUF_SIZE  0x800000
#define ORVIK_METHOD_NAME_SIZE    32

typedef EFI_STATUS (*ORVIK_METHOD_HANDLER)(
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  );

typedef struct {
  CONST CHAR8           *Name;
  ORVIK_METHOD_HANDLER  Handler;
} ORVIK_METHOD_ENTRY;

//
// The method table; the methods are added here as they are written. The
// terminating row is not part of the count.
//
STATIC ORVIK_METHOD_ENTRY  mMethodTable[] = {
  { NULL, NULL }
};

#define ORVIK_METHOD_COUNT  (ARRAY_SIZE (mMethodTable) - 1)

CHAR8  *gJsonRespBuf = NULL;

STATIC EFI_IPMI_TRANSPORT  *mIpmiTransport = NULL;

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
  Start-up: sorts the table, allocates the response buffer and finds the
  IPMI transport and the platform record.
**/
VOID
OrvikApiInit (
  VOID
  )
{
  OrvikSortMethodTable ();

  gJsonRespBuf = (CHAR8 *)AllocateZeroPool (ORVIK_JSON_RESP_BUF_SIZE);
  ASSERT (gJsonRespBuf);

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiDxeIpmiTransportProtocolGuid, NULL, (VOID **)&mIpmiTransport))) {
    mIpmiTransport = NULL;
  }

  if (gOrvikHubData == NULL) {
    gOrvikHubData = GetPlatformHubData ();
  }
}

/**
  Frees the response buffer.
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

  Status = mMethodTable[Row].Handler (Request, &Length, gJsonRespBuf);
  if (EFI_ERROR (Status)) {
    OrvikLog (ORVIK_DIG, "[DIG] The call back for method %a return %r.\r\n", Method, Status);
    return Status;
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
  Status        = mMethodTable[Row].Handler (Request, &Length, gJsonRespBuf);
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

/**
  @retval FALSE  No BIOS update is pending (this build starts none).
**/
BOOLEAN
OrvikIsUpdatePending (
  VOID
  )
{
  return FALSE;
}

/** Deferred BIOS update: nothing is ever pending in this build. */
VOID
OrvikRunPendingUpdate (
  VOID
  )
{
}

/** Deferred BMC reset: nothing is ever pending in this build. */
VOID
OrvikRunPendingBmcReset (
  VOID
  )
{
}

/** Deferred HII dump: nothing is ever pending in this build. */
VOID
OrvikRunPendingHiiDump (
  VOID
  )
{
}
