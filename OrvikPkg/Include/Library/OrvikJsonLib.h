/** @file
  The agent's small JSON reader and indented printer. Strings have no escape
  sequences and numbers are unsigned decimal integers; nodes point into a
  private copy of the parsed text held by the document.
**/
#ifndef ORVIK_JSON_LIB_H_
#define ORVIK_JSON_LIB_H_

#include <Uefi.h>

#define JsonDocMagic  0xDEEDBEEF

typedef enum {
  JsonNumber = 0,
  JsonString = 1,
  JsonBool   = 2,
  JsonArray  = 3,
  JsonObject = 4,
  JsonNull   = 5
} JSON_TYPE;

typedef struct _JSON_NODE JSON_NODE;

struct _JSON_NODE {
  JSON_NODE  *Prev;
  JSON_NODE  *Next;
  JSON_NODE  *Child;
  UINT32     Type;        // JSON_TYPE
  union {
    UINT64   Number;
    CHAR8    *String;
    UINT32   Bool;
  } Value;
  CHAR8      *Key;        // member name inside an object, else NULL
};

typedef struct {
  UINT32  Magic;          // JsonDocMagic
  CHAR8   *Copy;          // private copy of the parsed text
} JSON_DOC_HEADER;

typedef struct {
  CONST CHAR8  *Key;
  VOID         *Target;
  UINT32       Size;
} JSON_FIELD_BINDING;

#define JSON_BINDING_COUNT  4

JSON_NODE *EFIAPI JsonDocCreate (VOID);
EFI_STATUS EFIAPI JsonParse (IN JSON_NODE *Root, IN CONST CHAR8 *Text);
EFI_STATUS EFIAPI JsonFree (IN JSON_NODE *Root);
JSON_NODE *EFIAPI JsonFindKey (IN JSON_NODE *First, IN UINT32 Type, IN CONST CHAR8 *Key);
EFI_STATUS EFIAPI JsonGetBool (IN JSON_NODE *First, IN CONST CHAR8 *Key, OUT BOOLEAN *Out);
CHAR8 *EFIAPI JsonGetString (IN JSON_NODE *First, IN CONST CHAR8 *Key);
EFI_STATUS EFIAPI JsonGetMethod (IN JSON_NODE *First, OUT CHAR8 Method[32]);
EFI_STATUS EFIAPI JsonBindFields (IN JSON_NODE *First, IN JSON_FIELD_BINDING Table[JSON_BINDING_COUNT]);
UINT32 EFIAPI JsonPrint (IN JSON_NODE *Node, IN UINT32 Level, IN UINT32 BufferSize, OUT CHAR8 *Buffer);
VOID EFIAPI OrvikJsonDump (IN CONST CHAR8 *Text);

#endif
