/*
 * Drives a simulated machine through a series of boots and collects what each boot produced. Run
 * and RunApplication parse the boot script and call Prepare to check the output folder and to lock
 * and load the state folder. They then loop over boots. Each boot gets a fresh DxeCore: BeginBoot
 * readies the BMC, the hand-back event, the debug log and the IPMI transport; the script's steps
 * go through RunStep; and EndBoot copies logs, variables, tables and device output into a
 * BootOutcome. In Run, a "reset" end calls machine_.Reset and starts the next boot, up to
 * maxBoots, and any other end stops the loop. The state is then saved, and WriteOutputs turns the
 * RunResult into files, with Summary building summary.json.
 */
#include "Boot/BootRunner.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <PlatformHub.h>

#include "Bmc/Bmc.h"
#include "Bmc/BmcChannel.h"
#include "Core/DxeCore.h"
#include "Core/StatusCode.h"
#include "Core/VariableStore.h"
#include "Machine/Chipset.h"
#include "Machine/Cmos.h"
#include "Machine/Console.h"
#include "Machine/FlashPart.h"
#include "Machine/PcdDatabase.h"
#include "Machine/DebugLogSink.h"
#include "Machine/DisplayController.h"
#include "Machine/HostFiles.h"
#include "Machine/Json.h"
#include "Machine/Machine.h"
#include "Machine/SerialPort.h"
#include "Machine/PciBus.h"
#include "Machine/RecordExports.h"
#include "Machine/Volumes.h"

namespace fs = std::filesystem;

namespace krosim {

namespace {

// Bits are tested in a fixed order, so a level with several bits takes the first match: ERROR|INFO
// gives "ERROR". Each name is five characters wide so the image column lines up.
const char* LevelName(uint64_t level) {
  if (level & DEBUG_ERROR) return "ERROR";
  if (level & DEBUG_WARN) return "WARN ";
  if (level & DEBUG_INFO) return "INFO ";
  if (level & DEBUG_VERBOSE) return "VERB ";
  if (level & DEBUG_INIT) return "INIT ";
  if (level & DEBUG_LOAD) return "LOAD ";
  return "DEBUG";
}

// Creates or truncates the file. The stream is checked after the write, so a failed open and a
// failed write both end in a runtime_error naming the path.
void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Notification of the VGA hand-back signal: firmware (or the script) gave it.
VOID EFIAPI HandBackNotify(EFI_EVENT, VOID* context) { *static_cast<bool*>(context) = true; }

// Uppercase hex with a 0x prefix and no padding, so EFI_SUCCESS gives "0x0". It serves as
// StatusName's fallback and as the status_code fields.
std::string HexStatus(EFI_STATUS status) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(status));
  return buf;
}

// Two lowercase digits per byte, high nibble first, with no separators: {0x0A, 0xFF} gives "0aff",
// and an empty vector gives "".
std::string HexBytes(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// One JSON object per reported status code: type, value, instance, caller
// id, reporting image, the extended data after its header (hex) and, when
// that data is ASCII text, the text.
std::string StatusCodesJsonl(const StatusCodeRouter& router) {
  std::string out;
  for (const StatusCodeRecord& r : router.Records()) {
    nlohmann::ordered_json j;
    j["type"] = r.type;
    j["value"] = r.value;
    j["instance"] = r.instance;
    j["caller"] = FormatGuid(r.callerId);
    j["reporter"] = r.reporter;
    std::vector<uint8_t> payload;
    nlohmann::json dataType;
    // The data is read as a header only when it holds a whole EFI_STATUS_CODE_DATA. Shorter data
    // leaves data_type null and data "".
    if (r.data.size() >= sizeof(EFI_STATUS_CODE_DATA)) {
      EFI_STATUS_CODE_DATA header;
      // The header is copied out rather than cast, so the read does not depend on the alignment of
      // the record's bytes.
      std::memcpy(&header, r.data.data(), sizeof header);
      dataType = FormatGuid(header.Type);
      // HeaderSize comes from the data itself. A header claiming more bytes than the record holds
      // leaves the payload empty instead of reading past the end.
      if (header.HeaderSize <= r.data.size()) payload.assign(r.data.begin() + header.HeaderSize, r.data.end());
    }
    j["data_type"] = dataType;
    j["data"] = HexBytes(payload);
    // ASCII text: printable bytes up to an optional NUL at the end.
    size_t n = payload.size();
    // Only one trailing NUL is dropped: "OK\0" is text "OK", while a payload that is a single NUL
    // leaves n = 0, so text is null.
    if (n > 0 && payload[n - 1] == 0) --n;
    bool text = n > 0;
    // A single byte outside 0x20..0x7E, such as an inner NUL or a newline, makes the whole payload
    // non-text.
    for (size_t i = 0; i < n && text; ++i) text = payload[i] >= 0x20 && payload[i] < 0x7F;
    j["text"] = text ? nlohmann::json(std::string(payload.begin(), payload.begin() + n)) : nlohmann::json();
    out += j.dump() + "\n";
  }
  return out;
}

// The dynamic PCDs as they stand: name, token, type and value (a number,
// or hex bytes for pointers).
nlohmann::ordered_json PcdsJson(PcdDatabase& pcds) {
  // Indexed by the PcdType's integer value, so this list must follow the enum's order.
  static const char* const kTypes[] = {"UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "POINTER"};
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& p : pcds.All()) {
    nlohmann::ordered_json j;
    j["name"] = p->name;
    j["token"] = p->token;
    j["type"] = kTypes[static_cast<int>(p->type)];
    std::vector<uint8_t> bytes(p->buffer.get(), p->buffer.get() + p->size);
    if (p->type == PcdType::Ptr) {
      j["value"] = HexBytes(bytes);
    } else {
      uint64_t v = 0;
      // The value is built little-endian from at most the first eight bytes: a UINT16 stored as 34
      // 12 gives 0x1234 = 4660. Any non-zero byte makes a BOOLEAN true.
      for (size_t i = 0; i < bytes.size() && i < 8; ++i) v |= uint64_t(bytes[i]) << (8 * i);
      j["value"] = p->type == PcdType::Bool ? nlohmann::json(v != 0) : nlohmann::json(v);
    }
    out.push_back(j);
  }
  return out;
}

}  // namespace

std::string BootRunner::StatusName(EFI_STATUS status) {
  // Each position is the error code with the top bit cleared, so the "Reserved" placeholders keep
  // the later names at their right index.
  static const char* const kErrors[] = {
      "Success", "Load Error", "Invalid Parameter", "Unsupported", "Bad Buffer Size",
      "Buffer Too Small", "Not Ready", "Device Error", "Write Protected", "Out of Resources",
      "Volume Corrupt", "Volume Full", "No Media", "Media changed", "Not Found",
      "Access Denied", "No Response", "No mapping", "Time out", "Not started",
      "Already started", "Aborted", "ICMP Error", "TFTP Error", "Protocol Error",
      "Incompatible Version", "Security Violation", "CRC Error", "End of Media",
      "Reserved (29)", "Reserved (30)", "End of File", "Invalid Language",
      "Compromised Data", "Reserved (34)", "HTTP Error"};
  static const char* const kWarnings[] = {
      "Success", "Warning Unknown Glyph", "Warning Delete Failure", "Warning Write Failure",
      "Warning Buffer Too Small", "Warning Stale Data", "Warning File System"};
  if (EFI_ERROR(status)) {
    // Error statuses carry MAX_BIT. Clearing it leaves the index, so EFI_INVALID_PARAMETER
    // (MAX_BIT | 2) gives "Invalid Parameter".
    uint64_t code = status & ~MAX_BIT;
    if (code < std::size(kErrors)) return kErrors[code];
  } else if (status < std::size(kWarnings)) {
    return kWarnings[status];
  }
  // Codes beyond either table fall through to their hex form.
  return HexStatus(status);
}

std::string BootRunner::RenderDebugLog(const DxeCore& core) {
  std::ostringstream out;
  // Log() is reached through a non-const core, hence the const_cast on the const parameter.
  for (const DebugLine& line : const_cast<DxeCore&>(core).Log().Lines()) {
    std::string text = line.text;
    // One output line per text line; a message that does not end its line
    // still gets one of its own.
    size_t start = 0;
    // An empty message produces no output line.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // Takes the text up to the next newline. "A\r\nB" yields "A" and "B". "A\n" yields only "A",
      // because start then equals text.size() and the loop stops without an empty extra line.
      std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!piece.empty() && piece.back() == '\r') piece.pop_back();  // firmware prints CR LF
      out << LevelName(line.level) << ' ' << (line.image.empty() ? "core" : line.image) << ": "
          << piece << '\n';
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out.str();
}

namespace {

// The boot manager's boot option list as the firmware core publishes it:
// a header whose second pointer leads to the first entry; each entry starts
// with the pointer to the next one and holds the load-option attributes at
// 0x10, the CHAR16 description at 0x18, the group key at 0x40 and the
// group-header flag at 0x69. All of it in boot-services pool.
void PublishBootOptions(DxeCore& core, const nlohmann::json& options) {
  auto* hub = static_cast<PLATFORM_HUB_PROTOCOL*>(core.FindProtocol(gPlatformHubProtocolGuid));
  // Nothing is published without the hub, without its data, or when the machine's boot_options is
  // not an array.
  if (hub == nullptr || hub->pPlatformHubData == nullptr || !options.is_array()) return;
  EFI_BOOT_SERVICES* bs = core.BootServices();
  // Allocations are zero-filled, so unset entry fields and the last entry's next pointer are zero.
  // A failed allocation gives nullptr.
  auto pool = [bs](size_t size) -> uint8_t* {
    void* p = nullptr;
    if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, size, &p)) || p == nullptr) return nullptr;
    std::memset(p, 0, size);
    return static_cast<uint8_t*>(p);
  };
  // The header is two pointers. link starts at its second slot, so the first entry's address is
  // stored there.
  uint8_t* header = pool(2 * sizeof(void*));
  if (header == nullptr) return;
  uint8_t** link = reinterpret_cast<uint8_t**>(header + sizeof(void*));
  for (size_t i = 0; i < options.size(); ++i) {
    JsonAt o(options[i], "/boot_options/" + std::to_string(i), "machine");
    // 0x70 bytes covers the furthest field at 0x69. A failed allocation ends the list at the
    // entries already chained, and the zeroed last link terminates it.
    uint8_t* entry = pool(0x70);
    if (entry == nullptr) break;
    const std::u16string text = Utf8ToUcs2(o.StringOr("description", ""));
    // The extra zero-filled char16_t terminates the description. If this allocation fails, the
    // entry keeps a null description pointer.
    auto* description = reinterpret_cast<char16_t*>(pool((text.size() + 1) * sizeof(char16_t)));
    if (description != nullptr) std::memcpy(description, text.data(), text.size() * sizeof(char16_t));
    const uint32_t attributes = static_cast<uint32_t>(o.UintOr("attributes", 1, 0, 0xFFFFFFFF));
    const uint16_t group = static_cast<uint16_t>(o.UintOr("group", 0, 0, 0xFFFF));
    std::memcpy(entry + 0x10, &attributes, 4);
    std::memcpy(entry + 0x18, &description, sizeof description);
    std::memcpy(entry + 0x40, &group, 2);
    entry[0x69] = o.Has("group_header") && o["group_header"].Bool() ? 1 : 0;
    *link = entry;
    link = reinterpret_cast<uint8_t**>(entry);
  }
  // The list is attached only after it is built. An empty array publishes a header whose entry
  // link is null.
  hub->pPlatformHubData->BootOptionList = header;
}

}  // namespace

BootRunner::BootRunner(Machine& machine, BootOptions options)
    : machine_(machine), options_(std::move(options)) {}

void BootRunner::RunStep(DxeCore& core, const BootStep& step, BootOutcome& outcome) {
  switch (step.kind) {
    case StepKind::Image: {
      const fs::path file = fs::path(machine_.ImageDir()) / (step.name + ".so");
      // An optional image without its .so file is listed as skipped and gets no ImageOutcome.
      if (step.optional && !fs::exists(file)) {
        outcome.skipped.push_back(step.name);
        return;
      }
      ImageOutcome image{step.name};
      // The outcome is pushed before the image runs, so it exists even when the image ends the
      // boot by reset or hang. EndBoot later refreshes it from the core's record.
      outcome.images.push_back(image);
      EFI_STATUS status = EFI_NOT_STARTED;
      EFI_STATUS loaded = core.RunImage(step.name, &status);
      outcome.images.back().started = !EFI_ERROR(loaded);
      // A load failure records the load status. Otherwise the entry status passed through &status
      // is recorded, which starts as EFI_NOT_STARTED.
      outcome.images.back().status = EFI_ERROR(loaded) ? loaded : status;
      break;
    }
    case StepKind::InstallProtocol: {
      EFI_HANDLE handle = nullptr;
      core.InstallProtocol(&handle, step.guid, nullptr);
      break;
    }
    case StepKind::NamedEvent: {
      EFI_HANDLE handle = nullptr;
      // The GUID is installed on a new handle with no interface and at once uninstalled, so it is
      // present only for the install's notifications. A failed install skips the uninstall.
      if (!EFI_ERROR(core.InstallProtocol(&handle, step.guid, nullptr))) {
        core.UninstallProtocol(handle, step.guid, nullptr);
      }
      break;
    }
    case StepKind::SignalGroup:
      core.SignalEventGroup(step.guid);
      break;
    case StepKind::EndOfDxe:
      core.SignalEventGroup(kEndOfDxeGroupGuid);
      break;
    case StepKind::PciEnumeration: {
      // Devices are enumerated before the completion GUID is installed, so code waiting on that
      // GUID finds them.
      machine_.EnumeratePci(core);
      EFI_HANDLE handle = nullptr;
      core.InstallProtocol(&handle, kPciEnumerationCompleteGuid, nullptr);
      break;
    }
    case StepKind::ReadyToBoot:
      core.SignalEventGroup(kReadyToBootGroupGuid);
      break;
    case StepKind::ExitBootServices: {
      // The record as it stands at the hand-off, pointers included.
      if (auto* hub = static_cast<PLATFORM_HUB_PROTOCOL*>(core.FindProtocol(gPlatformHubProtocolGuid));
          hub != nullptr && hub->pPlatformHubData != nullptr) {
        // PLATFORM_HUB_DATA is captured byte for byte, pointer values included, before
        // ExitBootServices.
        const auto* bytes = reinterpret_cast<const uint8_t*>(hub->pPlatformHubData);
        outcome.record.assign(bytes, bytes + sizeof(PLATFORM_HUB_DATA));
      }
      core.ExitBootServices();
      // The "handoff" end makes RunOneBoot leave the step loop after this step.
      outcome.end = "handoff";
      break;
    }
    case StepKind::HandBack: {
      EFI_HANDLE handle = nullptr;
      // Stays silent when the signal already arrived this boot; HandBackNotify sets handBackGiven_
      // on install.
      if (!handBackGiven_ && !EFI_ERROR(core.InstallProtocol(&handle, kVgaHandBackSignalGuid, nullptr))) {
        core.UninstallProtocol(handle, kVgaHandBackSignalGuid, nullptr);
      }
      break;
    }
    case StepKind::Screenshot:
      if (DisplayController* display = machine_.Display()) {
        outcome.screenshots.emplace_back(step.name, display->ScreenPng());
      }
      break;
    case StepKind::BootOptions:
      PublishBootOptions(core, machine_.Section("boot_options"));
      break;
    case StepKind::OptionRoms:
      machine_.Chipset().RunOptionRoms(core);
      break;
    case StepKind::FirmwareUpdate:
      RunFirmwareUpdateStep(machine_, core);
      break;
    case StepKind::RedfishExport:
      machine_.Exports().ApplyRedfish(core);
      break;
    case StepKind::DynamicFormSets:
      machine_.Exports().ApplyFormSets(core);
      break;
    case StepKind::Volumes:
      machine_.Volumes().Install(core);
      break;
    case StepKind::IpmiTransport:
      machine_.Bmc().InstallTransport(core);
      break;
    case StepKind::Stall:
      core.AdvanceClock(step.us * 1000);
      break;
    case StepKind::StatusCode:
      // Dropped when the core has no status code router.
      if (StatusCodeRouter* router = StatusCodeRouter::For(&core)) {
        std::vector<uint8_t> text(step.text.begin(), step.text.end());
        // Non-empty text gets a terminating NUL, which StatusCodesJsonl strips again when
        // rendering the text. Empty text is reported with no data.
        if (!text.empty()) text.push_back(0);
        router->Report(step.codeType, step.codeValue, text);
      }
      break;
  }
}

// Power-on work common to every boot: the BMC and the machine publish their
// parts, the live debug log starts, and the IPMI transport arrives at once
// unless the script brings it at its own step.
void BootRunner::BeginBoot(DxeCore& core, int boot, const BootScript& script) {
  machine_.Bmc().BeginBoot(boot);
  // The count of POST codes before this boot lets EndBoot keep only the codes this boot wrote.
  postCodeStart_ = machine_.PostCodes().size();
  machine_.BeginBoot(core);
  // Whether the hand-back signal comes in this boot (the hand-back step
  // stays silent then).
  handBackGiven_ = false;
  EFI_EVENT handBack = nullptr;
  VOID* registration = nullptr;
  EFI_BOOT_SERVICES* bs = core.BootServices();
  // The notify writes through its context pointer into handBackGiven_. If the event cannot be
  // created, nothing registers, and the hand-back step is never silenced.
  if (!EFI_ERROR(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, HandBackNotify, &handBackGiven_, &handBack))) {
    bs->RegisterProtocolNotify(const_cast<EFI_GUID*>(&kVgaHandBackSignalGuid), handBack, &registration);
  }
  DebugLogSink::StartBoot(machine_, core);
  // When the script has an IpmiTransport step, the transport waits for it. Otherwise it is
  // installed before any step runs.
  const bool scriptedTransport =
      std::any_of(script.steps.begin(), script.steps.end(),
                  [](const BootStep& s) { return s.kind == StepKind::IpmiTransport; });
  if (!scriptedTransport) machine_.Bmc().InstallTransport(core);
  if (hooks_.afterBeginBoot) hooks_.afterBeginBoot(core);
}

BootOutcome BootRunner::RunOneBoot(int boot, const BootScript& script) {
  BootOutcome outcome;
  outcome.boot = boot;
  // Each boot runs on its own core, built from the same machine.
  DxeCore core(machine_, boot);
  BeginBoot(core, boot, script);

  try {
    for (const BootStep& step : script.steps) {
      RunStep(core, step, outcome);
      if (hooks_.afterStep) hooks_.afterStep(core, step);
      // ExitBootServices marks the end of the boot; later steps are not run.
      if (outcome.end == "handoff") break;
    }
    // A script that runs out of steps without an exit_boot_services step still counts as a
    // hand-off.
    if (outcome.end.empty()) outcome.end = "handoff";
  } catch (const ResetRequest& reset) {
    outcome.end = "reset";
    outcome.resetType = reset.type;
    outcome.resetStatus = reset.status;
    outcome.resetVia = reset.via;
    outcome.resetPchType = reset.pchType;
    outcome.resetData = reset.data;
  } catch (const PowerOff& off) {
    outcome.end = "power-off";
    outcome.powerOffVia = off.via;
  } catch (const MachineHang& hang) {
    outcome.end = "hang";
    // The reason gets " in <image>" appended when the hang names an image.
    outcome.hangReason = hang.reason + (hang.image.empty() ? "" : " in " + hang.image);
  }

  EndBoot(core, outcome);
  return outcome;
}

// End of any boot: entry statuses as the core saw them (an image that reset
// never returned), the boot's debug log and variables; the machine lets go
// of the boot.
void BootRunner::EndBoot(DxeCore& core, BootOutcome& outcome) {
  for (ImageOutcome& image : outcome.images) {
    if (const ImageRecord* rec = core.FindImage(image.name)) {
      image.started = rec->started;
      // An image whose entry never returned keeps the status RunStep recorded, with returned
      // false.
      if (rec->entryReturned) {
        image.status = rec->entryStatus;
        image.returned = true;
      }
    }
  }
  outcome.assertCount = core.Asserts().size();
  if (DisplayController* display = machine_.Display()) outcome.screen = display->ScreenPng();
  outcome.debugLog = RenderDebugLog(core);
  outcome.variables = machine_.Variables().ToJson(true);
  outcome.smbios = machine_.SmbiosDumpBin();
  outcome.lspci = machine_.Pci().DumpLspci();
  if (StatusCodeRouter* router = StatusCodeRouter::For(&core)) outcome.statusCodes = StatusCodesJsonl(*router);
  const std::vector<uint8_t>& posts = machine_.PostCodes();
  // The start is clamped, so a list shorter than postCodeStart_ yields an empty slice instead of
  // an out-of-range iterator.
  std::vector<uint8_t> bootPosts(posts.begin() + std::min(postCodeStart_, posts.size()), posts.end());
  nlohmann::json cmos = machine_.Cmos().ToJson();
  outcome.machineJson = {{"post_codes", HexBytes(bootPosts)},
                         {"cmos", {{"lower", cmos["lower"]}, {"upper", cmos["upper"]}}}};
  machine_.Chipset().AddBootJson(outcome.machineJson);
  outcome.pcds = PcdsJson(machine_.Pcds());
  outcome.console = machine_.ConsoleText();
  outcome.serial = machine_.Serial().TakeOutput();
  // Runs last, after every read of machine state for this boot.
  machine_.EndBoot();
}

nlohmann::json RunResult::Summary() const {
  nlohmann::json boots_json = nlohmann::json::array();
  for (const BootOutcome& b : boots) {
    nlohmann::json images = nlohmann::json::array();
    for (const ImageOutcome& i : b.images) {
      // An image that started and never returned (it reset, hung, or the
      // session ended) has no status.
      const bool none = i.started && !i.returned;
      images.push_back({{"name", i.name},
                        {"started", i.started},
                        {"status", none ? "Did not return" : BootRunner::StatusName(i.status)},
                        {"status_code", none ? nlohmann::json() : nlohmann::json(HexStatus(i.status))}});
    }
    nlohmann::json entry = {{"boot", b.boot}, {"end", b.end}, {"images", images},
                            {"skipped_images", b.skipped}, {"asserts", b.assertCount},
                            {"record", !b.record.empty()}};
    if (b.end == "reset") {
      static const char* const kTypes[] = {"cold", "warm", "shutdown", "platform-specific"};
      // A resetType above 3 is shown as "unknown".
      entry["reset"] = {{"type", b.resetType < 4 ? kTypes[b.resetType] : "unknown"},
                        {"status", BootRunner::StatusName(b.resetStatus)},
                        {"via", b.resetVia.empty() ? "runtime" : b.resetVia}};
      // pch_type and the raw reset data appear only for resets through the PCH reset protocol.
      if (b.resetVia == "pch") {
        entry["reset"]["pch_type"] = b.resetPchType;
        entry["reset"]["data"] = HexBytes(b.resetData);
      }
    }
    if (b.end == "power-off") entry["power_off"] = {{"via", b.powerOffVia}};
    if (b.end == "hang") entry["hang"] = b.hangReason;
    boots_json.push_back(entry);
  }
  nlohmann::json summary = {{"boots", boots_json},
                             {"boot_count", boots.size()},
                             {"resets", resets},
                             {"reached_handoff", reachedHandoff}};
  if (!application.empty()) {
    summary["application"] = {{"name", application},
                              {"end", applicationEnd},
                              {"started", applicationEnd != "not-started" && applicationEnd != "load-error"}};
    // A status only when there is one: the entry point returned, or the
    // image did not load. An application ended by the session, a reset or
    // a hang has none.
    if (applicationEnd == "returned" || applicationEnd == "load-error") {
      summary["application"]["status"] = BootRunner::StatusName(applicationStatus);
      summary["application"]["status_code"] = HexStatus(applicationStatus);
    }
  }
  return summary;
}

void BootRunner::WriteOutputs(const RunResult& result) {
  // Everything goes to a scratch folder beside the output (marker first),
  // which then takes the old output's place by renames only: the output is
  // always either the old one or the new one, whole.
  RemoveOutputLeftovers(options_.outDir);
  const fs::path tmp = MakeOutputScratch(options_.outDir);
  fs::create_directories(tmp / "bmc");
  for (const BootOutcome& b : result.boots) {
    const fs::path dir = tmp / ("boot-" + std::to_string(b.boot));
    fs::create_directories(dir);
    WriteFile(dir / "debug.log", b.debugLog);
    WriteFile(dir / "variables.json", b.variables.dump(2) + "\n");
    if (!b.record.empty()) {
      WriteFile(dir / "record.bin", std::string(b.record.begin(), b.record.end()));
    }
    for (const auto& [name, png] : b.screenshots) {
      WriteFile(dir / ("screen-" + name + ".png"), std::string(png.begin(), png.end()));
    }
    // Files are written only when their data exists; debug.log, variables.json,
    // status-codes.jsonl, machine.json, pcds.json and console.txt are written even when empty.
    if (!b.screen.empty()) WriteFile(dir / "screen.png", std::string(b.screen.begin(), b.screen.end()));
    if (!b.smbios.empty()) {
      WriteFile(dir / "smbios.bin", std::string(b.smbios.begin(), b.smbios.end()));
    }
    if (!b.lspci.empty()) WriteFile(dir / "lspci.txt", b.lspci);
    WriteFile(dir / "status-codes.jsonl", b.statusCodes);
    WriteFile(dir / "machine.json", b.machineJson.dump(2) + "\n");
    WriteFile(dir / "pcds.json", b.pcds.dump(2) + "\n");
    WriteFile(dir / "console.txt", b.console);
    // serial.log exists exactly when the machine has a serial port, even with no output.
    if (machine_.Serial().Present()) WriteFile(dir / "serial.log", b.serial);
  }
  machine_.Bmc().WriteRecordsJsonl((tmp / "bmc" / "ipmi.jsonl").string());
  WriteFile(tmp / "bmc" / "memtest.json", machine_.Bmc().MemTestJson().dump(2) + "\n");
  if (BmcChannel* channel = machine_.Channel()) {
    channel->WriteOutputs((tmp / "bmc").string());  // bmc/files/, bmc/frames/
    WriteFile(tmp / "bmc" / "handover.json", channel->SlotsJson().dump(2) + "\n");
  }
  if (FlashPart* flash = machine_.Flash()) {
    fs::create_directories(tmp / "flash");
    flash->WriteCallsJsonl((tmp / "flash" / "afu.jsonl").string());
  }
  if (!machine_.Volumes().Empty()) machine_.Volumes().WriteOutputs((tmp / "volumes").string());
  WriteFile(tmp / "summary.json", result.Summary().dump(2) + "\n");
  // The swap comes last, so a throw before it leaves the old output in place.
  ReplaceOutputFolder(tmp.string(), options_.outDir);
}

std::unique_ptr<StateLock> BootRunner::Prepare() {
  try {
    // Argument errors about the folders are rethrown as MachineError before anything is locked or
    // written.
    CheckOutputFolder(options_.outDir, options_.stateDir);
  } catch (const std::invalid_argument& e) {
    throw MachineError(e.what());
  }
  std::unique_ptr<StateLock> lock;
  if (!options_.stateDir.empty()) {
    try {
      lock = std::make_unique<StateLock>(options_.stateDir, options_.holder);
    } catch (const std::runtime_error& e) {
      throw MachineError(e.what());
    }
    // With resetState the saved state is not loaded; RecoverStateFolder runs instead, and its
    // errors also become MachineError.
    if (options_.resetState) {
      try {
        RecoverStateFolder(options_.stateDir);
      } catch (const std::exception& e) {
        throw MachineError(e.what());
      }
    } else {
      machine_.LoadState(options_.stateDir);
    }
  }
  // Leftovers are cleared here as well, so an earlier interrupted write does not remain while the
  // boots run.
  if (!options_.outDir.empty()) RemoveOutputLeftovers(options_.outDir);
  // The caller keeps the lock for the whole run. It is null when there is no state folder, and it
  // is released when the unique_ptr is destroyed after the outputs are written.
  return lock;
}

RunResult BootRunner::Run() {
  // The script is part of the description: checked before anything else.
  const BootScript script =
      BootScript::FromJson(machine_.Section("boot_script"), machine_.Source());
  std::unique_ptr<StateLock> lock = Prepare();
  if (options_.traceFrames && machine_.Channel()) machine_.Channel()->SetTrace(true);

  RunResult result;
  // Boots are numbered from 1, matching the boot-N output folders.
  for (int boot = 1; boot <= options_.maxBoots; ++boot) {
    BootOutcome outcome = RunOneBoot(boot, script);
    const std::string end = outcome.end;
    result.boots.push_back(std::move(outcome));
    // After a reset the machine goes through its power-on reset and the next boot starts. If all
    // maxBoots boots reset, reachedHandoff stays false.
    if (end == "reset") {
      ++result.resets;
      machine_.Reset();
      continue;
    }
    // Taken from the last boot only: a hang or power-off gives false.
    result.reachedHandoff = end == "handoff";
    break;
  }

  // The state is saved before the outputs are written, whatever the last boot's end.
  if (!options_.stateDir.empty()) machine_.SaveState(options_.stateDir);
  if (!options_.outDir.empty()) WriteOutputs(result);
  return result;
}

// ---------------------------------------------------------------- applications

BootOutcome BootRunner::RunApplicationBoot(int boot, const BootScript& script, const std::string& name,
                                           const std::function<void(DxeCore&)>& beforeStart,
                                           bool& appStarted) {
  BootOutcome outcome;
  outcome.boot = boot;
  appStarted = false;
  DxeCore core(machine_, boot);
  BeginBoot(core, boot, script);

  try {
    // The boot manager: everything the script does before the hand-off.
    bool readyToBoot = false;
    for (const BootStep& step : script.steps) {
      // Stops before the hand-off, so the application runs with boot services still available.
      if (step.kind == StepKind::ExitBootServices) break;
      RunStep(core, step, outcome);
      if (hooks_.afterStep) hooks_.afterStep(core, step);
      readyToBoot = readyToBoot || step.kind == StepKind::ReadyToBoot;
    }
    // Ready-to-boot is signalled here only when the script did not signal it, so it is never
    // signalled twice.
    if (!readyToBoot) core.SignalEventGroup(kReadyToBootGroupGuid);
    if (beforeStart) beforeStart(core);
    outcome.images.push_back(ImageOutcome{name});
    EFI_HANDLE handle = nullptr;
    EFI_STATUS loaded = core.LoadImage(name, &handle);
    // On a load failure the image stays not started and its status is the load status, which
    // RunApplication reports as the application's status.
    if (EFI_ERROR(loaded)) {
      outcome.end = "load-error";
      outcome.images.back().status = loaded;
    } else {
      appStarted = true;
      outcome.images.back().started = true;
      EFI_STATUS status = EFI_NOT_STARTED;
      // StartImage's own return is not used; the entry status comes back through &status.
      core.StartImage(handle, &status);
      outcome.images.back().status = status;
      outcome.images.back().returned = true;
      outcome.end = "returned";
    }
  } catch (const ResetRequest& reset) {
    outcome.end = "reset";
    outcome.resetType = reset.type;
    outcome.resetStatus = reset.status;
    outcome.resetVia = reset.via;
    outcome.resetPchType = reset.pchType;
    outcome.resetData = reset.data;
  } catch (const PowerOff& off) {
    outcome.end = "power-off";
    outcome.powerOffVia = off.via;
  } catch (const MachineHang& hang) {
    outcome.end = "hang";
    outcome.hangReason = hang.reason + (hang.image.empty() ? "" : " in " + hang.image);
  } catch (const ConsoleSessionEnd&) {
    outcome.end = "session-end";
  }

  EndBoot(core, outcome);
  return outcome;
}

RunResult BootRunner::RunApplication(const std::string& name, std::function<void(DxeCore&)> beforeStart) {
  // The script is part of the description: checked before anything else.
  const BootScript script =
      BootScript::FromJson(machine_.Section("boot_script"), machine_.Source());
  std::unique_ptr<StateLock> lock = Prepare();
  if (options_.traceFrames && machine_.Channel()) machine_.Channel()->SetTrace(true);

  RunResult result;
  result.application = name;
  result.applicationEnd = "not-started";
  for (int boot = 1; boot <= options_.maxBoots; ++boot) {
    bool started = false;
    BootOutcome outcome = RunApplicationBoot(boot, script, name, beforeStart, started);
    const std::string end = outcome.end;
    // Boots that end before the application starts or fails to load leave applicationEnd at
    // "not-started".
    if (started || end == "load-error") {
      result.applicationEnd = end;
      // The last image is the application pushed by RunApplicationBoot, so its status is the load
      // or entry status.
      result.applicationStatus = outcome.images.empty() ? EFI_NOT_STARTED : outcome.images.back().status;
    }
    result.boots.push_back(std::move(outcome));
    if (end == "reset") {
      // A reset ends the application like a boot: the machine goes through
      // its power-on reset; only a reset before the application reboots.
      ++result.resets;
      machine_.Reset();
      // A reset after the application started still resets the machine but ends the run; only
      // earlier resets boot again.
      if (!started) continue;
    }
    break;
  }

  if (!options_.stateDir.empty()) machine_.SaveState(options_.stateDir);
  if (!options_.outDir.empty()) WriteOutputs(result);
  return result;
}

}  // namespace krosim
