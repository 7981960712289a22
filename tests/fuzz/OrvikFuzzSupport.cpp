#include "OrvikFuzzSupport.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <KroDebugLog.h>
#include <Library/MemoryAllocationLib.h>

#include "FuzzPlatform.h"

namespace {

constexpr size_t kLiveLogArea = 0x10000;

PLATFORM_HUB_DATA *mHubData;

// EFI_HTTP_UTILITIES_PROTOCOL.Parse as the firmware's HTTP utilities
// driver answers it (docs/network.md): the text up to a NUL or Size bytes
// must hold CR LF CR LF; fields are read up to the last one; a field's name
// runs to the next ':', its value starts after blanks and folds and ends at
// a CR LF that no blank follows; a field without ':' or with a bare CR ends
// the reading; no field at all is refused.
bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Fold(const std::string &t, size_t at) {
  return at + 2 < t.size() && t[at] == '\r' && t[at + 1] == '\n' && Blank(t[at + 2]);
}

EFI_STATUS EFIAPI HttpParse(EFI_HTTP_UTILITIES_PROTOCOL *This, CHAR8 *Message, UINTN Size, EFI_HTTP_HEADER **Fields,
                            UINTN *Count) {
  if (This == nullptr || Message == nullptr || Size == 0 || Fields == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t length = 0;
  while (length < Size && Message[length] != 0) length++;
  const std::string whole(Message, length);
  const size_t last = whole.rfind("\r\n\r\n");
  if (last == std::string::npos) return EFI_INVALID_PARAMETER;
  const std::string t = whole.substr(0, last + 2);
  std::vector<std::pair<std::string, std::string>> fields;
  for (size_t pos = 0; pos < t.size();) {
    const size_t colon = t.find(':', pos);
    if (colon == std::string::npos) break;
    size_t v = colon + 1;
    while (v < t.size() && (Blank(t[v]) || Fold(t, v))) v += Blank(t[v]) ? 1 : 3;
    size_t cr = v;
    bool ended = false;
    while ((cr = t.find('\r', cr)) != std::string::npos && cr + 1 < t.size() && t[cr + 1] == '\n') {
      if (!Fold(t, cr)) {
        ended = true;
        break;
      }
      cr += 3;
    }
    if (!ended) break;
    fields.emplace_back(t.substr(pos, colon - pos), t.substr(v, cr - v));
    pos = cr + 2;
  }
  if (fields.empty()) return EFI_INVALID_PARAMETER;
  auto *out = static_cast<EFI_HTTP_HEADER *>(AllocatePool(fields.size() * sizeof(EFI_HTTP_HEADER)));
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;
  for (size_t i = 0; i < fields.size(); ++i) {
    out[i].FieldName = static_cast<CHAR8 *>(AllocateCopyPool(fields[i].first.size() + 1, fields[i].first.c_str()));
    out[i].FieldValue = static_cast<CHAR8 *>(AllocateCopyPool(fields[i].second.size() + 1, fields[i].second.c_str()));
  }
  *Fields = out;
  *Count = fields.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HttpBuild(EFI_HTTP_UTILITIES_PROTOCOL *, UINTN, VOID *, UINTN, CHAR8 **, UINTN, EFI_HTTP_HEADER **,
                            UINTN *, VOID **) {
  return EFI_UNSUPPORTED;
}

EFI_HTTP_UTILITIES_PROTOCOL mHttpUtilities = {HttpBuild, HttpParse};

}  // namespace

namespace kfuzz {

void OrvikStart() {
  Reset();
  // The live debug log sits at a fixed address the agent reads directly
  // (its header and text), as the platform's memory map places it.
  static void *live = mmap(reinterpret_cast<void *>(KRO_DEBUG_LOG_LIVE_ADDRESS), kLiveLogArea, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (live == MAP_FAILED) std::abort();
  if (mHubData == nullptr) {
    mHubData = static_cast<PLATFORM_HUB_DATA *>(std::calloc(1, sizeof(PLATFORM_HUB_DATA)));
  }
  gOrvikHubData = mHubData;
  gOrvikHttpUtil = &mHttpUtilities;
  gOrvikStop = FALSE;
  if (gJsonRespBuf == nullptr) {
    OrvikContentTypeSort();
    OrvikApiInit();
  }
  // The list is allocated once (as the agent's start-up does); each input
  // starts with it empty.
  static ORVIK_FILE_ENTRY *list =
      static_cast<ORVIK_FILE_ENTRY *>(AllocateZeroPool(ORVIK_FILE_LIST_MAX * sizeof(ORVIK_FILE_ENTRY)));
  gOrvikFileList = list;
  gOrvikFileCount = 0;
}

void OrvikStop() {
  if (gOrvikFileList == nullptr) return;
  for (UINTN i = 0; i < gOrvikFileCount; ++i) OrvikFileRelease(&gOrvikFileList[i]);
  std::memset(gOrvikFileList, 0, gOrvikFileCount * sizeof(ORVIK_FILE_ENTRY));
  gOrvikFileCount = 0;
}

}  // namespace kfuzz
