// Shader bytecode to GLSL 330: the program record of d3d9_program.h from a stream that passes the
// structure and usage checks.
//
// A vertex program follows Direct3D 9's definition of every vs_1_1 instruction, evaluated in
// 32-bit floats:
// - rcp and rsq (of |x|) give +inf for ±0 and exactly 1 for 1; log and logp give log2|x|, and
//   -FLT_MAX for 0; expp gives (2^floor v, v - floor v, 2^v, 1) (vs_2_0: 2^v in every component);
//   lit clamps its power to ±127.9961; min, max, slt and sge compare with < and >=, so a NaN
//   operand gives min and max the second operand and slt and sge 0 (selections, never the GLSL
//   min and max, whose NaN behaviour is open);
// - `mov a0.x` rounds to the nearest integer, halves away from zero, exactly; an a0 made from NaN,
//   an infinity or |x| >= 2^24, or an index a0.x + n outside 0-1023, reads (0, 0, 0, 0);
// - def'd constants replace the uploaded ones, also for relative reads; temporaries start at 0.
// Input vN is `layout(location = N) in vec4 vN;`, listed with its usage and index for the
// binding. Outputs reach the varyings vD0, vD1 (colours, clamped to [0, 1]), vT0-vT7 and vFog
// (clamped); what the program leaves unwritten has Direct3D's usual values per component: oD0
// (1,1,1,1), oD1 0, oT# (0,0,0,1), oFog 1. The position is moved to OpenGL's conventions with the
// viewport uniform (width, height, 1/width, 1/height): z' = 2z - w, and half a pixel, x' = x +
// w/width, y' = y - w/height, so pixel centres fall where Direct3D puts them.
//
// The ps_2_0 subset reads v0, v1 as vD0, vD1 and t# as vT#, and writes oC0 as the fragment colour.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9_program.h"
#include "platform/d3d9/d3d9_vs.h"

namespace d3d9::vs {

// Names the programs use.
constexpr const char* kVsConstantBlock = "VsConstants";
constexpr const char* kPsConstantBlock = "PsConstants";
constexpr const char* kViewportUniform = "uViewport";

// The program of a checked shader. False for a shader of a kind this cannot translate.
bool Translate(const Shader& shader, Program* out);

// The translator of the shader calls: checks (structure and usage) and translates, or
// kErrInvalidCall. Results are kept by the stream's bytes, so the same stream is translated once.
Result TranslateShader(ShaderKind kind, const uint32_t* tokens, uint64_t byteSize, Program* out);
// Installs TranslateShader as the shader calls' translator.
void InstallShaderTranslator();
// Programs kept so far (tests), and forgetting them.
size_t TranslationCacheSize();
void ClearTranslationCache();

}  // namespace d3d9::vs
