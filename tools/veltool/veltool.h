// The subcommand table of veltool.
//
// A group of subcommands lives in its own file and registers each of them with a static
// VtRegister, so a new group is a new file. A command with an empty name is the group itself
// (`veltool scramble IN OUT`).
#pragma once

#include <cstdio>
#include <string>

#include "base/dfile.h"

struct VtCommand {
  const char* group;
  const char* name;   // "" for a group that is itself the command
  const char* usage;  // the arguments, e.g. "OUT DIR"
  const char* help;   // what it does, one or more lines
  int (*run)(int argc, char** argv);  // arguments after the command's words
};

struct VtRegister {
  explicit VtRegister(const VtCommand& command);
};

// Prints "veltool: " and the message to standard error; returns the exit status 1.
int VtFail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A stream over a C file, so that the library's files can read and write paths given in UTF-8 on
// the command line.
class VtStdioStream : public zutl::DDataOverride {
 public:
  VtStdioStream() = default;
  void Attach(std::FILE* f) { f_ = f; }
  ~VtStdioStream() override;
  int32_t Write(const void* buffer, int32_t n) override;
  int32_t Read(void* buffer, int32_t n) override;
  bool Seek(int32_t position, int32_t origin) override;
  int32_t Tell() override;
  int32_t GetSize() override;
  bool Truncate() override { return false; }
  bool Flush() override;

 private:
  std::FILE* f_ = nullptr;
};

// Opens file on the UTF-8 path (mode as for fopen); false with errno set when it cannot.
bool VtOpen(zutl::DFile& file, const std::string& path, const char* mode);
