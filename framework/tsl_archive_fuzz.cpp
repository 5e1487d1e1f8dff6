// Corrupt archives: random byte changes, cuts and growths of a valid archive never crash the
// reader, and whatever registers can be read to the end of each member.
#include <gtest/gtest.h>

#include <random>

#include "framework/tsl_file.h"
#include "framework/tsl_testutil.h"

namespace {

TEST(ArchiveFuzz, MutatedArchives) {
  std::string root = tsltest::MakeScratch();
  _tslFileInit();
  std::string plain = tsltest::ArchiveImage(
      {{u"sys/base.cnut", std::string(300, 'b')}, {u"\u3042.txt", "kana"}, {u"x", std::string(2000, 'x')}});
  std::mt19937 rng(12345);
  const std::u16string path = tsltest::W(root + "/f.dat");
  for (int iter = 0; iter < 1500; ++iter) {
    std::string m = plain;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0: m[rng() % m.size()] = static_cast<char>(rng()); break;
        case 1: m[16 + rng() % 40] = static_cast<char>(rng()); break;  // the index
        case 2: m.resize(rng() % (m.size() + 1)); break;
        default: m += std::string(rng() % 64, static_cast<char>(rng())); break;
      }
      if (m.empty()) m = "K";
    }
    tsltest::Scramble(m);
    tsltest::WriteBytes(root + "/f.dat", m);
    TSL_RESULT r = tslFileAddArchive(path.c_str());
    ASSERT_TRUE(r == TSL_OK || r == TSL_E_IO) << "iteration " << iter;
    if (r == TSL_OK) {
      for (const char16_t* name : {u"sys/base.cnut", u"\u3042.txt", u"x"}) {
        if (TSL_FILE* f = tslFileOpen(TSL_FILE_READ, name, 0)) {
          TslFileLockGuard g;
          char buf[512];
          uint64_t got = 0;
          do ASSERT_EQ(tslFileRead(f, sizeof buf, buf, &got), TSL_OK);
          while (got != 0);
          tslFileClose(f);
        }
      }
      _tslFileTerm();  // drops the archive so the next round starts clean
      _tslFileInit();
    }
  }
  _tslFileTerm();
  tsltest::RemoveTree(root);
}

}  // namespace
