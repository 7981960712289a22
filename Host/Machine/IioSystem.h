// The IIO system protocol of the processor reference code, as the firmware
// reads it: a global data block with, per socket, presence, segment and
// first-stack bus range, and per IIO port (socket x 21 + port) hidden,
// slot implemented, physical slot number and root-port bus, plus a
// register-access interface that reads a root port's secondary and
// subordinate bus numbers.
//
// Built at each boot from the "pci" section: IIO root ports carry
// "iio_port" (the port number in its socket; socket 0's DMI port is 0);
// ports not described are hidden. Sockets present per "cpu"/"sockets".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krosim {

class CpuComplex;
class DxeCore;
class PciBus;

class IioSystem {
 public:
  static constexpr int kPortsPerSocket = 21;
  static constexpr int kMaxSockets = 4;
  static constexpr size_t kDataSize = 0x2400;

  // Checks the "iio_port" keys (MachineError naming source and place).
  IioSystem(PciBus& pci, const CpuComplex& cpus, std::string source);

  // Builds the block from the current topology and installs the protocol.
  void Install(DxeCore& core);

  const std::vector<uint8_t>& Data() const { return data_; }
  // Register read of a described port; 0xFFFFFFFF for anything else.
  uint32_t ReadPortRegister(uint8_t socket, uint8_t port, uint32_t reg) const;
  void WritePortRegister(uint8_t socket, uint8_t port, uint32_t reg, uint32_t value);

  static IioSystem* Current();

 private:
  void Build();

  PciBus& pci_;
  const CpuComplex& cpus_;
  std::string source_;
  std::vector<uint8_t> data_;
};

}  // namespace krosim
