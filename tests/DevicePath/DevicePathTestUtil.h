// Helpers shared by the device path tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Library/DevicePathLib.h>

namespace dptest {

std::u16string U16(const std::string& s);
std::string U8(const CHAR16* s);

// Text -> binary with the firmware's parser; empty vector when it fails.
std::vector<uint8_t> Parse(const std::string& text, bool strict = false);

// Binary -> text with the firmware's printer.
std::string Print(const std::vector<uint8_t>& path, bool displayOnly = false, bool shortcuts = false);

std::vector<uint8_t> Hex(const std::string& hex);

inline const EFI_DEVICE_PATH_PROTOCOL* Dp(const std::vector<uint8_t>& v) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(v.data());
}

}  // namespace dptest
