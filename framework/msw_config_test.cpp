// The configuration dialog's run: without showing (first run and later runs, the ini file written
// as start writes it, the whole report in the log), shown through a view (the same state, start
// and cancel, pages switched by commands), and without a window.
#include "framework/msw_config.h"

#include <gtest/gtest.h>

#include "framework/msw_config_testutil.h"
#include "platform/sys/profile.h"

namespace {

using namespace cfgtest;

class ConfigRun : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    AddAdapter("Scripted Adapter", 1);
    pads->AttachPad(dinput::FakeBackend::MakePad(1, 0x3, 1, 8));
  }
};

TEST_F(ConfigRun, HeadlessFirstRunWritesTheDefaultsAndLogsTheWholeReport) {
  ScriptView view;
  tslMswConfigSetView(&view);  // installed, but a run that is not shown never touches it
  Start();
  EXPECT_EQ(tslMswConfigRun(&info, false), TSL_OK);
  EXPECT_EQ(view.creates + view.runs, 0);
  EXPECT_TRUE(g_boxes.empty()) << "a first run warns about nothing";
  EXPECT_EQ(Ini(), tsltest::ReadBytes("testdata/msw_config_first_run.ini"));
  EXPECT_EQ(video.flags, TSL_MSW_VIDEO_VALID);
  EXPECT_EQ(video.mode.colour, 0);
  EXPECT_EQ(video.mode.width, 1280u);
  EXPECT_EQ(video.mode.height, 960u);
  EXPECT_EQ(input.keyType, 0u);
  EXPECT_EQ(input.keys[4], kDikZ);
  const std::string log = Log();
  const std::string head = "[Info] Configuration Lists.\r\nLOG HEADER\r\n-----\r\nPlatform\r\n  OS: Linux ";
  ASSERT_NE(log.find(head), std::string::npos) << log;
  const std::string tail =
      "-----\r\nVideo Setting\r\n  Adaptor: Scripted Adapter(6.14.10.8512)\r\n  Color: 32(Fullscreen)\r\n"
      "  Res: 1280 x 960\r\n  Compress: No(Available)\r\n  NoFlip: No\r\n  Vshader: Available\r\n"
      "  Pshader: Available\r\n  Compatible: No\r\n\r\n"
      "-----\r\nController Setting\r\n  Keyboard: \r\n    Type: 標準\r\n    上: Up\r\n    下: Down\r\n"
      "    左: Left\r\n    右: Right\r\n    A: Z\r\n    B: X\r\n    C: C\r\n    スタート: Enter\r\n"
      "  Controller1: \r\n    Invalid.\r\n  Controller2: \r\n    Invalid.\r\n\r\n\r\n";
  EXPECT_NE(log.find(tail), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

TEST_F(ConfigRun, LaterRunsRestoreWhatStartWrote) {
  Start();
  ASSERT_EQ(tslMswConfigRun(&info, false), TSL_OK);
  const std::string first = Ini();
  // The user's choices of an earlier run: a windowed mode, a flag, a pad with its controls.
  const std::string ini = sys::Utf16ToUtf8(u"");
  sys::WritePrivateProfileString(u"Config", u"videoColor", u"2", IniPath());
  sys::WritePrivateProfileString(u"Config", u"videoWidth", u"800", IniPath());
  sys::WritePrivateProfileString(u"Config", u"videoHeight", u"600", IniPath());
  sys::WritePrivateProfileString(u"Config", u"videoNoFlip", u"1", IniPath());
  sys::WritePrivateProfileString(u"Config", u"inputPad1Instance", _tslMswGuidToText(ToTsl(PadGuid(1))).c_str(), IniPath());
  sys::WritePrivateProfileString(u"Config", u"inputPad1Type", u"1", IniPath());
  sys::WritePrivateProfileString(u"Config", u"inputPad1Button0", u"3", IniPath());
  sys::WritePrivateProfileString(u"Config", u"inputPad1Button0Flag", u"1", IniPath());
  std::memset(&video, 0, sizeof video);
  ASSERT_EQ(tslMswConfigRun(&info, false), TSL_OK);
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_EQ(video.flags, TSL_MSW_VIDEO_VALID | TSL_MSW_VIDEO_NOFLIP);
  EXPECT_EQ(video.mode.colour, 2);
  EXPECT_EQ(video.mode.userFlag, 1u);  // from the mode list, not the file
  EXPECT_EQ(input.padPresent[1], 1u);
  EXPECT_EQ(input.padType[1], 1u);
  EXPECT_EQ(input.padCode[1][0], 3u);
  EXPECT_EQ(input.padAnalog[1][0], 1u);
  // A third run over what the second wrote changes nothing.
  const std::string second = Ini();
  EXPECT_NE(second, first);
  ASSERT_EQ(tslMswConfigRun(&info, false), TSL_OK);
  EXPECT_EQ(Ini(), second);
  EXPECT_NE(Log().find("  Controller2: \r\n    Type: アーケード\r\n    Device: Scripted Pad 1\r\n    上: 方向3(アナログ)\r\n"),
            std::string::npos);
}

TEST_F(ConfigRun, AReportPastTheFormattedLimitArrivesWhole) {
  info.padCount = 4;
  for (uint8_t seed = 2; seed <= 4; ++seed) pads->AttachPad(dinput::FakeBackend::MakePad(seed, 0x3F, 1, 12));
  Start();  // the formatter's scratch is made at start-up
  std::string ini = "[Config]\r\ndefault=1\r\n";
  for (uint8_t p = 0; p < 4; ++p)
    ini += "inputPad" + std::to_string(p) + "Instance=" + sys::Utf16ToUtf8(_tslMswGuidToText(ToTsl(PadGuid(p + 1)))) +
           "\r\ninputPad" + std::to_string(p) + "Type=1\r\n";
  SetIni(ini);
  ASSERT_EQ(tslMswConfigRun(&info, false), TSL_OK);
  const std::string log = Log();
  const size_t at = log.find("[Info] Configuration Lists.\r\n");
  ASSERT_NE(at, std::string::npos);
  const std::u16string report = sys::Utf8ToUtf16(log.substr(at + 7));
  EXPECT_GT(report.size(), TSL_REPORT_CAPACITY);
  EXPECT_NE(report.find(u"  Controller4: \r\n    Type: アーケード\r\n    Device: Scripted Pad 4\r\n"), std::u16string::npos);
  const std::u16string end = u"    挑発: なし\r\n\r\n\r\n";  // the report's last line, its blank line, the log's break
  EXPECT_EQ(report.substr(report.size() - end.size()), end);
}

TEST_F(ConfigRun, ShownThroughAView) {
  ScriptView view;
  tslMswConfigSetView(&view);
  Start();
  // No view, or one that cannot make its window: nothing is written.
  tslMswConfigSetView(nullptr);
  EXPECT_EQ(tslMswConfigRun(&info, true), TSL_E_CREATE);
  tslMswConfigSetView(&view);
  view.createOk = false;
  EXPECT_EQ(tslMswConfigRun(&info, true), TSL_E_CREATE);
  EXPECT_FALSE(sys::IsRegularFile(IniPath()));
  view.createOk = true;

  // Cancel and the caption's close button give the closed result and write nothing.
  view.run = [](TSL_MSW_CONFIGSTATE* st) { _tslMswConfigCommand(st, TSL_MSW_CMD_CLICKED, TSL_MSW_CTL_CANCEL); };
  EXPECT_EQ(tslMswConfigRun(&info, true), TSL_E_IO);
  view.run = [](TSL_MSW_CONFIGSTATE* st) { _tslMswConfigClose(st); };
  EXPECT_EQ(tslMswConfigRun(&info, true), TSL_E_IO);
  EXPECT_FALSE(sys::IsRegularFile(IniPath()));
  EXPECT_EQ(view.destroys, 2);  // a window that was never made is not destroyed

  // Pages by tab commands; the information page rebuilds the report with unsaved choices.
  view.run = [&](TSL_MSW_CONFIGSTATE* st) {
    EXPECT_EQ(st->window, &view.mainWindow);
    auto& c = st->controls;
    ASSERT_EQ(c[TSL_MSW_CTL_TAB].items.size(), 3u);
    EXPECT_EQ(c[TSL_MSW_CTL_TAB].items[1].text, u"ビデオ");
    EXPECT_TRUE(c[TSL_MSW_CTL_INFO_EDIT].visible);
    EXPECT_NE(c[TSL_MSW_CTL_INFO_EDIT].text.find(u"Compress: No"), std::u16string::npos);
    c[TSL_MSW_CTL_TAB].selected = 1;
    _tslMswConfigCommand(st, TSL_MSW_CMD_SELCHANGE, TSL_MSW_CTL_TAB);
    EXPECT_FALSE(c[TSL_MSW_CTL_INFO_EDIT].visible);
    EXPECT_TRUE(c[TSL_MSW_CTL_VIDEO_MODE].visible);
    EXPECT_FALSE(c[TSL_MSW_CTL_KEY_BUTTON].visible);
    _tslMswConfigCommand(st, TSL_MSW_CMD_CLICKED, TSL_MSW_CTL_VIDEO_COMPRESS);
    EXPECT_TRUE(c[TSL_MSW_CTL_VIDEO_COMPRESS].checked);
    c[TSL_MSW_CTL_TAB].selected = 2;
    _tslMswConfigCommand(st, TSL_MSW_CMD_SELCHANGE, TSL_MSW_CTL_TAB);
    EXPECT_TRUE(c[TSL_MSW_CTL_KEY_BUTTON].visible);
    EXPECT_TRUE(c[TSL_MSW_CTL_PAD_EDIT + 1].visible);
    EXPECT_FALSE(c[TSL_MSW_CTL_PAD_EDIT + 2].visible);  // two pads offered
    EXPECT_EQ(c[TSL_MSW_CTL_PAD_EDIT].text, u"なし");
    c[TSL_MSW_CTL_TAB].selected = 0;
    _tslMswConfigCommand(st, TSL_MSW_CMD_SELCHANGE, TSL_MSW_CTL_TAB);
    EXPECT_NE(c[TSL_MSW_CTL_INFO_EDIT].text.find(u"Compress: Yes"), std::u16string::npos);
    _tslMswConfigCommand(st, TSL_MSW_CMD_CLICKED, TSL_MSW_CTL_START);
    EXPECT_TRUE(st->closed);
  };
  EXPECT_EQ(tslMswConfigRun(&info, true), TSL_OK);
  EXPECT_EQ(sys::GetPrivateProfileInt(u"Config", u"videoCompress", 0, IniPath()), 1);
  EXPECT_EQ(sys::GetPrivateProfileInt(u"Config", u"default", 0, IniPath()), 1);
}

TEST_F(ConfigRun, OnlyTheInformationPageWritesOnlyTheDefaultKey) {
  Start();
  info.video = nullptr;
  info.input = nullptr;
  ASSERT_EQ(tslMswConfigRun(&info, false), TSL_OK);
  EXPECT_EQ(Ini(), "[Config]\r\ndefault=1\r\n");
  const std::string log = Log();
  EXPECT_EQ(log.find("Video Setting"), std::string::npos);
  EXPECT_EQ(log.find("Controller Setting"), std::string::npos);
}

TEST_F(ConfigRun, StartUpStepsMakeAndReleaseTheObjects) {
  Start();
  EXPECT_NE(tslMswDirect3D, nullptr);
  EXPECT_NE(tslMswDirectInput, nullptr);
  Stop();
  EXPECT_EQ(tslMswDirect3D, nullptr);
  EXPECT_EQ(tslMswDirectInput, nullptr);
  // With no adapter at all there is no 3D object; the dialog still runs and says so.
  adapters->Clear();
  Start();
  EXPECT_EQ(tslMswDirect3D, nullptr);
  EXPECT_EQ(tslMswConfigRun(&info, false), TSL_OK);
  EXPECT_EQ(video.flags, 0u);
  EXPECT_NE(Log().find("-----\r\nVideo Setting\r\n  Direct3D9が見つかりません。\r\n\r\n"), std::string::npos);
  EXPECT_EQ(sys::GetPrivateProfileInt(u"Config", u"videoColor", 777, IniPath()), 777);
}

}  // namespace

namespace {

using namespace cfgtest;

class Report : public Machine {};

TEST_F(Report, BlocksForInvalidSettingsAndTheCut) {
  AddAdapter("Card", 1);
  pads->AttachPad(dinput::FakeBackend::MakePad(1, 0x3, 1, 8));
  Start();
  TSL_MSW_CONFIGSTATE st;
  Create(&st);
  // A keyboard type and a pad type out of range, a present pad, an absent one.
  input.keyType = 7;
  input.padPresent[0] = 1;
  input.padInstance[0] = ToTsl(PadGuid(1));
  input.padType[0] = 9;
  tslMswSystemReport(&st, u"HEAD\r\n");
  const std::u16string r = st.report;
  EXPECT_EQ(r.rfind(u"HEAD\r\nLOG HEADER\r\n-----\r\nPlatform\r\n  OS: Linux ", 0), 0u);
  EXPECT_NE(r.find(u"\r\n  Processor: Vendor("), std::u16string::npos);
  EXPECT_NE(r.find(u"\r\n  Processor Count: "), std::u16string::npos);
  const std::u16string tail =
      u"-----\r\nController Setting\r\n  Keyboard: \r\n    Type: Invalid\r\n  Controller1: \r\n    Type: Invalid\r\n"
      u"  Controller2: \r\n    Invalid.\r\n\r\n";
  EXPECT_EQ(r.substr(r.size() - tail.size()), tail);
  // An invalid video setting with a 3D object present.
  video.flags = 0;
  tslMswSystemReport(&st, nullptr);
  EXPECT_NE(std::u16string(st.report).find(u"-----\r\nVideo Setting\r\n  有効なグラフィックチップが見つかりません。\r\n\r\n-----\r\nController"),
            std::u16string::npos);
  // A long header pushes the last blocks out; the text stops at the buffer's size.
  const std::u16string header(4000, u'h');
  TSL_MSW_CONFIGINFO longInfo = info;
  longInfo.logHeader = header.c_str();
  st.info = &longInfo;
  tslMswSystemReport(&st, nullptr);
  const std::u16string cut = st.report;
  EXPECT_EQ(cut.size(), TSL_MSW_REPORT_CHARS - 1);
  EXPECT_EQ(cut.substr(0, 4000), header);
  EXPECT_EQ(cut.substr(4000, 17), u"-----\r\nPlatform\r\n");
  EXPECT_EQ(cut.find(u"Controller Setting"), std::u16string::npos);
  st.info = &info;
}

}  // namespace
