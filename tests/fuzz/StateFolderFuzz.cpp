// The state folder as `krosim boot --state DIR` loads it: every file of it
// built from the input in a scratch folder, then Machine::LoadState on the
// default machine (with one volume, so that a volume copy has a reader),
// built once and brought back to its first power-on after each input.
//
// The input: a byte of files present (variables.json, cmos.json, bmc.json,
// volume-sd.bin, ram-40000000.bin, flash.bin; a stray ram file of another
// area that the manifest does not list; RAM and flash files at their full
// size), a byte of manifest damage (a checksum or size off, a listed file
// missing, the manifest's text from the input), then the files' bytes,
// parted by "\n====\n" in that order, the manifest's text last. The
// manifest lists what was written with its real size and CRC-32 unless
// damaged on purpose, so the files' readers see the bytes.
//
// Checked beyond the sanitizers: a refusal is the simulator's own
// MachineError, one line that starts with the path of the file it refuses
// in the state folder; no other exception, no raw library message. A state
// that loads is usable (the RTC reads) and saves back: its variables,
// CMOS, BMC state and volume copies saved as SaveState writes them load
// again into the same bytes. (RAM and flash files are copied as they are;
// the round trip leaves them out to keep a run small.)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "Bmc/Bmc.h"
#include "Core/VariableStore.h"
#include "Machine/Cmos.h"
#include "Machine/FlashPart.h"
#include "Machine/HostFiles.h"
#include "Machine/Machine.h"
#include "Machine/Volumes.h"
#include "HostScratch.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* What, const std::string& Detail) {
  std::fprintf(stderr, "state folder: %s: %s\n", What, Detail.c_str());
  std::abort();
}

constexpr uint64_t kRamBase = 0x40000000;
constexpr size_t kAreaSize = 16u << 20;  // the default machine's RAM areas and flash part
const char kRamFile[] = "ram-40000000.bin";
const char kStrayRamFile[] = "ram-41000000.bin";
const char kVolumeFile[] = "volume-sd.bin";
const char* const kParts[] = {"variables.json", "cmos.json", "bmc.json", kVolumeFile, kRamFile, "flash.bin"};
const char kSeparator[] = "\n====\n";

std::string gScratch, gState, gSaved;

// The machine: built once (the default machine allocates its flash part
// and display memory, tens of MiB), brought back to its first power-on
// after every input with what it held then.
krosim::Machine* gMachine = nullptr;  // kept to the end: RAM areas outlive static maps
struct Pristine {
  nlohmann::json variables, cmos, bmc;
  std::map<std::string, std::string> volumes;
  std::string flash;
} gPristine;

void WriteFile(const fs::path& Path, const std::string& Bytes, size_t FullSize = 0) {
  int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("setup", "cannot write " + Path.string());
  if (FullSize && ::ftruncate(fd, static_cast<off_t>(FullSize)) != 0) Fail("setup", "cannot size " + Path.string());
  if (!Bytes.empty() && ::pwrite(fd, Bytes.data(), Bytes.size(), 0) != static_cast<ssize_t>(Bytes.size()))
    Fail("setup", "cannot write " + Path.string());
  ::close(fd);
}

void Setup() {
  if (!gScratch.empty()) return;
  gScratch = kfuzz_host::MakeScratchFolder("kro-fuzz-state");
  if (gScratch.empty()) Fail("setup", "cannot make a scratch folder");
  gState = gScratch + "/state";
  gSaved = gScratch + "/saved";
  // The volume's folder: a file and a folder holding one.
  fs::create_directories(gScratch + "/sd/EFI");
  WriteFile(gScratch + "/sd/STATUS.TXT", "card 1 ok\r\n");
  WriteFile(gScratch + "/sd/EFI/BOOT.TXT", "boot\r\n");
  nlohmann::json description = krosim::Machine::DefaultDescription();
  description["volumes"] = nlohmann::json::array({{{"name", "sd"}, {"folder", gScratch + "/sd"}}});
  gMachine = new krosim::Machine(description, "default machine");
  gPristine.variables = gMachine->Variables().ToJson(true);
  gPristine.cmos = gMachine->Cmos().ToJson();
  gPristine.bmc = gMachine->Bmc().SaveState();
  gPristine.volumes = gMachine->Volumes().SaveState();
  gPristine.flash = gMachine->Flash()->SaveState();
}

std::string Crc(const std::string& Bytes) {
  char b[16];
  std::snprintf(b, sizeof b, "%08lx",
                crc32(0, reinterpret_cast<const Bytef*>(Bytes.data()), static_cast<uInt>(Bytes.size())));
  return b;
}

// Everything a save writes but RAM and flash, as SaveState writes it.
struct Snapshot {
  std::map<std::string, std::string> files;
};

Snapshot Take(krosim::Machine& M) {
  Snapshot s;
  s.files["variables.json"] = M.Variables().ToJson().dump(1) + "\n";
  s.files["cmos.json"] = M.Cmos().ToJson().dump(1) + "\n";
  s.files["bmc.json"] = M.Bmc().SaveState().dump(1) + "\n";
  for (auto& [name, bytes] : M.Volumes().SaveState()) s.files[name] = std::move(bytes);
  return s;
}

// Back to the first power-on: everything LoadState may have changed.
void Restore(krosim::Machine& M, bool Ram, bool Flash) {
  M.Variables().LoadJson(gPristine.variables);
  M.Cmos().LoadJson(gPristine.cmos);
  M.Bmc().LoadState(gPristine.bmc);
  M.Volumes().LoadState(gPristine.volumes);
  if (Flash) M.Flash()->LoadState(gPristine.flash);
  if (Ram) std::memset(reinterpret_cast<void*>(kRamBase), 0, kAreaSize);
  if (M.Variables().ToJson(true) != gPristine.variables || M.Cmos().ToJson() != gPristine.cmos ||
      M.Bmc().SaveState() != gPristine.bmc || M.Volumes().SaveState() != gPristine.volumes)
    Fail("the machine does not come back to its first power-on", "harness");
}

// One line, starting with the path of a state file in the folder.
void CheckRefusal(const std::string& What) {
  if (What.find('\n') != std::string::npos) Fail("a refusal takes more than one line", What);
  if (What.find("[json.exception") != std::string::npos) Fail("a raw library message", What);
  bool named = What.rfind(gState + "/manifest.json: ", 0) == 0 || What.rfind(gState + "/" + kStrayRamFile + ": ", 0) == 0;
  for (const char* part : kParts) named = named || What.rfind(gState + "/" + part + ": ", 0) == 0;
  if (!named) Fail("a refusal does not name its file in the state folder", What);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Setup();
  const uint8_t present = Size > 0 ? Data[0] : 0;
  const uint8_t damage = Size > 1 ? Data[1] : 0;
  std::vector<std::string> parts;
  {
    const std::string rest = Size > 2 ? std::string(reinterpret_cast<const char*>(Data) + 2, Size - 2) : "";
    size_t at = 0;
    for (int i = 0; i < 7; ++i) {
      size_t end = i == 6 ? std::string::npos : rest.find(kSeparator, at);
      parts.push_back(at <= rest.size() ? rest.substr(at, end == std::string::npos ? std::string::npos : end - at) : "");
      at = end == std::string::npos ? rest.size() + 1 : end + sizeof kSeparator - 1;
    }
  }

  // ---- the folder ----
  std::error_code ec;
  fs::remove_all(gState, ec);
  fs::create_directories(gState);
  // Files at their full size (16 MiB to write, checksum, read and copy) in
  // one input of eight or so: the rest keep the runs quick.
  const bool fullSize = (present & 0x80) && (damage & 0xC0) == 0xC0;
  nlohmann::json listed = nlohmann::json::object();
  std::vector<std::string> written;
  for (int i = 0; i < 6; ++i) {
    if (!(present & (1u << i))) continue;
    std::string bytes = parts[i];
    size_t full = (i >= 4 && fullSize) ? kAreaSize : 0;
    if (full && bytes.size() > full) bytes.resize(full);
    const size_t size = full ? full : bytes.size();
    std::string crcOf = bytes;
    if (full) crcOf.resize(full, '\0');
    WriteFile(fs::path(gState) / kParts[i], bytes, full);
    listed[kParts[i]] = {{"size", size}, {"crc32", Crc(crcOf)}};
    written.push_back(kParts[i]);
  }
  if (present & 0x40) WriteFile(fs::path(gState) / kStrayRamFile, parts[4]);
  if (!written.empty()) {
    nlohmann::json& first = listed[written.front()];
    switch (damage & 3) {
      case 1: first["crc32"] = Crc(first["crc32"].get<std::string>()); break;
      case 2: first["size"] = first["size"].get<uint64_t>() + 1; break;
      default: break;
    }
    if (damage & 4) fs::remove(fs::path(gState) / written.front(), ec);
  }
  const bool noManifest = (damage & 0x18) == 0x08;
  const bool ownManifest = (damage & 0x18) == 0x10;
  if (ownManifest) {
    WriteFile(fs::path(gState) / "manifest.json", parts[6]);
  } else if (!noManifest && (!written.empty() || (damage & 0x20))) {
    WriteFile(fs::path(gState) / "manifest.json", nlohmann::json({{"format", 1}, {"files", listed}}).dump(1) + "\n");
  }

  // ---- the load ----
  krosim::Machine& machine = *gMachine;
  struct Restorer {
    bool ram, flash;
    ~Restorer() { Restore(*gMachine, ram, flash); }
  } restorer{fullSize && (present & 0x10), fullSize && (present & 0x20)};  // smaller files never load
  try {
    machine.LoadState(gState);
  } catch (const krosim::MachineError& e) {
    CheckRefusal(e.what());
    return 0;
  } catch (const std::exception& e) {
    Fail("not the simulator's own error", e.what());
  }
  machine.RtcNow();

  // ---- what loaded saves back and loads the same ----
  Snapshot loaded;
  try {
    loaded = Take(machine);
  } catch (const std::exception& e) {
    Fail("a loaded state cannot be saved", e.what());
  }
  fs::remove_all(gSaved, ec);
  try {
    krosim::SaveStateFiles(gSaved, loaded.files);
    machine.LoadState(gSaved);
  } catch (const std::exception& e) {
    Fail("a saved state is refused", e.what());
  }
  if (Take(machine).files != loaded.files) Fail("a saved state loads differently", gSaved);
  return 0;
}
