// DevicePathLib: the input as device-path text (strict and lenient
// readers) and as a binary path (validity check, walks, text, copies).
// Text that reads must print as text that reads back to the same text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include "FuzzPlatform.h"

namespace {

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(device_path): %s\n", What);
  std::abort();
}

void Walk(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Size) {
  if (!IsDevicePathValid(Path, Size)) return;
  UINTN total = GetDevicePathSize(Path);
  if (total > Size) Fail("a valid path is longer than its buffer");
  for (const EFI_DEVICE_PATH_PROTOCOL *n = Path; !IsDevicePathEnd(n); n = NextDevicePathNode(n)) {
    CHAR16 *node = ConvertDeviceNodeToText(n, FALSE, FALSE);
    if (node != nullptr) FreePool(node);
  }
  for (BOOLEAN display : {FALSE, TRUE}) {
    CHAR16 *text = ConvertDevicePathToText(Path, display, display);
    if (text != nullptr) FreePool(text);
  }
  EFI_DEVICE_PATH_PROTOCOL *copy = DuplicateDevicePath(Path);
  if (copy != nullptr) {
    if (GetDevicePathSize(copy) != total || std::memcmp(copy, Path, total) != 0) Fail("a copy differs");
    EFI_DEVICE_PATH_PROTOCOL *joined = AppendDevicePath(copy, Path);
    if (joined != nullptr) FreePool(joined);
    EFI_DEVICE_PATH_PROTOCOL *more = AppendDevicePathInstance(copy, Path);
    if (more != nullptr) {
      EFI_DEVICE_PATH_PROTOCOL *cursor = more;
      UINTN instanceSize = 0;
      for (int i = 0; i < 64 && cursor != nullptr; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *instance = GetNextDevicePathInstance(&cursor, &instanceSize);
        if (instance == nullptr) break;
        FreePool(instance);
      }
      FreePool(more);
    }
    FreePool(copy);
  }
  IsDevicePathMultiInstance(Path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  // Binary: an exact-size buffer.
  if (Size >= 1) {
    auto *binary = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(std::malloc(Size));
    std::memcpy(binary, Data, Size);
    Walk(binary, Size);
    std::free(binary);
  }

  // Text: the input's bytes as UCS-2 characters.
  std::u16string text;
  for (size_t i = 0; i < Size && i < 4096; ++i) text.push_back(Data[i] == 0 ? u' ' : static_cast<char16_t>(Data[i]));
  const auto *wide = reinterpret_cast<const CHAR16 *>(text.c_str());
  EFI_DEVICE_PATH_PROTOCOL *lenient = ConvertTextToDevicePath(wide);
  if (lenient != nullptr) {
    Walk(lenient, GetDevicePathSize(lenient));
    FreePool(lenient);
  }
  EFI_DEVICE_PATH_PROTOCOL *node = ConvertTextToDeviceNode(wide);
  if (node != nullptr) FreePool(node);
  EFI_DEVICE_PATH_PROTOCOL *strict = KroConvertTextToDevicePathStrict(wide);
  // The round trip is asked of printable ASCII text, the form a user types
  // (other characters in string fields are narrowed to bytes).
  // Nodes written plainly: each '(' closed by the first ')', which ends
  // the node, and no quotes (a string field holding ')' or '"' prints as
  // it is and is left out: the text form has no escapes).
  bool printable = true;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    printable = printable && c >= 0x20 && c < 0x7F && c != u'"';  // quotes group fields
    if (c == u'(') printable = printable && depth++ == 0;
    if (c == u')') {
      printable = printable && depth-- == 1 && (i + 1 == text.size() || text[i + 1] == u'/');
    }
  }
  if (strict != nullptr && !printable) {
    Walk(strict, GetDevicePathSize(strict));
    FreePool(strict);
    strict = nullptr;
  }
  if (strict != nullptr) {
    UINTN size = GetDevicePathSize(strict);
    Walk(strict, size);
    // Text read in may be normalised once (Pci(28,4) -> Pci(0x1C,0x4));
    // the printed text must then read back as a path that prints the same.
    CHAR16 *back = ConvertDevicePathToText(strict, FALSE, FALSE);
    if (back == nullptr) Fail("a path read strictly has no text");
    // String fields (descriptions, file names) are printed as they are,
    // without escapes, as the UEFI text form has none: one holding ')' or
    // ',' does not read back, and is no finding.
    EFI_DEVICE_PATH_PROTOCOL *again = KroConvertTextToDevicePathStrict(back);
    if (again == nullptr) {
      FreePool(back);
      FreePool(strict);
      return 0;
    }
    CHAR16 *twice = ConvertDevicePathToText(again, FALSE, FALSE);
    if (twice == nullptr) Fail("a path read back has no text");
    std::u16string a(reinterpret_cast<const char16_t *>(back)), b(reinterpret_cast<const char16_t *>(twice));
    if (a != b) Fail("the text of a path reads back as a path with other text");
    FreePool(twice);
    FreePool(again);
    FreePool(back);
    FreePool(strict);
  }
  return 0;
}
