#include "Machine/CpuComplex.h"

#include <string>

#include <Uefi.h>

#include "Core/DxeCore.h"
#include "Machine/Machine.h"

namespace krosim {

namespace {

CpuComplex* gCurrent = nullptr;

const EFI_GUID kPlatformTopologyGuid = {0xa7ced760, 0xc71c, 0x4e1a, {0xac, 0xb1, 0x89, 0x60, 0x4d, 0x52, 0x16, 0xcb}};
const EFI_GUID kCpuCsrAccessGuid = {0x0067835f, 0x9a50, 0x433a, {0x8c, 0xbb, 0x85, 0x20, 0x78, 0x19, 0x78, 0x14}};

// Binary layout of the two protocols (see KroPkg/Include/Protocol).
struct TopologyProtocol {
  void* topologyData;
};
struct CsrProtocol {
  uint64_t(EFIAPI* getAddress)(uint8_t, uint8_t, uint32_t, uint8_t*);
  uint32_t(EFIAPI* read)(uint8_t, uint8_t, uint32_t);
  void(EFIAPI* write)(uint8_t, uint8_t, uint32_t, uint32_t);
};

uint64_t EFIAPI CsrGetAddress(uint8_t socket, uint8_t link, uint32_t reg, uint8_t* size) {
  if (size != nullptr) *size = 4;
  return (uint64_t(socket) << 40) | (uint64_t(link) << 32) | reg;
}
uint32_t EFIAPI CsrRead(uint8_t socket, uint8_t link, uint32_t reg) {
  return gCurrent != nullptr ? gCurrent->ReadCsr(socket, link, reg) : 0xFFFFFFFF;
}
void EFIAPI CsrWrite(uint8_t socket, uint8_t link, uint32_t reg, uint32_t value) {
  if (gCurrent != nullptr) gCurrent->WriteCsr(socket, link, reg, value);
}

TopologyProtocol gTopologyProtocol;
CsrProtocol gCsrProtocol = {CsrGetAddress, CsrRead, CsrWrite};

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
  std::vector<std::vector<uint8_t>> links(kMaxSockets, std::vector<uint8_t>{1, 1, 0});
  if (!section.is_null()) {
    if (!section.is_object()) throw MachineError(base + ": expected an object");
    for (const auto& [key, value] : section.items()) {
      if (key == "sockets") {
        uint64_t n = ParseNumber(value, base + "/sockets");
        if (n < 1 || n > kMaxSockets) throw MachineError(base + "/sockets: expected 1..4");
        sockets_ = static_cast<int>(n);
      } else if (key == "kti_links") {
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
          registers_[{static_cast<uint8_t>(ParseNumber(r.value("socket", nlohmann::json(0)), w + "/socket")),
                      static_cast<uint8_t>(ParseNumber(r.value("link", nlohmann::json(0)), w + "/link")),
                      static_cast<uint32_t>(ParseNumber(r["register"], w + "/register"))}] =
              static_cast<uint32_t>(ParseNumber(r.value("value", nlohmann::json(0)), w + "/value"));
        }
      } else {
        throw MachineError(base + ": unknown key \"" + key + "\"");
      }
    }
  }
  for (int s = 0; s < sockets_; ++s) {
    for (int l = 0; l < kLinksPerSocket; ++l) {
      topology_[kLinkValidOffset + kSocketStride * s + kLinkStride * l] = links[s][l];
    }
  }
}

uint8_t CpuComplex::LinkValid(int socket, int link) const {
  return topology_[kLinkValidOffset + kSocketStride * socket + kLinkStride * link];
}

uint32_t CpuComplex::ReadCsr(uint8_t socket, uint8_t link, uint32_t reg) {
  uint32_t value = 0;
  if (auto it = registers_.find({socket, link, reg}); it != registers_.end()) value = it->second;
  accesses_.push_back({false, socket, link, reg, value, boot_});
  return value;
}

void CpuComplex::WriteCsr(uint8_t socket, uint8_t link, uint32_t reg, uint32_t value) {
  registers_[{socket, link, reg}] = value;
  accesses_.push_back({true, socket, link, reg, value, boot_});
}

void CpuComplex::Install(DxeCore& core) {
  gCurrent = this;
  boot_ = core.Boot();
  gTopologyProtocol.topologyData = topology_.data();
  EFI_HANDLE handle = nullptr;
  core.InstallProtocol(&handle, kPlatformTopologyGuid, &gTopologyProtocol);
  handle = nullptr;
  core.InstallProtocol(&handle, kCpuCsrAccessGuid, &gCsrProtocol);
}

}  // namespace krosim
