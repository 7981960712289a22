// The boot script: what the outside firmware does around the suite's images
// during one boot. It is data (the machine description's "boot_script"), so a
// test can reorder or drop a trigger.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Uefi.h>

namespace krosim {

enum class StepKind {
  Image,             // load and start an image: {"step":"image","name":"PlatformHub"}
  InstallProtocol,   // a trigger protocol (NULL interface on a new handle)
  NamedEvent,        // install then uninstall a NULL protocol (named-event signal)
  SignalGroup,       // signal an event group
  EndOfDxe,          // the End of DXE event group
  PciEnumeration,    // the machine installs PCI I/O handles, then the enumeration-complete protocol
  ReadyToBoot,       // the ready-to-boot event group
  ExitBootServices,  // the operating-system hand-off
  Stall,             // advance the virtual clock: {"step":"stall","us":1000}
  IpmiTransport,     // the platform's IPMI stack installs its transport protocol
                     // (without this step the transport is there from the start)
  StatusCode,        // report a status code to the handlers: {"step":"status_code",
                     // "value":"0x03040001","type":"progress","text":"Name"}
  BootOptions,       // the boot manager publishes its boot option list (the machine's
                     // "boot_options") in the platform record's BootOptionList
  HandBack,          // the VGA hand-back signal (install, then uninstall), unless
                     // firmware already gave it in this boot
  Screenshot,        // keep the screen as boot-<n>/screen-<name>.png:
                     // {"step":"screenshot","name":"before-pci"}
  OptionRoms,        // legacy boot mode: the PCI option ROMs are offered (Machine/BootDevices.cpp)
  FirmwareUpdate,    // the outside update path (Boot/FirmwareUpdateStep.cpp)
  RedfishExport,     // the Redfish export texts go into the platform record
                     // (the machine's "redfish_export"; Machine/RecordExports.h)
  DynamicFormSets,   // the machine's "dynamic_form_sets" are registered with the hub
  Volumes,           // the machine's disk volumes appear (Machine/Volumes.h)
};

class DxeCore;
class Machine;
// The outside firmware's update path: with CMOS upper 0x56 bit 0 set it
// applies the update the BMC held (clears the bit and the BMC's update
// information); otherwise it asks the Redfish update protocol and resets
// for the update when one is requested and its file is present.
void RunFirmwareUpdateStep(Machine& machine, DxeCore& core);

struct BootStep {
  StepKind kind = StepKind::Image;
  std::string name;      // image name, or a label for a GUID
  EFI_GUID guid{};       // protocol or group
  bool optional = false; // image steps: skip when the image was not built
  uint64_t us = 0;       // stall
  uint32_t codeType = 0;  // status_code: EFI_PROGRESS_CODE, EFI_ERROR_CODE, ...
  uint32_t codeValue = 0;
  std::string text;       // status_code: ASCII data after the header ("" none)
};

struct BootScript {
  std::vector<BootStep> steps;

  // Parses a "boot_script" array; null gives the default. Errors throw
  // MachineError with one line naming the step.
  static BootScript FromJson(const nlohmann::json& json, const std::string& source);
  static nlohmann::json DefaultJson();
};

// Well-known GUIDs the default script uses.
extern const EFI_GUID kPciEnumerationCompleteGuid;
extern const EFI_GUID kAllDriversConnectedGuid;
extern const EFI_GUID kEndOfDxeGroupGuid;
extern const EFI_GUID kReadyToBootGroupGuid;
extern const EFI_GUID kRtcArchProtocolGuid;
extern const EFI_GUID kBeforeBootSignalGuid;
extern const EFI_GUID kVgaHandBackSignalGuid;

}  // namespace krosim
