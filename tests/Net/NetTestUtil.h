// Shared pieces of the network tests: a booted machine with interfaces,
// token events whose notifications set flags, and a plain socket client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <Protocol/Ip4Config2.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/Tcp4.h>

#include "Core/DxeCore.h"
#include "Machine/Machine.h"
#include "Net/Network.h"

namespace nettest {

inline const EFI_GUID kTcp4SbGuid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
inline const EFI_GUID kTcp4Guid = EFI_TCP4_PROTOCOL_GUID;
inline const EFI_GUID kSnpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
inline const EFI_GUID kCfg2Guid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
inline const EFI_GUID kIp4SbGuid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;

// Two interfaces: eth0 (link up, 192.168.1.10/24 configured) and usb0 on a
// USB device path without link.
inline nlohmann::json TwoInterfaces() {
  return nlohmann::json::parse(R"J({"network": {"interfaces": [
    {"name": "eth0", "mac": "00:1E:67:AA:BB:01", "station_address": "192.168.1.10", "subnet_mask": "255.255.255.0",
     "device_path": "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0)/MAC(001E67AABB01,0x1)"},
    {"name": "usb0", "mac": "02-00-00-00-00-07", "link": false,
     "device_path": "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)/MAC(020000000007,0x1)"}]}})J");
}

inline void EFIAPI SetFlag(EFI_EVENT, VOID* context) { *static_cast<BOOLEAN*>(context) = TRUE; }

// A token event whose notification sets *flag, like TcpIoLib's.
inline EFI_EVENT FlagEvent(krosim::DxeCore& core, BOOLEAN* flag) {
  EFI_EVENT e = nullptr;
  EXPECT_EQ(core.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, flag, &e), EFI_SUCCESS);
  return e;
}

// A booted machine built from `description`, host endpoint 127.0.0.1:0.
struct NetBoot {
  explicit NetBoot(const nlohmann::json& description) {
    machine = krosim::Machine::FromJson(description, "net.json");
    machine->Network().SetHostEndpoint("127.0.0.1", 0);
    machine->Network().OnListen([this](const std::string& a, uint16_t p, const EFI_TCP4_ACCESS_POINT& ap) {
      listens.push_back({a, p, ap, ""});
    });
    core = std::make_unique<krosim::DxeCore>(*machine, 1);
    machine->BeginBoot(*core);
  }
  ~NetBoot() {
    if (machine) machine->EndBoot();
  }
  EFI_SERVICE_BINDING_PROTOCOL* TcpSb(size_t i) {
    return static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(
        core->HandleProtocol(machine->Network().InterfaceHandles().at(i), kTcp4SbGuid));
  }
  // A passive TCP4 child of interface 0 on `stationPort`; nullptr on failure.
  EFI_TCP4_PROTOCOL* Listener(uint16_t stationPort, EFI_STATUS* status = nullptr) {
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(TcpSb(0)->CreateChild(TcpSb(0), &h), EFI_SUCCESS);
    auto* tcp = static_cast<EFI_TCP4_PROTOCOL*>(core->HandleProtocol(h, kTcp4Guid));
    EFI_TCP4_CONFIG_DATA cfg{};
    cfg.TypeOfService = 8;
    cfg.TimeToLive = 255;
    cfg.AccessPoint.StationAddress = {{10, 0, 0, 1}};
    cfg.AccessPoint.SubnetMask = {{255, 255, 255, 0}};
    cfg.AccessPoint.StationPort = stationPort;
    EFI_STATUS s = tcp->Configure(tcp, &cfg);
    if (status) *status = s;
    return s == EFI_SUCCESS ? tcp : nullptr;
  }
  // Polls `tcp` until *flag is set (bounded by a count, not by time).
  bool PollUntil(EFI_TCP4_PROTOCOL* tcp, const BOOLEAN* flag, int rounds = 20000) {
    for (int i = 0; i < rounds && !*flag; i++) tcp->Poll(tcp);
    return *flag;
  }

  std::unique_ptr<krosim::Machine> machine;
  std::unique_ptr<krosim::DxeCore> core;
  std::vector<krosim::NetListen> listens;
};

// Blocking client socket connected to 127.0.0.1:port (-1 on failure).
inline int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline void SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
}

// Reads until EOF or error; *err gets errno of a failed read (0 at EOF).
inline std::string ReadToEnd(int fd, int* err) {
  std::string out;
  char b[4096];
  for (;;) {
    ssize_t n = recv(fd, b, sizeof b, 0);
    if (n > 0) {
      out.append(b, static_cast<size_t>(n));
      continue;
    }
    *err = n == 0 ? 0 : errno;
    return out;
  }
}

// Reads exactly n bytes (fewer at EOF).
inline std::string ReadN(int fd, size_t n) {
  std::string out;
  char b[4096];
  while (out.size() < n) {
    ssize_t r = recv(fd, b, std::min(sizeof b, n - out.size()), 0);
    if (r <= 0) break;
    out.append(b, static_cast<size_t>(r));
  }
  return out;
}

}  // namespace nettest
