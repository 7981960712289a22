// Status code routing: handler registration, delivery at the handler's TPL,
// and the codes the core reports for image starts.
#include "Core/StatusCode.h"

#include <cstring>
#include <deque>
#include <map>

#include "Core/DxeCore.h"

namespace krosim {

const EFI_GUID StatusCodeRouter::kDxeCoreCallerId = {
    0x4b524f43, 0x4458, 0x4543, {0x9e, 0x21, 0x6f, 0x72, 0x65, 0x43, 0x6f, 0x64}};

struct StatusCodeRouter::Handler {
  EFI_RSC_HANDLER_CALLBACK callback = nullptr;
  EFI_TPL tpl = TPL_HIGH_LEVEL;
  EFI_EVENT event = nullptr;  // delivers queued codes at `tpl`
  bool active = true;
  std::deque<StatusCodeRecord> pending;
  StatusCodeRouter* router = nullptr;
};

namespace {

const EFI_GUID kRscHandlerGuid = EFI_RSC_HANDLER_PROTOCOL_GUID;
const EFI_GUID kStatusCodeGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
const EFI_GUID kSpecificDataGuid = EFI_STATUS_CODE_SPECIFIC_DATA_GUID;

std::map<const DxeCore*, StatusCodeRouter*>& Registry() {
  static std::map<const DxeCore*, StatusCodeRouter*> routers;
  return routers;
}

StatusCodeRouter* CurrentRouter() { return StatusCodeRouter::For(DxeCore::Current()); }

EFI_STATUS EFIAPI RscRegister(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl) {
  StatusCodeRouter* r = CurrentRouter();
  return r != nullptr ? r->Register(callback, tpl) : EFI_NOT_READY;
}

EFI_STATUS EFIAPI RscUnregister(EFI_RSC_HANDLER_CALLBACK callback) {
  StatusCodeRouter* r = CurrentRouter();
  return r != nullptr ? r->Unregister(callback) : EFI_NOT_READY;
}

EFI_STATUS EFIAPI ScReport(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                           const EFI_GUID* callerId, EFI_STATUS_CODE_DATA* data) {
  StatusCodeRouter* r = CurrentRouter();
  return r != nullptr ? r->Report(type, value, instance, callerId, data) : EFI_DEVICE_ERROR;
}

EFI_RSC_HANDLER_PROTOCOL mRscHandler = {RscRegister, RscUnregister};
EFI_STATUS_CODE_PROTOCOL mStatusCode = {ScReport};

// Calls the handler with the record's data in an 8-byte aligned buffer.
void Invoke(StatusCodeRouter::Handler& h, const StatusCodeRecord& rec) {
  std::vector<uint64_t> buffer((rec.data.size() + 7) / 8);
  if (!rec.data.empty()) std::memcpy(buffer.data(), rec.data.data(), rec.data.size());
  EFI_GUID caller = rec.callerId;
  auto* data = rec.data.empty() ? nullptr : reinterpret_cast<EFI_STATUS_CODE_DATA*>(buffer.data());
  h.callback(rec.type, rec.value, rec.instance, &caller, data);
}

void EFIAPI DrainNotify(EFI_EVENT, void* context) {
  auto* h = static_cast<StatusCodeRouter::Handler*>(context);
  while (h->active && !h->pending.empty()) {
    StatusCodeRecord rec = std::move(h->pending.front());
    h->pending.pop_front();
    Invoke(*h, rec);
  }
}

}  // namespace

StatusCodeRouter::StatusCodeRouter(DxeCore& core) : core_(core) {
  Registry()[&core] = this;
  core_.InstallProtocol(&handle_, kRscHandlerGuid, &mRscHandler);
  core_.InstallProtocol(&handle_, kStatusCodeGuid, &mStatusCode);
}

StatusCodeRouter::~StatusCodeRouter() {
  // The core is being torn down: its events are gone with it.
  auto& reg = Registry();
  auto it = reg.find(&core_);
  if (it != reg.end() && it->second == this) reg.erase(it);
}

StatusCodeRouter* StatusCodeRouter::For(const DxeCore* core) {
  if (core == nullptr) return nullptr;
  auto& reg = Registry();
  auto it = reg.find(core);
  return it != reg.end() ? it->second : nullptr;
}

size_t StatusCodeRouter::HandlerCount() const {
  size_t n = 0;
  for (auto& h : handlers_) n += h->active ? 1 : 0;
  return n;
}

EFI_STATUS StatusCodeRouter::Register(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl) {
  if (callback == nullptr) return EFI_INVALID_PARAMETER;
  for (auto& h : handlers_) {
    if (h->active && h->callback == callback) return EFI_ALREADY_STARTED;
  }
  auto h = std::make_shared<Handler>();
  h->callback = callback;
  h->tpl = tpl;
  h->router = this;
  if (tpl > TPL_APPLICATION && tpl < TPL_HIGH_LEVEL) {
    EFI_STATUS s = core_.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, DrainNotify, h.get(), &h->event);
    if (EFI_ERROR(s)) return EFI_OUT_OF_RESOURCES;
  }
  handlers_.push_back(std::move(h));
  return EFI_SUCCESS;
}

EFI_STATUS StatusCodeRouter::Unregister(EFI_RSC_HANDLER_CALLBACK callback) {
  if (callback == nullptr) return EFI_INVALID_PARAMETER;
  for (auto& h : handlers_) {
    if (h->active && h->callback == callback) {
      h->active = false;
      h->pending.clear();
      if (h->event != nullptr && core_.BootServicesActive()) core_.BootServices()->CloseEvent(h->event);
      h->event = nullptr;
      // The entry stays (inactive) so a delivery in progress keeps a valid object.
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

void StatusCodeRouter::Deliver(Handler& h, const StatusCodeRecord& rec) {
  EFI_TPL current = core_.CurrentTpl();
  if (current > h.tpl && h.event != nullptr) {
    h.pending.push_back(rec);
    core_.BootServices()->SignalEvent(h.event);
    return;
  }
  if (current < h.tpl && core_.BootServicesActive()) {
    EFI_TPL old = core_.BootServices()->RaiseTPL(h.tpl);
    Invoke(h, rec);
    core_.BootServices()->RestoreTPL(old);
  } else {
    Invoke(h, rec);
  }
}

EFI_STATUS StatusCodeRouter::Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, uint32_t instance,
                                    const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data) {
  StatusCodeRecord rec;
  rec.type = type;
  rec.value = value;
  rec.instance = instance;
  if (callerId != nullptr) rec.callerId = *callerId;
  if (data != nullptr) {
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    rec.data.assign(p, p + data->HeaderSize + data->Size);
  }
  rec.reporter = core_.CurrentImageName();
  records_.push_back(rec);
  // Handlers registered or removed by a handler take effect from the next report.
  auto snapshot = handlers_;
  for (auto& h : snapshot) {
    if (h->active) Deliver(*h, rec);
  }
  return EFI_SUCCESS;
}

EFI_STATUS StatusCodeRouter::Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                    const std::vector<uint8_t>& payload) {
  if (payload.empty()) return Report(type, value, 0, &kDxeCoreCallerId, nullptr);
  std::vector<uint64_t> buffer((sizeof(EFI_STATUS_CODE_DATA) + payload.size() + 7) / 8);
  auto* header = reinterpret_cast<EFI_STATUS_CODE_DATA*>(buffer.data());
  header->HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  header->Size = static_cast<UINT16>(payload.size());
  header->Type = kSpecificDataGuid;
  std::memcpy(header + 1, payload.data(), payload.size());
  return Report(type, value, 0, &kDxeCoreCallerId, header);
}

void StatusCodeRouter::ReportImageStart(const std::string& name, EFI_HANDLE imageHandle) {
  std::vector<uint8_t> text(name.begin(), name.end());
  text.push_back(0);
  Report(EFI_PROGRESS_CODE, KRO_DXE_CORE_DRIVER_LOAD, text);
  std::vector<uint8_t> handle(sizeof(EFI_HANDLE));
  std::memcpy(handle.data(), &imageHandle, sizeof(EFI_HANDLE));
  Report(EFI_PROGRESS_CODE, KRO_DXE_CORE_DRIVER_START, handle);
}

bool StatusCodeTypeFromName(const std::string& name, EFI_STATUS_CODE_TYPE& type) {
  if (name == "progress") type = EFI_PROGRESS_CODE;
  else if (name == "error") type = EFI_ERROR_CODE;
  else if (name == "debug") type = EFI_DEBUG_CODE;
  else return false;
  return true;
}

}  // namespace krosim
