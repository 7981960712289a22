// The IPMI transport protocol instance that firmware calls.
//
// SendIpmiCommand (EFIAPI, through the interface's third member):
//   - *ResponseDataSize is the capacity of ResponseData on entry and the
//     number of reply bytes on exit; ResponseData excludes the completion
//     code;
//   - completion code 0: EFI_SUCCESS and the reply;
//   - any other completion code: EFI_DEVICE_ERROR, *ResponseDataSize = 0;
//   - an injected time-out: EFI_TIMEOUT, an injected device error:
//     EFI_DEVICE_ERROR, *ResponseDataSize = 0 in both cases;
//   - a reply longer than the capacity: EFI_BUFFER_TOO_SMALL, nothing
//     copied, *ResponseDataSize = the reply length;
//   - NULL ResponseDataSize, NULL CommandData with a non-zero size, NULL
//     ResponseData with a non-zero capacity: EFI_INVALID_PARAMETER, nothing
//     sent.
// The call is synchronous: the BMC has finished the command when it returns.
#include <cstdio>
#include <cstring>

#include "Bmc/Bmc.h"
#include "Core/DxeCore.h"

#include <Uefi.h>
#include <IpmiTransport.h>

namespace krosim {

struct Bmc::TransportInstance {
  EFI_IPMI_TRANSPORT protocol;  // first: This points here
  Bmc* owner;
};

namespace {

EFI_STATUS EFIAPI SendIpmiCommand(EFI_IPMI_TRANSPORT* This, UINT8 NetFunction, UINT8 Lun, UINT8 Command,
                                  UINT8* CommandData, UINT8 CommandDataSize, UINT8* ResponseData,
                                  UINT8* ResponseDataSize) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  Bmc* owner = reinterpret_cast<Bmc::TransportInstance*>(This)->owner;
  return owner->Send(NetFunction, Lun, Command, CommandData, CommandDataSize, ResponseData,
                     ResponseDataSize);
}

}  // namespace

Bmc::~Bmc() = default;

uint64_t Bmc::Send(uint8_t netfn, uint8_t lun, uint8_t cmd, const uint8_t* data, uint8_t size,
                   uint8_t* response, uint8_t* responseSize) {
  if (responseSize == nullptr || (data == nullptr && size != 0) ||
      (response == nullptr && *responseSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> request(data, data + size);
  IpmiRecord r = Handle(netfn, cmd, request, lun);
  if (r.transportFailure) {
    *responseSize = 0;
    return r.fault == "timeout" ? EFI_TIMEOUT : EFI_DEVICE_ERROR;
  }
  if (r.cc != 0) {
    *responseSize = 0;
    return EFI_DEVICE_ERROR;
  }
  if (r.response.size() > *responseSize) {
    *responseSize = uint8_t(r.response.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!r.response.empty()) std::memcpy(response, r.response.data(), r.response.size());
  *responseSize = uint8_t(r.response.size());
  return EFI_SUCCESS;
}

void* Bmc::TransportInterface() {
  if (!transport_) {
    transport_ = std::make_shared<TransportInstance>();
    transport_->protocol.Revision = 1;
    transport_->protocol.Reserved = nullptr;
    transport_->protocol.SendIpmiCommand = SendIpmiCommand;
    transport_->owner = this;
  }
  return &transport_->protocol;
}

bool Bmc::InstallTransport(const ProtocolInstaller& install) {
  transportHandle_ = nullptr;
  if (absent_) return false;
  void* handle = nullptr;
  uint64_t status = install(&handle, &gEfiDxeIpmiTransportProtocolGuid, TransportInterface());
  if (RETURN_ERROR(status)) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(status));
    throw BmcError(std::string("bmc: installing the IPMI transport failed with status ") + text);
  }
  transportHandle_ = handle;
  return true;
}

bool Bmc::InstallTransport(DxeCore& core) {
  BeginBoot(core.Boot());
  return InstallTransport([&core](void** handle, const void* guid, void* iface) -> uint64_t {
    EFI_HANDLE h = *handle;
    EFI_STATUS status = core.InstallProtocol(&h, *static_cast<const EFI_GUID*>(guid), iface);
    *handle = h;
    return status;
  });
}

}  // namespace krosim
