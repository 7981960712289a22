// DxeNetLib and TcpIoLib run inside a firmware image (NetProbe) against the
// simulated interfaces; a client thread plays the network peer.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <Protocol/DevicePath.h>

#include "Core/VariableStore.h"
#include "NetTestUtil.h"

using namespace krosim;
using namespace nettest;

namespace {

const EFI_GUID kProbeGuid = {0x3b0f6a52, 0x91d4, 0x4c1e, {0x8e, 0x27, 0x5a, 0x60, 0x1d, 0xc3, 0x94, 0x7b}};
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

std::vector<uint8_t> RunProbe(NetBoot& b, uint8_t mode, const char16_t* result) {
  b.machine->Variables().Set(u"Mode", kProbeGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {mode});
  EFI_STATUS entry = EFI_NOT_STARTED;
  EXPECT_EQ(b.core->RunImage("NetProbe", &entry), EFI_SUCCESS) << b.core->Log().Text();
  EXPECT_EQ(entry, EFI_SUCCESS) << b.core->Log().Text();
  const Variable* v = b.machine->Variables().Find(result, kProbeGuid);
  return v ? v->data : std::vector<uint8_t>{};
}

constexpr uint8_t kUntouched = 0xAA;

TEST(NetProbe, DetectMediaOnServiceHandlesAndThroughTheDevicePath) {
  NetBoot b(TwoInterfaces());
  auto handles = b.machine->Network().InterfaceHandles();
  // A handle without a simple network protocol whose device path lies
  // below eth0's: the library finds eth0's protocol by LocateDevicePath.
  auto* dp = static_cast<uint8_t*>(b.core->HandleProtocol(handles[0], kDevicePathGuid));
  size_t len = 0;
  while (!(dp[len] == 0x7F && dp[len + 1] == 0xFF)) len += dp[len + 2] | (dp[len + 3] << 8);
  std::vector<uint8_t> below(dp, dp + len);
  // IPv4() node (type 3, subtype 12, 27 bytes), then the end node.
  std::vector<uint8_t> ipv4(27, 0);
  ipv4[0] = 3, ipv4[1] = 12, ipv4[2] = 27;
  below.insert(below.end(), ipv4.begin(), ipv4.end());
  below.insert(below.end(), {0x7F, 0xFF, 4, 0});
  EFI_HANDLE extra = nullptr;
  static int marker;
  ASSERT_EQ(b.core->InstallProtocol(&extra, kDevicePathGuid, below.data()), EFI_SUCCESS);
  ASSERT_EQ(b.core->InstallProtocol(&extra, kProbeGuid, &marker), EFI_SUCCESS);

  std::vector<uint8_t> r = RunProbe(b, 1, u"Media");
  // eth0 up, usb0 down, the extra handle follows eth0, then NULL MediaPresent.
  EXPECT_EQ(r, (std::vector<uint8_t>{0, 1, 0, 0, 0, 1, EFI_INVALID_PARAMETER & 0xFF}));

  // Link changes at run time; a driver that cannot tell leaves the answer.
  b.machine->Network().SetLink("eth0", false);
  b.machine->Network().SetLink("usb0", true);
  auto* snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL*>(b.core->HandleProtocol(handles[1], kSnpGuid));
  snp->Mode->MediaPresentSupported = FALSE;
  r = RunProbe(b, 1, u"Media");
  EXPECT_EQ(r, (std::vector<uint8_t>{0, 0, 0, kUntouched, 0, 0, EFI_INVALID_PARAMETER & 0xFF}));
}

TEST(NetProbe, NetworkBuffersWrapTheCallersFragments) {
  NetBoot b(TwoInterfaces());
  std::vector<uint8_t> r = RunProbe(b, 2, u"Netbuf");
  ASSERT_EQ(r.size(), 14u);
  EXPECT_EQ(r[0], 1) << "built";
  EXPECT_EQ(r[1], 7) << "total size";
  EXPECT_EQ(r[2], 2) << "the empty fragment is dropped";
  EXPECT_EQ(r[3], EFI_BUFFER_TOO_SMALL & 0xFF);
  EXPECT_EQ(r[4], 2) << "count needed";
  EXPECT_EQ(r[5], 0);
  EXPECT_EQ(r[6], 2);
  EXPECT_EQ(r[7], 1) << "the fragments are the caller's, not copies";
  EXPECT_EQ(r[8], 0) << "no callback while a reference remains";
  EXPECT_EQ(r[9], 1) << "callback on the last reference";
  EXPECT_EQ(r[10], 1) << "callback got its argument";
  EXPECT_EQ(r[11], 1);
  EXPECT_EQ(r[12], 1);
  EXPECT_EQ(r[13], 1);
}

TEST(NetProbe, SocketServesOneConnectionWithTheLibraryDefaults) {
  NetBoot b(TwoInterfaces());
  std::mutex mu;
  std::condition_variable cv;
  uint16_t port = 0;
  b.machine->Network().OnListen([&](const std::string&, uint16_t p, const EFI_TCP4_ACCESS_POINT&) {
    std::lock_guard<std::mutex> g(mu);
    port = p;
    cv.notify_all();
  });
  std::string reply;
  int err = -1;
  std::thread peer([&] {
    uint16_t p;
    {
      std::unique_lock<std::mutex> g(mu);
      cv.wait(g, [&] { return port != 0; });
      p = port;
    }
    int fd = Connect(p);
    if (fd < 0) return;
    SendAll(fd, "ping");
    reply = ReadToEnd(fd, &err);
    close(fd);
  });
  std::vector<uint8_t> raw = RunProbe(b, 3, u"Serve");
  peer.join();
  ASSERT_EQ(raw.size(), 12 * sizeof(uint32_t));
  const uint32_t* r = reinterpret_cast<const uint32_t*>(raw.data());
  EXPECT_EQ(r[0], 0u) << "create";
  EXPECT_EQ(r[1], static_cast<uint32_t>(EFI_UNSUPPORTED)) << "TCP version 6";
  EXPECT_EQ(r[2], 0u) << "accept";
  EXPECT_EQ(r[3], 0u) << "accept token";
  EXPECT_EQ(r[4], 0u) << "open BY_DRIVER";
  EXPECT_EQ(r[5], 0u) << "receive";
  EXPECT_EQ(r[6], 4u) << "received bytes";
  EXPECT_EQ(r[7], 0u) << "transmit";
  EXPECT_EQ(r[8], 1u) << "free callback after the transmit";
  EXPECT_EQ(r[9], 0u) << "close";
  EXPECT_EQ(r[10], static_cast<uint32_t>(EFI_INVALID_PARAMETER)) << "empty packet";
  EXPECT_EQ(r[11], 0u) << "reset";
  EXPECT_EQ(reply, "echo:ping");
  EXPECT_EQ(err, 0) << "graceful close";

  const Variable* cfg = b.machine->Variables().Find(u"Config", kProbeGuid);
  ASSERT_NE(cfg, nullptr);
  ASSERT_EQ(cfg->data.size(), 12 * sizeof(uint32_t));
  const uint32_t* c = reinterpret_cast<const uint32_t*>(cfg->data.data());
  EXPECT_EQ(c[0], 8u);
  EXPECT_EQ(c[1], 255u);
  EXPECT_EQ(c[2], 0x200000u);
  EXPECT_EQ(c[3], 0x200000u);
  EXPECT_EQ(c[4], 6u);
  EXPECT_EQ(c[5], 4u);
  EXPECT_EQ(c[6], 1u) << "window scaling";
  EXPECT_EQ(c[7], 0u) << "Nagle, time stamps, SACK, PMTU off";
  EXPECT_EQ(c[8], 80u);
  EXPECT_EQ(c[9], 0u) << "passive";
  EXPECT_EQ(c[10], 3u) << "RxData and TxData records";
  EXPECT_EQ(c[11], 0x0100000Au) << "10.0.0.1";

  // Everything was given back: no listener, no TCP4 children left.
  EXPECT_TRUE(b.machine->Network().Listeners().empty());
  EXPECT_TRUE(b.core->HandlesWith(kTcp4Guid).empty());
  EXPECT_TRUE(b.core->Misuse().empty()) << b.core->Misuse().front();
}

}  // namespace
