// MemoryTestFlow's readers on a machine built from the input: the BMC's
// reply to the flags request (length, bytes, failures), the settings
// variables (present or not, any size and bytes, attributes), the margin
// information HOB (any length), the PCI I/O handles (IDs, locations, read
// failures) and the memory controllers' configuration space behind the
// PCI Express window, and the BMC's answers to the report segments.
//
// Runs the flags read, the entry's setup adjustment, the backup, both
// setting changes and the restore, the margin result, the ECC check and
// the report with its segments. Checked beyond the sanitizers: a settings
// variable keeps its size and attributes and changes only at the bytes the
// flow writes; the margin item is the HOB's first 7 data bytes or the
// default result; the segments the BMC took carry consecutive sequence
// numbers, at most 184 data bytes, sum to 0, and (when all went) join into
// a report of the length and checksum its header gives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <PiDxe.h>
#include <IpmiTransport.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/PciIo.h>

#include "FuzzPlatform.h"
#include "MemoryTestFlowInternal.h"

namespace {

using kfuzz::Reader;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "memory test: %s\n", What);
  std::abort();
}

const EFI_GUID kMarginHobGuid = {0x1EBD33DE, 0x41FD, 0x4308, {0xAB, 0xA8, 0x73, 0x3F, 0x96, 0x10, 0xA9, 0x1A}};
const EFI_GUID kIntelSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
const EFI_GUID kSocketMemoryConfigGuid = {0x98CF19ED, 0x4109, 0x4681, {0xB7, 0x9D, 0x91, 0x96, 0x75, 0x7C, 0x78, 0x24}};
const EFI_GUID kSocketCommonRcConfigGuid = {0x4402CA38, 0x808F, 0x4279, {0xBC, 0xEC, 0x5B, 0xAF, 0x8D, 0x59, 0x09, 0x2F}};

// ---- the HOB list: one block for the run, the list ending where it ends ----

constexpr size_t kHobSpace = 0x4000;

// Returns the HOB's data as the firmware sees it (a multiple of 8 bytes).
std::vector<uint8_t> BuildHobs(bool Margin, const std::vector<uint8_t> &Data) {
  std::vector<uint8_t> hobs;
  std::vector<uint8_t> seen;
  if (Margin) seen = kfuzz::AddHob(hobs, EFI_HOB_TYPE_GUID_EXTENSION, &kMarginHobGuid, Data);
  kfuzz::SetHobList(hobs, kHobSpace);
  return seen;
}

// ---- PCI I/O handles and the PCI Express window ----

struct Function {
  EFI_PCI_IO_PROTOCOL Io;  // first: the protocol pointer is the function
  uint32_t VidDid;
  bool ReadFails;
  UINTN Segment, Bus, Device, Fn;
};
std::vector<Function> mFunctions;
std::vector<EFI_HANDLE> mHandles;
std::map<uint64_t, uint32_t> mWindow;  // dword address -> value
bool mLocateFails;

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer) {
  auto *f = reinterpret_cast<Function *>(This);
  if (Width != EfiPciIoWidthUint32 || Offset != 0 || Count != 1) Fail("unexpected PCI read");
  if (f->ReadFails) return EFI_DEVICE_ERROR;
  std::memcpy(Buffer, &f->VidDid, 4);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Fn) {
  auto *f = reinterpret_cast<Function *>(This);
  *Segment = f->Segment;
  *Bus = f->Bus;
  *Device = f->Device;
  *Fn = f->Fn;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, EFI_GUID *, VOID *, UINTN *Count, EFI_HANDLE **Buffer) {
  *Count = 0;
  *Buffer = nullptr;
  if (mLocateFails || mHandles.empty()) return EFI_NOT_FOUND;
  EFI_HANDLE *list = nullptr;
  if (gBS->AllocatePool(EfiBootServicesData, mHandles.size() * sizeof(EFI_HANDLE), (VOID **)&list) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(list, mHandles.data(), mHandles.size() * sizeof(EFI_HANDLE));
  *Count = mHandles.size();
  *Buffer = list;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *, VOID **Interface) {
  *Interface = nullptr;
  if (Handle == nullptr) return EFI_UNSUPPORTED;  // a handle without PCI I/O
  *Interface = Handle;
  return EFI_SUCCESS;
}

// ---- the BMC ----

struct Answer {
  EFI_STATUS Status;
  std::vector<uint8_t> Reply;
};
Answer mFlagsAnswer;
std::vector<EFI_STATUS> mSegmentAnswers;  // by attempt, then success
size_t mSegmentAttempt;
std::vector<std::vector<uint8_t>> mSegmentsTaken;
EFI_IPMI_TRANSPORT mIpmi;

EFI_STATUS EFIAPI SendIpmi(EFI_IPMI_TRANSPORT *, UINT8 NetFn, UINT8, UINT8 Cmd, UINT8 *Request, UINT8 RequestSize,
                           UINT8 *Response, UINT8 *ResponseSize) {
  static const uint8_t kPrefix[6] = {0x20, 0x14, 0x00, 0x00, 0xC8, 0x00};
  if (NetFn != 0x36 || Cmd != 0x02 || RequestSize < 7 || std::memcmp(Request, kPrefix, 6) != 0) Fail("bad request");
  if (*ResponseSize != 4) Fail("response capacity");
  switch (Request[6]) {
    case 0: {
      if (RequestSize != 7) Fail("get flags length");
      if (mFlagsAnswer.Status != EFI_SUCCESS) return mFlagsAnswer.Status;
      if (mFlagsAnswer.Reply.size() > *ResponseSize) {
        *ResponseSize = static_cast<UINT8>(mFlagsAnswer.Reply.size());
        return EFI_BUFFER_TOO_SMALL;
      }
      if (!mFlagsAnswer.Reply.empty()) std::memcpy(Response, mFlagsAnswer.Reply.data(), mFlagsAnswer.Reply.size());
      *ResponseSize = static_cast<UINT8>(mFlagsAnswer.Reply.size());
      return EFI_SUCCESS;
    }
    case 1:
      if (RequestSize != 11) Fail("set flags length");
      *ResponseSize = 0;
      return EFI_SUCCESS;
    case 3: {
      EFI_STATUS status = mSegmentAttempt < mSegmentAnswers.size() ? mSegmentAnswers[mSegmentAttempt] : EFI_SUCCESS;
      ++mSegmentAttempt;
      if (status != EFI_SUCCESS) return status;
      mSegmentsTaken.emplace_back(Request + 7, Request + RequestSize);
      *ResponseSize = 0;
      return EFI_SUCCESS;
    }
    default:
      Fail("unknown operation");
  }
}

uint32_t WordSum(const uint8_t *p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i += 4) {
    uint32_t w = 0;
    for (size_t b = 0; b < 4 && i + b < n; ++b) w |= uint32_t{p[i + b]} << (8 * b);
    sum += w;
  }
  return sum;
}

uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

struct Setting {
  const char16_t *Name;
  const char16_t *Backup;
  const EFI_GUID *Guid;
  size_t Listed;
};
const Setting kSettings[] = {
    {u"IntelSetup", u"IntelSetupMT", &kIntelSetupGuid, 490},
    {u"SocketMemoryConfig", u"SocketMemoryConfigMT", &kSocketMemoryConfigGuid, 486},
    {u"SocketCommonRcConfig", u"SocketCommonRcConfigMT", &kSocketCommonRcConfigGuid, 20},
};

// Reads a variable back through the runtime services.
bool ReadBack(const char16_t *Name, const EFI_GUID &Guid, std::vector<uint8_t> &Data, UINT32 &Attributes) {
  UINTN size = 0;
  EFI_STATUS status = gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, &Attributes, &size, nullptr);
  if (status == EFI_NOT_FOUND) return false;
  Data.assign(size, 0);
  if (gRT->GetVariable((CHAR16 *)Name, (EFI_GUID *)&Guid, &Attributes, &size, Data.data()) != EFI_SUCCESS) {
    Fail("variable read back");
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reader in{Data, Size};
  kfuzz::Reset();
  gBS->LocateHandleBuffer = LocateHandleBuffer;
  gBS->HandleProtocol = HandleProtocol;
  const uint64_t windowBase = 0x80000000ull;
  kfuzz::SetPcd("PcdPciExpressBaseAddress", &windowBase, sizeof windowBase);
  kfuzz::SetMmio(
      [](uint64_t Address, unsigned Width) -> uint64_t {
        auto it = mWindow.find(Address & ~uint64_t{3});
        uint64_t v = it == mWindow.end() ? 0xFFFFFFFFu : it->second;
        v >>= 8 * (Address & 3);
        return Width >= 4 ? v : v & ((uint64_t{1} << (8 * Width)) - 1);
      },
      [](uint64_t, unsigned, uint64_t) { Fail("write to the PCI Express window"); });

  const uint8_t flags = in.Byte();

  // The flags reply.
  static const EFI_STATUS kFailures[] = {EFI_SUCCESS, EFI_TIMEOUT, EFI_DEVICE_ERROR, EFI_SUCCESS};
  mFlagsAnswer.Status = kFailures[in.Byte() % 4];
  mFlagsAnswer.Reply = in.Bytes(in.Byte() % 7);

  // The settings variables as they stand.
  std::vector<uint8_t> original[3];
  UINT32 originalAttributes[3] = {};
  bool present[3] = {};
  for (int i = 0; i < 3; ++i) {
    const uint8_t shape = in.Byte();
    present[i] = (shape & 3) != 0;
    if (!present[i]) continue;
    // Mostly the listed size; sometimes shorter or longer.
    size_t size = kSettings[i].Listed;
    if ((shape & 3) == 2) size = in.Number(2) % (kSettings[i].Listed + 16) + 1;
    original[i].assign(size, 0);
    const size_t pokes = in.Byte() % 16;
    for (size_t p = 0; p < pokes; ++p) {
      size_t at = in.Number(2) % size;
      original[i][at] = in.Byte();
    }
    originalAttributes[i] = (shape >> 2) % 7 + 1;
    kfuzz::SetVariable(kSettings[i].Name, *kSettings[i].Guid, original[i].data(), size, originalAttributes[i]);
  }

  // The margin HOB.
  const bool margin = (flags & 1) != 0;
  const std::vector<uint8_t> marginData = BuildHobs(margin, in.Bytes(in.Byte() % 24));

  // PCI functions and the controllers' registers.
  mFunctions.clear();
  mHandles.clear();
  mWindow.clear();
  mLocateFails = (flags & 2) != 0;
  const size_t functions = in.Byte() % 24;
  mFunctions.resize(functions);
  for (size_t i = 0; i < functions; ++i) {
    Function &f = mFunctions[i];
    std::memset(&f.Io, 0, sizeof f.Io);
    f.Io.Pci.Read = PciRead;
    f.Io.GetLocation = GetLocation;
    const uint8_t kind = in.Byte();
    f.VidDid = (kind & 3) != 3 ? 0x20408086u : in.Number(4);
    f.ReadFails = (kind & 4) != 0;
    f.Segment = in.Byte() % 2;
    f.Bus = in.Byte();
    f.Device = in.Byte() % 32;
    f.Fn = 0;
    const uint64_t base = windowBase + (uint64_t{f.Bus} << 20) + (uint64_t{f.Device} << 15);
    if (kind & 8) {
      mWindow[base] = f.VidDid;
      mWindow[base + 0x87C] = in.Number(4);
      mWindow[base + 0xB04] = in.Number(4);
    }
    mHandles.push_back((kind & 16) ? nullptr : reinterpret_cast<EFI_HANDLE>(&f));
  }

  // Segment answers: failures of the first attempts.
  static const EFI_STATUS kSegmentFailures[] = {EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_BUFFER_TOO_SMALL};
  mSegmentAnswers.clear();
  const size_t failing = in.Byte() % 8;
  for (size_t i = 0; i < failing; ++i) {
    const uint8_t b = in.Byte();
    mSegmentAnswers.push_back((b & 3) == 3 ? EFI_SUCCESS : kSegmentFailures[b & 3]);
  }
  mSegmentAttempt = 0;
  mSegmentsTaken.clear();

  std::memset(&mIpmi, 0, sizeof mIpmi);
  mIpmi.SendIpmiCommand = SendIpmi;
  kfuzz::InstallProtocol(gEfiDxeIpmiTransportProtocolGuid, &mIpmi);

  UINT32 flagsWord = 0;
  const EFI_STATUS flagsStatus = GetMemTestCmdFlags(&flagsWord);
  if (flagsStatus == EFI_SUCCESS && mFlagsAnswer.Reply.size() != 4) Fail("flags from a reply that is no word");
  if (flagsStatus != EFI_SUCCESS && flagsWord != 0) Fail("flags after a failure");

  // The settings: adjust, back up, change, restore.
  MtAdjustIntelSetup();
  const EFI_STATUS backup = MemTestIntelSetupBackup(0);
  MemTestMarginEnable(0);
  MemTestSetMode(0);
  static const size_t kChanged[3][4] = {{0xCD, 0x1E7}, {0x06, 0x8A, 0xAC, 0xB1}, {10, 11}};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> now;
    UINT32 attributes = 0;
    const bool there = ReadBack(kSettings[i].Name, *kSettings[i].Guid, now, attributes);
    if (there != present[i]) Fail("a settings variable appeared or went");
    if (!there) continue;
    if (now.size() != original[i].size() || attributes != originalAttributes[i]) Fail("size or attributes changed");
    for (size_t b = 0; b < now.size(); ++b) {
      bool allowed = false;
      for (size_t c : kChanged[i]) allowed = allowed || (c == b && c != 0);
      if (!allowed && now[b] != original[i][b]) Fail("a byte the flow does not own changed");
    }
  }
  if (backup == EFI_SUCCESS) {
    MemTestIntelSetupBackup(1);
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> now, gone;
      UINT32 attributes = 0;
      if (ReadBack(kSettings[i].Backup, *kSettings[i].Guid, gone, attributes)) Fail("backup left after restore");
      if (!ReadBack(kSettings[i].Name, *kSettings[i].Guid, now, attributes)) Fail("setting lost in restore");
      // The entry's adjustment (0x1E7) is part of what was backed up.
      if (i != 0 && now != original[i]) Fail("restore gave other settings");
      if (attributes != originalAttributes[i]) Fail("restore changed the attributes");
    }
  }

  // The report: margin result, ECC check, segments.
  if (MemTestGetMarginTestResult(0) != EFI_SUCCESS) Fail("margin item");
  MemTestEccCheck(0);
  const bool allSent = MemTestIpmiReport(0) == EFI_SUCCESS;
  MtFreeReportItems();

  // The sequence counter belongs to the image and runs on from input to
  // input: the segments of one report follow each other from wherever it
  // stood.
  std::vector<uint8_t> report;
  const unsigned first = mSegmentsTaken.empty() ? 0 : (mSegmentsTaken[0][8] | mSegmentsTaken[0][9] << 8);
  for (size_t i = 0; i < mSegmentsTaken.size(); ++i) {
    const auto &seg = mSegmentsTaken[i];
    if (seg.size() < 16 || seg.size() > 16 + 184) Fail("segment size");
    if (std::memcmp(seg.data(), "SSTM", 4) != 0 || unsigned(seg[8] | seg[9] << 8) != ((first + i) & 0xFFFF) ||
        size_t(seg[10] | seg[11] << 8) != seg.size() || WordSum(seg.data(), seg.size()) != 0) {
      Fail("segment header or checksum");
    }
    report.insert(report.end(), seg.begin() + 16, seg.end());
  }
  if (allSent) {
    if (report.size() < 13 || Le32(&report[8]) != report.size() || WordSum(report.data(), report.size()) != 0) {
      Fail("report length or checksum");
    }
    // The margin item comes first.
    if (report[12] < 1 || report[13] != 0 || Le32(&report[14]) != 12) Fail("margin item header");
    static const uint8_t kDefault[7] = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    const uint8_t *expect = (margin && marginData.size() >= 7) ? marginData.data() : kDefault;
    if (std::memcmp(&report[18], expect, 7) != 0) Fail("margin item data");
  }
  return 0;
}
