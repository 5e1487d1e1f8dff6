// CreateTexturePack of a 1024 x 1024 DTCC container with mip maps (9 levels, 699048 bytes of DXT1)
// from a pack in memory, on the scripted backend and on this machine's OpenGL backend, beside the
// same picture through the container's "raw" entry (a device without compressed textures: PNG
// decoding, the alpha inversion and the mip chain on the processor).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/lerr.h"
#include "base/lfm.h"
#include "gfx3d/device/l3d_adapter.h"
#include "gfx3d/device/l3d_device.h"
#include "gfx3d/texture/l3d_dgt_writer.h"
#include "gfx3d/texture/l3d_texture.h"
#include "image/dimage.h"
#include "image/dimg_pixel.h"
#include "platform/d3d9/d3d9_fake.h"
#include "platform/d3d9/d3d9_gl.h"

#include <png.h>

namespace {

void Client(d3d9::WindowHandle, int* w, int* h) { *w = 64, *h = 64; }

class BenchPack : public LFmOverride {
 public:
  std::map<std::string, std::vector<unsigned char>> files;
  bool Exists(const char* name) override { return files.count(name) != 0; }
  void OpenData(zutl::DFile& out, const char* name, uint32_t) override {
    zutl::rcptr<zutl::DDataMemory> m;
    m.Create();
    const std::vector<unsigned char>& b = files[name];
    if (!b.empty()) m->Write(b.data(), int32_t(b.size()));
    m->Seek(0, zutl::DDataOverride::kSeekBegin);
    out.Close();
    out.OpenOverride(name, zutl::rcptr<zutl::DDataOverride>(m));
  }
};

void PngOut(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

std::vector<unsigned char> Png1024(std::vector<unsigned char>& rows) {
  std::vector<unsigned char> out;
  std::vector<png_bytep> p(1024);
  for (uint32_t y = 0; y < 1024; ++y) p[y] = &rows[size_t(y) * 1024 * 3];
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, PngOut, PngFlush);
  png_set_IHDR(png, info, 1024, 1024, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, p.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// args: backend (0 fake, 1 OpenGL), compressed textures (1) or the raw picture (0).
void BM_CreateTexturePack(benchmark::State& state) {
  const bool gl = state.range(0) != 0, compressed = state.range(1) != 0;
  DimgInitYCbCrTables();
  lerrSetFlags(kLerrDefer);
  std::shared_ptr<d3d9::Backend> backend;
  if (gl) {
    backend = d3d9::CreateGlBackend();
  } else {
    auto fake = std::make_shared<d3d9::FakeBackend>();
    fake->Add(d3d9::FakeBackend::MakeAdapter("bench", 1));
    backend = fake;
  }
  d3d9::Direct3D9* d3d = backend ? d3d9::Create(backend) : nullptr;
  if (d3d == nullptr) {
    state.SkipWithError("no OpenGL driver");
    return;
  }
  l3dInit(d3d);
  l3dSetClientSizeQuery(&Client);
  zutl::rcptr<BenchPack> pack;
  pack.Create();
  // The only pack: benchmarks run before this one may have left theirs registered.
  lfmClearPacks();
  lfmRegistOverride(zutl::rcptr<LFmOverride>());
  lfmRegistOverride(zutl::rcptr<LFmOverride>(pack));
  const lfmPack packNumber = lfmRegistPack("");
  std::vector<unsigned char> rows(size_t(1024) * 1024 * 3), chain(699048);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t((i / 3 % 1024 + (i / 3072) * 2) >> 2);
  for (size_t i = 0; i < chain.size(); ++i) chain[i] = uint8_t(i * 31);
  l3ddgt::Make(L3D_DGT_TAG_DTCC, 1024, chain, Png1024(rows), pack->files["tex.dgt"]);
  int window = 0;
  {
    L3DDevice dev;
    dev.Create(gl ? nullptr : &window, 0, 0, 0, 0,
               L3D_CREATE_WINDOW | L3D_CREATE_MIPMAP | (compressed ? L3D_CREATE_TEXCOMPRESS : 0u));
    uint32_t levels = 0, kind = 0;
    for (auto _ : state) {
      zutl::rcptr<L3DTexture> t;
      dev.CreateTexturePack(t, "tex", packNumber, "tex", true);
      benchmark::DoNotOptimize(t.Get());
      levels = t->levelCount;
      kind = t->kind;
    }
    state.counters["levels"] = levels;
    state.counters["compressed"] = kind;
    dev.Release();
  }
  lfmRegistOverride(zutl::rcptr<LFmOverride>());
  lfmClearPacks();
  l3dSetClientSizeQuery(nullptr);
  l3dTerm();
  d3d->Release();
}
BENCHMARK(BM_CreateTexturePack)->ArgsProduct({{0, 1}, {1, 0}})->ArgNames({"gl", "dxt"})->Unit(benchmark::kMillisecond);

}  // namespace
