// The file store's start-up build over fake firmware volumes, a live
// debug-log area mapped at its physical address, a platform record with
// the hub's gzip service, and a push-file protocol.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include <KroDebugLog.h>

#include "OrvikLibsFakes.h"

using namespace orviktest;

namespace {

constexpr EFI_GUID kArchiveGuid = ORVIK_WEB_ARCHIVE_FILE_GUID;
constexpr size_t kAreaSize = 0x1000000 + 0x1000;

// Early-logo file by OEM code, as the product table lists it.
EFI_GUID LogoGuidFor(int oem) {
  auto g = [](uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4) {
    EFI_GUID guid = {d1, d2, d3, {}};
    std::copy(d4.begin(), d4.end(), guid.Data4);
    return guid;
  };
  if (oem <= 2) return g(0xB976FAA2, 0x6181, 0x41FA, {0xA9, 0xBC, 0x5A, 0xD5, 0x4B, 0x8E, 0x02, 0xF5});
  if (oem <= 30) return g(0x09104A1D, 0x7160, 0x418B, {0x85, 0xD8, 0xF5, 0xBC, 0xAB, 0x2F, 0x0C, 0x72});
  if (oem == 31) return g(0x7FA4CE46, 0xDD21, 0x43E3, {0xA4, 0xD3, 0xF6, 0xD9, 0xD2, 0xB4, 0x24, 0x02});
  if (oem == 32) return g(0x4561FD1B, 0x7C66, 0x4E4B, {0xAD, 0xD7, 0x95, 0x9C, 0xC1, 0x51, 0x8E, 0x8E});
  if (oem == 35) return g(0xD7F28F02, 0x2E31, 0x43F5, {0xB4, 0x88, 0x21, 0x37, 0xEA, 0x1D, 0xB5, 0xC7});
  if (oem == 37 || oem == 38) return g(0x8B32FD7F, 0xCE3B, 0x4537, {0x8D, 0x7D, 0x0B, 0x52, 0x0B, 0xF2, 0xB1, 0xEB});
  return g(0x713EEAE3, 0x9497, 0x4B4C, {0xBD, 0xAD, 0x20, 0x48, 0x7D, 0x35, 0xDA, 0xC5});
}

std::string OneFileTar(const std::string &name, const std::string &data) {
  std::string header(512, '\0');
  std::memcpy(header.data(), name.data(), name.size());
  char size[16];
  std::snprintf(size, sizeof size, "%011o", (unsigned)data.size());
  std::memcpy(header.data() + 124, size, 11);
  header[156] = '0';
  std::memcpy(header.data() + 257, "ustar\0" "00", 8);
  std::string out = header + data;
  out.append((512 - data.size() % 512) % 512 + 1024, '\0');
  return out;
}

Bytes ToBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Hub gzip service and push-file logo of the fakes.
EFI_STATUS mGzipStatus = EFI_SUCCESS;
std::string mGzipName;
size_t mGzipSource = 0;
EFI_STATUS EFIAPI FakeGzipCompress(IN CHAR8 *FileName, IN VOID *Src, IN UINTN SrcLen, OUT VOID **Out,
                                   OUT UINTN *OutLen) {
  mGzipName = FileName;
  mGzipSource = SrcLen;
  if (EFI_ERROR(mGzipStatus)) return mGzipStatus;
  *Out = AllocateCopyPool(4, "\x1f\x8b\x08\x00");
  *OutLen = 4;
  return EFI_SUCCESS;
}

int mGetLogoCalls = 0;
EFI_STATUS EFIAPI FakeGetLogo(IN UINTN Index, OUT UINT8 **Data, OUT UINTN *Size) {
  ++mGetLogoCalls;
  if (Index != 0) return EFI_INVALID_PARAMETER;
  *Data = static_cast<UINT8 *>(AllocateCopyPool(6, "BMlogo"));
  *Size = 6;
  return EFI_SUCCESS;
}

class FileStoreBuildTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    void *p = mmap(reinterpret_cast<void *>(KRO_DEBUG_LOG_LIVE_ADDRESS), kAreaSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    mArea = (p == reinterpret_cast<void *>(KRO_DEBUG_LOG_LIVE_ADDRESS)) ? static_cast<uint8_t *>(p) : nullptr;
  }
  static void TearDownTestSuite() {
    if (mArea != nullptr) munmap(mArea, kAreaSize);
    mArea = nullptr;
  }
  void SetUp() override {
    if (mArea == nullptr) GTEST_SKIP() << "cannot map the debug-log area at its physical address";
    ClearRecords();
    live_ = LiveAllocations();
    std::memset(mArea, 0, 0x1000);
    hub_.assign(sizeof(PLATFORM_HUB_DATA), 0);
    gOrvikHubData = reinterpret_cast<PLATFORM_HUB_DATA *>(hub_.data());
    gOrvikHubData->Services.GzipCompress = FakeGzipCompress;
    gOrvikHubData->OemFlag = 50;
    mGzipStatus = EFI_SUCCESS;
    mGzipName.clear();
    mGetLogoCalls = 0;
    transmit_ = {};
    transmit_.GetLogo = FakeGetLogo;
    UseFirmware(&firmware_);
  }
  void TearDown() override {
    if (mArea == nullptr) return;
    OrvikFileStoreFree();
    UseFirmware(nullptr);
    gOrvikHubData = nullptr;
    EXPECT_EQ(LiveAllocations(), live_) << "pool blocks leaked";
  }
  void SetLog(uint32_t signature, uint32_t length, const std::string &text = "") {
    auto *header = reinterpret_cast<DEBUG_LOG_HEADER *>(mArea);
    header->Signature = signature;
    header->Length = length;
    std::memcpy(mArea + sizeof(DEBUG_LOG_HEADER), text.data(), text.size());
  }
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (UINTN i = 0; i < gOrvikFileCount; ++i) names.push_back(gOrvikFileList[i].Name);
    return names;
  }
  static std::string Content(const ORVIK_FILE_ENTRY *entry) {
    return std::string(reinterpret_cast<const char *>(entry->Data), entry->Size);
  }

  static uint8_t *mArea;
  std::vector<uint8_t> hub_;
  FakeFirmware firmware_;
  VGA_TRANSMIT_PROTOCOL transmit_;
  int live_ = 0;
};
uint8_t *FileStoreBuildTest::mArea = nullptr;

TEST_F(FileStoreBuildTest, EverySourceInOrder) {
  const std::string page = "<html>agent</html>";
  const std::string logo = "BM-early-logo-33";
  firmware_.Volumes.resize(2);
  firmware_.Volumes[0].RawSections.push_back({LogoGuidFor(33), ToBytes(logo)});
  firmware_.Volumes[1].RawSections.push_back({kArchiveGuid, ToBytes(OneFileTar("./index.html", page))});
  SetLog(KRO_DEBUG_LOG_SIGNATURE_RECORDING, 9, "hello log");
  static char index[] = "{\"index\":1}";
  static char indexSd[] = "{\"sd\":2}";
  gOrvikHubData->IndexJsonData = index;
  gOrvikHubData->IndexJsonLen = sizeof index - 1;
  gOrvikHubData->AttrJsonLen = 99;  // no data: not offered
  gOrvikHubData->IndexSdJsonData = indexSd;
  gOrvikHubData->IndexSdJsonLen = sizeof indexSd - 1;
  gOrvikHubData->OemFlag = 33;

  OrvikFileStoreBuild();
  ASSERT_NE(gOrvikFileList, nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Index.txt", "IndexSD.txt", "bios_debug.txt", "early_vga_logo.bmp",
                                               "index.html"}));
  EXPECT_EQ(Content(OrvikFileFind("index.html")), page);

  ORVIK_FILE_ENTRY *log = OrvikFileFind("bios_debug.txt");
  EXPECT_EQ(log->Data, reinterpret_cast<UINT8 *>(KRO_DEBUG_LOG_LIVE_ADDRESS + 0x14));
  EXPECT_EQ(Content(log), "hello log");
  EXPECT_TRUE(log->Static);
  EXPECT_TRUE(log->HasGzip);
  ASSERT_NE(log->GzipData, nullptr);
  EXPECT_EQ(log->GzipSize, 4u);
  EXPECT_EQ(mGzipName, "bios_debug.txt");
  EXPECT_EQ(mGzipSource, 9u);

  ORVIK_FILE_ENTRY *redfish = OrvikFileFind("Index.txt");
  EXPECT_EQ(redfish->Data, reinterpret_cast<UINT8 *>(index));
  EXPECT_TRUE(redfish->Static);
  EXPECT_FALSE(redfish->HasGzip);
  EXPECT_EQ(Content(OrvikFileFind("IndexSD.txt")), indexSd);

  ORVIK_FILE_ENTRY *early = OrvikFileFind("early_vga_logo.bmp");
  EXPECT_EQ(Content(early), logo);
  EXPECT_FALSE(early->Static);
  EXPECT_STREQ(early->Suffix, "bmp");
  EXPECT_EQ(mGetLogoCalls, 0);

  const std::vector<std::string> expected = {
      "[TCE] Create File index.html size:18\r\n",
      "[TCE] Create file bios_debug.txt size:9\r\n",
      "[TCE] Gzip bios_debug.txt size:4 Success\r\n",
      "[TCE] Create File Index.txt size:11\r\n",
      "[TCE] Create File IndexSD.txt size:8\r\n",
  };
  ASSERT_EQ(gLogs.size(), expected.size() + 1) << AllLogs();
  EXPECT_TRUE(gLogs[0].starts_with("[TCE] OrvikExtraceTarFile start ")) << gLogs[0];
  EXPECT_EQ(std::vector<std::string>(gLogs.begin() + 1, gLogs.end()), expected);
}

TEST_F(FileStoreBuildTest, DebugLogSignatureAndSizeLimit) {
  struct Case {
    uint32_t signature;
    uint32_t length;
    bool offered;
  } cases[] = {
      {KRO_DEBUG_LOG_SIGNATURE_RECORDING, 0x1000000, true},
      {KRO_DEBUG_LOG_SIGNATURE_CLOSED, 0x1000000, true},
      {KRO_DEBUG_LOG_SIGNATURE_RECORDING, 0x1000001, false},
      {KRO_DEBUG_LOG_SIGNATURE_CLOSED, 0xFFFFFFFF, false},
      {0, 10, false},
      {0x1BAEF864, 10, false},
  };
  for (const Case &c : cases) {
    SetLog(c.signature, c.length);
    OrvikFileStoreBuild();
    ORVIK_FILE_ENTRY *log = OrvikFileFind("bios_debug.txt");
    EXPECT_EQ(log != nullptr, c.offered) << std::hex << c.signature << " " << c.length;
    if (log != nullptr) EXPECT_EQ(log->Size, c.length);
    OrvikFileStoreFree();
  }
}

TEST_F(FileStoreBuildTest, FailedCompressionLeavesNoGzipCopy) {
  SetLog(KRO_DEBUG_LOG_SIGNATURE_CLOSED, 3, "abc");
  mGzipStatus = EFI_PROTOCOL_ERROR;
  OrvikFileStoreBuild();
  ORVIK_FILE_ENTRY *log = OrvikFileFind("bios_debug.txt");
  ASSERT_NE(log, nullptr);
  EXPECT_FALSE(log->HasGzip);
  EXPECT_EQ(log->GzipData, nullptr);
  EXPECT_NE(std::find(gLogs.begin(), gLogs.end(), "[TCE] Gzip bios_debug.txt size:0 Protocol Error\r\n"), gLogs.end())
      << AllLogs();
}

TEST_F(FileStoreBuildTest, EarlyLogoFileByOemCode) {
  firmware_.Volumes.resize(1);
  for (int oem : {0, 2, 3, 30, 31, 32, 33, 35, 37}) {
    EFI_GUID guid = LogoGuidFor(oem);
    bool present = false;
    for (auto &[g, bytes] : firmware_.Volumes[0].RawSections) present |= std::memcmp(&g, &guid, sizeof g) == 0;
    if (!present) firmware_.Volumes[0].RawSections.push_back({guid, ToBytes(GuidText(guid))});
  }
  for (int oem = 0; oem <= 40; ++oem) {
    gOrvikHubData->OemFlag = static_cast<UINT8>(oem);
    OrvikFileStoreBuild();
    ORVIK_FILE_ENTRY *early = OrvikFileFind("early_vga_logo.bmp");
    ASSERT_NE(early, nullptr) << oem;
    EXPECT_EQ(Content(early), GuidText(LogoGuidFor(oem))) << oem;
    OrvikFileStoreFree();
  }
  EXPECT_EQ(mGetLogoCalls, 0);
}

TEST_F(FileStoreBuildTest, EarlyLogoFromTheBmcAbove40) {
  firmware_.Transmit = &transmit_;
  gOrvikHubData->OemFlag = 41;
  OrvikFileStoreBuild();
  ORVIK_FILE_ENTRY *early = OrvikFileFind("early_vga_logo.bmp");
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(Content(early), "BMlogo");
  EXPECT_EQ(mGetLogoCalls, 1);
  OrvikFileStoreFree();

  firmware_.Transmit = nullptr;
  gOrvikHubData->OemFlag = 255;
  OrvikFileStoreBuild();
  EXPECT_EQ(OrvikFileFind("early_vga_logo.bmp"), nullptr);
  EXPECT_EQ(gDebug, (std::vector<std::string>{"Failed to locate cmd protocol Not Found\r\n"}));
}

TEST_F(FileStoreBuildTest, MissingArchiveAndLogoFileLeaveTheListEmpty) {
  firmware_.Volumes.resize(3);  // volumes without the files
  gOrvikHubData->OemFlag = 5;
  OrvikFileStoreBuild();
  EXPECT_EQ(gOrvikFileCount, 0u);
  EXPECT_EQ(OrvikFileFind("index.html"), nullptr);
  EXPECT_EQ(firmware_.ReadSectionCalls, 6);  // archive and logo, each asked of every volume
}

TEST_F(FileStoreBuildTest, FirstVolumeWithTheArchiveWins) {
  firmware_.Volumes.resize(3);
  firmware_.Volumes[1].RawSections.push_back({kArchiveGuid, ToBytes(OneFileTar("a.txt", "first"))});
  firmware_.Volumes[2].RawSections.push_back({kArchiveGuid, ToBytes(OneFileTar("b.txt", "second"))});
  OrvikFileStoreBuild();
  EXPECT_NE(OrvikFileFind("a.txt"), nullptr);
  EXPECT_EQ(OrvikFileFind("b.txt"), nullptr);
}

}  // namespace
