// The Redfish export texts and the dynamic form sets (see RecordExports.h).
#include "Machine/RecordExports.h"

#include <cstring>
#include <map>

#include <PlatformHub.h>

#include "Core/DxeCore.h"
#include "Core/VariableStore.h"
#include "Machine/FirmwareVolumes.h"
#include "Machine/HostFiles.h"
#include "Machine/Json.h"

namespace krosim {

namespace {

// A text given as a path, {"file": path}, {"data": hex bytes} or
// {"text": UTF-8 text}.
std::vector<uint8_t> TextValue(const JsonAt& at) {
  std::string file;
  if (at.Value().is_string()) {
    file = at.String();
  } else {
    at.ExpectKeys({"file", "data", "text"});
    if (at.Has("file") + at.Has("data") + at.Has("text") != 1) at.Fail("give one of \"file\", \"data\" and \"text\"");
    if (at.Has("data")) return at["data"].Bytes();
    if (at.Has("text")) {
      const std::string t = at["text"].String();
      return std::vector<uint8_t>(t.begin(), t.end());
    }
    file = at["file"].String();
  }
  const JsonAt& where = at.Value().is_string() ? at : at["file"];
  if (file.empty()) where.Fail("expected a file path, not an empty text");
  const std::string path = FirmwareVolumes::ResolveDataFile(file);
  if (path.empty()) where.Fail("file \"" + file + "\" not found (working folder, source tree, build tree)");
  try {
    const std::string bytes = ReadRegularFile(path, kMaxDataFileBytes);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    where.Fail(std::string("cannot read ") + e.what());
  }
}

EFI_STATUS SendStatus(const JsonAt& at) {
  static const std::map<std::string, EFI_STATUS> kNames = {
      {"success", EFI_SUCCESS},         {"device_error", EFI_DEVICE_ERROR}, {"not_ready", EFI_NOT_READY},
      {"timeout", EFI_TIMEOUT},         {"no_response", EFI_NO_RESPONSE},   {"aborted", EFI_ABORTED},
      {"access_denied", EFI_ACCESS_DENIED}, {"not_found", EFI_NOT_FOUND},  {"protocol_error", EFI_PROTOCOL_ERROR}};
  if (at.Value().is_string()) {
    auto it = kNames.find(at.String());
    if (it != kNames.end()) return it->second;
  }
  return at.Uint(0, UINT64_MAX,
                 "a status number or one of success, device_error, not_ready, timeout, no_response, aborted, "
                 "access_denied, not_found, protocol_error");
}

// "<name>": the text; "<name>_send", "<name>_send_status": its flags (only
// where the record has them).
RedfishText ReadText(const JsonAt& section, const std::string& name, bool hasSendFields) {
  RedfishText t;
  if (section.Has(name)) {
    t.present = true;
    t.data = TextValue(section[name]);
  }
  if (hasSendFields) {
    if (section.Has(name + "_send")) t.send = section[name + "_send"].Bool();
    if (section.Has(name + "_send_status")) t.sendStatus = SendStatus(section[name + "_send_status"]);
  }
  return t;
}

PLATFORM_HUB_DATA* HubRecord(DxeCore& core) {
  auto* hub = static_cast<PLATFORM_HUB_PROTOCOL*>(core.FindProtocol(gPlatformHubProtocolGuid));
  return hub != nullptr ? hub->pPlatformHubData : nullptr;
}

}  // namespace

RecordExports::RecordExports(const JsonAt& redfish, const JsonAt& formSets) {
  if (!redfish.Value().is_null()) {
    redfish.ExpectKeys({"index", "index_send", "index_send_status", "attribute_registry", "attribute_registry_send",
                        "attribute_registry_send_status", "index_sd"});
    index_ = ReadText(redfish, "index", true);
    attributes_ = ReadText(redfish, "attribute_registry", true);
    indexSd_ = ReadText(redfish, "index_sd", false);
  }
  if (!formSets.Value().is_null()) {
    formSets.ExpectArray();
    for (size_t i = 0; i < formSets.Size(); i++) {
      JsonAt f = formSets[i];
      f.ExpectKeys({"title", "key", "value"});
      DynamicFormSetEntry entry;
      // The hub keeps at most 128 characters (a longer title is stored
      // empty); anything up to 1024 is passed on so that can be seen.
      const std::string title = f["title"].String();
      entry.title = Utf8ToUcs2(title);
      if (entry.title.size() > 1024) f["title"].Fail("longer than 1024 characters");
      entry.key = f["key"].Uint(0, UINT64_MAX);
      entry.value = static_cast<uint16_t>(f["value"].Uint(0, 0xFFFF));
      formSets_.push_back(std::move(entry));
    }
  }
}

void RecordExports::ApplyRedfish(DxeCore& core) const {
  PLATFORM_HUB_DATA* record = HubRecord(core);
  if (record == nullptr) return;
  EFI_BOOT_SERVICES* bs = core.BootServices();
  // The text in a pool buffer of its own (one more byte, a NUL, for
  // readers that treat it as a string); NULL when absent or out of pool.
  auto copy = [bs](const RedfishText& t, UINT64& len) -> VOID* {
    len = 0;
    if (!t.present) return nullptr;
    VOID* p = nullptr;
    if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, t.data.size() + 1, &p)) || p == nullptr) return nullptr;
    if (!t.data.empty()) std::memcpy(p, t.data.data(), t.data.size());
    static_cast<uint8_t*>(p)[t.data.size()] = 0;
    len = t.data.size();
    return p;
  };
  record->IndexJsonSend = index_.send ? TRUE : FALSE;
  record->IndexJsonSendStatus = index_.sendStatus;
  record->IndexJsonData = copy(index_, record->IndexJsonLen);
  record->AttrJsonSend = attributes_.send ? TRUE : FALSE;
  record->AttrJsonSendStatus = attributes_.sendStatus;
  record->AttrJsonData = copy(attributes_, record->AttrJsonLen);
  record->IndexSdJsonData = copy(indexSd_, record->IndexSdJsonLen);
}

void RecordExports::ApplyFormSets(DxeCore& core) const {
  PLATFORM_HUB_DATA* record = HubRecord(core);
  if (record == nullptr || record->Services.RegisterDynamicFormSet == nullptr) return;
  for (const DynamicFormSetEntry& f : formSets_) {
    std::u16string title = f.title;  // a writable, NUL-terminated copy per call
    record->Services.RegisterDynamicFormSet(reinterpret_cast<CHAR16*>(title.data()),
                                            reinterpret_cast<VOID*>(static_cast<uintptr_t>(f.key)), f.value);
  }
}

}  // namespace krosim
