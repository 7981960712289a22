// BootProgressScreen's status-code handler on the status codes of the
// input: driver starts and custom lines whose extended data (the text,
// copied up to the data's size) is the input's, over an early VGA protocol
// that records what is drawn, the BMC's LAN-address replies and the PCDs
// the screen keeps its place in.
//
// Input: a header (flags, PcdProgressCount, PcdNextTextRow, the IPMI
// reply, the project and version texts as PCDs, not necessarily
// terminated), then reports: a kind byte (driver start, custom line, any
// other code, no data), the code's low bits where the kind has them, a
// length byte and that many bytes of extended data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <PiDxe.h>
#include <IpmiTransport.h>
#include <PlatformHub.h>
#include <Protocol/EarlyVga.h>
#include <Protocol/ReportStatusCodeHandler.h>

#include "FuzzPlatform.h"

EFI_STATUS EFIAPI BootProgressScreenEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

constexpr UINT32 kDriverStart = 0x03040001;
constexpr UINT32 kCustomLine = 0xFFFF0000;
constexpr size_t kTextMax = 127;

struct Drawn {
  UINT32 Foreground;
  std::string Text;
};

using kfuzz::Reader;

EARLY_VGA_PROTOCOL mVga;
EFI_RSC_HANDLER_PROTOCOL mRsc;
EFI_IPMI_TRANSPORT mIpmi;
PLATFORM_HUB_PROTOCOL mHub;
PLATFORM_HUB_DATA *mHubData;
EFI_RSC_HANDLER_CALLBACK mHandler;
std::vector<Drawn> mDrawn;
std::vector<uint8_t> mLanReply;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(boot_progress): %s\n", What);
  std::abort();
}

EFI_STATUS EFIAPI DrawString(EARLY_VGA_PROTOCOL *, UINT32, UINT32, UINT32 Foreground, UINT32, CHAR8 *Text) {
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  mDrawn.push_back({Foreground, std::string(Text)});  // reads up to the NUL
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ShowLogo(EARLY_VGA_PROTOCOL *, UINT32, UINT32, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ShowDiagBadge(EARLY_VGA_PROTOCOL *, UINT32, UINT32) { return EFI_NOT_FOUND; }

EFI_STATUS EFIAPI Register(EFI_RSC_HANDLER_CALLBACK Callback, EFI_TPL) {
  if (Callback == nullptr) return EFI_INVALID_PARAMETER;
  if (mHandler != nullptr) return EFI_ALREADY_STARTED;
  mHandler = Callback;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Unregister(EFI_RSC_HANDLER_CALLBACK) { return EFI_NOT_FOUND; }

EFI_STATUS EFIAPI SendIpmi(EFI_IPMI_TRANSPORT *, UINT8, UINT8, UINT8, UINT8 *, UINT8, UINT8 *Response,
                           UINT8 *ResponseSize) {
  if (Response == nullptr || ResponseSize == nullptr) return EFI_INVALID_PARAMETER;
  if (mLanReply.empty()) return EFI_TIMEOUT;
  if (mLanReply.size() > *ResponseSize) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(Response, mLanReply.data(), mLanReply.size());
  *ResponseSize = static_cast<UINT8>(mLanReply.size());
  return mLanReply[0] == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

void SetTextPcd(Reader &In, const char *Name) {
  std::vector<uint8_t> text = In.Bytes(In.Byte() % 48);
  kfuzz::SetPcd(Name, text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  Reader in{Data, Size};

  uint8_t flags = in.Byte();
  uint32_t count = in.Number(4);
  uint16_t row = static_cast<uint16_t>(in.Number(2));
  kfuzz::SetPcd("PcdProgressCount", &count, sizeof count);
  kfuzz::SetPcd("PcdNextTextRow", &row, sizeof row);
  uint8_t portA = (flags >> 3) & 1, portB = (flags >> 4) & 1, bond = (flags >> 5) & 1;
  uint8_t channel1 = 1, channel2 = 8;
  uint32_t vgaCfg = 0x300000;
  kfuzz::SetPcd("PcdZmcPortCfgA", &portA, 1);
  kfuzz::SetPcd("PcdZmcPortCfgB", &portB, 1);
  kfuzz::SetPcd("PcdZmcBondMode", &bond, 1);
  kfuzz::SetPcd("PcdZmcLanChannel1", &channel1, 1);
  kfuzz::SetPcd("PcdZmcLanChannel2", &channel2, 1);
  kfuzz::SetPcd("PcdVgaCfgAddress", &vgaCfg, sizeof vgaCfg);
  SetTextPcd(in, "PcdProjectName");
  SetTextPcd(in, "PcdBiosVersionNumber");
  SetTextPcd(in, "PcdBiosVersionString");
  mLanReply = in.Bytes(in.Byte() % 8);

  mVga = {DrawString, ShowLogo, ShowDiagBadge};
  mRsc = {Register, Unregister};
  std::memset(&mIpmi, 0, sizeof mIpmi);
  mIpmi.SendIpmiCommand = SendIpmi;
  if (mHubData == nullptr) mHubData = static_cast<PLATFORM_HUB_DATA *>(std::calloc(1, sizeof(PLATFORM_HUB_DATA)));
  std::memset(mHubData, 0, sizeof(PLATFORM_HUB_DATA));
  mHubData->DiagFlagValid = (flags & 2) != 0;
  mHub.pPlatformHubData = mHubData;
  mHandler = nullptr;
  kfuzz::InstallProtocol(gEarlyVgaProtocolGuid, &mVga);
  kfuzz::InstallProtocol(gPlatformHubProtocolGuid, &mHub);
  kfuzz::InstallProtocol(gEfiRscHandlerProtocolGuid, &mRsc);
  if (flags & 4) kfuzz::InstallProtocol(gEfiDxeIpmiTransportProtocolGuid, &mIpmi);

  if (EFI_ERROR(BootProgressScreenEntryPoint(gImageHandle, gST)) || mHandler == nullptr) {
    Fail("the handler was not registered");
  }

  bool done = false;
  for (int reports = 0; !in.Empty() && reports < 64; ++reports) {
    uint8_t kind = in.Byte() % 4;
    UINT32 value = kind == 0   ? kDriverStart
                   : kind == 1 ? kCustomLine | in.Number(2)
                               : in.Number(4);
    size_t length = in.Byte();
    std::vector<uint8_t> text = in.Bytes(length);
    // The extended data as a reporter builds it: the header, then Size
    // bytes, in a block of exactly that size.
    EFI_STATUS_CODE_DATA *data = nullptr;
    if (kind != 3) {
      data = static_cast<EFI_STATUS_CODE_DATA *>(std::malloc(sizeof(EFI_STATUS_CODE_DATA) + text.size()));
      data->HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
      data->Size = static_cast<UINT16>(text.size());
      data->Type = gEfiStatusCodeDataTypeStringGuid;
      if (!text.empty()) std::memcpy(data + 1, text.data(), text.size());
    }
    mDrawn.clear();
    mHandler(EFI_PROGRESS_CODE, value, 0, nullptr, data);
    std::free(data);

    // A custom line shows its text, cut at its NUL, the end of the data or
    // the longest text kept.
    if (!done && value != kDriverStart && (value & kCustomLine) == kCustomLine && data != nullptr && !text.empty()) {
      std::string expected(reinterpret_cast<const char *>(text.data()), text.size());
      expected = expected.substr(0, std::strlen(expected.c_str()));
      if (expected.size() > kTextMax) expected.resize(kTextMax);
      if (mDrawn.size() != 1 || mDrawn[0].Foreground != EARLY_VGA_RED || mDrawn[0].Text != expected) {
        Fail("a custom line drawn other than its text");
      }
    }
    if (done && !mDrawn.empty()) Fail("drawing after the display was handed back");
    if (value == kDriverStart && !done) {
      std::string name(reinterpret_cast<const char *>(text.data()), text.size());
      done = std::strlen(name.c_str()) == 20 && name.compare(0, 20, "KroConnectRootBridge") == 0;
    }
  }
  return 0;
}
