// The BMC's display controller (ASPEED 1A03:2000) as the host sees it: the
// frame-buffer memory behind BAR0. The memory belongs to the BMC, so it
// keeps its contents across host resets; it follows BAR0 wherever PCI
// enumeration (or the firmware) moves it, contents included, because the
// model is addressed by the offset inside the BAR.
//
// The top 4 MiB of the frame buffer carry the transfer channel (see
// docs/transfer-channel.md); the offsets below are relative to the start of
// the frame buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krosim {

class PciBus;
class PciDevice;

class DisplayController {
 public:
  static constexpr uint16_t kVendorId = 0x1A03;
  static constexpr uint16_t kDeviceId = 0x2000;
  static constexpr uint64_t kChannelSize = 0x200000;   // read area + write area
  static constexpr uint64_t kAreaSize = 0x100000;      // one area

  // Attaches the model to BAR0 of `function`. The frame buffer is as large
  // as the BAR (at least 4 MiB).
  DisplayController(PciBus& bus, PciDevice& function);
  ~DisplayController();
  DisplayController(const DisplayController&) = delete;
  DisplayController& operator=(const DisplayController&) = delete;

  // The first 1A03:2000 function of the bus, or nullptr.
  static PciDevice* FindFunction(PciBus& bus);

  PciDevice& Function() const { return function_; }
  // Address BAR0 decodes now (0 while decoding is off).
  uint64_t Base() const;
  uint64_t Size() const { return memory_.size(); }
  // Every BAR0 address the frame buffer has had, in order (power-on first).
  const std::vector<uint64_t>& BaseHistory() const { return bases_; }

  // Offsets of the channel windows inside the frame buffer.
  uint64_t ChannelOffset() const { return Size() - kChannelSize; }
  uint64_t ReadAreaOffset() const { return ChannelOffset(); }
  uint64_t WriteAreaOffset() const { return ChannelOffset() + kAreaSize; }
  uint64_t SlotsOffset() const { return ChannelOffset() - kAreaSize; }
  uint64_t MirrorOffset() const { return ChannelOffset() - kChannelSize; }

  // Host-side (BMC-side) access by offset. Out-of-range accesses throw
  // std::out_of_range.
  uint8_t* Data() { return memory_.data(); }
  const uint8_t* Data() const { return memory_.data(); }
  void Read(uint64_t offset, void* out, size_t size) const;
  void Write(uint64_t offset, const void* data, size_t size);
  std::vector<uint8_t> Bytes(uint64_t offset, size_t size) const;
  uint32_t Read32(uint64_t offset) const;
  void Write32(uint64_t offset, uint32_t value);
  void Fill(uint64_t offset, uint8_t value, size_t size);

  // Counts of firmware-side (MMIO) accesses, for tests that check the
  // channel was not touched.
  uint64_t MmioReads() const { return mmioReads_; }
  uint64_t MmioWrites() const { return mmioWrites_; }

 private:
  uint64_t MmioRead(uint64_t offset, int width);
  void MmioWrite(uint64_t offset, int width, uint64_t value);

  PciBus& bus_;
  PciDevice& function_;
  std::vector<uint8_t> memory_;
  std::vector<uint64_t> bases_;
  int listener_ = 0;
  uint64_t mmioReads_ = 0;
  uint64_t mmioWrites_ = 0;
};

}  // namespace krosim
