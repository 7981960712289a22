// The boot script's "firmware_update" step: the outside firmware's update
// path as it meets the Redfish update protocol.
#include <cstdio>
#include <cstring>
#include <string>

#include <Uefi.h>
#include <Protocol/RedfishUpdate.h>

#include "Bmc/Bmc.h"
#include "Boot/BootScript.h"
#include "Core/DxeCore.h"
#include "Machine/Cmos.h"
#include "Machine/Machine.h"

namespace krosim {

namespace {

constexpr uint8_t kUpdateResetByte = 0x56;

void Log(DxeCore& core, const std::string& text) { core.DebugWrite(0x40, "[machine] " + text + "\n", ""); }

}  // namespace

void RunFirmwareUpdateStep(Machine& machine, DxeCore& core) {
  Cmos& cmos = machine.Cmos();
  const uint8_t flags = cmos.Upper(kUpdateResetByte);
  if (flags & 1) {
    // The update reset happened: the image is flashed, the BMC lets go of it.
    cmos.SetUpper(kUpdateResetByte, flags & ~1);
    machine.Bmc().State().update = BmcUpdateInfo{};
    Log(core, "update applied");
    return;
  }
  auto* update = static_cast<KRO_REDFISH_UPDATE_PROTOCOL*>(core.FindProtocol(gKroRedfishUpdateProtocolGuid));
  if (update == nullptr) return;
  if (update->RefreshUpdateInfo != nullptr) update->RefreshUpdateInfo();
  char info[KRO_REDFISH_UPDATE_INFO_SIZE + 1] = {};
  std::memcpy(info, update->UpdateInfo, KRO_REDFISH_UPDATE_INFO_SIZE);
  char line[256];
  std::snprintf(line, sizeof line, "update requested=%u file=%u info=%s", update->UpdateRequested,
                update->HasUpdateFile, info);
  Log(core, line);
  if (update->UpdateRequested == 1 && update->HasUpdateFile == 1 && update->UpdateResetSystem != nullptr) {
    update->UpdateResetSystem(TRUE, EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
}

}  // namespace krosim
