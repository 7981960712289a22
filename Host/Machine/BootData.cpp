/*
 * Turns the machine description's "hobs" and "smbios" sections into byte images once, at
 * construction, and lays them out again for each boot in Publish. The constructor checks each
 * entry through JsonAt and reports a bad one through Fail. It stores complete HOBs in hobTemplate_
 * and complete SMBIOS structures (formatted area, strings, double NUL) in smbios_. Publish copies
 * the template, lets powerOnHobs replace or extend GUID HOBs, and writes the list into hobs_
 * between a handoff table and an end-of-list HOB. It then copies the SMBIOS structures into a
 * page-rounded mapping below 4 GiB, with the 3.0 entry point at 0 and the 2.x one at 0x20, and
 * installs both with a protocol whose GetNext walks the same records through smbiosOffsets_.
 */
#include "Machine/BootData.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <cstdio>
#include <cstring>

#include <Pi/PiHob.h>
#include <IndustryStandard/SmBios.h>

#include "Core/DxeCore.h"
#include "Machine/Json.h"

namespace krosim {

namespace {

// Copies the raw bytes of a HOB struct, sizeof v of them, so a filled header struct becomes the
// start of a complete HOB entry.
template <typename T>
std::vector<uint8_t> AsBytes(const T& v) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
  return {p, p + sizeof v};
}

// Rounds up to a multiple of 8, the alignment every HOB length keeps: 27 becomes 32, and 32 stays
// 32.
size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Resolves a field that may be one of the listed names or a number. A string matching a name
// returns its value. A string starting with "0x" or a digit falls through to Uint over the full
// 32-bit range, as does a JSON number. Any other string fails and lists the names: "mmio" gives 1,
// while "dram" fails with "one of system_memory, mmio, ...". `what` names the field in both error
// texts.
uint32_t NamedOrNumber(const JsonAt& at, std::initializer_list<std::pair<const char*, uint32_t>> names,
                       const char* what) {
  if (at.Value().is_string()) {
    std::string s = at.String();
    for (auto& [n, v] : names) {
      if (s == n) return v;
    }
    // An empty string makes s[0] the terminating NUL, so it is reported as an unknown name.
    if (s.rfind("0x", 0) != 0 && !(s[0] >= '0' && s[0] <= '9')) {
      std::string all;
      for (auto& [n, v] : names) all += (all.empty() ? "" : ", ") + std::string(n);
      at.Fail(std::string("unknown ") + what + " \"" + s + "\" (one of " + all + ")");
    }
  }
  return static_cast<uint32_t>(at.Uint(0, 0xFFFFFFFF, what));
}

// Returns the byte that brings the n bytes plus itself to 0 mod 256, as the SMBIOS entry points
// require. Bytes summing to 0x1F3 (low byte 0xF3) give 0x0D, and a sum of 0 gives 0. Callers run
// it while the checksum field is still zero and then store the result there.
uint8_t Checksum(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; i++) s = static_cast<uint8_t>(s + p[i]);
  return static_cast<uint8_t>(0x100 - s);
}

const EFI_GUID kHobListGuid = EFI_HOB_LIST_GUID;
const EFI_GUID kSmbiosGuid = SMBIOS_TABLE_GUID;
const EFI_GUID kSmbios3Guid = SMBIOS3_TABLE_GUID;
const EFI_GUID kSmbiosProtocolGuid = EFI_SMBIOS_PROTOCOL_GUID;

// The table is built from the machine description; firmware only reads it.
EFI_STATUS EFIAPI SmbiosAdd(CONST EFI_SMBIOS_PROTOCOL*, EFI_HANDLE, EFI_SMBIOS_HANDLE*, EFI_SMBIOS_TABLE_HEADER*) {
  // Add, UpdateString and Remove refuse every change, so the protocol cannot alter the table that
  // SmbiosGetNext walks.
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SmbiosUpdateString(CONST EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE*, UINTN*, CHAR8*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SmbiosRemove(CONST EFI_SMBIOS_PROTOCOL*, EFI_SMBIOS_HANDLE) { return EFI_UNSUPPORTED; }

}  // namespace

// Validates and builds everything once; Publish only lays the results out. A null section means
// the section is absent. Every entry except the handoff one becomes a complete HOB, appended to
// hobTemplate_ in description order.
BootPublisher::BootPublisher(const JsonAt& hobs, const JsonAt& smbios, const std::vector<RamArea>& ram) {
  // ---- HOBs ----
  if (!hobs.Value().is_null()) {
    hobs.ExpectArray();
    for (size_t i = 0; i < hobs.Size(); i++) {
      JsonAt h = hobs[i];
      h.ExpectObject();
      std::string type = h["type"].String();
      HobEntry e;
      if (type == "handoff") {
        h.ExpectKeys({"type", "boot_mode"});
        if (i != 0) h.Fail("the handoff entry must come first");
        // The handoff HOB itself is written by Publish. Only its boot mode comes from here, so no
        // entry is stored for it.
        bootMode_ = static_cast<uint32_t>(h.UintOr("boot_mode", 0, 0, 0xFF));
        continue;
      } else if (type == "guid") {
        h.ExpectKeys({"type", "guid", "data", "size"});
        EFI_HOB_GUID_TYPE g{};
        g.Name = h["guid"].Guid();
        std::vector<uint8_t> data = h.Has("data") ? h["data"].Bytes() : std::vector<uint8_t>{};
        // `size` lets the data be zero-padded: 3 data bytes with size 8 give 8 data bytes. A size
        // below the data length fails.
        size_t size = h.UintOr("size", data.size(), 0, 0xFFF0);
        if (size < data.size()) h["size"].Fail("smaller than the data");
        data.resize(size);
        // The HOB length covers header, GUID and data, rounded up to 8, and must fit the 16-bit
        // length field. A 24-byte GUID HOB header with 3 data bytes gives 27, stored as 32; resize
        // then pads the tail with zeros.
        size_t len = Align8(sizeof g + data.size());
        if (len > 0xFFF8) h["data"].Fail("too long for one HOB");
        g.Header = {EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(len), 0};
        e.bytes = AsBytes(g);
        e.bytes.insert(e.bytes.end(), data.begin(), data.end());
        e.bytes.resize(len);
      } else if (type == "resource") {
        h.ExpectKeys({"type", "resource_type", "attributes", "start", "length", "owner"});
        EFI_HOB_RESOURCE_DESCRIPTOR r{};
        r.Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof r, 0};
        if (h.Has("owner")) r.Owner = h["owner"].Guid();
        // Names map to resource type numbers; a numeric value is taken as is.
        r.ResourceType = NamedOrNumber(h["resource_type"],
                                       {{"system_memory", 0}, {"mmio", 1}, {"io", 2}, {"firmware_device", 3},
                                        {"mmio_port", 4}, {"memory_reserved", 5}, {"io_reserved", 6}},
                                       "resource type");
        r.ResourceAttribute = static_cast<uint32_t>(h.UintOr("attributes", 7, 0, 0xFFFFFFFF));
        r.PhysicalStart = h["start"].Uint(0, UINT64_MAX, "a physical address");
        r.ResourceLength = h["length"].Uint(1, UINT64_MAX, "a length");
        e.bytes = AsBytes(r);
      } else if (type == "memory_allocation") {
        h.ExpectKeys({"type", "name", "base", "length", "memory_type"});
        EFI_HOB_MEMORY_ALLOCATION m{};
        m.Header = {EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof m, 0};
        if (h.Has("name")) m.AllocDescriptor.Name = h["name"].Guid();
        m.AllocDescriptor.MemoryBaseAddress = h["base"].Uint(0, UINT64_MAX, "a physical address");
        m.AllocDescriptor.MemoryLength = h["length"].Uint(1, UINT64_MAX, "a length");
        m.AllocDescriptor.MemoryType = static_cast<EFI_MEMORY_TYPE>(NamedOrNumber(
            h["memory_type"],
            {{"reserved", 0}, {"loader_code", 1}, {"loader_data", 2}, {"boot_services_code", 3},
             {"boot_services_data", 4}, {"runtime_services_code", 5}, {"runtime_services_data", 6},
             {"conventional", 7}, {"acpi_reclaim", 9}, {"acpi_nvs", 10}},
            "memory type"));
        e.bytes = AsBytes(m);
      } else if (type == "cpu") {
        h.ExpectKeys({"type", "memory_bits", "io_bits"});
        EFI_HOB_CPU c{};
        c.Header = {EFI_HOB_TYPE_CPU, sizeof c, 0};
        // UintOr fails outside the given ranges: memory 32..64 bits (default 46), I/O 16..32 bits
        // (default 16).
        c.SizeOfMemorySpace = static_cast<UINT8>(h.UintOr("memory_bits", 46, 32, 64));
        c.SizeOfIoSpace = static_cast<UINT8>(h.UintOr("io_bits", 16, 16, 32));
        e.bytes = AsBytes(c);
      } else if (type == "fv") {
        h.ExpectKeys({"type", "base", "length"});
        EFI_HOB_FIRMWARE_VOLUME f{};
        f.Header = {EFI_HOB_TYPE_FV, sizeof f, 0};
        f.BaseAddress = h["base"].Uint(0, UINT64_MAX, "a physical address");
        f.Length = h["length"].Uint(1, UINT64_MAX, "a length");
        e.bytes = AsBytes(f);
      } else {
        h["type"].Fail("unknown HOB type \"" + type + "\" (handoff, guid, resource, memory_allocation, cpu, fv)");
      }
      hobTemplate_.push_back(std::move(e));
    }
  }
  // The fixed RAM areas are reserved memory the firmware may reach.
  for (const RamArea& a : ram) {
    EFI_HOB_RESOURCE_DESCRIPTOR r{};
    r.Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof r, 0};
    r.ResourceType = EFI_RESOURCE_MEMORY_RESERVED;
    r.ResourceAttribute = EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED;
    r.PhysicalStart = a.base;
    r.ResourceLength = a.size;
    hobTemplate_.push_back({AsBytes(r)});
  }

  // ---- SMBIOS ----
  if (!smbios.Value().is_null()) {
    smbios.ExpectKeys({"version", "records"});
    if (smbios.Has("version")) {
      std::string v = smbios["version"].String();
      unsigned maj = 0, min = 0;
      // Accepts 2.0 through 3.99. Both numbers are required, so "3" alone fails; without "version"
      // the default 3.2 stays.
      if (std::sscanf(v.c_str(), "%u.%u", &maj, &min) != 2 || maj < 2 || maj > 3 || min > 99)
        smbios["version"].Fail("expected a version \"2.x\" or \"3.x\"");
      smbiosMajor_ = static_cast<uint8_t>(maj);
      smbiosMinor_ = static_cast<uint8_t>(min);
    }
    JsonAt recs = smbios["records"];
    if (!recs.Value().is_null()) recs.ExpectArray();
    // nextHandle runs one past the highest handle seen, so automatic handles continue after
    // explicit ones. Records with handle 5 and then none get 5 and 6, and `used` then rejects a
    // later explicit 6. It is 32-bit so it can pass 0xFEFF without wrapping.
    uint32_t nextHandle = 0;
    std::set<uint16_t> used;
    for (size_t i = 0; i < recs.Size(); i++) {
      JsonAt r = recs[i];
      r.ExpectKeys({"type", "handle", "length", "data", "fields", "strings"});
      uint8_t type = static_cast<uint8_t>(r["type"].Uint(0, 255, "an SMBIOS type"));
      if (!r.Has("handle") && nextHandle > 0xFEFF)
        r.Fail("the automatic SMBIOS handle would be " + std::to_string(nextHandle) +
               ", in the reserved 0xFF00-0xFFFF; give \"handle\"");
      uint16_t handle = r.Has("handle") ? static_cast<uint16_t>(r["handle"].Uint(0, 0xFEFF, "an SMBIOS handle"))
                                        : static_cast<uint16_t>(nextHandle);
      if (!used.insert(handle).second)
        (r.Has("handle") ? r["handle"] : r).Fail("SMBIOS handle " + std::to_string(handle) + " used twice");
      nextHandle = std::max<uint32_t>(nextHandle, handle + 1u);
      // The record starts as a 4-byte header followed by "data" as the rest of the formatted area.
      // "length" (4..255) may pad it with zeros, but the buffer is never shorter than header plus
      // data.
      std::vector<uint8_t> area = r.Has("data") ? r["data"].Bytes() : std::vector<uint8_t>{};
      size_t length = r.UintOr("length", 4 + area.size(), 4, 255);
      std::vector<uint8_t> rec(std::max<size_t>(length, 4 + area.size()), 0);
      std::copy(area.begin(), area.end(), rec.begin() + 4);
      if (r.Has("fields")) {
        JsonAt f = r["fields"];
        f.ExpectArray();
        for (size_t k = 0; k < f.Size(); k++) {
          JsonAt fld = f[k];
          fld.ExpectKeys({"offset", "width", "value"});
          // Fields write little-endian values at offsets 4..254 and grow the area when needed. A
          // 2-byte field at offset 6 with value 0x1234 writes 0x34 at 6 and 0x12 at 7.
          size_t off = fld["offset"].Uint(4, 254, "a field offset");
          size_t w = fld.UintOr("width", 1, 1, 8);
          if (w != 1 && w != 2 && w != 4 && w != 8) fld["width"].Fail("expected 1, 2, 4 or 8");
          // max is the largest value the width holds. Width 8 is handled apart because shifting
          // 1ull by 64 is undefined.
          uint64_t max = w == 8 ? UINT64_MAX : ((1ull << (8 * w)) - 1);
          uint64_t v = fld["value"].Uint(0, max, "the field width");
          // Checks the field's end before resizing, so the formatted area never passes 255 bytes
          // and its size fits the length byte.
          if (off + w > 255) fld["offset"].Fail("field beyond 255 bytes");
          if (rec.size() < off + w) rec.resize(off + w, 0);
          for (size_t b = 0; b < w; b++) rec[off + b] = static_cast<uint8_t>(v >> (8 * b));
        }
      }
      // An explicit length must cover every data byte and field; without one, the area takes
      // whatever size they need.
      if (r.Has("length") && rec.size() > length) r["length"].Fail("smaller than the data and fields");
      // The header is written after the fields, so the length byte counts any growth they caused:
      // type, formatted length, then the handle low byte first.
      rec[0] = type;
      rec[1] = static_cast<uint8_t>(rec.size());
      rec[2] = static_cast<uint8_t>(handle);
      rec[3] = static_cast<uint8_t>(handle >> 8);
      JsonAt strs = r["strings"];
      if (!strs.Value().is_null()) strs.ExpectArray();
      // Each string is stored with its NUL. A record without strings gets one extra NUL so that,
      // with the final NUL, the strings area is the double NUL: ["A"] gives 'A',0,0, and no
      // strings give 0,0.
      for (size_t k = 0; k < strs.Size(); k++) {
        std::string s = strs[k].String();
        if (s.empty()) strs[k].Fail("SMBIOS strings must not be empty (use 0 for no string)");
        if (s.find('\0') != std::string::npos) strs[k].Fail("SMBIOS strings end at a NUL: none inside");
        rec.insert(rec.end(), s.begin(), s.end());
        rec.push_back(0);
      }
      if (strs.Size() == 0) rec.push_back(0);
      rec.push_back(0);
      smbios_.push_back({std::move(rec)});
    }
    // An end-of-table record (type 127) is appended unless the last described record already is
    // one; it takes the next automatic handle. With no records, the table holds only this record.
    if (smbios_.empty() || smbios_.back().bytes[0] != SMBIOS_TYPE_END_OF_TABLE) {
      if (nextHandle > 0xFEFF) recs.Fail("no handle below 0xFF00 is left for the end-of-table record");
      uint16_t h = static_cast<uint16_t>(nextHandle);
      smbios_.push_back({{SMBIOS_TYPE_END_OF_TABLE, 4, static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 0, 0}});
    }
  }
}

// memcpy reads the header out because the byte vector gives no alignment for the struct. Entries
// shorter than a GUID HOB header are rejected before any read.
bool BootPublisher::IsGuidHob(const HobEntry& e, const EFI_GUID& guid) {
  EFI_HOB_GUID_TYPE g;
  if (e.bytes.size() < sizeof g) return false;
  std::memcpy(&g, e.bytes.data(), sizeof g);
  return g.Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&g.Name, &guid, sizeof guid) == 0;
}

// The returned bytes include the zero padding up to 8-byte alignment, so they can be longer than
// the described data.
std::vector<uint8_t> BootPublisher::DescribedGuidHob(const EFI_GUID& guid) const {
  for (const auto& e : hobTemplate_) {
    if (IsGuidHob(e, guid)) return {e.bytes.begin() + sizeof(EFI_HOB_GUID_TYPE), e.bytes.end()};
  }
  return {};
}

// Releases the SMBIOS mapping made by Publish, if there is one.
BootPublisher::~BootPublisher() {
  if (smbiosArea_) munmap(smbiosArea_, smbiosAreaSize_);
}

// Can run at each boot: the transcript is cleared, the HOB list is rebuilt from the template, and
// the SMBIOS area is reused when large enough.
void BootPublisher::Publish(DxeCore& core) {
  // ---- consoles ----
  transcript.clear();
  console_->Publish(core);

  // ---- HOB list: handoff table, the description's HOBs, end ----
  std::vector<HobEntry> entries = hobTemplate_;
  // When the description has two HOBs with one GUID, only the first is replaced, in place.
  for (auto& [guid, data] : powerOnHobs) {
    EFI_HOB_GUID_TYPE g{};
    g.Name = guid;
    const size_t len = Align8(sizeof g + data.size());
    g.Header = {EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(len), 0};
    HobEntry e{AsBytes(g)};
    e.bytes.insert(e.bytes.end(), data.begin(), data.end());
    e.bytes.resize(len);
    const EFI_GUID& hobGuid = guid;  // a lambda may not capture a structured binding (clang 14)
    auto same = std::find_if(entries.begin(), entries.end(), [&](const HobEntry& t) {
      return IsGuidHob(t, hobGuid);
    });
    if (same != entries.end()) {
      *same = std::move(e);
    } else {
      entries.push_back(std::move(e));
    }
  }
  // total reserves the handoff table at the front and the end-of-list header at the back. hobs_
  // holds 64-bit words, so the list is 8-byte aligned, and the extra word makes up for the
  // division rounding down. A total of 200 with 65536 free gives 65736 / 8 + 1 = 8218 words.
  size_t total = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER);
  for (auto& e : entries) total += e.bytes.size();
  size_t freeSpace = 64 * 1024;  // room the HOB producer left (EfiFreeMemory*)
  hobs_.assign((total + freeSpace) / 8 + 1, 0);
  uint8_t* base = reinterpret_cast<uint8_t*>(hobs_.data());
  // Entries go after the handoff table, which is filled in once the end position is known.
  uint8_t* p = base + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  for (auto& e : entries) {
    std::memcpy(p, e.bytes.data(), e.bytes.size());
    p += e.bytes.size();
  }
  auto* end = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(p);
  *end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  auto* phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(base);
  phit->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  phit->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  phit->BootMode = bootMode_;
  // The memory fields describe hobs_ itself. Free memory starts right after the end-of-list HOB
  // and runs to the buffer end, which leaves at least the 64 KiB reserved above.
  phit->EfiMemoryBottom = reinterpret_cast<uintptr_t>(base);
  phit->EfiMemoryTop = reinterpret_cast<uintptr_t>(base + hobs_.size() * 8);
  phit->EfiFreeMemoryBottom = reinterpret_cast<uintptr_t>(p + sizeof(EFI_HOB_GENERIC_HEADER));
  phit->EfiFreeMemoryTop = phit->EfiMemoryTop;
  phit->EfiEndOfHobList = reinterpret_cast<uintptr_t>(end);

  // ---- SMBIOS: table and both entry points, below 4 GiB ----
  if (!smbios_.empty()) {
    // tableSize includes each record's strings. maxStruct becomes the 2.x entry point's
    // MaxStructureSize.
    size_t tableSize = 0, maxStruct = 0;
    for (auto& r : smbios_) {
      tableSize += r.bytes.size();
      maxStruct = std::max(maxStruct, r.bytes.size());
    }
    // The area holds the 3.0 entry point at 0, the 2.x entry point at 0x20 and the table from
    // 0x40, rounded up to 4 KiB. A 300-byte table needs 0x16C bytes, so 0x1000 is mapped.
    size_t need = 0x40 + tableSize;
    if (!smbiosArea_ || smbiosAreaSize_ < need) {
      if (smbiosArea_) munmap(smbiosArea_, smbiosAreaSize_);
      smbiosAreaSize_ = (need + 0xFFF) & ~size_t{0xFFF};
      // MAP_32BIT keeps the table below 4 GiB, which the 2.x entry point's 32-bit TableAddress
      // needs. If mmap fails, smbiosArea_ stays null and neither table nor protocol is published.
      void* m = mmap(nullptr, smbiosAreaSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
      smbiosArea_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
    }
    if (smbiosArea_) {
      // Zeroing removes the previous boot's bytes and clears the checksum and reserved fields
      // before they are filled.
      std::memset(smbiosArea_, 0, smbiosAreaSize_);
      uint8_t* table = smbiosArea_ + 0x40;
      size_t off = 0;
      smbiosOffsets_.clear();
      for (auto& r : smbios_) {
        smbiosOffsets_.push_back(off);
        std::memcpy(table + off, r.bytes.data(), r.bytes.size());
        off += r.bytes.size();
      }
      smbiosTableSize_ = off;
      auto* ep3 = reinterpret_cast<SMBIOS_TABLE_3_0_ENTRY_POINT*>(smbiosArea_);
      std::memcpy(ep3->AnchorString, "_SM3_", 5);
      ep3->EntryPointLength = sizeof *ep3;
      // A 3.2 description gives 3.2 in the 3.0 entry point and 2.8 in the 2.x one. A 2.7
      // description gives 3.0 and 2.7.
      ep3->MajorVersion = smbiosMajor_ < 3 ? 3 : smbiosMajor_;
      ep3->MinorVersion = smbiosMajor_ < 3 ? 0 : smbiosMinor_;
      ep3->EntryPointRevision = 1;
      ep3->TableMaximumSize = static_cast<UINT32>(tableSize);
      ep3->TableAddress = reinterpret_cast<uintptr_t>(table);
      // Sums the whole structure while its checksum field is still zero from the memset.
      ep3->EntryPointStructureChecksum = Checksum(smbiosArea_, sizeof *ep3);
      auto* ep2 = reinterpret_cast<SMBIOS_TABLE_ENTRY_POINT*>(smbiosArea_ + 0x20);
      std::memcpy(ep2->AnchorString, "_SM_", 4);
      ep2->EntryPointLength = sizeof *ep2;
      ep2->MajorVersion = smbiosMajor_ > 2 ? 2 : smbiosMajor_;
      ep2->MinorVersion = smbiosMajor_ > 2 ? 8 : smbiosMinor_;
      ep2->MaxStructureSize = static_cast<UINT16>(maxStruct);
      std::memcpy(ep2->IntermediateAnchorString, "_DMI_", 5);
      ep2->TableLength = static_cast<UINT16>(tableSize);
      ep2->TableAddress = static_cast<UINT32>(reinterpret_cast<uintptr_t>(table));
      ep2->NumberOfSmbiosStructures = static_cast<UINT16>(smbios_.size());
      // BCD from the 2.x entry point's version: 2.8 gives 0x28.
      ep2->SmbiosBcdRevision = static_cast<UINT8>((ep2->MajorVersion << 4) | (ep2->MinorVersion & 0x0F));
      // Covers the 15 bytes from the _DMI_ anchor at offset 0x10. It is computed before the outer
      // checksum, which includes it.
      ep2->IntermediateChecksum = Checksum(smbiosArea_ + 0x20 + 0x10, 0x0F);
      ep2->EntryPointStructureChecksum = Checksum(smbiosArea_ + 0x20, sizeof *ep2);
      ep3_ = ep3;
      ep2_ = ep2;
      core.InstallConfigurationTable(kSmbios3Guid, ep3);
      core.InstallConfigurationTable(kSmbiosGuid, ep2);
      // owner lets the static GetNext find this publisher from the protocol pointer, because proto
      // is SmbiosProtocol's first member.
      smbiosProtocol_.owner = this;
      smbiosProtocol_.proto.Add = SmbiosAdd;
      smbiosProtocol_.proto.UpdateString = SmbiosUpdateString;
      smbiosProtocol_.proto.Remove = SmbiosRemove;
      smbiosProtocol_.proto.GetNext = &BootPublisher::SmbiosGetNext;
      smbiosProtocol_.proto.MajorVersion = ep3->MajorVersion;
      smbiosProtocol_.proto.MinorVersion = ep3->MinorVersion;
      EFI_HANDLE handle = nullptr;
      core.InstallProtocol(&handle, kSmbiosProtocolGuid, &smbiosProtocol_.proto);
    }
  }
  // Last: also refreshes the system table CRC after the console fields.
  core.InstallConfigurationTable(kHobListGuid, hobs_.data());
}

// Walks records in table order. SMBIOS_HANDLE_PI_RESERVED_VALUE starts at the first record; any
// other handle must match a record, and the walk resumes after it. When Type is given, other types
// are skipped. An unknown handle or the end of the table resets the handle and returns
// EFI_NOT_FOUND. With handles 0, 1, 2, starting from 1 yields 2, and starting from 2 yields
// EFI_NOT_FOUND.
EFI_STATUS EFIAPI BootPublisher::SmbiosGetNext(CONST EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle,
                                               EFI_SMBIOS_TYPE* Type, EFI_SMBIOS_TABLE_HEADER** Record,
                                               EFI_HANDLE* ProducerHandle) {
  if (This == nullptr || SmbiosHandle == nullptr || Record == nullptr) return EFI_INVALID_PARAMETER;
  const auto* self = reinterpret_cast<const SmbiosProtocol*>(This)->owner;
  uint8_t* table = self->smbiosArea_ + 0x40;
  // Handles are read back from header bytes 2 and 3 of the published table, low byte first.
  auto handleAt = [table](size_t off) { return static_cast<uint16_t>(table[off + 2] | (table[off + 3] << 8)); };
  size_t i = 0;
  if (*SmbiosHandle != SMBIOS_HANDLE_PI_RESERVED_VALUE) {
    while (i < self->smbiosOffsets_.size() && handleAt(self->smbiosOffsets_[i]) != *SmbiosHandle) ++i;
    if (i == self->smbiosOffsets_.size()) {
      *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED_VALUE;
      return EFI_NOT_FOUND;
    }
    ++i;
  }
  for (; i < self->smbiosOffsets_.size(); ++i) {
    const size_t off = self->smbiosOffsets_[i];
    if (Type != nullptr && table[off] != *Type) continue;
    *SmbiosHandle = handleAt(off);
    *Record = reinterpret_cast<EFI_SMBIOS_TABLE_HEADER*>(table + off);
    if (ProducerHandle != nullptr) *ProducerHandle = nullptr;
    return EFI_SUCCESS;
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED_VALUE;
  return EFI_NOT_FOUND;
}

// Empty until Publish has built a table. A copy of the 3.0 entry point is pointed at offset 0x20
// of the output and re-checksummed. It fills the first 0x20 bytes with zero padding, and the table
// bytes follow.
std::vector<uint8_t> BootPublisher::SmbiosDumpBin() const {
  if (ep3_ == nullptr) return {};
  std::vector<uint8_t> out(0x20, 0);
  SMBIOS_TABLE_3_0_ENTRY_POINT ep = *static_cast<const SMBIOS_TABLE_3_0_ENTRY_POINT*>(ep3_);
  ep.TableAddress = 0x20;
  ep.EntryPointStructureChecksum = 0;
  std::memcpy(out.data(), &ep, sizeof ep);
  // The checksum field is zero in this sum, so 0x100 - sum brings all bytes to zero mod 256.
  uint8_t sum = 0;
  for (size_t k = 0; k < sizeof ep; ++k) sum = static_cast<uint8_t>(sum + out[k]);
  out[offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, EntryPointStructureChecksum)] = static_cast<uint8_t>(0x100 - sum);
  const uint8_t* table = smbiosArea_ + 0x40;
  out.insert(out.end(), table, table + smbiosTableSize_);
  return out;
}

}  // namespace krosim
