// Test helpers of the configuration dialog: the game's configuration (its modes, minimum texture
// size, input types and pads), a started machine layer over scripted adapters and controllers in
// a scratch folder, and a recorder of warnings, log lines and message boxes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/msw_config.h"
#include "framework/tsl_core.h"
#include "framework/tsl_msw_log.h"
#include "framework/tsl_path.h"
#include "framework/tsl_startup.h"
#include "framework/tsl_testutil.h"
#include "platform/d3d9/d3d9_fake.h"
#include "platform/dinput/dinput_fake.h"
#include "platform/sys/codepage.h"
#include "platform/sys/posix_file.h"
#include "platform/sys/folders.h"

namespace cfgtest {

inline std::vector<std::pair<std::u16string, std::u16string>> g_boxes;
inline void RecordBox(void*, const char16_t* text, const char16_t* caption) { g_boxes.emplace_back(text, caption); }

// Offsets of the keyboard.
constexpr uint32_t kDikReturn = 0x1C, kDikZ = 0x2C, kDikX = 0x2D, kDikC = 0x2E, kDikV = 0x2F, kDikUp = 0xC8,
                   kDikLeft = 0xCB, kDikRight = 0xCD, kDikDown = 0xD0, kDikSpace = 0x39;

constexpr uint32_t kDir = TSL_MSW_INPUTBUTTON_DIRECTION | TSL_MSW_INPUTBUTTON_ANALOG;
constexpr uint32_t kOpt = TSL_MSW_INPUTBUTTON_OPTIONAL;

inline const TSL_MSW_INPUTBUTTON kStandard[] = {
    {u"上", kDir, kDikUp}, {u"下", kDir, kDikDown}, {u"左", kDir, kDikLeft}, {u"右", kDir, kDikRight},
    {u"A", 0, kDikZ},      {u"B", 0, kDikX},        {u"C", 0, kDikC},        {u"スタート", kOpt, kDikReturn},
};
inline const TSL_MSW_INPUTBUTTON kArcade[] = {
    {u"上", kDir, kDikUp}, {u"下", kDir, kDikDown}, {u"左", kDir, kDikLeft}, {u"右", kDir, kDikRight},
    {u"弱", 0, kDikZ},     {u"中", 0, kDikX},       {u"強", 0, kDikC},       {u"特殊", kOpt, kDikV},
    {u"挑発", kOpt, kDikSpace},
};
inline const TSL_MSW_INPUTTYPE kTypes[] = {{u"標準", kStandard, 8}, {u"アーケード", kArcade, 9}};

inline const TSL_MSW_VIDEOMODE kModes[14] = {
    {0, 1280, 960, 0}, {0, 1280, 1024, 0}, {0, 1024, 768, 0}, {0, 800, 600, 1}, {0, 640, 480, 1},
    {1, 1280, 960, 0}, {1, 1280, 1024, 0}, {1, 1024, 768, 0}, {1, 800, 600, 1}, {1, 640, 480, 1},
    {2, 1280, 960, 0}, {2, 1024, 768, 0}, {2, 800, 600, 1},  {2, 640, 480, 1},
};

inline dinput::Guid PadGuid(uint8_t seed) { return dinput::FakeBackend::MakePad(seed, 0, 0, 0).instance; }
inline TSL_GUID ToTsl(const dinput::Guid& g) {
  TSL_GUID out;
  std::memcpy(out.bytes, g.bytes, 16);
  return out;
}

// A view that runs scripts in place of a user: each Run calls its script, each capture dialog is
// opened, scripted and closed as the real one is.
struct ScriptView : TSL_MSW_CONFIGVIEW {
  bool Create(TSL_MSW_CONFIGSTATE* st) override {
    ++creates;
    st->window = &mainWindow;
    return createOk;
  }
  void Run(TSL_MSW_CONFIGSTATE* st) override {
    ++runs;
    if (run) run(st);
  }
  void Destroy(TSL_MSW_CONFIGSTATE*) override { ++destroys; }
  void RunSettings(TSL_MSW_INPUTSETTINGS* s) override {
    s->window = &settingsWindow;
    if (settings) settings(s);
  }
  void RunCapture(TSL_MSW_INPUTCAPTURE* c) override {
    c->window = &captureWindow;
    _inputCaptureOpen(c, c->settings, c->row);
    if (capture) capture(c);
    _inputCaptureClose(c);
  }
  bool AskYesNo(void*, const char16_t* text, const char16_t* caption) override {
    questions.emplace_back(caption, text);
    return answer;
  }
  int mainWindow = 0, settingsWindow = 0, captureWindow = 0;
  bool createOk = true, answer = false;
  int creates = 0, runs = 0, destroys = 0;
  std::function<void(TSL_MSW_CONFIGSTATE*)> run;
  std::function<void(TSL_MSW_INPUTSETTINGS*)> settings;
  std::function<void(TSL_MSW_INPUTCAPTURE*)> capture;
  std::vector<std::pair<std::u16string, std::u16string>> questions;
};

// A started machine layer over scripted adapters and controllers.
class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tsltest::MakeScratch();
    tsltest::PointFolders(root);
    _tslPathSetExeName(u"game");
    g_boxes.clear();
    tslMswSetMessageBox(RecordBox);
    adapters = std::make_shared<d3d9::FakeBackend>();
    pads = std::make_shared<dinput::FakeBackend>();
    d3d9::SetDefaultBackend(adapters);
    dinput::SetDefaultBackend(pads);
    std::memset(&video, 0, sizeof video);
    std::memset(&input, 0, sizeof input);
    info = TSL_MSW_CONFIGINFO{105, u"テスト", u"LOG HEADER\r\n", &video, kModes, 14, 1024, &input, kTypes, 2, 2};
    ASSERT_TRUE(sys::MakeDirs(root + "/local/Game"));
  }
  void TearDown() override {
    Stop();
    tslMswSetMessageBox(nullptr);
    tslMswConfigSetView(nullptr);
    d3d9::SetDefaultBackend(nullptr);
    dinput::SetDefaultBackend(nullptr);
    _tslPathSetExeName(nullptr);
    tsltest::RemoveTree(root);
  }
  // Starts the machine layer with the configuration's start-up steps; the adapters and pads that
  // are set up by then are what it finds.
  void Start() {
    tslStartup();
    tslPathSetAppDir(u"Game");
    TSL_MSW_HOOKS hooks{};
    tslMswConfigFillHooks(&hooks);
    tslMswSetHooks(&hooks);
    tslMswInit();
    tslMswLogLevel = 3;
  }
  void Stop() {
    tslMswTerm();
    tslShutdown();
    tslMswSetHooks(nullptr);
  }
  std::string IniPath() { return root + "/local/Game/game.ini"; }
  std::string Ini() { return tsltest::ReadBytes(IniPath()); }
  void SetIni(const std::string& text) { tsltest::WriteBytes(IniPath(), text); }
  std::string Log() {
    _tslMswLogFlush();
    return tsltest::ReadBytes(root + "/local/Game/game.log");
  }
  // The state of a dialog set up as the run does, for page and sub-dialog tests.
  void Create(TSL_MSW_CONFIGSTATE* st) {
    st->window = st;
    _tslMswConfigCreate(st, &info, false);
  }
  uint32_t AddAdapter(const std::string& name, uint8_t seed) {
    return adapters->Add(d3d9::FakeBackend::MakeAdapter(name, seed));
  }
  std::string root;
  std::shared_ptr<d3d9::FakeBackend> adapters;
  std::shared_ptr<dinput::FakeBackend> pads;
  TSL_MSW_VIDEOINFO video;
  TSL_MSW_INPUTINFO input;
  TSL_MSW_CONFIGINFO info;
};

}  // namespace cfgtest
