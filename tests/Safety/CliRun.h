// Runs the krosim command in a child process for the tests of this folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace safety {

struct CliRun {
  int exitCode = -1;  // 128 + signal when the child was killed
  std::string out, err;
};

// krosim with `args` in the working folder `cwd` ("" = the test's), stdin
// closed. `killAfterMs` >= 0 sends SIGKILL that many milliseconds after the
// start; `whileRunning` is polled with the pid and stdout so far.
CliRun Krosim(const std::vector<std::string>& args, const std::string& cwd = "", int killAfterMs = -1,
              const std::function<void(pid_t, const std::string&)>& whileRunning = {});

// A fresh folder under the temporary folder, removed again by the caller.
std::filesystem::path FreshDir(const std::string& name);

std::string ReadText(const std::filesystem::path& p);
void WriteText(const std::filesystem::path& p, const std::string& text);

// Number of lines (a final line without '\n' counts).
size_t LineCount(const std::string& text);

}  // namespace safety
