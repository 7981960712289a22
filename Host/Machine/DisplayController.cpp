#include "Machine/DisplayController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Machine/PciBus.h"
#include "Machine/Png.h"
#include "Machine/PciDevice.h"

namespace krosim {

PciDevice* DisplayController::FindFunction(PciBus& bus) { return bus.FindById(kVendorId, kDeviceId); }

DisplayController::DisplayController(PciBus& bus, PciDevice& function) : bus_(bus), function_(function) {
  uint64_t size = function.BarIsMem(0) ? function.BarSize(0) : 0;
  if (size < 2 * kChannelSize) size = 2 * kChannelSize;
  memory_.Allocate(size);
  bases_.push_back(function.Bars()[0].decoded);
  bus_.AttachBarHandler(function_, 0,
                        {[this](uint64_t off, int width) { return MmioRead(off, width); },
                         [this](uint64_t off, int width, uint64_t value) { MmioWrite(off, width, value); },
                         [this](uint64_t off, int width, size_t count, void* out) { MmioReadBlock(off, width, count, out); },
                         [this](uint64_t off, int width, size_t count, const void* in) {
                           MmioWriteBlock(off, width, count, in);
                         }});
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

// A run of accesses as one copy: what lies inside the memory is copied,
// reads past it give zeros (as single reads do), writes past it are dropped.
void DisplayController::MmioReadBlock(uint64_t offset, int width, size_t count, void* out) {
  mmioReads_ += count;
  uint64_t total = static_cast<uint64_t>(width) * count;
  uint64_t inside = offset < memory_.size() ? std::min<uint64_t>(total, memory_.size() - offset) : 0;
  inside -= inside % width;
  if (inside) std::memcpy(out, memory_.data() + offset, inside);
  std::memset(static_cast<uint8_t*>(out) + inside, 0, total - inside);
}

void DisplayController::MmioWriteBlock(uint64_t offset, int width, size_t count, const void* in) {
  mmioWrites_ += count;
  uint64_t total = static_cast<uint64_t>(width) * count;
  uint64_t inside = offset < memory_.size() ? std::min<uint64_t>(total, memory_.size() - offset) : 0;
  inside -= inside % width;
  if (inside) std::memcpy(memory_.data() + offset, in, inside);
}

// ---------------------------------------------------------------- legacy VGA

namespace {

constexpr uint16_t kCrtcIndexPort = 0x3D4;
constexpr uint16_t kCrtcDataPort = 0x3D5;
constexpr uint16_t kBankPortHigh = 0x3CB;  // bank bits 7:4
constexpr uint16_t kBankPortLow = 0x3CD;   // bank bits 3:0
constexpr uint8_t kCrtcBankHigh = 0xA5;    // bank bits 11:8

}  // namespace

bool DisplayController::Reachable() const { return function_.Bus() >= 0; }

uint32_t DisplayController::WriteBank() const {
  return (uint32_t(crtc_[kCrtcBankHigh] & 0xF) << 8) | (uint32_t(Register(kBankPortHigh) & 0xF) << 4) |
         (Register(kBankPortLow) & 0xF);
}

uint32_t DisplayController::ReadBank() const {
  return (uint32_t(crtc_[kCrtcBankHigh] >> 4) << 8) | (uint32_t(Register(kBankPortHigh) >> 4) << 4) |
         (Register(kBankPortLow) >> 4);
}

void DisplayController::ResetRegisters() {
  std::memset(ports_, 0, sizeof ports_);
  std::memset(crtc_, 0, sizeof crtc_);
  droppedLogged_ = false;
}

uint64_t DisplayController::LegacyRead(uint64_t address, int width) {
  const uint64_t offset = uint64_t(ReadBank()) * kLegacySize + (address - kLegacyBase);
  if (!Reachable() || offset + width > memory_.size()) {
    ++legacyDropped_;
    return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;
  }
  uint64_t v = 0;
  std::memcpy(&v, memory_.data() + offset, width);
  return v;
}

void DisplayController::LegacyWrite(uint64_t address, int width, uint64_t value) {
  const uint64_t offset = uint64_t(WriteBank()) * kLegacySize + (address - kLegacyBase);
  if (!Reachable() || offset + width > memory_.size()) {
    ++legacyDropped_;
    if (!droppedLogged_ && log) {
      char b[160];
      std::snprintf(b, sizeof b, "display: legacy VGA write to 0x%llX (bank %u) reaches no memory%s",
                    static_cast<unsigned long long>(address), WriteBank(),
                    Reachable() ? "" : ": the display is not reachable through its bridges");
      log(b);
    }
    droppedLogged_ = true;
    return;
  }
  ++legacyWrites_;
  if (offset + width > legacyWriteEnd_) legacyWriteEnd_ = offset + width;
  std::memcpy(memory_.data() + offset, &value, width);
}

uint32_t DisplayController::PortRead(uint16_t port, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    const uint16_t p = static_cast<uint16_t>(port + i);
    uint8_t b = 0xFF;
    if (p >= kFirstPort && p < kFirstPort + kPortCount) {
      b = p == kCrtcDataPort ? crtc_[Register(kCrtcIndexPort)] : Register(p);
    }
    v |= uint32_t(b) << (8 * i);
  }
  return v;
}

void DisplayController::PortWrite(uint16_t port, int width, uint32_t value) {
  // A word write to the index port sets index and data, as on VGA hardware.
  for (int i = 0; i < width; ++i) {
    const uint16_t p = static_cast<uint16_t>(port + i);
    const uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    if (p < kFirstPort || p >= kFirstPort + kPortCount) continue;
    if (p == kCrtcDataPort) {
      crtc_[Register(kCrtcIndexPort)] = b;
    } else {
      ports_[p - kFirstPort] = b;
    }
  }
}

std::vector<uint8_t> DisplayController::ScreenRgb() const {
  std::vector<uint8_t> rgb(static_cast<size_t>(kScreenWidth) * kScreenHeight * 3);
  for (size_t i = 0; i < static_cast<size_t>(kScreenWidth) * kScreenHeight; ++i) {
    uint32_t px = 0;
    std::memcpy(&px, memory_.data() + i * 4, 4);
    rgb[i * 3] = static_cast<uint8_t>(px >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(px >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(px);
  }
  return rgb;
}

std::vector<uint8_t> DisplayController::ScreenPng() const {
  return EncodePngRgb(kScreenWidth, kScreenHeight, ScreenRgb());
}

}  // namespace krosim
