// NetFn 0x36 command 0x02: the memory-test flags word and report segments.
// These requests carry their own 7-byte prefix (20 14 00 00 C8 00, then
// the operation) instead of the IANA number, and their replies carry no
// IANA echo.
#include <cstring>

#include "Bmc/Bmc.h"

namespace krosim {

using namespace ipmi;

namespace {

constexpr uint8_t kPrefix[6] = {0x20, 0x14, 0x00, 0x00, 0xC8, 0x00};

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A segment: "SSTM", 0x0201, 0, sequence, length (16 + n), checksum, data.
// The 32-bit little-endian word sum of the segment (a short tail padded
// with zeros) is 0 when the checksum is right.
bool SegmentValid(const std::vector<uint8_t>& seg) {
  if (seg.size() < 16 || std::memcmp(seg.data(), "SSTM", 4) != 0) return false;
  if (size_t(seg[10] | seg[11] << 8) != seg.size()) return false;
  uint32_t sum = 0;
  for (size_t i = 0; i < seg.size(); i += 4) {
    uint8_t word[4] = {0, 0, 0, 0};
    std::memcpy(word, seg.data() + i, std::min<size_t>(4, seg.size() - i));
    sum += Le32(word);
  }
  return sum == 0;
}

}  // namespace

void RegisterMemTestHandlers(Bmc& bmc) {
  bmc.RegisterHandler(
      netfn::kOem, oem::kMemTest, 7,
      [&bmc](const BmcRequest& q, BmcReply& r) {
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
            bmc.State().memTestFlags = Le32(&q.data[7]);
            return;
          case oem::kMemTestAddSegment: {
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
