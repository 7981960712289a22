// The agent's JSON reader, lookups and printer on a request body. A
// document that parses is looked up the way the methods do, bound to
// fields of every size, printed into a small and a large buffer, and the
// large print must parse again and print the same (the printer writes
// only what the reader reads).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzPlatform.h"
#include "OrvikFuzzSupport.h"

namespace {

[[noreturn]] void Fail(const char *What, const std::string &Text) {
  std::fprintf(stderr, "fuzz(json): %s\n%s\n", What, Text.c_str());
  std::abort();
}

std::string Print(JSON_NODE *Root, UINT32 Size) {
  std::vector<CHAR8> buffer(Size + 1, '\x7f');
  UINT32 n = JsonPrint(Root, 0, Size, buffer.data());
  if (Size > 0 && std::memchr(buffer.data(), 0, Size) == nullptr) Fail("print without its terminator", "");
  if (n >= Size) return std::string();  // cut: nothing to compare
  return std::string(buffer.data(), n);
}

// Numbers print with "%ld": one above the signed range prints negative and
// does not read back (kept as the printer's documented form).
bool HasHugeNumber(const JSON_NODE *Node) {
  for (; Node != nullptr; Node = Node->Next) {
    if (Node->Type == JsonNumber && Node->Value.Number > 0x7FFFFFFFFFFFFFFFull) return true;
    if (HasHugeNumber(Node->Child)) return true;
  }
  return false;
}

void Lookups(JSON_NODE *Root) {
  JSON_NODE *first = Root->Child;
  if (first == nullptr) return;
  static const char *const kKeys[] = {"method", "params", "name", "id", "value", ""};
  for (const char *key : kKeys) {
    for (UINT32 type = JsonNumber; type <= JsonNull; ++type) JsonFindKey(first, type, key);
    BOOLEAN flag = FALSE;
    JsonGetBool(first, key, &flag);
    if (CHAR8 *s = JsonGetString(first, key)) (void)std::strlen(s);
  }
  CHAR8 method[32];
  JsonGetMethod(first, method);
  UINT8 b1;
  UINT32 b4;
  UINT64 b8;
  CHAR8 text[12];
  JSON_FIELD_BINDING table[JSON_BINDING_COUNT] = {
      {"method", text, sizeof text}, {"id", &b4, sizeof b4}, {"value", &b8, sizeof b8}, {"flag", &b1, sizeof b1}};
  JsonBindFields(first, table);
  for (JSON_NODE *n = first; n != nullptr; n = n->Next) {
    if (n->Child != nullptr) JsonBindFields(n->Child, table);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 0x10000) return -1;  // a request body is at most 64 KiB
  kfuzz::OrvikStart();
  std::string text(reinterpret_cast<const char *>(Data), Size);

  JSON_NODE *root = JsonDocCreate();
  if (root == nullptr) Fail("no document", "");
  if (JsonParse(root, text.c_str()) == EFI_SUCCESS) {
    Lookups(root);
    Print(root, static_cast<UINT32>(Size % 61));
    // Room for the indented print of any document of this size.
    const UINT32 room = static_cast<UINT32>(std::min<size_t>(0x40000, 160 * Size + 256));
    std::string printed = Print(root, room);
    if (!printed.empty() && !HasHugeNumber(root)) {
      JSON_NODE *again = JsonDocCreate();
      if (JsonParse(again, printed.c_str()) != EFI_SUCCESS) Fail("the printed document does not parse", printed);
      std::string twice = Print(again, room);
      if (twice != printed) Fail("printing the printed document changes it", printed + "\n---\n" + twice);
      JsonFree(again);
    }
  }
  JsonFree(root);
  kfuzz::OrvikStop();
  return 0;
}
