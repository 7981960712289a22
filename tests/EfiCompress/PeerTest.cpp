// Peer checks: UEFIExtract (uefitool-cli) unpacks our stream from a
// firmware volume and names its algorithm; the ratio against gzip -9.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "EfiCompressTestUtil.h"

using namespace efitest;
namespace fs = std::filesystem;

namespace {

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
void Put24(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 3; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
void PutGuid(Bytes& b, size_t at, uint32_t d1, uint16_t d2, uint16_t d3, const uint8_t (&d4)[8]) {
  Put32(b, at, d1);
  Put16(b, at + 4, d2);
  Put16(b, at + 6, d3);
  for (int i = 0; i < 8; ++i) b[at + 8 + i] = d4[i];
}

// A firmware volume (FFS2, erase polarity 1) holding one freeform file with
// one compression section (standard compression) around Stream, whose
// original data is a raw section.
Bytes BuildFv(const Bytes& stream, uint32_t uncompressedLength) {
  // Compression section: common header, UncompressedLength, CompressionType.
  Bytes section(9 + stream.size());
  Put24(section, 0, static_cast<uint32_t>(section.size()));
  section[3] = 0x01;  // EFI_SECTION_COMPRESSION
  Put32(section, 4, uncompressedLength);
  section[8] = 0x01;  // EFI_STANDARD_COMPRESSION
  std::copy(stream.begin(), stream.end(), section.begin() + 9);

  // FFS file header.
  Bytes file(24 + section.size());
  static const uint8_t kName[8] = {0x9E, 0x21, 0xFD, 0x93, 0x9C, 0x72, 0x4C, 0x15};
  PutGuid(file, 0, 0x6A0F5E3B, 0x1C2D, 0x4E8F, kName);
  file[18] = 0x02;  // EFI_FV_FILETYPE_FREEFORM
  file[19] = 0x00;  // attributes: no data checksum
  Put24(file, 20, static_cast<uint32_t>(file.size()));
  file[23] = 0x00;
  uint8_t sum = 0;
  for (int i = 0; i < 24; ++i) sum += file[i];
  file[16] = static_cast<uint8_t>(0x100 - sum);
  file[17] = 0xAA;
  file[23] = 0xF8;  // header construction, header valid, data valid (inverted)
  std::copy(section.begin(), section.end(), file.begin() + 24);

  // Volume: header with a block map of 4 KiB blocks, then the file, 0xFF fill.
  const size_t headerLength = 0x48;
  size_t total = (headerLength + file.size() + 0xFFF) & ~size_t(0xFFF);
  Bytes fv(total, 0xFF);
  std::fill(fv.begin(), fv.begin() + headerLength, 0);
  static const uint8_t kFfs2[8] = {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
  PutGuid(fv, 16, 0x8C8CE578, 0x8A3D, 0x4F1C, kFfs2);
  Put32(fv, 32, static_cast<uint32_t>(total));
  Put32(fv, 36, 0);
  fv[40] = '_'; fv[41] = 'F'; fv[42] = 'V'; fv[43] = 'H';
  Put32(fv, 44, 0x0004FEFF);  // attributes with erase polarity 1
  Put16(fv, 48, headerLength);
  Put16(fv, 50, 0);           // checksum, below
  Put16(fv, 52, 0);           // no extended header
  fv[54] = 0;
  fv[55] = 2;                 // revision
  Put32(fv, 56, static_cast<uint32_t>(total / 0x1000));
  Put32(fv, 60, 0x1000);
  Put32(fv, 64, 0);
  Put32(fv, 68, 0);
  uint16_t wsum = 0;
  for (size_t i = 0; i < headerLength; i += 2) wsum += fv[i] | fv[i + 1] << 8;
  Put16(fv, 50, static_cast<uint16_t>(0x10000 - wsum));
  std::copy(file.begin(), file.end(), fv.begin() + headerLength);
  return fv;
}

Bytes RawSection(const Bytes& payload) {
  Bytes s(4 + payload.size());
  Put24(s, 0, static_cast<uint32_t>(s.size()));
  s[3] = 0x19;  // EFI_SECTION_RAW
  std::copy(payload.begin(), payload.end(), s.begin() + 4);
  return s;
}

Bytes ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string ReadText(const fs::path& p) {
  Bytes b = ReadFile(p);
  return std::string(b.begin(), b.end());
}

}  // namespace

namespace {

// A fresh scratch folder per test, removed afterwards.
class EfiCompressPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("kro-efi-compress-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const Bytes& data) {
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  int Run(const std::string& command) {
    std::string cmd = "cd '" + dir_.string() + "' && " + command + " > tool.log 2>&1";
    return std::system(cmd.c_str());
  }

  fs::path dir_;
};

bool HaveUefiExtract() { return std::system("command -v UEFIExtract > /dev/null 2>&1") == 0; }

}  // namespace

// UEFIExtract unpacks the compression section and the raw section inside it
// and reports the algorithm as EFI 1.1.
TEST_F(EfiCompressPeer, UefiExtractUnpacksOurStream) {
  ASSERT_TRUE(HaveUefiExtract()) << "UEFIExtract missing: install uefitool-cli (./x setup)";
  struct Case {
    const char* name;
    Bytes payload;
  };
  Case cases[] = {
      {"one byte", Bytes{0x42}},
      {"text 1 MiB", ToBytes(FirmwareLog(1 << 20, 11))},
      {"random 256 KiB", RandomBytes(256 << 10, 12)},
      {"zeros 64 KiB", Bytes(64 << 10, 0)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes raw = RawSection(c.payload);
    std::string fvName = "fv" + std::to_string(n++) + ".bin";
    Write(fvName, BuildFv(Compress(raw), static_cast<uint32_t>(raw.size())));
    Run("UEFIExtract " + fvName + " all");

    // The dump folder holds one numbered folder per tree item; find the raw
    // section below the compressed section.
    fs::path compressed, rawDir;
    for (auto& e : fs::recursive_directory_iterator(dir_ / (fvName + ".dump"))) {
      std::string leaf = e.path().filename().string();
      if (e.is_directory() && leaf.find("Compressed section") != std::string::npos) compressed = e.path();
      if (e.is_directory() && leaf.find("Raw section") != std::string::npos) rawDir = e.path();
    }
    ASSERT_FALSE(compressed.empty()) << ReadText(dir_ / "tool.log");
    ASSERT_FALSE(rawDir.empty()) << ReadText(compressed / "info.txt");
    EXPECT_EQ(rawDir.parent_path(), compressed);
    std::string info = ReadText(compressed / "info.txt");
    EXPECT_NE(info.find("Compression algorithm: EFI 1.1"), std::string::npos) << info;
    EXPECT_TRUE(ReadFile(rawDir / "body.bin") == c.payload);
  }
}

// On firmware-log text the stream is at most 1.15 times the size gzip -9
// makes of the same text.
TEST_F(EfiCompressPeer, RatioWithinFifteenPercentOfGzip9) {
  struct Case {
    const char* name;
    std::string text;
  };
  Case cases[] = {
      {"varied log 4 MiB", FirmwareLog(4 << 20, 21)},
      {"4 KiB loop 4 MiB", RepeatingLog(4 << 20, 4 << 10, 22)},
      {"6 KiB loop 4 MiB", RepeatingLog(4 << 20, 6 << 10, 23)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "log.txt.gz");
    Write("log.txt", ToBytes(c.text));
    ASSERT_EQ(Run("gzip -9 -n -k log.txt"), 0);
    size_t gzipSize = fs::file_size(dir_ / "log.txt.gz");
    size_t ours = Compress(ToBytes(c.text)).size();
    std::printf("%s: ours %zu, gzip -9 %zu (%.3f)\n", c.name, ours, gzipSize, double(ours) / gzipSize);
    EXPECT_LE(double(ours), 1.15 * double(gzipSize));
  }
}
