// Damaged "dgt" containers through the device's pack path, on a device with compressed textures
// and mip maps and on one without: each row ends in a texture or in its one fatal text, with
// nothing left listed or open.
#include "gfx3d/testing/l3d_dgt_corrupt.h"
#include "gfx3d/testing/l3d_texture_fixture.h"
#include "gfx3d/texture/l3d_texture_texts.h"

namespace {

using l3dtest::DgtAnswer;
using l3dtest::FatalOf;
using namespace l3dtext;

class CorruptContainers : public l3dtest::TextureFixture {
 protected:
  std::string Expected(DgtAnswer a) {
    char packName[600];
    lfmGetPackFileName(0, packName, "tex");
    switch (a) {
      case DgtAnswer::kOk: return "(no fatal error)";
      case DgtAnswer::kNotContainer: return Text(kTextColorImage, packName);
      case DgtAnswer::kFormat: return Text(kTextDataFormat, "tex.dgt");
      case DgtAnswer::kShortSpec: return Text(kTextFileRead, "tex.dgt");
      case DgtAnswer::kDxtRead: return Text(kTextDxtRead, "tex.dgt | compress");
      case DgtAnswer::kShortChain: return Text(kTextFileRead, "tex.dgt | compress");
      case DgtAnswer::kRawBad: return Text(kTextPackRaw, "tex.dgt");
    }
    return "";
  }
};

TEST_F(CorruptContainers, EachRowEndsInItsTextureOrItsFatalText) {
  const std::vector<l3dtest::DgtRow> rows = l3dtest::DgtCorruptRows();
  OnCompressedAndPlainDevices([&](bool compressed) {
    ASSERT_EQ((dev.caps & L3D_DEVCAPS_TEXCOMPRESS) != 0, compressed);
    int n = 0;
    for (const l3dtest::DgtRow& row : rows) {
      pack->files.clear();
      pack->files["tex.dgt"] = row.bytes;
      const uint32_t listed = dev.textures.Count();
      zutl::rcptr<L3DTexture> t;
      const std::string name = "t" + std::to_string(n++);
      const std::string got = FatalOf([&] { dev.CreateTexturePack(t, name.c_str(), 0, "tex", true); });
      EXPECT_EQ(got, Expected(compressed ? row.compressed : row.plain))
          << row.what << (compressed ? " (compressed)" : " (plain)");
      if (got == "(no fatal error)") {
        ASSERT_TRUE(t);
        EXPECT_EQ(t->kind, compressed ? 1u : 0u) << row.what;
        t = nullptr;
      } else {
        EXPECT_FALSE(t) << row.what;
      }
      EXPECT_EQ(dev.textures.Count(), listed) << row.what;
    }
  });
}

}  // namespace
