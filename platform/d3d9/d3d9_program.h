// A translated shader: the GLSL 330 source a shader token stream becomes, with the tables the
// device needs to feed it: which vertex element reaches which input, the uniform that carries the
// viewport, the constant block, and the varyings it writes (vertex) or reads (pixel), so that a
// vertex program can pair with a pixel program or with the fragment program the backend makes for
// the fixed-function texture stages.
//
// Conventions every program follows:
// - Vertex inputs: input register r is `layout(location = r) in vec4 <name>;`. Elements the vertex
//   layout lacks read (0, 0, 0, 1).
// - Constants: `layout(std140) uniform <constantBlock> { vec4 <array>[N]; };` with N = 1024 for
//   a vertex program (c0 to c1023) and 224 for a pixel program, filled from the device's
//   constants.
// - Viewport: `uniform vec4 <viewportUniform>;` = (width, height, 1 / width, 1 / height) of the
//   current viewport in pixels; empty name when the program does not use it.
// - Pixel program samplers: `uniform sampler2D <name>;` bound to the texture of sampler index.
// - The vertex program writes gl_Position; each varying is `out <type> <name>;` in the vertex
//   program and `in <type> <name>;` in the pixel program. Colours (COLOR 0 and 1) are vec4, texture
//   coordinates (TEXCOORD 0 to 7) vec4, fog (FOG 0) float, point size (PSIZE 0) float.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

enum class ShaderKind : uint8_t { kVertex, kPixel };

// A vertex input: the element of this usage and usage index feeds input register reg.
struct ProgramInput {
  uint8_t usage;       // kDeclUsage...
  uint8_t usageIndex;
  uint8_t reg;         // v0 to v15, also the attribute location
  std::string name;    // GLSL name of the attribute
};

// A varying written by a vertex program or read by a pixel program.
struct ProgramVarying {
  uint8_t usage;       // kDeclUsageColor, kDeclUsageTexCoord, kDeclUsageFog, kDeclUsagePSize
  uint8_t usageIndex;
  uint8_t components;  // 1 (float) or 4 (vec4)
  std::string name;
};

struct ProgramSampler {
  uint8_t index;  // sampler s0 to s15
  std::string name;
};

struct Program {
  ShaderKind kind = ShaderKind::kVertex;
  uint32_t version = 0;  // the version token: VsVersion(major, minor) or PsVersion(major, minor)
  std::string glsl;      // a whole GLSL 330 core shader of the kind
  std::vector<ProgramInput> inputs;      // vertex programs
  std::vector<ProgramVarying> varyings;  // written (vertex) or read (pixel)
  std::vector<ProgramSampler> samplers;  // pixel programs
  std::string constantBlock;             // uniform block name; empty: no constants read
  std::string viewportUniform;           // empty: not used
  // The highest constant vector the program reads, plus one (0: none); lets a backend upload less.
  uint32_t constantsUsed = 0;
};

// Turns a token stream of byteSize bytes into a program, or refuses it (kErrInvalidCall) without
// reading past byteSize. Until a translator is installed the shader calls refuse every stream.
using ShaderTranslator = Result (*)(ShaderKind kind, const uint32_t* tokens, uint64_t byteSize, Program* out);
void SetShaderTranslator(ShaderTranslator translator);
ShaderTranslator GetShaderTranslator();

}  // namespace d3d9
