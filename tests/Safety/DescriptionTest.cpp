// Bad machine descriptions are refused before the first boot with the JSON
// path and what was expected; addresses nothing claims behave as on a real
// machine; krosim devpath refuses malformed nodes.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "CliRun.h"
#include "Machine/Machine.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using safety::CliRun;
using safety::FreshDir;
using safety::Krosim;
using safety::WriteText;

namespace {

const char kDev[] = "/pci/segments/0/root_bridges/0/devices";
const char kLan[] = "/pci/segments/0/root_bridges/0/devices/6/children/0";  // onboard LAN port 1

json Default() { return krosim::Machine::DefaultDescription(); }

// One row: a change to the default description and the text the one-line
// error must hold (its JSON path and what was expected).
struct Row {
  const char* label;
  std::function<void(json&)> mutate;
  std::string expect;
};

std::string P(const std::string& a, const std::string& b = "") { return a + b; }

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // Wrong types, once raw library messages.
      {"number as bdf", [](json& d) { d[json::json_pointer(P(kDev, "/1/bdf"))] = 8; }, P(kDev, "/1/bdf: expected a string")},
      {"number as name", [](json& d) { d[json::json_pointer(P(kDev, "/1/name"))] = 8; }, P(kDev, "/1/name: expected a string")},
      {"number as mac", [](json& d) { d[json::json_pointer(P(kLan, "/mac"))] = 1; }, P(kLan, "/mac: expected a string")},
      {"number as BAR type", [](json& d) { d[json::json_pointer(P(kDev, "/2/bars/0/type"))] = 32; },
       P(kDev, "/2/bars/0/type: expected a string")},
      {"number as root bridge", [](json& d) { d[json::json_pointer("/pci/segments/0/root_bridges/1")] = 5; },
       "/pci/segments/0/root_bridges/1: expected an object"},
      {"2 GiB 32-bit BAR",
       [](json& d) { d[json::json_pointer(P(kDev, "/2/bars/0/size"))] = "0x80000000"; }, "32-bit MMIO pool"},
      // Silently accepted values.
      {"underscore as a number", [](json& d) { d[json::json_pointer("/pcds/0/value")] = "_"; }, "/pcds/0/value: expected"},
      {"bdf with trailing text", [](json& d) { d[json::json_pointer(P(kDev, "/1/bdf"))] = "00:08.0garbage"; },
       P(kDev, "/1/bdf: expected \"bb:dd.f\"")},
      {"three-digit MAC byte", [](json& d) { d[json::json_pointer(P(kLan, "/mac"))] = "300:1e:67:a0:10:00"; },
       P(kLan, "/mac: expected")},
      {"number as pcie", [](json& d) { d[json::json_pointer(P(kDev, "/2/pcie"))] = 5; },
       P(kDev, "/2/pcie: expected true, false or an object")},
      {"text as pcie", [](json& d) { d[json::json_pointer(P(kDev, "/2/pcie"))] = "zz"; }, P(kDev, "/2/pcie: expected")},
      {"segment over 16 bits", [](json& d) { d[json::json_pointer("/pci/segments/0/segment")] = 70000; },
       "/pci/segments/0/segment: 0..65535"},
      {"device space wrapping past 2^64",
       [](json& d) { d[json::json_pointer("/memory/device_space/0/size")] = "0xFFFFFFFFFFFFFFFF"; },
       "/memory/device_space/0/size: expected"},
      {"ECAM at 0", [](json& d) { d[json::json_pointer("/pci/ecam_base")] = 0; }, "/pci/ecam_base: "},
      {"ECAM over RAM", [](json& d) { d[json::json_pointer("/pci/ecam_base")] = "0x40000000"; }, "/pci/ecam_base: "},
      {"BAR base over RAM", [](json& d) { d[json::json_pointer(P(kDev, "/2/bars/0/base"))] = "0x40000000"; },
       "overlaps RAM area debug-log-live"},
      {"BAR base over the ECAM window",
       [](json& d) { d[json::json_pointer(P(kDev, "/2/bars/0/base"))] = "0x80000000"; }, "overlaps the PCI Express window"},
      {"BAR base over another BAR",
       [](json& d) {
         d[json::json_pointer(P(kDev, "/2/bars/0/base"))] = "0x90000000";
         d[json::json_pointer(P(kDev, "/5/bars/0/base"))] = "0x90000000";
       },
       "overlaps /pci/segments/0/root_bridges/0/devices/"},
      {"NUL inside an SMBIOS string",
       [](json& d) { d[json::json_pointer("/smbios/records/0/strings/0")] = std::string("Kro\0BIOS", 8); },
       "/smbios/records/0/strings/0: SMBIOS strings end at a NUL"},
      {"automatic SMBIOS handles into 0xFF00",
       [](json& d) {
         json& recs = d["smbios"]["records"];
         json extra = {{"type", 0x80}, {"handle", 0xFEFF}};
         recs.push_back(extra);
         recs.push_back({{"type", 0x80}});
       },
       "reserved 0xFF00-0xFFFF"},
      {"duplicate seed variable",
       [](json& d) { d["variables"].push_back(d["variables"][0]); }, "variable \"Setup\" of this GUID is given twice"},
      {"more seed variables than the limit",
       [](json& d) {
         for (int i = 0; i < 4096; ++i) {
           json v = d["variables"][0];
           v["name"] = "V" + std::to_string(i);
           d["variables"].push_back(v);
         }
       },
       "/variables: at most 4096 variables"},
      {"RAM areas moved", [](json& d) { d[json::json_pointer("/memory/areas/0/base")] = "0x50000000"; },
       "/memory/areas: no RAM area holds 0x40000000"},
      {"RAM areas removed", [](json& d) { d["memory"]["areas"] = json::array(); }, "/memory/areas: no RAM area"},
      {"empty logo path", [](json& d) { d["logos"]["bios_logo_early.bmp"] = ""; }, "/logos/bios_logo_early.bmp"},
      {"folder as logo", [](json& d) { d["logos"]["bios_logo_early.bmp"] = "tests"; }, "/logos/bios_logo_early.bmp"},
      {"flash size off the 64 KiB grid", [](json& d) { d["flash"]["size"] = "0x1000100"; },
       "/flash/size: expected a multiple of 64 KiB"},
      {"overlapping flash regions",
       [](json& d) {
         d["flash"]["regions"] = json::array({{{"name", "A"}, {"bit", 0}, {"offset", 0}, {"size", "0x20000"}},
                                              {{"name", "B"}, {"bit", 1}, {"offset", "0x10000"}, {"size", "0x10000"}}});
       },
       "/flash/regions/1/offset: overlaps region \"A\""},
      {"fault in no region", [](json& d) { d["flash"]["faults"] = json::array({{{"region", "ME"}}}); },
       "/flash/faults/0/region: no region \"ME\""},
      {"missing Redfish text", [](json& d) { d["redfish_export"]["index"] = "tests/data/redfish/none.txt"; },
       "/redfish_export/index: file \"tests/data/redfish/none.txt\" not found"},
      {"Redfish text two ways", [](json& d) { d["redfish_export"]["index_sd"] = {{"text", "{}"}, {"data", "00"}}; },
       "/redfish_export/index_sd: give one of"},
      {"unknown send status", [](json& d) { d["redfish_export"]["index_send_status"] = "sent"; },
       "/redfish_export/index_send_status: expected"},
      {"volume name with a slash",
       [](json& d) { d["volumes"] = json::array({{{"name", "a/b"}, {"folder", "tests/data/redfish"}}}); },
       "/volumes/0/name: expected 1 to 64"},
      {"volume without its folder",
       [](json& d) { d["volumes"] = json::array({{{"name", "sd"}, {"folder", "tests/data/none"}}}); },
       "/volumes/0/folder: no such folder"},
      {"volume given twice",
       [](json& d) {
         d["volumes"] = json::array({{{"name", "sd"}, {"folder", "tests/data/redfish"}},
                                     {{"name", "sd"}, {"folder", "tests/data/redfish"}}});
       },
       "/volumes/1/name: volume \"sd\" is given twice"},
      {"volume with a bad device path",
       [](json& d) {
         d["volumes"] = json::array({{{"name", "sd"}, {"folder", "tests/data/redfish"}, {"device_path", "Pci(0x20,0x0)"}}});
       },
       "/volumes/0/device_path: "},
      {"display frame buffer past 1 GiB",
       [](json& d) {
         d[json::json_pointer(P(kDev, "/7/children/0/children/0/bars"))] = json::array(
             {{{"index", 0}, {"type", "mem64"}, {"size", "0x10000000000"}, {"base", "0x200000000000"}, {"prefetchable", true}},
              {{"index", 2}, {"type", "mem32"}, {"size", "0x20000"}}});
       },
       P(kDev, "/7/children/0/children/0/bars (BAR 0): a frame buffer of 1048576 MiB")},
      {"form set value over 16 bits", [](json& d) { d["dynamic_form_sets"][0]["value"] = 65536; },
       "/dynamic_form_sets/0/value: expected"},
  };
  return rows;
}

TEST(BadDescriptions, EachIsRefusedWithItsPathAndWhatWasExpected) {
  for (const Row& row : Rows()) {
    json d = Default();
    row.mutate(d);
    try {
      krosim::Machine m(d, "m.json");
      ADD_FAILURE() << row.label << ": accepted";
    } catch (const krosim::MachineError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("m.json: ", 0), 0u) << row.label << ": " << what;
      EXPECT_NE(what.find(row.expect), std::string::npos) << row.label << ": " << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << row.label;
    } catch (const std::exception& e) {
      ADD_FAILURE() << row.label << ": not a description error: " << e.what();
    }
  }
}

// Text-level faults the JSON library would take silently, and the same
// rows through the command: exit 2, one line, before any boot.
TEST(BadDescriptions, TheCommandExitsTwoBeforeTheFirstBoot) {
  const fs::path dir = FreshDir("descriptions");
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 100000; ++i) deep += "}";
  struct Case {
    std::string label, text, expect;
  };
  std::vector<Case> cases = {
      {"duplicate key", "{\"name\": \"a\", \"rtc\": {}, \"name\": \"b\"}", "m.json: /name: the key \"name\" is given twice"},
      {"duplicate key deep", "{\"pcds\": [{\"name\": \"x\", \"token\": 1, \"token\": 2}]}",
       "/pcds/0/token: the key \"token\" is given twice"},
      {"deep nesting in an extension", "{\"x-deep\": " + deep + "}", "nested more than"},
      {"number past a double", "{\"x-big\": 5" + std::string(400, '0') + "}",
       "m.json: not JSON: number overflow parsing '5000"},
      {"empty boot script", "{\"boot_script\": []}", "/boot_script: expected at least one step"},
  };
  for (size_t i = 0; i < 6; ++i) {
    json d = Default();
    Rows()[i].mutate(d);
    cases.push_back({Rows()[i].label, d.dump(), Rows()[i].expect});
  }
  for (const Case& c : cases) {
    WriteText(dir / "m.json", c.text);
    CliRun r = Krosim({"boot", "--machine", "m.json", "--out", "o", "--state", "s"}, dir.string());
    EXPECT_EQ(r.exitCode, 2) << c.label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.label << "\n" << r.err;
    EXPECT_EQ(safety::LineCount(r.err), 1u) << c.label << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir / "o")) << c.label;
    EXPECT_FALSE(fs::exists(dir / "s")) << c.label;
  }
  fs::remove_all(dir);
}

TEST(Unclaimed, AddressesNoDeviceClaimsReadAllOnesAndDropWritesLoggedOncePerArea) {
  krosim::Machine m(Default(), "m.json");
  const size_t before = m.DeviceLog().size();
  EXPECT_EQ(m.MmioRead(0x20000000, 4), 0xFFFFFFFFu);     // no RAM, no device
  m.MmioWrite(0x20000010, 4, 0x12345678);                 // dropped, same MiB
  EXPECT_EQ(m.MmioRead(0x20000010, 2), 0xFFFFu);
  EXPECT_EQ(m.MmioRead(0, 8), ~0ull);                      // page 0 of this process
  EXPECT_EQ(m.MmioRead(0xFEE00000, 1), 0xFFu);            // device space, nothing there
  EXPECT_EQ(m.MmioRead(0xFEE00004, 4), 0xFFFFFFFFu);
  const size_t lines = m.DeviceLog().size() - before;
  EXPECT_EQ(lines, 3u) << testing::PrintToString(m.DeviceLog());
  m.MmioWrite(0x41000010, 4, 0xABCD1234);                 // RAM is RAM
  EXPECT_EQ(m.MmioRead(0x41000010, 4), 0xABCD1234u);
}

// The frame buffer moved to where nothing answers: the boot ends as the
// machine would (the bridge finds no channel), never with a signal.
TEST(Unclaimed, BootsWithTheFrameBufferWhereNothingAnswersEndNormally) {
  const fs::path dir = FreshDir("vga-base");
  for (const char* base : {"0x0", "0x20000000", "0xFFFFFFFF"}) {
    json d = Default();
    d[json::json_pointer("/pcds/15/value")] = base;
    ASSERT_EQ(d[json::json_pointer("/pcds/15/name")], "PcdVgaMemBase");
    WriteText(dir / "m.json", d.dump());
    CliRun r = Krosim({"boot", "--machine", "m.json", "--out", "o"}, dir.string());
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << base << ": " << r.exitCode << "\n" << r.err;
  }
  fs::remove_all(dir);
}

TEST(Devpath, MalformedNodesAreRefusedAsTheTextFormDefinesThem) {
  struct Case {
    const char* in;
    const char* expect;  // nullptr: accepted
  };
  const Case cases[] = {
      {"Pci(0x20,0x8)", "Pci(0x20,0x8)"},
      {"PciRoot(0x0)/Pci(0x1C,0x8)", "Pci(0x1C,0x8)"},
      {"Pci(1,2,3,4,5,6,7)", "Pci(1,2,3,4,5,6,7)"},
      {"Pci(1)", "Pci(1)"},
      {"Offset(0x10)", "Offset(0x10)"},
      {"Offset(0x10,0x20,0x30)", "Offset(0x10,0x20,0x30)"},
      {"0x0201", "device path hex"},
      {"PciRoot(0x0)/Pci(0x1F,0x7)", nullptr},
      {"Offset(0x10,0x20)", nullptr},
      {"PciRoot(0x0)/Pci(0x1C,0x4)/MAC(001122334455,0x1)", nullptr},
      {"0x02010C00D041030A0000000001010600041C", nullptr},
  };
  for (const Case& c : cases) {
    CliRun r = Krosim({"devpath", c.in});
    if (c.expect == nullptr) {
      EXPECT_EQ(r.exitCode, 0) << c.in << "\n" << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 2) << c.in << "\n" << r.out;
      EXPECT_EQ(r.err.rfind("krosim: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.in << "\n" << r.err;
    }
  }
}

}  // namespace
