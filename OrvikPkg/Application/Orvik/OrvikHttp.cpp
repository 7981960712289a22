/** @file
  Orvik HTTP/1.0: request parsing, routing, file downloads, uploads and
  the response texts.
**/
#include "Orvik.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

#define ORVIK_HEADER_BUFFER_SIZE  256
#define ORVIK_ERROR_BUFFER_SIZE   512
#define ORVIK_DATE_BUFFER_SIZE    64

#define ORVIK_UPLOAD_DATA_MARK    "application/octet-stream\r\n\r\n"

//
// Every response carries the same Date value; no clock is read.
//
CONST CHAR8  *LinkApiDate = "Sat, 11 Feb 2017 19:26:41 GMT";

STATIC CONST CHAR8  mFileHeaderFormat[] =
  "HTTP/1.0 200 OK \r\nContent-Type: %a\r\n%aConnection: Close\r\nDate: %a\r\nContent-Length: %u\r\n\r\n";
STATIC CONST CHAR8  mJsonHeaderFormat[] =
  "HTTP/1.0 200 OK \r\nContent-Type: application/json\r\nConnection: Close\r\nDate: %a\r\nContent-Length: %u\r\n\r\n";
STATIC CONST CHAR8  mJsonTextFormat[] =
  "HTTP/1.0 200 OK \r\nContent-Type: application/json\r\nConnection: Close\r\nDate: %a\r\nContent-Length: %u\r\n\r\n%a\r\n\r\n";
STATIC CONST CHAR8  mErrorFormat[] =
  "HTTP/1.0 %u %a \r\nContent-Type: %a\r\nConnection: Close\r\nDate: %a\r\nContent-Length: 5\r\n\r\nERROR\r\n\r\n";

/**
  Formats the Date value into a 64-byte buffer.
**/
STATIC
VOID
OrvikFormatDate (
  OUT CHAR8  Date[ORVIK_DATE_BUFFER_SIZE]
  )
{
  AsciiSPrint (Date, ORVIK_DATE_BUFFER_SIZE, "%a", LinkApiDate);
}

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

/**
  Frees a request record with its header fields and JSON document (not
  the connection buffer).
**/
VOID
OrvikFreeHttpRequest (
  IN ORVIK_HTTP_REQUEST  *Request
  )
{
  UINTN  Index;

  if (Request == NULL) {
    return;
  }

  if (Request->Headers != NULL) {
    for (Index = 0; Index < Request->HeaderCount; Index++) {
      if (Request->Headers[Index].FieldName != NULL) {
        FreePool (Request->Headers[Index].FieldName);
      }

      if (Request->Headers[Index].FieldValue != NULL) {
        FreePool (Request->Headers[Index].FieldValue);
      }
    }

    FreePool (Request->Headers);
  }

  if (Request->Json != NULL) {
    JsonFree (Request->Json);
  }

  FreePool (Request);
}

/**
  Reads the request line as the parser does: it runs to the first "HTTP/";
  the method is the first of "GET ", "POST ", "PUT ", "HEAD " found before
  it and the target follows the method token.

  @param[in]  Text    NUL-terminated text; written to temporarily and
                      restored.
  @param[out] Method  EFI_HTTP_METHOD of the token.
  @param[out] Url     The target with its query, trailing spaces removed.
  @param[out] Http    Where "HTTP/" starts.

  @retval EFI_SUCCESS           Method, Url and Http are set.
  @retval EFI_NOT_FOUND         No "HTTP/" in Text.
  @retval EFI_UNSUPPORTED       No method token before it.
  @retval EFI_BUFFER_TOO_SMALL  The target has ORVIK_URL_SIZE characters or
                                more.
**/
EFI_STATUS
OrvikHttpRequestLine (
  IN  CHAR8   *Text,
  OUT UINT32  *Method,
  OUT CHAR8   Url[ORVIK_URL_SIZE],
  OUT CHAR8   **Http
  )
{
  STATIC CONST struct {
    CONST CHAR8  *Token;
    UINT32       Method;
  }  MethodTokens[] = {
    { "GET ",  HttpMethodGet  },
    { "POST ", HttpMethodPost },
    { "PUT ",  HttpMethodPut  },
    { "HEAD ", HttpMethodHead },
  };

  CHAR8  *Version;
  CHAR8  *UrlStart;
  UINTN  UrlLength;
  UINTN  Index;

  Version = AsciiStrStr (Text, "HTTP/");
  if (Version == NULL) {
    return EFI_NOT_FOUND;
  }

  *Http    = Version;
  *Version = 0;
  UrlStart = NULL;
  for (Index = 0; Index < ARRAY_SIZE (MethodTokens); Index++) {
    UrlStart = AsciiStrStr (Text, MethodTokens[Index].Token);
    if (UrlStart != NULL) {
      *Method   = MethodTokens[Index].Method;
      UrlStart += AsciiStrLen (MethodTokens[Index].Token);
      break;
    }
  }

  *Version = 'H';
  if (UrlStart == NULL) {
    return EFI_UNSUPPORTED;
  }

  UrlLength = (UINTN)(Version - UrlStart);
  if (UrlLength >= ORVIK_URL_SIZE) {
    //
    // The record holds 511 characters; a longer target is refused like any
    // other request that cannot be read, rather than cut to another name.
    //
    return EFI_BUFFER_TOO_SMALL;
  }

  CopyMem (Url, UrlStart, UrlLength);
  Url[UrlLength] = 0;
  while ((UrlLength > 0) && (Url[UrlLength - 1] == ' ')) {
    Url[--UrlLength] = 0;
  }

  return EFI_SUCCESS;
}

/**
  Builds a request record from the received text.

  The request line runs to the first "HTTP/"; its method is the first of
  "GET ", "POST ", "PUT ", "HEAD " found in it and the target follows the
  method. The header block needs at least one field line. A body of a
  "orvik/json" request is parsed as JSON.

  @param[in] Text  NUL-terminated text of one request; written to
                   temporarily and restored.

  @return The record, or NULL when the text is no acceptable request.
**/
ORVIK_HTTP_REQUEST *
OrvikParseHttpRequest (
  IN CHAR8  *Text
  )
{
  EFI_STATUS          Status;
  CHAR8               *Http;
  CHAR8               *LineEnd;
  CHAR8               *HeaderStart;
  CHAR8               *HeaderEnd;
  CHAR8               *QueryMark;
  CHAR8               Url[ORVIK_URL_SIZE];
  UINTN               Index;
  UINT32              Method;
  ORVIK_HTTP_REQUEST  *Request;

  OrvikLog (ORVIK_TCE, "[TCE] OrvikParseHttpRequest start ...\r\n");
  if (Text == NULL) {
    return NULL;
  }

  Method = 0;
  Http   = NULL;
  Status = OrvikHttpRequestLine (Text, &Method, Url, &Http);
  if (Status == EFI_NOT_FOUND) {
    OrvikLog (ORVIK_DIG, "[DIG] Invalid http request url <%a>\r\n", Text);
    return NULL;
  }

  if (Status == EFI_UNSUPPORTED) {
    OrvikLog (ORVIK_DIG, "[DIG] Invalid http request method\r\n");
    return NULL;
  }

  if (Status == EFI_BUFFER_TOO_SMALL) {
    OrvikLog (ORVIK_DIG, "[DIG] Http request url too long %u\r\n", (UINT32)(Http - Text));
    return NULL;
  }

  OrvikLog (ORVIK_TCE, "[TCE] Raw URL: <%a>\r\n", Url);

  QueryMark = AsciiStrStr (Url, "?");
  if (QueryMark != NULL) {
    *QueryMark = 0;
  }

  //
  // Header block: from after the request line to the empty line.
  //
  LineEnd = AsciiStrStr (Http, "\r\n");
  HeaderEnd = (LineEnd != NULL) ? AsciiStrStr (LineEnd + 2, "\r\n\r\n") : NULL;
  if ((LineEnd == NULL) || (HeaderEnd == NULL)) {
    OrvikLog (ORVIK_DIG, "[DIG] Invalid http request head\r\n");
    return NULL;
  }

  HeaderStart = LineEnd + 2;

  Request = (ORVIK_HTTP_REQUEST *)AllocateZeroPool (sizeof (ORVIK_HTTP_REQUEST));
  if (Request == NULL) {
    OrvikLog (ORVIK_DIG, "[DIG] Failed to allocate http request\r\n");
    return NULL;
  }

  Request->Raw    = Text;
  Request->Method = Method;
  AsciiStrCpyS (Request->Url, ORVIK_URL_SIZE, Url);
  if ((QueryMark != NULL) && (AsciiStrLen (QueryMark + 1) < ORVIK_URL_SIZE)) {
    AsciiStrCpyS (Request->Query, ORVIK_URL_SIZE, QueryMark + 1);
  }

  //
  // The block goes to Parse with its empty line: the HTTP utilities read
  // the fields up to the CR LF CR LF and refuse a block without it.
  //
  Status = gOrvikHttpUtil->Parse (
                             gOrvikHttpUtil,
                             HeaderStart,
                             (UINTN)(HeaderEnd + 4 - HeaderStart),
                             &Request->Headers,
                             &Request->HeaderCount
                             );
  if (EFI_ERROR (Status)) {
    OrvikLog (ORVIK_DIG, "[DIG] Failed to parse http request %r\r\n", Status);
    Request->Headers     = NULL;
    Request->HeaderCount = 0;
    OrvikFreeHttpRequest (Request);
    return NULL;
  }

  //
  // Only the first Accept-Encoding field counts.
  //
  for (Index = 0; Index < Request->HeaderCount; Index++) {
    if ((Request->Headers[Index].FieldName != NULL) &&
        (AsciiStrStr (Request->Headers[Index].FieldName, "Accept-Encoding") != NULL))
    {
      Request->AcceptGzip = (BOOLEAN)((Request->Headers[Index].FieldValue != NULL) &&
                                      (AsciiStrStr (Request->Headers[Index].FieldValue, "gzip") != NULL));
      break;
    }
  }

  if (AsciiStrStr (Request->Url, "orvik/json") != NULL) {
    OrvikLog (ORVIK_TCE, "[TCE] OrvikParseHttpRequest orvik/json ...\r\n");
    Request->Json = JsonDocCreate ();
    if (Request->Json != NULL) {
      Status = JsonParse (Request->Json, HeaderEnd + 4);
      if (EFI_ERROR (Status)) {
        OrvikLog (ORVIK_DIG, "[DIG] Failed to parse json\r\n");
        OrvikFreeHttpRequest (Request);
        return NULL;
      }
    }
  } else if (AsciiStrStr (Request->Url, "upload/") != NULL) {
    Request->IsUpload = TRUE;
  }

  OrvikLog (ORVIK_TCE, "[TCE] szURL=<%a>\r\n", Request->Url);
  return Request;
}

// ---------------------------------------------------------------------------
// Responses
// ---------------------------------------------------------------------------

/**
  Sends the error response: status line with Status and Reason, the
  announced 5 body bytes and the 9 bytes "ERROR\r\n\r\n".
**/
STATIC
EFI_STATUS
OrvikSendError (
  IN ORVIK_HTTP_REQUEST  *Request,
  IN UINT32              HttpStatus,
  IN CONST CHAR8         *Reason
  )
{
  CHAR8  Text[ORVIK_ERROR_BUFFER_SIZE];
  CHAR8  Date[ORVIK_DATE_BUFFER_SIZE];
  UINTN  Length;

  OrvikFormatDate (Date);
  Length = AsciiSPrint (Text, sizeof (Text), mErrorFormat, HttpStatus, Reason, "text/html", Date);
  return OrvikTcpIoSend (Request->Connection, Text, Length, NULL, 0);
}

/**
  Sends a JSON text as one fragment. The header announces the text's
  length; "\r\n\r\n" follows the text.
**/
STATIC
EFI_STATUS
OrvikSendJsonText (
  IN ORVIK_HTTP_REQUEST  *Request,
  IN CONST CHAR8         *Body
  )
{
  CHAR8       Small[ORVIK_ERROR_BUFFER_SIZE];
  CHAR8       Date[ORVIK_DATE_BUFFER_SIZE];
  CHAR8       *Text;
  UINTN       Size;
  UINTN       Length;
  UINTN       BodyLength;
  EFI_STATUS  Status;

  BodyLength = AsciiStrLen (Body);
  Size       = BodyLength + 256;
  Text       = Small;
  if (Size > sizeof (Small)) {
    Text = (CHAR8 *)AllocatePool (Size);
    if (Text == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else {
    Size = sizeof (Small);
  }

  OrvikFormatDate (Date);
  Length = AsciiSPrint (Text, Size, mJsonTextFormat, Date, (UINT32)BodyLength, Body);
  Status = OrvikTcpIoSend (Request->Connection, Text, Length, NULL, 0);
  if (Text != Small) {
    FreePool (Text);
  }

  return Status;
}

/**
  Sends a JSON method result: the JSON header and Length bytes of Body as
  two fragments.
**/
EFI_STATUS
OrvikSendJsonResult (
  IN ORVIK_HTTP_REQUEST  *Request,
  IN CONST CHAR8         *Body,
  IN UINTN               Length
  )
{
  CHAR8  Header[ORVIK_HEADER_BUFFER_SIZE];
  CHAR8  Date[ORVIK_DATE_BUFFER_SIZE];
  UINTN  HeaderLength;

  OrvikFormatDate (Date);
  HeaderLength = AsciiSPrint (Header, sizeof (Header), mJsonHeaderFormat, Date, (UINT32)Length);
  return OrvikTcpIoSend (Request->Connection, Header, HeaderLength, Body, Length);
}

// ---------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------

/**
  Sends a file of the file store ("index.html" for an empty target or
  "/"), the gzip copy when the client accepts it.

  @retval EFI_SUCCESS    Sent (a transmit error is not reported).
  @retval EFI_NOT_READY  A BIOS update is pending.
  @retval EFI_NOT_FOUND  No such file, or it has no data.
**/
EFI_STATUS
OrvikLinkApiProc (
  IN ORVIK_HTTP_REQUEST  *Request
  )
{
  CONST CHAR8       *Name;
  ORVIK_FILE_ENTRY  *File;
  CONST UINT8       *Body;
  UINT64            Length;
  CONST CHAR8       *Encoding;
  CHAR8             Header[ORVIK_HEADER_BUFFER_SIZE];
  CHAR8             Date[ORVIK_DATE_BUFFER_SIZE];
  UINTN             HeaderLength;

  if (OrvikIsUpdatePending ()) {
    return EFI_NOT_READY;
  }

  //
  // Leading '/' characters are no part of a stored name; a target of only
  // those ("", "/", "//") names the start page.
  //
  Name = Request->Url;
  while (*Name == '/') {
    Name++;
  }

  if (Name[0] == 0) {
    Name = "index.html";
  }

  File = (gOrvikFileList != NULL) ? OrvikFileFind (Name) : NULL;
  if ((File == NULL) || (File->Data == NULL)) {
    OrvikLog (ORVIK_TCE, "[TCE] File Not Found <%a>\r\n", Request->Url);
    return EFI_NOT_FOUND;
  }

  Body     = File->Data;
  Length   = File->Size;
  Encoding = "";
  if (Request->AcceptGzip && File->HasGzip && (File->GzipData != NULL)) {
    Body     = File->GzipData;
    Length   = File->GzipSize;
    Encoding = "Content-Encoding: gzip\r\n";
  }

  OrvikFormatDate (Date);
  HeaderLength = AsciiSPrint (
                   Header,
                   sizeof (Header),
                   mFileHeaderFormat,
                   OrvikGetContentType (File->Suffix),
                   Encoding,
                   Date,
                   (UINT32)Length
                   );
  OrvikTcpIoSend (Request->Connection, Header, HeaderLength, Body, (UINTN)Length);
  return EFI_SUCCESS;
}

/**
  Stores an uploaded file: the URL names it after "/upload/", the query
  gives its size after "size=", and its bytes follow the file part's
  "application/octet-stream" header. Bytes that came with the request are
  copied, the rest is received straight into a new buffer. Only a complete
  upload enters the store, replacing a file of that name in one step; a
  failed one leaves the store as it was.

  On return RecvLength tells how many bytes of the connection buffer the
  upload used (its head and the file bytes taken from it); bytes after
  them belong to the next request.

  @retval EFI_SUCCESS            Answered with a JSON result.
  @retval EFI_NOT_READY          A BIOS update is pending.
  @retval EFI_INVALID_PARAMETER  No "/upload/" name, no "size=", no file
                                 part in the received text, or a name the
                                 store cannot hold.
  @retval EFI_OUT_OF_RESOURCES   The file store is full, the size is over
                                 ORVIK_FILE_MAX_SIZE or no memory for the
                                 file.
**/
EFI_STATUS
OrvikUploadProc (
  IN ORVIK_HTTP_REQUEST  *Request
  )
{
  EFI_STATUS   Status;
  CHAR8        *UploadMark;
  CHAR8        *SizeMark;
  CONST CHAR8  *Name;
  CONST UINT8  *Data;
  CONST UINT8  *End;
  UINTN        Size;
  UINTN        PartSize;
  UINTN        Copied;
  UINTN        Received;
  UINTN        MarkLength;
  UINT8        *Buffer;
  CONST CHAR8  *Digit;

  if (OrvikIsUpdatePending ()) {
    return EFI_NOT_READY;
  }

  UploadMark = AsciiStrStr (Request->Url, "/upload/");
  SizeMark   = AsciiStrStr (Request->Query, "size=");
  if ((UploadMark == NULL) || (SizeMark == NULL)) {
    OrvikLog (ORVIK_DIG, "[DIG] Invalid upload url %p %p\r\n", UploadMark, SizeMark);
    return EFI_INVALID_PARAMETER;
  }

  Size = 0;
  for (Digit = SizeMark + 5; (*Digit >= '0') && (*Digit <= '9'); Digit++) {
    if (Size > (MAX_UINTN - 9) / 10) {
      //
      // Too large for any buffer: refused below.
      //
      Size = MAX_UINTN;
      break;
    }

    Size = Size * 10 + (UINTN)(*Digit - '0');
  }

  Name = UploadMark + 8;

  //
  // The file data starts after the file part's header.
  //
  End        = (CONST UINT8 *)Request->RecvBuffer + Request->RecvLength;
  Data       = NULL;
  MarkLength = AsciiStrLen (ORVIK_UPLOAD_DATA_MARK);
  for (CONST UINT8 *Pos = (CONST UINT8 *)Request->RecvBuffer; Pos + MarkLength <= End; Pos++) {
    if (CompareMem (Pos, ORVIK_UPLOAD_DATA_MARK, MarkLength) == 0) {
      Data = Pos + MarkLength;
      break;
    }
  }

  if (Data == NULL) {
    OrvikLog (ORVIK_DIG, "[DIG] Invalid upload data\r\n");
    return EFI_INVALID_PARAMETER;
  }

  PartSize            = (UINTN)(End - Data);
  Copied              = (PartSize < Size) ? PartSize : Size;
  Request->RecvLength = (UINTN)(Data - (CONST UINT8 *)Request->RecvBuffer) + Copied;

  Status = OrvikFileCheckPut (Name);
  if (EFI_ERROR (Status)) {
    OrvikLog (ORVIK_DIG, "[DIG] Failed to add upload file %r\r\n", Status);
    return (Status == EFI_INVALID_PARAMETER) ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }

  OrvikLog (ORVIK_TCE, "[TCE] OrvikUploadProc %a size:%u PartSize:%u\r\n", Name, (UINT32)Size, (UINT32)PartSize);

  if (Size > ORVIK_FILE_MAX_SIZE) {
    OrvikLog (ORVIK_DIG, "[DIG] Upload size %lu is too large\r\n", (UINT64)Size);
    return EFI_OUT_OF_RESOURCES;
  }

  //
  // One byte for an empty file, so every stored file has data.
  //
  Buffer = (UINT8 *)AllocatePool ((Size == 0) ? 1 : Size);
  if (Buffer == NULL) {
    OrvikLog (ORVIK_DIG, "[DIG] No memory for upload file %a\r\n", Name);
    return EFI_OUT_OF_RESOURCES;
  }

  CopyMem (Buffer, Data, Copied);

  Status = EFI_SUCCESS;
  if (Copied < Size) {
    Received = 0;
    Status   = KroTcpIoReceiveFile (Request->Connection, Size - Copied, Buffer + Copied, &Received);
    if (!EFI_ERROR (Status) && (Received != Size - Copied)) {
      //
      // The stop key ended the receive: the file is incomplete.
      //
      Status = EFI_ABORTED;
    }

    if (EFI_ERROR (Status)) {
      OrvikLog (ORVIK_DIG, "[DIG] KroTcpIoReceiveFile %r\r\n", Status);
    }
  }

  if (!EFI_ERROR (Status)) {
    Status = OrvikFilePut (Name, Buffer, Size);
  }

  if (EFI_ERROR (Status)) {
    FreePool (Buffer);
    OrvikSendJsonText (Request, "{ \"result\" : \"failed\" }");
    return EFI_SUCCESS;
  }

  OrvikSendJsonText (Request, "{ \"result\" : \"success\" }");
  return EFI_SUCCESS;
}

/**
  Routes a request to the JSON methods, the upload or the file download,
  and answers a failed handler with the error response.

  @retval EFI_SUCCESS  Always; failures are answered on the wire.
**/
EFI_STATUS
OrvikProcRequest (
  IN ORVIK_HTTP_REQUEST  *Request
  )
{
  EFI_STATUS  Status;

  if (Request->Json != NULL) {
    OrvikLog (ORVIK_TCE, "[TCE] OrvikJsonApiProc start ...\r\n");
    Status = OrvikJsonApiProc (Request);
  } else if (Request->IsUpload) {
    OrvikLog (ORVIK_TCE, "[TCE] OrvikUploadProc start ...\r\n");
    Status = OrvikUploadProc (Request);
  } else {
    OrvikLog (ORVIK_TCE, "[TCE] OrvikLinkApiProc start ...\r\n");
    Status = OrvikLinkApiProc (Request);
  }

  if (EFI_ERROR (Status)) {
    if (Status == EFI_NOT_FOUND) {
      OrvikSendError (Request, 404, "DOCUMENT NOT FOUND");
    } else {
      OrvikSendError (Request, 500, "Internal Error");
    }
  }

  OrvikLog (ORVIK_TCE, "[TCE] OrvikProcRequest finished ...\r\n");
  return EFI_SUCCESS;
}
