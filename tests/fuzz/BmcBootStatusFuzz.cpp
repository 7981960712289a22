// BmcInventorySync's boot status and identity reports on a machine built
// from the input: the "Setup" and "SocketProcessorCoreConfig" variables
// (present or not, any size and bytes, attributes), the TPM access
// register, the LPC bridge's device ID and stepping in configuration space,
// the NVRAM checksum mask and OEM flag PCDs, and the BMC's answers (a
// failure status per request, the BIOS version reply). Runs the driver's
// entry point (BIOS version, NVRAM checksum records, the PCH identity with
// its retries), then the notifications in an order the input gives: the
// security device's protocol appearing, setup entered, end of IPMI, ready
// to boot, boot options ready, "Setup" changing in between.
//
// Checked beyond the sanitizers: every request has its record's length and
// zero bytes; the security record is sent once per successful "Setup" read
// and never after a failed one (absent, or larger than 403 bytes), with
// the status bits of the variable's bytes (zero past its end) and the TPM
// test; "SocketProcessorCoreConfig" keeps its size and attributes and
// changes at byte 8 only; the PCH identity goes at most 4 times, stopping at
// the first success, its text terminated inside the record; one NVRAM
// record per mask bit; each POST status at most once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "BmcInventorySyncInternal.h"
#include "FuzzPlatform.h"

EFI_STATUS EFIAPI BmcInventorySyncEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using kfuzz::Reader;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(bmc_boot_status): %s\n", What);
  std::abort();
}

const EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
const EFI_GUID kCoreConfigGuid = {0x07013588, 0xC789, 0x4E12, {0xA7, 0xC3, 0x88, 0xFA, 0xFA, 0xE7, 0x9F, 0x7C}};
const EFI_GUID kSecurityDeviceGuid = {0xD088A413, 0x0A70, 0x4217, {0xBA, 0x55, 0x9A, 0x3C, 0xB6, 0x5C, 0x41, 0xB3}};
const EFI_GUID kSetupEnteredGuid = {0x71202EEE, 0x5F53, 0x40D9, {0xAB, 0x3D, 0x9E, 0x0C, 0x26, 0xD9, 0x66, 0x57}};
const EFI_GUID kEndOfIpmiGuid = {0xEE2A1296, 0xA1ED, 0x4886, {0x97, 0x6F, 0xC6, 0xCD, 0xA0, 0xF2, 0x76, 0xF7}};
const EFI_GUID kBootOptionsReadyGuid = {0xD9F1669A, 0xF505, 0x48BD, {0xA8, 0x92, 0x94, 0xB7, 0xCA, 0x90, 0x30, 0x31}};
const EFI_GUID kReadyToBootGuid = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};

constexpr size_t kSetupReadSize = 403;
constexpr size_t kCoreConfigReadSize = 122;
constexpr uint64_t kPciExpressBase = 0x80000000ull;
constexpr uint64_t kLpcConfig = kPciExpressBase + (31ull << 15);
constexpr uint64_t kTpmAccess = 0xFED40000ull;

// ---- the machine ----

struct Var {
  bool Present = false;
  std::vector<uint8_t> Data;
  UINT32 Attributes = 0;
};
Var mSetup;
Var mCoreConfig;
uint8_t mTpm;
uint8_t mLpc[16];

Var BuildVar(Reader &In, size_t ReadSize, const std::vector<size_t> &Used) {
  Var v;
  const uint8_t shape = In.Byte();
  v.Present = (shape & 7) != 0;
  if (!v.Present) return v;
  size_t size = ReadSize;
  switch (shape & 7) {
    case 2: size = In.Number(2) % (ReadSize + 24); break;          // anything, larger too
    case 3: size = Used.back() + 1 - In.Byte() % (Used.back() + 1); break;  // ends before a byte used
    case 4: size = ReadSize + 1 + In.Byte() % 8; break;            // just too large
    default: break;
  }
  if (size == 0) size = 1;  // a variable holds at least a byte
  v.Data.assign(size, 0);
  for (size_t at : Used) {
    uint8_t value = In.Byte();
    if (at < size) v.Data[at] = value;
  }
  const size_t pokes = In.Byte() % 8;
  for (size_t i = 0; i < pokes && size > 0; ++i) {
    size_t at = In.Number(2) % size;
    v.Data[at] = In.Byte();
  }
  v.Attributes = (shape >> 3) % 7 + 1;
  return v;
}

void Store(const char16_t *Name, const EFI_GUID &Guid, const Var &V) {
  if (V.Present) kfuzz::SetVariable(Name, Guid, V.Data.data(), V.Data.size(), V.Attributes);
}

bool ReadBack(const char16_t *Name, const EFI_GUID &Guid, Var &Out) {
  UINTN size = 0;
  Out = {};
  if (gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, nullptr, &size, nullptr) == EFI_NOT_FOUND) return false;
  Out.Present = true;
  Out.Data.assign(size, 0);
  if (gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, &Out.Attributes, &size, Out.Data.data()) != EFI_SUCCESS) {
    Fail("variable read back");
  }
  return true;
}

// ---- the BMC ----

std::vector<EFI_STATUS> mAnswers;  // by request; success past the end
size_t mRequest;
std::vector<uint8_t> mVersionReply;
EFI_IPMI_TRANSPORT mIpmi;

enum class Phase { Entry, Security, Post, Other };
Phase mPhase;
unsigned mSecuritySent, mPchSent, mNvramSent, mPostSent[8];
bool mPchSucceeded;

bool Zero(const uint8_t *p, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

uint8_t ExpectedStatus1() {
  auto s = [](size_t at) -> uint8_t { return at < mSetup.Data.size() ? mSetup.Data[at] : 0; };
  uint8_t v = s(0x8A) & 1;
  if (s(0x8A) == 0) v |= 2;
  if (mTpm != 0xFF) v |= 4;
  if (s(0x91) & 1) v |= 8;
  if (s(0x8F) & 1) v |= 0x30;
  return v;
}

void CheckOem(const uint8_t *Request, UINT8 Size, UINT8 Command, UINT8 Capacity) {
  if (Size < 4) Fail("an OEM request shorter than its header");
  uint8_t iana[3];
  KroWriteOemIana(iana);
  if (std::memcmp(Request, iana, 3) != 0) Fail("an OEM request without the IANA number");
  if (Capacity != OEM_IANA_NUMBER_SIZE) Fail("an OEM reply buffer other than 3 bytes");
  const uint8_t sub = Request[3];
  if (Command == KRO_OEM_CMD_FIRMWARE && sub == KRO_OEM_SUB_BIOS_VERSION) {
    if (Size != 42 || Request[7] != 0 || Request[37] != 0) Fail("BIOS version record");
  } else if (Command == KRO_OEM_CMD_FIRMWARE && sub == KRO_OEM_SUB_SECURITY_DEVICE) {
    if (Size != 8 || !Zero(Request, 5, 8)) Fail("security record: length or bytes 5-7");
    if (mPhase != Phase::Security) Fail("a security record outside its notification");
    if (!mSetup.Present || mSetup.Data.size() > kSetupReadSize) Fail("a security record after a failed Setup read");
    if (Request[4] != ExpectedStatus1()) Fail("security status bits other than Setup's and the TPM's");
    ++mSecuritySent;
  } else if (Command == KRO_OEM_CMD_BOOT_STATUS && sub == KRO_OEM_SUB_POST_STATUS) {
    if (Size != 8 || !Zero(Request, 5, 8) || Request[4] < 2 || Request[4] > 4) Fail("POST status record");
    if (mPhase != Phase::Post) Fail("a POST status outside its notification");
    if (++mPostSent[Request[4]] > 1) Fail("a POST status sent twice");
  } else if (Command == KRO_OEM_CMD_BOOT_STATUS && sub == KRO_OEM_SUB_PCH_INFO) {
    if (Size != 50 || Request[4] != 1 || !Zero(Request, 5, 8) || !Zero(Request, 12, 18)) Fail("PCH record bytes");
    if (std::memcmp(&Request[8], "C62", 3) != 0 || std::strchr("x12345678", Request[11]) == nullptr) {
      Fail("PCH chipset model");
    }
    const uint8_t *text = &Request[18];
    const void *end = std::memchr(text, 0, 50 - 18);
    if (end == nullptr) Fail("PCH text without its terminator inside the record");
    size_t length = static_cast<const uint8_t *>(end) - text;
    if (length == 0 || !Zero(text, length, 50 - 18)) Fail("PCH text empty or followed by bytes");
    for (size_t i = 0; i < length; ++i) {
      if (text[i] < 0x20 || text[i] > 0x7E) Fail("PCH text not printable");
    }
    if (mPhase != Phase::Entry || mPchSucceeded) Fail("PCH record after a success or outside the entry");
    if (++mPchSent > 4) Fail("more than 4 PCH sends");
  } else if (Command == KRO_OEM_CMD_BOOT_MEDIA && sub == KRO_OEM_SUB_NO_BOOTABLE_MEDIA) {
    if (Size != 24 || Request[5] != 0x55 || Request[7] + Request[9] != 1) Fail("no-bootable-media record");
  } else {
    Fail("an OEM request this driver does not send here");
  }
}

EFI_STATUS EFIAPI SendIpmi(EFI_IPMI_TRANSPORT *, UINT8 NetFn, UINT8 Lun, UINT8 Command, UINT8 *Request,
                           UINT8 RequestSize, UINT8 *Response, UINT8 *ResponseSize) {
  if (Response == nullptr || ResponseSize == nullptr || Request == nullptr || Lun != 0) Fail("transport arguments");
  const UINT8 capacity = *ResponseSize;
  bool pch = false;
  if (NetFn == IPMI_NETFN_OEM) {
    CheckOem(Request, RequestSize, Command, capacity);
    pch = Command == KRO_OEM_CMD_BOOT_STATUS && Request[3] == KRO_OEM_SUB_PCH_INFO;
  } else if (NetFn == IPMI_NETFN_STORAGE && Command == KRO_IPMI_STORAGE_ADD_SEL_ENTRY) {
    static const uint8_t kHead[10] = {0, 0, 0x02, 0, 0, 0, 0, 0x01, 0x00, 0x04};
    if (RequestSize != 16 || capacity != 2 || std::memcmp(Request, kHead, 10) != 0 || Request[11] != 0 ||
        Request[12] != 0x6F || !Zero(Request, 14, 16)) {
      Fail("SEL record");
    }
    if (Request[10] == 0xC6) {
      if (Request[13] > 3 || mPhase != Phase::Entry) Fail("NVRAM checksum record");
      ++mNvramSent;
    } else if (Request[10] != 0x1F || Request[13] != 0x06 || mPhase != Phase::Post) {
      Fail("OS boot record");
    }
  } else {
    Fail("a request this driver does not send here");
  }

  const EFI_STATUS status = mRequest < mAnswers.size() ? mAnswers[mRequest] : EFI_SUCCESS;
  ++mRequest;
  if (pch) mPchSucceeded = status == EFI_SUCCESS;
  if (status != EFI_SUCCESS) return status;
  if (NetFn == IPMI_NETFN_OEM && Request[3] == KRO_OEM_SUB_BIOS_VERSION) {
    if (mVersionReply.size() > capacity) return EFI_BUFFER_TOO_SMALL;
    std::memcpy(Response, mVersionReply.data(), mVersionReply.size());
    *ResponseSize = static_cast<UINT8>(mVersionReply.size());
  } else {
    std::memset(Response, 0, capacity);
    if (NetFn == IPMI_NETFN_OEM) KroWriteOemIana(Response);
    *ResponseSize = capacity;
  }
  return EFI_SUCCESS;
}

PLATFORM_HUB_DATA *mHub;
PLATFORM_HUB_PROTOCOL mHubProtocol;

void SetNumberPcd(const char *Name, uint64_t Value, size_t Size) { kfuzz::SetPcd(Name, &Value, Size); }

// After a security notification: the flag variable keeps its size and
// attributes, changes at byte 8 only (to the TPM test), and only when
// "Setup" was read and the variable fits the driver's buffer.
void CheckCoreConfig(bool SetupRead, const Var &Before) {
  Var now;
  ReadBack(u"SocketProcessorCoreConfig", kCoreConfigGuid, now);
  if (now.Present != Before.Present) Fail("SocketProcessorCoreConfig appeared or went");
  if (!now.Present) return;
  if (now.Data.size() != Before.Data.size() || now.Attributes != Before.Attributes) {
    Fail("SocketProcessorCoreConfig changed its size or attributes");
  }
  std::vector<uint8_t> expect = Before.Data;
  if (SetupRead && expect.size() <= kCoreConfigReadSize && expect.size() > 8) expect[8] = mTpm != 0xFF ? 1 : 0;
  if (now.Data != expect) Fail("SocketProcessorCoreConfig changed where it should not");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  Reader in{Data, Size};
  kfuzz::TrackListeners();

  const uint8_t flags = in.Byte();
  const uint8_t oemFlag = (flags & 2) ? 0x1F : in.Byte();
  const uint8_t mask = in.Byte();

  // PCDs the driver reads.
  std::vector<uint8_t> text = in.Bytes(in.Byte() % 24);
  kfuzz::SetPcd("PcdBiosVersionNumber", text.data(), text.size());
  text = in.Bytes(in.Byte() % 40);
  kfuzz::SetPcd("PcdBiosVersionString", text.data(), text.size());
  for (const char *name : {"PcdBiosVersionExtra0", "PcdBiosVersionExtra1", "PcdBiosVersionExtra2",
                           "PcdBiosVersionExtra3"}) {
    SetNumberPcd(name, in.Byte(), 1);
  }
  SetNumberPcd("PcdNvramChecksumErrorMask", mask, 1);
  SetNumberPcd("PcdOemFlag", oemFlag, 1);
  SetNumberPcd("PcdKroBootMode", 1, 1);
  SetNumberPcd("PcdPciExpressBaseAddress", kPciExpressBase, 8);

  // The LPC bridge (device ID and stepping) and the TPM access register.
  static const uint16_t kDeviceIds[] = {0xA1C1, 0xA1C2, 0xA1C3, 0xA1C4, 0xA1C5, 0xA1C6, 0xA1C7, 0xA1CA, 0xA1C0, 0xFFFF};
  static const uint8_t kSteppings[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x09, 0x0A, 0x05, 0xFF};
  uint8_t pick = in.Byte();
  const uint16_t deviceId = pick < 0xE0 ? kDeviceIds[pick % 10] : static_cast<uint16_t>(in.Number(2));
  pick = in.Byte();
  const uint8_t stepping = pick < 0xE0 ? kSteppings[pick % 10] : in.Byte();
  std::memset(mLpc, 0xFF, sizeof mLpc);
  mLpc[2] = static_cast<uint8_t>(deviceId);
  mLpc[3] = static_cast<uint8_t>(deviceId >> 8);
  mLpc[8] = stepping;
  pick = in.Byte();
  mTpm = (pick & 1) ? 0xFF : pick;
  kfuzz::SetMmio(
      [](uint64_t Address, unsigned Width) -> uint64_t {
        uint64_t v = 0;
        for (unsigned i = 0; i < Width; ++i) {
          uint64_t at = Address + i;
          uint8_t b = 0xFF;
          if (at >= kLpcConfig && at < kLpcConfig + sizeof mLpc) b = mLpc[at - kLpcConfig];
          if (at == kTpmAccess) b = mTpm;
          v |= uint64_t{b} << (8 * i);
        }
        return v;
      },
      [](uint64_t, unsigned, uint64_t) { Fail("a write to configuration space or the TPM"); });

  // The variables.
  mSetup = BuildVar(in, kSetupReadSize, {0x8A, 0x8F, 0x91});
  mCoreConfig = BuildVar(in, kCoreConfigReadSize, {8});
  Store(u"Setup", kSetupGuid, mSetup);
  Store(u"SocketProcessorCoreConfig", kCoreConfigGuid, mCoreConfig);

  // The BMC: a failure per request for the first few, the version reply.
  static const EFI_STATUS kStatuses[] = {EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_BUFFER_TOO_SMALL,
                                         EFI_NOT_READY, EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR};
  mAnswers.clear();
  const size_t answers = in.Byte() % 16;
  for (size_t i = 0; i < answers; ++i) mAnswers.push_back(kStatuses[in.Byte() % 8]);
  mRequest = 0;
  pick = in.Byte();
  // The IANA echo, cut short, or other bytes.
  uint8_t iana[OEM_IANA_NUMBER_SIZE];
  KroWriteOemIana(iana);
  mVersionReply.assign(iana, iana + pick % (OEM_IANA_NUMBER_SIZE + 1));
  if (pick & 0x80) {
    for (uint8_t &b : mVersionReply) b = in.Byte();
  }

  std::memset(&mIpmi, 0, sizeof mIpmi);
  mIpmi.SendIpmiCommand = SendIpmi;
  const bool ipmiAtEntry = (flags & 1) != 0;
  if (ipmiAtEntry) kfuzz::InstallProtocol(gEfiDxeIpmiTransportProtocolGuid, &mIpmi);
  bool ipmi = ipmiAtEntry;

  if (mHub == nullptr) mHub = static_cast<PLATFORM_HUB_DATA *>(std::calloc(1, sizeof(PLATFORM_HUB_DATA)));
  mHub->BootMode = (flags >> 2) & 1;
  mHub->BootOptionList = nullptr;
  mHubProtocol.pPlatformHubData = mHub;
  kfuzz::InstallProtocol(gPlatformHubProtocolGuid, &mHubProtocol);

  mSecuritySent = mPchSent = mNvramSent = 0;
  std::memset(mPostSent, 0, sizeof mPostSent);
  mPchSucceeded = false;
  mPhase = Phase::Entry;
  BmcInventorySyncEntryPoint(gImageHandle, gST);

  // One NVRAM record per mask bit; the PCH identity up to 4 times, until
  // the first success.
  unsigned bits = 0;
  for (int i = 0; i < 4; ++i) bits += (mask >> i) & 1;
  if (mNvramSent != (ipmiAtEntry ? bits : 0)) Fail("NVRAM checksum records other than the mask's bits");
  if (mPchSent != 0 && (oemFlag != 0x1F || (mPchSent < 4 && !mPchSucceeded))) Fail("PCH sends stopped early");

  // The notifications, in the input's order.
  const size_t steps = in.Byte() % 10;
  for (size_t step = 0; step < steps && !in.Empty(); ++step) {
    switch (in.Byte() % 7) {
      case 0: {
        Var before;
        ReadBack(u"SocketProcessorCoreConfig", kCoreConfigGuid, before);
        const bool listening = kfuzz::Listening(kSecurityDeviceGuid);
        const bool read = listening && mSetup.Present && mSetup.Data.size() <= kSetupReadSize;
        const unsigned sent = mSecuritySent;
        mPhase = Phase::Security;
        kfuzz::Notify(kSecurityDeviceGuid);
        mPhase = Phase::Other;
        if (mSecuritySent - sent != (read && ipmi ? 1u : 0u)) Fail("security record not sent once per Setup read");
        CheckCoreConfig(read, before);
        break;
      }
      case 1:
        mPhase = Phase::Post;
        kfuzz::Notify(kSetupEnteredGuid);
        break;
      case 2:
        mPhase = Phase::Post;
        kfuzz::Notify(kEndOfIpmiGuid);
        break;
      case 3:
        mPhase = Phase::Post;
        kfuzz::Notify(kReadyToBootGuid);
        break;
      case 4:
        mPhase = Phase::Other;
        kfuzz::Notify(kBootOptionsReadyGuid);
        break;
      case 5:
        // "Setup" written anew (or deleted) before the next notification.
        gRT->SetVariable((CHAR16 *)u"Setup", (EFI_GUID *)&kSetupGuid, 0, 0, nullptr);
        mSetup = BuildVar(in, kSetupReadSize, {0x8A, 0x8F, 0x91});
        Store(u"Setup", kSetupGuid, mSetup);
        break;
      case 6:
        // The IPMI stack comes up late.
        if (!ipmi) kfuzz::InstallProtocol(gEfiDxeIpmiTransportProtocolGuid, &mIpmi);
        ipmi = true;
        break;
    }
    mPhase = Phase::Other;
  }

  // Nothing of this input outlives it (the leak check at exit runs after
  // the platform's event set is gone).
  kfuzz::CloseListeners();
  return 0;
}
