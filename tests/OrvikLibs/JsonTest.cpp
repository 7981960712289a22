// OrvikJsonLib: the reader's accepted subset and its failures with their
// messages, lookups, field binding, the indented print, and a peer check of
// parse and print against nlohmann::json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "OrvikLibsFakes.h"

using namespace orviktest;

namespace {

JSON_DOC_HEADER *HeaderOf(JSON_NODE *Root) { return reinterpret_cast<JSON_DOC_HEADER *>(Root) - 1; }

class JsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRecords();
    live_ = LiveAllocations();
  }
  void TearDown() override {
    for (JSON_NODE *doc : docs_) EXPECT_EQ(JsonFree(doc), EFI_SUCCESS);
    EXPECT_EQ(LiveAllocations(), live_) << "pool blocks leaked";
  }
  // Parses Text into a fresh document (freed at the end of the test).
  EFI_STATUS Parse(const std::string &text, JSON_NODE **root) {
    *root = JsonDocCreate();
    EXPECT_NE(*root, nullptr);
    docs_.push_back(*root);
    return JsonParse(*root, text.c_str());
  }
  JSON_NODE *MustParse(const std::string &text) {
    JSON_NODE *root;
    EXPECT_EQ(Parse(text, &root), EFI_SUCCESS) << text << "\n" << AllLogs();
    return root;
  }
  std::vector<JSON_NODE *> docs_;
  int live_ = 0;
};

// Our tree as nlohmann::json (object members in order; duplicates keep the last).
nlohmann::ordered_json ToJson(const JSON_NODE *node) {
  switch (node->Type) {
    case JsonNumber:
      return node->Value.Number;
    case JsonString:
      return std::string(node->Value.String);
    case JsonBool:
      return node->Value.Bool != 0;
    case JsonNull:
      return nullptr;
    case JsonArray: {
      auto a = nlohmann::ordered_json::array();
      for (const JSON_NODE *c = node->Child; c != nullptr; c = c->Next) a.push_back(ToJson(c));
      return a;
    }
    case JsonObject: {
      auto o = nlohmann::ordered_json::object();
      for (const JSON_NODE *c = node->Child; c != nullptr; c = c->Next) o[c->Key] = ToJson(c);
      return o;
    }
  }
  ADD_FAILURE() << "bad type " << node->Type;
  return {};
}

std::string Print(JSON_NODE *node, UINT32 level = 0, UINT32 size = 65536) {
  std::string buffer(size, '\x7f');
  UINT32 n = JsonPrint(node, level, size, buffer.data());
  EXPECT_EQ(buffer[n], '\0');
  return buffer.substr(0, n);
}

TEST_F(JsonTest, MethodObjectPointsIntoThePrivateCopy) {
  const std::string text = "{\"method\":\"bios_info\"}";
  JSON_NODE *root = MustParse(text);
  ASSERT_EQ(root->Type, (UINT32)JsonObject);
  JSON_NODE *member = root->Child;
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->Type, (UINT32)JsonString);
  EXPECT_EQ(member->Prev, nullptr);
  EXPECT_EQ(member->Next, nullptr);
  EXPECT_EQ(member->Child, nullptr);
  EXPECT_STREQ(member->Key, "method");
  EXPECT_STREQ(member->Value.String, "bios_info");

  JSON_DOC_HEADER *header = HeaderOf(root);
  EXPECT_EQ(header->Magic, JsonDocMagic);
  ASSERT_NE(header->Copy, nullptr);
  EXPECT_NE(header->Copy, text.c_str());
  EXPECT_EQ(member->Key, header->Copy + 2);
  EXPECT_EQ(member->Value.String, header->Copy + 11);
  // Closing quotes became NUL; the rest of the copy is the text.
  EXPECT_EQ(header->Copy[8], '\0');
  EXPECT_EQ(header->Copy[20], '\0');
  EXPECT_EQ(header->Copy[0], '{');
  EXPECT_EQ(header->Copy[21], '}');
  EXPECT_EQ(header->Copy[22], '\0');
}

TEST_F(JsonTest, ValuesOfEveryType) {
  JSON_NODE *root = MustParse(" [ 16 , \"a\\b\" , true , false , null , [ ] , { } , 007 ] ");
  ASSERT_EQ(root->Type, (UINT32)JsonArray);
  std::vector<JSON_NODE *> items;
  JSON_NODE *prev = nullptr;
  for (JSON_NODE *c = root->Child; c != nullptr; c = c->Next) {
    EXPECT_EQ(c->Prev, prev);
    EXPECT_EQ(c->Key, nullptr);
    prev = c;
    items.push_back(c);
  }
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0]->Type, (UINT32)JsonNumber);
  EXPECT_EQ(items[0]->Value.Number, 16u);
  EXPECT_EQ(items[1]->Type, (UINT32)JsonString);
  EXPECT_STREQ(items[1]->Value.String, "a\\b");  // a backslash is an ordinary character
  EXPECT_EQ(items[2]->Type, (UINT32)JsonBool);
  EXPECT_EQ(items[2]->Value.Bool, 1u);
  EXPECT_EQ(items[3]->Type, (UINT32)JsonBool);
  EXPECT_EQ(items[3]->Value.Bool, 0u);
  EXPECT_EQ(items[4]->Type, (UINT32)JsonNull);
  EXPECT_EQ(items[5]->Type, (UINT32)JsonArray);
  EXPECT_EQ(items[5]->Child, nullptr);
  EXPECT_EQ(items[6]->Type, (UINT32)JsonObject);
  EXPECT_EQ(items[6]->Child, nullptr);
  EXPECT_EQ(items[7]->Value.Number, 7u);
}

TEST_F(JsonTest, WhitespaceIsEveryControlCharacterAndSpace) {
  JSON_NODE *root = MustParse("\x01{\x1f\"k\"\x09\x0a:\x0d\x20 18446744073709551615\x02}");
  ASSERT_NE(root->Child, nullptr);
  EXPECT_EQ(root->Child->Value.Number, 18446744073709551615ull);
}

TEST_F(JsonTest, TextAfterTheFirstValueIsIgnored) {
  JSON_NODE *root = MustParse("{} garbage");
  EXPECT_EQ(root->Type, (UINT32)JsonObject);
  EXPECT_EQ(root->Child, nullptr);
  EXPECT_EQ(MustParse("truex")->Type, (UINT32)JsonBool);
}

TEST_F(JsonTest, DuplicateKeysStayAndLookupsFindTheFirst) {
  JSON_NODE *root = MustParse("{\"a\":\"one\",\"a\":\"two\",\"a\":3}");
  EXPECT_STREQ(JsonGetString(root->Child, "a"), "one");
  JSON_NODE *number = JsonFindKey(root->Child, JsonNumber, "a");
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->Value.Number, 3u);
  EXPECT_EQ(root->Child->Next->Next, number);
}

// Each failing text: the innermost message (if any) and where the summary
// says parsing stopped.
struct ParseFailure {
  const char *text;
  const char *innermost;  // nullptr: no message before the summary
  const char *stoppedAt;  // text from the stop position
};

class JsonFailureTest : public JsonTest, public ::testing::WithParamInterface<ParseFailure> {};

TEST_P(JsonFailureTest, FailsWithItsMessages) {
  const ParseFailure &c = GetParam();
  JSON_NODE *root;
  ASSERT_EQ(Parse(c.text, &root), EFI_INVALID_PARAMETER);
  ASSERT_FALSE(gLogs.empty());
  const std::string &summary = gLogs.back();
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "[DIG] Failed to parse json data %s start=", c.text);
  EXPECT_EQ(summary.rfind(prefix, 0), 0u) << summary;
  EXPECT_TRUE(summary.ends_with(std::string(":") + c.stoppedAt + ".\r\n")) << summary;
  if (c.innermost != nullptr) {
    EXPECT_EQ(gLogs.front(), c.innermost) << AllLogs();
  } else {
    EXPECT_EQ(gLogs.size(), 1u) << AllLogs();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, JsonFailureTest,
    ::testing::Values(
        ParseFailure{"{\"size\": -1}", "[DIG] Failed to parse json number -1}.\r\n", "-1}"},
        ParseFailure{"{\"size\": 1.5}", nullptr, ".5}"},
        ParseFailure{"{\"size\": 1e3}", nullptr, "e3}"},
        ParseFailure{"-", "[DIG] Failed to parse json number -.\r\n", "-"},
        ParseFailure{"[1,2,]", "[DIG] Invalid json data 93.\r\n", "]"},
        ParseFailure{"{\"a\":\"x\\\"y\"}", nullptr, "y\"}"},
        ParseFailure{"{\"a\":\"open}", "[DIG] Invalid string \"open}.\r\n", "\"open}"},
        ParseFailure{"{\"a\" 1}", nullptr, "1}"},
        ParseFailure{"{a:1}", "[DIG] Invalid string a:1}.\r\n", "a:1}"},
        ParseFailure{"[1 2]", nullptr, "2]"},
        ParseFailure{"tru", "[DIG] Invalid json data 116.\r\n", "tru"},
        ParseFailure{"nul", "[DIG] Invalid json data 110.\r\n", "nul"},
        ParseFailure{"fals", "[DIG] Invalid json data 102.\r\n", "fals"},
        ParseFailure{"", "[DIG] Invalid json data 0.\r\n", ""},
        ParseFailure{"[", "[DIG] Invalid json data 0.\r\n", ""},
        ParseFailure{"{\"a\":1", nullptr, ""}));

TEST_F(JsonTest, NestedFailureLogsEachLevelOnce) {
  JSON_NODE *root;
  ASSERT_EQ(Parse("{\"a\":[1,{\"b\":x}]}", &root), EFI_INVALID_PARAMETER);
  ASSERT_EQ(gLogs.size(), 5u) << AllLogs();
  EXPECT_EQ(gLogs[0], "[DIG] Invalid json data 120.\r\n");
  EXPECT_EQ(gLogs[1], "[DIG] Failed to parse array child.\r\n");  // member b
  EXPECT_EQ(gLogs[2], "[DIG] Failed to parse array child.\r\n");  // array element
  EXPECT_EQ(gLogs[3], "[DIG] Failed to parse array child.\r\n");  // member a
  // Nodes made before the failure stay in the document (freed by JsonFree).
  ASSERT_NE(root->Child, nullptr);
  EXPECT_STREQ(root->Child->Key, "a");
}

TEST_F(JsonTest, ArgumentAndHeaderErrors) {
  JSON_NODE *root = JsonDocCreate();
  docs_.push_back(root);
  EXPECT_EQ(JsonParse(nullptr, "{}"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(JsonParse(root, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gLogs, (std::vector<std::string>{"[DIG] Input null pointer.\r\n", "[DIG] Input null pointer.\r\n"}));
  EXPECT_EQ(gAsserts.size(), 2u);

  // A node that is not the root of a document.
  struct {
    JSON_DOC_HEADER header;
    JSON_NODE node;
  } foreign = {};
  foreign.header.Magic = 0x12345678;
  ClearRecords();
  EXPECT_EQ(JsonParse(&foreign.node, "{}"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(JsonFree(&foreign.node), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gLogs, (std::vector<std::string>{"[DIG] Invalid json head 0x12345678.\r\n",
                                             "[DIG] Invalid json head 0x12345678.\r\n"}));

  ClearRecords();
  EXPECT_EQ(JsonFree(nullptr), EFI_SUCCESS);
  EXPECT_EQ(gLogs, (std::vector<std::string>{"[DBG] The json has no data in it!\r\n"}));
}

TEST_F(JsonTest, AllocationFailures) {
  FailAllocation(0);
  EXPECT_EQ(JsonDocCreate(), nullptr);

  JSON_NODE *root = JsonDocCreate();
  docs_.push_back(root);
  FailAllocation(0);  // the private copy
  ClearRecords();
  EXPECT_EQ(JsonParse(root, "[1]"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gLogs, (std::vector<std::string>{"[DIG] Failed to alloc new buf.\r\n"}));

  JSON_NODE *second = JsonDocCreate();
  docs_.push_back(second);
  FailAllocation(2);  // copy, first element, then the second element fails
  ClearRecords();
  EXPECT_EQ(JsonParse(second, "[1,2,3]"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gLogs.front(), "[DIG] Failed to alloc memory for json.\r\n");
}

TEST_F(JsonTest, GetBoolFindsOnlyBools) {
  BOOLEAN value = FALSE;
  EXPECT_EQ(JsonGetBool(MustParse("{\"enable\":true}")->Child, "enable", &value), EFI_SUCCESS);
  EXPECT_TRUE(value);
  EXPECT_EQ(JsonGetBool(MustParse("{\"x\":1,\"enable\":false}")->Child, "enable", &value), EFI_SUCCESS);
  EXPECT_FALSE(value);

  ClearRecords();
  value = 7;
  EXPECT_EQ(JsonGetBool(MustParse("{\"enable\":\"true\"}")->Child, "enable", &value), EFI_NOT_FOUND);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(gLogs, (std::vector<std::string>{"[TCE] Key enable is not found in json data.\r\n"}));

  ClearRecords();
  JSON_NODE *root = MustParse("{\"enable\":true}");
  EXPECT_EQ(JsonGetBool(nullptr, "enable", &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(JsonGetBool(root->Child, nullptr, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(JsonGetBool(root->Child, "enable", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gLogs, std::vector<std::string>(3, "[DIG] Input null pointer.\r\n"));
  EXPECT_EQ(gAsserts.size(), 3u);
}

TEST_F(JsonTest, GetStringAndFindKey) {
  JSON_NODE *root = MustParse("{\"n\":5,\"s\":\"text\",\"o\":{\"s\":\"inner\"}}");
  EXPECT_STREQ(JsonGetString(root->Child, "s"), "text");
  ClearRecords();
  EXPECT_EQ(JsonGetString(root->Child, "n"), nullptr);
  EXPECT_EQ(gLogs, (std::vector<std::string>{"[TCE] Key n is not found in json data.\r\n"}));
  EXPECT_EQ(JsonGetString(nullptr, "s"), nullptr);
  EXPECT_EQ(JsonGetString(root->Child, nullptr), nullptr);
  // Lookups stay on one level.
  EXPECT_EQ(JsonFindKey(root->Child, JsonString, "inner"), nullptr);
  JSON_NODE *object = JsonFindKey(root->Child, JsonObject, "o");
  ASSERT_NE(object, nullptr);
  EXPECT_STREQ(JsonGetString(object->Child, "s"), "inner");
  // Key comparison is byte-wise: case matters, prefixes do not match.
  EXPECT_EQ(JsonFindKey(root->Child, JsonString, "S"), nullptr);
  EXPECT_EQ(JsonFindKey(root->Child, JsonString, ""), nullptr);

  ClearRecords();
  EXPECT_EQ(JsonFindKey(nullptr, JsonString, "s"), nullptr);
  EXPECT_EQ(gAsserts.size(), 1u);
}

TEST_F(JsonTest, GetMethodCopiesAtMost31Characters) {
  CHAR8 method[32];
  std::memset(method, 'Z', sizeof method);
  EXPECT_EQ(JsonGetMethod(MustParse("{\"id\":1,\"method\":\"bios_info\"}")->Child, method), EFI_SUCCESS);
  EXPECT_STREQ(method, "bios_info");

  const std::string longest(31, 'm');
  EXPECT_EQ(JsonGetMethod(MustParse("{\"method\":\"" + longest + "\"}")->Child, method), EFI_SUCCESS);
  EXPECT_EQ(std::string(method), longest);

  std::memset(method, 'Z', sizeof method);
  EXPECT_EQ(JsonGetMethod(MustParse("{\"method\":\"" + std::string(32, 'm') + "\"}")->Child, method), EFI_SUCCESS);
  EXPECT_EQ(std::string(method, sizeof method), std::string(32, 'Z'));  // untouched

  ClearRecords();
  EXPECT_EQ(JsonGetMethod(MustParse("{\"method\":3}")->Child, method), EFI_NOT_FOUND);
  EXPECT_EQ(gLogs, (std::vector<std::string>{"[TCE] Key method is not found in json data.\r\n"}));
  ClearRecords();
  EXPECT_EQ(JsonGetMethod(nullptr, method), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gLogs, (std::vector<std::string>{"[DIG] Input null pointer.\r\n"}));
}

TEST_F(JsonTest, BindFieldsBySize) {
  JSON_NODE *root = MustParse(
      "{\"b1\":4660,\"b2\":305419896,\"b4\":1311768467463790320,\"b8\":1311768467463790320,"
      "\"text\":1311768467463790320,\"short\":1311768467463790320}");
  uint8_t b1[2] = {0xEE, 0xEE};
  uint8_t b2[3] = {0xEE, 0xEE, 0xEE};
  uint8_t b4[5];
  uint8_t b8[9];
  char text[24];
  char shortText[10];
  std::memset(b4, 0xEE, sizeof b4);
  std::memset(b8, 0xEE, sizeof b8);
  std::memset(text, 'Z', sizeof text);
  std::memset(shortText, 'Z', sizeof shortText);
  JSON_FIELD_BINDING first[JSON_BINDING_COUNT] = {
      {"b1", b1, 1}, {"b2", b2, 2}, {"b4", b4, 4}, {"b8", b8, 8}};
  EXPECT_EQ(JsonBindFields(root->Child, first), EFI_SUCCESS);
  EXPECT_EQ(b1[0], 0x34);
  EXPECT_EQ(b1[1], 0xEE);
  EXPECT_EQ(b2[0] | (b2[1] << 8), 0x5678);
  EXPECT_EQ(b2[2], 0xEE);
  uint32_t v4;
  std::memcpy(&v4, b4, 4);
  EXPECT_EQ(v4, 0x9ABCDEF0u);
  EXPECT_EQ(b4[4], 0xEE);
  uint64_t v8;
  std::memcpy(&v8, b8, 8);
  EXPECT_EQ(v8, 0x123456789ABCDEF0ull);
  EXPECT_EQ(b8[8], 0xEE);

  JSON_FIELD_BINDING second[JSON_BINDING_COUNT] = {
      {"text", text, sizeof text}, {"short", shortText, sizeof shortText}, {nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
  EXPECT_EQ(JsonBindFields(root->Child, second), EFI_SUCCESS);
  EXPECT_STREQ(text, "1311768467463790320");
  EXPECT_STREQ(shortText, "131176846");  // cut to the field
  EXPECT_TRUE(gAsserts.empty());
}

TEST_F(JsonTest, BindFieldsOtherTypesAndOddSizes) {
  JSON_NODE *root = MustParse(
      "{\"name\":\"agent\",\"long\":\"abcdef\",\"on\":true,\"off\":false,\"none\":null,\"odd\":5,"
      "\"arr\":[1],\"name\":\"second\"}");
  char name[8];
  char longText[6];
  uint8_t on = 0xEE, off = 0xEE, odd[3] = {0xEE, 0xEE, 0xEE};
  std::memset(name, 'Z', sizeof name);
  std::memset(longText, 'Z', sizeof longText);
  JSON_FIELD_BINDING table[JSON_BINDING_COUNT] = {
      {"name", name, sizeof name}, {"long", longText, sizeof longText}, {"on", &on, 1}, {"off", &off, 1}};
  EXPECT_EQ(JsonBindFields(root->Child, table), EFI_SUCCESS);
  // The second "name" member fills the same binding again.
  EXPECT_STREQ(name, "second");
  EXPECT_EQ(std::string(longText, sizeof longText), std::string(6, 'Z'));  // does not fit: untouched
  EXPECT_EQ(on, 1);
  EXPECT_EQ(off, 0);

  uint8_t none = 0xEE, arr = 0xEE, missing = 0xEE;
  JSON_FIELD_BINDING others[JSON_BINDING_COUNT] = {
      {"none", &none, 1}, {"arr", &arr, 1}, {"missing", &missing, 1}, {"odd", odd, 3}};
  ClearRecords();
  EXPECT_EQ(JsonBindFields(root->Child, others), EFI_SUCCESS);
  EXPECT_EQ(none, 0xEE);
  EXPECT_EQ(arr, 0xEE);
  EXPECT_EQ(missing, 0xEE);
  EXPECT_EQ(odd[0], 0xEE);
  EXPECT_EQ(gLogs, (std::vector<std::string>{"[DIG] Invalid number data buf size 3.\r\n"}));
  EXPECT_EQ(gAsserts.size(), 1u);

  // The first binding with the member's name wins.
  uint8_t a = 0, b = 0;
  JSON_FIELD_BINDING twice[JSON_BINDING_COUNT] = {{"odd", &a, 1}, {"odd", &b, 1}, {}, {}};
  EXPECT_EQ(JsonBindFields(root->Child, twice), EFI_SUCCESS);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 0);

  ClearRecords();
  EXPECT_EQ(JsonBindFields(nullptr, twice), EFI_INVALID_PARAMETER);
  EXPECT_EQ(JsonBindFields(root->Child, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gLogs, std::vector<std::string>(2, "[DIG] Input null pointer.\r\n"));
}

TEST_F(JsonTest, PrintsNestedDocumentInTenLines) {
  JSON_NODE *root = MustParse("{\"a\":{\"b\":[1,true]}}");
  const std::string expected =
      "{\r\n"
      "    \"a\" : \r\n"
      "    {\r\n"
      "        \"b\" : \r\n"
      "        [\r\n"
      "            1,\r\n"
      "            true\r\n"
      "        ]\r\n"
      "    }\r\n"
      "}";
  EXPECT_EQ(Print(root), expected);
}

TEST_F(JsonTest, PrintsScalarsAndEmptyContainers) {
  JSON_NODE *root = MustParse("[\"s\",null,false,[],{},{\"k\":\"v\",\"n\":18446744073709551615}]");
  const std::string expected =
      "[\r\n"
      "    \"s\",\r\n"
      "    null,\r\n"
      "    false,\r\n"
      "    [\r\n"
      "    ],\r\n"
      "    {\r\n"
      "    },\r\n"
      "    {\r\n"
      "        \"k\" : \"v\",\r\n"
      "        \"n\" : -1\r\n"  // numbers print with %ld
      "    }\r\n"
      "]";
  EXPECT_EQ(Print(root), expected);
  // Printing at a deeper level indents the opening line too.
  EXPECT_EQ(Print(root->Child->Next->Next->Next, 2), "        [\r\n        ]");
}

TEST_F(JsonTest, PrintIsCutToTheBuffer) {
  JSON_NODE *root = MustParse("{\"a\":{\"b\":[1,true]}}");
  const std::string whole = Print(root);
  for (UINT32 size : {0u, 1u, 2u, 7u, 20u, 40u, 67u}) {
    std::string buffer(size + 8, '\x7f');
    UINT32 n = JsonPrint(root, 0, size, buffer.data());
    if (size == 0) {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(buffer[0], '\x7f');
      continue;
    }
    EXPECT_LT(n, size);
    EXPECT_EQ(buffer.substr(0, n), whole.substr(0, n)) << size;
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(buffer.substr(size), std::string(8, '\x7f')) << "written past BufferSize " << size;
  }
}

TEST_F(JsonTest, IndentationStopsAt127Characters) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "[";
  text += "1";
  for (int i = 0; i < 40; ++i) text += "]";
  std::string printed = Print(MustParse(text), 0, 1 << 20);
  size_t widest = 0;
  size_t pos = 0;
  while (pos < printed.size()) {
    size_t end = printed.find("\r\n", pos);
    if (end == std::string::npos) end = printed.size();
    std::string line = printed.substr(pos, end - pos);
    widest = std::max(widest, line.find_first_not_of(' '));
    pos = end + 2;
  }
  EXPECT_EQ(widest, 127u);
  EXPECT_NE(printed.find(std::string(127, ' ') + "1\r\n"), std::string::npos);
}

// A request body of nested brackets must not run the firmware stack out:
// 128 levels parse, the 129th is refused with a message.
TEST_F(JsonTest, NestingIsBoundedAt128Levels) {
  auto nested = [](int depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
  };
  MustParse(nested(128));
  JSON_NODE *root;
  EXPECT_EQ(Parse(nested(129), &root), EFI_INVALID_PARAMETER);
  EXPECT_NE(AllLogs().find("[DIG] Json data nested deeper than 128."), std::string::npos) << AllLogs();
  EXPECT_EQ(Parse(std::string(60000, '[') , &root), EFI_INVALID_PARAMETER);
}

TEST_F(JsonTest, InvalidTypeIsLoggedAndPrintsNothing) {
  JSON_NODE *root = MustParse("[1]");
  root->Child->Type = 9;
  ClearRecords();
  CHAR8 buffer[8] = "xxxxxxx";
  EXPECT_EQ(JsonPrint(root->Child, 0, sizeof buffer, buffer), 0u);
  EXPECT_STREQ(buffer, "xxxxxxx");
  EXPECT_EQ(gLogs, (std::vector<std::string>{"[DIG] Invalid json data type 9.\r\n"}));
  root->Child->Type = JsonNumber;
}

TEST_F(JsonTest, DumpPrintsToTheConsole) {
  OrvikJsonDump("{ \"method\" : \"sysinfo\" , \"n\" : [ 1 ] }");
  ASSERT_EQ(gConsole.size(), 1u);
  EXPECT_EQ(gConsole[0],
            "\r\n{\r\n    \"method\" : \"sysinfo\",\r\n    \"n\" : \r\n    [\r\n        1\r\n    ]\r\n}\r\n");

  ClearRecords();
  OrvikJsonDump("{\"method\":");
  EXPECT_TRUE(gConsole.empty());
  EXPECT_EQ(gLogs.back(), "[DIG] Invalid json format\r\n");

  ClearRecords();
  OrvikJsonDump(nullptr);
  EXPECT_EQ(gLogs, (std::vector<std::string>{"[DIG] Input null pointer.\r\n"}));
  EXPECT_EQ(gAsserts.size(), 1u);

  // The output buffer holds twice the text: a dense document is cut.
  ClearRecords();
  OrvikJsonDump("[[[[[[1]]]]]]");
  ASSERT_EQ(gConsole.size(), 1u);
  EXPECT_EQ(gConsole[0].size(), 2 + 26 - 1 + 2u);
}

// Random documents of the reader's subset (no escapes, unsigned integers).
nlohmann::ordered_json RandomValue(std::mt19937 &rng, int depth) {
  static const char kChars[] = "abcXYZ019 _-/:,{}[]#";
  int kind = static_cast<int>(rng() % (depth > 4 ? 4 : 6));
  switch (kind) {
    case 0: {
      uint64_t v = (static_cast<uint64_t>(rng()) << 32 | rng()) >> (rng() % 64);
      return v & 0x7FFFFFFFFFFFFFFFull;
    }
    case 1: {
      std::string s;
      for (unsigned n = rng() % 12; n > 0; --n) s += kChars[rng() % (sizeof kChars - 1)];
      return s;
    }
    case 2:
      return rng() % 2 == 0;
    case 3:
      return nullptr;
    case 4: {
      auto a = nlohmann::ordered_json::array();
      for (unsigned n = rng() % 5; n > 0; --n) a.push_back(RandomValue(rng, depth + 1));
      return a;
    }
    default: {
      auto o = nlohmann::ordered_json::object();
      for (unsigned n = rng() % 5; n > 0; --n) o["k" + std::to_string(rng() % 1000)] = RandomValue(rng, depth + 1);
      return o;
    }
  }
}

TEST_F(JsonTest, ParseAndPrintAgreeWithNlohmann) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 300; ++i) {
    nlohmann::ordered_json doc = RandomValue(rng, 0);
    std::string compact = doc.dump();
    std::string pretty = doc.dump(rng() % 3);
    for (const std::string &text : {compact, pretty}) {
      JSON_NODE *root = MustParse(text);
      EXPECT_EQ(ToJson(root), doc) << text;
      std::string printed = Print(root, 0, 1 << 20);
      EXPECT_EQ(nlohmann::ordered_json::parse(printed), doc) << printed;
    }
  }
}

}  // namespace
