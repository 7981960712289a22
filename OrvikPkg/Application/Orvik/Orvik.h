/** @file
  Declarations shared by the sources of the Orvik diagnostic agent:
  start-up and menus, TCP connection layer, HTTP, file store, content types,
  JSON methods and the VGA hand-over menus.
**/
#ifndef ORVIK_H_
#define ORVIK_H_

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Protocol/Http.h>
#include <Protocol/HttpUtilities.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/SimpleTextInEx.h>
#include <Library/TcpIoLib.h>
#include <Library/OrvikJsonLib.h>
#include <Library/OrvikStrLib.h>
#include <OrvikConsole.h>
#include <PlatformHub.h>

// ---------------------------------------------------------------------------
// Start-up, configuration and service state (OrvikMain.cpp)
// ---------------------------------------------------------------------------

#define ORVIK_CONTROL_VARIABLE_NAME  u"OrvikControl"
#define ORVIK_CONTROL_VARIABLE_GUID \
  { 0x3f34b3e9, 0x6ae5, 0x4272, { 0x93, 0xbd, 0xaa, 0x43, 0xe9, 0xe2, 0x04, 0xa4 } }

#pragma pack(push, 1)
typedef struct {
  UINT8   MacAddress[6];
  UINT32  IpAddress;      // a.b.c.d = (a << 24) | (b << 16) | (c << 8) | d
  UINT32  SubnetMask;
  UINT32  Gateway;        // 0 = none
  UINT8   Reserved[14];
} ORVIK_CONTROL_DATA;
#pragma pack(pop)

typedef struct {
  LIST_ENTRY                      Link;
  EFI_HANDLE                      Handle;   // carries the IPv4 service binding
  EFI_IP4_CONFIG2_INTERFACE_INFO  *Info;    // pool copy owned by the entry
} ORVIK_NIC_ENTRY;

extern EFI_HANDLE                   gOrvikImageHandle;
extern volatile BOOLEAN             gOrvikStop;
extern EFI_HTTP_UTILITIES_PROTOCOL  *gOrvikHttpUtil;
extern PLATFORM_HUB_DATA            *gOrvikHubData;
extern ORVIK_CONTROL_DATA           gOrvikConfig;

extern LIST_ENTRY                   gOrvikNicList;
extern ORVIK_NIC_ENTRY              *gOrvikSelectedNic;

UINT32  OrvikStrToIp (IN CONST CHAR8 *Text);
VOID    OrvikIpToStr (IN UINT32 Ip, OUT CHAR8 Text[32]);
BOOLEAN OrvikIsValidMask (IN UINT32 Mask);

/** Media state of an interface; a failed detection keeps *MediaPresent. */
EFI_STATUS OrvikDetectMedia (IN ORVIK_NIC_ENTRY *Nic, IN OUT BOOLEAN *MediaPresent);
/** Saves the configuration, listens on port 80 and serves until Alt+Q. */
VOID       OrvikStartService (VOID);

// ---------------------------------------------------------------------------
// Console menus (OrvikMenu.cpp)
// ---------------------------------------------------------------------------

/** Takes over the stored configuration, then runs the menu until item 0. */
VOID OrvikMainMenu (VOID);

// ---------------------------------------------------------------------------
// File store (OrvikFileStore.cpp)
// ---------------------------------------------------------------------------

#define ORVIK_FILE_LIST_MAX   4096
#define ORVIK_FILE_NAME_SIZE  256
#define ORVIK_FILE_SUFFIX_SIZE  8
//
// Longest file the store takes: a file is served with its length in a
// 32-bit Content-Length, so a larger upload is refused before anything is
// allocated for it.
//
#define ORVIK_FILE_MAX_SIZE   MAX_UINT32

#define ORVIK_WEB_ARCHIVE_FILE_GUID \
  { 0x544a6b22, 0xb9b2, 0x4143, { 0xa9, 0x21, 0x5d, 0x53, 0x08, 0x98, 0x19, 0xcc } }

typedef struct {
  UINT64   Size;
  UINT8    *Data;
  BOOLEAN  Static;      // Data is held in place, never freed by the store
  BOOLEAN  HasGzip;
  UINT8    *GzipData;   // owned by the entry
  UINT64   GzipSize;
  CHAR8    Name[ORVIK_FILE_NAME_SIZE];
  CHAR8    Suffix[ORVIK_FILE_SUFFIX_SIZE];
} ORVIK_FILE_ENTRY;

extern ORVIK_FILE_ENTRY  *gOrvikFileList;
extern UINTN             gOrvikFileCount;

ORVIK_FILE_ENTRY *OrvikFileFind (IN CONST CHAR8 *Name);
EFI_STATUS        OrvikFileAdd (IN CONST CHAR8 *Name, OUT ORVIK_FILE_ENTRY **Entry);
VOID              OrvikFileRemove (IN CONST CHAR8 *Name);
EFI_STATUS        OrvikFileCheckPut (IN CONST CHAR8 *Name);
/** Stores (or replaces in one step) a whole file; Data becomes the store's. */
EFI_STATUS        OrvikFilePut (IN CONST CHAR8 *Name, IN UINT8 *Data, IN UINT64 Size);
VOID              OrvikFileRelease (IN ORVIK_FILE_ENTRY *Entry);
VOID              OrvikExtraceTarFile (IN UINT8 *Archive, IN UINTN Length);
/** Start-up build: web archive, debug log, Redfish texts, early logo. */
VOID              OrvikFileStoreBuild (VOID);
/** Releases every entry and the list. */
VOID              OrvikFileStoreFree (VOID);

// ---------------------------------------------------------------------------
// Content types (OrvikContentType.cpp)
// ---------------------------------------------------------------------------

/** Sorts the content-type table once at start-up. */
VOID         OrvikContentTypeSort (VOID);
/** Media type for a file-name suffix; "application/octet-stream" if unknown. */
CONST CHAR8 *OrvikGetContentType (IN CONST CHAR8 *pPostfix);

// ---------------------------------------------------------------------------
// HTTP (OrvikHttp.cpp)
// ---------------------------------------------------------------------------

#define ORVIK_URL_SIZE  512

typedef struct {
  TCP_IO           *Connection;
  CHAR8            *Raw;
  UINT32           Method;        // EFI_HTTP_METHOD
  CHAR8            Url[ORVIK_URL_SIZE];
  CHAR8            Query[ORVIK_URL_SIZE];
  UINTN            HeaderCount;
  EFI_HTTP_HEADER  *Headers;
  BOOLEAN          AcceptGzip;
  BOOLEAN          IsUpload;
  CHAR8            *RecvBuffer;
  UINTN            RecvLength;
  JSON_NODE        *Json;
} ORVIK_HTTP_REQUEST;

extern CONST CHAR8  *LinkApiDate;

/** Method and target (with query) of the request line; Text is restored. */
EFI_STATUS          OrvikHttpRequestLine (IN CHAR8 *Text, OUT UINT32 *Method, OUT CHAR8 Url[ORVIK_URL_SIZE],
                                          OUT CHAR8 **Http);
ORVIK_HTTP_REQUEST *OrvikParseHttpRequest (IN CHAR8 *Text);
VOID                OrvikFreeHttpRequest (IN ORVIK_HTTP_REQUEST *Request);
EFI_STATUS          OrvikProcRequest (IN ORVIK_HTTP_REQUEST *Request);
EFI_STATUS          OrvikUploadProc (IN ORVIK_HTTP_REQUEST *Request);
EFI_STATUS          OrvikLinkApiProc (IN ORVIK_HTTP_REQUEST *Request);
/** Sends the JSON method header and Length bytes of Body as two fragments. */
EFI_STATUS          OrvikSendJsonResult (IN ORVIK_HTTP_REQUEST *Request, IN CONST CHAR8 *Body, IN UINTN Length);

// ---------------------------------------------------------------------------
// TCP connection layer (OrvikTcpIo.cpp)
// ---------------------------------------------------------------------------

#define ORVIK_RECV_BUFFER_SIZE  65600
#define ORVIK_RECV_MAX          65536

EFI_STATUS KroTcpIoAccept (IN TCP_IO *TcpIo);
/** Serves the accepted connection until it ends or the stop flag is set. */
EFI_STATUS OrvikServeConnection (IN TCP_IO *TcpIo);
EFI_STATUS KroTcpIoReceiveFile (IN TCP_IO *TcpIo, IN UINTN Size, IN UINT8 *Buffer, OUT UINTN *Received);
VOID       KroTcpIoClose (IN TCP_IO *TcpIo);
/** Sends one fragment (Body NULL) or two fragments on the connection. */
EFI_STATUS OrvikTcpIoSend (IN TCP_IO *TcpIo, IN CONST VOID *Head, IN UINTN HeadLength,
                           IN CONST VOID *Body OPTIONAL, IN UINTN BodyLength);

// ---------------------------------------------------------------------------
// JSON methods and deferred jobs (OrvikApi.cpp)
// ---------------------------------------------------------------------------

#define ORVIK_JSON_RESP_BUF_SIZE  0x800000

extern CHAR8  *gJsonRespBuf;
/// The firmware core's flash protocol (AMI_AFU_PROTOCOL), NULL when absent.
extern VOID   *gOrvikAfuProtocol;

/**
  A JSON method: writes its whole answer to pBuffer (gJsonRespBuf) and
  stores its length in *pBufferSize (the buffer size on entry).
**/
typedef EFI_STATUS (*ORVIK_METHOD_HANDLER)(
  IN     ORVIK_HTTP_REQUEST  *pHttpReqest,
  IN OUT UINTN               *pBufferSize,
  OUT    CHAR8               *pBuffer
  );

/** Sorts the method table, allocates gJsonRespBuf, finds the IPMI transport. */
VOID       OrvikApiInit (VOID);
VOID       OrvikApiFree (VOID);
EFI_STATUS OrvikJsonApiProc (IN ORVIK_HTTP_REQUEST *Request);
/** Runs a method typed on the console and prints its result. */
VOID       OrvikJsonConsoleDispatch (IN JSON_NODE *Json);
/** Prints every method name in table order ("\r\n%a" each). */
VOID       OrvikPrintMethodNames (VOID);
VOID       OrvikRunPendingBmcReset (VOID);

// ---------------------------------------------------------------------------
// HII form dump (OrvikHiiDump.cpp)
// ---------------------------------------------------------------------------

/** Allocates the variable-store table and clears the request. */
EFI_STATUS KroHiiDumpInit (VOID);
VOID       KroHiiDumpFree (VOID);
/**
  Records a dump request unless "HiiDump.txt" exists and Force is FALSE.
  @return TRUE when the dump was requested.
**/
BOOLEAN    KroHiiDumpRequest (IN BOOLEAN Force);
/** Makes the requested dump and stores it as "HiiDump.txt" (accept loop). */
VOID       OrvikRunPendingHiiDump (VOID);
/** Dumps every HII database into Text (32 MiB); *Length is its length. */
EFI_STATUS KroDumpAllHiiEvent (IN OUT CHAR8 *Text, IN OUT UINTN *Length);

// ---------------------------------------------------------------------------
// BIOS update (OrvikBiosUpdate.cpp)
// ---------------------------------------------------------------------------

/** Clears the update state and allocates the update log. */
EFI_STATUS OrvikUpdateInit (VOID);
VOID       OrvikUpdateFree (VOID);
BOOLEAN    OrvikIsUpdatePending (VOID);
/** Flashes the pending image, if any (the accept loop calls it). */
VOID       OrvikRunPendingUpdate (VOID);
EFI_STATUS OrvikStartBiosUpdate (IN ORVIK_HTTP_REQUEST *pHttpReqest, IN OUT UINTN *pBufferSize, OUT CHAR8 *pBuffer);
EFI_STATUS OrvikGetUpdateProgress (IN ORVIK_HTTP_REQUEST *pHttpReqest, IN OUT UINTN *pBufferSize, OUT CHAR8 *pBuffer);

// ---------------------------------------------------------------------------
// VGA hand-over menus (OrvikVgaMenu.cpp)
// ---------------------------------------------------------------------------

VOID VgaDiagMenu (VOID);
VOID VgaDebugMenu (VOID);
VOID VgaFastBootMenu (VOID);
VOID OrvikChannelSelfTest (VOID);

#endif
