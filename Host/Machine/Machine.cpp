#include "Machine/Machine.h"

#include "Machine/FlashPart.h"
#include "Machine/RecordExports.h"
#include "Machine/Volumes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>
#include <unordered_set>

#include <HostBridge/KroHostBridge.h>

#include "Bmc/Bmc.h"
#include "Bmc/BmcChannel.h"
#include "Core/DxeCore.h"
#include "Core/VariableStore.h"
#include "Core/VirtualClock.h"
#include "Machine/BootData.h"
#include "Machine/Cmos.h"
#include "Machine/CpuComplex.h"
#include "Machine/IioSystem.h"
#include "Machine/FirmwareVolumes.h"
#include "Machine/HostFiles.h"
#include "Machine/Decompress.h"
#include "Machine/HiiDatabase.h"
#include "Machine/DisplayController.h"
#include "Machine/Json.h"
#include "Machine/PcdDatabase.h"
#include "Machine/Chipset.h"
#include "Machine/JsonProtocol.h"
#include "Machine/MemoryInit.h"
#include "Machine/PciBus.h"
#include "Machine/PciDevice.h"
#include "Machine/PmTimer.h"
#include "Machine/SerialPort.h"
#include "Net/Network.h"

namespace fs = std::filesystem;

namespace krosim {

namespace {

Machine* gCurrent = nullptr;

// Limits of a description (docs/machine.md).
constexpr size_t kMaxMemoryRanges = 64;
constexpr int kMaxNesting = 512;
constexpr size_t kMaxSeedVariables = 4096;

// Top-level sections the loader accepts; everything else must start "x-".
const char* const kSections[] = {"name",   "description", "rtc",  "pcds",        "variables",
                                 "hobs",   "cmos",        "memory", "smbios",    "firmware_volumes",
                                 "pci",    "bmc",         "boot_script", "console", "cpu",
                                 "logos",  "handover",    "transfer_channel", "network",
                                 "tpm",    "boot_options", "acpi", "chipset",
                                 "memory_init", "json_protocol", "hii",
                                 "flash",
                                 "redfish_export", "dynamic_form_sets",
                                 "volumes", "serial"};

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

// The JSON library's message without its "[json.exception...] " tag, cut
// to one readable line (a number it cannot hold is quoted whole).
std::string JsonErrorText(const nlohmann::json::exception& e) {
  std::string what = e.what();
  size_t tag = what.find("] ");
  if (tag != std::string::npos) what = what.substr(tag + 2);
  constexpr size_t kMaxText = 160;
  if (what.size() > kMaxText) what = what.substr(0, kMaxText) + "...";
  return what;
}

std::string HexText(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// Parses a description, refusing what the JSON library would accept
// silently: a key given twice in one object (the last one would win), and
// nesting deeper than kMaxNesting.
nlohmann::json ParseDescription(const std::string& text, const std::string& source) {
  struct Frame {
    bool object;
    std::unordered_set<std::string> keys;
    std::string key;
    size_t index = 0;
  };
  std::vector<Frame> stack;
  auto pointer = [&stack](size_t frames) {
    std::string p;
    for (size_t i = 0; i < frames; ++i)
      p += "/" + (stack[i].object ? JsonPointerEscape(stack[i].key) : std::to_string(stack[i].index));
    return p;
  };
  using Event = nlohmann::json::parse_event_t;
  auto check = [&](int depth, Event event, nlohmann::json& parsed) -> bool {
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        if (depth >= kMaxNesting)
          throw MachineError(source + ": " + pointer(stack.size()) + ": nested more than " +
                             std::to_string(kMaxNesting) + " levels deep");
        stack.push_back(Frame{event == Event::object_start, {}, {}, 0});
        break;
      case Event::key: {
        Frame& top = stack.back();
        top.key = parsed.get<std::string>();
        if (!top.keys.insert(top.key).second)
          throw MachineError(source + ": " + pointer(stack.size()) + ": the key \"" + top.key + "\" is given twice");
        break;
      }
      case Event::object_end:
      case Event::array_end:
        stack.pop_back();
        if (!stack.empty() && !stack.back().object) ++stack.back().index;
        break;
      case Event::value:
        if (!stack.empty() && !stack.back().object) ++stack.back().index;
        break;
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text, check);
  } catch (const nlohmann::json::exception& e) {
    // Syntax errors, and numbers past the range of a double (out_of_range
    // 406, thrown while parsing).
    throw MachineError(source + ": not JSON: " + JsonErrorText(e));
  }
}

nlohmann::json ReadJsonFile(const fs::path& path) {
  std::string text;
  try {
    text = ReadRegularFile(path.string(), kMaxDescriptionBytes);
  } catch (const std::runtime_error& e) {
    throw MachineError(e.what());
  }
  return ParseDescription(text, path.string());
}

// Nesting of parsed JSON, measured without recursion.
void CheckNesting(const nlohmann::json& root, const std::string& source) {
  std::vector<std::pair<const nlohmann::json*, int>> work{{&root, 1}};
  while (!work.empty()) {
    auto [j, depth] = work.back();
    work.pop_back();
    if (!j->is_structured()) continue;
    if (depth > kMaxNesting)
      throw MachineError(source + ": nested more than " + std::to_string(kMaxNesting) + " levels deep");
    for (const auto& child : *j) work.push_back({&child, depth + 1});
  }
}

const nlohmann::json& Checked(const nlohmann::json& description, const std::string& source) {
  CheckNesting(description, source);
  return description;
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
    : description_(Checked(description, source)), source_(source) {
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

  // ---- memory: size, boot-services share, RAM areas and device space ----
  JsonAt mem = root["memory"];
  if (!mem.Value().is_null()) mem.ExpectKeys({"size", "boot_services", "areas", "device_space"});
  memorySize_ = mem.Value().is_null() ? kDefaultMemorySize
                                      : mem.UintOr("size", kDefaultMemorySize, 16ull << 20, 1ull << 44);
  bootServicesMemory_ = mem.Value().is_null()
                            ? memorySize_ / 2
                            : mem.UintOr("boot_services", memorySize_ / 2, 1ull << 20, memorySize_);
  if (!mem.Value().is_null() && mem.Has("areas")) {
    JsonAt areas = mem["areas"];
    if (!areas.Value().is_null()) areas.ExpectArray();
    if (areas.Size() > kMaxMemoryRanges) areas.Fail("at most " + std::to_string(kMaxMemoryRanges) + " RAM areas");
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
    // The firmware keeps its debug logs at fixed addresses and reaches
    // them as plain memory: a machine without RAM there cannot run it.
    for (uint64_t fixed : {0x40000000ull, 0x41000000ull}) {
      if (!IsRam(fixed, 16ull << 20))
        areas.Fail("no RAM area holds " + HexText(fixed) + "-" + HexText(fixed + (16ull << 20) - 1) +
                   ", where the firmware keeps a debug log");
    }
  } else {
    ram_.push_back({0x40000000, 16ull << 20, "debug-log-live", true});
    ram_.push_back({0x41000000, 16ull << 20, "debug-log-saved", true});
  }
  if (!mem.Value().is_null() && mem.Has("device_space")) {
    JsonAt dev = mem["device_space"];
    if (!dev.Value().is_null()) dev.ExpectArray();
    if (dev.Size() > kMaxMemoryRanges) dev.Fail("at most " + std::to_string(kMaxMemoryRanges) + " device-space ranges");
    for (size_t i = 0; i < dev.Size(); i++) {
      JsonAt d = dev[i];
      d.ExpectKeys({"name", "base", "size"});
      uint64_t b = d["base"].Uint(0, UINT64_MAX, "an address");
      uint64_t s = d["size"].Uint(1, UINT64_MAX - b, "a size that ends below 2^64");
      for (auto& r : ram_) {
        if (b < r.base + r.size && r.base < b + s) d.Fail("device space overlaps RAM area " + r.name);
      }
      deviceSpace_.push_back({b, b + s});
    }
  } else {
    deviceSpace_.push_back({0x80000000ull, 0x100000000ull});
  }

  // ---- PCDs, variables, CMOS, boot data ----
  pcds_ = std::make_unique<PcdDatabase>(root["pcds"]);
  JsonAt vars = root["variables"];
  if (!vars.Value().is_null()) {
    vars.ExpectArray();
    if (vars.Size() > kMaxSeedVariables)
      vars.Fail("at most " + std::to_string(kMaxSeedVariables) + " variables");
    nlohmann::json seed = nlohmann::json::array();
    std::set<std::string> seen;
    for (size_t i = 0; i < vars.Size(); i++) {
      JsonAt v = vars[i];
      v.ExpectKeys({"name", "guid", "attributes", "data", "size"});
      std::string name = v["name"].String();
      if (name.empty()) v["name"].Fail("empty variable name");
      EFI_GUID g = v["guid"].Guid();
      if (!seen.insert(FormatGuid(g) + ":" + name).second)
        v.Fail("variable \"" + name + "\" of this GUID is given twice");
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
    // PCI errors start with their place: "pci/segments/0/...: problem".
    const std::string what = e.what();
    throw MachineError(source_ + ": " + (what.rfind("pci", 0) == 0 ? "/" + what : "/pci: " + what));
  }
  CheckPciAddresses();
  try {
    bmc_ = std::make_unique<krosim::Bmc>(Section("bmc"));
  } catch (const std::exception& e) {
    throw MachineError(source_ + ": " + e.what());
  }
  cpus_ = std::make_unique<CpuComplex>(Section("cpu"), source_);
  iio_ = std::make_unique<IioSystem>(*pci_, *cpus_, source_);
  hii_ = std::make_unique<HiiDatabase>(JsonAt(Section("hii"), "/hii", source_));
  flash_ = FlashPart::FromSection(JsonAt(Section("flash"), "/flash", source_));
  exports_ = std::make_unique<RecordExports>(JsonAt(Section("redfish_export"), "/redfish_export", source_),
                                              JsonAt(Section("dynamic_form_sets"), "/dynamic_form_sets", source_));
  // Form sets of the HII section marked dynamic are registered with the
  // hub's dynamic list after the described ones, each under a key of its own.
  uint64_t hiiKey = 0x4B52480000000000ull;  // "KRH" + index
  for (const std::u16string& title : hii_->DynamicTitles()) exports_->AddFormSet({title, hiiKey++, 0});
  volumes_ = std::make_unique<krosim::Volumes>(JsonAt(Section("volumes"), "/volumes", source_));
  if (PciDevice* vga = DisplayController::FindFunction(*pci_)) {
    // The frame buffer is host memory as large as BAR 0: a window larger
    // than any display controller's memory is refused, not allocated.
    constexpr uint64_t kMaxFrameBuffer = 1ull << 30;
    if (vga->BarIsMem(0) && vga->BarSize(0) > kMaxFrameBuffer) {
      throw MachineError(source_ + ": /" + vga->Where() + "/bars (BAR 0): a frame buffer of " +
                         std::to_string(vga->BarSize(0) >> 20) + " MiB, more than the 1024 MiB a display controller has");
    }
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
  chipset_ = std::make_unique<krosim::Chipset>(*this, Section("chipset"), source_);
  memoryInit_ = std::make_unique<MemoryInit>(root["memory_init"]);
  jsonProtocol_ = std::make_unique<JsonProtocol>(root["json_protocol"]);
  serial_ = std::make_unique<SerialPort>(*this, root["serial"]);
  if (serial_->Present()) AddIoDeviceRef(SerialPort::kBase, SerialPort::kPortCount, serial_.get());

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

namespace {

// Drops this machine's use of an area's mapping; the last user unmaps it.
void ReleaseArea(const RamArea& a) {
  auto& maps = Mappings();
  auto it = maps.find(a.base);
  if (it == maps.end()) return;
  if (--it->second.users == 0) {
    munmap(reinterpret_cast<void*>(a.base), a.size);
    maps.erase(it);
  }
}

}  // namespace

void Machine::MapRamAreas() {
  // A fresh anonymous mapping reads as zeros already; only an area another
  // machine holds is cleared (touching a fresh one would commit its pages).
  std::vector<RamArea*> shared;
  size_t done = 0;
  try {
    for (; done < ram_.size(); ++done) {
      RamArea& a = ram_[done];
      auto& maps = Mappings();
      auto it = maps.find(a.base);
      if (it != maps.end()) {
        if (it->second.size != a.size) throw MachineError(source_ + ": RAM area " + HexText(a.base) + " already mapped with another size");
        it->second.users++;
        shared.push_back(&a);
        continue;
      }
      void* p = mmap(reinterpret_cast<void*>(a.base), a.size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == MAP_FAILED || reinterpret_cast<uint64_t>(p) != a.base) {
        const int error = p == MAP_FAILED ? errno : EEXIST;
        if (p != MAP_FAILED) munmap(p, a.size);
        throw MachineError(source_ + ": cannot map RAM area " + a.name + " at " + HexText(a.base) + ": " +
                           std::strerror(error));
      }
      maps[a.base] = {a.size, 1};
    }
  } catch (...) {
    // The machine is not built: the areas it took so far go again.
    for (size_t i = 0; i < done; ++i) ReleaseArea(ram_[i]);
    throw;
  }
  for (RamArea* a : shared) std::memset(a->Data(), 0, a->size);
}

void Machine::UnmapRamAreas() {
  for (auto& a : ram_) ReleaseArea(a);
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

// The PCI Express window and the BARs' power-on bases lie in device space,
// clear of RAM and of each other (sorted once: n log n).
void Machine::CheckPciAddresses() const {
  const uint64_t ecam = pci_->EcamBase(), ecamEnd = ecam + pci_->EcamSize();
  const std::string ecamWhere = source_ + ": /pci/ecam_base: ";
  bool inside = false;
  for (auto& [b, e] : deviceSpace_) inside = inside || (ecam >= b && ecamEnd <= e);
  if (!inside || ecamEnd < ecam)
    throw MachineError(ecamWhere + "the window " + HexText(ecam) + "-" + HexText(ecamEnd - 1) +
                       " must lie in device space");
  for (auto& a : ram_) {
    if (ecam < a.base + a.size && a.base < ecamEnd)
      throw MachineError(ecamWhere + "the window overlaps RAM area " + a.name);
  }
  struct Window {
    uint64_t base, end;  // [base, end)
    std::string where;
  };
  std::vector<Window> mem, io;
  for (const PciDevice* d : pci_->Functions()) {
    for (int i = 0; i < d->BarCount(); ++i) {
      const PciBar& bar = d->Bars()[i];
      if (bar.type == PciBarType::None || bar.powerOnBase == 0) continue;
      const std::string where = "/" + d->Where() + "/bars (BAR " + std::to_string(i) + ") base " + HexText(bar.powerOnBase);
      if (bar.powerOnBase + bar.size < bar.powerOnBase) throw MachineError(source_ + ": " + where + ": wraps past 2^64");
      (bar.type == PciBarType::Io ? io : mem).push_back({bar.powerOnBase, bar.powerOnBase + bar.size, where});
    }
  }
  for (const Window& w : mem) {
    for (auto& a : ram_) {
      if (w.base < a.base + a.size && a.base < w.end) throw MachineError(source_ + ": " + w.where + ": overlaps RAM area " + a.name);
    }
    if (w.base < ecamEnd && ecam < w.end) throw MachineError(source_ + ": " + w.where + ": overlaps the PCI Express window");
  }
  for (std::vector<Window>* list : {&mem, &io}) {
    std::sort(list->begin(), list->end(), [](const Window& a, const Window& b) { return a.base < b.base; });
    for (size_t i = 1; i < list->size(); ++i) {
      if ((*list)[i].base < (*list)[i - 1].end)
        throw MachineError(source_ + ": " + (*list)[i].where + ": overlaps " + (*list)[i - 1].where);
    }
  }
}

// Memory a firmware access may reach: a RAM area, or memory the running
// boot allocated (pool and pages). Nothing else of this process.
bool Machine::IsPlainMemory(uint64_t a, int width) {
  if (IsRam(a, static_cast<uint64_t>(width))) return true;
  const DxeCore* core = DxeCore::Current();
  return core != nullptr && core->IsAllocated(a, static_cast<uint64_t>(width));
}

// An access nothing answers: logged once per device-space area (or per
// MiB elsewhere) and boot.
void Machine::LogUnclaimed(const char* what, uint64_t a) {
  uint64_t first = a & ~0xFFFFFull, last = first + 0xFFFFF;
  for (auto& [b, e] : deviceSpace_) {
    if (a >= b && a < e) {
      first = b;
      last = e - 1;
      break;
    }
  }
  if (!unclaimedLogged_.insert(first).second) return;
  LogDevice(std::string("mmio: ") + what + " unclaimed address " + HexText(a) + " (reads all ones, writes dropped; " +
            "no further lines for " + HexText(first) + "-" + HexText(last) + ")");
}

uint64_t Machine::MmioRead(uint64_t a, int width) {
  if (MmioDevice* d = FindMmio(a)) return d->MmioRead(a, width);
  uint64_t v = 0;
  if (pci_->BarRead(a, width, v)) return v;
  if (IsDeviceSpace(a) || !IsPlainMemory(a, width)) {
    LogUnclaimed("read of", a);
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
  if (IsDeviceSpace(a) || !IsPlainMemory(a, width)) {
    LogUnclaimed("write to", a);
    return;
  }
  switch (width) {
    case 1: *reinterpret_cast<volatile uint8_t*>(a) = static_cast<uint8_t>(value); break;
    case 2: *reinterpret_cast<volatile uint16_t*>(a) = static_cast<uint16_t>(value); break;
    case 4: *reinterpret_cast<volatile uint32_t*>(a) = static_cast<uint32_t>(value); break;
    default: *reinterpret_cast<volatile uint64_t*>(a) = value; break;
  }
}

void Machine::MmioReadBlock(uint64_t a, int width, size_t count, void* out) {
  auto* bytes = static_cast<uint8_t*>(out);
  if (width <= 0 || count == 0) return;
  uint64_t total = static_cast<uint64_t>(width) * count;
  bool claimed = total / width != count || a + total < a;
  for (auto& r : mmio_) claimed = claimed || (a < r.base + r.size && r.base < a + total);
  if (!claimed && pci_->BarReadBlock(a, width, count, out)) return;
  for (size_t i = 0; i < count; ++i) {
    uint64_t v = MmioRead(a + i * width, width);
    std::memcpy(bytes + i * width, &v, width);
  }
}

void Machine::MmioWriteBlock(uint64_t a, int width, size_t count, const void* in) {
  const auto* bytes = static_cast<const uint8_t*>(in);
  if (width <= 0 || count == 0) return;
  uint64_t total = static_cast<uint64_t>(width) * count;
  bool claimed = total / width != count || a + total < a;
  for (auto& r : mmio_) claimed = claimed || (a < r.base + r.size && r.base < a + total);
  if (!claimed && pci_->BarWriteBlock(a, width, count, in)) return;
  for (size_t i = 0; i < count; ++i) {
    uint64_t v = 0;
    std::memcpy(&v, bytes + i * width, width);
    MmioWrite(a + i * width, width, v);
  }
}

// ---------------------------------------------------------------- state

namespace {

std::string RamFileName(uint64_t base) {
  char name[40];
  std::snprintf(name, sizeof name, "ram-%08llx.bin", static_cast<unsigned long long>(base));
  return name;
}

nlohmann::json ParseStateJson(const fs::path& path, const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw MachineError(path.string() + ": not JSON: " + JsonErrorText(e));
  }
}

}  // namespace

void Machine::SaveState(const std::string& dir) const {
  std::map<std::string, std::string> files;
  files["variables.json"] = variables_->ToJson().dump(1) + "\n";
  files["cmos.json"] = cmos_->ToJson().dump(1) + "\n";
  for (auto& a : ram_) {
    if (!a.persistent) continue;
    files[RamFileName(a.base)] = std::string(reinterpret_cast<const char*>(a.Data()), a.size);
  }
  files["bmc.json"] = bmc_->SaveState().dump(1) + "\n";
  if (flash_) files["flash.bin"] = flash_->SaveState();
  for (auto& [name, bytes] : volumes_->SaveState()) files[name] = std::move(bytes);
  try {
    SaveStateFiles(dir, files);
  } catch (const std::runtime_error& e) {
    throw MachineError(std::string("the state was not saved: ") + e.what());
  }
}

void Machine::LoadState(const std::string& dir) {
  fs::path d(dir);
  std::map<std::string, std::string> files;
  try {
    RecoverStateFolder(dir);
    files = LoadStateFiles(dir);
  } catch (const MachineError&) {
    throw;
  } catch (const std::exception& e) {
    throw MachineError(e.what());
  }
  // Every file is checked before any of it goes into the machine.
  nlohmann::json vars, cmos, bmc;
  if (auto it = files.find("variables.json"); it != files.end()) vars = ParseStateJson(d / it->first, it->second);
  if (auto it = files.find("cmos.json"); it != files.end()) cmos = ParseStateJson(d / it->first, it->second);
  if (auto it = files.find("bmc.json"); it != files.end()) bmc = ParseStateJson(d / it->first, it->second);
  for (auto& a : ram_) {
    if (!a.persistent) continue;
    auto it = files.find(RamFileName(a.base));
    if (it != files.end() && it->second.size() != a.size)
      throw MachineError((d / it->first).string() + ": " + std::to_string(it->second.size()) +
                         " bytes, the area holds " + std::to_string(a.size));
  }
  auto flashFile = files.find("flash.bin");
  if (flash_ && flashFile != files.end() && flashFile->second.size() != flash_->Image().size()) {
    throw MachineError((d / "flash.bin").string() + ": " + std::to_string(flashFile->second.size()) +
                       " bytes, the flash part holds " + std::to_string(flash_->Image().size()));
  }
  try {
    volumes_->LoadState(files);  // checks every volume file before it takes any
  } catch (const std::runtime_error& e) {
    throw MachineError((d / e.what()).string());  // "<dir>/volume-<name>.bin: problem"
  }
  if (!vars.is_null()) {
    try {
      variables_->LoadJson(vars);
    } catch (const std::exception& e) {
      throw MachineError((d / "variables.json").string() + ": " + e.what());
    }
  }
  if (!cmos.is_null()) {
    try {
      cmos_->LoadJson(cmos);
    } catch (const MachineError& e) {
      // The CMOS reader names its file "cmos.json"; name the one in the folder.
      std::string what = e.what();
      const std::string own = "cmos.json";
      if (what.compare(0, own.size(), own) == 0) what = what.substr(own.size());
      else what = ": " + what;
      throw MachineError((d / "cmos.json").string() + what);
    } catch (const std::exception& e) {
      throw MachineError((d / "cmos.json").string() + ": " + e.what());
    }
  }
  for (auto& a : ram_) {
    if (!a.persistent) continue;
    auto it = files.find(RamFileName(a.base));
    if (it != files.end()) std::memcpy(a.Data(), it->second.data(), a.size);
  }
  if (flash_ && flashFile != files.end()) flash_->LoadState(flashFile->second);
  if (!bmc.is_null()) {
    try {
      bmc_->LoadState(bmc);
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
  unclaimedLogged_.clear();
  pcds_->Restore();
  pcds_->Install(core);
  cpus_->Install(core);
  if (cpus_->HasIio()) iio_->Install(core);
  InstallDecompressProtocol(core);
  publisher_->powerOnHobs =
      memoryInit_->PowerOn(publisher_->DescribedGuidHob(MemoryInit::kMemoryMapGuid), *variables_);
  publisher_->Publish(core);
  FirmwareVolumes::Publish(core, Section("firmware_volumes"), source_);
  network_->Publish(core);
  chipset_->Install(core);
  jsonProtocol_->Install(core);
  hii_->Install(core);
  if (flash_) flash_->Install(core);
  serial_->BeginBoot();
}

krosim::Chipset& Machine::Chipset() { return *chipset_; }
SerialPort& Machine::Serial() { return *serial_; }

void Machine::EnumeratePci(DxeCore& core) {
  pci_->Enumerate(core);
  chipset_->PublishToolDisk(core);
}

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

__attribute__((visibility("default"))) VOID KroHostMmioReadBuffer(UINT64 Address, UINTN Width, UINTN Count, VOID* Buffer) {
  if (krosim::Machine* m = krosim::Machine::Current()) return m->MmioReadBlock(Address, static_cast<int>(Width), Count, Buffer);
  for (UINTN i = 0; i < Count; ++i) {
    UINT64 v = KroHostMmioRead(Address + i * Width, Width);
    std::memcpy(static_cast<uint8_t*>(Buffer) + i * Width, &v, Width);
  }
}

__attribute__((visibility("default"))) VOID KroHostMmioWriteBuffer(UINT64 Address, UINTN Width, UINTN Count,
                                                                  CONST VOID* Buffer) {
  if (krosim::Machine* m = krosim::Machine::Current()) return m->MmioWriteBlock(Address, static_cast<int>(Width), Count, Buffer);
  for (UINTN i = 0; i < Count; ++i) {
    UINT64 v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(Buffer) + i * Width, Width);
    KroHostMmioWrite(Address + i * Width, Width, v);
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
