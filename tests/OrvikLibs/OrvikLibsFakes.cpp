#include "OrvikLibsFakes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace orviktest {
std::vector<std::string> gLogs;
std::vector<std::string> gConsole;
std::vector<std::string> gDebug;
std::vector<std::string> gAsserts;
}  // namespace orviktest

using namespace orviktest;

namespace {
int mLive = 0;
int mFailAfter = -1;

void *Allocate(UINTN Size) {
  if (mFailAfter == 0) {
    mFailAfter = -1;
    return nullptr;
  }
  if (mFailAfter > 0) --mFailAfter;
  void *p = std::malloc(Size == 0 ? 1 : Size);
  if (p != nullptr) ++mLive;
  return p;
}

std::string Narrow(const CHAR16 *Text) {
  std::string out;
  for (; *Text != 0; ++Text) out.push_back(static_cast<char>(*Text));
  return out;
}

FakeFirmware *mFirmware = nullptr;
EFI_BOOT_SERVICES mBootServices;
EFI_FIRMWARE_VOLUME2_PROTOCOL mVolumeProtocols[8];

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

EFI_STATUS EFIAPI FakeReadSection(IN CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *This, IN CONST EFI_GUID *NameGuid,
                                  IN EFI_SECTION_TYPE SectionType, IN UINTN SectionInstance, IN OUT VOID **Buffer,
                                  IN OUT UINTN *BufferSize, OUT UINT32 *AuthenticationStatus) {
  ++mFirmware->ReadSectionCalls;
  size_t index = static_cast<size_t>(This - mVolumeProtocols);
  if (SectionType != EFI_SECTION_RAW || SectionInstance != 0 || *Buffer != nullptr) return EFI_UNSUPPORTED;
  for (auto &[guid, bytes] : mFirmware->Volumes.at(index).RawSections) {
    if (!SameGuid(guid, *NameGuid)) continue;
    void *copy = AllocatePool(bytes.size());
    if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    *Buffer = copy;
    *BufferSize = bytes.size();
    *AuthenticationStatus = 0;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeLocateHandleBuffer(IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID *Protocol,
                                         IN VOID *SearchKey, OUT UINTN *NoHandles, OUT EFI_HANDLE **Buffer) {
  if (SearchType != ByProtocol || !SameGuid(*Protocol, gEfiFirmwareVolume2ProtocolGuid)) return EFI_NOT_FOUND;
  size_t count = mFirmware->Volumes.size();
  if (count == 0) return EFI_NOT_FOUND;
  auto *handles = static_cast<EFI_HANDLE *>(AllocatePool(count * sizeof(EFI_HANDLE)));
  if (handles == nullptr) return EFI_OUT_OF_RESOURCES;
  for (size_t i = 0; i < count; ++i) handles[i] = &mVolumeProtocols[i];
  *NoHandles = count;
  *Buffer = handles;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeHandleProtocol(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT VOID **Interface) {
  if (!SameGuid(*Protocol, gEfiFirmwareVolume2ProtocolGuid)) return EFI_UNSUPPORTED;
  *Interface = Handle;  // the handle is the volume's protocol here
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeLocateProtocol(IN EFI_GUID *Protocol, IN VOID *Registration, OUT VOID **Interface) {
  if (SameGuid(*Protocol, gVgaTransmitProtocolGuid) && mFirmware->Transmit != nullptr) {
    *Interface = mFirmware->Transmit;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
}  // namespace

//
// Globals the application and the boot-services library normally define.
//
EFI_BOOT_SERVICES *gBS = nullptr;
EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {0x220e73b6, 0x6bdb, 0x4413, {0x84, 0x05, 0xb9, 0x74, 0xb1, 0x08, 0x61, 0x9a}};
UINTN gOrvikLogLevel = 0;
// The web content copy the agent's image carries (generated at build time):
// empty here, so a missing volume file leaves the store without web content.
extern const UINT8 gOrvikBuiltInWebArchive[1] = {0};
extern const UINTN gOrvikBuiltInWebArchiveSize = 0;
PLATFORM_HUB_DATA *gOrvikHubData = nullptr;

//
// Pool allocation.
//
VOID *EFIAPI AllocatePool(IN UINTN AllocationSize) { return Allocate(AllocationSize); }

VOID *EFIAPI AllocateZeroPool(IN UINTN AllocationSize) {
  void *p = Allocate(AllocationSize);
  if (p != nullptr) std::memset(p, 0, AllocationSize);
  return p;
}

VOID *EFIAPI AllocateCopyPool(IN UINTN AllocationSize, IN CONST VOID *Buffer) {
  void *p = Allocate(AllocationSize);
  if (p != nullptr) std::memcpy(p, Buffer, AllocationSize);
  return p;
}

VOID EFIAPI FreePool(IN VOID *Buffer) {
  if (Buffer != nullptr) --mLive;
  std::free(Buffer);
}

//
// Debug output.
//
BOOLEAN EFIAPI DebugPrintEnabled(VOID) { return TRUE; }
BOOLEAN EFIAPI DebugAssertEnabled(VOID) { return TRUE; }
BOOLEAN EFIAPI DebugPrintLevelEnabled(IN CONST UINTN ErrorLevel) { return TRUE; }

VOID EFIAPI DebugPrint(IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...) {
  CHAR8 text[1024];
  VA_LIST marker;
  VA_START(marker, Format);
  AsciiVSPrint(text, sizeof text, Format, marker);
  VA_END(marker);
  gDebug.push_back(text);
}

VOID EFIAPI DebugAssert(IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description) {
  gAsserts.push_back(Description);
}

//
// The agent's console.
//
VOID EFIAPI OrvikLog(IN UINTN Class, IN CONST CHAR8 *Format, ...) {
  static CHAR8 text[0x4000];
  VA_LIST marker;
  VA_START(marker, Format);
  AsciiVSPrint(text, sizeof text, Format, marker);
  VA_END(marker);
  gLogs.push_back(text);
}

VOID EFIAPI OrvikConsolePrint(IN CONST CHAR16 *Format, ...) {
  static CHAR16 text[0x10000];
  VA_LIST marker;
  VA_START(marker, Format);
  UnicodeVSPrint(text, sizeof text, Format, marker);
  VA_END(marker);
  gConsole.push_back(Narrow(text));
}

namespace orviktest {

int LiveAllocations() { return mLive; }
void FailAllocation(int Skip) { mFailAfter = Skip; }

std::string AllLogs() {
  std::string all;
  for (auto &line : gLogs) all += line;
  return all;
}

void ClearRecords() {
  gLogs.clear();
  gConsole.clear();
  gDebug.clear();
  gAsserts.clear();
}

void UseFirmware(FakeFirmware *Firmware) {
  mFirmware = Firmware;
  if (Firmware == nullptr) {
    gBS = nullptr;
    return;
  }
  std::memset(&mBootServices, 0, sizeof mBootServices);
  mBootServices.LocateHandleBuffer = FakeLocateHandleBuffer;
  mBootServices.HandleProtocol = FakeHandleProtocol;
  mBootServices.LocateProtocol = FakeLocateProtocol;
  std::memset(mVolumeProtocols, 0, sizeof mVolumeProtocols);
  for (auto &fv : mVolumeProtocols) fv.ReadSection = FakeReadSection;
  gBS = &mBootServices;
}

std::string GuidText(const EFI_GUID &Guid) {
  char text[48];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return text;
}

}  // namespace orviktest
