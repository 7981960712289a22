// The simulated machine's notion of time. Nothing in the simulator sleeps:
// Stall, timers, WaitForEvent, the TSC and the RTC all read or advance this
// clock.
#pragma once

#include <cstdint>

namespace krosim {

class VirtualClock {
 public:
  // Nanoseconds since power-on of the simulated machine.
  uint64_t NowNs() const { return nowNs_; }
  void AdvanceNs(uint64_t ns) { nowNs_ += ns; }
  // Moves the clock to an absolute time; never backwards.
  void AdvanceToNs(uint64_t ns) {
    if (ns > nowNs_) nowNs_ = ns;
  }

 private:
  uint64_t nowNs_ = 0;
};

}  // namespace krosim
