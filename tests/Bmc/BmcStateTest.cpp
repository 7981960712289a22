// What the BMC keeps across boots and runs, and the exchange record.
#include <gtest/gtest.h>

#include <sstream>

#include "BmcTestUtil.h"

namespace krosim::test {
namespace {

// Drives a BMC through requests that change every part of its state.
void Exercise(Bmc& bmc) {
  // Begun as boot 1, so every record and report made below carries boot 1.
  bmc.BeginBoot(1);
  bmc.Handle(0x00, 0x08, Hex("05 c0 04 00 00 00"));       // persistent boot flags
  bmc.Handle(0x00, 0x08, Hex("04 01 01"));                 // boot info acknowledge
  // Record bytes 0 and 1 are zero; the SEL assigns ID 1, as the read-back after the reload shows.
  bmc.Handle(0x0A, 0x44, Hex("00 00 02 00 00 00 00 01 00 04 c6 00 6f 02 00 00"));
  bmc.Handle(0x36, 0x04, Oem(0x01, {4, 1, 2}, 42));
  bmc.Handle(0x36, 0x04, Oem(0x0E, {0x00}));
  bmc.Handle(0x36, 0x09, Oem(0x04, {0x03}, 8));
  bmc.Handle(0x36, 0x09, Oem(0x08, {0x00}));
  bmc.Handle(0x36, 0x0B, Oem(0x04, {0x00}, 97));
  bmc.Handle(0x36, 0x0B, Oem(0x49, {0x03, 0x02, 0x00, 'o', 'k', 0x00}));
  // Operation 01 writes memtest flags 1, read back after the reload as 01 00 00 00.
  bmc.Handle(0x36, 0x02, Hex("20 14 00 00 c8 00 01 01 00 00 00"));
  bmc.Handle(0x00, 0x02, Hex("02"));
  // Written straight into the state, not through a request.
  bmc.State().handover["FastBootData"] = 0x80000001;
}

TEST(BmcState, SaveLoadRoundTripKeepsBehaviour) {
  Bmc first(nullptr, kTestIana);
  Exercise(first);
  // Through text, as the state folder stores it.
  nlohmann::json saved = nlohmann::json::parse(first.SaveState().dump(2));

  Bmc second(nullptr, kTestIana);
  second.LoadState(saved);
  // Saving the loaded state gives the same JSON, so loading loses nothing the save wrote.
  EXPECT_EQ(second.SaveState(), saved);

  EXPECT_EQ(ToHex(second.Handle(0x00, 0x09, Hex("05 00 00")).response), "01 05 c0 04 00 00 00");
  EXPECT_EQ(ToHex(second.Handle(0x00, 0x09, Hex("04 00 00")).response), "01 04 01 01");
  EXPECT_EQ(ToHex(second.Handle(0x0A, 0x43, Hex("00 00 00 00 00 ff")).response),
            "ff ff 01 00 02 00 00 00 00 01 00 04 c6 00 6f 02 00 00");
  EXPECT_EQ(ToHex(second.Handle(0x0A, 0x44, std::vector<uint8_t>(16, 0)).response), "02 00")
      << "record IDs continue after a reload";
  EXPECT_EQ(ToHex(second.Handle(0x36, 0x02, Hex("20 14 00 00 c8 00 00")).response), "01 00 00 00");
  EXPECT_EQ(ToHex(second.Handle(0x36, 0x09, Oem(0x08, {0x02})).response), "0c 0b 0a 01")
      << "still switching to the detached state";
  EXPECT_EQ(second.LogLines(), std::vector<std::string>{"ok"});
  EXPECT_EQ(second.State().hostBootMode, 0);
  EXPECT_EQ(second.State().handover.at("FastBootData"), 0x80000001u);
  EXPECT_EQ(second.TakePendingPowerAction(), std::optional<uint8_t>(2));
  ASSERT_EQ(second.Reports("bios_version").size(), 1u);
  EXPECT_EQ(second.Reports("bios_version")[0].boot, 1);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(second.Reports("bios_version")[0].data.begin(),
                                       second.Reports("bios_version")[0].data.begin() + 3)),
            "04 01 02");
}

// Boot flags without the persistent bit hold for one boot: the boot after
// the one that read them sees them invalid, also after a save and reload.
TEST(BmcState, OneTimeBootFlagsLastOneBoot) {
  // flags is the description's boot_flags, read says whether boot 1 reads them, and nextBoot is
  // the parameter 5 reply in the run after a save and reload.
  struct Case {
    const char* flags;
    bool read;
    const char* nextBoot;
  } cases[] = {
      {"80 04 00 00 00", true, "01 05 00 04 00 00 00"},
      {"80 04 00 00 00", false, "01 05 80 04 00 00 00"},  // never read: still pending
      {"c0 04 00 00 00", true, "01 05 c0 04 00 00 00"},   // persistent
  };
  for (const Case& c : cases) {
    Bmc bmc(nlohmann::json::parse(std::string(R"({"boot_flags": ")") + c.flags + "\"}"), kTestIana);
    bmc.BeginBoot(1);
    if (c.read) {
      bmc.Handle(0x00, 0x09, Hex("05 00 00"));
      bmc.BeginBoot(1);  // the same boot again (the transport's install): no change
      // Characters 6 and 7 of 01 05 80 04 ... are the first flags byte, so a second read in the
      // same boot still sees it unchanged, 80 or c0.
      EXPECT_EQ(ToHex(bmc.Handle(0x00, 0x09, Hex("05 00 00")).response).substr(6, 2),
                std::string(c.flags).substr(0, 2));
    }
    Bmc next(nullptr, kTestIana);
    // The new Bmc also begins boot 1, so its answer depends only on the saved state, passed
    // through dump and parse.
    next.LoadState(nlohmann::json::parse(bmc.SaveState().dump()));
    next.BeginBoot(1);
    EXPECT_EQ(ToHex(next.Handle(0x00, 0x09, Hex("05 00 00")).response), c.nextBoot) << c.flags << " read " << c.read;
  }
  // Flags set again during the boot are new: they wait for their own boot.
  Bmc bmc(nlohmann::json::parse(R"({"boot_flags": "80 04 00 00 00"})"), kTestIana);
  bmc.BeginBoot(1);
  bmc.Handle(0x00, 0x09, Hex("05 00 00"));
  // Set with 80 after boot 1 read the old flags, so boot 2 answers with these new flags unchanged.
  bmc.Handle(0x00, 0x08, Hex("05 80 08 00 00 00"));
  bmc.BeginBoot(2);
  EXPECT_EQ(ToHex(bmc.Handle(0x00, 0x09, Hex("05 00 00")).response), "01 05 80 08 00 00 00");
}

// With set_in_progress_polls 2, the first two reads of parameter 0 report 01, set in progress, and
// the third reports 00.
TEST(BmcState, SetInProgressPolls) {
  Bmc bmc(nlohmann::json::parse(R"({"set_in_progress_polls": 2})"), kTestIana);
  EXPECT_EQ(ToHex(bmc.Handle(0x00, 0x09, Hex("00 00 00")).response), "01 00 01");
  EXPECT_EQ(ToHex(bmc.Handle(0x00, 0x09, Hex("00 00 00")).response), "01 00 01");
  EXPECT_EQ(ToHex(bmc.Handle(0x00, 0x09, Hex("00 00 00")).response), "01 00 00");
}

// LoadState(nullptr) returns the state to the description: the cleared flags come back as 80 08
// ..., and toolOption comes back as 1.
TEST(BmcState, NullStateRestoresTheDescription) {
  Bmc bmc(nlohmann::json::parse(R"({"boot_flags": "80 08 00 00 00", "tool": {"option": 1}})"), kTestIana);
  bmc.Handle(0x00, 0x08, Hex("05 00 00 00 00 00"));
  bmc.LoadState(nullptr);
  EXPECT_EQ(ToHex(bmc.Handle(0x00, 0x09, Hex("05 00 00")).response), "01 05 80 08 00 00 00");
  EXPECT_EQ(bmc.State().toolOption, 1);
}

// Each case breaks one rule: an unknown version or key, a SEL entry or boot flags with too few
// bytes, or bad hex in a report.
TEST(BmcState, MalformedStateIsRefused) {
  const char* cases[] = {
      R"({"version": 2})",
      R"({"sel": {"entries": [{"id": 1, "data": "00"}]}})",
      R"({"boot_options": {"boot_flags": "00"}})",
      R"({"reports": {"log_line": [{"boot": 1, "data": "zz"}]}})",
      R"({"unknown": 1})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    Bmc bmc(nullptr, kTestIana);
    EXPECT_THROW(bmc.LoadState(nlohmann::json::parse(c)), BmcError);
  }
}

// One JSON object is written per Handle call. Request and response bytes are hex without spaces. A
// timeout gives cc null with transport_failure and fault. lun appears only when it is non-zero, as
// in the third line, where 194 is 0xC2.
TEST(BmcRecord, JsonlHasOneObjectPerRequest) {
  Bmc bmc(nlohmann::json::parse(R"({"faults": [{"netfn": 12, "timeout": true}]})"), kTestIana);
  bmc.BeginBoot(3);
  bmc.Handle(0x36, 0x04, Oem(0x20));
  bmc.Handle(0x0C, 0x02, Hex("01 03 00 00"));
  // The fourth argument is the LUN.
  bmc.Handle(0x00, 0x09, Hex("05 00 00"), 1);

  std::ostringstream out;
  bmc.WriteRecordsJsonl(out);
  std::istringstream in(out.str());
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u);

  EXPECT_EQ(lines[0], nlohmann::json::parse(
                          R"({"boot":3,"netfn":54,"cmd":4,"request":"0c0b0a20","cc":0,"response":"0c0b0a"})"));
  EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"boot":3,"netfn":12,"cmd":2,"request":"01030000","cc":null,
                                               "transport_failure":true,"response":"","fault":"timeout"})"));
  EXPECT_EQ(lines[2], nlohmann::json::parse(
                          R"({"boot":3,"netfn":0,"cmd":9,"lun":1,"request":"050000","cc":194,"response":""})"));
}

}  // namespace
}  // namespace krosim::test
