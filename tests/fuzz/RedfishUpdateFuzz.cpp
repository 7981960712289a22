// RedfishUpdateBridge on a machine built from the input: the push-file
// protocol's answers to the update-information command (present or not,
// failures that may leave bytes behind, the 224-byte answer block with any
// words and a text with or without its NUL), the BMC's reply to the
// close-USB-LAN request (any length, failures), a failing protocol
// installation, and for the update reset the upper CMOS bank, the PCH
// reset protocol (present or not, its reset data of any size, a reset that
// returns) and the reset's arguments.
//
// Runs the entry point, then up to four more refreshes through the
// installed protocol, then UpdateResetSystem. Checked beyond the
// sanitizers: after each refresh the protocol's data is what the answer
// says (the request flag only rises, the file flag and the text follow the
// latest successful answer, the text is "[bios.bin] " and the answer's text
// up to its NUL or the block's end, cut to 127 characters and terminated)
// and a failed refresh changes nothing; the update reset changes only bit 0
// of CMOS byte 0x56 and hands the PCH reset exactly the data it gave (or
// falls back to the runtime reset with the caller's arguments).
//
// The driver keeps the IPMI transport it located for the rest of the run:
// the harness's transport stays the same object, its answers vary.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Uefi.h>
#include <IpmiTransport.h>
#include <PlatformHub.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/RedfishUpdate.h>
#include <Protocol/VgaTransmit.h>

#include "FuzzPlatform.h"

EFI_STATUS EFIAPI RedfishUpdateBridgeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The chipset's PCH reset protocol as the driver names it (its calls go
// through pointers of that type).
struct _PCH_RESET_PROTOCOL;

namespace {

using kfuzz::Reader;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "redfish update: %s\n", What);
  std::abort();
}

const EFI_GUID kPchResetGuid = {0xDB63592C, 0xB8CC, 0x44C8, {0x91, 0x8C, 0x51, 0xF5, 0x34, 0x59, 0x8A, 0x5A}};
const EFI_GUID kGlobalResetGuid = {0x9DB31B4C, 0xF5EF, 0x48BB, {0x94, 0x2B, 0x18, 0x1F, 0x7E, 0x3A, 0x3E, 0x40}};
constexpr size_t kBlock = VGA_TRANSMIT_PARAMS_SIZE;
constexpr size_t kTextAt = 8;

const EFI_STATUS kFailures[] = {EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_NOT_READY, EFI_CRC_ERROR};

// ---- the push-file protocol: one answer per exchange ----

struct Answer {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Block;  // kBlock bytes: written on success, and on failure when Scribble
  bool Scribble = false;
};
std::vector<Answer> mAnswers;
size_t mExchanges;
VGA_TRANSMIT_PROTOCOL mTransmit;

EFI_STATUS EFIAPI SendCommand(UINT32 Command, VOID *ReqParams, UINT32 DataLength, VOID *, VOID *RespParams) {
  if (Command != 1 || DataLength != 0 || ReqParams == nullptr || RespParams == nullptr) Fail("update-info request");
  static const uint8_t kZero[kBlock] = {};
  if (std::memcmp(ReqParams, kZero, kBlock) != 0) Fail("request block not zero-filled");
  if (mExchanges >= mAnswers.size()) Fail("more exchanges than refreshes");
  const Answer &a = mAnswers[mExchanges++];
  // The whole answer block, as the channel copies it.
  if (a.Status == EFI_SUCCESS || a.Scribble) std::memcpy(RespParams, a.Block.data(), kBlock);
  return a.Status;
}

// ---- the BMC ----

EFI_IPMI_TRANSPORT mIpmi;
EFI_STATUS mIpmiStatus;
std::vector<uint8_t> mIpmiReply;
size_t mIpmiRequests;

EFI_STATUS EFIAPI SendIpmi(EFI_IPMI_TRANSPORT *This, UINT8 NetFn, UINT8, UINT8 Cmd, UINT8 *Request, UINT8 RequestSize,
                           UINT8 *Response, UINT8 *ResponseSize) {
  if (This != &mIpmi || NetFn != IPMI_NETFN_OEM || Cmd != 0x09 || RequestSize != 6 || Request == nullptr ||
      ResponseSize == nullptr || Request[3] != 0x1A) {
    Fail("close-USB-LAN request");
  }
  ++mIpmiRequests;
  volatile uint8_t sink = 0;
  for (UINT8 i = 0; i < RequestSize; ++i) sink = sink ^ Request[i];
  if (mIpmiStatus != EFI_SUCCESS) {
    *ResponseSize = 0;
    return mIpmiStatus;
  }
  if (mIpmiReply.size() > *ResponseSize) {
    *ResponseSize = static_cast<UINT8>(mIpmiReply.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!mIpmiReply.empty()) std::memcpy(Response, mIpmiReply.data(), mIpmiReply.size());
  *ResponseSize = static_cast<UINT8>(mIpmiReply.size());
  return EFI_SUCCESS;
}

// ---- the hub, the protocol installation ----

PLATFORM_HUB_PROTOCOL mHub;
PLATFORM_HUB_DATA *mHubData;
bool mInstallFails;
EFI_INSTALL_PROTOCOL_INTERFACE mInstall;

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Guid, EFI_INTERFACE_TYPE Type,
                                           VOID *Interface) {
  if (mInstallFails) return EFI_OUT_OF_RESOURCES;
  return mInstall(Handle, Guid, Type, Interface);
}

// ---- the update reset: CMOS, the PCH reset protocol, the runtime reset ----

uint8_t mCmos[128];
uint8_t mCmosIndex;
uint8_t mCmosWrites;

struct PchReset {
  EFI_STATUS(EFIAPI *Reset)(_PCH_RESET_PROTOCOL *, UINTN, UINTN, VOID *);
  VOID *(EFIAPI *GetResetData)(EFI_GUID *, UINTN *);
};
PchReset mPch;
std::vector<uint8_t> mResetData;
bool mResetDataNull;
bool mPchReturns;

struct ResetSeen {
  bool Pch = false;
  UINTN PchType = 0, PchSize = 0;
  const void *PchData = nullptr;
  bool Runtime = false;
  EFI_RESET_TYPE Type = EfiResetCold;
  EFI_STATUS Status = 0;
  UINTN Size = 0;
  const void *Data = nullptr;
};
ResetSeen mSeen;
std::jmp_buf mResetJump;

VOID *EFIAPI GetResetData(EFI_GUID *Guid, UINTN *Size) {
  if (Guid == nullptr || Size == nullptr || std::memcmp(Guid, &kGlobalResetGuid, sizeof *Guid) != 0) {
    Fail("reset data asked for another GUID");
  }
  *Size = mResetData.size();
  return mResetDataNull ? nullptr : mResetData.data();
}

EFI_STATUS EFIAPI PchResetSystem(_PCH_RESET_PROTOCOL *This, UINTN Type, UINTN Size, VOID *Data) {
  if (reinterpret_cast<void *>(This) != &mPch) Fail("PCH reset without its interface");
  mSeen.Pch = true;
  mSeen.PchType = Type;
  mSeen.PchSize = Size;
  mSeen.PchData = Data;
  // A reset reads its data whole.
  volatile uint8_t sink = 0;
  for (UINTN i = 0; i < Size; ++i) sink = sink ^ static_cast<const uint8_t *>(Data)[i];
  if (!mPchReturns) std::longjmp(mResetJump, 1);
  return EFI_DEVICE_ERROR;
}

VOID EFIAPI RuntimeReset(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN Size, VOID *Data) {
  mSeen.Runtime = true;
  mSeen.Type = Type;
  mSeen.Status = Status;
  mSeen.Size = Size;
  mSeen.Data = Data;
  std::longjmp(mResetJump, 1);
}

// ---- the protocol's data as the answers say it must be ----

struct Expected {
  uint8_t Requested = 0;
  uint8_t HasFile = 0;
  std::string Info;
};

void Check(const KRO_REDFISH_UPDATE_PROTOCOL *P, const Expected &E) {
  if (P->UpdateRequested != E.Requested) Fail("UpdateRequested");
  if (P->HasUpdateFile != E.HasFile) Fail("HasUpdateFile");
  const void *end = std::memchr(P->UpdateInfo, 0, sizeof P->UpdateInfo);
  if (end == nullptr) Fail("UpdateInfo not terminated");
  if (std::string(P->UpdateInfo) != E.Info) Fail("UpdateInfo differs from the answer's text");
}

// Builds one answer block from the input: the two words, then the text
// and what follows it (zeros, or bytes that leave the text without a NUL).
std::vector<uint8_t> Block(Reader &In) {
  std::vector<uint8_t> b(kBlock, 0);
  const uint8_t shape = In.Byte();
  // Words mostly 0 or 1, sometimes any value.
  for (int w = 0; w < 2; ++w) {
    uint32_t v = (shape >> w) & 1;
    if (shape & (4 << w)) v = In.Number(4);
    std::memcpy(&b[4 * w], &v, 4);
  }
  const size_t length = In.Byte();
  const std::vector<uint8_t> text = In.Bytes(length < kBlock - kTextAt ? length : kBlock - kTextAt);
  if (!text.empty()) std::memcpy(&b[kTextAt], text.data(), text.size());
  if (shape & 16) std::memset(&b[kTextAt + text.size()], In.Byte() | 1, kBlock - kTextAt - text.size());
  return b;
}

void Apply(Expected &E, const std::vector<uint8_t> &B) {
  uint32_t requested, file;
  std::memcpy(&requested, &B[0], 4);
  std::memcpy(&file, &B[4], 4);
  if (requested != 0) E.Requested = 1;
  if (file != 0) {
    E.HasFile = 1;
    const auto *text = reinterpret_cast<const char *>(&B[kTextAt]);
    E.Info = "[bios.bin] " + std::string(text, strnlen(text, kBlock - kTextAt));
    if (E.Info.size() > KRO_REDFISH_UPDATE_INFO_SIZE - 1) E.Info.resize(KRO_REDFISH_UPDATE_INFO_SIZE - 1);
  } else {
    E.HasFile = 0;
    E.Info.clear();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reader in{Data, Size};
  kfuzz::Reset();
  mInstall = gBS->InstallProtocolInterface;
  gBS->InstallProtocolInterface = InstallProtocolInterface;
  gRT->ResetSystem = RuntimeReset;

  const uint8_t flags = in.Byte();
  mInstallFails = (flags & 0x40) != 0 && (flags & 0x80) != 0;

  if (mHubData == nullptr) mHubData = static_cast<PLATFORM_HUB_DATA *>(std::calloc(1, sizeof(PLATFORM_HUB_DATA)));
  mHub.pPlatformHubData = mHubData;
  kfuzz::InstallProtocol(gPlatformHubProtocolGuid, &mHub);

  // The BMC's answer to the close-USB-LAN request.
  const uint8_t ipmi = in.Byte();
  mIpmiStatus = (ipmi & 3) == 0 ? EFI_SUCCESS : kFailures[(ipmi >> 2) & 3];
  mIpmiReply = in.Bytes((ipmi >> 4) % 8);
  mIpmiRequests = 0;
  std::memset(&mIpmi, 0, sizeof mIpmi);
  mIpmi.Revision = 1;
  mIpmi.SendIpmiCommand = SendIpmi;
  if ((flags & 1) == 0) kfuzz::InstallProtocol(gEfiDxeIpmiTransportProtocolGuid, &mIpmi);

  // The push-file protocol (absent, or present without an interface, when
  // flags says so) and its answers: the entry's refresh and up to four more.
  std::memset(&mTransmit, 0, sizeof mTransmit);
  mTransmit.SendCommand = SendCommand;
  switch ((flags >> 1) & 3) {
    case 0:
    case 1:
      kfuzz::InstallProtocol(gVgaTransmitProtocolGuid, &mTransmit);
      break;
    case 2:
      kfuzz::InstallProtocol(gVgaTransmitProtocolGuid, nullptr);
      break;
    default:
      break;
  }
  const bool transmit = ((flags >> 1) & 3) < 2;
  const size_t refreshes = 1 + ((flags >> 3) & 3) + ((flags >> 5) & 1);
  mAnswers.clear();
  mExchanges = 0;
  for (size_t i = 0; i < refreshes; ++i) {
    Answer a;
    const uint8_t kind = in.Byte();
    a.Status = (kind & 3) == 3 ? kFailures[(kind >> 2) & 3] : EFI_SUCCESS;
    a.Scribble = (kind & 16) != 0;
    a.Block = Block(in);
    mAnswers.push_back(std::move(a));
  }

  const EFI_STATUS entry = RedfishUpdateBridgeEntryPoint(gImageHandle, gST);
  KRO_REDFISH_UPDATE_PROTOCOL *p = nullptr;
  gBS->LocateProtocol(&gKroRedfishUpdateProtocolGuid, nullptr, reinterpret_cast<VOID **>(&p));
  if (mInstallFails) {
    if (entry == EFI_SUCCESS || p != nullptr || mExchanges != 0 || mIpmiRequests != 0) {
      Fail("went on after the protocol was not installed");
    }
    return 0;
  }
  if (entry != EFI_SUCCESS || p == nullptr) Fail("entry");

  // The entry's refresh, then the consumers' ones.
  Expected expected;
  for (size_t i = 0; i < refreshes; ++i) {
    if (i > 0) {
      const EFI_STATUS s = p->RefreshUpdateInfo();
      if (!transmit && s == EFI_SUCCESS) Fail("refresh without the push-file protocol succeeded");
      if (transmit && s != mAnswers[i].Status) Fail("refresh status is not the exchange's");
    }
    if (transmit && mAnswers[i].Status == EFI_SUCCESS) Apply(expected, mAnswers[i].Block);
    Check(p, expected);
    if (!transmit) mExchanges = i + 1;
    if (mExchanges != i + 1) Fail("one exchange per refresh");
  }

  // The update reset, or a plain one.
  const uint8_t reset = in.Byte();
  for (uint8_t &c : mCmos) c = 0;
  mCmos[0x56] = in.Byte();
  const uint8_t cmosBefore = mCmos[0x56];
  mCmosIndex = 0;
  mCmosWrites = 0;
  kfuzz::SetIo(
      [](uint64_t Port, unsigned) -> uint64_t {
        if (Port != 0x73) Fail("read of a port other than CMOS data");
        return mCmos[mCmosIndex & 0x7F];
      },
      [](uint64_t Port, unsigned, uint64_t Value) {
        if (Port == 0x72) {
          mCmosIndex = static_cast<uint8_t>(Value);
        } else if (Port == 0x73) {
          mCmos[mCmosIndex & 0x7F] = static_cast<uint8_t>(Value);
          ++mCmosWrites;
        } else {
          Fail("write to a port other than CMOS");
        }
      });
  std::memset(&mPch, 0, sizeof mPch);
  mPch.Reset = PchResetSystem;
  mPch.GetResetData = GetResetData;
  const bool pch = (reset & 2) != 0;
  if (pch) kfuzz::InstallProtocol(kPchResetGuid, (reset & 4) ? &mPch : nullptr);
  const bool pchUsable = pch && (reset & 4) != 0;
  mResetDataNull = (reset & 8) != 0;
  mPchReturns = (reset & 16) != 0;
  mResetData = in.Bytes(in.Byte());
  const bool update = (reset & 1) != 0;
  const EFI_RESET_TYPE type = static_cast<EFI_RESET_TYPE>((reset >> 5) & 3);
  const EFI_STATUS status = (reset & 0x80) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  uint8_t callerData[4] = {1, 2, 3, 4};
  mSeen = {};
  const UINT64 before = kfuzz::Now();
  if (setjmp(mResetJump) == 0) {
    p->UpdateResetSystem(update, type, status, sizeof callerData, callerData);
    Fail("UpdateResetSystem returned");
  }

  // Only bit 0 of byte 0x56, and only for an update reset.
  for (size_t i = 0; i < sizeof mCmos; ++i) {
    const uint8_t want = (i == 0x56) ? (update ? cmosBefore | 1 : cmosBefore) : 0;
    if (mCmos[i] != want) Fail("CMOS changed beyond the update flag");
  }
  if (!update && mCmosWrites != 0) Fail("CMOS written for a plain reset");
  if (kfuzz::Now() - before > (update ? 5000000ull * 10 + 10000 : 10000)) Fail("the reset waited too long");
  const bool viaPch = update && pchUsable;
  if (mSeen.Pch != viaPch) Fail("PCH reset used or skipped wrongly");
  if (viaPch) {
    const void *data = mResetDataNull ? nullptr : mResetData.data();
    const UINTN size = mResetDataNull ? 0 : mResetData.size();
    if (mSeen.PchType != 4 || mSeen.PchData != data || mSeen.PchSize != size) Fail("PCH reset arguments");
  }
  if (viaPch && !mPchReturns) {
    if (mSeen.Runtime) Fail("runtime reset after the PCH's");
  } else if (!mSeen.Runtime || mSeen.Type != type || mSeen.Status != status || mSeen.Size != sizeof callerData ||
             mSeen.Data != callerData) {
    Fail("runtime reset without the caller's arguments");
  }
  return 0;
}
