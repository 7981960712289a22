// EFI_TCP4_PROTOCOL on host sockets.
//
// Passive instances listen on a real socket; Accept hands out each
// connection as a new child handle with its own EFI_TCP4_PROTOCOL. Tokens
// are queued by the protocol functions and completed only inside a poll
// round (any instance's Poll runs the whole driver, as a real network stack
// does): the round moves data without blocking, sets Token->Status and
// signals Token->Event through the core. Cancel, Configure(NULL) and
// DestroyChild end the tokens they drop at once (EFI_ABORTED), while the
// caller's token memory is still certain to exist; that includes tokens
// completed in a round whose signal has not been given yet, so a token is
// never signalled after its owner cancelled it or reset the instance.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include "Core/DxeCore.h"
#include "Core/VirtualClock.h"
#include "Machine/Machine.h"
#include "Net/NetworkImpl.h"

namespace krosim {

namespace {

const EFI_GUID kTcp4Guid = EFI_TCP4_PROTOCOL_GUID;

// A graceful close waits this long (virtual time) for the peer's FIN.
constexpr uint64_t kFinLingerNs = 1'000'000'000ull;
// Virtual time one poll round moves the clock.
constexpr uint64_t kPollQuantumNs = 1'000'000ull;
// Longest real wait of a round that made no progress.
constexpr int kIdleWaitMs = 2;

TcpChild* ChildOf(EFI_TCP4_PROTOCOL* This) {
  return This == nullptr ? nullptr : reinterpret_cast<TcpObj*>(This)->child;
}

std::string Ip4Text(const EFI_IPv4_ADDRESS& a) {
  char b[20];
  std::snprintf(b, sizeof b, "%u.%u.%u.%u", a.Addr[0], a.Addr[1], a.Addr[2], a.Addr[3]);
  return b;
}

bool ValidMask(const EFI_IPv4_ADDRESS& m) {
  uint32_t v = (uint32_t(m.Addr[0]) << 24) | (uint32_t(m.Addr[1]) << 16) | (uint32_t(m.Addr[2]) << 8) | m.Addr[3];
  if (v == 0) return false;
  uint32_t inv = ~v;
  return (inv & (inv + 1)) == 0;  // ones then zeros
}

bool IsZero(const EFI_IPv4_ADDRESS& a) { return (a.Addr[0] | a.Addr[1] | a.Addr[2] | a.Addr[3]) == 0; }

// Ends a token now: status, then the event (its notification runs).
void SignalNow(Network::Impl& impl, EFI_TCP4_COMPLETION_TOKEN* token, EFI_STATUS status) {
  token->Status = status;
  if (impl.Active() && token->Event != nullptr) impl.core->BootServices()->SignalEvent(token->Event);
}

// Ends a token of `c` at the end of the running poll round.
void Complete(TcpChild& c, EFI_TCP4_COMPLETION_TOKEN* token, EFI_STATUS status) {
  c.impl->completions.push_back({&c, token, status});
}

// Withdraws completions of `c` not signalled yet (all of them, or the one of
// `token`); returns their tokens.
std::vector<EFI_TCP4_COMPLETION_TOKEN*> WithdrawCompletions(TcpChild& c, EFI_TCP4_COMPLETION_TOKEN* token) {
  std::vector<EFI_TCP4_COMPLETION_TOKEN*> out;
  auto& list = c.impl->completions;
  for (auto it = list.begin(); it != list.end();) {
    if (it->child == &c && (token == nullptr || it->token == token)) {
      out.push_back(it->token);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void AbortSocket(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// Drops every token of the child now (EFI_ABORTED) and closes its socket
// (a reset for a connection that is still open).
void ResetChild(TcpChild& c) {
  Network::Impl& impl = *c.impl;
  std::vector<EFI_TCP4_COMPLETION_TOKEN*> dropped;
  for (auto* t : c.accepts) dropped.push_back(&t->CompletionToken);
  for (auto* t : c.rx) dropped.push_back(&t->CompletionToken);
  for (auto* t : c.tx) dropped.push_back(&t->CompletionToken);
  if (c.close != nullptr) dropped.push_back(&c.close->CompletionToken);
  c.accepts.clear();
  c.rx.clear();
  c.tx.clear();
  c.close = nullptr;
  if (c.fd >= 0) {
    if (c.state == TcpChild::State::Established) {
      AbortSocket(c.fd);
    } else {
      ::close(c.fd);
    }
    c.fd = -1;
  }
  c.state = TcpChild::State::Closed;
  c.configured = false;
  c.txSent = 0;
  c.shutWr = false;
  c.finSeen = false;
  c.resetSeen = false;
  c.hostAddress.clear();
  c.hostPort = 0;
  // Completions of this child not signalled yet are superseded.
  for (auto* t : WithdrawCompletions(c, nullptr)) {
    if (std::find(dropped.begin(), dropped.end(), t) == dropped.end()) dropped.push_back(t);
  }
  for (auto* t : dropped) SignalNow(impl, t, EFI_ABORTED);
}

// Forgets accepted children of `listener` that were reset and are no longer
// open by anyone (the uninstall fails while a driver holds them), except
// the one handed out last, whose handle the caller may still name.
void ReapAccepted(Network::Impl& impl, TcpChild* listener) {
  for (size_t i = 0; i < impl.children.size();) {
    TcpChild* c = impl.children[i].get();
    if (c->accepted && c->listener == listener && !c->configured && c != listener->lastAccepted &&
        impl.Active() && impl.core->UninstallProtocol(c->handle, kTcp4Guid, &c->obj.proto) == EFI_SUCCESS) {
      impl.children.erase(impl.children.begin() + static_cast<long>(i));
      continue;
    }
    i++;
  }
}

void ForgetListener(Network::Impl& impl, TcpChild* listener) {
  for (auto& c : impl.children) {
    if (c->listener == listener) c->listener = nullptr;
  }
}

// ---- the listening socket ----

EFI_STATUS Listen(TcpChild& c) {
  Network::Impl& impl = *c.impl;
  const EFI_TCP4_ACCESS_POINT& ap = c.config.AccessPoint;
  uint16_t port = ap.StationPort == 80 ? impl.hostPort : 0;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    impl.Log(0x80000000ull, std::string("socket: ") + std::strerror(errno));
    return EFI_DEVICE_ERROR;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, impl.hostAddress.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(fd, c.option.MaxSynBackLog != 0 && c.hasOption ? static_cast<int>(c.option.MaxSynBackLog) : 16) != 0) {
    impl.Log(0x80000000ull, "cannot listen on " + impl.hostAddress + ":" + std::to_string(port) + " for station port " +
                                std::to_string(ap.StationPort) + ": " + std::strerror(errno));
    ::close(fd);
    return EFI_ACCESS_DENIED;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  c.fd = fd;
  c.state = TcpChild::State::Listen;
  c.hostAddress = impl.hostAddress;
  c.hostPort = ntohs(a.sin_port);
  impl.Log(0x40, impl.descs[c.iface->index].name + ": TCP4 " + Ip4Text(ap.StationAddress) + ":" +
                     std::to_string(ap.StationPort) + " listens on " + c.hostAddress + ":" + std::to_string(c.hostPort));
  // Observers may look at the listeners; copy the list (an observer may add one).
  auto callbacks = impl.listenCallbacks;
  for (auto& cb : callbacks) cb(c.hostAddress, c.hostPort, ap);
  return EFI_SUCCESS;
}

// ---- one poll round ----

bool StepListener(TcpChild& c) {
  Network::Impl& impl = *c.impl;
  bool progress = false;
  if (c.close != nullptr) {
    ::close(c.fd);
    c.fd = -1;
    c.state = TcpChild::State::Closed;
    for (auto* t : c.accepts) Complete(c, &t->CompletionToken, EFI_ABORTED);
    c.accepts.clear();
    Complete(c, &c.close->CompletionToken, EFI_SUCCESS);
    c.close = nullptr;
    return true;
  }
  while (!c.accepts.empty()) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(c.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // EAGAIN and the rest: try again next round
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = EFI_SUCCESS;
    TcpChild* n = impl.NewChild(c.iface, &handle, &status);
    if (n == nullptr) {
      AbortSocket(fd);
      EFI_TCP4_LISTEN_TOKEN* t = c.accepts.front();
      c.accepts.pop_front();
      Complete(c, &t->CompletionToken, status);
      progress = true;
      continue;
    }
    n->accepted = true;
    n->listener = &c;
    n->configured = true;
    n->config = c.config;
    n->option = c.option;
    n->hasOption = c.hasOption;
    std::memcpy(n->config.AccessPoint.RemoteAddress.Addr, &peer.sin_addr, 4);
    n->config.AccessPoint.RemotePort = ntohs(peer.sin_port);
    n->config.AccessPoint.ActiveFlag = FALSE;
    n->state = TcpChild::State::Established;
    n->fd = fd;
    n->hostAddress = c.hostAddress;
    n->hostPort = c.hostPort;
    c.lastAccepted = n;
    EFI_TCP4_LISTEN_TOKEN* t = c.accepts.front();
    c.accepts.pop_front();
    t->NewChildHandle = handle;
    Complete(c, &t->CompletionToken, EFI_SUCCESS);
    progress = true;
  }
  return progress;
}

// Fills the iovecs of a fragment table from byte `skip` on.
size_t BuildIov(const EFI_TCP4_FRAGMENT_DATA* frags, UINT32 count, size_t skip, iovec* iov, size_t maxIov) {
  size_t n = 0;
  for (UINT32 i = 0; i < count && n < maxIov; i++) {
    size_t len = frags[i].FragmentLength;
    if (skip >= len) {
      skip -= len;
      continue;
    }
    iov[n].iov_base = static_cast<uint8_t*>(frags[i].FragmentBuffer) + skip;
    iov[n].iov_len = len - skip;
    skip = 0;
    n++;
  }
  return n;
}

void FailAll(TcpChild& c, std::deque<EFI_TCP4_IO_TOKEN*>& q, EFI_STATUS status) {
  for (auto* t : q) Complete(c, &t->CompletionToken, status);
  q.clear();
}

bool StepConnection(TcpChild& c) {
  Network::Impl& impl = *c.impl;
  bool progress = false;
  constexpr size_t kMaxIov = 64;
  iovec iov[kMaxIov];

  // Transmit: all fragments in order, continued across rounds.
  while (!c.tx.empty() && c.fd >= 0) {
    EFI_TCP4_IO_TOKEN* t = c.tx.front();
    EFI_TCP4_TRANSMIT_DATA* d = t->Packet.TxData;
    if (c.txSent >= d->DataLength) {
      c.tx.pop_front();
      c.txSent = 0;
      Complete(c, &t->CompletionToken, EFI_SUCCESS);
      progress = true;
      continue;
    }
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = BuildIov(d->FragmentTable, d->FragmentCount, c.txSent, iov, kMaxIov);
    ssize_t n = sendmsg(c.fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      bool reset = errno == EPIPE || errno == ECONNRESET;
      if (reset) c.resetSeen = true;
      c.txSent = 0;
      FailAll(c, c.tx, reset ? EFI_CONNECTION_RESET : EFI_DEVICE_ERROR);
      progress = true;
      break;
    }
    c.txSent += static_cast<size_t>(n);
    progress = progress || n > 0;
  }

  // Receive: what has arrived, up to the room of the fragments.
  while (!c.rx.empty()) {
    EFI_TCP4_IO_TOKEN* t = c.rx.front();
    if (c.resetSeen || c.finSeen) {
      c.rx.pop_front();
      Complete(c, &t->CompletionToken, c.resetSeen ? EFI_CONNECTION_RESET : EFI_CONNECTION_FIN);
      progress = true;
      continue;
    }
    if (c.fd < 0) break;
    EFI_TCP4_RECEIVE_DATA* d = t->Packet.RxData;
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = BuildIov(d->FragmentTable, d->FragmentCount, 0, iov, kMaxIov);
    ssize_t n = recvmsg(c.fd, &m, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      c.resetSeen = true;
      continue;
    }
    if (n == 0) {
      c.finSeen = true;
      continue;
    }
    size_t left = static_cast<size_t>(n);
    for (UINT32 i = 0; i < d->FragmentCount; i++) {
      size_t used = std::min<size_t>(left, d->FragmentTable[i].FragmentLength);
      d->FragmentTable[i].FragmentLength = static_cast<UINT32>(used);
      left -= used;
    }
    d->DataLength = static_cast<UINT32>(n);
    d->UrgentFlag = FALSE;
    c.rx.pop_front();
    Complete(c, &t->CompletionToken, EFI_SUCCESS);
    progress = true;
  }

  if (c.close == nullptr) return progress;

  if (c.close->AbortOnClose || c.resetSeen || c.fd < 0) {
    if (c.fd >= 0) AbortSocket(c.fd);
    c.fd = -1;
    FailAll(c, c.rx, EFI_ABORTED);
    FailAll(c, c.tx, EFI_ABORTED);
    c.txSent = 0;
    c.state = TcpChild::State::Closed;
    Complete(c, &c.close->CompletionToken, EFI_SUCCESS);
    c.close = nullptr;
    return true;
  }
  if (!c.tx.empty()) return progress;  // queued data goes out first
  if (!c.shutWr) {
    shutdown(c.fd, SHUT_WR);
    c.shutWr = true;
    c.lingerEndNs = impl.core->Clock().NowNs() + kFinLingerNs;
    progress = true;
  }
  // Read and drop what the peer still sends until its FIN.
  char sink[4096];
  while (!c.finSeen && !c.resetSeen) {
    ssize_t n = recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) {
      progress = true;
      continue;
    }
    if (n == 0) {
      c.finSeen = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      c.resetSeen = true;
    }
    break;
  }
  if (c.finSeen || c.resetSeen || impl.core->Clock().NowNs() >= c.lingerEndNs) {
    ::close(c.fd);
    c.fd = -1;
    FailAll(c, c.rx, EFI_ABORTED);
    c.state = TcpChild::State::Closed;
    Complete(c, &c.close->CompletionToken, EFI_SUCCESS);
    c.close = nullptr;
    progress = true;
  }
  return progress;
}

bool StepAll(Network::Impl& impl) {
  bool progress = false;
  // By index: a round adds accepted children at the end.
  size_t count = impl.children.size();
  for (size_t i = 0; i < count && i < impl.children.size(); i++) {
    TcpChild& c = *impl.children[i];
    switch (c.state) {
      case TcpChild::State::Listen:
        progress = StepListener(c) || progress;
        break;
      case TcpChild::State::Established:
        progress = StepConnection(c) || progress;
        break;
      case TcpChild::State::Closed:
        if (c.close != nullptr) {
          FailAll(c, c.rx, EFI_ABORTED);
          FailAll(c, c.tx, EFI_ABORTED);
          Complete(c, &c.close->CompletionToken, EFI_SUCCESS);
          c.close = nullptr;
          progress = true;
        }
        break;
    }
  }
  return progress;
}

// Waits (a few ms at most) until one of the sockets with pending work is
// ready.
void WaitForSockets(Network::Impl& impl) {
  std::vector<pollfd> fds;
  for (auto& c : impl.children) {
    if (c->fd < 0) continue;
    short ev = 0;
    if (!c->accepts.empty() || !c->rx.empty() || (c->close != nullptr && c->shutWr)) ev |= POLLIN;
    if (!c->tx.empty()) ev |= POLLOUT;
    if (ev != 0) fds.push_back(pollfd{c->fd, ev, 0});
  }
  ::poll(fds.data(), fds.size(), kIdleWaitMs);
}

// ---- EFI_TCP4_PROTOCOL ----

EFI_STATUS EFIAPI TcpGetModeData(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONNECTION_STATE* state,
                                 EFI_TCP4_CONFIG_DATA* config, EFI_IP4_MODE_DATA* ip4, EFI_MANAGED_NETWORK_CONFIG_DATA*,
                                 EFI_SIMPLE_NETWORK_MODE* snp) {
  TcpChild* c = ChildOf(This);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  if (state != nullptr) {
    switch (c->state) {
      case TcpChild::State::Listen: *state = Tcp4StateListen; break;
      case TcpChild::State::Established:
        *state = c->shutWr ? Tcp4StateFinWait1 : (c->finSeen ? Tcp4StateCloseWait : Tcp4StateEstablished);
        break;
      default: *state = Tcp4StateClosed; break;
    }
  }
  if (snp != nullptr && c->iface != nullptr) *snp = c->iface->mode;
  if (ip4 != nullptr) std::memset(ip4, 0, sizeof *ip4);
  if (!c->configured) return config != nullptr ? EFI_NOT_STARTED : EFI_SUCCESS;
  if (config != nullptr) {
    EFI_TCP4_OPTION* callerOption = config->ControlOption;
    *config = c->config;
    config->ControlOption = callerOption;
    if (callerOption != nullptr) *callerOption = c->option;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpConfigure(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONFIG_DATA* config) {
  TcpChild* c = ChildOf(This);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  if (!c->impl->Active()) return EFI_DEVICE_ERROR;
  if (config == nullptr) {
    ResetChild(*c);
    ReapAccepted(*c->impl, c);
    return EFI_SUCCESS;
  }
  if (c->configured) return EFI_ACCESS_DENIED;
  const EFI_TCP4_ACCESS_POINT& ap = config->AccessPoint;
  EFI_TCP4_CONFIG_DATA cfg = *config;
  if (ap.UseDefaultAddress) {
    if (IsZero(*reinterpret_cast<const EFI_IPv4_ADDRESS*>(c->iface->station))) return EFI_NO_MAPPING;
    std::memcpy(cfg.AccessPoint.StationAddress.Addr, c->iface->station, 4);
    std::memcpy(cfg.AccessPoint.SubnetMask.Addr, c->iface->mask, 4);
  } else if (IsZero(ap.StationAddress) || !ValidMask(ap.SubnetMask)) {
    return EFI_INVALID_PARAMETER;
  }
  if (ap.ActiveFlag && (IsZero(ap.RemoteAddress) || ap.RemotePort == 0)) return EFI_INVALID_PARAMETER;
  c->config = cfg;
  c->config.ControlOption = nullptr;
  c->hasOption = config->ControlOption != nullptr;
  c->option = c->hasOption ? *config->ControlOption : EFI_TCP4_OPTION{};
  c->configured = true;
  if (!ap.ActiveFlag) {
    EFI_STATUS s = Listen(*c);
    if (EFI_ERROR(s)) {
      c->configured = false;
      return s;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpRoutes(EFI_TCP4_PROTOCOL* This, BOOLEAN, EFI_IPv4_ADDRESS* subnet, EFI_IPv4_ADDRESS* mask,
                            EFI_IPv4_ADDRESS* gateway) {
  TcpChild* c = ChildOf(This);
  if (c == nullptr || subnet == nullptr || mask == nullptr || gateway == nullptr) return EFI_INVALID_PARAMETER;
  if (!c->configured) return EFI_NOT_STARTED;
  // Routes change nothing on the host: every listen is local.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpConnect(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CONNECTION_TOKEN* token) {
  TcpChild* c = ChildOf(This);
  if (c == nullptr || token == nullptr || token->CompletionToken.Event == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_UNSUPPORTED;  // active opens are not modelled
}

EFI_STATUS EFIAPI TcpAccept(EFI_TCP4_PROTOCOL* This, EFI_TCP4_LISTEN_TOKEN* token) {
  TcpChild* c = ChildOf(This);
  if (c == nullptr || token == nullptr || token->CompletionToken.Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!c->configured) return EFI_NOT_STARTED;
  if (c->state != TcpChild::State::Listen || c->close != nullptr) return EFI_ACCESS_DENIED;
  if (std::find(c->accepts.begin(), c->accepts.end(), token) != c->accepts.end()) return EFI_ACCESS_DENIED;
  ReapAccepted(*c->impl, c);
  c->accepts.push_back(token);
  return EFI_SUCCESS;
}

// Checks a fragment table against its announced length.
bool FragmentsMatch(UINT32 dataLength, UINT32 count, const EFI_TCP4_FRAGMENT_DATA* frags) {
  if (count == 0) return false;
  uint64_t sum = 0;
  for (UINT32 i = 0; i < count; i++) {
    if (frags[i].FragmentLength != 0 && frags[i].FragmentBuffer == nullptr) return false;
    sum += frags[i].FragmentLength;
  }
  return sum == dataLength;
}

bool Queued(const TcpChild& c, const EFI_TCP4_IO_TOKEN* token) {
  return std::find(c.rx.begin(), c.rx.end(), token) != c.rx.end() ||
         std::find(c.tx.begin(), c.tx.end(), token) != c.tx.end();
}

EFI_STATUS EFIAPI TcpTransmit(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* token) {
  TcpChild* c = ChildOf(This);
  if (c == nullptr || token == nullptr || token->CompletionToken.Event == nullptr || token->Packet.TxData == nullptr)
    return EFI_INVALID_PARAMETER;
  EFI_TCP4_TRANSMIT_DATA* d = token->Packet.TxData;
  if (!FragmentsMatch(d->DataLength, d->FragmentCount, d->FragmentTable)) return EFI_INVALID_PARAMETER;
  if (!c->configured) return EFI_NOT_STARTED;
  if (c->state != TcpChild::State::Established || c->close != nullptr || c->shutWr) return EFI_ACCESS_DENIED;
  if (Queued(*c, token)) return EFI_ACCESS_DENIED;
  c->tx.push_back(token);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpReceive(EFI_TCP4_PROTOCOL* This, EFI_TCP4_IO_TOKEN* token) {
  TcpChild* c = ChildOf(This);
  if (c == nullptr || token == nullptr || token->CompletionToken.Event == nullptr || token->Packet.RxData == nullptr)
    return EFI_INVALID_PARAMETER;
  EFI_TCP4_RECEIVE_DATA* d = token->Packet.RxData;
  if (d->DataLength == 0 || !FragmentsMatch(d->DataLength, d->FragmentCount, d->FragmentTable))
    return EFI_INVALID_PARAMETER;
  if (!c->configured) return EFI_NOT_STARTED;
  if (c->state != TcpChild::State::Established || c->close != nullptr) return EFI_ACCESS_DENIED;
  if (Queued(*c, token)) return EFI_ACCESS_DENIED;
  // The peer has already gone and nothing is buffered.
  if (c->rx.empty() && c->resetSeen) return EFI_CONNECTION_RESET;
  if (c->rx.empty() && c->finSeen) return EFI_CONNECTION_FIN;
  c->rx.push_back(token);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpClose(EFI_TCP4_PROTOCOL* This, EFI_TCP4_CLOSE_TOKEN* token) {
  TcpChild* c = ChildOf(This);
  if (c == nullptr || token == nullptr || token->CompletionToken.Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!c->configured) return EFI_NOT_STARTED;
  if (c->close != nullptr) return EFI_ACCESS_DENIED;
  c->close = token;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpCancel(EFI_TCP4_PROTOCOL* This, EFI_TCP4_COMPLETION_TOKEN* token) {
  TcpChild* c = ChildOf(This);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  if (!c->configured) return EFI_NOT_STARTED;
  std::vector<EFI_TCP4_COMPLETION_TOKEN*> hit;
  auto take = [&](auto& q) {
    for (auto it = q.begin(); it != q.end();) {
      EFI_TCP4_COMPLETION_TOKEN* ct = &(*it)->CompletionToken;
      if (token == nullptr || ct == token) {
        if constexpr (std::is_same_v<std::decay_t<decltype(q)>, std::deque<EFI_TCP4_IO_TOKEN*>>) {
          if (&q == &c->tx && it == q.begin()) c->txSent = 0;
        }
        hit.push_back(ct);
        it = q.erase(it);
      } else {
        ++it;
      }
    }
  };
  take(c->accepts);
  take(c->rx);
  take(c->tx);
  // Completed in the running round but not signalled yet: still the
  // caller's to cancel.
  for (auto* t : WithdrawCompletions(*c, token)) hit.push_back(t);
  if (hit.empty()) return EFI_NOT_FOUND;
  for (auto* t : hit) SignalNow(*c->impl, t, EFI_ABORTED);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TcpPoll(EFI_TCP4_PROTOCOL* This) {
  TcpChild* c = ChildOf(This);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  if (!c->impl->Active()) return EFI_DEVICE_ERROR;
  c->impl->PollRound();
  return EFI_SUCCESS;
}

Iface* SbIface(EFI_SERVICE_BINDING_PROTOCOL* This) {
  return This == nullptr ? nullptr : reinterpret_cast<SbObj*>(This)->iface;
}

}  // namespace

// ---------------------------------------------------------------- driver

TcpChild* Network::Impl::NewChild(Iface* iface, EFI_HANDLE* handle, EFI_STATUS* status) {
  auto c = std::make_unique<TcpChild>();
  c->impl = this;
  c->iface = iface;
  c->obj.child = c.get();
  EFI_TCP4_PROTOCOL& p = c->obj.proto;
  p.GetModeData = TcpGetModeData;
  p.Configure = TcpConfigure;
  p.Routes = TcpRoutes;
  p.Connect = TcpConnect;
  p.Accept = TcpAccept;
  p.Transmit = TcpTransmit;
  p.Receive = TcpReceive;
  p.Close = TcpClose;
  p.Cancel = TcpCancel;
  p.Poll = TcpPoll;
  EFI_STATUS s = core->InstallProtocol(handle, kTcp4Guid, &c->obj.proto);
  if (EFI_ERROR(s)) {
    *status = s;
    return nullptr;
  }
  c->handle = *handle;
  children.push_back(std::move(c));
  *status = EFI_SUCCESS;
  return children.back().get();
}

void Network::Impl::DropAllChildren() {
  // The boot is ending: its token memory may be gone, so nothing is
  // signalled; sockets are closed (connections reset).
  for (auto& c : children) {
    if (c->fd < 0) continue;
    if (c->state == TcpChild::State::Established) {
      AbortSocket(c->fd);
    } else {
      ::close(c->fd);
    }
    c->fd = -1;
  }
  children.clear();
  completions.clear();
}

std::vector<NetListen> Network::Impl::ListenersNow() const {
  std::vector<NetListen> out;
  for (auto& c : children) {
    if (c->state != TcpChild::State::Listen) continue;
    out.push_back(NetListen{c->hostAddress, c->hostPort, c->config.AccessPoint, descs[c->iface->index].name});
  }
  return out;
}

void Network::Impl::PollRound() {
  if (!Active() || polling) return;
  polling = true;
  bool progress = StepAll(*this);
  if (!progress) {
    WaitForSockets(*this);
    StepAll(*this);
  }
  polling = false;
  // Signal after the round, one at a time: a notification may call back
  // into the driver, and may cancel or reset a token still waiting here.
  while (!completions.empty()) {
    PendingCompletion next = completions.front();
    completions.erase(completions.begin());
    SignalNow(*this, next.token, next.status);
  }
  machine.RunIdle();
  if (Active()) core->AdvanceClock(kPollQuantumNs);
}

EFI_STATUS EFIAPI Tcp4CreateChildThunk(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE* child) {
  Iface* f = SbIface(This);
  if (f == nullptr || child == nullptr) return EFI_INVALID_PARAMETER;
  if (!f->impl->Active()) return EFI_DEVICE_ERROR;
  EFI_STATUS status = EFI_SUCCESS;
  f->impl->NewChild(f, child, &status);
  return status;
}

EFI_STATUS EFIAPI Tcp4DestroyChildThunk(EFI_SERVICE_BINDING_PROTOCOL* This, EFI_HANDLE child) {
  Iface* f = SbIface(This);
  if (f == nullptr || child == nullptr) return EFI_INVALID_PARAMETER;
  Network::Impl& impl = *f->impl;
  if (!impl.Active()) return EFI_DEVICE_ERROR;
  for (size_t i = 0; i < impl.children.size(); i++) {
    TcpChild* c = impl.children[i].get();
    if (c->handle != child || c->iface != f) continue;
    ResetChild(*c);
    EFI_STATUS s = impl.core->UninstallProtocol(c->handle, kTcp4Guid, &c->obj.proto);
    if (EFI_ERROR(s)) return s;
    ReapAccepted(impl, c);
    ForgetListener(impl, c);
    // Reaping may have moved the vector; find the child again.
    for (size_t j = 0; j < impl.children.size(); j++) {
      if (impl.children[j].get() == c) {
        impl.children.erase(impl.children.begin() + static_cast<long>(j));
        break;
      }
    }
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

}  // namespace krosim
