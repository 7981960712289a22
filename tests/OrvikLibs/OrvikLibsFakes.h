// Test doubles for the agent's libraries on the host: pool allocation over
// malloc (counted, with injected failures), debug output and assertions,
// the agent's console (OrvikLog, OrvikConsolePrint) and the few boot
// services the file store calls (firmware volumes, protocol lookup).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Orvik.h"

#include <Pi/PiFirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/VgaTransmit.h>
#include <Library/MemoryAllocationLib.h>

namespace orviktest {

using Bytes = std::vector<uint8_t>;

// Live pool allocations made through the test's AllocatePool family.
int LiveAllocations();
// The allocation after Skip successful ones fails (once).
void FailAllocation(int Skip = 0);

// Text of every OrvikLog call (whatever the level), of every
// OrvikConsolePrint call, of every DEBUG line, and the failed ASSERTs.
extern std::vector<std::string> gLogs;
extern std::vector<std::string> gConsole;
extern std::vector<std::string> gDebug;
extern std::vector<std::string> gAsserts;
std::string AllLogs();
void ClearRecords();

// Firmware volumes seen through gBS: each maps a file GUID to the bytes of
// its raw section.
struct FakeVolume {
  std::vector<std::pair<EFI_GUID, Bytes>> RawSections;
};
struct FakeFirmware {
  std::vector<FakeVolume> Volumes;
  VGA_TRANSMIT_PROTOCOL *Transmit = nullptr;  // push-file protocol, none when null
  int ReadSectionCalls = 0;
};
// Installs the fake boot services (gBS) over Firmware; nullptr removes them.
void UseFirmware(FakeFirmware *Firmware);

std::string GuidText(const EFI_GUID &Guid);

}  // namespace orviktest
