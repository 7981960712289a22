// The BIOS update job over a scripted AFU protocol: progress reports the
// simulated flash part never makes (a region size of 0, more finished
// phases than the log holds) and the update log they leave.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <AfuProtocol.h>

#include "OrvikLibsFakes.h"

using namespace orviktest;

VOID *gOrvikAfuProtocol = NULL;

namespace {

struct Report {
  UINT64 Current, End, Total, Flags;
};
std::vector<Report> mScript;
EFI_STATUS mFlashStatus = EFI_SUCCESS;

EFI_STATUS EFIAPI ScriptedFlash(VOID *, UINTN, UINT64, UINTN, AFU_PROGRESS_CALLBACK Progress, UINT64, UINT32) {
  for (const Report &r : mScript) Progress(r.Current, r.End, r.Total, r.Flags);
  return mFlashStatus;
}

class BiosUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRecords();
    gOrvikFileList = static_cast<ORVIK_FILE_ENTRY *>(AllocateZeroPool(ORVIK_FILE_LIST_MAX * sizeof(ORVIK_FILE_ENTRY)));
    gOrvikFileCount = 0;
    ASSERT_EQ(OrvikUpdateInit(), EFI_SUCCESS);
    afu_ = {nullptr, ScriptedFlash};
    gOrvikAfuProtocol = &afu_;
    // A 32 MiB image whose second half starts with a volume header.
    image_.assign(32u << 20, 0);
    const UINT8 ffs2[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                            0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
    std::memcpy(&image_[(16u << 20) + 16], ffs2, 16);
    std::memcpy(&image_[(16u << 20) + 40], "_FVH", 4);
    ORVIK_FILE_ENTRY *entry = nullptr;
    ASSERT_EQ(OrvikFileAdd("bios.bin", &entry), EFI_SUCCESS);
    entry->Data = image_.data();
    entry->Size = image_.size();
  }
  void TearDown() override {
    gOrvikFileList[0].Data = nullptr;  // the image is the test's
    OrvikFileStoreFree();
    OrvikUpdateFree();
    gOrvikAfuProtocol = NULL;
  }
  // start_bios_update, the job, then get_update_progress as JSON.
  nlohmann::json Update() {
    JSON_NODE *root = JsonDocCreate();
    EXPECT_EQ(JsonParse(root, "{\"method\":\"start_bios_update\",\"name\":\"bios.bin\"}"), EFI_SUCCESS);
    ORVIK_HTTP_REQUEST request = {};
    request.Json = root->Type == JsonObject ? root : root->Child;
    CHAR8 answer[64 * 1024];
    UINTN size = sizeof answer;
    EXPECT_EQ(OrvikStartBiosUpdate(&request, &size, answer), EFI_SUCCESS);
    EXPECT_EQ(std::string(answer, size), "{\"result\":\"success\"}");
    OrvikRunPendingUpdate();
    size = sizeof answer;
    EXPECT_EQ(OrvikGetUpdateProgress(&request, &size, answer), EFI_SUCCESS);
    JsonFree(root);
    return nlohmann::json::parse(std::string(answer, size));
  }
  AMI_AFU_PROTOCOL afu_{};
  std::vector<UINT8> image_;
};

constexpr UINT64 kMainFlashing = (UINT64(AFU_PHASE_FLASHING) << AFU_PHASE_SHIFT) | AFU_REGION_MAIN_BLOCK;

TEST_F(BiosUpdateTest, AReportWithoutARegionSizeCountsAsComplete) {
  mScript = {{0x1000, 0x10000, 0, kMainFlashing}};
  mFlashStatus = EFI_SUCCESS;
  nlohmann::json p = Update();
  EXPECT_EQ(p["percent"], 100);
  EXPECT_EQ(p["log"], nlohmann::json({"Start BIOS Update [Update ME:0 SaveConfig:0]",
                                      " Flashing Main Block ..0x00001000 (100%) ", "BIOS update success"}));
}

TEST_F(BiosUpdateTest, TheResultLineIsKeptWhenTheLogIsFull) {
  // Every finished phase freezes a line and opens another: far more lines
  // than the log's 100.
  mScript.assign(150, {AFU_PROGRESS_DONE, 0x10000, 0x10000, kMainFlashing});
  for (EFI_STATUS status : {EFI_STATUS(EFI_SUCCESS), EFI_STATUS(EFI_DEVICE_ERROR)}) {
    mFlashStatus = status;
    nlohmann::json p = Update();
    ASSERT_EQ(p["log"].size(), 100u);
    EXPECT_EQ(p["log"][0], "Start BIOS Update [Update ME:0 SaveConfig:0]");
    EXPECT_EQ(p["log"][98], " Flashing Main Block ..Done" + std::string(20, ' '));
    EXPECT_EQ(p["log"][99], status == EFI_SUCCESS ? "BIOS update success" : "BIOS update failed Device Error");
  }
}

}  // namespace
