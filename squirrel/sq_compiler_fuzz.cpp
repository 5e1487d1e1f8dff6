// Corrupt-input run for the lexer and compiler: mutated programs and token soup must compile or
// fail with a positioned error, never crash, hang or write a stream that does not end properly.
#include "squirrel/sq_compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::u16string> Seeds() {
  std::vector<std::u16string> seeds;
  const char* env = std::getenv("VEL_SHARED_DIR");
  const fs::path dir = fs::path(env && *env ? env : "../../shared") / "testdata" / "squirrel";
  for (const fs::path& d : {dir, dir / "errors", dir / "bench"}) {
    if (!fs::is_directory(d)) continue;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(d)) {
      if (e.path().extension() == ".nut") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
      std::ifstream f(p, std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      const std::string bytes = ss.str();
      seeds.emplace_back(bytes.begin(), bytes.end());  // ASCII sources: one unit per byte
    }
  }
  seeds.push_back(u"class A extends B </ x = 1 /> { </ y = 2 /> static z = 3; constructor(a = 1) {} }\n"
                  u"enum E { P, Q = -2, R = \"s\" }\nconst C = 1.5\n"
                  u"function g(a, ...) : (C) { yield vargv[0]; return ::x <- delegate {} : {}; }\n"
                  u"switch (x) { case 1: break; default: try { throw 1; } catch (e) { continue; } }\n");
  return seeds;
}

const std::u16string_view kFragments[] = {
    u"(", u")", u"{", u"}", u"[", u"]", u";", u",", u".", u"::", u"=", u"<-", u"+=", u"++", u"--",
    u"?", u":", u"||", u"&&", u"<", u">>>", u"</", u"/>", u"\"", u"'", u"@\"", u"\\", u"/*", u"//",
    u"\n", u"...", u"function", u"local", u"class", u"extends", u"static", u"enum", u"const",
    u"return", u"yield", u"break", u"continue", u"if", u"else", u"for", u"foreach", u"in", u"while",
    u"do", u"switch", u"case", u"default", u"try", u"catch", u"throw", u"delete", u"delegate",
    u"typeof", u"clone", u"resume", u"parent", u"this", u"vargv", u"vargc", u"constructor",
    u"instanceof", u"null", u"true", u"0x", u"1e", u"1.5", u"99999999999", u"x", u"\u3042", std::u16string_view(u"\0", 1),
};

std::u16string Mutate(std::u16string s, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:  // delete a run
        if (!s.empty() && at < s.size()) s.erase(at, 1 + rng() % 8);
        break;
      case 1:  // insert a fragment
        s.insert(at, kFragments[rng() % (sizeof kFragments / sizeof *kFragments)]);
        break;
      case 2:  // replace a character with any unit
        if (at < s.size()) s[at] = static_cast<char16_t>(rng() % 0x80 ? rng() % 0x80 : rng() % 0x10000);
        break;
      case 3:  // duplicate a slice
        if (at < s.size()) s.insert(at, s.substr(at, 1 + rng() % 40));
        break;
      case 4:  // cut the text short
        if (at < s.size()) s.resize(at);
        break;
    }
  }
  return s;
}

// A longer or different run can be asked for by hand: VEL_FUZZ_SECONDS, VEL_FUZZ_SEED.
int Seconds(int fallback) {
  const char* env = std::getenv("VEL_FUZZ_SECONDS");
  return env && *env ? std::atoi(env) : fallback;
}

unsigned Seed(unsigned fallback) {
  const char* env = std::getenv("VEL_FUZZ_SEED");
  return env && *env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : fallback;
}

void CompileOnce(const std::u16string& source, bool lineInfo) {
  std::vector<uint8_t> stream;
  sqc::CompileError error;
  if (sqc::Compile(source, u"fuzz.nut", lineInfo, stream, error)) {
    ASSERT_GE(stream.size(), 14u);
    EXPECT_EQ(stream[0], 0xFA);
    EXPECT_EQ(stream[1], 0xFA);
    EXPECT_EQ(std::string(stream.end() - 4, stream.end()), "LIAT");
  } else {
    EXPECT_FALSE(error.message.empty());
    EXPECT_GE(error.line, 1);
    EXPECT_GE(error.column, 0);
  }
}

TEST(CompilerFuzz, MutatedProgramsNeverCrash) {
  const std::vector<std::u16string> seeds = Seeds();
  ASSERT_FALSE(seeds.empty());
  std::mt19937 rng(Seed(20221218));
  const int seconds = Seconds(3);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int runs = 0;
  while (std::chrono::steady_clock::now() < deadline && runs < 200000 * seconds) {
    CompileOnce(Mutate(seeds[rng() % seeds.size()], rng), runs % 2 == 0);
    ++runs;
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(runs, 0);
}

TEST(CompilerFuzz, TokenSoupNeverCrashes) {
  std::mt19937 rng(Seed(7));
  const int seconds = Seconds(2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int runs = 0;
  while (std::chrono::steady_clock::now() < deadline && runs < 200000 * seconds) {
    std::u16string s;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      s += kFragments[rng() % (sizeof kFragments / sizeof *kFragments)];
      s += u' ';
    }
    CompileOnce(s, runs % 2 == 0);
    ++runs;
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(runs, 0);
}

}  // namespace
