// Firmware volume images and the firmware volume 2 protocol over them.
#include "Machine/FirmwareVolumes.h"
#include "Machine/HostFiles.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FirmwareVolume2.h>

#include "Core/DxeCore.h"
#include "Core/VariableStore.h"
#include "Machine/Json.h"
#include "Machine/Machine.h"

namespace fs = std::filesystem;

namespace krosim {

namespace {

const EFI_GUID kFfs2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
const EFI_GUID kFfs3Guid = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
const EFI_GUID kFv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

constexpr uint32_t kDefaultAttributes = EFI_FVB2_READ_DISABLED_CAP | EFI_FVB2_READ_ENABLED_CAP |
                                        EFI_FVB2_READ_STATUS | EFI_FVB2_WRITE_DISABLED_CAP |
                                        EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY |
                                        EFI_FVB2_ALIGNMENT_8;
constexpr size_t kMaxSmallSize = 0xFFFFFF;  // 24-bit size fields

size_t Align(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

void Put24(uint8_t* p, size_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}

uint32_t Get24(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

uint8_t Sum8(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; i++) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

bool GuidEq(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <typename T>
void Append(std::vector<uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// ------------------------------------------------------------ building

std::vector<uint8_t> ReadFileBytes(const JsonAt& at) {
  std::string given = at.String();
  std::string path = FirmwareVolumes::ResolveDataFile(given);
  if (path.empty()) at.Fail("file \"" + given + "\" not found (source tree, build tree)");
  try {
    std::string bytes = ReadRegularFile(path, kMaxDataFileBytes);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  } catch (const std::runtime_error& e) {
    at.Fail(std::string("cannot read ") + e.what());
  }
}

std::vector<uint8_t> Ucs2z(const std::string& utf8) {
  std::u16string text = Utf8ToUcs2(utf8);
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Leaf data of a section or raw file: "data" (hex or bytes), "file", or
// "text" (UTF-8 bytes, no terminator). Absent: empty.
std::vector<uint8_t> LeafData(const JsonAt& at) {
  int sources = at.Has("data") + at.Has("file") + at.Has("text");
  if (sources > 1) at.Fail("give one of \"data\", \"file\" and \"text\"");
  if (at.Has("data")) return at["data"].Bytes();
  if (at.Has("file")) return ReadFileBytes(at["file"]);
  if (at.Has("text")) {
    std::string t = at["text"].String();
    return std::vector<uint8_t>(t.begin(), t.end());
  }
  return {};
}

// A section: common header (large form when needed) + body.
std::vector<uint8_t> MakeSection(uint8_t type, const std::vector<uint8_t>& prefix, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  size_t size = 4 + prefix.size() + body.size();
  if (size >= kMaxSmallSize) {
    size += 4;
    out.resize(8);
    Put24(out.data(), kMaxSmallSize);
    out[3] = type;
    uint32_t ext = static_cast<uint32_t>(size);
    std::memcpy(out.data() + 4, &ext, 4);
  } else {
    out.resize(4);
    Put24(out.data(), size);
    out[3] = type;
  }
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> BuildSections(const JsonAt& list);

const std::map<std::string, uint8_t> kSectionTypes = {
    {"raw", EFI_SECTION_RAW},
    {"ui", EFI_SECTION_USER_INTERFACE},
    {"version", EFI_SECTION_VERSION},
    {"freeform_guid", EFI_SECTION_FREEFORM_SUBTYPE_GUID},
    {"pe32", EFI_SECTION_PE32},
    {"te", EFI_SECTION_TE},
    {"dxe_depex", EFI_SECTION_DXE_DEPEX},
    {"compression", EFI_SECTION_COMPRESSION},
};

std::vector<uint8_t> BuildSection(const JsonAt& s) {
  s.ExpectKeys({"type", "data", "file", "text", "build", "guid", "sections", "compression_type"});
  uint8_t type;
  JsonAt t = s["type"];
  if (t.Value().is_string()) {
    auto it = kSectionTypes.find(t.String());
    if (it == kSectionTypes.end()) {
      t.Fail("unknown section type \"" + t.String() +
             "\" (raw, ui, version, freeform_guid, pe32, te, dxe_depex, compression or a number)");
    }
    type = it->second;
  } else {
    type = static_cast<uint8_t>(t.Uint(1, 0xFF, "a section type"));
  }
  switch (type) {
    case EFI_SECTION_USER_INTERFACE:
      if (!s.Has("text")) s.Fail("a ui section needs \"text\"");
      return MakeSection(type, {}, Ucs2z(s["text"].String()));
    case EFI_SECTION_VERSION: {
      uint16_t build = static_cast<uint16_t>(s.UintOr("build", 0, 0, 0xFFFF));
      std::vector<uint8_t> prefix = {static_cast<uint8_t>(build), static_cast<uint8_t>(build >> 8)};
      return MakeSection(type, prefix, Ucs2z(s.StringOr("text", "")));
    }
    case EFI_SECTION_FREEFORM_SUBTYPE_GUID: {
      if (!s.Has("guid")) s.Fail("a freeform_guid section needs \"guid\"");
      EFI_GUID g = s["guid"].Guid();
      std::vector<uint8_t> prefix;
      Append(prefix, g);
      return MakeSection(type, prefix, LeafData(s));
    }
    case EFI_SECTION_COMPRESSION: {
      uint64_t ct = s.UintOr("compression_type", EFI_NOT_COMPRESSED, 0, 0xFF);
      if (ct != EFI_NOT_COMPRESSED) s["compression_type"].Fail("only compression type 0 (not compressed) is built");
      if (!s.Has("sections")) s.Fail("a compression section needs \"sections\"");
      std::vector<uint8_t> inner = BuildSections(s["sections"]);
      std::vector<uint8_t> prefix(5);
      uint32_t len = static_cast<uint32_t>(inner.size());
      std::memcpy(prefix.data(), &len, 4);
      prefix[4] = EFI_NOT_COMPRESSED;
      return MakeSection(type, prefix, inner);
    }
    case EFI_SECTION_PE32: {
      std::vector<uint8_t> body = LeafData(s);
      if (body.empty()) {  // placeholder image: a DOS header and nothing behind it
        body.assign(64, 0);
        body[0] = 'M';
        body[1] = 'Z';
      }
      return MakeSection(type, {}, body);
    }
    default:
      if (s.Has("sections")) s["sections"].Fail("only compression sections hold sections");
      return MakeSection(type, {}, LeafData(s));
  }
}

// Sections one after another, each starting 4-byte aligned.
std::vector<uint8_t> BuildSections(const JsonAt& list) {
  list.ExpectArray();
  std::vector<uint8_t> out;
  for (size_t i = 0; i < list.Size(); i++) {
    out.resize(Align(out.size(), 4), 0);
    std::vector<uint8_t> s = BuildSection(list[i]);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

const std::map<std::string, uint8_t> kFileTypes = {
    {"raw", EFI_FV_FILETYPE_RAW},
    {"freeform", EFI_FV_FILETYPE_FREEFORM},
    {"security_core", EFI_FV_FILETYPE_SECURITY_CORE},
    {"pei_core", EFI_FV_FILETYPE_PEI_CORE},
    {"dxe_core", EFI_FV_FILETYPE_DXE_CORE},
    {"peim", EFI_FV_FILETYPE_PEIM},
    {"driver", EFI_FV_FILETYPE_DRIVER},
    {"combined_peim_driver", EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER},
    {"application", EFI_FV_FILETYPE_APPLICATION},
    {"mm", EFI_FV_FILETYPE_MM},
    {"firmware_volume_image", EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE},
};

// One FFS file, header included. State bits are stored for erase polarity 1.
std::vector<uint8_t> MakeFile(const EFI_GUID& name, uint8_t type, bool checksum, const std::vector<uint8_t>& data) {
  bool large = data.size() + sizeof(EFI_FFS_FILE_HEADER) > kMaxSmallSize;
  size_t headerSize = large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
  size_t size = headerSize + data.size();
  std::vector<uint8_t> out(headerSize, 0);
  auto* h = reinterpret_cast<EFI_FFS_FILE_HEADER2*>(out.data());
  h->Name = name;
  h->Type = type;
  h->Attributes = static_cast<uint8_t>((checksum ? FFS_ATTRIB_CHECKSUM : 0) | (large ? FFS_ATTRIB_LARGE_FILE : 0));
  if (large) {
    Put24(h->Size, 0);
    std::memcpy(out.data() + sizeof(EFI_FFS_FILE_HEADER), &size, 8);
  } else {
    Put24(h->Size, size);
  }
  h = reinterpret_cast<EFI_FFS_FILE_HEADER2*>(out.data());
  h->IntegrityCheck.Checksum.Header = static_cast<uint8_t>(0x100 - Sum8(out.data(), headerSize));
  h->IntegrityCheck.Checksum.File =
      checksum ? static_cast<uint8_t>(0x100 - Sum8(data.data(), data.size())) : FFS_FIXED_CHECKSUM;
  h->State = static_cast<uint8_t>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// True when a "file" data source anywhere in the entry exists nowhere.
bool MissesDataFile(const nlohmann::json& j) {
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      if (key == "file" && value.is_string() && FirmwareVolumes::ResolveDataFile(value.get<std::string>()).empty()) {
        return true;
      }
      if (MissesDataFile(value)) return true;
    }
  } else if (j.is_array()) {
    for (const auto& item : j) {
      if (MissesDataFile(item)) return true;
    }
  }
  return false;
}

FirmwareVolumeImage BuildVolume(const JsonAt& v, size_t index) {
  v.ExpectKeys({"name", "guid", "block_size", "size", "attributes", "files"});
  FirmwareVolumeImage img;
  img.name = v.StringOr("name", "fv" + std::to_string(index));
  bool named = v.Has("guid");
  if (named) img.guid = v["guid"].Guid();
  uint64_t block = v.UintOr("block_size", 0x1000, 0x10, 0x1000000);
  if (block & (block - 1)) v["block_size"].Fail("a power of two");
  uint32_t attributes = static_cast<uint32_t>(v.UintOr("attributes", kDefaultAttributes, 0, 0xFFFFFFFF));
  bool polarity = (attributes & EFI_FVB2_ERASE_POLARITY) != 0;

  // Files.
  std::vector<std::vector<uint8_t>> files;
  std::vector<EFI_GUID> names;
  bool large = false;
  JsonAt list = v["files"];
  if (!list.Value().is_null()) list.ExpectArray();
  for (size_t i = 0; i < list.Size(); i++) {
    JsonAt f = list[i];
    f.ExpectKeys({"guid", "type", "checksum", "sections", "data", "file", "text", "optional"});
    if (!f.Has("guid")) f.Fail("a file needs a \"guid\"");
    // An optional file whose data file is missing (a build product not
    // built) is left out of the volume.
    if (f.Has("optional") && f["optional"].Bool() && MissesDataFile(f.Value())) continue;
    EFI_GUID g = f["guid"].Guid();
    for (auto& n : names) {
      if (GuidEq(n, g)) f["guid"].Fail("two files named " + FormatGuid(g));
    }
    names.push_back(g);
    uint8_t type = EFI_FV_FILETYPE_FREEFORM;
    if (f.Has("type")) {
      JsonAt t = f["type"];
      if (t.Value().is_string()) {
        auto it = kFileTypes.find(t.String());
        if (it == kFileTypes.end()) t.Fail("unknown file type \"" + t.String() + "\" (raw, freeform, driver, application, ... or a number)");
        type = it->second;
      } else {
        type = static_cast<uint8_t>(t.Uint(1, 0xEF, "a file type"));
      }
    }
    bool checksum = f.Has("checksum") ? f["checksum"].Bool() : true;
    std::vector<uint8_t> data;
    if (type == EFI_FV_FILETYPE_RAW) {
      if (f.Has("sections")) f["sections"].Fail("a raw file has no sections: give \"data\", \"file\" or \"text\", or use type \"freeform\"");
      data = LeafData(f);
    } else {
      if (f.Has("data") || f.Has("file") || f.Has("text")) f.Fail("only raw files take \"data\", \"file\" or \"text\"; use \"sections\"");
      if (f.Has("sections")) data = BuildSections(f["sections"]);
    }
    files.push_back(MakeFile(g, type, checksum, data));
    large = large || files.back().size() > kMaxSmallSize;
  }

  // Header, block map (one run and the terminator), then the files from
  // offset 72. A named volume carries its extended header in a leading pad file.
  std::vector<uint8_t> out(sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY), 0);
  uint16_t extOffset = 0;
  if (named) {
    EFI_FIRMWARE_VOLUME_EXT_HEADER ext{img.guid, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)};
    std::vector<uint8_t> extBytes;
    Append(extBytes, ext);
    EFI_GUID padName;
    std::memset(&padName, 0xFF, sizeof padName);
    std::vector<uint8_t> pad = MakeFile(padName, EFI_FV_FILETYPE_FFS_PAD, false, extBytes);
    extOffset = static_cast<uint16_t>(out.size() + sizeof(EFI_FFS_FILE_HEADER));
    out.insert(out.end(), pad.begin(), pad.end());
  }
  uint8_t erased = polarity ? 0xFF : 0x00;
  for (auto& f : files) {
    if (!polarity) {  // state bits are stored as set bits
      auto* h = reinterpret_cast<EFI_FFS_FILE_HEADER*>(f.data());
      h->State = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
    }
    out.resize(Align(out.size(), 8), erased);
    out.insert(out.end(), f.begin(), f.end());
  }
  if (!polarity && named) {
    reinterpret_cast<EFI_FFS_FILE_HEADER*>(out.data() + extOffset - sizeof(EFI_FFS_FILE_HEADER))->State =
        EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
  }
  uint64_t length = Align(out.size(), block);
  if (v.Has("size")) {
    uint64_t want = v["size"].Uint(block, 0x100000000ull, "a volume size");
    if (want % block) v["size"].Fail("a multiple of block_size");
    if (want < out.size()) v["size"].Fail("too small for the files (" + std::to_string(out.size()) + " bytes)");
    length = want;
  }
  out.resize(length, erased);

  auto* fvh = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(out.data());
  fvh->FileSystemGuid = large ? kFfs3Guid : kFfs2Guid;
  fvh->FvLength = length;
  fvh->Signature = EFI_FVH_SIGNATURE;
  fvh->Attributes = attributes;
  fvh->HeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  fvh->ExtHeaderOffset = extOffset;
  fvh->Revision = EFI_FVH_REVISION;
  fvh->BlockMap[0].NumBlocks = static_cast<uint32_t>(length / block);
  fvh->BlockMap[0].Length = static_cast<uint32_t>(block);
  // BlockMap[1] (the terminator) is already zero.
  uint16_t sum = 0;
  for (size_t i = 0; i < fvh->HeaderLength; i += 2) sum = static_cast<uint16_t>(sum + (out[i] | (out[i + 1] << 8)));
  fvh->Checksum = static_cast<uint16_t>(0x10000 - sum);
  img.bytes = std::move(out);
  return img;
}

// ------------------------------------------------------------ reading

struct FileView {
  const EFI_FFS_FILE_HEADER* header = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;      // data bytes
  size_t next = 0;      // offset of the following file
};

// The file at `offset` or the first valid one after it; false at the end.
bool NextFile(const uint8_t* base, uint64_t length, size_t offset, FileView& view) {
  auto* fvh = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(base);
  bool polarity = (fvh->Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  if (offset < fvh->HeaderLength) offset = fvh->HeaderLength;
  for (offset = Align(offset, 8); offset + sizeof(EFI_FFS_FILE_HEADER) <= length;) {
    const uint8_t* p = base + offset;
    bool free = true;
    for (size_t i = 0; i < sizeof(EFI_FFS_FILE_HEADER); i++) free = free && p[i] == (polarity ? 0xFF : 0x00);
    if (free) return false;
    auto* h = reinterpret_cast<const EFI_FFS_FILE_HEADER*>(p);
    bool large = (h->Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
    size_t headerSize = large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
    uint64_t size = large ? reinterpret_cast<const EFI_FFS_FILE_HEADER2*>(p)->ExtendedSize : Get24(h->Size);
    if (size < headerSize || offset + size > length) return false;  // corrupt: stop
    uint8_t state = polarity ? static_cast<uint8_t>(~h->State) : h->State;
    size_t next = Align(offset + size, 8);
    if ((state & EFI_FILE_DATA_VALID) && !(state & (EFI_FILE_DELETED | EFI_FILE_HEADER_INVALID))) {
      view.header = h;
      view.data = p + headerSize;
      view.size = size - headerSize;
      view.next = next;
      return true;
    }
    offset = next;
  }
  return false;
}

// Finds instance `*instance` of a section type in [p, end); encapsulation
// sections that need no processing are searched too. Sections are aligned
// to 4 bytes relative to `origin` (the file data start).
bool FindSection(const uint8_t* origin, const uint8_t* p, const uint8_t* end, uint8_t type, size_t* instance,
                 const uint8_t** data, size_t* size) {
  while (p + sizeof(EFI_COMMON_SECTION_HEADER) <= end) {
    size_t secSize = Get24(p);
    size_t hdr = sizeof(EFI_COMMON_SECTION_HEADER);
    if (secSize == kMaxSmallSize) {
      if (p + 8 > end) return false;
      uint32_t ext;
      std::memcpy(&ext, p + 4, 4);
      secSize = ext;
      hdr = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    if (secSize < hdr || p + secSize > end) return false;
    uint8_t secType = p[3];
    if (type == EFI_SECTION_ALL || secType == type) {
      if (*instance == 0) {
        *data = p + hdr;
        *size = secSize - hdr;
        return true;
      }
      (*instance)--;
    }
    if (secType == EFI_SECTION_COMPRESSION && secSize >= hdr + 5 && p[hdr + 4] == EFI_NOT_COMPRESSED) {
      const uint8_t* inner = p + hdr + 5;
      if (FindSection(inner, inner, p + secSize, type, instance, data, size)) return true;
    } else if (secType == EFI_SECTION_GUID_DEFINED && secSize >= hdr + 20) {
      uint16_t dataOffset, attributes;
      std::memcpy(&dataOffset, p + hdr + 16, 2);
      std::memcpy(&attributes, p + hdr + 18, 2);
      if (!(attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) && dataOffset <= secSize) {
        const uint8_t* inner = p + dataOffset;
        if (FindSection(inner, inner, p + secSize, type, instance, data, size)) return true;
      }
    }
    p = origin + Align(static_cast<size_t>(p + secSize - origin), 4);
  }
  return false;
}

// ------------------------------------------------------------ protocol

constexpr uint64_t kInstanceSignature = 0x3256464f524b4b46ull;  // "FKKROFV2"

// One published volume, in boot-services pool of its core.
struct FvInstance {
  EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;  // first: This points here
  uint64_t signature;
  const uint8_t* base;
  uint64_t length;
};

// Fv(name) for a named volume, MemoryMapped(start, end) otherwise; End.
union FvDevicePath {
  struct {
    MEDIA_FW_VOL_DEVICE_PATH fv;
    EFI_DEVICE_PATH_PROTOCOL end;
  } named;
  struct {
    MEMMAP_DEVICE_PATH memmap;
    EFI_DEVICE_PATH_PROTOCOL end;
  } unnamed;
};

void SetNode(EFI_DEVICE_PATH_PROTOCOL& n, uint8_t type, uint8_t subType, size_t length) {
  n.Type = type;
  n.SubType = subType;
  n.Length[0] = static_cast<uint8_t>(length);
  n.Length[1] = static_cast<uint8_t>(length >> 8);
}

const FvInstance* InstanceOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This) {
  auto* fv = reinterpret_cast<const FvInstance*>(This);
  return fv != nullptr && fv->signature == kInstanceSignature ? fv : nullptr;
}

bool FindFile(const FvInstance* fv, const EFI_GUID* name, FileView& view) {
  for (size_t off = 0; NextFile(fv->base, fv->length, off, view); off = view.next) {
    if (view.header->Type != EFI_FV_FILETYPE_FFS_PAD && GuidEq(view.header->Name, *name)) return true;
  }
  return false;
}

EFI_FV_FILE_ATTRIBUTES FileAttributes(const EFI_FFS_FILE_HEADER* h) {
  static const uint8_t kAlignment[8] = {0, 4, 7, 9, 10, 12, 15, 16};
  EFI_FV_FILE_ATTRIBUTES a = EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  a |= kAlignment[(h->Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3];
  if (h->Attributes & FFS_ATTRIB_FIXED) a |= EFI_FV_FILE_ATTRIB_FIXED;
  return a;
}

// Buffer rules shared by ReadFile and ReadSection.
EFI_STATUS CopyOut(const uint8_t* src, size_t size, VOID** buffer, UINTN* bufferSize) {
  if (*buffer == nullptr) {
    DxeCore* core = DxeCore::Current();
    if (core == nullptr) return EFI_DEVICE_ERROR;
    EFI_STATUS s = core->BootServices()->AllocatePool(EfiBootServicesData, size, buffer);
    if (EFI_ERROR(s)) return EFI_OUT_OF_RESOURCES;
    std::memcpy(*buffer, src, size);
    *bufferSize = size;
    return EFI_SUCCESS;
  }
  size_t room = *bufferSize;
  std::memcpy(*buffer, src, std::min(room, size));
  *bufferSize = size;
  return size > room ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvGetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* attributes) {
  const FvInstance* fv = InstanceOf(This);
  if (fv == nullptr || attributes == nullptr) return EFI_INVALID_PARAMETER;
  uint32_t fvb = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(fv->base)->Attributes;
  // Capability, status and lock bits share their positions; so does the alignment.
  *attributes = fvb & (0x000000FFu | 0x0000F000u | EFI_FVB2_ALIGNMENT);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvSetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, EFI_FV_ATTRIBUTES* attributes) {
  EFI_FV_ATTRIBUTES current;
  EFI_STATUS s = FvGetVolumeAttributes(This, &current);
  if (EFI_ERROR(s)) return s;
  // The volumes are read-only ROM images: only a request for what is already
  // in effect succeeds.
  if ((*attributes & 0xFFFF) != (current & 0xFFFF)) return EFI_UNSUPPORTED;
  *attributes = current;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* nameGuid, VOID** buffer,
                             UINTN* bufferSize, EFI_FV_FILETYPE* foundType, EFI_FV_FILE_ATTRIBUTES* fileAttributes,
                             UINT32* authenticationStatus) {
  const FvInstance* fv = InstanceOf(This);
  if (fv == nullptr || nameGuid == nullptr || bufferSize == nullptr || foundType == nullptr ||
      fileAttributes == nullptr || authenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FileView file;
  if (!FindFile(fv, nameGuid, file)) return EFI_NOT_FOUND;
  *foundType = file.header->Type;
  *fileAttributes = FileAttributes(file.header);
  *authenticationStatus = 0;
  if (buffer == nullptr) {
    *bufferSize = file.size;
    return EFI_SUCCESS;
  }
  return CopyOut(file.data, file.size, buffer, bufferSize);
}

EFI_STATUS EFIAPI FvReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* nameGuid,
                                EFI_SECTION_TYPE sectionType, UINTN sectionInstance, VOID** buffer,
                                UINTN* bufferSize, UINT32* authenticationStatus) {
  const FvInstance* fv = InstanceOf(This);
  if (fv == nullptr || nameGuid == nullptr || buffer == nullptr || bufferSize == nullptr ||
      authenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FileView file;
  if (!FindFile(fv, nameGuid, file)) return EFI_NOT_FOUND;
  if (file.header->Type == EFI_FV_FILETYPE_RAW) return EFI_NOT_FOUND;  // no sections in a raw file
  size_t instance = sectionInstance;
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!FindSection(file.data, file.data, file.data + file.size, sectionType, &instance, &data, &size)) {
    return EFI_NOT_FOUND;
  }
  *authenticationStatus = 0;
  return CopyOut(data, size, buffer, bufferSize);
}

EFI_STATUS EFIAPI FvWriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32, EFI_FV_WRITE_POLICY,
                              EFI_FV_WRITE_FILE_DATA*) {
  return InstanceOf(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_WRITE_PROTECTED;
}

// The key holds the offset of the next file to look at (0: the first).
EFI_STATUS EFIAPI FvGetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* key, EFI_FV_FILETYPE* fileType,
                                EFI_GUID* nameGuid, EFI_FV_FILE_ATTRIBUTES* attributes, UINTN* size) {
  const FvInstance* fv = InstanceOf(This);
  if (fv == nullptr || key == nullptr || fileType == nullptr || nameGuid == nullptr || attributes == nullptr ||
      size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*fileType > EFI_FV_FILETYPE_MM_CORE_STANDALONE && *fileType < EFI_FV_FILETYPE_OEM_MIN) return EFI_NOT_FOUND;
  UINTN offset;
  std::memcpy(&offset, key, sizeof offset);
  if (offset > fv->length) return EFI_NOT_FOUND;
  FileView file;
  while (NextFile(fv->base, fv->length, offset, file)) {
    offset = file.next;
    uint8_t t = file.header->Type;
    if (t == EFI_FV_FILETYPE_FFS_PAD) continue;
    if (*fileType != EFI_FV_FILETYPE_ALL && *fileType != t) continue;
    std::memcpy(key, &offset, sizeof offset);
    *fileType = t;
    *nameGuid = file.header->Name;
    *attributes = FileAttributes(file.header);
    *size = file.size;
    return EFI_SUCCESS;
  }
  offset = fv->length + 1;  // past the end: later calls keep failing
  std::memcpy(key, &offset, sizeof offset);
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FvGetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN*, VOID*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FvSetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN, const VOID*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

std::string FirmwareVolumes::ResolveDataFile(const std::string& path) {
  std::error_code ec;
  fs::path p(path);
  if (p.is_absolute()) return fs::is_regular_file(p, ec) ? p.string() : "";
  const fs::path roots[] = {fs::path(KRO_SOURCE_DIR), fs::path(KRO_IMAGE_DIR).parent_path()};
  for (const auto& root : roots) {
    fs::path full = root / p;
    if (fs::is_regular_file(full, ec)) return full.string();
  }
  return "";
}

std::vector<FirmwareVolumeImage> FirmwareVolumes::Build(const JsonAt& section) {
  std::vector<FirmwareVolumeImage> out;
  if (section.Value().is_null()) return out;
  section.ExpectArray();
  for (size_t i = 0; i < section.Size(); i++) {
    out.push_back(BuildVolume(section[i], i));
    for (size_t k = 0; k + 1 < out.size(); k++) {
      if (section[i].Has("guid") && section[k].Has("guid") && GuidEq(out[k].guid, out.back().guid)) {
        section[i]["guid"].Fail("two volumes named " + FormatGuid(out.back().guid));
      }
    }
  }
  return out;
}

std::vector<EFI_HANDLE> FirmwareVolumes::Publish(DxeCore& core, const nlohmann::json& section,
                                                 const std::string& source) {
  std::vector<EFI_HANDLE> handles;
  JsonAt at(section, "/firmware_volumes", source);
  std::vector<FirmwareVolumeImage> images = Build(at);
  std::vector<bool> named;
  for (size_t i = 0; i < images.size(); i++) named.push_back(at[i].Has("guid"));
  EFI_BOOT_SERVICES* bs = core.BootServices();
  for (size_t i = 0; i < images.size(); i++) {
    const FirmwareVolumeImage& img = images[i];
    EFI_PHYSICAL_ADDRESS pages = 0;
    if (EFI_ERROR(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, EFI_SIZE_TO_PAGES(img.bytes.size()), &pages))) {
      throw MachineError(source + ": /firmware_volumes: no memory for volume " + img.name);
    }
    std::memcpy(reinterpret_cast<void*>(pages), img.bytes.data(), img.bytes.size());
    void* mem = nullptr;
    if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, sizeof(FvInstance) + sizeof(FvDevicePath), &mem))) {
      throw MachineError(source + ": /firmware_volumes: no memory for volume " + img.name);
    }
    auto* fv = static_cast<FvInstance*>(mem);
    std::memset(fv, 0, sizeof *fv);
    fv->protocol.GetVolumeAttributes = FvGetVolumeAttributes;
    fv->protocol.SetVolumeAttributes = FvSetVolumeAttributes;
    fv->protocol.ReadFile = FvReadFile;
    fv->protocol.ReadSection = FvReadSection;
    fv->protocol.WriteFile = FvWriteFile;
    fv->protocol.GetNextFile = FvGetNextFile;
    fv->protocol.KeySize = sizeof(UINTN);
    fv->protocol.ParentHandle = nullptr;
    fv->protocol.GetInfo = FvGetInfo;
    fv->protocol.SetInfo = FvSetInfo;
    fv->signature = kInstanceSignature;
    fv->base = reinterpret_cast<const uint8_t*>(pages);
    fv->length = img.bytes.size();

    auto* dp = reinterpret_cast<FvDevicePath*>(fv + 1);
    std::memset(dp, 0, sizeof *dp);
    if (named[i]) {
      SetNode(dp->named.fv.Header, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(MEDIA_FW_VOL_DEVICE_PATH));
      dp->named.fv.FvName = img.guid;
      SetNode(dp->named.end, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL));
    } else {
      SetNode(dp->unnamed.memmap.Header, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof(MEMMAP_DEVICE_PATH));
      dp->unnamed.memmap.MemoryType = EfiMemoryMappedIO;
      dp->unnamed.memmap.StartingAddress = pages;
      dp->unnamed.memmap.EndingAddress = pages + img.bytes.size() - 1;
      SetNode(dp->unnamed.end, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL));
    }

    EFI_HANDLE handle = nullptr;
    core.InstallProtocol(&handle, kDevicePathGuid, dp);
    core.InstallProtocol(&handle, kFv2Guid, &fv->protocol);
    handles.push_back(handle);
  }
  return handles;
}

}  // namespace krosim
