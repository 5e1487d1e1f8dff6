// The video settings over scripted adapters: identical adapters told apart by their number, stale
// choices falling back to the default with the warning, adapters hidden for small textures, the
// 10-bit back buffer, the page driven by commands, and no 3D object.
#include <gtest/gtest.h>

#include "framework/msw_config.h"
#include "framework/msw_config_testutil.h"
#include "platform/sys/profile.h"

namespace {

using namespace cfgtest;

const char16_t kStale[] = u"有効なビデオの設定が見つかりません。\r\nデフォルトの設定を使用します。";

class Video : public Machine {
 protected:
  // Runs the dialog's set-up as a run does (loading when "default" is set) and keeps its state.
  std::unique_ptr<TSL_MSW_CONFIGSTATE> Open() {
    auto st = std::make_unique<TSL_MSW_CONFIGSTATE>();
    Create(st.get());
    return st;
  }
  void Save(TSL_MSW_CONFIGSTATE* st) {
    sys::WritePrivateProfileString(u"Config", u"default", u"1", IniPath());
    _videoSaveSetting(st->iniPath, &info);
  }
  int Warnings(const char16_t* text) {
    int n = 0;
    for (const auto& b : g_boxes) n += b.second == u"[Warn] " && b.first == std::u16string(u"Warning: [_videoLoadSetting] ") + text;
    return n;
  }
  static void Select(TSL_MSW_CONFIGSTATE* st, uint32_t control, uint32_t data) {
    auto& list = st->controls[control];
    for (size_t i = 0; i < list.items.size(); ++i)
      if (list.items[i].data == data) list.selected = static_cast<int>(i);
    _tslMswConfigCommand(st, TSL_MSW_CMD_SELCHANGE, control);
  }
  static std::vector<std::u16string> Texts(const TSL_MSW_CONFIGCONTROL& list) {
    std::vector<std::u16string> out;
    for (const auto& i : list.items) out.push_back(i.text);
    return out;
  }
};

TEST_F(Video, IdenticalAdaptersKeepTheirNumberAcrossSaveAndLoad) {
  AddAdapter("Other", 6);
  AddAdapter("Twin", 5);
  AddAdapter("Twin", 5);
  Start();
  {
    auto st = Open();
    EXPECT_EQ(video.adapter, 0u);
    _tslMswConfigSelectTab(st.get(), 1);
    EXPECT_EQ(Texts(st->controls[TSL_MSW_CTL_VIDEO_ADAPTER]), (std::vector<std::u16string>{u"Other", u"Twin", u"Twin"}));
    Select(st.get(), TSL_MSW_CTL_VIDEO_ADAPTER, 2);
    EXPECT_EQ(video.adapter, 2u);
    Save(st.get());
  }
  EXPECT_EQ(sys::GetPrivateProfileInt(u"Config", u"videoNo", -1, IniPath()), 1);
  std::memset(&video, 0, sizeof video);
  {
    auto st = Open();
    EXPECT_EQ(video.flags, TSL_MSW_VIDEO_VALID);
    EXPECT_EQ(video.adapter, 2u);
    EXPECT_TRUE(g_boxes.empty());
  }
  // The first twin is restored as the first twin, whatever comes before it.
  sys::WritePrivateProfileString(u"Config", u"videoNo", u"0", IniPath());
  adapters->Remove(0);
  {
    auto st = Open();
    EXPECT_EQ(video.adapter, 0u);
    EXPECT_TRUE(g_boxes.empty());
  }
  // A second twin that has gone is a stale choice.
  sys::WritePrivateProfileString(u"Config", u"videoNo", u"1", IniPath());
  adapters->Remove(1);
  { auto st = Open(); }
  EXPECT_EQ(Warnings(kStale), 1);
  EXPECT_EQ(video.adapter, 0u);
}

TEST_F(Video, StaleChoicesFallBackToTheDefaultWithTheWarning) {
  AddAdapter("Card", 1);
  Start();
  const std::u16string guid = _tslMswGuidToText(TSL_GUID{{17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}});
  struct Case {
    const char* what;
    std::u16string guid;
    const char16_t* colour;
    const char16_t* width;
    bool removeMode;  // the stored 16-bit 1280x1024 full-screen mode is gone from the adapter
    bool stale;
  } cases[] = {
      {"still there", guid, u"1", u"1280", false, false},
      {"mode gone", guid, u"1", u"1280", true, true},
      {"no such size in the list", guid, u"1", u"1152", false, true},
      {"colour missing", guid, nullptr, u"1280", false, true},
      {"another adapter", u"1_2_3_4", u"1", u"1280", false, true},
      {"guid cut short", guid.substr(0, guid.find(u'_')), u"1", u"1280", false, true},
      {"guid of junk", u"zz", u"1", u"1280", false, true},
  };
  for (const Case& c : cases) {
    adapters->Clear();
    AddAdapter("Card", 1);
    if (c.removeMode) d3d9::FakeBackend::RemoveModes(&adapters->At(0), d3d9::kFmtR5G6B5, 1280, 1024);
    SetIni("[Config]\r\ndefault=1\r\nvideoHeight=1024\r\nvideoCompress=1\r\n");
    sys::WritePrivateProfileString(u"Config", u"videoGuid", c.guid.c_str(), IniPath());
    sys::WritePrivateProfileString(u"Config", u"videoColor", c.colour, IniPath());
    sys::WritePrivateProfileString(u"Config", u"videoWidth", c.width, IniPath());
    g_boxes.clear();
    std::memset(&video, 0, sizeof video);
    { auto st = Open(); }
    EXPECT_EQ(Warnings(kStale), c.stale ? 1 : 0) << c.what;
    EXPECT_EQ(g_boxes.size(), c.stale ? 1u : 0u) << c.what;
    if (c.stale) {
      EXPECT_EQ(video.flags, TSL_MSW_VIDEO_VALID) << c.what;  // the default keeps no flag
      EXPECT_EQ(video.mode.colour, 0) << c.what;
      EXPECT_EQ(video.mode.width, 1280u) << c.what;
      EXPECT_EQ(video.mode.height, 960u) << c.what;
    } else {
      EXPECT_EQ(video.flags, TSL_MSW_VIDEO_VALID | TSL_MSW_VIDEO_COMPRESS) << c.what;
      EXPECT_EQ(video.mode.colour, 1) << c.what;
      EXPECT_EQ(video.mode.height, 1024u) << c.what;
    }
  }
}

TEST_F(Video, AdaptersWithSmallTexturesAreHidden) {
  AddAdapter("Small", 1);
  AddAdapter("Big", 2);
  adapters->At(0).caps.maxTextureHeight = 512;  // 2048 wide is not enough
  AddAdapter("Flat", 3);
  adapters->At(2).caps.primitiveMiscCaps &= ~d3d9::kPMiscCapsCullCW;  // no usable mode whatever its size
  Start();
  auto st = Open();
  EXPECT_EQ(video.adapter, 1u);
  EXPECT_EQ(Texts(st->controls[TSL_MSW_CTL_VIDEO_ADAPTER]), (std::vector<std::u16string>{u"Big"}));
  TSL_MSW_VIDEOMODE m;
  EXPECT_FALSE(_videoGetMode(&info, 0, 0, &m));
  info.minTextureSize = 512;
  EXPECT_TRUE(_videoGetMode(&info, 0, 0, &m));
  info.minTextureSize = 0;
  EXPECT_TRUE(_videoGetMode(&info, 0, 0, &m));
  EXPECT_FALSE(_videoGetMode(&info, 2, 0, &m));
  EXPECT_FALSE(_videoGetMode(&info, 3, 0, &m));
}

TEST_F(Video, TenBitBackBufferIsPreferredAndItsModesDecide) {
  AddAdapter("Ten", 1);
  // 10-bit modes only at 1024x768: 32-bit full screen now asks for that format's modes.
  d3d9::FakeBackend::AddModes(&adapters->At(0), d3d9::kFmtA2R10G10B10, {{1024, 768}});
  Start();
  auto st = Open();
  _tslMswConfigSelectTab(st.get(), 1);
  EXPECT_EQ(Texts(st->controls[TSL_MSW_CTL_VIDEO_MODE]),
            (std::vector<std::u16string>{u"Fullscreen 32bpp 1024x768", u"Fullscreen 16bpp 1280x960",
                                         u"Fullscreen 16bpp 1280x1024", u"Fullscreen 16bpp 1024x768",
                                         u"Fullscreen 16bpp 800x600", u"Fullscreen 16bpp 640x480", u"Window 1280x960",
                                         u"Window 1024x768", u"Window 800x600", u"Window 640x480"}));
  EXPECT_EQ(video.mode.colour, 0);
  EXPECT_EQ(video.mode.width, 1024u);
  tslMswSystemReport(st.get(), nullptr);
  EXPECT_NE(std::u16string(st->report).find(u"  Color: 32(Fullscreen)\r\n  Res: 1024 x 768\r\n"), std::u16string::npos);
}

TEST_F(Video, PageCommands) {
  AddAdapter("First", 1);
  AddAdapter("Second", 2);
  adapters->At(1).textureFormats = {d3d9::kFmtA8R8G8B8, d3d9::kFmtR5G6B5, d3d9::kFmtA4R4G4B4};  // no DXT
  Start();
  SetIni("[Config]\r\ndefault=1\r\nvideoGuid=24232221_28272625_2c2b2a29_302f2e2d\r\nvideoNo=0\r\n"
         "videoColor=2\r\nvideoWidth=800\r\nvideoHeight=600\r\nvideoCompress=1\r\n");
  auto st = Open();
  auto& c = st->controls;
  ASSERT_EQ(video.adapter, 1u);
  EXPECT_FALSE(c[TSL_MSW_CTL_VIDEO_MODE].visible);  // hidden until the page is shown
  _tslMswConfigSelectTab(st.get(), 1);
  EXPECT_TRUE(c[TSL_MSW_CTL_VIDEO_MODE].visible);
  EXPECT_TRUE(c[TSL_MSW_CTL_VIDEO_MODE].enabled);
  EXPECT_EQ(c[TSL_MSW_CTL_VIDEO_MODE].items[static_cast<size_t>(c[TSL_MSW_CTL_VIDEO_MODE].selected)].text, u"Window 800x600");
  // No compression here: the box is disabled, but the stored flag stays set and checked.
  EXPECT_FALSE(c[TSL_MSW_CTL_VIDEO_COMPRESS].enabled);
  EXPECT_TRUE(c[TSL_MSW_CTL_VIDEO_COMPRESS].checked);
  EXPECT_TRUE(video.flags & TSL_MSW_VIDEO_COMPRESS);
  // Another mode of the same adapter.
  Select(st.get(), TSL_MSW_CTL_VIDEO_MODE, 0);
  EXPECT_EQ(video.mode.colour, 0);
  EXPECT_EQ(video.mode.width, 1280u);
  // Another adapter starts at its first mode and enables compression.
  Select(st.get(), TSL_MSW_CTL_VIDEO_ADAPTER, 0);
  EXPECT_EQ(video.adapter, 0u);
  EXPECT_EQ(c[TSL_MSW_CTL_VIDEO_MODE].selected, 0);
  EXPECT_TRUE(c[TSL_MSW_CTL_VIDEO_COMPRESS].enabled);
  Select(st.get(), TSL_MSW_CTL_VIDEO_MODE, 13);  // the last, 640x480 windowed
  EXPECT_EQ(video.mode.colour, 2);
  EXPECT_EQ(video.mode.userFlag, 1u);
  // Back to the first adapter's list keeps the chosen mode selected.
  Select(st.get(), TSL_MSW_CTL_VIDEO_ADAPTER, 0);
  EXPECT_EQ(c[TSL_MSW_CTL_VIDEO_MODE].selected, 13);
  // The three boxes toggle their bits.
  const struct {
    uint32_t control, bit;
  } boxes[] = {{TSL_MSW_CTL_VIDEO_COMPRESS, TSL_MSW_VIDEO_COMPRESS},
               {TSL_MSW_CTL_VIDEO_NOFLIP, TSL_MSW_VIDEO_NOFLIP},
               {TSL_MSW_CTL_VIDEO_COMPATIBLE, TSL_MSW_VIDEO_COMPATIBLE}};
  for (const auto& b : boxes) {
    const bool was = (video.flags & b.bit) != 0;
    _tslMswConfigCommand(st.get(), TSL_MSW_CMD_CLICKED, b.control);
    EXPECT_EQ((video.flags & b.bit) != 0, !was) << "control " << b.control;
    EXPECT_EQ(c[b.control].checked, !was) << "control " << b.control;
  }
  Save(st.get());
  EXPECT_EQ(sys::GetPrivateProfileInt(u"Config", u"videoCompress", -1, IniPath()), 0);
  EXPECT_EQ(sys::GetPrivateProfileInt(u"Config", u"videoNoFlip", -1, IniPath()), 1);
  EXPECT_EQ(sys::GetPrivateProfileInt(u"Config", u"videoCompatible", -1, IniPath()), 1);
  EXPECT_EQ(sys::GetPrivateProfileInt(u"Config", u"videoWidth", -1, IniPath()), 640);
}

TEST_F(Video, WithoutDirect3D) {
  Start();  // no adapter: no 3D object
  ASSERT_EQ(tslMswDirect3D, nullptr);
  SetIni("[Config]\r\ndefault=1\r\nvideoGuid=1_2_3_4\r\nvideoColor=0\r\nvideoWidth=640\r\n");
  auto st = Open();
  EXPECT_EQ(video.flags, 0u);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].first,
            u"Warning: [_videoLoadSetting] 使用可能なDirect3D9が見つかりません。\r\n最新のDirectXをインストールしてください。");
  _tslMswConfigSelectTab(st.get(), 1);
  EXPECT_TRUE(st->controls[TSL_MSW_CTL_VIDEO_ADAPTER].items.empty());
  EXPECT_FALSE(st->controls[TSL_MSW_CTL_VIDEO_MODE].enabled);
  _videoSaveSetting(st->iniPath, &info);
  EXPECT_EQ(Ini(), "[Config]\r\ndefault=1\r\nvideoGuid=\r\nvideoColor=0\r\nvideoWidth=640\r\n");
}

TEST(GuidText, WrittenAndParsed) {
  tslStartup();  // the formatter's scratch
  struct Case {
    const char16_t* text;
    uint32_t words[4];
  } cases[] = {
      {u"14131211_18171615_1c1b1a19_201f1e1d", {0x14131211, 0x18171615, 0x1c1b1a19, 0x201f1e1d}},
      {u"0_0_0_0", {0, 0, 0, 0}},
      {u"ffffffff_1_2", {0xffffffff, 1, 2, 0}},
      {u"0x10_ 0X20_30_40", {0x10, 0x20, 0x30, 0x40}},
      {u"ABC_x_5_6", {0xabc, 0, 0, 0}},
      {u"5__6", {5, 0, 0, 0}},
      {u"-1_2_3_4", {0, 0, 0, 0}},
      {u"123456789_1_1_1", {0x23456789, 1, 1, 1}},
      {u"", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const TSL_GUID g = _tslMswGuidFromText(c.text);
    for (int w = 0; w < 4; ++w) {
      const uint32_t got = static_cast<uint32_t>(g.bytes[4 * w]) | static_cast<uint32_t>(g.bytes[4 * w + 1]) << 8 |
                           static_cast<uint32_t>(g.bytes[4 * w + 2]) << 16 | static_cast<uint32_t>(g.bytes[4 * w + 3]) << 24;
      EXPECT_EQ(got, c.words[w]) << sys::Utf16ToUtf8(c.text) << " word " << w;
    }
  }
  TSL_GUID g{{0x11, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0x89, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}};
  EXPECT_EQ(_tslMswGuidToText(g), u"11_89abcdef_0_ffffffff");
  EXPECT_EQ(_tslMswGuidToText(_tslMswGuidFromText(u"11_89abcdef_0_ffffffff")), u"11_89abcdef_0_ffffffff");
  tslShutdown();
}

}  // namespace

namespace {

using namespace cfgtest;

class MachineDevice : public Machine {};

TEST_F(MachineDevice, TheMachinesOwnGraphicsDeviceHasAUsableMode) {
  d3d9::SetDefaultBackend(nullptr);  // the displays and OpenGL device of this machine
  Start();
  ASSERT_NE(tslMswDirect3D, nullptr) << "no OpenGL device through EGL";
  auto st = std::make_unique<TSL_MSW_CONFIGSTATE>();
  Create(st.get());
  EXPECT_EQ(video.flags, TSL_MSW_VIDEO_VALID);
  TSL_MSW_VIDEOMODE m;
  EXPECT_TRUE(_videoGetMode(&info, video.adapter, 0, &m));
  // Whatever the desktop, a windowed mode is usable.
  bool windowed = false;
  for (uint32_t n = 0; _videoGetMode(&info, video.adapter, n, &m); ++n) windowed |= m.colour == 2;
  EXPECT_TRUE(windowed);
}

}  // namespace
