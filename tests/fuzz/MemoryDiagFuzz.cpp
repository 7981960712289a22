// The readers of the memory initialisation's hand-offs: DimmErrorUploader
// (memory-map, Hynix, platform-information and Micron HOBs; STEP_RESULT and
// SpdDataConfig) and DimmDiagAssist (the Micron diagnostic HOB;
// SocketMemoryConfig and MuDTData), on HOBs and variables of any size and
// content built from the input.
//
// The fragment buffers are smaller than the driver's 1 MiB (the flags pick
// 256 bytes, 4 KiB or 64 KiB), so cut fragments are reached too.
//
// Input: flags; for each of the four HOBs its size and bytes poked at
// offsets (the fields lie far apart); which HOB ends the list; the four
// variables (absent, or a size and bytes).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <PiDxe.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/JsonProcess.h>
#include <Protocol/VgaTransmit.h>

#include "DimmErrorUploader.h"
#include "FuzzPlatform.h"

EFI_STATUS EFIAPI DimmErrorUploaderEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI DimmDiagAssistEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using kfuzz::Reader;

const EFI_GUID kHobGuids[] = {
    {0xF8870015, 0x6994, 0x4B98, {0x95, 0xA2, 0xBD, 0x56, 0xDA, 0x91, 0xC0, 0x7F}},  // memory map
    {0x6BE8B835, 0x36CE, 0x4DD9, {0x94, 0xE3, 0x2A, 0xBE, 0xA7, 0x21, 0xD6, 0x02}},  // Hynix
    {0x1E2ACC41, 0xE26A, 0x483D, {0xAF, 0xC7, 0xA0, 0x56, 0xC3, 0x4E, 0x08, 0x7B}},  // platform information
    {0x0B72308B, 0x387B, 0x47EB, {0xB5, 0x9D, 0xA8, 0x0E, 0x60, 0xB9, 0x4F, 0xE8}},  // Micron
};
// Largest data size of each (a little past what the readers use).
const size_t kHobMax[] = {0x7200, 0x6400, 0x1300, 0x1500};

const EFI_GUID kGlobalGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
const EFI_GUID kSpdGuid = {0x0BACF112, 0x9F9D, 0x4DB3, {0xAC, 0x33, 0x24, 0x0E, 0xDE, 0x7F, 0xFC, 0x7A}};
const EFI_GUID kSocketMemoryConfigGuid = {0x98CF19ED, 0x4109, 0x4681, {0xB7, 0x9D, 0x91, 0x96, 0x75, 0x7C, 0x78, 0x24}};
const EFI_GUID kMuDtDataGuid = {0xE96F3D97, 0x2384, 0x4400, {0xA2, 0x0D, 0xB4, 0x06, 0x08, 0x74, 0xE7, 0xEE}};

constexpr size_t kHobSpace = 4 * 0x10000;
KRO_JSON_PROCESS_PROTOCOL mJson;
VGA_TRANSMIT_PROTOCOL mVga;
uint8_t mFlags;
std::vector<uint8_t> mMicronHob;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(memory_diag): %s\n", What);
  std::abort();
}

EFI_STATUS EFIAPI Unsupported(KRO_JSON_PROCESS_PROTOCOL *) { return EFI_UNSUPPORTED; }

// The outside JSON protocol: accepts or refuses as the flags say; the
// pretty-print copies its input, or (a faulty producer) fills the whole
// output without a terminator.
EFI_STATUS EFIAPI Validate(KRO_JSON_PROCESS_PROTOCOL *, CONST CHAR8 *Text) {
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  return (mFlags & 1) || Text[0] == '{' ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI PrettyPrint(KRO_JSON_PROCESS_PROTOCOL *, CONST CHAR8 *Input, UINTN OutputSize, CHAR8 *Output) {
  if (Input == nullptr || Output == nullptr) return EFI_INVALID_PARAMETER;
  if (mFlags & 2) {
    std::memset(Output, 'x', OutputSize);
    return EFI_SUCCESS;
  }
  size_t length = std::strlen(Input);
  if (length + 1 > OutputSize) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(Output, Input, length + 1);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PushFile(CHAR8 *Name, UINT8 Type, UINT32 Size, VOID *Data) {
  if (Name == nullptr || Data == nullptr || Size == 0) Fail("a push without a file");
  auto *text = static_cast<const char *>(Data);
  if (text[Size - 1] != '\n' || std::memchr(text, 0, Size) != nullptr) Fail("a pushed text not ending in its line feed");
  return EFI_SUCCESS;
}

// The driver binding and names go on the image handle; nothing here uses them.
EFI_STATUS EFIAPI InstallMultiple(EFI_HANDLE *Handle, ...) { return Handle != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER; }

void BuildHobs(Reader &In) {
  std::vector<uint8_t> data[4];
  for (int h = 0; h < 4; ++h) {
    if (!(In.Byte() & 1)) continue;
    data[h].assign(In.Number(2) % kHobMax[h], 0);
    size_t pokes = In.Byte();
    for (size_t i = 0; i < pokes && !In.Empty(); ++i) {
      size_t offset = In.Number(2) % kHobMax[h];
      uint8_t value = In.Byte();
      if (offset < data[h].size()) data[h][offset] = value;
    }
  }
  // The last HOB before the end ends the block: reads past it leave it.
  // The Micron HOB's data is kept as the firmware sees it: padded to eight
  // bytes, so the block read from it may take padding (zeros).
  int last = In.Byte() % 4;
  std::vector<uint8_t> hobs;
  mMicronHob = {};
  for (int i = 0; i < 5; ++i) {
    const int h = i < 4 ? i : last;
    if ((i < 4 && h == last) || data[h].empty()) continue;
    std::vector<uint8_t> seen = kfuzz::AddHob(hobs, EFI_HOB_TYPE_GUID_EXTENSION, &kHobGuids[h], data[h]);
    if (h == 3) mMicronHob = std::move(seen);
  }
  kfuzz::SetHobList(hobs, kHobSpace);
}

void SetVariableFrom(Reader &In, const char16_t *Name, const EFI_GUID &Guid, size_t Max) {
  if (!(In.Byte() & 1)) return;
  std::vector<uint8_t> data(In.Number(2) % Max + 1, 0);
  size_t pokes = In.Byte() % 16;
  for (size_t i = 0; i < pokes && !In.Empty(); ++i) {
    size_t offset = In.Number(2) % data.size();
    data[offset] = In.Byte();
  }
  kfuzz::SetVariable(Name, Guid, data.data(), data.size(), 7);
}

std::vector<uint8_t> VariableData(const char16_t *Name, const EFI_GUID &Guid) {
  UINTN size = 0;
  EFI_GUID guid = Guid;
  std::vector<uint8_t> data;
  if (gRT->GetVariable((CHAR16 *)Name, &guid, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return data;
  data.resize(size);
  gRT->GetVariable((CHAR16 *)Name, &guid, nullptr, &size, data.data());
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  Reader in{Data, Size};
  mFlags = in.Byte();
  BuildHobs(in);
  SetVariableFrom(in, u"STEP_RESULT", kGlobalGuid, 0x400);
  SetVariableFrom(in, u"SpdDataConfig", kSpdGuid, 0x600);
  SetVariableFrom(in, u"SocketMemoryConfig", kSocketMemoryConfigGuid, 0x400);
  SetVariableFrom(in, u"MuDTData", kMuDtDataGuid, 0x1600);

  for (auto &o : mJson.Other) o = Unsupported;
  mJson.Validate = Validate;
  mJson.PrettyPrint = PrettyPrint;
  std::memset(&mVga, 0, sizeof mVga);
  mVga.PushFile = PushFile;
  if (!(mFlags & 4)) kfuzz::InstallProtocol(gKroJsonProcessProtocolGuid, &mJson);
  kfuzz::InstallProtocol(gVgaTransmitProtocolGuid, &mVga);
  gBS->InstallMultipleProtocolInterfaces = InstallMultiple;

  // Fragment buffers of 256 bytes to 64 KiB instead of 1 MiB: fragments
  // that overflow them are cut, and an input runs in milliseconds.
  static const UINTN kBufferSizes[] = {256, 4096, 0x10000};
  for (DIMM_UPLOAD_ENTRY &entry : gBiosUploadDimmErrorInfo) entry.BufferSize = kBufferSizes[(mFlags >> 3) % 3];
  DimmErrorUploaderEntryPoint(gImageHandle, gST);

  const std::vector<uint8_t> configBefore = VariableData(u"SocketMemoryConfig", kSocketMemoryConfigGuid);
  const std::vector<uint8_t> storedBefore = VariableData(u"MuDTData", kMuDtDataGuid);
  DimmDiagAssistEntryPoint(gImageHandle, gST);
  if (VariableData(u"SocketMemoryConfig", kSocketMemoryConfigGuid).size() != configBefore.size()) {
    Fail("SocketMemoryConfig written at another size");
  }
  const std::vector<uint8_t> stored = VariableData(u"MuDTData", kMuDtDataGuid);
  if (stored != storedBefore &&
      (mMicronHob.size() < 5314 || stored != std::vector<uint8_t>(mMicronHob.begin(), mMicronHob.begin() + 5314))) {
    Fail("MuDTData other than the HOB's block");
  }
  mMicronHob = {};
  return 0;
}
