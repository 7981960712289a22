// Variable semantics through the runtime services table, and persistence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakeHost.h"

using namespace krosim;
using namespace krosim::test;

namespace {

constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;

struct VariableTest : ::testing::Test {
  FakeHost host;
  DxeCore core{host, 1};
  EFI_RUNTIME_SERVICES* rt = core.RuntimeServices();
  EFI_GUID guid = kTestGuid;

  EFI_STATUS Set(const char16_t* name, UINT32 attrs, std::vector<uint8_t> data) {
    return rt->SetVariable(const_cast<CHAR16*>(name), &guid, attrs, data.size(), data.empty() ? nullptr : data.data());
  }
};

TEST_F(VariableTest, SetVariableBadCases) {
  ASSERT_EQ(Set(u"Existing", NV | BS, {1, 2}), EFI_SUCCESS);
  uint8_t byte = 7;
  struct Case {
    const char* what;
    const char16_t* name;
    UINT32 attrs;
    UINTN size;
    void* data;
    EFI_STATUS expected;
  } cases[] = {
      {"runtime without boot-service access", u"V", RT, 1, &byte, EFI_INVALID_PARAMETER},
      {"non-volatile without boot-service access", u"V", NV, 1, &byte, EFI_INVALID_PARAMETER},
      {"hardware error record without NV|RT", u"V", BS | EFI_VARIABLE_HARDWARE_ERROR_RECORD, 1, &byte, EFI_INVALID_PARAMETER},
      {"unknown attribute bit", u"V", BS | 0x100, 1, &byte, EFI_INVALID_PARAMETER},
      {"deprecated authenticated write", u"V", BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, 1, &byte, EFI_UNSUPPORTED},
      {"size without data", u"V", BS, 4, nullptr, EFI_INVALID_PARAMETER},
      {"empty name", u"", BS, 1, &byte, EFI_INVALID_PARAMETER},
      {"attribute change on existing", u"Existing", BS, 1, &byte, EFI_INVALID_PARAMETER},
      {"delete with other attributes", u"Existing", BS | RT, 0, nullptr, EFI_INVALID_PARAMETER},
      {"delete missing by size 0", u"Missing", BS, 0, nullptr, EFI_NOT_FOUND},
      {"delete missing by attributes 0", u"Missing", 0, 1, &byte, EFI_NOT_FOUND},
      {"larger than the maximum variable", u"V", BS, 70000, &byte, EFI_INVALID_PARAMETER},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rt->SetVariable(const_cast<CHAR16*>(c.name), &guid, c.attrs, c.size, c.data), c.expected) << c.what;
  EXPECT_EQ(rt->SetVariable(const_cast<CHAR16*>(u"V"), nullptr, BS, 1, &byte), EFI_INVALID_PARAMETER);
  // Nothing above changed the store.
  ASSERT_EQ(host.variables.Count(), 1u);
  EXPECT_EQ(host.variables.All()[0].data, (std::vector<uint8_t>{1, 2}));
}

TEST_F(VariableTest, GetVariableSizesAndAttributes) {
  ASSERT_EQ(Set(u"Data", BS | RT, {1, 2, 3, 4, 5}), EFI_SUCCESS);
  UINTN size = 2;
  uint8_t buf[8] = {};
  UINT32 attrs = 0;
  EXPECT_EQ(rt->GetVariable(const_cast<CHAR16*>(u"Data"), &guid, &attrs, &size, buf), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(buf[0], 0);
  ASSERT_EQ(rt->GetVariable(const_cast<CHAR16*>(u"Data"), &guid, nullptr, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(rt->GetVariable(const_cast<CHAR16*>(u"Data"), &guid, &attrs, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(attrs, BS | RT);
  EXPECT_EQ(rt->GetVariable(const_cast<CHAR16*>(u"Nope"), &guid, &attrs, &size, buf), EFI_NOT_FOUND);

  // Append, then delete by attributes 0.
  uint8_t more[] = {6};
  ASSERT_EQ(rt->SetVariable(const_cast<CHAR16*>(u"Data"), &guid, BS | RT | EFI_VARIABLE_APPEND_WRITE, 1, more), EFI_SUCCESS);
  size = sizeof buf;
  ASSERT_EQ(rt->GetVariable(const_cast<CHAR16*>(u"Data"), &guid, nullptr, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(size, 6u);
  ASSERT_EQ(rt->SetVariable(const_cast<CHAR16*>(u"Data"), &guid, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rt->GetVariable(const_cast<CHAR16*>(u"Data"), &guid, nullptr, &size, buf), EFI_NOT_FOUND);
}

TEST_F(VariableTest, GetNextVariableNameWalksInStableOrder) {
  EFI_GUID other = kProtoA;
  ASSERT_EQ(Set(u"First", BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(rt->SetVariable(const_cast<CHAR16*>(u"Second"), &other, BS, 1, &other), EFI_SUCCESS);
  ASSERT_EQ(Set(u"ThirdLongName", NV | BS, {3}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"First", BS, {9, 9}), EFI_SUCCESS);  // rewrite keeps the place

  std::vector<std::u16string> names;
  CHAR16 name[64] = {0};
  EFI_GUID g{};
  for (;;) {
    UINTN size = sizeof name;
    EFI_STATUS s = rt->GetNextVariableName(&size, name, &g);
    if (s == EFI_NOT_FOUND) break;
    ASSERT_EQ(s, EFI_SUCCESS);
    EXPECT_EQ(size, (std::char_traits<char16_t>::length(name) + 1) * 2);
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"First", u"Second", u"ThirdLongName"}));

  // Too small a buffer reports the size needed and leaves the name.
  std::memcpy(name, u"Second", 14);
  g = other;
  UINTN small = 14;
  EXPECT_EQ(rt->GetNextVariableName(&small, name, &g), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, 28u);
  EXPECT_EQ(std::u16string(name), u"Second");
  // A name that is not in the store, or not terminated within the size.
  std::memcpy(name, u"Ghost", 12);
  UINTN size = sizeof name;
  EXPECT_EQ(rt->GetNextVariableName(&size, name, &g), EFI_INVALID_PARAMETER);
  size = 4;
  EXPECT_EQ(rt->GetNextVariableName(&size, name, &g), EFI_INVALID_PARAMETER);
}

TEST_F(VariableTest, AfterExitBootServicesOnlyRuntimeVariablesAreVisible) {
  ASSERT_EQ(Set(u"BootOnly", BS, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Runtime", BS | RT, {2}), EFI_SUCCESS);
  core.ExitBootServices();
  uint8_t buf[4];
  UINTN size = sizeof buf;
  EXPECT_EQ(rt->GetVariable(const_cast<CHAR16*>(u"BootOnly"), &guid, nullptr, &size, buf), EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(const_cast<CHAR16*>(u"Runtime"), &guid, nullptr, &size, buf), EFI_SUCCESS);
  EXPECT_EQ(Set(u"New", BS, {1}), EFI_INVALID_PARAMETER);
}

TEST_F(VariableTest, JsonKeepsNonVolatileVariablesAndRejectsBadEntries) {
  ASSERT_EQ(Set(u"Kept", NV | BS | RT, {0xDE, 0xAD}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Lost", BS, {1}), EFI_SUCCESS);
  nlohmann::json j = host.variables.ToJson();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["name"], "Kept");
  EXPECT_EQ(j[0]["guid"], "6B1D6A43-1C55-4F0E-9A61-3E27410C5D11");
  EXPECT_EQ(j[0]["attributes"], 7);
  EXPECT_EQ(j[0]["data"], "dead");

  VariableStore copy;
  copy.LoadJson(j);
  const Variable* v = copy.Find(u"Kept", guid);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data, (std::vector<uint8_t>{0xDE, 0xAD}));

  const char* bad[] = {
      R"([{"name":"X","guid":"not-a-guid","attributes":3,"data":""}])",
      R"([{"name":"X","guid":"6B1D6A43-1C55-4F0E-9A61-3E27410C5D11","attributes":3,"data":"abc"}])",
      R"([{"name":"X","guid":"6B1D6A43-1C55-4F0E-9A61-3E27410C5D11","attributes":4,"data":"00"}])",
      R"({"name":"X"})",
  };
  for (const char* text : bad) {
    VariableStore s;
    try {
      s.LoadJson(nlohmann::json::parse(text));
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
}

}  // namespace
