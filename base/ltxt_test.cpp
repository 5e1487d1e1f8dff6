// The definition-text scanner: pairs on a line, quoted values and escapes, tokens that do not fit,
// line skipping, full-width blanks and trail bytes equal to '\'.
#include "base/ltxt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Pair {
  std::string name, value;
  bool hasValue;
  bool eol;
};

std::vector<Pair> Pairs(const char* line) {
  std::vector<Pair> out;
  const char* p = line;
  bool eol = false;
  for (int guard = 0; guard < 20; ++guard) {
    const char *ns, *vs;
    uint32_t nl, vl;
    ltxtParseNameValue(p, &ns, &nl, &vs, &vl, &eol);
    if (ns == nullptr) break;  // the line was used up before this call
    out.push_back({std::string(ns, nl), vs ? std::string(vs, vl) : "", vs != nullptr, eol});
  }
  return out;
}

TEST(Ltxt, NameValuePairs) {
  auto v = Pairs("volume=80 pan = -10");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].name, "volume");
  EXPECT_EQ(v[0].value, "80");
  EXPECT_FALSE(v[0].eol);
  EXPECT_EQ(v[1].name, "pan");
  EXPECT_EQ(v[1].value, "-10");
  EXPECT_TRUE(v[1].eol);

  v = Pairs("name=\"a b\" c\r\nnext=1");
  ASSERT_GE(v.size(), 2u);
  EXPECT_EQ(v[0].value, "\"a b\"");
  EXPECT_EQ(v[1].name, "c");
  EXPECT_FALSE(v[1].hasValue);
  EXPECT_TRUE(v[1].eol) << "the pair scan stops at the line end";

  v = Pairs("lonely");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name, "lonely");
  EXPECT_FALSE(v[0].hasValue);
  EXPECT_TRUE(v[0].eol);

  v = Pairs("k=\\\"x y=\"open to the end");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].value, "\\\"x");
  EXPECT_EQ(v[1].value, "\"open to the end");
  EXPECT_TRUE(v[1].eol);

  // A full-width space separates like a space; a trail byte '\' is no escape.
  v = Pairs("a=1\x81\x40" "b=\x95\x5c\"");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].value, "1");
  EXPECT_EQ(v[1].value, "\x95\x5c\"");
  EXPECT_TRUE(v[1].eol);

  // Null outputs are allowed.
  const char* p = "x=1";
  bool eol = false;
  ltxtParseNameValue(p, nullptr, nullptr, nullptr, nullptr, &eol);
  EXPECT_TRUE(eol);
}

TEST(Ltxt, Unquote) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"\"a b\"", "a b"},     {"\\\"x", "\"x"},          {"plain", "plain"},
      {"\"open", "open"},     {"a\\\\b", "a\\b"},        {"\"q\\\"q\"", "q\"q"},
      {"\x95\x5c" "n", "\x95\x5c" "n"},                  {"end\\", "end"},
      {"stop\rhere", "stop"},
  };
  for (const Row& r : rows) {
    char out[264];
    ltxtCopyUnquote(out, r.in.c_str(), uint32_t(r.in.size()));
    EXPECT_EQ(std::string(out), r.out) << "in [" << r.in << "]";
  }
  char small[4];
  ltxtUnquote(small, 4, "\"abcdef\"");
  EXPECT_STREQ(small, "abc");
  ltxtUnquote(small, 4, "a\x82\xA0\x82\xA0");
  EXPECT_STREQ(small, "a\x82\xA0");
  ltxtUnquote(small, 3, "a\x82\xA0");
  EXPECT_STREQ(small, "a") << "a pair needs three free bytes";
  char out[264];
  ltxtCopyUnquote(out, nullptr, 5);
  EXPECT_STREQ(out, "");
  std::string longText(300, 'L');
  ltxtCopyUnquote(out, longText.c_str(), 300);
  EXPECT_EQ(std::string(out).size(), 263u);
}

TEST(Ltxt, TokensCharsAndLines) {
  const char* text = "  abcdef\x81\x40gh\nx";
  const char* p = text;
  char buf[4];
  const char* start = ltxtGetToken(p, buf, 4);
  EXPECT_EQ(start, text + 2);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(p, text + 8) << "the cursor passes the dropped characters";
  char big[16];
  ltxtGetToken(p, big, 16);
  EXPECT_STREQ(big, "gh");
  EXPECT_EQ(*p, '\n');
  ltxtGetToken(p, big, 16);
  EXPECT_STREQ(big, "") << "no function but the line skip passes a line end";

  p = "cur line\n\r\n\n\nnext";
  ltxtSkipLine(p);
  EXPECT_STREQ(p, "next");
  ltxtSkipLine(p);
  EXPECT_EQ(*p, 0);
  ltxtSkipLine(p);
  EXPECT_EQ(*p, 0);

  p = "\x82\xA0z\x83";
  EXPECT_EQ(ltxtGetChar(p), 0x82A0u);
  EXPECT_EQ(ltxtGetChar(p), uint32_t('z'));
  EXPECT_EQ(ltxtGetChar(p), 0x83u) << "a lead byte before the terminator stands alone";
  EXPECT_EQ(ltxtGetChar(p), 0u);
  EXPECT_EQ(ltxtGetChar(p), 0u);
  p = "\x83\n";
  EXPECT_EQ(ltxtGetChar(p), 0x83u);
  EXPECT_EQ(*p, '\n');

  p = " \t\x81\x40 x";
  ltxtSkipBlank(p);
  EXPECT_EQ(*p, 'x');
}

}  // namespace
