// The processor complex as the reference code's protocols show it: the
// platform topology protocol (KTI link-valid bytes per socket and link) and
// the CPU CSR access protocol over a register file that records every access.
//
// Description section "cpu" (optional):
//   {"sockets": 4,
//    "kti_links": [[1,1,0],[1,1,0],[1,1,0],[1,1,0]],   // valid byte per socket/link
//    "csr": [{"socket":0,"link":1,"register":"0x090040C0","value":"0x12"}],
//    "cpuid": [{"leaf":"0x6","subleaf":0,"eax":"0x2","ebx":0,"ecx":0,"edx":0}],
//    "msr": [{"index":"0x1A0","value":"0"}],
//    "csr_access": true,    // false: no CPU CSR access protocol
//    "iio": true}           // false: no IIO system protocol
// CPUID leaves not listed read as zeros; listed ones replace the defaults
// (leaf 0: 0x16 leaves, "GenuineIntel"; leaf 6 EAX bit 1, turbo; leaf 0xB
// sub-leaf 0: EBX 2 logical processors per core). MSRs not listed fault
// (#GP ends the boot); the default set is 0x1A0 = 0. Default CSRs of socket
// 0, box 0: TSEG, MESEG and the MMCFG rule (docs/machine.md).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace krosim {

class DxeCore;

struct CsrAccess {
  bool write = false;
  uint8_t socket = 0;
  uint8_t link = 0;
  uint32_t reg = 0;
  uint32_t value = 0;  // written, or read back
  int boot = 0;
};

class CpuComplex {
 public:
  static constexpr int kMaxSockets = 4;
  static constexpr int kLinksPerSocket = 3;
  static constexpr size_t kTopologySize = 0x100;
  static constexpr size_t kLinkValidOffset = 0x3B;
  static constexpr size_t kSocketStride = 0x2B;
  static constexpr size_t kLinkStride = 4;

  // Throws MachineError (one line) on a bad section.
  CpuComplex(const nlohmann::json& section, const std::string& source);

  // Installs both protocols into this boot.
  void Install(DxeCore& core);

  uint8_t LinkValid(int socket, int link) const;
  uint32_t ReadCsr(uint8_t socket, uint8_t link, uint32_t reg);
  void WriteCsr(uint8_t socket, uint8_t link, uint32_t reg, uint32_t value);
  const std::vector<CsrAccess>& Accesses() const { return accesses_; }
  void ClearAccesses() { accesses_.clear(); }
  int Sockets() const { return sockets_; }
  bool HasCsrAccess() const { return csrAccess_; }
  bool HasIio() const { return iio_; }
  // Processor identification and model-specific registers.
  std::array<uint32_t, 4> Cpuid(uint32_t leaf, uint32_t subleaf) const;
  // False when the MSR is not implemented.
  bool ReadMsr(uint32_t index, uint64_t& value) const;
  bool WriteMsr(uint32_t index, uint64_t value);

  static CpuComplex* Current();

 private:
  int sockets_ = kMaxSockets;
  std::vector<uint8_t> topology_;
  std::map<std::tuple<uint8_t, uint8_t, uint32_t>, uint32_t> registers_;
  std::vector<CsrAccess> accesses_;
  int boot_ = 0;
  bool csrAccess_ = true;
  bool iio_ = true;
  std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> cpuid_;
  std::map<uint32_t, uint64_t> msrs_;
};

}  // namespace krosim
