#include "Machine/DisplayController.h"

#include <cstring>
#include <stdexcept>

#include "Machine/PciBus.h"
#include "Machine/PciDevice.h"

namespace krosim {

PciDevice* DisplayController::FindFunction(PciBus& bus) { return bus.FindById(kVendorId, kDeviceId); }

DisplayController::DisplayController(PciBus& bus, PciDevice& function) : bus_(bus), function_(function) {
  uint64_t size = function.BarIsMem(0) ? function.BarSize(0) : 0;
  if (size < 2 * kChannelSize) size = 2 * kChannelSize;
  memory_.assign(size, 0);
  bases_.push_back(function.Bars()[0].decoded);
  bus_.AttachBarHandler(function_, 0,
                        {[this](uint64_t off, int width) { return MmioRead(off, width); },
                         [this](uint64_t off, int width, uint64_t value) { MmioWrite(off, width, value); }});
  listener_ = bus_.OnBarChange([this](const PciDevice& dev, int bar, uint64_t, uint64_t newBase) {
    if (&dev == &function_ && bar == 0 && newBase != 0 && (bases_.empty() || bases_.back() != newBase)) {
      bases_.push_back(newBase);
    }
  });
}

DisplayController::~DisplayController() {
  bus_.RemoveBarChangeListener(listener_);
  // The bus keeps the handler; make it harmless.
  bus_.AttachBarHandler(function_, 0, {[](uint64_t, int w) -> uint64_t { return w >= 8 ? ~0ull : (1ull << (8 * w)) - 1; },
                                       [](uint64_t, int, uint64_t) {}});
}

uint64_t DisplayController::Base() const { return function_.Bars()[0].decoded; }

void DisplayController::Read(uint64_t offset, void* out, size_t size) const {
  if (offset > memory_.size() || size > memory_.size() - offset) throw std::out_of_range("frame buffer read out of range");
  if (size) std::memcpy(out, memory_.data() + offset, size);
}

void DisplayController::Write(uint64_t offset, const void* data, size_t size) {
  if (offset > memory_.size() || size > memory_.size() - offset) throw std::out_of_range("frame buffer write out of range");
  if (size) std::memcpy(memory_.data() + offset, data, size);
}

std::vector<uint8_t> DisplayController::Bytes(uint64_t offset, size_t size) const {
  std::vector<uint8_t> out(size);
  Read(offset, out.data(), size);
  return out;
}

uint32_t DisplayController::Read32(uint64_t offset) const {
  uint32_t v = 0;
  Read(offset, &v, 4);
  return v;
}

void DisplayController::Write32(uint64_t offset, uint32_t value) { Write(offset, &value, 4); }

void DisplayController::Fill(uint64_t offset, uint8_t value, size_t size) {
  if (offset > memory_.size() || size > memory_.size() - offset) throw std::out_of_range("frame buffer fill out of range");
  std::memset(memory_.data() + offset, value, size);
}

uint64_t DisplayController::MmioRead(uint64_t offset, int width) {
  ++mmioReads_;
  uint64_t v = 0;
  if (offset + width <= memory_.size()) std::memcpy(&v, memory_.data() + offset, width);
  return v;
}

void DisplayController::MmioWrite(uint64_t offset, int width, uint64_t value) {
  ++mmioWrites_;
  if (offset + width <= memory_.size()) std::memcpy(memory_.data() + offset, &value, width);
}

}  // namespace krosim
