// The console: key-script notation, the notification match rule, the
// extended input protocol driven from the host, an application image run at
// the boot manager with scripted keys, and the web-content volume of the
// default machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <Pi/PiFirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/SimpleTextInEx.h>

#include "Boot/BootRunner.h"
#include "Core/DxeCore.h"
#include "Core/VariableStore.h"
#include "Machine/Console.h"
#include "Machine/Machine.h"

using namespace krosim;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const EFI_GUID kInExGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
const EFI_GUID kFv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
const EFI_GUID kArchiveGuid = {0x544a6b22, 0xb9b2, 0x4143, {0xa9, 0x21, 0x5d, 0x53, 0x08, 0x98, 0x19, 0xcc}};
const EFI_GUID kProbeGuid = {0x5c2e9a41, 0x7d13, 0x4b6f, {0x9a, 0x0e, 0x31, 0x8d, 0x47, 0xc2, 0x65, 0xb9}};
constexpr uint32_t kValid = EFI_SHIFT_STATE_VALID;

struct K {
  uint16_t scan;
  char16_t ch;
  uint32_t shift;  // modifier bits (the valid bit is always there)
};

std::vector<K> Keys(const std::string& script) {
  std::vector<K> out;
  for (const ScriptedKey& k : ParseKeyScript(script)) {
    if (k.sleepMs) {
      out.push_back({0xFFFF, 0, k.sleepMs});
      continue;
    }
    EXPECT_EQ(k.key.KeyState.KeyShiftState & kValid, kValid);
    out.push_back({k.key.Key.ScanCode, k.key.Key.UnicodeChar, k.key.KeyState.KeyShiftState & ~kValid});
  }
  return out;
}

bool operator==(const K& a, const K& b) { return a.scan == b.scan && a.ch == b.ch && a.shift == b.shift; }
void PrintTo(const K& k, std::ostream* os) { *os << "{" << k.scan << "," << int(k.ch) << "," << k.shift << "}"; }

TEST(KeyScript, Notation) {
  const uint32_t alt = EFI_LEFT_ALT_PRESSED, ctrl = EFI_LEFT_CONTROL_PRESSED;
  struct Case {
    std::string text;
    std::vector<K> keys;
  } cases[] = {
      {"ab", {{0, u'a', 0}, {0, u'b', 0}}},
      {"1\\r", {{0, u'1', 0}, {0, 0x0D, 0}}},
      {"1\\n", {{0, u'1', 0}, {0, 0x0D, 0}}},
      {"1\r\n2\n", {{0, u'1', 0}, {0, 0x0D, 0}, {0, u'2', 0}, {0, 0x0D, 0}}},  // CR LF is one Enter
      {"\\r\\n", {{0, 0x0D, 0}}},
      {"\\n\\n", {{0, 0x0D, 0}, {0, 0x0D, 0}}},
      {"x\\b\b", {{0, u'x', 0}, {0, 0x08, 0}, {0, 0x08, 0}}},
      {"{alt+q}", {{0, u'q', alt}}},
      {"{ALT+Q}", {{0, u'Q', alt}}},
      {"{ctrl+c}", {{0, u'c', ctrl}}},
      {"{esc}{up}{f12}{del}", {{SCAN_ESC, 0, 0}, {SCAN_UP, 0, 0}, {SCAN_F12, 0, 0}, {SCAN_DELETE, 0, 0}}},
      {"{{}", {{0, u'{', 0}, {0, u'}', 0}}},
      {"a{sleep:250}b{sleep:0}", {{0, u'a', 0}, {0xFFFF, 0, 250}, {0, u'b', 0}}},
      {"\\\\\\t", {{0, u'\\', 0}, {0, 0x09, 0}}},
      {"\xC3\xA9\xE2\x82\xAC", {{0, u'\u00E9', 0}, {0, u'\u20AC', 0}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys(c.text), c.keys) << "script: " << c.text;
}

TEST(KeyScript, BadNotationIsRefused) {
  for (const char* bad : {"{alt+}", "{alt+qq}", "{bogus}", "{sleep:x}", "{sleep:}", "{sleep:3600001}", "a{", "\\x", "\\"}) {
    EXPECT_THROW(ParseKeyScript(bad), std::invalid_argument) << bad;
  }
}

EFI_KEY_DATA Kd(char16_t ch, uint32_t shift, uint8_t toggle = 0, uint16_t scan = 0) {
  EFI_KEY_DATA k{};
  k.Key = {scan, ch};
  k.KeyState = {shift, toggle};
  return k;
}

TEST(KeyNotify, MatchRule) {
  const uint32_t alt = EFI_LEFT_ALT_PRESSED;
  struct Case {
    EFI_KEY_DATA registered, pressed;
    bool match;
  } cases[] = {
      {Kd('q', alt), Kd('q', kValid | alt), false},         // valid bit clear: no key has that state
      {Kd('q', kValid | alt), Kd('q', kValid | alt), true},
      {Kd('q', kValid | alt), Kd('q', kValid), false},      // plain q
      {Kd('q', kValid | alt), Kd('q', kValid | alt | EFI_LEFT_CONTROL_PRESSED), false},
      {Kd('q', kValid | alt), Kd('q', kValid | EFI_RIGHT_ALT_PRESSED), false},
      {Kd('q', kValid | alt), Kd('Q', kValid | alt), false},  // characters compare exactly
      {Kd('q', 0), Kd('q', kValid | alt), true},            // no shift state: any modifiers
      {Kd('q', 0), Kd('q', 0), true},
      {Kd('q', kValid), Kd('q', kValid | alt), false},      // valid bit alone: no modifiers
      {Kd('q', kValid), Kd('q', kValid), true},
      {Kd('q', 0, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE), Kd('q', kValid, EFI_TOGGLE_STATE_VALID), false},
      {Kd('q', 0, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE),
       Kd('q', kValid, EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED | EFI_CAPS_LOCK_ACTIVE), true},
      {Kd('q', 0, EFI_CAPS_LOCK_ACTIVE), Kd('q', kValid, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE), false},
      {Kd(0, 0, 0, SCAN_ESC), Kd(0, kValid, 0, SCAN_ESC), true},
      {Kd(0, 0, 0, SCAN_ESC), Kd(0, kValid, 0, SCAN_F1), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ConsoleDevice::KeyMatches(cases[i].registered, cases[i].pressed), cases[i].match) << "case " << i;
  }
}

// ---------------------------------------------------------------- host-side protocol

struct Seen {
  int calls = 0;
  EFI_TPL tpl = 0;
  EFI_KEY_DATA key{};
};
Seen gSeen;

EFI_STATUS EFIAPI RecordNotify(EFI_KEY_DATA* key) {
  gSeen.calls++;
  gSeen.tpl = DxeCore::Current()->CurrentTpl();
  gSeen.key = *key;
  return EFI_SUCCESS;
}

struct ConsoleBoot : ::testing::Test {
  void SetUp() override {
    gSeen = {};
    machine = Machine::FromJson(json::object(), "console.json");
    core = std::make_unique<DxeCore>(*machine, 1);
    machine->BeginBoot(*core);
    EFI_SYSTEM_TABLE* st = core->SystemTable();
    inEx = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(core->HandleProtocol(st->ConsoleInHandle, kInExGuid));
    ASSERT_NE(inEx, nullptr);
    conIn = st->ConIn;
  }
  void TearDown() override {
    if (machine) machine->EndBoot();
  }
  void Script(const std::string& text) {
    machine->Console().SetKeySource(MakeScriptKeySource(ParseKeyScript(text)));
  }
  // Waits like firmware does, then reads one key.
  EFI_KEY_DATA WaitKey() {
    UINTN index = 99;
    EFI_STATUS s = core->BootServices()->WaitForEvent(1, &inEx->WaitForKeyEx, &index);
    EXPECT_EQ(s, EFI_SUCCESS);
    EXPECT_EQ(index, 0u);
    EFI_KEY_DATA k{};
    EXPECT_EQ(inEx->ReadKeyStrokeEx(inEx, &k), EFI_SUCCESS);
    return k;
  }

  std::unique_ptr<Machine> machine;
  std::unique_ptr<DxeCore> core;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* inEx = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* conIn = nullptr;
};

// The mirror carries the console's own colours and clearing only: control
// characters in firmware text (network bytes echoed in a log line) are
// shown in caret notation, in both the plain and the ANSI mirror, and the
// transcript keeps the text as written.
TEST_F(ConsoleBoot, MirrorShowsControlCharactersHarmlessly) {
  for (bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "ansi" : "plain");
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    ASSERT_NE(out, nullptr);
    machine->Console().SetMirror(out, ansi);
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut = core->SystemTable()->ConOut;
    ASSERT_EQ(conOut->SetAttribute(conOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
    std::u16string text = u"<\x1b]0;X\x07|\x1b[2J|\x9b" u"31m|\x7f|\f>\tok\r\n";
    ASSERT_EQ(conOut->OutputString(conOut, text.data()), EFI_SUCCESS);
    machine->Console().SetMirror(nullptr, false);
    std::fclose(out);
    std::string shown(buf, size);
    std::free(buf);
    const std::string harmless = "<^[]0;X^G|^[[2J|M-^[31m|^?|^L>\tok\r\n";
    // The only sequences: the attribute's colours, and their reset at the end.
    EXPECT_EQ(shown, ansi ? "\x1b[0;93;44m" + harmless + "\x1b[0m" : harmless);
    EXPECT_EQ(machine->ConsoleTranscript().back().text, text);
  }
}

TEST_F(ConsoleBoot, ScriptedKeysReachFirmwareAndAltQFiresTheAgentsNotification) {
  EFI_KEY_DATA reg = Kd('q', kValid | EFI_LEFT_ALT_PRESSED);  // as the agent registers it
  VOID* handle = nullptr;
  ASSERT_EQ(inEx->RegisterKeyNotify(inEx, &reg, RecordNotify, &handle), EFI_SUCCESS);
  Script("ab\\bq{alt+q}\\r");

  const K expected[] = {{0, u'a', 0}, {0, u'b', 0}, {0, 0x08, 0}, {0, u'q', 0}, {0, u'q', EFI_LEFT_ALT_PRESSED},
                        {0, 0x0D, 0}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EFI_KEY_DATA k = WaitKey();
    EXPECT_EQ((K{k.Key.ScanCode, k.Key.UnicodeChar, k.KeyState.KeyShiftState & ~kValid}), expected[i]) << i;
    // The notification fires when Alt+Q is pressed, before firmware reads it.
    EXPECT_EQ(gSeen.calls, i >= 4 ? 1 : 0) << "after key " << i;
  }
  EXPECT_EQ(gSeen.tpl, static_cast<EFI_TPL>(TPL_NOTIFY));
  EXPECT_EQ(gSeen.key.KeyState.KeyShiftState, kValid | EFI_LEFT_ALT_PRESSED);
  EXPECT_EQ(core->CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));

  // Script consumed and firmware waits: the session ends.
  UINTN index = 0;
  EXPECT_THROW(core->BootServices()->WaitForEvent(1, &conIn->WaitForKey, &index), ConsoleSessionEnd);
}

TEST_F(ConsoleBoot, NotificationsRunFromIdleHooksAndCanBeUnregistered) {
  EFI_KEY_DATA reg = Kd('q', kValid | EFI_LEFT_ALT_PRESSED);
  VOID* handle = nullptr, *again = nullptr;
  ASSERT_EQ(inEx->RegisterKeyNotify(inEx, &reg, RecordNotify, &handle), EFI_SUCCESS);
  ASSERT_EQ(inEx->RegisterKeyNotify(inEx, &reg, RecordNotify, &again), EFI_SUCCESS);
  EXPECT_EQ(again, handle);  // the same registration twice is one notification
  Script("{alt+q}{alt+q}");
  // A network driver's poll runs the idle hooks: the key is pressed there.
  machine->RunIdle();
  EXPECT_EQ(gSeen.calls, 1);
  // Paced script: the second key waits until firmware has read the first.
  machine->RunIdle();
  EXPECT_EQ(gSeen.calls, 1);
  EFI_INPUT_KEY key{};
  ASSERT_EQ(conIn->ReadKeyStroke(conIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'q');
  ASSERT_EQ(inEx->UnregisterKeyNotify(inEx, handle), EFI_SUCCESS);
  EXPECT_EQ(inEx->UnregisterKeyNotify(inEx, handle), EFI_INVALID_PARAMETER);
  machine->RunIdle();
  EXPECT_EQ(gSeen.calls, 1);
  EXPECT_EQ(machine->Console().BufferedKeys(), 1u);
  ASSERT_EQ(inEx->Reset(inEx, FALSE), EFI_SUCCESS);
  EXPECT_EQ(inEx->ReadKeyStrokeEx(inEx, &reg), EFI_NOT_READY);
}

TEST_F(ConsoleBoot, StopRequestPressesAltQThenEndsTheSession) {
  EFI_KEY_DATA reg = Kd('q', kValid | EFI_LEFT_ALT_PRESSED);
  VOID* handle = nullptr;
  ASSERT_EQ(inEx->RegisterKeyNotify(inEx, &reg, RecordNotify, &handle), EFI_SUCCESS);
  Script("12345");
  machine->Console().RequestStop();
  machine->RunIdle();
  EXPECT_EQ(gSeen.calls, 1);
  EFI_KEY_DATA k = WaitKey();
  EXPECT_EQ(k.Key.UnicodeChar, u'q');
  // The rest of the script is dropped.
  UINTN index = 0;
  EXPECT_THROW(core->BootServices()->WaitForEvent(1, &inEx->WaitForKeyEx, &index), ConsoleSessionEnd);
}

TEST_F(ConsoleBoot, ParameterChecksAndToggleState) {
  EFI_KEY_DATA reg = Kd('q', 0);
  VOID* handle = nullptr;
  EXPECT_EQ(inEx->RegisterKeyNotify(inEx, nullptr, RecordNotify, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(inEx->RegisterKeyNotify(inEx, &reg, nullptr, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(inEx->RegisterKeyNotify(inEx, &reg, RecordNotify, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(inEx->UnregisterKeyNotify(inEx, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(inEx->ReadKeyStrokeEx(inEx, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(inEx->SetState(inEx, nullptr), EFI_INVALID_PARAMETER);
  EFI_KEY_TOGGLE_STATE noValid = EFI_CAPS_LOCK_ACTIVE;
  EXPECT_EQ(inEx->SetState(inEx, &noValid), EFI_UNSUPPORTED);
  EFI_KEY_TOGGLE_STATE caps = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE;
  ASSERT_EQ(inEx->SetState(inEx, &caps), EFI_SUCCESS);
  Script("a");
  EFI_KEY_DATA k = WaitKey();
  EXPECT_EQ(k.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE);
}

TEST_F(ConsoleBoot, WithoutSourceQueuedKeysStillWork) {
  machine->QueueKey(SCAN_UP, 0);
  EFI_INPUT_KEY key{};
  ASSERT_EQ(conIn->ReadKeyStroke(conIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, SCAN_UP);
  EXPECT_EQ(conIn->ReadKeyStroke(conIn, &key), EFI_NOT_READY);
  EXPECT_FALSE(machine->Console().Exhausted());  // no source: never ends a session
}

// ---------------------------------------------------------------- application runs

struct ProbeState {
  uint32_t altQ = 0, tpl = 0;
  std::u16string line;
};

ProbeState ReadProbe(Machine& m) {
  ProbeState p;
  const Variable* v = m.Variables().Find(u"ConsoleProbe", kProbeGuid);
  if (!v || v->data.size() < 8 + 64) return p;
  std::memcpy(&p.altQ, v->data.data(), 4);
  std::memcpy(&p.tpl, v->data.data() + 4, 4);
  for (size_t i = 8; i + 1 < v->data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8));
    if (!c) break;
    p.line += c;
  }
  return p;
}

struct AppCase {
  const char* keys;
  const char* end;
  uint32_t altQ;
  std::u16string line;
};

TEST(ApplicationRun, ProbeSeesScriptedKeysAtTheBootManager) {
  const AppCase cases[] = {
      {"ab\\bc\\r{alt+q}x\\r.", "returned", 1, u"qx"},  // Alt+Q is also read as a q
      {"hello\\r", "session-end", 0, u"hello"},         // the script runs dry while the probe waits
      {"{alt+q}{alt+q}z\\r", "session-end", 2, u"qqz"},
  };
  for (const AppCase& c : cases) {
    SCOPED_TRACE(c.keys);
    auto machine = Machine::FromJson(Machine::DefaultDescription(), "default machine");
    machine->Console().SetKeySource(MakeScriptKeySource(ParseKeyScript(c.keys)));
    bool readyToBootFirst = false;
    BootRunner runner(*machine, BootOptions{});
    RunResult r = runner.RunApplication("ConsoleProbe", [&](DxeCore& core) {
      readyToBootFirst = core.BootServicesActive();
    });
    EXPECT_TRUE(readyToBootFirst);
    EXPECT_EQ(r.application, "ConsoleProbe");
    EXPECT_EQ(r.applicationEnd, c.end);
    ASSERT_EQ(r.boots.size(), 1u);
    EXPECT_FALSE(r.reachedHandoff);
    EXPECT_EQ(r.Summary()["application"]["end"], c.end);
    if (std::string(c.end) == "returned") EXPECT_EQ(r.applicationStatus, EFI_SUCCESS);
    ProbeState p = ReadProbe(*machine);
    EXPECT_EQ(p.altQ, c.altQ);
    if (c.altQ) EXPECT_EQ(p.tpl, static_cast<uint32_t>(TPL_NOTIFY));
    EXPECT_EQ(p.line, c.line);
    // The boot manager stage ran the whole script before the hand-off.
    EXPECT_NE(r.boots[0].debugLog.find("PlatformHub"), std::string::npos);
  }
}

TEST(ApplicationRun, MissingImageIsALoadError) {
  auto machine = Machine::FromJson(json::object(), "console.json");
  BootRunner runner(*machine, BootOptions{});
  RunResult r = runner.RunApplication("NoSuchApplication");
  EXPECT_EQ(r.applicationEnd, "load-error");
  EXPECT_EQ(r.applicationStatus, EFI_NOT_FOUND);
}

// ---------------------------------------------------------------- web content volume

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WebContent, DefaultMachineVolumeHoldsTheBuiltArchive) {
  std::vector<uint8_t> archive = ReadAll(KRO_WEB_ARCHIVE);
  ASSERT_FALSE(archive.empty()) << KRO_WEB_ARCHIVE;
  auto machine = Machine::FromJson(Machine::DefaultDescription(), "default machine");
  DxeCore core(*machine, 1);
  machine->BeginBoot(core);
  int found = 0;
  for (EFI_HANDLE h : core.HandlesWith(kFv2Guid)) {
    auto* fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(core.HandleProtocol(h, kFv2Guid));
    VOID* buffer = nullptr;
    UINTN size = 0;
    UINT32 auth = 0;
    EFI_GUID name = kArchiveGuid;
    if (EFI_ERROR(fv->ReadSection(fv, &name, EFI_SECTION_RAW, 0, &buffer, &size, &auth))) continue;
    ++found;
    std::vector<uint8_t> section(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
    core.BootServices()->FreePool(buffer);
    EXPECT_EQ(section, archive);
  }
  machine->EndBoot();
  EXPECT_EQ(found, 1);

  // An independent reader: Python's tarfile sees a ustar archive of the
  // page's three files in name order, regular files only, fixed owner/time.
  if (std::system("python3 -c 'import tarfile' 2>/dev/null") != 0) GTEST_SKIP() << "python3 missing";
  const std::string script =
      "import sys,tarfile\n"
      "t=tarfile.open(sys.argv[1])\n"
      "m=t.getmembers()\n"
      "assert [x.name for x in m]==['css/style.css','index.html','js/app.js'],[x.name for x in m]\n"
      "assert all(x.isreg() and x.uid==0 and x.gid==0 and x.mtime==1767225600 and x.mode==0o644 for x in m)\n"
      "raw=open(sys.argv[1],'rb').read()\n"
      "assert raw[257:263]==b'ustar\\x00', raw[257:263]\n"
      "assert b'bios_info' in t.extractfile('js/app.js').read()\n";
  fs::path py = fs::temp_directory_path() / ("console-tar-" + std::to_string(::getpid()) + ".py");
  std::ofstream(py) << script;
  int rc = std::system(("python3 " + py.string() + " " KRO_WEB_ARCHIVE).c_str());
  fs::remove(py);
  EXPECT_EQ(rc, 0);
}

TEST(WebContent, OptionalVolumeFileIsLeftOutWhenItsDataIsMissing) {
  auto volume = [](bool optional) {
    json file = {{"guid", "544A6B22-B9B2-4143-A921-5D53089819CC"},
                 {"sections", json::array({{{"type", "raw"}, {"file", "no/such/archive.tar"}}})}};
    if (optional) file["optional"] = true;
    return json{{"firmware_volumes", json::array({{{"name", "web"}, {"files", json::array({file})}}})}};
  };
  EXPECT_THROW(Machine::FromJson(volume(false), "fv.json"), MachineError);
  auto machine = Machine::FromJson(volume(true), "fv.json");
  DxeCore core(*machine, 1);
  machine->BeginBoot(core);
  auto handles = core.HandlesWith(kFv2Guid);
  ASSERT_EQ(handles.size(), 1u);
  auto* fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(core.HandleProtocol(handles[0], kFv2Guid));
  VOID* buffer = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  EFI_GUID name = kArchiveGuid;
  EXPECT_EQ(fv->ReadSection(fv, &name, EFI_SECTION_RAW, 0, &buffer, &size, &auth), EFI_NOT_FOUND);
  machine->EndBoot();
}

}  // namespace
