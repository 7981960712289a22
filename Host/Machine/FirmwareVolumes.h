// Firmware volumes of the machine description ("firmware_volumes"): each
// entry becomes a real PI firmware volume image (FFS2, or FFS3 when a file
// needs a large header) with checksummed file headers and sections, and at
// every boot a handle with EFI_FIRMWARE_VOLUME2_PROTOCOL and an Fv(guid)
// device path. The protocol reads the image bytes themselves, so what the
// firmware sees is what the builder wrote.
//
//   {"name": "main", "guid": "...", "block_size": 4096, "files": [
//     {"guid": "...", "type": "freeform", "sections": [
//        {"type": "raw", "data": "0102"},
//        {"type": "raw", "file": "tests/FirmwareVolume/data.bin"},
//        {"type": "ui", "text": "Name"}]}]}
//
// "file" paths are absolute, or relative to the source tree, then to the
// build tree (where build-time products live). A file entry with
// "optional": true is left out when one of its data files exists nowhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Uefi.h>

namespace krosim {

class DxeCore;
class JsonAt;

struct FirmwareVolumeImage {
  std::string name;
  EFI_GUID guid{};
  std::vector<uint8_t> bytes;  // the whole volume, header first
};

class FirmwareVolumes {
 public:
  // Builds every volume of the section (null: none). Problems throw
  // MachineError naming the JSON pointer.
  static std::vector<FirmwareVolumeImage> Build(const JsonAt& section);

  // Builds the section afresh and publishes one handle per volume (FV2
  // protocol + device path); the images live in boot-services pages of the
  // core. Returns the handles in description order.
  static std::vector<EFI_HANDLE> Publish(DxeCore& core, const nlohmann::json& section,
                                         const std::string& source);

  // Where a "file" data source is read from (empty when it exists nowhere).
  static std::string ResolveDataFile(const std::string& path);
};

}  // namespace krosim
