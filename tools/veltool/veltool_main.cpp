// veltool: dispatches `veltool GROUP [NAME] ARGS...` through the registered subcommands.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "tools/veltool/veltool.h"

namespace {

std::vector<VtCommand>& Table() {
  static std::vector<VtCommand> table;
  return table;
}

bool IsHelp(const char* a) { return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0; }

void PrintCommand(std::FILE* out, const VtCommand& c) {
  std::fprintf(out, "veltool %s%s%s %s\n", c.group, c.name[0] ? " " : "", c.name, c.usage);
}

void PrintAll(std::FILE* out) {
  std::fprintf(out, "usage: veltool COMMAND ARGS...   (veltool COMMAND --help for details)\n\ncommands:\n");
  for (const VtCommand& c : Table()) {
    std::fputs("  ", out);
    PrintCommand(out, c);
  }
}

void PrintHelp(const VtCommand& c) {
  std::fputs("usage: ", stdout);
  PrintCommand(stdout, c);
  std::printf("\n%s\n", c.help);
}

}  // namespace

VtRegister::VtRegister(const VtCommand& command) { Table().push_back(command); }

int VtFail(const char* format, ...) {
  std::fputs("veltool: ", stderr);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2 || IsHelp(argv[1])) {
    PrintAll(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const char* group = argv[1];
  std::vector<const VtCommand*> inGroup;
  for (const VtCommand& c : Table())
    if (std::strcmp(c.group, group) == 0) inGroup.push_back(&c);
  if (inGroup.empty()) {
    VtFail("unknown command '%s'", group);
    PrintAll(stderr);
    return 2;
  }
  // A group that is itself the command.
  if (inGroup.size() == 1 && inGroup[0]->name[0] == 0) {
    if (argc >= 3 && IsHelp(argv[2])) {
      PrintHelp(*inGroup[0]);
      return 0;
    }
    return inGroup[0]->run(argc - 2, argv + 2);
  }
  if (argc < 3 || IsHelp(argv[2])) {
    std::FILE* out = argc < 3 ? stderr : stdout;
    std::fprintf(out, "usage:\n");
    for (const VtCommand* c : inGroup) {
      std::fputs("  ", out);
      PrintCommand(out, *c);
    }
    return argc < 3 ? 2 : 0;
  }
  for (const VtCommand* c : inGroup) {
    if (std::strcmp(c->name, argv[2]) != 0) continue;
    if (argc >= 4 && IsHelp(argv[3])) {
      PrintHelp(*c);
      return 0;
    }
    return c->run(argc - 3, argv + 3);
  }
  VtFail("unknown command '%s %s'", group, argv[2]);
  return 2;
}
