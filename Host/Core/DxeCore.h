// One boot's DXE environment: the system table, boot services and runtime
// services that firmware images see, the protocol database, events and
// timers on the virtual clock, and images loaded from the image folder.
//
// Only one DxeCore is current at a time (the service tables forward to
// Current()). Construct it at the start of a boot and destroy it at the end:
// the destructor unloads every image (dlclose) and frees all pool and pages
// of the boot.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Uefi.h>

#include "Core/CoreHost.h"
#include "Core/DebugLog.h"

namespace krosim {

class VirtualClock;
class VariableStore;

// What the core remembers of every image of the boot.
struct ImageRecord {
  std::string name;                 // "PlatformHub"
  EFI_HANDLE handle = nullptr;      // image handle (valid while loaded)
  bool started = false;
  bool entryReturned = false;       // the entry point came back (or Exit)
  EFI_STATUS entryStatus = EFI_NOT_STARTED;
  bool unloaded = false;
};

// One failed ASSERT of firmware.
struct AssertRecord {
  std::string image;
  std::string file;
  uint64_t line = 0;
  std::string expression;
};

class DxeCore {
 public:
  // The TSC of KroHostReadTsc ticks at this rate of the virtual clock.
  static constexpr uint64_t kTscHz = 2'000'000'000ull;

  // `boot` numbers the boots of one run (1, 2, ...); it names the temporary
  // image copies. Makes this core Current().
  DxeCore(CoreHost& host, int boot);
  ~DxeCore();
  DxeCore(const DxeCore&) = delete;
  DxeCore& operator=(const DxeCore&) = delete;

  // The core the service tables forward to (nullptr outside a boot).
  static DxeCore* Current();

  int Boot() const { return boot_; }
  CoreHost& Host() { return host_; }
  DebugLog& Log() { return log_; }
  VirtualClock& Clock();
  VariableStore& Variables();

  EFI_SYSTEM_TABLE* SystemTable() { return &st_; }
  EFI_BOOT_SERVICES* BootServices() { return &bs_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &rt_; }

  // ---- protocol database, host side (same rules as the boot services) ----
  // *handle == nullptr creates a new handle.
  EFI_STATUS InstallProtocol(EFI_HANDLE* handle, const EFI_GUID& guid, void* iface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* iface);
  EFI_STATUS ReinstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* oldIface,
                               void* newIface);
  // First interface of the protocol (nullptr when none).
  void* FindProtocol(const EFI_GUID& guid);
  // Interface on a handle (nullptr when absent).
  void* HandleProtocol(EFI_HANDLE handle, const EFI_GUID& guid);
  // Handles carrying the protocol, in creation order.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& guid);
  size_t HandleCount() const;

  // ---- configuration tables ----
  // table == nullptr removes the entry.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID& guid, void* table);
  void* FindConfigurationTable(const EFI_GUID& guid);

  // ---- events ----
  // Signals every event of the group (ready to boot, end of DXE, ...) and
  // dispatches their notifications.
  void SignalEventGroup(const EFI_GUID& guid);
  // Advances the virtual clock, firing timers on the way (like Stall).
  void AdvanceClock(uint64_t ns);
  // CheckEvent / WaitForEvent advance the clock this much per poll without
  // a pending timer (default 1 ms).
  void SetPollQuantumNs(uint64_t ns) { pollQuantumNs_ = ns; }
  EFI_TPL CurrentTpl() const { return tpl_; }

  // ---- images ----
  // Copies <ImageDir>/<name>.so to a private file of this boot, dlopens it
  // and installs the loaded-image protocols on a new image handle.
  // EFI_NOT_FOUND when there is no such image, EFI_LOAD_ERROR when dlopen or
  // the entry point lookup fails (reason in the debug log).
  EFI_STATUS LoadImage(const std::string& name, EFI_HANDLE* handle,
                       EFI_HANDLE parent = nullptr);
  // Runs the entry point; returns its status (or the one given to Exit).
  // *entryStatus (optional) gets the same value. ResetRequest / MachineHang
  // pass through to the caller.
  EFI_STATUS StartImage(EFI_HANDLE handle, EFI_STATUS* entryStatus = nullptr);
  EFI_STATUS UnloadImage(EFI_HANDLE handle);
  // LoadImage + StartImage.
  EFI_STATUS RunImage(const std::string& name, EFI_STATUS* entryStatus = nullptr);
  const std::vector<ImageRecord>& Images() const { return images_; }
  const ImageRecord* FindImage(const std::string& name) const;  // last load of that name
  // Name of the image whose code is running ("" for none).
  std::string CurrentImageName() const;
  // Called after every image start (name, entry status): progress hooks.
  void OnImageStarted(std::function<void(const std::string&, EFI_STATUS)> callback) {
    imageStartedHooks_.push_back(std::move(callback));
  }

  // True when [address, address + size) lies inside one pool buffer or page
  // allocation of this boot: memory the firmware owns.
  bool IsAllocated(uint64_t address, uint64_t size) const;

  // ---- end of boot services ----
  // Signals the exit-boot-services group, then boot services refuse work.
  EFI_STATUS ExitBootServices();
  bool BootServicesActive() const { return bsActive_; }

  // ---- debug output (bridge functions land here) ----
  void DebugWrite(uint64_t level, const std::string& text, const std::string& image);
  void Assert(const std::string& image, const std::string& file, uint64_t line,
              const std::string& expression);
  const std::vector<AssertRecord>& Asserts() const { return asserts_; }
  // Misuse of boot services noticed by the core ("RaiseTPL to lower TPL",
  // calls after ExitBootServices, FreePool of an unknown buffer, ...).
  // Also written to the debug log at DEBUG_ERROR.
  const std::vector<std::string>& Misuse() const { return misuse_; }
  void ReportMisuse(const std::string& what);

  // Image owning a code address ("" when none): used to name log writers.
  std::string ImageNameForAddress(const void* address) const;

  // Internal state; public so the service thunks (file-local functions) can
  // reach it. Not for use outside Host/Core.
  struct Impl;
  Impl& I() { return *impl_; }

 private:
  CoreHost& host_;
  int boot_;
  DebugLog log_;
  EFI_SYSTEM_TABLE st_{};
  EFI_BOOT_SERVICES bs_{};
  EFI_RUNTIME_SERVICES rt_{};
  EFI_TPL tpl_ = TPL_APPLICATION;
  bool bsActive_ = true;
  uint64_t pollQuantumNs_ = 1'000'000;
  std::vector<ImageRecord> images_;
  std::vector<AssertRecord> asserts_;
  std::vector<std::string> misuse_;
  std::vector<std::function<void(const std::string&, EFI_STATUS)>> imageStartedHooks_;
  std::unique_ptr<Impl> impl_;
  DxeCore* previous_ = nullptr;

  friend struct CoreAccess;
};

}  // namespace krosim
