/*
 * Models the machine's processor complex from the "/cpu" section of a machine description. The
 * constructor checks and merges that section with built-in CPUID, MSR and CSR defaults, and writes
 * per-socket link bytes into a flat topology buffer. Install makes the instance current and
 * publishes the topology protocol, plus the CSR access protocol when enabled. From then on,
 * firmware reaches the instance through the EFIAPI CSR thunks and the C-linkage host bridge calls.
 * CSR reads and writes are logged with the boot they belong to, and an access to an unlisted MSR
 * ends the run as a general protection hang.
 */
#include "Machine/CpuComplex.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <Uefi.h>

#include <HostBridge/KroHostBridge.h>

#include "Core/CoreHost.h"
#include "Core/DxeCore.h"
#include "Machine/Machine.h"

namespace krosim {

namespace {

// Set only by Install. Before that, CsrRead gives 0xFFFFFFFF, CSR writes are dropped, CPUID gives
// zeros and every MSR access faults.
CpuComplex* gCurrent = nullptr;

const EFI_GUID kPlatformTopologyGuid = {0xa7ced760, 0xc71c, 0x4e1a, {0xac, 0xb1, 0x89, 0x60, 0x4d, 0x52, 0x16, 0xcb}};
const EFI_GUID kCpuCsrAccessGuid = {0x0067835f, 0x9a50, 0x433a, {0x8c, 0xbb, 0x85, 0x20, 0x78, 0x19, 0x78, 0x14}};

// Binary layout of the two protocols (see KroPkg/Include/Protocol).
struct TopologyProtocol {
  // Points into the owning CpuComplex's topology_, so it stays valid only while that instance
  // lives.
  void* topologyData;
};
struct CsrProtocol {
  // Firmware calls these by position, so the field order must match the protocol's binary layout.
  uint64_t(EFIAPI* getAddress)(uint8_t, uint8_t, uint32_t, uint8_t*);
  uint32_t(EFIAPI* read)(uint8_t, uint8_t, uint32_t);
  void(EFIAPI* write)(uint8_t, uint8_t, uint32_t, uint32_t);
};

uint64_t EFIAPI CsrGetAddress(uint8_t socket, uint8_t link, uint32_t reg, uint8_t* size) {
  if (size != nullptr) *size = 4;
  // Packs the three indices into one value, e.g. socket 1, link 2, reg 0x10 gives 0x10200000010.
  // The size reported is always 4 bytes.
  return (uint64_t(socket) << 40) | (uint64_t(link) << 32) | reg;
}
uint32_t EFIAPI CsrRead(uint8_t socket, uint8_t link, uint32_t reg) {
  return gCurrent != nullptr ? gCurrent->ReadCsr(socket, link, reg) : 0xFFFFFFFF;
}
void EFIAPI CsrWrite(uint8_t socket, uint8_t link, uint32_t reg, uint32_t value) {
  if (gCurrent != nullptr) gCurrent->WriteCsr(socket, link, reg, value);
}

// Default uncore registers of socket 0, box 0 (a listed register replaces one).
constexpr std::pair<uint32_t, uint32_t> kDefaultCsrs[] = {
    {0x110040A8, 0x7B800000},  // TSEG base
    {0x110040AC, 0x7BF00000},  // TSEG limit
    {0x03004050, 0x7C000000},  // MESEG base, bits 31:19
    {0x03004054, 0x00000000},  // MESEG base, bits 45:32
    {0x03004058, 0x7DF00000},  // MESEG limit, bits 31:19
    {0x0300405C, 0x00000000},  // MESEG limit, bits 45:32
    {0x030140C0, 0x80000009},  // MMCFG rule: base bits 31:26, size 256 MiB (bits 3:1 = 4), enabled
    {0x030140C4, 0x00000000},  // MMCFG rule: base bits 45:32
};

TopologyProtocol gTopologyProtocol;
CsrProtocol gCsrProtocol = {CsrGetAddress, CsrRead, CsrWrite};

// Accepts a non-negative JSON integer or a string in any base stoull detects with base 0, such as
// "0x1A0". The whole string must be used, so "12abc" fails, and conversion errors are reported as
// a MachineError naming the JSON path.
uint64_t ParseNumber(const nlohmann::json& v, const std::string& where) {
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return v.get<uint64_t>();
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    try {
      size_t used = 0;
      uint64_t n = std::stoull(s, &used, 0);
      if (used == s.size()) return n;
    } catch (const std::exception&) {
    }
  }
  throw MachineError(where + ": expected a non-negative number");
}

}  // namespace

CpuComplex* CpuComplex::Current() { return gCurrent; }

CpuComplex::CpuComplex(const nlohmann::json& section, const std::string& source)
    : topology_(kTopologySize, 0) {
  const std::string base = source + ": /cpu";
  // Each socket starts with link valid bytes {1, 1, 0}, so a missing kti_links row keeps these.
  std::vector<std::vector<uint8_t>> links(kMaxSockets, std::vector<uint8_t>{1, 1, 0});
  if (!section.is_null()) {
    if (!section.is_object()) throw MachineError(base + ": expected an object");
    for (const auto& [key, value] : section.items()) {
      if (key == "sockets") {
        uint64_t n = ParseNumber(value, base + "/sockets");
        if (n < 1 || n > kMaxSockets) throw MachineError(base + "/sockets: expected 1..4");
        sockets_ = static_cast<int>(n);
      } else if (key == "kti_links") {
        // Rows may outnumber the configured sockets, but only the first sockets_ rows reach the
        // topology buffer.
        if (!value.is_array() || value.size() > kMaxSockets) {
          throw MachineError(base + "/kti_links: expected up to 4 arrays of 3 valid bytes");
        }
        for (size_t s = 0; s < value.size(); ++s) {
          const auto& row = value[s];
          if (!row.is_array() || row.size() != kLinksPerSocket) {
            throw MachineError(base + "/kti_links/" + std::to_string(s) + ": expected 3 valid bytes");
          }
          for (size_t l = 0; l < kLinksPerSocket; ++l) {
            uint64_t v = ParseNumber(row[l], base + "/kti_links/" + std::to_string(s) + "/" + std::to_string(l));
            if (v > 255) throw MachineError(base + "/kti_links: a valid byte is 0..255");
            links[s][l] = static_cast<uint8_t>(v);
          }
        }
      } else if (key == "csr") {
        if (!value.is_array()) throw MachineError(base + "/csr: expected an array");
        for (size_t i = 0; i < value.size(); ++i) {
          const std::string w = base + "/csr/" + std::to_string(i);
          const auto& r = value[i];
          if (!r.is_object() || !r.contains("register")) throw MachineError(w + ": expected {socket, link, register, value}");
          // socket, link and value default to 0 and only "register" is required. A later entry
          // with the same key replaces an earlier one.
          registers_[{static_cast<uint8_t>(ParseNumber(r.value("socket", nlohmann::json(0)), w + "/socket")),
                      static_cast<uint8_t>(ParseNumber(r.value("link", nlohmann::json(0)), w + "/link")),
                      static_cast<uint32_t>(ParseNumber(r["register"], w + "/register"))}] =
              static_cast<uint32_t>(ParseNumber(r.value("value", nlohmann::json(0)), w + "/value"));
        }
      } else if (key == "cpuid") {
        if (!value.is_array()) throw MachineError(base + "/cpuid: expected an array");
        for (size_t i = 0; i < value.size(); ++i) {
          const std::string w = base + "/cpuid/" + std::to_string(i);
          const auto& r = value[i];
          if (!r.is_object() || !r.contains("leaf")) throw MachineError(w + ": expected {leaf, subleaf, eax, ebx, ecx, edx}");
          std::array<uint32_t, 4> regs{};
          const char* names[4] = {"eax", "ebx", "ecx", "edx"};
          for (int k = 0; k < 4; ++k) {
            uint64_t v = ParseNumber(r.value(names[k], nlohmann::json(0)), w + "/" + names[k]);
            if (v > 0xFFFFFFFFull) throw MachineError(w + "/" + names[k] + ": a register is 32 bits");
            regs[k] = static_cast<uint32_t>(v);
          }
          cpuid_[{static_cast<uint32_t>(ParseNumber(r["leaf"], w + "/leaf")),
                  static_cast<uint32_t>(ParseNumber(r.value("subleaf", nlohmann::json(0)), w + "/subleaf"))}] = regs;
        }
      } else if (key == "msr") {
        if (!value.is_array()) throw MachineError(base + "/msr: expected an array");
        for (size_t i = 0; i < value.size(); ++i) {
          const std::string w = base + "/msr/" + std::to_string(i);
          const auto& r = value[i];
          if (!r.is_object() || !r.contains("index")) throw MachineError(w + ": expected {index, value}");
          // Only listed MSRs, plus the 0x1A0 default, exist. ReadMsr and WriteMsr refuse any other
          // index.
          msrs_[static_cast<uint32_t>(ParseNumber(r["index"], w + "/index"))] =
              ParseNumber(r.value("value", nlohmann::json(0)), w + "/value");
        }
      } else if (key == "csr_access" || key == "iio") {
        if (!value.is_boolean()) throw MachineError(base + "/" + key + ": expected true or false");
        (key == "iio" ? iio_ : csrAccess_) = value.get<bool>();
      } else {
        // Any unrecognised key rejects the whole section instead of being ignored.
        throw MachineError(base + ": unknown key \"" + key + "\"");
      }
    }
  }
  // Defaults a listed leaf or MSR replaces.
  cpuid_.emplace(std::make_pair(0u, 0u), std::array<uint32_t, 4>{0x16, 0x756E6547, 0x6C65746E, 0x49656E69});
  // emplace leaves an existing key untouched, so entries from the section win over these defaults.
  cpuid_.emplace(std::make_pair(6u, 0u), std::array<uint32_t, 4>{0x2, 0, 0, 0});
  cpuid_.emplace(std::make_pair(0xBu, 0u), std::array<uint32_t, 4>{1, 2, 0x100, 0});
  msrs_.emplace(0x1A0u, 0);
  // Socket 0, box 0: TSEG (8 MiB) and MESEG (32 MiB) below 2 GiB, and the
  // MMCFG rule of the PCI Express window (0x80000000, 256 MiB, enabled).
  for (const auto& [reg, value] : kDefaultCsrs) registers_.emplace(std::make_tuple(uint8_t{0}, uint8_t{0}, reg), value);
  // Link bytes of sockets beyond sockets_ stay 0 from the buffer's initial fill.
  for (int s = 0; s < sockets_; ++s) {
    for (int l = 0; l < kLinksPerSocket; ++l) {
      // Each socket's block is kSocketStride bytes apart and each link kLinkStride apart. Socket
      // 1, link 2 lands at kLinkValidOffset + kSocketStride + 2 * kLinkStride.
      topology_[kLinkValidOffset + kSocketStride * s + kLinkStride * l] = links[s][l];
    }
  }
}

uint8_t CpuComplex::LinkValid(int socket, int link) const {
  return topology_[kLinkValidOffset + kSocketStride * socket + kLinkStride * link];
}

// A register with no entry reads as 0. Every read is logged with the current boot, found or not.
uint32_t CpuComplex::ReadCsr(uint8_t socket, uint8_t link, uint32_t reg) {
  uint32_t value = 0;
  if (auto it = registers_.find({socket, link, reg}); it != registers_.end()) value = it->second;
  accesses_.push_back({false, socket, link, reg, value, boot_});
  return value;
}

void CpuComplex::WriteCsr(uint8_t socket, uint8_t link, uint32_t reg, uint32_t value) {
  // A write creates the register if it is missing, so later reads return the written value.
  registers_[{socket, link, reg}] = value;
  accesses_.push_back({true, socket, link, reg, value, boot_});
}

// A leaf/subleaf pair that is not configured answers all four registers as 0.
std::array<uint32_t, 4> CpuComplex::Cpuid(uint32_t leaf, uint32_t subleaf) const {
  if (auto it = cpuid_.find({leaf, subleaf}); it != cpuid_.end()) return it->second;
  return {0, 0, 0, 0};
}

// false for an unlisted index, which KroHostReadMsr turns into a #GP hang.
bool CpuComplex::ReadMsr(uint32_t index, uint64_t& value) const {
  auto it = msrs_.find(index);
  if (it == msrs_.end()) return false;
  value = it->second;
  return true;
}

// Unlike CSRs, writes never create an MSR: only an index already present can change.
bool CpuComplex::WriteMsr(uint32_t index, uint64_t value) {
  auto it = msrs_.find(index);
  if (it == msrs_.end()) return false;
  it->second = value;
  return true;
}

// gCurrent and boot_ are set first so that CSR accesses from firmware are attributed to this boot.
// The CSR protocol is published only when csr_access is true.
void CpuComplex::Install(DxeCore& core) {
  gCurrent = this;
  boot_ = core.Boot();
  gTopologyProtocol.topologyData = topology_.data();
  EFI_HANDLE handle = nullptr;
  core.InstallProtocol(&handle, kPlatformTopologyGuid, &gTopologyProtocol);
  if (csrAccess_) {
    handle = nullptr;
    core.InstallProtocol(&handle, kCpuCsrAccessGuid, &gCsrProtocol);
  }
}

}  // namespace krosim

// ---------------------------------------------------------------- host bridge

namespace {

// Never returns. It records the fault as a MachineHang, naming the running image when a DxeCore is
// current, logs it to the debug output and throws, which unwinds out of the firmware call.
[[noreturn]] void GeneralProtection(const std::string& what) {
  krosim::MachineHang hang;
  hang.reason = "#GP: " + what;
  if (krosim::DxeCore* core = krosim::DxeCore::Current(); core != nullptr) {
    hang.image = core->CurrentImageName();
    core->DebugWrite(0x80000000ull, "[machine] !!!! General protection fault: " + what + "\n", hang.image);
  }
  throw hang;
}

std::string MsrName(UINT32 index) {
  char text[32];
  // For example, index 0x1A0 gives "MSR 0x1A0".
  std::snprintf(text, sizeof text, "MSR 0x%X", index);
  return text;
}

}  // namespace

extern "C" {

// Registers come back in eax, ebx, ecx, edx order. With no current instance all four are 0, and a
// null Regs skips the copy.
VOID KroHostCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32* Regs) {
  std::array<uint32_t, 4> r{};
  if (krosim::CpuComplex* cpus = krosim::CpuComplex::Current(); cpus != nullptr) r = cpus->Cpuid(Leaf, SubLeaf);
  if (Regs != nullptr) std::memcpy(Regs, r.data(), sizeof(uint32_t) * 4);
}

UINT64 KroHostReadMsr(UINT32 Index) {
  uint64_t value = 0;
  krosim::CpuComplex* cpus = krosim::CpuComplex::Current();
  // Faults both when no CpuComplex is installed and when the index is not configured.
  if (cpus == nullptr || !cpus->ReadMsr(Index, value)) GeneralProtection("RDMSR of unimplemented " + MsrName(Index));
  return value;
}

VOID KroHostWriteMsr(UINT32 Index, UINT64 Value) {
  krosim::CpuComplex* cpus = krosim::CpuComplex::Current();
  // Faults when no CpuComplex is installed or the index is unlisted, so a write can never add a
  // new MSR.
  if (cpus == nullptr || !cpus->WriteMsr(Index, Value)) GeneralProtection("WRMSR of unimplemented " + MsrName(Index));
}

}  // extern "C"
