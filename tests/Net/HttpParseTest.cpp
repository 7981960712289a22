// HTTP utilities Parse: header blocks split into pool-allocated name/value
// pairs, and the blocks it refuses.
#include <cstring>

#include <Protocol/HttpUtilities.h>

#include "NetTestUtil.h"

using namespace krosim;
using namespace nettest;

namespace {

const EFI_GUID kHttpUtilitiesGuid = EFI_HTTP_UTILITIES_PROTOCOL_GUID;

struct HttpParse : ::testing::Test {
  void SetUp() override {
    b = std::make_unique<NetBoot>(nlohmann::json::object());
    utils = static_cast<EFI_HTTP_UTILITIES_PROTOCOL*>(b->core->FindProtocol(kHttpUtilitiesGuid));
    ASSERT_NE(utils, nullptr);
  }
  // Parses and frees; the pairs come back as strings.
  EFI_STATUS Parse(const std::string& text, std::vector<std::pair<std::string, std::string>>* out) {
    std::string copy = text;
    EFI_HTTP_HEADER* fields = reinterpret_cast<EFI_HTTP_HEADER*>(0x1);
    UINTN count = 99;
    EFI_STATUS s = utils->Parse(utils, copy.data(), copy.size(), &fields, &count);
    out->clear();
    if (s != EFI_SUCCESS) return s;
    for (UINTN i = 0; i < count; i++) {
      out->emplace_back(fields[i].FieldName, fields[i].FieldValue);
      EXPECT_EQ(b->core->BootServices()->FreePool(fields[i].FieldName), EFI_SUCCESS);
      EXPECT_EQ(b->core->BootServices()->FreePool(fields[i].FieldValue), EFI_SUCCESS);
    }
    EXPECT_EQ(b->core->BootServices()->FreePool(fields), EFI_SUCCESS);
    EXPECT_EQ(copy, text) << "the message is not written to";
    return s;
  }
  std::unique_ptr<NetBoot> b;
  EFI_HTTP_UTILITIES_PROTOCOL* utils = nullptr;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(HttpParse, SplitsFieldLines) {
  struct Case {
    std::string text;
    Pairs expect;
  } cases[] = {
      {"Host: 10.0.0.1", {{"Host", "10.0.0.1"}}},
      {"Host: a\r\nAccept-Encoding: gzip, deflate\r\nContent-Length: 12",
       {{"Host", "a"}, {"Accept-Encoding", "gzip, deflate"}, {"Content-Length", "12"}}},
      // Leading spaces and tabs of the value go; trailing ones stay; an
      // empty value is a field.
      {"X-A:\t  v1  \r\nX-B:", {{"X-A", "v1  "}, {"X-B", ""}}},
      // Only the first ':' separates; a final CR LF and empty lines are skipped.
      {"Referer: http://h:80/x\r\n\r\nX: 1\r\n", {{"Referer", "http://h:80/x"}, {"X", "1"}}},
      // Names are taken as they are (no case folding, no trimming).
      {"accept-ENCODING :gzip", {{"accept-ENCODING ", "gzip"}}},
  };
  for (auto& c : cases) {
    Pairs got;
    ASSERT_EQ(Parse(c.text, &got), EFI_SUCCESS) << c.text;
    EXPECT_EQ(got, c.expect) << c.text;
  }
}

TEST_F(HttpParse, RefusesBlocksWithoutFields) {
  const char* bad[] = {"no colon here", "Host: a\r\nbroken line\r\nX: 1", "\r\n", "\r\n\r\n"};
  for (const char* text : bad) {
    Pairs got;
    EXPECT_EQ(Parse(text, &got), EFI_INVALID_PARAMETER) << text;
  }
  char m[] = "Host: a";
  EFI_HTTP_HEADER* f = nullptr;
  UINTN n = 0;
  EXPECT_EQ(utils->Parse(utils, m, 0, &f, &n), EFI_INVALID_PARAMETER);
  EXPECT_EQ(utils->Parse(utils, nullptr, 7, &f, &n), EFI_INVALID_PARAMETER);
  EXPECT_EQ(utils->Parse(utils, m, 7, nullptr, &n), EFI_INVALID_PARAMETER);
  EXPECT_EQ(utils->Parse(utils, m, 7, &f, nullptr), EFI_INVALID_PARAMETER);
  // Only the given size counts: a NUL-free prefix of a longer text.
  Pairs got;
  char longer[] = "A: 1\r\nB: 2";
  ASSERT_EQ(utils->Parse(utils, longer, 4, &f, &n), EFI_SUCCESS);
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(f[0].FieldValue, "1");
  b->core->BootServices()->FreePool(f[0].FieldName);
  b->core->BootServices()->FreePool(f[0].FieldValue);
  b->core->BootServices()->FreePool(f);
  EXPECT_EQ(utils->Build(utils, 0, nullptr, 0, nullptr, 0, nullptr, &n, nullptr), EFI_UNSUPPORTED);
}

}  // namespace
