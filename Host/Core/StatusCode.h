// Status code routing of one boot: the report-status-code handler protocol
// (EFI_RSC_HANDLER_PROTOCOL) and the status code runtime protocol, installed
// on one handle when the DxeCore is built. The core reports the start of
// every image through it; the boot runner and tests report codes of their own.
//
// Handlers run at their registered TPL: nested in the report when the
// reporter runs at or below that TPL (the TPL is raised for the call),
// otherwise queued and delivered by an event of that TPL once the TPL drops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/ReportStatusCodeHandler.h>
#include <Protocol/StatusCode.h>

namespace krosim {

class DxeCore;

// One reported status code, as the router saw it.
struct StatusCodeRecord {
  EFI_STATUS_CODE_TYPE type = 0;
  EFI_STATUS_CODE_VALUE value = 0;
  uint32_t instance = 0;
  EFI_GUID callerId{};
  std::vector<uint8_t> data;  // header + data as reported (empty: no data)
  std::string reporter;       // image running when it was reported ("" core/host)
};

class StatusCodeRouter {
 public:
  // Caller id of the codes the core reports itself.
  static const EFI_GUID kDxeCoreCallerId;

  // Installs both protocols on a new handle of `core`.
  explicit StatusCodeRouter(DxeCore& core);
  ~StatusCodeRouter();
  StatusCodeRouter(const StatusCodeRouter&) = delete;
  StatusCodeRouter& operator=(const StatusCodeRouter&) = delete;

  // The router of a core (nullptr when it has none).
  static StatusCodeRouter* For(const DxeCore* core);

  // Reports to every handler. `data` may be null; its size is HeaderSize + Size.
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, uint32_t instance,
                    const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data);
  // Host convenience: data of a status-code-specific form after the header.
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                    const std::vector<uint8_t>& payload = {});
  // What the core reports when an image's entry point is about to run:
  // KRO_DXE_CORE_DRIVER_LOAD with the image name as ASCII text, then
  // KRO_DXE_CORE_DRIVER_START with the image handle.
  void ReportImageStart(const std::string& name, EFI_HANDLE imageHandle);

  const std::vector<StatusCodeRecord>& Records() const { return records_; }
  size_t HandlerCount() const;
  EFI_HANDLE Handle() const { return handle_; }

  // Protocol services (called through the EFIAPI thunks).
  EFI_STATUS Register(EFI_RSC_HANDLER_CALLBACK callback, EFI_TPL tpl);
  EFI_STATUS Unregister(EFI_RSC_HANDLER_CALLBACK callback);

  struct Handler;

 private:
  void Deliver(Handler& handler, const StatusCodeRecord& record);

  DxeCore& core_;
  EFI_HANDLE handle_ = nullptr;
  std::vector<std::shared_ptr<Handler>> handlers_;
  std::vector<StatusCodeRecord> records_;
};

// Parses a code type word of the boot script: "progress", "error", "debug"
// (false for anything else).
bool StatusCodeTypeFromName(const std::string& name, EFI_STATUS_CODE_TYPE& type);

}  // namespace krosim
