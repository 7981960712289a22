// The BIOS flash part and the AFU flash update protocol (see FlashPart.h and
// docs/flash.md).
#include "Machine/FlashPart.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "Boot/BootRunner.h"
#include "Core/DxeCore.h"
#include "Machine/FirmwareVolumes.h"
#include "Machine/HostFiles.h"
#include "Machine/Json.h"
#include "Machine/Machine.h"

#include <AfuProtocol.h>

namespace krosim {

namespace {

// Default part size when "size" is absent: 16 MiB, which is 256 blocks of 64 KiB.
constexpr uint64_t kDefaultSize = 16ull << 20;
// Upper bound handed to UintOr for "size". The lower bound is kBlock, so an accepted size lies in
// [64 KiB, 256 MiB] and must also be a multiple of 64 KiB.
constexpr uint64_t kMaxSize = 256ull << 20;

// Virtual time one 64 KiB block takes in each phase.
constexpr uint64_t kReadNs = 10'000;
// Erase and write are the slow phases. Flashing a default 14 MiB main block takes 224 blocks × 1
// ms of virtual time for the write pass alone.
constexpr uint64_t kEraseNs = 500'000;
constexpr uint64_t kWriteNs = 1'000'000;
constexpr uint64_t kVerifyNs = 10'000;

// The part whose protocol this process has installed last: the flash
// function has no instance argument.
FlashPart* gInstalled = nullptr;

// Fills the protocol's Reserved slot. Any call through it gets EFI_UNSUPPORTED.
EFI_STATUS EFIAPI AfuReserved() { return EFI_UNSUPPORTED; }

// The EFIAPI function stored in the protocol table. It has no instance argument, so it forwards to
// whichever part gInstalled names, which is the part whose Install ran last with absent false.
EFI_STATUS EFIAPI AfuFlashImage(VOID* image, UINTN imageSize, UINT64 updateFlags, UINTN nvramPolicy,
                                AFU_PROGRESS_CALLBACK progress, UINT64 arg5, UINT32 arg6) {
  // Reached when no part has installed the protocol in this process.
  if (gInstalled == nullptr) return EFI_NOT_READY;
  // The progress callback travels as void* through Flash, and Flash casts it back before calling
  // it.
  return gInstalled->Flash(static_cast<const uint8_t*>(image), imageSize, updateFlags, nvramPolicy,
                           reinterpret_cast<void*>(progress), arg5, arg6);
}

// Symbolic names a fault's "status" may use instead of a number. The map is a function-local
// static, built on first use and shared by every part.
const std::map<std::string, EFI_STATUS>& FaultStatuses() {
  static const std::map<std::string, EFI_STATUS> m = {
      {"device_error", EFI_DEVICE_ERROR},   {"write_protected", EFI_WRITE_PROTECTED},
      {"timeout", EFI_TIMEOUT},             {"aborted", EFI_ABORTED},
      {"volume_corrupted", EFI_VOLUME_CORRUPTED}, {"out_of_resources", EFI_OUT_OF_RESOURCES}};
  return m;
}

// One pass over a region. Bits goes into flag bits 60–63 of each progress report, and ns is the
// virtual time charged per 64 KiB block.
struct Phase {
  const char* name;
  uint64_t bits;  // top four bits of the progress flags
  uint64_t ns;
};

// Flash runs these phases in this order for every region. Erasing fills the region with 0xFF,
// flashing copies the caller's bytes, and verifying changes nothing. A fault on a later phase
// therefore fires after the earlier phases have already changed the image.
const Phase kPhases[] = {{"erasing", 0x1, kEraseNs}, {"flashing", 0x4, kWriteNs}, {"verifying", 0x8, kVerifyNs}};

// Only advances the clock when a DxeCore is current; otherwise the simulated time is dropped.
void PassTime(uint64_t ns) {
  if (DxeCore* core = DxeCore::Current()) core->AdvanceClock(ns);
}

}  // namespace

// The protocol table lives in a heap object held by shared_ptr, so its address stays fixed across
// every Install that reuses it.
struct FlashPart::Interface {
  AMI_AFU_PROTOCOL protocol;
};

// Parses the "flash" section in order: size, then initial contents, then regions, then faults.
// Faults must come last because they are checked against the region names already parsed. Each
// problem throws via Fail at the offending JSON pointer.
std::unique_ptr<FlashPart> FlashPart::FromSection(const JsonAt& s) {
  if (s.Value().is_null()) return nullptr;
  s.ExpectKeys({"size", "initial", "regions", "absent", "faults"});
  auto part = std::make_unique<FlashPart>();
  // An absent part still gets its image, regions and faults; only Install skips the protocol.
  part->absent_ = s.Has("absent") && s["absent"].Bool();
  const uint64_t size = s.UintOr("size", kDefaultSize, kBlock, kMaxSize);
  if (size % kBlock != 0) s["size"].Fail("expected a multiple of 64 KiB");

  // The part starts fully erased (0xFF). The forms of "initial" below overwrite all of it or a
  // prefix.
  part->image_.assign(size, 0xFF);
  if (s.Has("initial")) {
    JsonAt init = s["initial"];
    // "initial" takes three forms: {"file": path}, which must match the part size exactly; {"hex":
    // bytes}, a prefix that leaves the rest at 0xFF; or a bare number, which fills every byte.
    if (init.Value().is_object() && init.Has("file")) {
      init.ExpectKeys({"file"});
      const std::string given = init["file"].String();
      const std::string path = FirmwareVolumes::ResolveDataFile(given);
      if (path.empty()) init["file"].Fail("no such file: " + given);
      std::string bytes;
      try {
        // The size is passed as a read limit; any read error becomes a Fail at the "file" pointer.
        bytes = ReadRegularFile(path, size);
      } catch (const std::exception& e) {
        init["file"].Fail(e.what());
      }
      if (bytes.size() != size) {
        init["file"].Fail(std::to_string(bytes.size()) + " bytes, the part holds " + std::to_string(size));
      }
      part->image_.assign(bytes.begin(), bytes.end());
    } else if (init.Value().is_object()) {
      init.ExpectKeys({"hex"});
      std::vector<uint8_t> bytes = init["hex"].Bytes();
      if (bytes.size() > size) init["hex"].Fail("longer than the part");
      std::copy(bytes.begin(), bytes.end(), part->image_.begin());
    } else {
      std::fill(part->image_.begin(), part->image_.end(), uint8_t(init.Uint(0, 0xFF, "a byte value")));
    }
  }

  if (s.Has("regions")) {
    JsonAt list = s["regions"];
    list.ExpectArray();
    for (size_t i = 0; i < list.Size(); i++) {
      JsonAt r = list[i];
      r.ExpectKeys({"name", "bit", "offset", "size"});
      FlashRegion region;
      region.name = r["name"].String();
      if (region.name.empty()) r["name"].Fail("empty region name");
      region.bit = unsigned(r["bit"].Uint(0, 63));
      // The offset bounds [0, size-1] and the size bounds [1, size] are checked first; the sum is
      // checked on the next line. For example, offset 0xF0000 plus size 0x20000 in a 1 MiB part
      // fails there.
      region.offset = r["offset"].Uint(0, size - 1);
      region.size = r["size"].Uint(1, size);
      if (region.offset + region.size > size) r["size"].Fail("the region runs past the end of the part");
      // Each new region is compared with all earlier ones. Names and bits must be unique, and the
      // half-open ranges must not intersect. So [0, 0x10000) and [0x10000, 0x20000) touch without
      // overlapping and are both accepted.
      for (const FlashRegion& other : part->regions_) {
        if (other.name == region.name) r["name"].Fail("region \"" + region.name + "\" is given twice");
        if (other.bit == region.bit) r["bit"].Fail("bit " + std::to_string(region.bit) + " is given twice");
        if (region.offset < other.offset + other.size && other.offset < region.offset + region.size) {
          r["offset"].Fail("overlaps region \"" + other.name + "\"");
        }
      }
      part->regions_.push_back(region);
    }
  } else {
    // NVRAM at the bottom, the boot block at the top, the main block between.
    const uint64_t edge = size / 16;
    // With the 16 MiB default, edge is 1 MiB. This gives NVRAM (bit 2) at [0, 1 MiB), the main
    // block (bit 0) at [1 MiB, 15 MiB) and the boot block (bit 1) at [15 MiB, 16 MiB).
    part->regions_ = {{"NVRAM", 2, 0, edge},
                      {"Main Block", 0, edge, size - 2 * edge},
                      {"Boot Block", 1, size - edge, edge}};
  }

  if (s.Has("faults")) {
    JsonAt list = s["faults"];
    list.ExpectArray();
    for (size_t i = 0; i < list.Size(); i++) {
      JsonAt f = list[i];
      f.ExpectKeys({"region", "phase", "status"});
      FlashFault fault;
      fault.region = f["region"].String();
      if (std::none_of(part->regions_.begin(), part->regions_.end(),
                       [&](const FlashRegion& r) { return r.name == fault.region; })) {
        f["region"].Fail("no region \"" + fault.region + "\"");
      }
      // A fault without "phase" fires in the flashing phase.
      fault.phase = f.StringOr("phase", "flashing");
      if (std::none_of(std::begin(kPhases), std::end(kPhases),
                       [&](const Phase& p) { return fault.phase == p.name; })) {
        f["phase"].Fail("expected erasing, flashing or verifying");
      }
      // The status is resolved in three ways. A known name maps through FaultStatuses. Any other
      // value must be a number of at least 1 with EFI_ERROR true. Without "status", the default
      // EFI_DEVICE_ERROR stays.
      if (f.Has("status") && f["status"].Value().is_string() &&
          FaultStatuses().count(f["status"].String()) != 0) {
        fault.status = FaultStatuses().at(f["status"].String());
      } else if (f.Has("status")) {
        fault.status = f["status"].Uint(1, UINT64_MAX, "an error status or one of device_error, write_protected, "
                                                       "timeout, aborted, volume_corrupted, out_of_resources");
        if (!EFI_ERROR(fault.status)) f["status"].Fail("not an error status");
      }
      part->faults_.push_back(fault);
    }
  }
  return part;
}

// Replaces only the image bytes; the regions and faults from the section stay as parsed.
void FlashPart::LoadState(const std::string& bytes) {
  if (bytes.size() != image_.size()) {
    throw std::runtime_error(std::to_string(bytes.size()) + " bytes, the flash part holds " +
                             std::to_string(image_.size()));
  }
  image_.assign(bytes.begin(), bytes.end());
}

void FlashPart::Install(DxeCore& core) {
  // Recorded even for an absent part; every call record carries this boot number.
  boot_ = core.Boot();
  if (absent_) return;
  // The protocol table is built once and reused on later boots. Each Install puts the same table
  // on a fresh handle.
  if (!interface_) {
    interface_ = std::make_shared<Interface>();
    interface_->protocol.Reserved = AfuReserved;
    interface_->protocol.FlashImage = AfuFlashImage;
  }
  gInstalled = this;
  EFI_HANDLE handle = nullptr;
  core.InstallProtocol(&handle, gAmiAfuProtocolGuid, &interface_->protocol);
}

// Truncates the file and writes one compact JSON object per line. The stream state is checked
// once, after all lines are written.
void FlashPart::WriteCallsJsonl(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  for (const auto& call : calls_) out << call.dump() << "\n";
  if (!out) throw std::runtime_error("cannot write " + path);
}

EFI_STATUS FlashPart::Flash(const uint8_t* image, uint64_t imageSize, uint64_t updateFlags, uint64_t nvramPolicy,
                            void* progress, uint64_t arg5, uint32_t arg6) {
  const auto report = reinterpret_cast<AFU_PROGRESS_CALLBACK>(progress);
  nlohmann::ordered_json call = {{"boot", boot_},
                                 {"image_size", imageSize},
                                 {"update_flags", updateFlags},
                                 {"nvram_policy", nvramPolicy},
                                 {"args", {arg5, arg6}}};
  nlohmann::ordered_json written = nlohmann::ordered_json::array();
  // Every return goes through finish. Invalid-parameter calls and fault exits are recorded too,
  // with the status name and the region list as it stands at that moment.
  auto finish = [&](EFI_STATUS status) {
    call["status"] = BootRunner::StatusName(status);
    call["regions"] = written;
    calls_.push_back(call);
    return status;
  };
  // Only a full-size image is accepted; nothing is read or written otherwise.
  if (image == nullptr || imageSize != image_.size()) return finish(EFI_INVALID_PARAMETER);

  const uint64_t size = image_.size();
  auto progressReport = [&](uint64_t current, uint64_t end, uint64_t total, uint64_t flags) {
    if (report != nullptr) report(current, end, total, flags);
  };

  // The whole part is read first (to compare and to keep what is not written).
  for (uint64_t off = 0; off < size; off += kBlock) {
    progressReport(off, size, size, AFU_FLAGS_READ_WHOLE_FLASH);
    PassTime(kReadNs);
  }
  progressReport(AFU_PROGRESS_DONE, size, size, AFU_FLAGS_READ_WHOLE_FLASH);

  // The selected regions, boot block first, then by bit.
  std::vector<const FlashRegion*> order;
  // A region is selected when its bit is set in updateFlags; set bits that name no region are
  // ignored.
  for (const FlashRegion& r : regions_) {
    if ((updateFlags >> r.bit) & 1) order.push_back(&r);
  }
  // The boot block (bit 1) goes first, then the rest by ascending bit. With the default regions
  // and updateFlags 0x7, the order is Boot Block, Main Block, NVRAM.
  std::stable_sort(order.begin(), order.end(), [](const FlashRegion* a, const FlashRegion* b) {
    const bool aBoot = a->bit == 1, bBoot = b->bit == 1;
    if (aBoot != bBoot) return aBoot;
    return a->bit < b->bit;
  });
  // All selected regions are listed up front with written false. A fault exit then shows which
  // regions finished and which did not.
  for (const FlashRegion* r : order) {
    written.push_back({{"name", r->name}, {"bit", r->bit}, {"offset", r->offset}, {"size", r->size},
                       {"written", false}});
  }

  for (size_t i = 0; i < order.size(); i++) {
    const FlashRegion& r = *order[i];
    // NVRAM policy 1 keeps the NVRAM contents: the region is left alone.
    if (r.bit == 2 && nvramPolicy == AFU_NVRAM_PRESERVE) continue;
    const uint64_t regionBit = 1ull << r.bit;
    const uint64_t end = r.offset + r.size;
    for (const Phase& phase : kPhases) {
      for (const FlashFault& f : faults_) {
        // The fault is checked before the phase runs. Regions earlier in the order stay fully
        // written. A flashing fault leaves the current region erased to 0xFF, and a verifying
        // fault leaves it fully written.
        if (f.region == r.name && f.phase == phase.name) return finish(f.status);
      }
      // The phase goes in the top four bits and the region's bit below. Flashing the main block
      // gives 0x4000000000000001.
      const uint64_t flags = (phase.bits << 60) | regionBit;
      for (uint64_t off = r.offset; off < end; off += kBlock) {
        // Reports are relative to the region: the current byte offset, the region's end offset and
        // its size.
        progressReport(off, end, r.size, flags);
        PassTime(phase.ns);
      }
      progressReport(AFU_PROGRESS_DONE, end, r.size, flags);
      if (phase.bits == 0x1) {
        std::fill(image_.begin() + r.offset, image_.begin() + end, uint8_t(0xFF));
      } else if (phase.bits == 0x4) {
        // Copies the caller's bytes at the same offsets the region occupies in the part.
        std::copy(image + r.offset, image + end, image_.begin() + r.offset);
      }
    }
    written[i]["written"] = true;
  }
  return finish(EFI_SUCCESS);
}

}  // namespace krosim
