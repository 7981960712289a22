// The BMC's display controller (ASPEED 1A03:2000) as the host sees it: the
// frame-buffer memory behind BAR0. The memory belongs to the BMC, so it
// keeps its contents across host resets; it follows BAR0 wherever PCI
// enumeration (or the firmware) moves it, contents included, because the
// model is addressed by the offset inside the BAR.
//
// The top 4 MiB of the frame buffer carry the transfer channel (see
// docs/transfer-channel.md); the offsets below are relative to the start of
// the frame buffer.
//
// Before PCI enumeration the firmware draws the boot screen through the
// legacy VGA window (0xA0000-0xAFFFF, 64 KiB of the frame buffer at a time,
// chosen by the bank registers) and the VGA ports 0x3C0-0x3DF; the screen
// is 800 x 600 pixels of 32 bits at offset 0 (docs/screen.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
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
  // Legacy VGA window and ports; the screen mode the BMC set up.
  static constexpr uint64_t kLegacyBase = 0xA0000;
  static constexpr uint64_t kLegacySize = 0x10000;
  static constexpr uint16_t kFirstPort = 0x3C0;
  static constexpr uint16_t kPortCount = 0x20;
  static constexpr int kScreenWidth = 800;
  static constexpr int kScreenHeight = 600;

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

  // Counts of firmware-side accesses through BAR0, for tests that check
  // the channel was not touched (the legacy window is counted apart).
  uint64_t MmioReads() const { return mmioReads_; }
  uint64_t MmioWrites() const { return mmioWrites_; }

  // ---- legacy VGA ----
  // The machine routes 0xA0000-0xAFFFF and ports 0x3C0-0x3DF here. The
  // window reaches the frame buffer (offset bank x 64 KiB + address -
  // 0xA0000) only while the display function is reachable through its
  // bridges; otherwise writes are dropped and reads return all ones.
  uint64_t LegacyRead(uint64_t address, int width);
  void LegacyWrite(uint64_t address, int width, uint64_t value);
  uint32_t PortRead(uint16_t port, int width);
  void PortWrite(uint16_t port, int width, uint32_t value);
  // Bank numbers (12 bits): bits 11:8 from CRTC register 0xA5, 7:4 from
  // port 0x3CB, 3:0 from port 0x3CD; low nibbles select the write bank,
  // high nibbles the read bank.
  uint32_t WriteBank() const;
  uint32_t ReadBank() const;
  uint8_t Crtc(uint8_t index) const { return crtc_[index]; }
  uint8_t Register(uint16_t port) const { return ports_[(port - kFirstPort) % kPortCount]; }
  bool Reachable() const;
  // Window accesses that reached nothing (display unreachable or past the
  // frame buffer).
  uint64_t LegacyDropped() const { return legacyDropped_; }
  // Window writes that landed in the frame buffer.
  uint64_t LegacyWrites() const { return legacyWrites_; }
  // End (offset + width) of the highest window write that landed.
  uint64_t LegacyWriteEnd() const { return legacyWriteEnd_; }
  // Power-on state of the VGA registers (a host reset); the frame buffer
  // keeps its contents.
  void ResetRegisters();

  // The screen as 8-bit RGB triplets, row by row: pixel (x, y) from the
  // dword at (y x 800 + x) x 4, taken as 0x00RRGGBB.
  std::vector<uint8_t> ScreenRgb() const;
  // The same as a PNG file (800 x 600, RGB, 8 bits).
  std::vector<uint8_t> ScreenPng() const;

 private:
  uint64_t MmioRead(uint64_t offset, int width);
  void MmioWrite(uint64_t offset, int width, uint64_t value);
  void MmioReadBlock(uint64_t offset, int width, size_t count, void* out);
  void MmioWriteBlock(uint64_t offset, int width, size_t count, const void* in);

  PciBus& bus_;
  PciDevice& function_;
  // The frame-buffer memory, from calloc: a block this large comes as fresh
  // zero pages, faulted in only where the firmware or the BMC touches it.
  struct FrameMemory {
    struct Free {
      void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> bytes;
    size_t length = 0;
    void Allocate(size_t n) {
      bytes.reset(static_cast<uint8_t*>(std::calloc(n, 1)));
      if (!bytes) throw std::bad_alloc();
      length = n;
    }
    size_t size() const { return length; }
    uint8_t* data() { return bytes.get(); }
    const uint8_t* data() const { return bytes.get(); }
  };
  FrameMemory memory_;
  std::vector<uint64_t> bases_;
  int listener_ = 0;
  uint64_t mmioReads_ = 0;
  uint64_t mmioWrites_ = 0;
  uint8_t ports_[kPortCount] = {};
  uint8_t crtc_[256] = {};
  uint64_t legacyDropped_ = 0;
  uint64_t legacyWrites_ = 0;
  uint64_t legacyWriteEnd_ = 0;
  bool droppedLogged_ = false;

 public:
  // Where misuse is reported (the machine's device log).
  std::function<void(const std::string&)> log;
};

}  // namespace krosim
