/*
 * Carries a request/reply channel between host firmware and a simulated BMC through areas of a
 * display controller's memory, and keeps five hand-over slots in that memory. The constructor
 * parses a JSON description (files to serve, update info, query values, injected faults, initial
 * slot contents), then registers an OEM trigger handler that calls RunExchange. It also hooks the
 * BMC's state save and restore so the slot area persists. RunExchange reads a header and data from
 * the write area, validates them, sends the command through Carry to a per-command handler,
 * applies any matching faults and writes the reply header and data to the read area. Pushed chunks
 * are assembled into complete files, which WriteOutputs dumps to disk along with any traced
 * frames.
 */
#include "Bmc/BmcChannel.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Bmc/BmcCommands.h"
#include "Machine/DisplayController.h"
#include "Machine/HostFiles.h"
#include "Machine/Json.h"

namespace fs = std::filesystem;

namespace krosim {

namespace channel {

// Each row is offset, size, magic, GUID text and name. The rows sit back to back (0x00+44 = 0x2C,
// 0x2C+28 = 0x48, and so on). Every slot holds a 4-byte CRC, a 4-byte magic, the 16-byte GUID and
// then data from byte 24. That leaves 20, 4, 4, 4 and 8 data bytes.
const std::array<SlotLayout, 5> kSlots = {{
    {0x00, 44, 0x1E2D3C4F, "D8D9E4BA-685F-4088-B5F7-5C779C23C78C", "diagnostic"},
    {0x2C, 28, 0x22221111, "F9B45059-F369-4231-9A6E-D55F471D2A05", "debug_mode"},
    {0x48, 28, 0x76BA1259, "96544300-FE73-4A67-BB50-774EDDC68659", "fast_boot"},
    {0x64, 28, 0xC62A2F61, "77D2DC81-72CF-42B8-AD79-056D4BDABD3E", "kestl_hd_boot"},
    {0x80, 32, 0x211D0432, "C79C4423-2820-4431-A66C-BD9C87560F87", "bmc_reserved"},
}};
// Ties the table to the state's hand-over area size, so resizing any slot must keep the last slot
// ending exactly at that size.
static_assert(0x80 + 32 == BmcState::kHandoverAreaSize, "the last slot ends the hand-over area");

// Returns the GUID as the 16 bytes of its EFI_GUID memory layout, which is the form WriteSlot
// stores at slot byte 8 and ReadSlot compares. kSlots.at throws for a slot outside 0 to 4.
std::array<uint8_t, 16> SlotGuidBytes(int slot) {
  EFI_GUID g{};
  ParseGuidText(kSlots.at(slot).guid, g);
  std::array<uint8_t, 16> out{};
  std::memcpy(out.data(), &g, 16);
  return out;
}

namespace {

#if defined(__x86_64__)
// Long runs (every pushed chunk) fold 64 bytes a step with carry-less
// multiplication: a 16-byte block B = H x^64 + L (H its first eight bytes,
// bit j of each little-endian half standing for x^(63-j)) moved over D bits
// of message is H (x^(D+63) mod P) x + L (x^(D-1) mod P) x, two 64 x 33-bit
// products. The constants are x^N mod P in zlib's reflected form, shifted
// up by 32 bits. zlib finishes the last block and the tail.
constexpr uint32_t kPoly = 0xEDB88320u;

// Multiplies two polynomials mod P in reflected form, where bit 31 stands for x^0. Each set bit of
// a, from x^0 upward, adds the current b. b is then multiplied by x: a right shift, reduced by
// kPoly when the x^31 term falls out.
constexpr uint32_t MulModP(uint32_t a, uint32_t b) {
  uint32_t p = 0;
  for (uint32_t m = 0x80000000u; m != 0; m >>= 1) {
    if (a & m) p ^= b;
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return p;
}

// Computes x^n mod P by square and multiply: r starts at x^0 and sq at x^1, squaring each step.
// For n = 5 (binary 101), bit 0 gives r = x^1, sq becomes x^2 then x^4, and bit 2 gives r = x^5.
// The value goes out as long long to suit _mm_set_epi64x.
constexpr long long FoldConstant(uint32_t n) {
  uint32_t r = 0x80000000u, sq = 0x40000000u;  // x^0, x^1
  for (; n; n >>= 1, sq = MulModP(sq, sq)) {
    if (n & 1) r = MulModP(r, sq);
  }
  return static_cast<long long>(uint64_t(r) << 32);
}

// Immediate 0x00 multiplies the low halves (the block's first eight bytes by the low lane of k).
// Immediate 0x11 multiplies the high halves. The XOR of the two moves the block forward by the
// distance k was built for.
__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i block, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00), _mm_clmulepi64_si128(block, k, 0x11));
}

// The CRC register (zlib's pre-inverted form) after `size` bytes, a
// multiple of 64, from register `reg`.
__attribute__((target("pclmul,sse2"))) uint32_t FoldCrc(uint32_t reg, const uint8_t* p, size_t size) {
  // _mm_set_epi64x puts its first argument in the high lane, so the low lane holds x^(D+63) for H
  // and the high lane x^(D-1) for L. Here D is 512 bits, the 64-byte stride between successive
  // blocks of one lane. by128 moves a block 16 bytes forward for merging the lanes.
  const __m128i by512 = _mm_set_epi64x(FoldConstant(512 - 1), FoldConstant(512 + 63));
  const __m128i by128 = _mm_set_epi64x(FoldConstant(128 - 1), FoldConstant(128 + 63));
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  // Continuing a reflected CRC means XORing the register into the first four message bytes, so the
  // register enters the fold through the first block only.
  __m128i b0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(reg)));
  __m128i b1 = load(p + 16), b2 = load(p + 32), b3 = load(p + 48);
  // Four independent lanes each carry their block 64 bytes forward and add in the next block of
  // that lane. Callers must pass a size of at least 64 that is a multiple of 64.
  for (p += 64, size -= 64; size >= 64; p += 64, size -= 64) {
    b0 = _mm_xor_si128(Fold(b0, by512), load(p));
    b1 = _mm_xor_si128(Fold(b1, by512), load(p + 16));
    b2 = _mm_xor_si128(Fold(b2, by512), load(p + 32));
    b3 = _mm_xor_si128(Fold(b3, by512), load(p + 48));
  }
  // Chains the lanes: b0 moved 16 bytes is added to b1, then that to b2, then to b3. The single
  // block left has the same remainder as the whole run.
  b1 = _mm_xor_si128(b1, Fold(b0, by128));
  b2 = _mm_xor_si128(b2, Fold(b1, by128));
  b3 = _mm_xor_si128(b3, Fold(b2, by128));
  uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), b3);
  // Passing 0xFFFFFFFF makes zlib start from a zero register, since the real register is already
  // mixed into the data. Inverting zlib's result undoes its final inversion and yields the
  // register form again.
  return ~static_cast<uint32_t>(crc32_z(0xFFFFFFFFu, last, sizeof last));
}
#endif

}  // namespace

// With PCLMUL and at least 256 bytes, the largest multiple-of-64 prefix is folded and zlib
// continues over the tail. For 300 bytes, 256 are folded and 44 go to zlib. ~reg turns the
// register back into the CRC value zlib expects as its running crc. The CPU check runs once
// because the flag is static.
uint32_t Crc32(const uint8_t* data, size_t size) {
  // IEEE 802.3 CRC-32, zlib's (and 0 for no bytes).
#if defined(__x86_64__)
  static const bool canFold = __builtin_cpu_supports("pclmul");
  if (size >= 256 && canFold) {
    const size_t folded = size & ~size_t(63);
    const uint32_t reg = FoldCrc(0xFFFFFFFFu, data, folded);
    return static_cast<uint32_t>(crc32_z(~reg, data + folded, size - folded));
  }
#endif
  return static_cast<uint32_t>(crc32_z(0, data, size));
}

}  // namespace channel

using namespace channel;

namespace {

// Every description error is thrown as BmcError prefixed with the JSON-pointer-style path of the
// offending value.
[[noreturn]] void Fail(const std::string& path, const std::string& problem) { throw BmcError(path + ": " + problem); }

// Accepts an unsigned or non-negative integer JSON number, or a string read by stoull with base 0,
// so "16", "0x10" and "020" all give 16. The whole string must be consumed, so "12abc" fails.
// stoull's invalid_argument and out_of_range both derive from logic_error. Floats and negative
// numbers fail, and results above max are rejected.
uint64_t Number(const nlohmann::json& v, const std::string& path, uint64_t max) {
  uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    n = static_cast<uint64_t>(v.get<int64_t>());
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    try {
      size_t used = 0;
      n = std::stoull(s, &used, 0);
      if (used != s.size()) Fail(path, "not a number: \"" + s + "\"");
    } catch (const std::logic_error&) {
      Fail(path, "not a number: \"" + s + "\"");
    }
  } else {
    Fail(path, "expected a number");
  }
  if (n > max) Fail(path, "number above " + std::to_string(max));
  return n;
}

// The text form drops spaces, colons and dashes, then a leading 0x, then parses hex, so "0x01:02
// 03" becomes bytes 01 02 03. The array form takes each element as a number up to 255, with its
// index in the error path.
std::vector<uint8_t> Bytes(const nlohmann::json& v, const std::string& path) {
  std::vector<uint8_t> out;
  if (v.is_string()) {
    std::string t;
    for (char c : v.get<std::string>()) {
      if (c != ' ' && c != ':' && c != '-') t += c;
    }
    if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) t = t.substr(2);
    if (!ParseHexBytes(t, out)) Fail(path, "expected hex bytes");
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) out.push_back(uint8_t(Number(v[i], path + "/" + std::to_string(i), 255)));
  } else {
    Fail(path, "expected hex bytes or an array of byte values");
  }
  return out;
}

// Fails on anything but an object, so callers also use it as a type check. Keys starting with "x-"
// are allowed as annotations, and any other key not listed is an error.
void CheckKeys(const nlohmann::json& j, const std::string& path, std::initializer_list<const char*> known) {
  if (!j.is_object()) Fail(path, "expected an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    if (k.rfind("x-", 0) == 0) continue;
    if (std::none_of(known.begin(), known.end(), [&](const char* n) { return k == n; })) {
      Fail(path, "unknown key \"" + k + "\"");
    }
  }
}

// ReadRegularFile's runtime_error is rethrown as a path-tagged description error;
// kMaxDataFileBytes is passed as its size limit.
std::vector<uint8_t> ReadWholeFile(const fs::path& p, const std::string& path) {
  try {
    std::string bytes = ReadRegularFile(p.string(), kMaxDataFileBytes);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  } catch (const std::runtime_error& e) {
    Fail(path, std::string("cannot read file ") + e.what());
  }
}

// A file given by the description: "path", {"file": "path"} or {"data": bytes}.
// Relative paths: the working directory first, then the source tree.
std::vector<uint8_t> FileSpec(const nlohmann::json& v, const std::string& path) {
  // The condition catches both "file" and "data" given together and neither given. A relative path
  // that does not exist from the working directory is retried under KRO_SOURCE_DIR, and that path
  // is read whether or not it exists.
  std::string file;
  if (v.is_string()) {
    file = v.get<std::string>();
    if (file.empty()) Fail(path, "expected a file path, not an empty text");
  } else if (v.is_object()) {
    CheckKeys(v, path, {"file", "data"});
    if (v.contains("data") == v.contains("file")) Fail(path, "give one of \"file\" and \"data\"");
    if (v.contains("data")) return Bytes(v["data"], path + "/data");
    if (!v["file"].is_string()) Fail(path + "/file", "expected a path");
    file = v["file"].get<std::string>();
    if (file.empty()) Fail(path + "/file", "expected a file path, not an empty text");
  } else {
    Fail(path, "expected a path or {\"file\"|\"data\"}");
  }
  fs::path p(file);
  if (p.is_relative() && !fs::exists(p)) p = fs::path(KRO_SOURCE_DIR) / p;
  return ReadWholeFile(p, path);
}

// memcpy avoids unaligned access and uses native byte order for every 32-bit field of headers,
// parameters and slots.
uint32_t Get32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A NUL-terminated name of at most `size` bytes.
std::string Name(const uint8_t* p, size_t size) {
  // Stops at the first NUL or after size bytes, so a name that fills the whole field has no
  // terminator and is taken whole.
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

// ---------------------------------------------------------------- faults

std::string ChannelFault::Name() const {
  // Gives a short label for the fault, with its value where the kind has one. For example, a
  // ReplyParam at offset 8 with value 5 becomes "reply_param@8=5", with " file=name" added when a
  // file filter is set.
  std::string s;
  switch (kind) {
    case Kind::HeaderCrc: s = "header_crc"; break;
    case Kind::DataCrc: s = "data_crc"; break;
    case Kind::Signature: s = "signature"; break;
    case Kind::Result: s = "result=" + std::to_string(result); break;
    case Kind::TriggerFail: s = "trigger_fail"; break;
    case Kind::NoReply: s = "no_reply"; break;
    case Kind::ReplyCommand: s = "reply_command=" + std::to_string(value); break;
    case Kind::ReplyParam: s = "reply_param@" + std::to_string(offset) + "=" + std::to_string(value); break;
    case Kind::ReplyDataSize: s = "reply_data_size=" + std::to_string(value); break;
    case Kind::DownloadOverrun: s = "download_overrun=" + std::to_string(value); break;
    case Kind::DownloadSize: s = "download_size=" + std::to_string(value); break;
  }
  if (!file.empty()) s += " file=" + file;
  return s;
}

// Each effect key sets the kind and counts toward effects. That counter, not the order of the
// checks, enforces exactly one effect, since later keys would otherwise overwrite the kind.
ChannelFault ChannelFault::FromJson(const nlohmann::json& j, const std::string& path) {
  CheckKeys(j, path, {"command", "header_crc", "data_crc", "signature", "result", "trigger_fail", "no_reply",
                      "reply_command", "reply_param", "reply_data_size", "count", "download_overrun", "download_size", "file"});
  ChannelFault f;
  if (j.contains("command")) f.command = uint16_t(Number(j["command"], path + "/command", 0xFFFF));
  int effects = 0;
  for (const char* k : {"header_crc", "data_crc", "signature", "no_reply"}) {
    if (!j.contains(k)) continue;
    // Flag effects must be the literal true; false or a non-boolean is rejected rather than
    // ignored.
    if (!j[k].is_boolean() || !j[k].get<bool>()) Fail(path + "/" + k, "expected true");
    ++effects;
    const std::string key = k;
    f.kind = key == "header_crc" ? Kind::HeaderCrc
             : key == "data_crc" ? Kind::DataCrc
             : key == "signature" ? Kind::Signature
                                  : Kind::NoReply;
  }
  if (j.contains("reply_command")) {
    ++effects;
    f.kind = Kind::ReplyCommand;
    f.value = uint32_t(Number(j["reply_command"], path + "/reply_command", 0xFFFF));
  }
  if (j.contains("reply_param")) {
    ++effects;
    f.kind = Kind::ReplyParam;
    const auto& rp = j["reply_param"];
    CheckKeys(rp, path + "/reply_param", {"offset", "value"});
    if (!rp.contains("offset") || !rp.contains("value")) Fail(path + "/reply_param", "expected offset and value");
    // The offset limit keeps the 4-byte Put32 in RunExchange inside the reply's parameter block.
    f.offset = uint32_t(Number(rp["offset"], path + "/reply_param/offset", kParamsSize - 4));
    f.value = uint32_t(Number(rp["value"], path + "/reply_param/value", 0xFFFFFFFF));
  }
  if (j.contains("reply_data_size")) {
    ++effects;
    f.kind = Kind::ReplyDataSize;
    f.value = uint32_t(Number(j["reply_data_size"], path + "/reply_data_size", kMaxData));
  }
  if (j.contains("result")) {
    ++effects;
    f.kind = Kind::Result;
    f.result = uint32_t(Number(j["result"], path + "/result", 0xFFFFFFFF));
  }
  if (j.contains("trigger_fail")) {
    ++effects;
    f.kind = Kind::TriggerFail;
    f.remaining = int(Number(j["trigger_fail"], path + "/trigger_fail", 1000000));
    // A count of 0 is refused because FindFault treats a remaining count of 0 as spent.
    if (f.remaining == 0) Fail(path + "/trigger_fail", "expected a count of at least 1");
    if (j.contains("count")) Fail(path + "/count", "trigger_fail gives the count");
  }
  if (j.contains("download_overrun")) {
    ++effects;
    f.kind = Kind::DownloadOverrun;
    f.value = uint32_t(Number(j["download_overrun"], path + "/download_overrun", kMaxData));
    if (f.value == 0) Fail(path + "/download_overrun", "expected at least 1 byte");
  }
  if (j.contains("download_size")) {
    ++effects;
    f.kind = Kind::DownloadSize;
    f.value = uint32_t(Number(j["download_size"], path + "/download_size", 0xFFFFFFFF));
  }
  if (effects != 1) {
    Fail(path, "give exactly one of header_crc, data_crc, signature, result, trigger_fail, no_reply, "
               "reply_command, download_overrun, download_size");
  }
  // Download faults are applied only inside download replies, so they are pinned to kCmdDownload.
  // Naming another command is an error.
  const bool download = f.kind == Kind::DownloadOverrun || f.kind == Kind::DownloadSize;
  if (download) {
    if (f.command && *f.command != kCmdDownload) Fail(path + "/command", "download faults need command 2");
    f.command = kCmdDownload;
  }
  if (j.contains("file")) {
    if (!download) Fail(path + "/file", "only download faults name a file");
    if (!j["file"].is_string() || j["file"].get<std::string>().empty()) Fail(path + "/file", "expected a file name");
    f.file = j["file"].get<std::string>();
  }
  // Overrides the fault's remaining count; each exchange where FindFault picks this fault uses
  // one.
  if (j.contains("count")) {
    f.remaining = int(Number(j["count"], path + "/count", 1000000));
    if (f.remaining == 0) Fail(path + "/count", "expected a count of at least 1");
  }
  return f;
}

// ---------------------------------------------------------------- set-up

BmcChannel::BmcChannel(Bmc& bmc, DisplayController& display, const nlohmann::json& description)
    : bmc_(bmc), display_(display) {
  // A non-object description is treated as empty. A failed exchange answers the trigger with
  // completion code kTriggerFailCc.
  ParseDescription(description.is_object() ? description : nlohmann::json::object());
  bmc_.RegisterOemHandler(ipmi::oem::kFirmware, ipmi::oem::kSubChannelTrigger, 4,
                          [this](const BmcRequest&, BmcReply& r) {
                            if (!RunExchange()) r.cc = kTriggerFailCc;
                          });
  // The slots are the BMC's memory: the state folder keeps them between
  // runs like everything else the BMC remembers.
  seededSlots_ = display_.Bytes(display_.SlotsOffset(), BmcState::kHandoverAreaSize);
  // Uses the slots saved in state when there are any. Otherwise it uses the snapshot taken just
  // after ParseDescription, so a state without slots gets the description's slots back.
  auto restore = [this](const BmcState& s) {
    const std::vector<uint8_t>& area = s.handoverSlots.empty() ? seededSlots_ : s.handoverSlots;
    display_.Write(display_.SlotsOffset(), area.data(), area.size());
  };
  // The save hook copies the whole hand-over area into the state; the restore hook writes it back
  // into display memory.
  bmc_.SetStateHooks({[this](BmcState& s) {
                        s.handoverSlots = display_.Bytes(display_.SlotsOffset(), BmcState::kHandoverAreaSize);
                      },
                      restore});
  // Slots already kept in the state folder win over those the description just wrote.
  if (!bmc_.State().handoverSlots.empty()) restore(bmc_.State());
}

// The hooks capture this, so they are cleared before the object goes away.
BmcChannel::~BmcChannel() {
  bmc_.SetStateHooks({});
  // Back to the plain "done" answer: the handler must not outlive us.
  bmc_.RegisterOemHandler(ipmi::oem::kFirmware, ipmi::oem::kSubChannelTrigger, 4,
                          [](const BmcRequest&, BmcReply&) {});
}

// Both "logos" and "transfer_channel/files" fill the same download table, so a repeated name keeps
// the last file parsed. Only "logos" skips "x-" keys among the file names.
void BmcChannel::ParseDescription(const nlohmann::json& d) {
  if (d.contains("logos") && !d["logos"].is_null()) {
    const auto& logos = d["logos"];
    if (!logos.is_object()) Fail("/logos", "expected an object of file name: file");
    for (auto it = logos.begin(); it != logos.end(); ++it) {
      if (it.key().rfind("x-", 0) == 0) continue;
      const std::string p = "/logos/" + JsonPointerEscape(it.key());
      if (it.key().empty() || it.key().size() > 127) Fail(p, "a file name has 1 to 127 characters");
      downloads_[it.key()] = FileSpec(it.value(), p);
    }
  }
  // Faults are kept in description order, and FindFault takes the first match, so earlier faults
  // shadow later ones of the same kind.
  if (d.contains("transfer_channel") && !d["transfer_channel"].is_null()) {
    const auto& t = d["transfer_channel"];
    const std::string p = "/transfer_channel";
    CheckKeys(t, p, {"files", "update_info", "query_values", "faults"});
    if (t.contains("files")) {
      if (!t["files"].is_object()) Fail(p + "/files", "expected an object of file name: file");
      for (auto it = t["files"].begin(); it != t["files"].end(); ++it) {
        const std::string fp = p + "/files/" + JsonPointerEscape(it.key());
        if (it.key().empty() || it.key().size() > 127) Fail(fp, "a file name has 1 to 127 characters");
        downloads_[it.key()] = FileSpec(it.value(), fp);
      }
    }
    if (t.contains("update_info")) {
      const auto& u = t["update_info"];
      CheckKeys(u, p + "/update_info", {"requested", "present", "text"});
      BmcUpdateInfo update;
      if (u.contains("requested")) update.requested = uint32_t(Number(u["requested"], p + "/update_info/requested", 0xFFFFFFFF));
      if (u.contains("present")) update.present = uint32_t(Number(u["present"], p + "/update_info/present", 0xFFFFFFFF));
      if (u.contains("text")) {
        if (!u["text"].is_string()) Fail(p + "/update_info/text", "expected a string");
        update.text = u["text"].get<std::string>();
        // The text may fill the parameter block after the two words; a
        // shorter one is NUL-terminated.
        if (update.text.size() > kParamsSize - 8) Fail(p + "/update_info/text", "longer than 216 characters");
      }
      // The parsed values become the BMC's starting update info, which Carry reports from the BMC
      // state.
      bmc_.SetInitialUpdate(update);
    }
    if (t.contains("query_values")) {
      if (!t["query_values"].is_object()) Fail(p + "/query_values", "expected an object of file name: value");
      for (auto it = t["query_values"].begin(); it != t["query_values"].end(); ++it) {
        const auto& v = it.value();
        if (!v.is_number_integer()) Fail(p + "/query_values/" + JsonPointerEscape(it.key()), "expected an integer");
        // Integer values are cut to int32_t without a range check.
        queryValues_[it.key()] = int32_t(v.get<int64_t>());
      }
    }
    if (t.contains("faults")) {
      if (!t["faults"].is_array()) Fail(p + "/faults", "expected an array");
      for (size_t i = 0; i < t["faults"].size(); ++i) {
        faults_.push_back(ChannelFault::FromJson(t["faults"][i], p + "/faults/" + std::to_string(i)));
      }
    }
  }
  if (d.contains("handover") && !d["handover"].is_null()) {
    const auto& h = d["handover"];
    const std::string p = "/handover";
    CheckKeys(h, p, {"diagnostic", "debug_mode", "fast_boot", "kestl_hd_boot", "bmc_reserved", "raw"});
    for (int i = 0; i < 5; ++i) {
      const char* key = kSlots[i].name;
      if (!h.contains(key) || h[key].is_null()) continue;
      const auto& v = h[key];
      // The data room is slot size minus the 24-byte header: 20, 4, 4, 4 and 8 bytes.
      const size_t room = kSlots[i].size - 24;
      std::vector<uint8_t> data;
      // A number, or a "0x" text for a 4-byte slot, is stored as a little-endian word.
      // "0x12345678" on fast_boot becomes bytes 78 56 34 12. The same text on diagnostic goes
      // through Bytes and stays 12 34 56 78.
      if (v.is_number() || (v.is_string() && v.get<std::string>().rfind("0x", 0) == 0 && room == 4)) {
        uint32_t w = uint32_t(Number(v, p + "/" + key, 0xFFFFFFFF));
        data = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
      } else {
        data = Bytes(v, p + "/" + key);
      }
      if (data.size() > room) Fail(p + "/" + key, "more than " + std::to_string(room) + " data bytes");
      WriteSlot(i, data);
    }
    // Raw entries are written verbatim with no CRC, magic or GUID added. They come after the named
    // slots, so they override them, and they may hold deliberately invalid slots.
    if (h.contains("raw")) {
      if (!h["raw"].is_array()) Fail(p + "/raw", "expected an array");
      for (size_t k = 0; k < h["raw"].size(); ++k) {
        const auto& r = h["raw"][k];
        const std::string rp = p + "/raw/" + std::to_string(k);
        CheckKeys(r, rp, {"slot", "bytes"});
        if (!r.contains("slot") || !r.contains("bytes")) Fail(rp, "needs \"slot\" and \"bytes\"");
        int slot = int(Number(r["slot"], rp + "/slot", 4));
        std::vector<uint8_t> bytes = Bytes(r["bytes"], rp + "/bytes");
        if (bytes.size() != kSlots[slot].size) Fail(rp + "/bytes", "expected " + std::to_string(kSlots[slot].size) + " bytes");
        display_.Write(display_.SlotsOffset() + kSlots[slot].offset, bytes.data(), bytes.size());
      }
    }
  }
}

// ---------------------------------------------------------------- exchange

ChannelFault* BmcChannel::FindFault(uint16_t command, ChannelFault::Kind kind, const std::string& file) {
  // Returns the first fault matching the kind, the command if one is set and the file if one is
  // set, and not spent. Only positive counts are decremented, so a negative count never runs out.
  // Every call that returns a fault uses one count, so a fault is only consumed on exchanges where
  // its check is reached.
  for (ChannelFault& f : faults_) {
    if (f.kind != kind || f.remaining == 0) continue;
    if (f.command && *f.command != command) continue;
    if (!f.file.empty() && f.file != file) continue;
    if (f.remaining > 0) --f.remaining;
    return &f;
  }
  return nullptr;
}

// The header holds a CRC at 0, the signature at 4, the command at 8 to 9, the result at 0x0C and
// flags at 0x10, where bit 0 means the data CRC is checked. It also holds the data length at 0x14,
// the data CRC at 0x18 and parameters at kParamsOffset. The length is clamped only for reading; a
// length above kMaxData is still answered with kResultBadParams below.
bool BmcChannel::RunExchange() {
  const uint64_t wr = display_.WriteAreaOffset();
  const uint64_t rd = display_.ReadAreaOffset();
  std::array<uint8_t, kHeaderSize> head{};
  display_.Read(wr, head.data(), head.size());
  const uint16_t command = uint16_t(head[8] | head[9] << 8);
  const uint32_t length = Get32(&head[0x14]);
  const uint32_t dataLen = std::min<uint32_t>(length, kMaxData);

  ChannelFrame frame;
  // The sequence number counts every trigger, including those ended by trigger_fail or no_reply
  // faults.
  frame.seq = ++seq_;
  frame.boot = bmc_.Boot();
  frame.command = command;
  // Request data longer than display memory leaves it is an exception, not a reply.
  if (wr + kHeaderSize > display_.Size() || dataLen > display_.Size() - (wr + kHeaderSize)) {
    throw std::out_of_range("frame buffer read out of range");
  }
  const Data data{display_.Data() + wr + kHeaderSize, dataLen};
  if (trace_) {
    frame.request.assign(head.begin(), head.end());
    frame.request.insert(frame.request.end(), data.bytes, data.bytes + data.size);
  }

  // trigger_fail writes nothing and makes the trigger handler report kTriggerFailCc. no_reply
  // reports success but leaves the read area as it was.
  if (FindFault(command, ChannelFault::Kind::TriggerFail)) {
    if (trace_) frames_.push_back(std::move(frame));
    return false;
  }
  if (FindFault(command, ChannelFault::Kind::NoReply)) {
    if (trace_) frames_.push_back(std::move(frame));
    return true;
  }

  Reply reply;
  // Checks run in order: header CRC, signature, length, data CRC, then an injected result. Only
  // the first failure is reported, and only a request that passes all of them reaches Carry.
  if (Get32(&head[0]) != Crc32(&head[4], kHeaderSize - 4)) {
    reply.result = kResultBadHeaderCrc;
  } else if (Get32(&head[4]) != kSignature) {
    reply.result = kResultBadSignature;
  } else if (length > kMaxData) {
    reply.result = kResultBadParams;
  } else if ((Get32(&head[0x10]) & 1) && Get32(&head[0x18]) != Crc32(data.bytes, data.size)) {
    reply.result = kResultBadDataCrc;
  } else if (const ChannelFault* f = FindFault(command, ChannelFault::Kind::Result)) {
    reply.result = f->result;
  } else {
    Carry(command, &head[kParamsOffset], data, reply);
    if (command == kCmdDownload) ApplyDownloadFaults(&head[kParamsOffset], reply);
  }

  // Reply faults apply after Carry and also to error replies: a parameter word is overwritten, or
  // data is cut to the given size if longer.
  if (const ChannelFault* f = FindFault(command, ChannelFault::Kind::ReplyParam)) Put32(&reply.params[f->offset], f->value);
  if (const ChannelFault* f = FindFault(command, ChannelFault::Kind::ReplyDataSize)) {
    if (reply.data.size() > f->value) reply.data.resize(f->value);
  }
  if (reply.data.size() > kMaxData) reply.data.resize(kMaxData);
  std::array<uint8_t, kHeaderSize> out{};
  Put32(&out[4], kSignature);
  out[8] = uint8_t(command);
  out[9] = uint8_t(command >> 8);
  out[0x0A] = 1;
  Put32(&out[0x0C], reply.result);
  // Replies always set flag bit 0, so the data CRC at 0x18 is always valid unless a data_crc fault
  // corrupts it.
  Put32(&out[0x10], 1);
  Put32(&out[0x14], uint32_t(reply.data.size()));
  Put32(&out[0x18], Crc32(reply.data.data(), reply.data.size()));
  std::memcpy(&out[kParamsOffset], reply.params.data(), kParamsSize);
  if (FindFault(command, ChannelFault::Kind::Signature)) Put32(&out[4], kSignature ^ 0x20000000u);  // "vgaD"
  if (const ChannelFault* f = FindFault(command, ChannelFault::Kind::ReplyCommand)) {
    out[8] = uint8_t(f->value);
    out[9] = uint8_t(f->value >> 8);
  }
  // The data CRC is corrupted before the header CRC is computed, so only the data check fails. The
  // header CRC is computed last to cover every other fault, and the header_crc fault then inverts
  // it.
  if (FindFault(command, ChannelFault::Kind::DataCrc)) Put32(&out[0x18], Get32(&out[0x18]) ^ 0xA5A5A5A5u);
  Put32(&out[0], Crc32(&out[4], kHeaderSize - 4));
  if (FindFault(command, ChannelFault::Kind::HeaderCrc)) Put32(&out[0], Get32(&out[0]) ^ 0xFFFFFFFFu);

  // The header and data go to the read area with no size check of their own, beyond the kMaxData
  // clamp above.
  display_.Write(rd, out.data(), out.size());
  display_.Write(rd + kHeaderSize, reply.data.data(), reply.data.size());
  if (trace_) {
    frame.reply.assign(out.begin(), out.end());
    frame.reply.insert(frame.reply.end(), reply.data.begin(), reply.data.end());
    frames_.push_back(std::move(frame));
  }
  return true;
}

// Update info puts requested at parameter offset 0, present at 4, and the text from 8, cut to the
// block's end. Unknown commands answer kResultBadCommand.
void BmcChannel::Carry(uint16_t command, const uint8_t* params, Data data, Reply& reply) {
  switch (command) {
    case kCmdUpdateInfo: {
      ++updateQueries_;
      const BmcUpdateInfo& update = bmc_.State().update;
      Put32(&reply.params[0], update.requested);
      Put32(&reply.params[4], update.present);
      std::memcpy(&reply.params[8], update.text.data(), std::min<size_t>(update.text.size(), kParamsSize - 8));
      break;
    }
    case kCmdDownload: DoDownload(params, reply); break;
    case kCmdPush: DoPush(params, data, reply); break;
    case kCmdQuery: DoQuery(params, reply); break;
    case kCmdBatch: DoBatch(params, data, reply); break;
    case kCmdDimmInventory: DoDimm(params, data, reply); break;
    default: reply.result = kResultBadCommand; break;
  }
}

// Files from the description take precedence over pushed files of the same name, and a pushed file
// can be downloaded or queried back.
const std::vector<uint8_t>* BmcChannel::FindDownload(const std::string& name) const {
  if (auto it = downloads_.find(name); it != downloads_.end()) return &it->second;
  if (auto it = files_.find(name); it != files_.end()) return &it->second.data;
  return nullptr;
}

// Parameters: name in 128 bytes, offset at 0x80, maximum length at 0x84. An offset equal to the
// size is allowed and returns an empty last chunk. A zero maximum is only allowed there. A
// 1000-byte file read from 800 with maximum 512 gives 200 bytes and kResultLastChunk; from 0 it
// gives 512 bytes and kResultOk.
void BmcChannel::DoDownload(const uint8_t* params, Reply& reply) {
  const std::string name = Name(params, 128);
  const uint32_t offset = Get32(params + 0x80);
  const uint32_t maxLength = std::min(Get32(params + 0x84), kMaxData);
  const std::vector<uint8_t>* file = name.empty() ? nullptr : FindDownload(name);
  if (file == nullptr) {
    reply.result = kResultNoFile;
    return;
  }
  const uint64_t size = file->size();
  if (offset > size || (maxLength == 0 && offset < size)) {
    reply.result = kResultBadParams;
    return;
  }
  const uint32_t n = uint32_t(std::min<uint64_t>(maxLength, size - offset));
  Put32(&reply.params[0], uint32_t(size));
  reply.data.assign(file->begin() + offset, file->begin() + offset + n);
  reply.result = offset + n >= size ? kResultLastChunk : kResultOk;
}

// Parameters: name in 128 bytes, then type, total, offset, chunk size and split flag at 0x80 to
// 0x90. The 64-bit sum stops offset plus chunk from wrapping past total.
void BmcChannel::DoPush(const uint8_t* params, Data data, Reply& reply) {
  const std::string name = Name(params, 128);
  const uint32_t type = Get32(params + 0x80);
  const uint32_t total = Get32(params + 0x84);
  const uint32_t offset = Get32(params + 0x88);
  const uint32_t chunk = Get32(params + 0x8C);
  const bool split = Get32(params + 0x90) != 0;
  if (name.empty() || chunk != data.size || uint64_t(offset) + chunk > total) {
    reply.result = kResultBadParams;
    return;
  }
  auto it = pending_.find(name);
  // A chunk that disagrees with the pending transfer's total or type restarts it only at offset 0;
  // a disagreement mid-file is rejected.
  if (it != pending_.end() && (it->second.total != total || it->second.type != type)) {
    if (offset != 0) {
      reply.result = kResultBadParams;
      return;
    }
    pending_.erase(it);
    it = pending_.end();
  }
  if (it == pending_.end()) {
    Pending p;
    p.type = type;
    p.total = total;
    // A buffer freed by an earlier file replacement is reused when its capacity is enough.
    if (spare_.capacity() >= total) p.data = std::move(spare_);
    p.data.clear();
    p.data.reserve(total);
    it = pending_.emplace(name, std::move(p)).first;
  }
  Pending& p = it->second;
  // The buffer holds the file up to the furthest byte received; a gap
  // before a chunk is zeros until its own chunk fills it (the file is
  // complete only when every byte came).
  const size_t have = p.data.size();
  // Example: with 100 bytes held, a 50-byte chunk at 150 resizes to 150 with zeros, copies none
  // (overlap 0) and appends 50, giving 200. A later chunk at 100 then overwrites the zeros in
  // place. A 40-byte chunk at 180 copies 20 and appends 20.
  if (offset > have) p.data.resize(offset);
  const size_t overlap = std::min<size_t>(chunk, std::max<size_t>(have, offset) - offset);
  std::copy(data.bytes, data.bytes + overlap, p.data.begin() + offset);
  p.data.insert(p.data.end(), data.bytes + overlap, data.bytes + chunk);
  p.chunks++;
  p.split = p.split || split;
  // Merge [offset, offset + chunk) into the received ranges.
  uint32_t start = offset, end = offset + chunk;
  auto r = p.ranges.upper_bound(start);
  if (r != p.ranges.begin() && std::prev(r)->second >= start) --r;
  while (r != p.ranges.end() && r->first <= end) {
    start = std::min(start, r->first);
    end = std::max(end, r->second);
    r = p.ranges.erase(r);
  }
  if (end > start) p.ranges[start] = end;
  const bool complete = total == 0 || (p.ranges.size() == 1 && p.ranges.begin()->first == 0 &&
                                       p.ranges.begin()->second == total);
  // Completion moves the assembled data into files_ and hands the replaced file's buffer to
  // spare_. It logs the name with the boot and drops the pending entry.
  if (complete) {
    ChannelFile f;
    f.name = name;
    f.type = type;
    f.data = std::move(p.data);
    f.boot = bmc_.Boot();
    f.chunks = p.chunks;
    f.split = p.split;
    if (auto old = files_.find(name); old != files_.end()) spare_ = std::move(old->second.data);
    files_[name] = std::move(f);
    pushLog_.emplace_back(name, bmc_.Boot());
    pending_.erase(it);
  }
}

// A name matches if it is a download or pushed file or has a query value. Parameter 0 is 1 or 0,
// and parameter 4 is the query value if one exists, otherwise the file size capped at 0x7FFFFFFF.
void BmcChannel::DoQuery(const uint8_t* params, Reply& reply) {
  const std::string name = Name(params, 200);
  const std::vector<uint8_t>* file = name.empty() ? nullptr : FindDownload(name);
  auto q = queryValues_.find(name);
  const bool found = file != nullptr || (q != queryValues_.end() && !name.empty());
  Put32(&reply.params[0], found ? 1 : 0);
  if (found) {
    int32_t value = q != queryValues_.end() ? q->second : int32_t(std::min<size_t>(file->size(), 0x7FFFFFFF));
    Put32(&reply.params[4], uint32_t(value));
  }
}

// Parameters give the request size, count, netfn and command. The data holds count requests of
// that size, each dispatched to the BMC in order, with data dropped on a nonzero completion code.
void BmcChannel::DoBatch(const uint8_t* params, Data data, Reply& reply) {
  const uint32_t size = Get32(params + 0);
  const uint32_t count = Get32(params + 4);
  const uint8_t netfn = params[8];
  const uint8_t cmd = params[9];
  if (uint64_t(size) * count != data.size || (count > 0 && size == 0)) {
    reply.result = kResultBadParams;
    return;
  }
  std::vector<BmcReply> replies;
  size_t longest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> request(data.bytes + size_t(i) * size, data.bytes + size_t(i + 1) * size);
    BmcReply r = bmc_.Dispatch(netfn, 0, cmd, request);
    if (r.cc != 0) r.data.clear();
    longest = std::max(longest, r.data.size());
    batchRecords_.push_back({bmc_.Boot(), netfn, cmd, request, r.cc, r.data});
    replies.push_back(std::move(r));
  }
  // Each record is the completion code followed by zero-padded data, one byte longer than the
  // longest reply. Two replies, one with code 00 and 3 bytes and one with C1 and none, give a
  // stride of 4 and 8 bytes: 00 d d d C1 00 00 00.
  const uint32_t stride = uint32_t(1 + longest);
  Put32(&reply.params[0], count);
  Put32(&reply.params[4], stride);
  reply.data.assign(size_t(count) * stride, 0);
  for (uint32_t i = 0; i < count; ++i) {
    reply.data[size_t(i) * stride] = replies[i].cc;
    std::copy(replies[i].data.begin(), replies[i].data.end(), reply.data.begin() + size_t(i) * stride + 1);
  }
}

// The data must be exactly count 512-byte records. They are kept for the current boot and replace
// the boot's "inventory.dimm" report.
void BmcChannel::DoDimm(const uint8_t* params, Data data, Reply& reply) {
  const uint32_t count = Get32(params);
  if (uint64_t(count) * 512 != data.size) {
    reply.result = kResultBadParams;
    return;
  }
  std::vector<uint8_t> records(data.bytes, data.bytes + data.size);
  dimmBlocks_.push_back({bmc_.Boot(), count, records});
  bmc_.ReplaceReportForBoot("inventory.dimm", records);
}

// A BMC that answers a download with more than the file holds: the reply
// that ends the file runs past it, or the announced size is not the file's.
void BmcChannel::ApplyDownloadFaults(const uint8_t* params, Reply& reply) {
  // Only successful replies are altered. The overrun pads the last chunk with value bytes of 0xEE,
  // and the size fault replaces the size announced in parameter 0. Both filter on the requested
  // name.
  if (reply.result != kResultOk && reply.result != kResultLastChunk) return;
  const std::string name = Name(params, 128);
  if (reply.result == kResultLastChunk) {
    if (const ChannelFault* f = FindFault(kCmdDownload, ChannelFault::Kind::DownloadOverrun, name)) {
      reply.data.insert(reply.data.end(), f->value, 0xEE);
    }
  }
  if (const ChannelFault* f = FindFault(kCmdDownload, ChannelFault::Kind::DownloadSize, name)) {
    Put32(&reply.params[0], f->value);
  }
}

// Only completed pushes are found here; description files and pending transfers are not.
const ChannelFile* BmcChannel::File(const std::string& name) const {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- slots

std::vector<uint8_t> BmcChannel::RawSlot(int slot) const {
  const SlotLayout& s = kSlots.at(slot);
  return display_.Bytes(display_.SlotsOffset() + s.offset, s.size);
}

// A slot counts only if magic, GUID and the CRC over bytes 4 to the end all match. The whole data
// room is returned, trailing zeros included: 20 bytes for diagnostic.
std::optional<std::vector<uint8_t>> BmcChannel::ReadSlot(int slot) const {
  const SlotLayout& s = kSlots.at(slot);
  std::vector<uint8_t> raw = RawSlot(slot);
  const auto guid = SlotGuidBytes(slot);
  if (Get32(&raw[4]) != s.magic || !std::equal(guid.begin(), guid.end(), raw.begin() + 8)) return std::nullopt;
  if (Get32(&raw[0]) != Crc32(&raw[4], s.size - 4)) return std::nullopt;
  return std::vector<uint8_t>(raw.begin() + 24, raw.end());
}

// Gives the first four data bytes of a valid slot as a word.
std::optional<uint32_t> BmcChannel::SlotWord(int slot) const {
  auto d = ReadSlot(slot);
  if (!d || d->size() < 4) return std::nullopt;
  return Get32(d->data());
}

// Data longer than the room is cut and shorter data is zero-filled. The CRC covers everything
// after its own field.
void BmcChannel::WriteSlot(int slot, const std::vector<uint8_t>& data) {
  const SlotLayout& s = kSlots.at(slot);
  std::vector<uint8_t> raw(s.size, 0);
  Put32(&raw[4], s.magic);
  const auto guid = SlotGuidBytes(slot);
  std::copy(guid.begin(), guid.end(), raw.begin() + 8);
  std::copy_n(data.begin(), std::min<size_t>(data.size(), s.size - 24), raw.begin() + 24);
  Put32(&raw[0], Crc32(&raw[4], s.size - 4));
  display_.Write(display_.SlotsOffset() + s.offset, raw.data(), raw.size());
}

void BmcChannel::WriteSlotWord(int slot, uint32_t word) {
  WriteSlot(slot, {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)});
}

// An all-zero slot fails the magic check, since every magic in the table is nonzero, so ReadSlot
// reports it as absent.
void BmcChannel::ClearSlot(int slot) {
  const SlotLayout& s = kSlots.at(slot);
  display_.Fill(display_.SlotsOffset() + s.offset, 0, s.size);
}

// Invalid slots become null, 4-byte slots become an "0x%08X" word and longer ones a lower-case hex
// string of all data bytes (40 characters for diagnostic).
nlohmann::json BmcChannel::SlotsJson() const {
  nlohmann::json j = nlohmann::json::object();
  for (int i = 0; i < 5; ++i) {
    auto d = ReadSlot(i);
    if (!d) {
      j[kSlots[i].name] = nullptr;
    } else if (d->size() == 4) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%08X", Get32(d->data()));
      j[kSlots[i].name] = buf;
    } else {
      std::string hex;
      for (uint8_t b : *d) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
      }
      j[kSlots[i].name] = hex;
    }
  }
  return j;
}

// ---------------------------------------------------------------- outputs

std::string BmcChannel::SafeFileName(const std::string& name) {
  // Path separators and control characters become '_', and an empty name, "." or ".." gets a
  // leading '_'. For example, "a/b" becomes "a_b" and ".." becomes "_..".
  std::string s;
  for (char c : name) s += (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  if (s.empty() || s == "." || s == "..") s = "_" + s;
  return s;
}

// Completed files are always written. Frames are written only when tracing, named by a four-digit
// sequence and the decimal command: seq 7, command 3 gives "0007-3-req.bin". Frames ended by
// trigger_fail or no_reply have no reply file.
void BmcChannel::WriteOutputs(const std::string& dir) const {
  auto write = [](const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
  };
  const fs::path files = fs::path(dir) / "files";
  fs::create_directories(files);
  for (const auto& [name, f] : files_) write(files / SafeFileName(name), f.data);
  if (!trace_) return;
  const fs::path frames = fs::path(dir) / "frames";
  fs::create_directories(frames);
  for (const ChannelFrame& f : frames_) {
    char stem[64];
    std::snprintf(stem, sizeof stem, "%04llu-%u", static_cast<unsigned long long>(f.seq), f.command);
    write(frames / (std::string(stem) + "-req.bin"), f.request);
    if (!f.reply.empty()) write(frames / (std::string(stem) + "-rep.bin"), f.reply);
  }
}

}  // namespace krosim
