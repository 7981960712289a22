// krosim: boot the simulated server, run the diagnostic agent, convert
// device paths.
//
//   krosim boot [--machine FILE] [--state DIR [--reset-state]] [--out DIR] [--boots N] [--trace-frames]
//   krosim agent [--machine FILE] [--state DIR [--reset-state]] [--out DIR] [--bind ADDR] [--port N]
//                [--autostart [--ip A.B.C.D] [--mask M] [--gateway G]] [--keys TEXT|@FILE]
//   krosim devpath TEXT|HEX
//   krosim --print-machine
//
// Exit codes: 0 success, 1 the machine did not reach the OS hand-off (boot)
// or the agent could not run (agent), 2 bad usage or a bad machine file
// (nothing written).
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <Protocol/DevicePath.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>

#include "Boot/BootRunner.h"
#include "Boot/BootScript.h"
#include "Core/DevicePathText.h"
#include "Core/DxeCore.h"
#include "Machine/Console.h"
#include "Machine/HostFiles.h"
#include "Machine/Machine.h"
#include "Net/Network.h"

namespace {

// Exit code 2 covers three cases: a usage error, a MachineError (a bad machine file or bad
// folders), and a call with no arguments at all.
constexpr int kExitUsage = 2;

// Printed to stdout for -h/--help, and to stderr after any UsageError or when no command is given.
const char kUsage[] =
    "usage: krosim boot [--machine FILE] [--state DIR [--reset-state]] [--out DIR] [--boots N] [--trace-frames]\n"
    "       krosim agent [--machine FILE] [--state DIR [--reset-state]] [--out DIR] [--bind ADDR] [--port N]\n"
    "                    [--autostart [--ip A.B.C.D] [--mask M] [--gateway G]] [--keys TEXT|@FILE]\n"
    "       krosim devpath TEXT|HEX\n"
    "       krosim --print-machine\n";

// UsageError is its own type so that main can tell bad command lines apart and reprint kUsage
// after the message. It derives from std::runtime_error, so main must catch it before
// std::exception.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Advances i onto the value so the caller's loop resumes after it. For example, args {"--out"}
// with i = 0 gives 0 + 1 >= 1, and the call throws instead of reading past the end.
std::string TakeValue(std::vector<std::string>& args, size_t& i) {
  if (i + 1 >= args.size()) throw UsageError("option " + args[i] + " needs a value");
  return args[++i];
}

// --machine, --state, --out: a path, never empty.
std::string TakePath(std::vector<std::string>& args, size_t& i) {
  // The option is copied before TakeValue moves i, so the error message names the option rather
  // than its value.
  const std::string option = args[i];
  std::string value = TakeValue(args, i);
  if (value.empty()) throw UsageError(option + " needs a path, not an empty text");
  return value;
}

// The output and state folders, checked before the machine is built (the
// boot runner checks them again when it starts).
void CheckFolders(const krosim::BootOptions& options) {
  // An invalid_argument from the folder check becomes a MachineError, so main reports it without
  // the usage text and still exits with 2.
  try {
    krosim::CheckOutputFolder(options.outDir, options.stateDir);
  } catch (const std::invalid_argument& e) {
    throw krosim::MachineError(e.what());
  }
}

// Parses all options first, checks the folders, builds the machine, then runs every boot. The exit
// code is 0 only when the OS hand-off was reached. Unlike agent, boot always has an output folder,
// "out" by default.
int CmdBoot(std::vector<std::string> args) {
  std::string machineFile;
  krosim::BootOptions options;
  options.outDir = "out";
  options.holder = "krosim boot";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--machine") {
      machineFile = TakePath(args, i);
    } else if (a == "--state") {
      options.stateDir = TakePath(args, i);
    } else if (a == "--reset-state") {
      options.resetState = true;
    } else if (a == "--out") {
      options.outDir = TakePath(args, i);
    } else if (a == "--trace-frames") {
      options.traceFrames = true;  // <out>/bmc/frames/<seq>-<cmd>-req.bin / -rep.bin
    } else if (a == "--boots") {
      std::string v = TakeValue(args, i);
      char* end = nullptr;
      // Base 10, and the whole text must be used. For "12x", end points at 'x' and the value is
      // rejected. For "", strtol returns 0 with end at the start, so v.empty() is tested
      // separately.
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 1 || n > 1000) {
        throw UsageError("--boots needs a number from 1 to 1000, not \"" + v + "\"");
      }
      options.maxBoots = static_cast<int>(n);
    } else {
      throw UsageError("unknown option \"" + a + "\"");
    }
  }
  // The check runs after the loop, so "--reset-state --state D" and "--state D --reset-state" are
  // both accepted.
  if (options.resetState && options.stateDir.empty()) throw UsageError("--reset-state goes with --state");
  CheckFolders(options);

  // The machine is built only after the folders pass, so a bad folder fails before the machine
  // file is read.
  std::unique_ptr<krosim::Machine> machine =
      machineFile.empty() ? krosim::Machine::FromJson(krosim::Machine::DefaultDescription(), "default machine")
                          : krosim::Machine::FromFile(machineFile);
  krosim::BootRunner runner(*machine, options);
  krosim::RunResult result = runner.Run();
  std::printf("krosim: %zu boot(s), %d reset(s), %s; output in %s/\n", result.boots.size(),
              result.resets, result.reachedHandoff ? "reached the OS hand-off" : "did NOT reach the OS hand-off",
              options.outDir.c_str());
  return result.reachedHandoff ? 0 : 1;
}

// ---------------------------------------------------------------- agent

// The agent's configuration variable.
const EFI_GUID kOrvikControlGuid = {0x3f34b3e9, 0x6ae5, 0x4272, {0x93, 0xbd, 0xaa, 0x43, 0xe9, 0xe2, 0x04, 0xa4}};
// Copies of the UEFI header macros, taken so their addresses can be passed to the DxeCore lookups
// below.
const EFI_GUID kIp4ServiceBindingGuid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
const EFI_GUID kIp4Config2Guid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// SIGINT/SIGTERM: the handler is in place before anything else runs; a
// signal that comes before the console exists is passed on once it does.
std::atomic<krosim::ConsoleDevice*> gAgentConsole{nullptr};
// Counts SIGINT/SIGTERM that arrive while gAgentConsole is still null. CmdAgent replays them once
// the console is published.
std::atomic<int> gEarlyStops{0};

// Runs in signal context and touches only the two atomics and RequestStop.
void OnStopSignal(int) {
  if (krosim::ConsoleDevice* console = gAgentConsole.load()) {
    console->RequestStop();
  } else {
    gEarlyStops.fetch_add(1);
  }
}

void InstallStopHandler() {
  // One handler serves both signals. The empty mask means no other signal is blocked while it
  // runs.
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// "a.b.c.d" -> (a << 24) | (b << 16) | (c << 8) | d.
uint32_t ParseIp(const std::string& option, const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
    throw UsageError(option + " needs a dotted IPv4 address, not \"" + text + "\"");
  }
  return ntohl(a.s_addr);
}

uint16_t ParsePort(const std::string& text) {
  // Same full-text strtol check as --boots. Port 0 is accepted.
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 0 || n > 65535) {
    throw UsageError("--port needs a number from 0 to 65535, not \"" + text + "\"");
  }
  return static_cast<uint16_t>(n);
}

std::string IpText(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
         std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

// Reads each node's 16-bit little-endian length from bytes 2–3 and adds it to total. The walk
// stops after the end-of-path node (type 0x7F, subtype 0xFF), which is counted, or on a length
// below 4, or after 64 nodes. Example: a 24-byte node followed by a 4-byte end node gives 28.
size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* dp) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(dp);
  size_t total = 0;
  for (int nodes = 0; nodes < 64; ++nodes) {
    size_t len = p[total + 2] | (p[total + 3] << 8);
    if (len < 4) break;
    total += len;
    if (p[total - len] == 0x7F && p[total - len + 1] == 0xFF) break;
  }
  return total;
}

// MAC of the first interface the agent would list: a handle with the IP4
// service binding whose device path text has no "USB", and its IP4 Config2
// interface information.
bool FirstAgentInterface(krosim::DxeCore& core, uint8_t mac[6], std::string& name) {
  // Handles without a device path skip the USB test and go straight to the Config2 lookup.
  for (EFI_HANDLE h : core.HandlesWith(kIp4ServiceBindingGuid)) {
    if (auto* dp = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(core.HandleProtocol(h, kDevicePathGuid))) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(dp);
      // The path's bytes become uppercase hex for the text converter. If conversion throws, text
      // stays empty and the handle is kept.
      std::ostringstream hex;
      for (size_t i = 0, n = DevicePathSize(dp); i < n; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", p[i]);
        hex << b;
      }
      std::string text;
      try {
        text = krosim::DevicePathHexToText(hex.str());
      } catch (const std::exception&) {
      }
      if (text.find("USB") != std::string::npos) continue;
    }
    auto* config = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(core.HandleProtocol(h, kIp4Config2Guid));
    if (!config) continue;
    UINTN size = 0;
    // Two-call size query: the first call, with size 0 and no buffer, must answer
    // EFI_BUFFER_TOO_SMALL and set size. Any other status skips the handle.
    if (config->GetData(config, Ip4Config2DataTypeInterfaceInfo, &size, nullptr) != EFI_BUFFER_TOO_SMALL) continue;
    std::vector<uint8_t> buf(size);
    if (EFI_ERROR(config->GetData(config, Ip4Config2DataTypeInterfaceInfo, &size, buf.data()))) continue;
    const auto* info = reinterpret_cast<const EFI_IP4_CONFIG2_INTERFACE_INFO*>(buf.data());
    std::memcpy(mac, info->HwAddress.Addr, 6);
    // Copies the name up to its NUL or NAME_SIZE units. assign narrows each UTF-16 unit to one
    // char, so ASCII names come through unchanged.
    std::u16string n;
    for (size_t i = 0; i < EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE && info->Name[i]; ++i) n += info->Name[i];
    name.assign(n.begin(), n.end());
    return true;
  }
  return false;
}

// "@path" reads that file, capped at kMaxDataFileBytes. Any other text, including "", is the key
// script itself. A read failure becomes a UsageError.
std::string ReadKeysArgument(const std::string& value) {
  if (value.empty() || value[0] != '@') return value;
  try {
    return krosim::ReadRegularFile(value.substr(1), krosim::kMaxDataFileBytes);
  } catch (const std::runtime_error& e) {
    throw UsageError(std::string("--keys: ") + e.what());
  }
}

int CmdAgent(std::vector<std::string> args) {
  InstallStopHandler();
  std::string machineFile, bind = "127.0.0.1", keys, image = "Orvik";
  bool haveKeys = false, autostart = false;
  uint16_t port = 8080;
  uint32_t ip = ParseIp("--ip", "10.0.0.2"), mask = ParseIp("--mask", "255.255.255.0"), gateway = 0;
  bool addressGiven = false;
  krosim::BootOptions options;
  options.holder = "krosim agent";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--machine") {
      machineFile = TakePath(args, i);
    } else if (a == "--state") {
      options.stateDir = TakePath(args, i);
    } else if (a == "--reset-state") {
      options.resetState = true;
    } else if (a == "--out") {
      options.outDir = TakePath(args, i);
    } else if (a == "--bind") {
      bind = TakeValue(args, i);
      // The result is discarded; the call only checks that the bind text is an IPv4 address.
      ParseIp("--bind", bind);
    } else if (a == "--port") {
      port = ParsePort(TakeValue(args, i));
    } else if (a == "--autostart") {
      autostart = true;
    } else if (a == "--image") {
      image = TakeValue(args, i);  // another application in place of the agent (tests)
    } else if (a == "--ip") {
      ip = ParseIp(a, TakeValue(args, i));
      if (ip == 0) throw UsageError("--ip 0.0.0.0 is not a station address");
      addressGiven = true;
    } else if (a == "--mask") {
      mask = ParseIp(a, TakeValue(args, i));
      // ~mask + 1 isolates the first zero-to-one step. For 0xFFFFFF00: ~ gives 0xFF, +1 gives
      // 0x100, and 0x100 & 0xFF = 0, so it is accepted. For 0xFF00FF00 the result is 0x00FF0000,
      // so it is rejected. 0 is excluded explicitly, because ~0 + 1 wraps to 0 and would pass.
      bool contiguous = mask != 0 && ((~mask + 1) & ~mask) == 0;
      if (!contiguous) throw UsageError("--mask needs a contiguous subnet mask (255.0.0.0 ... 255.255.255.255)");
      addressGiven = true;
    } else if (a == "--gateway") {
      gateway = ParseIp(a, TakeValue(args, i));
      addressGiven = true;
    } else if (a == "--keys") {
      keys = ReadKeysArgument(TakeValue(args, i));
      haveKeys = true;
    } else {
      throw UsageError("unknown option \"" + a + "\"");
    }
  }
  // The address options only feed the autostart variable, so they are rejected without
  // --autostart.
  if (addressGiven && !autostart) throw UsageError("--ip, --mask and --gateway go with --autostart");
  if (options.resetState && options.stateDir.empty()) throw UsageError("--reset-state goes with --state");
  CheckFolders(options);
  // The key script is parsed before the machine is built, so a bad --keys exits with 2 before
  // anything runs.
  std::vector<krosim::ScriptedKey> script;
  if (haveKeys) {
    try {
      script = krosim::ParseKeyScript(keys);
    } catch (const std::invalid_argument& e) {
      throw UsageError(std::string("--keys: ") + e.what());
    }
  }

  std::unique_ptr<krosim::Machine> machine =
      machineFile.empty() ? krosim::Machine::FromJson(krosim::Machine::DefaultDescription(), "default machine")
                          : krosim::Machine::FromFile(machineFile);

  machine->Network().SetHostEndpoint(bind, port);
  // Only the listener on station port 80 is announced. The flush lets a program reading stdout see
  // the URL at once.
  machine->Network().OnListen([](const std::string& host, uint16_t hostPort, const EFI_TCP4_ACCESS_POINT& ap) {
    if (ap.StationPort != 80) return;
    const uint8_t* s = ap.StationAddress.Addr;
    std::printf("krosim: agent serving http://%s:%u/ (station %u.%u.%u.%u:80)\n", host.c_str(), hostPort, s[0],
                s[1], s[2], s[3]);
    std::fflush(stdout);
  });

  krosim::ConsoleDevice& console = machine->Console();
  console.SetMirror(stdout, ::isatty(STDOUT_FILENO) != 0);
  // Scripted keys replace the terminal on stdin when --keys was given.
  console.SetKeySource(haveKeys ? krosim::MakeScriptKeySource(std::move(script))
                                : krosim::MakeTerminalKeySource(STDIN_FILENO));
  // The console is published before the early count is drained. A signal arriving in between sees
  // the console and stops it directly, and earlier ones are replayed here, so none is lost.
  gAgentConsole.store(&console);
  for (int early = gEarlyStops.exchange(0); early > 0; --early) console.RequestStop();

  // Passed to RunApplication, which hands it the core. It does nothing without --autostart.
  // Failures only print to stderr and return, so the application still starts.
  auto beforeStart = [&](krosim::DxeCore& core) {
    if (!autostart) return;
    uint8_t mac[6];
    std::string name;
    if (!FirstAgentInterface(core, mac, name)) {
      std::fprintf(stderr, "krosim: --autostart: the machine has no network interface for the agent\n");
      return;
    }
    uint8_t data[32] = {};
    std::memcpy(data, mac, 6);
    for (int b = 0; b < 4; ++b) {
      data[6 + b] = static_cast<uint8_t>(ip >> (8 * b));
      data[10 + b] = static_cast<uint8_t>(mask >> (8 * b));
      data[14 + b] = static_cast<uint8_t>(gateway >> (8 * b));
    }
    EFI_GUID guid = kOrvikControlGuid;
    // Stored non-volatile with boot-service access only, no runtime-access attribute.
    EFI_STATUS st = core.RuntimeServices()->SetVariable(const_cast<CHAR16*>(u"OrvikControl"), &guid,
                                                        EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                                        sizeof data, data);
    if (EFI_ERROR(st)) {
      std::fprintf(stderr, "krosim: --autostart: cannot store OrvikControl (%s)\n",
                   krosim::BootRunner::StatusName(st).c_str());
      return;
    }
    std::fprintf(stderr, "krosim: autostart on %s (%02X-%02X-%02X-%02X-%02X-%02X) as %s/%s gateway %s\n",
                 name.c_str(), mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], IpText(ip).c_str(),
                 IpText(mask).c_str(), IpText(gateway).c_str());
  };

  krosim::BootRunner runner(*machine, options);
  krosim::RunResult result = runner.RunApplication(image, beforeStart);
  console.FinishMirror();
  // The handlers go back to the defaults, so a later signal no longer reaches a console that is
  // destroyed with the machine when this function returns.
  gAgentConsole.store(nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);

  const std::string& end = result.applicationEnd;
  // These four application ends count as success and give exit code 0. Every other end gives 1.
  if (end == "returned" || end == "session-end" || end == "reset" || end == "power-off") {
    std::fprintf(stderr, "\nkrosim: agent %s%s\n",
                 end == "returned"    ? "exited"
                 : end == "reset"     ? "ended by a reset"
                 : end == "power-off" ? "ended by a power-off"
                                      : "session ended",
                 options.outDir.empty() ? "" : ("; output in " + options.outDir + "/").c_str());
    return 0;
  }
  if (end == "hang") {
    std::fprintf(stderr, "krosim: the machine hung: %s\n", result.boots.back().hangReason.c_str());
  } else if (end == "load-error") {
    std::fprintf(stderr, "krosim: cannot load the image %s (%s)\n", image.c_str(),
                 krosim::BootRunner::StatusName(result.applicationStatus).c_str());
  } else {
    // Covers every other applicationEnd value, naming the last boot's end when there was a boot.
    std::fprintf(stderr, "krosim: the boot ended before the boot manager (%s)\n",
                 result.boots.empty() ? "no boot" : result.boots.back().end.c_str());
  }
  return 1;
}

int CmdDevpath(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("devpath takes one argument: a device path as text or hex");
  const std::string& in = args[0];
  // Hex: hex digits and spaces, with or without a leading "0x".
  const size_t first = in.size() > 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X') ? 2 : 0;
  bool isHex = in.size() > first;
  for (size_t i = first; i < in.size(); ++i) {
    const char c = in[i];
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ' ') isHex = false;
  }
  try {
    if (isHex) {
      std::cout << krosim::DevicePathHexToText(in) << "\n";
    } else {
      std::cout << krosim::DevicePathTextToHex(in) << "\n";
    }
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  return 0;
}

// The built-in machine with its default boot script, as a description that
// --machine takes back unchanged.
int CmdPrintMachine(const std::vector<std::string>& args) {
  // The default boot script is written into the description, so every step appears explicitly. The
  // flush and the stream check turn a failed stdout write into a runtime_error, which gives exit
  // code 1.
  if (!args.empty()) throw UsageError("--print-machine takes no arguments");
  nlohmann::json description = krosim::Machine::DefaultDescription();
  description["boot_script"] = krosim::BootScript::DefaultJson();
  std::cout << description.dump(2) << "\n";
  std::cout.flush();
  if (!std::cout) throw std::runtime_error("cannot write the description to stdout");
  return 0;
}

}  // namespace

// No arguments prints usage to stderr and exits 2. -h/--help prints to stdout and exits 0. Only
// the first argument is checked for help, so "boot --help" reaches CmdBoot as an unknown option.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? kExitUsage : 0;
  }
  // The command is copied before erase, which would otherwise invalidate args[0].
  const std::string command = args[0];
  args.erase(args.begin());
  try {
    if (command == "boot") return CmdBoot(args);
    if (command == "agent") return CmdAgent(args);
    if (command == "devpath") return CmdDevpath(args);
    if (command == "--print-machine") return CmdPrintMachine(args);
    throw UsageError("unknown command \"" + command + "\"");
  } catch (const UsageError& e) {
    std::fprintf(stderr, "krosim: %s\n%s", e.what(), kUsage);
    return kExitUsage;
  } catch (const krosim::MachineError& e) {
    std::fprintf(stderr, "krosim: %s\n", e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "krosim: %s\n", e.what());
    return 1;
  }
}
