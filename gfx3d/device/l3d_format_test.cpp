// The format table and the adapter and format queries on scripted adapters.
#include "gfx3d/device/l3d_format.h"

#include <cstring>

#include "gfx3d/testing/l3d_fixture.h"

namespace {

using namespace d3d9;

class Formats : public l3dtest::Fixture {};

TEST(FormatTable, RowsInOrderOfPreference) {
  const char* names[] = {"R5G6B5", "X1R5G5B5", "A1R5G5B5", "X4R4G4B4", "A4R4G4B4", "X8R8G8B8",
                         "A8R8G8B8", "X8B8G8R8", "A8B8G8R8", "R8G8B8", "DXT1", "DXT3",
                         "D15S1", "D16", "D24X8", "D24X4S4", "D24S8", "D32"};
  for (int i = 0; i < 18; ++i) {
    EXPECT_STREQ(l3dFormatTable[i].name, names[i]);
    EXPECT_STREQ(l3dGetFormatName(l3dFormatTable[i].format), names[i]);
  }
  EXPECT_STREQ(l3dFormatTable[18].name, "");
  EXPECT_STREQ(l3dGetFormatName(80), "D16");
  EXPECT_STREQ(l3dGetFormatName(73), "D15S1");
  EXPECT_STREQ(l3dGetFormatName(kFmtDXT1), "DXT1");
  EXPECT_STREQ(l3dGetFormatName(kFmtA2R10G10B10), "unknown");
  EXPECT_STREQ(l3dGetFormatName(kFmtUnknown), "unknown");
}

TEST(FormatTable, FormatBits) {
  struct Row {
    Format f;
    uint32_t bits;
    bool expected;
  };
  const Row rows[] = {{kFmtR5G6B5, 16, true},    {kFmtR5G6B5, 32, false},   {kFmtX8R8G8B8, 32, true},
                      {kFmtR8G8B8, 24, true},    {kFmtR8G8B8, 32, false},   {kFmtA2R10G10B10, 32, false},
                      {kFmtD16, 16, false},      {kFmtD16, 0, true},        {kFmtUnknown, 0, false}};
  for (const Row& r : rows) EXPECT_EQ(l3dIsFormatBits(r.f, r.bits), r.expected) << r.f << " " << r.bits;
}

TEST_F(Formats, DisplayFormats) {
  AdapterDesc& a = AddAdapter();
  // 16-bit 800x600 only in X1R5G5B5; 32-bit modes exist, 24-bit ones do not; one mode at 85 Hz.
  FakeBackend::RemoveModes(&a, kFmtR5G6B5, 800, 600);
  FakeBackend::AddModes(&a, kFmtX1R5G5B5, {{800, 600}});
  a.modes.push_back(DisplayMode{1600, 1200, 85, kFmtX8R8G8B8});
  Init();
  Format f = kFmtUnknown;
  StartTrace();
  ASSERT_TRUE(l3dFindDisplayFormat(0, 16, 800, 600, &f));
  EXPECT_EQ(f, kFmtX1R5G5B5);
  const std::vector<std::string> counts = Traced("GetAdapterModeCount");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0], "GetAdapterModeCount(0, R5G6B5)");
  EXPECT_EQ(counts[1], "GetAdapterModeCount(0, X1R5G5B5)");
  EXPECT_TRUE(l3dFindDisplayFormat(0, 16, 640, 480, &f));
  EXPECT_EQ(f, kFmtR5G6B5);
  EXPECT_TRUE(l3dFindDisplayFormat(0, 32, 1600, 1200, &f));
  EXPECT_EQ(f, kFmtX8R8G8B8);
  EXPECT_FALSE(l3dFindDisplayFormat(0, 24, 800, 600, &f));
  EXPECT_FALSE(l3dFindDisplayFormat(0, 32, 801, 600, &f));
  // A window: the desktop's format, sizes not looked at.
  EXPECT_TRUE(l3dFindDisplayFormat(0, 0, 12345, 0, &f));
  EXPECT_EQ(f, kFmtX8R8G8B8);
  // 32 bits try X8R8G8B8, then X8B8G8R8; 24 bits R8G8B8 alone.
  StartTrace();
  EXPECT_FALSE(l3dFindDisplayFormat(0, 32, 1, 1, &f));
  EXPECT_FALSE(l3dFindDisplayFormat(0, 24, 1, 1, &f));
  EXPECT_EQ(Traced("GetAdapterModeCount"),
            (std::vector<std::string>{"GetAdapterModeCount(0, X8R8G8B8)", "GetAdapterModeCount(0, X8B8G8R8)",
                                      "GetAdapterModeCount(0, R8G8B8)"}));
}

TEST_F(Formats, AnIndexPastTheTableFailsEverywhere) {
  AddAdapter();
  AddAdapter().caps.devCaps = 0;  // not in the table
  Init();
  Format f = kFmtUnknown;
  EXPECT_TRUE(l3dCanUseWindow(0));
  EXPECT_FALSE(l3dCanUseWindow(1));
  EXPECT_FALSE(l3dCanUseWindow(0xFFFFFFFFu));
  EXPECT_FALSE(l3dFindDisplayFormat(1, 0, 0, 0, &f));
  EXPECT_FALSE(l3dFindDisplayFormat(1, 32, 640, 480, &f));
  EXPECT_FALSE(l3dCanUseDXT(1, 0, 0, 0));
  EXPECT_FALSE(l3dFindDepthFormat(1, 0, 0, 0, &f));
}

TEST_F(Formats, WindowNeedsTheDesktopModeAndAWindowedDevice) {
  AddAdapter().current.format = kFmtUnknown;  // the desktop cannot be shown windowed
  AddAdapter("second", 2);
  Init();
  Format f = kFmtUnknown;
  EXPECT_FALSE(l3dCanUseWindow(0));
  EXPECT_FALSE(l3dFindDisplayFormat(0, 0, 0, 0, &f));
  EXPECT_TRUE(l3dCanUseWindow(1));
}

TEST_F(Formats, DepthFormats) {
  struct Row {
    std::vector<Format> depth;
    bool found;
    Format expected;
  };
  const std::vector<Row> rows = {
      {{kFmtD24S8, kFmtD24X8, kFmtD16}, true, kFmtD24X8},  // table order, not the adapter's
      {{kFmtD32, kFmtD24S8}, true, kFmtD24S8},
      {{kFmtD32}, true, kFmtD32},
      {{kFmtD16, 73}, false, kFmtUnknown},                  // fewer than 24 bits never chosen
      {{}, false, kFmtUnknown},
  };
  for (const Row& r : rows) {
    fake->Clear();
    AddAdapter().depthFormats = r.depth;
    Init();
    Format f = kFmtUnknown;
    EXPECT_EQ(l3dFindDepthFormat(0, 0, 0, 0, &f), r.found) << r.depth.size();
    if (r.found) {
      EXPECT_EQ(f, r.expected);
    }
    EXPECT_EQ(l3dFindDepthFormat(0, 32, 640, 480, &f), r.found);
    EXPECT_FALSE(l3dFindDepthFormat(0, 24, 640, 480, &f));  // no such display format
  }
}

TEST_F(Formats, CompressedTextures) {
  AdapterDesc& a = AddAdapter();
  a.refusedTextures = {{kFmtR5G6B5, kFmtDXT3}};
  Init();
  EXPECT_TRUE(l3dCanUseDXT(0, 0, 0, 0));
  EXPECT_TRUE(l3dCanUseDXT(0, 32, 800, 600));
  EXPECT_FALSE(l3dCanUseDXT(0, 16, 800, 600));   // DXT3 refused on the 16-bit display
  EXPECT_FALSE(l3dCanUseDXT(0, 32, 799, 600));   // no such mode
  fake->At(0).textureFormats = {kFmtDXT3};
  EXPECT_FALSE(l3dCanUseDXT(0, 0, 0, 0));        // DXT1 missing
}

}  // namespace
