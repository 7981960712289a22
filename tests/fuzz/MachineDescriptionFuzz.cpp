// The machine description as `krosim boot --machine FILE` reads it: the
// input is the file's text. Runs what the command runs before the first
// boot: Machine::FromFile (the duplicate-key and nesting checks of the
// reader, every section's checks, the devices built from them, the RAM
// areas mapped) and the boot script's parse.
//
// Checked beyond the sanitizers: every refusal is the simulator's own
// MachineError, one line that starts with the description's name ("m.json:
// " or its path for text that is not JSON) and says what is wrong; no other
// exception, no raw library message ("[json.exception"). A description
// that is taken builds a machine that can be taken down again.
//
// Relative file names in a description (logos, volume folders, Redfish
// texts) resolve against the source tree, as the tests' fixtures expect.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Boot/BootScript.h"
#include "Machine/Machine.h"
#include "HostScratch.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "machine description: %s: %s\n", What, Detail.c_str());
  std::abort();
}

std::string gScratch;  // a folder of this run: m.json goes there
std::string gFile;

void Setup() {
  if (!gScratch.empty()) return;
  gScratch = kfuzz_host::MakeScratchFolder("kro-fuzz-description");
  if (gScratch.empty()) Fail("setup", "cannot make a scratch folder");
  gFile = gScratch + "/m.json";
  if (chdir(KRO_SOURCE_DIR) != 0) Fail("setup", "cannot enter the source tree");
}

void WriteInput(const uint8_t* Data, size_t Size) {
  int fd = ::open(gFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("setup", "cannot write " + gFile);
  size_t done = 0;
  while (done < Size) {
    ssize_t n = ::write(fd, Data + done, Size - done);
    if (n <= 0) Fail("setup", "cannot write " + gFile);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// One line naming the description, then what is wrong.
void CheckRefusal(const std::string& What) {
  const bool named = What.rfind("m.json: ", 0) == 0 || What.rfind(gFile + ": ", 0) == 0;
  if (!named) Fail("a refusal does not start with the description's name", What);
  if (What.find('\n') != std::string::npos) Fail("a refusal takes more than one line", What);
  if (What.find("[json.exception") != std::string::npos) Fail("a raw library message", What);
  const size_t colon = What.find(": ");
  if (What.size() <= colon + 2) Fail("a refusal says nothing", What);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Setup();
  WriteInput(Data, Size);
  try {
    std::unique_ptr<krosim::Machine> machine = krosim::Machine::FromFile(gFile);
    krosim::BootScript::FromJson(machine->Section("boot_script"), machine->Source());
  } catch (const krosim::MachineError& e) {
    CheckRefusal(e.what());
  } catch (const std::exception& e) {
    Fail("not the simulator's own error", e.what());
  }
  return 0;
}
