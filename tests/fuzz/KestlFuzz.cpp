// KestlLauncher on a machine built from the input: its four PCDs (any
// value), the IPMI transport (absent, present without an interface, or
// answering), the BMC's answers to the set-state, query-state, read-option
// and clear-boot requests in the order they come (failures, replies of any
// length up to past the capacity, the last answer repeating for good: a BMC
// that never finishes switching), the tool disk's handle (found or not, a
// disconnect that fails), a failing registration of the trigger, and which
// triggers fire in which order.
//
// Runs the entry point, then the ready-to-boot event and the boot
// manager's trigger as the input orders them. Checked beyond the
// sanitizers: each retry loop ends within its 25 tries and the virtual
// clock moves on by at most their stalls; the option PCDs take only a data
// byte the BMC sent (a reply longer than its three IANA bytes) and the
// one-time boot request is cleared only after such a reply enabled the
// tool; the disk counts as detached only after a query answered a final
// state with a data byte, and the POST codes mark only a BMC that never
// did; a trigger leaves the disk alone when the tool is wanted or already
// gone, and disconnects only the handle found at the tool disk's path.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <Uefi.h>
#include <IpmiTransport.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>

#include "FuzzPlatform.h"

EFI_STATUS EFIAPI KestlLauncherEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using kfuzz::Reader;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "kestl: %s\n", What);
  std::abort();
}

const EFI_GUID kTriggerGuid = {0xE2952E5D, 0x19D5, 0x41FF, {0x9C, 0xB3, 0x5C, 0x58, 0x13, 0x88, 0x10, 0x6B}};
constexpr size_t kTries = 25;
constexpr UINT64 kStall = 200000 * 10;  // 200 ms in 100 ns units
constexpr size_t kIana = 3;

const char *const kPcds[] = {"PcdKestlDisabled", "PcdKestlOptionEnabled", "PcdKestlOption", "PcdKestlDiskDetached"};

uint8_t Pcd(const char *Name) {
  const std::vector<uint8_t> v = kfuzz::GetPcd(Name);
  return v.empty() ? 0 : v[0];
}

// ---- the BMC: answers in the order the requests come, the last one for good ----

struct Answer {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Reply;
};

enum Kind { kSetState, kQuery, kReadOption, kClearBoot };

struct Exchange {
  Kind What;
  UINT8 State;  // set-state
  Answer Given;
};

std::vector<Answer> mAnswers;
std::vector<Exchange> mExchanges;
EFI_IPMI_TRANSPORT mIpmi;

const Answer &NextAnswer() {
  static const Answer kDone = {EFI_SUCCESS, {0x00, 0x00, 0x00, 0x00}};
  if (mAnswers.empty()) return kDone;
  const size_t n = mExchanges.size();
  return mAnswers[n < mAnswers.size() ? n : mAnswers.size() - 1];
}

EFI_STATUS EFIAPI SendIpmi(EFI_IPMI_TRANSPORT *This, UINT8 NetFn, UINT8 Lun, UINT8 Cmd, UINT8 *Request,
                           UINT8 RequestSize, UINT8 *Response, UINT8 *ResponseSize) {
  if (This != &mIpmi || NetFn != IPMI_NETFN_OEM || Lun != 0 || Request == nullptr || ResponseSize == nullptr ||
      RequestSize < 4) {
    Fail("malformed request");
  }
  UINT8 iana[kIana];
  KroWriteOemIana(iana);
  if (std::memcmp(Request, iana, kIana) != 0) Fail("request without the IANA number");
  Exchange e{};
  size_t capacity = 0;
  if (Cmd == 0x09 && Request[3] == 0x08 && RequestSize == 5 && Request[4] == 2) {
    e.What = kQuery;
    capacity = 4;
  } else if (Cmd == 0x09 && Request[3] == 0x08 && RequestSize == 5 && Request[4] <= 1) {
    e.What = kSetState;
    e.State = Request[4];
    capacity = 4;
  } else if (Cmd == 0x0B && Request[3] == 0x14 && RequestSize == 4) {
    e.What = kReadOption;
    capacity = 7;
  } else if (Cmd == 0x09 && Request[3] == 0x15 && RequestSize == 8) {
    e.What = kClearBoot;
    capacity = 3;
  } else {
    Fail("unknown request");
  }
  if (*ResponseSize != capacity || (capacity != 0 && Response == nullptr)) Fail("reply capacity");
  // The reply area is the caller's, whole.
  std::memset(Response, 0xA5, *ResponseSize);
  e.Given = NextAnswer();
  mExchanges.push_back(e);
  const Answer &a = e.Given;
  if (a.Status != EFI_SUCCESS) {
    *ResponseSize = 0;
    return a.Status;
  }
  if (a.Reply.size() > *ResponseSize) {
    *ResponseSize = static_cast<UINT8>(a.Reply.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!a.Reply.empty()) std::memcpy(Response, a.Reply.data(), a.Reply.size());
  *ResponseSize = static_cast<UINT8>(a.Reply.size());
  return EFI_SUCCESS;
}

// A reply the caller may take a data byte from: it succeeded, fitted, and
// holds more than the IANA number.
bool HasData(const Answer &A, size_t Capacity) {
  return A.Status == EFI_SUCCESS && A.Reply.size() > kIana && A.Reply.size() <= Capacity;
}

// ---- events, the trigger's registration, the tool disk ----

EFI_CREATE_EVENT_EX mCreateEventEx;
EFI_EVENT mReadyToBoot;
EFI_EVENT mTrigger;
bool mRegisterFails;

EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, CONST VOID *Context,
                                CONST EFI_GUID *Group, EFI_EVENT *Out) {
  const EFI_STATUS s = mCreateEventEx(Type, Tpl, Notify, Context, Group, Out);
  if (s == EFI_SUCCESS && Group != nullptr && std::memcmp(Group, &gEfiEventReadyToBootGuid, sizeof *Group) == 0) {
    if (mReadyToBoot != nullptr) Fail("two ready-to-boot events");
    mReadyToBoot = *Out;
  }
  return s;
}

EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  if (Protocol == nullptr || Event == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
  if (std::memcmp(Protocol, &kTriggerGuid, sizeof *Protocol) != 0) Fail("registered for another protocol");
  if (mRegisterFails) return EFI_OUT_OF_RESOURCES;
  if (mTrigger != nullptr) Fail("two registrations");
  mTrigger = Event;
  *Registration = &mTrigger;
  return EFI_SUCCESS;
}

uint8_t mDiskHandle;
bool mDiskFound;
EFI_STATUS mDisconnectStatus;
size_t mLocates;
size_t mDisconnects;

EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_HANDLE *Device) {
  if (Protocol == nullptr || Path == nullptr || *Path == nullptr || Device == nullptr) return EFI_INVALID_PARAMETER;
  if (std::memcmp(Protocol, &gEfiBlockIoProtocolGuid, sizeof *Protocol) != 0) Fail("located another protocol");
  ++mLocates;
  // Walk the path as the handle database does: node by node to its end.
  auto *node = reinterpret_cast<const uint8_t *>(*Path);
  for (int n = 0;; ++n) {
    const size_t length = node[2] | node[3] << 8;
    if (n > 16 || length < 4) Fail("the tool disk's path is malformed");
    if (node[0] == 0x7F && node[1] == 0xFF) break;
    node += length;
  }
  if (!mDiskFound) return EFI_NOT_FOUND;
  *Device = &mDiskHandle;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(node));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child) {
  if (!mDiskFound || Controller != &mDiskHandle || Driver != nullptr || Child != nullptr) {
    Fail("disconnected something else than the tool disk");
  }
  ++mDisconnects;
  return mDisconnectStatus;
}

// ---- checks of one trigger ----

// The exchanges a trigger made, from First on: detaches until one went
// through, then queries until a final answer. Returns whether the disk now
// counts as detached by the BMC's answers.
bool CheckTrigger(size_t First, UINT64 Clock) {
  size_t i = First;
  size_t detaches = 0;
  while (i < mExchanges.size() && mExchanges[i].What == kSetState) {
    if (mExchanges[i].State != 0) Fail("a trigger attached the disk");
    ++detaches;
    ++i;
  }
  if (detaches == 0 || detaches > kTries) Fail("detach tries out of bounds");
  size_t queries = 0;
  bool final = false;
  while (i < mExchanges.size() && mExchanges[i].What == kQuery) {
    ++queries;
    final = HasData(mExchanges[i].Given, 4) && mExchanges[i].Given.Reply[3] != 1;
    ++i;
  }
  if (i != mExchanges.size()) Fail("a trigger sent other requests");
  if (queries == 0 || queries > kTries) Fail("query tries out of bounds");
  if (kfuzz::Now() - Clock > (detaches + queries) * kStall + 100000) Fail("a trigger waited past its bound");
  return final;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reader in{Data, Size};
  kfuzz::Reset();
  mCreateEventEx = gBS->CreateEventEx;
  gBS->CreateEventEx = CreateEventEx;
  gBS->RegisterProtocolNotify = RegisterProtocolNotify;
  gBS->LocateDevicePath = LocateDevicePath;
  gBS->DisconnectController = DisconnectController;
  mReadyToBoot = nullptr;
  mTrigger = nullptr;
  mExchanges.clear();
  mLocates = 0;
  mDisconnects = 0;

  const uint8_t flags = in.Byte();
  // The PCDs: mostly 0, sometimes 1 or any value; held in 1 byte, or in
  // none or 2 (a UINT8 read takes the low byte).
  for (const char *name : kPcds) {
    const uint8_t b = in.Byte();
    uint8_t value[2] = {(b & 3) == 0 ? in.Byte() : (b & 3) == 1 ? uint8_t{1} : uint8_t{0}, 0};
    size_t size = 1;
    if ((b & 0x30) == 0x10) size = 0;
    if ((b & 0x30) == 0x20) {
      size = 2;
      value[1] = in.Byte();
    }
    kfuzz::SetPcd(name, value, size);
  }
  static std::vector<uint8_t> post;
  post.clear();
  kfuzz::SetIo(nullptr, [](uint64_t Port, unsigned, uint64_t Value) {
    if (Port != 0x80) Fail("write to a port other than the POST code");
    post.push_back(static_cast<uint8_t>(Value));
  });

  std::memset(&mIpmi, 0, sizeof mIpmi);
  mIpmi.Revision = 1;
  mIpmi.SendIpmiCommand = SendIpmi;
  const bool ipmi = (flags & 3) != 3;
  if (ipmi) {
    kfuzz::InstallProtocol(gEfiDxeIpmiTransportProtocolGuid, &mIpmi);
  } else if (flags & 4) {
    kfuzz::InstallProtocol(gEfiDxeIpmiTransportProtocolGuid, nullptr);
  }
  mRegisterFails = (flags & 8) != 0 && (flags & 16) != 0;
  mDiskFound = (flags & 32) == 0;
  mDisconnectStatus = (flags & 64) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  const uint8_t order = in.Byte();

  // The BMC's answers: a status, a length (up to past the largest
  // capacity) and the reply's bytes after the IANA number.
  static const EFI_STATUS kFailures[] = {EFI_TIMEOUT, EFI_DEVICE_ERROR, EFI_NOT_READY};
  mAnswers.clear();
  for (size_t n = 0; !in.Empty() && n < 64; ++n) {
    const uint8_t kind = in.Byte();
    Answer a;
    if ((kind & 3) == 3) a.Status = kFailures[(kind >> 2) % 3];
    const size_t length = (kind >> 4) % 9;
    UINT8 iana[kIana];
    KroWriteOemIana(iana);
    a.Reply.assign(iana, iana + (length < kIana ? length : kIana));
    if (length > kIana) {
      const std::vector<uint8_t> data = in.Bytes(length - kIana);
      a.Reply.insert(a.Reply.end(), data.begin(), data.end());
    }
    mAnswers.push_back(std::move(a));
  }

  // ---- the entry point ----
  const uint8_t disabled = Pcd("PcdKestlDisabled");
  const uint8_t enabledBefore = Pcd("PcdKestlOptionEnabled");
  const uint8_t optionBefore = Pcd("PcdKestlOption");
  const uint8_t detachedBefore = Pcd("PcdKestlDiskDetached");
  UINT64 clock = kfuzz::Now();
  const EFI_STATUS entry = KestlLauncherEntryPoint(gImageHandle, gST);

  // The set-state tries: up to 25 of the one state, ending at the first
  // that went through.
  size_t i = 0;
  while (i < mExchanges.size() && mExchanges[i].What == kSetState) {
    if (mExchanges[i].State != (disabled ? 0 : 1)) Fail("the entry set the wrong disk state");
    if (mExchanges[i].Given.Status == EFI_SUCCESS && mExchanges[i].Given.Reply.size() <= 4 &&
        i + 1 < mExchanges.size() && mExchanges[i + 1].What == kSetState) {
      Fail("a set-state went on after the BMC took it");
    }
    ++i;
  }
  if (ipmi && (i == 0 || i > kTries)) Fail("set-state tries out of bounds");
  const bool attached = ipmi && mExchanges[i - 1].Given.Status == EFI_SUCCESS && mExchanges[i - 1].Given.Reply.size() <= 4;
  if (disabled != 0 || !attached) {
    if (i != mExchanges.size() || entry == EFI_SUCCESS) Fail("went on after the tool was off or not attached");
  }
  bool optionRead = false;
  if (i < mExchanges.size()) {
    if (mExchanges[i].What != kReadOption) Fail("no option read after the attach");
    const Answer &a = mExchanges[i].Given;
    ++i;
    optionRead = HasData(a, 7);
    const uint8_t option = optionRead ? a.Reply[3] : 0;
    const bool cleared = i < mExchanges.size() && mExchanges[i].What == kClearBoot;
    if (cleared != (optionRead && option != 0)) Fail("the boot request cleared without an option read that allows it");
    if (cleared) ++i;
    if (i != mExchanges.size()) Fail("the entry sent more than it should");
    if (entry != EFI_SUCCESS) Fail("entry status");
    if (Pcd("PcdKestlOption") != (optionRead ? option : optionBefore)) Fail("PcdKestlOption not the BMC's data byte");
    if (Pcd("PcdKestlOptionEnabled") != ((optionRead && option == 1) ? 1 : enabledBefore)) {
      Fail("PcdKestlOptionEnabled without an enabled option");
    }
  } else if (Pcd("PcdKestlOption") != optionBefore || Pcd("PcdKestlOptionEnabled") != enabledBefore) {
    Fail("option PCDs changed without an option read");
  }
  if (kfuzz::Now() - clock > kTries * kStall + 100000) Fail("the entry waited past its bound");
  if (Pcd("PcdKestlDiskDetached") != detachedBefore) Fail("the entry detached");
  if (!post.empty()) Fail("POST codes from the entry");

  // ---- the triggers, in the input's order ----
  EFI_EVENT triggers[2] = {mReadyToBoot, mTrigger};
  if (order & 1) std::swap(triggers[0], triggers[1]);
  const size_t fire = (order >> 1) % 3;  // none, the first, both
  for (size_t t = 0; t < fire; ++t) {
    if (triggers[t] == nullptr) continue;
    const size_t first = mExchanges.size();
    const size_t locates = mLocates, disconnects = mDisconnects, posts = post.size();
    const bool wanted = Pcd("PcdKestlOptionEnabled") != 0 || Pcd("PcdKestlDiskDetached") != 0;
    const uint8_t detached = Pcd("PcdKestlDiskDetached");
    clock = kfuzz::Now();
    gBS->SignalEvent(triggers[t]);
    if (!ipmi || wanted) {
      if (mExchanges.size() != first || mLocates != locates || mDisconnects != disconnects) {
        Fail("a trigger touched the disk that is wanted or already gone");
      }
      if (Pcd("PcdKestlDiskDetached") != detached) Fail("detached flag changed without a detach");
      continue;
    }
    if (mLocates != locates + 1 || mDisconnects != disconnects + (mDiskFound ? 1 : 0)) {
      Fail("the tool disk looked up or disconnected other than once");
    }
    const bool final = CheckTrigger(first, clock);
    if (Pcd("PcdKestlDiskDetached") != (final ? 1 : detached)) Fail("detached flag not the BMC's final answer");
    const std::vector<uint8_t> codes(post.begin() + posts, post.end());
    if (codes != (final ? std::vector<uint8_t>{} : std::vector<uint8_t>{0xFE, 0xFF})) {
      Fail("POST codes other than FE FF after 25 unfinished queries");
    }
  }
  return 0;
}
