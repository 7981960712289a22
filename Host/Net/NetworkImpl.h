// Internals shared by Network.cpp (interfaces) and Tcp4Driver.cpp (TCP4 on
// host sockets). Not for use outside Host/Net.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Protocol/Ip4Config2.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/Tcp4.h>

#include "Net/Network.h"

namespace krosim {

struct Iface;
struct TcpChild;

// Protocol tables followed by a pointer back to their owner: `This` is the
// address of the table, which is the address of the object.
struct SnpObj {
  EFI_SIMPLE_NETWORK_PROTOCOL proto{};
  Iface* iface = nullptr;
};
struct SbObj {
  EFI_SERVICE_BINDING_PROTOCOL proto{};
  Iface* iface = nullptr;
};
struct Cfg2Obj {
  EFI_IP4_CONFIG2_PROTOCOL proto{};
  Iface* iface = nullptr;
};
struct TcpObj {
  EFI_TCP4_PROTOCOL proto{};
  TcpChild* child = nullptr;
};

// One interface of the running boot.
struct Iface {
  Network::Impl* impl = nullptr;
  size_t index = 0;  // into Impl::descs
  EFI_HANDLE handle = nullptr;
  std::vector<uint8_t> devicePath;
  EFI_SIMPLE_NETWORK_MODE mode{};
  SnpObj snp;
  SbObj ip4Sb;
  SbObj tcpSb;
  Cfg2Obj cfg2;
  uint8_t station[4] = {};
  uint8_t mask[4] = {};
  uint32_t policy = 0;  // Ip4Config2PolicyStatic
  std::vector<EFI_IPv4_ADDRESS> gateways;
};

// One TCP4 instance (a child of an interface's TCP4 service binding, or a
// connection handed out by Accept).
struct TcpChild {
  enum class State { Closed, Listen, Established };

  TcpObj obj;
  Network::Impl* impl = nullptr;
  Iface* iface = nullptr;
  EFI_HANDLE handle = nullptr;
  bool configured = false;
  EFI_TCP4_CONFIG_DATA config{};
  EFI_TCP4_OPTION option{};
  bool hasOption = false;
  State state = State::Closed;
  bool accepted = false;            // made by Accept
  TcpChild* listener = nullptr;     // for accepted children
  TcpChild* lastAccepted = nullptr; // for listeners: the child last handed out
  int fd = -1;
  std::string hostAddress;
  uint16_t hostPort = 0;

  std::deque<EFI_TCP4_LISTEN_TOKEN*> accepts;
  std::deque<EFI_TCP4_IO_TOKEN*> rx;
  std::deque<EFI_TCP4_IO_TOKEN*> tx;
  size_t txSent = 0;  // bytes of tx.front() already sent
  EFI_TCP4_CLOSE_TOKEN* close = nullptr;
  bool shutWr = false;
  uint64_t lingerEndNs = 0;
  bool finSeen = false;
  bool resetSeen = false;
};

struct Network::Impl {
  explicit Impl(Machine& m) : machine(m) {}

  Machine& machine;
  std::vector<NetInterfaceDesc> descs;
  std::string hostAddress = "127.0.0.1";
  uint16_t hostPort = 8080;
  std::vector<ListenCallback> listenCallbacks;

  DxeCore* core = nullptr;  // the boot the handles belong to
  std::vector<std::unique_ptr<Iface>> ifaces;
  std::vector<std::unique_ptr<TcpChild>> children;
  EFI_HANDLE httpHandle = nullptr;
  // Completions made during a poll round, signalled one by one at its end.
  // Until its turn a completion can still be withdrawn: the owner cancels the
  // token or resets or destroys the instance (it then ends EFI_ABORTED).
  struct PendingCompletion {
    TcpChild* child;
    EFI_TCP4_COMPLETION_TOKEN* token;
    EFI_STATUS status;
  };
  std::vector<PendingCompletion> completions;
  bool polling = false;

  // True while the boot of `core` is the running one.
  bool Active() const;
  // A line in the boot's debug log ("[network] ...").
  void Log(uint64_t level, const std::string& line);

  // Tcp4Driver.cpp
  TcpChild* NewChild(Iface* iface, EFI_HANDLE* handle, EFI_STATUS* status);
  void DropAllChildren();
  std::vector<NetListen> ListenersNow() const;
  void PollRound();
};

// Service binding functions of the TCP4 driver (Tcp4Driver.cpp).
EFI_STATUS EFIAPI Tcp4CreateChildThunk(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* child);
EFI_STATUS EFIAPI Tcp4DestroyChildThunk(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE child);

}  // namespace krosim
