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

// The rules in brief (the full table of OVMF's answers is checked by
// UefiProbeTest): fields up to the last empty line, names up to ':', values
// without the leading blanks, up to a CR LF that is no fold.
TEST_F(HttpParse, SplitsFieldLinesUpToTheEmptyLine) {
  struct Case {
    std::string text;
    Pairs expect;
  } cases[] = {
      {"Host: 10.0.0.1\r\n\r\n", {{"Host", "10.0.0.1"}}},
      {"Host: a\r\nAccept-Encoding: gzip, deflate\r\nContent-Length: 12\r\n\r\n",
       {{"Host", "a"}, {"Accept-Encoding", "gzip, deflate"}, {"Content-Length", "12"}}},
      // Leading spaces and tabs of the value go; trailing ones stay; an
      // empty value is a field.
      {"X-A:\t  v1  \r\nX-B:\r\n\r\n", {{"X-A", "v1  "}, {"X-B", ""}}},
      // Only the first ':' separates; what follows the last empty line is
      // not read.
      {"Referer: http://h:80/x\r\n\r\n{\"a\":1}", {{"Referer", "http://h:80/x"}}},
      // Names are taken as they are (no case folding, no trimming), also
      // across a line without ':'.
      {"accept-ENCODING :gzip\r\nbroken\r\nX: 1\r\n\r\n", {{"accept-ENCODING ", "gzip"}, {"broken\r\nX", "1"}}},
      // A fold stays in the value.
      {"X: a\r\n b\r\n\r\n", {{"X", "a\r\n b"}}},
  };
  for (auto& c : cases) {
    Pairs got;
    ASSERT_EQ(Parse(c.text, &got), EFI_SUCCESS) << c.text;
    EXPECT_EQ(got, c.expect) << c.text;
  }
}

TEST_F(HttpParse, RefusesBlocksWithoutEmptyLineOrField) {
  // The agent once passed its header block without the final empty line:
  // the firmware's Parse refuses that form.
  const char* bad[] = {"Host: a", "Host: a\r\n", "Host: a\nX: 1\n\n", "no colon here\r\n\r\n", "\r\n\r\n",
                       "X: a\rb\r\n\r\n"};
  for (const char* text : bad) {
    Pairs got;
    EXPECT_EQ(Parse(text, &got), EFI_INVALID_PARAMETER) << text;
  }
  char m[] = "Host: a\r\n\r\n";
  EFI_HTTP_HEADER* f = nullptr;
  UINTN n = 0;
  EXPECT_EQ(utils->Parse(utils, m, 0, &f, &n), EFI_INVALID_PARAMETER);
  EXPECT_EQ(utils->Parse(utils, nullptr, 11, &f, &n), EFI_INVALID_PARAMETER);
  EXPECT_EQ(utils->Parse(utils, m, 11, nullptr, &n), EFI_INVALID_PARAMETER);
  EXPECT_EQ(utils->Parse(utils, m, 11, &f, nullptr), EFI_INVALID_PARAMETER);
  // Only the given size counts: the empty line past it is not seen, the one
  // inside it ends the block.
  EXPECT_EQ(utils->Parse(utils, m, 9, &f, &n), EFI_INVALID_PARAMETER);
  char longer[] = "A: 1\r\n\r\nB: 2\r\n\r\n";
  ASSERT_EQ(utils->Parse(utils, longer, 8, &f, &n), EFI_SUCCESS);
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(f[0].FieldValue, "1");
  b->core->BootServices()->FreePool(f[0].FieldName);
  b->core->BootServices()->FreePool(f[0].FieldValue);
  b->core->BootServices()->FreePool(f);
  EXPECT_EQ(utils->Build(utils, 0, nullptr, 0, nullptr, 0, nullptr, &n, nullptr), EFI_UNSUPPORTED);
}

}  // namespace
