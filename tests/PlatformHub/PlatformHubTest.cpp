// PlatformHub start-up: the record as the default machine fills it, the OEM
// change detection across runs with one state folder, the SetupItemsCtrl
// rule, KTI error clearing at ready-to-boot, and a client that starts early.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>
#include <unistd.h>
#include <filesystem>
#include <string>

#include <PlatformHub.h>

#include "Boot/BootRunner.h"
#include "Core/VariableStore.h"
#include "Machine/CpuComplex.h"
#include "Machine/Machine.h"

namespace fs = std::filesystem;
using krosim::BootRunner;
using krosim::Machine;
using nlohmann::json;

namespace {

const EFI_GUID kLastOemGuid = {0x37eabc9d, 0x6d3d, 0x48d8, {0x8e, 0xce, 0x54, 0xb7, 0xd2, 0x9c, 0x9a, 0x97}};

void SetPcd(json& desc, const std::string& name, uint64_t value) {
  for (auto& pcd : desc["pcds"]) {
    if (pcd["name"] == name) {
      pcd["value"] = value;
      return;
    }
  }
  FAIL() << "no PCD " << name;
}

void DropVariable(json& desc, const std::string& name) {
  auto& vars = desc["variables"];
  for (auto it = vars.begin(); it != vars.end(); ++it) {
    if ((*it)["name"] == name) {
      vars.erase(it);
      return;
    }
  }
}

// Boot script of just the hub (and optional extra images), then the
// milestones.
json Script(std::initializer_list<const char*> before = {}) {
  json steps = json::array();
  for (const char* image : before) steps.push_back({{"step", "image"}, {"name", image}});
  steps.push_back({{"step", "image"}, {"name", "PlatformHub"}});
  steps.push_back({{"step", "ready_to_boot"}});
  steps.push_back({{"step", "exit_boot_services"}});
  return steps;
}

struct HubRun {
  krosim::RunResult result;
  std::string log;
  const PLATFORM_HUB_DATA* Record() const {
    const auto& bytes = result.boots.back().record;
    return bytes.size() == sizeof(PLATFORM_HUB_DATA)
               ? reinterpret_cast<const PLATFORM_HUB_DATA*>(bytes.data())
               : nullptr;
  }
};

class PlatformHubTest : public ::testing::Test {
 protected:
  json desc_ = Machine::DefaultDescription();
  fs::path state_ = fs::temp_directory_path() / ("kro-hub-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<Machine> machine_;

  void SetUp() override {
    fs::remove_all(state_);
    desc_["boot_script"] = Script();
  }
  void TearDown() override { fs::remove_all(state_); }

  HubRun Boot(bool keepState = true) {
    machine_ = Machine::FromJson(desc_, "test machine");
    krosim::BootOptions options;
    if (keepState) options.stateDir = state_.string();
    BootRunner runner(*machine_, options);
    HubRun run{runner.Run()};
    run.log = run.result.boots.back().debugLog;
    return run;
  }
};

bool Has(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos;
}

TEST_F(PlatformHubTest, DefaultRecord) {
  HubRun run = Boot(false);
  ASSERT_TRUE(run.result.reachedHandoff);
  const PLATFORM_HUB_DATA* r = run.Record();
  ASSERT_NE(r, nullptr) << run.log;
  EXPECT_EQ(r->DimmMap.DimmCount, 48u);
  EXPECT_STREQ(r->DimmMap.Entry[0].Name, "Processor1 Ch1 DIMM A1");
  EXPECT_STREQ(r->DimmMap.Entry[1].Name, "Processor1 Ch1 DIMM A7");
  EXPECT_STREQ(r->DimmMap.Entry[2].Name, "Processor1 Ch2 DIMM A2");
  EXPECT_STREQ(r->DimmMap.Entry[12].Name, "Processor2 Ch1 DIMM B1");
  EXPECT_STREQ(r->DimmMap.Entry[47].Name, "Processor4 Ch6 DIMM B12");
  EXPECT_EQ(r->DimmMap.Entry[47].Index, 47);
  EXPECT_EQ(r->DimmMap.Entry[47].SlotNumber, 12);
  EXPECT_EQ(r->DimmMap.Entry[47].Socket, 3);
  EXPECT_EQ(r->DimmMap.Entry[47].Channel, 5);
  EXPECT_EQ(r->DimmMap.Entry[47].Dimm, 1);
  EXPECT_TRUE(r->DimmMap.Entry[47].Present);
  EXPECT_STREQ(r->ZmcSharedIp, "Unknown");
  EXPECT_STREQ(r->ZmcDedicatedIp, "Unknown");
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(r->SetupInfo.ItemGroupAValue[i], 0xFFFF);
    EXPECT_EQ(r->SetupInfo.ItemGroupBShow[i], 1);
  }
  EXPECT_EQ(r->BoardIioTopologyInfo.ItemCount, 0);
  // Memory and processor HOBs of the default machine: 48 x 32 GiB, 24 cores.
  EXPECT_EQ(r->TotalMem, 48u * 32u * 1024u);
  EXPECT_EQ(r->MemInfoWord, 2933u);
  EXPECT_EQ(r->SocketBitsA[3], 0x00FFFFFFu);
  EXPECT_EQ(r->SocketBitsACount[3], 24u);
  EXPECT_EQ(r->SocketBitsBCount[0], 24u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r->CpuPresent[i], i < 4) << i;
  EXPECT_STREQ(r->Project, "KR4180");
  EXPECT_STREQ(r->IntVer, "KRO4S.5.21.0103");
  EXPECT_NE(r->Services.SetQuotedTexts, nullptr);
  EXPECT_TRUE(Has(run.log, "PlatformHubEntryPoint --- start"));
  EXPECT_TRUE(Has(run.log, "MEM: No dimm map guid hob found, use default"));
  EXPECT_TRUE(Has(run.log, "InitDxePubIioTopologyInfo    sizeof(pBoardIioTopologyInfo->ItemList): 1092 "));
  EXPECT_TRUE(Has(run.log, "PlatformHubEntryPoint --- finish"));
}

TEST_F(PlatformHubTest, DimmMapHobIsCappedAt192Entries) {
  std::string hex;
  for (int i = 0; i < 200; ++i) {
    uint32_t v = (i % 4) | (((i / 4) % 6) << 3) | ((i % 2) << 6) | ((i % 200) << 8) | (((i % 12) + 1) << 16) | (1u << 23);
    if (((v >> 8) & 0xFF) == 0xFF) v &= ~0xFF00u;  // keep clear of the end marker
    char b[32];
    snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    hex += b;
    hex += "5a39000000";  // "Z9"
  }
  hex += "00ff0000454e440000";
  desc_["hobs"].push_back({{"type", "guid"}, {"guid", "7938B58D-CB8F-47F7-9C30-77AF2A7F71A1"}, {"data", hex}});
  desc_["hobs"].push_back({{"type", "guid"},
                           {"guid", "26B3330C-1982-407E-B85B-7095C6199DCA"},
                           {"data", krosim::ToHex("CPU%u/CH%u/%a", 14) + "00"}});
  HubRun run = Boot(false);
  const PLATFORM_HUB_DATA* r = run.Record();
  ASSERT_NE(r, nullptr) << run.log;
  EXPECT_EQ(r->DimmMap.DimmCount, 192u);
  EXPECT_STREQ(r->DimmMap.Entry[0].Name, "CPU1/CH1/Z9");
  EXPECT_TRUE(Has(run.log, "MEM: Find dimm map guid hob"));
  EXPECT_TRUE(Has(run.log, "MEM: Find dimm loc format guid hob"));
}

TEST_F(PlatformHubTest, OemChangeDetectionAcrossRuns) {
  SetPcd(desc_, "PcdOemFlag", 3);
  SetPcd(desc_, "PcdCustomId", 1);

  // First run: nothing recorded yet, the variable is written and the
  // setup browser repaired.
  HubRun first = Boot();
  EXPECT_TRUE(Has(first.log, "Read KroLastOem Not Found Last:[255 14] Current:[3 1] Need:1")) << first.log;
  EXPECT_TRUE(Has(first.log, "SetVariable KroLastOem Success"));
  EXPECT_TRUE(Has(first.log, "Clear Variable TseFirstBootFlag"));
  const krosim::Variable* last = machine_->Variables().Find(u"KroLastOem", kLastOemGuid);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->attributes, 3u);
  EXPECT_EQ(last->data, (std::vector<uint8_t>{3, 1, 0, 0}));

  // Second run, same identity: no write, no repair.
  HubRun second = Boot();
  EXPECT_TRUE(Has(second.log, "Read KroLastOem Success Last:[3 1] Current:[3 1] Need:0")) << second.log;
  EXPECT_FALSE(Has(second.log, "SetVariable KroLastOem"));
  EXPECT_FALSE(Has(second.log, "TseFirstBootFlag"));

  // A new OEM flag: rewritten and repaired again.
  SetPcd(desc_, "PcdOemFlag", 4);
  HubRun third = Boot();
  EXPECT_TRUE(Has(third.log, "Need:1"));
  EXPECT_TRUE(Has(third.log, "SetVariable KroLastOem Success"));
  EXPECT_TRUE(Has(third.log, "Clear Variable TseFirstBootFlag"));

  // Only the custom id changes: rewritten, not repaired.
  SetPcd(desc_, "PcdCustomId", 2);
  HubRun fourth = Boot();
  EXPECT_TRUE(Has(fourth.log, "Read KroLastOem Success Last:[4 1] Current:[4 2] Need:1")) << fourth.log;
  EXPECT_TRUE(Has(fourth.log, "SetVariable KroLastOem Success"));
  EXPECT_FALSE(Has(fourth.log, "TseFirstBootFlag"));
  EXPECT_EQ(machine_->Variables().Find(u"KroLastOem", kLastOemGuid)->data, (std::vector<uint8_t>{4, 2, 0, 0}));
}

TEST_F(PlatformHubTest, MissingSetupItemsCtrlKeepsZeroState) {
  DropVariable(desc_, "SetupItemsCtrl");
  HubRun run = Boot(false);
  const PLATFORM_HUB_DATA* r = run.Record();
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(Has(run.log, "Failed to get variable SetupItemsCtrl Not Found"));
  const PLATFORM_HUB_SETUP_INFO& s = r->SetupInfo;
  EXPECT_EQ(s.ItemGroupAValue[0], 0xFFFF);
  EXPECT_EQ(s.ItemGroupAShow[31], 1);
  for (uint8_t b : s.ItemCtrl) EXPECT_EQ(b, 0);
  EXPECT_EQ(s.QuietBoot, 0);
  EXPECT_EQ(s.ItemCtrlMode, 0);
  EXPECT_EQ(s.SetupInfoFlag, 0);
  EXPECT_EQ(s.QuotedText1[0], 0);
  EXPECT_EQ(s.QuotedText2[0], 0);
}

// A variable shorter than the bytes the hub reads from it is handled as if it
// were missing: no byte it did not give reaches the record.
TEST_F(PlatformHubTest, ShortVariablesCountAsMissing) {
  struct Case {
    const char* name;
    const char* guid;
    uint32_t attributes;
    size_t size;
    const char* line;  // the short variable's log line
  };
  const Case cases[] = {
      {"SetupItemsCtrl", "22CE50F9-7F0F-4F31-98C1-DDE9EB4BE650", 7, 10,
       "Failed to get variable SetupItemsCtrl Bad Buffer Size"},
      {"AMITSESetup", "C811FA38-42C8-4579-A9BB-60E94EDDFB34", 7, 10, "GetVariable AMITSESetup Bad Buffer Size"},
      {"Setup", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", 7, 50, ""},
      {"KroLastOem", "37EABC9D-6D3D-48D8-8ECE-54B7D29C9A97", 3, 1, "Read KroLastOem Bad Buffer Size Last:[255 14]"},
  };
  const json original = desc_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desc_ = original;
    DropVariable(desc_, c.name);
    HubRun missing = Boot(false);
    ASSERT_NE(missing.Record(), nullptr);
    desc_["variables"].push_back({{"name", c.name},
                                  {"guid", c.guid},
                                  {"attributes", c.attributes},
                                  {"data", std::string(c.size * 2, 'A')}});
    HubRun shrt = Boot(false);
    ASSERT_NE(shrt.Record(), nullptr);
    EXPECT_TRUE(Has(shrt.log, c.line)) << shrt.log;
    const PLATFORM_HUB_DATA& m = *missing.Record();
    const PLATFORM_HUB_DATA& r = *shrt.Record();
    EXPECT_EQ(std::memcmp(&r.SetupInfo, &m.SetupInfo, sizeof m.SetupInfo), 0);
    EXPECT_EQ(std::memcmp(r.SetupIdCopy, m.SetupIdCopy, sizeof m.SetupIdCopy), 0);
    EXPECT_EQ(r.LastOemFlag, m.LastOemFlag);
    EXPECT_EQ(r.LastCustomId, m.LastCustomId);
    // The short variable is left as it was (the repair of a missing
    // "AMITSESetup" writes nothing either).
    const krosim::Variable* v = machine_->Variables().Find(
        std::u16string(c.name, c.name + std::strlen(c.name)), krosim::GuidFromString(c.guid));
    if (std::string(c.name) != "KroLastOem") {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->data, std::vector<uint8_t>(c.size, 0xAA));
    }
  }
}

TEST_F(PlatformHubTest, SetupItemsCtrlLoadedWithQuotedTexts) {
  HubRun run = Boot(false);
  const PLATFORM_HUB_DATA* r = run.Record();
  ASSERT_NE(r, nullptr);
  const PLATFORM_HUB_SETUP_INFO& s = r->SetupInfo;
  EXPECT_EQ(s.ItemCtrlMode, 2);
  EXPECT_EQ(s.SetupInfoFlag, 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(s.QuotedText1)), u"\"EMPTY_DATA\"");
  EXPECT_TRUE(Has(run.log, "pSetupInfo->QuietBoot"));
}

TEST_F(PlatformHubTest, ClearBootErrorTouchesExactlyTheValidLinks) {
  desc_["cpu"] = {{"kti_links", {{1, 1, 0}, {1, 0, 1}, {0, 0, 0}, {1, 1, 1}}}};
  HubRun run = Boot(false);
  ASSERT_TRUE(run.result.reachedHandoff);
  for (int s = 0; s < 4; ++s) {
    char line[32];
    snprintf(line, sizeof line, "Socket=%x", s);
    EXPECT_TRUE(Has(run.log, line)) << line;
  }
  std::set<std::tuple<int, int>> writtenLinks;
  int writes = 0, reads = 0;
  for (const auto& a : machine_->Cpus().Accesses()) {
    (a.write ? writes : reads)++;
    writtenLinks.insert({a.socket, a.link});
  }
  std::set<std::tuple<int, int>> valid = {{0, 0}, {0, 1}, {1, 0}, {1, 2}, {3, 0}, {3, 1}, {3, 2}};
  EXPECT_EQ(writtenLinks, valid);
  EXPECT_EQ(writes, 7 * 8);
  EXPECT_EQ(reads, 7 * 8);
  EXPECT_TRUE(Has(run.log, "KTICRCERRCNT_KTI_LLPMON_REG=7FFFFFFF"));
  EXPECT_TRUE(Has(run.log, "KTILES_KTI_LLPMON_REG=1"));
}

TEST_F(PlatformHubTest, ClientBeforeHubGetsNullAndBootGoesOn) {
  desc_["boot_script"] = Script({"HubClientProbe"});
  HubRun run = Boot(false);
  EXPECT_TRUE(run.result.reachedHandoff);
  EXPECT_TRUE(Has(run.log, "((BOOLEAN)(0==1))")) << run.log;
  EXPECT_TRUE(Has(run.log, "HubClientProbe: no record"));
  EXPECT_TRUE(Has(run.log, "PlatformHubEntryPoint --- finish"));
}

}  // namespace

namespace {

struct NetItemCase {
  int cfgA, cfgB, bond, customId;
  int item19, item20;  // expected ItemCtrl[19], [20]; 7 = kept as loaded
};

class BmcNetworkItemRule : public PlatformHubTest,
                           public ::testing::WithParamInterface<NetItemCase> {};

TEST_P(BmcNetworkItemRule, DecidesSharedAndDedicatedItems) {
  const NetItemCase& c = GetParam();
  SetPcd(desc_, "PcdZmcPortCfgA", c.cfgA);
  SetPcd(desc_, "PcdZmcPortCfgB", c.cfgB);
  SetPcd(desc_, "PcdZmcBondMode", c.bond);
  SetPcd(desc_, "PcdCustomId", c.customId);
  // "SetupItemsCtrl" with items 19 and 20 loaded as 7.
  std::vector<uint8_t> ctrl(91, 0);
  ctrl[27 + 19] = 7;
  ctrl[27 + 20] = 7;
  DropVariable(desc_, "SetupItemsCtrl");
  desc_["variables"].push_back({{"name", "SetupItemsCtrl"},
                                {"guid", "22CE50F9-7F0F-4F31-98C1-DDE9EB4BE650"},
                                {"attributes", 7},
                                {"data", krosim::ToHex(ctrl.data(), ctrl.size())}});
  HubRun run = Boot(false);
  ASSERT_NE(run.Record(), nullptr);
  EXPECT_EQ(run.Record()->SetupInfo.ItemCtrl[19], c.item19);
  EXPECT_EQ(run.Record()->SetupInfo.ItemCtrl[20], c.item20);
}

INSTANTIATE_TEST_SUITE_P(Table, BmcNetworkItemRule,
                         ::testing::Values(NetItemCase{1, 1, 1, 0, 1, 0},   // one address only wins
                                           NetItemCase{1, 0, 1, 1, 1, 0},   // bonded, customer 1
                                           NetItemCase{1, 0, 1, 2, 7, 0},   // bonded, customer 2
                                           NetItemCase{0, 1, 1, 0, 0, 1},   // bonded, customer 0
                                           NetItemCase{0, 0, 1, 5, 7, 7},   // bonded, other customer
                                           NetItemCase{0, 0, 0, 0, 1, 1})); // separate ports

TEST_F(PlatformHubTest, OverlongPcdTextLeavesFieldEmpty) {
  for (auto& pcd : desc_["pcds"]) {
    if (pcd["name"] == "PcdProjectName") {
      pcd["max_size"] = 256;
      pcd["value"] = std::string(128, 'P');  // 128 characters need 129 bytes
    }
    if (pcd["name"] == "PcdPlatformText1") pcd["value"] = std::string(127, 'T');
  }
  HubRun run = Boot(false);
  ASSERT_NE(run.Record(), nullptr);
  EXPECT_STREQ(run.Record()->Project, "");
  EXPECT_EQ(std::string(run.Record()->PlatformText1), std::string(127, 'T'));
}

}  // namespace
