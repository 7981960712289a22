#include "Boot/BootScript.h"

#include <cctype>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "Core/StatusCode.h"
#include "Core/VariableStore.h"
#include "Machine/Machine.h"

namespace krosim {

const EFI_GUID kPciEnumerationCompleteGuid = {0x30cfe3e7, 0x3de1, 0x4586, {0xbe, 0x20, 0xde, 0xab, 0xa1, 0xb3, 0xb7, 0x93}};
const EFI_GUID kAllDriversConnectedGuid = {0xdbc9fd21, 0xfad8, 0x45b0, {0x9e, 0x78, 0x27, 0x15, 0x88, 0x67, 0xcc, 0x93}};
const EFI_GUID kEndOfDxeGroupGuid = {0x02ce967a, 0xdd7e, 0x4ffc, {0x9e, 0xe7, 0x81, 0x0c, 0xf0, 0x47, 0x08, 0x80}};
const EFI_GUID kRtcArchProtocolGuid = {0x27cfac87, 0x46cc, 0x11d4, {0x9a, 0x38, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
const EFI_GUID kBeforeBootSignalGuid = {0x3677770f, 0xefb2, 0x43b2, {0xb8, 0xae, 0xb3, 0x02, 0xe9, 0x60, 0x48, 0x82}};
const EFI_GUID kVgaHandBackSignalGuid = {0xac79aaff, 0xecf8, 0x47f2, {0x91, 0x67, 0xc8, 0x28, 0x3e, 0x5c, 0x02, 0xee}};
const EFI_GUID kReadyToBootGroupGuid = {0x7ce88fb3, 0x4bd7, 0x4679, {0x87, 0xa8, 0xa8, 0xd8, 0xde, 0xe5, 0x0d, 0x2b}};

namespace {

const std::map<std::string, StepKind> kKinds = {
    {"image", StepKind::Image},
    {"install_protocol", StepKind::InstallProtocol},
    {"named_event", StepKind::NamedEvent},
    {"signal_group", StepKind::SignalGroup},
    {"end_of_dxe", StepKind::EndOfDxe},
    {"pci_enumeration", StepKind::PciEnumeration},
    {"ready_to_boot", StepKind::ReadyToBoot},
    {"exit_boot_services", StepKind::ExitBootServices},
    {"stall", StepKind::Stall},
    {"ipmi_transport", StepKind::IpmiTransport},
    {"status_code", StepKind::StatusCode},
    {"handback", StepKind::HandBack},
    {"screenshot", StepKind::Screenshot},
    {"boot_options", StepKind::BootOptions},
    {"option_roms", StepKind::OptionRoms},
    {"firmware_update", StepKind::FirmwareUpdate},
    {"redfish_export", StepKind::RedfishExport},
    {"dynamic_form_sets", StepKind::DynamicFormSets},
    {"volumes", StepKind::Volumes},
};

// Screenshot names become file names: letters, digits, '.', '_', '-', at
// most 64 characters, not starting with '.'.
bool IsScreenshotName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// The suite's images in dispatch order; each is optional so a machine boots
// with whatever images this build has.
const char* const kSuiteImages[] = {
    "PlatformHub",      "VgaBridge",         "EarlyLogo",       "BootProgressScreen",
    "BootModePolicy",   "DimmErrorUploader", "BmcInventorySync", "KestlLauncher",
    "DimmDiagAssist",   "MemoryTestFlow",    "StorageIioTopology", "RedfishUpdateBridge",
    "ResourceMapReporter", "PxePolicy",      "DualSdConfig",
};

// "value" (number or "0x..." text), "type" (progress, error, debug or a
// number; default progress), "text" (ASCII extended data).
void ParseStatusCode(const nlohmann::json& s, const std::string& where, BootStep& step) {
  if (!s.contains("value")) throw MachineError(where + ": step \"status_code\" needs a \"value\"");
  const auto& v = s["value"];
  uint64_t value = 0;
  bool ok = v.is_number_unsigned();
  if (ok) value = v.get<uint64_t>();
  if (v.is_string()) {
    try {
      size_t used = 0;
      value = std::stoull(v.get<std::string>(), &used, 0);
      ok = used == v.get<std::string>().size();
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok || value > 0xFFFFFFFFull) throw MachineError(where + "/value: expected a 32-bit status code value");
  step.codeValue = static_cast<uint32_t>(value);
  step.codeType = EFI_PROGRESS_CODE;
  if (s.contains("type")) {
    const auto& t = s["type"];
    if (t.is_number_unsigned() && t.get<uint64_t>() <= 0xFFFFFFFFull) {
      step.codeType = static_cast<uint32_t>(t.get<uint64_t>());
    } else if (!t.is_string() || !StatusCodeTypeFromName(t.get<std::string>(), step.codeType)) {
      throw MachineError(where + "/type: expected progress, error, debug or a number");
    }
  }
  if (s.contains("text")) {
    if (!s["text"].is_string()) throw MachineError(where + "/text: expected a string");
    step.text = s["text"].get<std::string>();
  }
}

// The outside firmware's driver starts as the DXE core reports them
// (0x03040001 with the driver's name or bracketed file GUID): 200 of them,
// among them the boot screen's milestones, the PCI-enumeration milestone
// "KroConnectRootBridge" last. With the suite's own images after the boot
// screen driver the count stays between 199 and 219 at the milestone, so
// the bar passes 90 % and then jumps to full.
void AddOutsideDriverStarts(nlohmann::json& steps) {
  static const char* const kMilestones[] = {
      "SnpDxe",          "[BC0B9FB8-97CF-4B17-9A9E-F574E62CBCC4]", "PciRootBridge",
      "[2FA2A6DA-11D5-4DC3-999A-749648B03C56]", "Smbios", "[5E9CABA3-F2B1-497A-ADAC-24F575E9CDE9]",
      "BdsDxe",          "[63809859-F029-41C3-9F34-EEEB9EA787A5]", "AcpiPlatform",
      "[C4EB3614-4986-42B9-8C0D-9FE118278908]",
  };
  constexpr int kStarts = 200;
  size_t milestone = 0;
  for (int i = 1; i <= kStarts; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "DxeDriver%03d", i);
    // A milestone every 20 starts.
    const bool isMilestone = i % 20 == 10 && milestone < std::size(kMilestones);
    steps.push_back({{"step", "status_code"}, {"value", "0x03040001"},
                     {"text", isMilestone ? kMilestones[milestone++] : name}});
  }
  steps.push_back({{"step", "status_code"}, {"value", "0x03040001"}, {"text", "KroConnectRootBridge"}});
}

}  // namespace

nlohmann::json BootScript::DefaultJson() {
  nlohmann::json steps = nlohmann::json::array();
  for (const char* image : kSuiteImages) {
    steps.push_back({{"step", "image"}, {"name", image}, {"optional", true}});
    if (std::string(image) == "PlatformHub") {
      // The IPMI stack's driver is dispatched right after the hub.
      steps.push_back({{"step", "ipmi_transport"}});
    }
  }
  // The Redfish export texts and the setup's dynamic form sets, left by
  // components dispatched after the suite's images.
  steps.push_back({{"step", "redfish_export"}});
  steps.push_back({{"step", "dynamic_form_sets"}});
  // Inventory triggers: the security device is ready after the images; the
  // IPMI stack's end-of-POST named event follows.
  steps.push_back({{"step", "install_protocol"}, {"name", "SecurityDeviceReady"},
                   {"guid", "D088A413-0A70-4217-BA55-9A3CB65C41B3"}});
  steps.push_back({{"step", "named_event"}, {"name", "EndOfIpmi"}, {"guid", "EE2A1296-A1ED-4886-976F-C6CDA0F276F7"}});
  // The RTC architectural protocol arrives after the early drivers.
  steps.push_back({{"step", "install_protocol"},
                   {"name", "RtcArch"},
                   {"guid", GuidToString(kRtcArchProtocolGuid)}});
  AddOutsideDriverStarts(steps);
  // The display is handed back at the PCI-enumeration milestone; the screen
  // as it stands then is kept.
  steps.push_back({{"step", "handback"}});
  steps.push_back({{"step", "screenshot"}, {"name", "before-pci"}});
  steps.push_back({{"step", "pci_enumeration"}});
  // The disk volumes' file systems once their controllers are enumerated.
  steps.push_back({{"step", "volumes"}});
  // The legacy support's network scan trigger, then the option ROMs.
  steps.push_back({{"step", "named_event"}, {"name", "LegacyNetScan"}, {"guid", "F487277D-58B9-4562-B473-602CC9AA612E"}});
  steps.push_back({{"step", "option_roms"}});
  steps.push_back({{"step", "end_of_dxe"}});
  steps.push_back({{"step", "install_protocol"},
                   {"name", "AllDriversConnected"},
                   {"guid", GuidToString(kAllDriversConnectedGuid)}});
  // Inventory triggers after all drivers are connected: PCIe inventory, the
  // boot option list, boot options ready.
  steps.push_back({{"step", "install_protocol"}, {"name", "PcieInventoryTrigger"},
                   {"guid", "E368304D-B491-4B50-8105-93F628703F5F"}});
  steps.push_back({{"step", "boot_options"}});
  steps.push_back({{"step", "install_protocol"}, {"name", "BootOptionsReady"},
                   {"guid", "D9F1669A-F505-48BD-A892-94B7CA903031"}});
  // The boot manager is about to boot: its named event, and the update
  // path's look at a firmware update the BMC holds.
  steps.push_back({{"step", "named_event"}, {"name", "BootManagerReady"}, {"guid", "E2952E5D-19D5-41FF-9CB3-5C581388106B"}});
  steps.push_back({{"step", "firmware_update"}});
  steps.push_back({{"step", "ready_to_boot"}});
  steps.push_back({{"step", "install_protocol"},
                   {"name", "BeforeBoot"},
                   {"guid", GuidToString(kBeforeBootSignalGuid)}});
  steps.push_back({{"step", "exit_boot_services"}});
  return steps;
}

BootScript BootScript::FromJson(const nlohmann::json& json, const std::string& source) {
  const nlohmann::json& steps = json.is_null() ? DefaultJson() : json;
  if (!steps.is_array()) {
    throw MachineError(source + ": /boot_script: expected an array of steps");
  }
  if (steps.empty()) {
    throw MachineError(source + ": /boot_script: expected at least one step (an empty script never boots)");
  }
  BootScript script;
  std::set<std::string> screenshots;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    const std::string where = source + ": /boot_script/" + std::to_string(i);
    if (!s.is_object() || !s.contains("step") || !s["step"].is_string()) {
      throw MachineError(where + ": expected an object with a \"step\" string");
    }
    auto kind = kKinds.find(s["step"].get<std::string>());
    if (kind == kKinds.end()) {
      throw MachineError(where + "/step: unknown step \"" + s["step"].get<std::string>() + "\"");
    }
    BootStep step;
    step.kind = kind->second;
    for (const auto& [key, value] : s.items()) {
      if (key == "step") continue;
      if (key == "name") {
        if (!value.is_string()) throw MachineError(where + "/name: expected a string");
        step.name = value.get<std::string>();
      } else if (key == "guid") {
        if (!value.is_string()) throw MachineError(where + "/guid: expected a GUID string");
        try {
          step.guid = GuidFromString(value.get<std::string>());
        } catch (const std::exception&) {
          throw MachineError(where + "/guid: not a GUID: \"" + value.get<std::string>() + "\"");
        }
      } else if (key == "optional") {
        if (!value.is_boolean()) throw MachineError(where + "/optional: expected true or false");
        step.optional = value.get<bool>();
      } else if (key == "us") {
        if (!value.is_number_unsigned()) throw MachineError(where + "/us: expected a non-negative integer");
        step.us = value.get<uint64_t>();
      } else if ((key == "value" || key == "type" || key == "text") && step.kind == StepKind::StatusCode) {
        // read by ParseStatusCode
      } else {
        throw MachineError(where + ": unknown key \"" + key + "\"");
      }
    }
    const bool needsGuid = step.kind == StepKind::InstallProtocol ||
                           step.kind == StepKind::NamedEvent || step.kind == StepKind::SignalGroup;
    if (needsGuid && !s.contains("guid")) {
      throw MachineError(where + ": step \"" + s["step"].get<std::string>() + "\" needs a \"guid\"");
    }
    if (step.kind == StepKind::Image && step.name.empty()) {
      throw MachineError(where + ": step \"image\" needs a \"name\"");
    }
    if (step.kind == StepKind::StatusCode) ParseStatusCode(s, where, step);
    if (step.kind == StepKind::Screenshot) {
      if (!IsScreenshotName(step.name)) {
        throw MachineError(where + "/name: a screenshot needs a \"name\" of letters, digits, '.', '_', '-' "
                                   "(at most 64, not starting with '.')");
      }
      if (!screenshots.insert(step.name).second) {
        throw MachineError(where + "/name: screenshot \"" + step.name + "\" taken twice");
      }
    }
    script.steps.push_back(step);
  }
  return script;
}

}  // namespace krosim
