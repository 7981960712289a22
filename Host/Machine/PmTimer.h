// ACPI power-management timer: a 24-bit counter at 3.579545 MHz at I/O port
// 0x508 (or where the machine's "acpi" section puts it), running from the
// virtual clock.
//
// Registers (the port, 32-bit reads): bits 0..23 the count, 24..31 zero.
// Writes are ignored (and logged). Each read costs 1 us of virtual time, as
// a port read does on real hardware: firmware that polls the timer sees it
// advance, and a calibration over 357 ticks spans exactly 100 us.
#pragma once

#include "Machine/Machine.h"

namespace krosim {

class PmTimer : public IoDevice {
 public:
  static constexpr uint16_t kPort = 0x508;
  static constexpr uint64_t kHz = 3579545;
  static constexpr uint64_t kReadCostNs = 1000;

  explicit PmTimer(Machine& machine, uint64_t port = kPort) : machine_(machine), port_(static_cast<uint16_t>(port)) {}
  std::string Name() const override { return "acpi-pm-timer"; }
  uint32_t IoRead(uint16_t port, int width) override;
  void IoWrite(uint16_t port, int width, uint32_t value) override;

  static uint32_t CountAt(uint64_t ns);

 private:
  Machine& machine_;
  uint16_t port_;
};

}  // namespace krosim
