// The BMC's dispatcher, its description and its kept reports. The handlers
// of each NetFn are in their own files; faults in BmcFault.cpp, records in
// BmcRecord.cpp, state in BmcState.cpp, the protocol in BmcTransport.cpp.
#include "Bmc/Bmc.h"

#include <algorithm>

#include "Bmc/BmcJson.h"

namespace krosim {

namespace {

// Kept requests per name; the oldest go first beyond this.
constexpr size_t kMaxReportsPerName = 4096;

}  // namespace

// The initializer masks the value to 24 bits, and the check below throws for any wider value, so a
// masked number is never kept. Example: 0x1000000 throws, while 0xFFFFFF is kept as is.
Bmc::Bmc(const nlohmann::json& description, uint32_t ianaNumber) : iana_(ianaNumber & 0xFFFFFF) {
  if (ianaNumber > 0xFFFFFF) throw BmcError("bmc: IANA number " + std::to_string(ianaNumber) + " is wider than 24 bits");
  // Channels 1 and 8 get built-in defaults; a "lan" entry in the description overrides only the
  // fields it names.
  lan_[1] = BmcLanChannel{{192, 168, 1, 100}, {255, 255, 255, 0}, {192, 168, 1, 1},
                          {0x00, 0x1B, 0x21, 0x4A, 0x00, 0x01}, 1};
  lan_[8] = BmcLanChannel{{192, 168, 2, 100}, {255, 255, 255, 0}, {192, 168, 2, 1},
                          {0x00, 0x1B, 0x21, 0x4A, 0x00, 0x02}, 1};
  // Handlers are registered before the description is parsed. The description sets state, LAN,
  // faults and boot settings, but no handlers.
  RegisterDefaults();
  if (!description.is_null()) ParseDescription(description);
  // Parsing fills initialState_, and copying it here makes the description's values current.
  // LoadState(null) later returns to this same state.
  state_ = initialState_;
}

std::array<uint8_t, 3> Bmc::IanaBytes() const {
  // Least significant byte first: 0x00ABCD gives {0xCD, 0xAB, 0x00}. Dispatch compares request
  // bytes 0 to 2 against this order and puts it in front of replies.
  return {uint8_t(iana_), uint8_t(iana_ >> 8), uint8_t(iana_ >> 16)};
}

void Bmc::RegisterDefaults() {
  RegisterChassisHandlers(*this);
  RegisterAppHandlers(*this);
  RegisterStorageHandlers(*this);
  RegisterLanHandlers(*this);
  RegisterOemHandlers(*this);
  RegisterMemTestHandlers(*this);
}

// ---------------------------------------------------------------------------
// Description
// ---------------------------------------------------------------------------

void Bmc::ParseDescription(const nlohmann::json& d) {
  using namespace bmcjson;
  const std::string p = "/bmc";
  CheckKeys(d, p, {"absent", "lan", "boot_flags", "boot_mode", "tool", "memtest_flags", "handover",
                   "faults", "set_in_progress_polls", "at_boot"});
  // Every state value parsed below goes into initialState_, and absent keys leave its defaults.
  BmcState& s = initialState_;
  if (d.contains("absent")) absent_ = Bool(d["absent"], p + "/absent");
  if (d.contains("lan")) {
    const auto& lan = d["lan"];
    if (!lan.is_object()) Fail(p + "/lan", "expected an object keyed by channel number");
    for (auto it = lan.begin(); it != lan.end(); ++it) {
      std::string cp = p + "/lan/" + it.key();
      // JSON object keys are strings, so the key is wrapped in a JSON value to go through the same
      // Number check as other numeric fields.
      uint8_t channel = uint8_t(Number(nlohmann::json(it.key()), cp, 15));
      const auto& c = it.value();
      CheckKeys(c, cp, {"ip", "netmask", "gateway", "mac", "source"});
      // Starts from the existing channel (a default or an earlier entry) so unnamed fields keep
      // their values; an unknown channel starts from BmcLanChannel's defaults.
      BmcLanChannel ch = lan_.count(channel) ? lan_[channel] : BmcLanChannel{};
      if (c.contains("ip")) ch.ip = Ipv4(c["ip"], cp + "/ip");
      if (c.contains("netmask")) ch.netmask = Ipv4(c["netmask"], cp + "/netmask");
      if (c.contains("gateway")) ch.gateway = Ipv4(c["gateway"], cp + "/gateway");
      if (c.contains("mac")) {
        auto mac = Bytes(c["mac"], cp + "/mac");
        if (mac.size() != 6) Fail(cp + "/mac", "expected 6 bytes");
        std::copy(mac.begin(), mac.end(), ch.mac.begin());
      }
      if (c.contains("source")) {
        const auto& src = c["source"];
        // Maps to BmcLanChannel's ipSource codes, 1 for static and 2 for DHCP; any other value
        // fails.
        if (src == "static") {
          ch.ipSource = 1;
        } else if (src == "dhcp") {
          ch.ipSource = 2;
        } else {
          Fail(cp + "/source", "expected \"static\" or \"dhcp\"");
        }
      }
      lan_[channel] = ch;
    }
  }
  if (d.contains("boot_flags")) {
    auto flags = Bytes(d["boot_flags"], p + "/boot_flags");
    // Exactly five bytes, copied over boot flags data 1 to 5.
    if (flags.size() != 5) Fail(p + "/boot_flags", "expected 5 bytes (boot flags data 1-5)");
    std::copy(flags.begin(), flags.end(), s.bootFlags.begin());
  }
  if (d.contains("set_in_progress_polls")) {
    s.setInProgressPolls = int(Number(d["set_in_progress_polls"], p + "/set_in_progress_polls", 1000000));
  }
  if (d.contains("boot_mode")) {
    const auto& bm = d["boot_mode"];
    CheckKeys(bm, p + "/boot_mode", {"present", "mode", "tool_copy_active"});
    if (bm.contains("present")) s.bmcBootModePresent = Bool(bm["present"], p + "/boot_mode/present");
    if (bm.contains("mode")) s.bmcBootMode = uint8_t(Number(bm["mode"], p + "/boot_mode/mode", 255));
    if (bm.contains("tool_copy_active")) {
      s.toolCopyActive = uint8_t(Number(bm["tool_copy_active"], p + "/boot_mode/tool_copy_active", 1));
    }
  }
  if (d.contains("tool")) {
    const auto& t = d["tool"];
    CheckKeys(t, p + "/tool", {"option", "boot_once", "disk", "switch_polls", "host_disk"});
    if (t.contains("host_disk")) toolHostDisk_ = Bool(t["host_disk"], p + "/tool/host_disk");
    if (t.contains("option")) s.toolOption = uint8_t(Number(t["option"], p + "/tool/option", 255));
    if (t.contains("boot_once")) s.toolBootOnce = uint8_t(Number(t["boot_once"], p + "/tool/boot_once", 1));
    if (t.contains("disk")) s.toolDiskState = uint8_t(Number(t["disk"], p + "/tool/disk", 1));
    if (t.contains("switch_polls")) toolSwitchPolls_ = int(Number(t["switch_polls"], p + "/tool/switch_polls", 1000));
  }
  if (d.contains("memtest_flags")) s.memTestFlags = uint32_t(Number(d["memtest_flags"], p + "/memtest_flags", 0xFFFFFFFF));
  if (d.contains("at_boot")) {
    const auto& a = d["at_boot"];
    if (!a.is_array()) Fail(p + "/at_boot", "expected an array of {\"boot\", \"memtest_flags\"}");
    // Each entry needs both fields. Boot 0 and a boot given twice fail, so memTestAtBoot_ holds at
    // most one flags value per boot.
    for (size_t i = 0; i < a.size(); ++i) {
      const std::string ap = p + "/at_boot/" + std::to_string(i);
      CheckKeys(a[i], ap, {"boot", "memtest_flags"});
      if (!a[i].contains("boot") || !a[i].contains("memtest_flags")) Fail(ap, "expected \"boot\" and \"memtest_flags\"");
      const int boot = int(Number(a[i]["boot"], ap + "/boot", 1000000));
      if (boot == 0) Fail(ap + "/boot", "boots count from 1");
      if (memTestAtBoot_.count(boot)) Fail(ap + "/boot", "boot " + std::to_string(boot) + " is given twice");
      memTestAtBoot_[boot] = uint32_t(Number(a[i]["memtest_flags"], ap + "/memtest_flags", 0xFFFFFFFF));
    }
  }
  if (d.contains("handover")) {
    const auto& h = d["handover"];
    if (!h.is_object()) Fail(p + "/handover", "expected an object of name: 32-bit word");
    for (auto it = h.begin(); it != h.end(); ++it) {
      s.handover[it.key()] = uint32_t(Number(it.value(), p + "/handover/" + it.key(), 0xFFFFFFFF));
    }
  }
  if (d.contains("faults")) {
    const auto& f = d["faults"];
    if (!f.is_array()) Fail(p + "/faults", "expected an array");
    // Appended in description order after any faults already added. FindFault returns the first
    // match, so earlier entries take precedence.
    for (size_t i = 0; i < f.size(); ++i) faults_.push_back(BmcFault::FromJson(f[i], p + "/faults/" + std::to_string(i)));
  }
}

const BmcLanChannel* Bmc::LanChannel(uint8_t channel) const {
  auto it = lan_.find(channel);
  // Points into the map's element, so it stays valid while the channel exists, and SetLanChannel
  // on that channel updates what it points to.
  return it == lan_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Dispatcher
// ---------------------------------------------------------------------------

void Bmc::RegisterHandler(uint8_t netfn, uint8_t cmd, size_t minLength, BmcHandler handler,
                          std::optional<bool> ianaPrefix) {
  // operator[] creates the NetFn's 256-entry table on first use.
  Entry& e = tables_[netfn][cmd];
  e.handler = std::move(handler);
  e.ianaPrefix = ianaPrefix.value_or(netfn == ipmi::netfn::kOem);
  // A prefixed command needs at least the three prefix bytes, so Dispatch's prefix compare never
  // reads past the data. Example: minLength 1 becomes 3.
  e.minLength = e.ianaPrefix ? std::max<size_t>(minLength, 3) : minLength;
  e.present = true;
}

void Bmc::RegisterOemHandler(uint8_t cmd, uint8_t sub, size_t minLength, BmcHandler handler) {
  // The key puts the command in the high byte and the sub-function in the low byte: command 0x0B
  // with sub 0x49 gives 0x0B49.
  Entry& s = oemSub_[uint16_t(cmd << 8 | sub)];
  s.handler = std::move(handler);
  // At least four bytes: the three prefix bytes plus the sub-function at byte 3.
  s.minLength = std::max<size_t>(minLength, 4);
  s.ianaPrefix = true;
  s.present = true;
  auto& table = tables_[ipmi::netfn::kOem];
  // The command's main entry becomes the sub-function dispatcher only once; later sub-functions of
  // that command just add to oemSub_.
  if (!table[cmd].present || !table[cmd].subTable) {
    RegisterHandler(ipmi::netfn::kOem, cmd, 4,
                    [this, cmd](const BmcRequest& req, BmcReply& reply) { DispatchOemSub(cmd, req, reply); },
                    true);
    table[cmd].subTable = true;
  }
}

void Bmc::RemoveHandler(uint8_t netfn, uint8_t cmd) {
  auto it = tables_.find(netfn);
  // Resets only the main table entry, which also clears subTable. Entries in oemSub_ remain and
  // are used again if RegisterOemHandler re-creates the dispatcher for that command.
  if (it != tables_.end()) it->second[cmd] = Entry{};
}

bool Bmc::HasHandler(uint8_t netfn, uint8_t cmd) const {
  auto it = tables_.find(netfn);
  // Looks the table up without creating it, unlike RegisterHandler.
  return it != tables_.end() && it->second[cmd].present;
}

bool Bmc::HasOemHandler(uint8_t cmd, uint8_t sub) const {
  return oemSub_.count(uint16_t(cmd << 8 | sub)) != 0;
}

void Bmc::DispatchOemSub(uint8_t cmd, const BmcRequest& req, BmcReply& reply) {
  // Reached only through Dispatch, which has already checked the four-byte minimum and the prefix,
  // so Sub() returns byte 3.
  auto it = oemSub_.find(uint16_t(cmd << 8 | req.Sub()));
  if (it == oemSub_.end() || !it->second.present) {
    reply.cc = ipmi::cc::kInvalidCommand;
    return;
  }
  // The sub-function's own minimum is checked here. On success Dispatch still adds the IANA bytes,
  // because the command entry is prefixed.
  if (req.data.size() < it->second.minLength) {
    reply.cc = ipmi::cc::kRequestLength;
    return;
  }
  it->second.handler(req, reply);
}

BmcReply Bmc::Dispatch(uint8_t netfn, uint8_t lun, uint8_t cmd, const std::vector<uint8_t>& data) {
  BmcReply reply;
  // Checks run in a fixed order (LUN, command, length, prefix), and the first failure returns a
  // completion code with no data.
  if (lun != 0) {
    reply.cc = ipmi::cc::kInvalidForLun;
    return reply;
  }
  auto t = tables_.find(netfn);
  if (t == tables_.end() || !t->second[cmd].present) {
    reply.cc = ipmi::cc::kInvalidCommand;
    return reply;
  }
  // Copy: a handler may replace its own entry.
  Entry e = t->second[cmd];
  if (data.size() < e.minLength) {
    reply.cc = ipmi::cc::kRequestLength;
    return reply;
  }
  auto iana = IanaBytes();
  if (e.ianaPrefix && !std::equal(iana.begin(), iana.end(), data.begin())) {
    reply.cc = ipmi::cc::kInvalidDataField;
    return reply;
  }
  // data is held by reference, so the request is valid only during the handler call.
  BmcRequest req{netfn, cmd, data, boot_};
  e.handler(req, reply);
  // A failed reply never carries data; a successful prefixed reply gets the IANA bytes in front of
  // what the handler wrote.
  if (reply.cc != ipmi::cc::kOk) {
    reply.data.clear();
  } else if (e.ianaPrefix) {
    reply.data.insert(reply.data.begin(), iana.begin(), iana.end());
  }
  // The prefix counts toward the limit: a handler's 253 bytes plus 3 prefix bytes make 256 and
  // become an unspecified-error reply with no data.
  if (reply.data.size() > 255) {
    // Nothing longer fits in a reply; a handler that builds one is broken.
    reply.data.clear();
    reply.cc = ipmi::cc::kUnspecified;
  }
  return reply;
}

IpmiRecord Bmc::Handle(uint8_t netfn, uint8_t cmd, const std::vector<uint8_t>& data, uint8_t lun) {
  IpmiRecord r;
  r.boot = boot_;
  r.netfn = netfn;
  r.cmd = cmd;
  r.lun = lun;
  r.request = data;
  // A matching fault replaces dispatch entirely, so no handler runs and the state is untouched.
  if (BmcFault* f = FindFault(netfn, cmd, data)) {
    // Only positive counts go down, so -1 never reaches 0 and fails every match. Example:
    // remaining 2 fails the next two matching requests, after which FindFault skips the fault and
    // the third request is dispatched.
    if (f->remaining > 0) --f->remaining;
    r.fault = f->Name();
    if (f->effect == BmcFault::Effect::CompletionCode) {
      r.cc = f->cc;
    } else {
      // Timeout and DeviceError both leave cc 0 with no response; they differ only in the fault
      // name.
      r.transportFailure = true;
    }
  } else {
    BmcReply reply = Dispatch(netfn, lun, cmd, data);
    r.cc = reply.cc;
    r.response = std::move(reply.data);
  }
  // Every exchange is recorded, whether faulted or not, and the caller gets a copy.
  records_.push_back(r);
  return r;
}

BmcFault* Bmc::FindFault(uint8_t netfn, uint8_t cmd, const std::vector<uint8_t>& data) {
  for (auto& f : faults_) {
    // A fault whose remaining count is 0 is used up and skipped.
    if (f.remaining != 0 && f.Matches(netfn, cmd, data)) return &f;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Kept reports and state
// ---------------------------------------------------------------------------

nlohmann::json Bmc::SaveState() const {
  if (!stateHooks_.save) return state_.ToJson();
  // The hook completes a copy, so saving leaves state_ unchanged.
  BmcState saved = state_;
  stateHooks_.save(saved);
  return saved.ToJson();
}

void Bmc::LoadState(const nlohmann::json& j) {
  // Null restores the description's initial state; the load hook then runs on whichever state was
  // installed.
  state_ = j.is_null() ? initialState_ : BmcState::FromJson(j);
  if (stateHooks_.load) stateHooks_.load(state_);
}

void Bmc::AddReport(const std::string& name, const std::vector<uint8_t>& data) {
  auto& list = state_.reports[name];
  list.push_back(BmcReport{boot_, data});
  // Keeps the newest kMaxReportsPerName reports: pushing the 4097th erases the oldest one.
  if (list.size() > kMaxReportsPerName) list.erase(list.begin(), list.begin() + (list.size() - kMaxReportsPerName));
}

void Bmc::ReplaceReportForBoot(const std::string& name, const std::vector<uint8_t>& data) {
  auto& list = state_.reports[name];
  // Drops reports of other boots and keeps earlier ones of this boot. Example: boots {1, 1, 2}
  // with boot_ 2 leave {2} before the new report is added.
  std::erase_if(list, [this](const BmcReport& r) { return r.boot != boot_; });
  AddReport(name, data);
}

const std::vector<BmcReport>& Bmc::Reports(const std::string& name) const {
  // A missing name returns this shared empty list instead of inserting into the map, so the method
  // stays const and the returned reference remains valid.
  static const std::vector<BmcReport> kEmpty;
  auto it = state_.reports.find(name);
  return it == state_.reports.end() ? kEmpty : it->second;
}

std::vector<std::string> Bmc::LogLines() const {
  std::vector<std::string> lines;
  // Each log_line report's bytes become one string, in the order received.
  for (const auto& r : Reports("log_line")) lines.emplace_back(r.data.begin(), r.data.end());
  return lines;
}

std::optional<uint8_t> Bmc::TakePendingPowerAction() {
  auto action = state_.pendingPowerAction;
  // Cleared as it is taken, so each received action is returned once.
  state_.pendingPowerAction.reset();
  return action;
}

}  // namespace krosim
