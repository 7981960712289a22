// The network model from the host side: interface handles, IP4 Config2,
// the media state, and TCP4 on real sockets driven through the protocol
// tables with a plain socket client on the other end.
#include <cstring>

#include <Protocol/DevicePath.h>

#include "Core/DevicePathText.h"
#include "Core/VirtualClock.h"
#include "Machine/Json.h"
#include "NetTestUtil.h"

using namespace krosim;
using namespace nettest;
using nlohmann::json;

namespace {

const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// ---------------------------------------------------------------- interfaces

TEST(NetInterfaces, DefaultMachineHasTwoOnboardPortsAndAUsbAdapter) {
  NetBoot b(Machine::DefaultDescription());
  auto handles = b.machine->Network().InterfaceHandles();
  ASSERT_EQ(handles.size(), 3u);
  EXPECT_EQ(b.core->HandlesWith(kIp4SbGuid), handles);
  int usb = 0, up = 0;
  for (EFI_HANDLE h : handles) {
    auto* dp = static_cast<uint8_t*>(b.core->HandleProtocol(h, kDevicePathGuid));
    ASSERT_NE(dp, nullptr);
    // The text form of the installed path, as the agent's filter sees it.
    std::string hex;
    for (size_t i = 0;; ) {
      uint16_t len = static_cast<uint16_t>(dp[i + 2] | (dp[i + 3] << 8));
      for (size_t k = 0; k < len; k++) {
        char x[3];
        std::snprintf(x, sizeof x, "%02X", dp[i + k]);
        hex += x;
      }
      if (dp[i] == 0x7F && dp[i + 1] == 0xFF) break;
      i += len;
    }
    std::string text = DevicePathHexToText(hex);
    if (text.find("USB(") != std::string::npos) usb++;
    auto* snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL*>(b.core->HandleProtocol(h, kSnpGuid));
    ASSERT_NE(snp, nullptr);
    EXPECT_TRUE(snp->Mode->MediaPresentSupported);
    if (snp->Mode->MediaPresent) up++;
    EXPECT_NE(b.core->HandleProtocol(h, kCfg2Guid), nullptr);
    EXPECT_NE(b.core->HandleProtocol(h, kTcp4SbGuid), nullptr);
  }
  EXPECT_EQ(usb, 1);
  EXPECT_EQ(up, 2);
  EXPECT_NE(b.machine->Network().HttpUtilitiesHandle(), nullptr);
}

TEST(NetInterfaces, Ip4Config2InterfaceInfoSizeThenContents) {
  NetBoot b(TwoInterfaces());
  auto handles = b.machine->Network().InterfaceHandles();
  ASSERT_EQ(handles.size(), 2u);
  struct Expect {
    std::u16string name;
    uint8_t mac[6];
    uint8_t station[4];
    uint8_t mask[4];
  } expect[] = {{u"eth0", {0x00, 0x1E, 0x67, 0xAA, 0xBB, 0x01}, {192, 168, 1, 10}, {255, 255, 255, 0}},
                {u"usb0", {0x02, 0, 0, 0, 0, 0x07}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
  for (size_t i = 0; i < 2; i++) {
    auto* cfg = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(b.core->HandleProtocol(handles[i], kCfg2Guid));
    UINTN size = 0;
    ASSERT_EQ(cfg->GetData(cfg, Ip4Config2DataTypeInterfaceInfo, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    ASSERT_EQ(size, sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO));
    std::vector<uint8_t> buf(size, 0xCC);
    ASSERT_EQ(cfg->GetData(cfg, Ip4Config2DataTypeInterfaceInfo, &size, buf.data()), EFI_SUCCESS);
    auto* info = reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO*>(buf.data());
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info->Name)), expect[i].name);
    EXPECT_EQ(info->IfType, 1);
    EXPECT_EQ(info->HwAddressSize, 6u);
    EXPECT_EQ(std::memcmp(info->HwAddress.Addr, expect[i].mac, 6), 0);
    EXPECT_EQ(std::memcmp(info->StationAddress.Addr, expect[i].station, 4), 0);
    EXPECT_EQ(std::memcmp(info->SubnetMask.Addr, expect[i].mask, 4), 0);
    EXPECT_EQ(info->RouteTableSize, 0u);
    EXPECT_EQ(info->RouteTable, nullptr);
    // A buffer one byte short is refused the same way.
    size = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) - 1;
    EXPECT_EQ(cfg->GetData(cfg, Ip4Config2DataTypeInterfaceInfo, &size, buf.data()), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO));
  }
  // A manual address set through SetData shows in the interface info.
  auto* cfg = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(b.core->HandleProtocol(handles[1], kCfg2Guid));
  EFI_IP4_CONFIG2_MANUAL_ADDRESS m{{{10, 1, 2, 3}}, {{255, 255, 0, 0}}};
  ASSERT_EQ(cfg->SetData(cfg, Ip4Config2DataTypeManualAddress, sizeof m, &m), EFI_SUCCESS);
  EFI_IP4_CONFIG2_INTERFACE_INFO info{};
  UINTN size = sizeof info;
  ASSERT_EQ(cfg->GetData(cfg, Ip4Config2DataTypeInterfaceInfo, &size, &info), EFI_SUCCESS);
  EXPECT_EQ(info.StationAddress.Addr[3], 3);
  EXPECT_EQ(info.SubnetMask.Addr[1], 255);
  EXPECT_EQ(info.SubnetMask.Addr[2], 0);
}

TEST(NetInterfaces, MediaStateFollowsTheLinkAtRunTime) {
  NetBoot b(TwoInterfaces());
  auto* snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL*>(
      b.core->HandleProtocol(b.machine->Network().InterfaceHandles()[0], kSnpGuid));
  EXPECT_TRUE(snp->Mode->MediaPresent);
  b.machine->Network().SetLink("eth0", false);
  UINT32 irq = 0xFFFF;
  ASSERT_EQ(snp->GetStatus(snp, &irq, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(snp->Mode->MediaPresent);
  EXPECT_EQ(irq, 0u);
  EXPECT_FALSE(b.machine->Network().Link("eth0"));
  b.machine->Network().SetLink("eth0", true);
  ASSERT_EQ(snp->GetStatus(snp, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(snp->Mode->MediaPresent);
  EXPECT_THROW(b.machine->Network().SetLink("eth9", true), std::invalid_argument);
}

TEST(NetInterfaces, DescriptionErrorsNameTheField) {
  struct Case {
    const char* interfaces;
    const char* message;
  } cases[] = {
      {R"J([{"name": "eth0", "mac": "00:11:22:33:44"}])J", "/network/interfaces/0/mac: a MAC address has 6 bytes"},
      {R"J([{"name": "eth0", "mac": "00:11:22-33:44:55"}])J", "/network/interfaces/0/mac"},
      {R"J([{"name": "", "mac": "001122334455"}])J", "/network/interfaces/0/name"},
      {R"J([{"name": "a234567890123456789012345678901x", "mac": "001122334455"}])J", "1 to 31 characters"},
      {R"J([{"name": "a", "mac": "001122334455"}, {"name": "a", "mac": "001122334456"}])J",
       "/network/interfaces/1/name: duplicate interface name"},
      {R"J([{"name": "a", "mac": "001122334455"}, {"name": "b", "mac": "00:11:22:33:44:55"}])J", "already used by \"a\""},
      {R"J([{"name": "a", "mac": "001122334455", "device_path": "Bogus(1)"}])J", "/network/interfaces/0/device_path"},
      {R"J([{"name": "a", "mac": "001122334455", "speed": 10}])J", "speed"},
      {R"J([{"name": "a", "mac": "001122334455", "station_address": "10.0.0.256"}])J", "station_address"},
      {R"J([{"name": "a", "mac": "001122334455", "link": "yes"}])J", "/network/interfaces/0/link"},
  };
  for (auto& c : cases) {
    json d = {{"network", {{"interfaces", json::parse(c.interfaces)}}}};
    try {
      Machine::Validate(d, "net.json");
      ADD_FAILURE() << "accepted: " << c.interfaces;
    } catch (const MachineError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
      EXPECT_EQ(what.rfind("net.json: ", 0), 0u) << what;
    }
  }
  EXPECT_THROW(Machine::Validate(json{{"network", {{"host_address", "localhost"}}}}), MachineError);
}

// ---------------------------------------------------------------- TCP4

// A listener on station port 80 with one accepted connection.
struct TcpConn : ::testing::Test {
  void SetUp() override {
    b = std::make_unique<NetBoot>(TwoInterfaces());
    listener = b->Listener(80);
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(b->listens.size(), 1u);
    port = b->listens[0].hostPort;
    ASSERT_NE(port, 0);
    acceptEv = FlagEvent(*b->core, &acceptDone);
    rxEv = FlagEvent(*b->core, &rxDone);
    txEv = FlagEvent(*b->core, &txDone);
    closeEv = FlagEvent(*b->core, &closeDone);
  }
  void TearDown() override {
    if (client >= 0) close(client);
  }
  // Client connects; the listener accepts; conn is the new child.
  void AcceptOne() {
    client = Connect(port);
    ASSERT_GE(client, 0);
    EFI_TCP4_LISTEN_TOKEN lt{};
    lt.CompletionToken.Event = acceptEv;
    acceptDone = FALSE;
    ASSERT_EQ(listener->Accept(listener, &lt), EFI_SUCCESS);
    ASSERT_TRUE(b->PollUntil(listener, &acceptDone));
    ASSERT_EQ(lt.CompletionToken.Status, EFI_SUCCESS);
    ASSERT_NE(lt.NewChildHandle, nullptr);
    child = lt.NewChildHandle;
    conn = static_cast<EFI_TCP4_PROTOCOL*>(b->core->HandleProtocol(child, kTcp4Guid));
    ASSERT_NE(conn, nullptr);
    ASSERT_NE(conn, listener);
  }
  // One receive into fragments of the given sizes; returns what arrived.
  EFI_STATUS Receive(std::vector<UINT32> room, std::string* got, std::vector<UINT32>* lengths = nullptr) {
    std::vector<uint8_t> storage(sizeof(EFI_TCP4_RECEIVE_DATA) + room.size() * sizeof(EFI_TCP4_FRAGMENT_DATA));
    auto* rx = reinterpret_cast<EFI_TCP4_RECEIVE_DATA*>(storage.data());
    std::vector<std::string> bufs;
    for (UINT32 r : room) bufs.emplace_back(r, '\0');
    rx->FragmentCount = static_cast<UINT32>(room.size());
    for (size_t i = 0; i < room.size(); i++) {
      rx->FragmentTable[i].FragmentLength = room[i];
      rx->FragmentTable[i].FragmentBuffer = bufs[i].data();
      rx->DataLength += room[i];
    }
    EFI_TCP4_IO_TOKEN t{};
    t.CompletionToken.Event = rxEv;
    t.Packet.RxData = rx;
    rxDone = FALSE;
    EFI_STATUS s = conn->Receive(conn, &t);
    if (s != EFI_SUCCESS) return s;
    EXPECT_TRUE(b->PollUntil(conn, &rxDone));
    got->clear();
    if (lengths) lengths->clear();
    if (t.CompletionToken.Status == EFI_SUCCESS) {
      UINT32 sum = 0;
      for (size_t i = 0; i < room.size(); i++) {
        got->append(bufs[i].data(), rx->FragmentTable[i].FragmentLength);
        sum += rx->FragmentTable[i].FragmentLength;
        if (lengths) lengths->push_back(rx->FragmentTable[i].FragmentLength);
      }
      EXPECT_EQ(rx->DataLength, sum);
    }
    return t.CompletionToken.Status;
  }
  EFI_STATUS Transmit(const std::vector<std::string>& parts) {
    std::vector<uint8_t> storage(sizeof(EFI_TCP4_TRANSMIT_DATA) + parts.size() * sizeof(EFI_TCP4_FRAGMENT_DATA));
    auto* tx = reinterpret_cast<EFI_TCP4_TRANSMIT_DATA*>(storage.data());
    tx->Push = TRUE;
    tx->FragmentCount = static_cast<UINT32>(parts.size());
    for (size_t i = 0; i < parts.size(); i++) {
      tx->FragmentTable[i].FragmentLength = static_cast<UINT32>(parts[i].size());
      tx->FragmentTable[i].FragmentBuffer = const_cast<char*>(parts[i].data());
      tx->DataLength += static_cast<UINT32>(parts[i].size());
    }
    EFI_TCP4_IO_TOKEN t{};
    t.CompletionToken.Event = txEv;
    t.Packet.TxData = tx;
    txDone = FALSE;
    EFI_STATUS s = conn->Transmit(conn, &t);
    if (s != EFI_SUCCESS) return s;
    // The client drains while the driver sends (large bodies exceed the
    // socket buffers).
    std::string seen;
    for (int i = 0; i < 200000 && !txDone; i++) {
      conn->Poll(conn);
      pollfd p{client, POLLIN, 0};
      while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
        char buf[65536];
        ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
      }
    }
    EXPECT_TRUE(txDone);
    received += seen;
    return t.CompletionToken.Status;
  }
  EFI_STATUS Close(EFI_TCP4_PROTOCOL* tcp, bool abort) {
    EFI_TCP4_CLOSE_TOKEN t{};
    t.CompletionToken.Event = closeEv;
    t.AbortOnClose = abort ? TRUE : FALSE;
    closeDone = FALSE;
    EFI_STATUS s = tcp->Close(tcp, &t);
    if (s != EFI_SUCCESS) return s;
    // The first round shuts our side; the client sees EOF and closes.
    tcp->Poll(tcp);
    if (!closeDone && client >= 0 && !abort) {
      int err = -1;
      received += ReadToEnd(client, &err);
      clientErr = err;
      close(client);
      client = -1;
    }
    EXPECT_TRUE(b->PollUntil(tcp, &closeDone));
    return t.CompletionToken.Status;
  }

  std::unique_ptr<NetBoot> b;
  EFI_TCP4_PROTOCOL* listener = nullptr;
  EFI_TCP4_PROTOCOL* conn = nullptr;
  EFI_HANDLE child = nullptr;
  uint16_t port = 0;
  int client = -1;
  int clientErr = -1;
  std::string received;
  BOOLEAN acceptDone = FALSE, rxDone = FALSE, txDone = FALSE, closeDone = FALSE;
  EFI_EVENT acceptEv = nullptr, rxEv = nullptr, txEv = nullptr, closeEv = nullptr;
};

TEST_F(TcpConn, ListenReportsTheRealPortAndTheAccessPoint) {
  const NetListen& l = b->listens[0];
  EXPECT_EQ(l.hostAddress, "127.0.0.1");
  EXPECT_EQ(l.accessPoint.StationPort, 80);
  EXPECT_EQ(l.accessPoint.StationAddress.Addr[0], 10);
  auto now = b->machine->Network().Listeners();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].hostPort, port);
  EXPECT_EQ(now[0].interfaceName, "eth0");
  // Another station port gets another (ephemeral) host port.
  EFI_TCP4_PROTOCOL* other = b->Listener(8000);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(b->listens.size(), 2u);
  EXPECT_NE(b->listens[1].hostPort, 0);
  EXPECT_NE(b->listens[1].hostPort, port);
  int fd = Connect(b->listens[1].hostPort);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  // Configuring twice needs a reset first.
  EFI_TCP4_CONFIG_DATA cfg{};
  cfg.AccessPoint.StationAddress = {{10, 0, 0, 1}};
  cfg.AccessPoint.SubnetMask = {{255, 0, 0, 0}};
  EXPECT_EQ(listener->Configure(listener, &cfg), EFI_ACCESS_DENIED);
}

TEST_F(TcpConn, ReceiveInPiecesAndIntoTwoFragments) {
  AcceptOne();
  SendAll(client, "hello world!");
  std::string got;
  ASSERT_EQ(Receive({5}, &got), EFI_SUCCESS);
  EXPECT_EQ(got, "hello");
  std::vector<UINT32> lengths;
  ASSERT_EQ(Receive({3, 100}, &got, &lengths), EFI_SUCCESS);
  EXPECT_EQ(got, " world!");
  EXPECT_EQ(lengths, (std::vector<UINT32>{3, 4}));
}

TEST_F(TcpConn, TwoFragmentTransmitThenGracefulCloseGivesTheClientEof) {
  AcceptOne();
  std::string body(3 << 20, '\0');
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_EQ(Transmit({"HTTP/1.0 200 OK \r\n\r\n", body}), EFI_SUCCESS);
  ASSERT_EQ(Close(conn, false), EFI_SUCCESS);
  EXPECT_EQ(clientErr, 0) << "the client saw EOF, not a reset";
  EXPECT_EQ(received, "HTTP/1.0 200 OK \r\n\r\n" + body);
  // The agent's sequence after the close: reset the instance.
  EXPECT_EQ(conn->Configure(conn, nullptr), EFI_SUCCESS);
  EFI_TCP4_CONNECTION_STATE st;
  EXPECT_EQ(conn->GetModeData(conn, &st, nullptr, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(st, Tcp4StateClosed);
}

TEST_F(TcpConn, AbortResetsTheClient) {
  AcceptOne();
  SendAll(client, "unread");
  ASSERT_EQ(Close(conn, true), EFI_SUCCESS);
  int err = 0;
  ReadToEnd(client, &err);
  EXPECT_EQ(err, ECONNRESET);
}

TEST_F(TcpConn, PeerCloseEndsReceivesWithFin) {
  AcceptOne();
  SendAll(client, "last words");
  shutdown(client, SHUT_WR);
  std::string got;
  ASSERT_EQ(Receive({64}, &got), EFI_SUCCESS);
  EXPECT_EQ(got, "last words");
  // Pending when the FIN is seen: the token ends with EFI_CONNECTION_FIN;
  // afterwards Receive says so at once.
  EXPECT_EQ(Receive({64}, &got), EFI_CONNECTION_FIN);
  EXPECT_EQ(Receive({64}, &got), EFI_CONNECTION_FIN);
  // Our side can still send (half close), then close.
  ASSERT_EQ(Transmit({"bye"}), EFI_SUCCESS);
  ASSERT_EQ(Close(conn, false), EFI_SUCCESS);
  EXPECT_EQ(received, "bye");
}

TEST_F(TcpConn, PeerResetEndsReceivesWithReset) {
  AcceptOne();
  linger l{1, 0};
  setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(client);
  client = -1;
  std::string got;
  EXPECT_EQ(Receive({64}, &got), EFI_CONNECTION_RESET);
}

TEST_F(TcpConn, TwoConnectionsInSequence) {
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    AcceptOne();
    SendAll(client, "req" + std::to_string(round));
    std::string got;
    ASSERT_EQ(Receive({16}, &got), EFI_SUCCESS);
    EXPECT_EQ(got, "req" + std::to_string(round));
    received.clear();
    ASSERT_EQ(Transmit({"resp", std::to_string(round)}), EFI_SUCCESS);
    ASSERT_EQ(Close(conn, false), EFI_SUCCESS);
    EXPECT_EQ(received, "resp" + std::to_string(round));
    EXPECT_EQ(conn->Configure(conn, nullptr), EFI_SUCCESS);
  }
  // Resetting the listener (abort) ends its pending accept.
  EFI_TCP4_LISTEN_TOKEN lt{};
  lt.CompletionToken.Event = acceptEv;
  acceptDone = FALSE;
  ASSERT_EQ(listener->Accept(listener, &lt), EFI_SUCCESS);
  ASSERT_EQ(Close(listener, true), EFI_SUCCESS);
  EXPECT_TRUE(acceptDone);
  EXPECT_EQ(lt.CompletionToken.Status, EFI_ABORTED);
  EXPECT_TRUE(b->machine->Network().Listeners().empty());
  EXPECT_LT(Connect(port), 0);
}

TEST_F(TcpConn, ParameterChecksAndCancel) {
  AcceptOne();
  // Data length must match the fragments.
  char buf[8];
  EFI_TCP4_RECEIVE_DATA rx{};
  rx.DataLength = 9;
  rx.FragmentCount = 1;
  rx.FragmentTable[0] = {8, buf};
  EFI_TCP4_IO_TOKEN t{};
  t.CompletionToken.Event = rxEv;
  t.Packet.RxData = &rx;
  EXPECT_EQ(conn->Receive(conn, &t), EFI_INVALID_PARAMETER);
  EXPECT_EQ(conn->Receive(conn, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(listener->Receive(listener, &t), EFI_INVALID_PARAMETER);
  rx.DataLength = 8;
  EXPECT_EQ(listener->Receive(listener, &t), EFI_ACCESS_DENIED);
  // A pending receive is cancelled at once with EFI_ABORTED.
  rxDone = FALSE;
  ASSERT_EQ(conn->Receive(conn, &t), EFI_SUCCESS);
  EXPECT_EQ(conn->Receive(conn, &t), EFI_ACCESS_DENIED) << "same token twice";
  ASSERT_EQ(conn->Cancel(conn, &t.CompletionToken), EFI_SUCCESS);
  EXPECT_TRUE(rxDone);
  EXPECT_EQ(t.CompletionToken.Status, EFI_ABORTED);
  EXPECT_EQ(conn->Cancel(conn, &t.CompletionToken), EFI_NOT_FOUND);
  EFI_TCP4_CONNECTION_TOKEN ct{};
  ct.CompletionToken.Event = rxEv;
  EXPECT_EQ(conn->Connect(conn, &ct), EFI_UNSUPPORTED);
}

// A token completed in a poll round is signalled after the round; a
// notification that runs first (the transmit's) may cancel it or reset the
// instance. The receive token then ends once, aborted, and is never
// signalled again after its owner gave it up.
struct TokenOwner {
  EFI_TCP4_PROTOCOL* conn;
  EFI_TCP4_IO_TOKEN* rx;
  bool reset;
  int rxSignals = 0;
};

void EFIAPI OwnerTxDone(EFI_EVENT, VOID* ctx) {
  auto* o = static_cast<TokenOwner*>(ctx);
  if (o->reset) {
    o->conn->Configure(o->conn, nullptr);
  } else {
    EXPECT_EQ(o->conn->Cancel(o->conn, &o->rx->CompletionToken), EFI_SUCCESS);
  }
}

void EFIAPI OwnerRxDone(EFI_EVENT, VOID* ctx) { static_cast<TokenOwner*>(ctx)->rxSignals++; }

TEST_F(TcpConn, NoSignalAfterTheOwnerCancelsOrResets) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "cancel");
    AcceptOne();
    char buf[64];
    EFI_TCP4_RECEIVE_DATA rx{};
    rx.DataLength = sizeof buf;
    rx.FragmentCount = 1;
    rx.FragmentTable[0] = {sizeof buf, buf};
    EFI_TCP4_IO_TOKEN rt{};
    rt.Packet.RxData = &rx;
    TokenOwner owner{conn, &rt, reset};
    EFI_EVENT txOwned = nullptr, rxOwned = nullptr;
    ASSERT_EQ(b->core->BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OwnerTxDone, &owner, &txOwned),
              EFI_SUCCESS);
    ASSERT_EQ(b->core->BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OwnerRxDone, &owner, &rxOwned),
              EFI_SUCCESS);
    rt.CompletionToken.Event = rxOwned;
    char out[] = "reply";
    EFI_TCP4_TRANSMIT_DATA tx{};
    tx.DataLength = 5;
    tx.FragmentCount = 1;
    tx.FragmentTable[0] = {5, out};
    EFI_TCP4_IO_TOKEN tt{};
    tt.CompletionToken.Event = txOwned;
    tt.Packet.TxData = &tx;
    SendAll(client, "request");
    ASSERT_EQ(conn->Receive(conn, &rt), EFI_SUCCESS);
    ASSERT_EQ(conn->Transmit(conn, &tt), EFI_SUCCESS);
    // One round sends the reply and takes the request: both complete in it
    // (the client's bytes are there before the round starts).
    for (int i = 0; i < 1000 && owner.rxSignals == 0; i++) conn->Poll(conn);
    for (int i = 0; i < 5; i++) conn->Poll(conn);
    EXPECT_EQ(tt.CompletionToken.Status, EFI_SUCCESS);
    EXPECT_EQ(owner.rxSignals, 1);
    EXPECT_EQ(rt.CompletionToken.Status, EFI_ABORTED);
    b->core->BootServices()->CloseEvent(txOwned);
    b->core->BootServices()->CloseEvent(rxOwned);
    if (!reset) conn->Configure(conn, nullptr);
    close(client);
    client = -1;
  }
}

TEST_F(TcpConn, PollRunsIdleHooksAndMovesTheClock) {
  int hooks = 0;
  b->machine->AddIdleHook([&] { hooks++; });
  uint64_t before = b->machine->Clock().NowNs();
  for (int i = 0; i < 5; i++) listener->Poll(listener);
  EXPECT_EQ(hooks, 5);
  EXPECT_GT(b->machine->Clock().NowNs(), before);
}

TEST_F(TcpConn, EndOfBootClosesTheSockets) {
  AcceptOne();
  b->machine->EndBoot();
  int err = 0;
  ReadToEnd(client, &err);
  EXPECT_EQ(err, ECONNRESET);
  EXPECT_LT(Connect(port), 0);
  EXPECT_TRUE(b->machine->Network().InterfaceHandles().empty());
}

TEST(NetEndpoint, FixedHostPortForStationPort80AndBusyPortRefused) {
  NetBoot a(TwoInterfaces());
  EFI_TCP4_PROTOCOL* first = a.Listener(80);
  ASSERT_NE(first, nullptr);
  uint16_t port = a.listens.at(0).hostPort;
  // A second listener on the same fixed endpoint fails to bind.
  a.machine->Network().SetHostEndpoint("127.0.0.1", port);
  EFI_STATUS s = EFI_SUCCESS;
  EXPECT_EQ(a.Listener(80, &s), nullptr);
  EXPECT_EQ(s, EFI_ACCESS_DENIED);
  EXPECT_THROW(a.machine->Network().SetHostEndpoint("localhost", 1), std::invalid_argument);
  EXPECT_EQ(a.machine->Network().HostPort(), port);
}

}  // namespace
