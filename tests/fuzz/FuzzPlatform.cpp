// Boot and runtime services, host bridge and console of the fuzz harnesses
// (see FuzzPlatform.h).
#include "FuzzPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <HostBridge/KroHostBridge.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiHob.h>
#include <Protocol/DevicePath.h>
#include <Protocol/PciIo.h>
#include <Protocol/Pcd.h>
#include <Protocol/PiPcdInfo.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// A modelled event. Deadline is an absolute clock value and Period is zero for a one-shot timer.
// Armed says whether Tick may still fire it. Signaled stays set until a CheckEvent consumes it.
struct Event {
  UINT32 Type = 0;
  EFI_EVENT_NOTIFY Notify = nullptr;
  void *Context = nullptr;
  bool Signaled = false;
  UINT64 Deadline = 0;
  UINT64 Period = 0;
  bool Armed = false;
};

// Key of the variable store. Entries order by name first and then by the raw bytes of the GUID, so
// the same name under two GUIDs gives two separate variables.
struct VariableKey {
  std::u16string Name;
  EFI_GUID Guid;
  bool operator<(const VariableKey &o) const {
    if (Name != o.Name) return Name < o.Name;
    return std::memcmp(&Guid, &o.Guid, sizeof Guid) < 0;
  }
};

struct Variable {
  UINT32 Attributes;
  std::vector<uint8_t> Data;
};

// A handle of the handle database. Id is the caller's own number for it (see InstallOnHandle), and
// Protocols holds at most one interface per GUID, in install order.
struct DbHandle {
  size_t Id;
  std::vector<std::pair<EFI_GUID, void *>> Protocols;
};

// Simulated time in 100 ns units: Stall adds ten per microsecond, and CheckEvent's 10000 is one
// millisecond. Only Tick moves it forward.
UINT64 mClock;
// The flat protocol registry. Duplicate GUIDs are allowed, and lookups return the earliest entry.
// Entry N also serves as handle N + 1 for LocateHandle and OpenProtocol.
std::vector<std::pair<EFI_GUID, void *>> mProtocols;
std::vector<std::unique_ptr<DbHandle>> mDbHandles;  // the handle database, in creation order
// Every live Event, owned here. AsEvent checks handles against this set, and Reset deletes
// whatever is still in it.
std::set<Event *> mEvents;
std::map<VariableKey, Variable> mVariables;
// Host-bridge hooks. While a read handler is empty the KroHost read functions return all ones, and
// while a write handler is empty writes are dropped.
kfuzz::ReadHandler mMmioRead, mIoRead;
kfuzz::WriteHandler mMmioWrite, mIoWrite;
// Runs inside KroHostDeadLoop before the harness dies.
std::function<void()> mDeadLoop;

EFI_BOOT_SERVICES mBootServices;
EFI_RUNTIME_SERVICES mRuntimeServices;
EFI_SYSTEM_TABLE mSystemTable;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL mConOut;
EFI_SIMPLE_TEXT_OUTPUT_MODE mConOutMode;

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reports and aborts, so the fuzzer records the input as a crash.
[[noreturn]] void Die(const char *What, const char *Detail) {
  std::fprintf(stderr, "fuzz: %s: %s\n", What, Detail);
  std::abort();
}

// ---- memory ----------------------------------------------------------------

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  // The 2 GiB cap below also keeps Size + padding away from overflow. A zero-size request still
  // gets a distinct non-null block of one byte.
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Requests beyond what a server's boot memory could give fail as they
  // would there, instead of tripping the sanitizer's allocation limit.
  if (Size > (UINTN{1} << 31)) return EFI_OUT_OF_RESOURCES;
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Only AllocateAnyPages is modelled. The returned "physical address" is just the host pointer.
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  if (Memory == nullptr || Type != AllocateAnyPages) return EFI_INVALID_PARAMETER;
  // The cap of 1 << 19 pages is 2 GiB at 4096 bytes a page, the same ceiling AllocatePool uses.
  // Pages * 4096 is always a multiple of the alignment, which aligned_alloc requires.
  if (Pages == 0 || Pages > (1u << 19)) return EFI_OUT_OF_RESOURCES;
  void *p = std::aligned_alloc(4096, Pages * 4096);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(p);
  return EFI_SUCCESS;
}

// The page count is ignored, because std::free releases the whole aligned_alloc block.
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN) {
  std::free(reinterpret_cast<void *>(Memory));
  return EFI_SUCCESS;
}

// ---- events and time -------------------------------------------------------

Event *AsEvent(EFI_EVENT e) {
  auto *ev = static_cast<Event *>(e);
  // Any pointer that CreateEvent did not hand out, or that CloseEvent has already freed, aborts
  // here rather than being dereferenced.
  if (mEvents.count(ev) == 0) Die("event", "not a live event");
  return ev;
}

// The TPL is ignored. A new event starts unsignaled and unarmed, and the caller closes it with
// CloseEvent or leaves it for Reset.
EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL, EFI_EVENT_NOTIFY Notify, VOID *Context, EFI_EVENT *Out) {
  if (Out == nullptr) return EFI_INVALID_PARAMETER;
  auto *ev = new Event;
  ev->Type = Type;
  ev->Notify = Notify;
  ev->Context = Context;
  mEvents.insert(ev);
  *Out = ev;
  return EFI_SUCCESS;
}

// The event group GUID is dropped here. TrackListeners swaps in CreateEventExListening, which
// records it.
EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, CONST VOID *Context,
                                CONST EFI_GUID *, EFI_EVENT *Out) {
  return CreateEvent(Type, Tpl, Notify, const_cast<VOID *>(Context), Out);
}

// What TrackListeners records: the GUID an event listens for.
struct Listener {
  EFI_GUID Guid;
  EFI_EVENT Event;
};
// Events waiting on a GUID. Notify, Listening and Registered read these entries, and CloseEvent
// removes an event's entries.
std::vector<Listener> mListeners;
// The one configuration table entry; SetHobList fills it.
EFI_CONFIGURATION_TABLE mHobTable;

// Installed only after TrackListeners. The registration key handed back is the event itself, which
// is what Registered compares its Key against.
EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  if (Protocol == nullptr || Event == nullptr || Registration == nullptr) return EFI_INVALID_PARAMETER;
  AsEvent(Event);
  mListeners.push_back({*Protocol, Event});
  *Registration = Event;
  return EFI_SUCCESS;
}

// Same as CreateEventEx, but an event created with a group GUID is also recorded as a listener for
// that GUID.
EFI_STATUS EFIAPI CreateEventExListening(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, CONST VOID *Context,
                                         CONST EFI_GUID *Group, EFI_EVENT *Out) {
  EFI_STATUS status = CreateEventEx(Type, Tpl, Notify, Context, Group, Out);
  if (status == EFI_SUCCESS && Group != nullptr) mListeners.push_back({*Group, *Out});
  return status;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT e) {
  Event *ev = AsEvent(e);
  // Listener entries go before the event is freed, so Notify and CloseListeners never reach a
  // deleted event through them.
  std::erase_if(mListeners, [e](const Listener &l) { return l.Event == e; });
  mEvents.erase(ev);
  delete ev;
  return EFI_SUCCESS;
}

// The notify function runs at once, on the caller's stack, with no TPL queueing. Signaled stays
// set so a later CheckEvent still sees it.
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT e) {
  Event *ev = AsEvent(e);
  ev->Signaled = true;
  if (ev->Notify != nullptr) ev->Notify(ev, ev->Context);
  return EFI_SUCCESS;
}

// Time is relative, in clock units. For example, at clock 500, SetTimer(periodic, 200) gives
// Deadline 700 and Period 200. TimerCancel only disarms, so the deadline it computes is never
// used.
EFI_STATUS EFIAPI SetTimer(EFI_EVENT e, EFI_TIMER_DELAY Type, UINT64 Time) {
  Event *ev = AsEvent(e);
  if ((ev->Type & EVT_TIMER) == 0) return EFI_INVALID_PARAMETER;
  ev->Armed = Type != TimerCancel;
  ev->Deadline = mClock + Time;
  // A periodic timer of 0 becomes 1, because Period 0 would make Tick treat it as a one-shot
  // timer.
  ev->Period = Type == TimerPeriodic ? (Time == 0 ? 1 : Time) : 0;
  return EFI_SUCCESS;
}

// Advances the clock and fires every armed timer whose deadline has passed, with at most one
// firing per timer per call.
void Tick(UINT64 Amount) {
  mClock += Amount;
  if (mEvents.empty()) return;  // the common case of a poll loop: nothing to signal
  // Iterates over a snapshot, since a notify function may create or close events while the loop
  // runs.
  for (Event *ev : std::vector<Event *>(mEvents.begin(), mEvents.end())) {
    // The membership test skips events that an earlier notify in this same pass closed.
    if (mEvents.count(ev) == 0 || !ev->Armed || mClock < ev->Deadline) continue;
    // A periodic timer reschedules from the current clock, not from its old deadline. With
    // deadline 700 and period 200, a jump to clock 1500 fires once and sets the next deadline to
    // 1700.
    if (ev->Period != 0) {
      ev->Deadline = mClock + ev->Period;
    } else {
      ev->Armed = false;
    }
    SignalEvent(ev);
  }
}

// Each poll advances the clock, so a loop that only polls still lets timers fire.
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT e) {
  Event *ev = AsEvent(e);
  Tick(10000);  // 1 ms a poll
  if (!ev->Signaled) return EFI_NOT_READY;
  ev->Signaled = false;
  return EFI_SUCCESS;
}

// Each round polls the events in order and returns the lowest index found signaled. Every poll is
// 1 ms, so one event gets up to 100 s of simulated time before the harness gives up. Several
// events give proportionally more.
EFI_STATUS EFIAPI WaitForEvent(UINTN Count, EFI_EVENT *Events, UINTN *Index) {
  if (Count == 0 || Events == nullptr || Index == nullptr) return EFI_INVALID_PARAMETER;
  for (int round = 0; round < 100000; ++round) {
    for (UINTN i = 0; i < Count; ++i) {
      if (CheckEvent(Events[i]) == EFI_SUCCESS) {
        *Index = i;
        return EFI_SUCCESS;
      }
    }
  }
  Die("WaitForEvent", "nothing will ever signal these events");
}

// Microseconds become 100 ns clock units: Stall(50) advances the clock by 500 and can fire timers.
EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  Tick(UINT64{Microseconds} * 10);
  return EFI_SUCCESS;
}

// Every caller is told the previous TPL was TPL_APPLICATION, and restoring does nothing, because
// no notify is ever deferred.
EFI_TPL EFIAPI RaiseTpl(EFI_TPL) { return TPL_APPLICATION; }
VOID EFIAPI RestoreTpl(EFI_TPL) {}

// ---- protocols ---------------------------------------------------------------

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Guid, VOID *, VOID **Interface) {
  // Returns the first registry entry with the GUID; the registration key is ignored.
  if (Guid == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  for (auto &[g, p] : mProtocols) {
    if (SameGuid(g, *Guid)) {
      *Interface = p;
      return EFI_SUCCESS;
    }
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

// Interfaces installed by the code under test join the registry (one handle
// for all of them: no harness tells handles apart).
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Guid, EFI_INTERFACE_TYPE Type,
                                           VOID *Interface) {
  // All interfaces installed this way share the address of this byte as their handle. They are not
  // in the handle database, so HandleProtocol and OpenProtocol's database path do not find them;
  // LocateProtocol and LocateHandle do.
  static uint8_t handle;
  if (Handle == nullptr || Guid == nullptr || Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  if (*Handle == nullptr) *Handle = &handle;
  mProtocols.emplace_back(*Guid, Interface);
  return EFI_SUCCESS;
}

// Removes the first entry matching both GUID and interface. The handle only has to be non-null.
// Later entries shift down by one, so registry handles handed out earlier now name different
// entries.
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Guid, VOID *Interface) {
  if (Handle == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  for (auto it = mProtocols.begin(); it != mProtocols.end(); ++it) {
    if (SameGuid(it->first, *Guid) && it->second == Interface) {
      mProtocols.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// ---- the handle database ----

DbHandle *AsDbHandle(EFI_HANDLE Handle) {
  // A linear search by pointer. Registry handles and any other value give null.
  for (auto &h : mDbHandles) {
    if (h.get() == Handle) return h.get();
  }
  return nullptr;
}

void *DbInterface(const DbHandle *Handle, const EFI_GUID &Guid) {
  for (auto &[g, p] : Handle->Protocols) {
    if (SameGuid(g, Guid)) return p;
  }
  return nullptr;
}

bool DbCarries(const DbHandle *Handle, const EFI_GUID &Guid) {
  for (auto &[g, p] : Handle->Protocols) {
    if (SameGuid(g, Guid)) return true;
  }
  return false;
}

// AllHandles takes every database handle; any other type needs a GUID the handle carries. Results
// keep creation order.
std::vector<EFI_HANDLE> DbHandlesWith(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Guid) {
  std::vector<EFI_HANDLE> found;
  for (auto &h : mDbHandles) {
    if (Type == AllHandles || (Guid != nullptr && DbCarries(h.get(), *Guid))) found.push_back(h.get());
  }
  return found;
}

// Bytes of a path's first instance, without its end node (the walk stops
// at a node shorter than its header, as no path goes on past one, and
// after 4096 nodes).
size_t FirstInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // A node is a type byte, a subtype byte, and a little-endian 16-bit length that counts the
  // 4-byte header. For example, nodes of length 12 and 6 followed by an end node give 18.
  auto *p = reinterpret_cast<const uint8_t *>(Path);
  size_t size = 0;
  for (int nodes = 0; nodes < 4096; ++nodes) {
    const uint8_t *node = p + size;
    // Both the end-of-instance and end-of-path nodes carry this type, so only the first instance
    // is measured.
    if (node[0] == END_DEVICE_PATH_TYPE) return size;
    const size_t length = node[2] | node[3] << 8;
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return size;
    size += length;
  }
  return size;
}

// The interface is cleared first so it is never left stale. An unknown handle gives
// EFI_UNSUPPORTED even before the other arguments are checked.
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface) {
  if (Interface != nullptr) *Interface = nullptr;
  DbHandle *h = AsDbHandle(Handle);
  if (h == nullptr) return EFI_UNSUPPORTED;
  if (Guid == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  if (!DbCarries(h, *Guid)) return EFI_UNSUPPORTED;
  *Interface = DbInterface(h, *Guid);
  return EFI_SUCCESS;
}

// Picks the database handle that carries the GUID and whose device path's first instance is the
// longest byte prefix of the source's first instance. *Path then moves past the matched bytes.
EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_HANDLE *Device) {
  if (Guid == nullptr || Path == nullptr || *Path == nullptr || Device == nullptr) return EFI_INVALID_PARAMETER;
  static const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  const size_t sourceSize = FirstInstanceSize(*Path);
  DbHandle *best = nullptr;
  size_t bestSize = 0;
  for (auto &h : mDbHandles) {
    // Only handles that carry a device path take part; the requested GUID must also be on the same
    // handle.
    auto *path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(DbInterface(h.get(), kDevicePathGuid));
    if (path == nullptr || !DbCarries(h.get(), *Guid)) continue;
    const size_t size = FirstInstanceSize(path);
    // If the source is A(12) B(6), a handle with path A matches 12 bytes and a handle with A B
    // matches 18. A handle whose path is only an end node matches with 0 bytes.
    if (size > sourceSize || std::memcmp(path, *Path, size) != 0) continue;
    // On equal lengths the handle created first is kept, because the comparison is strict.
    if (best == nullptr || size > bestSize) {
      best = h.get();
      bestSize = size;
    }
  }
  // On failure neither *Device nor *Path is touched. On success *Path points into the caller's own
  // buffer, for example at its end node after a full match.
  if (best == nullptr) return EFI_NOT_FOUND;
  *Device = best;
  *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*Path) + bestSize);
  return EFI_SUCCESS;
}

// Handles of the database answer for their own interfaces. Handles of
// LocateHandle's registry part: registry entry N is handle N + 1;
// OpenProtocol on such a handle gives the entry's interface when the GUID
// matches.
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, EFI_GUID *Guid, VOID **Interface, EFI_HANDLE, EFI_HANDLE,
                               UINT32 Attributes) {
  if (DbHandle *h = AsDbHandle(Handle)) {
    if (Interface != nullptr) *Interface = nullptr;
    // EFI_OPEN_PROTOCOL_TEST_PROTOCOL is the only mode that may pass a null Interface.
    if (Guid == nullptr || (Interface == nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) {
      return EFI_INVALID_PARAMETER;
    }
    if (!DbCarries(h, *Guid)) return EFI_UNSUPPORTED;
    if (Interface != nullptr) *Interface = DbInterface(h, *Guid);
    return EFI_SUCCESS;
  }
  if (Interface != nullptr) *Interface = nullptr;
  // A registry handle is its pointer value read as a number. Every bad argument on this path gives
  // EFI_UNSUPPORTED, not EFI_INVALID_PARAMETER.
  const uintptr_t index = reinterpret_cast<uintptr_t>(Handle);
  if (Guid == nullptr || Interface == nullptr || index == 0 || index > mProtocols.size() ||
      !SameGuid(mProtocols[index - 1].first, *Guid)) {
    return EFI_UNSUPPORTED;
  }
  *Interface = mProtocols[index - 1].second;
  return EFI_SUCCESS;
}

// OpenProtocol keeps no record of opens, so there is nothing to release.
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE, EFI_GUID *, EFI_HANDLE, EFI_HANDLE) { return EFI_SUCCESS; }

// Lists database handles only; registry entries never appear here.
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *, UINTN *Count,
                                     EFI_HANDLE **Buffer) {
  if (Count == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Count = 0;
  *Buffer = nullptr;
  if (Type == ByProtocol && Guid == nullptr) return EFI_INVALID_PARAMETER;
  // ByRegisterNotify and any other type find nothing.
  if (Type != ByProtocol && Type != AllHandles) return EFI_NOT_FOUND;
  const std::vector<EFI_HANDLE> found = DbHandlesWith(Type, Guid);
  if (found.empty()) return EFI_NOT_FOUND;
  // The caller frees the list with FreePool, which hands it to std::free.
  auto *list = static_cast<EFI_HANDLE *>(std::malloc(found.size() * sizeof(EFI_HANDLE)));
  if (list == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(list, found.data(), found.size() * sizeof(EFI_HANDLE));
  *Count = found.size();
  *Buffer = list;
  return EFI_SUCCESS;
}

// Follows the size-query protocol: a call with *Size 0 gets EFI_BUFFER_TOO_SMALL and the size
// needed, and the second call fills the buffer. Only ByProtocol searches.
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid, VOID *, UINTN *Size, EFI_HANDLE *Buffer) {
  if (Type != ByProtocol || Guid == nullptr || Size == nullptr) return Type == ByProtocol ? EFI_INVALID_PARAMETER
                                                                                          : EFI_NOT_FOUND;
  std::vector<EFI_HANDLE> found;
  // Registry entries come first, as handles i + 1, and database handles follow. Two registry
  // matches and one database match need 24 bytes with 8-byte handles.
  for (size_t i = 0; i < mProtocols.size(); ++i) {
    if (SameGuid(mProtocols[i].first, *Guid)) found.push_back(reinterpret_cast<EFI_HANDLE>(i + 1));
  }
  for (EFI_HANDLE h : DbHandlesWith(ByProtocol, Guid)) found.push_back(h);
  if (found.empty()) return EFI_NOT_FOUND;
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (*Size < needed) {
    *Size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Buffer, found.data(), needed);
  *Size = needed;
  return EFI_SUCCESS;
}

// The common reflected CRC-32, computed bit by bit. An empty buffer is refused rather than given a
// checksum.
EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN Size, UINT32 *Crc) {
  if (Data == nullptr || Crc == nullptr || Size == 0) return EFI_INVALID_PARAMETER;
  UINT32 c = 0xFFFFFFFFu;
  auto *p = static_cast<const uint8_t *>(Data);
  for (UINTN i = 0; i < Size; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only on a set bit.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  *Crc = ~c;
  return EFI_SUCCESS;
}

// memmove keeps overlapping copies correct.
VOID EFIAPI CopyMemService(VOID *Destination, VOID *Source, UINTN Length) { std::memmove(Destination, Source, Length); }
VOID EFIAPI SetMemService(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

// ---- variables ---------------------------------------------------------------

std::u16string Name16(const CHAR16 *Name) {
  // Copies CHAR16 units up to the terminator, so the store keys on the name without its
  // terminator.
  std::u16string s;
  for (; *Name != 0; ++Name) s.push_back(static_cast<char16_t>(*Name));
  return s;
}

// Size-query protocol: too small a *Size gets the needed size and EFI_BUFFER_TOO_SMALL. Attributes
// are written only on success, and only when asked for.
EFI_STATUS EFIAPI GetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID *Data) {
  if (Name == nullptr || Guid == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  auto it = mVariables.find({Name16(Name), *Guid});
  if (it == mVariables.end()) return EFI_NOT_FOUND;
  if (*Size < it->second.Data.size()) {
    *Size = it->second.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Data, it->second.Data.data(), it->second.Data.size());
  *Size = it->second.Data.size();
  if (Attributes != nullptr) *Attributes = it->second.Attributes;
  return EFI_SUCCESS;
}

// The whole value is replaced; there is no append mode. An empty name is refused.
EFI_STATUS EFIAPI SetVariableService(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  if (Name == nullptr || Guid == nullptr || Name[0] == 0) return EFI_INVALID_PARAMETER;
  if (Size != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  VariableKey key{Name16(Name), *Guid};
  // Size 0 or Attributes 0 deletes. Deleting a variable that does not exist reports EFI_NOT_FOUND.
  if (Size == 0 || Attributes == 0) {
    return mVariables.erase(key) ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  auto *p = static_cast<const uint8_t *>(Data);
  mVariables[key] = {Attributes, std::vector<uint8_t>(p, p + Size)};
  return EFI_SUCCESS;
}

// Enumeration always reports an empty store, even when variables were set.
EFI_STATUS EFIAPI GetNextVariableName(UINTN *, CHAR16 *, EFI_GUID *) { return EFI_NOT_FOUND; }

// A fixed time at midnight; every field not set below stays zero.
EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *) {
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  std::memset(Time, 0, sizeof *Time);
  Time->Year = 2026;
  Time->Month = 1;
  Time->Day = 1;
  return EFI_SUCCESS;
}

// A reset asked for by the code under test is reported as a crash.
VOID EFIAPI ResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID *) { Die("ResetSystem", "a reset from fuzzed input"); }

// ---- PCDs --------------------------------------------------------------------

struct PcdValue {
  // The name with its token-space prefix, as SetPcd builds it. PcdGetInfo hands out a pointer into
  // this string.
  std::string FullName;
  // The largest size PcdSetPtr accepts. SetPcd never lets it drop below the size of the stored
  // value.
  size_t MaxSize = 0;
  std::vector<uint8_t> Data;
};

// Token N is mPcds[N - 1]; token 0 is no PCD.
std::vector<PcdValue> mPcds;

// A bad token aborts instead of returning a default value.
PcdValue *Pcd(UINTN Token) {
  if (Token == 0 || Token > mPcds.size()) Die("PCD", "a token the database does not have");
  return &mPcds[Token - 1];
}

// Copies at most the first 8 stored bytes into a zeroed UINT64. On a little-endian host, the bytes
// 34 12 read back as 0x1234.
UINT64 PcdNumber(UINTN Token) {
  PcdValue *p = Pcd(Token);
  UINT64 v = 0;
  std::memcpy(&v, p->Data.data(), p->Data.size() < sizeof v ? p->Data.size() : sizeof v);
  return v;
}

// Stores the first Size bytes of Value, which on a little-endian host are its low-order bytes.
// This path does not check MaxSize.
EFI_STATUS PcdSetNumber(UINTN Token, UINT64 Value, size_t Size) {
  PcdValue *p = Pcd(Token);
  p->Data.assign(reinterpret_cast<uint8_t *>(&Value), reinterpret_cast<uint8_t *>(&Value) + Size);
  return EFI_SUCCESS;
}

UINT8 EFIAPI PcdGet8(UINTN T) { return static_cast<UINT8>(PcdNumber(T)); }
UINT16 EFIAPI PcdGet16(UINTN T) { return static_cast<UINT16>(PcdNumber(T)); }
UINT32 EFIAPI PcdGet32(UINTN T) { return static_cast<UINT32>(PcdNumber(T)); }
UINT64 EFIAPI PcdGet64(UINTN T) { return PcdNumber(T); }
BOOLEAN EFIAPI PcdGetBool(UINTN T) { return PcdNumber(T) != 0; }
// An empty PCD gives a static zeroed buffer, so callers never get null. Otherwise the pointer goes
// into the value's storage and lasts only until the value is next assigned.
VOID *EFIAPI PcdGetPtr(UINTN T) {
  static uint8_t empty[8];
  PcdValue *p = Pcd(T);
  return p->Data.empty() ? empty : p->Data.data();
}
UINTN EFIAPI PcdGetSize(UINTN T) { return Pcd(T)->Data.size(); }
EFI_STATUS EFIAPI PcdSet8(UINTN T, UINT8 V) { return PcdSetNumber(T, V, 1); }
EFI_STATUS EFIAPI PcdSet16(UINTN T, UINT16 V) { return PcdSetNumber(T, V, 2); }
EFI_STATUS EFIAPI PcdSet32(UINTN T, UINT32 V) { return PcdSetNumber(T, V, 4); }
EFI_STATUS EFIAPI PcdSet64(UINTN T, UINT64 V) { return PcdSetNumber(T, V, 8); }
EFI_STATUS EFIAPI PcdSetBool(UINTN T, BOOLEAN V) { return PcdSetNumber(T, V, 1); }
// Too large a size reports MaxSize back through *Size and leaves the value unchanged.
EFI_STATUS EFIAPI PcdSetPtr(UINTN T, UINTN *Size, VOID *Buffer) {
  PcdValue *p = Pcd(T);
  if (Size == nullptr || (*Size != 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  if (*Size > p->MaxSize) {
    *Size = p->MaxSize;
    return EFI_INVALID_PARAMETER;
  }
  auto *b = static_cast<uint8_t *>(Buffer);
  p->Data.assign(b, b + *Size);
  return EFI_SUCCESS;
}

// Walks the tokens 1..N in the default token space only. With three PCDs the sequence is 0→1, 1→2,
// 2→3, and then 3 gives 0 with EFI_NOT_FOUND. Any non-null GUID finds nothing.
EFI_STATUS EFIAPI PcdGetNextToken(CONST EFI_GUID *Guid, UINTN *Token) {
  if (Token == nullptr) return EFI_INVALID_PARAMETER;
  if (Guid != nullptr || *Token >= mPcds.size()) {
    *Token = 0;
    return EFI_NOT_FOUND;
  }
  ++*Token;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PcdGetInfo(CONST EFI_GUID *Guid, UINTN Token, EFI_PCD_INFO *Info) {
  if (Info == nullptr) return EFI_INVALID_PARAMETER;
  if (Guid != nullptr || Token == 0 || Token > mPcds.size()) return EFI_NOT_FOUND;
  PcdValue *p = Pcd(Token);
  // Every PCD is reported as a pointer-type PCD with its current size.
  Info->PcdType = EFI_PCD_TYPE_PTR;
  Info->PcdSize = p->Data.size();
  Info->PcdName = const_cast<CHAR8 *>(p->FullName.c_str());
  return EFI_SUCCESS;
}

UINTN EFIAPI PcdGetSku() { return 0; }

// PcdLib defines the GUID variables; not every harness links it.
const EFI_GUID kPcdProtocolGuid = PCD_PROTOCOL_GUID;
const EFI_GUID kPiPcdInfoProtocolGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;
PCD_PROTOCOL mPcdProtocol;
EFI_GET_PCD_INFO_PROTOCOL mPcdInfoProtocol;

// Entries keep their names and MaxSize across Reset and only lose their data. As a result, token
// numbers stay the same from one input to the next.
void InstallPcd() {
  std::memset(&mPcdProtocol, 0, sizeof mPcdProtocol);
  mPcdProtocol.Get8 = PcdGet8;
  mPcdProtocol.Get16 = PcdGet16;
  mPcdProtocol.Get32 = PcdGet32;
  mPcdProtocol.Get64 = PcdGet64;
  mPcdProtocol.GetPtr = PcdGetPtr;
  mPcdProtocol.GetBool = PcdGetBool;
  mPcdProtocol.GetSize = PcdGetSize;
  mPcdProtocol.Set8 = PcdSet8;
  mPcdProtocol.Set16 = PcdSet16;
  mPcdProtocol.Set32 = PcdSet32;
  mPcdProtocol.Set64 = PcdSet64;
  mPcdProtocol.SetPtr = PcdSetPtr;
  mPcdProtocol.SetBool = PcdSetBool;
  mPcdProtocol.GetNextToken = PcdGetNextToken;
  // The Ex forms and callbacks are not used by PcdLib's by-name reads; a
  // call through one of them crashes the harness.
  mPcdInfoProtocol.GetInfo = PcdGetInfo;
  mPcdInfoProtocol.GetSku = PcdGetSku;
  for (PcdValue &p : mPcds) {
    p.Data.clear();
  }
}

// ---- console -------------------------------------------------------------------

EFI_STATUS EFIAPI ConOutString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *Text) {
  // Walk the text the way a console does, so an unterminated string shows.
  volatile CHAR16 sink = 0;
  for (; *Text != 0; ++Text) sink = sink ^ *Text;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConOutTest(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConOutQuery(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN *Columns, UINTN *Rows) {
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_SUCCESS; }
// Records the attribute in the shared mode structure, where a caller can read it back.
EFI_STATUS EFIAPI ConOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  This->Mode->Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ConOutClear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConOutCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ConOutEnable(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

// Every service a harness does not model answers EFI_UNSUPPORTED and
// touches nothing (all of those return EFI_STATUS).
EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }

// Assumes a table is its header followed only by pointer-sized service slots, and points each slot
// still null at Unsupported. It must run after the modelled services are assigned, or it would
// fill their slots first.
template <typename Table>
void FillUnsupported(Table *T) {
  auto **slot = reinterpret_cast<void **>(reinterpret_cast<uint8_t *>(T) + sizeof(EFI_TABLE_HEADER));
  auto **end = reinterpret_cast<void **>(T + 1);
  for (; slot < end; ++slot) {
    if (*slot == nullptr) *slot = reinterpret_cast<void *>(&Unsupported);
  }
}

void Install() {
  std::memset(&mBootServices, 0, sizeof mBootServices);
  mBootServices.RaiseTPL = RaiseTpl;
  mBootServices.RestoreTPL = RestoreTpl;
  mBootServices.AllocatePages = AllocatePages;
  mBootServices.FreePages = FreePages;
  mBootServices.AllocatePool = AllocatePool;
  mBootServices.FreePool = FreePool;
  mBootServices.CreateEvent = CreateEvent;
  mBootServices.CreateEventEx = CreateEventEx;
  mBootServices.SetTimer = SetTimer;
  mBootServices.WaitForEvent = WaitForEvent;
  mBootServices.SignalEvent = SignalEvent;
  mBootServices.CloseEvent = CloseEvent;
  mBootServices.CheckEvent = CheckEvent;
  mBootServices.InstallProtocolInterface = InstallProtocolInterface;
  mBootServices.UninstallProtocolInterface = UninstallProtocolInterface;
  mBootServices.HandleProtocol = HandleProtocol;
  mBootServices.LocateHandle = LocateHandle;
  mBootServices.LocateHandleBuffer = LocateHandleBuffer;
  mBootServices.LocateProtocol = LocateProtocol;
  mBootServices.LocateDevicePath = LocateDevicePath;
  mBootServices.OpenProtocol = OpenProtocol;
  mBootServices.CloseProtocol = CloseProtocol;
  mBootServices.Stall = Stall;
  mBootServices.CalculateCrc32 = CalculateCrc32;
  mBootServices.CopyMem = CopyMemService;
  mBootServices.SetMem = SetMemService;

  FillUnsupported(&mBootServices);
  // This slot goes back to null after the fill.
  mBootServices.Reserved = nullptr;

  std::memset(&mRuntimeServices, 0, sizeof mRuntimeServices);
  mRuntimeServices.GetTime = GetTime;
  mRuntimeServices.GetVariable = GetVariable;
  mRuntimeServices.SetVariable = SetVariableService;
  mRuntimeServices.GetNextVariableName = GetNextVariableName;
  mRuntimeServices.ResetSystem = ResetSystem;
  // Every runtime service not assigned above now answers EFI_UNSUPPORTED.
  FillUnsupported(&mRuntimeServices);

  std::memset(&mConOut, 0, sizeof mConOut);
  std::memset(&mConOutMode, 0, sizeof mConOutMode);
  // A single text mode, the one QueryMode describes as 80 by 25.
  mConOutMode.MaxMode = 1;
  mConOut.Reset = ConOutReset;
  mConOut.OutputString = ConOutString;
  mConOut.TestString = ConOutTest;
  mConOut.QueryMode = ConOutQuery;
  mConOut.SetMode = ConOutSetMode;
  mConOut.SetAttribute = ConOutSetAttribute;
  mConOut.ClearScreen = ConOutClear;
  mConOut.SetCursorPosition = ConOutCursor;
  mConOut.EnableCursor = ConOutEnable;
  mConOut.Mode = &mConOutMode;

  std::memset(&mSystemTable, 0, sizeof mSystemTable);
  mSystemTable.ConOut = &mConOut;
  // Error output shares the console and its mode.
  mSystemTable.StdErr = &mConOut;
  mSystemTable.BootServices = &mBootServices;
  mSystemTable.RuntimeServices = &mRuntimeServices;

  gBS = &mBootServices;
  gRT = &mRuntimeServices;
  gST = &mSystemTable;
  // Any non-null value works as the image handle. The system table's address is none of the
  // database handles.
  gImageHandle = reinterpret_cast<EFI_HANDLE>(&mSystemTable);
}

}  // namespace

namespace kfuzz {

// Called at the start of each input, as the decompression harness does, so no state leaks between
// inputs. Install runs first because it rebuilds the tables, which also undoes TrackListeners.
void Reset() {
  Install();
  mClock = 0;
  mProtocols.clear();
  mDbHandles.clear();
  // Events still open from the last input are freed here, since the set owns them.
  for (Event *ev : mEvents) delete ev;
  mEvents.clear();
  mListeners.clear();
  mVariables.clear();
  InstallPcd();
  // The registry was just cleared, so these two are always registry handles 1 and 2.
  InstallProtocol(kPcdProtocolGuid, &mPcdProtocol);
  InstallProtocol(kPiPcdInfoProtocolGuid, &mPcdInfoProtocol);
  mMmioRead = nullptr;
  mMmioWrite = nullptr;
  mIoRead = nullptr;
  mIoWrite = nullptr;
  mDeadLoop = nullptr;
}

// The handler runs before the harness aborts on a dead loop. A handler that returns does not
// prevent the abort.
void OnDeadLoop(std::function<void()> Handler) { mDeadLoop = std::move(Handler); }

// Serves a PCI I/O config read from a byte image. Offset and Count are in units of Width. For
// example, Uint32 at offset 4 with Count 2 needs 12 bytes of space.
EFI_STATUS ConfigSpaceRead(const std::vector<uint8_t> &Space, UINT32 Width, UINT32 Offset, UINTN Count, VOID *Buffer) {
  const size_t unit = Width == EfiPciIoWidthUint8    ? 1
                      : Width == EfiPciIoWidthUint16 ? 2
                      : Width == EfiPciIoWidthUint32 ? 4
                                                     : 0;
  if (unit == 0 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // A Uint16 read at offset 3 fails here, since 3 & 1 is 1.
  if ((Offset & (unit - 1)) != 0) return EFI_UNSUPPORTED;  // the PCI I/O protocol refuses unaligned accesses
  // Any read that would run past the image is refused whole, not cut short.
  if (Offset + unit * Count > Space.size()) return EFI_UNSUPPORTED;
  std::memcpy(Buffer, Space.data() + Offset, unit * Count);
  return EFI_SUCCESS;
}

// Appends one HOB whose length is rounded up to 8 bytes. A GUID HOB header of 24 bytes with 5 data
// bytes becomes (24 + 5 + 7) & ~7 = 32. The result is a copy of the payload as stored, padding
// included.
std::vector<uint8_t> AddHob(std::vector<uint8_t> &List, UINT16 Type, const EFI_GUID *Guid,
                            const std::vector<uint8_t> &Data) {
  const size_t header = Guid != nullptr ? sizeof(EFI_HOB_GUID_TYPE) : sizeof(EFI_HOB_GENERIC_HEADER);
  // 0xFFF8 is the largest multiple of 8 that fits the 16-bit length field.
  const size_t length = (header + Data.size() + 7) & ~size_t{7};
  if (length > 0xFFF8) Die("AddHob", "a HOB longer than its length field");
  const size_t at = List.size();
  List.resize(at + length);
  auto *generic = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(&List[at]);
  generic->HobType = Type;
  generic->HobLength = static_cast<UINT16>(length);
  if (Guid != nullptr) reinterpret_cast<EFI_HOB_GUID_TYPE *>(generic)->Name = *Guid;
  if (!Data.empty()) std::memcpy(&List[at + header], Data.data(), Data.size());
  // A copy, not a view, so later appends to List cannot invalidate it.
  return std::vector<uint8_t>(List.begin() + static_cast<std::ptrdiff_t>(at + header), List.end());
}

// Places the list, plus an end-of-list HOB, at the end of one fixed buffer and fills the space in
// front with unused HOBs. The end HOB therefore sits at the end of the space, and a walk past it
// leaves the allocation.
void SetHobList(const std::vector<uint8_t> &List, size_t SpaceSize) {
  static uint8_t *space;
  static size_t spaceSize;
  // The buffer is allocated on the first call and kept. Every later call, for any input, must pass
  // the same size.
  if (space == nullptr) {
    space = static_cast<uint8_t *>(std::aligned_alloc(8, (SpaceSize + 7) & ~size_t{7}));
    spaceSize = SpaceSize;
  }
  if (SpaceSize != spaceSize) Die("SetHobList", "the HOB space changed its size");
  std::vector<uint8_t> hobs = List;
  AddHob(hobs, EFI_HOB_TYPE_END_OF_HOB_LIST, nullptr, {});
  if (hobs.size() > spaceSize) Die("SetHobList", "more HOBs than the space holds");
  std::vector<uint8_t> padded;
  // For example, with a space of 64 bytes and 40 bytes of HOBs, one unused HOB of 24 bytes fills
  // the gap. Longer gaps are split into chunks of at most 0xFFF8 bytes.
  for (size_t pad = spaceSize - hobs.size(); pad > 0;) {
    const size_t length = pad > 0xFFF8 ? 0xFFF8 : pad;
    AddHob(padded, EFI_HOB_TYPE_UNUSED, nullptr, std::vector<uint8_t>(length - sizeof(EFI_HOB_GENERIC_HEADER)));
    pad -= length;
  }
  std::memcpy(space, padded.data(), padded.size());
  // The list follows the padding directly. A walk from the start of the space crosses the unused
  // HOBs before reaching it.
  std::memcpy(space + padded.size(), hobs.data(), hobs.size());
  static const EFI_GUID kHobListGuid = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
  mHobTable.VendorGuid = kHobListGuid;
  mHobTable.VendorTable = space;
  mSystemTable.NumberOfTableEntries = 1;
  mSystemTable.ConfigurationTable = &mHobTable;
}

// Switches on listener tracking until the next Reset, which rebuilds the boot services table.
// Before this call RegisterProtocolNotify answers EFI_UNSUPPORTED.
void TrackListeners() {
  mBootServices.RegisterProtocolNotify = RegisterProtocolNotify;
  mBootServices.CreateEventEx = CreateEventExListening;
}

// Signals every event listening for the GUID. The matches are collected first, because a notify
// function may close events or register new listeners.
void Notify(const EFI_GUID &Guid) {
  std::vector<EFI_EVENT> events;
  for (const Listener &l : mListeners) {
    if (SameGuid(l.Guid, Guid)) events.push_back(l.Event);
  }
  for (EFI_EVENT e : events) {
    // An event that an earlier notify in this call has closed no longer has listener entries and
    // is skipped, instead of aborting in AsEvent.
    if (std::any_of(mListeners.begin(), mListeners.end(), [e](const Listener &l) { return l.Event == e; })) {
      SignalEvent(e);
    }
  }
}

// True if any open event listens for the GUID, through either RegisterProtocolNotify or
// CreateEventEx with a group.
bool Listening(const EFI_GUID &Guid) {
  return std::any_of(mListeners.begin(), mListeners.end(), [&](const Listener &l) { return SameGuid(l.Guid, Guid); });
}

// Key is the registration that RegisterProtocolNotify returned, which is the event itself.
bool Registered(const void *Key, const EFI_GUID &Guid) {
  return std::any_of(mListeners.begin(), mListeners.end(),
                     [&](const Listener &l) { return l.Event == Key && SameGuid(l.Guid, Guid); });
}

// Each CloseEvent removes every entry of its event, so the loop ends. Events that never listened
// are left open.
void CloseListeners() {
  while (!mListeners.empty()) CloseEvent(mListeners.back().Event);
}

// Appends to the registry without a handle. LocateProtocol keeps returning the first entry with
// the same GUID.
void InstallProtocol(const EFI_GUID &Guid, void *Interface) { mProtocols.emplace_back(Guid, Interface); }

// Creates the handle on first use of Id, and creation order decides list order and
// LocateDevicePath ties. Installing the same GUID twice on one handle aborts.
EFI_HANDLE InstallOnHandle(size_t Id, const EFI_GUID &Guid, void *Interface) {
  DbHandle *h = static_cast<DbHandle *>(HandleOf(Id));
  if (h == nullptr) {
    mDbHandles.push_back(std::make_unique<DbHandle>());
    h = mDbHandles.back().get();
    h->Id = Id;
  }
  if (DbCarries(h, Guid)) Die("InstallOnHandle", "the handle carries that protocol already");
  h->Protocols.emplace_back(Guid, Interface);
  return h;
}

// Finds a database handle by its caller-given Id; returns null if none was created.
EFI_HANDLE HandleOf(size_t Id) {
  for (auto &h : mDbHandles) {
    if (h->Id == Id) return h.get();
  }
  return nullptr;
}

// Passing empty handlers restores the defaults: reads of all ones and dropped writes.
void SetMmio(ReadHandler Read, WriteHandler Write) {
  mMmioRead = std::move(Read);
  mMmioWrite = std::move(Write);
}

void SetIo(ReadHandler Read, WriteHandler Write) {
  mIoRead = std::move(Read);
  mIoWrite = std::move(Write);
}

// Goes straight to the store without SetVariable's checks. Size 0 stores an empty variable instead
// of deleting one.
void SetVariable(const char16_t *Name, const EFI_GUID &Guid, const void *Data, size_t Size, UINT32 Attributes) {
  auto *p = static_cast<const uint8_t *>(Data);
  mVariables[{Name, Guid}] = {Attributes, std::vector<uint8_t>(p, p + Size)};
}

// Updates the entry with this name or appends a new one, whose token is then its position plus
// one. With Size 4, MaxSize 0 gives a MaxSize of 4, and MaxSize 16 gives 16.
void SetPcd(const char *Name, const void *Data, size_t Size, size_t MaxSize) {
  std::string full = std::string("gKroTokenSpaceGuid.") + Name;
  PcdValue *p = nullptr;
  for (PcdValue &v : mPcds) {
    if (v.FullName == full) p = &v;
  }
  if (p == nullptr) {
    mPcds.emplace_back();
    p = &mPcds.back();
    p->FullName = full;
  }
  auto *b = static_cast<const uint8_t *>(Data);
  p->Data.assign(b, b + Size);
  p->MaxSize = MaxSize > Size ? MaxSize : Size;
}

// Returns a copy of the current value, or an empty vector when the name is unknown or its value is
// empty.
std::vector<uint8_t> GetPcd(const char *Name) {
  std::string full = std::string("gKroTokenSpaceGuid.") + Name;
  for (PcdValue &v : mPcds) {
    if (v.FullName == full) return v.Data;
  }
  return {};
}

// The simulated clock in 100 ns units.
UINT64 Now() { return mClock; }

}  // namespace kfuzz

// ---- host bridge -------------------------------------------------------------------

extern "C" {

// Without a handler every port reads as all ones in the low 32 bits, whatever the width.
UINT32 KroHostIoRead(UINT16 Port, UINTN Width) {
  if (mIoRead) return static_cast<UINT32>(mIoRead(Port, static_cast<unsigned>(Width)));
  return 0xFFFFFFFFu;
}

VOID KroHostIoWrite(UINT16 Port, UINTN Width, UINT32 Value) {
  if (mIoWrite) mIoWrite(Port, static_cast<unsigned>(Width), Value);
}

// Without a handler every address reads as all ones.
UINT64 KroHostMmioRead(UINT64 Address, UINTN Width) {
  if (mMmioRead) return mMmioRead(Address, static_cast<unsigned>(Width));
  return ~UINT64{0};
}

VOID KroHostMmioWrite(UINT64 Address, UINTN Width, UINT64 Value) {
  if (mMmioWrite) mMmioWrite(Address, static_cast<unsigned>(Width), Value);
}

// Element i is at Address + i * Width. Its low-addressed Width bytes go to the buffer, which on a
// little-endian host are the low-order bytes. Width 2 with Count 3 reads at offsets 0, 2 and 4.
VOID KroHostMmioReadBuffer(UINT64 Address, UINTN Width, UINTN Count, VOID *Buffer) {
  for (UINTN i = 0; i < Count; ++i) {
    UINT64 v = KroHostMmioRead(Address + i * Width, Width);
    std::memcpy(static_cast<uint8_t *>(Buffer) + i * Width, &v, Width);
  }
}

// The reverse of the read loop: each element's Width bytes go into a zeroed UINT64 before the
// write.
VOID KroHostMmioWriteBuffer(UINT64 Address, UINTN Width, UINTN Count, CONST VOID *Buffer) {
  for (UINTN i = 0; i < Count; ++i) {
    UINT64 v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(Buffer) + i * Width, Width);
    KroHostMmioWrite(Address + i * Width, Width, v);
  }
}

VOID KroHostDebugWrite(UINTN, CONST CHAR8 *Text) {
  // Read the whole text as the simulator's log would.
  volatile size_t n = std::strlen(Text);
  (void)n;
}

// A failed assertion in the code under test ends the run as a crash, with its location.
VOID KroHostAssert(CONST CHAR8 *FileName, UINTN LineNumber, CONST CHAR8 *Description) {
  std::fprintf(stderr, "fuzz: ASSERT %s(%zu): %s\n", FileName, static_cast<size_t>(LineNumber), Description);
  std::abort();
}

VOID KroHostDeadLoop(VOID) {
  if (mDeadLoop) mDeadLoop();
  Die("CpuDeadLoop", "the firmware hung");
}

// Each read advances the clock by 100 units, so a loop that waits on the counter makes progress
// and can fire timers.
UINT64 KroHostReadTsc(VOID) {
  Tick(100);
  return mClock;
}

// No parser under test reads the processor's identification or MSRs.
VOID KroHostCpuid(UINT32, UINT32, UINT32 *Regs) { Regs[0] = Regs[1] = Regs[2] = Regs[3] = 0; }

// Neither MSR access has a model, so reaching either aborts the run.
UINT64 KroHostReadMsr(UINT32) { Die("RDMSR", "no MSRs on the fuzz platform"); }

VOID KroHostWriteMsr(UINT32, UINT64) { Die("WRMSR", "no MSRs on the fuzz platform"); }

}  // extern "C"
