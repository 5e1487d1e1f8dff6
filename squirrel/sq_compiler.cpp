// Placeholder until the compiler lands: every source fails to compile.
#include "sq_compiler.h"

namespace sqc {

bool Compile(std::u16string_view, std::u16string_view, bool, std::vector<uint8_t>& stream,
             CompileError& error) {
  stream.clear();
  error.message = u"compiler not available";
  error.line = 0;
  error.column = 0;
  return false;
}

}  // namespace sqc
