// A private X server for tests that need a real display: starts Xvfb on a free display number
// and points DISPLAY and SDL's video driver at it; stops it again when destroyed.
#pragma once

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace ui {

class XvfbServer {
 public:
  // False when Xvfb is not installed or did not start; the caller then skips its test.
  bool Start(const char* screen = "800x600x24") {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", screen,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // -noreset: by default the server resets when its last client leaves, and a client that
    // connects during the reset is refused, so a test that closes its display and opens a new
    // one could find the server away.
    // The server writes its display number once it accepts connections.
    std::string display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') display.push_back(c);
    close(fds[0]);
    if (display.empty()) return false;
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    return true;
  }
  ~XvfbServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace ui
