// The scratch folder of a simulator-side harness: made once per process
// under TMPDIR, else in memory (/dev/shm: the simulator saves state with an
// fsync per file), else under /tmp, and removed when the process exits.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kfuzz_host {

inline std::string &ScratchFolderPath() {
  static std::string path;
  return path;
}

inline void RemoveScratchFolder() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchFolderPath(), ec);
}

// A new folder named Stem-XXXXXX; empty when it cannot be made.
inline std::string MakeScratchFolder(const char *Stem) {
  std::string root = "/tmp";
  std::error_code ec;
  if (const char *tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
    root = tmp;
  } else if (std::filesystem::is_directory("/dev/shm", ec)) {
    root = "/dev/shm";
  }
  std::string pattern = root + "/" + Stem + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  ScratchFolderPath() = pattern;
  std::atexit(RemoveScratchFolder);
  return pattern;
}

}  // namespace kfuzz_host
