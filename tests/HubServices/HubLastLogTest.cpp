// Upload of the previous boot's saved debug log once both the IPMI transport
// and a push-file protocol exist. The push-file protocol here is a host
// stand-in that keeps what it is given.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <KroDebugLog.h>
#include <Protocol/VgaTransmit.h>

#include "Boot/BootRunner.h"
#include "Core/DxeCore.h"
#include "Machine/DebugLogSink.h"
#include "Machine/Decompress.h"
#include "Machine/Machine.h"

namespace fs = std::filesystem;
using krosim::BootRunner;
using krosim::Machine;
using nlohmann::json;

namespace {

struct Push {
  std::string name;
  uint8_t type;
  std::vector<uint8_t> data;
};
std::vector<Push> gPushes;

EFI_STATUS EFIAPI FakePushFile(CHAR8* name, UINT8 type, UINT32 size, VOID* data) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  gPushes.push_back({name, type, std::vector<uint8_t>(bytes, bytes + size)});
  return EFI_SUCCESS;
}

VGA_TRANSMIT_PROTOCOL MakeFakePushProtocol() {
  VGA_TRANSMIT_PROTOCOL p{};
  p.PushFile = FakePushFile;
  return p;
}
VGA_TRANSMIT_PROTOCOL gFakePush = MakeFakePushProtocol();

json Script() {
  return json::array({
      {{"step", "image"}, {"name", "PlatformHub"}},
      // the push-file protocol comes first (installed by the hook), then IPMI
      {{"step", "ipmi_transport"}},
      {{"step", "install_protocol"}, {"guid", "27CFAC87-46CC-11D4-9A38-0090273FC14D"}},
      {{"step", "ready_to_boot"}},
      {{"step", "install_protocol"}, {"guid", "3677770F-EFB2-43B2-B8AE-B302E9604882"}},
      {{"step", "exit_boot_services"}},
  });
}

std::vector<uint8_t> Decompress(const uint8_t* data, size_t size) {
  EFI_DECOMPRESS_PROTOCOL* d = krosim::DecompressProtocol();
  UINT32 dstSize = 0, scratchSize = 0;
  EXPECT_EQ(d->GetInfo(d, const_cast<uint8_t*>(data), static_cast<UINT32>(size), &dstSize, &scratchSize), EFI_SUCCESS);
  std::vector<uint8_t> out(dstSize), scratch(scratchSize);
  EXPECT_EQ(d->Decompress(d, const_cast<uint8_t*>(data), static_cast<UINT32>(size), out.data(), dstSize,
                          scratch.data(), scratchSize),
            EFI_SUCCESS);
  return out;
}

class HubLastLog : public ::testing::Test {
 protected:
  fs::path state_ = fs::temp_directory_path() / ("kro-lastlog-" + std::to_string(::getpid()));
  void SetUp() override {
    fs::remove_all(state_);
    gPushes.clear();
  }
  void TearDown() override { fs::remove_all(state_); }

  // One power-on with the state folder; returns the boot's debug log and the
  // live log text it left behind.
  std::pair<std::string, std::string> PowerOn() {
    json desc = Machine::DefaultDescription();
    desc["boot_script"] = Script();
    auto machine = Machine::FromJson(desc, "test machine");
    krosim::BootOptions options;
    options.stateDir = state_.string();
    BootRunner runner(*machine, options);
    runner.Hooks().afterStep = [](krosim::DxeCore& core, const krosim::BootStep& step) {
      if (step.kind == krosim::StepKind::Image && step.name == "PlatformHub") {
        EFI_HANDLE handle = nullptr;
        core.InstallProtocol(&handle, gVgaTransmitProtocolGuid, &gFakePush);
      }
    };
    krosim::RunResult result = runner.Run();
    return {result.boots.back().debugLog, krosim::DebugLogSink::AreaText(krosim::DebugLogSink::kLiveBase)};
  }
};

bool Has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

TEST_F(HubLastLog, PreviousBootsLogIsPushedCompressedWithASequenceNumber) {
  auto [log1, text1] = PowerOn();
  // Push first: the first notification waits for the transport.
  EXPECT_TRUE(Has(log1, "KroRecordDeugLogCallBack --- 0 0 1")) << log1;
  EXPECT_TRUE(Has(log1, "KroRecordDeugLogCallBack --- 1 1 1"));
  EXPECT_TRUE(Has(log1, "No last debug log to record"));
  EXPECT_TRUE(gPushes.empty());

  auto [log2, text2] = PowerOn();
  ASSERT_EQ(gPushes.size(), 1u) << log2;
  const Push& p = gPushes[0];
  EXPECT_EQ(p.name, "push_lastlog1.data");
  EXPECT_EQ(p.type, VGA_TRANSMIT_FILE_LAST_LOG);
  ASSERT_GT(p.data.size(), 24u);
  DEBUG_LOG_HEADER header;
  std::memcpy(&header, p.data.data(), sizeof header);
  EXPECT_EQ(header.Signature, static_cast<UINT32>(KRO_DEBUG_LOG_SIGNATURE_CLOSED));
  EXPECT_EQ(header.Length, text1.size());
  EXPECT_EQ(std::string(p.data.begin() + 20, p.data.begin() + 24), text1.substr(0, 4));
  std::vector<uint8_t> text = Decompress(p.data.data() + 24, p.data.size() - 24);
  EXPECT_EQ(std::string(text.begin(), text.end()), text1);
  EXPECT_TRUE(Has(log2, "Upload last debug log push_lastlog1.data " + std::to_string(p.data.size()) + " Success"));

  auto [log3, text3] = PowerOn();
  ASSERT_EQ(gPushes.size(), 2u);
  EXPECT_EQ(gPushes[1].name, "push_lastlog2.data");
  std::vector<uint8_t> third = Decompress(gPushes[1].data.data() + 24, gPushes[1].data.size() - 24);
  EXPECT_EQ(std::string(third.begin(), third.end()), text2);
}

}  // namespace
