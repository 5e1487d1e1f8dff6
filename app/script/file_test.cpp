// The game's typed file: exact big-endian bytes, every failure naming its operation, the bytes
// left, and compiled scripts that are cut short or do not begin with the closure tag.
#include "app/script/file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/testing/scratch.h"
#include "app/testing/script_fixture.h"

namespace {

using apptest::utf8;

std::string Hex(const std::string& b) {
  std::string s;
  char t[4];
  for (unsigned char c : b) {
    snprintf(t, sizeof t, "%02X ", c);
    s += t;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

std::u16string OpError(const char* op) {
  return u"Error: [" + sys::Utf8ToUtf16(op) + u"] ファイル操作でエラーが発生しました。";
}

class FileTest : public ::testing::Test {
 protected:
  apptest::ReportRecorder rec;
  apptest::Scratch scratch;
};

TEST_F(FileTest, TypedValuesHaveTheirExactBytes) {
  std::u16string path = scratch.framework("typed.bin");
  {
    File f;
    f.create(TSL_FILE_WRITE, path.c_str(), TSL_OPEN_CREATE);
    f.writeU32(0x01020304u);
    f.writeI32(-2);
    f.writeU64(0x1122334455667788ull);
    f.writeF32(1.0f);
    f.writeF32(-2.5f);
    f.writeString(u"Aあ", 2);
  }
  std::string bytes = tsltest::ReadBytes(scratch.path("typed.bin"));
  EXPECT_EQ(Hex(bytes),
            "01 02 03 04 FF FF FF FE 11 22 33 44 55 66 77 88 3F 80 00 00 C0 20 00 00 00 41 30 42");

  File f;
  f.create(TSL_FILE_READ, path.c_str(), 0);
  EXPECT_EQ(f.bytesLeft(), 28u);
  EXPECT_EQ(f.readU32(), 0x01020304u);
  EXPECT_EQ(f.bytesLeft(), 24u);
  EXPECT_EQ(f.readI32(), -2);
  EXPECT_EQ(f.readU64(), 0x1122334455667788ull);
  EXPECT_EQ(f.readF32(), 1.0f);
  EXPECT_EQ(f.readF32(), -2.5f);
  char16_t s[2];
  f.readString(s, 2);
  EXPECT_EQ(std::u16string(s, 2), u"Aあ");
  EXPECT_EQ(f.bytesLeft(), 0u);
  f.close();
  f.close();  // nothing when closed
  EXPECT_EQ(f.stream, nullptr);
  EXPECT_TRUE(rec.texts(0).empty());
}

TEST_F(FileTest, RawReadsAndLooseFiles) {
  tsltest::WriteBytes(scratch.path("raw.bin"), std::string("\x3F\x80\x00\x00\x05\x06\x07", 7));
  std::u16string path = scratch.framework("raw.bin");
  File f;
  f.create(TSL_FILE_READ_LOOSE, path.c_str(), 0);
  EXPECT_EQ(f.readF32(), 1.0f);
  char b[3];
  f.read(b, 3);
  EXPECT_EQ(std::string(b, 3), "\x05\x06\x07");
  EXPECT_EQ(f.bytesLeft(), 0u);
  f.read(b, 0);  // nothing asked, nothing wrong
}

TEST_F(FileTest, EachFailureNamesItsOperation) {
  tsltest::WriteBytes(scratch.path("short.bin"), std::string("\x01\x02\x03", 3));
  std::u16string shortPath = scratch.framework("short.bin");
  std::u16string missing = scratch.framework("missing.bin");
  std::u16string out = scratch.framework("out.bin");
  struct Row {
    const char* name;
    std::function<void(File&)> body;
    std::u16string want;
  };
  const Row rows[] = {
      {"create", [&](File& f) { f.create(TSL_FILE_READ, missing.c_str(), 0); },
       u"Error: [File::create] \"" + missing + u"\"を開けません。"},
      {"readU32", [&](File& f) { f.create(TSL_FILE_READ, shortPath.c_str(), 0); f.readU32(); }, OpError("File::readU32")},
      {"readI32", [&](File& f) { f.create(TSL_FILE_READ, shortPath.c_str(), 0); f.readI32(); }, OpError("File::readI32")},
      {"readU64", [&](File& f) { f.create(TSL_FILE_READ, shortPath.c_str(), 0); f.readU64(); }, OpError("File::readU64")},
      {"readF32", [&](File& f) { f.create(TSL_FILE_READ, shortPath.c_str(), 0); f.readF32(); }, OpError("File::readF32")},
      {"readString",
       [&](File& f) {
         f.create(TSL_FILE_READ, shortPath.c_str(), 0);
         char16_t s[2];
         f.readString(s, 2);
       },
       OpError("File::readString")},
      {"read",
       [&](File& f) {
         f.create(TSL_FILE_READ, shortPath.c_str(), 0);
         char b[4];
         f.read(b, 4);
       },
       OpError("File::read")},
      {"write on a read stream", [&](File& f) { f.create(TSL_FILE_READ, shortPath.c_str(), 0); f.writeU32(1); },
       OpError("File::writeU32")},
      {"read on a write stream", [&](File& f) { f.create(TSL_FILE_WRITE, out.c_str(), TSL_OPEN_CREATE); f.readU32(); },
       OpError("File::readU32")},
      {"closed readU64", [&](File& f) { f.readU64(); }, OpError("File::readU64")},
      {"closed writeI32", [&](File& f) { f.writeI32(1); }, OpError("File::writeI32")},
      {"closed writeU64", [&](File& f) { f.writeU64(1); }, OpError("File::writeU64")},
      {"closed writeF32", [&](File& f) { f.writeF32(1); }, OpError("File::writeF32")},
      {"closed writeString", [&](File& f) { f.writeString(u"a", 1); }, OpError("File::writeString")},
      {"closed bytesLeft", [&](File& f) { f.bytesLeft(); }, OpError("File::bytesLeft")},
  };
  for (const Row& r : rows) {
    rec.clear();
    File f;
    std::u16string got = rec.fatalOf([&] { r.body(f); });
    EXPECT_EQ(utf8(got), utf8(r.want)) << r.name;
  }
}

class CompiledScriptFiles : public apptest::ScriptFixture {
 protected:
  apptest::Scratch scratch;
  std::string compiled = tsltest::ReadBytes(std::string(VEL_DATA_DIR) + "testing/script/init_error.cnut");

  std::u16string loadFatal(const std::string& name, const std::string& bytes) {
    tsltest::WriteBytes(scratch.path(name + ".cnut"), bytes);
    std::u16string path = scratch.framework(name);
    rec.clear();
    std::u16string got = rec.fatalOf([&] {
      ScriptObject closure(ctx->vm);
      readCompiledScript(ctx, path.c_str(), &closure);
    });
    ScriptContext::destroy(ctx);
    ctx = ScriptContext::create(&registry);
    return got;
  }
};

TEST_F(CompiledScriptFiles, WholeFileLoads) {
  ASSERT_GT(compiled.size(), 100u);
  EXPECT_EQ(utf8(loadFatal("whole", compiled)), "<no error>");
}

TEST_F(CompiledScriptFiles, CutFilesEndWithTheReadError) {
  const size_t cuts[] = {0, 1, 2, 3, 7, 16, compiled.size() / 3, compiled.size() / 2, compiled.size() - 5,
                         compiled.size() - 1};
  for (size_t n : cuts) {
    EXPECT_EQ(utf8(loadFatal("cut" + std::to_string(n), compiled.substr(0, n))), utf8(OpError("File::read")))
        << "cut at " << n << " of " << compiled.size();
  }
}

TEST_F(CompiledScriptFiles, WrongLeadingTag) {
  std::string bad = compiled;
  bad[0] = static_cast<char>(bad[0] ^ 0x01);
  EXPECT_EQ(utf8(loadFatal("tag", bad)), "[] Script Error: can't read a closure");
  bad = compiled;
  bad[3] = static_cast<char>(bad[3] ^ 0x40);  // inside the format tag after the stream tag
  EXPECT_EQ(utf8(loadFatal("ir", bad)), "[] Script Error: can't read a closure");
}

}  // namespace
