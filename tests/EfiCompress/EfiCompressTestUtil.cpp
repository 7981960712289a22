/*
 * Provides the test helpers: a counting AllocatePool/FreePool pair that the linked library
 * allocates through, wrappers that run the library into exactly sized std::vector buffers, and
 * seeded text and byte generators. Tests read the counter through LiveAllocations to see that the
 * library returns every pool block, and FailNextAllocation arms a one-shot failure. The generators
 * draw only from a std::mt19937 seeded by the caller, and RepeatingLog builds its passes from
 * FirmwareLog.
 */
#include "EfiCompressTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

#include <Library/KroEfiCompressLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {
// Blocks handed out by AllocatePool and not yet given back to FreePool; tests expect 0 after each
// library call.
int gLive = 0;
bool gFailNext = false;
}  // namespace

// Pool allocation for the firmware library linked into this test.
VOID* EFIAPI AllocatePool(IN UINTN AllocationSize) {
  // The armed failure is used up here, so only this one request returns null, and the counter is
  // left unchanged.
  if (gFailNext) {
    gFailNext = false;
    return nullptr;
  }
  // A zero-byte request still gets a real block, so a successful allocation never comes back null.
  void* p = std::malloc(AllocationSize == 0 ? 1 : AllocationSize);
  if (p != nullptr) ++gLive;
  return p;
}

VOID EFIAPI FreePool(IN VOID* Buffer) {
  if (Buffer != nullptr) --gLive;
  std::free(Buffer);
}

namespace efitest {

int LiveAllocations() { return gLive; }
void FailNextAllocation() { gFailNext = true; }

// The first call, with no buffer and size 0, must answer EFI_BUFFER_TOO_SMALL with the needed
// length. The second must fill exactly that length. Any other outcome throws.
Bytes Compress(const Bytes& in) {
  UINT64 size = 0;
  EFI_STATUS status = KroEfiCompress(in.data(), in.size(), nullptr, &size);
  if (status != EFI_BUFFER_TOO_SMALL) throw std::runtime_error("size query failed");
  Bytes out(size);
  status = KroEfiCompress(in.data(), in.size(), out.data(), &size);
  if (status != EFI_SUCCESS || size != out.size()) throw std::runtime_error("compress failed");
  return out;
}

// Returns the status of the first call that fails. *out is resized only after GetInfo succeeds.
EFI_STATUS Decompress(const Bytes& in, Bytes* out) {
  UINT32 dstSize = 0, scratchSize = 0;
  EFI_STATUS status = KroEfiDecompressGetInfo(in.data(), static_cast<UINT32>(in.size()), &dstSize, &scratchSize);
  if (status != EFI_SUCCESS) return status;
  out->assign(dstSize, 0);
  // Exactly sized buffers, so the sanitizer sees any overrun.
  std::vector<uint8_t> scratch(scratchSize);
  return KroEfiDecompress(in.data(), static_cast<UINT32>(in.size()), out->data(), dstSize, scratch.data(),
                          scratchSize);
}

// Each line draws a driver name and then one of eight formats from the same generator, so the
// order of draws fixes the text. addr only grows, in whole 0x1000 steps.
std::string FirmwareLog(size_t size, uint32_t seed) {
  static const char* const kDrivers[] = {"PlatformHub", "VgaBridge", "BmcInventorySync", "ResourceMapReporter",
                                         "DimmErrorUploader", "BootProgressScreen", "EarlyLogo", "MemoryTestFlow",
                                         "BootModePolicy", "PxePolicy", "RedfishUpdateBridge", "KestlLauncher",
                                         "PciBus", "UsbBusDxe", "SataController", "NvmExpressDxe"};
  static const char* const kStatus[] = {"Success", "Not Found", "Unsupported", "Already started"};
  std::mt19937 rng(seed);
  std::string out;
  char line[256];
  uint64_t addr = 0x6F3A1000;
  while (out.size() < size) {
    const char* d = kDrivers[rng() % 16];
    switch (rng() % 8) {
      case 0:
        std::snprintf(line, sizeof line, "%sEntryPoint --- start\n", d);
        break;
      case 1:
        std::snprintf(line, sizeof line, "%sEntryPoint --- finish\n", d);
        break;
      case 2:
        addr += (rng() % 64) * 0x1000;
        std::snprintf(line, sizeof line, "Loading driver at 0x%011llX EntryPoint=0x%011llX %s.efi\n",
                      (unsigned long long)addr, (unsigned long long)(addr + 0x2A0 + (rng() % 16) * 0x10), d);
        break;
      case 3:
        std::snprintf(line, sizeof line, "InstallProtocolInterface: %08X-%04X-%04X-%04X-%012llX %llX\n",
                      (unsigned)rng(), (unsigned)(rng() & 0xFFFF), (unsigned)(rng() & 0xFFFF),
                      (unsigned)(rng() & 0xFFFF), (unsigned long long)(addr + rng() % 0x10000), (unsigned long long)addr);
        break;
      case 4:
        std::snprintf(line, sizeof line, "PCI Bus %02X Dev %02X Func %X VID %04X DID %04X Class %06X\n",
                      (unsigned)(rng() % 0x40), (unsigned)(rng() % 32), (unsigned)(rng() % 8),
                      (unsigned)(0x8086), (unsigned)(0x2000 + rng() % 0x100), (unsigned)(0x060400 + rng() % 3));
        break;
      case 5:
        std::snprintf(line, sizeof line, "%s: Status = %s, elapsed %u ms\n", d, kStatus[rng() % 4],
                      (unsigned)(rng() % 5000));
        break;
      case 6:
        std::snprintf(line, sizeof line, "[%s] Socket %u Channel %u Dimm %u size %u MB speed %u\n", d,
                      (unsigned)(rng() % 4), (unsigned)(rng() % 6), (unsigned)(rng() % 2),
                      (unsigned)(16384 << (rng() % 3)), (unsigned)(2400 + 266 * (rng() % 3)));
        break;
      default:
        std::snprintf(line, sizeof line, "ConnectController(%p) %s\n", (void*)(uintptr_t)(addr + rng() % 0x4000),
                      kStatus[rng() % 4]);
        break;
    }
    out += line;
  }
  // Appending whole lines overshoots, so the text is cut to exactly size, and the last line may
  // end mid-way.
  out.resize(size);
  return out;
}

// Replays the lines of a period-byte FirmwareLog until size is reached. Each pass draws fresh
// timestamps and, on about one line in 16, a retry note with the pass number.
std::string RepeatingLog(size_t size, size_t period, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string boot = FirmwareLog(period, seed);
  std::vector<std::string> lines;
  std::istringstream in(boot);
  // A partial last line from the cut at period bytes is kept and gets its own newline.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::string out;
  char stamp[64];
  unsigned bootNo = 0;
  while (out.size() < size) {
    ++bootNo;
    // Time restarts at 0 each pass and rises by 0 to 39 ms per line. For ms = 1234 the stamp is
    // "[1.234] ".
    unsigned ms = 0;
    for (const std::string& l : lines) {
      ms += rng() % 40;
      std::snprintf(stamp, sizeof stamp, "[%u.%03u] ", ms / 1000, ms % 1000);
      out += stamp;
      out += l;
      if (rng() % 16 == 0) {
        std::snprintf(stamp, sizeof stamp, " (boot %u, retry %u)", bootNo, (unsigned)(rng() % 4));
        out += stamp;
      }
      out += '\n';
    }
  }
  out.resize(size);
  return out;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

}  // namespace efitest
