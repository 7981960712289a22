// The machine under a fuzz harness: boot and runtime services, the host
// bridge (port and MMIO accesses, debug output, the virtual clock) and a
// console that takes text and drops it. Firmware code linked into a
// harness runs on these as it runs on the simulator; nothing of the code
// under test is replaced.
//
// An ASSERT or a dead loop reached from the harness's input aborts the
// run: no byte from outside may reach either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <Uefi.h>

namespace kfuzz {

// Fresh services for one input: the protocol registry, variables, events
// and port/MMIO handlers are cleared, the clock restarts. Call first in
// LLVMFuzzerTestOneInput.
void Reset();

// LocateProtocol answers Interface for Guid (until the next Reset).
void InstallProtocol(const EFI_GUID &Guid, void *Interface);

// Port and MMIO accesses go to these handlers (reads of unhandled
// addresses give all ones, writes are dropped).
using ReadHandler = std::function<uint64_t(uint64_t Address, unsigned Width)>;
using WriteHandler = std::function<void(uint64_t Address, unsigned Width, uint64_t Value)>;
void SetMmio(ReadHandler Read, WriteHandler Write);
void SetIo(ReadHandler Read, WriteHandler Write);

// A variable the runtime services hold for this input.
void SetVariable(const char16_t *Name, const EFI_GUID &Guid, const void *Data, size_t Size, UINT32 Attributes);

// PCDs by name (the part after the token space; the database calls them
// "gKroTokenSpaceGuid.<Name>"), answered by the PCD protocol and the PI
// get-PCD-info protocol through PcdLib as the firmware reads them. A name
// keeps its token number for the whole run; Reset clears the values.
// PcdLib remembers names it did not find for good: set every PCD the code
// under test reads, for every input, before that code first runs. Sets of
// a pointer PCD take up to MaxSize bytes (default: Size).
void SetPcd(const char *Name, const void *Data, size_t Size, size_t MaxSize = 0);
// The value a PCD holds now (empty when it has none).
std::vector<uint8_t> GetPcd(const char *Name);

// Virtual time in 100 ns units; every CheckEvent/Stall moves it on.
UINT64 Now();

}  // namespace kfuzz
