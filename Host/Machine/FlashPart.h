// The board's BIOS flash part and the firmware core's flash update protocol
// (AFU) that writes it. Described by the "flash" section (docs/flash.md);
// the image is machine state (flash.bin in the state folder) and every call
// of the protocol is recorded (flash/afu.jsonl in the output folder).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Uefi.h>

namespace krosim {

class DxeCore;
class JsonAt;

struct FlashRegion {
  std::string name;
  unsigned bit = 0;  // bit of the update and progress flags
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct FlashFault {
  std::string region;  // region name
  std::string phase;   // "erasing", "flashing", "verifying"
  EFI_STATUS status = EFI_DEVICE_ERROR;
};

class FlashPart {
 public:
  static constexpr uint64_t kBlock = 0x10000;  // one progress report per 64 KiB

  // Null section: no flash part (nullptr). Throws MachineError for a bad one.
  static std::unique_ptr<FlashPart> FromSection(const JsonAt& section);

  bool Absent() const { return absent_; }
  const std::vector<uint8_t>& Image() const { return image_; }
  const std::vector<FlashRegion>& Regions() const { return regions_; }

  // State folder: the image as it stands (flash.bin).
  std::string SaveState() const { return std::string(image_.begin(), image_.end()); }
  // Throws std::runtime_error when the size is not the part's.
  void LoadState(const std::string& bytes);

  // Installs the AFU protocol on a new handle of this boot (not when absent).
  void Install(DxeCore& core);

  // One JSON line per call of the flash function, in order.
  const std::vector<nlohmann::ordered_json>& Calls() const { return calls_; }
  void WriteCallsJsonl(const std::string& path) const;

  // The flash function (EFIAPI entry lands here).
  EFI_STATUS Flash(const uint8_t* image, uint64_t imageSize, uint64_t updateFlags, uint64_t nvramPolicy,
                   void* progress, uint64_t arg5, uint32_t arg6);

  struct Interface;

 private:
  bool absent_ = false;
  std::vector<uint8_t> image_;
  std::vector<FlashRegion> regions_;
  std::vector<FlashFault> faults_;
  std::vector<nlohmann::ordered_json> calls_;
  std::shared_ptr<Interface> interface_;
  int boot_ = 0;
};

}  // namespace krosim
