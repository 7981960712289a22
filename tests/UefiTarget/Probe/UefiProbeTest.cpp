// The simulator answers UefiProbe's questions as the real firmware does: the
// HTTP utilities protocol's Parse gives, case by case, what OVMF gave
// (http-parse-cases.txt, checked against OVMF itself by the QEMU check);
// PcdLib never hands token 0 to the PCD protocol.
#include <gtest/gtest.h>

#include <Protocol/LoadedImage.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Core/DxeCore.h"
#include "Machine/Machine.h"

using namespace krosim;

namespace {

std::map<std::string, std::string> ParseLines(std::istream& in) {
  std::map<std::string, std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.rfind("parse ", 0) != 0 || line == "parse done") continue;
    std::istringstream words(line);
    std::string word, name;
    words >> word >> name;
    lines[name] = line;
  }
  return lines;
}

// Runs UefiProbe with `word` as its command-line argument (as the shell
// passes it: the whole command line) and returns the console text.
std::string RunProbe(Machine& machine, DxeCore& core, const std::u16string& word) {
  static const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  std::u16string options = u"UefiProbe.efi " + word;
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(core.LoadImage("UefiProbe", &h), EFI_SUCCESS) << core.Log().Text();
  auto* loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(core.HandleProtocol(h, kLoadedImageGuid));
  EXPECT_NE(loaded, nullptr);
  if (loaded == nullptr) return "";
  loaded->LoadOptions = options.data();
  loaded->LoadOptionsSize = static_cast<UINT32>((options.size() + 1) * sizeof(char16_t));
  EFI_STATUS entry = EFI_NOT_STARTED;
  EXPECT_EQ(core.StartImage(h, &entry), EFI_SUCCESS) << core.Log().Text();
  EXPECT_EQ(entry, EFI_SUCCESS);
  return machine.ConsoleText();
}

TEST(UefiProbe, HttpParseAnswersAsTheFirmware) {
  std::ifstream file(KRO_PARSE_CASES);
  ASSERT_TRUE(file) << KRO_PARSE_CASES;
  const auto expected = ParseLines(file);
  ASSERT_GT(expected.size(), 40u);

  auto machine = Machine::FromJson(Machine::DefaultDescription(), "default machine");
  DxeCore core(*machine, 1);
  machine->BeginBoot(core);
  std::istringstream console(RunProbe(*machine, core, u"parse"));
  const auto got = ParseLines(console);
  machine->EndBoot();

  for (const auto& [name, line] : expected) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << "no answer for " << name;
    EXPECT_EQ(it->second, line);
  }
  EXPECT_EQ(got.size(), expected.size()) << "the probe asks cases the table does not answer";
}

// A name the PCD database does not have: defaults and failing Sets, and the
// PCD protocol never sees token 0 (the simulator asserts when it does).
TEST(UefiProbe, MissingPcdGivesDefaultsWithoutCallingTheProtocol) {
  auto machine = Machine::FromJson(Machine::DefaultDescription(), "default machine");
  DxeCore core(*machine, 1);
  machine->BeginBoot(core);
  const std::string text = RunProbe(*machine, core, u"pcd");
  const std::string log = core.Log().Text();
  const size_t asserts = core.Asserts().size();
  machine->EndBoot();
  // Get8, Get32, GetBool, GetPtr, GetSize; Set32S and SetPtrS: RETURN_NOT_FOUND.
  EXPECT_NE(text.find("pcd 0 0 0 null 0 800000000000000E 800000000000000E\r\n"), std::string::npos) << text;
  EXPECT_EQ(asserts, 0u) << log;
  EXPECT_NE(log.find("PcdKroProbeNotInAnyDatabase not in the PCD database"), std::string::npos) << log;
}

}  // namespace
