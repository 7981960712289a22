// End to end: with the transfer channel present, the BMC receives the
// previous boot's debug log as push_lastlog<n>.data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Bmc/BmcChannel.h"
#include "Boot/BootRunner.h"
#include "Machine/DebugLogSink.h"
#include "Machine/Decompress.h"
#include "Machine/Machine.h"

namespace fs = std::filesystem;
using krosim::Machine;

namespace {

std::string Inflate(const std::vector<uint8_t>& file) {
  EFI_DECOMPRESS_PROTOCOL* d = krosim::DecompressProtocol();
  UINT32 dstSize = 0, scratchSize = 0;
  auto* src = const_cast<uint8_t*>(file.data() + 24);
  const UINT32 srcSize = static_cast<UINT32>(file.size() - 24);
  EXPECT_EQ(d->GetInfo(d, src, srcSize, &dstSize, &scratchSize), EFI_SUCCESS);
  std::vector<char> out(dstSize), scratch(scratchSize);
  EXPECT_EQ(d->Decompress(d, src, srcSize, out.data(), dstSize, scratch.data(), scratchSize), EFI_SUCCESS);
  return std::string(out.begin(), out.end());
}

TEST(HubLastLogChannel, BmcHoldsTheSavedLogsOfEarlierBoots) {
  const fs::path state = fs::temp_directory_path() / ("kro-lastlog-chan-" + std::to_string(::getpid()));
  fs::remove_all(state);
  std::vector<std::string> liveTexts;
  std::vector<std::map<std::string, krosim::ChannelFile>> files;
  for (int run = 0; run < 3; ++run) {
    auto machine = Machine::FromJson(Machine::DefaultDescription(), "default machine");
    krosim::BootOptions options;
    options.stateDir = state.string();
    krosim::RunResult result = krosim::BootRunner(*machine, options).Run();
    ASSERT_TRUE(result.reachedHandoff);
    liveTexts.push_back(krosim::DebugLogSink::AreaText(krosim::DebugLogSink::kLiveBase));
    files.push_back(machine->Channel()->Files());
  }
  fs::remove_all(state);

  EXPECT_EQ(files[0].count("push_lastlog1.data"), 0u) << "nothing saved before the first boot";
  ASSERT_EQ(files[1].count("push_lastlog1.data"), 1u);
  const krosim::ChannelFile& first = files[1].at("push_lastlog1.data");
  EXPECT_EQ(first.type, 1u);
  uint32_t signature = 0, length = 0;
  std::memcpy(&signature, first.data.data(), 4);
  std::memcpy(&length, first.data.data() + 4, 4);
  EXPECT_EQ(signature, krosim::DebugLogSink::kClosed);
  EXPECT_EQ(length, liveTexts[0].size());
  EXPECT_EQ(std::string(first.data.begin() + 20, first.data.begin() + 24), liveTexts[0].substr(0, 4));
  EXPECT_EQ(Inflate(first.data), liveTexts[0]);

  ASSERT_EQ(files[2].count("push_lastlog2.data"), 1u);
  EXPECT_EQ(Inflate(files[2].at("push_lastlog2.data").data), liveTexts[1]);
}

}  // namespace
