// Hub services that need a booted machine: timing against the virtual
// clock, the BMC log line, boot time, and the live debug log's life cycle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "Bmc/Bmc.h"
#include "Boot/BootRunner.h"
#include "Machine/Cmos.h"
#include "Machine/DebugLogSink.h"
#include "Machine/Machine.h"

namespace fs = std::filesystem;
using krosim::BootRunner;
using krosim::Machine;
using nlohmann::json;

namespace {

json Script(bool probe, uint64_t stallUs = 0) {
  json steps = json::array();
  steps.push_back({{"step", "image"}, {"name", "PlatformHub"}});
  if (probe) steps.push_back({{"step", "image"}, {"name", "HubServiceProbe"}});
  steps.push_back({{"step", "install_protocol"}, {"guid", "27CFAC87-46CC-11D4-9A38-0090273FC14D"}});
  if (stallUs) steps.push_back({{"step", "stall"}, {"us", stallUs}});
  steps.push_back({{"step", "ready_to_boot"}});
  steps.push_back({{"step", "install_protocol"}, {"guid", "3677770F-EFB2-43B2-B8AE-B302E9604882"}});
  steps.push_back({{"step", "exit_boot_services"}});
  return steps;
}

void SetPcd(json& desc, const std::string& name, const json& value) {
  for (auto& pcd : desc["pcds"]) {
    if (pcd["name"] == name) pcd["value"] = value;
  }
}

struct Booted {
  std::unique_ptr<Machine> machine;
  krosim::RunResult result;
  std::string Log() const { return result.boots.back().debugLog; }
};

Booted Boot(const json& desc, const std::string& state = "") {
  Booted b;
  b.machine = Machine::FromJson(desc, "test machine");
  krosim::BootOptions options;
  options.stateDir = state;
  b.result = BootRunner(*b.machine, options).Run();
  return b;
}

TEST(HubTiming, MillisecondsFollowTheVirtualClock) {
  json desc = Machine::DefaultDescription();
  desc["boot_script"] = Script(true);
  Booted b = Boot(desc);
  const std::string log = b.Log();
  for (int ms : {1, 10, 100, 1000, 5000}) {
    const std::string line = "Probe stall " + std::to_string(ms) + " ms: elapsed " + std::to_string(ms) +
                             " ms, ticks " + std::to_string(ms) + " ms";
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Start == End is a wrap of the whole counter: (2^64 - 1) ticks at 2 GHz.
  EXPECT_NE(log.find("Probe wrapped: 9223372036854 ms"), std::string::npos) << log;
}

// A chipset that decodes the PM timer elsewhere (q35: 0x608) or not at all:
// the fixed port reads all ones, the calibration falls back to Stall, says
// so once, and the timing service is as exact as with the timer.
TEST(HubTiming, CalibratesWithStallWhenThePmTimerDoesNotAdvance) {
  for (const json& port : {json("0x608"), json(nullptr)}) {
    json desc = Machine::DefaultDescription();
    desc["acpi"] = {{"pm_timer_port", port}};
    desc["boot_script"] = Script(true);
    Booted b = Boot(desc);
    ASSERT_EQ(b.result.boots.back().end, "handoff") << port << "\n" << b.Log();
    const std::string log = b.Log();
    for (int ms : {1, 10, 100, 1000, 5000}) {
      const std::string line = "Probe stall " + std::to_string(ms) + " ms: elapsed " + std::to_string(ms) +
                               " ms, ticks " + std::to_string(ms) + " ms";
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    const std::string fallback =
        "TscTimerLib: the ACPI PM timer at 0x508 does not advance; TSC calibrated with Stall: 2000000000 Hz";
    const size_t first = log.find(fallback);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(fallback, first + 1), std::string::npos) << "logged once per image";
  }
}

TEST(HubLogLine, RequestsCarryAtMost120CharactersAndATerminatorWhenShorter) {
  json desc = Machine::DefaultDescription();
  desc["boot_script"] = Script(true);
  Booted b = Boot(desc);
  std::vector<krosim::IpmiRecord> lines;
  for (const auto& r : b.machine->Bmc().Records()) {
    if (r.netfn == 0x36 && r.cmd == 0x0B && r.request.size() > 3 && r.request[3] == 0x49) lines.push_back(r);
  }
  ASSERT_EQ(lines.size(), 2u);
  const auto iana = b.machine->Bmc().IanaBytes();
  const std::vector<uint8_t>& lng = lines[0].request;
  ASSERT_EQ(lng.size(), 128u);
  EXPECT_TRUE(std::equal(iana.begin(), iana.end(), lng.begin()));
  EXPECT_EQ(lng[3], 0x49);
  EXPECT_EQ(lng[4], 0x03);
  EXPECT_EQ(lng[5], 120);
  EXPECT_EQ(lng[6], 0x00);
  EXPECT_EQ(lng[7], 'S');
  EXPECT_EQ(lng[7 + 119], 'E');
  EXPECT_EQ(std::count(lng.begin() + 8, lng.begin() + 126, 'L'), 118);

  const std::vector<uint8_t>& shrt = lines[1].request;
  ASSERT_EQ(shrt.size(), 18u);
  EXPECT_EQ(shrt[5], 10);
  EXPECT_EQ(std::string(shrt.begin() + 7, shrt.begin() + 17), "0123456789");
  EXPECT_EQ(shrt[17], 0);
  EXPECT_NE(b.Log().find("SendLogInfoToBMC, Status=Success"), std::string::npos);
}

struct BootTimeCase {
  const char* rtc;      // power-on time
  uint32_t powerOn;     // PcdPowerOnTime: minute << 16 | second
  uint64_t stallSec;    // virtual time until the before-boot signal
  const char* line;
};

class HubBootTime : public ::testing::TestWithParam<BootTimeCase> {};

// The stamp has minutes and seconds only: the boot time is taken modulo one
// hour, never negative, and the record holds what the log line says.
TEST_P(HubBootTime, ComparesMinutesAndSecondsOnly) {
  const BootTimeCase& c = GetParam();
  json desc = Machine::DefaultDescription();
  desc["rtc"] = {{"time", c.rtc}};
  SetPcd(desc, "PcdPowerOnTime", c.powerOn);
  desc["boot_script"] = Script(false, c.stallSec * 1'000'000);
  Booted b = Boot(desc);
  EXPECT_NE(b.Log().find(c.line), std::string::npos) << c.line << "\n" << b.Log();
  const std::vector<uint8_t>& record = b.result.boots.back().record;
  ASSERT_GE(record.size(), 0x65928u + 4);
  uint32_t bootTime;
  std::memcpy(&bootTime, record.data() + 0x65928, 4);
  const std::string shown = c.line;
  EXPECT_EQ(std::to_string(bootTime), shown.substr(shown.find('<') + 1, shown.find('>') - shown.find('<') - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HubBootTime,
    ::testing::Values(
        // Inside one minute.
        BootTimeCase{"2026-12-15T08:10:05", (10u << 16) | 5, 40, "System Boot Time: <40> seconds (10:5 ~ 10:45)"},
        // Across a minute and an hour boundary: 08:59:30 -> 09:00:45.
        BootTimeCase{"2026-12-15T08:59:30", (59u << 16) | 30, 75, "System Boot Time: <75> seconds (59:30 ~ 60:45)"},
        // A whole hour later at the same minute: the hour is not seen.
        BootTimeCase{"2026-12-15T08:20:00", (20u << 16) | 0, 3610, "System Boot Time: <10> seconds (20:0 ~ 20:10)"},
        // Same minute an hour later, second lower: 08:20:40 -> 09:20:35.
        BootTimeCase{"2026-12-15T08:20:40", (20u << 16) | 40, 3595,
                     "System Boot Time: <3595> seconds (20:40 ~ 80:35)"},
        // Across midnight: 23:59:50 -> 00:00:20 the next day.
        BootTimeCase{"2026-12-15T23:59:50", (59u << 16) | 50, 30, "System Boot Time: <30> seconds (59:50 ~ 60:20)"},
        // A stamp of 0:30 and a clock at 08:00:10: 59 min 40 s into the hour.
        BootTimeCase{"2026-12-15T08:00:10", (0u << 16) | 30, 0, "System Boot Time: <3580> seconds (0:30 ~ 60:10)"}));

TEST(HubDebugLog, LiveLogIsStampedClosedAndSavedAtTheNextBoot) {
  const fs::path state = fs::temp_directory_path() / ("kro-hublog-" + std::to_string(::getpid()));
  fs::remove_all(state);
  json desc = Machine::DefaultDescription();
  desc["rtc"] = {{"time", "2026-12-15T08:10:05"}};
  desc["boot_script"] = Script(false);

  Booted first = Boot(desc, state.string());
  const auto* live = reinterpret_cast<const uint32_t*>(krosim::DebugLogSink::kLiveBase);
  EXPECT_EQ(live[0], krosim::DebugLogSink::kClosed);
  EXPECT_EQ(live[3], (2026u << 16) | (12u << 8) | 15u);  // Date
  EXPECT_EQ(live[4], (8u << 16) | (10u << 8) | 5u);      // Time
  const std::string liveText = krosim::DebugLogSink::AreaText(krosim::DebugLogSink::kLiveBase);
  EXPECT_NE(liveText.find("PlatformHubEntryPoint --- start\r\n"), std::string::npos);
  EXPECT_NE(liveText.find("<< KRO debug log record finish >>"), std::string::npos);
  EXPECT_EQ(liveText.find("KroBeforeBootCallBack", liveText.find("record finish")), std::string::npos)
      << "nothing is recorded after the log is closed";
  EXPECT_EQ(reinterpret_cast<const char*>(krosim::DebugLogSink::kLiveBase + 0x14)[live[1]], '\0');
  EXPECT_EQ(first.machine->Cmos().Upper(0x54) & 0x04, 0) << "recording flag cleared before boot";
  first.machine.reset();

  // The next power-on with the same state: the previous log is the saved log.
  Booted second = Boot(desc, state.string());
  EXPECT_EQ(krosim::DebugLogSink::AreaText(krosim::DebugLogSink::kSavedBase), liveText);
  EXPECT_NE(second.machine->Cmos().Upper(0x55) & 0x04, 0);
  second.machine.reset();
  fs::remove_all(state);
}

}  // namespace
