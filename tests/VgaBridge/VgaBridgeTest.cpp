// VgaBridge booted on the simulated machine against the BMC's end of the
// transfer channel: frames checked with zlib's CRC-32, pushes, downloads,
// logos, batches, hand-over slots and the channel's life cycle.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Bmc/Bmc.h"
#include "Bmc/BmcChannel.h"
#include "Boot/BootRunner.h"
#include "Boot/BootScript.h"
#include "Machine/DebugLogSink.h"
#include "Machine/DisplayController.h"
#include "Machine/Machine.h"

using krosim::BootRunner;
using krosim::BootStep;
using krosim::ChannelFault;
using krosim::Machine;
using krosim::StepKind;
using nlohmann::json;

namespace {

constexpr uint32_t kMaxChunk = 0xFFF00;
constexpr uint32_t kFirstDownloadChunk = 0xFFEFC;
constexpr uint32_t kFiveMiB = 5u * 1024 * 1024;

uint32_t ZCrc(const uint8_t* p, size_t n) { return n ? uint32_t(crc32(0L, p, uInt(n))) : 0; }
uint32_t ZCrc(const std::vector<uint8_t>& v) { return ZCrc(v.data(), v.size()); }

uint32_t Get32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

// The probe's push pattern.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 31 + (i >> 12));
  return v;
}

std::vector<uint8_t> ReadFile(const std::string& rel) {
  std::ifstream in(std::string(KRO_TEST_DATA_DIR) + "/" + rel, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

json ProbeScript(bool late) {
  json s = json::array();
  s.push_back({{"step", "image"}, {"name", "PlatformHub"}});
  s.push_back({{"step", "ipmi_transport"}});
  s.push_back({{"step", "image"}, {"name", "VgaBridge"}});
  s.push_back({{"step", "image"}, {"name", "VgaBridgeProbe"}});
  s.push_back({{"step", "handback"}});
  if (late) s.push_back({{"step", "image"}, {"name", "VgaBridgeLateProbe"}});
  s.push_back({{"step", "exit_boot_services"}});
  return s;
}

void SetPcd(json& desc, const std::string& name, const json& value) {
  for (auto& pcd : desc["pcds"]) {
    if (pcd["name"] == name) pcd["value"] = value;
  }
}

// Counts of channel use, taken at a boot step.
struct ChannelUse {
  uint64_t exchanges = 0, reads = 0, writes = 0;
  bool operator==(const ChannelUse&) const = default;
};

struct ProbeBoot {
  std::unique_ptr<Machine> machine;
  krosim::RunResult result;
  ChannelUse atHandBack, afterLate;
  std::vector<uint8_t> small = Pattern(1000);
  std::vector<uint8_t> big = Pattern(kFirstDownloadChunk + kMaxChunk + 777);
  int failRecord = -1;  // batch record whose reply carries completion code 0xC9

  std::string Log() const { return result.boots.back().debugLog; }
  krosim::BmcChannel& Channel() const { return *machine->Channel(); }

  void Prepare(json desc) {
    machine = Machine::FromJson(desc, "test machine");
    ASSERT_NE(machine->Channel(), nullptr);
    Channel().SetTrace(true);
    Channel().SetDownload("probe_small.bin", small);
    Channel().SetDownload("probe_big.bin", big);
    machine->Bmc().RegisterHandler(
        0x30, 0x42, 4,
        [this](const krosim::BmcRequest& r, krosim::BmcReply& reply) {
          reply.cc = (int(r.data[0]) == failRecord) ? 0xC9 : 0;
          if (reply.cc == 0) reply.Add({r.data[0], r.data[1]});
        },
        false);
  }

  void Run() {
    BootRunner runner(*machine, {});
    runner.Hooks().afterStep = [this](krosim::DxeCore&, const BootStep& step) {
      ChannelUse use{Channel().Exchanges(), machine->Display()->MmioReads(), machine->Display()->MmioWrites()};
      if (step.kind == StepKind::HandBack) atHandBack = use;
      if (step.kind == StepKind::Image && step.name == "VgaBridgeLateProbe") afterLate = use;
    };
    result = runner.Run();
  }
};

json ProbeDescription(bool late = true) {
  json desc = Machine::DefaultDescription();
  desc["boot_script"] = ProbeScript(late);
  return desc;
}

// One probe boot without faults, shared by the checks below.
class VgaBridgeProbeRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    boot_ = new ProbeBoot;
    json desc = ProbeDescription();
    desc["handover"] = {{"fast_boot", "0x80000005"}, {"kestl_hd_boot", "0xD8F8B6B2"}};
    boot_->Prepare(desc);
    boot_->Run();
  }
  static void TearDownTestSuite() {
    delete boot_;
    boot_ = nullptr;
  }
  static ProbeBoot* boot_;
};
ProbeBoot* VgaBridgeProbeRun::boot_ = nullptr;

TEST_F(VgaBridgeProbeRun, EveryRequestFrameIsWellFormed) {
  const auto& frames = boot_->Channel().Frames();
  ASSERT_FALSE(frames.empty());
  for (const auto& f : frames) {
    const auto& r = f.request;
    ASSERT_GE(r.size(), 256u) << "frame " << f.seq;
    const uint32_t length = Get32(r, 0x14);
    EXPECT_EQ(Get32(r, 0), ZCrc(r.data() + 4, 252)) << "frame " << f.seq;
    EXPECT_EQ(Get32(r, 4), 0x64616776u) << "frame " << f.seq;
    EXPECT_EQ(r[8] | (r[9] << 8), f.command);
    EXPECT_EQ(r[0x0A] | (r[0x0B] << 8), 1) << "frame " << f.seq;
    EXPECT_EQ(Get32(r, 0x0C), 0u);
    EXPECT_EQ(Get32(r, 0x10), 1u) << "frame " << f.seq;
    EXPECT_EQ(Get32(r, 0x1C), 0u);
    ASSERT_EQ(r.size(), 256u + length) << "frame " << f.seq;
    EXPECT_EQ(Get32(r, 0x18), ZCrc(r.data() + 256, length)) << "frame " << f.seq;
  }
}

TEST_F(VgaBridgeProbeRun, ArgumentChecksComeBeforeTheChannel) {
  const std::string log = boot_->Log();
  EXPECT_TRUE(Has(log, "Probe transact invalid Invalid Parameter Invalid Parameter Invalid Parameter Invalid Parameter"))
      << log;
  EXPECT_TRUE(Has(log, "Probe push invalid Invalid Parameter Invalid Parameter Invalid Parameter"));
  EXPECT_EQ(boot_->Channel().File("probe_empty.bin"), nullptr);
  EXPECT_EQ(boot_->Channel().File("probe_nodata.bin"), nullptr);
}

TEST_F(VgaBridgeProbeRun, PushesArriveWholeInTheRightChunks) {
  struct Case {
    uint32_t size;
    int chunks;
    bool split;
  };
  const std::string log = boot_->Log();
  for (const Case& c : {Case{1, 1, false}, Case{kMaxChunk, 1, false}, Case{kMaxChunk + 1, 2, true},
                        Case{kFiveMiB, 6, true}}) {
    const std::string name = "probe_" + std::to_string(c.size) + ".bin";
    SCOPED_TRACE(name);
    EXPECT_TRUE(Has(log, "Probe push " + std::to_string(c.size) + " Success"));
    const krosim::ChannelFile* f = boot_->Channel().File(name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->chunks, c.chunks);
    EXPECT_EQ(f->split, c.split);
    EXPECT_TRUE(f->data == Pattern(c.size));
  }
  // The chunks of the 5 MiB push: offsets advance by 0xFFF00, Split 1 in all.
  std::vector<uint32_t> offsets;
  for (const auto& f : boot_->Channel().Frames()) {
    if (f.command != 3 || std::string(reinterpret_cast<const char*>(&f.request[0x20])) != "probe_5242880.bin") continue;
    EXPECT_EQ(Get32(f.request, 0x20 + 0x84), kFiveMiB);
    EXPECT_EQ(Get32(f.request, 0x20 + 0x90), 1u);
    EXPECT_EQ(Get32(f.request, 0x20 + 0x8C), Get32(f.request, 0x14));
    offsets.push_back(Get32(f.request, 0x20 + 0x88));
  }
  ASSERT_EQ(offsets.size(), 6u);
  for (size_t i = 0; i < offsets.size(); i++) EXPECT_EQ(offsets[i], i * kMaxChunk);
}

TEST_F(VgaBridgeProbeRun, DownloadsComeWholeWithProgress) {
  const std::string log = boot_->Log();
  const auto& small = boot_->small;
  const auto& big = boot_->big;
  const uint32_t bigSize = uint32_t(big.size());
  EXPECT_TRUE(Has(log, "Probe download probe_small.bin Success 1000 " + Hex(ZCrc(small)) + " nul 0")) << log;
  EXPECT_TRUE(Has(log, "Probe progress 1000 1000\n"));
  EXPECT_TRUE(Has(log, "Probe download probe_big.bin Success " + std::to_string(bigSize) + " " + Hex(ZCrc(big)) +
                           " nul 0"));
  const std::string progress = "Probe progress " + std::to_string(bigSize) + " ";
  EXPECT_TRUE(Has(log, progress + std::to_string(kFirstDownloadChunk) + "\n"));
  EXPECT_TRUE(Has(log, progress + std::to_string(kFirstDownloadChunk + kMaxChunk) + "\n"));
  EXPECT_TRUE(Has(log, progress + std::to_string(bigSize) + "\n"));
  EXPECT_TRUE(Has(log, "Probe download probe_missing.bin Not Found 0 0x00000000"));

  // Requests: offset 0 / MaxLength 0xFFEFC first, then the received count and 0xFFF00.
  std::vector<std::pair<uint32_t, uint32_t>> asks;
  for (const auto& f : boot_->Channel().Frames()) {
    if (f.command == 2 && std::string(reinterpret_cast<const char*>(&f.request[0x20])) == "probe_big.bin") {
      asks.emplace_back(Get32(f.request, 0x20 + 0x80), Get32(f.request, 0x20 + 0x84));
    }
  }
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0, kFirstDownloadChunk}, {kFirstDownloadChunk, kMaxChunk}, {kFirstDownloadChunk + kMaxChunk, kMaxChunk}};
  EXPECT_EQ(asks, expected);
}

TEST_F(VgaBridgeProbeRun, QueriesAnswerTheValueOrMinusOne) {
  const std::string log = boot_->Log();
  EXPECT_TRUE(Has(log, "Probe query probe_1.bin Success 1\n")) << log;
  EXPECT_TRUE(Has(log, "Probe query probe_nothing.bin Success -1\n"));
}

TEST_F(VgaBridgeProbeRun, LogosComeUnpackedAndAreFetchedOnce) {
  const std::string log = boot_->Log();
  const char* plain[] = {"data/logos/logo-early.bmp", "data/logos/logo-post.bmp", "data/logos/logo-quiet.bmp"};
  for (int i = 0; i < 3; i++) {
    const std::vector<uint8_t> bmp = ReadFile(plain[i]);
    ASSERT_GT(bmp.size(), 2u);
    const std::string line = "Probe logo " + std::to_string(i) + " Success " + std::to_string(bmp.size()) + " " +
                             Hex(ZCrc(bmp)) + "\n";
    // Once downloaded, once from the cache.
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << line << log;
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << line;
    EXPECT_TRUE(Has(log, "Logo(" + std::to_string(i) + ") use last data " + std::to_string(bmp.size())));
  }
  int downloads = 0;
  for (const auto& f : boot_->Channel().Frames()) {
    if (f.command == 2 && std::string(reinterpret_cast<const char*>(&f.request[0x20])).rfind("bios_logo", 0) == 0) {
      downloads++;
    }
  }
  EXPECT_EQ(downloads, 3);
  EXPECT_TRUE(Has(log, "Logo(1) ID: 0x1F 0x8B"));
  EXPECT_TRUE(Has(log, "Logo(0) ID: 0x42 0x4D"));
  EXPECT_TRUE(Has(log, "Probe logo invalid Invalid Parameter"));
}

TEST_F(VgaBridgeProbeRun, BatchOf255RecordsIsOneExchange) {
  const std::string log = boot_->Log();
  EXPECT_TRUE(Has(log, "Probe batch rules Invalid Parameter Invalid Parameter Success Not Ready Invalid Parameter"))
      << log;
  EXPECT_TRUE(Has(log, "Probe batch full Success 256th Out of Resources wrong Not Ready execute Success again Not Ready"));
  EXPECT_TRUE(Has(log, "Probe batch empty Success Success"));
  // 255 replies of 3 bytes (completion code and two data bytes).
  EXPECT_TRUE(Has(log, "Batch ipmi: 765 0 255 3 Success"));

  std::vector<const krosim::ChannelFrame*> batches;
  for (const auto& f : boot_->Channel().Frames()) {
    if (f.command == 6) batches.push_back(&f);
  }
  ASSERT_EQ(batches.size(), 2u);
  const auto& full = batches[0]->request;
  EXPECT_EQ(Get32(full, 0x20), 4u);
  EXPECT_EQ(Get32(full, 0x24), 255u);
  EXPECT_EQ(full[0x28], 0x30);
  EXPECT_EQ(full[0x29], 0x42);
  ASSERT_EQ(Get32(full, 0x14), 255u * 4);
  for (int i = 0; i < 255; i++) {
    EXPECT_EQ(full[256 + i * 4], uint8_t(i));
    EXPECT_EQ(full[256 + i * 4 + 1], uint8_t(~i));
  }
  // The empty batch: a frame without data.
  EXPECT_EQ(Get32(batches[1]->request, 0x24), 0u);
  EXPECT_EQ(Get32(batches[1]->request, 0x14), 0u);
  EXPECT_EQ(Get32(batches[1]->request, 0x18), 0u);
  EXPECT_EQ(boot_->Channel().BatchRecords().size(), 255u);
}

TEST_F(VgaBridgeProbeRun, HandOverWordsReachTheRecordAndTheToolRequestIsTaken) {
  const std::string log = boot_->Log();
  // 0x80000005: bits 31, 0 and 2.
  EXPECT_TRUE(Has(log, "Read fast boot data 0x80000005"));
  EXPECT_TRUE(Has(log, "Read kestl hdboot data 0xD8F8B6B2"));
  EXPECT_TRUE(Has(log, "Probe record fastboot 0x80000005 1 0 1 kestl 1")) << log;
  const auto& record = boot_->result.boots.back().record;
  ASSERT_GT(record.size(), 0x320u);
  EXPECT_EQ(Get32(record, 0x318), 0x80000005u);
  EXPECT_EQ(record[0x31F], 1);
  EXPECT_EQ(boot_->Channel().SlotWord(2), 0x80000005u);  // kept
  EXPECT_FALSE(boot_->Channel().SlotWord(3).has_value());   // taken
  const std::vector<uint8_t> raw = boot_->Channel().RawSlot(3);
  EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](uint8_t b) { return b == 0; }));

  EXPECT_TRUE(Has(log, "Probe slot write Success read Success 0x12345678"));
  EXPECT_TRUE(Has(log, "Probe slot invalid Invalid Parameter Invalid Parameter Invalid Parameter Invalid Parameter"));
  EXPECT_TRUE(Has(log, "Probe slot take Success then CRC Error"));
  EXPECT_TRUE(Has(log, "Probe slot reserved Success"));
  const auto reserved = boot_->Channel().ReadSlot(4);
  ASSERT_TRUE(reserved.has_value());
  EXPECT_EQ(*reserved, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
}

TEST_F(VgaBridgeProbeRun, ClosedChannelRefusesEverythingWithoutTouchingTheFrameBuffer) {
  const std::string log = boot_->Log();
  EXPECT_TRUE(Has(log, "Kro disable transmit"));
  EXPECT_TRUE(Has(log, "<<Disable VGA transmit>>"));
  for (const char* op : {"Transact", "SendCommand", "DownloadFile", "PushFile", "QueryFile", "BatchIpmiBegin",
                         "BatchIpmiAppend", "BatchIpmiExecute", "ReadTempData", "WriteTempData", "ClearTempData"}) {
    EXPECT_TRUE(Has(log, std::string("Late ") + op + " Not Ready\n")) << op;
  }
  // Cached logos are still served.
  for (int i = 0; i < 3; i++) EXPECT_TRUE(Has(log, "Late GetLogo " + std::to_string(i) + " Success"));
  EXPECT_EQ(boot_->afterLate, boot_->atHandBack);
  EXPECT_GT(boot_->atHandBack.exchanges, 0u);
  EXPECT_EQ(boot_->Channel().File("late.bin"), nullptr);
}

TEST(VgaBridgeFaults, CorruptReplyHeaderIsACrcErrorWithADump) {
  ProbeBoot b;
  b.Prepare(ProbeDescription(false));
  b.Channel().AddFault(ChannelFault{4, ChannelFault::Kind::HeaderCrc, 0, -1});
  b.Run();
  const std::string log = b.Log();
  EXPECT_TRUE(Has(log, "Probe query probe_1.bin CRC Error")) << log;
  EXPECT_TRUE(Has(log, "Header crc32 mismatch"));
  // The dump: two lines of 16 bytes, starting with the stored CRC's bytes and "vgad".
  std::smatch m;
  const std::regex dump(
      "CMD head dump begin ====\n[^\n]*?((?:[0-9A-Fa-f]{2} ){16})\n[^\n]*?((?:[0-9A-Fa-f]{2} ){16})\n[^\n]*\n[^\n]*"
      "===== CMD head dump end ====");
  ASSERT_TRUE(std::regex_search(log, m, dump)) << log;
  EXPECT_EQ(m[1].str().substr(12, 12), "76 67 61 64 ");
}

TEST(VgaBridgeFaults, SignatureDataCrcAndTriggerFailures) {
  ProbeBoot b;
  b.Prepare(ProbeDescription(false));
  b.Channel().AddFault(ChannelFault{4, ChannelFault::Kind::Signature, 0, 1});
  b.Channel().AddFault(ChannelFault{2, ChannelFault::Kind::DataCrc, 0, 1});
  b.Channel().AddFault(ChannelFault{3, ChannelFault::Kind::Result, 0x33, 1});
  b.Run();
  const std::string log = b.Log();
  EXPECT_TRUE(Has(log, "Invalid signature 0x")) << log;
  EXPECT_TRUE(Has(log, "Probe query probe_1.bin CRC Error"));
  EXPECT_TRUE(Has(log, "Data crc32 mismatch"));
  EXPECT_TRUE(Has(log, "Probe download probe_small.bin CRC Error"));
  EXPECT_TRUE(Has(log, "Vga transmit result: 0x00000033"));
  EXPECT_TRUE(Has(log, "Probe push 1 Protocol Error"));
  EXPECT_TRUE(Has(log, "Probe push 1048320 Success"));
}

TEST(VgaBridgeFaults, TriggerIsTriedFiveTimes) {
  struct Case {
    int failures;
    const char* push;
  };
  for (const Case& c : {Case{4, "Success"}, Case{5, "Device Error"}}) {
    ProbeBoot b;
    b.Prepare(ProbeDescription(false));
    ChannelFault f{3, ChannelFault::Kind::TriggerFail, 0, c.failures};
    b.Channel().AddFault(f);
    b.Run();
    const std::string log = b.Log();
    SCOPED_TRACE(c.failures);
    size_t tries = 0;
    for (size_t p = log.find("Trigger BMC "); p != std::string::npos; p = log.find("Trigger BMC ", p + 1)) tries++;
    EXPECT_EQ(tries, size_t(c.failures));
    EXPECT_TRUE(Has(log, std::string("Probe push 1 ") + c.push)) << log;
  }
}

TEST(VgaBridgeFaults, UndecodableLogoComesBackRawAndIsNotCached) {
  ProbeBoot b;
  b.Prepare(ProbeDescription(false));
  const std::vector<uint8_t> broken = {0x1F, 0x8B, 0x08, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x00};
  b.Channel().SetDownload("bios_logo_post.bmp", broken);
  b.Run();
  const std::string log = b.Log();
  const std::string line = "Probe logo 1 Success 9 " + Hex(ZCrc(broken)) + "\n";
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(line, first + 1), std::string::npos);
  EXPECT_FALSE(Has(log, "Logo(1) use last data"));
}

TEST(VgaBridgeFaults, NonZeroCompletionCodeNamesTheReply) {
  ProbeBoot b;
  b.failRecord = 17;
  b.Prepare(ProbeDescription(false));
  b.Run();
  const std::string log = b.Log();
  EXPECT_TRUE(Has(log, "CompleteCode[17] = 201")) << log;
  EXPECT_TRUE(Has(log, "execute Protocol Error again Not Ready"));
}

// A batch counts only when the BMC carried it out and answered every record
// within the reply it sent: a refused batch, fewer replies than records, or
// replies cut short by the reply's length are protocol errors (the reply
// area past the reply's length holds whatever an earlier batch left).
TEST(VgaBridgeFaults, BatchMustBeAnsweredRecordForRecord) {
  using K = ChannelFault::Kind;
  auto fault = [](K kind, uint32_t result, uint32_t value, uint32_t offset = 0) {
    ChannelFault f{krosim::channel::kCmdBatch, kind, result, 1, value};
    f.offset = offset;
    return f;
  };
  struct Case {
    const char* what;
    ChannelFault fault;
    const char* execute;
    const char* line;
  };
  const Case cases[] = {
      {"refused by the BMC", fault(K::Result, 0x84, 0), "execute Protocol Error again",
       "Vga transmit result: 0x00000084"},
      {"three replies for 255 records", fault(K::ReplyParam, 0, 3, 0), "execute Protocol Error again",
       "Batch ipmi: 3 replies for 255 records"},
      {"replies cut off after 40 bytes", fault(K::ReplyDataSize, 0, 40), "execute Protocol Error again",
       "Batch ipmi: 14 replies for 255 records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeBoot b;
    b.Prepare(ProbeDescription(false));
    b.Channel().AddFault(c.fault);
    b.Run();
    const std::string log = b.Log();
    EXPECT_TRUE(Has(log, c.execute)) << log;
    EXPECT_TRUE(Has(log, c.line));
    EXPECT_TRUE(Has(log, "Probe batch empty Success Success"));
  }
}

// A reply frame must answer the request it follows: a reply that echoes
// another command, or a frame an earlier exchange left in the read area when
// the BMC wrote no reply, is refused.
TEST(VgaBridgeFaults, RepliesThatDoNotAnswerTheRequestAreRefused) {
  using K = ChannelFault::Kind;
  struct Case {
    const char* what;
    ChannelFault fault;
    bool staleFrame;  // a well-formed push reply (result 0) waits in the read area
    const char* status;
    const char* line;
  };
  const Case cases[] = {
      {"the reply echoes command 2", ChannelFault{krosim::channel::kCmdQuery, K::ReplyCommand, 0, 1, 2}, false,
       "Probe query probe_1.bin CRC Error", "Reply command 2 does not match request 4"},
      {"no reply behind an earlier push reply", ChannelFault{krosim::channel::kCmdPush, K::NoReply, 0, 1}, true,
       "Probe push 1 CRC Error", "Header crc32 mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeBoot b;
    b.Prepare(ProbeDescription(false));
    if (c.staleFrame) {
      std::vector<uint8_t> frame(256, 0);
      const uint32_t words[] = {0, 0x64616776u, krosim::channel::kCmdPush | (1u << 16), 0, 1, 0, 0};
      std::memcpy(frame.data(), words, sizeof words);
      const uint32_t crc = ZCrc(frame.data() + 4, 252);
      std::memcpy(frame.data(), &crc, 4);
      b.machine->Display()->Write(b.machine->Display()->ReadAreaOffset(), frame.data(), frame.size());
    }
    b.Channel().AddFault(c.fault);
    b.Run();
    const std::string log = b.Log();
    EXPECT_TRUE(Has(log, c.status)) << log;
    EXPECT_TRUE(Has(log, c.line));
    EXPECT_TRUE(Has(log, "Probe push 1048320 Success"));
  }
}

json HubBridgeScript(const std::vector<std::string>& probes) {
  json script = json::array({{{"step", "image"}, {"name", "PlatformHub"}},
                             {{"step", "ipmi_transport"}},
                             {{"step", "image"}, {"name", "VgaBridge"}}});
  for (const auto& p : probes) script.push_back({{"step", "image"}, {"name", p}});
  script.push_back({{"step", "exit_boot_services"}});
  return script;
}

// The slots live in the BMC's memory and the BMC keeps its memory in the
// state folder: each run below is a new Machine (as each krosim run builds
// one) on the same folder and the same description, which seeds the tool
// request. Only the first run may see it.
TEST(VgaBridgeLifeCycle, KestlRequestIsTakenOnceAcrossRunsSharingAStateFolder) {
  const std::filesystem::path state =
      std::filesystem::temp_directory_path() / ("kro-vga-state-" + std::to_string(::getpid()));
  std::filesystem::remove_all(state);
  json desc = Machine::DefaultDescription();
  desc["boot_script"] = HubBridgeScript({});
  desc["handover"] = {{"fast_boot", "0x00000007"}, {"kestl_hd_boot", "0xD8F8B6B2"}};
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::string> logs;
  for (int run = 0; run < 3; run++) {
    auto machine = Machine::FromJson(desc, "test machine");
    krosim::BootOptions options;
    options.stateDir = state.string();
    auto result = BootRunner(*machine, options).Run();
    ASSERT_TRUE(result.reachedHandoff);
    records.push_back(result.boots.back().record);
    logs.push_back(result.boots.back().debugLog);
  }
  for (size_t run = 0; run < records.size(); run++) {
    SCOPED_TRACE(run);
    const auto& r = records[run];
    ASSERT_GT(r.size(), 0x320u);
    // Bit 31 clear: the word is taken, the bits are not; the slot is kept.
    EXPECT_EQ(Get32(r, 0x318), 7u);
    EXPECT_TRUE(Has(logs[run], "Read fast boot data 0x00000007"));
    EXPECT_EQ(r[0x31C] | r[0x31D] | r[0x31E], 0);
    EXPECT_EQ(r[0x31F], run == 0 ? 1 : 0) << "KestlHdBoot";
    EXPECT_EQ(Has(logs[run], "Read kestl hdboot data"), run == 0);
  }
  std::filesystem::remove_all(state);
}

// Two runs of the boot runner on one Machine object: the second run starts
// with the BMC, its channel and the frame buffer as the first left them
// (trace on, frames kept, the Kestl request taken) and must work the same.
TEST(VgaBridgeLifeCycle, TwoRunsOnOneMachine) {
  json desc = Machine::DefaultDescription();
  desc["boot_script"] = HubBridgeScript({"VgaBridgeDownloadProbe"});
  desc["handover"] = {{"kestl_hd_boot", "0xD8F8B6B2"}};
  auto machine = Machine::FromJson(desc, "test machine");
  krosim::BmcChannel& channel = *machine->Channel();
  channel.SetTrace(true);
  const std::vector<uint8_t> big = Pattern(kFirstDownloadChunk + kMaxChunk + 777);
  channel.SetDownload("dl_big.bin", big);
  channel.SetDownload("dl_small.bin", Pattern(1000));
  const std::string good = "Dl file dl_big.bin Success " + std::to_string(big.size()) + " " + Hex(ZCrc(big)) + " buffer";
  std::vector<uint64_t> exchanges;
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    const auto result = BootRunner(*machine, {}).Run();
    ASSERT_TRUE(result.reachedHandoff);
    const std::string log = result.boots.back().debugLog;
    EXPECT_TRUE(Has(log, good)) << log;
    EXPECT_TRUE(Has(log, "Dl logo Success"));
    ASSERT_GT(result.boots.back().record.size(), 0x320u);
    EXPECT_EQ(result.boots.back().record[0x31F], run == 0 ? 1 : 0) << "KestlHdBoot";
    exchanges.push_back(channel.Exchanges());
  }
  EXPECT_GT(exchanges[1], exchanges[0]);
  EXPECT_EQ(channel.Frames().size(), exchanges[1]);
}

// A download reply that runs past the file size the BMC announced, or
// announces a size its data do not fill, ends the download with
// EFI_LOAD_ERROR: no buffer and no size come back, and the bridge asks no
// further (the number of download exchanges is bounded by the file).
TEST(VgaBridgeFaults, DownloadRepliesThatMisstateTheSizeAreLoadErrors) {
  const std::vector<uint8_t> big = Pattern(kFirstDownloadChunk + kMaxChunk + 777);
  const std::vector<uint8_t> small = Pattern(1000);
  const std::vector<uint8_t> logo = ReadFile("data/logos/logo-early.bmp");
  using K = ChannelFault::Kind;
  auto fault = [](K kind, uint32_t value, const char* file, int count = -1) {
    ChannelFault f{krosim::channel::kCmdDownload, kind, 0, count, value};
    f.file = file;
    return f;
  };
  struct Case {
    const char* what;
    std::vector<ChannelFault> faults;
    bool big, small, logo;  // comes back whole
    int bigExchanges;
  };
  const Case cases[] = {
      {"no fault", {}, true, true, true, 3},
      {"every file's last reply runs 4 bytes past its end", {fault(K::DownloadOverrun, 4, "")}, false, false, false,
       3},
      {"a single reply one byte longer than the size", {fault(K::DownloadSize, 999, "dl_small.bin")}, true, false,
       true, 3},
      {"a single reply one byte short of the size", {fault(K::DownloadSize, 1001, "dl_small.bin")}, true, false, true,
       3},
      {"the size shrinks under the second chunk", {fault(K::DownloadSize, kFirstDownloadChunk + 10, "dl_big.bin", 1)},
       false, true, true, 2},
      {"the first chunk claims to be all there is, yet more follows",
       {fault(K::DownloadSize, kFirstDownloadChunk, "dl_big.bin", 1)}, false, true, true, 1},
      {"the last reply ends before the announced size", {fault(K::DownloadSize, uint32_t(big.size()) + 5, "dl_big.bin")},
       false, true, true, 3},
      {"the size changes on the way", {fault(K::DownloadSize, uint32_t(big.size()) + 0x10000, "dl_big.bin", 1)},
       false, true, true, 2},
  };
  json desc = Machine::DefaultDescription();
  desc["boot_script"] = HubBridgeScript({"VgaBridgeDownloadProbe"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto machine = Machine::FromJson(desc, "test machine");
    krosim::BmcChannel& channel = *machine->Channel();
    channel.SetTrace(true);
    channel.SetDownload("dl_big.bin", big);
    channel.SetDownload("dl_small.bin", small);
    for (const ChannelFault& f : c.faults) channel.AddFault(f);
    const auto result = BootRunner(*machine, {}).Run();
    const std::string log = result.boots.back().debugLog;
    auto expect = [&](const std::string& prefix, bool whole, const std::vector<uint8_t>& data) {
      const std::string good = prefix + " Success " + std::to_string(data.size()) + " " + Hex(ZCrc(data)) + " buffer\n";
      const std::string bad = prefix + " Load Error 0 0x00000000 none\n";
      EXPECT_TRUE(Has(log, whole ? good : bad)) << (whole ? good : bad) << log;
    };
    expect("Dl file dl_big.bin", c.big, big);
    expect("Dl file dl_small.bin", c.small, small);
    expect("Dl logo", c.logo, logo);
    int bigExchanges = 0;
    for (const auto& f : channel.Frames()) {
      if (f.command == 2 && std::string(reinterpret_cast<const char*>(&f.request[0x20])) == "dl_big.bin") {
        bigExchanges++;
      }
    }
    EXPECT_EQ(bigExchanges, c.bigExchanges);
  }
}

struct ModeCase {
  int bootMode;
  int oemFlag;
  bool prefetch;
};

class VgaBridgeModes : public ::testing::TestWithParam<ModeCase> {};

// The default boot: closed at the hand-back, reopened at the display's PCI
// I/O (UEFI boot) or when all drivers are connected (legacy boot).
TEST_P(VgaBridgeModes, ChannelReopensAtTheRightMilestone) {
  const ModeCase& c = GetParam();
  json desc = Machine::DefaultDescription();
  SetPcd(desc, "PcdKroBootMode", c.bootMode);
  SetPcd(desc, "PcdOemFlag", c.oemFlag);
  // The boot mode under test is the PCD's: the boot-mode policy driver
  // would decide it again from Setup.
  json script = desc.contains("boot_script") ? desc["boot_script"] : krosim::BootScript::DefaultJson();
  for (auto it = script.begin(); it != script.end();) {
    it = (it->value("name", "") == "BootModePolicy") ? script.erase(it) : it + 1;
  }
  desc["boot_script"] = script;
  auto machine = Machine::FromJson(desc, "test machine");
  uint64_t mirrorAtConnect = 0;
  BootRunner runner(*machine, {});
  runner.Hooks().afterStep = [&](krosim::DxeCore&, const BootStep& step) {
    if (step.kind == StepKind::InstallProtocol && step.name == "AllDriversConnected") {
      mirrorAtConnect = reinterpret_cast<const uint32_t*>(krosim::DebugLogSink::kLiveBase)[2];
    }
  };
  auto result = runner.Run();
  const std::string log = result.boots.back().debugLog;

  const uint64_t base = machine->Display()->Base();
  const uint64_t mirror = base + machine->Display()->Size() - 0x400000;
  const size_t closed = log.find("<<Disable VGA transmit>>");
  ASSERT_NE(closed, std::string::npos) << log;
  const size_t pci = log.find("KRO Update MMIO base: 0x");
  ASSERT_NE(pci, std::string::npos);
  EXPECT_LT(closed, pci);
  const size_t opened = log.find("<<Enable VGA transmit " + Hex(uint32_t(mirror)) + ">>");
  ASSERT_NE(opened, std::string::npos) << log;
  EXPECT_LT(pci, opened);
  EXPECT_EQ(mirrorAtConnect, mirror);

  // The POST logo (or the quiet one under quiet boot) is fetched before the close.
  const size_t prefetch = std::min(log.find("Logo(1) ID:"), log.find("Logo(2) ID:"));
  EXPECT_EQ(prefetch < closed, c.prefetch) << log;
}

INSTANTIATE_TEST_SUITE_P(Table, VgaBridgeModes,
                         ::testing::Values(ModeCase{1, 41, false}, ModeCase{0, 40, false}, ModeCase{0, 41, true}),
                         [](const ::testing::TestParamInfo<ModeCase>& i) {
                           return "Mode" + std::to_string(i.param.bootMode) + "Oem" + std::to_string(i.param.oemFlag);
                         });

}  // namespace



// A board whose frame buffer is not configured (no BMC display, as under
// OVMF) has no channel: nothing may be read or written at an address
// computed from a zero base, and every request is refused.
TEST(VgaBridgeLifeCycle, NoFrameBufferMeansNoChannel) {
  for (const auto& [base, size] : std::vector<std::pair<const char*, const char*>>{
           {"0x0", "0x0"}, {"0x90000000", "0x0"}, {"0x90000000", "0x00100000"}}) {
    SCOPED_TRACE(std::string(base) + " " + size);
    ProbeBoot b;
    json desc = ProbeDescription(false);
    SetPcd(desc, "PcdVgaMemBase", base);
    SetPcd(desc, "PcdVgaMemSize", size);
    b.Prepare(desc);
    b.Run();
    const std::string log = b.Log();
    EXPECT_TRUE(Has(log, "No VGA frame buffer for the transmit channel")) << log;
    EXPECT_TRUE(Has(log, "Transmit channel is now NOT ready"));
    EXPECT_FALSE(Has(log, "<<Enable VGA transmit"));
    EXPECT_EQ(b.Channel().Exchanges(), 0u);
    EXPECT_EQ(b.atHandBack.reads, 0u);
    EXPECT_EQ(b.atHandBack.writes, 0u);
  }
}
