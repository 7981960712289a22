// The agent's web-content archive: OrvikExtraceTarFile on the input (an
// exact-size buffer, so a read past the archive shows), then the stored
// names found, replaced and removed as uploads and links do.
//
// The store must hold exactly the regular members a plain reading of the
// ustar format gives (below: magic "ustar" at 257 or the walk stops, type
// '0' at 156, size as the octal digits of the 12-byte field at 124 up to a
// NUL, a member running past the archive ends the walk, name of 100 bytes
// without a leading "/" or "./" and leading '/'), with their bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <Library/MemoryAllocationLib.h>

#include "FuzzPlatform.h"
#include "OrvikFuzzSupport.h"

namespace {

struct Member {
  std::string Name;
  std::string Data;
  bool operator<(const Member &o) const { return Name != o.Name ? Name < o.Name : Data < o.Data; }
  bool operator==(const Member &o) const { return Name == o.Name && Data == o.Data; }
};

std::vector<Member> Reference(const uint8_t *a, size_t n) {
  std::vector<Member> out;
  for (size_t off = 0; off < n && n - off >= 512; ) {
    const uint8_t *h = a + off;
    if (std::memcmp(h + 257, "ustar", 5) != 0) break;
    if (h[156] != '0') {
      off += 512;
      continue;
    }
    uint64_t size = 0;
    for (int i = 0; i < 12 && h[124 + i] != 0; ++i) {
      if (h[124 + i] >= '0' && h[124 + i] <= '7') size = size * 8 + (h[124 + i] - '0');
    }
    if (size > n - off - 512) break;
    std::string name(reinterpret_cast<const char *>(h), strnlen(reinterpret_cast<const char *>(h), 100));
    if (name.rfind("/", 0) == 0) {
      name.erase(0, 1);
    } else if (name.rfind("./", 0) == 0) {
      name.erase(0, 2);
    }
    name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
    if (!name.empty()) out.push_back({name, std::string(reinterpret_cast<const char *>(h + 512), size)});
    off += 512 + ((size + 511) & ~uint64_t{511});
  }
  return out;
}

[[noreturn]] void Fail(const char *What, const std::string &Name) {
  std::fprintf(stderr, "fuzz(tar): %s: \"%s\"\n", What, Name.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::OrvikStart();
  auto *archive = static_cast<UINT8 *>(std::malloc(Size == 0 ? 1 : Size));
  if (Size != 0) std::memcpy(archive, Data, Size);
  OrvikExtraceTarFile(archive, Size);
  std::free(archive);

  std::vector<Member> expected = Reference(Data, Size);
  std::vector<Member> stored;
  for (UINTN i = 0; i < gOrvikFileCount; ++i) {
    const ORVIK_FILE_ENTRY &e = gOrvikFileList[i];
    if (e.Data == nullptr && e.Size != 0) Fail("a stored file without data", e.Name);
    stored.push_back({e.Name, std::string(reinterpret_cast<const char *>(e.Data), static_cast<size_t>(e.Size))});
    if (i > 0 && std::strcmp(gOrvikFileList[i - 1].Name, e.Name) > 0) Fail("the store is out of order", e.Name);
  }
  std::sort(expected.begin(), expected.end());
  std::sort(stored.begin(), stored.end());
  if (expected.size() < ORVIK_FILE_LIST_MAX && stored != expected) {
    Fail("the store differs from the archive's members",
         stored.size() != expected.size() ? "count " + std::to_string(stored.size()) + " vs " +
                                                std::to_string(expected.size())
                                          : std::string("contents"));
  }

  // Names as links and uploads give them.
  for (const Member &m : expected) {
    if (OrvikFileFind(m.Name.c_str()) == nullptr) Fail("a stored file is not found", m.Name);
    std::string slashed = "//" + m.Name;
    if (OrvikFileFind(slashed.c_str()) == nullptr) Fail("a stored file is not found with leading '/'", m.Name);
  }
  if (!expected.empty()) {
    const std::string &name = expected.front().Name;
    auto *data = static_cast<UINT8 *>(AllocateCopyPool(3, "new"));
    if (OrvikFilePut(name.c_str(), data, 3) != EFI_SUCCESS) Fail("a stored name cannot be replaced", name);
    ORVIK_FILE_ENTRY *e = OrvikFileFind(name.c_str());
    bool unique = std::count_if(expected.begin(), expected.end(), [&](const Member &m) { return m.Name == name; }) == 1;
    if (e == nullptr || (unique && e->Size != 3)) Fail("the replaced file is not the new one", name);
    OrvikFileRemove(("/" + expected.back().Name).c_str());
  }
  kfuzz::OrvikStop();
  return 0;
}
