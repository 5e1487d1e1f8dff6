// Per-user folders from the XDG variables, and the executable's path from /proc.
#include "platform/sys/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sys {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}

std::string Trim(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string Home() {
  std::string h = Env("HOME");
  return h.empty() ? std::string("/tmp") : Trim(h);
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (part.empty() || IsDir(part)) continue;
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  return IsDir(path);
}

std::string TempFolder() {
  std::string t = Env("TMPDIR");
  return t.empty() ? std::string("/tmp") : Trim(t);
}

std::string LocalAppDataFolder(bool create) {
  std::string d = Env("XDG_DATA_HOME");
  d = d.empty() ? Home() + "/.local/share" : Trim(d);
  if (create) MakeDirs(d);
  return d;
}

std::string RoamingAppDataFolder(bool create) {
  std::string d = Env("XDG_CONFIG_HOME");
  d = d.empty() ? Home() + "/.config" : Trim(d);
  if (create) MakeDirs(d);
  return d;
}

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace sys
