// Path splitting, joining and resolution, a double-byte character at a time.
#include "base/dpath.h"

#include <cstring>

#include "platform/sys/codepage.h"
#include "platform/sys/file.h"

namespace zutl {

namespace {

constexpr uint32_t kMaxChars = kPathSize - 1;

inline bool IsLead(const char* s, uint32_t i) {
  return sys::IsLeadByte932(static_cast<unsigned char>(s[i])) && s[i + 1] != 0;
}
inline bool IsSep(char c) { return c == '/' || c == '\\'; }

// A bounded text of at most 263 bytes, appended to without ever cutting a double-byte character.
struct PathText {
  char s[kPathSize] = {};
  uint32_t n = 0;

  void Append(const char* text) { AppendN(text, 0xFFFFFFFFu); }
  void AppendN(const char* text, uint32_t count) {
    uint32_t i = 0;
    while (i < count && text[i] != 0) {
      uint32_t step = IsLead(text, i) ? 2 : 1;
      if (n + step > kMaxChars) break;
      std::memcpy(s + n, text + i, step);
      n += step;
      i += step;
    }
    s[n] = 0;
  }
  void Push(char c) {
    if (n < kMaxChars) {
      s[n++] = c;
      s[n] = 0;
    }
  }
};

// Offset of the last character's first byte, or -1 for an empty text.
int LastCharStart(const char* s) {
  int last = -1;
  for (uint32_t i = 0; s[i] != 0; i += IsLead(s, i) ? 2 : 1) last = int(i);
  return last;
}

bool HasDrive(const char* s) { return s[0] != 0 && s[1] == ':'; }

void Put(char* out, const char* text) {
  if (out != nullptr) DStrCopyN(out, text, kPathSize);
}

}  // namespace

void DPathSplit(const DStrRef& path, char* directory, char* name, char* extension) {
  char work[kPathSize];
  DStrCopyN(work, path, kPathSize);
  PathText dir, seg;
  for (uint32_t i = 0; work[i] != 0;) {
    if (IsLead(work, i)) {
      seg.AppendN(work + i, 2);
      i += 2;
    } else if (IsSep(work[i])) {
      dir.Append(seg.s);
      dir.Push('/');
      seg = PathText();
      ++i;
    } else {
      seg.AppendN(work + i, 1);
      ++i;
    }
  }
  int dot = -1;
  for (uint32_t i = 0; seg.s[i] != 0; i += IsLead(seg.s, i) ? 2 : 1)
    if (seg.s[i] == '.') dot = int(i);
  const char* ext = "";
  if (dot >= 0) {
    seg.s[dot] = 0;
    ext = seg.s + dot + 1;
  }
  Put(directory, dir.s);
  Put(name, seg.s);
  Put(extension, ext);
}

void DPathSplitDrive(const DStrRef& path, char* drive, char* directory, char* name) {
  char dir[kPathSize];
  DPathSplit(path, dir, name, nullptr);
  if (dir[0] != 0 && !sys::IsLeadByte932(static_cast<unsigned char>(dir[0])) && dir[1] == ':') {
    if (drive != nullptr) {
      drive[0] = dir[0];
      drive[1] = ':';
      drive[2] = 0;
    }
    Put(directory, dir + 2);
  } else {
    if (drive != nullptr) drive[0] = 0;
    Put(directory, dir);
  }
}

void DPathToSlash(char* buffer) {
  for (uint32_t i = 0; buffer[i] != 0;) {
    if (IsLead(buffer, i)) {
      i += 2;
    } else {
      if (buffer[i] == '\\') buffer[i] = '/';
      ++i;
    }
  }
}

void DPathMake(const DStrRef& directory, char* out, const DStrRef& name, const DStrRef& extension) {
  PathText t;
  t.Append(directory.c_str());
  if (t.n != 0) {
    int last = LastCharStart(t.s);
    if (!(IsSep(t.s[last]) && !IsLead(t.s, uint32_t(last)))) t.Push('/');
  }
  if (name.c_str()[0] != 0) t.Append(name.c_str());
  if (extension.c_str()[0] != 0) {
    t.Push('.');
    t.Append(extension.c_str());
  }
  DStrCopyN(out, t.s, kPathSize);
  DPathToSlash(out);
}

void DPathPrepend(const DStrRef& prefix, char* buffer) {
  if (prefix.IsNull()) return;
  PathText t;
  t.Append(prefix.Get());
  t.Append(buffer);
  std::memcpy(buffer, t.s, t.n + 1);
}

DString DPathCombine(const DStrRef& pathRef, const DStrRef& baseRef) {
  PathText path, base;
  path.Append(pathRef.c_str());
  base.Append(baseRef.c_str());
  if (path.n == 0) return DString(base.s);
  if (base.n == 0) return DString(path.s);

  bool pd = HasDrive(path.s), bd = HasDrive(base.s);
  if (pd && bd && path.s[0] != base.s[0]) return DString(path.s);
  char drive[3] = {0, 0, 0};
  if (pd) {
    drive[0] = path.s[0], drive[1] = ':';
  } else if (bd) {
    drive[0] = base.s[0], drive[1] = ':';
  }
  const char* p = pd ? path.s + 2 : path.s;
  const char* b = bd ? base.s + 2 : base.s;

  if (IsSep(p[0]) || !IsSep(b[0])) {
    PathText r;
    r.Append(drive);
    r.Append(p);
    return DString(r.s);
  }

  // A relative path against an absolute base.
  char dir[kPathSize], name[kPathSize], ext[kPathSize];
  DPathSplit(p, dir, name, ext);
  PathText root;
  root.Append(b);
  DPathToSlash(root.s);
  if (root.s[root.n - 1] != '/' || IsLead(root.s, uint32_t(LastCharStart(root.s)))) root.Push('/');

  // Leading components made of dots only: k dots climb k - 1 directories.
  uint32_t climb = 0;
  uint32_t i = 0;
  for (;;) {
    uint32_t k = 0;
    while (dir[i + k] == '.') ++k;
    if (k == 0 || dir[i + k] != '/') break;
    climb += k - 1;
    i += k + 1;
  }
  const char* rest = dir + i;

  // Separator offsets in the base; the first is its root.
  uint32_t seps[kPathSize];
  uint32_t nseps = 0;
  for (uint32_t j = 0; root.s[j] != 0; j += IsLead(root.s, j) ? 2 : 1)
    if (root.s[j] == '/') seps[nseps++] = j;
  uint32_t below = nseps - 1;
  if (climb > below) {
    PathText r;
    r.Append(drive);
    r.Push('/');
    r.Append(p);
    return DString(r.s);
  }
  root.n = seps[nseps - 1 - climb] + 1;
  root.s[root.n] = 0;
  root.Append(rest);
  char out[kPathSize];
  DPathMake(root.s, out, name, ext);
  DPathPrepend(drive, out);
  return DString(out);
}

bool DPathIsFile(const DStrRef& path) {
  if (path.IsNull() || path.Get()[0] == 0) return false;
  return sys::IsRegularFile932(path.Get());
}

}  // namespace zutl
