// Status codes: driver-start codes seen by a firmware handler, delivery at
// the registered TPL, registration rules, and the boot-script step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <Pi/PiStatusCode.h>
#include <Protocol/ReportStatusCodeHandler.h>
#include <Protocol/StatusCode.h>

#include "Boot/BootRunner.h"
#include "Boot/BootScript.h"
#include "Core/DxeCore.h"
#include "Core/StatusCode.h"
#include "Core/VariableStore.h"
#include "Machine/Machine.h"

using namespace krosim;
using nlohmann::json;

namespace {

const EFI_GUID kRscGuid = EFI_RSC_HANDLER_PROTOCOL_GUID;
const EFI_GUID kStatusCodeGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
const EFI_GUID kRscTestGuid = {0x2f8b6d14, 0x93a0, 0x4c5e, {0xb1, 0x7d, 0x44, 0x0e, 0x9c, 0x2a, 0x61, 0xf3}};

std::vector<uint8_t> Var(VariableStore& vars, const std::u16string& name) {
  const Variable* v = vars.Find(name, kRscTestGuid);
  return v == nullptr ? std::vector<uint8_t>{} : v->data;
}

TEST(StatusCode, HandlerSeesEveryLaterDriverStartWithItsHandleAndName) {
  auto machine = Machine::FromJson(json::object(), "sc.json");
  DxeCore core(*machine, 1);
  machine->BeginBoot(core);
  ASSERT_EQ(core.RunImage("RscTestCounter"), EFI_SUCCESS) << core.Log().Text();
  ASSERT_EQ(core.RunImage("CoreTestCounter"), EFI_SUCCESS);
  ASSERT_EQ(core.RunImage("CoreTestCounter"), EFI_SUCCESS);

  // The handler's own start came before it registered.
  std::vector<uint8_t> starts = Var(machine->Variables(), u"RscStarts");
  ASSERT_EQ(starts.size(), 8u + 2 * sizeof(EFI_HANDLE));
  uint32_t count, tpl;
  std::memcpy(&count, starts.data(), 4);
  std::memcpy(&tpl, starts.data() + 4, 4);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(tpl, TPL_CALLBACK);
  for (int i = 0; i < 2; i++) {
    EFI_HANDLE h;
    std::memcpy(&h, starts.data() + 8 + i * sizeof(EFI_HANDLE), sizeof h);
    EXPECT_EQ(h, core.Images()[1 + i].handle) << i;
  }
  std::vector<uint8_t> names = Var(machine->Variables(), u"RscNames");
  EXPECT_EQ(std::string(names.begin(), names.end()), "CoreTestCounter;CoreTestCounter;");

  // The router kept every code, the core's caller id on each.
  const auto& records = StatusCodeRouter::For(&core)->Records();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].value, KRO_DXE_CORE_DRIVER_LOAD);
  EXPECT_EQ(records[1].value, KRO_DXE_CORE_DRIVER_START);
  EXPECT_EQ(records[1].type, static_cast<uint32_t>(EFI_PROGRESS_CODE));
  EXPECT_EQ(std::memcmp(&records[1].callerId, &StatusCodeRouter::kDxeCoreCallerId, sizeof(EFI_GUID)), 0);
  machine->EndBoot();
}

// Host handlers: what they saw and at which TPL.
struct Seen {
  EFI_STATUS_CODE_VALUE value;
  EFI_TPL tpl;
};
std::vector<Seen> gSeenCallback;
std::vector<Seen> gSeenHigh;

EFI_TPL TplNow() { return DxeCore::Current()->CurrentTpl(); }

EFI_STATUS EFIAPI CallbackHandler(EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE value, UINT32, EFI_GUID*,
                                  EFI_STATUS_CODE_DATA*) {
  gSeenCallback.push_back({value, TplNow()});
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HighHandler(EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE value, UINT32, EFI_GUID*,
                              EFI_STATUS_CODE_DATA*) {
  gSeenHigh.push_back({value, TplNow()});
  return EFI_SUCCESS;
}

struct RscHost : ::testing::Test {
  void SetUp() override {
    gSeenCallback.clear();
    gSeenHigh.clear();
    machine = Machine::FromJson(json::object(), "sc.json");
    core = std::make_unique<DxeCore>(*machine, 1);
    rsc = static_cast<EFI_RSC_HANDLER_PROTOCOL*>(core->FindProtocol(kRscGuid));
    sc = static_cast<EFI_STATUS_CODE_PROTOCOL*>(core->FindProtocol(kStatusCodeGuid));
    ASSERT_NE(rsc, nullptr);
    ASSERT_NE(sc, nullptr);
  }
  std::unique_ptr<Machine> machine;
  std::unique_ptr<DxeCore> core;
  EFI_RSC_HANDLER_PROTOCOL* rsc = nullptr;
  EFI_STATUS_CODE_PROTOCOL* sc = nullptr;
};

TEST_F(RscHost, RegistrationRules) {
  EXPECT_EQ(rsc->Register(nullptr, TPL_CALLBACK), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rsc->Register(CallbackHandler, TPL_CALLBACK), EFI_SUCCESS);
  EXPECT_EQ(rsc->Register(CallbackHandler, TPL_NOTIFY), EFI_ALREADY_STARTED);
  EXPECT_EQ(rsc->Unregister(HighHandler), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rsc->Unregister(CallbackHandler), EFI_SUCCESS);
  EXPECT_EQ(rsc->Unregister(CallbackHandler), EFI_INVALID_PARAMETER);
  sc->ReportStatusCode(EFI_PROGRESS_CODE, 0x1234, 0, nullptr, nullptr);
  EXPECT_TRUE(gSeenCallback.empty());
  // Registered again after removal: delivered again.
  EXPECT_EQ(rsc->Register(CallbackHandler, TPL_CALLBACK), EFI_SUCCESS);
  sc->ReportStatusCode(EFI_PROGRESS_CODE, 0x1235, 0, nullptr, nullptr);
  ASSERT_EQ(gSeenCallback.size(), 1u);
  EXPECT_EQ(gSeenCallback[0].value, 0x1235u);
}

TEST_F(RscHost, HandlersRunAtTheirTpl) {
  ASSERT_EQ(rsc->Register(CallbackHandler, TPL_CALLBACK), EFI_SUCCESS);
  ASSERT_EQ(rsc->Register(HighHandler, TPL_HIGH_LEVEL), EFI_SUCCESS);
  EFI_BOOT_SERVICES* bs = core->BootServices();

  // From TPL_APPLICATION: nested, with the TPL raised for the call.
  sc->ReportStatusCode(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr);
  ASSERT_EQ(gSeenCallback.size(), 1u);
  EXPECT_EQ(gSeenCallback[0].tpl, TPL_CALLBACK);
  EXPECT_EQ(core->CurrentTpl(), TPL_APPLICATION);

  // From TPL_NOTIFY: the high-level handler at once, the other once the TPL drops.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  sc->ReportStatusCode(EFI_PROGRESS_CODE, 2, 0, nullptr, nullptr);
  sc->ReportStatusCode(EFI_PROGRESS_CODE, 3, 0, nullptr, nullptr);
  EXPECT_EQ(gSeenCallback.size(), 1u);
  ASSERT_EQ(gSeenHigh.size(), 3u);
  EXPECT_EQ(gSeenHigh[2].tpl, TPL_HIGH_LEVEL);
  bs->RestoreTPL(old);
  ASSERT_EQ(gSeenCallback.size(), 3u);
  EXPECT_EQ(gSeenCallback[1].value, 2u);
  EXPECT_EQ(gSeenCallback[2].value, 3u);
  EXPECT_EQ(gSeenCallback[2].tpl, TPL_CALLBACK);
}

TEST(StatusCodeStep, ScriptParsing) {
  struct Case {
    const char* step;
    const char* error;  // nullptr: accepted
    uint32_t type;
    uint32_t value;
  };
  const Case cases[] = {
      {R"({"step":"status_code","value":"0x03040001","text":"Kro"})", nullptr, EFI_PROGRESS_CODE, 0x03040001},
      {R"({"step":"status_code","value":305419896,"type":"error"})", nullptr, EFI_ERROR_CODE, 0x12345678},
      {R"({"step":"status_code","value":"0xFFFF0102","type":"debug"})", nullptr, EFI_DEBUG_CODE, 0xFFFF0102},
      {R"({"step":"status_code","value":"1","type":2147483650})", nullptr, 0x80000002u, 1},
      {R"({"step":"status_code"})", "needs a \"value\"", 0, 0},
      {R"({"step":"status_code","value":"0x100000000"})", "/value: expected a 32-bit", 0, 0},
      {R"({"step":"status_code","value":"12ab"})", "/value: expected a 32-bit", 0, 0},
      {R"({"step":"status_code","value":1,"type":"fatal"})", "/type: expected progress", 0, 0},
      {R"({"step":"status_code","value":1,"text":3})", "/text: expected a string", 0, 0},
      {R"({"step":"stall","us":1,"value":1})", "unknown key \"value\"", 0, 0},
  };
  for (const auto& c : cases) {
    json script = json::array({json::parse(c.step)});
    try {
      BootScript s = BootScript::FromJson(script, "sc.json");
      EXPECT_EQ(c.error, nullptr) << c.step;
      ASSERT_EQ(s.steps.size(), 1u);
      EXPECT_EQ(s.steps[0].codeType, c.type) << c.step;
      EXPECT_EQ(s.steps[0].codeValue, c.value) << c.step;
    } catch (const MachineError& e) {
      ASSERT_NE(c.error, nullptr) << c.step << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(StatusCodeStep, BootScriptReportsToFirmwareHandlers) {
  auto machine = Machine::FromJson(json{{"boot_script", json::parse(R"([
      {"step": "image", "name": "RscTestCounter"},
      {"step": "status_code", "value": "0xFFFF0102", "type": "progress", "text": "Hello"},
      {"step": "exit_boot_services"}])")}},
                                   "sc.json");
  std::vector<uint8_t> other;
  BootRunner runner(*machine, BootOptions{});
  runner.Hooks().afterStep = [&](DxeCore& core, const BootStep& step) {
    if (step.kind == StepKind::StatusCode) other = Var(core.Variables(), u"RscOther");
  };
  RunResult result = runner.Run();
  ASSERT_TRUE(result.reachedHandoff);
  ASSERT_GE(other.size(), 14u);
  uint32_t type, value;
  std::memcpy(&type, other.data(), 4);
  std::memcpy(&value, other.data() + 4, 4);
  EXPECT_EQ(type, static_cast<uint32_t>(EFI_PROGRESS_CODE));
  EXPECT_EQ(value, 0xFFFF0102u);
  EXPECT_STREQ(reinterpret_cast<const char*>(other.data() + 8), "Hello");
}

}  // namespace
