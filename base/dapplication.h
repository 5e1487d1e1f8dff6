// The application object and the process entry.
//
// The entry prepares the process-wide services (out-of-memory behaviour, the math tables, the
// image library's tables and plug-ins through hooks, since those live above this library), builds
// the application object, runs the application's main routine and tears down in a fixed order.
// The application object knows where the executable lives and holds the command-line tokens.
#pragma once

#include <cstdint>

#include "base/dlist.h"
#include "base/dobject.h"
#include "base/dstring.h"

namespace zutl {

class DApplication : public DObject {
 public:
  DApplication() = default;
  DApplication(const DApplication&) = delete;
  DApplication& operator=(const DApplication&) = delete;
  ~DApplication() override;

  // Once; false means the process must not go on.
  bool Init(void* instance, int32_t showCommand, const char* commandLine);

  // The application while its main routine runs; null otherwise.
  static DApplication* GetCurrent();
  static void SetCurrent(DApplication* app);

  const DString& GetBaseName() const { return baseName_; }
  // Drive and directory of the executable with '/' separators and a trailing '/'.
  const DString& GetDirectory() const { return directory_; }
  const DString& GetCompany() const { return company_; }
  uint32_t GetWheelMessage() const { return wheelMessage_; }
  DList<char>& Arguments() { return arguments_; }
  // Points the application at another directory (tools and tests that serve files from elsewhere).
  void SetDirectory(const DStrRef& directory) { directory_.Assign(directory); }

 private:
  void* instance_ = nullptr;
  int32_t showCommand_ = 0;
  DString baseName_;
  DString directory_;
  DString company_;
  int32_t style_ = 0;
  uint32_t wheelMessage_ = 0;
  DList<char> arguments_;
};

// Splits a code page 932 command line into tokens (blanks separate them, double quotes group them,
// two double quotes give one) appended to list; returns how many were appended.
uint32_t DSplitCommandLine(const char* text, DList<char>& list);

// The services of the layers above that the process entry starts and stops.
struct DProcessHooks {
  void (*initImageTables)() = nullptr;  // the image library's YCbCr tables
  void (*susieInit)() = nullptr;        // load the image plug-ins
  void (*susieTerm)() = nullptr;        // release them
};

// The process entry: runs appMain between the start-up and the teardown and returns its exit
// code (0 when the application object cannot be initialised).
int DWinMain(void* instance, const char* commandLine, int32_t showCommand, int (*appMain)(),
             const DProcessHooks& hooks);

// Joins program arguments (UTF-8) into a code page 932 command line that DSplitCommandLine splits
// back into the same tokens. Empty arguments are left out: no quoting brings them back.
DString DJoinCommandLine(int argc, const char* const* argv);

}  // namespace zutl
