#include "Machine/Machine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <HostBridge/KroHostBridge.h>

#include "Bmc/Bmc.h"
#include "Bmc/BmcChannel.h"
#include "Core/DxeCore.h"
#include "Core/VariableStore.h"
#include "Core/VirtualClock.h"
#include "Machine/BootData.h"
#include "Machine/Cmos.h"
#include "Machine/CpuComplex.h"
#include "Machine/FirmwareVolumes.h"
#include "Machine/Decompress.h"
#include "Machine/DisplayController.h"
#include "Machine/Json.h"
#include "Machine/PcdDatabase.h"
#include "Machine/PciBus.h"
#include "Machine/PciDevice.h"
#include "Machine/PmTimer.h"
#include "Net/Network.h"

namespace fs = std::filesystem;

namespace krosim {

namespace {

Machine* gCurrent = nullptr;

// Top-level sections the loader accepts; everything else must start "x-".
const char* const kSections[] = {"name",   "description", "rtc",  "pcds",        "variables",
                                 "hobs",   "cmos",        "memory", "smbios",    "firmware_volumes",
                                 "pci",    "bmc",         "boot_script", "console", "cpu",
                                 "logos",  "handover",    "transfer_channel", "network",
                                 "tpm",    "boot_options", "acpi"};

// RAM areas are mapped once per process and shared by every machine alive
// (a reset keeps them; a new machine starts them zeroed).
struct Mapping {
  uint64_t size;
  int users;
};
std::map<uint64_t, Mapping>& Mappings() {
  static std::map<uint64_t, Mapping> m;
  return m;
}

class FnIoDevice : public IoDevice {
 public:
  FnIoDevice(std::string name, std::function<uint32_t(uint16_t, int)> r, std::function<void(uint16_t, int, uint32_t)> w)
      : name_(std::move(name)), r_(std::move(r)), w_(std::move(w)) {}
  std::string Name() const override { return name_; }
  uint32_t IoRead(uint16_t p, int w) override { return r_(p, w); }
  void IoWrite(uint16_t p, int w, uint32_t v) override { w_(p, w, v); }

 private:
  std::string name_;
  std::function<uint32_t(uint16_t, int)> r_;
  std::function<void(uint16_t, int, uint32_t)> w_;
};

class FnMmioDevice : public MmioDevice {
 public:
  FnMmioDevice(std::string name, std::function<uint64_t(uint64_t, int)> r, std::function<void(uint64_t, int, uint64_t)> w)
      : name_(std::move(name)), r_(std::move(r)), w_(std::move(w)) {}
  std::string Name() const override { return name_; }
  uint64_t MmioRead(uint64_t a, int w) override { return r_(a, w); }
  void MmioWrite(uint64_t a, int w, uint64_t v) override { w_(a, w, v); }

 private:
  std::string name_;
  std::function<uint64_t(uint64_t, int)> r_;
  std::function<void(uint64_t, int, uint64_t)> w_;
};

uint64_t Ones(int width) { return width >= 8 ? ~0ull : ((1ull << (8 * width)) - 1); }

std::string HexText(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

void WriteAtomically(const fs::path& path, const std::string& bytes) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.flush();
    if (!f) throw MachineError(path.string() + ": cannot write");
  }
  fs::rename(tmp, path);
}

bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return true;
}

nlohmann::json ReadJsonFile(const fs::path& path) {
  std::string text;
  if (!ReadFile(path, text)) throw MachineError(path.string() + ": cannot read");
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    throw MachineError(path.string() + ": not JSON: " + what.substr(what.find(']') + 2));
  }
}

}  // namespace

// ---------------------------------------------------------------- building

void Machine::Validate(const nlohmann::json& description, const std::string& source) {
  Machine m(description, source);
  (void)m;
}

std::unique_ptr<Machine> Machine::FromFile(const std::string& path) {
  nlohmann::json j = ReadJsonFile(path);
  return std::make_unique<Machine>(j, fs::path(path).filename().string());
}

std::unique_ptr<Machine> Machine::FromJson(const nlohmann::json& description, const std::string& source) {
  return std::make_unique<Machine>(description, source);
}

Machine::Machine(const nlohmann::json& description, const std::string& source)
    : description_(description), source_(source) {
  JsonAt root(description_, "", source_);
  root.ExpectObject();
  for (auto it = description_.begin(); it != description_.end(); ++it) {
    const std::string& k = it.key();
    if (k.rfind("x-", 0) == 0) continue;
    bool ok = false;
    for (const char* s : kSections) ok = ok || k == s;
    if (!ok) root[k].Fail("unknown section \"" + k + "\" (extensions use an \"x-\" prefix)");
  }
  if (root.Has("name")) root["name"].String();

  clock_ = std::make_unique<VirtualClock>();
  variables_ = std::make_unique<VariableStore>();

  // ---- memory: RAM areas and device space ----
  JsonAt mem = root["memory"];
  if (!mem.Value().is_null()) {
    mem.ExpectKeys({"areas", "device_space"});
    JsonAt areas = mem["areas"];
    if (!areas.Value().is_null()) areas.ExpectArray();
    for (size_t i = 0; i < areas.Size(); i++) {
      JsonAt a = areas[i];
      a.ExpectKeys({"name", "base", "size", "persistent"});
      RamArea r;
      r.name = a.StringOr("name", "ram" + std::to_string(i));
      r.base = a["base"].Uint(0x10000, 0x7FFFF000, "a RAM base below 2 GiB");
      r.size = a.UintOr("size", 16ull << 20, 0x1000, 0x40000000);
      r.persistent = a.Has("persistent") ? a["persistent"].Bool() : true;
      if (r.base % 4096 || r.size % 4096) a.Fail("RAM areas are 4 KiB aligned");
      if (r.base + r.size > 0x80000000ull) a["size"].Fail("RAM area reaches beyond 2 GiB");
      for (auto& o : ram_) {
        if (r.base < o.base + o.size && o.base < r.base + r.size) a.Fail("RAM area overlaps " + o.name);
      }
      ram_.push_back(r);
    }
    JsonAt dev = mem["device_space"];
    if (!dev.Value().is_null()) dev.ExpectArray();
    for (size_t i = 0; i < dev.Size(); i++) {
      JsonAt d = dev[i];
      d.ExpectKeys({"name", "base", "size"});
      uint64_t b = d["base"].Uint(0, UINT64_MAX, "an address");
      uint64_t s = d["size"].Uint(1, UINT64_MAX, "a size");
      for (auto& r : ram_) {
        if (b < r.base + r.size && r.base < b + s) d.Fail("device space overlaps RAM area " + r.name);
      }
      deviceSpace_.push_back({b, b + s});
    }
  } else {
    ram_.push_back({0x40000000, 16ull << 20, "debug-log-live", true});
    ram_.push_back({0x41000000, 16ull << 20, "debug-log-saved", true});
    deviceSpace_.push_back({0x80000000ull, 0x100000000ull});
  }

  // ---- PCDs, variables, CMOS, boot data ----
  pcds_ = std::make_unique<PcdDatabase>(root["pcds"]);
  JsonAt vars = root["variables"];
  if (!vars.Value().is_null()) {
    vars.ExpectArray();
    nlohmann::json seed = nlohmann::json::array();
    for (size_t i = 0; i < vars.Size(); i++) {
      JsonAt v = vars[i];
      v.ExpectKeys({"name", "guid", "attributes", "data", "size"});
      std::string name = v["name"].String();
      if (name.empty()) v["name"].Fail("empty variable name");
      EFI_GUID g = v["guid"].Guid();
      uint64_t attr = v.UintOr("attributes", 7, 1, 0x7F);
      std::vector<uint8_t> data = v.Has("data") ? v["data"].Bytes() : std::vector<uint8_t>{};
      size_t size = v.UintOr("size", data.size(), 0, 0x10000);
      if (size < data.size()) v["size"].Fail("smaller than the data");
      data.resize(size);
      if (data.empty()) v.Fail("a variable needs data (\"data\" or \"size\")");
      seed.push_back({{"name", name}, {"guid", FormatGuid(g)}, {"attributes", attr},
                      {"data", ToHex(data.data(), data.size())}});
      try {
        VariableStore probe;
        probe.MergeJson(nlohmann::json::array({seed.back()}));
      } catch (const std::exception& e) {
        v.Fail(e.what());
      }
    }
    seedVariables_ = seed;
    variables_->MergeJson(seed);
  }
  cmos_ = std::make_unique<krosim::Cmos>(*clock_, root["cmos"], root["rtc"]);
  cmos_->log = [this](const std::string& l) { LogDevice(l); };
  publisher_ = std::make_unique<BootPublisher>(root["hobs"], root["smbios"], ram_);
  JsonAt fvs = root["firmware_volumes"];
  if (!fvs.Value().is_null()) fvs.ExpectArray();
  FirmwareVolumes::Build(fvs);  // validation; every boot builds them afresh

  // ---- PCI and BMC (their owners validate their sections) ----
  try {
    pci_ = std::make_unique<PciBus>(Section("pci"));
  } catch (const PciConfigError& e) {
    throw MachineError(source_ + ": /pci: " + e.what());
  }
  try {
    bmc_ = std::make_unique<krosim::Bmc>(Section("bmc"));
  } catch (const std::exception& e) {
    throw MachineError(source_ + ": " + e.what());
  }
  cpus_ = std::make_unique<CpuComplex>(Section("cpu"), source_);
  if (PciDevice* vga = DisplayController::FindFunction(*pci_)) {
    display_ = std::make_unique<DisplayController>(*pci_, *vga);
    try {
      channel_ = std::make_unique<BmcChannel>(*bmc_, *display_, description_);
    } catch (const BmcError& e) {
      throw MachineError(source_ + ": " + e.what());
    }
  }

  // ---- routing ----
  if (display_) {
    // The display's legacy VGA window and ports (docs/screen.md).
    DisplayController* vga = display_.get();
    vga->log = [this](const std::string& l) { LogDevice(l); };
    AddMmioDevice(DisplayController::kLegacyBase, DisplayController::kLegacySize,
                  std::make_unique<FnMmioDevice>(
                      "vga-window",
                      [vga](uint64_t a, int w) { return vga->LegacyRead(a, w); },
                      [vga](uint64_t a, int w, uint64_t v) { vga->LegacyWrite(a, w, v); }));
    AddIoDevice(DisplayController::kFirstPort, DisplayController::kPortCount,
                std::make_unique<FnIoDevice>(
                    "vga-ports", [vga](uint16_t p, int w) { return vga->PortRead(p, w); },
                    [vga](uint16_t p, int w, uint32_t v) { vga->PortWrite(p, w, v); }));
  }
  AddIoDeviceRef(0x70, 4, cmos_.get());
  // The ACPI PM timer: at 0x508 unless "acpi" places it elsewhere (a q35
  // chipset has it at PMBASE 0x600 + 8) or leaves it out (null).
  uint64_t pmTimerPort = PmTimer::kPort;
  bool pmTimer = true;
  if (JsonAt acpi = root["acpi"]; !acpi.Value().is_null()) {
    acpi.ExpectKeys({"pm_timer_port"});
    if (acpi.Has("pm_timer_port")) {
      pmTimer = !acpi["pm_timer_port"].Value().is_null();
      if (pmTimer) pmTimerPort = acpi["pm_timer_port"].Uint(0, 0xFFFC, "an I/O port");
    }
  }
  if (pmTimer) AddIoDevice(static_cast<uint16_t>(pmTimerPort), 4, std::make_unique<PmTimer>(*this, pmTimerPort));
  AddIoDevice(0x80, 1, std::make_unique<FnIoDevice>(
                           "post-code", [](uint16_t, int) -> uint32_t { return 0xFF; },
                           [this](uint16_t, int, uint32_t v) { postCodes_.push_back(static_cast<uint8_t>(v)); }));
  AddIoDevice(0xCF8, 8, std::make_unique<FnIoDevice>(
                            "pci-config-ports",
                            [this](uint16_t p, int w) -> uint32_t {
                              uint32_t v = 0;
                              return pci_->PortRead(p, w, v) ? v : static_cast<uint32_t>(Ones(w));
                            },
                            [this](uint16_t p, int w, uint32_t v) { pci_->PortWrite(p, w, v); }));
  AddMmioDevice(pci_->EcamBase(), pci_->EcamSize(),
                std::make_unique<FnMmioDevice>(
                    "pci-express-window",
                    [this](uint64_t a, int w) -> uint64_t {
                      uint64_t v = 0;
                      return pci_->EcamRead(a, w, v) ? v : Ones(w);
                    },
                    [this](uint64_t a, int w, uint64_t v) { pci_->EcamWrite(a, w, v); }));
  // ---- boot_options: the boot manager's list (published by the boot
  // script's "boot_options" step) ----
  if (root.Has("boot_options")) {
    JsonAt list = root["boot_options"];
    list.ExpectArray();
    for (size_t i = 0; i < list.Size(); ++i) {
      JsonAt o = list[i];
      o.ExpectKeys({"description", "attributes", "group", "group_header"});
      if (o.Has("description")) o["description"].String();
      o.UintOr("attributes", 1, 0, 0xFFFFFFFF);
      o.UintOr("group", 0, 0, 0xFFFF);
      if (o.Has("group_header")) o["group_header"].Bool();
    }
  }
  // ---- tpm: the TPM interface's locality-0 access register ----
  // Without the section (or with "present": false) nothing answers there
  // and the byte reads 0xFF, as on a board without a TPM.
  if (root.Has("tpm")) {
    JsonAt tpm = root["tpm"];
    tpm.ExpectKeys({"present", "access"});
    const bool present = tpm.Has("present") ? tpm["present"].Bool() : true;
    const auto access = static_cast<uint8_t>(tpm.UintOr("access", 0xA1, 0, 0xFF));
    if (present) {
      AddMmioDevice(0xFED40000, 0x5000,
                    std::make_unique<FnMmioDevice>(
                        "tpm",
                        [access](uint64_t a, int w) -> uint64_t { return a == 0xFED40000 ? access : Ones(w); },
                        [](uint64_t, int, uint64_t) {}));
    }
  }
  pci_->SetMemoryAccess([this](uint64_t a, int w) { return MmioRead(a, w); },
                        [this](uint64_t a, int w, uint64_t v) { MmioWrite(a, w, v); });
  pci_->SetIoAccess([this](uint64_t p, int w) -> uint64_t { return IoRead(static_cast<uint16_t>(p), w); },
                    [this](uint64_t p, int w, uint64_t v) { IoWrite(static_cast<uint16_t>(p), w, static_cast<uint32_t>(v)); });

  network_ = std::make_unique<krosim::Network>(*this, root["network"]);

  MapRamAreas();
  if (!gCurrent) gCurrent = this;
}

Machine::~Machine() {
  if (gCurrent == this) gCurrent = nullptr;
  if (pcds_) pcds_->Uninstall();
  UnmapRamAreas();
}

const nlohmann::json& Machine::Section(const std::string& name) const {
  static const nlohmann::json kNull;
  auto it = description_.find(name);
  return it == description_.end() ? kNull : *it;
}

void Machine::MapRamAreas() {
  for (auto& a : ram_) {
    auto& maps = Mappings();
    auto it = maps.find(a.base);
    if (it != maps.end()) {
      if (it->second.size != a.size) throw MachineError(source_ + ": RAM area " + HexText(a.base) + " already mapped with another size");
      it->second.users++;
      continue;
    }
    void* p = mmap(reinterpret_cast<void*>(a.base), a.size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED || reinterpret_cast<uint64_t>(p) != a.base) {
      if (p != MAP_FAILED) munmap(p, a.size);
      throw MachineError(source_ + ": cannot map RAM area " + a.name + " at " + HexText(a.base) + ": " +
                         std::strerror(errno));
    }
    maps[a.base] = {a.size, 1};
  }
  for (auto& a : ram_) std::memset(a.Data(), 0, a.size);
}

void Machine::UnmapRamAreas() {
  for (auto& a : ram_) {
    auto& maps = Mappings();
    auto it = maps.find(a.base);
    if (it == maps.end()) continue;
    if (--it->second.users == 0) {
      munmap(reinterpret_cast<void*>(a.base), a.size);
      maps.erase(it);
    }
  }
}

const RamArea* Machine::FindRamArea(uint64_t base) const {
  for (auto& a : ram_) {
    if (a.base == base) return &a;
  }
  return nullptr;
}

// ---------------------------------------------------------------- CoreHost

VirtualClock& Machine::Clock() { return *clock_; }
VariableStore& Machine::Variables() { return *variables_; }
EFI_TIME Machine::RtcNow() { return cmos_->Now(); }
void Machine::SetRtc(const EFI_TIME& time) { cmos_->Set(time); }
std::string Machine::ImageDir() {
  const char* env = std::getenv("KRO_IMAGE_DIR");
  return env && *env ? env : KRO_IMAGE_DIR;
}
bool Machine::IsRam(uint64_t base, uint64_t size) {
  for (auto& a : ram_) {
    if (base >= a.base && base + size <= a.base + a.size) return true;
  }
  return false;
}

krosim::Cmos& Machine::Cmos() { return *cmos_; }
PciBus& Machine::Pci() { return *pci_; }
krosim::Bmc& Machine::Bmc() { return *bmc_; }
DisplayController* Machine::Display() { return display_.get(); }
BmcChannel* Machine::Channel() { return channel_.get(); }
krosim::Network& Machine::Network() { return *network_; }
PcdDatabase& Machine::Pcds() { return *pcds_; }
const void* Machine::HobList() const { return publisher_->HobList(); }
const void* Machine::SmbiosEntryPoint() const { return publisher_->SmbiosEntryPoint3(); }
std::vector<uint8_t> Machine::SmbiosDumpBin() const { return publisher_->SmbiosDumpBin(); }

Machine* Machine::Current() { return gCurrent; }
void Machine::SetCurrent(Machine* m) { gCurrent = m; }

// ---------------------------------------------------------------- routing

void Machine::AddRange(const IoRange& r) {
  for (auto& o : io_) {
    if (r.first < o.first + o.count && o.first < r.first + r.count)
      throw MachineError("ports " + HexText(r.first) + " of " + r.device->Name() + " already claimed by " + o.device->Name());
  }
  io_.push_back(r);
}

void Machine::AddRange(const MmioRange& r) {
  for (auto& o : mmio_) {
    if (r.base < o.base + o.size && o.base < r.base + r.size)
      throw MachineError("MMIO " + HexText(r.base) + " of " + r.device->Name() + " already claimed by " + o.device->Name());
  }
  mmio_.push_back(r);
}

IoDevice& Machine::AddIoDevice(uint16_t first, uint32_t count, std::unique_ptr<IoDevice> device) {
  AddRange(IoRange{first, count, device.get()});
  ownedIo_.push_back(std::move(device));
  return *ownedIo_.back();
}

MmioDevice& Machine::AddMmioDevice(uint64_t base, uint64_t size, std::unique_ptr<MmioDevice> device) {
  AddRange(MmioRange{base, size, device.get()});
  ownedMmio_.push_back(std::move(device));
  return *ownedMmio_.back();
}

void Machine::AddIoDeviceRef(uint16_t first, uint32_t count, IoDevice* device) { AddRange(IoRange{first, count, device}); }
void Machine::AddMmioDeviceRef(uint64_t base, uint64_t size, MmioDevice* device) {
  AddRange(MmioRange{base, size, device});
}

IoDevice* Machine::FindIo(uint16_t port) {
  for (auto& r : io_) {
    if (port >= r.first && port < r.first + r.count) return r.device;
  }
  return nullptr;
}

MmioDevice* Machine::FindMmio(uint64_t a) {
  // Later registrations (device models) win over earlier ones.
  for (auto it = mmio_.rbegin(); it != mmio_.rend(); ++it) {
    if (a >= it->base && a - it->base < it->size) return it->device;
  }
  return nullptr;
}

bool Machine::IsDeviceSpace(uint64_t a) const {
  for (auto& [b, e] : deviceSpace_) {
    if (a >= b && a < e) return true;
  }
  for (auto& r : mmio_) {
    if (a >= r.base && a - r.base < r.size) return true;
  }
  return false;
}

void Machine::LogDevice(const std::string& line) {
  deviceLog_.push_back(line);
  if (DxeCore* core = DxeCore::Current()) core->DebugWrite(0x80000000ull, "[machine] " + line + "\n", "");
}

uint32_t Machine::IoRead(uint16_t port, int width) {
  if (IoDevice* d = FindIo(port)) return d->IoRead(port, width);
  uint64_t v = 0;
  if (pci_->BarRead(port, width, v, true)) return static_cast<uint32_t>(v);
  return static_cast<uint32_t>(Ones(width));
}

void Machine::IoWrite(uint16_t port, int width, uint32_t value) {
  if (IoDevice* d = FindIo(port)) return d->IoWrite(port, width, value);
  if (pci_->BarWrite(port, width, value, true)) return;
}

uint64_t Machine::MmioRead(uint64_t a, int width) {
  if (MmioDevice* d = FindMmio(a)) return d->MmioRead(a, width);
  uint64_t v = 0;
  if (pci_->BarRead(a, width, v)) return v;
  if (IsDeviceSpace(a)) {
    LogDevice("mmio: read of unclaimed device address " + HexText(a));
    return Ones(width);
  }
  switch (width) {
    case 1: return *reinterpret_cast<volatile uint8_t*>(a);
    case 2: return *reinterpret_cast<volatile uint16_t*>(a);
    case 4: return *reinterpret_cast<volatile uint32_t*>(a);
    default: return *reinterpret_cast<volatile uint64_t*>(a);
  }
}

void Machine::MmioWrite(uint64_t a, int width, uint64_t value) {
  if (MmioDevice* d = FindMmio(a)) return d->MmioWrite(a, width, value);
  if (pci_->BarWrite(a, width, value)) return;
  if (IsDeviceSpace(a)) {
    LogDevice("mmio: write " + HexText(value) + " to unclaimed device address " + HexText(a));
    return;
  }
  switch (width) {
    case 1: *reinterpret_cast<volatile uint8_t*>(a) = static_cast<uint8_t>(value); break;
    case 2: *reinterpret_cast<volatile uint16_t*>(a) = static_cast<uint16_t>(value); break;
    case 4: *reinterpret_cast<volatile uint32_t*>(a) = static_cast<uint32_t>(value); break;
    default: *reinterpret_cast<volatile uint64_t*>(a) = value; break;
  }
}

// ---------------------------------------------------------------- state

void Machine::SaveState(const std::string& dir) const {
  fs::create_directories(dir);
  fs::path d(dir);
  WriteAtomically(d / "variables.json", variables_->ToJson().dump(1) + "\n");
  WriteAtomically(d / "cmos.json", cmos_->ToJson().dump(1) + "\n");
  for (auto& a : ram_) {
    if (!a.persistent) continue;
    char name[40];
    std::snprintf(name, sizeof name, "ram-%08llx.bin", static_cast<unsigned long long>(a.base));
    WriteAtomically(d / name, std::string(reinterpret_cast<const char*>(a.Data()), a.size));
  }
  WriteAtomically(d / "bmc.json", bmc_->SaveState().dump(1) + "\n");
}

void Machine::LoadState(const std::string& dir) {
  fs::path d(dir);
  if (!fs::is_directory(d)) return;
  if (fs::exists(d / "variables.json")) {
    try {
      variables_->LoadJson(ReadJsonFile(d / "variables.json"));
    } catch (const std::invalid_argument& e) {
      throw MachineError((d / "variables.json").string() + ": " + e.what());
    }
  }
  if (fs::exists(d / "cmos.json")) {
    try {
      cmos_->LoadJson(ReadJsonFile(d / "cmos.json"));
    } catch (const MachineError& e) {
      throw MachineError((d / "cmos.json").string() + std::string(e.what()).substr(std::strlen("cmos.json")));
    }
  }
  for (auto& a : ram_) {
    if (!a.persistent) continue;
    char name[40];
    std::snprintf(name, sizeof name, "ram-%08llx.bin", static_cast<unsigned long long>(a.base));
    std::string bytes;
    if (!ReadFile(d / name, bytes)) continue;
    if (bytes.size() != a.size)
      throw MachineError((d / name).string() + ": " + std::to_string(bytes.size()) + " bytes, the area holds " +
                         std::to_string(a.size));
    std::memcpy(a.Data(), bytes.data(), a.size);
  }
  if (fs::exists(d / "bmc.json")) {
    try {
      bmc_->LoadState(ReadJsonFile(d / "bmc.json"));
    } catch (const MachineError&) {
      throw;
    } catch (const std::exception& e) {
      throw MachineError((d / "bmc.json").string() + ": " + e.what());
    }
  }
}

// ---------------------------------------------------------------- boots

void Machine::BeginBoot(DxeCore& core) {
  gCurrent = this;
  pcds_->Restore();
  pcds_->Install(core);
  cpus_->Install(core);
  InstallDecompressProtocol(core);
  publisher_->Publish(core);
  FirmwareVolumes::Publish(core, Section("firmware_volumes"), source_);
  network_->Publish(core);
}

void Machine::EnumeratePci(DxeCore& core) { pci_->Enumerate(core); }

CpuComplex& Machine::Cpus() { return *cpus_; }

void Machine::EndBoot() {
  network_->EndBoot();
  pcds_->Uninstall();
  pci_->ResetHandles();
}

void Machine::Reset() {
  variables_->ClearVolatile();
  pci_->Reset();
  if (display_) display_->ResetRegisters();
}

const std::vector<Machine::ConsoleWrite>& Machine::ConsoleTranscript() const { return publisher_->transcript; }

std::string Machine::ConsoleText() const {
  std::u16string all;
  for (auto& w : publisher_->transcript) all += w.text;
  return Ucs2ToUtf8(all);
}

void Machine::AddIdleHook(std::function<void()> hook) { idleHooks_.push_back(std::move(hook)); }

void Machine::RunIdle() {
  // By index: a hook may register another one.
  for (size_t i = 0; i < idleHooks_.size(); i++) idleHooks_[i]();
}

void Machine::QueueKey(uint16_t scanCode, char16_t unicodeChar) {
  publisher_->keys.push_back({scanCode, unicodeChar});
}

ConsoleDevice& Machine::Console() { return publisher_->Console(); }

}  // namespace krosim

// ---------------------------------------------------------------- bridge

extern "C" {

__attribute__((visibility("default"))) UINT32 KroHostIoRead(UINT16 Port, UINTN Width) {
  krosim::Machine* m = krosim::Machine::Current();
  if (!m) return Width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * Width)) - 1);
  return m->IoRead(Port, static_cast<int>(Width));
}

__attribute__((visibility("default"))) VOID KroHostIoWrite(UINT16 Port, UINTN Width, UINT32 Value) {
  if (krosim::Machine* m = krosim::Machine::Current()) m->IoWrite(Port, static_cast<int>(Width), Value);
}

__attribute__((visibility("default"))) UINT64 KroHostMmioRead(UINT64 Address, UINTN Width) {
  krosim::Machine* m = krosim::Machine::Current();
  if (m) return m->MmioRead(Address, static_cast<int>(Width));
  switch (Width) {
    case 1: return *reinterpret_cast<volatile UINT8*>(Address);
    case 2: return *reinterpret_cast<volatile UINT16*>(Address);
    case 4: return *reinterpret_cast<volatile UINT32*>(Address);
    default: return *reinterpret_cast<volatile UINT64*>(Address);
  }
}

__attribute__((visibility("default"))) VOID KroHostMmioWrite(UINT64 Address, UINTN Width, UINT64 Value) {
  krosim::Machine* m = krosim::Machine::Current();
  if (m) return m->MmioWrite(Address, static_cast<int>(Width), Value);
  switch (Width) {
    case 1: *reinterpret_cast<volatile UINT8*>(Address) = static_cast<UINT8>(Value); break;
    case 2: *reinterpret_cast<volatile UINT16*>(Address) = static_cast<UINT16>(Value); break;
    case 4: *reinterpret_cast<volatile UINT32*>(Address) = static_cast<UINT32>(Value); break;
    default: *reinterpret_cast<volatile UINT64*>(Address) = Value; break;
  }
}

}
