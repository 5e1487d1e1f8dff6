// The compiler's boundary: Squirrel source text in, a closure stream out.
//
// The compiler writes the same stream that sq_writeclosure writes for a closure, so the machine
// has one way to turn a function prototype into objects (the stream reader), and `sq -c` writes
// exactly what the compiler made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sqc {

struct CompileError {
  std::u16string message;  // worded as the compiler reports it, e.g. "expression expected"
  int line = 0;
  int column = 0;
};

// Compiles source (the whole text) into a closure stream. sourceName is stored in every function.
// lineInfo asks for the debugger's per-instruction line records (the machine's debug-info switch).
// Returns false and fills error when the source does not compile.
bool Compile(std::u16string_view source, std::u16string_view sourceName, bool lineInfo,
             std::vector<uint8_t>& stream, CompileError& error);

}  // namespace sqc
