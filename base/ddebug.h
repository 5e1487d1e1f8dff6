// The process-wide debug log of the libraries.
//
// Every text goes to the debugger output; while the log is enabled it also goes into its file with
// line ends written as carriage return and line feed. The application opens the file (over its log
// stream) and sets the flag, and clears both at exit; both fields are public for that.
#pragma once

#include "base/dfile.h"
#include "base/dobject.h"

namespace zutl {

class DDebug : public DObject {
 public:
  // Bytes collected before a piece is written; a double-byte character may make a piece 255.
  static constexpr uint32_t kPiece = 254;

  // Writes a text to the debug log (the process-wide instance).
  static void Output(const char* text);
  // The process-wide instance: disabled, with a closed file, until the application sets it up.
  static DDebug& Log();

  ~DDebug() override;
  // Writes a text through this instance.
  void Write(const char* text);

  bool enabled = false;
  DFile file;
};

}  // namespace zutl
