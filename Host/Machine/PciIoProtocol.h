// The PCI I/O protocol instance of one function: the interface table the
// firmware sees, followed by what the members need to find the function.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <Uefi.h>
#include <Protocol/PciIo.h>

namespace krosim {

class PciBus;
class PciDevice;

struct PciIoInstance {
  EFI_PCI_IO_PROTOCOL protocol;   // first: the interface pointer is the instance
  uint64_t signature;
  PciBus* bus;
  PciDevice* device;
  uint64_t attributes;            // attributes beyond the command register bits
  std::map<void*, uint64_t> mappings;   // Map tokens -> byte count
  std::map<void*, uint64_t> buffers;    // AllocateBuffer -> pages

  static constexpr uint64_t kSignature = 0x4F49494350524B00ull;   // "\0KRPCIIO"
  // The instance of an interface pointer, nullptr when not one of ours.
  static PciIoInstance* From(EFI_PCI_IO_PROTOCOL* p);
};

// A fresh instance with every member filled in.
std::unique_ptr<PciIoInstance> MakePciIo(PciBus& bus, PciDevice& device);

// Supported attributes of a function (for Attributes (Supported)).
uint64_t PciIoSupportedAttributes(const PciDevice& device);

}  // namespace krosim
