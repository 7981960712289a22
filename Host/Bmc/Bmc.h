// The simulated BMC behind the IPMI transport protocol.
//
// Requests arrive through Handle() (host side) or through the installed
// transport's SendIpmiCommand (firmware side). Each NetFn has a table
// indexed by command of {handler, minimum request length, IANA prefix};
// the dispatcher checks LUN, command, length and the OEM prefix, so a
// handler only fills its reply. OEM commands that carry a sub-function in
// request byte 3 have a second table indexed by sub-function.
//
// Everything the BMC keeps between boots and runs lives in BmcState
// (SaveState / LoadState). Every exchange is appended to Records().
//
// See docs/bmc.md for the default answers, the "bmc" description section
// and the fault syntax; docs/ipmi-oem.md for the OEM byte layouts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Bmc/BmcCommands.h"

namespace krosim {

class DxeCore;

// A problem in the "bmc" description section or in saved BMC state.
// what() is one line: "<json pointer>: <problem>".
class BmcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One exchange as the BMC saw it.
struct IpmiRecord {
  int boot = 0;
  uint8_t netfn = 0;
  uint8_t cmd = 0;
  std::vector<uint8_t> request;
  uint8_t cc = 0;                  // completion code (0 when nothing answered)
  std::vector<uint8_t> response;   // reply without the completion code
  bool transportFailure = false;   // nothing answered (time-out, device error)
  std::string fault;               // injected fault, empty when none
  uint8_t lun = 0;
};

// What a handler sees: the whole request data (for OEM commands the IANA
// prefix included, so byte 3 is the sub-function).
struct BmcRequest {
  uint8_t netfn;
  uint8_t cmd;
  const std::vector<uint8_t>& data;
  int boot;

  uint8_t Sub() const { return data.size() > 3 ? data[3] : 0; }
};

// What a handler fills. For commands with the IANA prefix the dispatcher
// puts the three IANA bytes in front of `data` when cc is 0.
struct BmcReply {
  uint8_t cc = 0;
  std::vector<uint8_t> data;

  void Add(std::initializer_list<uint8_t> bytes) { data.insert(data.end(), bytes); }
  void Add16(uint16_t v) { Add({uint8_t(v), uint8_t(v >> 8)}); }
  void Add32(uint32_t v) { Add({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
};

using BmcHandler = std::function<void(const BmcRequest&, BmcReply&)>;

// An injected failure. Matches requests of `netfn` (and `cmd`, and for
// IANA-prefixed requests the sub-function byte 3, when given).
struct BmcFault {
  enum class Effect { Timeout, DeviceError, CompletionCode };

  uint8_t netfn = 0;
  std::optional<uint8_t> cmd;
  std::optional<uint8_t> sub;
  std::vector<uint8_t> prefix;  // only requests whose data starts with these bytes
  Effect effect = Effect::DeviceError;
  uint8_t cc = 0;
  int remaining = -1;  // -1: every matching request; N: the next N ("fail_first")

  bool Matches(uint8_t netfn, uint8_t cmd, const std::vector<uint8_t>& data) const;
  std::string Name() const;  // "timeout", "device_error", "cc=0xc0"
  // Parses one entry of "faults"; `path` names it in error messages.
  static BmcFault FromJson(const nlohmann::json& j, const std::string& path);
  nlohmann::json ToJson() const;
};

// One LAN channel of the BMC (Get LAN Configuration Parameters).
struct BmcLanChannel {
  std::array<uint8_t, 4> ip{};
  std::array<uint8_t, 4> netmask{255, 255, 255, 0};
  std::array<uint8_t, 4> gateway{};
  std::array<uint8_t, 6> mac{};
  uint8_t ipSource = 1;  // 1 static, 2 DHCP
};

// A request body the BMC kept (reports, log lines, inventory records).
struct BmcReport {
  int boot = 0;
  std::vector<uint8_t> data;
};

// A firmware update the BMC holds (Redfish), answered by transfer-channel
// command 1: requested, file present, information text (at most 216 bytes).
struct BmcUpdateInfo {
  uint32_t requested = 0;
  uint32_t present = 0;
  std::string text;
};

// Everything the BMC remembers across boots and runs.
struct BmcState {
  // System boot options (chassis NetFn, parameters 0, 4, 5).
  uint8_t setInProgress = 0;
  std::array<uint8_t, 5> bootFlags{};
  std::array<uint8_t, 2> bootInfoAck{};
  // One-time boot flags (valid, not persistent) were read in this boot:
  // the valid bit goes at the next reset or power-on.
  bool bootFlagsRead = false;
  // The next N reads of parameter 0 answer "set in progress".
  int setInProgressPolls = 0;

  // Boot mode: what the BMC asks for (OEM 0x0B/0x2E) and what the host
  // reported (OEM 0x04/0x0E, -1 until reported).
  bool bmcBootModePresent = false;
  uint8_t bmcBootMode = 1;
  int hostBootMode = -1;
  uint8_t toolCopyActive = 0;

  // Provisioning-tool disk (OEM 0x09/0x08, 0x09/0x15, 0x0B/0x14).
  uint8_t toolDiskState = 1;   // 1 attached, 0 detached
  int toolSwitchingLeft = 0;   // queries still answered "switching"
  uint8_t toolOption = 0;
  uint8_t toolBootOnce = 0;

  bool usbLanClosed = false;

  // Firmware update held for the host (transfer-channel command 1).
  BmcUpdateInfo update;

  // Memory test (OEM command 0x02).
  uint32_t memTestFlags = 0;

  // Words the BMC hands over to the firmware (through the transfer channel).
  std::map<std::string, uint32_t> handover;

  // The hand-over slot area of the transfer channel (kHandoverAreaSize raw
  // bytes: CRC, magic, GUID and data of every slot) as it stood when the
  // state was saved; empty when no state with slots was saved. The channel
  // model fills it at SaveState and writes it back into the frame buffer at
  // LoadState (Bmc::SetStateHooks).
  static constexpr size_t kHandoverAreaSize = 0xA0;
  std::vector<uint8_t> handoverSlots;

  // System event log (storage NetFn).
  struct SelEntry {
    uint16_t id = 0;
    int boot = 0;
    std::vector<uint8_t> data;  // 16 bytes, record ID filled in
  };
  std::vector<SelEntry> sel;
  uint16_t nextSelId = 1;

  // Chassis control received and not yet carried out (0 power down,
  // 1 power up, 2 power cycle, 3 hard reset, 4 diagnostic, 5 soft off).
  std::optional<uint8_t> pendingPowerAction;

  // Requests kept by name (see docs/bmc.md): "bios_version",
  // "post_status", "log_line", "inventory.processor", ...
  std::map<std::string, std::vector<BmcReport>> reports;

  nlohmann::json ToJson() const;
  static BmcState FromJson(const nlohmann::json& j);
};

class Bmc {
 public:
  // `description` is the machine description's "bmc" section (null for
  // defaults). Throws BmcError for a malformed section.
  explicit Bmc(const nlohmann::json& description = nullptr,
               uint32_t ianaNumber = KRO_OEM_IANA_NUMBER);
  ~Bmc();
  Bmc(const Bmc&) = delete;
  Bmc& operator=(const Bmc&) = delete;

  uint32_t IanaNumber() const { return iana_; }
  std::array<uint8_t, 3> IanaBytes() const;

  // ---- dispatcher ----
  // minLength counts the whole request, the IANA prefix included.
  // ianaPrefix defaults to true for NetFn 0x36. Replaces any handler.
  void RegisterHandler(uint8_t netfn, uint8_t cmd, size_t minLength, BmcHandler handler,
                       std::optional<bool> ianaPrefix = std::nullopt);
  // A handler for one sub-function (request byte 3) of an IANA-prefixed
  // OEM command; the command gets a sub-function table when it has none.
  void RegisterOemHandler(uint8_t cmd, uint8_t sub, size_t minLength, BmcHandler handler);
  void RemoveHandler(uint8_t netfn, uint8_t cmd);
  bool HasHandler(uint8_t netfn, uint8_t cmd) const;
  bool HasOemHandler(uint8_t cmd, uint8_t sub) const;

  // Runs a request through the tables only: no faults, no record.
  BmcReply Dispatch(uint8_t netfn, uint8_t lun, uint8_t cmd, const std::vector<uint8_t>& data);
  // One exchange: faults, dispatch, record. Returns the record.
  IpmiRecord Handle(uint8_t netfn, uint8_t cmd, const std::vector<uint8_t>& data, uint8_t lun = 0);

  // ---- faults ----
  bool Absent() const { return absent_; }
  void SetAbsent(bool absent) { absent_ = absent; }
  void AddFault(const BmcFault& fault) { faults_.push_back(fault); }
  void ClearFaults() { faults_.clear(); }
  const std::vector<BmcFault>& Faults() const { return faults_; }

  // ---- boots and records ----
  // Records made from now on carry this boot number. A new boot number is a
  // reset or power-on: one-time boot flags read by the boot before lose
  // their valid bit (BmcChassis.cpp).
  void BeginBoot(int boot);
  int Boot() const { return boot_; }
  const std::vector<IpmiRecord>& Records() const { return records_; }
  void ClearRecords() { records_.clear(); }
  // Memory-test flags the description sets at the start of a boot of a run
  // ("at_boot": [{"boot": N, "memtest_flags": V}]).
  const std::map<int, uint32_t>& MemTestFlagsAtBoot() const { return memTestAtBoot_; }
  // bmc/memtest.json: the run's flags writes and, per boot, the report
  // reassembled from its segments, checked and decoded (BmcMemTest.cpp).
  nlohmann::ordered_json MemTestJson() const;
  static nlohmann::ordered_json RecordToJson(const IpmiRecord& r);
  // One JSON object per line, one line per request.
  void WriteRecordsJsonl(std::ostream& out) const;
  void WriteRecordsJsonl(const std::string& path) const;

  // ---- state ----
  BmcState& State() { return state_; }
  const BmcState& State() const { return state_; }
  // The state as saved: State() completed by the save hook.
  nlohmann::json SaveState() const;
  // Replaces the state (null: the description's initial state), then runs
  // the load hook.
  void LoadState(const nlohmann::json& j);
  // BMC-side models whose memory is part of the BMC state but lives
  // elsewhere (the hand-over slots in the display controller's frame
  // buffer): `save` completes the copy of the state being saved, `load`
  // puts a loaded state back. One set; empty functions remove them.
  struct StateHooks {
    std::function<void(BmcState&)> save;
    std::function<void(const BmcState&)> load;
  };
  void SetStateHooks(StateHooks hooks) { stateHooks_ = std::move(hooks); }
  // Appends a kept request under `name`.
  void AddReport(const std::string& name, const std::vector<uint8_t>& data);
  // Keeps only this boot's records under `name` (inventory style).
  void ReplaceReportForBoot(const std::string& name, const std::vector<uint8_t>& data);
  const std::vector<BmcReport>& Reports(const std::string& name) const;
  // Texts of the log lines received (OEM 0x0B/0x49).
  std::vector<std::string> LogLines() const;
  // Takes (and clears) the chassis control action received last.
  std::optional<uint8_t> TakePendingPowerAction();

  // ---- configuration (from the description) ----
  const BmcLanChannel* LanChannel(uint8_t channel) const;
  void SetLanChannel(uint8_t channel, const BmcLanChannel& lan) { lan_[channel] = lan; }
  int ToolSwitchPolls() const { return toolSwitchPolls_; }
  // Whether the tool disk reaches the host as a USB disk at all
  // ("tool"/"host_disk", default true).
  bool ToolHostDisk() const { return toolHostDisk_; }
  // The update information of a first power-on (the transfer channel's
  // description gives it); also the current state.
  void SetInitialUpdate(const BmcUpdateInfo& update) {
    initialState_.update = update;
    state_.update = update;
  }

  // ---- the transport protocol ----
  // Installs the IPMI transport protocol on a new handle. Returns false and
  // installs nothing when the BMC is absent.
  bool InstallTransport(DxeCore& core);
  // Same, through any installer (tests, other cores). The installer gets
  // (&handle, &guid, interface) and returns an EFI_STATUS.
  using ProtocolInstaller = std::function<uint64_t(void** handle, const void* guid, void* iface)>;
  bool InstallTransport(const ProtocolInstaller& install);
  // The protocol interface (an EFI_IPMI_TRANSPORT); stable for the
  // lifetime of this object.
  void* TransportInterface();
  void* TransportHandle() const { return transportHandle_; }
  // SendIpmiCommand semantics for host callers; returns an EFI_STATUS.
  uint64_t Send(uint8_t netfn, uint8_t lun, uint8_t cmd, const uint8_t* data, uint8_t size,
                uint8_t* response, uint8_t* responseSize);
  // The protocol instance: the interface followed by its owner (defined in
  // BmcTransport.cpp).
  struct TransportInstance;

 private:
  struct Entry {
    BmcHandler handler;
    size_t minLength = 0;
    bool ianaPrefix = false;
    bool present = false;
    bool subTable = false;  // the handler dispatches by sub-function
  };
  using Table = std::array<Entry, 256>;

  void ParseDescription(const nlohmann::json& d);
  void RegisterDefaults();
  void DispatchOemSub(uint8_t cmd, const BmcRequest& req, BmcReply& reply);
  BmcFault* FindFault(uint8_t netfn, uint8_t cmd, const std::vector<uint8_t>& data);

  uint32_t iana_;
  bool absent_ = false;
  int boot_ = 0;
  std::map<uint8_t, Table> tables_;
  std::map<uint16_t, Entry> oemSub_;  // (cmd << 8) | sub
  std::vector<BmcFault> faults_;
  std::vector<IpmiRecord> records_;
  BmcState initialState_;
  BmcState state_;
  StateHooks stateHooks_;
  std::map<uint8_t, BmcLanChannel> lan_;
  int toolSwitchPolls_ = 1;
  bool toolHostDisk_ = true;
  std::map<int, uint32_t> memTestAtBoot_;
  std::shared_ptr<TransportInstance> transport_;  // shared_ptr: the type is complete only in BmcTransport.cpp
  void* transportHandle_ = nullptr;
};

// Registration of each NetFn's default handlers (one source file each).
void RegisterChassisHandlers(Bmc& bmc);
void RegisterAppHandlers(Bmc& bmc);
void RegisterStorageHandlers(Bmc& bmc);
void RegisterLanHandlers(Bmc& bmc);
void RegisterOemHandlers(Bmc& bmc);
void RegisterMemTestHandlers(Bmc& bmc);

}  // namespace krosim
