// krosim: boot the simulated server, convert device paths.
//
//   krosim boot [--machine FILE] [--state DIR] [--out DIR] [--boots N] [--trace-frames]
//   krosim devpath TEXT|HEX
//
// Exit codes: 0 success, 1 the machine did not reach the OS hand-off,
// 2 bad usage or a bad machine file (nothing written).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Boot/BootRunner.h"
#include "Core/DevicePathText.h"
#include "Machine/Machine.h"

namespace {

constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: krosim boot [--machine FILE] [--state DIR] [--out DIR] [--boots N] [--trace-frames]\n"
    "       krosim devpath TEXT|HEX\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string TakeValue(std::vector<std::string>& args, size_t& i) {
  if (i + 1 >= args.size()) throw UsageError("option " + args[i] + " needs a value");
  return args[++i];
}

int CmdBoot(std::vector<std::string> args) {
  std::string machineFile;
  krosim::BootOptions options;
  options.outDir = "out";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--machine") {
      machineFile = TakeValue(args, i);
    } else if (a == "--state") {
      options.stateDir = TakeValue(args, i);
    } else if (a == "--out") {
      options.outDir = TakeValue(args, i);
    } else if (a == "--trace-frames") {
      options.traceFrames = true;  // <out>/bmc/frames/<seq>-<cmd>-req.bin / -rep.bin
    } else if (a == "--boots") {
      std::string v = TakeValue(args, i);
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 1 || n > 1000) {
        throw UsageError("--boots needs a number from 1 to 1000, not \"" + v + "\"");
      }
      options.maxBoots = static_cast<int>(n);
    } else {
      throw UsageError("unknown option \"" + a + "\"");
    }
  }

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

int CmdDevpath(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("devpath takes one argument: a device path as text or hex");
  const std::string& in = args[0];
  bool isHex = !in.empty();
  for (char c : in) {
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? kExitUsage : 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  try {
    if (command == "boot") return CmdBoot(args);
    if (command == "devpath") return CmdDevpath(args);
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
