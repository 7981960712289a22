// CMOS RAM and real-time clock behind ports 0x70/0x71 (lower bank; bit 7 of
// the index is the NMI mask) and 0x72/0x73 (upper bank). Registers 0x00-0x09
// hold the time (BCD or binary by register B bit 2, 24 h or 12 h by bit 1),
// 0x0A-0x0D the status registers; the clock advances with the virtual clock.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include <Uefi.h>

#include "Machine/Machine.h"

namespace krosim {

class VirtualClock;
class JsonAt;

// Seconds since 1970-01-01 <-> calendar (UTC, proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
EFI_TIME TimeFromEpoch(int64_t seconds);
int64_t EpochFromTime(const EFI_TIME& t);
// "2026-12-15T08:00:00" -> seconds; false when malformed.
bool ParseIsoTime(const std::string& text, int64_t& seconds);

class Cmos : public IoDevice {
 public:
  static constexpr uint8_t kRegA = 0x0A, kRegB = 0x0B, kRegC = 0x0C, kRegD = 0x0D;
  static constexpr uint8_t kRegBBinary = 0x04, kRegB24h = 0x02, kRegBSet = 0x80;
  static constexpr uint8_t kCentury = 0x32;

  // cmosSection: "cmos" of the description (may be null); rtcSection: "rtc".
  Cmos(VirtualClock& clock, const JsonAt& cmosSection, const JsonAt& rtcSection);

  std::string Name() const override { return "cmos"; }
  uint32_t IoRead(uint16_t port, int width) override;
  void IoWrite(uint16_t port, int width, uint32_t value) override;

  // Direct access without going through the ports (index 0..127 per bank).
  uint8_t Lower(uint8_t index) { return ReadLower(index & 0x7F); }
  uint8_t Upper(uint8_t index) const { return upper_[index & 0x7F]; }
  void SetUpper(uint8_t index, uint8_t value) { upper_[index & 0x7F] = value; }
  void SetLower(uint8_t index, uint8_t value) { WriteLower(index & 0x7F, value); }
  bool NmiMasked() const { return nmiMasked_; }

  // Current RTC time and setting it (keeps running from there).
  EFI_TIME Now() const;
  int64_t NowEpoch() const;
  void Set(const EFI_TIME& time);

  // Power-on contents from the description (RTC offset kept).
  void Reset();

  nlohmann::json ToJson() const;
  void LoadJson(const nlohmann::json& json);  // throws MachineError

  std::function<void(const std::string&)> log;  // misuse reports

 private:
  uint8_t ReadLower(uint8_t index);
  void WriteLower(uint8_t index, uint8_t value);
  uint8_t Encode(int value) const;
  int Decode(uint8_t raw) const;

  VirtualClock& clock_;
  int64_t startEpoch_ = 0;   // description's start time
  int64_t offset_ = 0;       // changes made by SetTime / register writes
  std::array<uint8_t, 128> lower_{}, upper_{};
  std::array<uint8_t, 128> initialLower_{}, initialUpper_{};
  uint8_t lowerIndex_ = 0, upperIndex_ = 0;
  bool nmiMasked_ = false;
};

}  // namespace krosim
