// Corrupt text files: random bytes, broken UTF-8 sequences, zero bytes and stray breaks never
// hang or overrun the line reader; every call moves on until the end of the file.
#include <gtest/gtest.h>

#include <random>

#include "framework/tsl_file.h"
#include "framework/tsl_testutil.h"

namespace {

TEST(TextFuzz, LinesAlwaysAdvanceToTheEnd) {
  std::string root = tsltest::MakeScratch();
  _tslFileInit();
  std::mt19937 rng(777);
  static const char kAlphabet[] = "\r\n\0\xEF\xBB\xBF\xE3\x81\x82\xC3\xF0\x9F\x80\xFF" "ab";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  const std::u16string path = tsltest::W(root + "/t.txt");
  for (int iter = 0; iter < 400; ++iter) {
    std::string bytes(rng() % 3000, 0);
    for (char& c : bytes) c = rng() % 3 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
    if (iter % 4 == 0) bytes = "\xEF\xBB\xBF" + bytes;
    tsltest::WriteBytes(root + "/t.txt", bytes);
    uint32_t flags = TSL_OPEN_TEXT | (iter % 3 == 0 ? TSL_OPEN_SCRAMBLED : 0);
    TSL_FILE* f = tslFileOpen(TSL_FILE_READ, path.c_str(), flags);
    ASSERT_NE(f, nullptr);
    uint64_t last = 0, size = bytes.size();
    int calls = 0;
    for (;;) {
      char16_t line[1024];
      uint32_t n = 0;
      ASSERT_EQ(tslFileReadLine(f, line, &n), TSL_OK);
      ASSERT_LE(n, bytes.size());
      uint64_t pos = 0;
      tslFileTell(f, &pos);
      if (pos >= size) break;
      ASSERT_GT(pos, last) << "iteration " << iter << ": no progress";
      last = pos;
      ASSERT_LT(++calls, 4000);
    }
    tslFileClose(f);
  }
  _tslFileTerm();
  tsltest::RemoveTree(root);
}

}  // namespace
