// The controller settings over scripted controllers: the [Config] keys read, normalised and
// written, the controllers found, the automatic assignment and promotion, and the settings and
// capture dialogs driven as a user would (swaps, the analog question, moving a controller off
// another pad, too few controls).
#include <gtest/gtest.h>

#include "framework/msw_config.h"
#include "framework/msw_config_testutil.h"
#include "framework/msw_input.h"
#include "platform/sys/profile.h"

namespace {

using namespace cfgtest;

const char16_t kMissing[] = u"前回使用したコントローラが見つかりませんでした。";

class Input : public Machine {
 protected:
  // Attaches a controller: axis mask (X, Y, Z, Rx, Ry, Rz), POVs, buttons.
  dinput::Guid Attach(uint8_t seed, uint32_t axes, uint32_t povs, uint32_t buttons) {
    dinput::PadDesc d = dinput::FakeBackend::MakePad(seed, axes, povs, buttons);
    pads->AttachPad(d);
    return d.instance;
  }
  void SetUp() override {
    Machine::SetUp();
    AddAdapter("Card", 1);  // so that the video settings have nothing to say
  }
  std::unique_ptr<TSL_MSW_CONFIGSTATE> Open() {
    auto st = std::make_unique<TSL_MSW_CONFIGSTATE>();
    st->view = &view;
    Create(st.get());
    return st;
  }
  std::string Guid(uint8_t seed) { return sys::Utf16ToUtf8(_tslMswGuidToText(ToTsl(PadGuid(seed)))); }
  int Boxes(const char16_t* text) {
    int n = 0;
    for (const auto& b : g_boxes) n += b.first == text && b.second == u"Controller setting";
    return n;
  }
  ScriptView view;
};

TEST_F(Input, IniKeysReadAndNormalised) {
  Attach(1, 0x3, 1, 8);
  Start();
  struct Case {
    const char* what;
    std::string ini;
    std::function<void(const TSL_MSW_INPUTINFO&)> check;
    int missingBoxes;
  } cases[] = {
      {"a key above 255 is the default key",
       "inputKeyType=0\r\ninputKey5=300\r\ninputKey2=-1\r\ninputKey4=17\r\n",
       [](const TSL_MSW_INPUTINFO& s) {
         EXPECT_EQ(s.keys[5], kDikX);
         EXPECT_EQ(s.keys[2], kDikLeft);
         EXPECT_EQ(s.keys[4], 17u);
       },
       0},
      {"an unknown keyboard type is ignored",
       "inputKeyType=5\r\ninputKey0=17\r\n",
       [](const TSL_MSW_INPUTINFO& s) {
         EXPECT_EQ(s.keyType, 0u);
         EXPECT_EQ(s.keys[0], kDikUp);
       },
       0},
      {"a second type reads its own rows; the rest keep the first type's defaults",
       "inputKeyType=1\r\ninputKey8=57\r\ninputKey7=300\r\n",
       [](const TSL_MSW_INPUTINFO& s) {
         EXPECT_EQ(s.keyType, 1u);
         EXPECT_EQ(s.keys[8], kDikSpace);
         EXPECT_EQ(s.keys[7], kDikV);
         EXPECT_EQ(s.keys[9], 0u);
       },
       0},
      {"a button code above 60 reads as 0 and its flag is not read",
       "inputPad0Instance=" + Guid(1) + "\r\ninputPad0Type=0\r\ninputPad0Button3=61\r\ninputPad0Button3Flag=1\r\n"
       "inputPad0Button2=60\r\ninputPad0Button2Flag=7\r\ninputPad0Button1Flag=1\r\ninputPad0Button9=5\r\n",
       [](const TSL_MSW_INPUTINFO& s) {
         EXPECT_EQ(s.padPresent[0], 1u);
         EXPECT_EQ(s.padCode[0][3], 0u);
         EXPECT_EQ(s.padAnalog[0][3], 0u);
         EXPECT_EQ(s.padCode[0][2], 60u);
         EXPECT_EQ(s.padAnalog[0][2], 7u);  // stored as read
         EXPECT_EQ(s.padAnalog[0][1], 0u);  // no code, no flag
         EXPECT_EQ(s.padCode[0][9], 0u);    // beyond the type's buttons
       },
       0},
      {"a pad type out of range drops the pad",
       "inputPad1Instance=" + Guid(1) + "\r\ninputPad1Type=2\r\ninputPad1Button0=29\r\n",
       [](const TSL_MSW_INPUTINFO& s) {
         EXPECT_EQ(s.padPresent[1], 0u);
         EXPECT_EQ(s.padCode[1][0], 0u);
       },
       1},
      {"a controller not attached drops the pad; one message for all",
       "inputPad0Instance=" + Guid(9) + "\r\ninputPad0Type=0\r\ninputPad1Instance=" + Guid(8) + "\r\ninputPad1Type=0\r\n",
       [](const TSL_MSW_INPUTINFO& s) { EXPECT_EQ(s.padPresent[0] | s.padPresent[1], 0u); },
       1},
      {"a pad beyond the pad count is not read",
       "inputPad2Instance=" + Guid(1) + "\r\ninputPad2Type=0\r\n",
       [](const TSL_MSW_INPUTINFO& s) { EXPECT_EQ(s.padPresent[2], 0u); },
       0},
  };
  for (const Case& c : cases) {
    SetIni("[Config]\r\ndefault=1\r\n" + c.ini);
    g_boxes.clear();
    std::memset(&input, 0xEE, sizeof input);
    { auto st = Open(); }
    SCOPED_TRACE(c.what);
    c.check(input);
    EXPECT_EQ(Boxes(kMissing), c.missingBoxes);
    int controllerBoxes = 0;
    for (const auto& b : g_boxes) controllerBoxes += b.second == u"Controller setting";
    EXPECT_EQ(controllerBoxes, c.missingBoxes);
  }
}

TEST_F(Input, SavingWritesOnlyTheEmptyInstanceOfAnAbsentPad) {
  Attach(1, 0x3, 1, 8);
  Start();
  SetIni("[Config]\r\ndefault=1\r\ninputPad0Instance=" + Guid(1) + "\r\ninputPad0Type=0\r\ninputPad0Button0=2\r\n"
         "inputPad1Instance=" + Guid(7) + "\r\ninputPad1Type=1\r\ninputPad1Button0=5\r\n");
  auto st = Open();
  EXPECT_EQ(Boxes(kMissing), 1);
  _inputSaveSetting(st.get());
  std::string want = "[Config]\r\ndefault=1\r\ninputPad0Instance=" + Guid(1) + "\r\ninputPad0Type=0\r\ninputPad0Button0=2\r\n"
                     "inputPad1Instance=\r\ninputPad1Type=1\r\ninputPad1Button0=5\r\ninputKeyType=0\r\n";
  for (int i = 0; i < 16; ++i) {
    static const uint32_t keys[16] = {kDikUp, kDikDown, kDikLeft, kDikRight, kDikZ, kDikX, kDikC, kDikReturn};
    want += "inputKey" + std::to_string(i) + "=" + std::to_string(keys[i]) + "\r\n";
  }
  want += "inputPad0Button0Flag=0\r\n";
  for (int j = 1; j < 16; ++j)
    want += "inputPad0Button" + std::to_string(j) + "=0\r\ninputPad0Button" + std::to_string(j) + "Flag=0\r\n";
  EXPECT_EQ(Ini(), want);
}

TEST_F(Input, WithoutDirectInput) {
  Start();
  _tslMswUnloadDirectInput();
  SetIni("[Config]\r\ndefault=1\r\ninputKeyType=1\r\n");
  auto st = Open();
  EXPECT_EQ(Boxes(u"使用可能なDirectInput8が見つかりません。\r\n最新のDirectXをインストールしてください。"), 1);
  EXPECT_EQ(input.keyType, 0u);
  EXPECT_EQ(input.keys[0], kDikUp);
  EXPECT_TRUE(st->devices.empty());
  tslMswSystemReport(st.get(), nullptr);
  EXPECT_NE(std::u16string(st->report).find(u"    上: unknown\r\n    下: unknown\r\n"), std::u16string::npos);
  _tslMswConfigSelectTab(st.get(), 2);
  EXPECT_EQ(st->controls[TSL_MSW_CTL_PAD_EDIT].text, u"なし");
}

TEST_F(Input, ControllersFound) {
  Attach(1, 0x3, 2, 8);    // two POVs: their 8 directions, the third and fourth POV's rows absent
  Attach(2, 0x3F, 5, 40);  // a fifth POV adds nothing; buttons stop at 32
  Start();
  auto st = Open();
  ASSERT_EQ(st->devices.size(), 2u);
  const TSL_MSW_CONFIGDEVICE& a = *st->devices[0];
  EXPECT_EQ(a.axisCount, 4u);
  EXPECT_EQ(a.povCount, 8u);
  EXPECT_EQ(a.buttonCount, 8u);
  EXPECT_EQ(a.total, 20u);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(a.povPresent[r], r < 8 ? 1 : 0) << "row " << r;
  EXPECT_EQ(a.low[0], 16383);
  EXPECT_EQ(a.high[0], 65535 - 16383);
  EXPECT_EQ(a.productName, u"Scripted Pad 1");
  const TSL_MSW_CONFIGDEVICE& b = *st->devices[1];
  EXPECT_EQ(b.axisCount, 12u);
  EXPECT_EQ(b.povCount, 16u);
  EXPECT_EQ(b.buttonCount, 32u);
  EXPECT_EQ(b.total, 60u);
}

TEST(AutoAssign, Table) {
  struct Case {
    const char* what;
    const TSL_MSW_INPUTTYPE* type;
    uint32_t axes, povs, buttons;
    std::vector<uint32_t> want;
  } cases[] = {
      {"two axes, a POV, 8 buttons", &kTypes[0], 0x3, 1, 8, {1, 2, 3, 4, 29, 30, 31, 32}},
      {"a POV and 4 buttons", &kTypes[0], 0, 1, 4, {13, 14, 15, 16, 29, 30, 31, 32}},
      {"a POV and 3 buttons", &kTypes[0], 0, 1, 3, {13, 14, 15, 16, 29, 30, 31, 0}},
      {"buttons only, too few", &kTypes[1], 0, 0, 6, {29, 30, 31, 32, 33, 34, 0, 0, 0}},
      {"six axes and 2 buttons", &kTypes[1], 0x3F, 0, 2, {1, 2, 3, 4, 29, 30, 5, 6, 7}},
      {"one axis, a POV, buttons", &kTypes[1], 0x1, 1, 3, {1, 2, 13, 14, 29, 30, 31, 15, 16}},
      {"nothing at all", &kTypes[0], 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TSL_MSW_CONFIGDEVICE d;
    for (int r = 0; r < 6; ++r)
      if ((c.axes >> r) & 1) d.axisPresent[2 * r] = d.axisPresent[2 * r + 1] = 1;
    for (uint32_t r = 0; r < 4 * c.povs && r < 16; ++r) d.povPresent[r] = 1;
    for (uint32_t b = 0; b < c.buttons; ++b) d.buttonPresent[b] = 1;
    TSL_MSW_INPUTINFO s{};
    _inputAutoAssign(&s, 2, *c.type, d);
    _inputPromoteRequired(&s, 2, *c.type, 16);
    EXPECT_EQ(std::vector<uint32_t>(s.padCode[2], s.padCode[2] + c.want.size()), c.want) << c.what;
  }
}

TEST(PromoteRequired, MovesTheHighestOptionalsToTheHighestRequired) {
  struct Case {
    const char* what;
    std::vector<uint32_t> before;
    uint32_t excluded;
    std::vector<uint32_t> after;
  } cases[] = {
      {"one hole", {1, 2, 3, 4, 29, 30, 0, 31, 32}, 16, {1, 2, 3, 4, 29, 30, 32, 31, 0}},
      {"two holes", {1, 2, 3, 4, 0, 30, 0, 31, 32}, 16, {1, 2, 3, 4, 31, 30, 32, 0, 0}},
      {"the excluded row keeps its code", {1, 2, 3, 4, 29, 30, 0, 31, 32}, 8, {1, 2, 3, 4, 29, 30, 31, 0, 32}},
      {"no optional code to give", {0, 2, 3, 4, 29, 30, 31, 0, 0}, 16, {0, 2, 3, 4, 29, 30, 31, 0, 0}},
  };
  for (const Case& c : cases) {
    TSL_MSW_INPUTINFO s{};
    std::copy(c.before.begin(), c.before.end(), s.padCode[1]);
    s.padAnalog[1][8] = 1;
    _inputPromoteRequired(&s, 1, kTypes[1], c.excluded);
    EXPECT_EQ(std::vector<uint32_t>(s.padCode[1], s.padCode[1] + 9), c.after) << c.what;
    EXPECT_EQ(s.padAnalog[1][8], 1u) << c.what << ": analog flags stay";
  }
}

TEST_F(Input, KeyboardCaptureSwapsDuplicates) {
  Start();
  auto st = Open();
  view.settings = [&](TSL_MSW_INPUTSETTINGS* s) {
    EXPECT_EQ(s->caption, u"キーボードの設定");
    EXPECT_TRUE(s->hasTypeList);
    EXPECT_EQ(s->controls[TSL_MSW_SET_ROW_BUTTON + 4].text, u"A*");
    EXPECT_EQ(s->controls[TSL_MSW_SET_ROW_BUTTON + 7].text, u"スタート");
    EXPECT_FALSE(s->controls[TSL_MSW_SET_ROW_BUTTON + 8].visible);
    EXPECT_EQ(s->controls[TSL_MSW_SET_ROW_EDIT + 4].text, u"Z");
    _inputSettingsCommand(s, TSL_MSW_CMD_CLICKED, TSL_MSW_SET_ROW_BUTTON + 4);
    EXPECT_EQ(s->copy.keys[4], kDikX);
    EXPECT_EQ(s->copy.keys[5], kDikZ);  // B had X: the two swap
    EXPECT_EQ(s->controls[TSL_MSW_SET_ROW_EDIT + 5].text, u"Z");
    EXPECT_EQ(input.keys[4], kDikZ) << "nothing reaches the setting before OK";
    _inputSettingsCommand(s, TSL_MSW_CMD_CLICKED, TSL_MSW_SET_OK);
    EXPECT_TRUE(s->closed);
  };
  view.capture = [&](TSL_MSW_INPUTCAPTURE* c) {
    EXPECT_EQ(c->caption, u"ボタンの設定");
    EXPECT_EQ(c->controls[TSL_MSW_CAP_MESSAGE].text, u"「A」として使用するキーボードのキーを押してください。\r\n");
    EXPECT_FALSE(c->controls[TSL_MSW_CAP_OPTIONAL].visible);
    pads->SetFocus(&view.captureWindow);
    pads->SetKey(kDikX, true);
    _inputCaptureTick(c);
    EXPECT_EQ(c->key, kDikX);
    EXPECT_EQ(c->controls[TSL_MSW_CAP_EDIT].text, u"X");
    _inputCaptureTick(c);  // still held: nothing new
    pads->SetKey(kDikX, false);
    _inputCaptureCommand(c, TSL_MSW_CAP_OK);
  };
  _tslMswConfigCommand(st.get(), TSL_MSW_CMD_CLICKED, TSL_MSW_CTL_KEY_BUTTON);
  EXPECT_EQ(input.keys[4], kDikX);
  EXPECT_EQ(input.keys[5], kDikZ);
}

TEST_F(Input, PadRowCaptureAxesPovsButtonsAndTheAnalogQuestion) {
  const dinput::Guid g = Attach(1, 0x3, 1, 8);
  Start();
  SetIni("[Config]\r\ndefault=1\r\ninputPad0Instance=" + Guid(1) +
         "\r\ninputPad0Type=0\r\ninputPad0Button0=1\r\ninputPad0Button4=29\r\ninputPad0Button5=30\r\n"
         "inputPad0Button6=31\r\ninputPad0Button7=32\r\n");
  auto st = Open();
  ASSERT_EQ(input.padPresent[0], 1u);
  dinput::JoyState* js = pads->PadState(g);
  struct Step {
    const char* what;
    uint32_t row;
    std::function<void()> move;
    bool answer;
    uint32_t code, analog;
    size_t questions;
  } steps[] = {
      {"Y pushed past its low threshold, analog yes", 0, [&] { js->y = 16383; }, true, 3, 1, 1},
      {"a button for an analog-capable row asks nothing", 1, [&] { js->buttons[5] = 0x80; }, true, 34, 0, 0},
      {"a diagonal POV: the later row wins", 2, [&] { js->pov[0] = 4500; }, true, 16, 0, 0},
      {"X past its high threshold, analog no", 3, [&] { js->x = 60000; }, false, 2, 0, 1},
      {"a button held from before is not a press", 4, [&] { js->buttons[0] = 0x80; }, true, 29, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Every control back to rest before the capture opens.
    js->x = js->y = 32767;
    js->pov[0] = dinput::kPovCentred;
    std::memset(js->buttons, 0, sizeof js->buttons);
    if (step.row == 4) js->buttons[0] = 0x80;
    view.questions.clear();
    view.answer = step.answer;
    view.settings = [&](TSL_MSW_INPUTSETTINGS* s) {
      view.capture = [&](TSL_MSW_INPUTCAPTURE* c) {
        step.move();
        _inputCaptureTick(c);
        _inputCaptureCommand(c, TSL_MSW_CAP_OK);
      };
      _inputSettingsCommand(s, TSL_MSW_CMD_CLICKED, TSL_MSW_SET_ROW_BUTTON + step.row);
      _inputSettingsCommand(s, TSL_MSW_CMD_CLICKED, TSL_MSW_SET_OK);
    };
    _tslMswConfigCommand(st.get(), TSL_MSW_CMD_CLICKED, TSL_MSW_CTL_PAD_BUTTON + 0);
    EXPECT_EQ(input.padCode[0][step.row], step.code);
    EXPECT_EQ(input.padAnalog[0][step.row], step.analog);
    EXPECT_EQ(view.questions.size(), step.questions);
    if (!view.questions.empty()) {
      EXPECT_EQ(view.questions[0].first, u"ボタンの種類選択");
    }
  }
  // Rows 1 took code 34 and 3 took code 2 while nobody else had them; row 0 kept its 3.
  EXPECT_EQ(input.padCode[0][0], 3u);
  EXPECT_EQ(input.padCode[0][5], 30u);
}

TEST_F(Input, PadRowSwapOptionalButtonAndPromotion) {
  Attach(1, 0x3, 1, 8);
  Start();
  SetIni("[Config]\r\ndefault=1\r\ninputPad0Instance=" + Guid(1) +
         "\r\ninputPad0Type=1\r\ninputPad0Button0=1\r\ninputPad0Button1=2\r\ninputPad0Button2=3\r\n"
         "inputPad0Button3=4\r\ninputPad0Button4=29\r\ninputPad0Button5=30\r\ninputPad0Button6=31\r\n"
         "inputPad0Button7=32\r\ninputPad0Button8=33\r\n");
  auto st = Open();
  const dinput::Guid g = PadGuid(1);
  dinput::JoyState* js = pads->PadState(g);
  TSL_MSW_INPUTSETTINGS s;
  _inputSettingsOpen(&s, st.get(), 0);
  EXPECT_EQ(s.controls[TSL_MSW_SET_CONTROLLER_EDIT].text, u"Scripted Pad 1");
  EXPECT_EQ(s.controls[TSL_MSW_SET_ROW_EDIT + 8].text, u"ボタン5");
  // Row 4 takes button 3 (code 32, row 7's): row 7 gets row 4's old 29.
  {
    TSL_MSW_INPUTCAPTURE c;
    c.window = &view.captureWindow;
    _inputCaptureOpen(&c, &s, 4);
    js->buttons[3] = 0x80;
    _inputCaptureTick(&c);
    js->buttons[3] = 0;
    _inputCaptureCommand(&c, TSL_MSW_CAP_OK);
    _inputCaptureClose(&c);
  }
  EXPECT_EQ(s.copy.padCode[0][4], 32u);
  EXPECT_EQ(s.copy.padCode[0][7], 29u);
  // The optional row 8 offers "do not use".
  {
    TSL_MSW_INPUTCAPTURE c;
    c.window = &view.captureWindow;
    _inputCaptureOpen(&c, &s, 8);
    EXPECT_TRUE(c.controls[TSL_MSW_CAP_OPTIONAL].visible);
    EXPECT_EQ(c.controls[TSL_MSW_CAP_OPTIONAL].text, u"このボタンを使わない");
    EXPECT_EQ(c.controls[TSL_MSW_CAP_MESSAGE].text,
              u"「挑発」として使用するコントローラのボタンを押してください。\r\n「挑発」を使用しない場合、"
              u"「このボタンを使わない」を押してください。\r\n");
    _inputCaptureCommand(&c, TSL_MSW_CAP_OPTIONAL);
    EXPECT_EQ(c.controls[TSL_MSW_CAP_EDIT].text, u"なし");
    _inputCaptureCommand(&c, TSL_MSW_CAP_OK);
    _inputCaptureClose(&c);
  }
  EXPECT_EQ(s.copy.padCode[0][8], 0u);
  // Clearing a required row hands it the highest optional code left (row 7's 29).
  {
    TSL_MSW_INPUTCAPTURE c;
    c.window = &view.captureWindow;
    _inputCaptureOpen(&c, &s, 6);
    EXPECT_FALSE(c.controls[TSL_MSW_CAP_OPTIONAL].visible);
    c.code = 0;
    _inputCaptureCommand(&c, TSL_MSW_CAP_OK);
    _inputCaptureClose(&c);
  }
  EXPECT_EQ(s.copy.padCode[0][6], 29u);
  EXPECT_EQ(s.copy.padCode[0][7], 0u);
  // Cancel discards the copy.
  _inputSettingsCommand(&s, TSL_MSW_CMD_CLICKED, TSL_MSW_SET_CANCEL);
  EXPECT_TRUE(s.closed);
  EXPECT_EQ(input.padCode[0][4], 29u);
}

TEST_F(Input, ControllerCaptureMovesItOffAnotherPad) {
  const dinput::Guid a = Attach(1, 0x3, 1, 8);
  Attach(2, 0x3, 0, 4);
  Start();
  SetIni("[Config]\r\ndefault=1\r\ninputPad0Instance=" + Guid(1) + "\r\ninputPad0Type=0\r\ninputPad0Button0=1\r\n");
  auto st = Open();
  ASSERT_EQ(input.padPresent[0], 1u);
  TSL_MSW_INPUTSETTINGS s;
  _inputSettingsOpen(&s, st.get(), 1);
  EXPECT_EQ(s.caption, u"コントローラ2の設定");
  EXPECT_EQ(s.controls[TSL_MSW_SET_CONTROLLER_EDIT].text, u"なし");
  EXPECT_FALSE(s.controls[TSL_MSW_SET_ROW_BUTTON + 0].enabled);
  TSL_MSW_INPUTCAPTURE c;
  c.window = &view.captureWindow;
  _inputCaptureOpen(&c, &s, TSL_MSW_CAPTURE_CONTROLLER);
  EXPECT_EQ(c.caption, u"コントローラの設定");
  EXPECT_EQ(c.controls[TSL_MSW_CAP_EDIT].text, u"なし");
  pads->PadState(a)->pov[0] = 27000;  // leaving the centre in any direction is a press
  _inputCaptureTick(&c);
  EXPECT_EQ(c.controls[TSL_MSW_CAP_EDIT].text, u"Scripted Pad 1");
  _inputCaptureCommand(&c, TSL_MSW_CAP_OK);
  _inputCaptureClose(&c);
  EXPECT_EQ(s.copy.padPresent[0], 0u);
  EXPECT_EQ(s.copy.padPresent[1], 1u);
  EXPECT_EQ(std::vector<uint32_t>(s.copy.padCode[1], s.copy.padCode[1] + 8),
            (std::vector<uint32_t>{1, 2, 3, 4, 29, 30, 31, 32}));
  _inputSettingsRefresh(&s);
  EXPECT_EQ(s.controls[TSL_MSW_SET_ROW_EDIT + 0].text, u"方向1");
  EXPECT_TRUE(s.controls[TSL_MSW_SET_ROW_BUTTON + 7].enabled);  // 7 required, 20 controls
  _inputSettingsCommand(&s, TSL_MSW_CMD_CLICKED, TSL_MSW_SET_OK);
  EXPECT_EQ(input.padPresent[0], 0u);
  EXPECT_EQ(input.padPresent[1], 1u);
  _tslMswConfigSelectTab(st.get(), 2);
  EXPECT_EQ(st->controls[TSL_MSW_CTL_PAD_EDIT + 0].text, u"なし");
  EXPECT_EQ(st->controls[TSL_MSW_CTL_PAD_EDIT + 1].text, u"Scripted Pad 1");
}

TEST_F(Input, TooFewControlsAndAChangeOfType) {
  static const TSL_MSW_INPUTBUTTON twelve[12] = {
      {u"1", kDir, 2}, {u"2", kDir, 3}, {u"3", kDir, 4}, {u"4", kDir, 5}, {u"5", 0, 6},  {u"6", 0, 7},
      {u"7", 0, 8},    {u"8", 0, 9},    {u"9", 0, 10},   {u"10", 0, 11},  {u"11", 0, 12}, {u"12", 0, 13}};
  static const TSL_MSW_INPUTTYPE types[2] = {{u"十二", twelve, 12}, {u"標準", kStandard, 8}};
  info.inputTypes = types;
  const dinput::Guid enough = Attach(1, 0, 1, 8);  // 8 buttons and a POV: 12 controls
  const dinput::Guid few = Attach(2, 0, 0, 8);
  Start();
  auto st = Open();
  TSL_MSW_INPUTSETTINGS s;
  _inputSettingsOpen(&s, st.get(), 0);
  EXPECT_EQ(s.required, 12u);
  struct Case {
    dinput::Guid pad;
    bool ok;
    const char16_t* label;
  } cases[] = {{few, false, u"現在設定されているコントローラ(ボタンが足りません)"},
               {enough, true, u"現在設定されているコントローラ"}};
  for (const Case& k : cases) {
    TSL_MSW_INPUTCAPTURE c;
    c.window = &view.captureWindow;
    _inputCaptureOpen(&c, &s, TSL_MSW_CAPTURE_CONTROLLER);
    pads->PadState(k.pad)->buttons[7] = 0x80;
    _inputCaptureTick(&c);
    pads->PadState(k.pad)->buttons[7] = 0;
    EXPECT_EQ(c.controls[TSL_MSW_CAP_OK].enabled, k.ok);
    EXPECT_EQ(c.controls[TSL_MSW_CAP_LABEL].text, k.label);
    _inputCaptureCommand(&c, TSL_MSW_CAP_OK);  // a disabled OK does nothing
    EXPECT_EQ(c.closed, k.ok);
    _inputCaptureClose(&c);
    EXPECT_EQ(s.copy.padPresent[0], k.ok ? 1u : 0u);
  }
  EXPECT_EQ(std::vector<uint32_t>(s.copy.padCode[0], s.copy.padCode[0] + 12),
            (std::vector<uint32_t>{13, 14, 15, 16, 29, 30, 31, 32, 33, 34, 35, 36}));
  // With every control in use by required buttons, the rows of optional ones would be disabled;
  // here all are required and enabled.
  _inputSettingsRefresh(&s);
  EXPECT_TRUE(s.controls[TSL_MSW_SET_ROW_BUTTON + 11].enabled);
  // A new type drops the controller and its assignments; OK stores an absent pad.
  s.controls[TSL_MSW_SET_TYPE_LIST].selected = 1;
  _inputSettingsCommand(&s, TSL_MSW_CMD_SELCHANGE, TSL_MSW_SET_TYPE_LIST);
  EXPECT_EQ(s.type, 1u);
  EXPECT_EQ(s.copy.padPresent[0], 0u);
  EXPECT_EQ(s.copy.padCode[0][0], 0u);
  EXPECT_EQ(s.controls[TSL_MSW_SET_ROW_EDIT + 0].text, u"なし");
  EXPECT_FALSE(s.controls[TSL_MSW_SET_ROW_BUTTON + 8].visible);
  _inputSettingsCommand(&s, TSL_MSW_CMD_CLICKED, TSL_MSW_SET_OK);
  EXPECT_EQ(input.padPresent[0], 0u);
  EXPECT_EQ(input.padType[0], 1u);
}

TEST_F(Input, ASingleTypeHasNoTypeList) {
  info.inputTypeCount = 1;
  Start();
  auto st = Open();
  TSL_MSW_INPUTSETTINGS s;
  _inputSettingsOpen(&s, st.get(), TSL_MSW_KEYBOARD);
  EXPECT_FALSE(s.hasTypeList);
  EXPECT_FALSE(s.controls[TSL_MSW_SET_TYPE_LIST].visible);
  EXPECT_EQ(s.controls[TSL_MSW_SET_CONTROLLER_LABEL].text, u"キーボードはコントローラ1として機能します。");
  _inputSettingsSelectType(&s, 5, false);
  EXPECT_EQ(s.type, 0u);
}

}  // namespace
