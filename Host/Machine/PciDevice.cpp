// Configuration space model of one PCI function.
#include "Machine/PciDevice.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Machine/PciBus.h"
#include "Machine/PciIoProtocol.h"

namespace krosim {

namespace {

// Zero is rejected explicitly, because 0 & (0 - 1) is 0 and would otherwise pass. 0x1000 passes
// because 0x1000 & 0xFFF is 0.
bool IsPow2(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Pairs a textual port type with the 4-bit value that BuildPcieCap shifts into bits 7:4 of the PCI
// Express capabilities register.
struct PortTypeName {
  const char* name;
  uint8_t type;
};
// BuildPcieCap searches this table by name in a linear scan. "root" and "root_port" both give the
// same type.
constexpr PortTypeName kPortTypes[] = {
    {"endpoint", 0x0},       {"legacy_endpoint", 0x1}, {"root", 0x4},
    {"root_port", 0x4},      {"upstream", 0x5},        {"downstream", 0x6},
    {"pcie_to_pci", 0x7},    {"pci_to_pcie", 0x8},     {"rc_endpoint", 0x9},
    {"event_collector", 0xA},
};

}  // namespace

// Accepts a non-negative JSON integer, or a string of decimal digits or of 0x-prefixed hex digits.
// Any other value, including a JSON float, falls through to the final throw.
uint64_t PciJsonNumber(const nlohmann::json& v, const std::string& where) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    // For a negative signed integer, get<uint64_t> would wrap, so it is refused first.
    if (v.is_number_integer() && v.get<int64_t>() < 0) throw PciConfigError(where + ": negative number");
    return v.get<uint64_t>();
  }
  if (v.is_string()) {
    // Decimal digits or 0x and hex digits, nothing else (no sign, no spaces).
    const std::string s = v.get<std::string>();
    // The hex form needs at least one digit after the prefix. "0x" alone has size 2, so it is
    // taken as decimal and fails on the 'x'.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const size_t first = hex ? 2 : 0;
    // An empty string, or a prefix with no digits, leaves ok false and reaches the throw.
    bool ok = s.size() > first;
    uint64_t r = 0;
    for (size_t i = first; ok && i < s.size(); ++i) {
      const char c = s[i];
      int d = c >= '0' && c <= '9' ? c - '0'
              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      const unsigned base = hex ? 16 : 10;
      // Refuses a digit when r * base + d would pass UINT64_MAX. In decimal,
      // "18446744073709551615" parses, but "...616" fails on its last digit: r is
      // 1844674407370955161, which is greater than (UINT64_MAX - 6) / 10 = 1844674407370955160.
      if (d < 0 || r > (UINT64_MAX - static_cast<unsigned>(d)) / base) ok = false;
      else r = r * base + static_cast<unsigned>(d);
    }
    if (ok) return r;
    // Only the first 40 characters of the bad string go into the message.
    throw PciConfigError(where + ": not a number: \"" + s.substr(0, 40) + "\"");
  }
  throw PciConfigError(where + ": expected a number or a numeric string");
}

// A missing key, or a non-object `obj`, gives `def`. A key that is present but not a string,
// including null, throws. This differs from Num, which treats null as absent.
std::string PciJsonString(const nlohmann::json& obj, const char* key, const std::string& def, const std::string& where) {
  if (!obj.is_object() || !obj.contains(key)) return def;
  if (!obj[key].is_string()) throw PciConfigError(where + "/" + key + ": expected a string");
  return obj[key].get<std::string>();
}

namespace {

// Exactly `count` groups of hex digits (at most `width` each) separated by
// the characters of `seps` in order, nothing before or after.
bool ParseHexGroups(const std::string& s, const char* seps, size_t count, const size_t* widths, unsigned* out) {
  size_t pos = 0;
  for (size_t g = 0; g < count; ++g) {
    size_t n = 0;
    unsigned v = 0;
    // Reads the longest run of hex digits. A group longer than its width fails at once, so
    // "123:00.0" is refused because the first group allows 2 digits.
    while (pos < s.size() && std::isxdigit(static_cast<unsigned char>(s[pos]))) {
      if (++n > widths[g]) return false;
      // OR-ing 0x20 folds 'A'..'F' to lower case, so both cases convert the same way.
      v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(s[pos])) ? s[pos] - '0'
                                                                                     : (s[pos] | 0x20) - 'a' + 10);
      ++pos;
    }
    // An empty group fails, e.g. "aa::cc:dd:ee:ff".
    if (n == 0) return false;
    out[g] = v;
    if (g + 1 < count) {
      // Every group except the last must be followed by its own separator. "00.1f.3" fails because
      // seps[0] is ':'.
      if (pos >= s.size() || s[pos] != seps[g]) return false;
      ++pos;
    }
  }
  // Trailing text fails, e.g. "00:1f.3x".
  return pos == s.size();
}

// An absent or null key gives `def`. Otherwise the value must pass PciJsonNumber, and errors are
// reported at where/key.
uint64_t Num(const nlohmann::json& obj, const char* key, uint64_t def, const std::string& where) {
  if (!obj.is_object() || !obj.contains(key) || obj[key].is_null()) return def;
  return PciJsonNumber(obj[key], where + "/" + key);
}
// true/false, or an object (present, with its settings).
bool Flag(const nlohmann::json& obj, const char* key, bool def, const std::string& where) {
  // Null counts as absent, so the default applies. An object, even an empty one, counts as true.
  if (!obj.is_object() || !obj.contains(key) || obj[key].is_null()) return def;
  if (obj[key].is_boolean()) return obj[key].get<bool>();
  if (obj[key].is_object()) return true;
  throw PciConfigError(where + "/" + key + ": expected true, false or an object");
}
}  // namespace

// Builds the configuration image from the JSON description and keeps a copy in initCfg_ so Reset
// can return to it. The device number, function number and MAC are parsed before Build runs,
// because Build checks mac_ for "mac_window" and "mac_path". Every error is a PciConfigError whose
// message starts with `where`.
PciDevice::PciDevice(PciBus& bus, PciRootBridge& root, PciDevice* parent, const nlohmann::json& desc,
                     const std::string& where)
    : bus_owner_(bus), root_(root), parent_(parent), desc_(desc), where_(where) {
  if (!desc.is_object()) throw PciConfigError(where + ": a device must be an object");
  // Device and function numbers: "bdf" "bb:dd.f", "devfn" "dd.f", or dev/fn.
  int d = -1, f = -1;
  // "bdf" takes precedence over "devfn", and "devfn" over "dev"/"fn". With "bdf", the device and
  // function come from the second and third groups.
  if (desc.contains("bdf")) {
    unsigned v[3];
    static const size_t kWidths[] = {2, 2, 1};
    const std::string s = PciJsonString(desc, "bdf", "", where);
    if (!ParseHexGroups(s, ":.", 3, kWidths, v)) throw PciConfigError(where + "/bdf: expected \"bb:dd.f\" (hex)");
    d = static_cast<int>(v[1]);
    f = static_cast<int>(v[2]);
  } else if (desc.contains("devfn")) {
    unsigned v[2];
    static const size_t kWidths[] = {2, 1};
    const std::string s = PciJsonString(desc, "devfn", "", where);
    if (!ParseHexGroups(s, ".", 2, kWidths, v)) throw PciConfigError(where + "/devfn: expected \"dd.f\" (hex)");
    d = static_cast<int>(v[0]);
    f = static_cast<int>(v[1]);
  } else {
    d = static_cast<int>(Num(desc, "dev", 0, where));
    f = static_cast<int>(Num(desc, "fn", 0, where));
  }
  // The hex widths let the device reach 0xFF and the function 0xF, so this check is what refuses,
  // for example, "00:20.0" (device 32) or "00.8".
  if (d < 0 || d > 31 || f < 0 || f > 7) throw PciConfigError(where + ": device 0..31, function 0..7");
  dev_ = static_cast<uint8_t>(d);
  fn_ = static_cast<uint8_t>(f);
  name_ = PciJsonString(desc, "name", "", where);
  if (desc.contains("mac")) {
    const std::string m = PciJsonString(desc, "mac", "", where);
    unsigned x[6];
    static const size_t kWidths[] = {2, 2, 2, 2, 2, 2};
    if (!ParseHexGroups(m, ":::::", 6, kWidths, x))
      throw PciConfigError(where + "/mac: expected \"aa:bb:cc:dd:ee:ff\"");
    // The six bytes are stored in the order they are written in the string.
    for (unsigned v : x) mac_.push_back(static_cast<uint8_t>(v));
  }
  Build();
  // The snapshot is taken after everything, raw registers included, so Reset restores exactly the
  // state the description defines.
  initCfg_ = cfg_;
}

PciDevice::~PciDevice() = default;

uint16_t PciDevice::Segment() const { return root_.segment; }

// A negative bus_ means no bus number has been assigned yet, and it prints as ff. Segment 0,
// device 0x1f, function 3 then gives "0000:ff:1f.3".
std::string PciDevice::Bdf() const {
  char b[32];
  std::snprintf(b, sizeof b, "%04x:%02x:%02x.%x", Segment(), bus_ < 0 ? 0xff : bus_, dev_, fn_);
  return b;
}

// The device takes ownership of `io`, and any previous instance is released.
void PciDevice::SetPciIo(std::unique_ptr<PciIoInstance> io) { pciIo_ = std::move(io); }

// ---- raw register helpers ---------------------------------------------------

void PciDevice::SetRo(uint16_t off, int width, uint64_t value) { SetRw(off, width, value, 0); }

// Stores `value` and the writable mask byte by byte, low byte first, and clears W1C, so the bytes
// act as plain RW/RO bits. For example, SetRw(0x04, 2, 6, 0x0547) gives cfg_ 06 00 and wmask_ 47
// 05.
void PciDevice::SetRw(uint16_t off, int width, uint64_t value, uint64_t writable) {
  for (int i = 0; i < width; ++i) {
    cfg_[off + i] = static_cast<uint8_t>(value >> (8 * i));
    wmask_[off + i] = static_cast<uint8_t>(writable >> (8 * i));
    w1c_[off + i] = 0;
  }
}

// These bytes cannot be set by a write. Write can only clear the bits in w1cMask, by writing 1 to
// them.
void PciDevice::SetW1c(uint16_t off, int width, uint64_t value, uint64_t w1cMask) {
  for (int i = 0; i < width; ++i) {
    cfg_[off + i] = static_cast<uint8_t>(value >> (8 * i));
    wmask_[off + i] = 0;
    w1c_[off + i] = static_cast<uint8_t>(w1cMask >> (8 * i));
  }
}

// Appends a capability to the list that starts at 0x34. Each new entry's next pointer is 0, which
// ends the list, and the previous entry is linked to it. The next offset is rounded up to a dword,
// e.g. an entry at 0x40 of size 14 moves nextCapOff_ to (0x4E + 3) & ~3 = 0x50.
uint8_t PciDevice::AddCap(uint8_t id, uint8_t size) {
  uint8_t off = nextCapOff_;
  // The sum is taken as int, so a large size cannot wrap around the uint8_t offset.
  if (off + size > 0x100) throw PciConfigError(where_ + ": capabilities do not fit below 0x100");
  cfg_[off] = id;
  cfg_[off + 1] = 0;
  // lastCap_ 0 means the list is still empty. The status bit is set directly here, so Build must
  // call SetW1c on 0x06 before any AddCap, or that call would clear it.
  if (lastCap_ == 0) {
    cfg_[0x34] = off;                      // capabilities pointer
    cfg_[0x06] |= 0x10;                    // status: capability list
  } else {
    cfg_[lastCap_ + 1] = off;
  }
  lastCap_ = off;
  nextCapOff_ = static_cast<uint8_t>((off + size + 3) & ~3);
  return off;
}

// Writes a read-only extended header: id in bits 15:0, version in 19:16, and a next pointer in
// 31:20 that stays 0 until another capability follows.
uint16_t PciDevice::AddExtCap(uint16_t id, uint8_t version, uint16_t size) {
  uint16_t off = nextExtOff_;
  if (off + size > 0x1000) throw PciConfigError(where_ + ": extended capabilities do not fit");
  uint32_t hdr = id | (uint32_t(version & 0xF) << 16);
  SetRo(off, 4, hdr);
  if (lastExtCap_ != 0) {
    uint32_t prev = Read(lastExtCap_, 4);
    // Rewrites the previous header's next field. A header of 0x00020001 whose successor sits at
    // 0x148 becomes 0x14820001.
    prev = (prev & 0x000FFFFF) | (uint32_t(off) << 20);
    SetRo(lastExtCap_, 4, prev);
  }
  lastExtCap_ = off;
  // As in AddCap, the next offset is rounded up to a dword boundary.
  nextExtOff_ = static_cast<uint16_t>((off + size + 3) & ~3);
  return off;
}

// ---- building from the description -----------------------------------------

void PciDevice::Build() {
  const auto& d = desc_;
  const std::string& w = where_;
  // Presence is checked separately, because Num would quietly default the ids to 0.
  if (!d.contains("vendor") || !d.contains("device")) throw PciConfigError(w + ": \"vendor\" and \"device\" are required");
  uint64_t vendor = Num(d, "vendor", 0, w), device = Num(d, "device", 0, w);
  // 0xFFFF is the value a configuration read of an empty slot returns, so it cannot name a present
  // function.
  if (vendor > 0xFFFF || device > 0xFFFF || vendor == 0xFFFF) throw PciConfigError(w + ": bad vendor/device id");
  // The header type defaults to 1 when the class's upper 16 bits are 0x0604 (a PCI-to-PCI bridge),
  // e.g. class 0x060400.
  uint64_t cls = Num(d, "class", 0xFF0000, w);
  if (cls > 0xFFFFFF) throw PciConfigError(w + "/class: 24-bit class code expected");
  uint64_t header = Num(d, "header", (cls >> 8) == 0x0604 ? 1 : 0, w);
  if (header > 1) throw PciConfigError(w + "/header: 0 (device) or 1 (bridge)");
  headerType_ = static_cast<uint8_t>(header);

  SetRo(0x00, 2, vendor);
  SetRo(0x02, 2, device);
  // Command: I/O, memory, bus master, parity, SERR, interrupt disable.
  SetRw(0x04, 2, Num(d, "command", 0, w), 0x0547);
  // Status: RW1C error bits; capability list bit set by AddCap.
  SetW1c(0x06, 2, Num(d, "status", 0, w) & 0xF900, 0xF900);
  // The revision takes byte 0x08 and the 24-bit class takes bytes 0x09..0x0B, so together they
  // fill the dword at 0x08.
  SetRo(0x08, 1, Num(d, "revision", 0, w));
  SetRo(0x09, 3, cls);
  SetRw(0x0C, 1, 0, 0xFF);   // cache line size
  // Byte 0x0D can be written on type 0 headers and is read-only on bridges.
  SetRw(0x0D, 1, 0, header ? 0 : 0xFF);
  // Only the header layout is stored here; bit 7 stays clear.
  SetRo(0x0E, 1, header);    // multi-function bit added by the bus
  if (header == 0) {
    // The subsystem ids default to the vendor and device ids. Bridges have bus and window
    // registers at these offsets instead.
    SetRo(0x2C, 2, Num(d, "subsystem_vendor", vendor, w));
    SetRo(0x2E, 2, Num(d, "subsystem_id", device, w));
  }
  // The interrupt line starts at 0xFF and is fully writable.
  SetRw(0x3C, 1, 0xFF, 0xFF);  // interrupt line
  // The pin defaults to 1 for devices and 0 for bridges.
  SetRo(0x3D, 1, Num(d, "interrupt_pin", header ? 0 : 1, w));

  // Must follow the setting of headerType_, which decides the BAR count. BuildBridge then fills
  // 0x18 onward, above the two bridge BARs.
  BuildBars();
  if (header == 1) BuildBridge();

  // Standard capabilities: power management, MSI, PCI Express.
  if (Flag(d, "pm", true, w)) {
    // Power management is added unless the description sets "pm": false.
    uint8_t pm = AddCap(0x01, 8);
    SetRo(pm + 2, 2, 0x0003);                     // PMC: version 3
    SetW1c(pm + 4, 2, 0x0008, 0x8000);            // PMCSR: no soft reset, PME status RW1C
    // Set after SetW1c, which zeroes wmask_ for these bytes. The power state bits 1:0 and the PME
    // enable bit 8 become writable.
    wmask_[pm + 4] = 0x03;                        // power state D0..D3hot
    wmask_[pm + 5] = 0x01;                        // PME enable
  }
  // MSI defaults to on only for type 0 headers.
  if (Flag(d, "msi", header == 0, w)) {
    uint8_t msi = AddCap(0x05, 14);
    SetRw(msi + 2, 2, 0x0080, 0x0071);            // 64-bit capable; enable, multiple message enable
    // Bits 1:0 of the message address stay read-only, so the address is dword aligned. The dwords
    // that follow are the upper address and the data.
    SetRw(msi + 4, 4, 0, 0xFFFFFFFC);
    SetRw(msi + 8, 4, 0, 0xFFFFFFFF);
    SetRw(msi + 12, 2, 0, 0xFFFF);
  }
  // Only true or an object builds the capability; true is treated as an empty object. False skips
  // it, and so does a missing or null value.
  if (d.contains("pcie") && !d["pcie"].is_null() && Flag(d, "pcie", false, w)) {
    BuildPcieCap(d["pcie"].is_object() ? d["pcie"] : nlohmann::json::object());
  }
  if (d.contains("mac_window") && Flag(d, "mac_window", false, w)) {
    // The vendor-specific window through which a NIC's driver reads its MAC
    // (PciMacWindow.cpp): selector at +4, counter +8, semaphore +0xC, MAC
    // high word +0x10, low dword +0x14.
    if (mac_.empty()) throw PciConfigError(w + "/mac_window: the function needs a \"mac\"");
    // The bare value true keeps the defaults: no busy polls, not stuck.
    const auto& mw = d["mac_window"];
    if (mw.is_object()) {
      for (const auto& [key, v] : mw.items())
        if (key != "busy_polls" && key != "stuck")
          throw PciConfigError(w + "/mac_window: unknown key \"" + key + "\"");
      macWindowBusyPolls_ = static_cast<uint32_t>(Num(mw, "busy_polls", 0, w + "/mac_window"));
      macWindowStuck_ = Flag(mw, "stuck", false, w + "/mac_window");
    }
    // The offset is kept in macWindowCap_ for the window code. Its length byte is read-only.
    macWindowCap_ = AddCap(0x09, 0x18);
    SetRo(macWindowCap_ + 2, 1, 0x18);   // capability length
  }
  if (d.contains("mac_path")) {
    // Only a boolean is accepted; true also requires a MAC.
    if (!d["mac_path"].is_boolean()) throw PciConfigError(w + "/mac_path: expected true or false");
    macPath_ = d["mac_path"].get<bool>();
    if (macPath_ && mac_.empty()) throw PciConfigError(w + "/mac_path: the function needs a \"mac\"");
  }
  if (d.contains("firmware")) {
    const auto& fw = d["firmware"];
    const std::string fww = w + "/firmware";
    if (!fw.is_object()) throw PciConfigError(fww + ": expected an object");
    // Only the keys "version_name" and "version" are allowed, so a misspelled key is reported
    // rather than ignored.
    for (const auto& [key, v] : fw.items())
      if (key != "version_name" && key != "version") throw PciConfigError(fww + ": unknown key \"" + key + "\"");
    const std::string name = PciJsonString(fw, "version_name", "", fww);
    // The name may be empty, as that is its default. It is limited to 255 printable ASCII
    // characters.
    if (name.size() > 255) throw PciConfigError(fww + "/version_name: at most 255 characters");
    for (char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
        throw PciConfigError(fww + "/version_name: printable ASCII only");
    const uint64_t version = Num(fw, "version", 0, fww);
    if (version > 0xFFFFFFFFull) throw PciConfigError(fww + "/version: 32 bits");
    // firmware_ stays null when the description has no "firmware" key.
    firmware_ = std::make_unique<Firmware>(Firmware{name, static_cast<uint32_t>(version)});
  }
  if (d.contains("capabilities")) {
    // Each entry is an id followed by data bytes, so its size is 2 + data.size(). For example,
    // data [0x12, 0x34] gives a 4-byte capability. SetRo keeps only the low byte of each data
    // value.
    for (size_t i = 0; i < d["capabilities"].size(); ++i) {
      const auto& c = d["capabilities"][i];
      std::string cw = w + "/capabilities/" + std::to_string(i);
      const auto& data = c.contains("data") ? c["data"] : nlohmann::json::array();
      uint8_t off = AddCap(static_cast<uint8_t>(Num(c, "id", 0, cw)), static_cast<uint8_t>(2 + data.size()));
      for (size_t k = 0; k < data.size(); ++k) SetRo(off + 2 + k, 1, PciJsonNumber(data[k], cw + "/data"));
    }
  }

  // Extended capabilities (PCI Express functions only).
  if (pcieCap_) {
    bool isPort = false;
    // Reads the port type that BuildPcieCap put in bits 7:4 of the capabilities register.
    uint8_t pt = (Read(pcieCap_ + 2, 2) >> 4) & 0xF;
    // Root and downstream ports get ACS by default.
    isPort = pt == 0x4 || pt == 0x6;
    if (Flag(d, "aer", true, w)) {
      const auto& aer = d.contains("aer") && d["aer"].is_object() ? d["aer"] : nlohmann::json::object();
      // Root ports take 0x38 bytes, to hold the root error command and status registers; other
      // functions take 0x2C.
      uint16_t a = AddExtCap(0x0001, 2, pt == 0x4 ? 0x38 : 0x2C);
      // The initial status values are not masked. Any bit outside the W1C mask therefore stays set
      // and cannot be cleared.
      SetW1c(a + 0x04, 4, Num(aer, "uncorrectable_status", 0, w + "/aer"), 0x03FFF030);
      SetRw(a + 0x08, 4, Num(aer, "uncorrectable_mask", 0, w + "/aer"), 0x03FFF030);
      SetRw(a + 0x0C, 4, Num(aer, "uncorrectable_severity", 0x00462030, w + "/aer"), 0x03FFF030);
      SetW1c(a + 0x10, 4, Num(aer, "correctable_status", 0, w + "/aer"), 0x0000F1C1);
      SetRw(a + 0x14, 4, Num(aer, "correctable_mask", 0x00002000, w + "/aer"), 0x0000F1C1);
      SetRw(a + 0x18, 4, 0x000000A0, 0x00000140);   // ECRC capable; check/generation enables
      // The root error registers exist only on root ports, as the size chosen above allows.
      if (pt == 0x4) {
        SetRw(a + 0x2C, 4, 0, 0x7);                 // root error command
        SetW1c(a + 0x30, 4, Num(aer, "root_status", 0, w + "/aer"), 0x7F);
      }
    }
    if (d.contains("serial")) {
      // A number, or {"value", "at"}: "at" places the capability (dword
      // aligned, after the ones before it), as some cards have it.
      const auto& sd = d["serial"];
      const std::string sw = w + "/serial";
      uint64_t sn = 0;
      if (sd.is_object()) {
        for (const auto& [key, v] : sd.items())
          if (key != "value" && key != "at") throw PciConfigError(sw + ": unknown key \"" + key + "\"");
        if (!sd.contains("value")) throw PciConfigError(sw + ": \"value\" is required");
        sn = PciJsonNumber(sd["value"], sw + "/value");
        if (sd.contains("at")) {
          const uint64_t at = PciJsonNumber(sd["at"], sw + "/at");
          // "at" may move the capability later but never onto an earlier one, and at + 12 must fit
          // in 4 KiB. With nextExtOff_ at 0x12C, 0x150 is accepted, while 0x128 (too low) and
          // 0x152 (not aligned) are refused.
          if (at < nextExtOff_ || at + 12 > 0x1000 || (at & 3))
            throw PciConfigError(sw + "/at: a dword-aligned offset from " + std::to_string(nextExtOff_) +
                                 " up to 0xFF4 (after the capabilities before it)");
          // AddExtCap then places the capability at "at", and the previous header's next pointer
          // skips over the gap.
          nextExtOff_ = static_cast<uint16_t>(at);
        }
      } else {
        sn = PciJsonNumber(sd, sw);
      }
      uint16_t s = AddExtCap(0x0003, 1, 12);
      // The 64-bit serial number is split into a low dword and a high dword.
      SetRo(s + 4, 4, sn & 0xFFFFFFFF);
      SetRo(s + 8, 4, sn >> 32);
    }
    // ACS is on by default for ports and can be set explicitly for any PCI Express function.
    if (Flag(d, "acs", isPort, w)) {
      uint16_t a = AddExtCap(0x000D, 1, 8);
      SetRo(a + 4, 2, 0x001F);                      // SV, TB, RR, CR, UF
      SetRw(a + 6, 2, 0, 0x001F);
    }
    if (d.contains("extended_capabilities")) {
      for (size_t i = 0; i < d["extended_capabilities"].size(); ++i) {
        const auto& c = d["extended_capabilities"][i];
        std::string cw = w + "/extended_capabilities/" + std::to_string(i);
        const auto& data = c.contains("data") ? c["data"] : nlohmann::json::array();
        // Each entry is a header plus data dwords, so its size is 4 + 4 * data.size(). AddExtCap
        // keeps only the low 4 bits of "version".
        uint16_t off = AddExtCap(static_cast<uint16_t>(Num(c, "id", 0, cw)), static_cast<uint8_t>(Num(c, "version", 1, cw)),
                                 static_cast<uint16_t>(4 + 4 * data.size()));
        for (size_t k = 0; k < data.size(); ++k) SetRo(off + 4 + 4 * k, 4, PciJsonNumber(data[k], cw + "/data"));
      }
    }
  }
  // Runs last, so raw registers override anything built above, including capability headers and
  // link pointers.
  ApplyRawRegisters();
}

void PciDevice::BuildBars() {
  if (!desc_.contains("bars")) return;
  const auto& list = desc_["bars"];
  if (!list.is_array()) throw PciConfigError(where_ + "/bars: expected an array");
  // Bridges have two BAR slots (0x10 and 0x14), and devices have six.
  int max = headerType_ == 1 ? 2 : 6;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& b = list[i];
    std::string bw = where_ + "/bars/" + std::to_string(i);
    // The index defaults to the entry's position in the list.
    int idx = static_cast<int>(Num(b, "index", i, bw));
    if (!b.is_object()) throw PciConfigError(bw + ": expected an object");
    std::string type = PciJsonString(b, "type", "mem32", bw);
    PciBar bar;
    if (type == "mem32") bar.type = PciBarType::Mem32;
    else if (type == "mem64") bar.type = PciBarType::Mem64;
    else if (type == "io") bar.type = PciBarType::Io;
    else throw PciConfigError(bw + "/type: mem32, mem64 or io");
    if (b.contains("prefetchable") && !b["prefetchable"].is_boolean())
      throw PciConfigError(bw + "/prefetchable: expected true or false");
    // The boolean type was checked just above, so value() cannot throw here.
    bar.prefetchable = b.value("prefetchable", false);
    bar.size = Num(b, "size", 0, bw);
    bar.powerOnBase = Num(b, "base", 0, bw);
    int slots = bar.type == PciBarType::Mem64 ? 2 : 1;
    // A 64-bit BAR takes two slots, so index 5 of type mem64 on a device (5 + 2 > 6) is refused.
    if (idx < 0 || idx + slots > max) throw PciConfigError(bw + "/index: out of range for this header");
    // Together with the next check, this stops any BAR from overlapping a 64-bit pair in either
    // listing order.
    if (bars_[idx].type != PciBarType::None || (slots == 2 && bars_[idx + 1].type != PciBarType::None))
      throw PciConfigError(bw + "/index: BAR already used");
    if (idx > 0 && bars_[idx - 1].type == PciBarType::Mem64)
      throw PciConfigError(bw + "/index: upper half of a 64-bit BAR");
    // The minimum sizes leave room for the flag bits: 2 bits for I/O and 4 bits for memory.
    uint64_t minSize = bar.type == PciBarType::Io ? 4 : 16;
    if (!IsPow2(bar.size) || bar.size < minSize) throw PciConfigError(bw + "/size: a power of two >= " + std::to_string(minSize));
    if (bar.type == PciBarType::Mem32 && bar.size > 0x80000000ull) throw PciConfigError(bw + "/size: too big for a 32-bit BAR");
    if (bar.type == PciBarType::Io && bar.size > 0x100) throw PciConfigError(bw + "/size: I/O BARs are at most 256 bytes");
    // The base must be a multiple of the size, so a 0x1000 BAR at 0x1800 is refused.
    if (bar.powerOnBase & (bar.size - 1)) throw PciConfigError(bw + "/base: not aligned to the size");
    bars_[idx] = bar;
    uint16_t off = static_cast<uint16_t>(0x10 + 4 * idx);
    if (bar.type == PciBarType::Io) {
      // For a 0x20-byte I/O BAR, the mask is 0xFFFFFFE0. Bit 0 is read-only 1, so writing all ones
      // reads back 0xFFFFFFE1, which shows the size.
      uint64_t mask = ~(bar.size - 1) & 0xFFFFFFFCull;
      SetRw(off, 4, (bar.powerOnBase & mask) | 1, mask);
    } else {
      uint64_t flags = (bar.type == PciBarType::Mem64 ? 0x4 : 0) | (bar.prefetchable ? 0x8 : 0);
      // Memory BARs keep bits 3:0 read-only: bit 2 marks 64-bit and bit 3 prefetchable. For a
      // mem64 BAR, the upper dword takes the high half of the mask.
      uint64_t mask = ~(bar.size - 1) & 0xFFFFFFFFFFFFFFF0ull;
      SetRw(off, 4, (bar.powerOnBase & mask & 0xFFFFFFFF) | flags, mask & 0xFFFFFFFF);
      if (bar.type == PciBarType::Mem64) SetRw(off + 4, 4, bar.powerOnBase >> 32, mask >> 32);
    }
  }
}

void PciDevice::BuildBridge() {
  // With no "bridge" object, the bus numbers default to 0.
  const auto br = desc_.contains("bridge") ? desc_["bridge"] : nlohmann::json::object();
  std::string bw = where_ + "/bridge";
  SetRw(0x18, 1, Num(br, "primary_bus", 0, bw), 0xFF);
  SetRw(0x19, 1, Num(br, "secondary_bus", 0, bw), 0xFF);
  SetRw(0x1A, 1, Num(br, "subordinate_bus", 0, bw), 0xFF);
  // The secondary latency timer starts at 0 and is fully writable.
  SetRw(0x1B, 1, 0, 0xFF);
  // I/O base/limit: 32-bit decode (low nibble 1), upper nibble writable.
  SetRw(0x1C, 1, 0xF1, 0xF0);
  // With an I/O base of 0xF1 and a limit of 0x01, the base is above the limit, so the window
  // starts closed. Only bits 7:4 of each byte can be written.
  SetRw(0x1D, 1, 0x01, 0xF0);
  // Secondary status uses the same error-bit mask as the primary status register.
  SetW1c(0x1E, 2, 0, 0xF900);
  // Memory base/limit: bits 15:4 writable. Reset state: base > limit (closed).
  SetRw(0x20, 2, 0xFFF0, 0xFFF0);
  SetRw(0x22, 2, 0x0000, 0xFFF0);
  // Prefetchable: 64-bit (low nibble 1).
  SetRw(0x24, 2, 0xFFF1, 0xFFF0);
  SetRw(0x26, 2, 0x0001, 0xFFF0);
  // The prefetchable upper base is all ones and the upper limit 0, so the 64-bit window also
  // starts closed.
  SetRw(0x28, 4, 0xFFFFFFFF, 0xFFFFFFFF);
  SetRw(0x2C, 4, 0, 0xFFFFFFFF);
  // The I/O upper base and limit follow the same base-above-limit pattern.
  SetRw(0x30, 2, 0xFFFF, 0xFFFF);
  SetRw(0x32, 2, 0, 0xFFFF);
  // Bridge control: parity, SERR, ISA, VGA, VGA16, master abort, secondary reset.
  SetRw(0x3E, 2, 0, 0x007F);
}

void PciDevice::BuildPcieCap(const nlohmann::json& p) {
  std::string w = where_ + "/pcie";
  // The port type defaults to a root port for bridges and to an endpoint otherwise.
  uint8_t portType = headerType_ == 1 ? 0x4 : 0x0;
  if (p.contains("port_type")) {
    // A string that starts with a digit, such as "6" or "0x6", is parsed as a number; any other
    // string is looked up by name. An empty string is looked up too, and fails.
    if (p["port_type"].is_string() && !std::isdigit(static_cast<unsigned char>(p["port_type"].get<std::string>()[0]))) {
      std::string n = p["port_type"].get<std::string>();
      bool found = false;
      for (const auto& t : kPortTypes)
        if (n == t.name) portType = t.type, found = true;
      if (!found) throw PciConfigError(w + "/port_type: unknown \"" + n + "\"");
    } else {
      portType = static_cast<uint8_t>(Num(p, "port_type", 0, w));
    }
  }
  bool downstreamPort = portType == 0x4 || portType == 0x6;
  // "slot" is used only on root and downstream ports; other functions ignore it.
  bool hasSlot = downstreamPort && p.contains("slot") && !p["slot"].is_null();
  if (hasSlot) slot_ = static_cast<int>(Num(p, "slot", 0, w));
  // Defaults for link values: a function below a port inherits the port's link.
  uint64_t defSpeed = 3, defWidth = 16;
  // Uses the parent's current link speed (bits 3:0) and width (bits 9:4), so the parent must be
  // built first. For example, a parent status of 0x1043 gives speed 3 and width 4. A parent status
  // of 0 gives zeros, which the range checks below reject unless the values are given.
  if (parent_ && parent_->pcieCap_) {
    uint16_t ls = parent_->Read(parent_->pcieCap_ + 0x12, 2);
    defSpeed = ls & 0xF;
    defWidth = (ls >> 4) & 0x3F;
  }
  // The maximum falls back to the current value if given, and the current value falls back to the
  // maximum. "link_speed": 2 alone gives 2/2, and "max_link_speed": 4 alone gives 4/4.
  uint64_t maxSpeed = Num(p, "max_link_speed", Num(p, "link_speed", defSpeed, w), w);
  uint64_t maxWidth = Num(p, "max_link_width", Num(p, "link_width", defWidth, w), w);
  uint64_t speed = Num(p, "link_speed", maxSpeed, w);
  uint64_t width = Num(p, "link_width", maxWidth, w);
  if (maxSpeed < 1 || maxSpeed > 5 || speed > maxSpeed) throw PciConfigError(w + ": link speeds 1..5, current <= max");
  if (maxWidth < 1 || maxWidth > 32 || width > maxWidth) throw PciConfigError(w + ": link widths 1..32, current <= max");
  const bool hasChildren = desc_.contains("children") && desc_["children"].is_array() && !desc_["children"].empty();
  // Endpoints default to link up; ports default to link up only when they have children.
  bool present = Flag(p, "link_up", !downstreamPort || hasChildren, w);

  // pcieCap_ is set right after AddCap; the extended capabilities in Build and the child
  // functions' link defaults read it later.
  uint8_t c = AddCap(0x10, 0x3C);
  pcieCap_ = c;
  // This is the capabilities register, with version 2, the port type in bits 7:4, and the
  // slot-implemented bit 8.
  SetRo(c + 0x02, 2, 0x2 | (portType << 4) | (hasSlot ? 0x100 : 0));
  // Only the low 3 bits of "max_payload" are used.
  SetRo(c + 0x04, 4, 0x00008002 | (Num(p, "max_payload", 2, w) & 7));   // RBER, max payload
  SetRw(c + 0x08, 2, 0x2810, 0x7CFF);                                    // device control
  SetW1c(c + 0x0A, 2, Num(p, "device_status", 0, w) & 0xF, 0x000F);
  // Packs the link capabilities: max speed in bits 3:0, max width in 9:4, and bits 11:10. Bit 20
  // is set for root and downstream ports, and the port number goes in bits 31:24.
  uint32_t lnkcap = static_cast<uint32_t>(maxSpeed | (maxWidth << 4) | (0x3u << 10) |
                                          (downstreamPort ? (1u << 20) : 0) |
                                          (Num(p, "port_number", 0, w) << 24));
  SetRo(c + 0x0C, 4, lnkcap);
  SetRw(c + 0x10, 2, 0x0040, 0x0FFB);                                    // link control (bit 5 retrain reads 0)
  uint16_t lnksts = 0;
  // With the link down, the status is 0. Otherwise it holds the current speed, the width in bits
  // 9:4 and bit 12, plus bit 13 on root and downstream ports.
  if (present) lnksts = static_cast<uint16_t>(speed | (width << 4) | 0x1000 | (downstreamPort ? 0x2000 : 0));
  // Only bits 15:14 can be cleared by software.
  SetW1c(c + 0x12, 2, lnksts, 0xC000);
  if (hasSlot) {
    // The slot number takes bits 31:19, so slot 5 gives 0x280000. "hotplug" adds bits 5 and 6.
    uint32_t sltcap = static_cast<uint32_t>((uint64_t(slot_) & 0x1FFF) << 19) | (Flag(p, "hotplug", false, w) ? 0x60 : 0);
    SetRo(c + 0x14, 4, sltcap);
    SetRw(c + 0x18, 2, 0, 0x1FFF);
    // Presence bit 6 follows the link state computed above.
    SetW1c(c + 0x1A, 2, present ? 0x0040 : 0, 0x011F);
  }
  // Only root ports get the root control and root status registers.
  if (portType == 0x4) {
    SetRw(c + 0x1C, 2, 0, 0x001F);
    SetW1c(c + 0x20, 4, 0, 0x00010000);
  }
  SetRo(c + 0x24, 4, 0x0000081F);
  SetRw(c + 0x28, 2, 0, 0x0400);
  uint32_t speeds = 0;
  // Sets bits 1..maxSpeed, so a maximum of 3 gives 0xE.
  for (uint64_t s = 1; s <= maxSpeed; ++s) speeds |= 1u << s;
  SetRo(c + 0x2C, 4, speeds);
  // The target link speed starts at the maximum speed.
  SetRw(c + 0x30, 2, maxSpeed, 0x000F);
  SetRo(c + 0x32, 2, 0);
}

void PciDevice::ApplyRawRegisters() {
  if (!desc_.contains("registers")) return;
  const auto& regs = desc_["registers"];
  for (size_t i = 0; i < regs.size(); ++i) {
    const auto& r = regs[i];
    std::string rw = where_ + "/registers/" + std::to_string(i);
    uint64_t off = Num(r, "offset", 0, rw), width = Num(r, "width", 4, rw);
    // Width must be 1, 2 or 4, aligned to itself, and inside 4 KiB. Offset 0x102 with width 4
    // fails the alignment check.
    if (!(width == 1 || width == 2 || width == 4) || off + width > 0x1000 || (off & (width - 1)))
      throw PciConfigError(rw + ": offset/width out of range or unaligned");
    uint64_t value = Num(r, "value", 0, rw);
    uint64_t writable = Num(r, "writable", 0, rw), w1c = Num(r, "w1c", 0, rw);
    // SetRw clears W1C, so the W1C mask is applied after it. A byte may carry both masks; Write
    // then applies the writable merge first and the clear second.
    SetRw(static_cast<uint16_t>(off), static_cast<int>(width), value, writable);
    for (uint64_t k = 0; k < width; ++k) w1c_[off + k] = static_cast<uint8_t>(w1c >> (8 * k));
  }
}

// ---- accesses ------------------------------------------------------------

uint32_t PciDevice::Read(uint16_t off, int width) const {
  // Bytes past 0x1000 read as 0xFF. The bytes are assembled low byte first.
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    uint16_t o = static_cast<uint16_t>(off + i);
    uint8_t b = o < 0x1000 ? cfg_[o] : 0xFF;
    // Conventional functions have no extended space: it reads as zero.
    if (o >= 0x100 && o < 0x1000 && !pcieCap_) b = 0;
    v |= uint32_t(b) << (8 * i);
  }
  return v;
}

void PciDevice::Write(uint16_t off, int width, uint32_t value) {
  bool touchesDecode = false, touchesBus = false, touchesVga = false;
  for (int i = 0; i < width; ++i) {
    uint16_t o = static_cast<uint16_t>(off + i);
    // Bytes at or past 0x1000 are dropped, and the rest of the write still applies.
    if (o >= 0x1000) break;
    uint8_t v = static_cast<uint8_t>(value >> (8 * i));
    // Writable bits take the new value, and the other bits keep their stored value.
    cfg_[o] = static_cast<uint8_t>((cfg_[o] & ~wmask_[o]) | (v & wmask_[o]));
    // A 1 in a W1C position clears that bit. For example, a stored 0x81 with mask 0xF9 becomes
    // 0x01 after writing 0x80.
    cfg_[o] = static_cast<uint8_t>(cfg_[o] & ~(v & w1c_[o]));
    // Decode is recomputed once, after the whole write, so both halves of a BAR dword are in place
    // before the bus is told.
    if (o == 0x04 || (o >= 0x10 && o < 0x28)) touchesDecode = true;
    // Bus number writes on bridges trigger RebuildBusMap.
    if (headerType_ == 1 && o >= 0x18 && o <= 0x1A) touchesBus = true;
    if (headerType_ == 1 && o == 0x3E) touchesVga = true;
  }
  (void)touchesVga;
  if (touchesDecode) UpdateDecode();
  if (touchesBus) bus_owner_.RebuildBusMap();
}

uint32_t PciDevice::AccessRead(uint16_t off, int width) {
  // Any access that overlaps the hook range [base, base + size) goes entirely to the hook. With
  // base 0x40, a 4-byte read at 0x3E is hooked.
  if (hook_.read && off < hook_.base + hook_.size && off + width > hook_.base) return hook_.read(off, width);
  return Read(off, width);
}

void PciDevice::AccessWrite(uint16_t off, int width, uint32_t value) {
  // A hooked write bypasses Write, so decode and bus-map updates happen only if the hook calls
  // Write itself.
  if (hook_.write && off < hook_.base + hook_.size && off + width > hook_.base) return hook_.write(off, width, value);
  Write(off, width, value);
}

// Runs the hook's reset first, then restores the built image and drops all backing pages.
// UpdateDecode then tells the bus about BARs that moved or turned off. The masks are left alone,
// as Write never changes them.
void PciDevice::Reset() {
  if (hook_.reset) hook_.reset();
  cfg_ = initCfg_;
  backing_.clear();
  UpdateDecode();
}

// Reads the address from the live registers whatever the command bits say. A slot of type None,
// such as the upper half of a 64-bit BAR, gives 0.
uint64_t PciDevice::BarAddress(int index) const {
  const PciBar& b = bars_[index];
  uint16_t off = static_cast<uint16_t>(0x10 + 4 * index);
  switch (b.type) {
    case PciBarType::Io: return Read(off, 4) & 0xFFFFFFFCu;
    case PciBarType::Mem32: return Read(off, 4) & 0xFFFFFFF0u;
    case PciBarType::Mem64: return (Read(off, 4) & 0xFFFFFFF0u) | (uint64_t(Read(off + 4, 4)) << 32);
    default: return 0;
  }
}

// Command bit 0 enables I/O BARs and bit 1 memory BARs. A disabled BAR is recorded as decoded 0,
// so a BAR programmed to address 0 looks the same as a disabled one.
void PciDevice::UpdateDecode() {
  uint16_t cmd = static_cast<uint16_t>(Read(0x04, 2));
  for (int i = 0; i < 6; ++i) {
    PciBar& b = bars_[i];
    if (b.type == PciBarType::None) continue;
    bool on = b.type == PciBarType::Io ? (cmd & 1) : (cmd & 2);
    uint64_t now = on ? BarAddress(i) : 0;
    // The bus is notified only when the decoded address changes. Clearing the memory enable, for
    // example, reports each memory BAR moving from its address to 0.
    if (now != b.decoded) {
      uint64_t old = b.decoded;
      b.decoded = now;
      bus_owner_.NotifyBarChange(*this, i, old, now);
    }
  }
}

// Backing memory is kept in sparse 4 KiB pages keyed by BAR and page number. A byte that was never
// written reads as 0. An access may span two pages, e.g. offset 0xFFE with width 4 touches pages 0
// and 1.
uint64_t PciDevice::BackingRead(int bar, uint64_t offset, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    uint64_t o = offset + i;
    auto it = backing_.find({bar, o >> 12});
    uint8_t b = it == backing_.end() ? 0 : it->second[o & 0xFFF];
    v |= uint64_t(b) << (8 * i);
  }
  return v;
}

// Creates each page on its first write. Reset discards them all.
void PciDevice::BackingWrite(int bar, uint64_t offset, int width, uint64_t value) {
  for (int i = 0; i < width; ++i) {
    uint64_t o = offset + i;
    auto& page = backing_[{bar, o >> 12}];
    page[o & 0xFFF] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace krosim
