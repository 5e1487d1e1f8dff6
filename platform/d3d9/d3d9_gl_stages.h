// The fixed-function texture stages of the OpenGL backend: what of the stage, alpha-test and fog
// states decides the fragment program (its key), and the GLSL 330 fragment program made for a key.
// The key is small and compared whole, so a device keeps one linked program per key and vertex
// program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/d3d9/d3d9_device.h"

namespace d3d9 {

struct StageKey {
  uint8_t colorOp = 0, colorArg1 = 0, colorArg2 = 0;  // 0 op: the stage and all later ones are off
  uint8_t alphaOp = 0, alphaArg1 = 0, alphaArg2 = 0;   // 0 op: alpha passes through
  uint8_t texCoord = 0;                                // texture coordinate set the stage samples
  bool operator==(const StageKey&) const = default;
};

struct FragmentKey {
  StageKey stages[kMaxStages];
  uint8_t alphaFunc = 0;  // 0: no alpha test; else the compare function 1 (never) to 8 (always)
  bool fog = false;
  uint32_t pixelProgram = 0;  // a pixel program's own number: it replaces all of the above
  bool operator==(const FragmentKey&) const = default;
};

// The stage states as the device holds them: textureStageStates[stage][state], one flag per stage
// for a bound texture, and the render states (indexed by state number, at least 210 of them).
// Unknown ops and arguments, TEXTURE with none bound, and coordinate sets beyond 7 disable the stage
// from there on; CURRENT at stage 0 reads the diffuse colour.
FragmentKey MakeFragmentKey(const uint32_t (*textureStageStates)[kStageStateCount], const bool* textureBound,
                            const uint32_t* renderStates);

// What the vertex program hands the fragment program, by name: diffuse colour, texture
// coordinates 0 to 7 and the fog factor; an empty name means the program does not write it
// (diffuse then reads white, coordinates 0 and fog 1).
struct VaryingNames {
  std::string diffuse;
  std::string texCoord[8];
  std::string fog;
};

// The fragment program of a key. Uniforms: sampler2D uStage0 to uStage7 (texture unit = stage),
// vec3 uFogColor, int uAlphaRef (0 to 255). The output is fragment colour 0.
std::string FragmentProgram(const FragmentKey& key, const VaryingNames& in);

}  // namespace d3d9
