// Framework paths and folders.
#include "framework/tsl_path.h"

#include <optional>
#include <vector>

#include "framework/tsl_file.h"
#include "framework/tsl_string.h"
#include "platform/sys/codepage.h"
#include "platform/sys/folders.h"
#include "platform/sys/posix_file.h"

namespace {

// The application folder ends in "/"; unset when empty. Both live under the file-system lock.
std::u16string g_appDir;
std::optional<std::u16string> g_exeDir;
std::optional<std::u16string> g_exeName;

uint32_t Put(char16_t* out, uint32_t capacity, const std::u16string& s) {
  if (capacity != 0 && out) tslStrCopy(s.c_str(), capacity, out);
  return static_cast<uint32_t>(s.size());
}

std::u16string S(const char16_t* p) { return p ? std::u16string(p) : std::u16string(); }

// The data folder the process entry chose, in framework form; empty: the executable's folder.
std::u16string g_dataDir;

std::u16string ExeDirFromSystem() {
  if (!g_dataDir.empty()) return g_dataDir;
  std::string exe = sys::ExecutablePath();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return u"";
  std::u16string native = sys::Utf8ToUtf16(exe.substr(0, slash + 1));
  char16_t buf[4096];
  uint32_t n = tslPathFromNative(4096, buf, native.c_str());
  return n < 4096 ? std::u16string(buf) : std::u16string();
}

}  // namespace

bool _tslPathIsSep(char16_t c) { return c == u'/' || c == u'\\'; }

const char16_t* tslPathFindFirstSep(const char16_t* s) {
  for (; *s; ++s)
    if (_tslPathIsSep(*s)) return s;
  return nullptr;
}

const char16_t* tslPathFindLastSep(const char16_t* s) {
  const char16_t* last = nullptr;
  for (; *s; ++s)
    if (_tslPathIsSep(*s)) last = s;
  return last;
}

void _tslPathSetExeDir(const char16_t* dir) {
  TslFileLockGuard g;
  if (dir) g_exeDir = dir;
  else g_exeDir.reset();
}

void _tslPathSetDataDir(const char16_t* dir) {
  TslFileLockGuard g;
  g_dataDir = dir ? dir : u"";
  g_exeDir.reset();
}

std::u16string _tslPathExeDir() {
  TslFileLockGuard g;
  if (!g_exeDir) g_exeDir = ExeDirFromSystem();
  return *g_exeDir;
}

std::u16string _tslPathAppDir() {
  TslFileLockGuard g;
  return g_appDir;
}

void _tslPathSetExeName(const char16_t* name) {
  TslFileLockGuard g;
  if (name) g_exeName = name;
  else g_exeName.reset();
}

void tslPathSetAppDir(const char16_t* folder) {
  TslFileLockGuard g;
  if (!folder || !*folder) {
    g_appDir.clear();
    return;
  }
  g_appDir = folder;
  if (!_tslPathIsSep(g_appDir.back())) g_appDir += u'/';
}

uint32_t tslPathToNative(char16_t* out, uint32_t capacity, const char16_t* path) {
  std::u16string p = S(path), r;
  size_t at = 0;
  if (p.size() >= 2 && p[0] == u'/' && p[1] == u'/') {
    if (p.size() >= 3 && p[2] == u'<') {
      std::u16string_view macro = std::u16string_view(p).substr(2);
      std::string folder;
      if (tslStrEqualNoCase(macro.data(), u"<tmp>", 5)) {
        folder = sys::TempFolder();
      } else if (tslStrEqualNoCase(macro.data(), u"<localappdata>", 14)) {
        folder = sys::LocalAppDataFolder(true);
      } else if (tslStrEqualNoCase(macro.data(), u"<userappdata>", 13)) {
        folder = sys::RoamingAppDataFolder(true);
      }
      std::u16string base;
      if (!folder.empty()) {
        base = sys::Utf8ToUtf16(folder);
      } else {
        base = _tslPathExeDir();
      }
      if (!base.empty() && _tslPathIsSep(base.back())) base.pop_back();
      r = base;
      std::u16string app = _tslPathAppDir();
      if (!app.empty()) {
        app.pop_back();
        r += u'/';
        r += app;
      }
      size_t close = p.find(u'>', 2);
      at = close == std::u16string::npos ? p.size() : close + 1;
      r += u'/';
      if (at < p.size() && p[at] == u'/') ++at;
    } else {
      // A drive or a server: no such roots here.
      return Put(out, capacity, u"");
    }
  }
  for (; at < p.size(); ++at) r += p[at] == u'\\' ? u'/' : p[at];
  return Put(out, capacity, r);
}

uint32_t tslPathFromNative(uint32_t capacity, char16_t* out, const char16_t* native) {
  std::u16string r;
  for (const char16_t* s = native; s && *s; ++s) {
    char16_t c = _tslPathIsSep(*s) ? u'/' : *s;
    // A run of separators at the start is the root: one slash.
    if (c == u'/' && r == u"/") continue;
    r += c;
  }
  return Put(out, capacity, r);
}

uint32_t tslPathResolve(const char16_t* base, char16_t* out, uint32_t capacity, const char16_t* path) {
  std::u16string p = S(path);
  if (!p.empty() && p[0] == u'/') return Put(out, capacity, p);
  std::u16string b = base ? std::u16string(base) : _tslPathExeDir();
  // The base's prefix: two slashes and its first component, one slash, or nothing.
  std::u16string prefix;
  size_t at = 0;
  if (b.size() >= 2 && b[0] == u'/' && b[1] == u'/') {
    size_t slash = b.find(u'/', 2);
    if (slash == std::u16string::npos) slash = b.size();
    prefix = b.substr(0, slash) + u"/";
    at = slash + 1;
  } else if (!b.empty() && b[0] == u'/') {
    prefix = u"/";
    at = 1;
  }
  std::vector<std::u16string> parts;
  while (at < b.size()) {
    size_t slash = b.find(u'/', at);
    if (slash == std::u16string::npos) slash = b.size();
    if (slash > at) parts.push_back(b.substr(at, slash - at));
    at = slash + 1;
  }
  // Leading runs of dots: "." stays, each further dot is one level up.
  size_t levels = 0, rest = 0;
  while (rest < p.size() && p[rest] == u'.') {
    size_t n = 0;
    while (rest + n < p.size() && p[rest + n] == u'.') ++n;
    size_t after = rest + n;
    if (after < p.size() && p[after] != u'/') break;  // a name such as ".x"
    levels += n - 1;
    rest = after < p.size() ? after + 1 : after;
  }
  std::u16string r = prefix;
  size_t keep = levels >= parts.size() ? 0 : parts.size() - levels;
  for (size_t i = 0; i < keep; ++i) r += parts[i] + u"/";
  r += p.substr(rest);
  return Put(out, capacity, r);
}

uint32_t tslPathJoin(const char16_t* dir, uint32_t capacity, char16_t* out, const char16_t* name,
                     const char16_t* ext) {
  std::u16string r = S(dir);
  if (!r.empty() && r.back() != u'/') r += u'/';
  r += S(name);
  std::u16string e = S(ext);
  if (!e.empty()) {
    if (e[0] != u'.') r += u'.';
    r += e;
  }
  return Put(out, capacity, r);
}

uint32_t tslPathGetDir(char16_t* out, const char16_t* path) {
  std::u16string p = S(path);
  size_t slash = p.rfind(u'/');
  std::u16string r = slash == std::u16string::npos ? std::u16string() : p.substr(0, slash + 1);
  return Put(out, 128, r);
}

uint32_t tslPathChangeExt(uint32_t capacity, char16_t* out, const char16_t* path, const char16_t* ext) {
  std::u16string p = S(path);
  size_t slash = p.rfind(u'/');
  size_t nameAt = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = p.rfind(u'.');
  std::u16string r = (dot != std::u16string::npos && dot >= nameAt) ? p.substr(0, dot) : p;
  std::u16string e = S(ext);
  if (!e.empty()) {
    r += u'.';
    r += e[0] == u'.' ? e.substr(1) : e;
  }
  return Put(out, capacity, r);
}

uint32_t tslMswGetAppFilePath(char16_t* out, const char16_t* ext) {
  std::u16string name;
  {
    TslFileLockGuard g;
    if (g_exeName) {
      name = *g_exeName;
    } else {
      std::string exe = sys::ExecutablePath();
      size_t slash = exe.rfind('/');
      name = sys::Utf8ToUtf16(slash == std::string::npos ? exe : exe.substr(slash + 1));
    }
  }
  char16_t withExt[260];
  tslPathChangeExt(260, withExt, name.c_str(), ext);
  return tslPathJoin(u"//<localappdata>/", 260, out, withExt, nullptr);
}

bool _tslPathCreateDirs(const char16_t* native, bool allComponents) {
  std::string p = sys::Utf16ToUtf8(S(native));
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return false;
  if (allComponents) return sys::MakeDirs(p);
  if (sys::IsDirectory(p)) return true;
  std::string parent = p.substr(0, p.rfind('/') == std::string::npos ? 0 : p.rfind('/'));
  if (!parent.empty() && !sys::IsDirectory(parent)) return false;
  return sys::MakeDirs(p);
}

std::string _tslPathNativeUtf8(const char16_t* path) {
  char16_t resolved[4096], native[4096];
  if (tslPathResolve(nullptr, resolved, 4096, path) >= 4096) return std::string();
  if (tslPathToNative(native, 4096, resolved) >= 4096) return std::string();
  return sys::Utf16ToUtf8(native);
}
