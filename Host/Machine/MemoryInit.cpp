/*
 * Turns the memory-init JSON section into the bytes each power-on hands over as GUID HOBs and
 * variables. The constructor validates the section once and keeps two kinds of output. The first
 * is offset-and-bytes overlays, which PowerOn stamps over a copy of the described memory-map HOB.
 * The second is whole buffers for the other HOBs and the two variables, each left empty when its
 * key is absent. Per-DIMM entries are parsed first into a local list, because their values land in
 * buffers built afterwards, and SocketMemoryConfig as it stands at each PowerOn decides two of the
 * HOBs.
 */
#include "Machine/MemoryInit.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

#include "Core/VariableStore.h"
#include "Machine/Json.h"
#include "Machine/Machine.h"

namespace krosim {

const EFI_GUID MemoryInit::kMemoryMapGuid = {0xF8870015, 0x6994, 0x4B98, {0x95, 0xA2, 0xBD, 0x56, 0xDA, 0x91, 0xC0, 0x7F}};
const EFI_GUID MemoryInit::kHynixGuid = {0x6BE8B835, 0x36CE, 0x4DD9, {0x94, 0xE3, 0x2A, 0xBE, 0xA7, 0x21, 0xD6, 0x02}};
const EFI_GUID MemoryInit::kPlatformInfoGuid = {0x1E2ACC41, 0xE26A, 0x483D, {0xAF, 0xC7, 0xA0, 0x56, 0xC3, 0x4E, 0x08, 0x7B}};
const EFI_GUID MemoryInit::kMicronGuid = {0x0B72308B, 0x387B, 0x47EB, {0xB5, 0x9D, 0xA8, 0x0E, 0x60, 0xB9, 0x4F, 0xE8}};
const EFI_GUID MemoryInit::kMarginGuid = {0x1EBD33DE, 0x41FD, 0x4308, {0xAB, 0xA8, 0x73, 0x3F, 0x96, 0x10, 0xA9, 0x1A}};

namespace {

// These own the variables PowerOn touches: STEP_RESULT is written under the first and
// SpdDataConfig under the second, while SocketMemoryConfig is only read, under the third.
const EFI_GUID kGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
const EFI_GUID kSpdDataConfigGuid = {0x0BACF112, 0x9F9D, 0x4DB3, {0xAC, 0x33, 0x24, 0x0E, 0xDE, 0x7F, 0xFC, 0x7A}};
const EFI_GUID kSocketMemoryConfigGuid = {0x98CF19ED, 0x4109, 0x4681, {0xB7, 0x9D, 0x91, 0x96, 0x75, 0x7C, 0x78, 0x24}};

// Memory-map HOB (offsets from its data).
constexpr size_t kHynixEnable = 0x62C, kHynixRepairMode = 0x62F, kSamsungEnable = 0xC1F, kMicronEnable = 0xC25,
                 kSpdEnable = 0xC37, kSocketEnable = 0xC51, kSocketStride = 6501;
// Gives the record offset in the memory-map HOB data. For socket 1, channel 2, DIMM 1 it is 0x158F
// + 6501 + 1250 + 217 = 13487. The highest byte the constructor writes is d + 0x51 for socket 3,
// channel 5, DIMM 1, which is 28445 and lies inside kMemoryMapSize.
size_t DimmRecord(int s, int c, int m) { return 0x158F + s * kSocketStride + c * 625 + m * 217; }
// Hynix HOB.
constexpr size_t kHynixSocketStride = 6365, kHynixRecordSize = 42, kHynixRecords = 120;
// Each per-DIMM status byte in hynix_ sits 84 bytes after the previous (channel, DIMM) pair. They
// all follow the socket's 120 records of 42 bytes, which end at 3 + 5040 = 5043, below 0x13D2.
size_t HynixStatus(int s, int c, int m) { return 0x13D2 + s * kHynixSocketStride + (c * 2 + m) * 84; }
// Platform information HOB.
constexpr size_t kSamsungRecords = 210;
// The slot index (s * 6 + c) * 2 + m runs from 0 to 47, so the 48 summary bytes end at 0x13E,
// before the records that start at 0x3AF.
size_t SamsungSummary(int s, int c, int m) { return 0x10F + (s * 6 + c) * 2 + m; }
// Micron HOB.
size_t MicronBlock(int s, int c, int m) { return s * 1321 + (c * 2 + m) * 110; }
constexpr uint32_t kMicronFail = 0x4661696C;  // "liaF"

// Writes the low width bytes of v little-endian at off, so Put(b, 0, 0x1234, 2) gives 0x34 then
// 0x12. vector::at throws std::out_of_range instead of writing past the buffer.
void Put(std::vector<uint8_t>& b, size_t off, uint64_t v, int width) {
  for (int i = 0; i < width; i++) b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}

// A byte given as a number or a boolean.
uint8_t ByteOf(const JsonAt& at, const char* what) {
  if (at.Value().is_boolean()) return at.Bool() ? 1 : 0;
  return static_cast<uint8_t>(at.Uint(0, 0xFF, what));
}
uint64_t Num(const JsonAt& o, const char* key, uint64_t dflt, uint64_t max) { return o.UintOr(key, dflt, 0, max); }

// The three names map to fixed codes. Any other string must begin with "0x" or a digit to reach
// Uint as a code; otherwise it fails with the list of accepted forms. Non-strings go straight to
// Uint.
uint16_t MakerOf(const JsonAt& at) {
  if (at.Value().is_string()) {
    const std::string s = at.String();
    if (s == "hynix") return 0xAD00;
    if (s == "samsung") return 0xCE00;
    if (s == "micron") return 0x2C00;
  }
  if (at.Value().is_string() && at.String().rfind("0x", 0) != 0 &&
      !(at.String()[0] >= '0' && at.String()[0] <= '9'))
    at.Fail("unknown maker \"" + at.String() + "\" (hynix, samsung, micron or a 16-bit code)");
  return static_cast<uint16_t>(at.Uint(0, 0xFFFF, "a 16-bit maker code"));
}

// Holds the socket, channel and DIMM of one slot. SlotOf bounds them to 0..3, 0..5 and 0..1,
// matching the 4 x 6 x 2 loops and the stride arithmetic of the offset helpers.
struct Slot {
  int s, c, m;
};
Slot SlotOf(const JsonAt& o) {
  return {static_cast<int>(o["socket"].Uint(0, 3, "a socket")),
          static_cast<int>(o["channel"].Uint(0, 5, "a channel")),
          static_cast<int>(o["dimm"].Uint(0, 1, "a DIMM"))};
}

}  // namespace

MemoryInit::MemoryInit(const JsonAt& sec) {
  if (sec.Value().is_null()) return;
  sec.ExpectKeys({"tests", "sockets", "dimms", "hynix", "samsung", "micron", "micron_diag", "step_result",
                  "margin_result"});
  active_ = true;
  // Records width little-endian bytes for PowerOn to copy at off into the memory-map HOB. PowerOn
  // copies in recording order, so a later overlay at the same offset wins, and the per-DIMM code
  // relies on that.
  auto overlay = [this](size_t off, uint64_t v, int width) {
    Field f{off, std::vector<uint8_t>(width)};
    Put(f.bytes, 0, v, width);
    memoryMap_.push_back(std::move(f));
  };

  if (sec.Has("tests")) {
    JsonAt t = sec["tests"];
    t.ExpectKeys({"hynix", "samsung", "micron", "spd"});
    const std::pair<const char*, size_t> enables[] = {
        {"hynix", kHynixEnable}, {"samsung", kSamsungEnable}, {"micron", kMicronEnable}, {"spd", kSpdEnable}};
    // When "tests" is given, all four enable bytes are written and any omitted key writes 0. So
    // listing only hynix writes 0 for the other three.
    for (auto& [k, off] : enables) overlay(off, t.Has(k) ? ByteOf(t[k], "a byte or true/false") : 0, 1);
  }
  if (sec.Has("sockets")) {
    JsonAt s = sec["sockets"];
    s.ExpectArray();
    if (s.Size() > 4) s.Fail("at most 4 sockets");
    // All four socket enable bytes are written, and positions past the array's end get 0. For
    // example, [true, 1] sets sockets 0 and 1 to 1 and sockets 2 and 3 to 0.
    for (size_t i = 0; i < 4; i++)
      overlay(kSocketEnable + i * kSocketStride, i < s.Size() ? ByteOf(s[i], "a byte or true/false") : 0, 1);
  }

  // Per-DIMM values that land in the vendor HOBs.
  struct DimmVendor {
    Slot slot;
    uint8_t hynixStatus = 0, samsungSummary = 1;
    uint32_t micronResult = 0;
    std::vector<std::tuple<uint8_t, uint8_t, uint8_t, uint32_t, uint32_t, uint32_t>> issues;
  };
  // This list is filled while parsing "dimms" and read by the hynix, samsung and micron blocks. A
  // DIMM's vendor values therefore reach a HOB only when that vendor's section is given as well.
  std::vector<DimmVendor> vendor;
  if (sec.Has("dimms")) {
    JsonAt ds = sec["dimms"];
    ds.ExpectArray();
    // The buffer is created zeroed as soon as "dimms" exists, even as an empty array.
    // SpdDataConfig is then written with only the listed error addresses set.
    spdDataConfig_ = std::vector<uint8_t>(kSpdDataConfigSize, 0);
    // Every one of the 48 slots is cleared first: bytes d and d+1, the maker at d+0x17, and the
    // 0x32 bytes from d+0x20 through d+0x51. Slots not listed then read as zero whatever the
    // described HOB held.
    for (int s = 0; s < 4; s++)
      for (int c = 0; c < 6; c++)
        for (int m = 0; m < 2; m++) {
          const size_t d = DimmRecord(s, c, m);
          overlay(d, 0, 2);          // present, Hynix test ready
          overlay(d + 0x17, 0, 2);   // maker
          memoryMap_.push_back({d + 0x20, std::vector<uint8_t>(0x32, 0)});  // SPD entries and bytes
        }
    std::set<std::tuple<int, int, int>> seen;
    for (size_t i = 0; i < ds.Size(); i++) {
      JsonAt o = ds[i];
      o.ExpectKeys({"socket", "channel", "dimm", "present", "maker", "hynix_ready", "hynix_status",
                    "samsung_summary", "micron_result", "micron_issues", "spd_errors", "spd_1d0", "spd_1d1"});
      const Slot sl = SlotOf(o);
      if (!seen.insert({sl.s, sl.c, sl.m}).second) o.Fail("this socket, channel and DIMM are given twice");
      const size_t d = DimmRecord(sl.s, sl.c, sl.m);
      // A listed DIMM defaults to present 1 and hynix_ready 1, replacing the zeros recorded above;
      // its maker stays 0 unless given.
      overlay(d, o.Has("present") ? ByteOf(o["present"], "a byte or true/false") : 1, 1);
      overlay(d + 1, Num(o, "hynix_ready", 1, 0xFF), 1);
      overlay(d + 0x17, o.Has("maker") ? MakerOf(o["maker"]) : 0, 2);
      overlay(d + 0x50, Num(o, "spd_1d0", 0, 0xFF), 1);
      overlay(d + 0x51, Num(o, "spd_1d1", 0, 0xFF), 1);
      if (o.Has("spd_errors")) {
        JsonAt es = o["spd_errors"];
        es.ExpectArray();
        if (es.Size() > 3) es.Fail("at most 3 SPD error entries");
        for (size_t e = 0; e < es.Size(); e++) {
          JsonAt x = es[e];
          x.ExpectKeys({"type", "count", "rank", "chip_select", "bank", "bank_group", "column", "row", "device",
                        "checksum", "address"});
          const size_t at = d + 0x20 + e * 16;
          overlay(at, Num(x, "type", 0, 0xFF), 1);
          overlay(at + 1, Num(x, "count", 0, 0xFF), 1);
          // Two 4-bit fields share one byte, low nibble first, so rank 3 with chip_select 2 gives
          // 0x23.
          overlay(at + 2, Num(x, "rank", 0, 15) | Num(x, "chip_select", 0, 15) << 4, 1);
          overlay(at + 3, Num(x, "bank", 0, 15) | Num(x, "bank_group", 0, 15) << 4, 1);
          // Column takes the low 12 bits and row the next 20 of a 32-bit word, so column 0xAB with
          // row 5 gives 0x50AB.
          overlay(at + 4, Num(x, "column", 0, 0xFFF) | Num(x, "row", 0, 0xFFFFF) << 12, 4);
          overlay(at + 8, Num(x, "device", 0, 0xFF), 1);
          overlay(at + 9, Num(x, "checksum", 0, 0xFF), 1);
          // SpdDataConfig holds 8 bytes per slot and entry, 48 slots x 3 entries = 144. Socket 0,
          // channel 1, DIMM 0, entry 2 is index ((0 * 6 + 1) * 2 + 0) * 3 + 2 = 8, which is offset
          // 64.
          Put(*spdDataConfig_, 8 * (((sl.s * 6 + sl.c) * 2 + sl.m) * 3 + e), Num(x, "address", 0, UINT64_MAX), 8);
        }
      }
      DimmVendor v{sl};
      v.hynixStatus = static_cast<uint8_t>(Num(o, "hynix_status", 0, 0xFF));
      v.samsungSummary = static_cast<uint8_t>(Num(o, "samsung_summary", 1, 0xFF));
      if (o.Has("micron_result")) {
        JsonAt r = o["micron_result"];
        v.micronResult = r.Value() == "fail" ? kMicronFail : static_cast<uint32_t>(r.Uint(0, 0xFFFFFFFF, "\"fail\" or a 32-bit value"));
      }
      if (o.Has("micron_issues")) {
        JsonAt is = o["micron_issues"];
        is.ExpectArray();
        // Counts the 20-byte issues whose last byte, at block + k * 20 + 79, still fits the
        // buffer. For socket 3, channel 5, DIMM 1 the block is 3963 + 1210 = 5173, so room is
        // (5314 - 5173 - 80) / 20 + 1 = 4.
        const size_t room = (kMicronSize - MicronBlock(sl.s, sl.c, sl.m) - 80) / 20 + 1;
        if (is.Size() > room) is.Fail("at most " + std::to_string(room) + " issues fit the Micron HOB here");
        for (size_t k = 0; k < is.Size(); k++) {
          JsonAt x = is[k];
          x.ExpectKeys({"rank", "sub_rank", "bank", "row", "column", "repair"});
          v.issues.emplace_back(Num(x, "rank", 0, 0xFF), Num(x, "sub_rank", 0, 0xFF), Num(x, "bank", 0, 0xFF),
                                Num(x, "row", 0, 0xFFFFFFFF), Num(x, "column", 0, 0xFFFFFFFF),
                                Num(x, "repair", 0, 0xFFFFFFFF));
        }
      }
      vendor.push_back(std::move(v));
    }
  }

  if (sec.Has("hynix")) {
    JsonAt h = sec["hynix"];
    h.ExpectKeys({"repair_mode", "records"});
    // The repair mode lands in the memory-map overlay, not in hynix_, yet it is only written when
    // this section exists.
    overlay(kHynixRepairMode, Num(h, "repair_mode", 0, 0xFF), 1);
    std::vector<uint8_t> b(kHynixSize, 0);
    for (auto& v : vendor) b[HynixStatus(v.slot.s, v.slot.c, v.slot.m)] = v.hynixStatus;
    size_t count[4] = {};
    if (h.Has("records")) {
      JsonAt rs = h["records"];
      rs.ExpectArray();
      for (size_t i = 0; i < rs.Size(); i++) {
        JsonAt x = rs[i];
        x.ExpectKeys({"socket", "channel", "dimm", "rank", "sub_rank", "bank", "row", "column", "dq", "dram_mask"});
        const Slot sl = SlotOf(x);
        if (count[sl.s] == kHynixRecords) x.Fail("at most 120 records per socket");
        // Records are counted per socket, each in its own 120-slot block. Socket 1's third record
        // (count 2) starts at 3 + 6365 + 2 * 42 = 6452, and bytes 0..16 of its 42 are written.
        const size_t at = 3 + sl.s * kHynixSocketStride + count[sl.s]++ * kHynixRecordSize;
        Put(b, at, sl.s, 1);
        Put(b, at + 1, sl.c, 1);
        Put(b, at + 2, sl.m, 1);
        Put(b, at + 3, Num(x, "rank", 0, 0xFF), 1);
        Put(b, at + 4, Num(x, "sub_rank", 0, 0xFF), 1);
        Put(b, at + 5, Num(x, "bank", 0, 0xFF), 1);
        Put(b, at + 6, Num(x, "row", 0, 0xFFFFFFFF), 4);
        Put(b, at + 10, Num(x, "column", 0, 0xFFFF), 2);
        Put(b, at + 12, Num(x, "dq", 0, 0xFF), 1);
        Put(b, at + 13, Num(x, "dram_mask", 0, 0xFFFFFFFF), 4);
      }
    }
    hynix_ = std::move(b);
  }

  if (sec.Has("samsung")) {
    JsonAt sm = sec["samsung"];
    sm.ExpectKeys({"records"});
    std::vector<uint8_t> b(kPlatformInfoSize, 0);
    for (auto& v : vendor) b[SamsungSummary(v.slot.s, v.slot.c, v.slot.m)] = v.samsungSummary;
    if (sm.Has("records")) {
      JsonAt rs = sm["records"];
      rs.ExpectArray();
      if (rs.Size() > kSamsungRecords) rs.Fail("at most 210 records");
      for (size_t i = 0; i < rs.Size(); i++) {
        JsonAt x = rs[i];
        x.ExpectKeys({"marker", "socket", "channel", "dimm", "rank", "sub_rank", "row", "column", "bank_group", "bank",
                      "dq", "temperature"});
        const Slot sl = SlotOf(x);
        // Records are numbered over the whole array rather than per socket, 18 bytes each from
        // 0x3AF, so 210 of them fill kPlatformInfoSize exactly. Bytes 15 and 16 of each record
        // stay zero.
        const size_t at = 0x3AF + i * 18;
        Put(b, at, Num(x, "marker", 0xAA, 0xFF), 1);
        Put(b, at + 1, sl.s, 1);
        Put(b, at + 2, sl.c, 1);
        Put(b, at + 3, sl.m, 1);
        Put(b, at + 4, Num(x, "rank", 0, 0xFF), 1);
        Put(b, at + 5, Num(x, "sub_rank", 0, 0xFF), 1);
        Put(b, at + 6, Num(x, "row", 0, 0xFFFFFFFF), 4);
        Put(b, at + 10, Num(x, "column", 0, 0xFFFF), 2);
        Put(b, at + 12, Num(x, "bank_group", 0, 0xFF), 1);
        Put(b, at + 13, Num(x, "bank", 0, 0xFF), 1);
        Put(b, at + 14, Num(x, "dq", 0, 0xFF), 1);
        Put(b, at + 17, Num(x, "temperature", 0, 0xFF), 1);
      }
    }
    platformInfo_ = std::move(b);
  }

  // Either key creates micron_. Without "micron", the three header bytes take 6, 2 and 1, the same
  // values Num gives for omitted keys.
  if (sec.Has("micron") || sec.Has("micron_diag")) {
    std::vector<uint8_t> b(kMicronSize, 0);
    JsonAt mi = sec["micron"];
    if (!mi.Value().is_null()) mi.ExpectKeys({"channels", "dimms", "max_issues"});
    Put(b, 27, mi.Value().is_null() ? 6 : Num(mi, "channels", 6, 0xFF), 1);
    Put(b, 28, mi.Value().is_null() ? 2 : Num(mi, "dimms", 2, 0xFF), 1);
    Put(b, 29, mi.Value().is_null() ? 1 : Num(mi, "max_issues", 1, 0xFF), 1);
    JsonAt dg = sec["micron_diag"];
    if (!dg.Value().is_null()) {
      dg.ExpectKeys({"status", "always"});
      Put(b, 22, Num(dg, "status", 0, 0xFFFFFFFF), 4);
      if (dg.Has("always")) micronAlways_ = dg["always"].Bool();
    }
    for (auto& v : vendor) {
      const size_t blk = MicronBlock(v.slot.s, v.slot.c, v.slot.m);
      // The result goes at block + 32, and issue k fills block + 61 + 20k through block + 79 +
      // 20k, leaving its bytes 2..5 zero.
      Put(b, blk + 32, v.micronResult, 4);
      for (size_t k = 0; k < v.issues.size(); k++) {
        const size_t at = blk + k * 20;
        auto [rank, sub, bank, row, col, repair] = v.issues[k];
        Put(b, at + 61, rank, 1);
        Put(b, at + 62, sub, 1);
        Put(b, at + 67, bank, 1);
        Put(b, at + 68, row, 4);
        Put(b, at + 72, col, 4);
        Put(b, at + 76, repair, 4);
      }
    }
    micron_ = std::move(b);
  }

  if (sec.Has("step_result")) {
    JsonAt r = sec["step_result"];
    r.ExpectKeys({"fail_count", "version", "channels", "dimms", "sockets"});
    std::vector<uint8_t> b(kStepResultSize, 0);
    Put(b, 0, Num(r, "fail_count", 0, 0xFFFF), 2);
    if (r.Has("version")) {
      JsonAt v = r["version"];
      v.ExpectArray();
      if (v.Size() != 3) v.Fail("expected [major, minor, build]");
      for (size_t i = 0; i < 3; i++) b[3 + i] = static_cast<uint8_t>(v[i].Uint(0, 0xFF, "a byte"));
    }
    Put(b, 6, Num(r, "channels", 6, 0xFF), 1);
    Put(b, 7, Num(r, "dimms", 2, 0xFF), 1);
    Put(b, 8, Num(r, "sockets", 4, 0xFF), 1);
    stepResult_ = std::move(b);
  }

  if (sec.Has("margin_result")) {
    JsonAt r = sec["margin_result"];
    r.ExpectKeys({"header", "status", "count"});
    std::vector<uint8_t> b(kMarginSize, 0);
    Put(b, 0, Num(r, "header", 0x00010000, 0xFFFFFFFF), 4);
    Put(b, 4, Num(r, "status", 0, 0xFF), 1);
    Put(b, 5, Num(r, "count", 0, 0xFFFF), 2);
    margin_ = std::move(b);
  }
}

std::vector<MemoryInit::GuidHob> MemoryInit::PowerOn(const std::vector<uint8_t>& describedMemoryMap,
                                                      VariableStore& vars) const {
  std::vector<GuidHob> out;
  if (!active_) return out;
  std::vector<uint8_t> map = describedMemoryMap;
  // Shorter or empty described data is padded with zeros to kMemoryMapSize so every overlay offset
  // is in range; longer data keeps its length.
  if (map.size() < kMemoryMapSize) map.resize(kMemoryMapSize, 0);
  for (const Field& f : memoryMap_) std::copy(f.bytes.begin(), f.bytes.end(), map.begin() + f.offset);
  out.emplace_back(kMemoryMapGuid, std::move(map));
  if (hynix_) out.emplace_back(kHynixGuid, *hynix_);
  if (platformInfo_) out.emplace_back(kPlatformInfoGuid, *platformInfo_);

  // The setup bytes the memory initialisation obeys at this power-on.
  auto setupByte = [&vars](size_t off) -> uint8_t {
    // The variable is looked up on each call, so the setup stored at this power-on decides. A
    // missing variable, or an offset past its data, reads as 0.
    const Variable* v = vars.Find(u"SocketMemoryConfig", kSocketMemoryConfigGuid);
    return v && off < v->data.size() ? v->data[off] : 0;
  };
  // micronAlways_ skips the setup check; otherwise any non-zero byte 0x1B6 is enough. The margin
  // HOB, by contrast, needs byte 0xAC to equal exactly 1, so a value of 2 leaves it out.
  if (micron_ && (micronAlways_ || setupByte(0x1B6) != 0)) out.emplace_back(kMicronGuid, *micron_);
  if (margin_ && setupByte(0xAC) == 1) out.emplace_back(kMarginGuid, *margin_);

  auto write = [&vars](const std::u16string& name, const EFI_GUID& guid, const std::vector<uint8_t>& data) {
    const uint32_t attrs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    // An existing variable with other attributes is first set with its own attributes and no data,
    // and only then written with these. The results of both Sets are ignored.
    if (const Variable* old = vars.Find(name, guid); old && old->attributes != attrs)
      (void)vars.Set(name, guid, old->attributes, {});
    (void)vars.Set(name, guid, attrs, data);
  };
  if (stepResult_) write(u"STEP_RESULT", kGlobalVariableGuid, *stepResult_);
  if (spdDataConfig_) write(u"SpdDataConfig", kSpdDataConfigGuid, *spdDataConfig_);
  return out;
}

}  // namespace krosim
