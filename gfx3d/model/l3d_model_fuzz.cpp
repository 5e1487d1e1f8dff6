// Seeded mutations of the writer's model files through the reader and the document parser: any
// result but a crash, an overrun, a hang or a leak is fine (the sanitizer build checks the rest).
// A file both accept must write back to the same bytes.
#include <gtest/gtest.h>

#include <random>

#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/model/l3d_object_data.h"
#include "gfx3d/testing/l3d_model_load.h"
#include "gfx3d/testing/l3d_model_samples.h"

namespace {

std::string Mutate(std::string plain, std::mt19937& rng) {
  int edits = 1 + int(rng() % 4);
  for (int i = 0; i < edits && !plain.empty(); ++i) {
    size_t at = rng() % plain.size();
    switch (rng() % 5) {
      case 0: plain[at] = char(rng()); break;                           // a byte
      case 1: plain[at] = char(plain[at] ^ (1 << (rng() % 8))); break;  // a bit
      case 2: {                                                         // a word: small, large or edge
        static const uint32_t words[] = {0, 1, 2, 7, 255, 256, 262, 263, 65535, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        uint32_t w = words[rng() % (sizeof words / sizeof words[0])];
        for (int k = 0; k < 4 && at + k < plain.size(); ++k) plain[at + k] = char(w >> (8 * k));
        break;
      }
      case 3: plain.erase(at, 1 + rng() % 16); break;
      default: plain.insert(at, std::string(1 + rng() % 8, char(rng()))); break;
    }
  }
  return plain;
}

TEST(ModelFuzz, SeededMutationsOfEveryVersion) {
  l3dsample::Fatals fatals;
  std::mt19937 rng(20261219);
  int loaded = 0, refused = 0;
  for (uint32_t v = 0; v <= 13; ++v) {
    std::string plain = l3ddoc::Write(l3dsample::Prepared(v), v);
    l3ddoc::Scramble(plain);
    for (int round = 0; round < 150; ++round) {
      std::string bytes = Mutate(plain, rng);
      l3ddoc::Scramble(bytes);
      zutl::rcptr<L3DObjectData[]> model;
      model.CreateArray(1);
      bool ok = l3dsample::TryLoad(model[0], bytes, fatals).empty();
      ok ? ++loaded : ++refused;
      zutl::DFile file;
      l3dsample::OpenBytes(file, bytes);
      try {
        l3ddoc::Model doc = l3ddoc::Parse(file);
        // Parsing keeps everything, so the document writes the input back.
        EXPECT_EQ(l3ddoc::Write(doc, doc.version), bytes) << "version " << v << " round " << round;
      } catch (const LExceptGame&) {
      }
      if (ok) {
        // A second load into the used model replaces it.
        EXPECT_EQ(l3dsample::TryLoad(model[0], bytes, fatals), "");
      }
    }
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
