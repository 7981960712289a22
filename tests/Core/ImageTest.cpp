// Images loaded per boot: fresh globals, resets that leave firmware frames,
// debug output attributed to the image, UefiLib/HobLib against the core.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <Pi/PiHob.h>
#include <Protocol/LoadedImage.h>

#include "FakeHost.h"

using namespace krosim;
using namespace krosim::test;

namespace {

uint32_t ReadU32(VariableStore& store, const std::u16string& name) {
  const Variable* v = store.Find(name, kTestGuid);
  if (v == nullptr || v->data.size() != 4) return 0xFFFFFFFF;
  uint32_t value;
  std::memcpy(&value, v->data.data(), 4);
  return value;
}

TEST(ImageTest, EveryLoadStartsWithFreshGlobals) {
  FakeHost host;
  for (int boot = 1; boot <= 2; boot++) {
    DxeCore core(host, boot);
    for (int load = 0; load < 2; load++) {
      EFI_STATUS entry = EFI_NOT_STARTED;
      ASSERT_EQ(core.RunImage("CoreTestCounter", &entry), EFI_SUCCESS);
      EXPECT_EQ(ReadU32(host.variables, u"CoreTestCount"), 1u) << "boot " << boot << " load " << load;
    }
    ASSERT_EQ(core.Images().size(), 2u);
    EXPECT_TRUE(core.Images()[0].entryReturned);
    EXPECT_EQ(core.Images()[0].entryStatus, EFI_SUCCESS);
    // The debug line names the image that wrote it.
    bool found = false;
    for (const auto& line : core.Log().Lines())
      if (line.text.rfind("CoreTestCounter: entry 1", 0) == 0) {
        found = true;
        EXPECT_EQ(line.image, "CoreTestCounter");
        EXPECT_EQ(line.level, 0x40u);
      }
    EXPECT_TRUE(found) << core.Log().Text();
  }
}

TEST(ImageTest, ResetFromAnImageReachesTheHostAndOnlyNvVariablesSurvive) {
  FakeHost host;
  {
    DxeCore core(host, 1);
    try {
      core.RunImage("CoreTestReset");
      FAIL() << "ResetSystem returned";
    } catch (const ResetRequest& reset) {
      EXPECT_EQ(reset.type, EfiResetWarm);
      EXPECT_EQ(reset.status, EFI_SUCCESS);
    }
    EXPECT_FALSE(core.Log().Contains("ResetSystem returned"));
    EXPECT_TRUE(core.CurrentImageName().empty());  // the running stack unwound
  }
  host.variables.ClearVolatile();  // what the machine does at reset
  DxeCore second(host, 2);
  uint8_t value = 0;
  UINTN size = 1;
  EFI_GUID g = kTestGuid;
  EXPECT_EQ(second.RuntimeServices()->GetVariable(const_cast<CHAR16*>(u"CoreTestNv"), &g, nullptr, &size, &value),
            EFI_SUCCESS);
  EXPECT_EQ(value, 0x5A);
  EXPECT_EQ(second.RuntimeServices()->GetVariable(const_cast<CHAR16*>(u"CoreTestVolatile"), &g, nullptr, &size, &value),
            EFI_NOT_FOUND);
}

TEST(ImageTest, UefiLibEventsHobLibAndAssertAttribution) {
  FakeHost host;
  DxeCore core(host, 1);

  // A HOB list: hand-off table, one GUID HOB, end.
  struct {
    EFI_HOB_HANDOFF_INFO_TABLE handoff;
    EFI_HOB_GUID_TYPE guidHob;
    uint8_t data[8];
    EFI_HOB_GENERIC_HEADER end;
  } hobs{};
  hobs.handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  hobs.handoff.BootMode = BOOT_WITH_MINIMAL_CONFIGURATION;
  hobs.guidHob.Header = {EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + 8, 0};
  hobs.guidHob.Name = kTestGuid;
  std::memcpy(hobs.data, "HOBDATA!", 8);
  hobs.end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  const EFI_GUID hobList = EFI_HOB_LIST_GUID;
  ASSERT_EQ(core.InstallConfigurationTable(hobList, &hobs), EFI_SUCCESS);

  // Protocol instance installed BEFORE the image registers: it is reported
  // once, by the signal EfiCreateProtocolNotifyEvent gives itself.
  const EFI_GUID watched = {0x2f0c3b7e, 0x8d41, 0x4a6b, {0xb0, 0x3c, 0x71, 0x5e, 0x99, 0x12, 0xa4, 0x07}};
  int i1 = 1, i2 = 2;
  EFI_HANDLE early = nullptr;
  core.InstallProtocol(&early, watched, &i1);

  EFI_STATUS entry;
  ASSERT_EQ(core.RunImage("CoreTestUefiLib", &entry), EFI_SUCCESS);
  EXPECT_EQ(ReadU32(host.variables, u"ProtoSeen"), 0u);  // earlier installs are not reported

  EFI_HANDLE late = nullptr;
  core.InstallProtocol(&late, watched, &i2);
  EXPECT_EQ(ReadU32(host.variables, u"ProtoSeen"), 1u);

  const Variable* hob = host.variables.Find(u"HobData", kTestGuid);
  ASSERT_NE(hob, nullptr);
  EXPECT_EQ(std::string(hob->data.begin(), hob->data.end()), "HOBDATA!");
  EXPECT_TRUE(core.Log().Contains("boot mode 1"));

  const EFI_GUID readyToBoot = EFI_EVENT_GROUP_READY_TO_BOOT;
  core.SignalEventGroup(readyToBoot);
  core.SignalEventGroup(readyToBoot);
  EXPECT_EQ(ReadU32(host.variables, u"ReadyToBoot"), 2u);

  ASSERT_EQ(core.ExitBootServices(), EFI_SUCCESS);
  EXPECT_EQ(ReadU32(host.variables, u"ExitBs"), 1u);

  ASSERT_EQ(core.Asserts().size(), 1u);
  EXPECT_EQ(core.Asserts()[0].image, "CoreTestUefiLib");
  EXPECT_EQ(core.Asserts()[0].expression, "mReadyToBoot == 42");
  EXPECT_TRUE(core.Log().Contains("ASSERT [CoreTestUefiLib] "));
}

TEST(ImageTest, LoadImageBootServiceTakesANameOrAFilePath) {
  FakeHost host;
  DxeCore core(host, 1);
  EFI_BOOT_SERVICES* bs = core.BootServices();
  EFI_HANDLE h = nullptr;
  char name[] = "CoreTestCounter";
  ASSERT_EQ(bs->LoadImage(FALSE, nullptr, nullptr, name, sizeof name, &h), EFI_SUCCESS);
  const EFI_GUID li = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EXPECT_NE(core.HandleProtocol(h, li), nullptr);
  // Not started: unloading is allowed and removes the image's protocols.
  EXPECT_EQ(bs->UnloadImage(h), EFI_SUCCESS);
  EXPECT_TRUE(core.Images()[0].unloaded);

  // A file path node "\CoreTestCounter.efi".
  std::u16string file = u"\\CoreTestCounter.efi";
  std::vector<uint8_t> path = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0};
  const auto* raw = reinterpret_cast<const uint8_t*>(file.c_str());
  path.insert(path.end(), raw, raw + (file.size() + 1) * 2);
  path[2] = static_cast<uint8_t>(path.size());
  path.insert(path.end(), {0x7F, 0xFF, 4, 0});
  h = nullptr;
  ASSERT_EQ(bs->LoadImage(FALSE, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &h),
            EFI_SUCCESS);
  UINTN exitSize = 1;
  EXPECT_EQ(bs->StartImage(h, &exitSize, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->StartImage(h, nullptr, nullptr), EFI_INVALID_PARAMETER);  // twice
  // A started driver without an Unload function cannot be unloaded.
  EXPECT_EQ(bs->UnloadImage(h), EFI_UNSUPPORTED);

  EXPECT_EQ(core.LoadImage("NoSuchImage", &h), EFI_NOT_FOUND);
}

}  // namespace
