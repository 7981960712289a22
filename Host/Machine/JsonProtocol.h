// The platform firmware's JSON processing protocol (C122363A-B2A1-4721-
// B2BE-09ED0DC481C1), as the machine installs it each boot unless its
// "json_protocol" section says "absent". Layout: KroPkg/Include/Protocol/
// JsonProcess.h; behaviour: docs/machine.md.
#pragma once

#include <cstdint>
#include <string>

#include <Uefi.h>

namespace krosim {

class DxeCore;
class JsonAt;

class JsonProtocol {
 public:
  explicit JsonProtocol(const JsonAt& section);  // validates; throws MachineError
  void Install(DxeCore& core);

  // The host side of the two operations the suite calls (also for tests).
  static bool Valid(const std::string& text);
  // Indented text (4 spaces a level, "key": value, members in order,
  // duplicates kept); false when the text is not valid JSON.
  static bool Pretty(const std::string& text, std::string& out);

 private:
  bool absent_ = false;
  EFI_STATUS prettyPrintStatus_ = EFI_SUCCESS;
};

}  // namespace krosim
