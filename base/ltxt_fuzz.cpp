// Random definition texts in exactly sized blocks: the scanner never reads past a text's end and
// always comes to its end.
#include "base/ltxt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

namespace {

TEST(LtxtFuzz, RandomTexts) {
  std::mt19937 rng(1218);
  const char alphabet[] = {'a', '=', ' ', '\t', '"', '\\', '\r', '\n', '\x81', '\x40', '\x83', '\x5c', 'Z', '\xA0'};
  for (int round = 0; round < 3000; ++round) {
    size_t n = rng() % 80;
    std::unique_ptr<char[]> text(new char[n + 1]);
    for (size_t i = 0; i < n; ++i) text[i] = alphabet[rng() % sizeof alphabet];
    text[n] = 0;
    const char* end = text.get() + n;
    const char* p = text.get();
    int lines = 0;
    while (*p != 0 && lines++ < 200) {
      const char* line = p;
      bool eol = false;
      for (int k = 0; k < 100 && !eol; ++k) {
        const char *ns, *vs;
        uint32_t nl, vl;
        ltxtParseNameValue(p, &ns, &nl, &vs, &vl, &eol);
        ASSERT_LE(p, end);
        if (vs != nullptr) {
          char out[264];
          ltxtCopyUnquote(out, vs, vl);
          ASSERT_LE(vs + vl, end);
        }
      }
      const char* q = line;
      char tok[8];
      for (int k = 0; k < 100 && *q != 0 && *q != '\r' && *q != '\n'; ++k) {
        const char* before = q;
        ltxtGetToken(q, tok, sizeof tok);
        ASSERT_LE(q, end);
        if (q == before) ltxtGetChar(q);
      }
      char un[16];
      ltxtUnquote(un, sizeof un, line);
      ltxtSkipLine(p);
      ASSERT_LE(p, end);
    }
    ASSERT_EQ(*p, 0) << "round " << round;
  }
}

}  // namespace
