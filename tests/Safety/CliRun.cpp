#include "CliRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace safety {

CliRun Krosim(const std::vector<std::string>& args, const std::string& cwd, int killAfterMs,
              const std::function<void(pid_t, const std::string&)>& whileRunning) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1], devnull}) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(KRO_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KRO_CLI, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  CliRun r;
  int status = 0;
  bool done = false, killed = false;
  // At most five minutes (a loaded machine under the sanitizer).
  for (int rounds = 0; rounds < 60000; ++rounds) {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, n);
    while ((n = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, n);
    if (done) break;
    if (whileRunning) whileRunning(pid, r.out);
    if (killAfterMs >= 0 && !killed &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(killAfterMs)) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      done = true;  // one more round drains the pipes
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs >= 0 || whileRunning ? 1 : 5));
  }
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  close(err[0]);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

fs::path FreshDir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("krosim-safety-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

size_t LineCount(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

}  // namespace safety
