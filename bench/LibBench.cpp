// In-process figures of the firmware's data paths against their usual
// peers, on the same input, measured in turns (ours, theirs, ours, ...)
// so the machine's drift hits both alike. Times are the thread's CPU time.
// Each row prints the median of each side and the ratio of speeds (ours /
// peer: above 1 is faster).
//
//   kro-bench-lib gzip LOG        hub gzip vs zlib compress2 level 9
//   kro-bench-lib efi LOG         UEFI compression/decompression vs zlib 9
//   kro-bench-lib json            agent JSON reader vs cJSON (1 KiB, 64 KiB, 8 MiB)
//   kro-bench-lib crc             CRC-32 (channel frames) vs zlib crc32, 64 MiB
//   kro-bench-lib gzip-file IN OUT   hub gzip of IN into OUT (for whole-process runs)
//
// The firmware code runs on the same stand-in services the fuzz harnesses
// use (boot services over malloc); nothing of it is replaced.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <zlib.h>

#include <Library/BaseLib.h>
#include <Library/KroEfiCompressLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/OrvikJsonLib.h>

#include <OrvikConsole.h>

#include "FuzzPlatform.h"
#include "PlatformHubInternal.h"

// The agent's console as it stands by default: log level "None", so the
// JSON reader's trace messages are dropped where the agent drops them.
UINTN gOrvikLogLevel = ORVIK_LOG_LEVEL_NONE;
VOID EFIAPI OrvikLog(IN UINTN Class, IN CONST CHAR8 *Format, ...) {
  (void)Class;  // below the level: nothing printed
}
VOID EFIAPI OrvikConsolePrint(IN CONST CHAR16 *Format, ...) {}

namespace {

int gRounds = 7;

// CPU time of this thread: the work done, whatever else the machine runs
// meanwhile (a loaded machine stretches wall time, not this).
double ThreadCpu() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double Seconds(const std::function<void()> &f) {
  double t0 = ThreadCpu();
  f();
  return ThreadCpu() - t0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs ours and theirs in turns; prints the medians and the speed ratio.
void Row(const std::string &what, double megabytes, const std::function<void()> &ours,
         const std::function<void()> &theirs, const std::string &extra = "") {
  ours();
  theirs();  // warm-up
  std::vector<double> a, b;
  for (int i = 0; i < gRounds; ++i) {
    a.push_back(Seconds(ours));
    b.push_back(Seconds(theirs));
  }
  double ma = Median(a), mb = Median(b);
  if (megabytes > 0) {
    std::printf("%-44s %10.1f MB/s %10.1f MB/s %7.2fx %s\n", what.c_str(), megabytes / ma, megabytes / mb, mb / ma,
                extra.c_str());
  } else {
    std::printf("%-44s %10.3f ms   %10.3f ms   %7.2fx %s\n", what.c_str(), ma * 1e3, mb * 1e3, mb / ma, extra.c_str());
  }
  std::fflush(stdout);
}

std::vector<uint8_t> ReadFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kro-bench-lib: cannot read %s\n", path);
    std::exit(2);
  }
  // One read of the whole file, as gzip reads it in large blocks (an
  // iterator copy a byte at a time cost the whole-process row 60 ms).
  in.seekg(0, std::ios::end);
  std::vector<uint8_t> data(static_cast<size_t>(in.tellg()));
  in.seekg(0, std::ios::beg);
  if (!in.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size()))) {
    std::fprintf(stderr, "kro-bench-lib: cannot read %s\n", path);
    std::exit(2);
  }
  return data;
}

PLATFORM_HUB_SERVICES &Hub() {
  static PLATFORM_HUB_DATA *hub = [] {
    auto *d = static_cast<PLATFORM_HUB_DATA *>(std::calloc(1, sizeof(PLATFORM_HUB_DATA)));
    PlatformHubInitServices(d);
    return d;
  }();
  return hub->Services;
}

std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t> &in) {
  uLongf size = compressBound(in.size());
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, in.data(), in.size(), 9) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

void BenchGzip(const char *path) {
  std::vector<uint8_t> log = ReadFile(path);
  CHAR8 name[] = "bios_debug.txt";
  UINTN hubSize = 0;
  size_t zlibSize = 0;
  auto ours = [&] {
    VOID *out = nullptr;
    if (Hub().GzipCompress(name, log.data(), log.size(), &out, &hubSize) != EFI_SUCCESS) std::abort();
    FreePool(out);
  };
  auto theirs = [&] { zlibSize = ZlibCompress(log).size(); };
  char extra[96];
  ours();
  theirs();
  std::snprintf(extra, sizeof extra, "size %zu vs %zu (%.3fx)", (size_t)hubSize, zlibSize,
                (double)hubSize / (double)zlibSize);
  Row("hub gzip vs zlib compress2 -9", log.size() / 1e6, ours, theirs, extra);
}

void BenchEfi(const char *path) {
  std::vector<uint8_t> log = ReadFile(path);
  std::vector<uint8_t> packed(log.size() + log.size() / 8 + 4096);
  UINT64 packedSize = 0;
  auto compress = [&] {
    packedSize = packed.size();
    if (KroEfiCompress(log.data(), log.size(), packed.data(), &packedSize) != EFI_SUCCESS) std::abort();
  };
  std::vector<uint8_t> zipped;
  auto zlibCompress = [&] { zipped = ZlibCompress(log); };
  compress();
  zlibCompress();
  char extra[96];
  std::snprintf(extra, sizeof extra, "size %llu vs %zu (%.3fx)", (unsigned long long)packedSize, zipped.size(),
                (double)packedSize / (double)zipped.size());
  Row("UEFI compress vs zlib compress2 -9", log.size() / 1e6, compress, zlibCompress, extra);

  UINT32 dstSize = 0, scratchSize = 0;
  if (KroEfiDecompressGetInfo(packed.data(), (UINT32)packedSize, &dstSize, &scratchSize) != EFI_SUCCESS) std::abort();
  std::vector<uint8_t> dst(dstSize), scratch(scratchSize), back(log.size());
  auto decompress = [&] {
    if (KroEfiDecompress(packed.data(), (UINT32)packedSize, dst.data(), dstSize, scratch.data(), scratchSize) !=
        EFI_SUCCESS) {
      std::abort();
    }
  };
  auto zlibDecompress = [&] {
    uLongf size = back.size();
    if (uncompress(back.data(), &size, zipped.data(), zipped.size()) != Z_OK) std::abort();
  };
  Row("UEFI decompress vs zlib uncompress", log.size() / 1e6, decompress, zlibDecompress);
}

// A request body of about `size` bytes: an object with a method and an
// array of records, as a client that sends a batch would.
std::string JsonBody(size_t size) {
  std::string s = "{\"method\":\"set_variable\",\"params\":[";
  for (int i = 0; s.size() < size; ++i) {
    if (i) s += ",";
    char rec[160];
    std::snprintf(rec, sizeof rec,
                  "{\"name\":\"Var%05d\",\"guid\":\"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\",\"size\":%d,"
                  "\"attr\":7,\"hex\":true,\"data\":\"00FF10ab\"}",
                  i, i * 4);
    s += rec;
  }
  return s + "]}";
}

void BenchJson() {
  for (size_t size : {size_t(1024), size_t(64 * 1024), size_t(8 * 1024 * 1024)}) {
    std::string body = JsonBody(size);
    auto ours = [&] {
      JSON_NODE *root = JsonDocCreate();
      if (root == nullptr || JsonParse(root, body.c_str()) != EFI_SUCCESS) std::abort();
      JsonFree(root);
    };
    auto theirs = [&] {
      cJSON *doc = cJSON_Parse(body.c_str());
      if (doc == nullptr) std::abort();
      cJSON_Delete(doc);
    };
    // Small bodies: many parses per timed run, so the clock sees them.
    int repeat = std::max<int>(1, (int)(4 * 1024 * 1024 / body.size()));
    char what[64];
    std::snprintf(what, sizeof what, "JSON reader vs cJSON, %zu KiB body", size / 1024);
    Row(what, (double)body.size() * repeat / 1e6,
        [&] { for (int i = 0; i < repeat; ++i) ours(); },
        [&] { for (int i = 0; i < repeat; ++i) theirs(); });
  }
}

void BenchCrc() {
  std::vector<uint8_t> data(64u << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 2654435761u >> 13);
  volatile UINT32 sink = 0;
  auto ours = [&] { sink = CalculateCrc32(data.data(), data.size()); };
  auto theirs = [&] { sink = (UINT32)crc32(0, data.data(), (uInt)data.size()); };
  ours();
  UINT32 a = sink;
  theirs();
  if (a != sink) {
    std::fprintf(stderr, "kro-bench-lib: CRC-32 differs from zlib's\n");
    std::exit(1);
  }
  Row("CRC-32 vs zlib crc32, 64 MiB", data.size() / 1e6, ours, theirs);
}

int GzipFile(const char *in, const char *outPath) {
  std::vector<uint8_t> data = ReadFile(in);
  CHAR8 name[] = "bios_debug.txt";
  VOID *out = nullptr;
  UINTN size = 0;
  if (Hub().GzipCompress(name, data.data(), data.size(), &out, &size) != EFI_SUCCESS) return 1;
  std::FILE *f = std::fopen(outPath, "wb");
  if (f == nullptr || std::fwrite(out, 1, size, f) != size || std::fclose(f) != 0) return 1;
  FreePool(out);
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: kro-bench-lib gzip LOG | efi LOG | json | crc | gzip-file IN OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  if (const char *r = std::getenv("KRO_BENCH_ROUNDS")) gRounds = std::max(1, std::atoi(r));
  kfuzz::Reset();
  std::string what = argv[1];
  if (what == "gzip" && argc == 3) {
    BenchGzip(argv[2]);
  } else if (what == "efi" && argc == 3) {
    BenchEfi(argv[2]);
  } else if (what == "json") {
    BenchJson();
  } else if (what == "crc") {
    BenchCrc();
  } else if (what == "gzip-file" && argc == 4) {
    return GzipFile(argv[2], argv[3]);
  } else {
    return Usage();
  }
  return 0;
}
