// The platform's dynamic PCDs: built from the "pcds" section, restored to
// the description's values at every boot (dynamic PCDs are volatile), and
// served to firmware through PCD_PROTOCOL, EFI_PCD_PROTOCOL,
// GET_PCD_INFO_PROTOCOL and EFI_GET_PCD_INFO_PROTOCOL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Uefi.h>
#include <Protocol/Pcd.h>
#include <Protocol/PiPcd.h>
#include <Protocol/GetPcdInfo.h>
#include <Protocol/PiPcdInfo.h>

namespace krosim {

class DxeCore;
class JsonAt;

// Token space of every PCD of the platform ("gKroTokenSpaceGuid").
inline constexpr EFI_GUID kKroTokenSpaceGuid = {
    0x6b3e1f2a, 0x94c7, 0x4d05, {0x8e, 0x61, 0x2f, 0xa7, 0x3c, 0x58, 0xd1, 0x9b}};

enum class PcdType { U8, U16, U32, U64, Bool, Ptr };

struct Pcd {
  std::string name;      // "PcdOemFlag"
  std::string fullName;  // "gKroTokenSpaceGuid.PcdOemFlag"
  UINTN token = 0;
  PcdType type = PcdType::U8;
  std::vector<uint8_t> initial;  // description value (little-endian / bytes)
  size_t maxSize = 0;            // pointer tokens: capacity
  // Current value: `size` bytes at buffer (capacity maxSize, never moves).
  std::unique_ptr<uint8_t[]> buffer;
  size_t size = 0;
};

class PcdDatabase {
 public:
  // section: the "pcds" array (null: no PCDs). Throws MachineError.
  explicit PcdDatabase(const JsonAt& section);
  ~PcdDatabase();

  // Values back to the description's (done at every BeginBoot).
  void Restore();
  // Installs the four protocols on one new handle and makes this database
  // the one the protocol functions serve.
  void Install(DxeCore& core);
  void Uninstall();

  Pcd* Find(UINTN token);
  Pcd* Find(const std::string& name);  // bare or full name
  const std::vector<std::unique_ptr<Pcd>>& All() const { return pcds_; }

  // Host-side access (same rules as the protocol).
  uint64_t GetNumber(const std::string& name);
  std::vector<uint8_t> GetBytes(const std::string& name);
  EFI_STATUS SetNumber(UINTN token, size_t width, uint64_t value);
  EFI_STATUS SetPtr(UINTN token, UINTN* size, const void* buffer);

  // Misuse (wrong width, unknown token) lands here.
  std::vector<std::string>& Problems() { return problems_; }

  static PcdDatabase* Active();
  // Internal (protocol thunks).
  uint64_t GetNumberChecked(UINTN token, size_t width, const char* op);
  void Report(const std::string& line);
  // A call with token 0: recorded as a problem and asserted in the log.
  void AssertToken(const char* op);
  struct Callback {
    bool anySpace;
    UINTN token;
    void* fn;  // PCD_PROTOCOL_CALLBACK or EFI_PCD_PROTOCOL_CALLBACK (same type)
  };
  std::vector<Callback> callbacks;

 private:
  std::vector<std::unique_ptr<Pcd>> pcds_;
  std::vector<std::string> problems_;
  DxeCore* core_ = nullptr;
};

size_t PcdWidth(PcdType type);

}  // namespace krosim
