// EFI_HTTP_UTILITIES_PROTOCOL: Parse splits a header block into name/value
// pairs in boot-services pool memory (the caller frees every string and the
// array with FreePool). Build is not offered.
//
// Parse answers as EDK II's HTTP utilities driver in OVMF does, rule for
// rule (docs/network.md; the firmware's own answers are kept in
// tests/UefiTarget/Probe/http-parse-cases.txt and checked on OVMF):
//   - the message is text: `size` bytes at most, ending at a NUL;
//   - it must hold an empty line, CR LF CR LF; the fields are read up to the
//     last one (its first CR LF ends the last field); without it the block
//     is refused;
//   - a field: the name is everything up to the next ':' (CR LF included);
//     the value starts after the spaces, tabs and folds (CR LF then space or
//     tab) that follow the ':' and ends at a CR LF that no space or tab
//     follows; folds inside the value stay as they are;
//   - reading stops, keeping the fields before, where no ':' follows or a
//     CR in a value is not followed by LF;
//   - no field at all: EFI_INVALID_PARAMETER, nothing allocated.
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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A CR LF followed by a space or a tab continues the line before it.
bool IsFold(const std::string& text, size_t at) {
  return at + 2 < text.size() && text[at] == '\r' && text[at + 1] == '\n' && IsBlank(text[at + 2]);
}

// The fields of a header block, by the rules above; false when the block is
// refused.
bool ParseFields(const char* message, size_t size, std::vector<std::pair<std::string, std::string>>* fields) {
  size_t length = 0;
  while (length < size && message[length] != '\0') length++;
  const std::string whole(message, length);
  const size_t end = whole.rfind("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::string text = whole.substr(0, end + 2);

  size_t pos = 0;
  while (pos < text.size()) {
    const size_t colon = text.find(':', pos);
    if (colon == std::string::npos) break;
    size_t v = colon + 1;
    while (v < text.size()) {
      if (IsBlank(text[v])) {
        v++;
      } else if (IsFold(text, v)) {
        v += 3;
      } else {
        break;
      }
    }
    size_t cr = v;
    bool complete = false;
    while ((cr = text.find('\r', cr)) != std::string::npos) {
      if (cr + 1 >= text.size() || text[cr + 1] != '\n') break;
      if (!IsFold(text, cr)) {
        complete = true;
        break;
      }
      cr += 3;
    }
    if (!complete) break;
    fields->emplace_back(text.substr(pos, colon - pos), text.substr(v, cr - v));
    pos = cr + 2;
  }
  return !fields->empty();
}

EFI_STATUS EFIAPI HttpParse(EFI_HTTP_UTILITIES_PROTOCOL* This, CHAR8* message, UINTN size, EFI_HTTP_HEADER** fields,
                            UINTN* count) {
  if (This == nullptr || message == nullptr || size == 0 || fields == nullptr || count == nullptr)
    return EFI_INVALID_PARAMETER;
  DxeCore* core = DxeCore::Current();
  if (core == nullptr) return EFI_DEVICE_ERROR;
  EFI_BOOT_SERVICES* bs = core->BootServices();

  std::vector<std::pair<std::string, std::string>> parsed;
  if (!ParseFields(reinterpret_cast<const char*>(message), size, &parsed)) return EFI_INVALID_PARAMETER;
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
