// Injected failures: the description syntax and what each kind does.
#include <gtest/gtest.h>

#include <Uefi.h>

#include "BmcTestUtil.h"

namespace krosim::test {
namespace {

// Wraps a faults array text as the only key of a description, so each test states its faults
// alone.
Bmc WithFaults(const char* faults) {
  return Bmc(nlohmann::json::parse(std::string(R"({"faults": )") + faults + "}"), kTestIana);
}

// Fault fields may be hex strings; here netfn, cmd and sub must all match.
TEST(BmcFault, TimeoutAnswersNothingAndIsRecorded) {
  Bmc bmc(nlohmann::json::parse(R"({"faults": [{"netfn": "0x36", "cmd": "0x04", "sub": "0x01", "timeout": true}]})"),
          kTestIana);
  IpmiRecord r = bmc.Handle(0x36, 0x04, Oem(0x01, {}, 42));
  EXPECT_TRUE(r.transportFailure);
  EXPECT_EQ(r.fault, "timeout");
  EXPECT_TRUE(r.response.empty());
  EXPECT_TRUE(bmc.Reports("bios_version").empty()) << "a timed-out request is not carried out";
  // Other sub-functions of the same command are answered; the fault stays.
  EXPECT_FALSE(bmc.Handle(0x36, 0x04, Oem(0x0D, {}, 8)).transportFailure);
  EXPECT_TRUE(bmc.Handle(0x36, 0x04, Oem(0x01, {}, 42)).transportFailure);

  uint8_t reply[3];
  uint8_t size = sizeof reply;
  auto data = Oem(0x01, {}, 42);
  // Send, the transport-style entry, turns the timeout into EFI_TIMEOUT and sets the reply size to
  // 0; it leaves a record as well.
  EXPECT_EQ(bmc.Send(0x36, 0, 0x04, data.data(), uint8_t(data.size()), reply, &size), EFI_TIMEOUT);
  EXPECT_EQ(size, 0);
  // Three Handle calls and one Send.
  ASSERT_EQ(bmc.Records().size(), 4u);
  EXPECT_EQ(bmc.Records().back().fault, "timeout");
}

TEST(BmcFault, CompletionCodeSkipsTheHandler) {
  // Plain numbers work too: 10 is 0x0A and 68 is 0x44, the SEL add command.
  Bmc bmc = WithFaults(R"([{"netfn": 10, "cmd": 68, "cc": "0xC0"}])");
  IpmiRecord r = bmc.Handle(0x0A, 0x44, std::vector<uint8_t>(16, 0));
  EXPECT_FALSE(r.transportFailure);
  EXPECT_EQ(r.cc, 0xC0);
  // The record names the fault, with the code in lowercase hex.
  EXPECT_EQ(r.fault, "cc=0xc0");
  EXPECT_TRUE(bmc.State().sel.empty());

  uint8_t reply[2] = {0xEE, 0xEE};
  uint8_t size = sizeof reply;
  std::vector<uint8_t> sel(16, 0);
  // At the transport, a completion-code fault becomes EFI_DEVICE_ERROR with size 0.
  EXPECT_EQ(bmc.Send(0x0A, 0, 0x44, sel.data(), 16, reply, &size), EFI_DEVICE_ERROR);
  EXPECT_EQ(size, 0);
}

struct FailFirstCase {
  const char* fault;
  EFI_STATUS failing;
  const char* name;
};

// fail_first 2 applies the fault's effect to the first two attempts and then lets requests
// through. With no cc and no timeout the effect is a device error, and a cc also comes out as
// EFI_DEVICE_ERROR through Send.
TEST(BmcFault, FailFirstFailsOnlyTheFirstAttempts) {
  const FailFirstCase cases[] = {
      {R"({"netfn": "0x36", "cmd": "0x09", "sub": "0x08", "fail_first": 2})", EFI_DEVICE_ERROR, "device_error"},
      {R"({"netfn": "0x36", "cmd": "0x09", "sub": "0x08", "fail_first": 2, "cc": "0xC3"})", EFI_DEVICE_ERROR, "cc=0xc3"},
      {R"({"netfn": "0x36", "cmd": "0x09", "sub": "0x08", "fail_first": 2, "timeout": true})", EFI_TIMEOUT, "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Bmc bmc = WithFaults((std::string("[") + c.fault + "]").c_str());
    auto request = Oem(0x08, {0x00});
    std::vector<EFI_STATUS> statuses;
    // Size is reset before each call because Send overwrites it.
    for (int i = 0; i < 3; ++i) {
      uint8_t reply[4];
      uint8_t size = sizeof reply;
      statuses.push_back(bmc.Send(0x36, 0, 0x09, request.data(), uint8_t(request.size()), reply, &size));
    }
    EXPECT_EQ(statuses, (std::vector<EFI_STATUS>{c.failing, c.failing, EFI_SUCCESS}));
    EXPECT_EQ(bmc.Records()[0].fault, c.name);
    EXPECT_EQ(bmc.Records()[1].fault, c.name);
    EXPECT_EQ(bmc.Records()[2].fault, "");
    EXPECT_EQ(bmc.State().toolDiskState, 0) << "the third attempt is carried out";
  }
}

// A fault that gives only a netfn matches every command of that netfn; other netfns go through,
// and ClearFaults removes all added faults.
TEST(BmcFault, FaultsAddedAtRunTimeAndCleared) {
  Bmc bmc(nullptr, kTestIana);
  BmcFault f;
  f.netfn = 0x00;  // any chassis command
  f.effect = BmcFault::Effect::DeviceError;
  bmc.AddFault(f);
  EXPECT_TRUE(bmc.Handle(0x00, 0x09, Hex("05 00 00")).transportFailure);
  EXPECT_TRUE(bmc.Handle(0x00, 0x02, Hex("03")).transportFailure);
  EXPECT_FALSE(bmc.Handle(0x0C, 0x02, Hex("01 03 00 00")).transportFailure);
  bmc.ClearFaults();
  EXPECT_FALSE(bmc.Handle(0x00, 0x09, Hex("05 00 00")).transportFailure);
}

// With absent set to true, InstallTransport returns false without calling the install function,
// and no handle is kept.
TEST(BmcFault, AbsentBmcInstallsNothing) {
  Bmc bmc(nlohmann::json::parse(R"({"absent": true})"), kTestIana);
  bool called = false;
  EXPECT_FALSE(bmc.InstallTransport([&](void**, const void*, void*) -> uint64_t {
    called = true;
    return 0;
  }));
  EXPECT_FALSE(called);
  EXPECT_EQ(bmc.TransportHandle(), nullptr);
}

// Each message starts with the path of the bad value under /bmc; a case may give just the start of
// a longer message.
TEST(BmcFault, MalformedDescriptionsNameTheProblem) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"absnt": true})", "/bmc/absnt: unknown key"},
      {R"({"absent": 1})", "/bmc/absent: expected true or false"},
      {R"({"lan": {"1": {"ip": "10.1.2"}}})", "/bmc/lan/1/ip: expected an IPv4 address"},
      {R"({"lan": {"16": {"ip": "10.1.2.3"}}})", "/bmc/lan/16: value 16 out of range"},
      {R"({"lan": {"1": {"mac": "00:11"}}})", "/bmc/lan/1/mac: expected 6 bytes"},
      {R"({"boot_flags": "80 00"})", "/bmc/boot_flags: expected 5 bytes"},
      {R"({"boot_flags": "8g 00 00 00 00"})", "/bmc/boot_flags: bad hex"},
      {R"({"memtest_flags": "0x1FFFFFFFF"})", "/bmc/memtest_flags: value"},
      {R"({"faults": {}})", "/bmc/faults: expected an array"},
      {R"({"faults": [{"cmd": 1, "timeout": true}]})", "/bmc/faults/0: a fault needs \"netfn\""},
      {R"({"faults": [{"netfn": 54}]})", "/bmc/faults/0: a fault needs"},
      {R"({"faults": [{"netfn": 54, "cc": 0}]})", "/bmc/faults/0/cc: completion code 0 is not a failure"},
      {R"({"faults": [{"netfn": 54, "cc": 192, "timeout": true}]})", "/bmc/faults/0: give only one of"},
      {R"({"faults": [{"netfn": 54, "fail_first": 0}]})", "/bmc/faults/0/fail_first: expected at least 1"},
      {R"({"faults": [{"netfn": "0x36", "cmd": 256, "timeout": true}]})", "/bmc/faults/0/cmd: value 256 out of range"},
      {R"({"faults": [{"netfn": 54, "timeout": true, "when": 1}]})", "/bmc/faults/0/when: unknown key"},
  };
  for (const auto& [description, message] : cases) {
    SCOPED_TRACE(description);
    try {
      Bmc bmc(nlohmann::json::parse(description), kTestIana);
      ADD_FAILURE() << "accepted";
    } catch (const BmcError& e) {
      std::string what = e.what();
      // rfind from position 0 returns 0 only when what begins with message, so this is a prefix
      // check.
      EXPECT_EQ(what.rfind(message, 0), 0u) << what;
      // Messages stay on one line.
      EXPECT_EQ(what.find('\n'), std::string::npos);
    }
  }
  // "x-" keys are left for notes and later work.
  EXPECT_NO_THROW(Bmc(nlohmann::json::parse(R"({"x-note": "lab board", "faults": []})"), kTestIana));
}

}  // namespace
}  // namespace krosim::test
