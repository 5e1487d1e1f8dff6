// The renderer record: the device it draws on, its generator and managers, the camera, light and
// fog, the palette of the part being drawn, the depth-sorted list, the table of named resources,
// the default shader option and the object instances made through it; and the material binding
// (L3D_ANIMINST_MAT).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/dlist.h"
#include "base/dmath.h"
#include "base/dobject.h"
#include "base/drandom.h"
#include "base/lfm.h"
#include "base/rcptr.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/model/l3d_model_records.h"
#include "gfx3d/model/l3d_object_data.h"
#include "gfx3d/render/l3d_nnid.h"
#include "gfx3d/render/l3d_zsd.h"
#include "sound/dsnd_manager.h"
#include "sound/lse_manager.h"

class L3DObjectInstance;
class L3DPartInstance;
class L3DEffectManager;
struct L3D_PARTINST_MAT;
struct L3D_OBJINST_PARAM;
namespace d3d9 {
class Texture;
}

// A texture as the library's instances hold it.
using L3DTextureHandle = zutl::rcptr<L3DTexture>;

// The texture callback of an object instance: out, instance, texture name (code page 932), flag
// (1 for a mesh's own texture, 0 for a shader option's).
using L3DTextureCallback = void (*)(L3DTextureHandle& out, L3DObjectInstance* instance, const char* name,
                                    uint32_t flag);

// The shader options of the pack, in slot order (slot = option x 5 + blend weight count).
enum L3DShaderOption : uint32_t {
  L3D_VS_NORMAL = 0,
  L3D_VS_HIGHLIGHT,
  L3D_VS_FURLIGHT,
  L3D_VS_TEXLIGHT,
  L3D_VS_TEXHIGHLIGHT,
  L3D_VS_TEXFURLIGHT,
  L3D_VS_EDGE,
  L3D_VS_LINE,
  L3D_VS_LINECOLOR,
  L3D_VS_NOLIGHT,
  L3D_VS_OPTION_COUNT
};
constexpr uint32_t L3D_VS_VARIANT_COUNT = 5;
constexpr uint32_t L3D_VS_SLOT_COUNT = L3D_VS_OPTION_COUNT * L3D_VS_VARIANT_COUNT;

struct L3D_RENDERER_VSOPTION {
  const char* name;
  int32_t firstPaletteRegister;
  int32_t registersPerVariant;
};
extern const L3D_RENDERER_VSOPTION kL3DVShaderOptions[L3D_VS_OPTION_COUNT];

// An entry of the renderer's instance list: the instance, not owned.
struct L3D_RENDERER_INSTREF : zutl::DObject {
  L3DObjectInstance* instance = nullptr;
};

// What carries a translucent material to its draw callback.
struct _L3D_RENDERER_ALPHASHADER {
  L3DPartInstance* part = nullptr;          // not owning
  L3D_PARTINST_MAT* material = nullptr;  // not owning
};
struct _L3D_RENDERER_ALPHASHADER_ALLOC : zutl::DObject {
  _L3D_RENDERER_ALPHASHADER records[128];
};

constexpr uint32_t L3D_DERIVED_INV_VIEWPROJ = 0x1;
constexpr uint32_t L3D_DERIVED_INV_PROJ = 0x2;
constexpr uint32_t L3D_DERIVED_EDGE = 0x4;


class L3DRenderer {
 public:
  using TextureLoader = std::function<void(const char* name, lfmPack pack, uint8_t mip, L3DTextureHandle& out)>;

  L3DRenderer();
  L3DRenderer(const L3DRenderer&) = delete;
  L3DRenderer& operator=(const L3DRenderer&) = delete;
  ~L3DRenderer();

  // Set-up for one engine run on device (not owned) with the sound manager (may be empty) and the
  // shader pack "sys/renderer.csa" opened as a container file. A pack that is not a container, a
  // missing entry or a shader the device refuses is fatal.
  void Create(L3DDevice* device, const zutl::rcptr<zutl::DsndManager>& sound, zutl::DFile& pack);
  // Stops every sound-effect voice (first active voice first) and then frees every playing effect
  // root with its parts. An engine run starts with it.
  void StopAll();
  // Frees everything Create and drawing made; the destructor calls it. The managers go first, then
  // every listed instance is released (each takes itself off the list), so that an instance
  // outliving the renderer is an empty shell. A second call does nothing.
  void Release();

  // The device's texture of the pack file, under the key "pack/name"; created by the device when
  // it has none (mip: a full chain where the device has mip maps). Failures are fatal.
  void LoadTexture(L3DTextureHandle& out, uint32_t pack, const char* name, uint32_t mip);
  // The same in the effect system's argument order; a textureLoader, when set, answers instead,
  // and without one and without a device the texture is a named record with no Direct3D texture.
  void LoadTexture(const char* name, lfmPack pack, uint8_t mip, L3DTextureHandle& out);

  // Camera, light and fog.
  void SetViewProjection(const LMat& view, const LMat& projection);
  void SetLightDirection(float x, float y, float z);
  void SetFogColor(float r, float g, float b);

  // The inverse view-projection and inverse projection, computed at first use after
  // SetViewProjection; and the edge factor k of the outline pass.
  const LMat& _InverseViewProjection();
  const LMat& _InverseProjection();
  float _EdgeFactor();

  // Makes the shader of slot option x 5 + variant current on the device, with hardware vertex
  // processing when the device can run it and its constants fit. paletteCount is the number of
  // palette entries a skinned pass uploads after bone 0.
  void _SelectVShader(uint32_t option, uint32_t variant, uint32_t paletteCount = 0);

  // Shader passes. _SetShaderPass prepares pass `pass` of a material of part (false, touching
  // nothing, when it has no such pass: every material has pass 0 only). The palette is the
  // renderer's, which _LoadPalette fills from a part instance.
  struct PassPath {
    uint32_t option;  // L3DShaderOption
    uint32_t white;   // 1: both colours uploaded white
  };
  static PassPath _PathOf(uint32_t kind, uint32_t textures);
  bool _SetShaderPass(uint32_t pass, L3DPartInstance* part, L3D_PARTINST_MAT* material);
  void _SetEdgeConstants(L3DPartInstance* part, L3D_PARTINST_MAT* material);
  void _LoadPalette(const L3DPartInstance* part);
  void _UploadPalette(uint32_t first, const L3D_PARTDATA_RUNTIME* runtime);
  void _UploadConstants(uint32_t start, const float* data, uint32_t count);
  void _SetFogStates();
  // The unlit set-up of sprites, effects and the stage shadow: fog states, the nolight shader,
  // c0 = (fog scale, fog offset, 0, 0), c1-c4 = (a x b x c) transposed.
  void BeginNoLightDraw(const LMat& a, const LMat& b, const LMat& c);

  // Drawing. DrawObjectInstance draws every part instance of instance: opaque materials at once,
  // outlines, and translucent materials queued on the depth-sorted list; the two colours become
  // the default option's. ProcessVertexPoses leaves the view-space positions of the vertices
  // under the bones in sortVertices.
  void DrawObjectInstance(L3DObjectInstance* instance, const L3D_VEC4& color1, const L3D_VEC4& color2);
  void _DrawAnimMotionInstance(L3DPartInstance* part);
  void _DrawMaterial(L3D_PARTINST_MAT& material);
  static void _DrawAlphaShader(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                               const uint16_t* indices, uint32_t indexCount, void* user);
  void ProcessVertexPoses(const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount, uint32_t blendCount,
                          uint32_t paletteCount, const uint32_t* paletteBones, const LMat* bones, uint32_t boneCount,
                          const LMat& view);

  // Makes an object instance of model through this renderer and lists it; the caller owns it.
  void CreateObjectInstance(zutl::rcptr<L3DObjectInstance>& out, const zutl::rcptr<L3DObjectData>& model,
                            const L3D_OBJINST_PARAM& param);
  // Takes instance off the list of instances made through renderer; nothing when absent.
  static void _RemoveObjectInstance(L3DRenderer* renderer, L3DObjectInstance* instance);

  // The depth-sorted list.
  void RegistZsd(const float position[3], uint32_t vertexCount, const L3D_RENDERER_VERTEX* vertices,
                 const L3D_RENDERER_VERTEX* sortVertices, uint32_t indexCount, const uint16_t* indices,
                 L3DZsdCallback callback, void* user, uint32_t flags);
  void _RegistZsd(const L3D_RENDERER_ZSD_DESC& desc);
  void _RegistZsd(const LVec3& position, const L3D_RENDERER_ZSD_ITEM* first);
  void _SortTriangles(const L3D_RENDERER_VERTEX* sortVertices, const uint16_t* indices, uint32_t count,
                      uint32_t flags);
  void DrawZsd();

  // ---- Fields ----
  L3DDevice* device = nullptr;  // not owned; none: instances make no buffers and nothing is drawn
  uint32_t seFrameRate = 60;
  LResManager nnids;
  NNID systemNnid = 0;
  zutl::DRandom random;
  zutl::rcptr<zutl::DsndManager> soundManager;  // may be empty
  std::unique_ptr<LSeManager> seOwned;
  LSeManager* seManager = nullptr;  // seOwned's, or one a test puts in; may be absent
  std::unique_ptr<L3DEffectManager> effectOwned;  // made by Create
  L3DEffectManager* effectManager = nullptr;  // effectOwned's, or one a test puts in; may be absent
  TextureLoader textureLoader;

  zutl::rcptr<L3DVShader> vshaders[L3D_VS_SLOT_COUNT];
  int32_t firstPaletteRegister[L3D_VS_OPTION_COUNT] = {};
  int32_t registersPerVariant[L3D_VS_OPTION_COUNT] = {};

  uint32_t derivedFlags = 0;
  LMat view{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
  LMat projection = view;
  LMat viewProjection = view;
  LMat viewProjectionT = view;
  LMat invViewProjection = view;
  LMat invProjection = view;
  float edgeAspect = 1.0f;   // y'/x'
  float edgeFactor = 1.0f;   // k = x'/y'

  zutl::DBuffer<LMat, 32> palette;  // transposed bone matrices of the part being drawn
  float light[3] = {0.0f, 0.0f, 1.0f};
  bool fogEnabled = false;
  uint32_t fogColor = 0;
  float fogScale = 0.0f;
  float fogOffset = 0.0f;

  // The translucent-draw pool: every record on the stack, the first alphaInUse taken.
  zutl::DBuffer<_L3D_RENDERER_ALPHASHADER*, 128> alphaStack;
  uint32_t alphaCount = 0;
  uint32_t alphaInUse = 0;
  zutl::DList<_L3D_RENDERER_ALPHASHADER_ALLOC> alphaBlocks;
  _L3D_RENDERER_ALPHASHADER* _TakeAlphaShader();

  // The option of materials that no shader option names (kind NORMAL); its colours are those of the
  // latest DrawObjectInstance.
  L3D_RENDERER_SHADEROPT_NORMAL defaultOption;

  // Scratch for key compilation: references to the keys of one motion. Grows in steps of 128,
  // never shrinks.
  zutl::DBuffer<const L3D_ANIMDATA_KEY*, 128> keyScratch;
  zutl::DBuffer<LMat, 32> skinMatrices;
  zutl::DBuffer<L3D_RENDERER_VERTEX, 256> sortVertices;

  L3DZsdState zsd;

  // The instances made through the renderer; the entries refer to them without owning them.
  zutl::DList<L3D_RENDERER_INSTREF> instances;
};

// A material binding: a shader option with the textures it shows.
struct L3D_ANIMINST_MAT {
  zutl::rcptr<L3D_RENDERER_SHADEROPT> option;  // may be a non-owning handle to the default option
  L3DTextureHandle texture0;  // the mesh's own texture
  L3DTextureHandle texture1;
  L3DTextureHandle texture2;

  // Binds the first option of the list whose part and mesh filters match partName and the mesh's
  // name (unquoted, ASCII case ignored; an absent filter matches anything) and resolves its
  // textures through callback (which may be null). False, the binding unchanged, without a match.
  bool Create(zutl::DList<L3D_RENDERER_SHADEROPT>& options, L3DObjectInstance* instance,
              L3DTextureCallback callback, const L3D_PARTDATA_MESH* mesh, const char* partName);
  void SetDefault(L3DRenderer* renderer);
};
