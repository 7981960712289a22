// NetFn 0x36 (OEM): requests that start with the IANA number and a
// sub-function byte. The dispatcher has checked the IANA prefix and each
// sub-function's minimum length and puts the IANA number in front of every
// successful reply, so the handlers below fill only what follows it.
//
// Kept requests store the payload (request bytes 4 onward) under a report
// name; docs/ipmi-oem.md has the byte layouts.
#include "Bmc/Bmc.h"

namespace krosim {

using namespace ipmi;

namespace {

std::vector<uint8_t> Payload(const BmcRequest& q) {
  return std::vector<uint8_t>(q.data.begin() + 4, q.data.end());
}

// A report whose latest boot's copies are all that matter (identity,
// inventory): earlier boots' copies are dropped when a new boot sends one.
void KeepPerBoot(Bmc& bmc, uint8_t cmd, uint8_t sub, size_t length, const char* name) {
  bmc.RegisterOemHandler(cmd, sub, length, [&bmc, name](const BmcRequest& q, BmcReply&) {
    bmc.ReplaceReportForBoot(name, Payload(q));
  });
}

// A report kept as a history (every copy of every boot).
void KeepAll(Bmc& bmc, uint8_t cmd, uint8_t sub, size_t length, const char* name) {
  bmc.RegisterOemHandler(cmd, sub, length, [&bmc, name](const BmcRequest& q, BmcReply&) {
    bmc.AddReport(name, Payload(q));
  });
}

void RegisterFirmwareCommand(Bmc& bmc) {
  KeepPerBoot(bmc, oem::kFirmware, oem::kSubBiosVersion, 42, "bios_version");
  KeepPerBoot(bmc, oem::kFirmware, oem::kSubSecurityDevice, 8, "security_device");

  // Byte 4: the host's boot mode. Reply byte 3: the provisioning tool's
  // copy feature is active.
  bmc.RegisterOemHandler(oem::kFirmware, oem::kSubBootMode, 5, [&bmc](const BmcRequest& q, BmcReply& r) {
    bmc.State().hostBootMode = q.data[4];
    r.Add({bmc.State().toolCopyActive});
  });

  KeepAll(bmc, oem::kFirmware, oem::kSubVtrMessage, 8, "vtr_message");

  // The transfer channel's kick. The channel model replaces this handler;
  // by default the BMC just says it is done.
  bmc.RegisterOemHandler(oem::kFirmware, oem::kSubChannelTrigger, 4, [](const BmcRequest&, BmcReply&) {});
}

void RegisterBootStatusCommand(Bmc& bmc) {
  KeepAll(bmc, oem::kBootStatus, oem::kSubPostStatus, 8, "post_status");
  KeepPerBoot(bmc, oem::kBootStatus, oem::kSubPchIdentity, 50, "pch_identity");
  KeepAll(bmc, oem::kBootStatus, oem::kSubBootProgress, 8, "boot_progress");

  // Byte 4: 0 detach, 1 attach (reply: IANA only) or 2 query (reply byte
  // 3: 1 while switching, then 0 detached / 2 attached). Each set makes
  // the next ToolSwitchPolls() queries answer "switching".
  bmc.RegisterOemHandler(oem::kBootStatus, oem::kSubToolDisk, 5, [&bmc](const BmcRequest& q, BmcReply& r) {
    BmcState& s = bmc.State();
    switch (q.data[4]) {
      case 0:
      case 1:
        s.toolDiskState = q.data[4];
        s.toolSwitchingLeft = bmc.ToolSwitchPolls();
        return;
      case 2:
        if (s.toolSwitchingLeft > 0) {
          --s.toolSwitchingLeft;
          r.Add({0x01});
        } else {
          r.Add({uint8_t(s.toolDiskState ? 0x02 : 0x00)});
        }
        return;
      default:
        r.cc = cc::kInvalidDataField;
    }
  });

  bmc.RegisterOemHandler(oem::kBootStatus, oem::kSubClearToolBoot, 8,
                         [&bmc](const BmcRequest&, BmcReply&) { bmc.State().toolBootOnce = 0; });

  bmc.RegisterOemHandler(oem::kBootStatus, oem::kSubCloseUsbLan, 6,
                         [&bmc](const BmcRequest&, BmcReply&) { bmc.State().usbLanClosed = true; });
}

void RegisterBootMediaCommand(Bmc& bmc) {
  KeepAll(bmc, oem::kBootMedia, oem::kSubNoBootableMedia, 24, "no_bootable_media");
}

void RegisterInventoryCommand(Bmc& bmc) {
  KeepPerBoot(bmc, oem::kInventory, oem::kSubProcessor, 97, "inventory.processor");
  KeepPerBoot(bmc, oem::kInventory, oem::kSubPpin, 13, "inventory.ppin");
  KeepPerBoot(bmc, oem::kInventory, oem::kSubNic, 141, "inventory.nic");
  KeepPerBoot(bmc, oem::kInventory, oem::kSubPcieDevice, 52, "inventory.pcie");
  KeepPerBoot(bmc, oem::kInventory, oem::kSubPcieDeviceCount, 5, "inventory.pcie_count");

  // Reply byte 3: a boot mode is set in the BMC; byte 4: that mode; 5-6: 0.
  bmc.RegisterOemHandler(oem::kInventory, oem::kSubBmcBootMode, 4, [&bmc](const BmcRequest&, BmcReply& r) {
    const BmcState& s = bmc.State();
    r.Add({uint8_t(s.bmcBootModePresent ? 1 : 0), s.bmcBootMode, 0x00, 0x00});
  });

  // Reply byte 3: the provisioning-tool option of the BMC's web page.
  bmc.RegisterOemHandler(oem::kInventory, oem::kSubToolOption, 4,
                         [&bmc](const BmcRequest&, BmcReply& r) { r.Add({bmc.State().toolOption}); });

  // Bytes 4: 0x03, 5: N, 6: 0, 7..: N text bytes (a NUL may follow).
  bmc.RegisterOemHandler(oem::kInventory, oem::kSubLogLine, 7, [&bmc](const BmcRequest& q, BmcReply& r) {
    size_t n = q.data[5];
    if (7 + n > q.data.size()) {
      r.cc = cc::kRequestLength;
      return;
    }
    bmc.AddReport("log_line", std::vector<uint8_t>(q.data.begin() + 7, q.data.begin() + 7 + long(n)));
  });
}

}  // namespace

void RegisterOemHandlers(Bmc& bmc) {
  RegisterFirmwareCommand(bmc);
  RegisterBootStatusCommand(bmc);
  RegisterBootMediaCommand(bmc);
  RegisterInventoryCommand(bmc);
}

}  // namespace krosim
