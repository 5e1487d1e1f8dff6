// Streams the decoder refuses, one per structural fault, with the token it names and a part of
// its message: for the decoder's own test, and for the callers that must refuse them too
// (CreateVertexShader, veltool shader dis).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9_vs.h"

namespace d3d9::vs::testgen {

struct CorruptStream {
  const char* what;
  std::vector<uint32_t> tokens;
  uint32_t offset;
  const char* message;
};

inline std::vector<CorruptStream> CorruptStreams() {
  constexpr uint32_t V = kVersionVs11, E = kEndToken, R0 = 0x800F0000, S = 0x80E40000;
  return {
      {"no end token", {V}, 1, "ends without its end token"},
      {"a token after the end", {V, E, 0}, 2, "tokens follow the end token"},
      {"version 3.0", {0xFFFE0300, E}, 0, "version token 0xfffe0300"},
      {"pixel 1.1", {0xFFFF0101, E}, 0, "version token"},
      {"lrp", {V, 18, R0, S, S, S, E}, 1, "unknown opcode 18"},
      {"opcode 85", {V, 85, E}, 1, "unknown opcode 85"},
      {"parameter for instruction", {V, 0x80000001, E}, 1, "parameter token 0x80000001"},
      {"a length in vs_1_1", {V, 0x02000001, R0, S, E}, 1, "has a length"},
      {"controls set", {V, 0x00010001, R0, S, E}, 1, "reserved bits set in instruction token"},
      {"predicated", {V, 0x10000001, R0, S, E}, 1, "reserved bits"},
      {"co-issue", {V, 0x40000001, R0, S, E}, 1, "reserved bits"},
      {"r12", {V, 1, 0x800F000C, S, E}, 2, "register r12 does not exist in vs_1_1"},
      {"v16", {V, 1, R0, 0x90E40010, E}, 3, "register v16 does not exist"},
      {"c1024", {V, 1, R0, 0xA0E40400, E}, 3, "register c1024 does not exist"},
      {"a1", {V, 1, 0xB0010001, S, E}, 2, "register a1 does not exist"},
      {"rastout 3", {V, 1, 0xC00F0003, S, E}, 2, "does not exist"},
      {"oD2", {V, 1, 0xD00F0002, S, E}, 2, "register oD2 does not exist"},
      {"oT8", {V, 1, 0xE00F0008, S, E}, 2, "register oT8 does not exist"},
      {"register type 7", {V, 1, 0xF00F0000, S, E}, 2, "does not exist"},
      {"register type 8 in a vertex shader", {V, 1, 0x800F0800, S, E}, 2, "does not exist"},
      {"relative destination", {V, 1, 0x800F2000, S, E}, 2, "relative or reserved"},
      {"reserved destination bit 14", {V, 1, 0x800F4000, S, E}, 2, "relative or reserved"},
      {"saturate", {V, 1, 0x801F0000, S, E}, 2, "modifier or shift"},
      {"shift", {V, 1, 0x810F0000, S, E}, 2, "modifier or shift"},
      {"empty mask", {V, 1, 0x80000000, S, E}, 2, "empty write mask"},
      {"destination without bit 31", {V, 1, 0x000F0000, S, E}, 2, "lacks bit 31"},
      {"source without bit 31", {V, 1, R0, 0x00E40000, E}, 3, "lacks bit 31"},
      {"bias modifier", {V, 1, R0, 0x82E40000, E}, 3, "source modifier 2"},
      {"reserved source bit 15", {V, 1, R0, 0x80E48000, E}, 3, "reserved bits set in source token"},
      {"relative temp", {V, 1, R0, 0x80E42000, E}, 3, "relative addressing is only for constant"},
      {"dcl usage 14", {V, 31, 0x8000000E, 0x900F0000, E}, 2, "dcl usage 14 is past 13"},
      {"dcl reserved bit 5", {V, 31, 0x80000020, 0x900F0000, E}, 2, "reserved bits set in dcl token"},
      {"dcl reserved bit 20", {V, 31, 0x80100000, 0x900F0000, E}, 2, "reserved bits set in dcl token"},
      {"dcl token without bit 31", {V, 31, 0x00000000, 0x900F0000, E}, 2, "lacks bit 31"},
      {"dcl of a temp", {V, 31, 0x80000000, R0, E}, 3, "dcl declares only input registers"},
      {"def of a temp", {V, 81, R0, 0, 0, 0, 0, E}, 2, "def defines only constant registers"},
      {"comment past the end", {V, 0x0003FFFE, 1, E}, 1, "a comment of 3 words runs past the end"},
      {"comment with bit 31", {V, 0x8000FFFE, E}, 1, "bit 31"},
      {"instruction past the end", {V, 4, R0, S, E}, 1, "mad runs past the end of the stream"},
      {"vs_2_0 without lengths", {kVersionVs20, 1, R0, S, E}, 1, "gives 0 parameters, mov takes 2"},
      {"vs_2_0 a0", {kVersionVs20, 0x02000001, 0xB0010000, S, E}, 2, "register a0 does not exist in vs_2_0"},
      {"vs_2_0 relative", {kVersionVs20, 0x02000001, R0, 0xA0E42000, E}, 3, "relative addressing"},
      {"ps_2_0 negation", {kVersionPs20, 0x02000001, R0, 0x81E40000, E}, 3, "source modifier 1"},
      {"ps_2_0 sub", {kVersionPs20, 0x03000003, R0, S, S, E}, 1, "unknown opcode 3"},
      {"ps_2_0 dcl usage", {kVersionPs20, 0x0200001F, 0x80000005, 0x900F0000, E}, 2, "reserved bits set in dcl token"},
      {"ps_2_0 v2", {kVersionPs20, 0x02000001, R0, 0x90E40002, E}, 3, "register v2 does not exist in ps_2_0"},
  };
}

}  // namespace d3d9::vs::testgen
