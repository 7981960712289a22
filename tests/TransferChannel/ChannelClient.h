// A host-side client of the transfer channel: builds request frames the way
// the firmware does, writes them word by word through the machine's MMIO
// routing at the frame buffer's current BAR0 address, kicks the BMC with the
// OEM trigger through the transport semantics and reads the reply frame back.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bmc/Bmc.h"
#include "Bmc/BmcChannel.h"
#include "Machine/DisplayController.h"
#include "Machine/Machine.h"

namespace chantest {

// zlib's CRC-32: the independent peer of the channel's own.
inline uint32_t ZCrc(const uint8_t* p, size_t n) { return n ? uint32_t(crc32(0L, p, uInt(n))) : 0; }
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
inline void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

struct Params {
  std::array<uint8_t, 224> b{};
  Params& Name(const std::string& n, size_t room = 128) {
    if (n.size() < room) std::memcpy(b.data(), n.data(), n.size());
    return *this;
  }
  Params& U32(size_t off, uint32_t v) { Put32(&b[off], v); return *this; }
  Params& U8(size_t off, uint8_t v) { b[off] = v; return *this; }
};

struct Reply {
  uint64_t status = 0;                // transport status of the trigger
  std::vector<uint8_t> header;        // 256 bytes
  std::vector<uint8_t> data;
  uint32_t Result() const { return Get32(header, 0x0C); }
  uint32_t Param32(size_t off) const { return Get32(header, 0x20 + off); }
};

// The request frame as the firmware builds it.
inline std::vector<uint8_t> BuildFrame(uint16_t cmd, const Params& p, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f(256 + data.size(), 0);
  Put32(&f[4], krosim::channel::kSignature);
  f[8] = uint8_t(cmd);
  f[9] = uint8_t(cmd >> 8);
  f[0x0A] = 1;
  Put32(&f[0x10], 1);
  Put32(&f[0x14], uint32_t(data.size()));
  Put32(&f[0x18], ZCrc(data.data(), data.size()));
  std::memcpy(&f[0x20], p.b.data(), 224);
  if (!data.empty()) std::memcpy(&f[256], data.data(), data.size());
  Put32(&f[0], ZCrc(&f[4], 252));
  return f;
}

class Client {
 public:
  explicit Client(krosim::Machine& m) : m_(m), fb_(*m.Display()) {}

  uint64_t WriteArea() const { return fb_.Base() + fb_.WriteAreaOffset(); }
  uint64_t ReadArea() const { return fb_.Base() + fb_.ReadAreaOffset(); }

  void WriteFrame(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> padded(frame);
    padded.resize((frame.size() + 3) & ~size_t(3));
    for (size_t i = 0; i < padded.size(); i += 4) m_.MmioWrite(WriteArea() + i, 4, Get32(padded, i));
  }

  uint64_t Trigger() {
    auto iana = m_.Bmc().IanaBytes();
    uint8_t req[4] = {iana[0], iana[1], iana[2], 0x20};
    uint8_t rsp[8];
    uint8_t rspSize = sizeof rsp;
    return m_.Bmc().Send(0x36, 0, 0x04, req, 4, rsp, &rspSize);
  }

  Reply ReadReply() {
    Reply r;
    r.header.resize(256);
    for (size_t i = 0; i < 256; i += 4) Put32(&r.header[i], uint32_t(m_.MmioRead(ReadArea() + i, 4)));
    uint32_t len = Get32(r.header, 0x14);
    if (len <= 0xFFF00) {
      r.data.resize((len + 3) & ~3u);
      for (size_t i = 0; i < r.data.size(); i += 4) Put32(&r.data[i], uint32_t(m_.MmioRead(ReadArea() + 256 + i, 4)));
      r.data.resize(len);
    }
    return r;
  }

  Reply Exchange(uint16_t cmd, const Params& p, const std::vector<uint8_t>& data = {}) {
    WriteFrame(BuildFrame(cmd, p, data));
    Reply r;
    r.status = Trigger();
    if (r.status == 0) {
      uint64_t s = r.status;
      r = ReadReply();
      r.status = s;
    }
    return r;
  }

  // The reply frame is well formed (checked with zlib).
  static void ExpectGoodReply(const Reply& r, uint16_t cmd) {
    ASSERT_EQ(r.header.size(), 256u);
    EXPECT_EQ(Get32(r.header, 0), ZCrc(&r.header[4], 252)) << "header CRC";
    EXPECT_EQ(Get32(r.header, 4), 0x64616776u);
    EXPECT_EQ(r.header[8] | r.header[9] << 8, cmd);
    EXPECT_EQ(Get32(r.header, 0x10) & 1, 1u);
    EXPECT_EQ(Get32(r.header, 0x18), ZCrc(r.data.data(), r.data.size())) << "data CRC";
  }

 private:
  krosim::Machine& m_;
  krosim::DisplayController& fb_;
};

}  // namespace chantest
