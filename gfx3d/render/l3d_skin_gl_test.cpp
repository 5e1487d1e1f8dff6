// The content's skinned shaders on this machine's OpenGL (llvmpipe, headless): for every lit option
// and blend weight count, a triangle weighted fully on slot j with palette byte k is drawn where
// bone 0 (k = 0) or palette entry k - 1 puts it, and nowhere else.
#include <unistd.h>

#include <cstdio>

#include "base/dfile.h"
#include "gfx3d/anim/l3d_anim.h"
#include "gfx3d/render/l3d_renderer.h"
#include "gfx3d/render/testing/l3d_render_testing.h"
#include "gfx3d/testing/l3d_fixture.h"
#include "image/dimage.h"
#include "image/dimg_file.h"
#include "platform/d3d9/d3d9_gl.h"
#include "platform/d3d9/d3d9_vs_glsl.h"

namespace {

using namespace d3d9;
using zutl::rcptr;

LMat Translate(float x, float y, float z) { return LMat{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}}; }

class SkinGl : public l3dtest::Fixture {};

// The back buffer as an image (through a screenshot file).
bool ReadBack(L3DDevice& dev, zutl::DImage& image) {
  const std::string path = ::testing::TempDir() + "l3d_skin_" + std::to_string(::getpid()) + ".bmp";
  if (!dev.SaveBackBuffer(path.c_str())) return false;
  zutl::DFile f;
  if (!f.Open(zutl::DFile::kRead, path.c_str())) return false;
  const bool ok = DimgLoad(f, image);
  f.Close();
  std::remove(path.c_str());
  return ok;
}

TEST_F(SkinGl, WeightOnePaletteByteLandsOnItsBone) {
  d3d = Create(CreateGlBackend());
  if (d3d == nullptr) GTEST_SKIP() << "no OpenGL driver";
  vs::InstallShaderTranslator();
  l3dInit(d3d);
  l3dtest::ClientSizes()[nullptr] = {64, 64};
  L3DDevice dev;
  dev.Create(nullptr, 0, 0, 0, 0, L3D_CREATE_WINDOW);
  ASSERT_NE(dev.device, nullptr);
  dev.SetViewportToClient();
  L3DRenderer r;
  zutl::DFile pack;
  l3drtest::OpenPack(l3drtest::ContentEntries(), pack);
  r.Create(&dev, {}, pack);
  const LMat identity = Translate(0, 0, 0);
  r.SetViewProjection(identity, identity);
  r.SetLightDirection(0, 0, 1);

  // Bone 0 to the lower left; palette entries 0, 1, 2 (bones 1, 2, 3) to the other quadrants.
  L3DPartInstance part;
  part.matrixCount = 4;
  part.palette.CreateArray(4);
  const float qx[4] = {-0.5f, 0.5f, -0.5f, 0.5f}, qy[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
  for (int i = 0; i < 4; ++i) part.palette[i] = Translate(qx[i], qy[i], 0);
  r._LoadPalette(&part);
  rcptr<L3D_PARTDATA_RUNTIME> rt;
  rt.Create();
  rt->paletteCount = 3;
  rt->palette.CreateArray(3);
  for (uint32_t i = 0; i < 3; ++i) rt->palette[i] = i + 1;

  // One option of each kind: kind i takes the path of shader option i on a device with three or
  // more textures.
  rcptr<L3D_RENDERER_SHADEROPT> options[6];
  auto lit = [](auto& o) {
    o->color1 = {0.5f, 0.5f, 0.5f, 1.0f};
    o->color2 = {0.5f, 0.5f, 0.5f, 1.0f};
  };
  {
    rcptr<L3D_RENDERER_SHADEROPT_NORMAL> a;
    a.Create();
    lit(a);
    options[0] = a;
    rcptr<L3D_RENDERER_SHADEROPT_HIGHLIGHT> b;
    b.Create();
    lit(b);
    options[1] = b;
    rcptr<L3D_RENDERER_SHADEROPT_FURLIGHT> c;
    c.Create();
    lit(c);
    c->furVector = {0.0f, 0.0f, 1.0f};
    options[2] = c;
    rcptr<L3D_RENDERER_SHADEROPT_TEXLIGHT> d;
    d.Create();
    options[3] = d;
    rcptr<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT> e;
    e.Create();
    options[4] = e;
    rcptr<L3D_RENDERER_SHADEROPT_TEXFURLIGHT> f;
    f.Create();
    f->furVector = {0.0f, 0.0f, 1.0f};
    options[5] = f;
  }
  for (uint32_t i = 0; i < 6; ++i) {
    options[i]->kind = i;
    options[i]->edgeColor = {1.0f, 1.0f, 1.0f, 1.0f};
  }
  dev.d3dCaps.maxSimultaneousTextures = 4;
  L3D_PARTINST_MAT mat;
  mat.runtime = rt;
  mat.current = &mat.own;
  const uint16_t idx[3] = {0, 1, 2};

  for (uint32_t option = 0; option <= L3D_VS_EDGE; ++option)
    for (uint32_t n = 1; n <= 4; ++n)
      for (uint32_t j = 0; j < n; ++j)
        for (uint32_t k = 0; k < 4; ++k) {
          mat.maxBlend = n;
          mat.own.option = options[option == L3D_VS_EDGE ? 0 : option];
          L3D_RENDERER_VERTEX v[3] = {};
          const float corner[3][2] = {{-0.2f, -0.2f}, {0.2f, -0.2f}, {0.0f, 0.25f}};
          for (int i = 0; i < 3; ++i) {
            v[i].x = corner[i][0];
            v[i].y = corner[i][1];
            v[i].z = 0.5f;
            v[i].weight[j] = 1.0f;
            v[i].palette[j] = uint8_t(k);
            v[i].nz = 1.0f;
            v[i].colour = 0xFFFFFFFFu;
          }
          ASSERT_EQ(dev.device->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000u, 1.0f, 0), kOk);
          ASSERT_EQ(dev.device->BeginScene(), kOk);
          if (option == L3D_VS_EDGE) {
            dev.ResetStates();
            r._SelectVShader(L3D_VS_EDGE, n, rt->paletteCount);
            r._SetEdgeConstants(&part, &mat);
          } else {
            // The test looks at positions only, so the pixel stages just pass the colour on.
            ASSERT_TRUE(r._SetShaderPass(0, &part, &mat));
            ASSERT_EQ(dev.boundVShader, r.vshaders[option * 5 + n]->shader);
          }
          dev.SetStateTexStage(0, kTssColorOp, kTopSelectArg2);
          dev.SetStateTexStage(1, kTssColorOp, kTopDisable);
          dev.SetStateRender(kRsCullMode, kCullNone);
          dev.SetStateRender(kRsFogEnable, 0);
          dev.FlushStates();
          dev.device->SetFVF(L3D_RENDERER_FVF);
          ASSERT_EQ(dev.device->DrawIndexedPrimitiveUP(kPtTriangleList, 0, 3, 1, idx, kFmtIndex16, v, 56), kOk);
          ASSERT_EQ(dev.device->EndScene(), kOk);
          zutl::DImage image;
          ASSERT_TRUE(ReadBack(dev, image));
          // Quadrant centres: x 16 or 48, y 48 (bottom) or 16 (top), rows from the top.
          for (uint32_t q = 0; q < 4; ++q) {
            const uint32_t px = qx[q] < 0 ? 16 : 48, py = qy[q] < 0 ? 48 : 16;
            const uint8_t* p = image.GetPixelAddress(px, py);
            const bool lit = p[0] + p[1] + p[2] > 60;
            EXPECT_EQ(lit, q == k) << kL3DVShaderOptions[option].name << "_b" << n << ": slot " << j << ", palette byte "
                                   << k << ", quadrant " << q;
          }
        }
  // One skinned material drawn from memory and from its buffers: the same pixels.
  {
    mat.own.option = options[0];
    mat.maxBlend = 2;
    const uint32_t vc = 3;
    rcptr<L3D_RENDERER_VERTEX[]> verts;
    verts.CreateArray(vc);
    const float corner[3][2] = {{-0.9f, -0.9f}, {0.3f, -0.7f}, {-0.2f, 0.6f}};
    for (uint32_t i = 0; i < vc; ++i) {
      L3D_RENDERER_VERTEX& v = verts[i];
      v = L3D_RENDERER_VERTEX{};
      v.x = corner[i][0];
      v.y = corner[i][1];
      v.z = 0.5f;
      v.weight[0] = 0.75f;
      v.weight[1] = 0.25f;
      v.palette[0] = uint8_t(i);
      v.palette[1] = 3;
      v.nx = 0.6f;
      v.nz = 0.8f;
      v.colour = 0xFF80C0FFu;
    }
    rt->primType = kPtTriangleList;
    rt->primCount = 1;
    rt->indices.CreateArray(3);
    for (uint16_t i = 0; i < 3; ++i) rt->indices[i] = i;
    mat.vertices = verts;
    mat.vertexCount = vc;
    dev.CreateVBuffer(mat.vbuffer, verts.Get(), vc * 56);
    dev.CreateIBuffer(mat.ibuffer, rt->indices.Get(), 6);
    zutl::DImage shots[2];
    for (int memory = 0; memory < 2; ++memory) {
      mat.flags = memory ? 1u : 0u;
      ASSERT_EQ(dev.device->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000u, 1.0f, 0), kOk);
      ASSERT_EQ(dev.device->BeginScene(), kOk);
      ASSERT_TRUE(r._SetShaderPass(0, &part, &mat));
      dev.SetStateTexStage(0, kTssColorOp, kTopSelectArg2);
      dev.SetStateRender(kRsCullMode, kCullNone);
      dev.FlushStates();
      dev.device->SetFVF(L3D_RENDERER_FVF);
      r._DrawMaterial(mat);
      ASSERT_EQ(dev.device->EndScene(), kOk);
      ASSERT_TRUE(ReadBack(dev, shots[memory]));
    }
    uint32_t lit = 0, differ = 0;
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        const uint8_t* a = shots[0].GetPixelAddress(x, y);
        const uint8_t* b = shots[1].GetPixelAddress(x, y);
        if (a[0] + a[1] + a[2] > 0) ++lit;
        if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ++differ;
      }
    EXPECT_GT(lit, 100u);
    EXPECT_EQ(differ, 0u);
    mat.vbuffer.Reset();
    mat.ibuffer.Reset();
  }
  r.Release();
  dev.Release();
}

}  // namespace
