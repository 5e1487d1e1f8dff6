// The renderer's set-up: the shader pack of the content (exactly the fifty entries, each valid and
// reading only its layout), Create on packs of the pack writer and its fatal cases, shader
// selection, camera, fog colour and the instance list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/dfile.h"
#include "base/dmf.h"
#include "base/dmf_writer.h"
#include "base/lfm.h"
#include "gfx3d/effect/l3d_effect.h"
#include "gfx3d/render/l3d_render_texts.h"
#include "gfx3d/render/l3d_renderer.h"
#include "gfx3d/render/testing/l3d_render_testing.h"
#include "gfx3d/testing/l3d_fixture.h"
#include "platform/d3d9/d3d9_vs.h"
#include "tools/veltool/shader_pack.h"

namespace {

using l3dtest::FatalOf;
namespace vs = d3d9::vs;

using l3drtest::SlotName;
using l3drtest::SlotTokens;
const char* const kShaderDir = l3drtest::kShaderDir;

std::string Fmt(const char* format, int n) {
  char b[600];
  std::snprintf(b, sizeof b, format, n);
  return b;
}
std::string Fmt(const char* format, const char* s) {
  char b[600];
  std::snprintf(b, sizeof b, format, s);
  return b;
}

// ---- What each shader may read -------------------------------------------------------------------

// Allowed components (bit 0 x .. bit 3 w) of each constant register, and the palette's first
// register (relative reads), of a slot.
struct Layout {
  std::map<uint16_t, uint8_t> registers;
  int palette = -1;
};

Layout LayoutOf(uint32_t slot) {
  const std::string o = kL3DVShaderOptions[slot / 5].name;
  const bool skinned = slot % 5 != 0;
  Layout l;
  auto full = [&](int from, int to) {
    for (int r = from; r <= to; ++r) l.registers[uint16_t(r)] = 0xF;
  };
  if (skinned) {
    l.registers[0] = 0xF;
    l.palette = kL3DVShaderOptions[slot / 5].firstPaletteRegister;
    if (o == "normal") full(1, 7), l.registers[1] = 0x7;
    if (o == "highlight" || o == "furlight") full(1, 8);
    if (o == "texlight") full(1, 6), l.registers[2] = 0x3;
    if (o == "texhighlight" || o == "texfurlight") full(1, 7);
    if (o == "edge") full(1, 6), l.registers[1] = 0xB;
    if (o == "line" || o == "nolight") full(1, 4);
    if (o == "linecolor") full(1, 5);
  } else {
    if (o == "normal") full(0, 7), l.registers[0] = 0x7, l.registers[3] = 0x7;
    if (o == "highlight" || o == "furlight") full(0, 8), l.registers[4] = 0x7;
    if (o == "texlight") full(0, 5);
    if (o == "texhighlight") full(0, 7), l.registers[3] = 0x7;
    if (o == "texfurlight") full(0, 6);
    if (o == "edge") full(0, 6), l.registers[0] = 0xB, l.registers[2] = 0x7;
    if (o == "line" || o == "nolight") full(0, 4), l.registers[0] = 0x7;
    if (o == "linecolor") full(0, 5), l.registers[0] = 0x7;
  }
  return l;
}

// The components a source reads, by the instruction's kind.
uint8_t ComponentsRead(const vs::Instruction& in, int source, int row) {
  int lanes = 0;
  uint8_t laneMask = 0;
  if (in.info->matrixRows != 0) {
    lanes = in.info->matrixCols;
    laneMask = uint8_t((1u << lanes) - 1);
  } else if (in.opcode == vs::kOpDp3) {
    laneMask = 0x7;
  } else if (in.opcode == vs::kOpDp4) {
    laneMask = 0xF;
  } else if (in.info->scalarSource) {
    laneMask = 0x1;
  } else {
    laneMask = in.dst.mask;
  }
  (void)row;
  uint8_t comps = 0;
  for (int i = 0; i < 4; ++i)
    if (laneMask & (1u << i)) comps |= uint8_t(1u << ((in.src[source].swizzle >> (2 * i)) & 3));
  return comps;
}

TEST(ShaderPack, FiftyValidShadersEachReadingOnlyItsLayout) {
  namespace fs = std::filesystem;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(kShaderDir))
    if (e.path().extension() == ".vsh") names.insert(e.path().stem().string());
  std::set<std::string> want;
  for (uint32_t s = 0; s < L3D_VS_SLOT_COUNT; ++s) want.insert(SlotName(s));
  EXPECT_EQ(names, want);

  const auto tokens = SlotTokens();
  for (uint32_t slot = 0; slot < L3D_VS_SLOT_COUNT; ++slot) {
    const auto& t = tokens[slot];
    vs::Shader sh;
    vs::Refusal why;
    ASSERT_TRUE(vs::Validate(t.data(), t.size() * 4, &sh, &why)) << SlotName(slot) << ": " << why.Text();
    const Layout l = LayoutOf(slot);
    for (const vs::Instruction& in : sh.code) {
      if (in.info == nullptr || in.opcode == vs::kOpDcl || in.opcode == vs::kOpDef) {
        EXPECT_NE(in.opcode, vs::kOpDef) << SlotName(slot) << ": def replaces uploaded constants";
        continue;
      }
      for (int s = 0; s < in.info->sources; ++s) {
        const vs::Src& src = in.src[s];
        if (src.type != vs::kRegConst) continue;
        const int rows = (s == 1 && in.info->matrixRows != 0) ? in.info->matrixRows : 1;
        for (int row = 0; row < rows; ++row) {
          const uint16_t reg = uint16_t(src.num + row);
          const uint8_t comps = ComponentsRead(in, s, row);
          if (src.relative) {
            EXPECT_TRUE(l.palette >= 0 && reg >= l.palette && reg <= l.palette + 2)
                << SlotName(slot) << " at token " << in.offset << ": relative read c[a0.x + " << reg << "]";
            continue;
          }
          auto it = l.registers.find(reg);
          ASSERT_TRUE(it != l.registers.end()) << SlotName(slot) << " at token " << in.offset << ": reads c" << reg;
          EXPECT_EQ(comps & ~it->second, 0) << SlotName(slot) << " at token " << in.offset << ": c" << reg
                                            << " components 0x" << std::hex << int(comps) << ", layout 0x"
                                            << int(it->second);
        }
      }
    }
  }
}

// ---- Create on the fake backend ----------------------------------------------------------------------

class Renderer : public l3dtest::DeviceFixture {
 protected:
  void SetUp() override {
    l3dtest::DeviceFixture::SetUp();
    MakeDevice();
  }
  void TearDown() override {
    renderer.Release();
    l3dtest::DeviceFixture::TearDown();
  }
  void Pack(const std::map<std::string, std::vector<uint32_t>>& entries, zutl::DFile& file, bool container = true) {
    l3drtest::OpenPack(entries, file, container);
  }
  std::map<std::string, std::vector<uint32_t>> Content() { return l3drtest::ContentEntries(); }

  L3DRenderer renderer;
};

TEST_F(Renderer, CreateMakesFiftyShadersInSlotOrder) {
  zutl::DFile file;
  Pack(Content(), file);
  l3dtest::Translator::seen.clear();
  renderer.Create(&dev, {}, file);
  ASSERT_EQ(l3dtest::Translator::seen.size(), 50u);
  const auto t = SlotTokens();
  for (uint32_t s = 0; s < L3D_VS_SLOT_COUNT; ++s) {
    EXPECT_EQ(l3dtest::Translator::seen[s], t[s]) << SlotName(s);
    ASSERT_FALSE(renderer.vshaders[s].IsEmpty()) << SlotName(s);
  }
  EXPECT_EQ(renderer.seManager, nullptr);  // no sound manager
  ASSERT_NE(renderer.effectManager, nullptr);
  EXPECT_EQ(renderer.effectManager, renderer.effectOwned.get());
  EXPECT_EQ(renderer.effectManager->renderer, &renderer);
  EXPECT_EQ(renderer.effectManager->playing, nullptr);
  EXPECT_EQ(renderer.effectManager->data.Count(), 0u);
  renderer.StopAll();  // nothing playing, no sound-effect manager
  EXPECT_STREQ(LResManager::GetNnidName(renderer.systemNnid), "system");
  EXPECT_EQ(renderer.firstPaletteRegister[1], 9);
  EXPECT_EQ(renderer.registersPerVariant[9], 3);
  EXPECT_EQ(renderer.defaultOption.kind, 0u);
  renderer.Release();
  EXPECT_EQ(renderer.effectManager, nullptr);
  EXPECT_EQ(renderer.effectOwned, nullptr);
  EXPECT_EQ(dev.vshaders.Count(), 0u);  // every shader released
}

TEST_F(Renderer, CreateFatals) {
  struct Row {
    const char* what;
    std::function<void(std::map<std::string, std::vector<uint32_t>>&)> change;
    bool container;
    std::string fatal;
  } rows[] = {
      {"missing linecolor_b4", [](auto& m) { m.erase("linecolor_b4"); }, true,
       Fmt(l3drtext::kTextPackEntry, "linecolor")},
      {"missing normal_b0", [](auto& m) { m.erase("normal_b0"); }, true, Fmt(l3drtext::kTextPackEntry, "normal")},
      {"not a container", [](auto&) {}, false, l3drtext::kTextPackOpen},
      {"entry cut short", [](auto& m) { m["edge_b2"].resize(1); }, true,
       "[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした(sys/renderer.csa | edge_b2)"},
      {"bad bytecode", [](auto& m) { m["texlight_b3"] = {0x12345678u, 0x0000FFFFu}; }, true,
       "[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした(sys/renderer.csa | texlight_b3)"},
  };
  for (const Row& r : rows) {
    auto m = Content();
    r.change(m);
    zutl::DFile file;
    Pack(m, file, r.container);
    L3DRenderer fresh;
    EXPECT_EQ(FatalOf([&] { fresh.Create(&dev, {}, file); }), r.fatal) << r.what;
    fresh.Release();
    EXPECT_EQ(dev.vshaders.Count(), 0u) << r.what << ": shaders made before the fault are released";
  }
}

TEST_F(Renderer, SelectVShaderByCapabilityAndConstants) {
  zutl::DFile file;
  Pack(Content(), file);
  renderer.Create(&dev, {}, file);
  struct Row {
    const char* what;
    bool vshaderCaps;
    uint32_t constants;
    uint32_t option, variant, paletteCount;
    bool software;
  } rows[] = {
      {"rigid, 96 constants", true, 96, L3D_VS_HIGHLIGHT, 0, 0, false},
      {"4 weights, 28 bones, 96 constants", true, 96, L3D_VS_HIGHLIGHT, 4, 28, false},
      {"4 weights, 29 bones, 96 constants", true, 96, L3D_VS_HIGHLIGHT, 4, 29, true},
      {"1 weight, 255 bones, 256 constants", true, 256, L3D_VS_NORMAL, 1, 255, true},
      {"1 weight, 255 bones, 1024 constants", true, 1024, L3D_VS_NORMAL, 1, 255, false},
      {"no hardware shaders", false, 256, L3D_VS_NORMAL, 0, 0, true},
  };
  for (const Row& r : rows) {
    dev.caps = r.vshaderCaps ? (dev.caps | L3D_DEVCAPS_VSHADER) : (dev.caps & ~L3D_DEVCAPS_VSHADER);
    dev.d3dCaps.maxVertexShaderConst = r.constants;
    renderer._SelectVShader(r.option, r.variant, r.paletteCount);
    EXPECT_EQ(dev.boundSoftware, r.software) << r.what;
    EXPECT_EQ(dev.boundVShader, renderer.vshaders[r.option * 5 + r.variant]->shader) << r.what;
  }
  // A repeat changes nothing on the device.
  StartTrace();
  renderer._SelectVShader(L3D_VS_NOLIGHT, 0);
  const size_t first = trace.size();
  renderer._SelectVShader(L3D_VS_NOLIGHT, 0);
  EXPECT_EQ(trace.size(), first);
  EXPECT_EQ(FatalOf([&] { renderer._SelectVShader(L3D_VS_NORMAL, 5); }),
            Fmt(l3drtext::kTextSelectBones, 5));
}

// ---- Record operations ---------------------------------------------------------------------------------

TEST(RendererRecord, FogColourRoundsToNearestEvenAndKeepsLowBits) {
  struct Row {
    float r, g, b;
    uint32_t want;
  } rows[] = {
      {1.0f, 0.5f, 0.0f, 0x00FF8000u},
      {2.0f, 0.0f, 0.0f, 0x00FE0000u},  // 510: low 8 bits
      {std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, 0x000000FFu},
      {1e20f, -1e20f, 0.0f, 0x00000000u},  // out of range: 0x80000000, low bits 0
      {0.0f, 1.5f / 255.0f, 2.5f / 255.0f, 0x00000202u},  // ties to even
      {-1.0f / 255.0f, 0.0f, 0.0f, 0x00FF0000u},
  };
  L3DRenderer r;
  for (const Row& row : rows) {
    r.SetFogColor(row.r, row.g, row.b);
    EXPECT_EQ(r.fogColor, row.want) << row.r << ", " << row.g << ", " << row.b;
  }
}

TEST(RendererRecord, ViewProjectionAndDerivedValues) {
  L3DRenderer r;
  const LMat view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -5, 1}}};
  const LMat proj = {{{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 1, 1}, {0, 0, -1, 0}}};
  r.SetViewProjection(view, proj);
  EXPECT_EQ(r.derivedFlags, 0u);
  EXPECT_EQ(r.viewProjection.m[3][2], -6.0f);
  EXPECT_EQ(r.viewProjectionT.m[2][3], -6.0f);
  // k: (1, 1, 0, 1) through the inverse projection gives x' = 1/2, y' = 1/4.
  EXPECT_FLOAT_EQ(r._EdgeFactor(), 2.0f);
  EXPECT_FLOAT_EQ(r.edgeAspect, 0.5f);
  EXPECT_EQ(r.derivedFlags, L3D_DERIVED_INV_PROJ | L3D_DERIVED_EDGE);
  r._InverseViewProjection();
  EXPECT_EQ(r.derivedFlags, 7u);
  // A singular projection inverts to the identity: k = 1.
  r.SetViewProjection(view, LMat{});
  EXPECT_EQ(r.derivedFlags, 0u);
  EXPECT_FLOAT_EQ(r._EdgeFactor(), 1.0f);
  r.SetLightDirection(0.0f, 3.0f, 4.0f);
  EXPECT_FLOAT_EQ(r.light[1], 0.6f);
  EXPECT_FLOAT_EQ(r.light[2], 0.8f);
}

TEST(RendererRecord, RemoveObjectInstanceTakesTheFirstEntryOnly) {
  L3DRenderer r;
  L3DObjectInstance* a = reinterpret_cast<L3DObjectInstance*>(0x1000);
  L3DObjectInstance* b = reinterpret_cast<L3DObjectInstance*>(0x2000);
  L3DRenderer::_RemoveObjectInstance(&r, a);  // empty list: nothing
  for (L3DObjectInstance* p : {a, b, a}) {
    zutl::rcptr<L3D_RENDERER_INSTREF> e;
    e.Create();
    e->instance = p;
    r.instances.Add(e);
  }
  L3DRenderer::_RemoveObjectInstance(&r, a);
  ASSERT_EQ(r.instances.Count(), 2u);
  EXPECT_EQ(r.instances.Front()->instance, b);
  L3DRenderer::_RemoveObjectInstance(&r, reinterpret_cast<L3DObjectInstance*>(0x3000));
  EXPECT_EQ(r.instances.Count(), 2u);
  L3DRenderer::_RemoveObjectInstance(nullptr, a);
  // The stand-in addresses are no instances for the release to end.
  for (auto it = r.instances.Begin(); !(it == r.instances.End()); it = zutl::DList<L3D_RENDERER_INSTREF>::Next(it))
    zutl::DList<L3D_RENDERER_INSTREF>::GetItem(it)->instance = nullptr;
}

TEST(RendererRecord, TranslucentPoolGrowsByBlocksAndRecyclesAtDrawZsd) {
  L3DRenderer r;
  std::set<_L3D_RENDERER_ALPHASHADER*> seen;
  for (int i = 0; i < 129; ++i) seen.insert(r._TakeAlphaShader());
  EXPECT_EQ(seen.size(), 129u);
  EXPECT_EQ(r.alphaBlocks.Count(), 2u);
  EXPECT_EQ(r.alphaCount, 256u);
  r.DrawZsd();
  EXPECT_EQ(r.alphaInUse, 0u);
  _L3D_RENDERER_ALPHASHADER* again = r._TakeAlphaShader();
  EXPECT_TRUE(seen.count(again));
  EXPECT_EQ(r.alphaBlocks.Count(), 2u);
}

}  // namespace
