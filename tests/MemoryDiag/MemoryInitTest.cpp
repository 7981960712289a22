// The memory initialisation's hand-offs at each power-on ("memory_init")
// and the platform's JSON processing protocol ("json_protocol").
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <Pi/PiHob.h>
#include <Protocol/JsonProcess.h>

#include "Core/DxeCore.h"
#include "Core/VariableStore.h"
#include "Machine/Json.h"
#include "Machine/Machine.h"
#include "Machine/MemoryInit.h"

using krosim::Machine;
using krosim::MemoryInit;
using nlohmann::json;

namespace {

const EFI_GUID kSocketMemoryConfigGuid = {0x98CF19ED, 0x4109, 0x4681, {0xB7, 0x9D, 0x91, 0x96, 0x75, 0x7C, 0x78, 0x24}};

json Described() {
  return json::parse(R"({
    "rtc": {"time": "2026-12-15T08:00:00"},
    "hobs": [{"type": "guid", "guid": "F8870015-6994-4B98-95A2-BD56DA91C07F", "data": "00112233445566778899AABBCCDDEEFF4000000035"}],
    "memory_init": {
      "tests": {"spd": true},
      "margin_result": {"status": 2, "count": 513},
      "micron_diag": {"status": "0x01020304"}
    }
  })");
}

// GUID HOB data of this boot by GUID text.
std::map<std::string, std::vector<uint8_t>> GuidHobs(krosim::DxeCore& core) {
  EFI_GUID listGuid = EFI_HOB_LIST_GUID;
  auto* h = static_cast<uint8_t*>(core.FindConfigurationTable(listGuid));
  std::map<std::string, std::vector<uint8_t>> out;
  while (reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(h)->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    auto* g = reinterpret_cast<EFI_HOB_GUID_TYPE*>(h);
    if (g->Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      EXPECT_EQ(out.count(krosim::FormatGuid(g->Name)), 0u) << "one HOB per GUID";
      out[krosim::FormatGuid(g->Name)] = {h + sizeof *g, h + g->Header.HobLength};
    }
    h += g->Header.HobLength;
  }
  return out;
}

}  // namespace

TEST(MemoryInit, PowerOnHobsFollowTheSetupOfThatPowerOn) {
  const std::string margin = "1EBD33DE-41FD-4308-ABA8-733F9610A91A", micron = "0B72308B-387B-47EB-B59D-A80E60B94FE8",
                    map = "F8870015-6994-4B98-95A2-BD56DA91C07F";
  struct Case {
    int marginByte, micronByte;  // SocketMemoryConfig 0xAC, 0x1B6 (-1: no variable)
    bool always;
    bool wantMargin, wantMicron;
  } cases[] = {
      {-1, -1, false, false, false}, {1, 0, false, true, false}, {2, 1, false, false, true},
      {0, 0, true, false, true},     {1, 7, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "0xAC=" << c.marginByte << " 0x1B6=" << c.micronByte << " always=" << c.always);
    json d = Described();
    d["memory_init"]["micron_diag"]["always"] = c.always;
    Machine m(d);
    if (c.marginByte >= 0) {
      std::vector<uint8_t> config(486, 0);
      config[0xAC] = static_cast<uint8_t>(c.marginByte);
      config[0x1B6] = static_cast<uint8_t>(c.micronByte);
      ASSERT_EQ(m.Variables().Set(u"SocketMemoryConfig", kSocketMemoryConfigGuid, 7, config), EFI_SUCCESS);
    }
    krosim::DxeCore core(m, 1);
    m.BeginBoot(core);
    auto hobs = GuidHobs(core);
    // The memory map: full size, the described bytes kept under the fields written over them.
    ASSERT_EQ(hobs[map].size(), MemoryInit::kMemoryMapSize);
    EXPECT_EQ(hobs[map][0x10], 0x40);
    EXPECT_EQ(hobs[map][0x14], 0x35);
    EXPECT_EQ(hobs[map][0xC37], 1);
    EXPECT_EQ(hobs.count(margin), c.wantMargin ? 1u : 0u);
    if (c.wantMargin) {
      EXPECT_EQ(std::vector<uint8_t>(hobs[margin].begin(), hobs[margin].begin() + 7),
                (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x02}));
    }
    EXPECT_EQ(hobs.count(micron), c.wantMicron ? 1u : 0u);
    if (c.wantMicron) {
      ASSERT_GE(hobs[micron].size(), MemoryInit::kMicronSize);
      EXPECT_EQ(hobs[micron][22], 0x04);
      EXPECT_EQ(hobs[micron][25], 0x01);
      EXPECT_EQ((std::vector<uint8_t>(hobs[micron].begin() + 27, hobs[micron].begin() + 30)),
                (std::vector<uint8_t>{6, 2, 1}));
    }
    m.EndBoot();
  }
}

TEST(MemoryInit, BadDescriptionsNameThePlace) {
  const struct {
    const char* pointer;
    const char* value;
    const char* message;
  } cases[] = {
      {"/memory_init/dimms", R"([{"socket": 4, "channel": 0, "dimm": 0}])",
       "/memory_init/dimms/0/socket: expected an integer 0..3 for a socket"},
      {"/memory_init/dimms", R"([{"socket": 0, "channel": 0, "dimm": 0}, {"socket": 0, "channel": 0, "dimm": 0}])",
       "/memory_init/dimms/1: this socket, channel and DIMM are given twice"},
      {"/memory_init/dimms", R"([{"socket": 0, "channel": 0, "dimm": 0, "maker": "kingston"}])",
       "/memory_init/dimms/0/maker: unknown maker \"kingston\" (hynix, samsung, micron or a 16-bit code)"},
      {"/memory_init/dimms", R"([{"socket": 0, "channel": 0, "dimm": 0, "spd_errors": [{}, {}, {}, {}]}])",
       "/memory_init/dimms/0/spd_errors: at most 3 SPD error entries"},
      {"/memory_init/step_result", R"({"version": [1, 2]})",
       "/memory_init/step_result/version: expected [major, minor, build]"},
      {"/json_protocol", R"({"pretty_print_status": "EFI_OOPS"})", "/json_protocol/pretty_print_status: unknown status"},
  };
  for (const auto& c : cases) {
    json d = Described();
    d[json::json_pointer(c.pointer)] = json::parse(c.value);
    try {
      Machine m(d, "machine.json");
      ADD_FAILURE() << c.pointer << " accepted";
    } catch (const krosim::MachineError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("machine.json: ") + c.message), std::string::npos) << e.what();
    }
  }
}

TEST(JsonProtocol, ValidatesAndPrintsEveryMemberInOrder) {
  Machine m(Described());
  krosim::DxeCore core(m, 1);
  m.BeginBoot(core);
  KRO_JSON_PROCESS_PROTOCOL* json = nullptr;
  ASSERT_EQ(core.BootServices()->LocateProtocol(&gKroJsonProcessProtocolGuid, nullptr, reinterpret_cast<void**>(&json)),
            EFI_SUCCESS);
  char out[256];
  for (const char* bad : {"", " ", "{", "{}x", "[1,]", "{'a':1}", "{\"a\" 1}", "01", "\"\x01\"", "{} {}"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(json->Validate(json, bad), EFI_INVALID_PARAMETER);
    EXPECT_EQ(json->PrettyPrint(json, bad, sizeof out, out), EFI_INVALID_PARAMETER);
  }
  const char* text = R"( {"b":1,"a":[true,null,{}],"b":"x\"y","e":[],"n":-1.50e3} )";
  const std::string want =
      "{\n    \"b\": 1,\n    \"a\": [\n        true,\n        null,\n        {}\n    ],\n    \"b\": \"x\\\"y\",\n"
      "    \"e\": [],\n    \"n\": -1.50e3\n}";
  EXPECT_EQ(json->Validate(json, text), EFI_SUCCESS);
  ASSERT_EQ(json->PrettyPrint(json, text, want.size() + 1, out), EFI_SUCCESS);
  EXPECT_EQ(std::string(out), want);
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(json->PrettyPrint(json, text, want.size(), out), EFI_BUFFER_TOO_SMALL);  // no room for the NUL
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(json->Other[0](json), EFI_UNSUPPORTED);
  m.EndBoot();
}
