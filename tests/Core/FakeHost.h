// A CoreHost without a machine: a clock, a variable store, an RTC value
// and the build's image folder.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "Core/CoreHost.h"
#include "Core/DxeCore.h"
#include "Core/VariableStore.h"
#include "Core/VirtualClock.h"

namespace krosim::test {

class FakeHost : public CoreHost {
 public:
  VirtualClock& Clock() override { return clock; }
  VariableStore& Variables() override { return variables; }
  EFI_TIME RtcNow() override { return rtc; }
  void SetRtc(const EFI_TIME& time) override { rtc = time; }
  std::string ImageDir() override { return KRO_IMAGE_DIR; }
  bool IsRam(uint64_t base, uint64_t size) override {
    return ramBase != 0 && base >= ramBase && base + size <= ramBase + ramSize;
  }

  VirtualClock clock;
  VariableStore variables;
  EFI_TIME rtc{2026, 12, 15, 8, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  uint64_t ramBase = 0;
  uint64_t ramSize = 0;
};

inline const EFI_GUID kTestGuid = {0x6b1d6a43, 0x1c55, 0x4f0e, {0x9a, 0x61, 0x3e, 0x27, 0x41, 0x0c, 0x5d, 0x11}};
inline const EFI_GUID kProtoA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
inline const EFI_GUID kProtoB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};

}  // namespace krosim::test
