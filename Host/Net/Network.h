// The simulated network: the machine's network interfaces (one handle each
// with its device path, simple network protocol, IP4 service binding, IP4
// Config2 and TCP4 service binding), a TCP4 driver on real host sockets,
// and the HTTP utilities protocol.
//
// Interfaces come from the description's "network" section (see
// docs/network.md). A passive TCP4 instance listens on a real socket: station
// port 80 on the host endpoint (SetHostEndpoint, default 127.0.0.1:8080),
// any other station port on an ephemeral port of the same address. Token
// completions happen only inside Poll(), which also runs the machine's idle
// hooks and moves the virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Protocol/HttpUtilities.h>
#include <Protocol/Tcp4.h>

namespace krosim {

class DxeCore;
class JsonAt;
class Machine;

// One interface as described.
struct NetInterfaceDesc {
  std::string name;                 // "eth0" (at most 31 characters)
  uint8_t mac[6] = {};
  std::string devicePathText;       // UEFI text form
  std::vector<uint8_t> devicePath;  // binary, end node included
  bool link = true;
  uint8_t stationAddress[4] = {};   // IP4 Config2 interface info (0 unless set)
  uint8_t subnetMask[4] = {};
};

// One listening socket as reported to OnListen observers and Listeners().
struct NetListen {
  std::string hostAddress;
  uint16_t hostPort = 0;
  EFI_TCP4_ACCESS_POINT accessPoint{};
  std::string interfaceName;
};

class Network {
 public:
  using ListenCallback =
      std::function<void(const std::string& hostAddress, uint16_t hostPort, const EFI_TCP4_ACCESS_POINT&)>;

  // Validates the "network" section (null: no interfaces). Throws
  // MachineError with a one-line message.
  Network(Machine& machine, const JsonAt& section);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // ---- interfaces ----
  const std::vector<NetInterfaceDesc>& Interfaces() const;
  // Link state at run time (the simple network protocol reports it).
  // Unknown names throw std::invalid_argument.
  void SetLink(const std::string& name, bool up);
  bool Link(const std::string& name) const;

  // ---- where passive sockets listen on the host ----
  // Used for station port 80; port 0 = an ephemeral port. Takes effect for
  // sockets configured afterwards. Throws std::invalid_argument when the
  // address is not a dotted IPv4 address.
  void SetHostEndpoint(const std::string& address, uint16_t port);
  const std::string& HostAddress() const;
  uint16_t HostPort() const;
  // Every listen of the TCP4 driver is reported here (observers are kept
  // for the life of the machine, called in registration order).
  void OnListen(ListenCallback callback);
  // Sockets listening now.
  std::vector<NetListen> Listeners() const;

  // ---- one boot ----
  // Installs the interface handles and the HTTP utilities handle.
  void Publish(DxeCore& core);
  // Closes every socket of the boot and forgets its handles.
  void EndBoot();
  // Handles of the current boot (in description order); empty outside a boot.
  std::vector<EFI_HANDLE> InterfaceHandles() const;
  EFI_HANDLE HttpUtilitiesHandle() const;

  // One round of the TCP4 driver, as EFI_TCP4_PROTOCOL.Poll does it (for
  // host-side callers and tests).
  void Poll();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The HTTP utilities protocol instance (one per process; stateless).
EFI_HTTP_UTILITIES_PROTOCOL* HttpUtilitiesProtocol();

}  // namespace krosim
