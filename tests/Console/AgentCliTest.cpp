// krosim agent as a command: option errors, a scripted run of an application
// in the agent's place, and SIGTERM acting as Alt+Q.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

struct CliRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs krosim with `args`; stdin from `input` (a pipe kept open until the
// child ends when keepStdinOpen). `whileRunning` gets the pid and the
// stdout read so far, polled until it returns true.
CliRun Krosim(const std::vector<std::string>& args, const std::string& input = "", bool keepStdinOpen = false,
           const std::function<bool(pid_t, const std::string&)>& whileRunning = {}) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv{const_cast<char*>(KRO_CLI), const_cast<char*>("agent")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KRO_CLI, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty()) EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  if (!keepStdinOpen) close(in[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  CliRun r;
  bool done = false;
  int status = 0;
  for (int rounds = 0; rounds < 6000; ++rounds) {  // at most a minute
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, n);
    while ((n = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, n);
    if (done) break;
    if (whileRunning && whileRunning(pid, r.out)) {
      // keep reading
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      done = true;  // one more round drains the pipes
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (keepStdinOpen) close(in[1]);
  close(out[0]);
  close(err[0]);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

fs::path TempDir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("console-cli-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(p);
  return p;
}

TEST(AgentCli, BadOptionsExitWithTwoAndOneLine) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--port", "65536"},
      {"--port", "eighty"},
      {"--bind", "localhost:80"},
      {"--keys", "{nonsense}"},
      {"--keys", "@/no/such/key/file"},
      {"--ip", "10.0.0.9"},  // without --autostart
      {"--autostart", "--mask", "255.0.255.0"},
      {"--autostart", "--ip", "300.1.1.1"},
      {"--machine"},
  };
  for (const auto& args : bad) {
    CliRun r = Krosim(args);
    EXPECT_EQ(r.exitCode, 2) << args[0] << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("krosim: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST(AgentCli, ScriptedRunOfAnApplicationWritesOutputsAndState) {
  fs::path dir = TempDir("scripted");
  fs::path keys = dir / "keys.txt";
  fs::create_directories(dir);
  std::ofstream(keys) << "hi\\b\\bok\n{alt+q}.";
  CliRun r = Krosim({"--image", "ConsoleProbe", "--keys", "@" + keys.string(), "--state", (dir / "state").string(),
                  "--out", (dir / "out").string(), "--port", "0"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Console output reaches stdout as plain text (not a terminal: no escapes).
  EXPECT_NE(r.out.find("[probe] ready"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[probe] alt+q"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[probe] done"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  std::ifstream summary(dir / "out" / "summary.json");
  ASSERT_TRUE(summary) << r.err;
  nlohmann::json s = nlohmann::json::parse(summary);
  EXPECT_EQ(s["application"]["name"], "ConsoleProbe");
  EXPECT_EQ(s["application"]["end"], "returned");
  EXPECT_TRUE(fs::exists(dir / "out" / "boot-1" / "debug.log"));
  std::ifstream vars(dir / "state" / "variables.json");
  ASSERT_TRUE(vars);
  std::string text((std::istreambuf_iterator<char>(vars)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ConsoleProbe"), std::string::npos);
  fs::remove_all(dir);
}

TEST(AgentCli, SigtermActsAsAltQAndExitsZero) {
  // stdin stays open and silent (a pipe, read as plain bytes): only the
  // signal can end the run.
  bool signalled = false;
  CliRun r = Krosim({"--image", "ConsoleProbe", "--port", "0"}, "", true, [&](pid_t pid, const std::string& out) {
    if (!signalled && out.find("[probe] ready") != std::string::npos) {
      kill(pid, SIGTERM);
      signalled = true;
    }
    return signalled;
  });
  EXPECT_TRUE(signalled) << r.out << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("[probe] alt+q"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("session ended"), std::string::npos) << r.err;
}

}  // namespace
