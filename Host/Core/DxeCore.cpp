// The DXE core of one simulated boot. The service tables hold EFIAPI thunks
// (file-local) that forward to DxeCore::Current(); the state lives in
// DxeCore::Impl.
#include "Core/DxeCore.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include "Core/CoreMemory.h"
#include "Core/StatusCode.h"
#include "Core/VariableStore.h"
#include "Core/VirtualClock.h"

namespace krosim {

namespace {

// Points at the core whose services the EFIAPI thunks use. The constructor saves the previous
// value and installs the new core. The destructor puts the previous one back only while this core
// is still current, so cores nest like a stack.
DxeCore* gCurrentCore = nullptr;

// CreateEvent gives these groups to events of the two special types when no group GUID is passed.
// Signalling either group then reaches those events as well.
const EFI_GUID kExitBootServicesGroup = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
const EFI_GUID kVirtualAddressChangeGroup = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
// These GUIDs are compared against protocol entries: device path by LocateDevicePath, loaded image
// by image setup, driver binding by controller connection.
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID kLoadedImageDevicePathGuid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;

// Stored in every HandleObj. Handles are validated through liveHandles, not by reading this field.
constexpr uint64_t kHandleSignature = 0x4c444e4855524f4bull;  // "KORUHNDL"
constexpr uint64_t kEventSignature = 0x544e5645554f524bull;
// 10,000,000 ns is 10 ms. SetTimer uses it as the period when TimerPeriodic is given a time of 0.
constexpr uint64_t kTimerTickNs = 10'000'000;                 // periodic 0 = one tick
// 24 × 3600 × 10^9 ns is 86,400,000,000,000 ns of virtual time. WaitForEvent throws MachineHang
// once it has waited longer than this.
constexpr uint64_t kMaxWaitNs = 24ull * 3600 * 1'000'000'000;  // a day of waiting = hang

// Thrown by the Exit boot service, caught by the StartImage of that image.
struct ImageExitSignal {
  // StartImage compares this with its own handle and rethrows any signal meant for an outer
  // StartImage.
  EFI_HANDLE handle;
  EFI_STATUS status;
};

// Formats in upper-case hex with a 0x prefix, for example 255 gives "0xFF". Used in the
// ResetSystem log line.
std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// Device path node helpers (the layout is the UEFI one).
uint16_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL* n) {
  // The length is two little-endian bytes, for example {0x1C, 0x00} gives 28.
  return static_cast<uint16_t>(n->Length[0] | (n->Length[1] << 8));
}
// Checks only the type, so both end-of-instance and end-of-entire-path nodes stop a walk.
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* n) { return n->Type == END_DEVICE_PATH_TYPE; }
// Size of the first instance, without its end node.
size_t InstanceSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  // Sums node lengths up to the first end node, for example a 12-byte PciRoot node plus a 6-byte
  // Pci node gives 18. A node shorter than the 4-byte header stops the walk so that a zero length
  // cannot loop forever. The guard caps the walk at 4096 nodes.
  size_t size = 0;
  auto* p = reinterpret_cast<const uint8_t*>(path);
  for (int guard = 0; guard < 4096; guard++) {
    auto* n = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p + size);
    if (IsEndNode(n)) return size;
    uint16_t len = NodeLength(n);
    if (len < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return size;
    size += len;
  }
  return size;
}

}  // namespace

// One record per distinct (agent, controller, attributes) open. Repeating an identical open raises
// count. CloseProtocol drops every record for an agent/controller pair whatever its attributes or
// count.
struct OpenInfo {
  EFI_HANDLE agent;
  EFI_HANDLE controller;
  uint32_t attributes;
  uint32_t count;
};

// The GUID pointer comes from Intern, so ProtocolsPerHandle can hand it out and it stays valid
// after the entry is removed.
struct ProtocolEntry {
  EFI_GUID* guid;  // interned, stable
  void* iface;
  std::vector<OpenInfo> opens;
};

// The address of this object is the EFI_HANDLE given to images. Install refuses a second entry
// with the same GUID, so protocols holds each GUID at most once.
struct HandleObj {
  uint64_t signature = kHandleSignature;
  uint64_t id = 0;
  std::vector<ProtocolEntry> protocols;
};

// The address is the EFI_EVENT. signaled is the event's signal state, queued says whether it sits
// in a pending FIFO, and the timer fields are in virtual nanoseconds, with periodNs 0 meaning
// one-shot.
struct EventObj {
  uint64_t signature = kEventSignature;
  uint64_t id = 0;
  uint32_t type = 0;
  EFI_TPL tpl = 0;
  EFI_EVENT_NOTIFY fn = nullptr;
  void* ctx = nullptr;
  bool hasGroup = false;
  EFI_GUID group{};
  bool signaled = false;
  bool queued = false;
  bool timerActive = false;
  uint64_t triggerNs = 0;
  uint64_t periodNs = 0;
};

// Its address is the registration key returned by RegisterProtocolNotify. NotifyInstall appends to
// queue; LocateHandle(ByRegisterNotify) and LocateProtocol consume from the front.
struct Registration {
  EFI_GUID guid;
  EventObj* event;
  std::deque<std::pair<HandleObj*, void*>> queue;  // installs not yet reported
};

// One loaded image. record indexes the public ImageRecord list, and dl and path belong to the
// private temp copy. [base, end) is the mapped address range used to attribute callbacks. filePath
// owns the bytes that li.FilePath points to.
struct LoadedImageObj {
  std::string name;
  size_t record = 0;  // index into DxeCore::images_
  void* dl = nullptr;
  std::string path;
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  uintptr_t base = 0, end = 0;
  HandleObj* handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL li{};
  std::vector<uint8_t> filePath;  // device path bytes
  bool started = false;
  bool unloaded = false;
};

// All mutable state of one boot. The thunks reach it through DxeCore::Current()->I(), and the
// public DxeCore methods call it directly.
struct DxeCore::Impl {
  explicit Impl(DxeCore& c) : core(c) {}
  DxeCore& core;

  // handles
  std::vector<std::unique_ptr<HandleObj>> handles;  // creation order
  // Every pointer an image passes as a handle is checked against this set before it is cast. A
  // freed handle is erased here, so a stale pointer is rejected instead of dereferenced.
  std::unordered_set<const void*> liveHandles;
  // Keyed by the 16 raw GUID bytes. Each distinct GUID gets one heap copy whose address stays
  // fixed for the life of the core.
  std::map<std::string, std::unique_ptr<EFI_GUID>> guidDb;
  // One counter numbers both handles and events.
  uint64_t nextId = 1;
  // events
  std::vector<std::unique_ptr<EventObj>> events;  // creation order
  std::unordered_set<const void*> liveEvents;
  // Queued signal notifications per TPL. std::map keeps the TPLs sorted, so reverse iteration
  // visits the highest TPL first. Each deque is FIFO.
  std::map<EFI_TPL, std::deque<EventObj*>> pending;
  std::vector<std::unique_ptr<Registration>> registrations;
  // memory (Core/CoreMemory.cpp)
  CoreMemory memory{core.host_, core};
  // configuration tables
  std::vector<EFI_CONFIGURATION_TABLE> config;
  // status code routing (report-status-code handler protocol)
  std::unique_ptr<StatusCodeRouter> statusCodes;
  // images
  std::vector<std::unique_ptr<LoadedImageObj>> images;
  // Stack of images whose code is executing. The top gives CurrentImageName, and Exit requires the
  // exiting image to be on top.
  std::vector<LoadedImageObj*> running;
  // Created on the first LoadImage of the boot and deleted with its contents in Teardown.
  std::string tempDir;
  // Makes each copy's file name unique. Loading the same image twice then gives two separate
  // files, and so two separate dlopen loads with their own globals.
  uint64_t imageSeq = 0;
  // Low half of GetNextMonotonicCount. It counts up on every call, and only its low 32 bits are
  // used.
  uint64_t monotonic = 0;
  uint32_t highMonotonic = 0;
  uint64_t waitedNs = 0;

  // ------------------------------------------------------------------ misc
  EFI_GUID* Intern(const EFI_GUID& g) {
    // The map key is the raw bytes of the GUID, so equal GUIDs always return the same pointer.
    std::string key(reinterpret_cast<const char*>(&g), sizeof g);
    auto& slot = guidDb[key];
    if (!slot) slot = std::make_unique<EFI_GUID>(g);
    return slot.get();
  }
  // Returns null for null and for any pointer that is not a live handle of this core.
  HandleObj* AsHandle(const void* h) {
    if (h == nullptr || liveHandles.count(h) == 0) return nullptr;
    return static_cast<HandleObj*>(const_cast<void*>(h));
  }
  EventObj* AsEvent(const void* e) {
    if (e == nullptr || liveEvents.count(e) == 0) return nullptr;
    return static_cast<EventObj*>(const_cast<void*>(e));
  }
  // Linear scan. Since Install refuses duplicates, the first match is the only one.
  ProtocolEntry* FindEntry(HandleObj* h, const EFI_GUID& g) {
    for (auto& p : h->protocols)
      if (GuidEqual(*p.guid, g)) return &p;
    return nullptr;
  }
  // Finds the image whose mapped range holds the address. Images whose dl was cleared by
  // UnloadImage or Teardown are skipped. Images unloaded after a failed entry point keep dl, so
  // their code is still attributed.
  LoadedImageObj* ImageByAddress(const void* a) {
    auto addr = reinterpret_cast<uintptr_t>(a);
    for (auto& img : images)
      if (img->dl != nullptr && addr >= img->base && addr < img->end) return img.get();
    return nullptr;
  }
  // Skips unloaded images, so every service given an unloaded image's handle sees null.
  LoadedImageObj* ImageByHandle(const void* h) {
    for (auto& img : images)
      if (img->handle == h && !img->unloaded) return img.get();
    return nullptr;
  }

  // Pushes the image owning `code` on the running stack while in scope.
  struct RunningScope {
    Impl& impl;
    bool pushed = false;
    // Pushes only when the address lies in a loaded image. Host-side callbacks push nothing, and
    // the destructor then pops nothing.
    RunningScope(Impl& i, const void* code) : impl(i) {
      if (LoadedImageObj* img = i.ImageByAddress(code)) {
        i.running.push_back(img);
        pushed = true;
      }
    }
    RunningScope(Impl& i, LoadedImageObj* img) : impl(i) {
      i.running.push_back(img);
      pushed = true;
    }
    ~RunningScope() {
      if (pushed) impl.running.pop_back();
    }
  };

  void* PoolAlloc(size_t size) { return memory.CoreAllocatePool(size); }

  // ---------------------------------------------------------------- TPL
  EFI_TPL RaiseTpl(EFI_TPL newTpl) {
    // A raise below the current TPL or above TPL_HIGH_LEVEL is recorded through ReportMisuse, but
    // the new TPL is still applied.
    EFI_TPL old = core.tpl_;
    if (newTpl < old)
      core.ReportMisuse("RaiseTPL to " + std::to_string(newTpl) + " below the current TPL " +
                        std::to_string(old));
    if (newTpl > TPL_HIGH_LEVEL)
      core.ReportMisuse("RaiseTPL to " + std::to_string(newTpl) + " above TPL_HIGH_LEVEL");
    core.tpl_ = newTpl;
    return old;
  }

  // Due timers are fired first so their notifications join this dispatch. DispatchAbove then runs
  // every queued notify above oldTpl and leaves the TPL at oldTpl.
  void RestoreTpl(EFI_TPL oldTpl) {
    if (oldTpl > core.tpl_)
      core.ReportMisuse("RestoreTPL to " + std::to_string(oldTpl) + " above the current TPL " +
                        std::to_string(core.tpl_));
    FireDueTimers();
    DispatchAbove(oldTpl);
  }

  // Runs queued notifications whose TPL is above `level`, highest first,
  // FIFO within a TPL; leaves the TPL at `level`.
  void DispatchAbove(EFI_TPL level) {
    // The scan restarts from the highest TPL after each notify, because a notify may queue events
    // at any TPL. Example: level 4 with one event pending at 16 and one at 8 runs the 16 one with
    // tpl_ = 16, then the 8 one with tpl_ = 8, and ends with tpl_ = 4.
    for (;;) {
      EventObj* e = nullptr;
      EFI_TPL t = 0;
      for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (it->first <= level) break;
        if (!it->second.empty()) {
          e = it->second.front();
          it->second.pop_front();
          t = it->first;
          break;
        }
      }
      if (e == nullptr) break;
      // The notify runs at its own TPL, so RaiseTpl/RestoreTpl calls inside it, and the nested
      // dispatch they cause, only run higher notifications.
      core.tpl_ = t;
      e->queued = false;
      // A signal-type event is cleared before its notify runs, so a notify that signals its own
      // event queues it again. Wait events keep their state for PollEvent.
      if ((e->type & EVT_NOTIFY_SIGNAL) != 0) e->signaled = false;
      CallNotify(e);
    }
    core.tpl_ = level;
  }

  // fn and ctx are copied before the call because the notify may CloseEvent its own event, which
  // destroys the EventObj. The running scope credits the call to the image that holds fn.
  void CallNotify(EventObj* e) {
    if (e->fn == nullptr) return;
    EFI_EVENT_NOTIFY fn = e->fn;
    void* ctx = e->ctx;
    RunningScope scope(*this, reinterpret_cast<const void*>(fn));
    fn(e, ctx);
  }

  // An event is in a pending FIFO at most once. A second signal before dispatch adds nothing.
  void Queue(EventObj* e) {
    if (e->queued) return;
    pending[e->tpl].push_back(e);
    e->queued = true;
  }

  // Uses the event's own TPL, which CreateEvent fixed, so the event is looked for in the FIFO it
  // was queued on.
  void Unqueue(EventObj* e) {
    if (!e->queued) return;
    auto& q = pending[e->tpl];
    q.erase(std::remove(q.begin(), q.end(), e), q.end());
    e->queued = false;
  }

  // ------------------------------------------------------------- events
  EFI_STATUS CreateEvent(uint32_t type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const void* ctx,
                         const EFI_GUID* group, EFI_EVENT* out) {
    // Rejects unknown type bits and types that set both NOTIFY_WAIT and NOTIFY_SIGNAL.
    if (out == nullptr) return EFI_INVALID_PARAMETER;
    constexpr uint32_t kKnown = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL |
                                EVT_SIGNAL_EXIT_BOOT_SERVICES | EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
    if ((type & ~kKnown) != 0) return EFI_INVALID_PARAMETER;
    if ((type & EVT_NOTIFY_WAIT) != 0 && (type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
    // An event with a notify needs a function and a TPL strictly between TPL_APPLICATION and
    // TPL_HIGH_LEVEL, for example TPL_CALLBACK passes and TPL_APPLICATION does not.
    if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
      if (fn == nullptr) return EFI_INVALID_PARAMETER;
      if (tpl <= TPL_APPLICATION || tpl >= TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
    }
    // Special only when the type is exactly one of the two signal types. Such an event may not
    // also be given an explicit group.
    bool special = type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
    if (group != nullptr && special) return EFI_INVALID_PARAMETER;
    auto e = std::make_unique<EventObj>();
    e->id = nextId++;
    e->type = type;
    e->tpl = tpl;
    e->fn = fn;
    e->ctx = const_cast<void*>(ctx);
    // An explicit group wins. Otherwise the two special types join the matching built-in group,
    // and any other event stays ungrouped.
    if (group != nullptr) {
      e->hasGroup = true;
      e->group = *group;
    } else if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
      e->hasGroup = true;
      e->group = kExitBootServicesGroup;
    } else if (type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
      e->hasGroup = true;
      e->group = kVirtualAddressChangeGroup;
    }
    *out = e.get();
    // The event becomes live before the function returns, so it can be used at once.
    liveEvents.insert(e.get());
    events.push_back(std::move(e));
    return EFI_SUCCESS;
  }

  // Every event type records the signal, but only signal-type events queue a notify. Wait events
  // only run theirs when polled.
  void SignalOne(EventObj* e) {
    e->signaled = true;
    if ((e->type & EVT_NOTIFY_SIGNAL) != 0) Queue(e);
  }

  // Signals every live event of the group, including those without a notify function. Dispatch is
  // left to the caller, so callers can signal several groups before any notify runs.
  void SignalGroupNoDispatch(const EFI_GUID& g) {
    std::vector<EventObj*> members;
    for (auto& e : events)
      if (e->hasGroup && GuidEqual(e->group, g)) members.push_back(e.get());
    for (EventObj* e : members) SignalOne(e);
  }

  // A grouped event signals its whole group each time, even when already signalled. An ungrouped,
  // already-signalled event is left as it is. Notifies above the current TPL run before return, so
  // at TPL_APPLICATION they run at once; at a raised TPL they wait for RestoreTpl.
  EFI_STATUS SignalEvent(EFI_EVENT ev) {
    EventObj* e = AsEvent(ev);
    if (e == nullptr) return EFI_INVALID_PARAMETER;
    if (e->hasGroup) {
      SignalGroupNoDispatch(e->group);
    } else if (!e->signaled) {
      SignalOne(e);
    }
    DispatchAbove(core.tpl_);
    return EFI_SUCCESS;
  }

  // Drops the event from its pending FIFO and removes every registration bound to it, so later
  // installs cannot signal it. Erasing it from events frees it, so the handle is invalid
  // afterwards.
  EFI_STATUS CloseEvent(EFI_EVENT ev) {
    EventObj* e = AsEvent(ev);
    if (e == nullptr) return EFI_INVALID_PARAMETER;
    Unqueue(e);
    registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                       [&](const auto& r) { return r->event == e; }),
                        registrations.end());
    liveEvents.erase(e);
    events.erase(std::remove_if(events.begin(), events.end(),
                                [&](const auto& p) { return p.get() == e; }),
                 events.end());
    return EFI_SUCCESS;
  }

  // Signal state of a wait event after running its notification once.
  EFI_STATUS PollEvent(EventObj* e) {
    if ((e->type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
    if (!e->signaled && (e->type & EVT_NOTIFY_WAIT) != 0) {
      Queue(e);
      DispatchAbove(core.tpl_);
    }
    if (e->signaled) {
      e->signaled = false;
      return EFI_SUCCESS;
    }
    return EFI_NOT_READY;
  }

  EFI_STATUS CheckEvent(EFI_EVENT ev) {
    EventObj* e = AsEvent(ev);
    if (e == nullptr) return EFI_INVALID_PARAMETER;
    // On NOT_READY, virtual time moves on by one poll quantum so due timers can signal the event,
    // and then it is polled again.
    EFI_STATUS s = PollEvent(e);
    if (s != EFI_NOT_READY) return s;
    // Polling takes time: let timers run.
    AdvanceClock(core.pollQuantumNs_);
    // A notify run by the clock step may have closed this event, so the handle is checked again
    // before PollEvent.
    if (AsEvent(ev) == nullptr) return EFI_INVALID_PARAMETER;  // closed by a notification
    return PollEvent(e);
  }

  // Allowed only at TPL_APPLICATION. Each pass polls the list in order and returns the first event
  // that is ready or invalid, with *index set to its position.
  EFI_STATUS WaitForEvent(UINTN count, EFI_EVENT* list, UINTN* index) {
    if (count == 0 || list == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
    if (core.tpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
    uint64_t start = core.Clock().NowNs();
    for (;;) {
      for (UINTN i = 0; i < count; i++) {
        EventObj* e = AsEvent(list[i]);
        if (e == nullptr) {
          *index = i;
          return EFI_INVALID_PARAMETER;
        }
        EFI_STATUS s = PollEvent(e);
        if (s != EFI_NOT_READY) {
          *index = i;
          return s;
        }
      }
      uint64_t now = core.Clock().NowNs();
      if (now - start > kMaxWaitNs) {
        throw MachineHang{"WaitForEvent: nothing signalled the awaited events for a day of virtual time",
                          core.CurrentImageName()};
      }
      uint64_t next = NextTimerNs();
      // Jumps straight to the next timer when it is at most 1000 poll quanta away. A timer already
      // due is fired. Otherwise time moves one quantum. Example with quantum Q: a timer 500 Q away
      // takes one jump, while one 2000 Q away is approached Q at a time.
      if (next != UINT64_MAX && next > now && next - now <= core.pollQuantumNs_ * 1000) {
        AdvanceClock(next - now);
      } else if (next != UINT64_MAX && next <= now) {
        FireDueTimers();
        DispatchAbove(core.tpl_);
      } else {
        AdvanceClock(core.pollQuantumNs_);
      }
    }
  }

  // -------------------------------------------------------------- timers
  EFI_STATUS SetTimer(EFI_EVENT ev, EFI_TIMER_DELAY type, uint64_t time100ns) {
    EventObj* e = AsEvent(ev);
    if (e == nullptr || (e->type & EVT_TIMER) == 0) return EFI_INVALID_PARAMETER;
    uint64_t now = core.Clock().NowNs();
    switch (type) {
      case TimerCancel:
        e->timerActive = false;
        return EFI_SUCCESS;
      case TimerRelative:
        e->timerActive = true;
        e->periodNs = 0;
        e->triggerNs = now + time100ns * 100;
        return EFI_SUCCESS;
      case TimerPeriodic:
        e->timerActive = true;
        e->periodNs = time100ns == 0 ? kTimerTickNs : time100ns * 100;
        e->triggerNs = now + e->periodNs;
        return EFI_SUCCESS;
      default:
        return EFI_INVALID_PARAMETER;
    }
  }

  // Earliest trigger among active timers, or UINT64_MAX when none is active.
  uint64_t NextTimerNs() const {
    uint64_t next = UINT64_MAX;
    for (const auto& e : events)
      if (e->timerActive && e->triggerNs < next) next = e->triggerNs;
    return next;
  }

  // Signals every timer due at the current time (no dispatch).
  void FireDueTimers() {
    uint64_t now = core.Clock().NowNs();
    for (int guard = 0; guard < 1000000; guard++) {
      EventObj* due = nullptr;
      for (auto& e : events)
        if (e->timerActive && e->triggerNs <= now && (due == nullptr || e->triggerNs < due->triggerNs))
          due = e.get();
      if (due == nullptr) return;
      if (due->periodNs != 0) {
        due->triggerNs += due->periodNs;
        // Example: period 10, trigger 10, now 35. The trigger becomes 20, which is still not after
        // 35, so it moves to 45. The timer fires once, not three times.
        if (due->triggerNs <= now) due->triggerNs = now + due->periodNs;  // missed ticks collapse
      } else {
        due->timerActive = false;
      }
      // A timer event with a group signals the whole group, not only itself.
      if (due->hasGroup) SignalGroupNoDispatch(due->group);
      else SignalOne(due);
    }
  }

  // Moves the clock forward timer by timer, running notifications that the
  // current TPL allows at each step.
  void AdvanceClock(uint64_t ns) {
    core.host_.OnTimePasses();
    VirtualClock& clock = core.Clock();
    uint64_t target = clock.NowNs() + ns;
    for (;;) {
      uint64_t next = NextTimerNs();
      if (next > target) break;
      clock.AdvanceToNs(next);
      FireDueTimers();
      DispatchAbove(core.tpl_);
    }
    clock.AdvanceToNs(target);
    FireDueTimers();
    DispatchAbove(core.tpl_);
  }

  // ---------------------------------------------------- protocol database
  void NotifyInstall(HandleObj* h, const EFI_GUID& g, void* iface) {
    std::vector<EventObj*> toSignal;
    for (auto& r : registrations)
      if (GuidEqual(r->guid, g)) {
        r->queue.emplace_back(h, iface);
        toSignal.push_back(r->event);
      }
    for (EventObj* e : toSignal)
      if (AsEvent(e) != nullptr) SignalEvent(e);
  }

  // A null *handle makes a new handle and stores it in *handle. A given handle must be live and
  // must not hold the GUID yet, or the result is INVALID_PARAMETER. With notify false,
  // registrations are not told.
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* g, void* iface, bool notify = true) {
    if (handle == nullptr || g == nullptr) return EFI_INVALID_PARAMETER;
    HandleObj* h = nullptr;
    if (*handle != nullptr) {
      h = AsHandle(*handle);
      if (h == nullptr) return EFI_INVALID_PARAMETER;
      if (FindEntry(h, *g) != nullptr) return EFI_INVALID_PARAMETER;
    } else {
      auto owned = std::make_unique<HandleObj>();
      owned->id = nextId++;
      h = owned.get();
      liveHandles.insert(h);
      handles.push_back(std::move(owned));
      *handle = h;
    }
    h->protocols.push_back(ProtocolEntry{Intern(*g), iface, {}});
    if (notify) NotifyInstall(h, *g, iface);
    return EFI_SUCCESS;
  }

  // A handle with no protocols left is destroyed. Queued registration entries naming it go first,
  // then erasing it from handles frees the object, and pointers to it fail AsHandle from then on.
  void FreeHandleIfEmpty(HandleObj* h) {
    if (!h->protocols.empty()) return;
    liveHandles.erase(h);
    for (auto& r : registrations)
      r->queue.erase(std::remove_if(r->queue.begin(), r->queue.end(),
                                    [&](const auto& p) { return p.first == h; }),
                     r->queue.end());
    handles.erase(std::remove_if(handles.begin(), handles.end(),
                                 [&](const auto& p) { return p.get() == h; }),
                  handles.end());
  }

  // Disconnects the drivers that hold the protocol BY_DRIVER; TRUE when
  // nothing but GET/TEST/BY_HANDLE opens remain (those are dropped).
  bool ReleaseOpens(HandleObj* h, const EFI_GUID& g, bool* disconnected) {
    ProtocolEntry* p = FindEntry(h, g);
    if (p == nullptr) return true;
    std::vector<EFI_HANDLE> agents;
    for (auto& o : p->opens)
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) agents.push_back(o.agent);
    for (EFI_HANDLE a : agents) {
      DisconnectController(h, a, nullptr);
      if (disconnected) *disconnected = true;
    }
    p = FindEntry(h, g);
    if (p == nullptr) return true;
    constexpr uint32_t kHarmless = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL |
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
    p->opens.erase(std::remove_if(p->opens.begin(), p->opens.end(),
                                  [&](const OpenInfo& o) { return (o.attributes & ~kHarmless) == 0; }),
                   p->opens.end());
    return p->opens.empty();
  }

  // The interface must match the one installed. When opens remain, drivers disconnected on the way
  // are reconnected recursively and the handle keeps the protocol. Success removes the entry,
  // drops queued notices for this exact handle and interface, and frees the handle if it is now
  // empty.
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID* g, void* iface) {
    HandleObj* h = AsHandle(handle);
    if (h == nullptr || g == nullptr) return EFI_INVALID_PARAMETER;
    ProtocolEntry* p = FindEntry(h, *g);
    if (p == nullptr || p->iface != iface) return EFI_NOT_FOUND;
    bool disconnected = false;
    if (!ReleaseOpens(h, *g, &disconnected)) {
      if (disconnected) ConnectController(h, nullptr, nullptr, true);
      return EFI_ACCESS_DENIED;
    }
    p = FindEntry(h, *g);
    if (p == nullptr) return EFI_NOT_FOUND;
    // p points into h->protocols, so its offset from data() gives the index to erase.
    h->protocols.erase(h->protocols.begin() + (p - h->protocols.data()));
    for (auto& r : registrations)
      r->queue.erase(std::remove_if(r->queue.begin(), r->queue.end(),
                                    [&](const auto& q) { return q.first == h && q.second == iface; }),
                     r->queue.end());
    FreeHandleIfEmpty(h);
    return EFI_SUCCESS;
  }

  // Same release rules as Uninstall. On success the new interface is reported to registrations as
  // if it had just been installed. Disconnected drivers are reconnected so they bind to the new
  // interface.
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID* g, void* oldIface, void* newIface) {
    HandleObj* h = AsHandle(handle);
    if (h == nullptr || g == nullptr) return EFI_INVALID_PARAMETER;
    ProtocolEntry* p = FindEntry(h, *g);
    if (p == nullptr || p->iface != oldIface) return EFI_NOT_FOUND;
    bool disconnected = false;
    if (!ReleaseOpens(h, *g, &disconnected)) {
      if (disconnected) ConnectController(h, nullptr, nullptr, true);
      return EFI_ACCESS_DENIED;
    }
    p = FindEntry(h, *g);
    if (p == nullptr) return EFI_NOT_FOUND;
    p->iface = newIface;
    NotifyInstall(h, *g, newIface);
    if (disconnected) ConnectController(h, nullptr, nullptr, true);
    return EFI_SUCCESS;
  }

  // Checks the handles that each attribute needs. TEST_PROTOCOL alone may pass a null iface. Any
  // other attribute value, including combinations not listed, is rejected.
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* g, void** iface, EFI_HANDLE agent,
                          EFI_HANDLE controller, uint32_t attrs) {
    if (g == nullptr) return EFI_INVALID_PARAMETER;
    if (attrs != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && iface == nullptr) return EFI_INVALID_PARAMETER;
    HandleObj* h = AsHandle(handle);
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    switch (attrs) {
      case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
        if (AsHandle(agent) == nullptr || AsHandle(controller) == nullptr || handle == controller)
          return EFI_INVALID_PARAMETER;
        break;
      case EFI_OPEN_PROTOCOL_BY_DRIVER:
      case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
        if (AsHandle(agent) == nullptr || AsHandle(controller) == nullptr) return EFI_INVALID_PARAMETER;
        break;
      case EFI_OPEN_PROTOCOL_EXCLUSIVE:
        if (AsHandle(agent) == nullptr) return EFI_INVALID_PARAMETER;
        break;
      case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
      case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
      case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
        break;
      default:
        return EFI_INVALID_PARAMETER;
    }
    ProtocolEntry* p = FindEntry(h, *g);
    // When the protocol is absent, *iface is cleared unless this is a TEST_PROTOCOL open.
    if (p == nullptr) {
      if (attrs != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && iface != nullptr) *iface = nullptr;
      return EFI_UNSUPPORTED;
    }
    // The interface is returned before the conflict checks, so ALREADY_STARTED and ACCESS_DENIED
    // results still carry it.
    if (attrs != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *iface = p->iface;
    if (attrs == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;

    bool byDriver = false, exclusive = false;
    // An identical existing BY_DRIVER or EXCLUSIVE open gives ALREADY_STARTED. Other opens only
    // set the byDriver and exclusive flags used below.
    for (auto& o : p->opens) {
      bool exact = o.agent == agent && o.attributes == attrs && o.controller == controller;
      if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        byDriver = true;
        if (exact) return EFI_ALREADY_STARTED;
      }
      if ((o.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) {
        exclusive = true;
        if (exact) return EFI_ALREADY_STARTED;
      }
    }
    // Plain BY_DRIVER is refused while any driver or exclusive open holds the protocol. An
    // EXCLUSIVE request is refused while another exclusive open exists. Drivers holding it
    // BY_DRIVER are disconnected and must all have let go, or it is refused too.
    if (attrs == EFI_OPEN_PROTOCOL_BY_DRIVER) {
      if (exclusive || byDriver) return EFI_ACCESS_DENIED;
    } else if ((attrs & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) {
      if (exclusive) return EFI_ACCESS_DENIED;
      if (byDriver) {
        std::vector<EFI_HANDLE> agents;
        for (auto& o : p->opens)
          if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) agents.push_back(o.agent);
        for (EFI_HANDLE a : agents) DisconnectController(h, a, nullptr);
        p = FindEntry(h, *g);
        if (p == nullptr) return EFI_UNSUPPORTED;
        for (auto& o : p->opens)
          if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) return EFI_ACCESS_DENIED;
      }
    }
    // An identical open raises its count. Otherwise a new record is added, including GET and
    // BY_HANDLE opens made with a null agent.
    for (auto& o : p->opens)
      if (o.agent == agent && o.attributes == attrs && o.controller == controller) {
        o.count++;
        return EFI_SUCCESS;
      }
    p->opens.push_back(OpenInfo{agent, controller, attrs, 1});
    return EFI_SUCCESS;
  }

  // The agent must be live, and the controller must be null or live. Every open for this agent and
  // controller is removed at once, whatever its count. NOT_FOUND means nothing matched.
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID* g, EFI_HANDLE agent,
                           EFI_HANDLE controller) {
    HandleObj* h = AsHandle(handle);
    if (h == nullptr || g == nullptr || AsHandle(agent) == nullptr) return EFI_INVALID_PARAMETER;
    if (controller != nullptr && AsHandle(controller) == nullptr) return EFI_INVALID_PARAMETER;
    ProtocolEntry* p = FindEntry(h, *g);
    if (p == nullptr) return EFI_NOT_FOUND;
    size_t before = p->opens.size();
    p->opens.erase(std::remove_if(p->opens.begin(), p->opens.end(),
                                  [&](const OpenInfo& o) {
                                    return o.agent == agent && o.controller == controller;
                                  }),
                   p->opens.end());
    return p->opens.size() == before ? EFI_NOT_FOUND : EFI_SUCCESS;
  }

  // Handles in creation order. A null GUID selects every handle.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID* g) {
    std::vector<EFI_HANDLE> out;
    for (auto& h : handles)
      if (g == nullptr || FindEntry(h.get(), *g) != nullptr) out.push_back(h.get());
    return out;
  }

  // Next install reported to a registration that is still present.
  bool NextRegistered(Registration* r, bool pop, HandleObj** h, void** iface) {
    while (!r->queue.empty()) {
      auto [hh, ii] = r->queue.front();
      ProtocolEntry* p = AsHandle(hh) != nullptr ? FindEntry(hh, r->guid) : nullptr;
      if (p == nullptr || p->iface != ii) {
        r->queue.pop_front();
        continue;
      }
      *h = hh;
      *iface = ii;
      if (pop) r->queue.pop_front();
      return true;
    }
    return false;
  }

  // Accepts only keys of registrations that still exist.
  Registration* AsRegistration(const void* key) {
    for (auto& r : registrations)
      if (r.get() == key) return r.get();
    return nullptr;
  }

  // ByRegisterNotify returns at most one handle per call. That handle is consumed only after a
  // successful copy, so a retry after BUFFER_TOO_SMALL sees the same handle. Example: three
  // handles on a 64-bit host need 24 bytes.
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* g, void* key,
                          UINTN* size, EFI_HANDLE* buffer) {
    if (size == nullptr) return EFI_INVALID_PARAMETER;
    if (*size > 0 && buffer == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> found;
    Registration* reg = nullptr;
    switch (type) {
      case AllHandles:
        found = HandlesWith(nullptr);
        break;
      case ByProtocol:
        if (g == nullptr) return EFI_INVALID_PARAMETER;
        found = HandlesWith(g);
        break;
      case ByRegisterNotify: {
        reg = AsRegistration(key);
        if (reg == nullptr) return EFI_INVALID_PARAMETER;
        HandleObj* h;
        void* i;
        if (NextRegistered(reg, false, &h, &i)) found.push_back(h);
        break;
      }
      default:
        return EFI_INVALID_PARAMETER;
    }
    if (found.empty()) return EFI_NOT_FOUND;
    UINTN needed = found.size() * sizeof(EFI_HANDLE);
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    std::memcpy(buffer, found.data(), needed);
    *size = needed;
    if (reg != nullptr) {
      HandleObj* h;
      void* i;
      NextRegistered(reg, true, &h, &i);
    }
    return EFI_SUCCESS;
  }

  // The first call with size 0 learns the size. Any result other than BUFFER_TOO_SMALL ends the
  // call, with a SUCCESS mapped to NOT_FOUND. The second call fills a pool buffer, which the
  // caller owns and frees with FreePool.
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* g, void* key,
                                UINTN* count, EFI_HANDLE** buffer) {
    if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
    *count = 0;
    *buffer = nullptr;
    UINTN size = 0;
    EFI_STATUS s = LocateHandle(type, g, key, &size, nullptr);
    if (s != EFI_BUFFER_TOO_SMALL) return s == EFI_SUCCESS ? EFI_NOT_FOUND : s;
    auto* buf = static_cast<EFI_HANDLE*>(PoolAlloc(size));
    if (buf == nullptr) return EFI_OUT_OF_RESOURCES;
    s = LocateHandle(type, g, key, &size, buf);
    if (s != EFI_SUCCESS) {
      memory.FreePool(buf);
      return s;
    }
    *buffer = buf;
    *count = size / sizeof(EFI_HANDLE);
    return EFI_SUCCESS;
  }

  // With a registration key, returns and consumes the next interface installed since registration.
  // Without one, returns the interface on the first handle in creation order that has the GUID.
  EFI_STATUS LocateProtocol(const EFI_GUID* g, void* registration, void** iface) {
    if (iface == nullptr) return EFI_INVALID_PARAMETER;
    *iface = nullptr;
    if (g == nullptr) return EFI_INVALID_PARAMETER;
    if (registration != nullptr) {
      Registration* r = AsRegistration(registration);
      if (r == nullptr) return EFI_NOT_FOUND;
      HandleObj* h;
      void* i;
      if (!NextRegistered(r, true, &h, &i)) return EFI_NOT_FOUND;
      *iface = i;
      return EFI_SUCCESS;
    }
    for (auto& h : handles)
      if (ProtocolEntry* p = FindEntry(h.get(), *g)) {
        *iface = p->iface;
        return EFI_SUCCESS;
      }
    return EFI_NOT_FOUND;
  }

  // A null event removes the registration named by *registration. A new registration starts with
  // an empty queue, so it reports only installs made after it.
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* g, EFI_EVENT ev, void** registration) {
    if (g == nullptr || registration == nullptr) return EFI_INVALID_PARAMETER;
    if (ev == nullptr) {  // unregister
      Registration* r = AsRegistration(*registration);
      if (r == nullptr) return EFI_INVALID_PARAMETER;
      registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                         [&](const auto& p) { return p.get() == r; }),
                          registrations.end());
      return EFI_SUCCESS;
    }
    EventObj* e = AsEvent(ev);
    if (e == nullptr) return EFI_INVALID_PARAMETER;
    auto r = std::make_unique<Registration>();
    r->guid = *g;
    r->event = e;
    *registration = r.get();
    registrations.push_back(std::move(r));
    return EFI_SUCCESS;
  }

  // Among handles that carry both the GUID and a device path, picks the one whose first path
  // instance is the longest byte prefix of the input's first instance. Example: input
  // PciRoot/Pci/MAC, with handles for PciRoot and for PciRoot/Pci, picks the latter and leaves
  // *path at the MAC node. A handle whose path is only an end node matches any input with size 0.
  EFI_STATUS LocateDevicePath(const EFI_GUID* g, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device) {
    if (g == nullptr || path == nullptr || *path == nullptr || device == nullptr)
      return EFI_INVALID_PARAMETER;
    size_t sourceSize = InstanceSize(*path);
    HandleObj* best = nullptr;
    size_t bestSize = 0;
    for (auto& h : handles) {
      if (FindEntry(h.get(), *g) == nullptr) continue;
      ProtocolEntry* dp = FindEntry(h.get(), kDevicePathGuid);
      if (dp == nullptr || dp->iface == nullptr) continue;
      auto* hp = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(dp->iface);
      size_t size = InstanceSize(hp);
      if (size > sourceSize) continue;
      if (std::memcmp(hp, *path, size) != 0) continue;
      if (best == nullptr || size > bestSize) {
        best = h.get();
        bestSize = size;
      }
    }
    if (best == nullptr) return EFI_NOT_FOUND;
    *device = best;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<uint8_t*>(*path) + bestSize);
    return EFI_SUCCESS;
  }

  // --------------------------------------------------- driver connection
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                               EFI_DEVICE_PATH_PROTOCOL* remaining, bool recursive, int depth = 0) {
    HandleObj* c = AsHandle(controller);
    if (c == nullptr) return EFI_INVALID_PARAMETER;
    if (depth > 32) return EFI_SUCCESS;
    std::vector<EFI_DRIVER_BINDING_PROTOCOL*> bindings;
    for (auto& h : handles) {
      ProtocolEntry* p = FindEntry(h.get(), kDriverBindingGuid);
      if (p == nullptr || p->iface == nullptr) continue;
      auto* b = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(p->iface);
      if (driverImages != nullptr) {
        bool listed = false;
        for (EFI_HANDLE* d = driverImages; *d != nullptr; d++)
          if (*d == b->ImageHandle || *d == h.get()) listed = true;
        if (!listed) continue;
      }
      bindings.push_back(b);
    }
    std::stable_sort(bindings.begin(), bindings.end(),
                     [](auto* a, auto* b) { return a->Version > b->Version; });
    bool started = false;
    for (auto* b : bindings) {
      // A Start call may destroy the controller, so liveness is checked before each binding.
      if (AsHandle(controller) == nullptr) break;
      EFI_STATUS s;
      {
        RunningScope scope(*this, reinterpret_cast<const void*>(b->Supported));
        s = b->Supported(b, controller, remaining);
      }
      if (s != EFI_SUCCESS) continue;
      {
        RunningScope scope(*this, reinterpret_cast<const void*>(b->Start));
        s = b->Start(b, controller, remaining);
      }
      if (s == EFI_SUCCESS) started = true;
    }
    // Recursion reaches every child opened BY_CHILD_CONTROLLER on the controller, checking each
    // child is still live because earlier connects can remove handles.
    if (recursive && AsHandle(controller) != nullptr) {
      for (EFI_HANDLE child : Children(c, nullptr))
        if (AsHandle(child) != nullptr) ConnectController(child, nullptr, nullptr, true, depth + 1);
    }
    return started ? EFI_SUCCESS : EFI_NOT_FOUND;
  }

  // Child handles opened BY_CHILD_CONTROLLER on the controller (by `agent`
  // if given).
  std::vector<EFI_HANDLE> Children(HandleObj* c, EFI_HANDLE agent) {
    std::vector<EFI_HANDLE> out;
    for (auto& p : c->protocols)
      for (auto& o : p.opens)
        if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
            (agent == nullptr || o.agent == agent) &&
            std::find(out.begin(), out.end(), o.controller) == out.end())
          out.push_back(o.controller);
    return out;
  }

  // Collects each distinct agent holding a protocol BY_DRIVER, or only the given driver. Each
  // agent's children are stopped first, then the controller itself with zero children, unless one
  // child was named. Agents not owning that child are skipped. The result is the last failing Stop
  // status.
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
    HandleObj* c = AsHandle(controller);
    if (c == nullptr) return EFI_INVALID_PARAMETER;
    if (driver != nullptr && AsHandle(driver) == nullptr) return EFI_INVALID_PARAMETER;
    if (child != nullptr && AsHandle(child) == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> agents;
    for (auto& p : c->protocols)
      for (auto& o : p.opens)
        if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 && (driver == nullptr || o.agent == driver) &&
            std::find(agents.begin(), agents.end(), o.agent) == agents.end())
          agents.push_back(o.agent);
    EFI_STATUS result = EFI_SUCCESS;
    for (EFI_HANDLE a : agents) {
      HandleObj* ah = AsHandle(a);
      if (ah == nullptr) continue;
      ProtocolEntry* bp = FindEntry(ah, kDriverBindingGuid);
      if (bp == nullptr || bp->iface == nullptr) continue;
      auto* b = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(bp->iface);
      std::vector<EFI_HANDLE> kids = Children(c, a);
      if (child != nullptr) {
        if (std::find(kids.begin(), kids.end(), child) == kids.end()) continue;
        kids = {child};
      }
      RunningScope scope(*this, reinterpret_cast<const void*>(b->Stop));
      if (!kids.empty()) {
        EFI_STATUS s = b->Stop(b, controller, kids.size(), kids.data());
        if (s != EFI_SUCCESS) result = s;
      }
      if (child == nullptr && AsHandle(controller) != nullptr) {
        EFI_STATUS s = b->Stop(b, controller, 0, nullptr);
        if (s != EFI_SUCCESS) result = s;
      }
    }
    return result;
  }

  // -------------------------------------------------- configuration tables
  void UpdateSystemTable() {
    core.st_.NumberOfTableEntries = config.size();
    core.st_.ConfigurationTable = config.empty() ? nullptr : config.data();
    core.st_.Hdr.CRC32 = 0;
    core.st_.Hdr.CRC32 = Crc32(&core.st_, core.st_.Hdr.HeaderSize);
  }

  // A null table removes the entry, or gives NOT_FOUND if there is none. An existing GUID has its
  // table replaced, and a new GUID is appended. The system table is refreshed before any listener
  // runs.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID* g, void* table) {
    if (g == nullptr) return EFI_INVALID_PARAMETER;
    auto it = std::find_if(config.begin(), config.end(),
                           [&](const EFI_CONFIGURATION_TABLE& t) { return GuidEqual(t.VendorGuid, *g); });
    if (table == nullptr) {
      if (it == config.end()) return EFI_NOT_FOUND;
      config.erase(it);
    } else if (it != config.end()) {
      it->VendorTable = table;
    } else {
      config.push_back(EFI_CONFIGURATION_TABLE{*g, table});
    }
    UpdateSystemTable();
    // Listeners of the table's GUID as an event group learn of the change.
    SignalGroupNoDispatch(*g);
    DispatchAbove(core.tpl_);
    return EFI_SUCCESS;
  }

  // --------------------------------------------------------------- images
  static std::string NameFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL* path) {
    std::u16string last;
    auto* p = reinterpret_cast<const uint8_t*>(path);
    for (int guard = 0; guard < 256; guard++) {
      auto* n = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p);
      if (n->Type == END_DEVICE_PATH_TYPE && n->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
      uint16_t len = NodeLength(n);
      if (len < 4) break;
      if (n->Type == MEDIA_DEVICE_PATH && n->SubType == MEDIA_FILEPATH_DP) {
        last.clear();
        const uint8_t* s = p + 4;
        for (size_t i = 0; i + 1 < static_cast<size_t>(len - 4); i += 2) {
          char16_t ch = static_cast<char16_t>(s[i] | (s[i + 1] << 8));
          if (ch == 0) break;
          last.push_back(ch);
        }
      }
      p += len;
    }
    return Ucs2ToUtf8(last);
  }

  // Keeps what follows the last slash or backslash, then tries each suffix in turn. Example:
  // "\EFI\Boot\X.efi.so" gives "X.efi" after ".so" and "X" after ".efi". A name equal to a suffix,
  // such as ".so", is kept because it must be longer than the suffix.
  static std::string CleanImageName(std::string name) {
    size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    for (const char* ext : {".so", ".efi", ".EFI"}) {
      size_t n = std::strlen(ext);
      if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) name.resize(name.size() - n);
    }
    return name;
  }

  // Builds one FilePath node plus an end node. Example: "Shell" gives 4 + (5 + 1) × 2 = 16 bytes
  // of node and 20 in all. The end node's high length byte stays 0 from the zero fill.
  static std::vector<uint8_t> FilePathNode(const std::string& name) {
    std::u16string wide = Utf8ToUcs2(name);
    size_t nodeLen = 4 + (wide.size() + 1) * 2;
    std::vector<uint8_t> out(nodeLen + 4, 0);
    out[0] = MEDIA_DEVICE_PATH;
    out[1] = MEDIA_FILEPATH_DP;
    out[2] = static_cast<uint8_t>(nodeLen & 0xFF);
    out[3] = static_cast<uint8_t>(nodeLen >> 8);
    std::memcpy(out.data() + 4, wide.c_str(), (wide.size() + 1) * 2);
    out[nodeLen] = END_DEVICE_PATH_TYPE;
    out[nodeLen + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    out[nodeLen + 2] = 4;
    return out;
  }

  // dl_iterate_phdr visits each loaded object. The callback finds the one whose load base equals
  // base and sets end to the highest end of its PT_LOAD segments. Returning 1 stops the iteration.
  struct PhdrQuery {
    uintptr_t base;
    uintptr_t end;
  };
  static int PhdrCallback(struct dl_phdr_info* info, size_t, void* data) {
    auto* q = static_cast<PhdrQuery*>(data);
    if (info->dlpi_addr != q->base) return 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
      const auto& ph = info->dlpi_phdr[i];
      if (ph.p_type == PT_LOAD) q->end = std::max<uintptr_t>(q->end, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    return 1;
  }

  // Looks for name + ".so" in the host image directory and copies it to name.boot.seq.so in the
  // temp directory. The copy is opened with RTLD_NOW | RTLD_LOCAL and _ModuleEntryPoint is
  // resolved. Each failure after the copy deletes it. On success a new handle carries LoadedImage
  // and LoadedImageDevicePath, and an ImageRecord is added.
  EFI_STATUS LoadImage(const std::string& rawName, EFI_HANDLE parent,
                       const EFI_DEVICE_PATH_PROTOCOL* filePath, EFI_HANDLE* out) {
    if (out == nullptr) return EFI_INVALID_PARAMETER;
    std::string name = CleanImageName(rawName);
    namespace fs = std::filesystem;
    fs::path source = fs::path(core.host_.ImageDir()) / (name + ".so");
    std::error_code ec;
    if (name.empty() || !fs::is_regular_file(source, ec)) {
      core.DebugWrite(DEBUG_ERROR_LEVEL, "LoadImage: no image \"" + name + "\" in " + core.host_.ImageDir() + "\n", "");
      return EFI_NOT_FOUND;
    }
    if (tempDir.empty()) {
      std::string tmpl = (fs::temp_directory_path() / "krosim-boot-XXXXXX").string();
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back(0);
      if (mkdtemp(buf.data()) == nullptr) return EFI_OUT_OF_RESOURCES;
      tempDir = buf.data();
    }
    auto img = std::make_unique<LoadedImageObj>();
    img->name = name;
    img->path = tempDir + "/" + name + "." + std::to_string(core.boot_) + "." +
                std::to_string(++imageSeq) + ".so";
    fs::copy_file(source, img->path, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      core.DebugWrite(DEBUG_ERROR_LEVEL, "LoadImage: cannot copy " + source.string() + ": " + ec.message() + "\n", "");
      return EFI_LOAD_ERROR;
    }
    img->dl = dlopen(img->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (img->dl == nullptr) {
      const char* err = dlerror();
      core.DebugWrite(DEBUG_ERROR_LEVEL, std::string("LoadImage: ") + (err ? err : "dlopen failed") + "\n", "");
      fs::remove(img->path, ec);
      return EFI_LOAD_ERROR;
    }
    img->entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(img->dl, "_ModuleEntryPoint"));
    if (img->entry == nullptr) {
      core.DebugWrite(DEBUG_ERROR_LEVEL, "LoadImage: " + name + " has no _ModuleEntryPoint\n", "");
      dlclose(img->dl);
      fs::remove(img->path, ec);
      return EFI_LOAD_ERROR;
    }
    Dl_info info{};
    // The entry point's address locates the object's load base, and the segment scan then gives
    // its end.
    if (dladdr(reinterpret_cast<void*>(img->entry), &info) != 0) {
      PhdrQuery q{reinterpret_cast<uintptr_t>(info.dli_fbase), 0};
      dl_iterate_phdr(PhdrCallback, &q);
      img->base = q.base;
      // If no PT_LOAD segment was found, end is set to base + 1 so the range is never empty.
      img->end = q.end > q.base ? q.end : q.base + 1;
    }
    if (filePath != nullptr) {
      // Copies the first instance plus the 4-byte end node that follows it, so the copy is a whole
      // path.
      size_t size = InstanceSize(filePath) + 4;
      auto* p = reinterpret_cast<const uint8_t*>(filePath);
      img->filePath.assign(p, p + size);
    } else {
      img->filePath = FilePathNode(name);
    }
    img->li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    img->li.ParentHandle = parent;
    img->li.SystemTable = &core.st_;
    img->li.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(img->filePath.data());
    img->li.ImageBase = reinterpret_cast<void*>(img->base);
    img->li.ImageSize = img->end - img->base;
    img->li.ImageCodeType = EfiBootServicesCode;
    img->li.ImageDataType = EfiBootServicesData;
    EFI_HANDLE h = nullptr;
    // Installs with notification on, so registrations for these GUIDs are told during LoadImage
    // itself.
    Install(&h, &kLoadedImageGuid, &img->li);
    Install(&h, &kLoadedImageDevicePathGuid, img->li.FilePath);
    img->handle = static_cast<HandleObj*>(h);
    ImageRecord rec;
    rec.name = name;
    rec.handle = h;
    img->record = core.images_.size();
    core.images_.push_back(rec);
    images.push_back(std::move(img));
    *out = h;
    return EFI_SUCCESS;
  }

  // The debug level passed with LoadImage's error messages; ReportMisuse and Assert pass the same
  // value.
  static constexpr uint64_t DEBUG_ERROR_LEVEL = 0x80000000ull;

  // The device path protocol goes first. Removing the last protocol frees the handle, so liveness
  // is checked again before LoadedImage is removed.
  void RemoveImageProtocols(LoadedImageObj* img) {
    if (AsHandle(img->handle) == nullptr) return;
    HandleObj* h = img->handle;
    if (ProtocolEntry* p = FindEntry(h, kLoadedImageDevicePathGuid)) Uninstall(h, &kLoadedImageDevicePathGuid, p->iface);
    if (AsHandle(h) != nullptr)
      if (ProtocolEntry* p = FindEntry(h, kLoadedImageGuid)) Uninstall(h, &kLoadedImageGuid, p->iface);
  }

  // An image can be started once. The entry point runs with the image on the running stack. An
  // Exit for this handle ends it with the given status, while an Exit for another image is
  // rethrown to that image's StartImage.
  EFI_STATUS StartImage(EFI_HANDLE handle, EFI_STATUS* entryStatus) {
    LoadedImageObj* img = ImageByHandle(handle);
    if (img == nullptr || img->started) return EFI_INVALID_PARAMETER;
    img->started = true;
    core.images_[img->record].started = true;
    EFI_TPL tplBefore = core.tpl_;
    EFI_STATUS status;
    if (statusCodes) statusCodes->ReportImageStart(img->name, handle);
    {
      RunningScope scope(*this, img);
      try {
        status = img->entry(handle, &core.st_);
      } catch (const ImageExitSignal& exit) {
        if (exit.handle != handle) throw;
        status = exit.status;
      }
    }
    // A TPL left raised is recorded as misuse and restored, which also runs the notifications held
    // back by it.
    if (core.tpl_ != tplBefore) {
      core.ReportMisuse(img->name + " returned from its entry point at TPL " + std::to_string(core.tpl_));
      RestoreTpl(tplBefore);
    }
    auto& rec = core.images_[img->record];
    rec.entryReturned = true;
    rec.entryStatus = status;
    if (EFI_ERROR(status)) {
      // A failed driver is unloaded; its code stays mapped until the boot
      // ends so that stale notification pointers do not take the host down.
      RemoveImageProtocols(img);
      img->unloaded = true;
      rec.unloaded = true;
    }
    if (entryStatus != nullptr) *entryStatus = status;
    // The hooks are copied first, so a hook may add hooks without disturbing this loop.
    auto hooks = core.imageStartedHooks_;
    for (auto& hook : hooks) hook(img->name, status);
    return status;
  }

  // An image never started is unloaded at once, with its Unload callback skipped. A started image
  // may only exit while its code is on top of the running stack. The throw unwinds its frames up
  // to StartImage, so this call never returns there.
  EFI_STATUS Exit(EFI_HANDLE handle, EFI_STATUS status) {
    LoadedImageObj* img = ImageByHandle(handle);
    if (img == nullptr) return EFI_INVALID_PARAMETER;
    if (!img->started) {
      UnloadImage(handle, true);
      return EFI_SUCCESS;
    }
    if (running.empty() || running.back() != img) return EFI_INVALID_PARAMETER;
    throw ImageExitSignal{handle, status};
  }

  // A started image is unloaded only through its own Unload callback, and a failure there keeps it
  // loaded. force skips that. The code is then unmapped and its temp copy deleted.
  EFI_STATUS UnloadImage(EFI_HANDLE handle, bool force = false) {
    LoadedImageObj* img = ImageByHandle(handle);
    if (img == nullptr) return EFI_INVALID_PARAMETER;
    if (img->started && !force) {
      if (img->li.Unload == nullptr) return EFI_UNSUPPORTED;
      EFI_STATUS s;
      {
        RunningScope scope(*this, img);
        s = img->li.Unload(handle);
      }
      if (EFI_ERROR(s)) return s;
    }
    RemoveImageProtocols(img);
    img->unloaded = true;
    core.images_[img->record].unloaded = true;
    if (img->dl != nullptr) {
      dlclose(img->dl);
      img->dl = nullptr;
      std::error_code ec;
      std::filesystem::remove(img->path, ec);
    }
    return EFI_SUCCESS;
  }

  // A source buffer is read as the image's name: bytes up to sourceSize (no bound when 0), a NUL,
  // or 4096. Otherwise the name is the last FilePath text in the path. The boot policy flag is
  // ignored.
  EFI_STATUS BsLoadImage(BOOLEAN, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* path, void* source,
                         UINTN sourceSize, EFI_HANDLE* out) {
    if (out == nullptr) return EFI_INVALID_PARAMETER;
    std::string name;
    if (source != nullptr) {
      auto* s = static_cast<const char*>(source);
      size_t n = 0;
      while ((sourceSize == 0 || n < sourceSize) && s[n] != 0 && n < 4096) n++;
      name.assign(s, n);
    } else if (path != nullptr) {
      name = NameFromDevicePath(path);
    } else {
      return EFI_NOT_FOUND;
    }
    return LoadImage(name, parent, path, out);
  }

  // ------------------------------------------------------- teardown
  void Teardown() {
    for (auto& img : images)
      if (img->dl != nullptr) {
        dlclose(img->dl);
        img->dl = nullptr;
      }
    std::error_code ec;
    if (!tempDir.empty()) std::filesystem::remove_all(tempDir, ec);
    memory.ReleaseAll();
  }
};

// ======================================================================
// EFIAPI thunks of the service tables.
// ======================================================================
namespace {

// Fetches the current core and binds its Impl to I, or returns ret when no core is current. The
// cast silences unused-variable warnings in thunks that do not use I.
#define KRO_CORE(ret)                          \
  DxeCore* core = DxeCore::Current();          \
  if (core == nullptr) return ret;             \
  DxeCore::Impl& I = core->I();                \
  (void)I

// After ExitBootServices a boot service call is recorded as misuse and returns ret without doing
// anything.
#define KRO_BS(name, ret)                                                    \
  KRO_CORE(ret);                                                             \
  if (!core->BootServicesActive()) {                                         \
    core->ReportMisuse(std::string(name) + " called after ExitBootServices"); \
    return ret;                                                              \
  }

EFI_TPL EFIAPI BsRaiseTpl(EFI_TPL newTpl) {
  KRO_CORE(TPL_APPLICATION);
  return I.RaiseTpl(newTpl);
}
VOID EFIAPI BsRestoreTpl(EFI_TPL oldTpl) {
  KRO_CORE();
  I.RestoreTpl(oldTpl);
}
EFI_STATUS EFIAPI BsAllocatePages(EFI_ALLOCATE_TYPE t, EFI_MEMORY_TYPE m, UINTN n, EFI_PHYSICAL_ADDRESS* a) {
  KRO_BS("AllocatePages", EFI_UNSUPPORTED);
  return I.memory.AllocatePages(t, m, n, a);
}
EFI_STATUS EFIAPI BsFreePages(EFI_PHYSICAL_ADDRESS a, UINTN n) {
  KRO_BS("FreePages", EFI_UNSUPPORTED);
  return I.memory.FreePages(a, n);
}
EFI_STATUS EFIAPI BsGetMemoryMap(UINTN* s, EFI_MEMORY_DESCRIPTOR* m, UINTN* k, UINTN* d, UINT32* v) {
  KRO_BS("GetMemoryMap", EFI_UNSUPPORTED);
  return I.memory.GetMemoryMap(s, m, k, d, v);
}
EFI_STATUS EFIAPI BsAllocatePool(EFI_MEMORY_TYPE t, UINTN s, VOID** b) {
  KRO_BS("AllocatePool", EFI_UNSUPPORTED);
  return I.memory.AllocatePool(t, s, b);
}
EFI_STATUS EFIAPI BsFreePool(VOID* b) {
  KRO_BS("FreePool", EFI_UNSUPPORTED);
  return I.memory.FreePool(b);
}
EFI_STATUS EFIAPI BsCreateEvent(UINT32 t, EFI_TPL tpl, EFI_EVENT_NOTIFY f, VOID* c, EFI_EVENT* e) {
  KRO_BS("CreateEvent", EFI_UNSUPPORTED);
  return I.CreateEvent(t, tpl, f, c, nullptr, e);
}
EFI_STATUS EFIAPI BsCreateEventEx(UINT32 t, EFI_TPL tpl, EFI_EVENT_NOTIFY f, CONST VOID* c,
                                  CONST EFI_GUID* g, EFI_EVENT* e) {
  KRO_BS("CreateEventEx", EFI_UNSUPPORTED);
  return I.CreateEvent(t, tpl, f, c, g, e);
}
EFI_STATUS EFIAPI BsSetTimer(EFI_EVENT e, EFI_TIMER_DELAY t, UINT64 v) {
  KRO_BS("SetTimer", EFI_UNSUPPORTED);
  return I.SetTimer(e, t, v);
}
EFI_STATUS EFIAPI BsWaitForEvent(UINTN n, EFI_EVENT* e, UINTN* i) {
  KRO_BS("WaitForEvent", EFI_UNSUPPORTED);
  return I.WaitForEvent(n, e, i);
}
EFI_STATUS EFIAPI BsSignalEvent(EFI_EVENT e) {
  KRO_BS("SignalEvent", EFI_UNSUPPORTED);
  return I.SignalEvent(e);
}
EFI_STATUS EFIAPI BsCloseEvent(EFI_EVENT e) {
  KRO_BS("CloseEvent", EFI_UNSUPPORTED);
  return I.CloseEvent(e);
}
EFI_STATUS EFIAPI BsCheckEvent(EFI_EVENT e) {
  KRO_BS("CheckEvent", EFI_UNSUPPORTED);
  return I.CheckEvent(e);
}
EFI_STATUS EFIAPI BsInstallProtocolInterface(EFI_HANDLE* h, EFI_GUID* g, EFI_INTERFACE_TYPE t, VOID* i) {
  KRO_BS("InstallProtocolInterface", EFI_UNSUPPORTED);
  // Only EFI_NATIVE_INTERFACE is accepted.
  if (t != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return I.Install(h, g, i);
}
EFI_STATUS EFIAPI BsReinstallProtocolInterface(EFI_HANDLE h, EFI_GUID* g, VOID* o, VOID* n) {
  KRO_BS("ReinstallProtocolInterface", EFI_UNSUPPORTED);
  return I.Reinstall(h, g, o, n);
}
EFI_STATUS EFIAPI BsUninstallProtocolInterface(EFI_HANDLE h, EFI_GUID* g, VOID* i) {
  KRO_BS("UninstallProtocolInterface", EFI_UNSUPPORTED);
  return I.Uninstall(h, g, i);
}
EFI_STATUS EFIAPI BsHandleProtocol(EFI_HANDLE h, EFI_GUID* g, VOID** i) {
  KRO_BS("HandleProtocol", EFI_UNSUPPORTED);
  // Implemented as a BY_HANDLE_PROTOCOL open with null agent and controller, so it adds an open
  // record.
  return I.OpenProtocol(h, g, i, nullptr, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}
EFI_STATUS EFIAPI BsRegisterProtocolNotify(EFI_GUID* g, EFI_EVENT e, VOID** r) {
  KRO_BS("RegisterProtocolNotify", EFI_UNSUPPORTED);
  return I.RegisterProtocolNotify(g, e, r);
}
EFI_STATUS EFIAPI BsLocateHandle(EFI_LOCATE_SEARCH_TYPE t, EFI_GUID* g, VOID* k, UINTN* s, EFI_HANDLE* b) {
  KRO_BS("LocateHandle", EFI_UNSUPPORTED);
  return I.LocateHandle(t, g, k, s, b);
}
EFI_STATUS EFIAPI BsLocateDevicePath(EFI_GUID* g, EFI_DEVICE_PATH_PROTOCOL** p, EFI_HANDLE* d) {
  KRO_BS("LocateDevicePath", EFI_UNSUPPORTED);
  return I.LocateDevicePath(g, p, d);
}
EFI_STATUS EFIAPI BsInstallConfigurationTable(EFI_GUID* g, VOID* t) {
  KRO_BS("InstallConfigurationTable", EFI_UNSUPPORTED);
  return I.InstallConfigurationTable(g, t);
}
EFI_STATUS EFIAPI BsLoadImage(BOOLEAN b, EFI_HANDLE p, EFI_DEVICE_PATH_PROTOCOL* d, VOID* s, UINTN n,
                              EFI_HANDLE* h) {
  KRO_BS("LoadImage", EFI_UNSUPPORTED);
  return I.BsLoadImage(b, p, d, s, n, h);
}
EFI_STATUS EFIAPI BsStartImage(EFI_HANDLE h, UINTN* exitDataSize, CHAR16** exitData) {
  KRO_BS("StartImage", EFI_UNSUPPORTED);
  // No exit data is ever produced; both outputs are cleared when given.
  if (exitDataSize != nullptr) *exitDataSize = 0;
  if (exitData != nullptr) *exitData = nullptr;
  return I.StartImage(h, nullptr);
}
EFI_STATUS EFIAPI BsExit(EFI_HANDLE h, EFI_STATUS s, UINTN, CHAR16*) {
  KRO_BS("Exit", EFI_UNSUPPORTED);
  return I.Exit(h, s);
}
EFI_STATUS EFIAPI BsUnloadImage(EFI_HANDLE h) {
  KRO_BS("UnloadImage", EFI_UNSUPPORTED);
  return I.UnloadImage(h);
}
EFI_STATUS EFIAPI BsExitBootServices(EFI_HANDLE, UINTN key) {
  KRO_BS("ExitBootServices", EFI_UNSUPPORTED);
  // The key must equal the current memory map key; any allocation since GetMemoryMap is expected
  // to change it.
  if (key != I.memory.MapKey()) return EFI_INVALID_PARAMETER;
  return core->ExitBootServices();
}
EFI_STATUS EFIAPI BsGetNextMonotonicCount(UINT64* c) {
  KRO_BS("GetNextMonotonicCount", EFI_UNSUPPORTED);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  *c = (static_cast<uint64_t>(I.highMonotonic) << 32) | (I.monotonic++ & 0xFFFFFFFFull);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BsStall(UINTN us) {
  KRO_BS("Stall", EFI_UNSUPPORTED);
  // Microseconds become nanoseconds, and timers that fall due inside the stall fire and dispatch.
  I.AdvanceClock(static_cast<uint64_t>(us) * 1000);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BsSetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16*) {
  KRO_BS("SetWatchdogTimer", EFI_UNSUPPORTED);
  // The watchdog is accepted and ignored.
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BsConnectController(EFI_HANDLE c, EFI_HANDLE* d, EFI_DEVICE_PATH_PROTOCOL* r, BOOLEAN rec) {
  KRO_BS("ConnectController", EFI_UNSUPPORTED);
  return I.ConnectController(c, d, r, rec != 0);
}
EFI_STATUS EFIAPI BsDisconnectController(EFI_HANDLE c, EFI_HANDLE d, EFI_HANDLE ch) {
  KRO_BS("DisconnectController", EFI_UNSUPPORTED);
  return I.DisconnectController(c, d, ch);
}
EFI_STATUS EFIAPI BsOpenProtocol(EFI_HANDLE h, EFI_GUID* g, VOID** i, EFI_HANDLE a, EFI_HANDLE c, UINT32 at) {
  KRO_BS("OpenProtocol", EFI_UNSUPPORTED);
  return I.OpenProtocol(h, g, i, a, c, at);
}
EFI_STATUS EFIAPI BsCloseProtocol(EFI_HANDLE h, EFI_GUID* g, EFI_HANDLE a, EFI_HANDLE c) {
  KRO_BS("CloseProtocol", EFI_UNSUPPORTED);
  return I.CloseProtocol(h, g, a, c);
}
EFI_STATUS EFIAPI BsOpenProtocolInformation(EFI_HANDLE h, EFI_GUID* g,
                                            EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** buf, UINTN* count) {
  KRO_BS("OpenProtocolInformation", EFI_UNSUPPORTED);
  HandleObj* ho = I.AsHandle(h);
  if (ho == nullptr || g == nullptr || buf == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolEntry* p = I.FindEntry(ho, *g);
  if (p == nullptr) return EFI_NOT_FOUND;
  // The pool buffer belongs to the caller. With no opens the allocation size is 0.
  auto* out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(
      I.PoolAlloc(p->opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY)));
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;
  for (size_t i = 0; i < p->opens.size(); i++)
    out[i] = {p->opens[i].agent, p->opens[i].controller, p->opens[i].attributes, p->opens[i].count};
  *buf = out;
  *count = p->opens.size();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BsProtocolsPerHandle(EFI_HANDLE h, EFI_GUID*** buf, UINTN* count) {
  KRO_BS("ProtocolsPerHandle", EFI_UNSUPPORTED);
  HandleObj* ho = I.AsHandle(h);
  if (ho == nullptr || buf == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  // The GUID pointers are the interned copies, so they stay valid while the caller holds the
  // buffer.
  auto* out = static_cast<EFI_GUID**>(I.PoolAlloc(ho->protocols.size() * sizeof(EFI_GUID*)));
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;
  for (size_t i = 0; i < ho->protocols.size(); i++) out[i] = ho->protocols[i].guid;
  *buf = out;
  *count = ho->protocols.size();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BsLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE t, EFI_GUID* g, VOID* k, UINTN* n, EFI_HANDLE** b) {
  KRO_BS("LocateHandleBuffer", EFI_UNSUPPORTED);
  return I.LocateHandleBuffer(t, g, k, n, b);
}
EFI_STATUS EFIAPI BsLocateProtocol(EFI_GUID* g, VOID* r, VOID** i) {
  KRO_BS("LocateProtocol", EFI_UNSUPPORTED);
  return I.LocateProtocol(g, r, i);
}

// Pairs are read until a null GUID. The TPL goes to at least TPL_NOTIFY, and max avoids a misuse
// report when already higher. Registration notifies queued at lower TPLs are held until every pair
// is installed, and RestoreTpl dispatches them.
EFI_STATUS EFIAPI BsInstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
  KRO_BS("InstallMultipleProtocolInterfaces", EFI_UNSUPPORTED);
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<std::pair<EFI_GUID*, void*>> pairs;
  VA_LIST args;
  VA_START(args, handle);
  for (;;) {
    EFI_GUID* g = VA_ARG(args, EFI_GUID*);
    if (g == nullptr) break;
    void* iface = VA_ARG(args, void*);
    pairs.emplace_back(g, iface);
  }
  VA_END(args);
  EFI_TPL old = I.RaiseTpl(std::max<EFI_TPL>(core->CurrentTpl(), TPL_NOTIFY));
  EFI_HANDLE original = *handle;
  EFI_STATUS status = EFI_SUCCESS;
  size_t done = 0;
  for (; done < pairs.size(); done++) {
    auto [g, iface] = pairs[done];
    // A device path whose whole path is already on some handle (the match leaves only an end node)
    // gives ALREADY_STARTED.
    if (GuidEqual(*g, kDevicePathGuid) && iface != nullptr) {
      auto* dp = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(iface);
      EFI_HANDLE dup = nullptr;
      if (I.LocateDevicePath(&kDevicePathGuid, &dp, &dup) == EFI_SUCCESS && IsEndNode(dp)) {
        status = EFI_ALREADY_STARTED;
        break;
      }
    }
    status = I.Install(handle, g, iface);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    // Undoes the pairs installed so far in reverse order and gives *handle back its value from
    // before the call.
    for (size_t k = done; k-- > 0;) I.Uninstall(*handle, pairs[k].first, pairs[k].second);
    *handle = original;
  }
  I.RestoreTpl(old);
  return status;
}

// Pairs are removed in order. On failure the earlier pairs are installed again, on a new handle if
// the last removal destroyed the original. Any failure is reported as INVALID_PARAMETER.
EFI_STATUS EFIAPI BsUninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  KRO_BS("UninstallMultipleProtocolInterfaces", EFI_UNSUPPORTED);
  std::vector<std::pair<EFI_GUID*, void*>> pairs;
  VA_LIST args;
  VA_START(args, handle);
  for (;;) {
    EFI_GUID* g = VA_ARG(args, EFI_GUID*);
    if (g == nullptr) break;
    void* iface = VA_ARG(args, void*);
    pairs.emplace_back(g, iface);
  }
  VA_END(args);
  EFI_STATUS status = EFI_SUCCESS;
  size_t done = 0;
  for (; done < pairs.size(); done++) {
    // The handle disappears with its last protocol; put it back on failure.
    status = I.Uninstall(handle, pairs[done].first, pairs[done].second);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    EFI_HANDLE h = I.AsHandle(handle) != nullptr ? handle : nullptr;
    for (size_t k = 0; k < done; k++) I.Install(&h, pairs[k].first, pairs[k].second);
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BsCalculateCrc32(VOID* data, UINTN size, UINT32* crc) {
  KRO_BS("CalculateCrc32", EFI_UNSUPPORTED);
  // Null pointers and a zero size are rejected.
  if (data == nullptr || crc == nullptr || size == 0) return EFI_INVALID_PARAMETER;
  *crc = Crc32(data, size);
  return EFI_SUCCESS;
}
// memmove handles overlapping ranges. CopyMem and SetMem do not check boot-services state and work
// after ExitBootServices.
VOID EFIAPI BsCopyMem(VOID* d, VOID* s, UINTN n) {
  if (n != 0) std::memmove(d, s, n);
}
VOID EFIAPI BsSetMem(VOID* b, UINTN n, UINT8 v) {
  if (n != 0) std::memset(b, v, n);
}

// ---- runtime services ----
EFI_STATUS EFIAPI RtGetTime(EFI_TIME* t, EFI_TIME_CAPABILITIES* caps) {
  KRO_CORE(EFI_DEVICE_ERROR);
  if (t == nullptr) return EFI_INVALID_PARAMETER;
  *t = core->Host().RtcNow();
  if (caps != nullptr) {
    caps->Resolution = 1;
    caps->Accuracy = 50'000'000;
    caps->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}
// Day limits allow February 29, which is then checked with the leap-year rule: 2000 passes, 1900
// does not. The time zone must be unspecified or within ±1440 minutes, and Daylight may hold only
// the two defined bits.
bool TimeValid(const EFI_TIME& t) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.Year < 1900 || t.Year > 9999 || t.Month < 1 || t.Month > 12) return false;
  if (t.Day < 1 || t.Day > kDays[t.Month - 1]) return false;
  if (t.Month == 2 && t.Day == 29 && !((t.Year % 4 == 0 && t.Year % 100 != 0) || t.Year % 400 == 0)) return false;
  if (t.Hour > 23 || t.Minute > 59 || t.Second > 59 || t.Nanosecond > 999'999'999) return false;
  if (t.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (t.TimeZone < -1440 || t.TimeZone > 1440)) return false;
  return (t.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}
EFI_STATUS EFIAPI RtSetTime(EFI_TIME* t) {
  KRO_CORE(EFI_DEVICE_ERROR);
  if (t == nullptr || !TimeValid(*t)) return EFI_INVALID_PARAMETER;
  core->Host().SetRtc(*t);
  return EFI_SUCCESS;
}
// These services report EFI_UNSUPPORTED without needing a core.
EFI_STATUS EFIAPI RtGetWakeupTime(BOOLEAN*, BOOLEAN*, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RtSetWakeupTime(BOOLEAN, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RtSetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RtConvertPointer(UINTN, VOID**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RtGetVariable(CHAR16* n, EFI_GUID* g, UINT32* a, UINTN* s, VOID* d) {
  KRO_CORE(EFI_DEVICE_ERROR);
  // The last argument is true once boot services have ended, so the store can apply its runtime
  // rules.
  return core->Variables().GetVariable(n, g, a, s, d, !core->BootServicesActive());
}
EFI_STATUS EFIAPI RtGetNextVariableName(UINTN* s, CHAR16* n, EFI_GUID* g) {
  KRO_CORE(EFI_DEVICE_ERROR);
  return core->Variables().GetNextVariableName(s, n, g, !core->BootServicesActive());
}
EFI_STATUS EFIAPI RtSetVariable(CHAR16* n, EFI_GUID* g, UINT32 a, UINTN s, VOID* d) {
  KRO_CORE(EFI_DEVICE_ERROR);
  return core->Variables().SetVariable(n, g, a, s, d, !core->BootServicesActive());
}
EFI_STATUS EFIAPI RtGetNextHighMonotonicCount(UINT32* c) {
  KRO_CORE(EFI_DEVICE_ERROR);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  *c = ++I.highMonotonic;
  return EFI_SUCCESS;
}
// The reset data is copied into the request, the reset is logged when a core is current, and the
// request is thrown so the host can unwind the boot. The call never returns.
VOID EFIAPI RtResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, VOID* data) {
  ResetRequest request;
  request.type = type;
  request.status = status;
  if (data != nullptr && size != 0) {
    auto* p = static_cast<const uint8_t*>(data);
    request.data.assign(p, p + size);
  }
  if (DxeCore* core = DxeCore::Current()) {
    core->DebugWrite(0x40, "ResetSystem(" + std::to_string(static_cast<int>(type)) + ", " +
                               Hex(status) + ")\n", core->CurrentImageName());
  }
  throw request;
}
EFI_STATUS EFIAPI RtUpdateCapsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RtQueryCapsuleCapabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RtQueryVariableInfo(UINT32 a, UINT64* m, UINT64* r, UINT64* x) {
  KRO_CORE(EFI_DEVICE_ERROR);
  return core->Variables().QueryVariableInfo(a, m, r, x);
}

const char16_t kFirmwareVendor[] = u"Kro Simulated Firmware";

}  // namespace

// ======================================================================
// DxeCore
// ======================================================================
DxeCore::DxeCore(CoreHost& host, int boot) : host_(host), boot_(boot), impl_(std::make_unique<Impl>(*this)) {
  // All service pointers are set before the header CRC is computed, since the CRC covers the whole
  // table.
  bs_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bs_.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  bs_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  bs_.RaiseTPL = BsRaiseTpl;
  bs_.RestoreTPL = BsRestoreTpl;
  bs_.AllocatePages = BsAllocatePages;
  bs_.FreePages = BsFreePages;
  bs_.GetMemoryMap = BsGetMemoryMap;
  bs_.AllocatePool = BsAllocatePool;
  bs_.FreePool = BsFreePool;
  bs_.CreateEvent = BsCreateEvent;
  bs_.SetTimer = BsSetTimer;
  bs_.WaitForEvent = BsWaitForEvent;
  bs_.SignalEvent = BsSignalEvent;
  bs_.CloseEvent = BsCloseEvent;
  bs_.CheckEvent = BsCheckEvent;
  bs_.InstallProtocolInterface = BsInstallProtocolInterface;
  bs_.ReinstallProtocolInterface = BsReinstallProtocolInterface;
  bs_.UninstallProtocolInterface = BsUninstallProtocolInterface;
  bs_.HandleProtocol = BsHandleProtocol;
  bs_.RegisterProtocolNotify = BsRegisterProtocolNotify;
  bs_.LocateHandle = BsLocateHandle;
  bs_.LocateDevicePath = BsLocateDevicePath;
  bs_.InstallConfigurationTable = BsInstallConfigurationTable;
  bs_.LoadImage = BsLoadImage;
  bs_.StartImage = BsStartImage;
  bs_.Exit = BsExit;
  bs_.UnloadImage = BsUnloadImage;
  bs_.ExitBootServices = BsExitBootServices;
  bs_.GetNextMonotonicCount = BsGetNextMonotonicCount;
  bs_.Stall = BsStall;
  bs_.SetWatchdogTimer = BsSetWatchdogTimer;
  bs_.ConnectController = BsConnectController;
  bs_.DisconnectController = BsDisconnectController;
  bs_.OpenProtocol = BsOpenProtocol;
  bs_.CloseProtocol = BsCloseProtocol;
  bs_.OpenProtocolInformation = BsOpenProtocolInformation;
  bs_.ProtocolsPerHandle = BsProtocolsPerHandle;
  bs_.LocateHandleBuffer = BsLocateHandleBuffer;
  bs_.LocateProtocol = BsLocateProtocol;
  bs_.InstallMultipleProtocolInterfaces = BsInstallMultipleProtocolInterfaces;
  bs_.UninstallMultipleProtocolInterfaces = BsUninstallMultipleProtocolInterfaces;
  bs_.CalculateCrc32 = BsCalculateCrc32;
  bs_.CopyMem = BsCopyMem;
  bs_.SetMem = BsSetMem;
  bs_.CreateEventEx = BsCreateEventEx;
  bs_.Hdr.CRC32 = Crc32(&bs_, sizeof bs_);

  rt_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  rt_.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  rt_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  rt_.GetTime = RtGetTime;
  rt_.SetTime = RtSetTime;
  rt_.GetWakeupTime = RtGetWakeupTime;
  rt_.SetWakeupTime = RtSetWakeupTime;
  rt_.SetVirtualAddressMap = RtSetVirtualAddressMap;
  rt_.ConvertPointer = RtConvertPointer;
  rt_.GetVariable = RtGetVariable;
  rt_.GetNextVariableName = RtGetNextVariableName;
  rt_.SetVariable = RtSetVariable;
  rt_.GetNextHighMonotonicCount = RtGetNextHighMonotonicCount;
  rt_.ResetSystem = RtResetSystem;
  rt_.UpdateCapsule = RtUpdateCapsule;
  rt_.QueryCapsuleCapabilities = RtQueryCapsuleCapabilities;
  rt_.QueryVariableInfo = RtQueryVariableInfo;
  rt_.Hdr.CRC32 = Crc32(&rt_, sizeof rt_);

  st_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  st_.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  st_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  st_.FirmwareVendor = const_cast<CHAR16*>(kFirmwareVendor);
  st_.FirmwareRevision = 0x00010000;
  st_.RuntimeServices = &rt_;
  st_.BootServices = &bs_;
  // Points at the initial, empty configuration table and sets the system table CRC.
  impl_->UpdateSystemTable();

  // Made current before the status code router is built, so anything it does through the thunks
  // reaches this core.
  previous_ = gCurrentCore;
  gCurrentCore = this;
  impl_->statusCodes = std::make_unique<StatusCodeRouter>(*this);
}

// Unmaps images and releases memory first, then restores the previous core only if no newer core
// replaced this one.
DxeCore::~DxeCore() {
  impl_->Teardown();
  if (gCurrentCore == this) gCurrentCore = previous_;
}

DxeCore* DxeCore::Current() { return gCurrentCore; }

VirtualClock& DxeCore::Clock() { return host_.Clock(); }
VariableStore& DxeCore::Variables() { return host_.Variables(); }

EFI_STATUS DxeCore::InstallProtocol(EFI_HANDLE* handle, const EFI_GUID& guid, void* iface) {
  return impl_->Install(handle, &guid, iface);
}
EFI_STATUS DxeCore::UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* iface) {
  return impl_->Uninstall(handle, &guid, iface);
}
EFI_STATUS DxeCore::ReinstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* oldIface, void* newIface) {
  return impl_->Reinstall(handle, &guid, oldIface, newIface);
}
// The interface on the first handle in creation order with the GUID, or null.
void* DxeCore::FindProtocol(const EFI_GUID& guid) {
  void* iface = nullptr;
  impl_->LocateProtocol(&guid, nullptr, &iface);
  return iface;
}
// Looks the protocol up without recording an open, unlike the HandleProtocol boot service.
void* DxeCore::HandleProtocol(EFI_HANDLE handle, const EFI_GUID& guid) {
  HandleObj* h = impl_->AsHandle(handle);
  if (h == nullptr) return nullptr;
  ProtocolEntry* p = impl_->FindEntry(h, guid);
  return p != nullptr ? p->iface : nullptr;
}
std::vector<EFI_HANDLE> DxeCore::HandlesWith(const EFI_GUID& guid) { return impl_->HandlesWith(&guid); }
size_t DxeCore::HandleCount() const { return impl_->handles.size(); }

EFI_STATUS DxeCore::InstallConfigurationTable(const EFI_GUID& guid, void* table) {
  return impl_->InstallConfigurationTable(&guid, table);
}
// Returns the table stored for the GUID, or null when none is installed.
void* DxeCore::FindConfigurationTable(const EFI_GUID& guid) {
  for (auto& t : impl_->config)
    if (GuidEqual(t.VendorGuid, guid)) return t.VendorTable;
  return nullptr;
}

// Signals the group, then runs notifies above the current TPL.
void DxeCore::SignalEventGroup(const EFI_GUID& guid) {
  impl_->SignalGroupNoDispatch(guid);
  impl_->DispatchAbove(tpl_);
}
void DxeCore::AdvanceClock(uint64_t ns) { impl_->AdvanceClock(ns); }

EFI_STATUS DxeCore::LoadImage(const std::string& name, EFI_HANDLE* handle, EFI_HANDLE parent) {
  return impl_->LoadImage(name, parent, nullptr, handle);
}
EFI_STATUS DxeCore::StartImage(EFI_HANDLE handle, EFI_STATUS* entryStatus) {
  return impl_->StartImage(handle, entryStatus);
}
EFI_STATUS DxeCore::UnloadImage(EFI_HANDLE handle) { return impl_->UnloadImage(handle); }
// A load failure is also written to entryStatus, so callers can read one status either way.
EFI_STATUS DxeCore::RunImage(const std::string& name, EFI_STATUS* entryStatus) {
  EFI_HANDLE h = nullptr;
  EFI_STATUS s = LoadImage(name, &h);
  if (EFI_ERROR(s)) {
    if (entryStatus != nullptr) *entryStatus = s;
    return s;
  }
  return StartImage(h, entryStatus);
}
bool DxeCore::IsAllocated(uint64_t address, uint64_t size) const {
  return impl_->memory.Contains(address, size);
}

// Searches from the newest record, so the latest load of that name wins.
const ImageRecord* DxeCore::FindImage(const std::string& name) const {
  for (auto it = images_.rbegin(); it != images_.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}
std::string DxeCore::CurrentImageName() const {
  return impl_->running.empty() ? std::string() : impl_->running.back()->name;
}
std::string DxeCore::ImageNameForAddress(const void* address) const {
  LoadedImageObj* img = impl_->ImageByAddress(address);
  return img != nullptr ? img->name : std::string();
}

// The group's notifies run while boot services are still active, so they may still call them. A
// second call returns UNSUPPORTED.
EFI_STATUS DxeCore::ExitBootServices() {
  if (!bsActive_) return EFI_UNSUPPORTED;
  const EFI_GUID group = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
  SignalEventGroup(group);
  bsActive_ = false;
  return EFI_SUCCESS;
}

// Each log line is stamped with the virtual clock time.
void DxeCore::DebugWrite(uint64_t level, const std::string& text, const std::string& image) {
  log_.Write(level, text, image, host_.Clock().NowNs());
}

// The failed assertion is kept for later inspection and also logged, credited to the image that
// raised it.
void DxeCore::Assert(const std::string& image, const std::string& file, uint64_t line,
                     const std::string& expression) {
  asserts_.push_back(AssertRecord{image, file, line, expression});
  DebugWrite(0x80000000ull,
             "ASSERT [" + image + "] " + file + "(" + std::to_string(line) + "): " + expression + "\n", image);
}

// The misuse is kept and logged, naming the running image when there is one.
void DxeCore::ReportMisuse(const std::string& what) {
  misuse_.push_back(what);
  std::string image = CurrentImageName();
  DebugWrite(0x80000000ull, "[core] " + what + (image.empty() ? "" : " (" + image + ")") + "\n", image);
}

}  // namespace krosim
