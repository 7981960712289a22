// The display's legacy VGA window as firmware reaches it (port and MMIO
// routing of the machine): banks, the other VGA ports, reachability through
// the bridges, and the screen captures read back with PIL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Boot/BootRunner.h"
#include "Machine/DisplayController.h"
#include "Machine/Machine.h"
#include "Machine/PciBus.h"
#include "Machine/PciDevice.h"

namespace fs = std::filesystem;
using krosim::DisplayController;
using krosim::Machine;
using nlohmann::json;

namespace {

constexpr uint64_t kWindow = 0xA0000;
constexpr uint64_t kEcam = 0x80000000;
constexpr uint64_t kRootPortBus = kEcam + 0xE4018;  // 00:1c.4 primary/secondary/subordinate

// Selects a bank the way the boot screen does.
void SelectBank(Machine& m, uint32_t bank) {
  m.IoWrite(0x3D4, 1, 0xA5);
  m.IoWrite(0x3D5, 1, ((bank >> 8) & 0xF) * 0x11);
  m.IoWrite(0x3CB, 1, ((bank >> 4) & 0xF) * 0x11);
  m.IoWrite(0x3CD, 1, (bank & 0xF) * 0x11);
}

// Runs python3 with PIL on a script; returns its output (first line "ok" on success).
std::string RunPython(const std::string& script) {
  const fs::path file = fs::temp_directory_path() / ("screen-test-" + std::to_string(::getpid()) + ".py");
  std::ofstream(file) << script;
  std::string out;
  // Debian's interpreter carries python3-pil; a python3 earlier in PATH may not.
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  if (FILE* p = ::popen((python + " " + file.string() + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  fs::remove(file);
  return out;
}

class DisplayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = Machine::FromJson(Machine::DefaultDescription(), "test.json");
    display_ = machine_->Display();
    ASSERT_NE(display_, nullptr);
  }
  std::unique_ptr<Machine> machine_;
  DisplayController* display_ = nullptr;
};

TEST_F(DisplayWindow, BanksPlaceTheWindowInTheFrameBuffer) {
  struct Case {
    uint32_t bank;
    uint64_t offset;
  };
  // Offsets inside the window; banks from every register's bits.
  for (const Case& c : {Case{0, 0}, Case{1, 0xFFFC}, Case{0x12, 0x1234}, Case{0x0AB, 0x10}, Case{0x0FF, 0x8000}}) {
    SCOPED_TRACE(c.bank);
    SelectBank(*machine_, c.bank);
    EXPECT_EQ(display_->WriteBank(), c.bank);
    EXPECT_EQ(display_->ReadBank(), c.bank);
    const uint32_t value = 0xC0DE0000u | c.bank;
    machine_->MmioWrite(kWindow + c.offset, 4, value);
    EXPECT_EQ(display_->Read32(uint64_t(c.bank) * 0x10000 + c.offset), value);
    EXPECT_EQ(machine_->MmioRead(kWindow + c.offset, 4), value);
  }
  // Write and read banks apart: low nibbles write, high nibbles read.
  display_->Write32(0x30000, 0x11111111);
  machine_->IoWrite(0x3D4, 2, 0x00A5);    // index and data in one word write
  machine_->IoWrite(0x3CB, 1, 0x00);
  machine_->IoWrite(0x3CD, 1, 0x35);    // read bank 3, write bank 5
  EXPECT_EQ(display_->WriteBank(), 5u);
  EXPECT_EQ(display_->ReadBank(), 3u);
  EXPECT_EQ(machine_->MmioRead(kWindow, 4), 0x11111111u);
  machine_->MmioWrite(kWindow + 4, 2, 0xBEEF);
  EXPECT_EQ(display_->Read32(0x50004) & 0xFFFF, 0xBEEFu);
  // A bank past the 16 MiB frame buffer reaches nothing.
  SelectBank(*machine_, 0x100);
  const uint64_t dropped = display_->LegacyDropped();
  machine_->MmioWrite(kWindow, 4, 0x12345678);
  EXPECT_EQ(machine_->MmioRead(kWindow, 4), 0xFFFFFFFFu);
  EXPECT_EQ(display_->LegacyDropped(), dropped + 2);
}

TEST_F(DisplayWindow, OtherVgaPortsKeepWhatIsWritten) {
  machine_->IoWrite(0x3C4, 1, 0x5A);
  machine_->IoWrite(0x3CE, 2, 0x3C2B);  // two ports, low byte first
  machine_->IoWrite(0x3D4, 1, 0x11);
  machine_->IoWrite(0x3D5, 1, 0x7E);
  machine_->IoWrite(0x3D4, 1, 0xA5);
  machine_->IoWrite(0x3D5, 1, 0x22);
  EXPECT_EQ(machine_->IoRead(0x3C4, 1), 0x5Au);
  EXPECT_EQ(machine_->IoRead(0x3CE, 1), 0x2Bu);
  EXPECT_EQ(machine_->IoRead(0x3CF, 1), 0x3Cu);
  EXPECT_EQ(display_->Crtc(0x11), 0x7Eu);
  machine_->IoWrite(0x3D4, 1, 0x11);
  EXPECT_EQ(machine_->IoRead(0x3D5, 1), 0x7Eu);
  EXPECT_EQ(display_->WriteBank(), 0x200u);
  // A host reset: registers back to 0, the frame buffer keeps its contents.
  SelectBank(*machine_, 0);
  machine_->MmioWrite(kWindow + 8, 4, 0xCAFE);
  machine_->Reset();
  EXPECT_EQ(machine_->IoRead(0x3C4, 1), 0u);
  EXPECT_EQ(display_->WriteBank(), 0u);
  EXPECT_EQ(display_->Read32(8), 0xCAFEu);
}

TEST_F(DisplayWindow, WindowReachesMemoryOnlyThroughProgrammedBridges) {
  machine_->MmioWrite(kWindow, 4, 0x01020304);
  EXPECT_EQ(display_->Read32(0), 0x01020304u);
  // Root port 00:1c.4 loses its bus numbers (as at the hand-back).
  machine_->MmioWrite(kRootPortBus, 1, 0);
  machine_->MmioWrite(kRootPortBus + 1, 1, 0);
  machine_->MmioWrite(kRootPortBus + 2, 1, 0);
  EXPECT_EQ(machine_->MmioRead(kRootPortBus, 4) & 0xFFFFFF, 0u);
  EXPECT_FALSE(display_->Reachable());
  machine_->MmioWrite(kWindow, 4, 0xAAAAAAAA);
  machine_->MmioWrite(kWindow + 4, 4, 0xBBBBBBBB);
  EXPECT_EQ(machine_->MmioRead(kWindow, 4), 0xFFFFFFFFu);
  EXPECT_EQ(display_->Read32(0), 0x01020304u);
  EXPECT_EQ(display_->Read32(4), 0u);
  EXPECT_EQ(display_->LegacyDropped(), 3u);
  int noted = 0;
  for (const std::string& l : machine_->DeviceLog()) noted += l.find("reaches no memory") != std::string::npos;
  EXPECT_EQ(noted, 1) << "one note per boot, not one per pixel";
  // Enumeration numbers the buses again.
  machine_->Pci().AssignResources();
  EXPECT_TRUE(display_->Reachable());
  machine_->MmioWrite(kWindow, 4, 0x0A0B0C0D);
  EXPECT_EQ(display_->Read32(0), 0x0A0B0C0Du);
}

TEST_F(DisplayWindow, ScreenPngIsTheFirst800x600PixelsAsRgb) {
  // Corners, a top byte that must be ignored, and a pixel just past the
  // screen that must not show.
  display_->Write32(0, 0x00FF0000);
  display_->Write32((799) * 4, 0xFF00FF00);
  display_->Write32((599 * 800) * 4, 0x000000FF);
  display_->Write32((599 * 800 + 799) * 4, 0x80123456);
  display_->Write32((600 * 800) * 4, 0x00FFFFFF);
  const std::vector<uint8_t> png = display_->ScreenPng();
  const fs::path file = fs::temp_directory_path() / ("screen-" + std::to_string(::getpid()) + ".png");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  const std::string out = RunPython(
      "from PIL import Image\n"
      "im = Image.open('" + file.string() + "')\n"
      "print(im.format, im.size, im.mode, im.info.get('interlace', 0))\n"
      "print([im.getpixel(p) for p in [(0,0),(799,0),(0,599),(799,599),(1,0),(400,300)]])\n");
  fs::remove(file);
  EXPECT_EQ(out,
            "PNG (800, 600) RGB 0\n"
            "[(255, 0, 0), (0, 255, 0), (0, 0, 255), (18, 52, 86), (0, 0, 0), (0, 0, 0)]\n");
}

TEST(ScreenCaptures, ScreenshotStepsAndTheEndOfEveryBoot) {
  json desc = Machine::DefaultDescription();
  desc["boot_script"] = json::array({
      {{"step", "screenshot"}, {"name", "empty"}},
      {{"step", "exit_boot_services"}},
  });
  auto m = Machine::FromJson(desc, "test.json");
  m->Display()->Write32(0, 0x00102030);
  const fs::path out = fs::temp_directory_path() / ("screen-out-" + std::to_string(::getpid()));
  krosim::BootOptions opts;
  opts.outDir = out.string();
  krosim::BootRunner runner(*m, opts);
  runner.Hooks().afterStep = [&](krosim::DxeCore&, const krosim::BootStep& s) {
    if (s.kind == krosim::StepKind::Screenshot) m->Display()->Write32(0, 0x00405060);
  };
  runner.Run();
  const std::string py =
      "from PIL import Image\n"
      "for n in ['screen-empty.png', 'screen.png']:\n"
      "  im = Image.open('" + (out / "boot-1").string() + "/' + n)\n"
      "  print(n, im.size, im.mode, im.getpixel((0, 0)))\n";
  EXPECT_EQ(RunPython(py),
            "screen-empty.png (800, 600) RGB (16, 32, 48)\n"
            "screen.png (800, 600) RGB (64, 80, 96)\n");
  fs::remove_all(out);

  // Names become file names; each is taken once.
  for (const json& bad : {json("../x"), json(""), json(".hidden"), json("a b"), json(std::string(65, 'a'))}) {
    json d = Machine::DefaultDescription();
    d["boot_script"] = json::array({{{"step", "screenshot"}, {"name", bad}}});
    auto mm = Machine::FromJson(d, "test.json");
    EXPECT_THROW(krosim::BootRunner(*mm, {}).Run(), krosim::MachineError) << bad;
  }
  json d = Machine::DefaultDescription();
  d["boot_script"] = json::array({{{"step", "screenshot"}, {"name", "a"}}, {{"step", "screenshot"}, {"name", "a"}}});
  auto mm = Machine::FromJson(d, "test.json");
  EXPECT_THROW(krosim::BootRunner(*mm, {}).Run(), krosim::MachineError);
}

}  // namespace
