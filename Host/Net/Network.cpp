// Network interfaces of the machine and the parts of the network stack
// the firmware sees on them (see Network.h). The TCP4 driver lives in
// Tcp4Driver.cpp; this file holds the description, the per-boot interface
// handles and the simple network / IP4 protocols.
#include "Net/Network.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

#include <Protocol/DevicePath.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

#include "Core/DevicePathText.h"
#include "Core/DxeCore.h"
#include "Machine/Json.h"
#include "Machine/Machine.h"
#include "Net/NetworkImpl.h"

namespace krosim {

namespace {

const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kSnpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
const EFI_GUID kIp4SbGuid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
const EFI_GUID kIp4Config2Guid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
const EFI_GUID kTcp4SbGuid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
const EFI_GUID kHttpUtilitiesGuid = EFI_HTTP_UTILITIES_PROTOCOL_GUID;

bool ParseMac(const std::string& text, uint8_t out[6]) {
  std::string hex;
  char sep = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == ':' || c == '-') {
      if (sep != 0 && sep != c) return false;
      sep = c;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    hex += c;
  }
  if (hex.size() != 12) return false;
  if (sep != 0 && text.size() != 17) return false;
  for (int i = 0; i < 6; i++) out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return true;
}

std::string MacHex(const uint8_t mac[6]) {
  char b[16];
  std::snprintf(b, sizeof b, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return b;
}

bool ParseIpv4(const std::string& text, uint8_t out[4]) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  std::memcpy(out, &a, 4);
  return true;
}

// ---- simple network protocol: only the mode and GetStatus ----

Iface* SnpIface(EFI_SIMPLE_NETWORK_PROTOCOL* This) {
  return This == nullptr ? nullptr : reinterpret_cast<SnpObj*>(This)->iface;
}

EFI_STATUS EFIAPI SnpUnsupported0(EFI_SIMPLE_NETWORK_PROTOCOL*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SnpInitialize(EFI_SIMPLE_NETWORK_PROTOCOL*, UINTN, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SnpReset(EFI_SIMPLE_NETWORK_PROTOCOL*, BOOLEAN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SnpReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL*, UINT32, UINT32, BOOLEAN, UINTN, EFI_MAC_ADDRESS*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SnpStationAddress(EFI_SIMPLE_NETWORK_PROTOCOL*, BOOLEAN, EFI_MAC_ADDRESS*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SnpStatistics(EFI_SIMPLE_NETWORK_PROTOCOL*, BOOLEAN, UINTN*, EFI_NETWORK_STATISTICS*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SnpMcastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL*, BOOLEAN, EFI_IP_ADDRESS*, EFI_MAC_ADDRESS*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SnpNvData(EFI_SIMPLE_NETWORK_PROTOCOL*, BOOLEAN, UINTN, UINTN, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SnpTransmit(EFI_SIMPLE_NETWORK_PROTOCOL*, UINTN, UINTN, VOID*, EFI_MAC_ADDRESS*, EFI_MAC_ADDRESS*,
                              UINT16*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SnpReceive(EFI_SIMPLE_NETWORK_PROTOCOL*, UINTN*, UINTN*, VOID*, EFI_MAC_ADDRESS*, EFI_MAC_ADDRESS*,
                             UINT16*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SnpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL* This, UINT32* interruptStatus, VOID** txBuf) {
  Iface* f = SnpIface(This);
  if (f == nullptr) return EFI_INVALID_PARAMETER;
  if (!f->impl->Active()) return EFI_DEVICE_ERROR;
  // Refresh the media state from the interface's link.
  f->mode.MediaPresent = f->impl->descs[f->index].link ? TRUE : FALSE;
  if (interruptStatus != nullptr) *interruptStatus = 0;
  if (txBuf != nullptr) *txBuf = nullptr;
  return EFI_SUCCESS;
}

// ---- IP4 service binding: children are not offered ----

EFI_STATUS EFIAPI Ip4CreateChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* child) {
  if (This == nullptr || child == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Ip4DestroyChild(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE child) {
  if (This == nullptr || child == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;
}

// ---- IP4 Config2 ----

Iface* Cfg2Iface(EFI_IP4_CONFIG2_PROTOCOL* This) {
  return This == nullptr ? nullptr : reinterpret_cast<Cfg2Obj*>(This)->iface;
}

// Copies `size` bytes of `src` out when the caller's buffer is big enough.
EFI_STATUS GiveData(UINTN* dataSize, VOID* data, const void* src, UINTN size) {
  if (*dataSize < size) {
    *dataSize = size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(data, src, size);
  *dataSize = size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Cfg2GetData(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE type, UINTN* dataSize,
                              VOID* data) {
  Iface* f = Cfg2Iface(This);
  if (f == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  if (type >= Ip4Config2DataTypeMaximum) return EFI_INVALID_PARAMETER;
  if (!f->impl->Active()) return EFI_DEVICE_ERROR;
  const NetInterfaceDesc& desc = f->impl->descs[f->index];
  switch (type) {
    case Ip4Config2DataTypeInterfaceInfo: {
      EFI_IP4_CONFIG2_INTERFACE_INFO info{};
      for (size_t i = 0; i < desc.name.size() && i + 1 < EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE; i++)
        info.Name[i] = static_cast<CHAR16>(static_cast<unsigned char>(desc.name[i]));
      info.IfType = 1;
      info.HwAddressSize = 6;
      std::memcpy(info.HwAddress.Addr, desc.mac, 6);
      std::memcpy(info.StationAddress.Addr, f->station, 4);
      std::memcpy(info.SubnetMask.Addr, f->mask, 4);
      info.RouteTableSize = 0;
      info.RouteTable = nullptr;
      return GiveData(dataSize, data, &info, sizeof info);
    }
    case Ip4Config2DataTypePolicy: {
      UINT32 policy = f->policy;
      return GiveData(dataSize, data, &policy, sizeof policy);
    }
    case Ip4Config2DataTypeManualAddress: {
      static const uint8_t kZero[4] = {};
      if (std::memcmp(f->station, kZero, 4) == 0) return EFI_NOT_FOUND;
      EFI_IP4_CONFIG2_MANUAL_ADDRESS m{};
      std::memcpy(m.Address.Addr, f->station, 4);
      std::memcpy(m.SubnetMask.Addr, f->mask, 4);
      return GiveData(dataSize, data, &m, sizeof m);
    }
    case Ip4Config2DataTypeGateway:
      if (f->gateways.empty()) return EFI_NOT_FOUND;
      return GiveData(dataSize, data, f->gateways.data(), f->gateways.size() * sizeof(EFI_IPv4_ADDRESS));
    default:
      return EFI_NOT_FOUND;
  }
}

EFI_STATUS EFIAPI Cfg2SetData(EFI_IP4_CONFIG2_PROTOCOL* This, EFI_IP4_CONFIG2_DATA_TYPE type, UINTN dataSize,
                              VOID* data) {
  Iface* f = Cfg2Iface(This);
  if (f == nullptr || (data == nullptr && dataSize != 0)) return EFI_INVALID_PARAMETER;
  if (!f->impl->Active()) return EFI_DEVICE_ERROR;
  switch (type) {
    case Ip4Config2DataTypePolicy: {
      if (dataSize != sizeof(UINT32)) return EFI_BAD_BUFFER_SIZE;
      UINT32 p;
      std::memcpy(&p, data, sizeof p);
      if (p >= Ip4Config2PolicyMax) return EFI_INVALID_PARAMETER;
      f->policy = p;
      return EFI_SUCCESS;
    }
    case Ip4Config2DataTypeManualAddress: {
      if (dataSize == 0) {
        std::memset(f->station, 0, 4);
        std::memset(f->mask, 0, 4);
        return EFI_SUCCESS;
      }
      if (dataSize != sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS)) return EFI_BAD_BUFFER_SIZE;
      auto* m = static_cast<EFI_IP4_CONFIG2_MANUAL_ADDRESS*>(data);
      std::memcpy(f->station, m->Address.Addr, 4);
      std::memcpy(f->mask, m->SubnetMask.Addr, 4);
      return EFI_SUCCESS;
    }
    case Ip4Config2DataTypeGateway: {
      if (dataSize % sizeof(EFI_IPv4_ADDRESS) != 0) return EFI_BAD_BUFFER_SIZE;
      auto* g = static_cast<EFI_IPv4_ADDRESS*>(data);
      f->gateways.assign(g, g + dataSize / sizeof(EFI_IPv4_ADDRESS));
      return EFI_SUCCESS;
    }
    default:
      return type >= Ip4Config2DataTypeMaximum ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
}

EFI_STATUS EFIAPI Cfg2Notify(EFI_IP4_CONFIG2_PROTOCOL*, EFI_IP4_CONFIG2_DATA_TYPE, EFI_EVENT) { return EFI_UNSUPPORTED; }

}  // namespace

// ---------------------------------------------------------------- Impl

bool Network::Impl::Active() const { return core != nullptr && DxeCore::Current() == core; }

void Network::Impl::Log(uint64_t level, const std::string& line) {
  if (DxeCore* c = DxeCore::Current()) c->DebugWrite(level, "[network] " + line + "\n", "");
}

// ---------------------------------------------------------------- Network

Network::Network(Machine& machine, const JsonAt& section) : impl_(std::make_unique<Impl>(machine)) {
  if (section.Value().is_null()) return;
  section.ExpectKeys({"interfaces", "host_address", "host_port"});
  if (section.Has("host_address")) {
    uint8_t a[4];
    std::string text = section["host_address"].String();
    if (!ParseIpv4(text, a)) section["host_address"].Fail("not a dotted IPv4 address");
    impl_->hostAddress = text;
  }
  impl_->hostPort = static_cast<uint16_t>(section.UintOr("host_port", impl_->hostPort, 0, 65535));
  JsonAt list = section["interfaces"];
  if (list.Value().is_null()) return;
  list.ExpectArray();
  for (size_t i = 0; i < list.Size(); i++) {
    JsonAt n = list[i];
    n.ExpectKeys({"name", "mac", "device_path", "link", "station_address", "subnet_mask"});
    NetInterfaceDesc s;
    s.name = n["name"].String();
    if (s.name.empty() || s.name.size() >= EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE)
      n["name"].Fail("an interface name has 1 to 31 characters");
    for (char c : s.name)
      if (c < 0x20 || c > 0x7E) n["name"].Fail("an interface name is printable ASCII");
    for (auto& o : impl_->descs)
      if (o.name == s.name) n["name"].Fail("duplicate interface name \"" + s.name + "\"");
    if (!ParseMac(n["mac"].String(), s.mac)) n["mac"].Fail("a MAC address has 6 bytes, e.g. \"00:1E:67:AA:BB:01\"");
    for (auto& o : impl_->descs)
      if (std::memcmp(o.mac, s.mac, 6) == 0) n["mac"].Fail("MAC address already used by \"" + o.name + "\"");
    if (n.Has("device_path")) {
      s.devicePathText = n["device_path"].String();
    } else {
      char b[96];
      std::snprintf(b, sizeof b, "PciRoot(0x0)/Pci(0x1C,0x%zX)/Pci(0x0,0x0)/MAC(%s,0x1)", i, MacHex(s.mac).c_str());
      s.devicePathText = b;
    }
    std::string hex;
    try {
      hex = DevicePathTextToHex(s.devicePathText);
    } catch (const std::invalid_argument& e) {
      n["device_path"].Fail(std::string("not a device path: ") + e.what());
    }
    if (!ParseHexBytes(hex, s.devicePath)) n["device_path"].Fail("not a device path");
    s.link = n.Has("link") ? n["link"].Bool() : true;
    if (n.Has("station_address") && !ParseIpv4(n["station_address"].String(), s.stationAddress))
      n["station_address"].Fail("not a dotted IPv4 address");
    if (n.Has("subnet_mask") && !ParseIpv4(n["subnet_mask"].String(), s.subnetMask))
      n["subnet_mask"].Fail("not a dotted IPv4 address");
    impl_->descs.push_back(std::move(s));
  }
}

Network::~Network() { EndBoot(); }

const std::vector<NetInterfaceDesc>& Network::Interfaces() const { return impl_->descs; }

void Network::SetLink(const std::string& name, bool up) {
  for (size_t i = 0; i < impl_->descs.size(); i++) {
    if (impl_->descs[i].name != name) continue;
    impl_->descs[i].link = up;
    for (auto& f : impl_->ifaces)
      if (f->index == i) f->mode.MediaPresent = up ? TRUE : FALSE;
    impl_->Log(0x40, name + ": link " + (up ? "up" : "down"));
    return;
  }
  throw std::invalid_argument("no network interface \"" + name + "\"");
}

bool Network::Link(const std::string& name) const {
  for (auto& s : impl_->descs)
    if (s.name == name) return s.link;
  throw std::invalid_argument("no network interface \"" + name + "\"");
}

void Network::SetHostEndpoint(const std::string& address, uint16_t port) {
  uint8_t a[4];
  if (!ParseIpv4(address, a)) throw std::invalid_argument("not a dotted IPv4 address: \"" + address + "\"");
  impl_->hostAddress = address;
  impl_->hostPort = port;
}

const std::string& Network::HostAddress() const { return impl_->hostAddress; }
uint16_t Network::HostPort() const { return impl_->hostPort; }

void Network::OnListen(ListenCallback callback) { impl_->listenCallbacks.push_back(std::move(callback)); }

std::vector<NetListen> Network::Listeners() const { return impl_->ListenersNow(); }

void Network::Publish(DxeCore& core) {
  EndBoot();
  impl_->core = &core;
  for (size_t i = 0; i < impl_->descs.size(); i++) {
    const NetInterfaceDesc& desc = impl_->descs[i];
    auto f = std::make_unique<Iface>();
    f->impl = impl_.get();
    f->index = i;
    f->devicePath = desc.devicePath;
    std::memcpy(f->station, desc.stationAddress, 4);
    std::memcpy(f->mask, desc.subnetMask, 4);

    EFI_SIMPLE_NETWORK_MODE& m = f->mode;
    m.State = EfiSimpleNetworkInitialized;
    m.HwAddressSize = 6;
    m.MediaHeaderSize = 14;
    m.MaxPacketSize = 1500;
    m.ReceiveFilterMask = 0x1F;
    m.ReceiveFilterSetting = 0x03;
    m.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
    std::memcpy(m.CurrentAddress.Addr, desc.mac, 6);
    std::memcpy(m.PermanentAddress.Addr, desc.mac, 6);
    std::memset(m.BroadcastAddress.Addr, 0xFF, 6);
    m.IfType = 1;
    m.MacAddressChangeable = FALSE;
    m.MultipleTxSupported = TRUE;
    m.MediaPresentSupported = TRUE;
    m.MediaPresent = desc.link ? TRUE : FALSE;

    EFI_SIMPLE_NETWORK_PROTOCOL& snp = f->snp.proto;
    snp.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
    snp.Start = SnpUnsupported0;
    snp.Stop = SnpUnsupported0;
    snp.Initialize = SnpInitialize;
    snp.Reset = SnpReset;
    snp.Shutdown = SnpUnsupported0;
    snp.ReceiveFilters = SnpReceiveFilters;
    snp.StationAddress = SnpStationAddress;
    snp.Statistics = SnpStatistics;
    snp.MCastIpToMac = SnpMcastIpToMac;
    snp.NvData = SnpNvData;
    snp.GetStatus = SnpGetStatus;
    snp.Transmit = SnpTransmit;
    snp.Receive = SnpReceive;
    snp.WaitForPacket = nullptr;
    snp.Mode = &f->mode;
    f->snp.iface = f.get();

    f->ip4Sb.proto.CreateChild = Ip4CreateChild;
    f->ip4Sb.proto.DestroyChild = Ip4DestroyChild;
    f->ip4Sb.iface = f.get();
    f->tcpSb.proto.CreateChild = Tcp4CreateChildThunk;
    f->tcpSb.proto.DestroyChild = Tcp4DestroyChildThunk;
    f->tcpSb.iface = f.get();
    f->cfg2.proto.SetData = Cfg2SetData;
    f->cfg2.proto.GetData = Cfg2GetData;
    f->cfg2.proto.RegisterDataNotify = Cfg2Notify;
    f->cfg2.proto.UnregisterDataNotify = Cfg2Notify;
    f->cfg2.iface = f.get();

    EFI_HANDLE h = nullptr;
    core.InstallProtocol(&h, kDevicePathGuid, f->devicePath.data());
    core.InstallProtocol(&h, kSnpGuid, &f->snp.proto);
    core.InstallProtocol(&h, kIp4SbGuid, &f->ip4Sb.proto);
    core.InstallProtocol(&h, kIp4Config2Guid, &f->cfg2.proto);
    core.InstallProtocol(&h, kTcp4SbGuid, &f->tcpSb.proto);
    f->handle = h;
    impl_->ifaces.push_back(std::move(f));
  }
  EFI_HANDLE h = nullptr;
  core.InstallProtocol(&h, kHttpUtilitiesGuid, HttpUtilitiesProtocol());
  impl_->httpHandle = h;
}

void Network::EndBoot() {
  impl_->DropAllChildren();
  impl_->ifaces.clear();
  impl_->httpHandle = nullptr;
  impl_->core = nullptr;
}

std::vector<EFI_HANDLE> Network::InterfaceHandles() const {
  std::vector<EFI_HANDLE> out;
  for (auto& f : impl_->ifaces) out.push_back(f->handle);
  return out;
}

EFI_HANDLE Network::HttpUtilitiesHandle() const { return impl_->httpHandle; }

void Network::Poll() { impl_->PollRound(); }

}  // namespace krosim
