// A short fuzz of the container path: sound containers with bytes flipped, directory and "spec"
// words overwritten and tails cut, each through the pack path on devices with and without
// compressed textures. Every run ends in a texture or a fatal error, with nothing left listed.
#include <random>

#include "gfx3d/testing/l3d_dgt_corrupt.h"
#include "gfx3d/testing/l3d_texture_fixture.h"

namespace {

class ContainerFuzz : public l3dtest::TextureFixture {};

TEST_F(ContainerFuzz, MutatedContainersNeverCrash) {
  const std::vector<unsigned char> raw = l3dtest::DgtRawPicture(8, 8);
  std::vector<std::vector<unsigned char>> seeds;
  seeds.push_back(l3dtest::DgtContainer({{"spec", l3ddgt::Spec(L3D_DGT_TAG_DTCC, 8)},
                                         {"compress", std::vector<unsigned char>(40, 1)},
                                         {"raw", raw}}));
  seeds.push_back(l3dtest::DgtContainer({{"spec", l3ddgt::Spec(L3D_DGT_TAG_DTCA, 16)},
                                         {"compress", std::vector<unsigned char>(336, 2)},
                                         {"raw", raw}}));
  const uint32_t words[] = {0, 1, 3, 4, 8, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFF00u, 65536};
  std::mt19937 rng(20261219);
  OnCompressedAndPlainDevices([&](bool) {
    const uint32_t listed = dev.textures.Count();
    for (int i = 0; i < 1500; ++i) {
      std::vector<unsigned char> b = seeds[rng() % seeds.size()];
      const std::vector<l3ddgt::Field> dir = l3ddgt::Directory(b);
      const int edits = 1 + int(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0: b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8)); break;
          case 1: {
            const l3ddgt::Field& f = dir[rng() % dir.size()];
            l3ddgt::Patch(b, rng() % 2 ? f.offsetAt : f.sizeAt, words[rng() % std::size(words)]);
            break;
          }
          case 2: {
            for (const l3ddgt::Field& f : dir)
              if (f.name == "spec") l3ddgt::Patch(b, f.offset + 4 * (rng() % 2), words[rng() % std::size(words)]);
            break;
          }
          default: b.resize(rng() % (b.size() + 1)); break;
        }
        if (b.empty()) break;
      }
      pack->files.clear();
      pack->files["tex.dgt"] = b;
      zutl::rcptr<L3DTexture> t;
      l3dtest::FatalOf([&] { dev.CreateTexturePack(t, "t", 0, "tex", true); });
      t = nullptr;
      ASSERT_EQ(dev.textures.Count(), listed) << "run " << i;
    }
  });
}

}  // namespace
