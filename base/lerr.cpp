// The diagnostics' state, its lock and the message boxes.
#include "base/lerr.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/ddebug.h"
#include "base/lfm.h"

namespace {

// "Code:QN"
const char kCaption[] = "Code:QN";

int32_t gLevel = 2;
uint32_t gFlags = kLerrShowAtOnce;
ui::WindowHandle gOwner = nullptr;
void (*gTermReleases[8])() = {};

// Kept to the end of the process: a report may come from any static destructor.
zutl::DSection& Lock() {
  static zutl::DSection* lock = new zutl::DSection();
  return *lock;
}

}  // namespace

zutl::DList<char>& lerrDeferredList() {
  static zutl::DList<char>* list = new zutl::DList<char>();  // kept to the end of the process
  return *list;
}

void lerrSetLevel(int32_t level) { gLevel = level; }
int32_t lerrGetLevel() { return gLevel; }
void lerrSetFlags(uint32_t flags) { gFlags = flags; }
uint32_t lerrGetFlags() { return gFlags; }
void lerrSetOwnerWindow(ui::WindowHandle window) { gOwner = window; }
ui::WindowHandle lerrGetOwnerWindow() { return gOwner; }

void lerrAddTermRelease(void (*release)()) {
  for (auto& slot : gTermReleases) {
    if (slot == release) return;
    if (slot == nullptr) {
      slot = release;
      return;
    }
  }
}

void lerrOutput(const char* text, int32_t level) {
  zutl::DSectionLock hold(Lock());
  if (uint32_t(level) > uint32_t(gLevel)) return;
  if (text != nullptr) zutl::DDebug::Output(text);
  zutl::DDebug::Output("\n");
}

void lerrOutputF(int32_t level, const char* format, ...) {
  char buf[kLerrFormatSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  lerrOutput(buf, level);
}

void lerrOutputPack(int32_t level, const char* format, uint32_t pack, const char* file) {
  char name[264];
  lfmGetPackFileName(pack, name, file);
  char buf[kLerrFormatSize];
  std::snprintf(buf, sizeof buf, format, name);
  lerrOutput(buf, level);
}

void lerrWarning(const char* text) {
  zutl::DSectionLock hold(Lock());
  lerrOutput(text, 0);
  const char* shown = text != nullptr ? text : "";
  if (gFlags & kLerrShowAtOnce) ui::MessageBoxA(gOwner, shown, kCaption, ui::kMbIconWarning);
  if (gFlags & kLerrDefer) {
    uint32_t n = uint32_t(std::strlen(shown));
    zutl::rcptr<char[]> copy;
    copy.CreateArray(n + 1);
    std::memcpy(copy.Get(), shown, n + 1);
    lerrDeferredList().Add(copy);
  }
}

void lerrWarningF(const char* format, ...) {
  char buf[kLerrFormatSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  lerrWarning(buf);
}

void lerrFatal(const char* format, ...) {
  char buf[kLerrFormatSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  lerrWarning(buf);
  throw LExceptGame();
}

void lerrFatalPack(const char* format, uint32_t pack, const char* file) {
  char name[264];
  lfmGetPackFileName(pack, name, file);
  lerrFatal(format, name);
}

void lerrThrow() { throw LExceptGame(); }

void lerrShowDeferred() {
  zutl::DList<char>& list = lerrDeferredList();
  for (auto it = list.Begin(); !(it == list.End()); it = zutl::DList<char>::Next(it))
    ui::MessageBoxA(gOwner, zutl::DList<char>::GetItem(it).Get(), kCaption, ui::kMbIconWarning);
  list.Clear();
}

void lerrTerm() {
  Lock().Delete();
  lerrDeferredList().Clear();
  for (auto& slot : gTermReleases)
    if (slot != nullptr) slot();
}
