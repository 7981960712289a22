// Device path text and binary conversions for host tools (krosim devpath),
// done by the firmware's own DevicePathLib code.
#pragma once

#include <string>

namespace krosim {

// Binary device path given as hex (spaces, tabs, newlines and a leading
// "0x" ignored; the end node may be left out) to its UEFI text form, e.g.
// "PciRoot(0x0)/Pci(0x1C,0x4)/MAC(001122334455,0x1)".
// Throws std::invalid_argument with a one-line message on bad input.
std::string DevicePathHexToText(const std::string& hex, bool displayOnly = false,
                                bool allowShortcuts = false);

// UEFI device path text to the binary path as upper-case hex without
// spaces, end node included. Strict: unknown Name(...) nodes and malformed
// fields throw std::invalid_argument with a one-line message.
std::string DevicePathTextToHex(const std::string& text);

}  // namespace krosim
