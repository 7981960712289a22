#include "Machine/Cmos.h"

#include <cstdio>
#include <functional>

#include "Core/VirtualClock.h"
#include "Machine/Json.h"

namespace krosim {

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

EFI_TIME TimeFromEpoch(int64_t s) {
  int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  int64_t rem = s - days * 86400;
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  EFI_TIME t{};
  t.Year = static_cast<UINT16>(y + (m <= 2));
  t.Month = static_cast<UINT8>(m);
  t.Day = static_cast<UINT8>(d);
  t.Hour = static_cast<UINT8>(rem / 3600);
  t.Minute = static_cast<UINT8>(rem / 60 % 60);
  t.Second = static_cast<UINT8>(rem % 60);
  t.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return t;
}

int64_t EpochFromTime(const EFI_TIME& t) {
  return DaysFromCivil(t.Year, t.Month, t.Day) * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
}

bool ParseIsoTime(const std::string& text, int64_t& seconds) {
  int y, mo, d, h, mi, s;
  char tail;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
  if (y < 1970 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return TimeFromEpoch(seconds).Day == d;  // rejects 2026-02-30
}

// A bank given as hex text (up to 128 bytes from index 0) or as an object
// {"0x54": 1, ...}.
static void ReadBank(const JsonAt& bank, std::array<uint8_t, 128>& out) {
  if (bank.Value().is_null()) return;
  if (bank.Value().is_object()) {
    for (auto it = bank.Value().begin(); it != bank.Value().end(); ++it) {
      uint64_t index = 0;
      nlohmann::json k = it.key();  // the key itself is an index
      JsonAt keyAt(k, bank.Path(), "");
      try {
        index = keyAt.Uint(0, 127, "a CMOS index");
      } catch (const MachineError&) {
        bank[it.key()].Fail("expected a CMOS index 0..127 as key");
      }
      out[index] = static_cast<uint8_t>(bank[it.key()].Uint(0, 255, "a CMOS byte"));
    }
    return;
  }
  std::vector<uint8_t> bytes = bank.Bytes();
  if (bytes.size() > 128) bank.Fail("a CMOS bank holds 128 bytes");
  std::copy(bytes.begin(), bytes.end(), out.begin());
}

Cmos::Cmos(VirtualClock& clock, const JsonAt& cmos, const JsonAt& rtc) : clock_(clock) {
  startEpoch_ = DaysFromCivil(2026, 12, 15) * 86400 + 8 * 3600;
  if (!rtc.Value().is_null()) {
    rtc.ExpectKeys({"time"});
    if (rtc.Has("time") && !ParseIsoTime(rtc["time"].String(), startEpoch_)) {
      rtc["time"].Fail("expected a time \"YYYY-MM-DDThh:mm:ss\" (1970..2099)");
    }
  }
  initialLower_[kRegA] = 0x26;
  initialLower_[kRegB] = kRegB24h;
  initialLower_[kRegD] = 0x80;
  if (!cmos.Value().is_null()) {
    cmos.ExpectKeys({"lower", "upper"});
    ReadBank(cmos["lower"], initialLower_);
    ReadBank(cmos["upper"], initialUpper_);
  }
  Reset();
}

void Cmos::Reset() {
  lower_ = initialLower_;
  upper_ = initialUpper_;
  lowerIndex_ = upperIndex_ = 0;
  nmiMasked_ = false;
}

int64_t Cmos::NowEpoch() const {
  return startEpoch_ + offset_ + static_cast<int64_t>(clock_.NowNs() / 1000000000ull);
}

EFI_TIME Cmos::Now() const { return TimeFromEpoch(NowEpoch()); }

void Cmos::Set(const EFI_TIME& time) {
  offset_ += EpochFromTime(time) - NowEpoch();
}

uint8_t Cmos::Encode(int v) const {
  if (lower_[kRegB] & kRegBBinary) return static_cast<uint8_t>(v);
  return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

int Cmos::Decode(uint8_t raw) const {
  if (lower_[kRegB] & kRegBBinary) return raw;
  return (raw >> 4) * 10 + (raw & 0x0F);
}

uint8_t Cmos::ReadLower(uint8_t index) {
  EFI_TIME t = Now();
  switch (index) {
    case 0x00: return Encode(t.Second);
    case 0x02: return Encode(t.Minute);
    case 0x04: {
      if (lower_[kRegB] & kRegB24h) return Encode(t.Hour);
      int h12 = t.Hour % 12 == 0 ? 12 : t.Hour % 12;
      return static_cast<uint8_t>(Encode(h12) | (t.Hour >= 12 ? 0x80 : 0));
    }
    case 0x06: return Encode(static_cast<int>((DaysFromCivil(t.Year, t.Month, t.Day) + 4) % 7) + 1);
    case 0x07: return Encode(t.Day);
    case 0x08: return Encode(t.Month);
    case 0x09: return Encode(t.Year % 100);
    case kCentury: return Encode(t.Year / 100);
    case kRegA: return lower_[kRegA] & 0x7F;  // update never in progress
    case kRegC: {
      uint8_t v = lower_[kRegC];
      lower_[kRegC] = 0;  // read clears the flags
      return v;
    }
    case kRegD: return 0x80;
    default: return lower_[index];
  }
}

void Cmos::WriteLower(uint8_t index, uint8_t value) {
  auto setField = [&](auto apply) {
    EFI_TIME t = Now();
    apply(t);
    int64_t s = DaysFromCivil(t.Year, t.Month, t.Day) * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
    offset_ += s - NowEpoch();
  };
  int v = Decode(value & 0x7F);
  switch (index) {
    case 0x00: setField([&](EFI_TIME& t) { t.Second = static_cast<UINT8>(v % 60); }); return;
    case 0x02: setField([&](EFI_TIME& t) { t.Minute = static_cast<UINT8>(v % 60); }); return;
    case 0x04:
      setField([&](EFI_TIME& t) {
        int h = v;
        if (!(lower_[kRegB] & kRegB24h)) h = (h % 12) + ((value & 0x80) ? 12 : 0);
        t.Hour = static_cast<UINT8>(h % 24);
      });
      return;
    case 0x06: return;  // day of week follows the date
    case 0x07: setField([&](EFI_TIME& t) { t.Day = static_cast<UINT8>(v); }); return;
    case 0x08: setField([&](EFI_TIME& t) { t.Month = static_cast<UINT8>(v); }); return;
    case 0x09: setField([&](EFI_TIME& t) { t.Year = static_cast<UINT16>(t.Year / 100 * 100 + Decode(value)); }); return;
    case kCentury: setField([&](EFI_TIME& t) { t.Year = static_cast<UINT16>(Decode(value) * 100 + t.Year % 100); }); return;
    case kRegC:
    case kRegD:
      if (log) log("cmos: write 0x" + std::to_string(value) + " to read-only RTC register " + std::to_string(index));
      return;
    default: lower_[index] = value; return;
  }
}

uint32_t Cmos::IoRead(uint16_t port, int width) {
  if (width != 1 && log) log("cmos: " + std::to_string(width) + "-byte read of port " + std::to_string(port));
  switch (port) {
    case 0x70: return lowerIndex_ | (nmiMasked_ ? 0x80 : 0);
    case 0x71: return ReadLower(lowerIndex_);
    case 0x72: return upperIndex_;
    case 0x73: return upper_[upperIndex_];
  }
  return 0xFF;
}

void Cmos::IoWrite(uint16_t port, int width, uint32_t value) {
  if (width != 1 && log) log("cmos: " + std::to_string(width) + "-byte write of port " + std::to_string(port));
  uint8_t b = static_cast<uint8_t>(value);
  switch (port) {
    case 0x70: lowerIndex_ = b & 0x7F; nmiMasked_ = (b & 0x80) != 0; return;
    case 0x71: WriteLower(lowerIndex_, b); return;
    case 0x72: upperIndex_ = b & 0x7F; return;
    case 0x73: upper_[upperIndex_] = b; return;
  }
}

static std::string Hex(const std::array<uint8_t, 128>& a) {
  std::string s;
  char b[3];
  for (uint8_t v : a) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

nlohmann::json Cmos::ToJson() const {
  return {{"lower", Hex(lower_)}, {"upper", Hex(upper_)}, {"rtc_offset_seconds", offset_}};
}

void Cmos::LoadJson(const nlohmann::json& j) {
  JsonAt root(j, "", "cmos.json");
  root.ExpectKeys({"lower", "upper", "rtc_offset_seconds"});
  for (const char* bank : {"lower", "upper"}) {
    std::vector<uint8_t> bytes = root[bank].Bytes();
    if (bytes.size() != 128) root[bank].Fail("a CMOS bank holds 128 bytes");
    std::copy(bytes.begin(), bytes.end(), (std::string(bank) == "lower" ? lower_ : upper_).begin());
  }
  if (root.Has("rtc_offset_seconds")) {
    // The clock is read as start + offset + elapsed seconds: an offset past
    // any time SetTime can reach (years 1900-9999) is damage, and one near
    // the 64-bit limit would overflow that sum.
    constexpr int64_t kMaxOffset = int64_t{1} << 40;
    const nlohmann::json& offset = j["rtc_offset_seconds"];
    const bool fits = offset.is_number_unsigned() ? offset.get<uint64_t>() <= uint64_t(kMaxOffset)
                      : offset.is_number_integer() ? offset.get<int64_t>() >= -kMaxOffset && offset.get<int64_t>() <= kMaxOffset
                                                   : false;
    if (!fits) root["rtc_offset_seconds"].Fail("expected an integer of seconds from -2^40 to 2^40");
    offset_ = offset.get<int64_t>();
  }
}

}  // namespace krosim
