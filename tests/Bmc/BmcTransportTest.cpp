// The transport protocol as firmware sees it: an EFIAPI function pointer at
// byte offset 16 of the interface found by GUID.
#include <gtest/gtest.h>

#include <cstring>

#include <Uefi.h>
#include <IpmiTransport.h>

#include "BmcTestUtil.h"

namespace krosim::test {
namespace {

// SetUp installs the transport through a lambda that records the GUID and interface and returns
// its own storage as the handle, then reads the send function from the interface.
class BmcTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bmc_.InstallTransport([this](void** handle, const void* guid, void* iface) -> uint64_t {
      std::memcpy(&guid_, guid, sizeof guid_);
      iface_ = iface;
      *handle = &handleStorage_;
      return EFI_SUCCESS;
    }));
    auto* bytes = static_cast<uint8_t*>(iface_);
    // Copied from the raw bytes so the check rests on the offset, not on a field of the structure.
    std::memcpy(&send_, bytes + 16, sizeof send_);
    This_ = static_cast<EFI_IPMI_TRANSPORT*>(iface_);
  }

  // An empty request goes out as a null pointer with size 0.
  EFI_STATUS Send(uint8_t netfn, uint8_t cmd, std::vector<uint8_t> request, uint8_t* reply, uint8_t* size) {
    return send_(This_, netfn, 0, cmd, request.empty() ? nullptr : request.data(), uint8_t(request.size()), reply,
                 size);
  }

  // The build's own IANA number, as firmware writes it.
  Bmc bmc_{nullptr};
  EFI_GUID guid_{};
  void* iface_ = nullptr;
  int handleStorage_ = 0;
  EFI_IPMI_SEND_COMMAND send_ = nullptr;
  EFI_IPMI_TRANSPORT* This_ = nullptr;
};

TEST_F(BmcTransport, InstalledUnderTheTransportGuid) {
  const EFI_GUID expected = {0x4A1D0E66, 0x5271, 0x4E22, {0x83, 0xFE, 0x90, 0x92, 0x1B, 0x74, 0x82, 0x13}};
  EXPECT_EQ(std::memcmp(&guid_, &expected, sizeof expected), 0);
  // The Bmc reports the same interface and handle that the install lambda saw.
  EXPECT_EQ(iface_, bmc_.TransportInterface());
  EXPECT_EQ(bmc_.TransportHandle(), &handleStorage_);
}

TEST_F(BmcTransport, OemRequestBuiltWithTheFirmwareHelpers) {
  uint8_t request[5];
  KroWriteOemIana(request);
  request[3] = 0x0E;  // boot mode
  request[4] = 0x01;
  uint8_t reply[4] = {};
  uint8_t size = sizeof reply;
  EXPECT_EQ(Send(0x36, 0x04, {request, request + 5}, reply, &size), EFI_SUCCESS);
  // The reply is the 3 IANA bytes plus one more; KroCheckOemIana refuses 2 bytes, which is fewer
  // than the IANA.
  EXPECT_EQ(size, 4);
  EXPECT_TRUE(KroCheckOemIana(reply, size));
  EXPECT_FALSE(KroCheckOemIana(reply, 2));
  // Boot mode 01 reached the state.
  EXPECT_EQ(bmc_.State().hostBootMode, 1);
}

// The size argument holds the capacity on entry and the reply length on return. A 7-byte boot
// flags reply in 6 bytes gives EFI_BUFFER_TOO_SMALL with size 7 and nothing copied; errors leave
// size 0.
TEST_F(BmcTransport, ResponseDataSizeIsCapacityInAndLengthOut) {
  struct Case {
    const char* what;
    uint8_t netfn, cmd;
    std::vector<uint8_t> request;
    uint8_t capacity;
    EFI_STATUS status;
    uint8_t sizeOut;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"exact fit", 0x00, 0x09, Hex("05 00 00"), 7, EFI_SUCCESS, 7, true},
      {"larger buffer", 0x00, 0x09, Hex("05 00 00"), 32, EFI_SUCCESS, 7, true},
      {"one byte short", 0x00, 0x09, Hex("05 00 00"), 6, EFI_BUFFER_TOO_SMALL, 7, false},
      {"empty reply", 0x00, 0x02, Hex("01"), 32, EFI_SUCCESS, 0, false},
      {"completion code", 0x00, 0x09, Hex("07 00 00"), 32, EFI_DEVICE_ERROR, 0, false},
      {"unknown command", 0x36, 0x7F, {}, 32, EFI_DEVICE_ERROR, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t reply[32];
    // 0xEE marks untouched bytes; no expected first reply byte is 0xEE.
    std::memset(reply, 0xEE, sizeof reply);
    uint8_t size = c.capacity;
    EXPECT_EQ(Send(c.netfn, c.cmd, c.request, reply, &size), c.status);
    EXPECT_EQ(size, c.sizeOut);
    EXPECT_EQ(reply[0] != 0xEE, c.copied);
    // The byte just past the capacity, or the last byte when the capacity is 32, stays 0xEE.
    EXPECT_EQ(reply[c.capacity < 32 ? c.capacity : 31], 0xEE) << "nothing written past the capacity";
  }
  // Every call is recorded, including the too-small and refused ones.
  EXPECT_EQ(bmc_.Records().size(), cases.size());
}

// A null request with size 3, a null size, a null reply or a null This each give
// EFI_INVALID_PARAMETER, and none of these calls is recorded.
TEST_F(BmcTransport, NullArgumentsSendNothing) {
  uint8_t reply[4];
  uint8_t size = sizeof reply;
  EXPECT_EQ(send_(This_, 0x00, 0, 0x09, nullptr, 3, reply, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(send_(This_, 0x00, 0, 0x09, Hex("05 00 00").data(), 3, reply, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(send_(This_, 0x00, 0, 0x09, Hex("05 00 00").data(), 3, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(send_(nullptr, 0x00, 0, 0x09, Hex("05 00 00").data(), 3, reply, &size), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(bmc_.Records().empty());
}

}  // namespace
}  // namespace krosim::test
