// Disk volumes with a file system (section "volumes", boot-script step
// "volumes"; docs/machine.md): each is a host folder the firmware sees as a
// handle with the simple file system, block I/O and device path protocols.
// The firmware works on a copy held in memory (saved as
// volume-<name>.bin in the state folder when there is one); the folder the
// description names is only read. After the run the copy's files are
// written to <out>/volumes/<name>/.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <Uefi.h>

namespace krosim {

class DxeCore;
class JsonAt;

class Volumes {
 public:
  // Most data one volume holds (its files together), and its entries.
  static constexpr uint64_t kCapacity = 96ull << 20;
  static constexpr size_t kMaxEntries = 16384;

  struct Node;
  struct Volume;
  struct Handle;
  struct Mount;

  // Validates the section (null: no volumes) and reads each folder.
  // Throws MachineError.
  explicit Volumes(const JsonAt& section);
  ~Volumes();

  bool Empty() const { return volumes_.empty(); }

  // Step "volumes": a handle per volume with device path, block I/O and
  // simple file system, in description order. File handles still open
  // from an earlier boot are dropped.
  void Install(DxeCore& core);

  // State folder: "volume-<name>.bin" per volume.
  std::map<std::string, std::string> SaveState() const;
  // Replaces the copies of the volumes a state file exists for; throws
  // std::runtime_error naming the problem for a damaged file.
  void LoadState(const std::map<std::string, std::string>& files);
  // Writes <dir>/<name>/... for each volume.
  void WriteOutputs(const std::string& dir) const;

  static bool IsStateFileName(const std::string& name);

 private:
  std::vector<std::unique_ptr<Volume>> volumes_;
};

}  // namespace krosim
