// BootModePolicy and PxePolicy over one boot built from the input: the
// BMC's answers (sending the boot mode, the set-in-progress polls of Get
// System Boot Options, the boot flags, the BMC boot mode: failures, any
// length, any bytes), the variables they read ("Setup",
// "KroRecoveryBootMode", "UefiBootOptionPolicy", "NetworkStackVar",
// "SetupItemsCtrl", "AMITSESetup", "KroPxeControl": absent or any size,
// bytes and attributes), the password-clear jumper's GPIO pad and the CMOS
// byte, the platform record's port counts, and a handle tree of PCI bridges,
// functions and network children with device paths (PCI, MAC, USB and
// malformed nodes) and configuration space. Runs BootModePolicy's entry
// point, then PxePolicy's, then in the input's order: all drivers
// connected, the legacy scan trigger, option ROMs offered, and the net PXE
// control protocol's functions called from outside.
//
// Checked beyond the sanitizers: the set-in-progress wait ends within its
// 11 polls; what lies past a reply's length in the caller's buffer changes
// nothing (BootModePolicy runs twice, with other bytes there); every
// variable written back keeps its size and attributes, changes only at the
// bytes its owner writes, and none is created; the CMOS byte loses bit 7
// only; a halt comes only after both passwords were cleared; the record's
// network slots stay within their bounds, each handle and MAC once; an
// option ROM's run flag is only ever cleared, and only for a network
// controller.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Guid/KroSetupVariables.h>
#include <IpmiTransport.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <PlatformHub.h>
#include <Protocol/DevicePath.h>
#include <Protocol/NetPxeControl.h>
#include <Protocol/PciIo.h>
#include <Protocol/StatusCode.h>

#include "FuzzPlatform.h"

// Entry points of the two drivers under test; BootModePolicy's runs twice per input, and
// PxePolicy's runs once afterwards, only when BootModePolicy did not halt.
EFI_STATUS EFIAPI BootModePolicyEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI PxePolicyEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using kfuzz::Reader;

// Prints the broken expectation and aborts, so libFuzzer records the input as a crash; every check
// in this harness ends here.
[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(boot_mode_pxe): %s\n", What);
  std::abort();
}

const EFI_GUID kRecoveryGuid = {0x5D8B6E77, 0x03A3, 0x4C70, {0xA3, 0x6C, 0x29, 0x41, 0x84, 0x53, 0x6C, 0x73}};
const EFI_GUID kBootModeForHidGuid = {0x6A8E252E, 0x4B8A, 0x46D2, {0xB8, 0x84, 0x22, 0x1E, 0x57, 0xFF, 0x9C, 0x3B}};
const EFI_GUID kUefiBootOptionPolicyGuid = {0x43CDCC8E, 0x96B4, 0x48CF, {0xB9, 0xA0, 0xB5, 0xEE, 0x9C, 0x7F, 0xD5, 0x61}};
const EFI_GUID kPxeControlGuid = {0xEE4BD42C, 0x3AC1, 0x491E, {0xA8, 0x62, 0x08, 0x1A, 0xA8, 0x9F, 0x55, 0x1E}};
const EFI_GUID kAllDriversConnectedGuid = {0xDBC9FD21, 0xFAD8, 0x45B0, {0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93}};
const EFI_GUID kLegacyNetScanGuid = {0xF487277D, 0x58B9, 0x4562, {0xB4, 0x73, 0x60, 0x2C, 0xC9, 0xAA, 0x61, 0x2E}};
const EFI_GUID kOpRomPolicyGuid = {0xF2A128FF, 0x257B, 0x456E, {0x9D, 0xE8, 0x63, 0xE7, 0xC9, 0xAA, 0xDF, 0xAC}};
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

// Default size of KroPxeControl; its owned offsets run from 1 up to 49 + 47 * 26 + 1 = 1272,
// inside this size.
constexpr size_t kPxeControlSize = 1297;
// The one MMIO address whose read returns mJumperDw0; a read of any other address gives all ones.
constexpr uint64_t kJumperPad = 0xFDAF0000ull + 0x400 + 2 * 0x100 + 8 * 8;

// ---- option-ROM policies, found by their notification's registration ----

EFI_LOCATE_HANDLE mLocateHandle;
// Filled by the option-ROM step of the outside-call loop and emptied from the front by
// LocateHandle, so policies come out in the order they were offered.
std::vector<EFI_HANDLE> mOfferedRoms;  // option-ROM policy handles not yet taken

// ByRegisterNotify hands out each newly installed option-ROM policy once.
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *Key, UINTN *Size,
                               EFI_HANDLE *Buffer) {
  // Every other search type goes to the boot-services function saved at the start of each input,
  // so only the notification path is intercepted.
  if (Type != ByRegisterNotify) return mLocateHandle(Type, Guid, Key, Size, Buffer);
  if (Size == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  // The only registration accepted is the one for the option-ROM policy GUID; a key registered for
  // anything else aborts the input.
  if (!kfuzz::Registered(Key, kOpRomPolicyGuid)) Fail("LocateHandle with an unknown registration");
  if (mOfferedRoms.empty()) return EFI_NOT_FOUND;
  // Hands out one handle at a time: a buffer smaller than one handle gets the needed size back,
  // and the handle stays queued for the retry.
  if (*Size < sizeof(EFI_HANDLE)) {
    *Size = sizeof(EFI_HANDLE);
    return EFI_BUFFER_TOO_SMALL;
  }
  *Buffer = mOfferedRoms.front();
  *Size = sizeof(EFI_HANDLE);
  // Removed only once it is delivered, so each policy is returned once; calls on an empty queue
  // get EFI_NOT_FOUND.
  mOfferedRoms.erase(mOfferedRoms.begin());
  return EFI_SUCCESS;
}

// ---- variables ----

struct Var {
  // False stands for a deleted or never-created variable; Data and Attributes are then empty and
  // zero.
  bool Present = false;
  std::vector<uint8_t> Data;
  UINT32 Attributes = 0;
  // Compares presence, bytes and attributes together; CheckVariables, the snapshot comparison and
  // the recovery-mode rule rely on all three matching.
  bool operator==(const Var &o) const {
    return Present == o.Present && Data == o.Data && Attributes == o.Attributes;
  }
};

// Describes one variable: ReadSize is its default size, each Used offset takes one input byte in
// BuildVar, and Owned tells CheckVariables which bytes may change.
struct VarLayout {
  const char16_t *Name;
  const EFI_GUID *Guid;
  size_t ReadSize;
  std::vector<size_t> Used;   // offsets whose values the input gives
  std::vector<size_t> Owned;  // offsets the drivers may change ({} = none, {SIZE_MAX} = any)
};

// Built on the first call and returned unchanged afterwards, so its indices line up with mOriginal
// and with Snapshot::Vars.
const std::vector<VarLayout> &Layouts() {
  static std::vector<VarLayout> layouts;
  if (!layouts.empty()) return layouts;
  // Offsets 0, 4 to 22 and 27 to 90: 84 offsets, the last one being the final byte of the 91-byte
  // default.
  std::vector<size_t> itemsOwned = {0};
  for (size_t i = 4; i <= 22; ++i) itemsOwned.push_back(i);
  for (size_t i = 27; i <= 90; ++i) itemsOwned.push_back(i);
  std::vector<size_t> passwords;
  // The first 80 bytes; after a halt the harness also requires all of them to be zero.
  for (size_t i = 0; i < 80; ++i) passwords.push_back(i);
  std::vector<size_t> pxeOwned;
  for (size_t i = 1; i <= 48; ++i) pxeOwned.push_back(i);
  // One offset per 26-byte block after offset 49: b = 0 gives 50, b = 47 gives 1272.
  for (size_t b = 0; b < 48; ++b) pxeOwned.push_back(49 + b * 26 + 1);
  layouts = {
      {u"Setup", &gKroSetupVariableGuid, 403, {0x142, 0x143, 0x147, 0x150}, {0x142, 0x143, 0x144, 0x145, 0x146, 0x150}},
      {u"KroRecoveryBootMode", &kRecoveryGuid, 1, {0}, {SIZE_MAX}},
      {u"UefiBootOptionPolicy", &kUefiBootOptionPolicyGuid, 1, {0}, {0}},
      {u"NetworkStackVar", &gKroNetworkStackVarGuid, 11, {0, 1, 10}, {0, 10}},
      {u"SetupItemsCtrl", &gKroSetupItemsCtrlGuid, 91, {0, 40}, itemsOwned},
      {u"AMITSESetup", &gKroAmiTseSetupGuid, 241, {0, 79, 80}, passwords},
      {u"KroPxeControl", &kPxeControlGuid, kPxeControlSize, {0, 49, 51, 59}, pxeOwned},
  };
  return layouts;
}

// The low three bits of the shape byte pick the form: 0 absent, 2 any size below ReadSize + 24, 3
// cut at or before the last Used offset, 4 one to eight bytes too long, and 1, 5, 6 and 7 exactly
// ReadSize.
Var BuildVar(Reader &In, const VarLayout &Layout) {
  Var v;
  const uint8_t shape = In.Byte();
  v.Present = (shape & 7) != 0;
  if (!v.Present) return v;
  size_t size = Layout.ReadSize;
  switch (shape & 7) {
    case 2: size = In.Number(2) % (Layout.ReadSize + 24); break;
    // For Setup the last Used offset is 0x150 (336): a byte of 0 keeps 337 bytes, a byte of 10
    // gives 327 and drops offset 0x150.
    case 3: size = Layout.Used.back() + 1 - In.Byte() % (Layout.Used.back() + 1); break;
    case 4: size = Layout.ReadSize + 1 + In.Byte() % 8; break;
    default: break;
  }
  // Shape 2 can yield 0; one byte keeps the modulo in the poke loop from dividing by zero.
  if (size == 0) size = 1;
  v.Data.assign(size, 0);
  // A Used value is read from the input even when the size cuts it off, so the bytes consumed do
  // not depend on the size chosen.
  for (size_t at : Layout.Used) {
    uint8_t value = In.Byte();
    if (at < size) v.Data[at] = value;
  }
  // Up to 23 writes of arbitrary bytes at arbitrary offsets, made after the Used values, so they
  // may overwrite those too.
  const size_t pokes = In.Byte() % 24;
  for (size_t i = 0; i < pokes; ++i) {
    size_t at = In.Number(2) % size;
    v.Data[at] = In.Byte();
  }
  // Bits 3 to 7 of the shape byte give attributes 1 to 7, never 0.
  v.Attributes = (shape >> 3) % 7 + 1;
  return v;
}

// A first call with size 0 and no buffer learns the size; any status other than EFI_NOT_FOUND
// counts as present, and the second, sized read must then succeed.
Var ReadBack(const char16_t *Name, const EFI_GUID &Guid) {
  Var out;
  UINTN size = 0;
  if (gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, nullptr, &size, nullptr) == EFI_NOT_FOUND) return out;
  out.Present = true;
  out.Data.assign(size, 0);
  if (gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, &out.Attributes, &size, out.Data.data()) != EFI_SUCCESS) {
    Fail("variable read back");
  }
  return out;
}

// One entry per Layouts() index, built once per input and compared against after all runs.
std::vector<Var> mOriginal;  // by Layouts() index

// Deletes each variable (SetVariable with size 0) before re-creating the original, so both
// BootModePolicy runs start from identical stores; an absent original stays absent even if the
// previous run created it.
void StoreAll() {
  const auto &layouts = Layouts();
  for (size_t i = 0; i < layouts.size(); ++i) {
    gRT->SetVariable((CHAR16 *)layouts[i].Name, (EFI_GUID *)layouts[i].Guid, 0, 0, nullptr);
    if (mOriginal[i].Present) {
      kfuzz::SetVariable(layouts[i].Name, *layouts[i].Guid, mOriginal[i].Data.data(), mOriginal[i].Data.size(),
                         mOriginal[i].Attributes);
    }
  }
  // BootModeForHid is deleted too, so after a run it exists only if the driver wrote it.
  gRT->SetVariable((CHAR16 *)u"BootModeForHid", (EFI_GUID *)&kBootModeForHidGuid, 0, 0, nullptr);
}

// ---- the BMC ----

struct Reply {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<uint8_t> Bytes;
};
// One scripted answer each for sending the boot mode, the boot flags and the BMC boot mode; each
// is answered the same way on every request.
Reply mSendMode, mFlags, mBmcMode;
// Script for the set-in-progress polls; may be empty.
std::vector<Reply> mPolls;
// Counts set-in-progress requests; reset at the start of each BootModePolicy run.
size_t mPoll;
uint8_t mTail;  // what the transport leaves past a reply in the caller's buffer
// Each request as NetFn, Command, reply buffer size and request bytes, compared between the two
// runs.
std::vector<std::vector<uint8_t>> mSent;
EFI_IPMI_TRANSPORT mIpmi;

// A failing status returns with the buffer and size untouched; a reply longer than the buffer
// gives EFI_BUFFER_TOO_SMALL; otherwise the whole buffer is first filled with mTail, so a 2-byte
// reply in a 7-byte buffer leaves bytes 2 to 6 at mTail.
EFI_STATUS Answer(const Reply &R, UINT8 *Response, UINT8 *ResponseSize) {
  if (R.Status != EFI_SUCCESS) return R.Status;
  if (R.Bytes.size() > *ResponseSize) return EFI_BUFFER_TOO_SMALL;
  std::memset(Response, mTail, *ResponseSize);
  if (!R.Bytes.empty()) std::memcpy(Response, R.Bytes.data(), R.Bytes.size());
  *ResponseSize = static_cast<UINT8>(R.Bytes.size());
  return EFI_SUCCESS;
}

// Checks the exact shape of each request the drivers may send, records it in mSent, and answers
// from the script; any other request aborts.
EFI_STATUS EFIAPI SendIpmi(EFI_IPMI_TRANSPORT *, UINT8 NetFn, UINT8 Lun, UINT8 Command, UINT8 *Request,
                           UINT8 RequestSize, UINT8 *Response, UINT8 *ResponseSize) {
  if (Response == nullptr || ResponseSize == nullptr || Request == nullptr || Lun != 0) Fail("transport arguments");
  // The caller's buffer size is recorded before Answer overwrites it with the reply length.
  std::vector<uint8_t> sent = {NetFn, Command, *ResponseSize};
  sent.insert(sent.end(), Request, Request + RequestSize);
  mSent.push_back(sent);
  uint8_t iana[3];
  KroWriteOemIana(iana);
  // Get System Boot Options: the three request bytes are the parameter selector and set and block
  // selectors, which must be 0; parameter 0 is the set-in-progress poll, 5 the boot flags.
  if (NetFn == IPMI_NETFN_CHASSIS && Command == 0x09) {
    if (RequestSize != 3 || Request[1] != 0 || Request[2] != 0) Fail("Get System Boot Options request");
    if (Request[0] == 0) {
      if (*ResponseSize != 3) Fail("set-in-progress reply buffer");
      // The twelfth poll of a run aborts, so the driver's wait must give up within 11 polls.
      if (++mPoll > 11) Fail("more than 11 set-in-progress polls");
      // The script's last answer repeats: a BMC that stays busy or broken.
      const Reply clear{EFI_SUCCESS, {1, 0, 0}};
      // With a script of three replies, polls 1 to 3 take entries 0 to 2 and every later poll
      // repeats entry 2; with no script every poll gets the fixed three-byte clear reply.
      return Answer(mPolls.empty() ? clear : mPolls[std::min(mPoll, mPolls.size()) - 1], Response, ResponseSize);
    }
    if (Request[0] != 5 || *ResponseSize != 7) Fail("boot flags request");
    return Answer(mFlags, Response, ResponseSize);
  }
  if (NetFn == IPMI_NETFN_OEM && Command == 0x04) {
    // Must carry the OEM IANA bytes from KroWriteOemIana, 0x0E at index 3, five bytes in all, and
    // a four-byte reply buffer.
    if (RequestSize != 5 || std::memcmp(Request, iana, 3) != 0 || Request[3] != 0x0E || *ResponseSize != 4) {
      Fail("boot mode record");
    }
    return Answer(mSendMode, Response, ResponseSize);
  }
  if (NetFn == IPMI_NETFN_OEM && Command == 0x0B) {
    if (RequestSize != 4 || std::memcmp(Request, iana, 3) != 0 || Request[3] != 0x2E || *ResponseSize != 7) {
      Fail("BMC boot mode request");
    }
    return Answer(mBmcMode, Response, ResponseSize);
  }
  // Fail never returns, so the function needs no final return.
  Fail("a request these drivers do not send");
}

// Shape bits 0 to 2 pick the status, success in five of eight cases; the length (shape >> 3) %
// (MaxLength + 2) ranges from 0 to MaxLength + 1, so one byte too long exercises
// EFI_BUFFER_TOO_SMALL. For MaxLength 7 it is 0 to 8.
Reply BuildReply(Reader &In, size_t MaxLength) {
  static const EFI_STATUS kStatuses[] = {EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, EFI_DEVICE_ERROR,
                                         EFI_TIMEOUT, EFI_SUCCESS, EFI_SUCCESS, EFI_NOT_READY};
  Reply r;
  const uint8_t shape = In.Byte();
  r.Status = kStatuses[shape & 7];
  r.Bytes = In.Bytes((shape >> 3) % (MaxLength + 2));
  return r;
}

// ---- CMOS, the jumper, the status code ----

uint8_t mCmos54, mCmosIndex;
// Every byte written to port 0x73 during one run, in order.
std::vector<uint8_t> mCmosWrites;
// What a read of the jumper pad returns: 0 or 2, from bit 2 of the flags byte.
uint32_t mJumperDw0;
// Text of the latest status code; an earlier report is overwritten.
std::string mReported;

// Requires data whose header size equals the structure's, and keeps Size bytes starting right
// after the header (Data + 1).
EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *,
                                   EFI_STATUS_CODE_DATA *Data) {
  if (Data == nullptr || Data->HeaderSize != sizeof(EFI_STATUS_CODE_DATA)) Fail("status code data");
  mReported.assign(reinterpret_cast<const char *>(Data + 1), Data->Size);
  return EFI_SUCCESS;
}
EFI_STATUS_CODE_PROTOCOL mStatusCode = {ReportStatusCode};

// Jump target for leaving a dead loop; only armed while BootModePolicy runs.
std::jmp_buf mHalt;

// ---- handles: bridges, functions and network children ----

struct Function {
  EFI_PCI_IO_PROTOCOL Io;  // first: the protocol pointer is the function
  // The access check in PciRead keeps every read inside these 256 bytes.
  uint8_t Config[256];
  // When set, every in-range read fails with EFI_DEVICE_ERROR.
  bool Fails;
};

struct Node {
  std::vector<uint8_t> Path;  // the whole device path with its end node
  Function *Pci = nullptr;
};
std::vector<Node> mNodes;
std::vector<Function *> mFunctions;

// Widths other than 8, 16 and 32 bits are unsupported; the range check precedes the failure flag,
// so an out-of-range read gets EFI_UNSUPPORTED even on a failing function. A 32-bit read at 0xFC
// passes, at 0xFD it does not.
EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer) {
  auto *f = reinterpret_cast<Function *>(This);
  const size_t width = Width == EfiPciIoWidthUint8 ? 1 : Width == EfiPciIoWidthUint16 ? 2
                       : Width == EfiPciIoWidthUint32                                    ? 4
                                                                                         : 0;
  if (width == 0 || Buffer == nullptr || Offset + width * Count > sizeof f->Config) return EFI_UNSUPPORTED;
  if (f->Fails) return EFI_DEVICE_ERROR;
  std::memcpy(Buffer, f->Config + Offset, width * Count);
  return EFI_SUCCESS;
}

// Kind bits: 0 and 1 pick the ID dword, 2 sets class 0x02 (network) rather than 0x06 (bridge), 3
// sets header type 1, 4 sets bit 8 of the capability register, 5 and 6 take the next and
// capability pointers from the input, 7 marks the function failing.
Function *NewFunction(Reader &In) {
  auto *f = new Function;
  // Zeroed so that every config byte and every I/O function but Pci.Read starts at zero.
  std::memset(f, 0, sizeof *f);
  f->Io.Pci.Read = PciRead;
  const uint8_t kind = In.Byte();
  f->Fails = (kind & 0x80) != 0;
  // IDs (sometimes a riser switch's), header type, class code, and a PCI
  // Express capability with a slot number behind it.
  static const uint32_t kIds[] = {0x20308086, 0x8747'10B5, 0x1572'8086, 0x8624'10B5};
  const uint32_t ids = kIds[kind & 3];
  std::memcpy(f->Config, &ids, 4);
  f->Config[0x0B] = (kind & 4) ? 0x02 : 0x06;
  f->Config[0x0E] = (kind & 8) ? 0x01 : 0x00;
  const uint8_t cap = (kind & 0x40) ? In.Byte() : 0x40;
  f->Config[0x34] = cap;
  // An input pointer outside 0x40 to 0xE0 leaves no capability; at 0xE0 the slot register ends at
  // 0xF7, inside the config space.
  if (cap >= 0x40 && cap <= 0xE0) {
    f->Config[cap] = 0x10;
    f->Config[cap + 1] = (kind & 0x20) ? In.Byte() : 0;
    const uint16_t caps = (kind & 0x10) ? 0x0100 : 0;
    std::memcpy(&f->Config[cap + 2], &caps, 2);
    // The input byte lands at bit 19, the start of the PCI Express physical slot number, so slot
    // numbers 0 to 255 occur.
    const uint32_t slotCap = uint32_t{In.Byte()} << 19;
    std::memcpy(&f->Config[cap + 0x14], &slotCap, 4);
  }
  // Owned through mFunctions and deleted when the input is done.
  mFunctions.push_back(f);
  return f;
}

// The header is type, subtype and a little-endian 16-bit length; Length is written as given and
// need not match the body, which is how malformed nodes are made.
void AppendNode(std::vector<uint8_t> &Path, uint8_t Type, uint8_t SubType, const std::vector<uint8_t> &Body,
                size_t Length) {
  Path.push_back(Type);
  Path.push_back(SubType);
  Path.push_back(static_cast<uint8_t>(Length));
  Path.push_back(static_cast<uint8_t>(Length >> 8));
  Path.insert(Path.end(), Body.begin(), Body.end());
}

// Builds up to 13 nodes, each a root bridge or one node below an earlier one, then installs them
// on handles i + 1, the numbering later used through HandleOf(at + 1).
void BuildHandles(Reader &In) {
  const size_t count = In.Byte() % 14;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t kind = In.Byte();
    Node node;
    // parent == i makes a root; node 0 is always one, since any byte % 1 is 0.
    const size_t parent = In.Byte() % (i + 1);
    if (parent == i) {
      // A root bridge: Acpi(PNP0A08,UID).
      std::vector<uint8_t> body = {0xD0, 0x41, 0x08, 0x0A, In.Byte(), 0, 0, 0};
      AppendNode(node.Path, ACPI_DEVICE_PATH, ACPI_DP, body, 12);
    } else {
      // Drops the parent's 4-byte end node; every stored path ends with one, so this works even
      // when the parent's own node is malformed.
      node.Path.assign(mNodes[parent].Path.begin(), mNodes[parent].Path.end() - 4);
    }
    switch (kind & 3) {
      case 0:
        // UEFI's PCI node holds the function (0 to 7) first, then the device (0 to 31).
        AppendNode(node.Path, HARDWARE_DEVICE_PATH, HW_PCI_DP, {uint8_t(In.Byte() % 8), uint8_t(In.Byte() % 32)}, 6);
        break;
      case 1: {
        std::vector<uint8_t> body(33, 0);
        for (size_t b = 0; b < 6; ++b) body[b] = In.Byte();
        body[32] = 1;
        // Sometimes short: a node without all its address bytes.
        const size_t length = (kind & 0x40) ? 4 + In.Byte() % 37 : 37;
        body.resize(length - 4);
        AppendNode(node.Path, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, body, length);
        break;
      }
      case 2:
        AppendNode(node.Path, MESSAGING_DEVICE_PATH, MSG_USB_DP, {In.Byte(), In.Byte()}, 6);
        break;
      default: {
        // Any node, its length field possibly shorter than its header.
        const uint8_t type = In.Byte() % 6;
        const uint8_t sub = In.Byte();
        const size_t length = In.Byte() % 24;
        std::vector<uint8_t> body = In.Bytes(length > 4 ? length - 4 : 0);
        // Pads with zeros when the input ran short of body bytes.
        body.resize(length > 4 ? length - 4 : 0);
        AppendNode(node.Path, type == 0 ? 1 : type, sub, body, length);
        break;
      }
    }
    AppendNode(node.Path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {}, 4);
    // Bit 2 of the kind byte gives the handle a PCI I/O instance as well.
    if (kind & 4) node.Pci = NewFunction(In);
    mNodes.push_back(std::move(node));
  }
  for (size_t i = 0; i < mNodes.size(); ++i) {
    if (!(mNodes[i].Path.size() >= 4)) continue;
    kfuzz::InstallOnHandle(i + 1, kDevicePathGuid, mNodes[i].Path.data());
    if (mNodes[i].Pci != nullptr) kfuzz::InstallOnHandle(i + 1, kPciIoGuid, &mNodes[i].Pci->Io);
  }
}

// The option-ROM policy instance: PCI I/O, run flag at 16, handle at 24.
struct OpRomPolicy {
  EFI_PCI_IO_PROTOCOL *PciIo;
  UINT64 Reserved;
  // Only ever compared against its value at the offer, kept in mRomRun.
  UINT8 Run;
  UINT8 Reserved1[7];
  EFI_HANDLE Handle;
};
// Parallel to mRomRun: mRomRun[i] is the run flag mRoms[i] was offered with.
std::vector<OpRomPolicy *> mRoms;
std::vector<uint8_t> mRomRun;

// ---- the platform record ----

PLATFORM_HUB_DATA *mHub;
PLATFORM_HUB_PROTOCOL mHubProtocol;

// Everything BootModePolicy can affect, compared field by field between its two runs.
struct Snapshot {
  std::vector<Var> Vars;
  Var Hid;
  std::vector<uint8_t> Pcd;
  std::vector<std::vector<uint8_t>> Sent;
  std::vector<uint8_t> CmosWrites;
  bool Halted;
  std::string Reported;
  uint8_t BootMode, DiagMode, OpRom[4];
  bool operator==(const Snapshot &o) const {
    return Vars == o.Vars && Hid == o.Hid && Pcd == o.Pcd && Sent == o.Sent && CmosWrites == o.CmosWrites &&
           Halted == o.Halted && Reported == o.Reported && BootMode == o.BootMode && DiagMode == o.DiagMode &&
           std::memcmp(OpRom, o.OpRom, 4) == 0;
  }
};

// One run of BootModePolicy from the original variables.
Snapshot RunBootModePolicy(uint8_t InitialMode, uint8_t Tail) {
  // Restores the original variables so the second run sees exactly what the first saw.
  StoreAll();
  kfuzz::SetPcd("PcdKroBootMode", &InitialMode, 1);
  // A fixed fill value: a field the driver leaves alone stays equal between runs, and one it
  // writes shows its value.
  mHub->BootMode = 0x5A;
  mHub->SetupInfo.DiagMode = 0x5A;
  std::memset(mHub->OpRomPolicy, 0x5A, 4);
  mTail = Tail;
  mPoll = 0;
  mSent.clear();
  mCmosWrites.clear();
  mReported.clear();
  // volatile because it lives across setjmp and longjmp.
  volatile bool halted = false;
  // A dead loop in the driver jumps back here instead of hanging, and the run is recorded as
  // halted.
  kfuzz::OnDeadLoop([] { std::longjmp(mHalt, 1); });
  if (setjmp(mHalt) == 0) {
    BootModePolicyEntryPoint(gImageHandle, gST);
  } else {
    halted = true;
  }
  // Disarmed so a later dead loop is not caught with a stale jump buffer.
  kfuzz::OnDeadLoop(nullptr);

  Snapshot s;
  // In Layouts() order, to match mOriginal.
  for (const VarLayout &layout : Layouts()) s.Vars.push_back(ReadBack(layout.Name, *layout.Guid));
  s.Hid = ReadBack(u"BootModeForHid", kBootModeForHidGuid);
  s.Pcd = kfuzz::GetPcd("PcdKroBootMode");
  s.Sent = mSent;
  s.CmosWrites = mCmosWrites;
  s.Halted = halted;
  s.Reported = mReported;
  s.BootMode = mHub->BootMode;
  s.DiagMode = mHub->SetupInfo.DiagMode;
  std::memcpy(s.OpRom, mHub->OpRomPolicy, 4);
  return s;
}

// Variables keep their size and attributes and change only at their
// owners' bytes; none appears.
void CheckVariables(bool Halted) {
  const auto &layouts = Layouts();
  for (size_t i = 0; i < layouts.size(); ++i) {
    const Var now = ReadBack(layouts[i].Name, *layouts[i].Guid);
    const Var &was = mOriginal[i];
    // Owned = {SIZE_MAX} marks KroRecoveryBootMode, which may be deleted, created or rewritten, as
    // long as a present value is either unchanged or one byte with attributes 3.
    if (layouts[i].Owned.size() == 1 && layouts[i].Owned[0] == SIZE_MAX) {
      // The recovery mode: deleted, or written as one byte, non-volatile.
      if (now.Present && (now.Data.size() != 1 || now.Attributes != 3) && !(now == was)) {
        Fail("KroRecoveryBootMode written other than as one byte");
      }
      continue;
    }
    if (now.Present != was.Present) Fail("a variable appeared or went");
    if (!now.Present) continue;
    if (now.Data.size() != was.Data.size() || now.Attributes != was.Attributes) {
      Fail("a variable written back with another size or attributes");
    }
    for (size_t b = 0; b < now.Data.size(); ++b) {
      if (now.Data[b] == was.Data[b]) continue;
      bool owned = false;
      // Linear search of the owned offsets for this byte.
      for (size_t o : layouts[i].Owned) owned = owned || o == b;
      if (!owned) Fail("a variable changed at a byte its owner does not write");
    }
    // Comparing with a u16string compares the names by content, not by pointer.
    if (layouts[i].Name == std::u16string(u"AMITSESetup") && now.Data != was.Data && !Halted) {
      Fail("passwords cleared without the halt");
    }
  }
}

// Each entry holds the slot at 0, the port count at 8, port handles from 80 at 8 bytes each and
// MACs from 144 at 32 bytes each, of which the first six are compared.
void CheckNetSlots() {
  if (mHub->NetSlotCount > PLATFORM_HUB_MAX_NET_SLOTS) Fail("more network slots than the record holds");
  std::vector<uint64_t> handles, slots;
  std::vector<std::vector<uint8_t>> macs;
  for (size_t i = 0; i < mHub->NetSlotCount; ++i) {
    const uint8_t *entry = mHub->NetSlot[i];
    uint64_t slot, ports;
    std::memcpy(&slot, entry, 8);
    std::memcpy(&ports, entry + 8, 8);
    if (ports > 8 || slot > 255) Fail("a network slot entry past its bounds");
    for (uint64_t s : slots) {
      if (s == slot) Fail("two entries for one slot");
    }
    slots.push_back(slot);
    // Slot 0 reads count index 0 and slot s reads 2 + s, so slot 3 reads index 5; the slot bound
    // above keeps the index within the 258 bytes cleared per input.
    const uint8_t count = mHub->PxeSlotPortCount[slot == 0 ? 0 : 2 + slot];
    if (count != ports) Fail("the record's port count differs from the slot entry");
    for (uint64_t p = 0; p < ports; ++p) {
      uint64_t handle;
      std::memcpy(&handle, entry + 16 + 64 + p * 8, 8);
      std::vector<uint8_t> mac(entry + 16 + 128 + p * 32, entry + 16 + 128 + p * 32 + 6);
      for (uint64_t h : handles) {
        if (h == handle) Fail("a handle in two ports");
      }
      for (const auto &m : macs) {
        if (m == mac) Fail("a MAC in two ports");
      }
      handles.push_back(handle);
      macs.push_back(mac);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Starts every input from a reset platform; the platform record, allocated once, is partly
  // cleared below.
  kfuzz::Reset();
  Reader in{Data, Size};
  kfuzz::TrackListeners();
  mOfferedRoms.clear();
  // Saved before the replacement so LocateHandle can pass other searches on.
  mLocateHandle = gBS->LocateHandle;
  gBS->LocateHandle = LocateHandle;

  // Flag bits: 0 installs the IPMI transport, 1 clears the record's PXE control support, 2 sets
  // the jumper value, 3 sets the password-clear PCD, 4 sets PcdPxeCtrlSupport, 5 the initial boot
  // mode.
  const uint8_t flags = in.Byte();
  const uint8_t initialMode = (flags >> 5) & 1;
  // OR-ing 1 makes the PCD nonzero whenever bit 3 is set; otherwise it is 0.
  uint8_t value = (flags & 8) ? in.Byte() | 1 : 0;
  kfuzz::SetPcd("PcdKroPasswordClear", &value, 1);
  value = in.Byte();
  kfuzz::SetPcd("PcdCpuPresentBitmap", &value, 1);
  value = (flags >> 4) & 1;
  kfuzz::SetPcd("PcdPxeCtrlSupport", &value, 1);
  kfuzz::SetPcd("PcdKroBootMode", &initialMode, 1);

  // CMOS upper bank and the jumper pad.
  mCmos54 = in.Byte();
  mJumperDw0 = (flags & 4) ? 0 : 2;
  kfuzz::SetIo(
      [](uint64_t Port, unsigned) -> uint64_t {
        // Port 0x73 may be read only after index 0x54 was selected; any other port reads as 0xFF.
        if (Port == 0x73 && mCmosIndex == 0x54) return mCmos54;
        if (Port == 0x73) Fail("a CMOS byte other than 0x54 read");
        return 0xFF;
      },
      [](uint64_t Port, unsigned, uint64_t Value) {
        if (Port == 0x72) {
          mCmosIndex = static_cast<uint8_t>(Value);
          // Any index other than 0x54 aborts at the write.
          if (mCmosIndex != 0x54) Fail("CMOS index other than 0x54");
        } else if (Port == 0x73) {
          mCmosWrites.push_back(static_cast<uint8_t>(Value));
        } else {
          Fail("a write to another port");
        }
      });
  // Only reads are allowed; any MMIO write aborts.
  kfuzz::SetMmio(
      [](uint64_t Address, unsigned) -> uint64_t { return Address == kJumperPad ? mJumperDw0 : 0xFFFFFFFFu; },
      [](uint64_t, unsigned, uint64_t) { Fail("an MMIO write"); });

  // Variables.
  mOriginal.clear();
  // One BuildVar per layout, in Layouts() order, so the input's bytes map to the same variables on
  // every run.
  for (const VarLayout &layout : Layouts()) mOriginal.push_back(BuildVar(in, layout));

  // The BMC.
  mSendMode = BuildReply(in, 4);
  mPolls.clear();
  // 0 to 13 scripted polls, more than the 11 the driver may make.
  const size_t polls = in.Byte() % 14;
  for (size_t i = 0; i < polls; ++i) mPolls.push_back(BuildReply(in, 3));
  mFlags = BuildReply(in, 7);
  mBmcMode = BuildReply(in, 7);
  std::memset(&mIpmi, 0, sizeof mIpmi);
  mIpmi.SendIpmiCommand = SendIpmi;
  // Without bit 0 no transport is installed and BootModePolicy runs without a BMC.
  if (flags & 1) kfuzz::InstallProtocol(gEfiDxeIpmiTransportProtocolGuid, &mIpmi);
  kfuzz::InstallProtocol(gEfiStatusCodeRuntimeProtocolGuid, &mStatusCode);

  // The platform record.
  // (Only the parts the two drivers read are cleared: the whole record is
  // 400 KiB.)
  if (mHub == nullptr) mHub = static_cast<PLATFORM_HUB_DATA *>(std::calloc(1, sizeof(PLATFORM_HUB_DATA)));
  mHub->PxeMode = 0;
  mHub->BootMode = 0;
  // The 2 leading counts plus one per slot, 0 to 255.
  std::memset(mHub->PxeSlotPortCount, 0, 2 + 256);
  std::memset(mHub->PxeControlVar, 0, sizeof mHub->PxeControlVar);
  mHub->NetSlotCount = 0;
  std::memset(mHub->OpRomPolicy, 0, sizeof mHub->OpRomPolicy);
  std::memset(&mHub->SetupInfo, 0, offsetof(PLATFORM_HUB_SETUP_INFO, QuotedText1));
  mHub->PxeCtrlSupport = (flags & 2) ? 0 : 1;
  mHub->DiagFlagValid = in.Byte() & 1;
  // Up to five port counts of 0 to 9 at indices 0 to 49.
  const size_t counts = in.Byte() % 6;
  for (size_t i = 0; i < counts; ++i) {
    const size_t at = in.Byte() % 50;
    mHub->PxeSlotPortCount[at] = in.Byte() % 10;
  }
  mHubProtocol.pPlatformHubData = mHub;
  kfuzz::InstallProtocol(gPlatformHubProtocolGuid, &mHubProtocol);

  // BootModePolicy, twice: other bytes past each reply change nothing.
  const uint8_t tail = in.Byte();
  const Snapshot first = RunBootModePolicy(initialMode, tail);
  const Snapshot second = RunBootModePolicy(initialMode, static_cast<uint8_t>(~tail));
  if (!(first == second)) Fail("bytes past a reply's length changed the outcome");

  // The CMOS byte loses bit 7, and nothing else.
  const std::vector<uint8_t> cmos =
      (mCmos54 & 0x80) ? std::vector<uint8_t>{static_cast<uint8_t>(mCmos54 & 0x7F)} : std::vector<uint8_t>{};
  if (!second.Halted && second.CmosWrites != cmos) Fail("CMOS byte 0x54 written other than with bit 7 cleared");
  if (second.Halted) {
    const Var tse = ReadBack(u"AMITSESetup", gKroAmiTseSetupGuid);
    // The first 80 bytes of the password variable must all be zero after a halt.
    if (!tse.Present || tse.Data.size() < 80 || std::memcmp(tse.Data.data(), std::string(80, '\0').data(), 80) != 0) {
      Fail("halted without clearing both passwords");
    }
    // Compared with its trailing NUL, since ReportStatusCode keeps all Size bytes.
    if (mReported != std::string("BIOS password is cleared. please power off system, and restore password jumper to "
                                 "normal!") + '\0') {
      Fail("halted without its message");
    }
  }
  // If created, BootModeForHid must be one byte, attributes 3, and equal to the one-byte boot mode
  // PCD.
  if (second.Hid.Present && (second.Hid.Data.size() != 1 || second.Hid.Attributes != 3 ||
                             second.Pcd.size() != 1 || second.Hid.Data[0] != second.Pcd[0])) {
    Fail("BootModeForHid other than the boot mode");
  }

  // PxePolicy, then the notifications and outside calls.
  mNodes.clear();
  // Handles are built after BootModePolicy and consume input only now.
  BuildHandles(in);
  // After a halt, neither PxePolicy nor the outside calls run.
  if (!second.Halted) {
    PxePolicyEntryPoint(gImageHandle, gST);
    KRO_NET_PXE_CONTROL_PROTOCOL *pxe = nullptr;
    // Left null if PxePolicy installed no protocol; the steps that call it then consume only their
    // kind byte.
    gBS->LocateProtocol(&gKroNetPxeControlProtocolGuid, nullptr, reinterpret_cast<VOID **>(&pxe));
    const size_t steps = in.Byte() % 12;
    // Stops early once the input is used up.
    for (size_t step = 0; step < steps && !in.Empty(); ++step) {
      const uint8_t kind = in.Byte();
      switch (kind % 6) {
        case 0: kfuzz::Notify(kAllDriversConnectedGuid); break;
        case 1: kfuzz::Notify(kLegacyNetScanGuid); break;
        case 2: {
          // An option ROM offered for one of the handles (or none).
          auto *rom = new OpRomPolicy{};
          const size_t at = in.Byte();
          // An index past the nodes offers a ROM with no handle; kind bit 6 then gives it a fresh
          // function, and bit 7 offers it with its run flag already 0.
          Node *node = at < mNodes.size() ? &mNodes[at] : nullptr;
          Function *f = node != nullptr && node->Pci != nullptr ? node->Pci : nullptr;
          if (f == nullptr && (kind & 0x40)) f = NewFunction(in);
          rom->PciIo = f != nullptr ? &f->Io : nullptr;
          rom->Run = (kind & 0x80) ? 0 : 1;
          rom->Handle = node != nullptr ? kfuzz::HandleOf(at + 1) : nullptr;
          mRoms.push_back(rom);
          mRomRun.push_back(rom->Run);
          // Numbers from 1001 up keep ROM handles apart from node handles 1 to 13.
          mOfferedRoms.push_back(kfuzz::InstallOnHandle(1000 + mRoms.size(), kOpRomPolicyGuid, rom));
          // The notification makes the driver's callback collect the policy through LocateHandle.
          kfuzz::Notify(kOpRomPolicyGuid);
          break;
        }
        case 3:
          if (pxe != nullptr) {
            const size_t at = in.Byte();
            // The device path is passed only with kind bit 6 and an existing node.
            const bool path = (kind & 0x40) != 0 && at < mNodes.size();
            pxe->AddNetDev(at < mNodes.size() ? kfuzz::HandleOf(at + 1) : nullptr,
                           path ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(mNodes[at].Path.data()) : nullptr);
          }
          break;
        case 4:
          if (pxe != nullptr) {
            const UINTN slot = in.Byte(), port = in.Byte() % 10;
            // Kind bit 6 asks for 6, bit 7 for any input byte, otherwise 4.
            const uint8_t ip = (kind & 0x40) ? 6 : (kind & 0x80) ? in.Byte() : 4;
            // Saying PXE is disabled for slot > 45 or port > 7 aborts.
            if (pxe->IsPxeDisabled(slot, port, ip) && (slot > 45 || port > 7)) Fail("PXE disabled out of range");
          }
          break;
        default:
          if (pxe != nullptr) {
            const size_t at = in.Byte();
            UINTN slot = 0, port = 0;
            // A successful answer must give a slot of at most 255 and a port of at most 7.
            if (pxe->GetSlotPort(at < mNodes.size() ? kfuzz::HandleOf(at + 1) : nullptr, &slot, &port) ==
                    EFI_SUCCESS &&
                (slot > 255 || port > 7)) {
              Fail("GetSlotPort out of range");
            }
          }
          break;
      }
    }
  }

  // Runs after every step, so PxePolicy's writes are checked too.
  CheckVariables(second.Halted);
  CheckNetSlots();
  for (size_t i = 0; i < mRoms.size(); ++i) {
    // The flag may go from 1 to 0, never the other way.
    if (mRoms[i]->Run > mRomRun[i]) Fail("an option ROM's run flag set");
    // A network controller here is a function of class 0x02 whose config reads succeed.
    const bool network = mRoms[i]->PciIo != nullptr &&
                         reinterpret_cast<Function *>(mRoms[i]->PciIo)->Config[0x0B] == 0x02 &&
                         !reinterpret_cast<Function *>(mRoms[i]->PciIo)->Fails;
    if (mRoms[i]->Run != mRomRun[i] && !network) Fail("the run flag of a ROM that is no network controller");
  }

  // Nothing of this input outlives it.
  for (OpRomPolicy *rom : mRoms) delete rom;
  mRoms.clear();
  mRomRun.clear();
  for (Function *f : mFunctions) delete f;
  mFunctions.clear();
  mNodes.clear();
  kfuzz::Reset();
  return 0;
}
