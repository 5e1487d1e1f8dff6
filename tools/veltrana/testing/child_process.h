// A copy of the executable run as a child process by the tests: its environment given whole (the
// sanitizers' options and PATH passed through), standard output and error into files, a working
// folder, and only the descriptors named inherited. Anything still running when the record goes
// away is killed, so a failed test never leaves a game behind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace veltest {

inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ChildProcess {
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& o) noexcept : pid(o.pid), status(o.status) { o.pid = -1; }
  ~ChildProcess() { kill(); }

  pid_t pid = -1;
  int status = -1;  // exit status once reaped; -2 killed by a signal

  // Starts exe with argv[0] "veltrana" and args after it. The descriptors in inherit stay open in
  // the child (the rest are expected to be close-on-exec). False when fork failed; a child that
  // cannot set itself up ends with 121, one whose exec failed with 122.
  bool spawn(const std::string& exe, const std::vector<std::string>& args, std::vector<std::string> env,
             const std::string& workDir, const std::string& outPath, const std::string& errPath,
             const std::vector<int>& inherit = {}) {
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<std::string> argText = {"veltrana"};
    argText.insert(argText.end(), args.begin(), args.end());
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      for (int fd : inherit) fcntl(fd, F_SETFD, 0);
      const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(workDir.c_str()) != 0) _exit(121);
      std::vector<char*> envp, argv;
      for (std::string& s : env) envp.push_back(s.data());
      envp.push_back(nullptr);
      for (std::string& s : argText) argv.push_back(s.data());
      argv.push_back(nullptr);
      execve(exe.c_str(), argv.data(), envp.data());
      _exit(122);
    }
    status = -1;
    return true;
  }

  // True once the process has ended (and was reaped).
  bool ended() {
    if (pid < 0) return true;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) != pid) return false;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
    pid = -1;
    return true;
  }

  // Waits for the end; past the deadline the process is killed and false returned.
  bool wait(std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!ended()) {
      if (std::chrono::steady_clock::now() > until) {
        kill();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  void kill() {
    if (pid < 0) return;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    status = -2;
  }
};

}  // namespace veltest
