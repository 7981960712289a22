// The hub's gzip operations, called by a test image (HubGzipProbe) in a
// booted machine. Streams made by the hub are decoded by Python's gzip
// module and by gzip(1); streams made by Python, some of them damaged on
// purpose, are decoded by the hub.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <PlatformHub.h>

#include "Boot/BootRunner.h"
#include "Core/VariableStore.h"
#include "Machine/Machine.h"

namespace fs = std::filesystem;
using krosim::BootRunner;
using krosim::Machine;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace {

const EFI_GUID kProbeGuid = {0x5c1e0f3a, 0x2b7d, 0x4e61, {0x9a, 0x04, 0x3d, 0x8e, 0x71, 0xc2, 0x5b, 0x19}};
const char* kProbeGuidText = "5C1E0F3A-2B7D-4E61-9A04-3D8E71C25B19";

// Case flags of the probe (see HubGzipProbe.cpp).
enum : uint8_t { kNullSrc = 1, kZeroLength = 2, kNullOut = 4, kNullOutLen = 8, kNullName = 16 };
enum : uint8_t { kCompress = 0, kDecompress = 1 };
constexpr size_t kMaxKept = 60000;

struct ProbeCase {
  std::string label;
  uint8_t op;
  Bytes input;
  std::string name;     // compress: the file name
  uint32_t outMax = 0;  // decompress
  uint8_t flags = 0;
};

struct ProbeResult {
  EFI_STATUS status = EFI_NOT_STARTED;
  uint64_t outLen = 0;
  uint32_t crc = 0;
  Bytes out;        // empty when longer than kMaxKept
  std::string log;  // debug log lines of this case
};

// ---- peers -------------------------------------------------------------

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("kro-gzip-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path File(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs `command` (a shell line reading $IN and writing $OUT) on input and
// returns what it wrote; the exit status goes to *exitCode.
Bytes RunPeer(const std::string& command, const Bytes& input, int* exitCode = nullptr) {
  static TempDir dir;
  fs::path in = dir.File("in"), out = dir.File("out");
  WriteFile(in, input);
  fs::remove(out);
  std::string line = "IN='" + in.string() + "' OUT='" + out.string() + "'; " + command + " 2>/dev/null";
  int rc = std::system(line.c_str());
  if (exitCode != nullptr) *exitCode = rc;
  return fs::exists(out) ? ReadFile(out) : Bytes{};
}

Bytes PyGunzip(const Bytes& stream, int* rc) {
  return RunPeer("python3 -c 'import gzip,sys; open(sys.argv[2],\"wb\").write(gzip.decompress(open(sys.argv[1],\"rb\").read()))' \"$IN\" \"$OUT\"",
                 stream, rc);
}

Bytes ShellGunzip(const Bytes& stream, int* rc) { return RunPeer("gzip -dc < \"$IN\" > \"$OUT\"", stream, rc); }

// The stored name as gzip(1) lists it.
std::string ShellStoredName(const Bytes& stream) {
  Bytes listing = RunPeer("gzip -lN < \"$IN\" | tail -1 | awk '{print $NF}' > \"$OUT\"", stream);
  std::string text(listing.begin(), listing.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A gzip stream made by Python (FNAME when name is not empty, MTIME 0).
Bytes PyGzip(const Bytes& data, const std::string& name) {
  return RunPeer("python3 -c 'import gzip,io,sys\nb=io.BytesIO()\nwith gzip.GzipFile(filename=sys.argv[3],mode=\"wb\",fileobj=b,mtime=0) as f: f.write(open(sys.argv[1],\"rb\").read())\nopen(sys.argv[2],\"wb\").write(b.getvalue())' \"$IN\" \"$OUT\" '" +
                     name + "'",
                 data);
}

// Raw DEFLATE by Python's zlib with the best-compression parameters.
Bytes PyRawDeflate(const Bytes& data) {
  return RunPeer("python3 -c 'import zlib,sys\nc=zlib.compressobj(9,zlib.DEFLATED,-15,8,zlib.Z_DEFAULT_STRATEGY)\nd=open(sys.argv[1],\"rb\").read()\nopen(sys.argv[2],\"wb\").write(c.compress(d)+c.flush())' \"$IN\" \"$OUT\"",
                 data);
}

std::string PyZlibVersion() {
  Bytes v = RunPeer("python3 -c 'import zlib,sys; open(sys.argv[2],\"w\").write(zlib.ZLIB_RUNTIME_VERSION)' \"$IN\" \"$OUT\"", {});
  return std::string(v.begin(), v.end());
}

// ---- inputs ------------------------------------------------------------

Bytes Text(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "[" + std::to_string(line * 37 % 1000) + "] PciBus: device " + std::to_string(line % 256) +
            " bar " + std::to_string(line % 6) + " assigned\n";
  }
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

uint32_t Crc(const Bytes& data) { return static_cast<uint32_t>(crc32(0, data.data(), data.size())); }

uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// ---- the booted machine ------------------------------------------------

std::vector<ProbeResult> RunCases(const std::vector<ProbeCase>& cases) {
  json desc = Machine::DefaultDescription();
  for (size_t i = 0; i < cases.size(); ++i) {
    const ProbeCase& c = cases[i];
    Bytes var(38, 0);
    var[0] = c.op;
    var[1] = c.flags;
    for (int k = 0; k < 4; ++k) var[2 + k] = static_cast<uint8_t>(c.outMax >> (8 * k));
    EXPECT_LT(c.name.size(), 32u) << c.label;
    std::copy(c.name.begin(), c.name.end(), var.begin() + 6);
    var.insert(var.end(), c.input.begin(), c.input.end());
    desc["variables"].push_back({{"name", "GzipCase" + std::to_string(i)},
                                 {"guid", kProbeGuidText},
                                 {"attributes", 3},
                                 {"data", krosim::ToHex(var.data(), var.size())}});
  }
  desc["boot_script"] = json::array({{{"step", "image"}, {"name", "PlatformHub"}},
                                     {{"step", "image"}, {"name", "HubGzipProbe"}},
                                     {{"step", "ready_to_boot"}},
                                     {{"step", "exit_boot_services"}}});
  auto machine = Machine::FromJson(desc, "gzip test machine");
  BootRunner runner(*machine, krosim::BootOptions{});
  krosim::RunResult run = runner.Run();
  const std::string& log = run.boots.back().debugLog;
  EXPECT_NE(log.find("HubGzipProbe: " + std::to_string(cases.size()) + " cases"), std::string::npos) << log;

  std::vector<ProbeResult> results(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    ProbeResult& r = results[i];
    const krosim::Variable* v = machine->Variables().Find(u"GzipResult" + [&] {
      std::string n = std::to_string(i);
      return std::u16string(n.begin(), n.end());
    }(), kProbeGuid);
    if (v == nullptr || v->data.size() < 20) {
      ADD_FAILURE() << cases[i].label << ": no result";
      continue;
    }
    std::memcpy(&r.status, v->data.data(), 8);
    std::memcpy(&r.outLen, v->data.data() + 8, 8);
    std::memcpy(&r.crc, v->data.data() + 16, 4);
    r.out.assign(v->data.begin() + 20, v->data.end());
    std::string begin = "HubGzipProbe: case " + std::to_string(i) + "\n";
    std::string end = "HubGzipProbe: case " + std::to_string(i) + " ";
    size_t from = log.find(begin), to = log.find(end, from == std::string::npos ? 0 : from);
    if (from != std::string::npos && to != std::string::npos) r.log = log.substr(from, to - from);
  }
  return results;
}

std::string CodeLine(const char* op, int code) {
  return std::string("gzip ") + op + " file " + std::to_string(code) + "\n";
}

// ---- compression ---------------------------------------------------------

TEST(HubGzip, CompressedStreamsDecodeWithPeersAndCarryTheName) {
  struct Input {
    const char* label;
    Bytes data;
    std::string name;
  };
  std::vector<Input> inputs = {
      {"log text", Text(48 * 1024), "push_PciTree.json"},
      {"random bytes", Random(40000, 7), "bios_debug.txt"},
      {"one byte", Bytes{0x5A}, "x"},
      {"empty name", Text(300), ""},
  };
  std::vector<ProbeCase> cases;
  for (const auto& in : inputs) cases.push_back({in.label, kCompress, in.data, in.name});
  std::vector<ProbeResult> results = RunCases(cases);

  bool sameZlib = PyZlibVersion() == zlibVersion();
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Input& in = inputs[i];
    const ProbeResult& r = results[i];
    SCOPED_TRACE(in.label);
    ASSERT_EQ(r.status, EFI_SUCCESS) << r.log;
    ASSERT_EQ(r.out.size(), r.outLen);
    ASSERT_LE(r.outLen, in.data.size() + 1024);
    const Bytes& gz = r.out;

    // Fixed header: ID, CM 8, FNAME, MTIME 0x5B80CD69, XFL 2, OS 0x0B, name.
    const Bytes head = {0x1F, 0x8B, 0x08, 0x08, 0x69, 0xCD, 0x80, 0x5B, 0x02, 0x0B};
    ASSERT_GE(gz.size(), head.size() + in.name.size() + 1 + 8);
    EXPECT_EQ(Bytes(gz.begin(), gz.begin() + 10), head);
    EXPECT_EQ(std::string(gz.begin() + 10, gz.begin() + 10 + in.name.size()), in.name);
    EXPECT_EQ(gz[10 + in.name.size()], 0);
    EXPECT_EQ(Le32(gz, gz.size() - 8), Crc(in.data));
    EXPECT_EQ(Le32(gz, gz.size() - 4), in.data.size());

    int rc = -1;
    EXPECT_EQ(PyGunzip(gz, &rc), in.data);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ShellGunzip(gz, &rc), in.data);
    EXPECT_EQ(rc, 0);
    if (!in.name.empty()) EXPECT_EQ(ShellStoredName(gz), in.name);

    // The DEFLATE body is what zlib's best compression makes (level 9,
    // memory level 8, good 32 / lazy 258 / nice 258 / chain 4096 are
    // zlib's own level-9 parameters), when Python runs the same zlib.
    if (sameZlib) {
      Bytes body(gz.begin() + 10 + in.name.size() + 1, gz.end() - 8);
      EXPECT_EQ(body, PyRawDeflate(in.data));
    }
  }
}

// ---- decompression -------------------------------------------------------

struct Expect {
  EFI_STATUS status;
  int code = 0;  // logged engine code, 0 = no log line
  Bytes data = {};  // expected output (success)
};

TEST(HubGzip, DecompressionTable) {
  const Bytes text = Text(20000);
  const Bytes named = PyGzip(text, "push_lastlog1.data");
  const Bytes bare = PyGzip(text, "");  // no FNAME
  ASSERT_GT(named.size(), 30u);
  ASSERT_EQ(bare[3], 0);
  const size_t nameEnd = 10 + std::string("push_lastlog1.data").size() + 1;

  auto withFlag = [&](uint8_t flag) {
    Bytes b = named;
    b[3] |= flag;
    return b;
  };
  auto patched = [&](size_t at, uint8_t value) {
    Bytes b = named;
    b[at] = value;
    return b;
  };
  auto cut = [&](const Bytes& b, size_t size) { return Bytes(b.begin(), b.begin() + size); };
  Bytes badCrc = named;
  badCrc[named.size() - 8] ^= 0x01;
  Bytes badSize = named;
  badSize[named.size() - 4] ^= 0x01;
  Bytes badData = named;
  badData[nameEnd] = 0xFF;  // BTYPE 3 does not exist
  Bytes trailing = named;
  trailing.insert(trailing.end(), {0xDE, 0xAD});

  // Output far beyond 4 x the input and beyond 1 MiB: only the retry with
  // the reported length can hold it.
  Bytes big;
  const Bytes block = Text(30000);  // repeats inside the 32 KiB window
  while (big.size() < 3 * 1024 * 1024) big.insert(big.end(), block.begin(), block.end());
  big.resize(3 * 1024 * 1024 + 17);
  Bytes bigGz = PyGzip(big, "big.txt");
  ASSERT_LT(bigGz.size() * 4, big.size());
  Bytes bigBadCrc = bigGz;
  bigBadCrc[bigGz.size() - 8] ^= 0x80;

  struct Row {
    const char* label;
    Bytes input;
    uint32_t outMax;
    Expect expect;
  };
  std::vector<Row> rows = {
      {"named stream", named, 0, {EFI_SUCCESS, 0, text}},
      {"stream without name", bare, 0, {EFI_SUCCESS, 0, text}},
      {"bytes after the trailer", trailing, 0, {EFI_SUCCESS, 0, text}},
      {"FTEXT is harmless", withFlag(0x01), 0, {EFI_SUCCESS, 0, text}},
      {"FHCRC", withFlag(0x02), 0, {EFI_PROTOCOL_ERROR, 5}},
      {"FEXTRA", withFlag(0x04), 0, {EFI_PROTOCOL_ERROR, 5}},
      {"FCOMMENT", withFlag(0x10), 0, {EFI_PROTOCOL_ERROR, 5}},
      {"flag bit 5", withFlag(0x20), 0, {EFI_PROTOCOL_ERROR, 5}},
      {"wrong ID1", patched(0, 0x1E), 0, {EFI_PROTOCOL_ERROR, 4}},
      {"wrong ID2", patched(1, 0x8C), 0, {EFI_PROTOCOL_ERROR, 4}},
      {"method 7", patched(2, 0x07), 0, {EFI_PROTOCOL_ERROR, 4}},
      {"plain text", Bytes{'h', 'e', 'l', 'l', 'o'}, 0, {EFI_PROTOCOL_ERROR, 4}},
      {"header cut at 9 bytes", cut(named, 9), 0, {EFI_PROTOCOL_ERROR, 8}},
      {"name without its NUL", cut(named, nameEnd - 1), 0, {EFI_PROTOCOL_ERROR, 8}},
      {"data cut in half", cut(named, named.size() / 2), 0, {EFI_PROTOCOL_ERROR, 8}},
      {"trailer cut", cut(named, named.size() - 3), 0, {EFI_PROTOCOL_ERROR, 8}},
      {"CRC mismatch", badCrc, 0, {EFI_PROTOCOL_ERROR, 7}},
      {"ISIZE mismatch", badSize, 0, {EFI_PROTOCOL_ERROR, 10}},
      {"corrupt DEFLATE data", badData, 0, {EFI_PROTOCOL_ERROR, 3}},
      {"large output, default OutMax", bigGz, 0, {EFI_SUCCESS, 0, big}},
      {"large output, OutMax too small", bigGz, 2 * 1024 * 1024, {EFI_SUCCESS, 0, big}},
      {"large output with bad CRC is not retried", bigBadCrc, 0, {EFI_PROTOCOL_ERROR, 7}},
  };

  std::vector<ProbeCase> cases;
  for (const auto& row : rows) cases.push_back({row.label, kDecompress, row.input, "", row.outMax});
  std::vector<ProbeResult> results = RunCases(cases);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const ProbeResult& r = results[i];
    SCOPED_TRACE(row.label);
    EXPECT_EQ(r.status, row.expect.status) << r.log;
    if (row.expect.code != 0) {
      EXPECT_NE(r.log.find(CodeLine("decompress", row.expect.code)), std::string::npos) << r.log;
    } else {
      EXPECT_EQ(r.log.find("gzip decompress file"), std::string::npos) << r.log;
    }
    if (row.expect.status == EFI_SUCCESS) {
      EXPECT_EQ(r.outLen, row.expect.data.size());
      EXPECT_EQ(r.crc, Crc(row.expect.data));
      if (row.expect.data.size() <= kMaxKept) EXPECT_EQ(r.out, row.expect.data);
    }
  }
}

TEST(HubGzip, InvalidParametersAreRefusedWithoutWork) {
  const Bytes text = Text(1000);
  const Bytes gz = PyGzip(text, "a.txt");
  std::vector<ProbeCase> cases = {
      {"compress: NULL name", kCompress, text, "a", 0, kNullName},
      {"compress: NULL source", kCompress, text, "a", 0, kNullSrc},
      {"compress: zero length", kCompress, text, "a", 0, kZeroLength},
      {"compress: NULL Out", kCompress, text, "a", 0, kNullOut},
      {"compress: NULL OutLen", kCompress, text, "a", 0, kNullOutLen},
      {"decompress: NULL source", kDecompress, gz, "", 0, kNullSrc},
      {"decompress: zero length", kDecompress, gz, "", 0, kZeroLength},
      {"decompress: NULL Out", kDecompress, gz, "", 0, kNullOut},
      {"decompress: NULL OutLen", kDecompress, gz, "", 0, kNullOutLen},
      {"decompress: OutMax below the input size", kDecompress, gz, "", static_cast<uint32_t>(gz.size() - 1)},
  };
  std::vector<ProbeResult> results = RunCases(cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(results[i].status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(results[i].log.find("gzip "), std::string::npos) << results[i].log;
  }

  // The boundary: OutMax equal to the input size is accepted (the buffer is
  // at least 1 MiB anyway).
  std::vector<ProbeResult> ok =
      RunCases({{"OutMax = input size", kDecompress, gz, "", static_cast<uint32_t>(gz.size())}});
  EXPECT_EQ(ok[0].status, EFI_SUCCESS);
  EXPECT_EQ(ok[0].out, text);
}

}  // namespace
