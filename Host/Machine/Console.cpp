#include "Machine/Console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "Core/DxeCore.h"
#include "Core/VariableStore.h"

namespace krosim {

namespace {

using Clock = std::chrono::steady_clock;

const EFI_GUID kTextInGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
const EFI_GUID kTextInExGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
const EFI_GUID kTextOutGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;

// Firmware that polls ReadKeyStroke without ever waiting on WaitForKey still
// ends the session once the source is exhausted, after this many misses.
constexpr unsigned kIdleReadLimit = 100000;
// How long a waiting firmware lets the pump block per poll (real time).
constexpr int kWaitSliceMs = 10;

EFI_KEY_DATA MakeKey(uint16_t scan, char16_t ch, uint32_t modifiers = 0) {
  EFI_KEY_DATA k{};
  k.Key.ScanCode = scan;
  k.Key.UnicodeChar = ch;
  k.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | modifiers;
  k.KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;
  return k;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Characters outside the
// basic plane become U+FFFD (UCS-2 has no room for them).
char16_t DecodeUtf8(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  ++i;
  if (extra == 0) return c;
  if (extra < 0) return u'\uFFFD';
  uint32_t cp = extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return u'\uFFFD';
    cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    ++i;
  }
  return cp > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(cp);
}

const std::map<std::string, EFI_KEY_DATA>& NamedKeys() {
  static const std::map<std::string, EFI_KEY_DATA> keys = [] {
    std::map<std::string, EFI_KEY_DATA> m = {
        {"esc", MakeKey(SCAN_ESC, 0)},       {"enter", MakeKey(0, CHAR_CARRIAGE_RETURN)},
        {"bs", MakeKey(0, CHAR_BACKSPACE)},  {"tab", MakeKey(0, CHAR_TAB)},
        {"up", MakeKey(SCAN_UP, 0)},         {"down", MakeKey(SCAN_DOWN, 0)},
        {"left", MakeKey(SCAN_LEFT, 0)},     {"right", MakeKey(SCAN_RIGHT, 0)},
        {"home", MakeKey(SCAN_HOME, 0)},     {"end", MakeKey(SCAN_END, 0)},
        {"ins", MakeKey(SCAN_INSERT, 0)},    {"del", MakeKey(SCAN_DELETE, 0)},
        {"pgup", MakeKey(SCAN_PAGE_UP, 0)},  {"pgdn", MakeKey(SCAN_PAGE_DOWN, 0)},
    };
    for (int f = 1; f <= 12; ++f) m["f" + std::to_string(f)] = MakeKey(static_cast<uint16_t>(SCAN_F1 + f - 1), 0);
    return m;
  }();
  return keys;
}

// ---------------------------------------------------------------- sources

class ScriptSource : public KeySource {
 public:
  explicit ScriptSource(std::vector<ScriptedKey> keys) : keys_(std::move(keys)) {}

  bool Next(EFI_KEY_DATA& key, int waitMs) override {
    while (index_ < keys_.size()) {
      const ScriptedKey& item = keys_[index_];
      if (item.sleepMs > 0) {
        notBefore_ = Clock::now() + std::chrono::milliseconds(item.sleepMs);
        ++index_;
        continue;
      }
      auto now = Clock::now();
      if (now < notBefore_) {
        if (waitMs <= 0) return false;
        auto left = notBefore_ - now;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(waitMs)));
        if (Clock::now() < notBefore_) return false;
      }
      key = item.key;
      ++index_;
      return true;
    }
    return false;
  }
  bool Exhausted() const override { return index_ >= keys_.size(); }
  bool Paced() const override { return true; }

 private:
  std::vector<ScriptedKey> keys_;
  size_t index_ = 0;
  Clock::time_point notBefore_{};
};

class TerminalSource : public KeySource {
 public:
  explicit TerminalSource(int fd) : fd_(fd) {
    if (::isatty(fd_) && ::tcgetattr(fd_, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl+C is SIGINT
      raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      if (::tcsetattr(fd_, TCSANOW, &raw) == 0) tty_ = true;
    }
  }
  ~TerminalSource() override {
    if (tty_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }

  bool Next(EFI_KEY_DATA& key, int waitMs) override {
    if (keys_.empty()) {
      Fill(waitMs);
      Decode();
    }
    if (keys_.empty()) return false;
    key = keys_.front();
    keys_.pop_front();
    return true;
  }
  bool Exhausted() const override { return eof_ && bytes_.empty() && keys_.empty(); }
  bool Paced() const override { return false; }

 private:
  // Reads what is there (waiting up to waitMs for the first byte).
  bool Fill(int waitMs) {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, std::max(waitMs, 0));
    if (r <= 0) return false;
    char buf[256];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    bytes_.append(buf, static_cast<size_t>(n));
    return true;
  }

  void Decode() {
    size_t i = 0;
    while (i < bytes_.size()) {
      unsigned char c = static_cast<unsigned char>(bytes_[i]);
      if (c == 0x1B) {
        // An escape sequence or Alt+char may still be arriving.
        if (i + 1 >= bytes_.size() && tty_ && !eof_) {
          bytes_.erase(0, i);
          i = 0;
          if (!Fill(30)) {
            keys_.push_back(MakeKey(SCAN_ESC, 0));
            bytes_.erase(0, 1);
            continue;
          }
          continue;
        }
        i += DecodeEscape(i);
        continue;
      }
      if (c == '\r' || c == '\n') {
        if (c == '\n' && lastWasCr_) {
          lastWasCr_ = false;
          ++i;
          continue;
        }
        lastWasCr_ = c == '\r';
        keys_.push_back(MakeKey(0, CHAR_CARRIAGE_RETURN));
        ++i;
        continue;
      }
      lastWasCr_ = false;
      if (c == 0x7F || c == 0x08) {
        keys_.push_back(MakeKey(0, CHAR_BACKSPACE));
        ++i;
        continue;
      }
      // A multi-byte character split across reads waits for the rest.
      int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
      if (i + extra >= bytes_.size() && extra > 0 && !eof_) break;
      keys_.push_back(MakeKey(0, DecodeUtf8(bytes_, i)));
    }
    bytes_.erase(0, i);
  }

  // ESC at bytes_[i]: a CSI/SS3 sequence, Alt+char or a lone ESC. Returns
  // the bytes used.
  size_t DecodeEscape(size_t i) {
    lastWasCr_ = false;
    if (i + 1 >= bytes_.size()) {
      keys_.push_back(MakeKey(SCAN_ESC, 0));
      return 1;
    }
    char n = bytes_[i + 1];
    if (n == '[' || n == 'O') {
      size_t j = i + 2;
      std::string params;
      while (j < bytes_.size() && (std::isdigit(static_cast<unsigned char>(bytes_[j])) || bytes_[j] == ';'))
        params += bytes_[j++];
      if (j >= bytes_.size()) {
        keys_.push_back(MakeKey(SCAN_ESC, 0));
        return 1;
      }
      char final = bytes_[j];
      uint16_t scan = 0;
      switch (final) {
        case 'A': scan = SCAN_UP; break;
        case 'B': scan = SCAN_DOWN; break;
        case 'C': scan = SCAN_RIGHT; break;
        case 'D': scan = SCAN_LEFT; break;
        case 'H': scan = SCAN_HOME; break;
        case 'F': scan = SCAN_END; break;
        case 'P': scan = SCAN_F1; break;
        case 'Q': scan = SCAN_F2; break;
        case 'R': scan = SCAN_F3; break;
        case 'S': scan = SCAN_F4; break;
        case '~': {
          static const std::map<int, uint16_t> tilde = {
              {1, SCAN_HOME},  {2, SCAN_INSERT}, {3, SCAN_DELETE}, {4, SCAN_END},   {5, SCAN_PAGE_UP},
              {6, SCAN_PAGE_DOWN}, {7, SCAN_HOME}, {8, SCAN_END},  {11, SCAN_F1},   {12, SCAN_F2},
              {13, SCAN_F3},   {14, SCAN_F4},    {15, SCAN_F5},    {17, SCAN_F6},   {18, SCAN_F7},
              {19, SCAN_F8},   {20, SCAN_F9},    {21, SCAN_F10},   {23, SCAN_F11},  {24, SCAN_F12}};
          auto it = tilde.find(std::atoi(params.c_str()));
          if (it != tilde.end()) scan = it->second;
          break;
        }
        default:
          break;
      }
      if (scan != 0) keys_.push_back(MakeKey(scan, 0));
      return j + 1 - i;  // unknown sequences are dropped whole
    }
    // ESC + character: the terminal's way of sending Alt+character.
    size_t j = i + 1;
    char16_t ch = DecodeUtf8(bytes_, j);
    keys_.push_back(MakeKey(0, ch, EFI_LEFT_ALT_PRESSED));
    return j - i;
  }

  int fd_;
  bool tty_ = false;
  termios saved_{};
  bool eof_ = false;
  bool lastWasCr_ = false;
  std::string bytes_;
  std::deque<EFI_KEY_DATA> keys_;
};

// ---------------------------------------------------------------- thunks

ConsoleDevice::TextOut* OutOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  return reinterpret_cast<ConsoleDevice::TextOut*>(This);
}

EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN) {
  OutOf(This)->mode.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  OutOf(This)->mode.CursorColumn = OutOf(This)->mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* s) {
  if (!s) return EFI_INVALID_PARAMETER;
  auto* o = OutOf(This);
  std::u16string text(s);
  o->owner->Write(text, static_cast<uintptr_t>(o->mode.Attribute));
  for (char16_t c : text) {
    if (c == u'\n') o->mode.CursorRow = std::min(o->mode.CursorRow + 1, 24);
    else if (c == u'\r') o->mode.CursorColumn = 0;
    else if (c == u'\b') o->mode.CursorColumn = std::max(o->mode.CursorColumn - 1, 0);
    else if (++o->mode.CursorColumn >= 80) {
      o->mode.CursorColumn = 0;
      o->mode.CursorRow = std::min(o->mode.CursorRow + 1, 24);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, CHAR16*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI OutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode, UINTN* cols, UINTN* rows) {
  if (mode != 0) return EFI_UNSUPPORTED;
  if (!cols || !rows) return EFI_INVALID_PARAMETER;
  *cols = 80;
  *rows = 25;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode) {
  if (mode != 0) return EFI_UNSUPPORTED;
  OutOf(This)->mode.CursorColumn = OutOf(This)->mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN attr) {
  if (attr > 0x7F) return EFI_UNSUPPORTED;
  OutOf(This)->mode.Attribute = static_cast<INT32>(attr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  OutOf(This)->owner->Clear(static_cast<uintptr_t>(OutOf(This)->mode.Attribute));
  OutOf(This)->mode.CursorColumn = OutOf(This)->mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutSetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN col, UINTN row) {
  if (col >= 80 || row >= 25) return EFI_UNSUPPORTED;
  OutOf(This)->mode.CursorColumn = static_cast<INT32>(col);
  OutOf(This)->mode.CursorRow = static_cast<INT32>(row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN visible) {
  OutOf(This)->mode.CursorVisible = visible;
  return EFI_SUCCESS;
}

ConsoleDevice* InOwner(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This) {
  return reinterpret_cast<ConsoleDevice::TextIn*>(This)->owner;
}
ConsoleDevice* InExOwner(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This) {
  return reinterpret_cast<ConsoleDevice::TextInEx*>(This)->owner;
}

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN) {
  InOwner(This)->ResetInput();
  return EFI_SUCCESS;
}

// The simple protocol skips keys that carry neither a character nor a scan
// code (modifier-only presses).
EFI_STATUS EFIAPI InReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* key) {
  if (!key) return EFI_INVALID_PARAMETER;
  ConsoleDevice* c = InOwner(This);
  EFI_KEY_DATA data;
  while (c->PopKey(data)) {
    if (data.Key.ScanCode == SCAN_NULL && data.Key.UnicodeChar == CHAR_NULL) continue;
    *key = data.Key;
    return EFI_SUCCESS;
  }
  c->NoteIdleRead();
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI InExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, BOOLEAN) {
  InExOwner(This)->ResetInput();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InExReadKey(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* key) {
  if (!key) return EFI_INVALID_PARAMETER;
  ConsoleDevice* c = InExOwner(This);
  if (c->PopKey(*key)) return EFI_SUCCESS;
  c->NoteIdleRead();
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI InExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_TOGGLE_STATE* state) {
  if (!state) return EFI_INVALID_PARAMETER;
  return InExOwner(This)->SetToggle(*state);
}

EFI_STATUS EFIAPI InExRegister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, EFI_KEY_DATA* key,
                               EFI_KEY_NOTIFY_FUNCTION fn, VOID** handle) {
  if (!key || !fn || !handle) return EFI_INVALID_PARAMETER;
  return InExOwner(This)->Register(*key, fn, handle);
}

EFI_STATUS EFIAPI InExUnregister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* This, VOID* handle) {
  if (!handle) return EFI_INVALID_PARAMETER;
  return InExOwner(This)->Unregister(handle);
}

// WaitForKey and WaitForKeyEx: wait events that pump the source and signal
// themselves while keys wait in the buffer.
void EFIAPI WaitForKeyNotify(EFI_EVENT event, VOID* context) {
  static_cast<ConsoleDevice*>(context)->WaitNotify(event);
}

// Firmware text as the mirror shows it: CR, LF, backspace and tab act as on
// the console; every other control character (C0, DEL, C1) is shown in
// caret notation ("^[" for ESC, "^?" for DEL, "M-^[" for 0x9B), so text
// that came from the network can never drive the user's terminal. Colours
// and clearing are the console's own and come only from its attributes.
std::u16string MirrorText(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'\r' || c == u'\n' || c == u'\b' || c == u'\t') {
      out += c;
    } else if (c < 0x20) {
      out += u'^';
      out += static_cast<char16_t>(c + 0x40);
    } else if (c == 0x7F) {
      out += u"^?";
    } else if (c >= 0x80 && c < 0xA0) {
      out += u"M-^";
      out += static_cast<char16_t>(c - 0x80 + 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

// EFI colour (0-7) -> ANSI colour index.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// ---------------------------------------------------------------- script notation

std::vector<ScriptedKey> ParseKeyScript(const std::string& text) {
  std::vector<ScriptedKey> out;
  auto add = [&](const EFI_KEY_DATA& k) { out.push_back({k, 0}); };
  bool lastCr = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    bool cr = false;
    if (c == '\\') {
      if (i + 1 >= text.size()) throw std::invalid_argument("key script ends with a lone '\\'");
      char e = text[i + 1];
      i += 2;
      switch (e) {
        case 'r': cr = true; add(MakeKey(0, CHAR_CARRIAGE_RETURN)); break;
        case 'n':
          if (!lastCr) add(MakeKey(0, CHAR_CARRIAGE_RETURN));
          break;
        case 'b': add(MakeKey(0, CHAR_BACKSPACE)); break;
        case 't': add(MakeKey(0, CHAR_TAB)); break;
        case '\\': add(MakeKey(0, u'\\')); break;
        default:
          throw std::invalid_argument(std::string("key script: unknown escape \"\\") + e +
                                      "\" (\\r \\n \\b \\t \\\\)");
      }
      lastCr = cr;
      continue;
    }
    if (c == '{') {
      if (i + 1 < text.size() && text[i + 1] == '{') {
        add(MakeKey(0, u'{'));
        i += 2;
        lastCr = false;
        continue;
      }
      size_t close = text.find('}', i + 1);
      if (close == std::string::npos) throw std::invalid_argument("key script: \"{\" without \"}\" (write \"{{\" for a brace)");
      std::string name = text.substr(i + 1, close - i - 1);
      std::string lower = name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      i = close + 1;
      lastCr = false;
      if (lower.rfind("sleep:", 0) == 0) {
        std::string ms = name.substr(6);
        char* end = nullptr;
        unsigned long v = std::strtoul(ms.c_str(), &end, 10);
        if (ms.empty() || *end != '\0' || v > 3600000) {
          throw std::invalid_argument("key script: {sleep:MS} needs milliseconds from 0 to 3600000, not \"" + ms + "\"");
        }
        if (v > 0) out.push_back({{}, static_cast<uint32_t>(v)});
        continue;
      }
      for (const auto& [prefix, bits] : {std::pair<std::string, uint32_t>{"alt+", EFI_LEFT_ALT_PRESSED},
                                         std::pair<std::string, uint32_t>{"ctrl+", EFI_LEFT_CONTROL_PRESSED}}) {
        if (lower.rfind(prefix, 0) == 0) {
          std::string rest = name.substr(prefix.size());
          size_t k = 0;
          char16_t ch = rest.empty() ? 0 : DecodeUtf8(rest, k);
          if (rest.empty() || k != rest.size()) {
            throw std::invalid_argument("key script: {" + name + "} needs exactly one character after \"" + prefix + "\"");
          }
          add(MakeKey(0, ch, bits));
          goto next;
        }
      }
      {
        auto it = NamedKeys().find(lower);
        if (it == NamedKeys().end()) throw std::invalid_argument("key script: unknown key {" + name + "}");
        add(it->second);
      }
    next:
      continue;
    }
    if (c == '\r') {
      add(MakeKey(0, CHAR_CARRIAGE_RETURN));
      lastCr = true;
      ++i;
      continue;
    }
    if (c == '\n') {
      if (!lastCr) add(MakeKey(0, CHAR_CARRIAGE_RETURN));
      lastCr = false;
      ++i;
      continue;
    }
    lastCr = false;
    add(MakeKey(0, DecodeUtf8(text, i)));
  }
  return out;
}

std::unique_ptr<KeySource> MakeScriptKeySource(std::vector<ScriptedKey> keys) {
  return std::make_unique<ScriptSource>(std::move(keys));
}

std::unique_ptr<KeySource> MakeTerminalKeySource(int fd) { return std::make_unique<TerminalSource>(fd); }

// ---------------------------------------------------------------- device

ConsoleDevice::ConsoleDevice(std::vector<Machine::ConsoleWrite>& transcript, std::deque<EFI_INPUT_KEY>& injected)
    : transcript_(transcript), injected_(injected) {}

ConsoleDevice::~ConsoleDevice() { FinishMirror(); }

void ConsoleDevice::SetMirror(FILE* out, bool ansi) {
  FinishMirror();
  mirror_ = out;
  ansi_ = out != nullptr && ansi;
  shownAttribute_ = -1;
}

void ConsoleDevice::FinishMirror() {
  if (mirror_ && ansi_ && shownAttribute_ >= 0) {
    std::fputs("\x1b[0m", mirror_);
    std::fflush(mirror_);
  }
  shownAttribute_ = -1;
}

void ConsoleDevice::EmitAttribute(uintptr_t attribute) {
  if (!ansi_ || static_cast<long long>(attribute) == shownAttribute_) return;
  unsigned fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
  std::fprintf(mirror_, "\x1b[0;%d;%dm", (fg & 8 ? 90 : 30) + kAnsiColour[fg & 7], 40 + kAnsiColour[bg]);
  shownAttribute_ = static_cast<long long>(attribute);
}

void ConsoleDevice::Write(const std::u16string& text, uintptr_t attribute) {
  transcript_.push_back({text, attribute});
  if (!mirror_) return;
  EmitAttribute(attribute);
  std::string utf8 = Ucs2ToUtf8(MirrorText(text));
  std::fwrite(utf8.data(), 1, utf8.size(), mirror_);
  std::fflush(mirror_);
}

void ConsoleDevice::Clear(uintptr_t attribute) {
  transcript_.push_back({u"\f", attribute});
  if (!mirror_ || !ansi_) return;
  EmitAttribute(attribute);  // the terminal clears in the current background
  std::fputs("\x1b[2J\x1b[H", mirror_);
  std::fflush(mirror_);
}

void ConsoleDevice::SetKeySource(std::unique_ptr<KeySource> source) {
  source_ = std::move(source);
  sourceClosed_ = false;
}

void ConsoleDevice::RequestStop() { stopRequests_.fetch_add(1, std::memory_order_relaxed); }

bool ConsoleDevice::Exhausted() const {
  if (!source_) return false;
  return buffer_.empty() && injected_.empty() && (sourceClosed_ || source_->Exhausted());
}

bool ConsoleDevice::KeyMatches(const EFI_KEY_DATA& reg, const EFI_KEY_DATA& in) {
  // The key itself must be the same; a registered shift or toggle state of
  // 0 leaves that state out of the comparison, any other must be the
  // pressed key's state as it is: the state is valid only with its valid
  // bit, so a registration without it names a state no key carries.
  if (reg.Key.ScanCode != in.Key.ScanCode || reg.Key.UnicodeChar != in.Key.UnicodeChar) return false;
  if (reg.KeyState.KeyShiftState != 0 && reg.KeyState.KeyShiftState != in.KeyState.KeyShiftState) return false;
  const uint8_t toggleMask = static_cast<uint8_t>(~EFI_KEY_STATE_EXPOSED);
  if (reg.KeyState.KeyToggleState != 0 &&
      (reg.KeyState.KeyToggleState & toggleMask) != (in.KeyState.KeyToggleState & toggleMask)) {
    return false;
  }
  return true;
}

void ConsoleDevice::Press(EFI_KEY_DATA key) {
  key.KeyState.KeyToggleState = static_cast<EFI_KEY_TOGGLE_STATE>(toggle_ | (key.KeyState.KeyToggleState & 0x3F));
  buffer_.push_back(key);
  DxeCore* core = DxeCore::Current();
  if (!core) return;
  // A snapshot: a notification may register or unregister others.
  std::vector<Notify*> matching;
  for (auto& n : notifies_) {
    if (KeyMatches(n->key, key)) matching.push_back(n.get());
  }
  for (Notify* n : matching) {
    bool live = std::any_of(notifies_.begin(), notifies_.end(), [&](const auto& p) { return p.get() == n; });
    if (!live) continue;
    EFI_KEY_DATA copy = key;
    EFI_TPL old = core->BootServices()->RaiseTPL(TPL_NOTIFY);
    n->function(&copy);
    core->BootServices()->RestoreTPL(old);
  }
}

void ConsoleDevice::Pump(int waitMs) {
  DxeCore* core = DxeCore::Current();
  if (pumping_ || !core || core->CurrentTpl() > TPL_NOTIFY) return;
  pumping_ = true;
  struct Guard {
    bool& f;
    ~Guard() { f = false; }
  } guard{pumping_};

  int stops = stopRequests_.load(std::memory_order_relaxed);
  if (stops > stopsHandled_) {
    if (stopsHandled_ > 0 || stops > 1) {
      stopsHandled_ = stops;
      throw ConsoleSessionEnd{"stopped"};
    }
    stopsHandled_ = stops;
    sourceClosed_ = true;
    Press(MakeKey(0, u'q', EFI_LEFT_ALT_PRESSED));
  }
  while (!injected_.empty()) {
    EFI_INPUT_KEY k = injected_.front();
    injected_.pop_front();
    Press(MakeKey(k.ScanCode, k.UnicodeChar));
  }
  if (!source_ || sourceClosed_) return;
  EFI_KEY_DATA key;
  if (source_->Paced()) {
    if (buffer_.empty() && source_->Next(key, waitMs)) Press(key);
  } else {
    bool first = true;
    while (buffer_.size() < 64 && source_->Next(key, first ? waitMs : 0)) {
      Press(key);
      first = false;
    }
  }
}

bool ConsoleDevice::PopKey(EFI_KEY_DATA& key) {
  Pump(0);
  if (buffer_.empty()) return false;
  key = buffer_.front();
  buffer_.pop_front();
  idleReads_ = 0;
  return true;
}

void ConsoleDevice::NoteIdleRead() {
  if (!Exhausted()) {
    idleReads_ = 0;
    return;
  }
  if (++idleReads_ >= kIdleReadLimit) throw ConsoleSessionEnd{"no more keys"};
}

void ConsoleDevice::WaitNotify(EFI_EVENT event) {
  if (Machine* m = Machine::Current()) m->RunIdle();
  if (!hooked_) Pump(0);  // no machine: pump directly
  if (buffer_.empty() && source_ && !Exhausted()) Pump(kWaitSliceMs);
  if (!buffer_.empty()) {
    if (DxeCore* core = DxeCore::Current()) core->BootServices()->SignalEvent(event);
    return;
  }
  if (Exhausted()) throw ConsoleSessionEnd{"no more keys"};
}

EFI_STATUS ConsoleDevice::Register(const EFI_KEY_DATA& key, EFI_KEY_NOTIFY_FUNCTION fn, VOID** handle) {
  for (auto& n : notifies_) {
    if (n->function == fn && std::memcmp(&n->key.Key, &key.Key, sizeof key.Key) == 0 &&
        n->key.KeyState.KeyShiftState == key.KeyState.KeyShiftState &&
        n->key.KeyState.KeyToggleState == key.KeyState.KeyToggleState) {
      *handle = n.get();
      return EFI_SUCCESS;
    }
  }
  notifies_.push_back(std::make_unique<Notify>(Notify{key, fn}));
  *handle = notifies_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleDevice::Unregister(VOID* handle) {
  auto it = std::find_if(notifies_.begin(), notifies_.end(), [&](const auto& p) { return p.get() == handle; });
  if (it == notifies_.end()) return EFI_INVALID_PARAMETER;
  notifies_.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleDevice::SetToggle(EFI_KEY_TOGGLE_STATE state) {
  if ((state & EFI_TOGGLE_STATE_VALID) == 0) return EFI_UNSUPPORTED;
  toggle_ = static_cast<EFI_KEY_TOGGLE_STATE>(
      EFI_TOGGLE_STATE_VALID | (state & (EFI_SCROLL_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE)));
  return EFI_SUCCESS;
}

void ConsoleDevice::Publish(DxeCore& core) {
  buffer_.clear();
  notifies_.clear();
  idleReads_ = 0;
  toggle_ = EFI_TOGGLE_STATE_VALID;
  if (!hooked_) {
    if (Machine* m = Machine::Current()) {
      m->AddIdleHook([this] { Pump(0); });
      hooked_ = true;
    }
  }

  out_ = {};
  out_.owner = this;
  out_.proto = {OutReset, OutString, OutTestString, OutQueryMode, OutSetMode,
                OutSetAttribute, OutClearScreen, OutSetCursor, OutEnableCursor, &out_.mode};
  out_.mode = {1, 0, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK), 0, 0, TRUE};

  in_ = {};
  in_.owner = this;
  in_.proto.Reset = InReset;
  in_.proto.ReadKeyStroke = InReadKey;
  inEx_ = {};
  inEx_.owner = this;
  inEx_.proto.Reset = InExReset;
  inEx_.proto.ReadKeyStrokeEx = InExReadKey;
  inEx_.proto.SetState = InExSetState;
  inEx_.proto.RegisterKeyNotify = InExRegister;
  inEx_.proto.UnregisterKeyNotify = InExUnregister;
  EFI_BOOT_SERVICES* bs = core.BootServices();
  bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, this, &in_.proto.WaitForKey);
  bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyNotify, this, &inEx_.proto.WaitForKeyEx);

  EFI_HANDLE conIn = nullptr, conOut = nullptr;
  core.InstallProtocol(&conIn, kTextInGuid, &in_.proto);
  core.InstallProtocol(&conIn, kTextInExGuid, &inEx_.proto);
  core.InstallProtocol(&conOut, kTextOutGuid, &out_.proto);
  EFI_SYSTEM_TABLE* st = core.SystemTable();
  st->ConsoleInHandle = conIn;
  st->ConIn = &in_.proto;
  st->ConsoleOutHandle = conOut;
  st->ConOut = &out_.proto;
  st->StandardErrorHandle = conOut;
  st->StdErr = &out_.proto;
}

}  // namespace krosim
