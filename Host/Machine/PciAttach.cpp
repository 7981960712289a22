// The PCI subsystem's seam to a boot's DXE core: handles, pool memory and
// the clock used by PCI I/O polling.
#include <memory>

#include "Core/DxeCore.h"
#include "Machine/PciBus.h"

namespace krosim {

void PciBus::Enumerate(DxeCore& core) {
  SetBootServices(core.BootServices());
  DxeCore* c = &core;
  SetStall([c](uint64_t ns) { c->AdvanceClock(ns); });
  Enumerate([c](EFI_HANDLE* h, const EFI_GUID& g, void* i) { return c->InstallProtocol(h, g, i); });
}

}  // namespace krosim
