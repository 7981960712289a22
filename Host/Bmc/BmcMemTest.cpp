// NetFn 0x36 command 0x02: the memory-test flags word and report segments.
// These requests carry their own 7-byte prefix (20 14 00 00 C8 00, then
// the operation) instead of the IANA number, and their replies carry no
// IANA echo.
#include <cstdio>
#include <cstring>
#include <map>

#include "Bmc/Bmc.h"

namespace krosim {

using namespace ipmi;

namespace {

// Every memtest request must begin with these six bytes. Byte 6 then picks the operation, so a
// valid request has at least 7 bytes.
constexpr uint8_t kPrefix[6] = {0x20, 0x14, 0x00, 0x00, 0xC8, 0x00};

// Reads four bytes as a little-endian word: 01 02 03 04 gives 0x04030201. The caller must have
// four readable bytes at p.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A segment: "SSTM", 0x0201, 0, sequence, length (16 + n), checksum, data.
// The 32-bit little-endian word sum of the segment (a short tail padded
// with zeros) is 0 when the checksum is right.
bool SegmentValid(const std::vector<uint8_t>& seg) {
  // The 16-byte minimum covers the magic and the length field at bytes 10–11, which the next line
  // reads.
  if (seg.size() < 16 || std::memcmp(seg.data(), "SSTM", 4) != 0) return false;
  // The little-endian length must equal the whole segment, header included. For 20 data bytes it
  // must read 0x24 0x00 (36).
  if (size_t(seg[10] | seg[11] << 8) != seg.size()) return false;
  uint32_t sum = 0;
  // Unsigned addition wraps modulo 2^32, so the stored checksum word is whatever makes the total
  // 0. A 2-byte tail AB CD adds 0x0000CDAB.
  for (size_t i = 0; i < seg.size(); i += 4) {
    uint8_t word[4] = {0, 0, 0, 0};
    std::memcpy(word, seg.data() + i, std::min<size_t>(4, seg.size() - i));
    sum += Le32(word);
  }
  return sum == 0;
}

// Computes the same zero-padded word sum over any byte range. It is used on the joined report and
// on ECC item data.
uint32_t WordSum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i += 4) {
    uint8_t word[4] = {0, 0, 0, 0};
    std::memcpy(word, p + i, std::min<size_t>(4, n - i));
    sum += Le32(word);
  }
  return sum;
}

// Turns each byte into two lower-case hex digits. The buffer holds those two digits plus the
// terminating NUL.
std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// Decodes one item's data; problems go to `problems`.
nlohmann::ordered_json DecodeItem(uint8_t type, const uint8_t* d, size_t n, std::vector<std::string>& problems) {
  // Type, length and hex data are always filled in first, so a malformed item still shows its raw
  // bytes next to the problem it raised.
  nlohmann::ordered_json item;
  item["type"] = type;
  // Adds back the 5-byte item header (type byte and 32-bit length) that DecodeReport removed, so 7
  // data bytes show as length 12.
  item["length"] = n + 5;
  item["data"] = Hex(d, n);
  if (type == 0) {
    item["name"] = "margin_result";
    if (n != 7) {
      problems.push_back("margin result item of " + std::to_string(n) + " data bytes (7 expected)");
      return item;
    }
    // Layout: a 32-bit header, a status byte, then a 16-bit little-endian count at bytes 5–6.
    item["header"] = Le32(d);
    item["status"] = d[4];
    item["count"] = d[5] | d[6] << 8;
  } else if (type == 1) {
    item["name"] = "ecc_check";
    if (n < 16) {
      problems.push_back("ECC item shorter than its 16-byte header");
      return item;
    }
    // The ECC layout is a header word, block length, controller count, then 6 bytes per controller
    // starting at byte 16.
    const uint32_t blockLength = Le32(d + 4), m = Le32(d + 8);
    item["header"] = Le32(d);
    item["block_length"] = blockLength;
    item["controllers_count"] = m;
    item["checksum_ok"] = WordSum(d, n) == 0;
    if (WordSum(d, n) != 0) problems.push_back("ECC block checksum");
    // Both the block length and the count must match n. For example, 2 controllers need 16 + 12 =
    // 28 bytes. The 64-bit product stops a huge count from wrapping into a match, and returning
    // early keeps the loop inside d.
    if (blockLength != n || uint64_t(m) * 6 + 16 != n) {
      problems.push_back("ECC block length " + std::to_string(blockLength) + " for " + std::to_string(m) +
                         " controllers in " + std::to_string(n) + " bytes");
      return item;
    }
    nlohmann::ordered_json controllers = nlohmann::ordered_json::array();
    for (uint32_t i = 0; i < m; ++i) {
      const uint8_t* e = d + 16 + 6 * i;
      controllers.push_back({{"segment", e[0]}, {"bus", e[1]}, {"device", e[2]}, {"present", e[3]},
                             {"ecc_enabled", e[4]}, {"error_bits", e[5]}});
    }
    item["controllers"] = controllers;
  } else {
    // Unknown types keep only their raw hex and add no problem.
    item["name"] = "unknown";
  }
  return item;
}

// One boot's report from its accepted segments, in arrival order.
nlohmann::ordered_json DecodeReport(int boot, const std::vector<std::vector<uint8_t>>& segments) {
  std::vector<std::string> problems;
  std::vector<uint8_t> report;
  for (size_t i = 0; i < segments.size(); ++i) {
    const auto& seg = segments[i];
    // Reads the sequence number from bytes 8–9. Segments are joined in arrival order even when
    // this number differs, so a misplaced segment is reported and still used.
    const unsigned sequence = seg[8] | seg[9] << 8;
    if (sequence != i) problems.push_back("segment " + std::to_string(i) + " carries sequence " + std::to_string(sequence));
    report.insert(report.end(), seg.begin() + 16, seg.end());
  }
  nlohmann::ordered_json j;
  j["boot"] = boot;
  j["segments"] = segments.size();
  j["hex"] = Hex(report.data(), report.size());
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  // Header layout: version word at 0, length word at 8 and item count at byte 12. Bytes 4–7 are
  // not read.
  if (report.size() < 13) {
    problems.push_back("report shorter than its 13-byte header");
  } else {
    const uint32_t version = Le32(report.data()), length = Le32(report.data() + 8);
    const unsigned count = report[12];
    j["header"] = version;
    j["length"] = length;
    j["items_count"] = count;
    // A wrong header value or length is only recorded as a problem, and item decoding still goes
    // on.
    if (version != 0x00010000) problems.push_back("report header value");
    if (length != report.size()) {
      problems.push_back("report length " + std::to_string(length) + " for " + std::to_string(report.size()) + " bytes");
    }
    if (WordSum(report.data(), report.size()) != 0) problems.push_back("report checksum");
    // Each item is a type byte, a 32-bit length that counts these 5 header bytes, then its data.
    size_t at = 13;
    for (unsigned i = 0; i < count; ++i) {
      // `at` never passes report.size(), because every step is bounded by the check below, so this
      // subtraction cannot wrap.
      if (report.size() - at < 5) {
        problems.push_back("item " + std::to_string(i) + " runs past the report");
        break;
      }
      const uint32_t itemLength = Le32(report.data() + at + 1);
      // A length under 5 could not move past the item's own header. For example, with 30 bytes
      // left, a length of 40 stops decoding here.
      if (itemLength < 5 || itemLength > report.size() - at) {
        problems.push_back("item " + std::to_string(i) + " length " + std::to_string(itemLength));
        break;
      }
      items.push_back(DecodeItem(report[at], report.data() + at + 5, itemLength - 5, problems));
      at += itemLength;
    }
    // Leftover bytes are reported only when nothing else went wrong, so an early break does not
    // also produce this message.
    if (problems.empty() && at != report.size()) problems.push_back("bytes after the last item");
  }
  j["valid"] = problems.empty();
  j["problems"] = problems;
  j["items"] = items;
  return j;
}

}  // namespace

// Goes through the records in order and uses only memtest exchanges that have the prefix,
// completion code 0, no transport failure and no fault. The handler rejects invalid segments with
// a nonzero code, so every collected segment has passed SegmentValid.
nlohmann::ordered_json Bmc::MemTestJson() const {
  nlohmann::ordered_json writes = nlohmann::ordered_json::array();
  std::map<int, std::vector<std::vector<uint8_t>>> segments;
  for (const IpmiRecord& r : records_) {
    if (r.netfn != netfn::kOem || r.cmd != oem::kMemTest || r.request.size() < 7 || r.cc != 0 ||
        r.transportFailure || !r.fault.empty() || std::memcmp(r.request.data(), kPrefix, sizeof kPrefix) != 0) {
      continue;
    }
    // A flags write counts only at exactly 11 bytes (7 plus a 32-bit word), which matches the
    // handler's check. The value is printed as eight upper-case hex digits.
    if (r.request[6] == oem::kMemTestSetFlags && r.request.size() == 11) {
      char flags[16];
      std::snprintf(flags, sizeof flags, "0x%08X", Le32(&r.request[7]));
      writes.push_back({{"boot", r.boot}, {"flags", flags}});
    } else if (r.request[6] == oem::kMemTestAddSegment) {
      segments[r.boot].emplace_back(r.request.begin() + 7, r.request.end());
    }
  }
  nlohmann::ordered_json reports = nlohmann::ordered_json::array();
  // std::map visits boots in ascending order, so reports come out in boot order however the
  // records were interleaved.
  for (const auto& [boot, segs] : segments) reports.push_back(DecodeReport(boot, segs));
  nlohmann::ordered_json j;
  j["flags_writes"] = writes;
  j["reports"] = reports;
  return j;
}

void RegisterMemTestHandlers(Bmc& bmc) {
  bmc.RegisterHandler(
      netfn::kOem, oem::kMemTest, 7,
      [&bmc](const BmcRequest& q, BmcReply& r) {
        // The prefix is checked before the operation byte is looked at.
        if (std::memcmp(q.data.data(), kPrefix, sizeof kPrefix) != 0) {
          r.cc = cc::kInvalidDataField;
          return;
        }
        switch (q.data[6]) {
          case oem::kMemTestGetFlags:
            r.Add32(bmc.State().memTestFlags);
            return;
          case oem::kMemTestSetFlags:
            if (q.data.size() != 11) {
              r.cc = cc::kRequestLength;
              return;
            }
            // The new word replaces memTestFlags in the shared state, which BmcState::ToJson saves
            // as memtest_flags.
            bmc.State().memTestFlags = Le32(&q.data[7]);
            return;
          case oem::kMemTestAddSegment: {
            // Drops the prefix and operation byte, then validates the rest. A bad segment gets
            // kInvalidDataField and is not stored.
            std::vector<uint8_t> seg(q.data.begin() + 7, q.data.end());
            if (!SegmentValid(seg)) {
              r.cc = cc::kInvalidDataField;
              return;
            }
            bmc.AddReport("memtest_segment", seg);
            return;
          }
          default:
            r.cc = cc::kInvalidDataField;
        }
      },
      false);
}

}  // namespace krosim
