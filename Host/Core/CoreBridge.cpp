// The host bridge functions that belong to the DXE core: debug text,
// assertions, the dead loop and the TSC. (Port I/O and MMIO belong to the
// machine.)
#include <cstdio>
#include <string>

#include <HostBridge/KroHostBridge.h>

#include "Core/DxeCore.h"
#include "Core/VirtualClock.h"

using krosim::DxeCore;

namespace {

// The image whose code called the bridge (by return address), else the
// image on top of the running stack.
std::string CallerImage(DxeCore* core, const void* returnAddress) {
  std::string name = core->ImageNameForAddress(returnAddress);
  return name.empty() ? core->CurrentImageName() : name;
}

uint64_t gTscWithoutBoot = 0;

}  // namespace

extern "C" {

VOID KroHostDebugWrite(UINTN ErrorLevel, CONST CHAR8* Text) {
  const void* ra = __builtin_return_address(0);
  if (Text == nullptr) return;
  DxeCore* core = DxeCore::Current();
  if (core == nullptr) {
    std::fputs(Text, stderr);
    return;
  }
  core->DebugWrite(ErrorLevel, Text, CallerImage(core, ra));
}

VOID KroHostAssert(CONST CHAR8* FileName, UINTN LineNumber, CONST CHAR8* Description) {
  const void* ra = __builtin_return_address(0);
  DxeCore* core = DxeCore::Current();
  std::string file = FileName != nullptr ? FileName : "?";
  std::string expr = Description != nullptr ? Description : "?";
  if (core == nullptr) {
    std::fprintf(stderr, "ASSERT %s(%llu): %s\n", file.c_str(), static_cast<unsigned long long>(LineNumber),
                 expr.c_str());
    return;
  }
  core->Assert(CallerImage(core, ra), file, LineNumber, expr);
}

VOID KroHostDeadLoop(VOID) {
  const void* ra = __builtin_return_address(0);
  DxeCore* core = DxeCore::Current();
  krosim::MachineHang hang;
  hang.reason = "CpuDeadLoop";
  if (core != nullptr) {
    hang.image = CallerImage(core, ra);
    core->DebugWrite(0x80000000ull, "[core] " + (hang.image.empty() ? std::string("firmware") : hang.image) +
                                        " entered a dead loop\n", hang.image);
  }
  throw hang;
}

UINT64 KroHostReadTsc(VOID) {
  DxeCore* core = DxeCore::Current();
  if (core == nullptr) return gTscWithoutBoot += 1000;
  // kTscHz ticks per second of virtual time.
  return core->Clock().NowNs() * (DxeCore::kTscHz / 1'000'000'000ull);
}

}  // extern "C"
