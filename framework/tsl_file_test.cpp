// Data files: shared read records, buffered and direct reads, scrambling, seeks, text lines with
// their byte order mark, big-endian values, and the case-insensitive lookup of loose files.
#include "framework/tsl_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/tsl_path.h"
#include "framework/tsl_testutil.h"
#include "platform/sys/folders.h"
#include "platform/sys/posix_file.h"

namespace {

using tsltest::W;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tsltest::MakeScratch();
    tsltest::PointFolders(root);
    _tslFileInit();
  }
  void TearDown() override {
    _tslFileTerm();
    tsltest::RemoveTree(root);
  }
  std::u16string P(const std::string& name) { return W(root + "/" + name); }
  std::string N(const std::string& name) { return root + "/" + name; }
  std::string ReadAll(TSL_FILE* f) {
    TslFileLockGuard g;
    std::string out;
    char buf[300];
    uint64_t got = 0;
    do {
      EXPECT_EQ(tslFileRead(f, sizeof buf, buf, &got), TSL_OK);
      out.append(buf, got);
    } while (got != 0);
    return out;
  }
  std::string root;
};

std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

TEST_F(Files, TwoReadStreamsShareARecordAndAWriteOpenIsRefused) {
  tsltest::WriteBytes(N("a.bin"), Pattern(5000));
  TSL_FILE* a = tslFileOpen(TSL_FILE_READ_LOOSE, P("a.bin").c_str(), 0);
  TSL_FILE* b = tslFileOpen(TSL_FILE_READ, P("A.BIN").c_str(), 0);  // the same record by name
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(_tslFileRecord(a), _tslFileRecord(b));
  EXPECT_EQ(tslFileOpen(TSL_FILE_WRITE, P("a.bin").c_str(), TSL_OPEN_CREATE), nullptr);
  {
    TslFileLockGuard g;
    char x[10], y[10];
    uint64_t got;
    ASSERT_EQ(tslFileRead(a, 10, x, &got), TSL_OK);
    ASSERT_EQ(tslFileSeek(b, 0, 100), TSL_OK);
    ASSERT_EQ(tslFileRead(b, 10, y, &got), TSL_OK);
    EXPECT_EQ(std::string(x, 10), Pattern(5000).substr(0, 10));
    EXPECT_EQ(std::string(y, 10), Pattern(5000).substr(100, 10));
    ASSERT_EQ(tslFileRead(a, 10, x, &got), TSL_OK);
    EXPECT_EQ(std::string(x, 10), Pattern(5000).substr(10, 10));
  }
  tslFileClose(a);
  EXPECT_EQ(ReadAll(b), Pattern(5000).substr(110));
  tslFileClose(b);
  // With the last stream gone the record closed: the file can be written now.
  TSL_FILE* w = tslFileOpen(TSL_FILE_WRITE, P("a.bin").c_str(), TSL_OPEN_CREATE);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(tslFileOpen(TSL_FILE_READ_LOOSE, P("a.bin").c_str(), 0), nullptr);  // open for writing
  tslFileClose(w);
  EXPECT_EQ(tsltest::ReadBytes(N("a.bin")), "");
}

TEST_F(Files, SeekLimitsAndBufferKeeping) {
  tsltest::WriteBytes(N("s.bin"), Pattern(3000));
  TSL_FILE* f = tslFileOpen(TSL_FILE_READ_LOOSE, P("s.bin").c_str(), 0);
  ASSERT_NE(f, nullptr);
  TslFileLockGuard g;
  char buf[16];
  uint64_t got = 99, pos = 0, size = 0;
  EXPECT_EQ(tslFileGetSize(f, &size), TSL_OK);
  EXPECT_EQ(size, 3000u);
  EXPECT_EQ(tslFileSeek(f, 2, 0), TSL_OK);
  EXPECT_EQ(tslFileRead(f, 10, buf, &got), TSL_OK);
  EXPECT_EQ(got, 0u);  // at the end: nothing, and no error
  EXPECT_EQ(tslFileSeek(f, 0, 3001), TSL_E_IO);
  tslFileTell(f, &pos);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(tslFileSeek(f, 1, -1), TSL_E_IO);
  EXPECT_EQ(tslFileSeek(f, 7, 0), TSL_E_IO);
  // Forward within the buffer keeps it; the bytes still come out right after any seek.
  ASSERT_EQ(tslFileSeek(f, 0, 0), TSL_OK);
  ASSERT_EQ(tslFileRead(f, 4, buf, &got), TSL_OK);
  ASSERT_EQ(tslFileSeek(f, 1, 500), TSL_OK);
  ASSERT_EQ(tslFileRead(f, 4, buf, &got), TSL_OK);
  EXPECT_EQ(std::string(buf, 4), Pattern(3000).substr(504, 4));
  ASSERT_EQ(tslFileSeek(f, 1, -300), TSL_OK);
  ASSERT_EQ(tslFileRead(f, 4, buf, &got), TSL_OK);
  EXPECT_EQ(std::string(buf, 4), Pattern(3000).substr(208, 4));
  ASSERT_EQ(tslFileSeek(f, 2, -2), TSL_OK);
  ASSERT_EQ(tslFileRead(f, 16, buf, &got), TSL_OK);
  EXPECT_EQ(got, 2u);
  tslFileClose(f);
}

TEST_F(Files, ScrambledReadsUnscrambleWithFileOffsets) {
  std::string plain = Pattern(2600), stored = plain;
  tsltest::Scramble(stored);
  tsltest::WriteBytes(N("x.bin"), stored);
  TSL_FILE* f = tslFileOpen(TSL_FILE_READ_LOOSE, P("x.bin").c_str(), TSL_OPEN_SCRAMBLED);
  ASSERT_NE(f, nullptr);
  {
    TslFileLockGuard g;
    std::string big(1500, 0), small(10, 0);
    uint64_t got;
    ASSERT_EQ(tslFileRead(f, 1500, big.data(), &got), TSL_OK);  // directly into the destination
    EXPECT_EQ(f->count, 0u);
    ASSERT_EQ(tslFileRead(f, 10, small.data(), &got), TSL_OK);  // fills the buffer
    EXPECT_EQ(f->count, 1014u);
    EXPECT_EQ(big, plain.substr(0, 1500));
    EXPECT_EQ(small, plain.substr(1500, 10));
  }
  EXPECT_EQ(ReadAll(f), plain.substr(1510));
  tslFileClose(f);
  // Writing scrambles on the way out.
  TSL_FILE* w = tslFileOpen(TSL_FILE_WRITE2, P("y.bin").c_str(), TSL_OPEN_CREATE | TSL_OPEN_SCRAMBLED);
  ASSERT_NE(w, nullptr);
  {
    TslFileLockGuard g;
    uint64_t put;
    ASSERT_EQ(tslFileWrite(w, plain.data(), plain.size(), &put), TSL_OK);
  }
  tslFileClose(w);
  EXPECT_EQ(tsltest::ReadBytes(N("y.bin")), stored);
}

TEST_F(Files, BigEndianValues) {
  TSL_FILE* w = tslFileOpen(TSL_FILE_WRITE, P("v.bin").c_str(), TSL_OPEN_CREATE);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(tslFileWriteU32(w, 0x01020304u), TSL_OK);
  EXPECT_EQ(tslFileWriteU64(w, 0x1122334455667788ull), TSL_OK);
  float one = 1.0f;
  uint32_t bits;
  std::memcpy(&bits, &one, 4);
  EXPECT_EQ(tslFileWriteF32(w, bits), TSL_OK);
  EXPECT_EQ(tslFileWriteU16Array(w, 2, u"\u3042A"), TSL_OK);
  uint64_t tell = 0;
  tslFileTell(w, &tell);
  EXPECT_EQ(tell, 20u);
  EXPECT_EQ(tslFileFlush(w), TSL_OK);
  tslFileClose(w);
  EXPECT_EQ(tsltest::ReadBytes(N("v.bin")),
            std::string("\x01\x02\x03\x04\x11\x22\x33\x44\x55\x66\x77\x88\x3F\x80\x00\x00\x30\x42\x00\x41", 20));
  TSL_FILE* r = tslFileOpen(TSL_FILE_READ, P("v.bin").c_str(), 0);
  uint32_t a = 0;
  uint64_t b = 0;
  char16_t s[3] = {};
  EXPECT_EQ(tslFileReadU32(r, &a), TSL_OK);
  EXPECT_EQ(tslFileReadU64(r, &b), TSL_OK);
  EXPECT_EQ(tslFileReadU32(r, &a), TSL_OK);
  EXPECT_EQ(a, 0x3F800000u);
  EXPECT_EQ(b, 0x1122334455667788ull);
  EXPECT_EQ(tslFileReadU16Array(r, 2, s), TSL_OK);
  EXPECT_EQ(std::u16string(s), u"\u3042A");
  EXPECT_EQ(tslFileReadU32(r, &a), TSL_E_IO);  // a short transfer fails
  tslFileClose(r);
}

TEST_F(Files, WriteWithoutCreateKeepsTheRestAndTruncateCuts) {
  tsltest::WriteBytes(N("k.bin"), "0123456789");
  EXPECT_EQ(tslFileOpen(TSL_FILE_WRITE, P("missing.bin").c_str(), 0), nullptr);
  TSL_FILE* w = tslFileOpen(TSL_FILE_WRITE, P("k.bin").c_str(), 0);
  ASSERT_NE(w, nullptr);
  {
    TslFileLockGuard g;
    uint64_t put;
    tslFileWrite(w, "ab", 2, &put);
  }
  uint64_t size = 0;
  tslFileGetSize(w, &size);
  EXPECT_EQ(size, 10u);  // buffered bytes are not counted
  ASSERT_EQ(tslFileSeek(w, 0, 5), TSL_OK);
  EXPECT_EQ(tsltest::ReadBytes(N("k.bin")), "ab23456789");
  EXPECT_EQ(tslFileSeek(w, 0, 11), TSL_E_IO);
  ASSERT_EQ(tslFileSeek(w, 0, 5), TSL_OK);
  EXPECT_EQ(tslFileTruncate(w), TSL_OK);
  tslFileClose(w);
  EXPECT_EQ(tsltest::ReadBytes(N("k.bin")), "ab234");
  // A read stream cannot be written.
  TSL_FILE* r = tslFileOpen(TSL_FILE_READ, P("k.bin").c_str(), 0);
  {
    TslFileLockGuard g;
    uint64_t put = 7;
    EXPECT_EQ(tslFileWrite(r, "zz", 2, &put), TSL_E_IO);
    EXPECT_EQ(put, 0u);
  }
  tslFileClose(r);
}

std::vector<std::u16string> Lines(TSL_FILE* f, std::vector<uint32_t>* counts = nullptr) {
  std::vector<std::u16string> out;
  for (int guard = 0; guard < 100; ++guard) {
    char16_t line[1024];
    uint32_t n = 0;
    EXPECT_EQ(tslFileReadLine(f, line, &n), TSL_OK);
    uint64_t pos = 0, size = 0;
    tslFileTell(f, &pos);
    tslFileGetSize(f, &size);
    if (n == 0 && pos >= size) break;
    out.emplace_back(line);
    if (counts) counts->push_back(n);
  }
  return out;
}

TEST_F(Files, ReadLineBreaksAndLimits) {
  struct Row {
    std::string bytes;
    std::vector<std::u16string> lines;
  } rows[] = {
      {"a\r\nb\n\rc\rd", {u"a", u"b", u"c", u"d"}},
      {"\xEF\xBB\xBFx\r\ny", {u"x", u"y"}},
      {"\xE3\x81\x82\xE3\x81\x84\n\xF0\x9F\x98\x80!", {u"\u3042\u3044", u"?!"}},
      {"a\n\nb\r\r", {u"a", u"", u"b"}},  // the last empty line is the end of the file
      {"ok\n\xE3\x81", {u"ok", u"", u"\u0081"}},  // a cut sequence ends a line; its lead is dropped
      {std::string("p\0q\nr", 5), {u"p", u"q", u"r"}},     // a zero byte ends the line and is dropped
      {"", {}},
  };
  int k = 0;
  for (const Row& row : rows) {
    std::string name = "l" + std::to_string(k++) + ".txt";
    tsltest::WriteBytes(N(name), row.bytes);
    TSL_FILE* f = tslFileOpen(TSL_FILE_READ, P(name).c_str(), TSL_OPEN_TEXT);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Lines(f), row.lines) << "file " << name;
    tslFileClose(f);
  }
  // A line of 2000 characters stores 1023 and reports 2000.
  tsltest::WriteBytes(N("long.txt"), std::string(2000, 'z') + "\nnext");
  TSL_FILE* f = tslFileOpen(TSL_FILE_READ, P("long.txt").c_str(), TSL_OPEN_TEXT);
  std::vector<uint32_t> counts;
  auto lines = Lines(f, &counts);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::u16string(1023, u'z'));
  EXPECT_EQ(counts[0], 2000u);
  EXPECT_EQ(lines[1], u"next");
  tslFileClose(f);
}

TEST_F(Files, WriteTextMarkAndBreaks) {
  struct Row {
    std::u16string text;
    std::string bytes;
    uint32_t count;
  } rows[] = {
      {u"x\ny", "\xEF\xBB\xBFx\r\ny", 3},
      {u"x\r\ny", "\xEF\xBB\xBFx\r\ny", 3},
      {u"a\n\rb\r\rc", "\xEF\xBB\xBF" "a\r\nb\r\n\r\nc", 6},
      {u"\u3042\u00E9", "\xEF\xBB\xBF\xE3\x81\x82\xC3\xA9", 2},
      {std::u16string(u"ab\0cd", 5), "\xEF\xBB\xBF" "ab", 2},
  };
  int k = 0;
  for (const Row& row : rows) {
    std::string name = "w" + std::to_string(k++) + ".txt";
    TSL_FILE* w = tslFileOpen(TSL_FILE_WRITE2, P(name).c_str(), TSL_OPEN_CREATE | TSL_OPEN_TEXT);
    ASSERT_NE(w, nullptr);
    uint32_t n = 0;
    EXPECT_EQ(tslFileWriteText(w, row.text.data(), static_cast<uint32_t>(row.text.size()), &n), TSL_OK);
    EXPECT_EQ(n, row.count) << name;
    tslFileClose(w);
    EXPECT_EQ(tsltest::ReadBytes(N(name)), row.bytes) << name;
  }
  // The mark is written once, at the start of the file only.
  TSL_FILE* w = tslFileOpen(TSL_FILE_WRITE2, P("twice.txt").c_str(), TSL_OPEN_CREATE | TSL_OPEN_TEXT);
  uint32_t n;
  tslFileWriteText(w, u"a", 1, &n);
  tslFileWriteText(w, u"b", 1, &n);
  tslFileClose(w);
  EXPECT_EQ(tsltest::ReadBytes(N("twice.txt")), "\xEF\xBB\xBF" "ab");
}

TEST_F(Files, LooseFilesAreFoundWithoutRegardToCase) {
  ASSERT_TRUE(sys::MakeDirs(N("Data/Sub")));
  tsltest::WriteBytes(N("Data/Sub/Model.DGO"), "model");
  for (const char* spelled : {"Data/Sub/Model.DGO", "data/sub/model.dgo", "DATA/SUB/MODEL.dgo"}) {
    EXPECT_EQ(tslFileExists(P(spelled).c_str()), TSL_OK) << spelled;
    TSL_FILE* f = tslFileOpen(TSL_FILE_READ, P(spelled).c_str(), 0);
    ASSERT_NE(f, nullptr) << spelled;
    EXPECT_EQ(ReadAll(f), "model");
    tslFileClose(f);
  }
  EXPECT_EQ(tslFileExists(P("data/sub/other.dgo").c_str()), TSL_E_NOTFOUND);
  EXPECT_EQ(tslFileExists(P("data/sub/").c_str()), TSL_E_NOTFOUND);
  EXPECT_EQ(tslFileExists(P("data/sub").c_str()), TSL_E_NOTFOUND);  // a directory is no file
  EXPECT_EQ(tslFileOpen(TSL_FILE_READ, P("data/sub").c_str(), 0), nullptr);
  // A new file goes into the existing directory, whatever the case it is named in.
  TSL_FILE* w = tslFileOpen(TSL_FILE_WRITE, P("DATA/sub/new.prm").c_str(), TSL_OPEN_CREATE);
  ASSERT_NE(w, nullptr);
  tslFileClose(w);
  EXPECT_TRUE(sys::IsRegularFile(N("Data/Sub/new.prm")));
}

TEST_F(Files, MakeDirCreatesEveryComponent) {
  EXPECT_EQ(_tslFileMakeDir(P("m/n/o").c_str()), TSL_OK);
  EXPECT_TRUE(sys::IsDirectory(N("m/n/o")));
  EXPECT_EQ(_tslFileMakeDir(P("m/n/o").c_str()), TSL_OK);  // existing components pass
  tsltest::WriteBytes(N("plain"), "x");
  EXPECT_EQ(_tslFileMakeDir(P("plain/sub").c_str()), TSL_E_NOTWRITABLE);
  EXPECT_EQ(_tslFileMakeDir(u"//D:/x"), TSL_E_NOTWRITABLE);
}

}  // namespace
