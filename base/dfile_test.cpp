// Files, streams and views: view bounds and positions, seeks, the throw flag, shared handles and
// locks, open dispositions, and names found without case.
#include "base/dfile.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using zutl::DFile;
namespace fs = std::filesystem;

struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "dfile_XXXXXX").string();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    path = mkdtemp(buf.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::vector<unsigned char> Ramp(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i);
  return v;
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& v) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Each test below runs on a file opened by name and on the same bytes behind a stream.
class DFileBoth : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto bytes = Ramp(200);
    if (GetParam()) {
      zutl::rcptr<zutl::DDataOverride> s;
      zutl::rcptr<zutl::DDataMemory> mem;
      mem.Create();
      mem->Write(bytes.data(), int32_t(bytes.size()));
      s = mem;
      ASSERT_TRUE(file.OpenOverride(nullptr, s));
      EXPECT_STREQ(file.GetName(), "(override)");
    } else {
      WriteBytes(dir / "ramp.bin", bytes);
      ASSERT_TRUE(file.Open(DFile::kRead, (dir / "ramp.bin").c_str()));
    }
  }
  TempDir dir;
  DFile file;
};

TEST_P(DFileBoth, BoundedViewReadsItsRangeThenFails) {
  DFile view;
  ASSERT_TRUE(DFile::OpenSub(view, 10, 100, file));
  unsigned char buf[16];
  const int32_t expect[] = {4, 4, 2, -1};
  for (int i = 0; i < 4; ++i) {
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(view.Read(4, buf), expect[i]) << "read " << i;
    if (expect[i] > 0) {
      EXPECT_EQ(buf[0], 100 + 4 * i);
    }
  }
  view.SetThrow(true);
  EXPECT_THROW(view.Read(4, buf), zutl::DExceptFile);
  view.SetThrow(false);

  // A count that would wrap past 32 bits is cut to the view like any other.
  ASSERT_TRUE(view.Seek(5, DFile::kSeekBegin));
  EXPECT_EQ(view.Read(0xFFFFFFFFu, buf), 5);
  EXPECT_EQ(buf[0], 105);
}

TEST_P(DFileBoth, SeeksOnABoundedView) {
  DFile view;
  ASSERT_TRUE(DFile::OpenSub(view, 10, 100, file));
  EXPECT_EQ(view.GetSize(), 10);
  EXPECT_FALSE(view.Seek(12, DFile::kSeekBegin));
  EXPECT_EQ(view.Tell(), 10);
  EXPECT_TRUE(view.Seek(-3, DFile::kSeekEnd));
  EXPECT_EQ(view.Tell(), 7);
  EXPECT_FALSE(view.Seek(-20, DFile::kSeekCurrent));
  EXPECT_EQ(view.Tell(), 0);
  EXPECT_TRUE(view.Seek(10, DFile::kSeekBegin));
  EXPECT_TRUE(view.Seek(0, DFile::kSeekEnd));
  EXPECT_FALSE(view.Seek(1, DFile::kSeekEnd));
  EXPECT_FALSE(view.Seek(0, 3)) << "unknown origin";
  view.SetThrow(true);
  EXPECT_THROW(view.Seek(-1, DFile::kSeekBegin), zutl::DExceptFile);
}

TEST_P(DFileBoth, UnboundedFileSeeksAndEnds) {
  unsigned char buf[8];
  EXPECT_EQ(file.GetSize(), 200);
  EXPECT_TRUE(file.Seek(-5, DFile::kSeekEnd));
  EXPECT_EQ(file.Tell(), 195);
  EXPECT_EQ(file.Read(8, buf), 5);
  EXPECT_EQ(buf[4], 199);
  file.SetThrow(true);
  EXPECT_EQ(file.Read(8, buf), 0) << "the end of an unbounded file is no failure";
  file.SetThrow(false);
  EXPECT_FALSE(file.Seek(5, DFile::kSeekEnd));
  EXPECT_EQ(file.Tell(), 200);
}

TEST_P(DFileBoth, ViewsOfViews) {
  ASSERT_TRUE(file.Seek(30, DFile::kSeekBegin));
  DFile here;
  ASSERT_TRUE(DFile::OpenSub(here, 50, -1, file)) << "negative offset: the parent's position";
  EXPECT_EQ(here.GetViewBase(), 30u);

  DFile rest, capped, inner;
  ASSERT_TRUE(DFile::OpenSub(rest, DFile::kUnbounded, 20, here));
  EXPECT_EQ(rest.GetSize(), 30);
  ASSERT_TRUE(DFile::OpenSub(capped, 1000, 20, here));
  EXPECT_EQ(capped.GetSize(), 30);
  ASSERT_TRUE(DFile::OpenSub(inner, 5, 10, rest));
  unsigned char buf[64];
  EXPECT_EQ(inner.Read(64, buf), 5);
  EXPECT_EQ(buf[0], 60);
  EXPECT_EQ(buf[4], 64);
  EXPECT_EQ(inner.Read(1, buf), -1);
  EXPECT_EQ(rest.Read(64, buf), 30);
  EXPECT_EQ(buf[29], 79);

  // Offsets beyond a bounded parent are refused, not turned into a window outside it.
  DFile outside;
  EXPECT_FALSE(DFile::OpenSub(outside, 1, 31, rest));
  EXPECT_FALSE(outside.IsOpen());
  EXPECT_TRUE(DFile::OpenSub(outside, 1, 30, rest));
  EXPECT_EQ(outside.GetSize(), 0);
  EXPECT_FALSE(DFile::OpenSub(outside, 1, 0, rest)) << "already open";

  // Ranges that would wrap 32-bit positions are refused.
  DFile far, farther, wrap;
  ASSERT_TRUE(DFile::OpenSub(far, DFile::kUnbounded, 0x7FFFFFF0, file));
  ASSERT_TRUE(DFile::OpenSub(farther, DFile::kUnbounded, 0x7FFFFFF0, far));
  EXPECT_FALSE(DFile::OpenSub(wrap, DFile::kUnbounded, 0x7FFFFFFF, farther));
  EXPECT_FALSE(DFile::OpenSub(wrap, 0x100, 0x10, farther));

  // Alternate reads of two views each see their own bytes in order.
  DFile a, b;
  ASSERT_TRUE(DFile::OpenSub(a, 10, 0, file));
  ASSERT_TRUE(DFile::OpenSub(b, 10, 150, file));
  for (int i = 0; i < 10; ++i) {
    unsigned char x = 0, y = 0;
    ASSERT_EQ(a.Read(1, &x), 1);
    ASSERT_EQ(b.Read(1, &y), 1);
    EXPECT_EQ(x, i);
    EXPECT_EQ(y, 150 + i);
  }

  DFile dup;
  ASSERT_TRUE(dup.Duplicate(inner));
  EXPECT_EQ(dup.GetSize(), 5);
}

TEST_P(DFileBoth, TwoThreadsReadTheirViewsUnderTheSharedLock) {
  DFile a, b;
  ASSERT_TRUE(DFile::OpenSub(a, 100, 0, file));
  ASSERT_TRUE(DFile::OpenSub(b, 100, 100, file));
  auto reader = [](DFile* v, int first, int* bad) {
    unsigned char buf[100];
    for (int round = 0; round < 2000; ++round) {
      v->Seek(0, DFile::kSeekBegin);
      for (int at = 0; at < 100; at += 10) {
        if (v->Read(10, buf + at) != 10) ++*bad;
      }
      for (int i = 0; i < 100; ++i)
        if (buf[i] != first + i) ++*bad;
    }
  };
  int badA = 0, badB = 0;
  std::thread ta(reader, &a, 0, &badA), tb(reader, &b, 100, &badB);
  ta.join();
  tb.join();
  EXPECT_EQ(badA, 0);
  EXPECT_EQ(badB, 0);
}

INSTANTIATE_TEST_SUITE_P(PathAndStream, DFileBoth, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Stream" : "Path"; });

TEST(DFile, OpenDispositions) {
  TempDir dir;
  std::string p = dir / "f.bin";
  DFile f;
  f.SetThrow(true);
  EXPECT_FALSE(f.Open(DFile::kRead, p.c_str())) << "missing file, and no throw";
  EXPECT_FALSE(f.Open(DFile::kWrite, p.c_str()));
  ASSERT_TRUE(f.Open(DFile::kWrite | DFile::kNew, p.c_str()));
  EXPECT_EQ(f.Write(3, "abc"), 3);
  f.Close();
  EXPECT_FALSE(f.GetThrow()) << "closing clears the throw flag";
  EXPECT_FALSE(f.Open(DFile::kWrite | DFile::kNew, p.c_str())) << "new fails on an existing file";
  ASSERT_TRUE(f.Open(DFile::kRead | DFile::kWrite | DFile::kAlways, p.c_str()));
  EXPECT_EQ(f.GetSize(), 3) << "always keeps the contents";
  EXPECT_FALSE(f.Open(DFile::kRead, p.c_str())) << "already open";
  f.Close();
  ASSERT_TRUE(f.Open(DFile::kWrite | DFile::kAlways | DFile::kNew, p.c_str()));
  EXPECT_EQ(f.GetSize(), 0) << "always with new empties";
  EXPECT_TRUE(f.Flush());
  f.Close();
  EXPECT_FALSE(f.Close());
  EXPECT_FALSE(f.Open(DFile::kRead, dir.path.c_str())) << "a folder is not a file";

  zutl::rcptr<zutl::DDataOverride> none;
  EXPECT_FALSE(f.OpenOverride("x", none));
}

TEST(DFile, WritesThroughABoundedViewStopAtItsEnd) {
  zutl::rcptr<zutl::DDataMemory> mem;
  mem.Create();
  std::vector<unsigned char> zeros(20, 0);
  mem->Write(zeros.data(), 20);
  DFile f, v;
  ASSERT_TRUE(f.OpenOverride("mem", mem));
  ASSERT_TRUE(DFile::OpenSub(v, 4, 8, f));
  EXPECT_EQ(v.Write(6, "ABCDEF"), 4);
  EXPECT_EQ(v.Write(1, "G"), -1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem->Data()) + 8, 5), std::string("ABCD\0", 5));
  EXPECT_TRUE(v.Flush());
  EXPECT_EQ(mem->flushes, 1u);
}

TEST(DFile, TheSystemHandleLivesWithItsLastView) {
  TempDir dir;
  WriteBytes(dir / "f.bin", Ramp(50));
  int before = OpenDescriptors();
  DFile view;
  {
    DFile parent;
    ASSERT_TRUE(parent.Open(DFile::kRead, (dir / "f.bin").c_str()));
    ASSERT_TRUE(DFile::OpenSub(view, 10, 20, parent));
    EXPECT_EQ(OpenDescriptors(), before + 1);
    parent.Close();
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  unsigned char b = 0;
  EXPECT_EQ(view.Read(1, &b), 1);
  EXPECT_EQ(b, 20);
  view.Close();
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(DFile, NamesAreCodePage932AndFoundWithoutCase) {
  TempDir dir;
  fs::create_directories(dir / "Data/Sub");
  WriteBytes(dir / "Data/Sub/Tex.PNG", Ramp(3));
  DFile f;
  std::string asked = dir.path + "\\data\\SUB\\tex.png";
  ASSERT_TRUE(f.Open(DFile::kRead, asked.c_str()));
  EXPECT_EQ(f.GetSize(), 3);
  EXPECT_EQ(std::string(f.GetName()), asked);
  f.Close();

  // 表示.txt: the first character's trail byte is '\'.
  std::string name932 = dir.path + "/\x95\x5c\x8e\xa6.txt";
  ASSERT_TRUE(f.Open(DFile::kWrite | DFile::kNew, name932.c_str()));
  f.Close();
  EXPECT_TRUE(fs::exists(dir / "\xe8\xa1\xa8\xe7\xa4\xba.txt"));

  std::string longName(400, 'n');
  ASSERT_TRUE(f.OpenOverride(longName.c_str(), [] {
    zutl::rcptr<zutl::DDataMemory> m;
    m.Create();
    return zutl::rcptr<zutl::DDataOverride>(m);
  }()));
  EXPECT_EQ(std::strlen(f.GetName()), 263u);
}

}  // namespace
