// Disk volumes with a file system (see Volumes.h). The file protocol
// follows the UEFI rules as the FAT driver of EDK II applies them: open
// modes READ, READ|WRITE or READ|WRITE|CREATE only; a write never
// truncates; reading at a position past the end is a device error; names
// compare without regard to ASCII case.
#include "Machine/Volumes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <tuple>

#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleFileSystem.h>

#include "Core/DevicePathText.h"
#include "Core/DxeCore.h"
#include "Core/VariableStore.h"
#include "Machine/HostFiles.h"
#include "Machine/Json.h"
#include "Machine/Machine.h"

namespace fs = std::filesystem;

namespace krosim {

namespace {

// These GUIDs are compared bytewise with GuidEq in FileGetInfo and passed as protocol keys to
// InstallProtocol.
constexpr EFI_GUID kSfsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
constexpr EFI_GUID kBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
constexpr EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID kFileInfoGuid = EFI_FILE_INFO_ID;
constexpr EFI_GUID kFileSystemInfoGuid = EFI_FILE_SYSTEM_INFO_ID;

// Used both as the Block I/O media block size and as BlockSize in EFI_FILE_SYSTEM_INFO; kCapacity
// / kBlockSize gives 196608 blocks, so LastBlock is 196607.
constexpr uint32_t kBlockSize = 512;
// Only used to round PhysicalSize up in FileInfoOf; no clusters exist in the in-memory model.
constexpr uint64_t kClusterSize = 4096;
constexpr size_t kMaxNameChars = 255;
constexpr size_t kMaxPathChars = 4096;  // longest FileName an Open scans
// ReadFolder starts the volume root at depth 0, so folders nested up to 64 levels below it are
// accepted.
constexpr size_t kMaxDepth = 64;
// Written at the start of every state file by SaveState and required by LoadTree before any entry
// is parsed.
constexpr char kStateMagic[8] = {'K', 'R', 'O', 'V', 'O', 'L', '1', '\n'};

bool GuidEq(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Only ASCII a-z are folded; any other UCS-2 unit compares exactly, so "é" and "É" stay different
// names.
char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// Names of different length never match; otherwise each unit is compared after Fold, so
// u"Boot.efi" and u"BOOT.EFI" are the same name.
bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// A name a FAT volume can hold: 1 to 255 characters, no control
// characters, none of " * / : < > ? \ |, not "." or "..".
bool ValidName(const std::u16string& n) {
  if (n.empty() || n.size() > kMaxNameChars || n == u"." || n == u"..") return false;
  for (char16_t c : n) {
    // Only units below 0x20 and the nine listed characters are refused; every unit above 0x7F
    // passes.
    if (c < 0x20 || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos) return false;
  }
  return true;
}

// Each UCS-2 unit becomes 1 to 3 UTF-8 bytes, e.g. U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29 =
// 0xA9; surrogate units are encoded one by one like any other unit.
std::string Ucs2ToUtf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Converts seconds since 1970 to an EFI_TIME. Example: t = 90061 gives days 1 and secs 3661, so
// 1970-01-02 01:01:01, then Year is clamped to 1980 while Month and Day stay 1 and 2.
EFI_TIME TimeFromUnix(int64_t t) {
  EFI_TIME out{};
  // Negative times are treated as the epoch, so the division and modulo below never see a negative
  // value.
  if (t < 0) t = 0;
  int64_t days = t / 86400, secs = t % 86400;
  // Civil date from days since 1970-01-01.
  int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
  // Year is clamped to 1980..2107; month and day are kept from the unclamped date.
  out.Year = uint16_t(std::clamp<int64_t>(y, 1980, 2107));
  out.Month = uint8_t(m);
  out.Day = uint8_t(d);
  out.Hour = uint8_t(secs / 3600);
  out.Minute = uint8_t(secs / 60 % 60);
  out.Second = uint8_t(secs % 60);
  out.TimeZone = 2047;  // EFI_UNSPECIFIED_TIMEZONE
  return out;
}

}  // namespace

// ------------------------------------------------------------------ model

struct Volumes::Node {
  // UCS-2 name as the firmware sees it; unique within its folder under SameName, which Find and
  // the loaders rely on.
  std::u16string name;
  bool dir = false;
  // EFI_FILE_* bits; EFI_FILE_DIRECTORY is not kept here (LoadTree strips it) and is added from
  // dir when info is reported.
  uint64_t attributes = 0;
  EFI_TIME time{};
  // File contents; its size is the file size and counts towards Volume::used. Folders keep it
  // empty.
  std::vector<uint8_t> data;
  std::vector<std::shared_ptr<Node>> children;  // in creation order
  // Raw back pointer to the owning folder, which holds this node through children; null only for a
  // volume root.
  Node* parent = nullptr;
  // Set by FileDelete once the node is unlinked; any other handle still holding the node then gets
  // EFI_DEVICE_ERROR from most calls.
  bool deleted = false;

  // Linear case-insensitive lookup among the direct children; returns the owning shared pointer or
  // nullptr.
  std::shared_ptr<Node> Find(const std::u16string& n) const {
    for (const auto& c : children) {
      if (SameName(c->name, n)) return c;
    }
    return nullptr;
  }
};

// One configured volume: its tree lives here for the whole run and is replaced only by LoadState.
struct Volumes::Volume {
  std::string name;
  // The host folder after resolution against KRO_SOURCE_DIR; only read at construction.
  std::string folder;
  bool removable = true;
  // Binary device path parsed from the text form in the constructor; Install copies it into each
  // Mount.
  std::vector<uint8_t> devicePath;
  std::shared_ptr<Node> root;
  uint64_t used = 0;     // bytes of file data
  // FileOpen and FileDelete keep this count in step; it is checked against Volumes::kMaxEntries
  // before a node is created.
  size_t entries = 0;    // files and folders below the root
};

// One open file or folder. The protocol comes first: This leads back here.
struct Volumes::Handle {
  // Must remain the first member: the EFI_FILE_PROTOCOL pointer handed to the firmware is cast
  // straight back to Handle* in Checked.
  EFI_FILE_PROTOCOL file{};
  Volume* volume = nullptr;
  std::shared_ptr<Node> node;
  uint64_t position = 0;  // byte position, or the next entry of a folder
  // Set when opened with EFI_FILE_MODE_WRITE (or as a volume root); FileWrite, FileDelete and
  // FileFlush depend on it.
  bool write = false;
};

// What one boot's handle of a volume carries.
struct Volumes::Mount {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL sfs{};  // first: This leads back here
  EFI_BLOCK_IO_PROTOCOL blockIo{};
  // Pointed to by blockIo.Media; BlockRead and BlockWrite check MediaId and block range against
  // it.
  EFI_BLOCK_IO_MEDIA media{};
  // Device path bytes installed as the protocol interface, so they must stay alive as long as the
  // mount stays in gLive.mounts.
  std::vector<uint8_t> path;
  Volume* volume = nullptr;
  // Filled in by InstallProtocol in Install; starts null.
  EFI_HANDLE handle = nullptr;
};

namespace {

// The volumes of the boot in progress: their mounts and the file handles
// the firmware holds (calls on any other This are refused).
// Closed handles are kept for a while (their protocol table intact) so a
// call through one is refused rather than read from freed memory.
constexpr size_t kKeptClosedHandles = 4096;

// Shared by every Volumes instance; Install and the destructor reset it, the file protocol
// functions consult it on each call.
struct Live {
  std::vector<std::shared_ptr<Volumes::Mount>> mounts;
  // Membership is the only test Checked makes, so a pointer not in this set is refused without
  // being dereferenced.
  std::set<Volumes::Handle*> handles;
  // Oldest first; CloseHandle frees the front entry once more than kKeptClosedHandles are kept.
  std::deque<Volumes::Handle*> closed;
} gLive;

// Frees every handle object, open or closed; any protocol pointer the firmware still holds
// afterwards is no longer in handles.
void DropHandles() {
  for (Volumes::Handle* h : gLive.handles) delete h;
  for (Volumes::Handle* h : gLive.closed) delete h;
  gLive.handles.clear();
  gLive.closed.clear();
}

// The open handle This is, or nullptr (logged) for anything else: a closed
// handle, NULL, a pointer that never was one.
Volumes::Handle* Checked(EFI_FILE_PROTOCOL* This) {
  // The cast is valid only because file is the first member of Handle; it is checked for
  // membership before any field is read.
  auto* h = reinterpret_cast<Volumes::Handle*>(This);
  if (This == nullptr || gLive.handles.count(h) == 0) {
    if (DxeCore* core = DxeCore::Current()) {
      core->DebugWrite(0x80000000ull, "[machine] volumes: call on a file handle that is not open\n", "");
    }
    return nullptr;
  }
  return h;
}

// Uses the firmware clock when a core is running and GetTime succeeds, otherwise TimeFromUnix(0),
// which reads as 1980-01-01 00:00:00.
EFI_TIME Now() {
  EFI_TIME t{};
  DxeCore* core = DxeCore::Current();
  if (core != nullptr && !EFI_ERROR(core->RuntimeServices()->GetTime(&t, nullptr))) return t;
  return TimeFromUnix(0);
}

}  // namespace

// ---------------------------------------------------------- file protocol

namespace {

using Node = Volumes::Node;
using Handle = Volumes::Handle;

// Declared ahead so NewHandle can fill the protocol table before the definitions below.
EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle, CHAR16* FileName, UINT64 OpenMode,
                           UINT64 Attributes);
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL* This);
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL* This);
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position);
EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position);
EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL* This, EFI_GUID* Type, UINTN* BufferSize, VOID* Buffer);
// Renaming, resizing or changing attributes or times through SetInfo is refused for every info
// type.
EFI_STATUS EFIAPI FileSetInfo(EFI_FILE_PROTOCOL*, EFI_GUID*, UINTN, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL* This);
// The asynchronous calls are refused; FileIoEx serves ReadEx, WriteEx and FlushEx alike.
EFI_STATUS EFIAPI FileOpenEx(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL**, CHAR16*, UINT64, UINT64, EFI_FILE_IO_TOKEN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FileIoEx(EFI_FILE_PROTOCOL*, EFI_FILE_IO_TOKEN*) { return EFI_UNSUPPORTED; }

// The table follows the EFI_FILE_PROTOCOL field order: revision, Open, Close, Delete, Read, Write,
// GetPosition, SetPosition, GetInfo, SetInfo, Flush, then the four Ex entries. The handle is
// registered in gLive.handles before the caller sees it.
Handle* NewHandle(Volumes::Volume* volume, std::shared_ptr<Node> node, bool write) {
  auto* h = new Handle;
  h->file = {EFI_FILE_PROTOCOL_REVISION, FileOpen,    FileClose,   FileDelete, FileRead,
             FileWrite,                  FileGetPosition, FileSetPosition, FileGetInfo, FileSetInfo,
             FileFlush,                  FileOpenEx,  FileIoEx,    FileIoEx,   FileIoEx};
  h->volume = volume;
  h->node = std::move(node);
  h->write = write;
  gLive.handles.insert(h);
  return h;
}

// The shared pointer that owns a folder (its parent's child, or the root).
std::shared_ptr<Node> SharedOf(const Volumes::Volume& v, Node* n) {
  if (n == nullptr) return nullptr;
  if (n->parent == nullptr) return v.root;
  // A node's name is unique in its folder under SameName, so looking it up in the parent yields
  // the shared pointer that owns it.
  return n->parent->Find(n->name);
}

// Leaving the set first makes Checked refuse the pointer; dropping node releases this handle's
// share of the tree node while the protocol table stays readable.
void CloseHandle(Handle* h) {
  gLive.handles.erase(h);
  h->node.reset();
  gLive.closed.push_back(h);
  if (gLive.closed.size() > kKeptClosedHandles) {
    delete gLive.closed.front();
    gLive.closed.pop_front();
  }
}

// Resolves FileName from the folder of This, walking "\\"-separated parts, creating only the last
// part when CREATE is given, and returns a new handle on the resulting node.
EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandleOut, CHAR16* FileName,
                           UINT64 OpenMode, UINT64 Attributes) {
  Handle* h = Checked(This);
  if (h == nullptr || NewHandleOut == nullptr || FileName == nullptr) return EFI_INVALID_PARAMETER;
  const UINT64 rw = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // Only the three exact combinations pass, so WRITE alone or READ|CREATE is
  // EFI_INVALID_PARAMETER.
  if (OpenMode != EFI_FILE_MODE_READ && OpenMode != rw && OpenMode != (rw | EFI_FILE_MODE_CREATE)) {
    return EFI_INVALID_PARAMETER;
  }
  // Attribute bits are checked even when nothing is created; they only take effect for a new node.
  if ((Attributes & ~EFI_FILE_VALID_ATTR) != 0) return EFI_INVALID_PARAMETER;
  if (h->node->deleted) return EFI_DEVICE_ERROR;
  size_t len = 0;
  while (len <= kMaxPathChars && FileName[len] != 0) len++;
  // The scan stops one past kMaxPathChars, so a name of 4097 or more units is refused without
  // reading further.
  if (len > kMaxPathChars) return EFI_INVALID_PARAMETER;
  std::u16string path(reinterpret_cast<const char16_t*>(FileName), len);

  // A relative name starts at the folder (a file's own folder).
  std::shared_ptr<Node> target = h->node->dir ? h->node : SharedOf(*h->volume, h->node->parent);
  // A leading backslash restarts at the root; an empty FileName opens the start folder itself,
  // which for a file handle is the file's folder.
  if (!path.empty() && path[0] == u'\\') target = h->volume->root;
  if (target == nullptr) return EFI_NOT_FOUND;
  std::vector<std::u16string> parts;
  // Empty parts are skipped, so "\\EFI\\\\BOOT\\" yields just EFI and BOOT.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i < parts.size(); i++) {
    const std::u16string& part = parts[i];
    // Checked at every step, so a file cannot appear before the last part: "a.txt\\x" is
    // EFI_NOT_FOUND.
    if (!target->dir) return EFI_NOT_FOUND;
    if (part == u".") continue;
    if (part == u"..") {
      // Going above the root is EFI_NOT_FOUND rather than staying at the root.
      if (target->parent == nullptr) return EFI_NOT_FOUND;
      target = SharedOf(*h->volume, target->parent);
      continue;
    }
    std::shared_ptr<Node> next = target->Find(part);
    if (next == nullptr) {
      // Only the last part may be created, and only with CREATE; a missing folder in the middle is
      // EFI_NOT_FOUND.
      if (i + 1 != parts.size() || (OpenMode & EFI_FILE_MODE_CREATE) == 0) return EFI_NOT_FOUND;
      if (!ValidName(part)) return EFI_INVALID_PARAMETER;
      // kMaxEntries counts everything below the root; at 16384 no further file or folder can be
      // created.
      if (h->volume->entries >= Volumes::kMaxEntries) return EFI_VOLUME_FULL;
      next = std::make_shared<Node>();
      next->name = part;
      next->dir = (Attributes & EFI_FILE_DIRECTORY) != 0;
      // New files always get EFI_FILE_ARCHIVE; folders get only the attributes asked for.
      next->attributes = (Attributes & EFI_FILE_VALID_ATTR) | (next->dir ? 0 : EFI_FILE_ARCHIVE);
      next->time = Now();
      next->parent = target.get();
      // Appending keeps children in creation order, which is the order a folder read lists them.
      target->children.push_back(next);
      h->volume->entries++;
    }
    target = next;
  }
  const bool write = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  // Checked after resolution or creation, so a node with EFI_FILE_READ_ONLY can only be opened
  // with READ.
  if (write && (target->attributes & EFI_FILE_READ_ONLY) != 0) return EFI_ACCESS_DENIED;
  *NewHandleOut = &NewHandle(h->volume, target, write)->file;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL* This) {
  Handle* h = Checked(This);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  CloseHandle(h);
  return EFI_SUCCESS;
}

// Deletion needs a write handle, a node not yet deleted, a node other than the root and, for a
// folder, no children; the handle is closed whether or not the node goes.
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL* This) {
  Handle* h = Checked(This);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Node* n = h->node.get();
  const bool can = h->write && !n->deleted && n->parent != nullptr && n->children.empty();
  if (can) {
    auto& siblings = n->parent->children;
    // Removes the node by identity, not by name, and gives its data size back to the volume's free
    // space.
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [n](const std::shared_ptr<Node>& c) { return c.get() == n; }),
                   siblings.end());
    h->volume->used -= n->data.size();
    h->volume->entries--;
    n->deleted = true;
  }
  // Returned as a warning per the protocol when any condition above fails; the handle is gone
  // either way.
  CloseHandle(h);
  return can ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

// EFI_FILE_INFO of a node into Buffer (when it fits); the size it needs.
UINTN FileInfoOf(const Volumes::Volume& v, const Node& n, UINTN bufferSize, VOID* buffer) {
  // Size of the fixed part plus the name with its terminator, e.g. a 5-unit name adds 12 bytes; it
  // is returned even when nothing is written.
  const UINTN need = SIZE_OF_EFI_FILE_INFO + (n.name.size() + 1) * sizeof(CHAR16);
  if (bufferSize < need || buffer == nullptr) return need;
  auto* info = static_cast<EFI_FILE_INFO*>(buffer);
  // Zeroing the whole record also writes the name's terminating unit after the memcpy below.
  std::memset(info, 0, need);
  info->Size = need;
  info->FileSize = n.data.size();
  // Rounds up to whole 4096-byte clusters: 5000 bytes report 8192, an empty file 0.
  info->PhysicalSize = (n.data.size() + kClusterSize - 1) / kClusterSize * kClusterSize;
  info->CreateTime = info->LastAccessTime = info->ModificationTime = n.time;
  // The directory bit comes from dir, since attributes of a node loaded from state never hold it.
  info->Attribute = n.attributes | (n.dir ? EFI_FILE_DIRECTORY : 0);
  std::memcpy(info->FileName, n.name.data(), n.name.size() * sizeof(CHAR16));
  (void)v;
  return need;
}

// A folder read returns one EFI_FILE_INFO per call in children order; a file read copies bytes
// from position onward.
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer) {
  Handle* h = Checked(This);
  if (h == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) return EFI_INVALID_PARAMETER;
  Node& n = *h->node;
  if (n.deleted) return EFI_DEVICE_ERROR;
  if (n.dir) {
    // End of listing is reported as success with size 0.
    if (h->position >= n.children.size()) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    const Node& entry = *n.children[h->position];
    const UINTN need = FileInfoOf(*h->volume, entry, *BufferSize, Buffer);
    // The position is not advanced here, so retrying with the returned size yields the same entry.
    if (*BufferSize < need) {
      *BufferSize = need;
      return EFI_BUFFER_TOO_SMALL;
    }
    *BufferSize = need;
    h->position++;
    return EFI_SUCCESS;
  }
  // A position equal to the size reads 0 bytes; only a position past the end is a device error.
  if (h->position > n.data.size()) return EFI_DEVICE_ERROR;
  // Example: size 10, position 7, buffer 8 gives count 3 and leaves position at 10.
  const uint64_t count = std::min<uint64_t>(*BufferSize, n.data.size() - h->position);
  if (count != 0) std::memcpy(Buffer, n.data.data() + h->position, count);
  h->position += count;
  *BufferSize = count;
  return EFI_SUCCESS;
}

// Overwrites in place from position and extends the file when the write reaches past its end;
// nothing beyond the written range is ever removed.
EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer) {
  Handle* h = Checked(This);
  if (h == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) return EFI_INVALID_PARAMETER;
  Node& n = *h->node;
  if (n.deleted) return EFI_DEVICE_ERROR;
  if (n.dir) return EFI_UNSUPPORTED;
  if (!h->write) return EFI_ACCESS_DENIED;
  const uint64_t count = *BufferSize;
  // The sum wrapping around or passing UINT32_MAX refuses the whole write with nothing written.
  const uint64_t end = h->position + count;
  if (end < h->position || end > UINT32_MAX) {  // a FAT file holds less than 4 GiB
    *BufferSize = 0;
    return EFI_VOLUME_FULL;
  }
  // Only the growth is charged to the volume: a 100-byte file written with 50 bytes at position
  // 200 grows to 250, adds 150 to used and leaves bytes 100 to 199 zero.
  if (end > n.data.size()) {
    // The file grows (a gap before the position reads as zeros).
    if (h->volume->used + (end - n.data.size()) > Volumes::kCapacity) {
      *BufferSize = 0;
      return EFI_VOLUME_FULL;
    }
    h->volume->used += end - n.data.size();
    n.data.resize(end, 0);
  }
  // Growth is charged before the copy, so a write refused for space leaves the file and used
  // unchanged.
  if (count != 0) std::memcpy(n.data.data() + h->position, Buffer, count);
  h->position = end;
  // Each successful write stamps the node with the current time and marks it for archive.
  n.time = Now();
  n.attributes |= EFI_FILE_ARCHIVE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  Handle* h = Checked(This);
  if (h == nullptr || Position == nullptr) return EFI_INVALID_PARAMETER;
  if (h->node->deleted) return EFI_DEVICE_ERROR;
  // A folder's position is an entry index, so it is not reported.
  if (h->node->dir) return EFI_UNSUPPORTED;
  *Position = h->position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  Handle* h = Checked(This);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  if (h->node->deleted) return EFI_DEVICE_ERROR;
  if (h->node->dir) {
    // A folder can only start its listing again.
    if (Position != 0) return EFI_UNSUPPORTED;
    h->position = 0;
    return EFI_SUCCESS;
  }
  // UINT64_MAX means end of file; any other value is taken as is, and a later read past the end
  // fails while a write there grows the file.
  h->position = Position == UINT64_MAX ? h->node->data.size() : Position;
  return EFI_SUCCESS;
}

// Serves EFI_FILE_INFO for the node and EFI_FILE_SYSTEM_INFO for its volume; any other type is
// EFI_UNSUPPORTED.
EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL* This, EFI_GUID* Type, UINTN* BufferSize, VOID* Buffer) {
  Handle* h = Checked(This);
  if (h == nullptr || Type == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (h->node->deleted) return EFI_DEVICE_ERROR;
  UINTN need = 0;
  if (GuidEq(*Type, kFileInfoGuid)) {
    need = FileInfoOf(*h->volume, *h->node, *BufferSize, Buffer);
  } else if (GuidEq(*Type, kFileSystemInfoGuid)) {
    // The label is the configured volume name, so a name "usb" adds 8 bytes to the record size.
    const std::u16string label = Utf8ToUcs2(h->volume->name);
    need = SIZE_OF_EFI_FILE_SYSTEM_INFO + (label.size() + 1) * sizeof(CHAR16);
    if (*BufferSize >= need && Buffer != nullptr) {
      auto* info = static_cast<EFI_FILE_SYSTEM_INFO*>(Buffer);
      std::memset(info, 0, need);
      info->Size = need;
      info->ReadOnly = FALSE;
      info->VolumeSize = Volumes::kCapacity;
      // Free space is what kCapacity leaves after the data of all files; entries do not consume
      // space.
      info->FreeSpace = Volumes::kCapacity - h->volume->used;
      info->BlockSize = kBlockSize;
      std::memcpy(info->VolumeLabel, label.data(), label.size() * sizeof(CHAR16));
    }
  } else {
    return EFI_UNSUPPORTED;
  }
  // Either way BufferSize ends up holding the size needed.
  const bool fits = *BufferSize >= need && Buffer != nullptr;
  *BufferSize = need;
  return fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

// Contents already live in memory, so there is nothing to write; a file handle opened read-only is
// refused with EFI_ACCESS_DENIED.
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL* This) {
  Handle* h = Checked(This);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  if (h->node->deleted) return EFI_DEVICE_ERROR;
  return h->write || h->node->dir ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

// ------------------------------------------------ volume and block protocols

EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root) {
  if (This == nullptr || Root == nullptr) return EFI_INVALID_PARAMETER;
  // Valid only because sfs is the first member of Mount; every call returns a new writable root
  // handle.
  auto* m = reinterpret_cast<Volumes::Mount*>(This);
  *Root = &NewHandle(m->volume, m->volume->root, true)->file;
  return EFI_SUCCESS;
}

// Steps back from the blockIo member to its Mount, since blockIo is not the first member.
Volumes::Mount* MountOf(EFI_BLOCK_IO_PROTOCOL* b) {
  return reinterpret_cast<Volumes::Mount*>(reinterpret_cast<uint8_t*>(b) - offsetof(Volumes::Mount, blockIo));
}

// Reset, flush and read keep no block state, so they have nothing to do.
EFI_STATUS EFIAPI BlockReset(EFI_BLOCK_IO_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

// The file system is not laid out in blocks: blocks read as zeros, writes
// below the file system are refused.
EFI_STATUS EFIAPI BlockRead(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID* Buffer) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_BLOCK_IO_MEDIA& media = MountOf(This)->media;
  // MediaId is always 1 in Install, so any other value is reported as a media change.
  if (MediaId != media.MediaId) return EFI_MEDIA_CHANGED;
  if (Size == 0) return EFI_SUCCESS;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // A size of 1024 is two blocks; 1000 is refused as EFI_BAD_BUFFER_SIZE.
  if (Size % media.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  // Written as a subtraction so Lba plus block count cannot overflow: at Lba 196607 only one block
  // remains, so a 1024-byte read is refused.
  if (Lba > media.LastBlock || Size / media.BlockSize > media.LastBlock + 1 - Lba) return EFI_INVALID_PARAMETER;
  std::memset(Buffer, 0, Size);
  return EFI_SUCCESS;
}

// Every write that passes the media check is refused, whatever its range.
EFI_STATUS EFIAPI BlockWrite(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA, UINTN, VOID*) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  if (MediaId != MountOf(This)->media.MediaId) return EFI_MEDIA_CHANGED;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BlockFlush(EFI_BLOCK_IO_PROTOCOL*) { return EFI_SUCCESS; }

// ------------------------------------------------------------ host folders

// Reads a host folder into a node tree; names a FAT volume cannot hold,
// links, special files and case-insensitive duplicates are refused.
void ReadFolder(const JsonAt& at, const fs::path& dir, Node& node, Volumes::Volume& v, size_t depth) {
  // Root is depth 0, so the 65th nested level is the first refused.
  if (depth > kMaxDepth) at.Fail(dir.string() + ": folders nested more than " + std::to_string(kMaxDepth) + " deep");
  std::vector<fs::directory_entry> items;
  std::error_code ec;
  // Entries are gathered first so they can be sorted; a read error stops the loop and is reported
  // with the folder.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) items.push_back(*it);
  if (ec) at.Fail(dir.string() + ": " + ec.message());
  // Sorting by path gives each folder the same child order on every host, which is also the order
  // folder reads list them.
  std::sort(items.begin(), items.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& e : items) {
    const std::string name = e.path().filename().string();
    auto child = std::make_shared<Node>();
    child->name = Utf8ToUcs2(name);
    if (!ValidName(child->name)) at.Fail(e.path().string() + ": not a name a FAT volume can hold");
    // Compared against the siblings added so far; with the sort, the second of "A.TXT" and "a.txt"
    // is the one reported.
    if (node.Find(child->name)) at.Fail(e.path().string() + ": differs from another name only in case");
    struct stat st {};
    // lstat reports a symbolic link as itself, so it falls into the final branch instead of being
    // followed.
    if (lstat(e.path().c_str(), &st) != 0) at.Fail(e.path().string() + ": cannot be read");
    child->time = TimeFromUnix(st.st_mtime);
    child->parent = &node;
    // Files and folders both count towards the volume's entry limit, as they do in FileOpen.
    if (++v.entries > Volumes::kMaxEntries) at.Fail(dir.string() + ": more than 16384 files and folders");
    if (S_ISDIR(st.st_mode)) {
      child->dir = true;
      ReadFolder(at, e.path(), *child, v, depth + 1);
    } else if (S_ISREG(st.st_mode)) {
      child->attributes = EFI_FILE_ARCHIVE;
      // A host file without the owner's write permission becomes read-only, so FileOpen refuses it
      // a write handle.
      if (!(st.st_mode & S_IWUSR)) child->attributes |= EFI_FILE_READ_ONLY;
      std::string bytes;
      try {
        bytes = ReadRegularFile(e.path().string(), kMaxDataFileBytes);
      } catch (const std::exception& ex) {
        at.Fail(ex.what());
      }
      v.used += bytes.size();
      // Checked after each file is added, so the volume total may not exceed kCapacity.
      if (v.used > Volumes::kCapacity) at.Fail(dir.string() + ": more than 96 MiB of files");
      child->data.assign(bytes.begin(), bytes.end());
    } else {
      at.Fail(e.path().string() + ": neither a regular file nor a folder (links are not followed)");
    }
    node.children.push_back(child);
  }
}

// Volume names become part of state file names and output folder names; a leading '.' is refused,
// which also rules out "." and "..".
bool ValidVolumeName(const std::string& n) {
  if (n.empty() || n.size() > 64 || n[0] == '.') return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

// ------------------------------------------------------------ state format

// "KROVOL1\n", then per entry: kind (1 folder, 2 file), attributes (8),
// time (16), path length (4) and UTF-8 path ("/" between names), data
// length (8) and data. Parents come before their children.
void PutBytes(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }

// Writes the children in pre-order, so a folder's entry always precedes its contents: a folder EFI
// with file BOOT.EFI gives "EFI" then "EFI/BOOT.EFI". Numbers are copied in host byte order.
void SaveNode(std::string& out, const Node& n, const std::string& path) {
  for (const auto& c : n.children) {
    // Top-level entries have no leading "/"; deeper ones join their names with "/".
    const std::string p = path.empty() ? Ucs2ToUtf8(c->name) : path + "/" + Ucs2ToUtf8(c->name);
    const uint8_t kind = c->dir ? 1 : 2;
    const uint32_t plen = static_cast<uint32_t>(p.size());
    const uint64_t dlen = c->data.size();
    PutBytes(out, &kind, 1);
    PutBytes(out, &c->attributes, 8);
    PutBytes(out, &c->time, sizeof(EFI_TIME));
    PutBytes(out, &plen, 4);
    out += p;
    PutBytes(out, &dlen, 8);
    PutBytes(out, c->data.data(), c->data.size());
    // Folders are written with data length 0 and then recurse.
    if (c->dir) SaveNode(out, *c, p);
  }
}

// Parses a state file into a new tree and recomputes used and entries from it; it throws
// std::runtime_error on any malformed entry and changes no volume.
std::shared_ptr<Node> LoadTree(const std::string& bytes, uint64_t& used, size_t& entries) {
  auto fail = [](const std::string& what) { throw std::runtime_error(what); };
  if (bytes.size() < sizeof kStateMagic || std::memcmp(bytes.data(), kStateMagic, sizeof kStateMagic) != 0) {
    fail("not a volume state file");
  }
  auto root = std::make_shared<Node>();
  root->dir = true;
  used = 0;
  entries = 0;
  size_t at = sizeof kStateMagic;
  // Each read first checks the bytes left, so a truncated file reports "cut short" instead of
  // reading past the end.
  auto take = [&](void* p, size_t n) {
    if (bytes.size() - at < n) fail("cut short");
    std::memcpy(p, bytes.data() + at, n);
    at += n;
  };
  while (at < bytes.size()) {
    uint8_t kind = 0;
    uint64_t attributes = 0, dlen = 0;
    uint32_t plen = 0;
    EFI_TIME time{};
    take(&kind, 1);
    take(&attributes, 8);
    take(&time, sizeof time);
    take(&plen, 4);
    // The limit is three UTF-8 bytes per UCS-2 unit of the longest path FileOpen accepts.
    if (plen == 0 || plen > kMaxPathChars * 3 || bytes.size() - at < plen) fail("bad path length");
    const std::string path = bytes.substr(at, plen);
    at += plen;
    take(&dlen, 8);
    // Kind must be 1 or 2, folders must carry no data and the data must fit in what remains.
    if ((kind != 1 && kind != 2) || (kind == 1 && dlen != 0) || dlen > bytes.size() - at) fail("bad entry");
    if (++entries > Volumes::kMaxEntries) fail("too many entries");
    // Walk to the parent folder.
    Node* parent = root.get();
    size_t start = 0, slash;
    while ((slash = path.find('/', start)) != std::string::npos) {
      std::shared_ptr<Node> next = parent->Find(Utf8ToUcs2(path.substr(start, slash - start)));
      // Every folder on the path must already exist, which SaveNode's pre-order guarantees for its
      // own output.
      if (next == nullptr || !next->dir) fail("entry before its folder: " + path);
      parent = next.get();
      start = slash + 1;
    }
    auto node = std::make_shared<Node>();
    node->name = Utf8ToUcs2(path.substr(start));
    // The same name rules as ReadFolder apply, including case-insensitive duplicates within a
    // folder.
    if (!ValidName(node->name) || parent->Find(node->name)) fail("bad or repeated name: " + path);
    node->dir = kind == 1;
    // The directory bit is taken from kind, not from the stored attributes.
    node->attributes = attributes & EFI_FILE_VALID_ATTR & ~EFI_FILE_DIRECTORY;
    node->time = time;
    node->data.assign(bytes.begin() + at, bytes.begin() + at + dlen);
    at += dlen;
    used += dlen;
    if (used > Volumes::kCapacity) fail("more data than a volume holds");
    node->parent = parent;
    parent->children.push_back(node);
  }
  return root;
}

// Recreates each volume's tree under dir; create_directories runs for every folder, so empty
// folders appear too, and files are rewritten from the start.
void WriteTree(const Node& n, const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& c : n.children) {
    const fs::path p = dir / Ucs2ToUtf8(c->name);
    if (c->dir) {
      WriteTree(*c, p);
      continue;
    }
    // A failed open or short write leaves the stream failed, and this is reported as an exception
    // naming the file.
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(c->data.data()), static_cast<std::streamsize>(c->data.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
  }
}

}  // namespace

// -------------------------------------------------------------- Volumes

Volumes::Volumes(const JsonAt& section) {
  // A null section leaves the object without volumes.
  if (section.Value().is_null()) return;
  section.ExpectArray();
  for (size_t i = 0; i < section.Size(); i++) {
    JsonAt at = section[i];
    // Only these four keys are accepted; name and folder are read as required, the other two have
    // defaults.
    at.ExpectKeys({"name", "folder", "removable", "device_path"});
    auto v = std::make_unique<Volume>();
    v->name = at["name"].String();
    if (!ValidVolumeName(v->name)) {
      at["name"].Fail("expected 1 to 64 letters, digits, '.', '_', '-' (not starting with '.')");
    }
    for (const auto& other : volumes_) {
      if (other->name == v->name) at["name"].Fail("volume \"" + v->name + "\" is given twice");
    }
    // Removable volumes default to a USB path with port 4 plus the index, fixed ones to a SATA
    // path with port equal to the index, e.g. the second volume (index 1) removable gets
    // USB(0x5,0x0).
    v->removable = at.Has("removable") ? at["removable"].Bool() : true;
    std::string path = at.Has("device_path")
                           ? at["device_path"].String()
                           : (v->removable ? "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x" + std::to_string(4 + i) + ",0x0)"
                                           : "PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x" + std::to_string(i) +
                                                 ",0xFFFF,0x0)");
    try {
      const std::string hex = DevicePathTextToHex(path);
      // The hex text is read two digits at a time into bytes; a trailing odd digit is skipped.
      for (size_t k = 0; k + 1 < hex.size(); k += 2) {
        v->devicePath.push_back(static_cast<uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
      }
    } catch (const std::exception& e) {
      at["device_path"].Fail(e.what());
    }
    const std::string given = at["folder"].String();
    fs::path folder(given);
    // A relative folder that does not exist from the working directory is tried again under
    // KRO_SOURCE_DIR.
    if (folder.is_relative() && !fs::exists(folder)) folder = fs::path(KRO_SOURCE_DIR) / folder;
    std::error_code ec;
    if (given.empty() || !fs::is_directory(folder, ec)) at["folder"].Fail("no such folder: " + given);
    v->folder = folder.string();
    v->root = std::make_shared<Node>();
    v->root->dir = true;
    ReadFolder(at["folder"], folder, *v->root, *v, 0);
    volumes_.push_back(std::move(v));
  }
}

// Only an instance that has volumes clears the shared live state, so an empty Volumes object
// leaves another's handles in place.
Volumes::~Volumes() {
  if (!volumes_.empty()) {
    DropHandles();
    gLive.mounts.clear();
  }
}

void Volumes::Install(DxeCore& core) {
  // Frees all file handles and mounts of the previous boot before building new ones.
  DropHandles();
  gLive.mounts.clear();
  for (size_t i = 0; i < volumes_.size(); i++) {
    Volume& v = *volumes_[i];
    auto m = std::make_shared<Mount>();
    m->volume = &v;
    m->path = v.devicePath;
    m->sfs = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
    // BlockRead and BlockWrite compare MediaId against this value.
    m->media.MediaId = 1;
    m->media.RemovableMedia = v.removable;
    m->media.MediaPresent = TRUE;
    m->media.LogicalPartition = TRUE;
    m->media.BlockSize = kBlockSize;
    // kCapacity / kBlockSize - 1, so the media appears as 96 MiB of blocks that all read as zeros.
    m->media.LastBlock = kCapacity / kBlockSize - 1;
    m->media.LogicalBlocksPerPhysicalBlock = 1;
    m->blockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION3, &m->media, BlockReset, BlockRead, BlockWrite, BlockFlush};
    gLive.mounts.push_back(m);
    // The file system last: drivers waiting for it find the rest there.
    core.InstallProtocol(&m->handle, kDevicePathGuid, m->path.data());
    core.InstallProtocol(&m->handle, kBlockIoGuid, &m->blockIo);
    core.InstallProtocol(&m->handle, kSfsGuid, &m->sfs);
  }
}

// Produces one state file per volume, starting with the magic and then the entries in SaveNode
// order.
std::map<std::string, std::string> Volumes::SaveState() const {
  std::map<std::string, std::string> files;
  for (const auto& v : volumes_) {
    std::string out(kStateMagic, sizeof kStateMagic);
    SaveNode(out, *v->root, "");
    files["volume-" + v->name + ".bin"] = std::move(out);
  }
  return files;
}

void Volumes::LoadState(const std::map<std::string, std::string>& files) {
  // Check every file before any volume changes.
  std::vector<std::tuple<Volume*, std::shared_ptr<Node>, uint64_t, size_t>> loaded;
  for (const auto& v : volumes_) {
    auto it = files.find("volume-" + v->name + ".bin");
    // A volume without a state file keeps its current copy.
    if (it == files.end()) continue;
    uint64_t used = 0;
    size_t entries = 0;
    try {
      loaded.emplace_back(v.get(), LoadTree(it->second, used, entries), used, entries);
    } catch (const std::runtime_error& e) {
      // The message gains the file name, and since nothing is committed yet, all volumes stay as
      // they were.
      throw std::runtime_error(it->first + ": " + e.what());
    }
  }
  for (auto& [v, root, used, entries] : loaded) {
    v->root = root;
    v->used = used;
    v->entries = entries;
  }
}

// Each volume goes to dir/<name>, with the tree as it stands now, including any state loaded or
// writes made.
void Volumes::WriteOutputs(const std::string& dir) const {
  for (const auto& v : volumes_) WriteTree(*v->root, fs::path(dir) / v->name);
}

// Needs more than 11 characters, the length of "volume-" plus ".bin", and a valid volume name
// between them: "volume-usb.bin" passes with "usb".
bool Volumes::IsStateFileName(const std::string& n) {
  return n.size() > 11 && n.compare(0, 7, "volume-") == 0 && n.compare(n.size() - 4, 4, ".bin") == 0 &&
         ValidVolumeName(n.substr(7, n.size() - 11));
}

}  // namespace krosim
