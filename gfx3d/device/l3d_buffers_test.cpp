// The device's records: vertex and index buffers with their fills, vertex shaders from scrambled
// container entries, textures and pixel shaders in their lists, and every way a record and the
// device can go (record first, device first, in order, while bound).
#include <cstring>
#include <functional>

#include "base/dfile.h"
#include "base/dmf.h"
#include "base/dmf_writer.h"
#include "gfx3d/testing/l3d_fixture.h"

namespace {

using namespace d3d9;
using l3dtest::FatalOf;

class Records : public l3dtest::Fixture {
 public:
  void Make(bool vshader = true) {
    AdapterDesc& a = AddAdapter();
    if (!vshader) a.caps.vertexShaderVersion = 0;
    Init();
    dev.Create(&win, 0, 0, 0, 0, 0);
    ASSERT_NE(dev.device, nullptr);
  }
  void TearDown() override {
    dev.Release();
    l3dtest::Fixture::TearDown();
  }
  // The fake's storage of an object, null once it is gone.
  const FakeDevice::Storage* Stored(uint32_t serial) { return fake->log().device->Find(serial); }
  std::vector<L3D_RENDERER_VERTEX> Vertices(uint32_t n) {
    std::vector<L3D_RENDERER_VERTEX> v(n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t b = uint8_t(i);
      v[i] = L3D_RENDERER_VERTEX{float(i), 1.0f, 2.0f, {1.0f, 0.0f, 0.0f, 0.0f}, {b, uint8_t(1), uint8_t(2), uint8_t(3)},
                                 0.0f, 1.0f, 0.0f, 0xFF00FF00u, 0.5f, float(i)};
    }
    return v;
  }
  zutl::rcptr<L3DTexture> MakeTexture() {
    zutl::rcptr<L3DTexture> t;
    t.Create();
    t->device = &dev;
    EXPECT_EQ(dev.device->CreateTexture(8, 8, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t->texture, nullptr), kOk);
    t->width = t->height = 8;
    t->levelCount = 1;
    dev._AddTexture(t);
    return t;
  }
  zutl::rcptr<L3DPShader> MakePShader() {
    zutl::rcptr<L3DPShader> p;
    p.Create();
    p->device = &dev;
    Program prog;
    prog.kind = ShaderKind::kPixel;
    prog.version = PsVersion(1, 1);
    EXPECT_EQ(dev.device->CreatePixelShaderFromProgram(prog, &p->shader), kOk);
    dev._AddPShader(p);
    return p;
  }
  // A vertex shader entry of a "DMF " container, scrambled by its position in the entry as the
  // shader pack stores it; the view is opened on it.
  void OpenEntry(const std::vector<uint8_t>& plain, zutl::DMFile& dmf, zutl::DFile& container, zutl::DFile& view) {
    std::vector<unsigned char> scrambled(plain.begin(), plain.end());
    for (size_t i = 0; i < scrambled.size(); ++i) scrambled[i] ^= static_cast<unsigned char>(i & 0xFF);
    zutl::DMFWriter w;
    ASSERT_TRUE(w.Add("pass0", scrambled));
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(w.Bytes(bytes));
    zutl::rcptr<zutl::DDataMemory> mem;
    mem.Create();
    mem->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    mem->Seek(0, zutl::DDataOverride::kSeekBegin);
    ASSERT_TRUE(container.OpenOverride("sys/renderer.csa", zutl::rcptr<zutl::DDataOverride>(mem)));
    ASSERT_TRUE(dmf.Open(container));
    ASSERT_TRUE(dmf.OpenMember(view, "pass0"));
  }
  static std::vector<uint8_t> Tokens(const std::vector<uint32_t>& t) {
    std::vector<uint8_t> b(t.size() * 4);
    std::memcpy(b.data(), t.data(), b.size());
    return b;
  }

  int win = 0;
  L3DDevice dev;
};

TEST_F(Records, VertexBufferOfTenVertices) {
  Make();
  const auto v = Vertices(10);
  zutl::rcptr<L3DVBuffer> vb;
  dev.CreateVBuffer(vb, v.data(), 10 * sizeof(L3D_RENDERER_VERTEX));
  ASSERT_NE(vb->buffer, nullptr);
  EXPECT_EQ(vb->size, 560u);
  EXPECT_EQ(vb->fvf, 0x815Eu);
  EXPECT_EQ(vb->kind, 0u);
  EXPECT_EQ(vb->device, &dev);
  VertexBufferDesc d{};
  ASSERT_EQ(vb->buffer->GetDesc(&d), kOk);
  EXPECT_EQ(d.size, 560u);
  EXPECT_EQ(d.usage, kUsageWriteOnly);
  EXPECT_EQ(d.pool, kPoolManaged);
  EXPECT_EQ(d.fvf, 0x815Eu);
  EXPECT_EQ(std::memcmp(vb->buffer->data(), v.data(), 560), 0);
  EXPECT_EQ(dev.vbuffers.Count(), 1u);
  // What reached the backend.
  const FakeDevice::Storage* s = Stored(vb->buffer->serial());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::memcmp(s->bytes.data(), v.data(), 560), 0);
}

TEST_F(Records, FillsAreClippedAndAFailedLockCopiesNothing) {
  Make(false);
  zutl::rcptr<L3DVBuffer> vb;
  dev._CreateVBuffer(vb, 56);
  VertexBufferDesc d{};
  vb->buffer->GetDesc(&d);
  EXPECT_EQ(d.usage, kUsageWriteOnly | kUsageSoftwareProcessing);
  std::vector<uint8_t> big(200, 0xAB);
  dev._FillBuffer(vb.Get(), big.data(), 200);  // only 56 bytes go in
  EXPECT_EQ(vb->buffer->data()[55], 0xAB);
  std::vector<uint8_t> small(8, 0x11);
  vb->Update(small.data(), 8);  // the part instances' refill
  EXPECT_EQ(vb->buffer->data()[7], 0x11);
  EXPECT_EQ(vb->buffer->data()[8], 0xAB);
  // Locked already: the fill's own lock fails and nothing is copied.
  void* p = nullptr;
  ASSERT_EQ(vb->buffer->Lock(0, 0, &p, 0), kOk);
  std::vector<uint8_t> other(56, 0x22);
  dev._FillBuffer(vb.Get(), other.data(), 56);
  vb->buffer->Unlock();
  EXPECT_EQ(vb->buffer->data()[0], 0x11);

  zutl::rcptr<L3DIBuffer> ib;
  const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
  dev.CreateIBuffer(ib, idx, 12);
  ASSERT_NE(ib->buffer, nullptr);
  EXPECT_EQ(ib->size, 12u);
  IndexBufferDesc id{};
  ib->buffer->GetDesc(&id);
  EXPECT_EQ(id.format, kFmtIndex16);
  EXPECT_EQ(id.pool, kPoolManaged);
  EXPECT_EQ(id.usage, kUsageWriteOnly | kUsageSoftwareProcessing);
  EXPECT_EQ(std::memcmp(ib->buffer->data(), idx, 12), 0);
  dev._FillBuffer(ib.Get(), big.data(), 200);
  EXPECT_EQ(ib->buffer->data()[11], 0xAB);
}

TEST_F(Records, CreationFailuresAreFatal) {
  Make();
  zutl::rcptr<L3DVBuffer> vb;
  zutl::rcptr<L3DIBuffer> ib;
  fake->log().Script("CreateBuffer", kErrOutOfVideoMemory, 2);
  EXPECT_EQ(FatalOf([&] { dev._CreateVBuffer(vb, 56); }), "[L3DDevice::_CreateVBuffer] ビデオメモリが不足しています");
  EXPECT_EQ(FatalOf([&] { dev._CreateIBuffer(ib, 6); }), "[L3DDevice::_CreateIBuffer] ビデオメモリが不足しています");
  EXPECT_EQ(dev.vbuffers.Count(), 0u);
  EXPECT_EQ(dev.ibuffers.Count(), 0u);
  // A kind-1 buffer that cannot be remade after a reset.
  dev._CreateVBuffer(vb, 56);
  vb->kind = 1;
  fake->log().Script("CreateBuffer", kErrOutOfVideoMemory, 1);
  EXPECT_EQ(FatalOf([&] { vb->_Reset(); }), "[L3DVBuffer::_Reset] ビデオメモリが不足しています");
  EXPECT_EQ(vb->buffer, nullptr);
}

TEST_F(Records, ReleasedRecordsLeaveTheirLists) {
  Make();
  zutl::rcptr<L3DVBuffer> a, b;
  zutl::rcptr<L3DIBuffer> i;
  dev._CreateVBuffer(a, 56);
  dev._CreateVBuffer(b, 56);
  dev._CreateIBuffer(i, 6);
  zutl::rcptr<L3DTexture> t1 = MakeTexture(), t2 = MakeTexture();
  EXPECT_EQ(dev.vbuffers.Count(), 2u);
  EXPECT_EQ(dev.textures.Count(), 2u);
  // The lists hold no references.
  EXPECT_EQ(a.References(), 1u);
  EXPECT_EQ(t1.References(), 1u);
  const uint32_t serial = a->buffer->serial();
  a.Reset();
  EXPECT_EQ(dev.vbuffers.Count(), 1u);
  EXPECT_EQ(zutl::DList<L3DVBuffer>::GetItem(dev.vbuffers.Begin()).Get(), b.Get());
  EXPECT_EQ(Stored(serial), nullptr);
  t1.Reset();
  EXPECT_EQ(dev.textures.Count(), 1u);
  EXPECT_EQ(static_cast<zutl::rcptr_holder*>(dev.textures.Begin()->element)->pointer, t2.Get());
  i.Reset();
  EXPECT_EQ(dev.ibuffers.Count(), 0u);
  // Removing a record that is not listed does nothing.
  L3DVBuffer stray;
  dev.ReleaseVBuffer(&stray);
  EXPECT_EQ(dev.vbuffers.Count(), 1u);
}

TEST_F(Records, TheDeviceFirstLeavesEmptyShells) {
  Make();
  zutl::rcptr<L3DVBuffer> vb;
  zutl::rcptr<L3DIBuffer> ib;
  zutl::rcptr<L3DVShader> vs;
  dev._CreateVBuffer(vb, 56);
  dev._CreateIBuffer(ib, 6);
  zutl::DMFile dmf;
  zutl::DFile container, view;
  OpenEntry(Tokens({VsVersion(1, 1), 0x0000FFFFu}), dmf, container, view);
  dev.CreateVShader(vs, view);
  zutl::rcptr<L3DTexture> tex = MakeTexture();
  zutl::rcptr<L3DPShader> ps = MakePShader();
  StartTrace();
  dev.Release();
  EXPECT_EQ(trace, (std::vector<std::string>{"VertexShader::Release", "PixelShader::Release", "IndexBuffer::Release",
                                             "VertexBuffer::Release", "Texture::Release", "Device::Release"}));
  EXPECT_EQ(dev.device, nullptr);
  for (const void* p : {static_cast<const void*>(vb->buffer), static_cast<const void*>(ib->buffer),
                        static_cast<const void*>(vs->shader), static_cast<const void*>(tex->texture),
                        static_cast<const void*>(ps->shader)})
    EXPECT_EQ(p, nullptr);
  EXPECT_EQ(vb->device, nullptr);
  EXPECT_EQ(tex->device, nullptr);
  EXPECT_EQ(dev.vbuffers.Count() + dev.ibuffers.Count() + dev.vshaders.Count() + dev.pshaders.Count() +
                dev.textures.Count(),
            0u);
  trace.clear();
  vb.Reset();
  ib.Reset();
  vs.Reset();
  tex.Reset();
  ps.Reset();
  EXPECT_TRUE(trace.empty());
  dev.Release();  // a second release does nothing
  EXPECT_TRUE(trace.empty());
}

// A record released while its object is bound: the object stays until it is unbound, and then
// its storage goes.
TEST_F(Records, ReleasedWhileBound) {
  Make();
  struct Row {
    const char* what;
    std::function<uint32_t(Records&, L3DDevice&)> bindAndRelease;  // the serial
    std::function<void(L3DDevice&)> unbind;
  };
  const std::vector<Row> rows = {
      {"vertex buffer",
       [](Records&, L3DDevice& d) {
         zutl::rcptr<L3DVBuffer> r;
         d._CreateVBuffer(r, 56);
         d.device->SetStreamSource(0, r->buffer, 0, 56);
         d.boundStream = r->buffer;
         return r->buffer->serial();
       },
       [](L3DDevice& d) { d._UnbindAll(); }},
      {"index buffer",
       [](Records&, L3DDevice& d) {
         zutl::rcptr<L3DIBuffer> r;
         d._CreateIBuffer(r, 6);
         d.device->SetIndices(r->buffer);
         d.boundIndices = r->buffer;
         return r->buffer->serial();
       },
       [](L3DDevice& d) { d._UnbindAll(); }},
      {"texture",
       [](Records& t, L3DDevice& d) {
         zutl::rcptr<L3DTexture> r = t.MakeTexture();
         d.SetStateTexture(2, r->texture);
         d.FlushStates();
         return r->texture->serial();
       },
       [](L3DDevice& d) {
         d.SetStateTexture(2, nullptr);
         d.FlushStates();
       }},
      {"vertex shader",
       [](Records& t, L3DDevice& d) {
         zutl::DMFile dmf;
         zutl::DFile container, view;
         t.OpenEntry(Tokens({VsVersion(1, 1), 0x0000FFFFu}), dmf, container, view);
         zutl::rcptr<L3DVShader> r;
         d.CreateVShader(r, view);
         d.device->SetVertexShader(r->shader);
         d.boundVShader = r->shader;
         return r->shader->serial();
       },
       [](L3DDevice& d) { d._UnbindAll(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const uint32_t serial = r.bindAndRelease(*this, dev);
    EXPECT_NE(Stored(serial), nullptr);
    EXPECT_EQ(dev.vbuffers.Count() + dev.ibuffers.Count() + dev.vshaders.Count() + dev.textures.Count(), 0u);
    r.unbind(dev);
    EXPECT_EQ(Stored(serial), nullptr);
  }
}

TEST_F(Records, VertexShaderFromAScrambledEntry) {
  Make();
  const std::vector<uint32_t> tokens = {VsVersion(1, 1), 0x00000001u, 0x800F0000u, 0x90E40000u, 0x0000FFFFu};
  zutl::DMFile dmf;
  zutl::DFile container, view;
  OpenEntry(Tokens(tokens), dmf, container, view);
  view.Seek(8, zutl::DFile::kSeekBegin);  // the shader is read from the start whatever the position
  zutl::rcptr<L3DVShader> vs;
  dev.CreateVShader(vs, view);
  ASSERT_NE(vs->shader, nullptr);
  ASSERT_EQ(l3dtest::Translator::seen.size(), 1u);
  EXPECT_EQ(l3dtest::Translator::seen[0], tokens);
  EXPECT_EQ(dev.vshaders.Count(), 1u);
  EXPECT_EQ(vs->device, &dev);
  vs.Reset();
  EXPECT_EQ(dev.vshaders.Count(), 0u);
}

TEST_F(Records, BadShaderEntriesFailNamingTheFile) {
  Make();
  const std::vector<std::vector<uint8_t>> entries = {
      {},                                                    // empty
      {1, 2, 3, 4, 5, 6},                                    // not whole tokens
      Tokens({VsVersion(1, 1), 0x00000001u, 0x800F0000u}),  // no end token
      Tokens({0x12345678u, 0x0000FFFFu}),                    // not a vertex shader
  };
  for (const auto& e : entries) {
    zutl::DMFile dmf;
    zutl::DFile container, view;
    OpenEntry(e, dmf, container, view);
    zutl::rcptr<L3DVShader> vs;
    const std::string name = view.GetName();
    EXPECT_EQ(FatalOf([&] { dev.CreateVShader(vs, view); }),
              "[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした(" + name + ")")
        << e.size();
    EXPECT_NE(name.find("pass0"), std::string::npos);
    EXPECT_EQ(dev.vshaders.Count(), 0u);
  }
}

}  // namespace
