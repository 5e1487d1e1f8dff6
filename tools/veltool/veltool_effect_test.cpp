// veltool effect build-sys, build and dump, run as the program: the content's JSON builds, dumps
// and builds back to the same bytes; a file written byte by byte from the layout dumps with every
// field; bad JSON or files give one line on standard error and exit 1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/veltool/testing/veltool_testing.h"
#include "tools/veltool/vt_effect_json.h"

namespace {

using vttest::ExpectRefusal;
using vttest::ReadBytes;
using vttest::Tool;
using vttest::ToolRun;
using vttest::WriteBytes;

class VeltoolEffect : public vttest::ScratchTest {
 protected:
  VeltoolEffect() : ScratchTest("veltool_effect") {}
};

TEST_F(VeltoolEffect, ContentDumpsAndBuildsBackByteForByte) {
  struct Row {
    const char* json;
    const char* build;
    const char* magic;
  } rows[] = {{"effdef.json", "build-sys", "\x45\x47\x51\x47"}, {"effdata.json", "build", "\x45\x47\x46\x57"}};
  for (const Row& row : rows) {
    std::string src = std::string(VEL_SOURCE_DIR) + "/content/effect/" + row.json;
    ASSERT_EQ(Tool(dir, std::string("effect ") + row.build + " " + src + " " + dir + "/a.dat").status, 0) << row.json;
    std::string a = ReadBytes(dir + "/a.dat");
    EXPECT_EQ(a.substr(0, 4), row.magic);
    ToolRun d = Tool(dir, "effect dump " + dir + "/a.dat");
    ASSERT_EQ(d.status, 0) << d.err;
    WriteBytes(dir + "/a.json", d.out);
    ASSERT_EQ(Tool(dir, std::string("effect ") + row.build + " " + dir + "/a.json " + dir + "/b.dat").status, 0);
    EXPECT_EQ(ReadBytes(dir + "/b.dat"), a) << row.json;
  }
}

// Plain bytes, scrambled here by position.
class Bytes {
 public:
  Bytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
    return *this;
  }
  Bytes& Str(const char* t) {
    s += t;
    return *this;
  }
  Bytes& U8(uint8_t v) {
    s.push_back(char(v));
    return *this;
  }
  std::string Scrambled() const {
    std::string o = s;
    for (size_t i = 0; i < o.size(); ++i) o[i] = char(uint8_t(o[i]) ^ uint8_t(i));
    return o;
  }
  std::string s;
};

TEST_F(VeltoolEffect, DumpShowsEveryFieldOfAHandWrittenFile) {
  Bytes sys;
  sys.Str("EFSD").U32(0).U32(1).U8(7).U32(1);
  sys.U32(0).U32(0x3F000000).U32(0).U32(0x3F800000).U32(0x3F800000).U32(0).U32(0);
  sys.U32(0xAABBCCDD).U32(0x11223344).U32(0x3F800000).U32(0x3F800000).U32(0x3F800000).U32(0x7F800000).U32(4);
  sys.U32(1);
  sys.U32(1);
  for (int i = 0; i < 9; ++i) sys.U32(0x40000000);
  sys.U32(1).U32(0xFFFF0000);
  WriteBytes(dir + "/s.dat", sys.Scrambled());
  ToolRun r = Tool(dir, "effect dump " + dir + "/s.dat");
  ASSERT_EQ(r.status, 0) << r.err;
  VtEffectJson j = VtEffectJson::parse(r.out);
  EXPECT_EQ(j["textures"][0]["mip"], 7);
  EXPECT_EQ(j["images"][0]["uLeft"], 0.5);
  EXPECT_EQ(j["images"][0]["unused"][0], 0xAABBCCDDu);
  EXPECT_EQ(j["images"][0]["unused"][1], 0x11223344u);
  EXPECT_EQ(j["images"][0]["alpha"], "0x7f800000");
  EXPECT_EQ(j["images"][0]["blend"], 4);
  EXPECT_EQ(j["models"][0]["vertices"][0]["st"][1], 2.0);
  EXPECT_EQ(j["models"][0]["indices"][0], 0xFFFF0000u);

  Bytes fx;
  fx.Str("EFDT").U32(5).U32(1).U32(0x10005);
  fx.U32(9).U32(2);                                                     // root part: stored flags 9, 2 events
  fx.U32(uint32_t(-3)).U32(23).U32(0).U32(0x3F800000).U32(0).U32(0x42B40000);  // rotate about y by 90
  fx.U32(4).U32(28).U32(uint32_t(-1)).U32(0xFFFFFFFF);
  fx.U32(0);
  WriteBytes(dir + "/e.dat", fx.Scrambled());
  r = Tool(dir, "effect dump " + dir + "/e.dat");
  ASSERT_EQ(r.status, 0) << r.err;
  j = VtEffectJson::parse(r.out);
  EXPECT_EQ(j["version"], 5);
  EXPECT_EQ(j["roots"][0]["flags"], 0x10005);
  EXPECT_EQ(j["roots"][0]["rootPart"]["flags"], 9);
  const auto& e0 = j["roots"][0]["rootPart"]["events"][0];
  EXPECT_EQ(e0["frame"], -3);
  EXPECT_EQ(e0["kind"], 23);
  EXPECT_EQ(e0["axisY"], 1.0);
  EXPECT_EQ(e0["angleDegrees"], 90.0);
  const auto& e1 = j["roots"][0]["rootPart"]["events"][1];
  EXPECT_EQ(e1["group"], -1);
  EXPECT_EQ(e1["sound"], 0xFFFFFFFFu);
  WriteBytes(dir + "/e.json", r.out);
  ASSERT_EQ(Tool(dir, "effect build " + dir + "/e.json " + dir + "/e2.dat").status, 0);
  EXPECT_EQ(ReadBytes(dir + "/e2.dat"), fx.Scrambled());
}

TEST_F(VeltoolEffect, Refusals) {
  std::string good = R"({"magic":"EFDT","version":5,"roots":[{"flags":0,"rootPart":{"flags":0,"events":[)"
                     R"({"frame":0,"kind":3,"image":0,"model":-1,"priority":0}]},"parts":[]}]})";
  struct Row {
    const char* what;
    std::string json;
    const char* names;
  } rows[] = {
      {"not JSON", "{", ""},
      {"unknown key", std::string(good).insert(1, R"("extra":1,)"), "$.extra"},
      {"missing value", std::string(good).replace(good.find(R"(,"priority":0)"), 13, ""),
       "$.roots[0].rootPart.events[0].priority"},
      {"kind 40", std::string(good).replace(good.find(R"("kind":3)"), 8, R"("kind":40)"), "kind"},
      {"int range", std::string(good).replace(good.find(R"("image":0)"), 9, R"("image":4294967296)"), "image"},
      {"magic", std::string(good).replace(good.find("EFDT"), 4, "EFSD"), "$.magic"},
  };
  for (const Row& row : rows) {
    WriteBytes(dir + "/in.json", row.json);
    ExpectRefusal(Tool(dir, "effect build " + dir + "/in.json " + dir + "/out.dat"), row.what, row.names);
  }
  WriteBytes(dir + "/in.json", good);
  ASSERT_EQ(Tool(dir, "effect build " + dir + "/in.json " + dir + "/out.dat").status, 0);
  std::string bytes = ReadBytes(dir + "/out.dat");
  for (size_t n : {size_t(0), size_t(3), size_t(10), bytes.size() - 1}) {
    WriteBytes(dir + "/cut.dat", bytes.substr(0, n));
    ExpectRefusal(Tool(dir, "effect dump " + dir + "/cut.dat"), "cut at " + std::to_string(n));
  }
  WriteBytes(dir + "/long.dat", bytes + "x");
  ExpectRefusal(Tool(dir, "effect dump " + dir + "/long.dat"), "trailing byte");
  ExpectRefusal(Tool(dir, "effect dump " + dir + "/missing.dat"), "missing file");
  ExpectRefusal(Tool(dir, "effect build-sys " + dir + "/in.json " + dir + "/out.dat"), "effect data as definitions", "$.magic");
}

}  // namespace
