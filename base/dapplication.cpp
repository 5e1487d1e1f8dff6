// The application object, the command-line split and the process entry.
#include "base/dapplication.h"

#include <unistd.h>

#include <new>
#include <string>

#include "base/ddebug.h"
#include "base/dpath.h"
#include "base/drandom.h"
#include "platform/sys/codepage.h"
#include "platform/ui/winclass.h"

namespace zutl {

namespace {

DApplication* gCurrent = nullptr;

class DBadAlloc : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

void OutOfMemory() { throw DBadAlloc(); }

bool IsLead(const char* s, size_t i) { return sys::IsLeadByte932(static_cast<unsigned char>(s[i])); }

}  // namespace

DApplication* DApplication::GetCurrent() { return gCurrent; }
void DApplication::SetCurrent(DApplication* app) { gCurrent = app; }

DApplication::~DApplication() {
  // COM has no counterpart here; the list and the strings go with their members.
  arguments_._Free();
}

bool DApplication::Init(void* instance, int32_t showCommand, const char* commandLine) {
  instance_ = instance;
  showCommand_ = showCommand;
  if (commandLine != nullptr) DSplitCommandLine(commandLine, arguments_);

  char exe[kPathSize] = {};
  char link[4096];
  ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
  if (n > 0) {
    link[n] = 0;
    std::string bytes;
    sys::Utf8ToCp932(link, bytes);  // a character without a code page 932 form becomes '?'
    DStrCopyN(exe, bytes.c_str(), kPathSize);
  }
  char drive[kPathSize], dir[kPathSize], name[kPathSize];
  DPathSplitDrive(exe, drive, dir, name);
  directory_.Assign(drive);
  directory_.Append(dir);
  baseName_.Assign(name);
  company_.Assign("Quorvane");
  style_ = 2;

  uint32_t error = 0;
  if (!ui::RegisterClassA("NWK Basic Window Class", &error) && error != ui::kErrorClassAlreadyExists) return false;
  if (!ui::RegisterClassA("NWK Splitter Window Class", &error) && error != ui::kErrorClassAlreadyExists) return false;
  wheelMessage_ = ui::RegisterWindowMessageA("MSWHEEL_ROLLMSG");
  return true;
}

uint32_t DSplitCommandLine(const char* s, DList<char>& list) {
  uint32_t count = 0;
  size_t i = 0;
  for (;;) {
    while (s[i] == ' ' || s[i] == '\t') ++i;
    if (s[i] == 0) break;
    std::string token;
    bool quoted = false;
    while (s[i] != 0) {
      char c = s[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '"') {
        if (s[i + 1] == '"') {
          token += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (IsLead(s, i)) {
        token += c;
        if (s[i + 1] == 0) {
          ++i;
          break;
        }
        token += s[i + 1];
        i += 2;
      } else {
        token += c;
        ++i;
      }
    }
    rcptr<char[]> block;
    block.CreateArray(uint32_t(token.size() + 1));
    std::memcpy(block.Get(), token.c_str(), token.size() + 1);
    list.Add(block);
    ++count;
  }
  return count;
}

DString DJoinCommandLine(int argc, const char* const* argv) {
  DString line;
  line.Assign("");
  for (int a = 0; a < argc; ++a) {
    std::string bytes;
    sys::Utf8ToCp932(argv[a] ? argv[a] : "", bytes);
    if (bytes.empty()) continue;
    std::string quoted = "\"";
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (IsLead(bytes.c_str(), i) && i + 1 < bytes.size()) {
        quoted += bytes[i];
        quoted += bytes[++i];
      } else if (bytes[i] == '"') {
        quoted += "\"\"";
      } else {
        quoted += bytes[i];
      }
    }
    quoted += '"';
    if (line.Length() != 0) line.Append(" ");
    line.Append(quoted.c_str());
  }
  return line;
}

int DWinMain(void* instance, const char* commandLine, int32_t showCommand, int (*appMain)(),
             const DProcessHooks& hooks) {
  // The locale is left as it is: byte strings use code page 932 lead bytes whatever it says, and
  // number formatting must not follow the user's settings.
  std::set_new_handler(&OutOfMemory);
  DMathInitTables();
  if (hooks.initImageTables) hooks.initImageTables();
  if (hooks.susieInit) hooks.susieInit();
  int code = 0;
  {
    DApplication app;
    if (app.Init(instance, showCommand, commandLine)) {
      DApplication::SetCurrent(&app);
      code = appMain();
      DApplication::SetCurrent(nullptr);
    }
  }
  DDebug::Log().file.Close();
  DDebug::Log().enabled = false;
  if (hooks.susieTerm) hooks.susieTerm();
  return code;
}

}  // namespace zutl
