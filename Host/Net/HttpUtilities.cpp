// EFI_HTTP_UTILITIES_PROTOCOL: Parse splits a header block into name/value
// pairs in boot-services pool memory (the caller frees every string and the
// array with FreePool). Build is not offered.
//
// Rules of Parse (see docs/network.md):
//   - lines are separated by CR LF; empty lines are skipped;
//   - the name is everything before the first ':' of the line, taken as is;
//   - the value is the rest of the line without the spaces and tabs that
//     follow the ':' (trailing white space stays);
//   - a non-empty line without ':' makes the whole block invalid
//     (EFI_INVALID_PARAMETER, nothing allocated), as does a block with no
//     field at all.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <Protocol/HttpUtilities.h>

#include "Core/DxeCore.h"
#include "Net/Network.h"

namespace krosim {

namespace {

EFI_STATUS EFIAPI HttpBuild(EFI_HTTP_UTILITIES_PROTOCOL*, UINTN, VOID*, UINTN, CHAR8**, UINTN, EFI_HTTP_HEADER**,
                            UINTN*, VOID**) {
  return EFI_UNSUPPORTED;
}

void* PoolCopy(EFI_BOOT_SERVICES* bs, const std::string& text) {
  VOID* p = nullptr;
  if (bs->AllocatePool(EfiBootServicesData, text.size() + 1, &p) != EFI_SUCCESS || p == nullptr) return nullptr;
  std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

EFI_STATUS EFIAPI HttpParse(EFI_HTTP_UTILITIES_PROTOCOL* This, CHAR8* message, UINTN size, EFI_HTTP_HEADER** fields,
                            UINTN* count) {
  if (This == nullptr || message == nullptr || size == 0 || fields == nullptr || count == nullptr)
    return EFI_INVALID_PARAMETER;
  DxeCore* core = DxeCore::Current();
  if (core == nullptr) return EFI_DEVICE_ERROR;
  EFI_BOOT_SERVICES* bs = core->BootServices();

  std::string text(reinterpret_cast<const char*>(message), size);
  std::vector<std::pair<std::string, std::string>> parsed;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return EFI_INVALID_PARAMETER;
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) v++;
    parsed.emplace_back(line.substr(0, colon), line.substr(v));
  }
  if (parsed.empty()) return EFI_INVALID_PARAMETER;

  VOID* array = nullptr;
  if (bs->AllocatePool(EfiBootServicesData, parsed.size() * sizeof(EFI_HTTP_HEADER), &array) != EFI_SUCCESS ||
      array == nullptr)
    return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<EFI_HTTP_HEADER*>(array);
  for (size_t i = 0; i < parsed.size(); i++) {
    out[i].FieldName = static_cast<CHAR8*>(PoolCopy(bs, parsed[i].first));
    out[i].FieldValue = static_cast<CHAR8*>(PoolCopy(bs, parsed[i].second));
    if (out[i].FieldName == nullptr || out[i].FieldValue == nullptr) {
      for (size_t j = 0; j <= i; j++) {
        if (out[j].FieldName != nullptr) bs->FreePool(out[j].FieldName);
        if (out[j].FieldValue != nullptr) bs->FreePool(out[j].FieldValue);
      }
      bs->FreePool(array);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  *fields = out;
  *count = parsed.size();
  return EFI_SUCCESS;
}

EFI_HTTP_UTILITIES_PROTOCOL gHttpUtilities = {HttpBuild, HttpParse};

}  // namespace

EFI_HTTP_UTILITIES_PROTOCOL* HttpUtilitiesProtocol() { return &gHttpUtilities; }

}  // namespace krosim
