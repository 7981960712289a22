#include "Machine/IioSystem.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include <Uefi.h>

#include "Core/DxeCore.h"
#include "Machine/CpuComplex.h"
#include "Machine/Machine.h"
#include "Machine/PciBus.h"
#include "Machine/PciDevice.h"

namespace krosim {

namespace {

const EFI_GUID kIioSystemGuid = {0xddc3080a, 0x2740, 0x4ec2, {0x9a, 0xa5, 0xa0, 0xad, 0xef, 0xd6, 0xff, 0x9c}};

constexpr size_t kSlotImplemented = 0x000B;
constexpr size_t kPhysicalSlot = 0x005F;
constexpr size_t kPortHide = 0x109F;
constexpr size_t kSocketPresent = 0x1A79;
constexpr size_t kSegment = 0x1AA9;
constexpr size_t kPort0LastBus = 0x1AF5;
constexpr size_t kPortBus = 0x1B0D;
constexpr size_t kRegisterAccess = 0x218D;
constexpr uint32_t kSecondaryBus = 0x0E001019;
constexpr uint32_t kSubordinateBus = 0x0E00101A;

IioSystem* gCurrent = nullptr;

struct RegisterAccess {
  void(EFIAPI* write)(uint8_t, uint8_t, uint32_t, uint32_t);
  uint32_t(EFIAPI* read)(uint8_t, uint8_t, uint32_t);
};
struct Protocol {
  uint8_t* data;
};

void EFIAPI WritePort(uint8_t socket, uint8_t port, uint32_t reg, uint32_t value) {
  if (gCurrent != nullptr) gCurrent->WritePortRegister(socket, port, reg, value);
}
uint32_t EFIAPI ReadPort(uint8_t socket, uint8_t port, uint32_t reg) {
  return gCurrent != nullptr ? gCurrent->ReadPortRegister(socket, port, reg) : 0xFFFFFFFF;
}

RegisterAccess gAccess = {WritePort, ReadPort};
Protocol gProtocol;

// The function described with this socket and IIO port.
PciDevice* FindPort(const PciBus& pci, int socket, int port) {
  for (PciDevice* d : pci.Functions()) {
    const auto& desc = d->Description();
    if (d->Root().socket != socket || !desc.contains("iio_port")) continue;
    if (desc["iio_port"].is_number_integer() && desc["iio_port"].get<int>() == port) return d;
  }
  return nullptr;
}

// Register offset of an identifier, 0 when not modelled.
uint16_t RegisterOffset(uint32_t reg) {
  if (reg == kSecondaryBus) return 0x19;
  if (reg == kSubordinateBus) return 0x1A;
  return 0;
}

}  // namespace

IioSystem* IioSystem::Current() { return gCurrent; }

IioSystem::IioSystem(PciBus& pci, const CpuComplex& cpus, std::string source)
    : pci_(pci), cpus_(cpus), source_(std::move(source)) {
  Build();
}

void IioSystem::Build() {
  data_.assign(kDataSize, 0);
  const int sockets = cpus_.Sockets();
  for (int s = 0; s < kMaxSockets; ++s) {
    data_[kSocketPresent + s] = s < sockets ? 1 : 0;
    for (int p = 0; p < kPortsPerSocket; ++p) data_[kPortHide + s * kPortsPerSocket + p] = 1;
    // The socket's first stack: the root bridge with the lowest bus.
    const PciRootBridge* first = nullptr;
    for (const auto& root : pci_.RootBridges()) {
      if (root->socket == s && (first == nullptr || root->busBase < first->busBase)) first = root.get();
    }
    if (first != nullptr) {
      data_[kSegment + s] = static_cast<uint8_t>(first->segment);
      data_[kPort0LastBus + 6 * s] = first->busLimit;
    }
  }
  std::map<std::pair<int, int>, std::string> seen;
  for (PciDevice* d : pci_.Functions()) {
    const auto& desc = d->Description();
    if (!desc.contains("iio_port")) continue;
    const std::string where = source_ + ": /" + d->Where() + "/iio_port";
    const auto& v = desc["iio_port"];
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() >= kPortsPerSocket) {
      throw MachineError(where + ": expected a port number 0..20");
    }
    const int s = d->Root().socket;
    const int p = v.get<int>();
    if (s >= kMaxSockets) throw MachineError(where + ": the root bridge's socket is past socket 3");
    if (!seen.emplace(std::make_pair(s, p), where).second) {
      throw MachineError(where + ": port " + std::to_string(p) + " of socket " + std::to_string(s) +
                         " is already " + seen[{s, p}]);
    }
    const size_t pos = static_cast<size_t>(s * kPortsPerSocket + p);
    data_[kPortHide + pos] = 0;
    if (d->Slot() >= 0) {
      data_[kSlotImplemented + pos] = 1;
      data_[kPhysicalSlot + 2 * pos] = static_cast<uint8_t>(d->Slot());
      data_[kPhysicalSlot + 2 * pos + 1] = static_cast<uint8_t>(d->Slot() >> 8);
    }
    data_[kPortBus + s * kPortsPerSocket + p] = static_cast<uint8_t>(d->Root().busBase);
  }
  const RegisterAccess* access = &gAccess;
  std::memcpy(&data_[kRegisterAccess], &access, sizeof access);
}

void IioSystem::Install(DxeCore& core) {
  Build();
  gCurrent = this;
  gProtocol.data = data_.data();
  EFI_HANDLE handle = nullptr;
  core.InstallProtocol(&handle, kIioSystemGuid, &gProtocol);
}

uint32_t IioSystem::ReadPortRegister(uint8_t socket, uint8_t port, uint32_t reg) const {
  PciDevice* d = FindPort(pci_, socket, port);
  const uint16_t off = RegisterOffset(reg);
  if (d == nullptr || off == 0 || !d->IsBridge()) return 0xFFFFFFFF;
  return d->Read(off, 1);
}

void IioSystem::WritePortRegister(uint8_t socket, uint8_t port, uint32_t reg, uint32_t value) {
  PciDevice* d = FindPort(pci_, socket, port);
  const uint16_t off = RegisterOffset(reg);
  if (d == nullptr || off == 0 || !d->IsBridge()) return;
  d->Write(off, 1, value & 0xFF);
  pci_.RebuildBusMap();
}

}  // namespace krosim
