// Log lines and message boxes.
#include "framework/tsl_msw_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/tsl_core.h"
#include "framework/tsl_string.h"
#include "platform/sys/codepage.h"

int32_t tslMswLogLevel = 2;
TSL_FILE* tslMswLogFile = nullptr;
bool tslMswLogFlushEach = false;
void* tslMswMessageOwner = nullptr;

namespace {

void HeadlessMessageBox(void*, const char16_t* text, const char16_t* caption) {
  std::string line = sys::Utf16ToUtf8(caption ? caption : u"") + sys::Utf16ToUtf8(text ? text : u"") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

TSL_MSW_MESSAGEBOX g_messageBox = HeadlessMessageBox;

constexpr const char16_t* kPrefixes[5] = {u"[Err] ", u"[Warn] ", u"[Mes] ", u"[Info] ", u"[Debug] "};

}  // namespace

void tslMswSetMessageBox(TSL_MSW_MESSAGEBOX show) { g_messageBox = show ? show : HeadlessMessageBox; }

const char16_t* _tslMswLogPrefix(int kind) { return kind >= 0 && kind <= 4 ? kPrefixes[kind] : u""; }

TSL_RESULT _tslMswLogFlush() {
  TslFileLockGuard g;
  if (!tslMswLogFile) return TSL_OK;
  return tslFileFlush(tslMswLogFile);
}

void tslMswLogSink(int kind, const char16_t* text) {
  if (!text) text = u"";
  const char16_t* prefix = _tslMswLogPrefix(kind);
  const size_t prefixLen = tslStrLen(prefix), textLen = tslStrLen(text);
  const size_t need = prefixLen + textLen + 3;
  char16_t stack[300];
  char16_t* line = stack;
  if (need > 300) {
    line = static_cast<char16_t*>(tslCheckAlloc(std::malloc(need * sizeof(char16_t))));
    if (!line) return;
  }
  std::char_traits<char16_t>::copy(line, prefix, prefixLen);
  std::char_traits<char16_t>::copy(line + prefixLen, text, textLen);
  line[prefixLen + textLen] = u'\r';
  line[prefixLen + textLen + 1] = u'\n';
  line[prefixLen + textLen + 2] = 0;
  if (tslMswLogFile && tslMswLogLevel >= kind) {
    uint32_t written = 0;
    tslFileWriteText(tslMswLogFile, line, static_cast<uint32_t>(need - 1), &written);  // failures ignored
    if (tslMswLogFlushEach) _tslMswLogFlush();
  }
  if (kind == TSL_REPORT_ERROR || kind == TSL_REPORT_WARNING) g_messageBox(tslMswMessageOwner, text, prefix);
  if (line != stack) std::free(line);
}

void _tslMswMessageBox(void* owner, const char16_t* text, const char16_t* caption) { g_messageBox(owner, text, caption); }
