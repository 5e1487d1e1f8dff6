// The small records a loaded model is made of: vectors, text references, the renderer's vertex,
// the shader options and the events. Shader options and events are polymorphic objects, each made
// on its own and released through its virtual destructor; everything else sits in arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/dobject.h"
#include "base/rcptr.h"

struct L3D_VEC2 {
  float x = 0.0f, y = 0.0f;
};
struct L3D_VEC3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};
struct L3D_VEC4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

// A text in a string pool: the pool's bytes at the stored offset, length bytes long (the text
// itself ends at its zero). A null pointer means no text. The pointer is valid while the record
// that owns the pool lives.
struct L3D_TEXTREF {
  const char* text = nullptr;
  uint32_t length = 0;
};

// The renderer's 56-byte vertex (flexible vertex format 0x815E).
struct L3D_RENDERER_VERTEX {
  float x, y, z;
  float weight[4];
  uint8_t palette[4];  // 0 selects the part's own matrix, s from 1 the bone of palette entry s - 1
  float nx, ny, nz;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(L3D_RENDERER_VERTEX) == 56);
static_assert(offsetof(L3D_RENDERER_VERTEX, x) == 0);
static_assert(offsetof(L3D_RENDERER_VERTEX, weight) == 12);
static_assert(offsetof(L3D_RENDERER_VERTEX, palette) == 28);
static_assert(offsetof(L3D_RENDERER_VERTEX, nx) == 32);
static_assert(offsetof(L3D_RENDERER_VERTEX, colour) == 44);
static_assert(offsetof(L3D_RENDERER_VERTEX, u) == 48);

// ---- Shader options ------------------------------------------------------------------------------

// The common fields of every option; the kind tells which derived record it is.
class L3D_RENDERER_SHADEROPT : public zutl::DObject {
 public:
  L3D_TEXTREF name1;  // part-name filter; none matches any part
  L3D_TEXTREF name2;  // mesh-name filter; none matches any mesh
  uint32_t kind = 0;  // 0 to 5
  uint32_t blend = 0;  // 0 opaque, 1 to 6 translucent, above 6 translucent without states
  float edgeWidth = 0.0f;
  L3D_VEC4 edgeColor;
};

class L3D_RENDERER_SHADEROPT_NORMAL : public L3D_RENDERER_SHADEROPT {
 public:
  L3D_VEC4 color1, color2;
};
class L3D_RENDERER_SHADEROPT_HIGHLIGHT : public L3D_RENDERER_SHADEROPT {
 public:
  L3D_VEC4 color1, color2;
  L3D_TEXTREF highlightTexture;
  float highlightValue = 0.0f;
};
class L3D_RENDERER_SHADEROPT_FURLIGHT : public L3D_RENDERER_SHADEROPT {
 public:
  L3D_VEC4 color1, color2;
  L3D_TEXTREF furTexture;
  float furValue = 0.0f;
  L3D_VEC3 furVector;
};
class L3D_RENDERER_SHADEROPT_TEXLIGHT : public L3D_RENDERER_SHADEROPT {
 public:
  L3D_TEXTREF texture1;
  float value1 = 0.0f;
};
class L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT : public L3D_RENDERER_SHADEROPT {
 public:
  L3D_TEXTREF texture1;
  float value1 = 0.0f;
  L3D_TEXTREF texture2;
  float value2 = 0.0f;
};
class L3D_RENDERER_SHADEROPT_TEXFURLIGHT : public L3D_RENDERER_SHADEROPT {
 public:
  L3D_TEXTREF texture1;
  float value1 = 0.0f;
  L3D_TEXTREF texture2;
  float value2 = 0.0f;
  L3D_VEC3 furVector;
};

// ---- Texture areas -------------------------------------------------------------------------------

struct L3D_OBJDATA_TEXAREA {
  L3D_TEXTREF name;
  L3D_TEXTREF partName;
  L3D_TEXTREF meshName;
  L3D_TEXTREF textureName;
  float u = 0.0f, v = 0.0f, width = 0.0f, height = 0.0f;
};

// ---- Events --------------------------------------------------------------------------------------

class L3D_OBJDATA_EVENT : public zutl::DObject {
 public:
  uint32_t frame = 0;  // the animation frame at which the event fires
  uint32_t kind = 0;   // 0 to 6
};

// Kind 0: the material of the source area shows the target area's texture.
class L3D_OBJDATA_EVENT_TEXSET : public L3D_OBJDATA_EVENT {
 public:
  L3D_TEXTREF source, target;
};

// Kind 1: a sound effect, following a part or bone.
class L3D_OBJDATA_EVENT_SE : public L3D_OBJDATA_EVENT {
 public:
  uint32_t group = 0;  // index into the instance's sound-effect groups (files before 9: 0)
  uint32_t sound = 0;
  uint32_t choiceCount = 0;  // when not 0, one choice is played in place of the sound
  zutl::rcptr<uint32_t[]> choices;
  L3D_TEXTREF partName, boneName;
};

// The further name of an effect event, kept as stored: it is handed on and never read here, so it
// is not turned into a pointer that might lie outside the pool.
struct L3D_RAWREF {
  uint32_t p = 0, b = 0, l = 0;
};

// Kinds 2 and 3: an effect from the instance's first or second effect data.
class L3D_OBJDATA_EVENT_EFFECT : public L3D_OBJDATA_EVENT {
 public:
  uint32_t root = 0;
  uint32_t life = 0xFFFFFFFFu;  // frames; all bits set: unlimited (files before 12)
  L3D_TEXTREF partName, boneName;
  L3D_VEC3 position;
  L3D_VEC4 rotation;
  L3D_VEC3 scale;
  L3D_RAWREF further;
  L3D_TEXTREF trail1Part, trail1Bone;  // files from 10
  L3D_TEXTREF trail2Part, trail2Bone;  // files from 11
};

// Kind 4: switches a collision group on (bit 0) or off (bit 1).
class L3D_OBJDATA_EVENT_SETCOLL : public L3D_OBJDATA_EVENT {
 public:
  L3D_TEXTREF collName;
  uint32_t flags = 0;
};

// Kind 5: the animation continues from the target frame.
class L3D_OBJDATA_EVENT_GOFRAME : public L3D_OBJDATA_EVENT {
 public:
  uint32_t target = 0;
};

// How a texture animation moves the coordinates: a wave through the sine table (wave 0: none) of
// periodU/periodV frames, relative to the vertex height against base when relative is set, and a
// scroll (scroll 0: none) of speed a frame that starts again when it passes limit.
struct L3D_TEXANIM_MOTION {
  uint8_t wave = 0;
  float waveU = 0.0f, waveV = 0.0f;
  uint8_t relative = 0;
  float baseU = 0.0f, baseV = 0.0f;
  uint32_t periodU = 0, periodV = 0;
  uint8_t scroll = 0;
  float speedU = 0.0f, speedV = 0.0f;
  float limitU = 0.0f, limitV = 0.0f;
};

// Kind 6: moves a material's texture coordinates by a wave and a scroll.
class L3D_OBJDATA_EVENT_TEXANIM : public L3D_OBJDATA_EVENT {
 public:
  L3D_TEXTREF partName, meshName;
  L3D_TEXANIM_MOTION motion;
};
