// Message boxes through the installed backend, headless by default.
#include "platform/ui/msgbox.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/sys/codepage.h"
#include "platform/sys/file.h"

namespace ui {

namespace {

std::atomic<const MessageBoxBackend*> gBackend{nullptr};
std::atomic<int> gAnswer{0};
std::atomic<HeadlessLogSink> gSink{nullptr};
std::atomic<void*> gSinkContext{nullptr};

int HeadlessAnswer(uint32_t style) {
  if ((style & kMbTypeMask) != kMbYesNo) return kIdOk;
  int set = gAnswer.load();
  if (set == kIdYes || set == kIdNo) return set;
  const char* env = std::getenv("VEL_MSGBOX_ANSWER");
  if (env != nullptr && (std::strcmp(env, "yes") == 0 || std::strcmp(env, "YES") == 0)) return kIdYes;
  return kIdNo;
}

int ShowHeadless(WindowHandle, const std::u16string& text, const std::u16string& caption, uint32_t style) {
  int answer = HeadlessAnswer(style);
  std::string line = "[" + sys::Utf16ToUtf8(caption) + "] " + sys::Utf16ToUtf8(text);
  if ((style & kMbTypeMask) == kMbYesNo) line += answer == kIdYes ? " -> yes" : " -> no";
  static std::mutex m;
  std::lock_guard<std::mutex> hold(m);
  if (HeadlessLogSink sink = gSink.load()) sink(sys::Utf8ToUtf16(line), gSinkContext.load());
  line += "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  sys::OutputDebugStringA(sys::Utf16ToCp932(sys::Utf8ToUtf16(line)).c_str());
  return answer;
}

int Show(WindowHandle owner, const std::u16string& text, const std::u16string& caption, uint32_t style) {
  const MessageBoxBackend* b = gBackend.load();
  if (b != nullptr && b->show != nullptr) return b->show(b->context, owner, text, caption, style);
  return ShowHeadless(owner, text, caption, style);
}

}  // namespace

int MessageBoxA(WindowHandle owner, const char* text, const char* caption, uint32_t style) {
  return Show(owner, sys::Cp932ToUtf16(text ? text : ""), sys::Cp932ToUtf16(caption ? caption : ""), style);
}

int MessageBoxW(WindowHandle owner, const char16_t* text, const char16_t* caption, uint32_t style) {
  return Show(owner, text ? std::u16string(text) : std::u16string(), caption ? std::u16string(caption) : std::u16string(),
              style);
}

void SetMessageBoxBackend(const MessageBoxBackend* backend) { gBackend.store(backend); }

void SetHeadlessAnswer(int answer) { gAnswer.store(answer); }

void SetHeadlessLogSink(HeadlessLogSink sink, void* context) {
  gSinkContext.store(context);
  gSink.store(sink);
}

}  // namespace ui
