// Corrupt property files: mutated texts go through the reader and through a whole group load
// without crashing, overrunning or hanging, and every SE count stays within the text.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/lerr.h"
#include "base/lfm.h"
#include "sound/dsnd_test_support.h"
#include "sound/lse_manager.h"
#include "sound/sound_pack.h"

namespace {

const char* const kSeeds[] = {
    "@prop count=2 flags=\"3d stop\"\r\n@se0 name=hit\r\n@se2 name=../common/burst count=4\r\n",
    "@se05 name=x priority=-3\n@se1\x81\x40name=\"a b\\\"c\" flags=\"voice slave 3d\"\n",
    "@SE3 name=/root/x count=1 @se9\r@prop priority=7\r\r\n\n@se0 name=..\\..\\up",
};

TEST(LSePropFuzz, MutatedTexts) {
  std::mt19937 rng(20240611u);
  const char alphabet[] = "@se0123456789prop=\" \\\t\r\n\x81\x40\x95namecountflags3dvoiceslavestop/.";
  zutl::DsndSetDecoderFactory(&sndtest::NewTestDecoder);
  zutl::rcptr<sndtest::MemoryPack> pack;
  pack.Create();
  lfmClearPacks();
  lfmRegistOverride(zutl::rcptr<LFmOverride>(pack));
  sndSetPack(lfmRegistPack(""));
  LSeManager se{zutl::rcptr<zutl::DsndManager>(), 60.0f};
  se.SetTypeCount();
  for (int iter = 0; iter < 30000; ++iter) {
    std::string text = kSeeds[iter % 3];
    int edits = 1 + int(rng() % 12);
    for (int e = 0; e < edits; ++e) {
      size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0:
          text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1 + rng() % 4);
          break;
        case 2:
          if (at < text.size()) text[at] = char(rng() & 0xFF);
          break;
        default:
          text.insert(at, "@se" + std::to_string(rng() % 50));
          break;
      }
    }
    LSePropDefaults d;
    uint32_t n = LSePropCountSes(text.c_str(), uint32_t(text.size()), &d);
    ASSERT_LE(n, text.size()) << text;
    std::vector<const char*> lines(n);
    LSePropIndexLines(text.c_str(), n, lines.data());
    for (uint32_t i = 0; i < n; ++i) {
      LSePropSe s;
      LSePropReadSe(text.c_str(), d, lines.data(), i, &s);
      ASSERT_LT(std::strlen(s.name), 264u);
      char path[264];
      LSePropSoundPath("se/group", s.name, path);
      ASSERT_LT(std::strlen(path), 264u);
    }
    pack->Put("g.prp", text);
    LSeManager::_GROUPINFO* g = se.LoadGroup("g", 0);
    ASSERT_EQ(g->seCount, n);
    se.UnloadGroup(g);
  }
  se.Release();
  lfmRegistOverride(zutl::rcptr<LFmOverride>());
  lfmClearPacks();
  zutl::DsndSetDecoderFactory(nullptr);
}

}  // namespace
