/** @file
  The agent's JSON reader and indented printer.

  A document is one pool block: a JSON_DOC_HEADER followed by the root node.
  JsonParse keeps a private copy of the parsed text in the header; every
  string value and key points into that copy, whose closing quotes are
  overwritten by NUL. The reader knows no escape sequences and only
  unsigned decimal numbers.
**/
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/OrvikJsonLib.h>
#include <Library/OrvikStrLib.h>
#include <OrvikConsole.h>

#define JSON_INDENT_SIZE    128
#define JSON_INDENT_UNIT    4
#define JSON_NUMBER_TEXT    32
#define JSON_METHOD_SIZE    32
#define JSON_METHOD_KEY     "method"

///
/// State of one parse: the scanned text and its private copy.
///
typedef struct {
  CONST CHAR8  *Text;
  CHAR8        *Copy;
  UINTN        Depth;   // arrays and objects open at the current position
} JSON_PARSER;

///
/// Deepest nesting of arrays and objects accepted. Parsing, printing and
/// freeing recurse once per level; a request body is up to 64 KiB, so
/// without a bound a body of nested brackets would run the stack out.
///
#define JSON_MAX_DEPTH  128

/// Indentation text of the print in progress.
STATIC CHAR8  mJsonIndent[JSON_INDENT_SIZE];

STATIC
BOOLEAN
JsonParseValue (
  IN     JSON_PARSER  *Parser,
  IN OUT CONST CHAR8  **Position,
  IN     JSON_NODE    *Node
  );

/**
  Returns the document header in front of a root node.

  @param[in] Root  Root node returned by JsonDocCreate.

  @return The header of the document.
**/
STATIC
JSON_DOC_HEADER *
JsonDocHeader (
  IN JSON_NODE  *Root
  )
{
  return ((JSON_DOC_HEADER *)Root) - 1;
}

/**
  Skips the characters 0x01 to 0x20.

  @param[in] Position  Current position.

  @return The first character that is not whitespace (possibly the NUL).
**/
STATIC
CONST CHAR8 *
JsonSkipSpace (
  IN CONST CHAR8  *Position
  )
{
  while ((*Position != '\0') && ((UINT8)*Position <= 0x20)) {
    Position++;
  }

  return Position;
}

/**
  Allocates the document: a zero-filled block holding the header and the
  root node.

  @return The root node, or NULL when the allocation fails.
**/
JSON_NODE *
EFIAPI
JsonDocCreate (
  VOID
  )
{
  JSON_DOC_HEADER  *Header;

  Header = (JSON_DOC_HEADER *)AllocateZeroPool (sizeof (JSON_DOC_HEADER) + sizeof (JSON_NODE));
  if (Header == NULL) {
    return NULL;
  }

  Header->Magic = JsonDocMagic;
  return (JSON_NODE *)(Header + 1);
}

/**
  Parses a string at Position ('"') into Node: the value points into the
  private copy, whose closing quote becomes NUL.

  @retval TRUE   *Position is after the closing quote.
  @retval FALSE  No opening or closing quote; *Position is unchanged.
**/
STATIC
BOOLEAN
JsonParseString (
  IN     JSON_PARSER  *Parser,
  IN OUT CONST CHAR8  **Position,
  IN     JSON_NODE    *Node
  )
{
  CONST CHAR8  *Start;
  CONST CHAR8  *End;

  Start = *Position;
  if (*Start != '"') {
    OrvikLog (ORVIK_DIG, "[DIG] Invalid string %a.\r\n", Start);
    return FALSE;
  }

  End = Start + 1;
  while ((*End != '"') && (*End != '\0')) {
    End++;
  }

  if (*End != '"') {
    OrvikLog (ORVIK_DIG, "[DIG] Invalid string %a.\r\n", Start);
    return FALSE;
  }

  Node->Type                          = JsonString;
  Node->Value.String                  = Parser->Copy + (Start + 1 - Parser->Text);
  Parser->Copy[End - Parser->Text]    = '\0';
  *Position                           = End + 1;
  return TRUE;
}

/**
  Parses an unsigned decimal number at Position into Node.

  @retval TRUE   *Position is after the digits.
  @retval FALSE  No digit was consumed.
**/
STATIC
BOOLEAN
JsonParseNumber (
  IN OUT CONST CHAR8  **Position,
  IN     JSON_NODE    *Node
  )
{
  UINTN  Value;
  CHAR8  *End;

  Value = 0;
  End   = (CHAR8 *)*Position;
  AsciiStrDecimalToUintnS (*Position, &End, &Value);
  if (End == *Position) {
    OrvikLog (ORVIK_DIG, "[DIG] Failed to parse json number %a.\r\n", *Position);
    return FALSE;
  }

  Node->Type         = JsonNumber;
  Node->Value.Number = Value;
  *Position          = End;
  return TRUE;
}

/**
  Allocates a zero-filled node.

  @return The node, or NULL (logged) when the allocation fails.
**/
STATIC
JSON_NODE *
JsonNewNode (
  VOID
  )
{
  JSON_NODE  *Node;

  Node = (JSON_NODE *)AllocateZeroPool (sizeof (JSON_NODE));
  if (Node == NULL) {
    OrvikLog (ORVIK_DIG, "[DIG] Failed to alloc memory for json.\r\n");
  }

  return Node;
}

/**
  Parses an array at Position ('[') into Node.

  @retval TRUE   *Position is after the closing bracket.
  @retval FALSE  Parse failure; *Position is where it stopped.
**/
STATIC
BOOLEAN
JsonParseArray (
  IN     JSON_PARSER  *Parser,
  IN OUT CONST CHAR8  **Position,
  IN     JSON_NODE    *Node
  )
{
  CONST CHAR8  *P;
  JSON_NODE    *Last;
  JSON_NODE    *Item;

  Node->Type = JsonArray;
  P          = *Position;
  ASSERT (*P == '[');
  P = JsonSkipSpace (P + 1);
  if (*P == ']') {
    *Position = P + 1;
    return TRUE;
  }

  Item = JsonNewNode ();
  if (Item == NULL) {
    *Position = P;
    return FALSE;
  }

  Node->Child = Item;
  if (!JsonParseValue (Parser, &P, Item)) {
    OrvikLog (ORVIK_DIG, "[DIG] Failed to parse array child.\r\n");
    *Position = P;
    return FALSE;
  }

  Last = Item;
  for ( ; ;) {
    P = JsonSkipSpace (P);
    if (*P == ']') {
      *Position = P + 1;
      return TRUE;
    }

    if (*P != ',') {
      *Position = P;
      return FALSE;
    }

    Item = JsonNewNode ();
    if (Item == NULL) {
      *Position = P;
      return FALSE;
    }

    Last->Next = Item;
    Item->Prev = Last;
    Last       = Item;
    P          = JsonSkipSpace (P + 1);
    if (!JsonParseValue (Parser, &P, Item)) {
      OrvikLog (ORVIK_DIG, "[DIG] Failed to parse array child.\r\n");
      *Position = P;
      return FALSE;
    }
  }
}

/**
  Parses one object member (key, ':', value) at Position into Member.

  @retval TRUE   *Position is after the value.
  @retval FALSE  Parse failure; *Position is where it stopped.
**/
STATIC
BOOLEAN
JsonParseMember (
  IN     JSON_PARSER  *Parser,
  IN OUT CONST CHAR8  **Position,
  IN     JSON_NODE    *Member
  )
{
  CONST CHAR8  *P;

  P = *Position;
  if (!JsonParseString (Parser, &P, Member)) {
    OrvikLog (ORVIK_DIG, "[DIG] Failed to parse array child.\r\n");
    *Position = P;
    return FALSE;
  }

  Member->Key          = Member->Value.String;
  Member->Value.String = NULL;
  P                    = JsonSkipSpace (P);
  if (*P != ':') {
    *Position = P;
    return FALSE;
  }

  P = JsonSkipSpace (P + 1);
  if (!JsonParseValue (Parser, &P, Member)) {
    OrvikLog (ORVIK_DIG, "[DIG] Failed to parse array child.\r\n");
    *Position = P;
    return FALSE;
  }

  *Position = P;
  return TRUE;
}

/**
  Parses an object at Position ('{') into Node.

  @retval TRUE   *Position is after the closing brace.
  @retval FALSE  Parse failure; *Position is where it stopped.
**/
STATIC
BOOLEAN
JsonParseObject (
  IN     JSON_PARSER  *Parser,
  IN OUT CONST CHAR8  **Position,
  IN     JSON_NODE    *Node
  )
{
  CONST CHAR8  *P;
  JSON_NODE    *Last;
  JSON_NODE    *Member;

  Node->Type = JsonObject;
  P          = *Position;
  ASSERT (*P == '{');
  P = JsonSkipSpace (P + 1);
  if (*P == '}') {
    *Position = P + 1;
    return TRUE;
  }

  Member = JsonNewNode ();
  if (Member == NULL) {
    *Position = P;
    return FALSE;
  }

  Node->Child = Member;
  if (!JsonParseMember (Parser, &P, Member)) {
    *Position = P;
    return FALSE;
  }

  Last = Member;
  for ( ; ;) {
    P = JsonSkipSpace (P);
    if (*P == '}') {
      *Position = P + 1;
      return TRUE;
    }

    if (*P != ',') {
      *Position = P;
      return FALSE;
    }

    Member = JsonNewNode ();
    if (Member == NULL) {
      *Position = P;
      return FALSE;
    }

    Last->Next   = Member;
    Member->Prev = Last;
    Last         = Member;
    P            = JsonSkipSpace (P + 1);
    if (!JsonParseMember (Parser, &P, Member)) {
      *Position = P;
      return FALSE;
    }
  }
}

/**
  Parses one value at Position (leading whitespace skipped) into Node.

  @retval TRUE   *Position is after the value.
  @retval FALSE  Parse failure; *Position is where it stopped.
**/
STATIC
BOOLEAN
JsonParseValue (
  IN     JSON_PARSER  *Parser,
  IN OUT CONST CHAR8  **Position,
  IN     JSON_NODE    *Node
  )
{
  CONST CHAR8  *P;
  BOOLEAN      Result;

  P         = JsonSkipSpace (*Position);
  *Position = P;
  switch (*P) {
    case '"':
      return JsonParseString (Parser, Position, Node);

    case '[':
    case '{':
      if (Parser->Depth >= JSON_MAX_DEPTH) {
        OrvikLog (ORVIK_DIG, "[DIG] Json data nested deeper than %u.\r\n", (UINT32)JSON_MAX_DEPTH);
        return FALSE;
      }

      Parser->Depth++;
      Result = (*P == '[') ? JsonParseArray (Parser, Position, Node) : JsonParseObject (Parser, Position, Node);
      Parser->Depth--;
      return Result;

    case 't':
      if (AsciiStrnCmp (P, "true", 4) == 0) {
        Node->Type       = JsonBool;
        Node->Value.Bool = 1;
        *Position        = P + 4;
        return TRUE;
      }

      break;

    case 'f':
      if (AsciiStrnCmp (P, "false", 5) == 0) {
        Node->Type       = JsonBool;
        Node->Value.Bool = 0;
        *Position        = P + 5;
        return TRUE;
      }

      break;

    case 'n':
      if (AsciiStrnCmp (P, "null", 4) == 0) {
        Node->Type = JsonNull;
        *Position  = P + 4;
        return TRUE;
      }

      break;

    default:
      if ((*P == '-') || ((*P >= '0') && (*P <= '9'))) {
        return JsonParseNumber (Position, Node);
      }

      break;
  }

  OrvikLog (ORVIK_DIG, "[DIG] Invalid json data %u.\r\n", (UINT32)(UINT8)*P);
  return FALSE;
}

/**
  Parses the first JSON value of Text into the document of Root. Text after
  the first complete value is ignored.

  @param[in] Root  Root node of a document from JsonDocCreate.
  @param[in] Text  NUL-terminated JSON text.

  @retval EFI_SUCCESS            The tree is built.
  @retval EFI_INVALID_PARAMETER  A NULL argument, a foreign root, no memory
                                 for the copy, or a parse failure (nodes made
                                 so far stay in the document).
**/
EFI_STATUS
EFIAPI
JsonParse (
  IN JSON_NODE    *Root,
  IN CONST CHAR8  *Text
  )
{
  JSON_DOC_HEADER  *Header;
  JSON_PARSER      Parser;
  CONST CHAR8      *Position;
  UINTN            Size;

  if ((Root == NULL) || (Text == NULL)) {
    ASSERT (Root != NULL);
    ASSERT (Text != NULL);
    OrvikLog (ORVIK_DIG, "[DIG] Input null pointer.\r\n");
    return EFI_INVALID_PARAMETER;
  }

  Header = JsonDocHeader (Root);
  if (Header->Magic != JsonDocMagic) {
    OrvikLog (ORVIK_DIG, "[DIG] Invalid json head 0x%08x.\r\n", Header->Magic);
    return EFI_INVALID_PARAMETER;
  }

  Size         = AsciiStrLen (Text) + 1;
  Header->Copy = (CHAR8 *)AllocatePool (Size);
  if (Header->Copy == NULL) {
    OrvikLog (ORVIK_DIG, "[DIG] Failed to alloc new buf.\r\n");
    return EFI_INVALID_PARAMETER;
  }

  CopyMem (Header->Copy, Text, Size);
  Parser.Text  = Text;
  Parser.Copy  = Header->Copy;
  Parser.Depth = 0;
  Position     = Text;
  if (!JsonParseValue (&Parser, &Position, Root)) {
    OrvikLog (
      ORVIK_DIG,
      "[DIG] Failed to parse json data %a start=%p, end=%p:%a.\r\n",
      Text,
      Text,
      Position,
      Position
      );
    return EFI_INVALID_PARAMETER;
  }

  return EFI_SUCCESS;
}

/**
  Frees a node's subtree: its children (each with its own subtree) in
  sibling order, not the node itself.
**/
STATIC
VOID
JsonFreeChildren (
  IN JSON_NODE  *Node
  )
{
  JSON_NODE  *Child;
  JSON_NODE  *Next;

  for (Child = Node->Child; Child != NULL; Child = Next) {
    Next = Child->Next;
    JsonFreeChildren (Child);
    FreePool (Child);
  }

  Node->Child = NULL;
}

/**
  Frees every node of the document, the private copy and the document.

  @param[in] Root  Root node of a document from JsonDocCreate.

  @retval EFI_SUCCESS            Freed, or Root was NULL.
  @retval EFI_INVALID_PARAMETER  Root is not the root of a document.
**/
EFI_STATUS
EFIAPI
JsonFree (
  IN JSON_NODE  *Root
  )
{
  JSON_DOC_HEADER  *Header;
  JSON_NODE        *Node;
  JSON_NODE        *Next;

  if (Root == NULL) {
    OrvikLog (ORVIK_DBG, "[DBG] The json has no data in it!\r\n");
    return EFI_SUCCESS;
  }

  Header = JsonDocHeader (Root);
  if (Header->Magic != JsonDocMagic) {
    OrvikLog (ORVIK_DIG, "[DIG] Invalid json head 0x%08x.\r\n", Header->Magic);
    return EFI_INVALID_PARAMETER;
  }

  JsonFreeChildren (Root);
  for (Node = Root->Next; Node != NULL; Node = Next) {
    Next = Node->Next;
    JsonFreeChildren (Node);
    FreePool (Node);
  }

  if (Header->Copy != NULL) {
    FreePool (Header->Copy);
  }

  FreePool (Header);
  return EFI_SUCCESS;
}

/**
  Finds a member by type and name along First and its Next chain.

  @param[in] First  First member of an object.
  @param[in] Type   JSON_TYPE the member must have.
  @param[in] Key    Member name (byte-wise comparison).

  @return The first matching member, or NULL.
**/
JSON_NODE *
EFIAPI
JsonFindKey (
  IN JSON_NODE    *First,
  IN UINT32       Type,
  IN CONST CHAR8  *Key
  )
{
  JSON_NODE  *Node;

  ASSERT (Key != NULL);
  ASSERT (First != NULL);
  if ((First == NULL) || (Key == NULL)) {
    return NULL;
  }

  for (Node = First; Node != NULL; Node = Node->Next) {
    if ((Node->Type == Type) && (Node->Key != NULL) && (AsciiStrCmp (Node->Key, Key) == 0)) {
      return Node;
    }
  }

  return NULL;
}

/**
  Reads a bool member.

  @retval EFI_SUCCESS            *Out holds the value.
  @retval EFI_NOT_FOUND          No bool member of that name.
  @retval EFI_INVALID_PARAMETER  A NULL argument.
**/
EFI_STATUS
EFIAPI
JsonGetBool (
  IN  JSON_NODE    *First,
  IN  CONST CHAR8  *Key,
  OUT BOOLEAN      *Out
  )
{
  JSON_NODE  *Node;

  if ((First == NULL) || (Key == NULL) || (Out == NULL)) {
    ASSERT (First != NULL);
    ASSERT (Key != NULL);
    ASSERT (Out != NULL);
    OrvikLog (ORVIK_DIG, "[DIG] Input null pointer.\r\n");
    return EFI_INVALID_PARAMETER;
  }

  Node = JsonFindKey (First, JsonBool, Key);
  if (Node == NULL) {
    OrvikLog (ORVIK_TCE, "[TCE] Key %a is not found in json data.\r\n", Key);
    return EFI_NOT_FOUND;
  }

  *Out = (BOOLEAN)(Node->Value.Bool > 0);
  return EFI_SUCCESS;
}

/**
  Reads a string member.

  @return The value (inside the document), or NULL when absent or when an
          argument is NULL.
**/
CHAR8 *
EFIAPI
JsonGetString (
  IN JSON_NODE    *First,
  IN CONST CHAR8  *Key
  )
{
  JSON_NODE  *Node;

  if ((First == NULL) || (Key == NULL)) {
    return NULL;
  }

  Node = JsonFindKey (First, JsonString, Key);
  if (Node == NULL) {
    OrvikLog (ORVIK_TCE, "[TCE] Key %a is not found in json data.\r\n", Key);
    return NULL;
  }

  return Node->Value.String;
}

/**
  Copies Source into a Size-byte buffer when it fits with its NUL; a longer
  text is not copied and the buffer stays as it was.
**/
STATIC
VOID
JsonBoundedCopy (
  OUT CHAR8        *Target,
  IN  UINTN        Size,
  IN  CONST CHAR8  *Source
  )
{
  UINTN  Length;

  Length = AsciiStrnLenS (Source, Size);
  if (Length < Size) {
    CopyMem (Target, Source, Length + 1);
  }
}

/**
  Copies the string member "method" into a 32-byte buffer.

  @retval EFI_SUCCESS            The member exists (a value of 32 characters
                                 or more is not copied).
  @retval EFI_NOT_FOUND          No string member "method".
  @retval EFI_INVALID_PARAMETER  A NULL argument.
**/
EFI_STATUS
EFIAPI
JsonGetMethod (
  IN  JSON_NODE  *First,
  OUT CHAR8      Method[32]
  )
{
  JSON_NODE  *Node;

  if ((First == NULL) || (Method == NULL)) {
    ASSERT (First != NULL);
    ASSERT (Method != NULL);
    OrvikLog (ORVIK_DIG, "[DIG] Input null pointer.\r\n");
    return EFI_INVALID_PARAMETER;
  }

  Node = JsonFindKey (First, JsonString, JSON_METHOD_KEY);
  if (Node == NULL) {
    OrvikLog (ORVIK_TCE, "[TCE] Key %a is not found in json data.\r\n", JSON_METHOD_KEY);
    return EFI_NOT_FOUND;
  }

  JsonBoundedCopy (Method, JSON_METHOD_SIZE, Node->Value.String);
  return EFI_SUCCESS;
}

/**
  Stores the scalar members of an object into the fields of a binding
  table. Each member fills the first binding with its name; members without
  a binding and bindings without a member are left alone.

  @param[in] First  First member of an object.
  @param[in] Table  JSON_BINDING_COUNT bindings (a NULL Key is unused).

  @retval EFI_SUCCESS            Done.
  @retval EFI_INVALID_PARAMETER  A NULL argument.
**/
EFI_STATUS
EFIAPI
JsonBindFields (
  IN JSON_NODE           *First,
  IN JSON_FIELD_BINDING  Table[JSON_BINDING_COUNT]
  )
{
  JSON_NODE           *Node;
  JSON_FIELD_BINDING  *Binding;
  UINTN               Index;

  if ((First == NULL) || (Table == NULL)) {
    ASSERT (First != NULL);
    ASSERT (Table != NULL);
    OrvikLog (ORVIK_DIG, "[DIG] Input null pointer.\r\n");
    return EFI_INVALID_PARAMETER;
  }

  for (Node = First; Node != NULL; Node = Node->Next) {
    if ((Node->Type == JsonArray) || (Node->Type == JsonObject) || (Node->Key == NULL)) {
      continue;
    }

    for (Index = 0; Index < JSON_BINDING_COUNT; Index++) {
      Binding = &Table[Index];
      if ((Binding->Key == NULL) || (Binding->Target == NULL) || (AsciiStrCmp (Node->Key, Binding->Key) != 0)) {
        continue;
      }

      switch (Node->Type) {
        case JsonNumber:
          if ((Binding->Size == 8) || (Binding->Size == 4) || (Binding->Size == 2) || (Binding->Size == 1)) {
            CopyMem (Binding->Target, &Node->Value.Number, Binding->Size);
          } else if (Binding->Size > 8) {
            OrvikAsciiSPrint ((CHAR8 *)Binding->Target, Binding->Size, "%ld", Node->Value.Number);
          } else {
            OrvikLog (ORVIK_DIG, "[DIG] Invalid number data buf size %u.\r\n", Binding->Size);
            ASSERT (FALSE);
          }

          break;

        case JsonString:
          JsonBoundedCopy ((CHAR8 *)Binding->Target, Binding->Size, Node->Value.String);
          break;

        case JsonBool:
          *(UINT8 *)Binding->Target = (UINT8)(Node->Value.Bool > 0);
          break;

        default:
          break;
      }

      break;
    }
  }

  return EFI_SUCCESS;
}

/**
  Builds the indentation text of Level levels (4 spaces each, at most
  JSON_INDENT_SIZE - 1 characters) in the shared indentation buffer.

  @return The indentation text.
**/
STATIC
CONST CHAR8 *
JsonIndent (
  IN UINT32  Level
  )
{
  UINTN  Length;
  UINTN  Wanted;

  Wanted = (UINTN)Level * JSON_INDENT_UNIT;
  for (Length = 0; (Length < Wanted) && (Length < JSON_INDENT_SIZE - 1); Length++) {
    mJsonIndent[Length] = ' ';
  }

  mJsonIndent[Length] = '\0';
  return mJsonIndent;
}

/**
  Prints a node (and its subtree) indented into Buffer.

  @param[in]  Node        Node to print.
  @param[in]  Level       Indentation level of the node.
  @param[in]  BufferSize  Bytes available at Buffer.
  @param[out] Buffer      Output; always NUL-terminated when BufferSize > 0.

  @return Characters written, without the terminating NUL.
**/
UINT32
EFIAPI
JsonPrint (
  IN  JSON_NODE  *Node,
  IN  UINT32     Level,
  IN  UINT32     BufferSize,
  OUT CHAR8      *Buffer
  )
{
  UINTN      Length;
  JSON_NODE  *Child;
  CHAR8      Number[JSON_NUMBER_TEXT];

  if ((Node == NULL) || (Buffer == NULL)) {
    return 0;
  }

  Length = 0;
  switch (Node->Type) {
    case JsonNumber:
      OrvikAsciiSPrint (Number, sizeof (Number), "%ld", Node->Value.Number);
      Length += OrvikAsciiSPrint (Buffer, BufferSize, "%a", Number);
      break;

    case JsonString:
      Length += OrvikAsciiSPrint (Buffer, BufferSize, "\"%a\"", Node->Value.String);
      break;

    case JsonBool:
      Length += OrvikAsciiSPrint (Buffer, BufferSize, "%a", (Node->Value.Bool != 0) ? "true" : "false");
      break;

    case JsonNull:
      Length += OrvikAsciiSPrint (Buffer, BufferSize, "null");
      break;

    case JsonArray:
      Length += OrvikAsciiSPrint (Buffer, BufferSize, "%a[\r\n", JsonIndent (Level));
      for (Child = Node->Child; Child != NULL; Child = Child->Next) {
        if ((Child->Type != JsonArray) && (Child->Type != JsonObject)) {
          Length += OrvikAsciiSPrint (Buffer + Length, BufferSize - Length, "%a", JsonIndent (Level + 1));
        }

        Length += JsonPrint (Child, Level + 1, (UINT32)(BufferSize - Length), Buffer + Length);
        Length += OrvikAsciiSPrint (Buffer + Length, BufferSize - Length, (Child->Next != NULL) ? ",\r\n" : "\r\n");
      }

      Length += OrvikAsciiSPrint (Buffer + Length, BufferSize - Length, "%a]", JsonIndent (Level));
      break;

    case JsonObject:
      Length += OrvikAsciiSPrint (Buffer, BufferSize, "%a{\r\n", JsonIndent (Level));
      for (Child = Node->Child; Child != NULL; Child = Child->Next) {
        Length += OrvikAsciiSPrint (
                    Buffer + Length,
                    BufferSize - Length,
                    "%a\"%a\" : ",
                    JsonIndent (Level + 1),
                    (Child->Key != NULL) ? Child->Key : ""
                    );
        if ((Child->Type == JsonArray) || (Child->Type == JsonObject)) {
          Length += OrvikAsciiSPrint (Buffer + Length, BufferSize - Length, "\r\n");
        }

        Length += JsonPrint (Child, Level + 1, (UINT32)(BufferSize - Length), Buffer + Length);
        Length += OrvikAsciiSPrint (Buffer + Length, BufferSize - Length, (Child->Next != NULL) ? ",\r\n" : "\r\n");
      }

      Length += OrvikAsciiSPrint (Buffer + Length, BufferSize - Length, "%a}", JsonIndent (Level));
      break;

    default:
      OrvikLog (ORVIK_DIG, "[DIG] Invalid json data type %d.\r\n", Node->Type);
      break;
  }

  return (UINT32)Length;
}

/**
  Parses a JSON text and prints it indented on the console.

  @param[in] Text  NUL-terminated JSON text.
**/
VOID
EFIAPI
OrvikJsonDump (
  IN CONST CHAR8  *Text
  )
{
  CHAR8      *Output;
  UINTN      OutputSize;
  JSON_NODE  *Root;

  if (Text == NULL) {
    ASSERT (Text != NULL);
    OrvikLog (ORVIK_DIG, "[DIG] Input null pointer.\r\n");
    return;
  }

  OutputSize = AsciiStrLen (Text) * 2;
  Output     = (CHAR8 *)AllocateZeroPool (OutputSize + 1);
  Root       = JsonDocCreate ();
  if ((Output != NULL) && (Root != NULL)) {
    if (!EFI_ERROR (JsonParse (Root, Text))) {
      JsonPrint (Root, 0, (UINT32)OutputSize, Output);
      OrvikConsolePrint (u"\r\n%a\r\n", Output);
    } else {
      OrvikLog (ORVIK_DIG, "[DIG] Invalid json format\r\n");
    }
  }

  if (Output != NULL) {
    FreePool (Output);
  }

  if (Root != NULL) {
    JsonFree (Root);
  }
}
