// Output and state folders: what krosim may replace, runs killed at any
// moment, damaged state, two runs on one state, inputs that are not plain
// files, the agent's signal and summary.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "CliRun.h"
#include "Machine/HostFiles.h"

namespace fs = std::filesystem;
using safety::CliRun;
using safety::FreshDir;
using safety::Krosim;
using safety::LineCount;
using safety::ReadText;
using safety::WriteText;

namespace {

// Every path below `dir` with its size: "nothing changed" compares two.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string line = fs::relative(e.path(), dir).string();
    if (e.is_regular_file()) line += " " + std::to_string(e.file_size());
    out.insert(line);
  }
  return out;
}

// Leftovers of interrupted runs anywhere below `dir`.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.find(".partial-") != std::string::npos || n == ".krosim-next" || n == ".krosim-commit" ||
        (n.size() > 4 && n.substr(n.size() - 4) == ".tmp")) {
      out.push_back(fs::relative(e.path(), dir).string());
    }
  }
  return out;
}

// Rewrites one state file and its manifest entry (a state that passes the
// checksums but holds bad content).
void ReplaceStateFile(const fs::path& state, const std::string& name, const std::string& bytes) {
  WriteText(state / name, bytes);
  nlohmann::json m = nlohmann::json::parse(ReadText(state / "manifest.json"));
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08lx",
                crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  m["files"][name] = {{"size", bytes.size()}, {"crc32", crc}};
  WriteText(state / "manifest.json", m.dump(1));
}

void ExpectOneLineRefusal(const CliRun& r, const std::string& mentions, const std::string& label) {
  EXPECT_EQ(r.exitCode, 2) << label << "\n" << r.err;
  EXPECT_EQ(r.err.rfind("krosim: ", 0), 0u) << label << "\n" << r.err;
  EXPECT_NE(r.err.find(mentions), std::string::npos) << label << "\n" << r.err;
}

TEST(OutputFolder, OnlyAFolderKrosimWroteIsReplaced) {
  const fs::path dir = FreshDir("out-refusals");
  fs::create_directories(dir / "docs");
  WriteText(dir / "docs" / "notes.md", "mine\n");
  WriteText(dir / "notes.txt", "mine too\n");
  fs::create_directories(dir / "s");
  fs::create_directories(dir / "o" / "s");
  fs::create_directory_symlink("docs", dir / "link");
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {{"boot", "--out", "."}, "working folder"},
      {{"boot", "--out", dir.string()}, "working folder"},
      {{"boot", "--out", "docs"}, "did not write"},
      {{"boot", "--out", "docs/"}, "did not write"},
      {{"boot", "--out", "notes.txt"}, "not a folder"},
      {{"boot", "--out", "link"}, "symbolic link"},
      {{"boot", "--out", "s", "--state", "s"}, "state folder"},
      {{"boot", "--out", "./s/../s", "--state", "s"}, "state folder"},
      {{"boot", "--out", "o", "--state", "o/s"}, "state folder"},
      {{"boot", "--out", "s/o", "--state", "s"}, "state folder"},
      {{"boot", "--out", ""}, "--out needs a path"},
      {{"boot", "--state", ""}, "--state needs a path"},
      {{"agent", "--out", ""}, "--out needs a path"},
      {{"boot", "--reset-state"}, "--reset-state goes with --state"},
  };
  const auto before = Listing(dir);
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "'" + a + "' ";
    CliRun r = Krosim(c.args, dir.string());
    ExpectOneLineRefusal(r, c.mentions, label);
    EXPECT_EQ(r.out.find("output in"), std::string::npos) << label << r.out;
    EXPECT_EQ(Listing(dir), before) << label;
  }
  fs::remove_all(dir);
}

TEST(OutputFolder, OwnOutputIsReplacedWholeAndLeftoversGo) {
  const fs::path dir = FreshDir("out-replace");
  fs::create_directories(dir / "empty");
  // Leftovers of a killed earlier run (a pid that is gone), and a folder
  // that only looks like one.
  fs::create_directories(dir / "o.partial-999999999" / "boot-1");
  WriteText(dir / "o.partial-999999999" / ".krosim-output", "");
  fs::create_directories(dir / "o.partial-notapid");
  WriteText(dir / "o.partial-notapid" / "keep.txt", "x");

  for (const char* out : {"o", "o", "empty"}) {
    CliRun r = Krosim({"boot", "--out", out}, dir.string());
    ASSERT_EQ(r.exitCode, 0) << out << "\n" << r.err;
    EXPECT_NE(r.out.find(std::string("output in ") + out + "/"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir / out / ".krosim-output"));
    EXPECT_NO_THROW(nlohmann::json::parse(ReadText(dir / out / "summary.json")));
  }
  EXPECT_FALSE(fs::exists(dir / "o.partial-999999999"));
  EXPECT_TRUE(fs::exists(dir / "o.partial-notapid" / "keep.txt"));
  fs::remove_all(dir / "o.partial-notapid");
  EXPECT_TRUE(Leftovers(dir).empty());
  fs::remove_all(dir);
}

// SIGKILL at points spread over whole runs (start, boots, the state save,
// the output swap) on one state folder and one output folder: the next run
// always finds a whole state and a whole output, and leaves no leftovers.
TEST(StateFolder, RunsKilledAtAnyPointLeaveWholeStateAndOutput) {
  const fs::path dir = FreshDir("kills");
  const std::vector<std::string> args = {"boot", "--state", "s", "--out", "o"};
  const auto t0 = std::chrono::steady_clock::now();
  CliRun first = Krosim(args, dir.string());
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const int runMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());

  constexpr int kRuns = 50;
  int killed = 0;
  for (int i = 0; i < kRuns; ++i) {
    // Denser near the end of a run, where the state and output are written.
    const int at = i < kRuns / 2 ? runMs * (i + 1) / (kRuns / 2) : runMs * 6 / 10 + runMs * (i - kRuns / 2) / kRuns;
    CliRun r = Krosim(args, dir.string(), at);
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 128 + SIGKILL) << "kill at " << at << " ms: " << r.exitCode << "\n"
                                                                << r.err;
    killed += r.exitCode != 0;
    if (fs::exists(dir / "o")) {
      EXPECT_TRUE(fs::exists(dir / "o" / ".krosim-output")) << at;
      EXPECT_NO_THROW(nlohmann::json::parse(ReadText(dir / "o" / "summary.json"))) << at;
    }
    // The state as the next run will see it: whole, or a clear refusal
    // (which a kill never causes: every save is one unit).
    EXPECT_NO_THROW({
      krosim::RecoverStateFolder((dir / "s").string());
      krosim::LoadStateFiles((dir / "s").string());
    }) << "kill at " << at;
  }
  EXPECT_GT(killed, kRuns / 2);
  CliRun last = Krosim(args, dir.string());
  EXPECT_EQ(last.exitCode, 0) << last.err;
  EXPECT_TRUE(Leftovers(dir).empty()) << testing::PrintToString(Leftovers(dir));
  fs::remove_all(dir);
}

TEST(StateFolder, DamagedStateStopsWithExitTwoNamingTheFileUnlessReset) {
  const fs::path dir = FreshDir("damage");
  const fs::path clean = dir / "clean";
  ASSERT_EQ(Krosim({"boot", "--state", clean.string(), "--out", (dir / "o").string()}).exitCode, 0);
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> damage;
    const char* file;  // named in the message
  };
  const std::vector<Case> cases = {
      {"truncated RAM area", [](const fs::path& s) { fs::resize_file(s / "ram-40000000.bin", 4096); },
       "ram-40000000.bin"},
      {"flipped CMOS byte",
       [](const fs::path& s) {
         std::string t = ReadText(s / "cmos.json");
         t[t.size() / 2] ^= 1;
         WriteText(s / "cmos.json", t);
       },
       "cmos.json"},
      {"BMC state gone", [](const fs::path& s) { fs::remove(s / "bmc.json"); }, "bmc.json"},
      {"manifest gone", [](const fs::path& s) { fs::remove(s / "manifest.json"); }, "manifest.json"},
      {"manifest not JSON", [](const fs::path& s) { WriteText(s / "manifest.json", "{\"format\": 1, \"fi"); },
       "manifest.json"},
      {"manifest of another format", [](const fs::path& s) { WriteText(s / "manifest.json", "{\"format\": 9}"); },
       "manifest.json"},
      {"CMOS not JSON", [](const fs::path& s) { ReplaceStateFile(s, "cmos.json", "{\"lower\": "); }, "cmos.json:"},
      {"CMOS number past a double",
       [](const fs::path& s) { ReplaceStateFile(s, "cmos.json", "{\"lower\": 1" + std::string(400, '0') + "}"); },
       "cmos.json: not JSON: number overflow parsing"},
      {"CMOS bank short", [](const fs::path& s) { ReplaceStateFile(s, "cmos.json", "{\"lower\": \"00\"}"); },
       "cmos.json:"},
      {"RTC offset past any clock",
       [](const fs::path& s) {
         nlohmann::json cmos = nlohmann::json::parse(ReadText(s / "cmos.json"));
         cmos["rtc_offset_seconds"] = INT64_MAX;  // overflowed the first RTC read
         ReplaceStateFile(s, "cmos.json", cmos.dump());
       },
       "cmos.json: /rtc_offset_seconds: expected an integer of seconds"},
      {"variables of the wrong shape", [](const fs::path& s) { ReplaceStateFile(s, "variables.json", "{}"); },
       "variables.json"},
      {"state file is a FIFO",
       [](const fs::path& s) {
         fs::remove(s / "bmc.json");
         mkfifo((s / "bmc.json").c_str(), 0644);
       },
       "bmc.json"},
      {"state file links to /dev/zero",
       [](const fs::path& s) {
         fs::remove(s / "variables.json");
         fs::create_symlink("/dev/zero", s / "variables.json");
       },
       "variables.json"},
  };
  for (const Case& c : cases) {
    const fs::path s = dir / "s";
    fs::remove_all(s);
    fs::copy(clean, s, fs::copy_options::recursive);
    c.damage(s);
    const auto before = Listing(s);
    CliRun r = Krosim({"boot", "--state", s.string(), "--out", (dir / "o").string()});
    ExpectOneLineRefusal(r, (s / c.file).string(), c.label);
    EXPECT_EQ(r.err.find("cmos.jsonon"), std::string::npos) << r.err;
    EXPECT_EQ(LineCount(r.err), 1u) << c.label << "\n" << r.err;
    EXPECT_EQ(Listing(s), before) << c.label;
    if (&c == &cases.front() || &c == &cases.back()) {  // asking for a reset starts afresh
      CliRun reset = Krosim({"boot", "--state", s.string(), "--reset-state", "--out", (dir / "o").string()});
      EXPECT_EQ(reset.exitCode, 0) << c.label << "\n" << reset.err;
      EXPECT_EQ(Krosim({"boot", "--state", s.string(), "--out", (dir / "o").string()}).exitCode, 0) << c.label;
    }
  }
  fs::remove_all(dir);
}

TEST(StateFolder, ReadOnlyStateFileIsRefusedBeforeAnythingIsReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  const fs::path dir = FreshDir("readonly");
  const fs::path s = dir / "s";
  ASSERT_EQ(Krosim({"boot", "--state", s.string(), "--out", (dir / "o").string()}).exitCode, 0);
  fs::permissions(s / "cmos.json", fs::perms::owner_write, fs::perm_options::remove);
  const auto before = Listing(s);
  CliRun r = Krosim({"boot", "--state", s.string(), "--out", (dir / "o").string()});
  ExpectOneLineRefusal(r, (s / "cmos.json").string(), "read-only cmos.json");
  EXPECT_EQ(Listing(s), before);
  fs::permissions(s / "cmos.json", fs::perms::owner_write, fs::perm_options::add);
  fs::remove_all(dir);
}

TEST(StateFolder, SecondRunSaysWhoHoldsTheStateAndExitsTwo) {
  const fs::path dir = FreshDir("lock");
  const fs::path s = dir / "s";
  {
    krosim::StateLock held(s.string(), "lock test");
    CliRun r = Krosim({"boot", "--state", s.string(), "--out", (dir / "o").string()});
    ExpectOneLineRefusal(r, "in use by pid " + std::to_string(getpid()) + " (lock test) since ", "held state");
    EXPECT_FALSE(fs::exists(dir / "o"));
  }
  // Released: the next run proceeds and names itself in the lock file.
  CliRun r = Krosim({"boot", "--state", s.string(), "--out", (dir / "o").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(ReadText(s / ".krosim-lock").find("(krosim boot)"), std::string::npos);
  fs::remove_all(dir);
}

TEST(Inputs, OnlyRegularFilesWithinTheirLimitsAreRead) {
  const fs::path dir = FreshDir("inputs");
  mkfifo((dir / "fifo").c_str(), 0644);
  fs::create_directories(dir / "folder");
  {
    std::ofstream big(dir / "big.json");
    big.seekp(static_cast<std::streamoff>(krosim::kMaxDescriptionBytes) + 1);
    big << ' ';
  }
  WriteText(dir / "logo-fifo.json", "{\"logos\": {\"bios_logo_early.bmp\": \"" + (dir / "fifo").string() + "\"}}");
  WriteText(dir / "logo-dir.json", "{\"logos\": {\"bios_logo_early.bmp\": \"" + (dir / "folder").string() + "\"}}");
  WriteText(dir / "logo-empty.json", "{\"logos\": {\"bios_logo_early.bmp\": \"\"}}");
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {{"boot", "--machine", "/dev/zero"}, "/dev/zero: not a regular file"},
      {{"boot", "--machine", (dir / "fifo").string()}, "not a regular file"},
      {{"boot", "--machine", (dir / "folder").string()}, "not a regular file"},
      {{"boot", "--machine", (dir / "big.json").string()}, "more than the limit"},
      {{"boot", "--machine", (dir / "logo-fifo.json").string()}, "/logos/bios_logo_early.bmp"},
      {{"boot", "--machine", (dir / "logo-dir.json").string()}, "/logos/bios_logo_early.bmp"},
      {{"boot", "--machine", (dir / "logo-empty.json").string()}, "/logos/bios_logo_early.bmp"},
      {{"agent", "--keys", "@/dev/zero"}, "not a regular file"},
      {{"agent", "--keys", "@" + (dir / "fifo").string()}, "not a regular file"},
  };
  for (const Case& c : cases) {
    CliRun r = Krosim(c.args, dir.string());
    ExpectOneLineRefusal(r, c.mentions, c.args[0] + " " + c.args[1] + " " + c.args[2]);
  }
  fs::remove_all(dir);
}

// SIGTERM as soon as the agent runs (before its console exists) still ends
// the session cleanly with the state saved; an application the session
// ended is reported as started, without a status it never returned.
TEST(Agent, EarlySigtermSavesTheStateAndTheSummaryTellsTheTruth) {
  const fs::path dir = FreshDir("agent-term");
  // The signal goes out the moment the process catches SIGTERM at all
  // (/proc/<pid>/status SigCgt), i.e. before the machine is built.
  bool sent = false;
  CliRun r = Krosim({"agent", "--image", "ConsoleProbe", "--port", "0", "--state", "s", "--out", "o"},
                    dir.string(), -1, [&](pid_t pid, const std::string&) {
                      if (sent) return;
                      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
                      std::string line;
                      while (std::getline(status, line)) {
                        if (line.rfind("SigCgt:", 0) != 0) continue;
                        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
                        if (caught & (1ull << (SIGTERM - 1))) {
                          kill(pid, SIGTERM);
                          sent = true;
                        }
                      }
                    });
  ASSERT_TRUE(sent);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "s" / "manifest.json"));
  nlohmann::json summary = nlohmann::json::parse(ReadText(dir / "o" / "summary.json"));
  const nlohmann::json& app = summary["application"];
  EXPECT_EQ(app["name"], "ConsoleProbe");
  if (app["end"] == "session-end") {
    EXPECT_TRUE(app["started"].get<bool>());
    EXPECT_FALSE(app.contains("status")) << app.dump();
  }
  EXPECT_EQ(summary.dump().find("Not started"), std::string::npos) << summary.dump(1);
  fs::remove_all(dir);
}

}  // namespace
