// EarlyLogo and BootProgressScreen booted on the simulated machine. The
// screens are checked with PIL (tests/Screen/screencheck.py: text rendered
// from the project's BDF by PIL's BDF loader, logos as PIL reads the BMP
// files), the BMC's records with Python's json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Bmc/BmcChannel.h"
#include "Boot/BootRunner.h"
#include "Machine/DisplayController.h"
#include "Machine/Machine.h"
#include "Machine/PcdDatabase.h"
#include "Machine/PciBus.h"
#include "Machine/PciDevice.h"

namespace fs = std::filesystem;
using krosim::BootRunner;
using krosim::BootStep;
using krosim::Machine;
using krosim::StepKind;
using nlohmann::json;

namespace {

const json kWhite = {255, 255, 255};
const json kBlack = {0, 0, 0};
const json kRed = {255, 0, 0};
const json kGreen = {0, 255, 0};
const json kCyan = {0, 255, 255};

std::string Source(const std::string& rel) { return std::string(KRO_SOURCE_DIR) + "/" + rel; }
std::string Logo(const std::string& name) { return Source("tests/data/logos/" + name); }

std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Runs screencheck.py on a capture; "ok" or the failed checks.
std::string CheckScreen(const fs::path& png, const json& checks) {
  const fs::path file = png.parent_path() / ("checks-" + png.stem().string() + ".json");
  std::ofstream(file) << checks.dump();
  return Shell(Python() + " " + Source("tests/Screen/screencheck.py") + " " + png.string() + " " + file.string());
}

json Text(const std::string& text, int col, int row, const json& fg, const json& bg = kBlack) {
  return {{"text", text}, {"col", col}, {"row", row}, {"fg", fg}, {"bg", bg}};
}
json Bitmap(const std::string& path, int x, int y) { return {{"bmp", path}, {"x", x}, {"y", y}}; }
json Fill(const json& rgb, int x0, int y0, int x1, int y1) { return {{"fill", rgb}, {"box", {x0, y0, x1, y1}}}; }
json Cells(const json& rgb, int col0, int col1, int row) { return Fill(rgb, 8 * col0, 16 * row, 8 * col1, 16 * row + 16); }

void SetPcd(json& desc, const std::string& name, const json& value) {
  for (auto& pcd : desc["pcds"]) {
    if (pcd["name"] == name) pcd["value"] = value;
  }
}

json Start(const std::string& text) { return {{"step", "status_code"}, {"value", "0x03040001"}, {"text", text}}; }
json Code(const std::string& value, const std::string& text) {
  json s = {{"step", "status_code"}, {"value", value}};
  if (!text.empty()) s["text"] = text;
  return s;
}
json Shot(const std::string& name) { return {{"step", "screenshot"}, {"name", name}}; }

// The suite's screen drivers and what they need.
json ScreenScript() {
  return json::array({{{"step", "image"}, {"name", "PlatformHub"}},
                      {{"step", "ipmi_transport"}},
                      {{"step", "image"}, {"name", "VgaBridge"}},
                      {{"step", "image"}, {"name", "EarlyLogo"}},
                      {{"step", "image"}, {"name", "BootProgressScreen"}}});
}

void Finish(json& script) {
  script.push_back({{"step", "handback"}});
  script.push_back({{"step", "pci_enumeration"}});
  script.push_back({{"step", "exit_boot_services"}});
}

struct Booted {
  std::unique_ptr<Machine> machine;
  krosim::RunResult result;
  fs::path out;
  std::string Log() const { return result.boots.back().debugLog; }
  fs::path Png(const std::string& name = "") const {
    return out / "boot-1" / (name.empty() ? "screen.png" : "screen-" + name + ".png");
  }
  ~Booted() {
    if (!out.empty()) fs::remove_all(out);
  }
};

std::unique_ptr<Booted> Boot(const json& desc, const std::string& tag,
                             std::function<void(Booted&, const BootStep&)> afterStep = {}) {
  auto b = std::make_unique<Booted>();
  b->machine = Machine::FromJson(desc, "test.json");
  b->out = fs::temp_directory_path() / ("screen-" + tag + "-" + std::to_string(::getpid()));
  krosim::BootOptions opts;
  opts.outDir = b->out.string();
  opts.traceFrames = true;
  BootRunner runner(*b->machine, opts);
  if (afterStep) {
    Booted* raw = b.get();
    runner.Hooks().afterStep = [raw, afterStep](krosim::DxeCore&, const BootStep& s) { afterStep(*raw, s); };
  }
  b->result = runner.Run();
  return b;
}

// Boot-progress requests (0x36/0x09 sub-function 0x16) of ipmi.jsonl as
// Python reads them: "p p p ..." in order.
std::string ProgressRequests(const fs::path& out) {
  const fs::path py = out / "progress.py";
  std::ofstream(py) << "import json, sys\n"
                       "ps = []\n"
                       "for line in open(sys.argv[1]):\n"
                       "    r = json.loads(line)\n"
                       "    q = bytes.fromhex(r['request'])\n"
                       "    if r['netfn'] == 0x36 and r['cmd'] == 0x09 and q[3] == 0x16:\n"
                       "        assert q[:4] == bytes.fromhex('c7d60016') and q[5:] == bytes(3), r\n"
                       "        ps.append(q[4])\n"
                       "print(' '.join(map(str, ps)))\n";
  return Shell(Python() + " " + py.string() + " " + (out / "bmc" / "ipmi.jsonl").string());
}

std::string RecordText(const std::vector<uint8_t>& record, size_t offset) {
  return std::string(reinterpret_cast<const char*>(record.data() + offset));
}

// ---------------------------------------------------------------- default boot

class DefaultBootScreen : public ::testing::Test {
 protected:
  struct AtMilestone {
    uint32_t bar0 = 1, rootPortBuses = 1;
    uint64_t exchangesAtHandBack = 0, exchangesBeforePci = 0;
    bool reachable = true;
  };
  static void SetUpTestSuite() {
    at_ = new AtMilestone;
    boot_ = Boot(Machine::DefaultDescription(), "default", [](Booted& b, const BootStep& s) {
      if (s.kind == StepKind::StatusCode && s.text == "KroConnectRootBridge") {
        at_->exchangesAtHandBack = b.machine->Channel()->Exchanges();
      }
      if (s.kind == StepKind::Screenshot) {
        krosim::DisplayController* d = b.machine->Display();
        at_->bar0 = d->Function().Read(0x10, 4) & ~0xFu;
        at_->rootPortBuses = b.machine->Pci().ConfigRead(0, 0x1C, 4, 0x18, 4) & 0xFFFFFF;
        at_->reachable = d->Reachable();
        at_->exchangesBeforePci = b.machine->Channel()->Exchanges();
      }
    }).release();
  }
  static void TearDownTestSuite() {
    delete boot_;
    delete at_;
  }
  static Booted* boot_;
  static AtMilestone* at_;
};
Booted* DefaultBootScreen::boot_ = nullptr;
DefaultBootScreen::AtMilestone* DefaultBootScreen::at_ = nullptr;

TEST_F(DefaultBootScreen, HeaderBarAndMilestones) {
  ASSERT_TRUE(boot_->result.reachedHandoff);
  json checks = {Bitmap(Logo("screen-oem-0.bmp"), 0, 16),
                 Text("KR4180-5.21 KRO4S.5.21.0103", 1, 7, kWhite),
                 Text("ZMC Shared IPv4:    ", 60, 7, kWhite),
                 Text("192.168.1.100  ", 80, 7, kCyan),
                 Text("ZMC Dedicated IPv4: ", 60, 8, kWhite),
                 Text("192.168.2.100  ", 80, 8, kCyan),
                 Text("Progress: ", 1, 9, kWhite),
                 Text("[100%]", 11, 9, kRed),
                 Fill(kWhite, 0, 576, 800, 592),
                 Text("Network Stack Initializing...", 1, 12, kWhite),
                 Text("ZMC LAN Configure Initializing...", 1, 13, kWhite),
                 Text("Platform RAS Feature Initializing...", 1, 21, kWhite),
                 Text("PCI Device Enumerating...", 1, 22, kWhite),
                 Cells(kBlack, 93, 99, 11)};
  for (int row = 12; row <= 22; ++row) checks.push_back(Text("[Done]", 93, row, kGreen));
  EXPECT_EQ(CheckScreen(boot_->Png(), checks), "ok");
  // Nothing changes after the milestone: the capture before enumeration is the final screen.
  EXPECT_EQ(CheckScreen(boot_->Png(), {{{"same_as", boot_->Png("before-pci").string()}, {"box", {0, 0, 800, 600}}}}),
            "ok");
}

TEST_F(DefaultBootScreen, BmcHearsAddressesAndProgress) {
  const std::vector<uint8_t>& record = boot_->result.boots.back().record;
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(RecordText(record, 0x321), "192.168.1.100");
  EXPECT_EQ(RecordText(record, 0x3A1), "192.168.2.100");
  const std::string lan = Shell(Python() + " -c \"import json,sys; print(sorted({r['request'] for r in map(json.loads, "
                                         "open(sys.argv[1])) if (r['netfn'], r['cmd']) == (12, 2)}))\" " +
                              (boot_->out / "bmc" / "ipmi.jsonl").string());
  EXPECT_EQ(lan, "['01030000', '08030000']");
  // 40 ... 90, each at least once, rising, nothing else.
  std::istringstream in(ProgressRequests(boot_->out));
  std::vector<int> seen;
  for (int p; in >> p;) seen.push_back(p);
  ASSERT_FALSE(seen.empty());
  std::vector<int> distinct;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) EXPECT_GE(seen[i], seen[i - 1]);
    if (distinct.empty() || distinct.back() != seen[i]) distinct.push_back(seen[i]);
  }
  EXPECT_EQ(distinct, (std::vector<int>{40, 50, 60, 70, 80, 90}));
}

TEST_F(DefaultBootScreen, DisplayIsHandedBackAndUnprogrammedBeforeEnumeration) {
  EXPECT_EQ(at_->bar0, 0u);
  EXPECT_EQ(at_->rootPortBuses, 0u);
  EXPECT_FALSE(at_->reachable);
  // No channel exchange from the hand-back to the reopening in enumeration.
  EXPECT_EQ(at_->exchangesAtHandBack, at_->exchangesBeforePci);
  EXPECT_NE(boot_->Log().find("Kro disable transmit"), std::string::npos);
  EXPECT_EQ(boot_->Log().find("reaches no memory"), std::string::npos) << "nothing drawn after the hand-back";
  // Enumeration gave the display its bus and BAR0 back.
  EXPECT_TRUE(boot_->machine->Display()->Reachable());
  EXPECT_NE(boot_->machine->Display()->Base(), 0u);
}

// ---------------------------------------------------------------- progress

TEST(BootProgress, BarPercentMilestonesAndReports) {
  json desc = Machine::DefaultDescription();
  json s = ScreenScript();
  for (int i = 1; i <= 110; ++i) s.push_back(Start(i == 60 ? "SnpDxe" : "Driver" + std::to_string(i)));
  s.push_back(Shot("p110"));
  s.push_back(Start("KroConnectRootBridge"));
  s.push_back(Shot("done"));
  s.push_back(Start("BdsDxe"));
  s.push_back(Code("0xFFFFFFFF", "LATE"));
  s.push_back(Shot("late"));
  Finish(s);
  desc["boot_script"] = s;
  auto b = Boot(desc, "p110");
  EXPECT_EQ(CheckScreen(b->Png("p110"), {Cells(kWhite, 0, 51, 36), Cells(kBlack, 51, 100, 36), Text("[50%]", 11, 9, kRed),
                                        Text("Network Stack Initializing...", 1, 12, kWhite),
                                        Cells(kBlack, 93, 100, 11), Cells(kBlack, 93, 100, 12)}),
            "ok");
  EXPECT_EQ(ProgressRequests(b->out), "40 40 40 50");
  EXPECT_EQ(CheckScreen(b->Png("done"), {Cells(kWhite, 0, 100, 36), Text("[100%]", 11, 9, kRed),
                                        Text("[Done]", 93, 12, kGreen), Text("[Done]", 93, 13, kGreen),
                                        Text("PCI Device Enumerating...", 1, 13, kWhite), Cells(kBlack, 93, 100, 11)}),
            "ok");
  EXPECT_EQ(CheckScreen(b->Png("late"), {{{"same_as", b->Png("done").string()}, {"box", {0, 0, 800, 600}}}}), "ok");
  EXPECT_EQ(b->machine->Pcds().GetNumber("PcdProgressCount"), 111u);
  EXPECT_EQ(b->machine->Pcds().GetNumber("PcdNextTextRow"), 14u);
}

TEST(BootProgress, ManyStartsHoldAt99AndCustomLines) {
  json desc = Machine::DefaultDescription();
  json s = ScreenScript();
  for (int i = 1; i <= 230; ++i) s.push_back(Start("Driver" + std::to_string(i)));
  s.push_back(Code("0xFFFF0314", "AB"));
  s.push_back(Code("0xFFFFFFFF", "NEXT"));
  s.push_back(Code("0xFFFF0500", ""));            // no text: ignored
  s.push_back(Code("0xFFFF631E", "WXYZ"));        // column 99: the rest is cut, not wrapped
  s.push_back(Code("0xFFFF00FE", "FAR BELOW"));   // row 254: off the screen
  s.push_back(Shot("p230"));
  s.push_back(Start("KroConnectRootBridge"));
  Finish(s);
  desc["boot_script"] = s;
  auto b = Boot(desc, "p230");
  EXPECT_EQ(CheckScreen(b->Png("p230"), {Text("[99%]", 11, 9, kRed), Text("AB", 3, 20, kRed), Text("NEXT", 1, 21, kRed),
                                        Text("W", 99, 30, kRed), Cells(kBlack, 0, 3, 30), Cells(kWhite, 0, 100, 36)}),
            "ok");
  const std::string log = b->Log();
  EXPECT_NE(log.find("15:3- AB"), std::string::npos);
  EXPECT_NE(log.find("16:1- NEXT"), std::string::npos);
  EXPECT_NE(log.find("FF:0- FAR BELOW"), std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  // Nothing reached the frame buffer below the screen (row 254 would be in
  // the channel's debug-log mirror).
  EXPECT_GT(b->machine->Display()->LegacyWrites(), 0u);
  EXPECT_LE(b->machine->Display()->LegacyWriteEnd(), 800u * 600 * 4);
  EXPECT_EQ(ProgressRequests(b->out).find("99"), std::string::npos);
}

// ---------------------------------------------------------------- logos

struct LogoCase {
  const char* name;
  int oemFlag;
  json logo;            // "bios_logo_early.bmp" of the BMC (null: default)
  uint8_t skip;
  const char* expect;   // bitmap drawn at (0, 16), or "" for nothing
  bool shown;           // PcdEarlyLogoShown bit 0 afterwards
};

TEST(EarlyLogo, LogoByOemFlagAndFormat) {
  const LogoCase cases[] = {
      {"oem33", 33, nullptr, 0, "screen-oem-33.bmp", true},
      {"oem3", 3, nullptr, 0, "screen-oem-3.bmp", true},
      {"bmc24", 41, Logo("screen-bmc.bmp"), 0, "screen-bmc.bmp", true},
      {"bmcrle8", 41, Logo("screen-bmc-rle8.bmp"), 0, "screen-bmc.bmp", true},
      {"bmcgz", 41, Logo("screen-bmc-rle8.bmp.gz"), 0, "screen-bmc.bmp", true},
      {"odd", 41, Logo("screen-rle8-odd.bmp"), 0, "screen-rle8-odd.bmp", true},
      {"plain8", 41, Logo("screen-8bit-plain.bmp"), 0, "", true},
      {"wide", 41, Logo("screen-801x600.bmp"), 0, "", true},
      {"skip", 41, Logo("screen-bmc.bmp"), 1, "", false},
  };
  for (const LogoCase& c : cases) {
    SCOPED_TRACE(c.name);
    json desc = Machine::DefaultDescription();
    SetPcd(desc, "PcdOemFlag", c.oemFlag);
    SetPcd(desc, "PcdEarlyLogoSkip", c.skip);
    if (!c.logo.is_null()) desc["logos"]["bios_logo_early.bmp"] = c.logo;
    json s = ScreenScript();
    s.push_back(Start("First"));
    Finish(s);
    desc["boot_script"] = s;
    auto b = Boot(desc, c.name);
    json checks = json::array({Text("Progress: ", 1, 9, kWhite)});
    if (*c.expect) {
      checks.push_back(Bitmap(Logo(c.expect), 0, 16));
    } else {
      checks.push_back(Fill(kBlack, 0, 16, 800, 112));
    }
    EXPECT_EQ(CheckScreen(b->Png(), checks), "ok");
    EXPECT_EQ(b->machine->Pcds().GetNumber("PcdEarlyLogoShown") & 1, c.shown ? 1u : 0u);
  }
}

TEST(EarlyLogo, DiagnosticBadge) {
  json desc = Machine::DefaultDescription();
  SetPcd(desc, "PcdOrgDiagFlag", "0x01000000");
  json s = ScreenScript();
  s.push_back(Start("First"));
  Finish(s);
  desc["boot_script"] = s;
  auto b = Boot(desc, "badge");
  EXPECT_EQ(CheckScreen(b->Png(), {Bitmap(Logo("screen-oem-0.bmp"), 0, 16), Bitmap(Logo("screen-badge.bmp"), 690, 10)}),
            "ok");
}

// Few-pixel bitmaps served as the BMC's early logo: broken ones draw
// nothing and never crash; the sound ones draw exactly.
std::vector<uint8_t> Bmp(int32_t width, int32_t height, uint16_t bpp, uint32_t compression,
                         const std::vector<uint8_t>& palette, const std::vector<uint8_t>& pixels,
                         uint32_t infoSize = 40, uint32_t colors = 0) {
  std::vector<uint8_t> b(14 + infoSize);
  auto put32 = [&](size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); };
  auto put16 = [&](size_t off, uint16_t v) { std::memcpy(b.data() + off, &v, 2); };
  b[0] = 'B';
  b[1] = 'M';
  put32(10, uint32_t(14 + infoSize + palette.size()));
  put32(14, infoSize);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  put16(26, 1);
  put16(28, bpp);
  put32(30, compression);
  put32(46, colors);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  put32(2, uint32_t(b.size()));
  return b;
}

std::string HexOf(const std::vector<uint8_t>& v) {
  std::string s;
  char h[3];
  for (uint8_t c : v) {
    std::snprintf(h, sizeof h, "%02x", c);
    s += h;
  }
  return s;
}

TEST(EarlyLogo, BrokenAndUnusualBitmaps) {
  // Palette: 0 red, 1 green, 2 blue (B, G, R, 0).
  const std::vector<uint8_t> pal = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
  // 2 x 2, 24-bit; rows padded to 8 bytes. Stored bottom row first.
  const std::vector<uint8_t> px24 = {255, 0, 0, 0, 255, 0, 0, 0,    // blue, green
                                     0, 0, 255, 255, 255, 255, 0, 0};  // red, white
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    json expect;  // checks; empty: nothing drawn
  };
  const Case cases[] = {
      {"bottom-up", Bmp(2, 2, 24, 0, {}, px24),
       json::array({Fill(kRed, 0, 16, 1, 17), Fill(kWhite, 1, 16, 2, 17), Fill({0, 0, 255}, 0, 17, 1, 18),
                    Fill(kGreen, 1, 17, 2, 18)})},
      {"top-down", Bmp(2, -2, 24, 0, {}, px24),
       json::array({Fill({0, 0, 255}, 0, 16, 1, 17), Fill(kGreen, 1, 16, 2, 17), Fill(kRed, 0, 17, 1, 18)})},
      {"truncated-24", Bmp(2, 2, 24, 0, {}, std::vector<uint8_t>(px24.begin(), px24.end() - 3)), {}},
      // RLE8 3 x 1: absolute run of 3 (padded), end of line, end of bitmap.
      {"rle8-absolute", Bmp(3, 1, 8, 1, pal, {0, 3, 0, 1, 2, 0, 0, 0, 0, 1}, 40, 3),
       json::array({Fill(kRed, 0, 16, 1, 17), Fill(kGreen, 1, 16, 2, 17), Fill({0, 0, 255}, 2, 16, 3, 17)})},
      // Delta: skip one pixel right and up one row.
      {"rle8-delta", Bmp(2, 2, 8, 1, pal, {1, 0, 0, 2, 0, 1, 1, 1, 0, 1}, 40, 3),
       json::array({Fill(kRed, 0, 17, 1, 18), Fill(kGreen, 1, 16, 2, 17), Fill(kBlack, 0, 16, 1, 17),
                    Fill(kBlack, 1, 17, 2, 18)})},
      {"rle8-index-past-palette", Bmp(2, 1, 8, 1, pal, {2, 7, 0, 0, 0, 1}, 40, 3), {}},
      {"rle8-ends-early", Bmp(2, 2, 8, 1, pal, {2, 1, 0, 0}, 40, 3), {}},
      {"rle8-palette-past-end", Bmp(2, 1, 8, 1, {0, 0}, {}, 40, 200), {}},
      {"rle8-top-down", Bmp(2, -1, 8, 1, pal, {2, 1, 0, 1}, 40, 3), {}},
      // A larger (V5) info header: the palette follows it.
      {"rle8-v5-header", Bmp(2, 1, 8, 1, pal, {2, 1, 0, 1}, 124, 3), json::array({Fill(kGreen, 0, 16, 2, 17)})},
      {"info-header-past-end", std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 200, 0, 0, 0}, {}},
      {"data-offset-past-end", [&] {
         auto f = Bmp(2, 2, 24, 0, {}, px24);
         f[10] = 0xFF;
         f[11] = 0xFF;
         return f;
       }(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json desc = Machine::DefaultDescription();
    SetPcd(desc, "PcdOemFlag", 41);
    desc["logos"]["bios_logo_early.bmp"] = {{"data", HexOf(c.file)}};
    json s = ScreenScript();
    s.push_back(Start("First"));
    Finish(s);
    desc["boot_script"] = s;
    auto b = Boot(desc, std::string("fix-") + c.name);
    ASSERT_TRUE(b->result.reachedHandoff);
    json checks = c.expect.empty() ? json::array({Fill(kBlack, 0, 16, 8, 24)}) : c.expect;
    EXPECT_EQ(CheckScreen(b->Png(), checks), "ok");
    EXPECT_EQ(b->machine->Pcds().GetNumber("PcdEarlyLogoShown") & 1, 1u) << "obtained, so shown";
  }
}

}  // namespace
