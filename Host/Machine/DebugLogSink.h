// The platform's debug output sink: it copies every debug message of a boot
// into the live debug-log area (0x40000000) while the area is recording, and
// at the start of the next boot preserves that log as the saved log
// (0x41000000), as the platform's serial-log capture does on the real board.
//
// Area layout: 20-byte header {Signature, Length, MirrorAddress, Date, Time},
// then the text. CMOS upper bank 0x54 bit 2 = recording, 0x55 bit 2 = a saved
// log of the previous boot exists.
#pragma once

#include <cstdint>
#include <string>

namespace krosim {

class DxeCore;
class Machine;

class DebugLogSink {
 public:
  static constexpr uint64_t kLiveBase = 0x40000000;
  static constexpr uint64_t kSavedBase = 0x41000000;
  static constexpr uint32_t kRecording = 0x1BAEF863;
  static constexpr uint32_t kClosed = 0x64F8AE1B;
  static constexpr uint32_t kMaxLength = 0xFFFFE7;
  static constexpr uint32_t kHeaderSize = 0x14;
  static constexpr uint8_t kCmosFlags = 0x54;
  static constexpr uint8_t kCmosSaved = 0x55;

  // Preserves the previous boot's live log, starts a fresh one and follows
  // the core's debug log for the rest of the boot. Does nothing when the
  // machine has no RAM at the two areas.
  static void StartBoot(Machine& machine, DxeCore& core);

  // Text of an area ("" when it holds no log).
  static std::string AreaText(uint64_t base);
};

}  // namespace krosim
