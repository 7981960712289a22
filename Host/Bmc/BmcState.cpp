// What the BMC keeps across boots and runs, and its JSON form (bmc.json in
// the state folder).
#include <algorithm>

#include "Bmc/Bmc.h"
#include "Bmc/BmcJson.h"

namespace krosim {

namespace {

// ToJson writes this number as "version". FromJson rejects any other value, but accepts a file
// that has no version at all.
constexpr int kStateVersion = 1;

// Accepts any form that bmcjson::Bytes parses, then requires exactly N bytes. For example,
// "00:00:00:00:00" is valid for N = 5, and four bytes fail.
template <size_t N>
std::array<uint8_t, N> FixedBytes(const nlohmann::json& j, const std::string& path) {
  auto v = bmcjson::Bytes(j, path);
  if (v.size() != N) bmcjson::Fail(path, "expected " + std::to_string(N) + " bytes");
  std::array<uint8_t, N> a{};
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

// Takes only JSON integers, unlike Number, which also takes strings. It allows negative bounds,
// and the check is done in 64 bits before narrowing, so an out-of-range value fails instead of
// wrapping.
int Int(const nlohmann::json& j, const std::string& path, int min, int max) {
  if (!j.is_number_integer() || j.get<int64_t>() < min || j.get<int64_t>() > max) {
    bmcjson::Fail(path, "expected an integer " + std::to_string(min) + ".." + std::to_string(max));
  }
  return int(j.get<int64_t>());
}

}  // namespace

// Fields are grouped into the same section objects and key names that FromJson reads, so a renamed
// key must change on both sides.
nlohmann::json BmcState::ToJson() const {
  using bmcjson::ToHex;
  nlohmann::json j;
  j["version"] = kStateVersion;
  // Fixed byte arrays are written as hex strings, which FixedBytes reads back at exactly their
  // sizes (5 and 2).
  j["boot_options"] = {{"set_in_progress", setInProgress},
                       {"boot_flags", ToHex({bootFlags.begin(), bootFlags.end()})},
                       {"boot_info_ack", ToHex({bootInfoAck.begin(), bootInfoAck.end()})},
                       {"boot_flags_read", bootFlagsRead},
                       {"set_in_progress_polls", setInProgressPolls}};
  j["boot_mode"] = {{"bmc_present", bmcBootModePresent},
                    {"bmc_mode", bmcBootMode},
                    {"host_mode", hostBootMode},
                    {"tool_copy_active", toolCopyActive}};
  j["tool"] = {{"disk", toolDiskState},
               {"switching_left", toolSwitchingLeft},
               {"option", toolOption},
               {"boot_once", toolBootOnce}};
  j["usb_lan_closed"] = usbLanClosed;
  j["update_info"] = {{"requested", update.requested}, {"present", update.present}, {"text", update.text}};
  j["memtest_flags"] = memTestFlags;
  j["handover"] = nlohmann::json::object();
  for (const auto& [k, v] : handover) j["handover"][k] = v;
  // Left out when empty. FromJson then leaves the slots empty, and any non-empty value must be
  // exactly kHandoverAreaSize bytes.
  if (!handoverSlots.empty()) j["handover_slots"] = ToHex(handoverSlots);
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : sel) entries.push_back({{"id", e.id}, {"boot", e.boot}, {"data", ToHex(e.data)}});
  j["sel"] = {{"next_id", nextSelId}, {"entries", entries}};
  // Null means no pending action, and FromJson treats null as absent.
  j["pending_power_action"] = pendingPowerAction ? nlohmann::json(*pendingPowerAction) : nlohmann::json(nullptr);
  j["reports"] = nlohmann::json::object();
  for (const auto& [name, list] : reports) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& r : list) arr.push_back({{"boot", r.boot}, {"data", ToHex(r.data)}});
    j["reports"][name] = arr;
  }
  return j;
}

// Every section and key is optional, and a missing one keeps the BmcState default. Unknown keys,
// unless they start with "x-", and bad values throw at the first error through Fail, with a
// pointer path to the value.
BmcState BmcState::FromJson(const nlohmann::json& j) {
  using namespace bmcjson;
  // Empty, so every reported path begins with "/".
  const std::string p;  // pointers relative to the file: "/sel/entries/0/data"
  CheckKeys(j, p, {"version", "boot_options", "boot_mode", "tool", "usb_lan_closed", "update_info", "memtest_flags",
                   "handover", "handover_slots", "sel", "pending_power_action", "reports"});
  // The range check lets a non-integer version fail with a type message before the comparison.
  if (j.contains("version") && Int(j["version"], p + "/version", 0, 1000) != kStateVersion) {
    Fail(p + "/version", "unsupported state version");
  }
  BmcState s;
  if (j.contains("boot_options")) {
    const auto& b = j["boot_options"];
    const std::string bp = p + "/boot_options";
    CheckKeys(b, bp, {"set_in_progress", "boot_flags", "boot_info_ack", "boot_flags_read", "set_in_progress_polls"});
    if (b.contains("boot_flags_read")) s.bootFlagsRead = Bool(b["boot_flags_read"], bp + "/boot_flags_read");
    if (b.contains("set_in_progress_polls")) {
      s.setInProgressPolls = Int(b["set_in_progress_polls"], bp + "/set_in_progress_polls", 0, 1000000);
    }
    // Only 0..3 is accepted for set_in_progress.
    if (b.contains("set_in_progress")) s.setInProgress = uint8_t(Number(b["set_in_progress"], bp + "/set_in_progress", 3));
    if (b.contains("boot_flags")) s.bootFlags = FixedBytes<5>(b["boot_flags"], bp + "/boot_flags");
    if (b.contains("boot_info_ack")) s.bootInfoAck = FixedBytes<2>(b["boot_info_ack"], bp + "/boot_info_ack");
  }
  if (j.contains("boot_mode")) {
    const auto& b = j["boot_mode"];
    const std::string bp = p + "/boot_mode";
    CheckKeys(b, bp, {"bmc_present", "bmc_mode", "host_mode", "tool_copy_active"});
    if (b.contains("bmc_present")) s.bmcBootModePresent = Bool(b["bmc_present"], bp + "/bmc_present");
    if (b.contains("bmc_mode")) s.bmcBootMode = uint8_t(Number(b["bmc_mode"], bp + "/bmc_mode", 255));
    // Uses Int, not Number, because host_mode allows -1, which Number's 0..max range cannot
    // express.
    if (b.contains("host_mode")) s.hostBootMode = Int(b["host_mode"], bp + "/host_mode", -1, 255);
    if (b.contains("tool_copy_active")) s.toolCopyActive = uint8_t(Number(b["tool_copy_active"], bp + "/tool_copy_active", 1));
  }
  if (j.contains("tool")) {
    const auto& t = j["tool"];
    const std::string tp = p + "/tool";
    CheckKeys(t, tp, {"disk", "switching_left", "option", "boot_once"});
    if (t.contains("disk")) s.toolDiskState = uint8_t(Number(t["disk"], tp + "/disk", 1));
    if (t.contains("switching_left")) s.toolSwitchingLeft = Int(t["switching_left"], tp + "/switching_left", 0, 1000000);
    if (t.contains("option")) s.toolOption = uint8_t(Number(t["option"], tp + "/option", 255));
    if (t.contains("boot_once")) s.toolBootOnce = uint8_t(Number(t["boot_once"], tp + "/boot_once", 1));
  }
  if (j.contains("usb_lan_closed")) s.usbLanClosed = Bool(j["usb_lan_closed"], p + "/usb_lan_closed");
  if (j.contains("update_info")) {
    const auto& u = j["update_info"];
    const std::string up = p + "/update_info";
    CheckKeys(u, up, {"requested", "present", "text"});
    if (u.contains("requested")) s.update.requested = uint32_t(Number(u["requested"], up + "/requested", 0xFFFFFFFF));
    if (u.contains("present")) s.update.present = uint32_t(Number(u["present"], up + "/present", 0xFFFFFFFF));
    if (u.contains("text")) {
      // Strings longer than 216 characters are rejected, not cut short.
      if (!u["text"].is_string() || u["text"].get<std::string>().size() > 216) Fail(up + "/text", "expected a string of at most 216 characters");
      s.update.text = u["text"].get<std::string>();
    }
  }
  if (j.contains("memtest_flags")) s.memTestFlags = uint32_t(Number(j["memtest_flags"], p + "/memtest_flags", 0xFFFFFFFF));
  if (j.contains("handover")) {
    const auto& h = j["handover"];
    if (!h.is_object()) Fail(p + "/handover", "expected an object");
    // Any key name is accepted, and each value must fit in 32 bits.
    for (auto it = h.begin(); it != h.end(); ++it) {
      s.handover[it.key()] = uint32_t(Number(it.value(), p + "/handover/" + it.key(), 0xFFFFFFFF));
    }
  }
  // Null is treated as if the key were missing.
  if (j.contains("handover_slots") && !j["handover_slots"].is_null()) {
    s.handoverSlots = Bytes(j["handover_slots"], p + "/handover_slots");
    if (s.handoverSlots.size() != kHandoverAreaSize) {
      Fail(p + "/handover_slots", "expected " + std::to_string(kHandoverAreaSize) + " bytes");
    }
  }
  if (j.contains("sel")) {
    const auto& sel = j["sel"];
    const std::string sp = p + "/sel";
    CheckKeys(sel, sp, {"next_id", "entries"});
    // Stored as read, even 0 or 0xFFFF. NextSelId maps either of those to 1 on the next add.
    if (sel.contains("next_id")) s.nextSelId = uint16_t(Number(sel["next_id"], sp + "/next_id", 0xFFFF));
    if (sel.contains("entries")) {
      const auto& es = sel["entries"];
      if (!es.is_array()) Fail(sp + "/entries", "expected an array");
      for (size_t i = 0; i < es.size(); ++i) {
        const std::string ep = sp + "/entries/" + std::to_string(i);
        CheckKeys(es[i], ep, {"id", "boot", "data"});
        SelEntry e;
        // A missing id becomes 0. A missing data field gives no bytes, which then fails the
        // 16-byte check below.
        e.id = uint16_t(Number(es[i].value("id", nlohmann::json(0)), ep + "/id", 0xFFFF));
        e.boot = es[i].contains("boot") ? Int(es[i]["boot"], ep + "/boot", 0, 1 << 30) : 0;
        e.data = es[i].contains("data") ? Bytes(es[i]["data"], ep + "/data") : std::vector<uint8_t>{};
        // Sixteen bytes, the same size as the records the storage handlers add and read.
        if (e.data.size() != 16) Fail(ep + "/data", "expected a 16-byte SEL record");
        s.sel.push_back(std::move(e));
      }
    }
  }
  if (j.contains("pending_power_action") && !j["pending_power_action"].is_null()) {
    s.pendingPowerAction = uint8_t(Number(j["pending_power_action"], p + "/pending_power_action", 255));
  }
  if (j.contains("reports")) {
    const auto& r = j["reports"];
    if (!r.is_object()) Fail(p + "/reports", "expected an object of name: [records]");
    for (auto it = r.begin(); it != r.end(); ++it) {
      const std::string rp = p + "/reports/" + it.key();
      if (!it.value().is_array()) Fail(rp, "expected an array");
      // operator[] creates the entry, so an empty array still leaves the name present with an
      // empty list.
      auto& list = s.reports[it.key()];
      for (size_t i = 0; i < it.value().size(); ++i) {
        const auto& e = it.value()[i];
        const std::string ep = rp + "/" + std::to_string(i);
        CheckKeys(e, ep, {"boot", "data"});
        BmcReport rep;
        rep.boot = e.contains("boot") ? Int(e["boot"], ep + "/boot", 0, 1 << 30) : 0;
        // Report data may have any length, including none.
        rep.data = e.contains("data") ? Bytes(e["data"], ep + "/data") : std::vector<uint8_t>{};
        list.push_back(std::move(rep));
      }
    }
  }
  return s;
}

}  // namespace krosim
