// Shader tools: the pack read back as the renderer reads it, entry order and scrambling, errors
// that leave no pack, and veltool shader asm, dis and pack run as the program.
#include "tools/veltool/shader_pack.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/dfile.h"
#include "base/dmf.h"
#include "base/lfm.h"
#include "platform/d3d9/d3d9_vs.h"
#include "platform/d3d9/testing/vs_corrupt.h"
#include "tools/veltool/testing/veltool_testing.h"

namespace {

namespace fs = std::filesystem;

using vttest::ReadBytes;
using vttest::WriteBytes;

// A skinning shader long enough that its entry passes 256 bytes.
std::string LongShader() {
  std::string s =
      "vs_1_1\n"
      "dcl_position v0\n"
      "dcl_blendweight v1\n"
      "dcl_blendindices v2\n"
      "dcl_normal v3\n"
      "def c4, 765.01, 1, 0, 0.5\n"
      "mul r0, v2.zyxw, c4.x\n";
  for (int i = 0; i < 3; ++i) {
    const char* c = "xyz" + i;
    s += std::string("mov a0.x, r0.") + c[0] + "\n";
    s += "m4x3 r" + std::to_string(i + 1) + ".xyz, v0, c[a0.x + 8]\n";
    s += "mul r" + std::to_string(i + 1) + ".xyz, r" + std::to_string(i + 1) + ", v1." + c[0] + "\n";
  }
  s += "add r4.xyz, r1, r2\nadd r4.xyz, r4, r3\nmov r4.w, c4.y\nm4x4 oPos, r4, c0\n"
       "dp3 r5.x, v3, c5\nmax r5.x, r5.x, c4.z\nmov oD0, r5.x\n";
  return s;
}

class ShaderPack : public vttest::ScratchTest {
 protected:
  ShaderPack() : ScratchTest("shader_pack") {}
  void SetUp() override {
    ScratchTest::SetUp();
    root_ = dir;
    fs::create_directories(root_ / "src");
  }

  std::vector<uint32_t> Assembled(const std::string& name) {
    std::vector<uint32_t> t;
    std::vector<std::string> m;
    EXPECT_TRUE(vtshader::AssembleFile((root_ / "src" / name).string(), &t, &m));
    return t;
  }

  using Run = vttest::ToolRun;
  Run Tool(const std::string& args) { return vttest::Tool(dir, args); }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
};

TEST_F(ShaderPack, EntriesReadBackThroughTheGamesReaders) {
  WriteBytes(root_ / "src/Normal_B0.vsh", LongShader());
  WriteBytes(root_ / "src/edge_b1.vsh", "vs_1_1\ndcl_position v0\nm4x4 oPos, v0, c0\n");
  WriteBytes(root_ / "src/Line_B2.vsh", "vs_1_1\ndcl_position v0\ndcl_color v1\nm4x4 oPos, v0, c0\nmov oD0, v1\n");
  WriteBytes(root_ / "src/notes.txt", "not a shader");
  std::vector<std::string> messages;
  std::string pack = (root_ / "renderer.csa").string();
  ASSERT_TRUE(vtshader::WriteShaderPack(pack, (root_ / "src").string(), &messages)) << messages[0];
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Files(), std::vector<std::string>{"renderer.csa"}) << "no temporary file is left";

  zutl::DFile file;
  ASSERT_TRUE(file.Open(zutl::DFile::kRead, pack.c_str()));
  zutl::DMFile dmf;
  ASSERT_TRUE(dmf.Open(file));
  std::vector<std::string> order;
  for (auto it = dmf.Entries().Begin(); !(it == dmf.Entries().End()); it = zutl::DList<zutl::DMFile::DMFileINFO>::Next(it))
    order.push_back(zutl::DList<zutl::DMFile::DMFileINFO>::GetItem(it)->name);
  EXPECT_EQ(order, (std::vector<std::string>{"line_b2", "normal_b0", "edge_b1"})) << "byte order of the names as written";
  std::string raw = ReadBytes(pack);
  EXPECT_NE(raw.find("Normal_B0"), std::string::npos) << "the table is plain";

  struct Row {
    const char* lookup;
    const char* file;
  } rows[] = {{"normal_b0", "Normal_B0.vsh"}, {"EDGE_B1", "edge_b1.vsh"}, {"line_b2", "Line_B2.vsh"}};
  for (const Row& r : rows) {
    std::vector<uint32_t> want = Assembled(r.file);
    zutl::DFile member;
    ASSERT_TRUE(dmf.OpenMember(member, r.lookup)) << r.lookup;
    ASSERT_EQ(member.GetSize(), int32_t(want.size() * 4)) << r.lookup;
    std::vector<uint32_t> got(want.size());
    lfmReadData(member, got.data(), uint32_t(want.size() * 4));
    EXPECT_EQ(got, want) << r.lookup;
    ASSERT_TRUE(d3d9::vs::Validate(got.data(), got.size() * 4, nullptr, nullptr)) << r.lookup;
  }
  // Stored scrambled from the entry's own start, wrapping after 255.
  std::vector<uint32_t> plain = Assembled("Normal_B0.vsh");
  ASSERT_GT(plain.size() * 4, 256u);
  zutl::DMFile::DMFileINFO* info = dmf.Find("normal_b0");
  ASSERT_NE(info, nullptr);
  size_t base = info->view.GetViewBase();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(plain.data());
  for (size_t i : {size_t(0), size_t(1), size_t(255), size_t(256), size_t(257), plain.size() * 4 - 1})
    EXPECT_EQ(uint8_t(raw[base + i]), uint8_t(p[i] ^ (i & 0xFF))) << "byte " << i;
}

TEST_F(ShaderPack, AnErrorLeavesNoPackAndAnOldOneUntouched) {
  WriteBytes(root_ / "src/a.vsh", "vs_1_1\ndcl_position v0\nmov oPos, v0\n");
  WriteBytes(root_ / "src/b.vsh", "vs_1_1\n\nmov oPos, v16\n");
  std::vector<std::string> messages;
  std::string pack = (root_ / "out.csa").string();
  EXPECT_FALSE(vtshader::WriteShaderPack(pack, (root_ / "src").string(), &messages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (root_ / "src/b.vsh").string() + ":3: register v16 does not exist in vs_1_1") << messages[0];
  EXPECT_TRUE(Files().empty());

  WriteBytes(pack, "old");
  messages.clear();
  EXPECT_FALSE(vtshader::WriteShaderPack(pack, (root_ / "src").string(), &messages));
  EXPECT_EQ(ReadBytes(pack), "old");
  EXPECT_EQ(Files(), std::vector<std::string>{"out.csa"});

  fs::remove(root_ / "src/b.vsh");
  WriteBytes(root_ / "src/A.vsh", "vs_1_1\ndcl_position v0\nmov oPos, v0\n");
  messages.clear();
  EXPECT_FALSE(vtshader::WriteShaderPack(pack, (root_ / "src").string(), &messages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("differ only in case"), std::string::npos) << messages[0];
  messages.clear();
  EXPECT_FALSE(vtshader::WriteShaderPack(pack, (root_ / "none").string(), &messages));
  EXPECT_EQ(ReadBytes(pack), "old");
}

TEST_F(ShaderPack, VeltoolAsmDisAndPack) {
  WriteBytes(root_ / "src/ok.vsh", "vs_1_1\ndcl_position v0\nmov r0, c[a0.x]\nmov oPos, v0\n");
  std::string src = (root_ / "src/ok.vsh").string(), vso = (root_ / "ok.vso").string();
  Run r = Tool("shader asm " + src + " " + vso);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, src + ":3: warning: mov reads c[a0.x] before a0 is written\n");
  r = Tool("shader dis " + vso);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "vs_1_1\ndcl_position v0\nmov r0, c[a0.x]\nmov oPos, v0\n");
  EXPECT_EQ(r.err, "");

  WriteBytes(root_ / "src/bad.vsh", "vs_1_1\nmov r0, v0\nlrp r0, r1, r2, r3\n");
  r = Tool("shader asm " + (root_ / "src/bad.vsh").string() + " " + (root_ / "bad.vso").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, (root_ / "src/bad.vsh").string() + ":3: unknown instruction 'lrp'\n");
  EXPECT_FALSE(fs::exists(root_ / "bad.vso"));

  // Every truncation of a stream: exit 1 with one line naming the token.
  std::string bytes = ReadBytes(vso);
  for (size_t n = 0; n < bytes.size(); ++n) {
    WriteBytes(root_ / "cut.vso", bytes.substr(0, n));
    r = Tool("shader dis " + (root_ / "cut.vso").string());
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << n << ": " << r.err;
    EXPECT_EQ(r.err.rfind((root_ / "cut.vso").string() + ": token ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << n;
  }

  // Each structural fault: exit 1, one line naming the token, nothing on standard output.
  for (const d3d9::vs::testgen::CorruptStream& c : d3d9::vs::testgen::CorruptStreams()) {
    std::string bytes(c.tokens.size() * 4, '\0');
    if (!bytes.empty()) std::memcpy(bytes.data(), c.tokens.data(), bytes.size());
    WriteBytes(root_ / "bad.vso", bytes);
    r = Tool("shader dis " + (root_ / "bad.vso").string());
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err.rfind((root_ / "bad.vso").string() + ": token " + std::to_string(c.offset) + ": ", 0), 0u)
        << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }

  r = Tool("shader pack " + (root_ / "p.csa").string() + " " + (root_ / "src").string());
  EXPECT_EQ(r.status, 1) << "bad.vsh is in the folder";
  EXPECT_FALSE(fs::exists(root_ / "p.csa"));
  fs::remove(root_ / "src/bad.vsh");
  r = Tool("shader pack " + (root_ / "p.csa").string() + " " + (root_ / "src").string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: mov reads c[a0.x]"), std::string::npos);
  EXPECT_TRUE(fs::exists(root_ / "p.csa"));
  r = Tool("shader dis " + (root_ / "none.vso").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos);
}

}  // namespace
