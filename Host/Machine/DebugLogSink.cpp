/*
 * Keeps a boot's debug text in a RAM area laid out as a fixed header followed by text. StartBoot
 * first moves any previous live log into the saved area and records that in CMOS. It then resets
 * the live header and registers a log observer that appends each debug line until the area's limit
 * is reached.
 */
#include "Machine/DebugLogSink.h"

#include <algorithm>
#include <cstring>

#include "Core/DxeCore.h"
#include "Machine/Cmos.h"
#include "Machine/Machine.h"

namespace krosim {

namespace {

struct Header {
  uint32_t signature;
  uint32_t length;
  uint32_t mirror;
  uint32_t date;
  uint32_t time;
};
// The text starts right after this struct in each area, so its size must match the 20-byte header
// size the class exposes.
static_assert(sizeof(Header) == DebugLogSink::kHeaderSize);

Header* At(uint64_t base) { return reinterpret_cast<Header*>(base); }

// Anything other than these two signatures with an in-range length counts as no log, so
// uninitialised RAM reads as empty.
bool HoldsLog(const Header* h) {
  return (h->signature == DebugLogSink::kRecording || h->signature == DebugLogSink::kClosed) &&
         h->length <= DebugLogSink::kMaxLength;
}

}  // namespace

std::string DebugLogSink::AreaText(uint64_t base) {
  const Header* h = At(base);
  if (!HoldsLog(h)) return {};
  return std::string(reinterpret_cast<const char*>(base + kHeaderSize), h->length);
}

void DebugLogSink::StartBoot(Machine& machine, DxeCore& core) {
  const RamArea* live = machine.FindRamArea(kLiveBase);
  const RamArea* saved = machine.FindRamArea(kSavedBase);
  if (live == nullptr || saved == nullptr) return;
  // The extra byte leaves room for the NUL written after the saved copy. With two 0x1000000 areas,
  // capacity is 0xFFFFEB and the limit becomes kMaxLength, 0xFFFFE7.
  const uint64_t capacity = std::min<uint64_t>({live->size, saved->size}) - kHeaderSize - 1;
  const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(kMaxLength, capacity));

  Cmos& cmos = machine.Cmos();
  Header* liveHeader = At(kLiveBase);
  // A previous log longer than this boot's limit is not copied, and the saved-log bit is cleared.
  if (HoldsLog(liveHeader) && liveHeader->length <= limit) {
    // The previous boot's log becomes the saved log, terminated.
    std::memcpy(reinterpret_cast<void*>(kSavedBase), liveHeader, kHeaderSize + liveHeader->length);
    reinterpret_cast<char*>(kSavedBase + kHeaderSize)[liveHeader->length] = '\0';
    cmos.SetUpper(kCmosSaved, cmos.Upper(kCmosSaved) | 0x04);
  } else {
    cmos.SetUpper(kCmosSaved, cmos.Upper(kCmosSaved) & ~0x04);
  }

  *liveHeader = Header{kRecording, 0, 0, 0, 0};
  reinterpret_cast<char*>(kLiveBase + kHeaderSize)[0] = '\0';
  cmos.SetUpper(kCmosFlags, cmos.Upper(kCmosFlags) | 0x04);

  core.Log().AddObserver([limit](const DebugLine& line) {
    Header* h = At(kLiveBase);
    // Appending stops once the signature is no longer kRecording. Text beyond the limit is cut
    // off, not wrapped.
    if (h->signature != kRecording || h->length > limit) return;
    const uint32_t room = limit - h->length;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, line.text.size()));
    std::memcpy(reinterpret_cast<char*>(kLiveBase + kHeaderSize + h->length), line.text.data(), n);
    h->length += n;
  });
}

}  // namespace krosim
