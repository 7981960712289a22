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
      {"transfer_channel", {{"faults", {{{"download_overrun", 0}}}}}, "/transfer_channel/faults/0/download_overrun"},
      {"transfer_channel", {{"faults", {{{"command", 3}, {"download_size", 1}}}}}, "/transfer_channel/faults/0/command"},
      {"transfer_channel", {{"faults", {{{"result", 1}, {"file", "a.bin"}}}}}, "/transfer_channel/faults/0/file"},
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
  ok["transfer_channel"]["faults"].push_back({{"download_overrun", 4}, {"file", "bios_logo_post.bmp"}, {"count", 2}});
  ok["transfer_channel"]["faults"].push_back({{"command", 2}, {"download_size", "0x10"}});
  auto m = krosim::Machine::FromJson(ok, "m.json");
  const auto& faults = m->Channel()->Faults();
  ASSERT_EQ(faults.size(), 4u);
  EXPECT_EQ(faults[0].remaining, 3);
  EXPECT_EQ(faults[1].result, 20u);
  EXPECT_EQ(faults[2].kind, krosim::ChannelFault::Kind::DownloadOverrun);
  EXPECT_EQ(faults[2].command, krosim::channel::kCmdDownload);
  EXPECT_EQ(faults[2].Name(), "download_overrun=4 file=bios_logo_post.bmp");
  EXPECT_EQ(faults[2].remaining, 2);
  EXPECT_EQ(faults[3].Name(), "download_size=16");
}

// The slots are the BMC's memory: they go into bmc.json with the rest of
// its state and come back into the frame buffer of the next machine that
// loads that state, over the description's seeds.
TEST(ChannelMachine, HandoverSlotsTravelWithTheBmcState) {
  nlohmann::json d = krosim::Machine::DefaultDescription();
  d["handover"] = {{"fast_boot", "0x80000005"}, {"kestl_hd_boot", "0xD8F8B6B2"}};
  const fs::path state = fs::temp_directory_path() / ("kro-chan-state-" + std::to_string(::getpid()));
  fs::remove_all(state);
  {
    auto m = krosim::Machine::FromJson(d, "m.json");
    m->Channel()->ClearSlot(3);
    m->Channel()->WriteSlotWord(1, 0x00000003);
    m->SaveState(state.string());
  }
  std::ifstream in(state / "bmc.json");
  const nlohmann::json saved = nlohmann::json::parse(in);
  ASSERT_TRUE(saved.contains("handover_slots"));
  EXPECT_EQ(saved["handover_slots"].get<std::string>().size(), 2u * 0xA0);

  auto next = krosim::Machine::FromJson(d, "m.json");
  EXPECT_EQ(next->Channel()->SlotWord(3), 0xD8F8B6B2u) << "seeded before the state is loaded";
  next->LoadState(state.string());
  krosim::BmcChannel& c = *next->Channel();
  EXPECT_FALSE(c.SlotWord(3).has_value());
  EXPECT_TRUE(c.RawSlot(3) == std::vector<uint8_t>(28, 0));
  EXPECT_EQ(c.SlotWord(2), 0x80000005u);
  EXPECT_EQ(c.SlotWord(1), 3u);
  // Through MMIO, where the firmware reads them.
  krosim::DisplayController* fb = next->Display();
  EXPECT_EQ(next->MmioRead(fb->Base() + fb->SlotsOffset() + 0x2C + 24, 4), 3u);

  // A state without slots (saved before they were kept) leaves the seeds;
  // a null state is the first power-on again.
  krosim::Bmc& bmc = next->Bmc();
  nlohmann::json old = saved;
  old.erase("handover_slots");
  bmc.LoadState(old);
  EXPECT_EQ(c.SlotWord(3), 0xD8F8B6B2u);
  EXPECT_FALSE(c.SlotWord(1).has_value());
  c.ClearSlot(3);
  bmc.LoadState(nullptr);
  EXPECT_EQ(c.SlotWord(3), 0xD8F8B6B2u);

  // The saved bytes are checked like the rest of the file.
  nlohmann::json bad = saved;
  bad["handover_slots"] = "00112233";
  try {
    bmc.LoadState(bad);
    ADD_FAILURE() << "a short slot area was accepted";
  } catch (const krosim::BmcError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("/handover_slots: ", 0), 0u) << e.what();
  }
  fs::remove_all(state);
}

TEST(ChannelMachine, HandBackSignalBeforePciEnumeration) {
  nlohmann::json steps = krosim::BootScript::DefaultJson();
  int handback = -1, pci = -1;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i]["step"] == "handback") handback = int(i);
    if (steps[i]["step"] == "pci_enumeration") pci = int(i);
  }
  ASSERT_GE(handback, 0);
  ASSERT_GT(pci, handback);
  // Only screen captures between them.
  for (int i = handback + 1; i < pci; ++i) EXPECT_EQ(steps[i]["step"], "screenshot");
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
