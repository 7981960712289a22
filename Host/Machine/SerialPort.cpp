#include "Machine/SerialPort.h"

#include <cstdio>

#include "Core/CoreHost.h"
#include "Core/DxeCore.h"
#include "Core/VirtualClock.h"
#include "Machine/Json.h"

namespace krosim {

namespace {
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrTransmitterEmpty = 0x60;
constexpr uint8_t kMsrLinesUp = 0xB0;
}  // namespace

SerialPort::SerialPort(Machine& machine, const JsonAt& section) : machine_(machine) {
  if (section.Value().is_null()) return;
  section.ExpectKeys({"present", "input"});
  if (section.Has("present")) present_ = section["present"].Bool();
  const std::string input = section.StringOr("input", "");
  input_.assign(input.begin(), input.end());
}

void SerialPort::BeginBoot() {
  idle_ = false;
  output_.clear();
}

std::string SerialPort::TakeOutput() {
  std::string out;
  out.swap(output_);
  return out;
}

uint32_t SerialPort::IoRead(uint16_t port, int width) {
  switch (port - kBase) {
    case 0: {
      if (lcr_ & kLcrDlab) return dll_;
      if (input_.empty()) return 0;
      const uint8_t byte = input_.front();
      input_.pop_front();
      idle_ = false;
      return byte;
    }
    case 1:
      return (lcr_ & kLcrDlab) ? dlm_ : ier_;
    case 2:
      return 0x01;
    case 3:
      return lcr_;
    case 4:
      return mcr_;
    case 5: {
      if (!input_.empty()) {
        idle_ = false;
        return kLsrTransmitterEmpty | kLsrDataReady;
      }
      const uint64_t now = machine_.Clock().NowNs();
      if (!idle_) {
        idle_ = true;
        idleSinceNs_ = now;
      } else if (now - idleSinceNs_ >= kIdleHangNs) {
        MachineHang hang;
        hang.reason = "serial: the line status was polled for 10 minutes with no input";
        if (DxeCore* core = DxeCore::Current(); core != nullptr) {
          hang.image = core->CurrentImageName();
          core->DebugWrite(0x80000000ull, "[machine] " + hang.reason + "\n", hang.image);
        }
        throw hang;
      }
      return kLsrTransmitterEmpty;
    }
    case 6:
      return kMsrLinesUp;
    default:
      return scratch_;
  }
}

void SerialPort::IoWrite(uint16_t port, int width, uint32_t value) {
  const auto byte = static_cast<uint8_t>(value);
  switch (port - kBase) {
    case 0:
      if (lcr_ & kLcrDlab) {
        dll_ = byte;
      } else {
        output_.push_back(static_cast<char>(byte));
      }
      return;
    case 1:
      if (lcr_ & kLcrDlab) {
        dlm_ = byte;
      } else {
        ier_ = byte;
      }
      return;
    case 2:
      return;  // FIFO control: nothing to model
    case 3:
      lcr_ = byte;
      return;
    case 4:
      mcr_ = byte;
      return;
    case 7:
      scratch_ = byte;
      return;
    default:
      machine_.LogDevice("serial: write to read-only register at port 0x" + [&] {
        char b[8];
        std::snprintf(b, sizeof b, "%X", port);
        return std::string(b);
      }());
  }
}

}  // namespace krosim
