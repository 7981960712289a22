// Helpers of the EfiCompress tests: the library behind std::vector, input
// generators, and the pool-allocation counter of the test's AllocatePool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Uefi.h>

namespace efitest {

using Bytes = std::vector<uint8_t>;

// Live pool allocations made through the test's AllocatePool.
int LiveAllocations();
// Makes the next AllocatePool fail.
void FailNextAllocation();

// KroEfiCompress into an exactly sized buffer (asks the size first).
Bytes Compress(const Bytes& in);
// KroEfiDecompressGetInfo + KroEfiDecompress; the status of the first
// failing call, the data in *out.
EFI_STATUS Decompress(const Bytes& in, Bytes* out);

// Firmware-log-like text: driver start/finish lines, hex addresses,
// changing numbers; deterministic for a seed.
std::string FirmwareLog(size_t size, uint32_t seed);
// A log of a repeated sequence of Period bytes of driver messages (a
// training loop, a boot replayed) with a few changing numbers (timestamps,
// retry counters) in every pass.
std::string RepeatingLog(size_t size, size_t period, uint32_t seed);
// Uniform random bytes.
Bytes RandomBytes(size_t size, uint32_t seed);

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace efitest
