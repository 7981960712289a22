// Request/reply bytes of the default handlers and the dispatcher's checks.
#include <gtest/gtest.h>

#include "BmcTestUtil.h"

namespace krosim::test {
namespace {

// Values here come back in the rows: memtest_flags 0x80000001 is read as 01 00 00 80, least
// significant byte first, and boot_flags come back as the five bytes after 01 05.
const char* kDescription = R"({
  "lan": {"1": {"ip": "10.1.2.3", "mac": "00:11:22:33:44:55"}, "8": {"ip": "10.9.9.9"}},
  "boot_flags": "80 04 00 00 00",
  "boot_mode": {"present": true, "mode": 0, "tool_copy_active": 1},
  "tool": {"option": 1, "switch_polls": 1},
  "memtest_flags": "0x80000001"
})";

// Holds the expected completion code and reply, the reply in ToHex form: lowercase pairs with
// single spaces, and empty when no data comes back.
struct Exchange {
  uint8_t netfn;
  uint8_t cmd;
  std::vector<uint8_t> request;
  uint8_t cc;
  std::string response;
};

const std::string kIana = "0c 0b 0a";
// Its first two bytes are zero; the add replies carry the assigned ID instead, and the read-back
// shows ID 2 written into those two bytes.
const std::string kSelOsBoot = "00 00 02 00 00 00 00 01 00 04 1f 00 6f 06 00 00";

// One conversation, in order: later rows see what earlier rows changed.
std::vector<Exchange> Conversation() {
  // Boot option parameter 5 reads as 01 05 plus the flags, and unsupported parameter 7 gets 0x80.
  // LAN replies start with 11; channel 3 gets 0xCC, and 0x81, which is channel 1 with the top bit
  // set, returns 11 alone. The two identical tool-disk queries answer 01 then 00, with
  // switch_polls 1 in the description.
  return {
      // System boot options: flags from the description, then cleared.
      {0x00, 0x09, Hex("05 00 00"), 0x00, "01 05 80 04 00 00 00"},
      {0x00, 0x09, Hex("00 00 00"), 0x00, "01 00 00"},
      {0x00, 0x09, Hex("07 00 00"), 0x80, ""},
      {0x00, 0x08, Hex("05 00 00 00 00 00"), 0x00, ""},
      {0x00, 0x09, Hex("05 00 00"), 0x00, "01 05 00 00 00 00 00"},
      // LAN parameters of the shared (1) and dedicated (8) ports.
      {0x0C, 0x02, Hex("01 03 00 00"), 0x00, "11 0a 01 02 03"},
      {0x0C, 0x02, Hex("08 03 00 00"), 0x00, "11 0a 09 09 09"},
      {0x0C, 0x02, Hex("01 05 00 00"), 0x00, "11 00 11 22 33 44 55"},
      {0x0C, 0x02, Hex("03 03 00 00"), 0xCC, ""},
      {0x0C, 0x02, Hex("81 03 00 00"), 0x00, "11"},
      // SEL: record IDs 1, 2; the last entry read back with its ID.
      {0x0A, 0x44, Hex(kSelOsBoot), 0x00, "01 00"},
      {0x0A, 0x44, Hex(kSelOsBoot), 0x00, "02 00"},
      {0x0A, 0x43, Hex("00 00 ff ff 00 ff"), 0x00, "ff ff 02 00 02 00 00 00 00 01 00 04 1f 00 6f 06 00 00"},
      // OEM: reports answer with the IANA echo; queries add their bytes.
      {0x36, 0x04, Oem(0x01, {}, 42), 0x00, kIana},
      {0x36, 0x04, Oem(0x0E, {0x01}), 0x00, kIana + " 01"},
      {0x36, 0x0B, Oem(0x2E), 0x00, kIana + " 01 00 00 00"},
      {0x36, 0x0B, Oem(0x14), 0x00, kIana + " 01"},
      {0x36, 0x09, Oem(0x08, {0x00}), 0x00, kIana},
      {0x36, 0x09, Oem(0x08, {0x02}), 0x00, kIana + " 01"},
      {0x36, 0x09, Oem(0x08, {0x02}), 0x00, kIana + " 00"},
      {0x36, 0x09, Oem(0x15, {}, 8), 0x00, kIana},
      {0x36, 0x09, Oem(0x16, {0x28, 0, 0, 0}), 0x00, kIana},
      {0x36, 0x09, Oem(0x1A, {0x01, 0x01}), 0x00, kIana},
      {0x36, 0x0B, Oem(0x49, {0x03, 0x05, 0x00, 'h', 'e', 'l', 'l', 'o', 0x00}), 0x00, kIana},
      {0x36, 0x04, Oem(0x20), 0x00, kIana},
      // Memory test: own prefix, no IANA echo.
      {0x36, 0x02, Hex("20 14 00 00 c8 00 00"), 0x00, "01 00 00 80"},
      {0x36, 0x02, Hex("20 14 00 00 c8 00 01 00 00 00 00"), 0x00, ""},
      {0x36, 0x02, Hex("20 14 00 00 c8 00 00"), 0x00, "00 00 00 00"},
      // Chassis control (hard reset) and device identity.
      {0x00, 0x02, Hex("03"), 0x00, ""},
      {0x06, 0x01, {}, 0x00, "20 01 01 00 02 bf 0c 0b 0a 01 00 00 00 00 00"},
  };
}

// All rows go to one Bmc, so their order matters; the kept state is then checked against what the
// rows set.
TEST(BmcDispatch, ConversationBytesAndKeptState) {
  Bmc bmc(nlohmann::json::parse(kDescription), kTestIana);
  auto rows = Conversation();
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& x = rows[i];
    IpmiRecord r = bmc.Handle(x.netfn, x.cmd, x.request);
    SCOPED_TRACE("row " + std::to_string(i) + ": " + ToHex(x.request));
    EXPECT_FALSE(r.transportFailure);
    EXPECT_EQ(r.cc, x.cc);
    EXPECT_EQ(ToHex(r.response), x.response);
  }
  // Every Handle call leaves one record, refused rows included.
  ASSERT_EQ(bmc.Records().size(), rows.size());

  const BmcState& s = bmc.State();
  ASSERT_EQ(s.sel.size(), 2u);
  EXPECT_EQ(s.sel[1].id, 2);
  // The 05 byte of the 0x49 row matches the five characters; the trailing zero is not part of the
  // line.
  EXPECT_EQ(bmc.LogLines(), std::vector<std::string>{"hello"});
  EXPECT_EQ(s.hostBootMode, 1);
  EXPECT_EQ(s.toolDiskState, 0);
  EXPECT_EQ(s.toolBootOnce, 0);
  EXPECT_TRUE(s.usbLanClosed);
  // Operation 01 with four zero bytes cleared the description's 0x80000001.
  EXPECT_EQ(s.memTestFlags, 0u);
  ASSERT_EQ(bmc.Reports("bios_version").size(), 1u);
  // The request was zero-filled to 42 bytes: taking away the 3 IANA bytes and the sub-function
  // leaves 38, and a 41-byte request is refused with 0xC7.
  EXPECT_EQ(bmc.Reports("bios_version")[0].data.size(), 38u);  // payload after the sub-function
  ASSERT_EQ(bmc.Reports("boot_progress").size(), 1u);
  EXPECT_EQ(bmc.Reports("boot_progress")[0].data[0], 0x28);
  // Chassis control 03 queued the action; taking it empties the slot.
  EXPECT_EQ(bmc.TakePendingPowerAction(), std::optional<uint8_t>(3));
  EXPECT_EQ(bmc.TakePendingPowerAction(), std::nullopt);
}

struct Rejected {
  const char* what;
  uint8_t netfn, lun, cmd;
  std::vector<uint8_t> request;
  uint8_t cc;
};

// One Bmc without a description serves every case, so the checks after the loop show that no
// refused request changed state. Too-short requests get 0xC7 before the IANA bytes are compared; a
// full but different prefix, reversed byte order included, gets 0xCC.
TEST(BmcDispatch, RejectsBadRequestsWithCompletionCodes) {
  const std::vector<Rejected> cases = {
      {"unknown command", 0x36, 0, 0x7F, Oem(0x01, {}, 42), 0xC1},
      {"unknown NetFn", 0x30, 0, 0x01, {}, 0xC1},
      {"unknown OEM sub-function", 0x36, 0, 0x04, Oem(0x77), 0xC1},
      {"LUN other than 0", 0x00, 1, 0x09, Hex("05 00 00"), 0xC2},
      {"short boot options request", 0x00, 0, 0x09, Hex("05 00"), 0xC7},
      {"short BIOS version record", 0x36, 0, 0x04, Oem(0x01, {}, 41), 0xC7},
      {"shorter than the IANA number", 0x36, 0, 0x04, Hex("0c 0b"), 0xC7},
      {"IANA without sub-function", 0x36, 0, 0x04, Hex("0c 0b 0a"), 0xC7},
      {"wrong IANA number", 0x36, 0, 0x04, Hex("0c 0b 0b 20"), 0xCC},
      {"IANA most significant byte first", 0x36, 0, 0x04, Hex("0a 0b 0c 20"), 0xCC},
      {"log line longer than its request", 0x36, 0, 0x0B, Oem(0x49, {0x03, 0x09, 0x00, 'a', 'b'}), 0xC7},
      {"memory test with the IANA prefix", 0x36, 0, 0x02, Hex("0c 0b 0a 00 c8 00 00"), 0xCC},
      {"memory test unknown operation", 0x36, 0, 0x02, Hex("20 14 00 00 c8 00 07"), 0xCC},
      {"SEL record of 17 bytes", 0x0A, 0, 0x44, std::vector<uint8_t>(17, 0), 0xC7},
      {"chassis control action 6", 0x00, 0, 0x02, Hex("06"), 0xCC},
      {"tool disk state 3", 0x36, 0, 0x09, Oem(0x08, {0x03}), 0xCC},
  };
  Bmc bmc(nullptr, kTestIana);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BmcReply reply = bmc.Dispatch(c.netfn, c.lun, c.cmd, c.request);
    EXPECT_EQ(reply.cc, c.cc);
    EXPECT_TRUE(reply.data.empty()) << "an error reply carries no data";
  }
  EXPECT_TRUE(bmc.State().sel.empty());
  EXPECT_FALSE(bmc.State().pendingPowerAction.has_value());
}

// A segment is taken only when its 32-bit words sum to zero and its length field matches the bytes
// sent; it is then kept whole as a report.
TEST(BmcDispatch, MemoryTestSegmentChecksumIsVerified) {
  Bmc bmc(nullptr, kTestIana);
  // "SSTM", 0x0201, 0, sequence 0, length 16 + 5, checksum, 5 data bytes.
  std::vector<uint8_t> seg = {'S', 'S', 'T', 'M', 0x01, 0x02, 0, 0, 0, 0, 21, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
  // The sum adds little-endian 32-bit words: the 21 bytes make six, the last holding only byte 20.
  // The checksum field at bytes 12 to 15 is still zero here.
  uint32_t sum = 0;
  for (size_t i = 0; i < seg.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < seg.size(); ++k) w |= uint32_t(seg[i + k]) << (8 * k);
    sum += w;
  }
  // Once negated, the sum makes the total over every word, checksum included, wrap to zero.
  uint32_t check = 0u - sum;
  for (int k = 0; k < 4; ++k) seg[12 + k] = uint8_t(check >> (8 * k));
  auto request = [](const std::vector<uint8_t>& s) {
    std::vector<uint8_t> r = Hex("20 14 00 00 c8 00 03");
    r.insert(r.end(), s.begin(), s.end());
    return r;
  };
  EXPECT_EQ(bmc.Handle(0x36, 0x02, request(seg)).cc, 0x00);
  ASSERT_EQ(bmc.Reports("memtest_segment").size(), 1u);
  EXPECT_EQ(bmc.Reports("memtest_segment")[0].data, seg);

  auto corrupt = seg;
  // Flipping the low bit of the last data byte changes the sum by 1, so it no longer comes to
  // zero.
  corrupt[20] ^= 0x01;
  EXPECT_EQ(bmc.Handle(0x36, 0x02, request(corrupt)).cc, 0xCC);
  auto badLength = seg;
  // Length 20 no longer matches the 21 bytes sent; the change also unbalances the sum, so either
  // check could refuse it.
  badLength[10] = 20;
  EXPECT_EQ(bmc.Handle(0x36, 0x02, request(badLength)).cc, 0xCC);
  EXPECT_EQ(bmc.Reports("memtest_segment").size(), 1u);
}

TEST(BmcDispatch, RegisteredHandlersOverrideAndExtend) {
  Bmc bmc(nullptr, kTestIana);
  // Replace one OEM sub-function; its neighbours keep their defaults.
  int calls = 0;
  // The minimum length 4 covers the IANA bytes and the sub-function; the handler adds only its own
  // byte, and the dispatcher puts the IANA echo before it.
  bmc.RegisterOemHandler(0x04, 0x20, 4, [&](const BmcRequest& q, BmcReply& r) {
    ++calls;
    EXPECT_EQ(q.Sub(), 0x20);
    r.Add({0x55});
  });
  EXPECT_EQ(ToHex(bmc.Handle(0x36, 0x04, Oem(0x20)).response), "0c 0b 0a 55");
  EXPECT_EQ(ToHex(bmc.Handle(0x36, 0x04, Oem(0x0E, {0x00})).response), "0c 0b 0a 00");
  EXPECT_EQ(calls, 1);

  // A new NetFn without the IANA prefix, with its own minimum length.
  bmc.RegisterHandler(0x30, 0x10, 2, [](const BmcRequest& q, BmcReply& r) { r.Add({uint8_t(q.data[0] + q.data[1])}); });
  EXPECT_EQ(ToHex(bmc.Handle(0x30, 0x10, Hex("01 02")).response), "03");
  EXPECT_EQ(bmc.Handle(0x30, 0x10, Hex("01")).cc, 0xC7);

  // A handler's error code goes out without the IANA echo.
  bmc.RegisterOemHandler(0x0B, 0x60, 4, [](const BmcRequest&, BmcReply& r) {
    r.Add({0x01});
    // The reply goes out with this code and no data, although the handler added a byte first.
    r.cc = 0xD5;
  });
  IpmiRecord failed = bmc.Handle(0x36, 0x0B, Oem(0x60));
  EXPECT_EQ(failed.cc, 0xD5);
  EXPECT_TRUE(failed.response.empty());

  bmc.RemoveHandler(0x00, 0x09);
  EXPECT_EQ(bmc.Handle(0x00, 0x09, Hex("05 00 00")).cc, 0xC1);
}

// Inventory reports are kept from the latest boot only, while log lines and records from every
// boot stay.
TEST(BmcDispatch, InventoryKeepsTheLatestBootLogLinesKeepAll) {
  Bmc bmc(nullptr, kTestIana);
  bmc.BeginBoot(1);
  bmc.Handle(0x36, 0x0B, Oem(0x04, {0x00}, 97));
  bmc.Handle(0x36, 0x0B, Oem(0x04, {0x01}, 97));
  bmc.Handle(0x36, 0x0B, Oem(0x49, {0x03, 0x01, 0x00, 'a'}));
  bmc.BeginBoot(2);
  bmc.Handle(0x36, 0x0B, Oem(0x04, {0x02}, 97));
  bmc.Handle(0x36, 0x0B, Oem(0x49, {0x03, 0x01, 0x00, 'b'}));
  const auto& cpus = bmc.Reports("inventory.processor");
  // The two processor reports of boot 1 are gone once boot 2 sends one.
  ASSERT_EQ(cpus.size(), 1u);
  EXPECT_EQ(cpus[0].boot, 2);
  EXPECT_EQ(cpus[0].data[0], 0x02);
  EXPECT_EQ(bmc.LogLines(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(bmc.Records().front().boot, 1);
  EXPECT_EQ(bmc.Records().back().boot, 2);
}

}  // namespace
}  // namespace krosim::test
