// The display controller in the machine: power-on base agrees with
// PcdVgaMemBase, BAR0 moves carry the contents, description sections,
// the hand-back step and the boot runner's bmc/ outputs.
#include <filesystem>
#include <fstream>

#include "Boot/BootRunner.h"
#include "Boot/BootScript.h"
#include "ChannelClient.h"
#include "Core/DxeCore.h"
#include "Machine/PcdDatabase.h"
#include "Machine/PciBus.h"
#include "Machine/PciDevice.h"

namespace {

using namespace chantest;
namespace fs = std::filesystem;

TEST(ChannelMachine, FrameBufferAtVgaBaseAndFollowsBar0) {
  auto m = krosim::Machine::FromJson(krosim::Machine::DefaultDescription(), "test.json");
  krosim::DisplayController* fb = m->Display();
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->Base(), m->Pcds().GetNumber("PcdVgaMemBase"));
  EXPECT_EQ(fb->Size(), m->Pcds().GetNumber("PcdVgaMemSize"));

  const uint64_t old = fb->Base();
  m->MmioWrite(old + fb->WriteAreaOffset(), 4, 0x12345678);
  // Move BAR0 the way a PCI driver would: write the register while decoding.
  krosim::PciDevice& f = fb->Function();
  const uint64_t moved = 0xA0000000;
  m->Pci().ConfigWrite(f.Segment(), uint8_t(f.Bus()), f.Dev(), f.Fn(), 0x10, 4, uint32_t(moved));
  ASSERT_EQ(fb->Base(), moved);
  EXPECT_EQ(m->MmioRead(moved + fb->WriteAreaOffset(), 4), 0x12345678u) << "contents move with BAR0";
  EXPECT_NE(m->MmioRead(old + fb->WriteAreaOffset(), 4), 0x12345678u);
  EXPECT_EQ(fb->BaseHistory().back(), moved);

  // The channel works at the new place.
  Client c(*m);
  Reply r = c.Exchange(krosim::channel::kCmdQuery, Params().Name("bios_logo_post.bmp", 200));
  Client::ExpectGoodReply(r, krosim::channel::kCmdQuery);
  EXPECT_EQ(r.Param32(0), 1u);
}

TEST(ChannelMachine, DescriptionErrorsNameThePlace) {
  struct Case { const char* section; nlohmann::json value; const char* where; };
  const Case cases[] = {
      {"logos", {{"a.bmp", "no/such/file.bmp"}}, "/logos/a.bmp"},
      {"handover", {{"fast_boot", "00112233445566"}}, "/handover/fast_boot"},
      {"handover", {{"turbo", 1}}, "/handover"},
      {"transfer_channel", {{"faults", {{{"command", 3}}}}}, "/transfer_channel/faults/0"},
      {"transfer_channel", {{"faults", {{{"header_crc", true}, {"result", 4}}}}}, "/transfer_channel/faults/0"},
  };
  for (const Case& c : cases) {
    nlohmann::json d = krosim::Machine::DefaultDescription();
    d[c.section] = c.value;
    try {
      krosim::Machine::Validate(d, "m.json");
      ADD_FAILURE() << c.where << " accepted";
    } catch (const krosim::MachineError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(std::string("m.json: ") + c.where + ":", 0), 0u) << e.what();
    }
  }
  nlohmann::json ok = krosim::Machine::DefaultDescription();
  ok["transfer_channel"] = {{"faults", {{{"command", 2}, {"trigger_fail", 3}}, {{"result", "0x14"}, {"count", 1}}}}};
  auto m = krosim::Machine::FromJson(ok, "m.json");
  ASSERT_EQ(m->Channel()->Faults().size(), 2u);
  EXPECT_EQ(m->Channel()->Faults()[0].remaining, 3);
  EXPECT_EQ(m->Channel()->Faults()[1].result, 20u);
}

TEST(ChannelMachine, HandBackSignalBeforePciEnumeration) {
  nlohmann::json steps = krosim::BootScript::DefaultJson();
  int handback = -1, pci = -1;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i]["step"] == "handback") handback = int(i);
    if (steps[i]["step"] == "pci_enumeration") pci = int(i);
  }
  ASSERT_GE(handback, 0);
  EXPECT_EQ(handback + 1, pci);
}

TEST(ChannelMachine, BootRunnerWritesFilesFramesAndSlots) {
  nlohmann::json d = krosim::Machine::DefaultDescription();
  d["boot_script"] = {{{"step", "handback"}}, {{"step", "pci_enumeration"}}, {{"step", "exit_boot_services"}}};
  d["handover"] = {{"kestl_hd_boot", "0xD8F8B6B2"}};
  auto m = krosim::Machine::FromJson(d, "m.json");
  const fs::path out = fs::temp_directory_path() / ("kro-chan-out-" + std::to_string(::getpid()));
  krosim::BootOptions options;
  options.outDir = out.string();
  options.traceFrames = true;
  krosim::BootRunner runner(*m, options);
  uint64_t baseAtHandback = 0;
  runner.Hooks().afterStep = [&](krosim::DxeCore&, const krosim::BootStep& s) {
    if (s.kind == krosim::StepKind::HandBack) baseAtHandback = m->Display()->Base();
    if (s.kind == krosim::StepKind::PciEnumeration) {
      Client c(*m);
      Params p;
      p.Name("push_PciTree.json").U32(0x84, 2).U32(0x8C, 2);
      EXPECT_EQ(c.Exchange(krosim::channel::kCmdPush, p, {'{', '}'}).Result(), 0u);
    }
  };
  krosim::RunResult result = runner.Run();
  ASSERT_TRUE(result.reachedHandoff);
  EXPECT_EQ(baseAtHandback, 0x90000000u);

  std::ifstream in(out / "bmc" / "files" / "push_PciTree.json");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "{}");
  EXPECT_TRUE(fs::exists(out / "bmc" / "frames" / "0001-3-req.bin"));
  EXPECT_TRUE(fs::exists(out / "bmc" / "frames" / "0001-3-rep.bin"));
  std::ifstream h(out / "bmc" / "handover.json");
  nlohmann::json slots = nlohmann::json::parse(h);
  EXPECT_EQ(slots["kestl_hd_boot"], "0xD8F8B6B2");
  fs::remove_all(out);
}

}  // namespace
