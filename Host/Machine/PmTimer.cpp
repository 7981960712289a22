#include "Machine/PmTimer.h"

#include "Core/VirtualClock.h"

namespace krosim {

uint32_t PmTimer::CountAt(uint64_t ns) {
  const unsigned __int128 ticks = static_cast<unsigned __int128>(ns) * kHz / 1'000'000'000u;
  return static_cast<uint32_t>(ticks) & 0x00FFFFFF;
}

uint32_t PmTimer::IoRead(uint16_t port, int width) {
  const uint32_t value = CountAt(machine_.Clock().NowNs());
  machine_.Clock().AdvanceNs(kReadCostNs);
  const unsigned shift = 8u * (port - port_);
  const uint32_t mask = width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
  return (value >> shift) & mask;
}

void PmTimer::IoWrite(uint16_t port, int width, uint32_t value) {
  machine_.LogDevice("acpi-pm-timer: write to read-only port 0x" + std::to_string(port) + " ignored");
}

}  // namespace krosim
