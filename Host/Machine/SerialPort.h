// The first serial port (a 16550-style UART at 0x3F8-0x3FF), described by
// the "serial" section (docs/machine.md):
//
//   0x3F8  receive buffer (read) / transmit holding (write); divisor latch
//          low while LCR bit 7 is set
//   0x3F9  interrupt enable / divisor latch high (kept, no interrupts)
//   0x3FA  interrupt identification (reads 0x01: none) / FIFO control
//   0x3FB  line control, 0x3FC modem control, 0x3FF scratch (kept)
//   0x3FD  line status: bit 0 data ready while input is left, bits 5 and 6
//          (transmitter empty) always set
//   0x3FE  modem status: 0xB0 (carrier, data set ready, clear to send)
//
// Input text ("input") arrives byte by byte and lasts for the whole run;
// bytes written go to the boot's serial.log. Firmware that polls the line
// status for 10 virtual minutes with no input left ends the boot as a
// hang, as a machine waiting at a prompt nobody answers.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "Machine/Machine.h"

namespace krosim {

class JsonAt;

class SerialPort : public IoDevice {
 public:
  static constexpr uint16_t kBase = 0x3F8;
  static constexpr uint32_t kPortCount = 8;
  static constexpr uint64_t kIdleHangNs = 10ull * 60 * 1000000000ull;

  // section: "serial" of the description (may be null). Throws MachineError.
  SerialPort(Machine& machine, const JsonAt& section);

  std::string Name() const override { return "serial"; }
  uint32_t IoRead(uint16_t port, int width) override;
  void IoWrite(uint16_t port, int width, uint32_t value) override;

  bool Present() const { return present_; }
  // Per boot: the idle timer starts over; the boot's output is taken.
  void BeginBoot();
  std::string TakeOutput();

 private:
  Machine& machine_;
  bool present_ = true;
  std::deque<uint8_t> input_;
  std::string output_;
  uint8_t lcr_ = 0x03, mcr_ = 0, ier_ = 0, scratch_ = 0, dll_ = 1, dlm_ = 0;
  bool idle_ = false;
  uint64_t idleSinceNs_ = 0;
};

}  // namespace krosim
