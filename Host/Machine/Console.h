// The machine's console: ConOut (transcript, optionally mirrored to a
// terminal with colours) and ConIn with its extended form (typed-key buffer,
// shift/toggle state, key notifications), fed by a key source.
//
// Keys travel source -> typed-key buffer -> firmware. The key pump moves them
// and "presses" each one: every registered notification whose key data
// matches is called at TPL_NOTIFY, then the key waits in the buffer for
// ReadKeyStroke(Ex). The pump runs from the machine's idle hooks (a network
// driver's Poll), from WaitForEvent/CheckEvent on WaitForKey(Ex) and from
// ReadKeyStroke(Ex).
//
// Notification match rule: UnicodeChar and ScanCode must be equal. The
// registered KeyShiftState is ignored when it is 0; otherwise its modifier
// bits (everything but EFI_SHIFT_STATE_VALID) must equal the pressed key's
// modifier bits, whether or not the registration carries the valid bit. So
// {'q', 0x20} and {'q', 0x80000020} both fire on Alt+Q (left Alt) and not on
// a plain 'q' or on Ctrl+Alt+Q. KeyToggleState likewise: ignored when 0,
// else the lock bits (without EFI_TOGGLE_STATE_VALID / EFI_KEY_STATE_EXPOSED)
// must be equal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

#include "Machine/Machine.h"

namespace krosim {

class DxeCore;

// Thrown when firmware waits for a key and the key source will never give
// another one (script consumed, end of input, stop requested): it leaves the
// firmware frames like a reset does and the runner ends the session.
struct ConsoleSessionEnd {
  std::string reason;
};

// ---------------------------------------------------------------- key scripts

// One item of a key script: a key, or a pause before the following keys.
struct ScriptedKey {
  EFI_KEY_DATA key{};
  uint32_t sleepMs = 0;  // > 0: a pause (key unused)
};

// The --keys notation:
//   plain characters (UTF-8)     that character
//   \r  \n  (or CR, LF bytes)    Enter (0x0D); CR LF counts once
//   \b  (or a BS byte)           backspace (0x08)
//   \t                           tab
//   \\                           a backslash
//   {{                           a '{'
//   {alt+X}                      X with left Alt (X one character)
//   {ctrl+X}                     X with left Ctrl
//   {esc} {enter} {bs} {tab} {up} {down} {left} {right} {home} {end}
//   {ins} {del} {pgup} {pgdn} {f1} ... {f12}
//   {sleep:MS}                   the following keys arrive MS real ms later
// Every key carries EFI_SHIFT_STATE_VALID plus its modifier bits. Throws
// std::invalid_argument with a one-line message on bad notation.
std::vector<ScriptedKey> ParseKeyScript(const std::string& text);

// Where keys come from.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Gives the next key when one is available; may wait up to waitMs real
  // milliseconds for it.
  virtual bool Next(EFI_KEY_DATA& key, int waitMs) = 0;
  // Nothing more will ever come.
  virtual bool Exhausted() const = 0;
  // A paced source hands over its next key only once firmware has taken
  // every typed key (a script stands for an operator who waits for the
  // screen); an unpaced one delivers keys as they are pressed (terminal).
  virtual bool Paced() const = 0;
};

std::unique_ptr<KeySource> MakeScriptKeySource(std::vector<ScriptedKey> keys);
// Reads fd: a terminal is put in raw mode (no echo, no line editing; Ctrl+C
// still raises SIGINT) until the source is destroyed, and escape sequences
// become scan codes (ESC followed by a character within 30 ms: Alt+char);
// anything else is read as plain UTF-8 bytes. End of input exhausts it.
std::unique_ptr<KeySource> MakeTerminalKeySource(int fd);

// ---------------------------------------------------------------- console

class ConsoleDevice {
 public:
  // `transcript` and `injected` live in the owner (the boot publisher).
  ConsoleDevice(std::vector<Machine::ConsoleWrite>& transcript, std::deque<EFI_INPUT_KEY>& injected);
  ~ConsoleDevice();
  ConsoleDevice(const ConsoleDevice&) = delete;
  ConsoleDevice& operator=(const ConsoleDevice&) = delete;

  // ---- output ----
  // Mirror ConOut to `out` as UTF-8 (nullptr: transcript only). With `ansi`
  // attributes become SGR colours and ClearScreen clears the terminal.
  void SetMirror(FILE* out, bool ansi);
  // Resets the terminal colours when they were changed (ansi mirror).
  void FinishMirror();

  // ---- input ----
  void SetKeySource(std::unique_ptr<KeySource> source);
  // When true (default with a source), a wait for a key that can never come
  // throws ConsoleSessionEnd. Without a source the console never ends a session.
  bool HasSource() const { return source_ != nullptr; }
  // Async-signal-safe. First call: Alt+Q is pressed at the next pump and the
  // source counts as exhausted after it. Later calls: the next pump ends the
  // session at once.
  void RequestStop();
  // Moves keys from the source into the typed-key buffer and runs matching
  // notifications (not above TPL_NOTIFY: then it does nothing). waitMs > 0
  // lets a real-time source block that long for a key when none is ready.
  void Pump(int waitMs = 0);
  // No key buffered and none will ever come.
  bool Exhausted() const;
  size_t BufferedKeys() const { return buffer_.size(); }

  // Installs ConIn (simple text input + extended), ConOut and StdErr in the
  // system table; the typed-key buffer and notifications start empty.
  void Publish(DxeCore& core);

  // Match rule of key notifications (see the file comment).
  static bool KeyMatches(const EFI_KEY_DATA& registered, const EFI_KEY_DATA& pressed);

  // ---- protocol instances (public for the EFIAPI thunks) ----
  struct TextOut {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL proto;
    EFI_SIMPLE_TEXT_OUTPUT_MODE mode;
    ConsoleDevice* owner;
  };
  struct TextIn {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL proto;
    ConsoleDevice* owner;
  };
  struct TextInEx {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL proto;
    ConsoleDevice* owner;
  };
  struct Notify {
    EFI_KEY_DATA key;
    EFI_KEY_NOTIFY_FUNCTION function;
  };

  // Thunk helpers.
  void Write(const std::u16string& text, uintptr_t attribute);
  void Clear(uintptr_t attribute);
  bool PopKey(EFI_KEY_DATA& key);
  void WaitNotify(EFI_EVENT event);
  EFI_STATUS Register(const EFI_KEY_DATA& key, EFI_KEY_NOTIFY_FUNCTION fn, VOID** handle);
  EFI_STATUS Unregister(VOID* handle);
  EFI_STATUS SetToggle(EFI_KEY_TOGGLE_STATE state);
  void ResetInput() { buffer_.clear(); }
  void NoteIdleRead();

 private:
  void Press(EFI_KEY_DATA key);
  void EmitAttribute(uintptr_t attribute);

  std::vector<Machine::ConsoleWrite>& transcript_;
  std::deque<EFI_INPUT_KEY>& injected_;
  FILE* mirror_ = nullptr;
  bool ansi_ = false;
  long long shownAttribute_ = -1;  // SGR state of the mirror (-1: terminal default)

  std::unique_ptr<KeySource> source_;
  bool sourceClosed_ = false;  // stop requested: the source gives nothing more
  std::atomic<int> stopRequests_{0};
  int stopsHandled_ = 0;
  bool pumping_ = false;
  bool hooked_ = false;  // pump registered as an idle hook of the machine
  unsigned idleReads_ = 0;  // ReadKeyStroke answers NOT_READY in a row while exhausted

  std::deque<EFI_KEY_DATA> buffer_;  // typed keys firmware has not read
  EFI_KEY_TOGGLE_STATE toggle_ = EFI_TOGGLE_STATE_VALID;
  std::vector<std::unique_ptr<Notify>> notifies_;

  TextOut out_{};
  TextIn in_{};
  TextInEx inEx_{};
};

}  // namespace krosim
