// Debug output: the debugger stream always, the log file when enabled, in pieces of 254 bytes.
#include "base/ddebug.h"

#include "platform/sys/codepage.h"
#include "platform/sys/file.h"

namespace zutl {

DDebug& DDebug::Log() {
  static DDebug log;
  return log;
}

void DDebug::Output(const char* text) { Log().Write(text); }

DDebug::~DDebug() {
  file.Close();
  enabled = false;
}

void DDebug::Write(const char* text) {
  if (text == nullptr) text = "";
  sys::OutputDebugStringA(text);
  if (!enabled) return;
  char work[264];
  uint32_t n = 0;
  for (uint32_t i = 0; text[i] != 0;) {
    if (n >= kPiece) {
      file.Write(n, work);
      n = 0;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (sys::IsLeadByte932(c)) {
      work[n++] = char(c);
      if (text[i + 1] == 0) break;  // a lone lead byte ends the text
      work[n++] = text[i + 1];
      i += 2;
    } else if (c == '\r') {
      ++i;
    } else if (c == '\n') {
      work[n++] = '\r';
      work[n++] = '\n';
      ++i;
    } else {
      work[n++] = char(c);
      ++i;
    }
  }
  if (n != 0) file.Write(n, work);
  file.Flush();
}

}  // namespace zutl
