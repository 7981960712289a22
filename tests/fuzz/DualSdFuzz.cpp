// DualSdConfig's reading of the dual-SD module's text files: the input is
// STATUS.TXT (after a byte of volume conditions and a byte of size skew),
// processed by DualSdProcessVolume over a small file system of the
// harness. Checked: every file the module opened is closed exactly once and
// nothing else is closed; only CONFIG.TXT and DISCON.TXT are written, with
// the module's fixed texts in their order, from the start of the file; the
// USB-port PCD is set only when nothing was written. Leaks of the text on
// any path are found by the leak checker.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <iterator>
#include <vector>

#include "DualSdConfigInternal.h"
#include "FuzzPlatform.h"

// A new open file of the harness's file system (Data NULL: the root).
EFI_FILE_PROTOCOL *NewFile(const std::string &Name, std::string *Data);

namespace {

// Each bit of the input's first byte turns on one condition of the harness's volume; a zero byte,
// or an empty input, gives a volume where every call works.
enum : uint8_t {
  kOpenVolumeFails = 0x01,
  kStatusMissing   = 0x02,
  kGetInfoFails    = 0x04,
  kReadFails       = 0x08,
  kConfigMissing   = 0x10,
  kDisconMissing   = 0x20,
  kSizeSkew        = 0x40,  // GetInfo's FileSize is off by the skew byte
  kShortReads      = 0x80,  // Read hands out at most 7 bytes at a time
};

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "fuzz(dual_sd): %s\n", What);
  std::abort();
}

// Data is null only for the root handle; Position starts at zero, is moved by Read and Write, and
// is set by SetPosition without a range check.
struct FakeFile {
  EFI_FILE_PROTOCOL Protocol;  // first: This leads back here
  std::string Name;
  std::string *Data;
  uint64_t Position;
  bool Open;
};

// World lives on the stack for one input and is reached through mWorld; Files keeps every
// FakeFile, closed ones too, until the end of the run deletes them.
struct World {
  uint8_t Flags;
  int8_t Skew;
  std::string Status, Config, Discon;
  std::vector<FakeFile *> Files;  // every handle handed out
  std::vector<std::string> ConfigWrites, DisconWrites;
} *mWorld;

// Handles are found by comparing addresses, not by casting. Closed handles stay in the list, so a
// call on one gets past here and is caught by Live instead.
FakeFile *From(EFI_FILE_PROTOCOL *This) {
  for (FakeFile *f : mWorld->Files) {
    if (&f->Protocol == This) return f;
  }
  Fail("a call on a file handle that was never handed out");
}

FakeFile *Live(EFI_FILE_PROTOCOL *This) {
  FakeFile *f = From(This);
  if (!f->Open) Fail("a call on a closed file");
  return f;
}

// Each CHAR16 of the name is narrowed to its low byte and matched exactly, leading backslash and
// case included. Every successful open makes a new handle, even for a file already open, so each
// one needs its own Close.
EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode, UINT64) {
  Live(This);
  std::string name;
  for (size_t i = 0; Name[i] != 0; i++) name += static_cast<char>(Name[i]);
  std::string *data = nullptr;
  if (name == "\\STATUS.TXT" && !(mWorld->Flags & kStatusMissing)) data = &mWorld->Status;
  if (name == "\\CONFIG.TXT" && !(mWorld->Flags & kConfigMissing)) data = &mWorld->Config;
  if (name == "\\DISCON.TXT" && !(mWorld->Flags & kDisconMissing)) data = &mWorld->Discon;
  if (data == nullptr) return EFI_NOT_FOUND;
  // STATUS.TXT may be opened in any mode; CONFIG.TXT and DISCON.TXT must be asked for as exactly
  // read plus write.
  if (data != &mWorld->Status && Mode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)) Fail("opened not for writing");
  *New = NewFile(name, data);
  return EFI_SUCCESS;
}

// Close only marks the handle, so closing the same handle twice aborts in Live.
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  Live(This)->Open = false;
  return EFI_SUCCESS;
}

// Gives the smaller of the request and what is left, and zero bytes at the end. With short reads,
// asking for 100 bytes with 20 left gives 7. The root, or a position set past the end, gives a
// device error.
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  FakeFile *f = Live(This);
  if (mWorld->Flags & kReadFails) return EFI_DEVICE_ERROR;
  if (f->Data == nullptr || f->Position > f->Data->size()) return EFI_DEVICE_ERROR;
  UINTN n = std::min<UINTN>(*Size, f->Data->size() - f->Position);
  if (mWorld->Flags & kShortReads) n = std::min<UINTN>(n, 7);
  std::memcpy(Buffer, f->Data->data() + f->Position, n);
  f->Position += n;
  *Size = n;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  FakeFile *f = Live(This);
  if (f->Data == &mWorld->Status || f->Data == nullptr) Fail("a write to STATUS.TXT or the root");
  std::string text(static_cast<const char *>(Buffer), *Size);
  (f->Data == &mWorld->Config ? mWorld->ConfigWrites : mWorld->DisconWrites).push_back(text);
  // Writes overwrite from Position and grow the file only past its end: "Signature, " at 0 on the
  // 96-byte CONFIG.TXT replaces bytes 0 to 10 and the size stays 96.
  if (f->Position + text.size() > f->Data->size()) f->Data->resize(f->Position + text.size());
  f->Data->replace(f->Position, text.size(), text);
  f->Position += text.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *This, EFI_GUID *Type, UINTN *Size, VOID *Buffer) {
  FakeFile *f = Live(This);
  if (std::memcmp(Type, &gEfiFileInfoGuid, sizeof(EFI_GUID)) != 0) return EFI_UNSUPPORTED;
  if (mWorld->Flags & kGetInfoFails) return EFI_DEVICE_ERROR;
  // The name is counted as UCS-2 with its terminator: "\STATUS.TXT" has 11 characters and so needs
  // SIZE_OF_EFI_FILE_INFO plus 24.
  const UINTN need = SIZE_OF_EFI_FILE_INFO + 2 * (f->Name.size() + 1);
  if (*Size < need || Buffer == nullptr) {
    *Size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memset(Buffer, 0, need);
  auto *info = static_cast<EFI_FILE_INFO *>(Buffer);
  info->Size = need;
  int64_t size = static_cast<int64_t>(f->Data ? f->Data->size() : 0);
  // The skew can make FileSize larger than the data, so reads then return fewer bytes than the
  // size claims. Below zero it is clamped: a size of 3 with a skew of -5 gives 0.
  if (mWorld->Flags & kSizeSkew) size += mWorld->Skew;
  info->FileSize = static_cast<UINT64>(size < 0 ? 0 : size);
  *Size = need;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  Live(This)->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Root) {
  if (mWorld->Flags & kOpenVolumeFails) return EFI_DEVICE_ERROR;
  *Root = NewFile("\\", nullptr);
  return EFI_SUCCESS;
}

}  // namespace

EFI_FILE_PROTOCOL *NewFile(const std::string &Name, std::string *Data) {
  auto *f = new FakeFile{};
  f->Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  f->Protocol.Open = FileOpen;
  f->Protocol.Close = FileClose;
  f->Protocol.Delete = reinterpret_cast<EFI_FILE_DELETE>(Unsupported);
  f->Protocol.Read = FileRead;
  f->Protocol.Write = FileWrite;
  f->Protocol.GetPosition = reinterpret_cast<EFI_FILE_GET_POSITION>(Unsupported);
  f->Protocol.SetPosition = FileSetPosition;
  f->Protocol.GetInfo = FileGetInfo;
  f->Protocol.SetInfo = reinterpret_cast<EFI_FILE_SET_INFO>(Unsupported);
  f->Protocol.Flush = reinterpret_cast<EFI_FILE_FLUSH>(Unsupported);
  f->Name = Name;
  f->Data = Data;
  f->Open = true;
  mWorld->Files.push_back(f);
  return &f->Protocol;
}

namespace {

// The writes form a subsequence of the module's texts, in their order.
bool InOrder(const std::vector<std::string> &Writes) {
  // The writes are matched greedily, and each text is used at most once. The "S0|S1" slot takes
  // "S0" or "S1": writes "Signature, " then "S1" match index 0, then skip to index 3.
  static const char *const kTexts[] = {"Signature, ", "H$SS", "\nPrimary, ", "S0|S1", "\nScope, 1",
                                       "\nWrErrLimit, 4", "\nRdErrLimit, "};
  size_t next = 0;
  for (const std::string &w : Writes) {
    while (next < std::size(kTexts) && w != kTexts[next] &&
           !(std::string(kTexts[next]) == "S0|S1" && (w == "S0" || w == "S1"))) {
      next++;
    }
    if (next == std::size(kTexts)) return false;
    next++;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  kfuzz::Reset();
  const BOOLEAN off = FALSE;
  // The PCD starts FALSE, so a nonzero value at the end can only come from the module.
  kfuzz::SetPcd("KroPcdDisableDsdUsbPort", &off, 1);
  World world;
  mWorld = &world;
  world.Flags = Size > 0 ? Data[0] : 0;
  world.Skew = Size > 1 ? static_cast<int8_t>(Data[1]) : 0;
  // With fewer than two bytes, the missing flag and skew bytes stay zero and STATUS.TXT is empty.
  world.Status.assign(reinterpret_cast<const char *>(Data) + std::min<size_t>(Size, 2), Size - std::min<size_t>(Size, 2));
  // The 96 filler bytes show which bytes the module overwrote.
  world.Config = std::string(96, 'c');
  world.Discon = "No";
  const std::string config = world.Config;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL volume = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  DualSdProcessVolume(&volume);

  for (FakeFile *f : world.Files) {
    if (f->Open) Fail("a file left open");
  }
  if (!InOrder(world.ConfigWrites)) Fail("CONFIG.TXT got other texts or another order");
  for (const std::string &w : world.DisconWrites) {
    if (w != "Yes") Fail("DISCON.TXT got another text than \"Yes\"");
  }
  if (!world.ConfigWrites.empty() && !world.DisconWrites.empty()) Fail("both CONFIG.TXT and DISCON.TXT written");
  std::string written;
  for (const std::string &w : world.ConfigWrites) written += w;
  // The joined writes must be at the start, and the size must be the larger of the old and written
  // sizes. When 40 bytes are written, the size stays 96 and bytes 40 to 95 must still be 'c'.
  if (world.Config.compare(0, written.size(), written) != 0 || world.Config.size() != std::max(config.size(), written.size()) ||
      (written.size() < config.size() && world.Config.compare(written.size(), std::string::npos, config, written.size()) != 0)) {
    Fail("CONFIG.TXT is not the texts from its start over the old bytes");
  }
  std::vector<uint8_t> pcd = kfuzz::GetPcd("KroPcdDisableDsdUsbPort");
  // An empty read of the PCD skips this check.
  if (!pcd.empty() && pcd[0] != 0 && (!world.ConfigWrites.empty() || !world.DisconWrites.empty())) {
    Fail("the USB port switched off and a file written");
  }
  for (FakeFile *f : world.Files) delete f;
  // world goes out of scope here, so mWorld must not point at it into the next input.
  mWorld = nullptr;
  return 0;
}
