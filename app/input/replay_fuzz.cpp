// Mutated replay files are read section by section: each section is read whole or ends with one
// of the reader's fatal reports, and whatever is read plays back within its count, with no overrun
// or leak (the sanitizer build runs this too).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/input/controller.h"
#include "app/input/testing/replay_bytes.h"
#include "app/script/file.h"
#include "app/testing/report_recorder.h"
#include "app/testing/scratch.h"

namespace {

using inputtest::PutF32;
using inputtest::PutU32;
using inputtest::PutU64;

TEST(ReplayFuzz, MutatedSectionsReadOrFail) {
  apptest::ReportRecorder rec;
  apptest::Scratch scratch;
  std::string original;
  PutU32(&original, 1);
  PutU32(&original, 40);
  for (uint64_t i = 0; i < 40; ++i) PutU64(&original, i * 0x0001000100010001ull);
  PutU32(&original, 2);
  PutU32(&original, 12);
  for (uint64_t i = 0; i < 12; ++i) {
    PutU64(&original, ~i);
    for (int j = 0; j < 16; ++j) PutF32(&original, static_cast<float>(j) * 0.0625f);
  }
  const std::u16string allowed[] = {
      u"Error: [File::readU32] ファイル操作でエラーが発生しました。",
      u"Error: [File::readU64] ファイル操作でエラーが発生しました。",
      u"Error: [File::readF32] ファイル操作でエラーが発生しました。",
  };
  const std::u16string unknown = u"Error: [ControllerReplay::ControllerReplay] 不明なリプレイ種別です(";
  uint32_t seed = 424242;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int whole = 0, failed = 0;
  const std::u16string path = scratch.framework("m.rep");
  for (int round = 0; round < 2000; ++round) {
    std::string b = original;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits && !b.empty(); ++e) {
      const size_t at = next() % b.size();
      switch (next() % 5) {
        case 0: b[at] = static_cast<char>(next()); break;
        case 1: b[at] = static_cast<char>(b[at] ^ (1u << (next() % 8))); break;
        case 2: b[at] = static_cast<char>(0xFF); break;
        case 3: b.insert(at, std::string(1 + next() % 9, static_cast<char>(next()))); break;
        default: b.resize(at); break;
      }
    }
    tsltest::WriteBytes(scratch.path("m.rep"), b);
    File f;
    f.create(TSL_FILE_READ_LOOSE, path.c_str(), 0);
    std::vector<std::unique_ptr<ControllerReplay>> players;
    rec.clear();
    const std::u16string got = rec.fatalOf([&] {
      for (int p = 0; p < 2; ++p) players.push_back(std::make_unique<ControllerReplay>(f));
    });
    if (got == u"<no error>") {
      ++whole;
    } else {
      ++failed;
      bool known = got.compare(0, unknown.size(), unknown) == 0;
      for (const std::u16string& a : allowed) known = known || got == a;
      EXPECT_TRUE(known) << apptest::utf8(got);
    }
    for (auto& p : players) {
      ASSERT_LE(uint64_t{p->replay->count} * (p->replay->kind == 2 ? 72u : 8u), b.size());
      for (uint32_t k = 0; k < p->replay->count; ++k) p->refresh();
      EXPECT_EQ(rec.fatalOf([&] { p->refresh(); }), u"Error: [ControllerReplay::refresh] リプレイ異常");
    }
  }
  EXPECT_GT(whole, 0);
  EXPECT_GT(failed, 0);
  RecordProperty("whole", whole);
}

}  // namespace
