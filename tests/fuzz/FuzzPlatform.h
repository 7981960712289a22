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

// A handle database beside the registry, for code that walks handles and
// asks each for its protocols. A handle is named by any number the harness
// picks (Id) and created by the first install on it; it carries one
// interface per GUID. LocateHandleBuffer and LocateHandle (ByProtocol, and
// AllHandles for the buffer form) list the database's handles that carry
// the GUID in the order they were created (LocateHandle after the
// registry's entries, as before); HandleProtocol and OpenProtocol answer
// per handle; LocateDevicePath finds the handle carrying the GUID whose
// device path (its device-path interface) is the longest prefix of the
// path's first instance. Reset empties the database.
// Returns the handle (the same for the same Id until the next Reset).
EFI_HANDLE InstallOnHandle(size_t Id, const EFI_GUID &Guid, void *Interface);
// The handle named Id, or nullptr when nothing was installed on it.
EFI_HANDLE HandleOf(size_t Id);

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

// A dead loop the firmware enters on purpose (a halt until power-off) calls
// Handler instead of aborting the run, until the next Reset. The handler
// must not return (it longjmps back to the harness); if it does, the run
// aborts as before.
void OnDeadLoop(std::function<void()> Handler);

// Listeners, for harnesses that deliver notifications themselves: after
// TrackListeners (until the next Reset) RegisterProtocolNotify records its
// protocol and event (the registration is the event) and CreateEventEx its
// group and event; closing an event drops what it listens for.
void TrackListeners();
// Signals every listener of Guid (a protocol installed, a named event or an
// event group signalled) once, skipping any that an earlier one closed.
void Notify(const EFI_GUID &Guid);
// Whether an event listens for Guid; whether Key is a registration for Guid.
bool Listening(const EFI_GUID &Guid);
bool Registered(const void *Key, const EFI_GUID &Guid);
// Closes every listening event (nothing of an input outlives it).
void CloseListeners();

// A PCI I/O configuration read over Space (the function's configuration
// space) as the PCI I/O protocol answers it: 8-, 16- or 32-bit units,
// aligned to their size and within the space. Width is the protocol's
// EFI_PCI_IO_PROTOCOL_WIDTH.
EFI_STATUS ConfigSpaceRead(const std::vector<uint8_t> &Space, UINT32 Width, UINT32 Offset, UINTN Count, VOID *Buffer);

// HOBs. AddHob appends one to List (a GUID extension when Guid is given,
// else a bare header of Type), its length rounded up to 8 bytes as a HOB
// producer does, and returns its data as the firmware sees it (padding
// included). SetHobList places List and the end-of-list HOB at the end of a
// space of SpaceSize bytes (unused HOBs in front, so a read past the last
// HOB leaves the space) and names it as the only configuration table. The
// space keeps its address for the run, as HobLib keeps the list's address:
// pass the same SpaceSize each time. Call after Reset.
std::vector<uint8_t> AddHob(std::vector<uint8_t> &List, UINT16 Type, const EFI_GUID *Guid,
                            const std::vector<uint8_t> &Data);
void SetHobList(const std::vector<uint8_t> &List, size_t SpaceSize);

// Virtual time in 100 ns units; every CheckEvent/Stall moves it on.
UINT64 Now();

// The fuzz input read front to back: past its end every byte reads 0 and
// Bytes gives what is left.
struct Reader {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  bool Empty() const { return At >= Size; }
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  uint32_t Number(int Bytes) {
    uint32_t v = 0;
    for (int i = 0; i < Bytes; ++i) v |= uint32_t{Byte()} << (8 * i);
    return v;
  }
  std::vector<uint8_t> Bytes(size_t N) {
    size_t n = N < Size - At ? N : Size - At;
    std::vector<uint8_t> out(Data + At, Data + At + n);
    At += n;
    return out;
  }
};

}  // namespace kfuzz
