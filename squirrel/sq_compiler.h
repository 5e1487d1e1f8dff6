// The compiler's boundary: Squirrel source text in, a closure stream out.
//
// The compiler writes the same stream that sq_writeclosure writes for a closure, so the machine
// has one way to turn a function prototype into objects (the stream reader), and `sq -c` writes
// exactly what the compiler made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sqc {

struct CompileError {
  std::u16string message;  // worded as the compiler reports it, e.g. "expression expected"
  int line = 0;
  int column = 0;
};

// A constant's value: null, integer, float or string (the types a closure stream can hold). A
// machine's constant table may also hold a bool (compiled to a load of the bool) or any other
// object (kOther, string holding its type name), which compiled code cannot hold.
struct Value {
  enum Kind : uint8_t { kNull, kInteger, kFloat, kString, kBool, kOther };
  Kind kind = kNull;
  int32_t integer = 0;
  float real = 0;
  std::u16string string;

  static Value Null() { return {}; }
  static Value Integer(int32_t v) { Value r; r.kind = kInteger; r.integer = v; return r; }
  static Value Float(float v) { Value r; r.kind = kFloat; r.real = v; return r; }
  static Value String(std::u16string s) { Value r; r.kind = kString; r.string = std::move(s); return r; }
};

// The constants a machine's compilations share: `const NAME = scalar` and `enum NAME {...}` add
// to it while compiling (also when a later error fails the compilation), and every later
// compilation on the same machine sees them. An enum is an entry holding its members.
struct ConstTable {
  struct Entry {
    bool isenum = false;
    Value value;                                         // a constant
    std::unordered_map<std::u16string, Value> members;  // an enum
    std::vector<std::u16string> order;                   // its members in declaration order
  };
  std::unordered_map<std::u16string, Entry> entries;
  std::vector<std::u16string> declared;  // names a compilation declared, in declaration order
};

// Compiles source (the whole text) into a closure stream. sourceName is stored in every function.
// lineInfo asks for the debugger's per-instruction line records (the machine's debug-info switch).
// Returns false and fills error when the source does not compile.
bool Compile(std::u16string_view source, std::u16string_view sourceName, bool lineInfo,
             std::vector<uint8_t>& stream, CompileError& error);

// The same, with the machine's constants.
bool Compile(std::u16string_view source, std::u16string_view sourceName, bool lineInfo,
             ConstTable& consts, std::vector<uint8_t>& stream, CompileError& error);

}  // namespace sqc
