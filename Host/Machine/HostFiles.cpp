#include "Machine/HostFiles.h"
#include "Machine/Volumes.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace krosim {

namespace {

constexpr char kNextFolder[] = ".krosim-next";      // a save being written
constexpr char kCommitFolder[] = ".krosim-commit";  // a save committed, being moved in
constexpr int kManifestFormat = 1;

std::runtime_error Errno(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

void WriteAll(int fd, const std::string& bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Errno(path + ": cannot write");
    done += static_cast<size_t>(n);
  }
}

void WriteSyncedFile(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw Errno(path.string() + ": cannot create");
  try {
    WriteAll(fd, bytes, path.string());
    if (::fsync(fd) != 0) throw Errno(path.string() + ": cannot write");
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

void SyncFolder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// "<name>.partial-<pid>" -> pid, or -1.
long PartialPid(const std::string& entry, const std::string& name) {
  const std::string prefix = name + ".partial-";
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return -1;
  long pid = 0;
  for (size_t i = prefix.size(); i < entry.size(); ++i) {
    if (entry[i] < '0' || entry[i] > '9' || pid > 100000000) return -1;
    pid = pid * 10 + (entry[i] - '0');
  }
  return pid;
}

// A path with "." and ".." resolved and symbolic links of its existing part
// followed, for comparing folders.
fs::path Resolved(const std::string& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p), ec);
  if (ec) r = fs::absolute(p).lexically_normal();
  std::string s = r.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// True when `inner` is `outer` or lies inside it.
bool Within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin(), o = outer.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::string HexCrc(const std::string& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t done = 0;
  while (done < bytes.size()) {
    uInt chunk = static_cast<uInt>(std::min<size_t>(bytes.size() - done, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done), chunk);
    done += chunk;
  }
  char b[16];
  std::snprintf(b, sizeof b, "%08lx", static_cast<unsigned long>(crc));
  return b;
}

bool IsStateFileName(const std::string& n) {
  if (n == "variables.json" || n == "cmos.json" || n == "bmc.json" || n == "flash.bin" || n == kStateManifest) {
    return true;
  }
  if (Volumes::IsStateFileName(n)) return true;
  return n.size() > 8 && n.compare(0, 4, "ram-") == 0 && n.compare(n.size() - 4, 4, ".bin") == 0;
}

// Moves every file of a committed save into `dir`, then drops the folder.
void RollForward(const fs::path& dir) {
  const fs::path commit = dir / kCommitFolder;
  // The manifest last: until it moves, the old manifest refuses a mixed set.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(commit)) {
    std::string n = e.path().filename().string();
    if (n != kStateManifest) names.push_back(n);
  }
  names.push_back(kStateManifest);
  for (const std::string& n : names) {
    const fs::path from = commit / n;
    if (!fs::exists(fs::symlink_status(from))) continue;
    if (::rename(from.c_str(), (dir / n).c_str()) != 0) throw Errno((dir / n).string() + ": cannot replace");
  }
  SyncFolder(dir);
  fs::remove_all(commit);
}

}  // namespace

std::string ReadRegularFile(const std::string& path, uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Errno(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error(path + ": not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    throw std::runtime_error(path + ": " + std::to_string(st.st_size) + " bytes, more than the limit of " +
                             std::to_string(limit));
  }
  std::string out;
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      // The file may have grown since fstat: read on, within the limit.
      if (out.size() >= limit) {
        char probe;
        ssize_t n = ::read(fd, &probe, 1);
        ::close(fd);
        if (n > 0) throw std::runtime_error(path + ": more than the limit of " + std::to_string(limit) + " bytes");
        return out;
      }
      out.resize(std::min<uint64_t>(limit, out.size() + 65536));
    }
    ssize_t n = ::read(fd, &out[done], out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw Errno(path + ": cannot read");
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

// ---------------------------------------------------------------- output

void CheckOutputFolder(const std::string& outDir, const std::string& stateDir) {
  if (outDir.empty()) return;
  const std::string say = "--out " + outDir + ": ";
  const fs::path out = Resolved(outDir);
  if (Within(Resolved("."), out)) {
    throw std::invalid_argument(say + "is the working folder or holds it; give a folder of its own");
  }
  if (!stateDir.empty()) {
    const fs::path state = Resolved(stateDir);
    if (Within(out, state) || Within(state, out)) {
      throw std::invalid_argument(say + "is, holds or lies inside the state folder " + stateDir);
    }
  }
  std::error_code ec;
  fs::file_status st = fs::symlink_status(outDir, ec);
  if (fs::exists(st)) {
    if (fs::is_symlink(st)) throw std::invalid_argument(say + "is a symbolic link; give the folder itself");
    if (!fs::is_directory(st)) throw std::invalid_argument(say + "exists and is not a folder");
    const bool marked = fs::is_regular_file(fs::symlink_status(fs::path(outDir) / kOutputMarker, ec));
    if (!marked && !fs::is_empty(outDir, ec)) {
      throw std::invalid_argument(say + "holds files krosim did not write (no " + std::string(kOutputMarker) +
                                  " in it); give a new or empty folder");
    }
  }
}

void RemoveOutputLeftovers(const std::string& outDir) {
  const fs::path out = fs::path(outDir).lexically_normal();
  std::string name = out.filename().string();
  if (name.empty()) name = out.parent_path().filename().string();
  fs::path parent = fs::absolute(out).parent_path();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(parent, ec)) {
    const std::string n = e.path().filename().string();
    const long pid = PartialPid(n, name);
    if (pid < 0 || (pid != ::getpid() && ProcessAlive(pid))) continue;
    if (!e.is_directory(ec) || e.is_symlink(ec)) continue;
    // Only folders krosim made: the marker is written first.
    if (!fs::is_empty(e.path(), ec) && !fs::exists(e.path() / kOutputMarker, ec)) continue;
    fs::remove_all(e.path(), ec);
  }
}

std::string MakeOutputScratch(const std::string& outDir) {
  fs::path out = fs::path(outDir).lexically_normal();
  if (out.filename().empty()) out = out.parent_path();
  if (!out.parent_path().empty()) fs::create_directories(out.parent_path());
  fs::path scratch = out;
  scratch += ".partial-" + std::to_string(::getpid());
  fs::remove_all(scratch);
  fs::create_directory(scratch);
  WriteSyncedFile(scratch / kOutputMarker, "");
  return scratch.string();
}

void ReplaceOutputFolder(const std::string& scratch, const std::string& outDir) {
  fs::path out = fs::path(outDir).lexically_normal();
  if (out.filename().empty()) out = out.parent_path();
  SyncFolder(scratch);
  if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, out.c_str(), RENAME_NOREPLACE) == 0) {
    SyncFolder(fs::absolute(out).parent_path());
    return;
  }
  if (errno != EEXIST && errno != ENOTEMPTY) throw Errno(out.string() + ": cannot put the output in place");
  // The output exists: swap the two folders in one step, then drop the old.
  if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, out.c_str(), RENAME_EXCHANGE) != 0) {
    throw Errno(out.string() + ": cannot put the output in place");
  }
  SyncFolder(fs::absolute(out).parent_path());
  fs::remove_all(scratch);
}

// ---------------------------------------------------------------- state

StateLock::StateLock(const std::string& dir, const std::string& holder) {
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  if (fs::exists(st) && !fs::is_directory(st)) throw std::runtime_error(dir + ": exists and is not a folder");
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error(dir + ": cannot create the state folder: " + ec.message());
  const fs::path lock = fs::path(dir) / kStateLockFile;
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) throw Errno(lock.string() + ": cannot open the state lock");
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    std::string who;
    char buf[256];
    ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
    if (n > 0) who.assign(buf, static_cast<size_t>(n));
    while (!who.empty() && (who.back() == '\n' || who.back() == '\0')) who.pop_back();
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("state folder " + dir + " is in use" + (who.empty() ? "" : " by " + who));
  }
  // Read-only state files would leave the save half done: refuse them now.
  if (::access(dir.c_str(), W_OK) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error(dir + ": the state folder is not writable");
  }
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (IsStateFileName(n) && ::access(e.path().c_str(), W_OK) != 0) {
      ::close(fd_);
      fd_ = -1;
      throw std::runtime_error(e.path().string() + ": read-only; the state is saved as a whole, make it writable");
    }
  }
  char when[40];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
  const std::string text = "pid " + std::to_string(::getpid()) + " (" + holder + ") since " + when + "\n";
  if (::ftruncate(fd_, 0) == 0) {
    ssize_t ignored = ::pwrite(fd_, text.data(), text.size(), 0);
    (void)ignored;
  }
}

StateLock::~StateLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

void RecoverStateFolder(const std::string& dirText) {
  const fs::path dir(dirText);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  if (fs::is_directory(dir / kCommitFolder, ec)) RollForward(dir);
  fs::remove_all(dir / kNextFolder, ec);
  // Temporary files of older krosim versions (one file at a time).
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0 && IsStateFileName(n.substr(0, n.size() - 4))) {
      fs::remove(e.path(), ec);
    }
  }
}

void SaveStateFiles(const std::string& dirText, const std::map<std::string, std::string>& files) {
  const fs::path dir(dirText);
  fs::create_directories(dir);
  RecoverStateFolder(dirText);
  const fs::path next = dir / kNextFolder;
  fs::remove_all(next);
  fs::create_directory(next);
  nlohmann::json list = nlohmann::json::object();
  for (const auto& [name, bytes] : files) {
    WriteSyncedFile(next / name, bytes);
    list[name] = {{"size", bytes.size()}, {"crc32", HexCrc(bytes)}};
  }
  nlohmann::json manifest = {{"format", kManifestFormat}, {"files", list}};
  WriteSyncedFile(next / kStateManifest, manifest.dump(1) + "\n");
  SyncFolder(next);
  // The commit point: from here on the new set is the state.
  if (::rename(next.c_str(), (dir / kCommitFolder).c_str()) != 0) {
    throw Errno((dir / kCommitFolder).string() + ": cannot commit the state");
  }
  SyncFolder(dir);
  RollForward(dir);
}

std::map<std::string, std::string> LoadStateFiles(const std::string& dirText) {
  const fs::path dir(dirText);
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  const fs::path manifestPath = dir / kStateManifest;
  if (!fs::exists(fs::symlink_status(manifestPath, ec))) {
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string n = e.path().filename().string();
      if (IsStateFileName(n)) {
        throw std::runtime_error(manifestPath.string() + ": missing beside " + n +
                                 " (a state folder of an older krosim, or damaged); run with --reset-state to "
                                 "start from the first power-on");
      }
    }
    return out;
  }
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(ReadRegularFile(manifestPath.string(), kMaxStateJsonBytes));
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error(manifestPath.string() + ": damaged (not a state manifest); run with --reset-state to "
                             "start from the first power-on");
  }
  if (!manifest.is_object() || !manifest.contains("format") || manifest["format"] != kManifestFormat ||
      !manifest.contains("files") || !manifest["files"].is_object()) {
    throw std::runtime_error(manifestPath.string() + ": not a state manifest of format " +
                             std::to_string(kManifestFormat) + "; run with --reset-state to start afresh");
  }
  for (auto it = manifest["files"].begin(); it != manifest["files"].end(); ++it) {
    const std::string& name = it.key();
    const nlohmann::json& entry = it.value();
    if (!IsStateFileName(name) || name == kStateManifest || !entry.is_object() || !entry.contains("size") ||
        !entry["size"].is_number_unsigned() || !entry.contains("crc32") || !entry["crc32"].is_string()) {
      throw std::runtime_error(manifestPath.string() + ": damaged entry \"" + name + "\"");
    }
    const fs::path file = dir / name;
    if (!fs::exists(fs::symlink_status(file, ec))) {
      throw std::runtime_error(file.string() + ": missing (the state is torn); run with --reset-state to start "
                               "from the first power-on");
    }
    const uint64_t size = entry["size"].get<uint64_t>();
    std::string bytes = ReadRegularFile(file.string(), std::max<uint64_t>(size, 1));
    if (bytes.size() != size || HexCrc(bytes) != entry["crc32"].get<std::string>()) {
      throw std::runtime_error(file.string() + ": damaged (size or checksum differs from " +
                               std::string(kStateManifest) +
                               "); run with --reset-state to start from the first power-on");
    }
    out[name] = std::move(bytes);
  }
  return out;
}

}  // namespace krosim
