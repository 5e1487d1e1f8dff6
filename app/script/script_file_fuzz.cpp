// Mutated compiled scripts are loaded (never run): each ends loaded or with a fatal report, with
// no overrun or leak (the sanitizer build runs this too).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/testing/scratch.h"
#include "app/testing/script_fixture.h"

namespace {

class CompiledScriptFuzz : public apptest::ScriptFixture {};

TEST_F(CompiledScriptFuzz, MutatedFilesLoadOrFail) {
  apptest::Scratch scratch;
  const char* sources[] = {"testing/script/init_error.cnut", "testing/script/run_outer.cnut",
                           "testing/script/suspends.cnut"};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int loaded = 0, failed = 0;
  std::u16string path = scratch.framework("m");
  for (const char* src : sources) {
    std::string original = tsltest::ReadBytes(std::string(VEL_DATA_DIR) + src);
    ASSERT_FALSE(original.empty()) << src;
    for (int round = 0; round < 300; ++round) {
      std::string b = original;
      int edits = 1 + static_cast<int>(next() % 4);
      for (int e = 0; e < edits; ++e) {
        size_t at = next() % b.size();
        switch (next() % 4) {
          case 0: b[at] = static_cast<char>(next()); break;
          case 1: b[at] = static_cast<char>(b[at] ^ (1u << (next() % 8))); break;
          case 2: b[at] = static_cast<char>(0xFF); break;
          default: b.resize(at); break;
        }
        if (b.empty()) break;
      }
      tsltest::WriteBytes(scratch.path("m.cnut"), b);
      ScriptObject closure(ctx->vm);
      std::u16string got = rec.fatalOf([&] { readCompiledScript(ctx, path.c_str(), &closure); });
      closure.release();
      if (got == u"<no error>") {
        ++loaded;
      } else {
        ++failed;
        EXPECT_TRUE(got == u"[] Script Error: can't read a closure" ||
                    got == u"Error: [File::read] ファイル操作でエラーが発生しました。")
            << apptest::utf8(got);
      }
      ScriptContext::destroy(ctx);
      ctx = ScriptContext::create(&registry);
      rec.clear();
    }
  }
  EXPECT_GT(failed, 0);
  RecordProperty("loaded", loaded);
}

}  // namespace
