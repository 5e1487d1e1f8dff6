// Corrupt model files: every check of the reader refuses its file with the game's message, junk the
// reader never follows still loads, and the document parser refuses what the reader refuses.
#include <gtest/gtest.h>

#include "gfx3d/model/l3d_model_doc.h"
#include "gfx3d/model/l3d_object_data.h"
#include "gfx3d/testing/l3d_model_corrupt.h"
#include "gfx3d/testing/l3d_model_load.h"

namespace {

std::string Hex(const std::string& s, size_t max = 24) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < s.size() && i < max; ++i) out += d[uint8_t(s[i]) >> 4], out += d[uint8_t(s[i]) & 15];
  if (s.size() > max) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

TEST(ModelCorrupt, EachCheckRefusesItsFile) {
  l3dsample::Fatals fatals;
  for (const l3dsample::CorruptRow& row : l3dsample::CorruptRows()) {
    ASSERT_FALSE(row.bytes.empty()) << row.what << ": the fixture could not be made";
    zutl::rcptr<L3DObjectData[]> model;
    model.CreateArray(1);
    std::string got = l3dsample::TryLoad(model[0], row.bytes, fatals);
    EXPECT_EQ(got, row.want) << row.what << "\n  input: " << Hex(row.bytes);
    // The parser behind the tools refuses whatever breaks the file's layout; it may accept what
    // only the reader's reference checks refuse, but it never reads out of bounds.
    zutl::DFile file;
    l3dsample::OpenBytes(file, row.bytes);
    try {
      l3ddoc::Model doc = l3ddoc::Parse(file);
      if (row.want.empty()) {
        EXPECT_EQ(l3ddoc::Write(doc, doc.version), row.bytes) << row.what;
      }
    } catch (const LExceptGame&) {
      EXPECT_FALSE(row.want.empty()) << row.what << ": the parser refused a file that loads";
    }
  }
}

// A file cut at every byte fails with the read message (or, cut inside the trailing bytes, loads).
TEST(ModelCorrupt, EveryTruncationOfAVersion13AndAVersion6File) {
  l3dsample::Fatals fatals;
  for (uint32_t v : {13u, 6u}) {
    l3ddoc::Model doc = l3dsample::Prepared(v);
    std::string bytes = l3ddoc::Write(doc, v);
    size_t body = bytes.size() - doc.trailing.size();
    for (size_t n = 0; n < bytes.size(); ++n) {
      zutl::rcptr<L3DObjectData[]> model;
      model.CreateArray(1);
      std::string got = l3dsample::TryLoad(model[0], bytes.substr(0, n), fatals);
      std::string want = n >= body ? "" : l3dsample::ReadFailure();
      ASSERT_EQ(got, want) << "version " << v << " cut at " << n << " of " << bytes.size();
    }
  }
}

}  // namespace
