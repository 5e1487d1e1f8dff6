// veltool model dump and build, run as the program: a dump of every version builds back to the same
// bytes, the JSON shows each kind of field as documented, authoring fills what is left out, and a
// refused file or document gives one line on standard error, nothing on standard output, exit 1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/model/l3d_object_data.h"
#include "gfx3d/testing/l3d_model_corrupt.h"
#include "gfx3d/testing/l3d_model_load.h"
#include "gfx3d/testing/l3d_model_samples.h"
#include "platform/sys/codepage.h"
#include "tools/veltool/testing/veltool_testing.h"
#include "tools/veltool/vt_model_json.h"

namespace {

using vttest::ExpectRefusal;
using vttest::ReadBytes;
using vttest::Tool;
using vttest::ToolRun;
using vttest::WriteBytes;

class VeltoolModel : public vttest::ScratchTest {
 protected:
  VeltoolModel() : ScratchTest("veltool_model") {}
};

TEST_F(VeltoolModel, DumpOfEveryVersionBuildsTheSameBytes) {
  for (uint32_t v = 0; v <= 13; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    l3ddoc::Model doc = l3dsample::Prepared(v);
    std::string bytes = l3ddoc::Write(doc, v);
    WriteBytes(dir + "/in.dgo", bytes);
    ToolRun dump = Tool(dir, "model dump " + dir + "/in.dgo");
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    VtJson j = VtJson::parse(dump.out);

    // Numbers, texts and refs as documented.
    EXPECT_EQ(j["magic"], 0x4F44334Cu);
    EXPECT_EQ(j["version"], v);
    EXPECT_EQ(j["name"], doc.name);
    EXPECT_EQ(j["pool"], *doc.pool);
    EXPECT_TRUE(j["shaders"][0]["edgeWidth"].is_number_float());
    EXPECT_EQ(float(j["shaders"][0]["edgeWidth"].get<double>()), doc.shaders[0].edgeWidth);
    EXPECT_EQ(j["shaders"][1]["blend"], doc.shaders[1].blend) << "the blend as stored";
    const VtJson& ref = j["shaders"][1]["texture1"];
    EXPECT_EQ(ref["P"], doc.shaders[1].texture1.p);
    EXPECT_EQ(ref["B"], doc.shaders[1].texture1.b);
    EXPECT_EQ(ref["L"], doc.shaders[1].texture1.l);
    EXPECT_EQ(ref["text"], *doc.shaders[1].texture1.text);
    EXPECT_TRUE(j["shaders"][0]["name2"].is_null());
    const VtJson& part = j["parts"][0];
    EXPECT_EQ(part["bones"][0]["children"][1]["name"], doc.parts[0].bones[0].children[1].name);
    EXPECT_EQ(part["meshes"][0]["vertices"][2][2], 2u);
    EXPECT_EQ(part["wmaps"][0]["entries"][0]["data"].size(), 6u);
    if (v >= 2) {
      const VtJson& rt = part["runtimes"][0];
      EXPECT_EQ(rt["vertices"][0]["palette"].size(), 4u);
      EXPECT_TRUE(rt["vertices"][0]["palette"][0].is_number_unsigned());
      EXPECT_EQ(rt["indices"][2], (*doc.parts[0].runtimes)[0].indices[2]);
    } else {
      EXPECT_FALSE(part.contains("runtimes"));
    }
    EXPECT_EQ(part["meshes"][0].contains("pivot"), v >= 8);
    EXPECT_EQ(j["anims"][0]["flags"], 3u) << "flags as stored";
    EXPECT_EQ(j["anims"][1]["eventsEmptyCount"], 0xFFFFFFFFu);
    EXPECT_EQ(j["groups"][1]["entriesEmptyCount"], 0x80000000u);
    EXPECT_EQ(j["trailing"], "7461696c");
    EXPECT_EQ(j.contains("word0"), v == 0);
    if (v <= 3) {
      EXPECT_EQ(j["legacyColls"][0]["block"].get<std::string>().size(), 24u);
    }
    if (v >= 4) {
      EXPECT_EQ(j["colls"][0]["type"], 6u) << "the type as stored";
    }
    if (v == 5 || v == 6) {
      EXPECT_TRUE(j["colls"][0]["spheres"][0].contains("dropped"));
    }
    if (v == 6) {
      EXPECT_EQ(j["legacyA"][0]["entries"][1]["extra"].get<std::string>().size(), 24u);
    }
    if (v <= 6) {
      EXPECT_EQ(j["legacyB"][0]["blocksA"][0].get<std::string>().size(), 632u);
    }
    // Keys in file order.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys[0], "magic");
    EXPECT_EQ(keys[1], "version");
    EXPECT_EQ(keys.back(), "trailing");

    WriteBytes(dir + "/dump.json", dump.out);
    ToolRun build = Tool(dir, "model build " + dir + "/dump.json " + dir + "/out.dgo");
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(build.out, "");
    EXPECT_EQ(ReadBytes(dir + "/out.dgo"), bytes);
  }
}

TEST_F(VeltoolModel, SpecialFloatsAndTextsThatAreNotCodePage932) {
  l3ddoc::Model doc = l3dsample::Prepared(13);
  uint32_t nanBits = 0x7FC00001u;
  std::memcpy(&doc.shaders[0].edgeWidth, &nanBits, 4);
  doc.shaders[0].edgeColour[0] = -0.0f;
  doc.shaders[0].edgeColour[1] = INFINITY;
  doc.shaders[0].edgeColour[2] = 1e-45f;  // the smallest denormal
  doc.name = "\x82\xA0\x81";              // a hiragana, then a lead byte with no trail byte
  doc.parts[0].meshes[0].texture = "\x83\x65\x83\x58\x83\x67";  // katakana: converts both ways
  std::string bytes = l3ddoc::Write(doc, 13);
  WriteBytes(dir + "/in.dgo", bytes);
  ToolRun dump = Tool(dir, "model dump " + dir + "/in.dgo");
  ASSERT_EQ(dump.status, 0) << dump.err;
  VtJson j = VtJson::parse(dump.out);
  EXPECT_EQ(j["shaders"][0]["edgeWidth"], "0x7fc00001");
  EXPECT_EQ(j["shaders"][0]["edgeColour"][1], "0x7f800000");
  EXPECT_TRUE(std::signbit(j["shaders"][0]["edgeColour"][0].get<double>()));
  EXPECT_EQ(j["name"]["hex"], "82a081");
  EXPECT_EQ(j["parts"][0]["meshes"][0]["texture"], sys::Cp932ToUtf8(doc.parts[0].meshes[0].texture));
  WriteBytes(dir + "/dump.json", dump.out);
  ToolRun build = Tool(dir, "model build " + dir + "/dump.json " + dir + "/out.dgo");
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(ReadBytes(dir + "/out.dgo"), bytes);
}

TEST_F(VeltoolModel, AuthoringFillsPoolsRuntimeMeshesAndPivots) {
  WriteBytes(dir + "/a.json", R"({
    "name": "authored",
    "shaders": [{"kind": 3, "texture1": "glow", "name1": "body", "name2": "glow"}],
    "parts": [{"name": "body", "colours": [4294967295], "uvs": [[0, 0]],
      "meshes": [{"name": "m", "primType": 4, "primCount": 1, "indices": [0, 1, 2],
        "vertices": [[0, 0, 0, 0], [1, 0, 0, 0], [2, 0, 0, 0]],
        "positions": [[-1, 0, 2], [3, 4, 2], [0, 1, 2]], "normals": [[0, 1, 0]]}],
      "wmaps": [{"name": "w", "entries": [{"mesh": 0, "vertex": 1, "data": [1, 0, 0, 0, 0, 0]}]}],
      "bones": [{"name": "root", "wmap": "w"}]}]
  })");
  ToolRun build = Tool(dir, "model build " + dir + "/a.json " + dir + "/a.dgo");
  ASSERT_EQ(build.status, 0) << build.err;
  l3dsample::Fatals fatals;
  zutl::rcptr<L3DObjectData[]> model;
  model.CreateArray(1);
  ASSERT_EQ(l3dsample::TryLoad(model[0], ReadBytes(dir + "/a.dgo"), fatals), "");
  EXPECT_EQ(model[0].version, 13u);
  EXPECT_EQ(std::string(model[0].pool.c_str(), model[0].poolSize), std::string("glow\0body\0", 10));
  auto opt = static_cast<L3D_RENDERER_SHADEROPT_TEXLIGHT*>(l3dsample::Items(model[0].shaders)[0].Get());
  EXPECT_STREQ(opt->texture1.text, "glow");
  EXPECT_EQ(opt->name2.text, opt->texture1.text) << "one text laid out once";
  EXPECT_STREQ(opt->name1.text, "body");
  auto part = l3dsample::Items(model[0].parts)[0];
  EXPECT_EQ(part->meshes[0].pivot.x, 1.0f);
  EXPECT_EQ(part->meshes[0].pivot.y, 2.0f);
  ASSERT_EQ(part->runtimeCount, 1u);
  EXPECT_EQ(part->runtimes[0].vertices[1].palette[0], 1);
  EXPECT_EQ(part->runtimes[0].vertices[0].palette[0], 0);

  ToolRun old = Tool(dir, "model build " + dir + "/a.json " + dir + "/v1.dgo --version 1");
  ASSERT_EQ(old.status, 0) << old.err;
  ASSERT_EQ(l3dsample::TryLoad(model[0], ReadBytes(dir + "/v1.dgo"), fatals), "");
  EXPECT_EQ(model[0].version, 1u);
  EXPECT_EQ(l3dsample::Items(model[0].parts)[0]->runtimeCount, 0u);
}

TEST_F(VeltoolModel, DocumentsThatCannotBeBuilt) {
  struct Row {
    const char* what;
    const char* json;
    const char* args;
    const char* mention;
  };
  const Row rows[] = {
      {"a group index in version 8", R"({"events": [{"kind": 1, "group": 4}]})", "--version 8", "events[0].group"},
      {"choices before 13", R"({"events": [{"kind": 1, "choices": [1]}]})", "--version 12", "events[0].choices"},
      {"a life before 12", R"({"events": [{"kind": 2, "life": 5}]})", "--version 11", "events[0].life"},
      {"a second trail before 11", R"({"events": [{"kind": 3, "trail2Part": "x"}]})", "--version 10", "trail2Part"},
      {"collision groups before 4", R"({"colls": [{"name": "c"}]})", "--version 3", "colls"},
      {"a blend past a byte", R"({"shaders": [{"kind": 0, "blend": 256}]})", "--version 2", "shaders[0].blend"},
      {"a radius in 5", R"({"colls": [{"spheres": [{"radius": 1}]}]})", "--version 5", "radius"},
      {"an unknown key", R"({"parts": [{"nmae": "x"}]})", "", "parts[0].nmae"},
      {"a ref whose text is not the pool's", R"({"pool": "abc", "shaders": [{"name1": {"P": 1, "B": 1, "L": 3, "text": "abd"}}]})",
       "", "shaders[0].name1"},
      {"a ref outside its pool", R"({"pool": "abc", "shaders": [{"name1": {"P": 2, "B": 1, "L": 3, "text": "bc"}}]})", "",
       "shaders[0].name1"},
      {"a name of 263 bytes", R"({"parts": [{"bones": [{"name": "x"}]}]})", "", ""},
      {"a version of 14", R"({"version": 14})", "", "version"},
      {"no JSON", "{", "", ""},
      {"a pivot of a point list", R"({"parts": [{"meshes": [{"primType": 1}]}]})", "", "pivot"},
      {"a morph map the reader refuses", R"({"parts": [{"mmaps": [{"entries": [{"mesh": 3}]}]}]})", "", "does not load"},
      {"a bad --version", "{}", "--version 99", "--version"},
  };
  for (const Row& r : rows) {
    std::string json = r.json;
    if (std::string(r.what) == "a name of 263 bytes") json = R"({"parts": [{"bones": [{"name": ")" + std::string(263, 'n') + "\"}]}]}";
    WriteBytes(dir + "/bad.json", json);
    ToolRun run = Tool(dir, "model build " + dir + "/bad.json " + dir + "/bad.dgo " + r.args);
    ExpectRefusal(run, r.what);
    EXPECT_NE(run.err.find(r.mention), std::string::npos) << r.what << ": " << run.err;
    EXPECT_EQ(ReadBytes(dir + "/bad.dgo"), "") << r.what << ": nothing is written";
  }
  ExpectRefusal(Tool(dir, "model build " + dir + "/missing.json " + dir + "/x.dgo"), "a missing file");
  ExpectRefusal(Tool(dir, "model dump " + dir + "/missing.dgo"), "a missing file");
}

TEST_F(VeltoolModel, RefusedFilesGiveTheReadersMessage) {
  for (const l3dsample::CorruptRow& row : l3dsample::CorruptRows()) {
    if (row.want.empty()) continue;
    WriteBytes(dir + "/model.dgo", row.bytes);
    ToolRun run = Tool(dir, "model dump " + dir + "/model.dgo");
    ExpectRefusal(run, row.what);
    // The message names the file by the path it was opened with.
    std::string want = row.want;
    size_t at = want.find("model.dgo");
    if (at != std::string::npos) want.replace(at, 9, dir + "/model.dgo");
    EXPECT_EQ(run.err, "veltool: " + sys::Cp932ToUtf8(want) + "\n") << row.what;
  }
}

}  // namespace
