// The simulator's own files on the host: bounded reads of user-given files,
// the output folder (marker, refusals, swap by renames) and the state folder
// (lock, saving all files as one unit, checking them on load).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace krosim {

// Size limits of files krosim reads (stated in docs/machine.md).
constexpr uint64_t kMaxDescriptionBytes = 64ull << 20;  // --machine FILE
constexpr uint64_t kMaxDataFileBytes = 64ull << 20;     // files a description names (logos, volumes), --keys @FILE
constexpr uint64_t kMaxStateJsonBytes = 256ull << 20;   // variables.json, cmos.json, bmc.json, manifest.json

// Reads a regular file (symbolic links followed) of at most `limit` bytes.
// Anything else (a folder, FIFO, device, a file over the limit) throws
// std::runtime_error "<path>: <problem>"; a FIFO never blocks the caller.
std::string ReadRegularFile(const std::string& path, uint64_t limit);

// ---- output folder ----

// Every output folder krosim writes holds this (empty) file; only a folder
// holding it (or an empty folder) is ever replaced.
constexpr char kOutputMarker[] = ".krosim-output";

// Throws std::invalid_argument (one line) when `out` may not be written:
// not a folder krosim wrote, the working folder or one holding it, or the
// same as / inside / holding the state folder. "" = no output, always fine.
void CheckOutputFolder(const std::string& out, const std::string& stateDir);

// Removes "<out>.partial-<pid>" folders left by runs that are gone.
void RemoveOutputLeftovers(const std::string& out);

// The scratch folder a run writes its output into (beside `out`, marker
// already inside).
std::string MakeOutputScratch(const std::string& out);

// Puts the complete scratch folder in place of `out` by renames only (an
// exchange when `out` exists, then the old output removed): at any moment
// `out` is either the old or the new output, never a mix.
void ReplaceOutputFolder(const std::string& scratch, const std::string& out);

// ---- state folder ----

// An exclusive lock on a state folder (created when missing), held for the
// object's life and released by the kernel when the process dies. A second
// holder gets std::runtime_error naming the first ("in use by pid N
// (krosim boot) since ...").
class StateLock {
 public:
  StateLock(const std::string& dir, const std::string& holder);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  int fd_ = -1;
};

constexpr char kStateLockFile[] = ".krosim-lock";
constexpr char kStateManifest[] = "manifest.json";

// Finishes or drops a save that a killed run left behind: a committed save
// is completed, an uncommitted one removed, stray temporary files go.
void RecoverStateFolder(const std::string& dir);

// Saves `files` (name -> bytes) as one unit: all of them are written into a
// scratch folder with a manifest (format, size and CRC-32 per file), the
// scratch folder is committed with one rename, then the files move into
// `dir`. A run killed at any point leaves either the old or the new set
// (RecoverStateFolder completes a committed save). Throws std::runtime_error.
void SaveStateFiles(const std::string& dir, const std::map<std::string, std::string>& files);

// Reads the files the manifest lists, each checked against its size and
// CRC-32. An empty map: no state yet (first power-on). Throws
// std::runtime_error "<dir>/<file>: <problem>" for a damaged or torn state.
std::map<std::string, std::string> LoadStateFiles(const std::string& dir);

}  // namespace krosim
