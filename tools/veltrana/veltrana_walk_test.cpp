// The real executable, headless, walked through the bundled title and menu by a scripted keyboard
// and pad: every entry of the menu opened, changed and closed, back to the title, the menu again
// and 終了. The frames of each screen are compared with the goldens of app/menu/testdata/, the log
// and the parameter file are read back, a second run shows the saved choices, and a run ended by a
// signal still saves its parameters.
//
// Each run gets its own copy of the data folder and its own per-user folders; the ini is the one a
// first run writes, changed to a 640x480 window and a pad assigned as the configuration dialog
// would. Anything still running past its deadline is killed and the test fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/testing/golden.h"
#include "tools/veltrana/testing/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kWork = VEL_TEST_WORK;
const fs::path kGoldens = VEL_GOLDEN_DIR;

// Keys of the default keyboard layout (DIK codes).
constexpr int kUp = 0xC8, kDown = 0xD0, kLeft = 0xCB, kRight = 0xCD, kZ = 0x2C, kX = 0x2D, kEnter = 0x1C;
// The scripted pad's buttons as the ini below assigns them: button 0 is A, button 1 is B; the X
// axis is left and right, the Y axis up and down.
constexpr int kPadA = 0, kPadB = 1;

using veltest::ReadText;

void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// An uncompressed 24- or 32-bit bitmap as RGB rows top-down; false with the reason in why.
bool ReadBmp(const fs::path& p, imgtest::RgbImage& out, std::string& why) {
  const std::string b = ReadText(p);
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return why = "not a bitmap", false;
  const uint32_t offset = Le32(b, 10), width = Le32(b, 18);
  const int32_t height = int32_t(Le32(b, 22));
  const uint32_t bits = uint32_t(uint8_t(b[28])) | uint32_t(uint8_t(b[29])) << 8, compression = Le32(b, 30);
  if ((bits != 24 && bits != 32) || compression != 0 || width == 0 || width > 8192 || height == 0 ||
      height > 8192 || height < -8192)
    return why = "unexpected header", false;
  const uint32_t rows = uint32_t(height < 0 ? -height : height);
  const uint64_t stride = (uint64_t(width) * (bits / 8) + 3) & ~uint64_t(3);
  if (uint64_t(offset) + stride * rows > b.size()) return why = "truncated", false;
  out.width = width;
  out.height = rows;
  out.rgb.assign(size_t(width) * rows * 3, 0);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint32_t from = height < 0 ? y : rows - 1 - y;  // positive heights are stored bottom-up
    const char* row = b.data() + offset + stride * from;
    for (uint32_t x = 0; x < width; ++x) {
      const char* px = row + size_t(x) * (bits / 8);
      uint8_t* to = &out.rgb[(size_t(y) * width + x) * 3];
      to[0] = uint8_t(px[2]);
      to[1] = uint8_t(px[1]);
      to[2] = uint8_t(px[0]);
    }
  }
  return true;
}

// The lines of an input script, written engine by engine: the frames of each engine count from 1
// (the keyboard is read once a frame), and an engine ends in the frame of the press that leaves it.
class InputScript {
 public:
  explicit InputScript(bool pad) {
    if (pad) text_ = "pad\n";
  }
  // A key down at frame f of the current engine, up four frames later.
  InputScript& key(int f, int dik) {
    line(f, "key " + std::to_string(dik) + " 1");
    line(f + 4, "key " + std::to_string(dik) + " 0");
    return *this;
  }
  InputScript& button(int f, int n) {
    line(f, "button 0 " + std::to_string(n) + " 1");
    line(f + 4, "button 0 " + std::to_string(n) + " 0");
    return *this;
  }
  // The pad's axis ("x" or "y") pushed to value (0 or 65535), back to the centre four frames later.
  InputScript& axis(int f, const char* name, int value) {
    line(f, std::string("axis 0 ") + name + " " + std::to_string(value));
    line(f + 4, std::string("axis 0 ") + name + " 32767");
    return *this;
  }
  // The current engine ends at its frame f; the next one's frame 1 is the read after it.
  InputScript& next(int f) {
    base_ += f;
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  void line(int f, const std::string& event) { text_ += std::to_string(base_ + f) + " " + event + "\n"; }
  std::string text_;
  int base_ = 0;
};

// One run of the executable in a folder of its own: bin/ (a link to the executable), data/ (a
// copy of the data folder), the per-user folders under home/, captures under cap/.
struct Game : veltest::ChildProcess {
  fs::path root;

  fs::path userFolder() const { return root / "home" / "data" / "Veltrana"; }
  fs::path log() const { return userFolder() / "veltrana.log"; }
  fs::path prm() const { return userFolder() / "veltrana.prm"; }
  fs::path ini() const { return userFolder() / "veltrana.ini"; }
  fs::path cap() const { return root / "cap"; }
  std::string err() const { return ReadText(root / "err"); }

  void start(const std::vector<std::string>& settings) {
    std::vector<std::string> env = {
        "HOME=" + (root / "home").string(),
        "XDG_DATA_HOME=" + (root / "home" / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "home" / "config").string(),
        "SDL_VIDEODRIVER=dummy",
        "SDL_AUDIODRIVER=dummy",
        "LIBGL_ALWAYS_SOFTWARE=1",
        "GALLIUM_DRIVER=llvmpipe",
        "VEL_LISTEN_LOOPBACK=1",
    };
    env.insert(env.end(), settings.begin(), settings.end());
    fs::remove_all(cap());
    fs::create_directories(cap());
    ASSERT_TRUE(spawn((root / "bin" / "veltrana").string(), {}, env, (root / "run").string(), (root / "out").string(),
                      (root / "err").string()));
  }

  // A complete run: the settings, the input script, a capture every 40 frames.
  void play(const InputScript& script, int frames) {
    WriteText(root / "input.script", script.text());
    start({"VEL_INPUT_SCRIPT=" + (root / "input.script").string(), "VEL_CAPTURE=" + cap().string() + ",39",
           "VEL_CLOSE_AFTER_FRAMES=" + std::to_string(frames)});
    ASSERT_TRUE(wait(std::chrono::seconds(90))) << "still running after 90 s";
  }

  // The capture file names in order, without the ".bmp".
  std::string captures() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cap())) names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      const int ea = std::atoi(a.c_str()), eb = std::atoi(b.c_str());
      if (ea != eb) return ea < eb;
      return std::atoi(a.c_str() + a.rfind('_') + 1) < std::atoi(b.c_str() + b.rfind('_') + 1);
    });
    std::string s;
    for (const std::string& n : names) s += n + " ";
    return s;
  }
};

// The set-up shared by every run: a first run writes the ini with the default choices, which is
// then changed to a 640x480 window and the scripted pad with its buttons and axes assigned.
class VeltranaWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path t = kWork / "template";
    fs::remove_all(kWork);
    fs::create_directories(t / "bin");
    fs::create_directories(t / "run");
    fs::create_directories(t / "home" / "data" / "Veltrana");
    fs::create_directories(t / "home" / "config");
    std::error_code ec;
    fs::create_hard_link(VEL_EXE, t / "bin" / "veltrana", ec);
    if (ec) fs::copy_file(VEL_EXE, t / "bin" / "veltrana", fs::copy_options::overwrite_existing);
    fs::copy(VEL_DATA_DIR, t / "data", fs::copy_options::recursive);
    Game first;
    first.root = t;
    first.start({"VEL_CLOSE_AFTER_FRAMES=1"});
    ASSERT_TRUE(first.wait(std::chrono::seconds(60)));
    std::istringstream in(ReadText(first.ini()));
    std::string ini, line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string key = line.substr(0, line.find('='));
      if (key == "videoColor") line = "videoColor=2";
      if (key == "videoWidth") line = "videoWidth=640";
      if (key == "videoHeight") line = "videoHeight=480";
      if (key == "inputPad0Instance") {
        // Up and down on the Y axis, left and right on X, A on button 0, B on button 1.
        line = "inputPad0Instance=fa_0_0_1000000\r\ninputPad0Type=0\r\ninputPad0Button0=3\r\ninputPad0Button1=4\r\n"
               "inputPad0Button2=1\r\ninputPad0Button3=2\r\ninputPad0Button4=29\r\ninputPad0Button5=30";
      }
      ini += line + "\r\n";
    }
    ASSERT_NE(ini.find("videoColor=2\r\n"), std::string::npos) << "no ini written: " << ini;
    WriteText(first.ini(), ini);
    // Every run starts as on a first start: no parameter file, no log.
    fs::remove(first.prm());
    fs::remove(first.log());
  }

  // A fresh copy of the template for one test.
  static Game Prepare(const std::string& name) {
    Game g;
    g.root = kWork / name;
    fs::remove_all(g.root);
    fs::copy(kWork / "template", g.root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return g;
  }

  static void ExpectFrame(const Game& g, const std::string& capture, const std::string& golden) {
    SCOPED_TRACE(capture + " against " + golden);
    imgtest::RgbImage picture;
    std::string why;
    ASSERT_TRUE(ReadBmp(g.cap() / (capture + ".bmp"), picture, why)) << capture << ": " << why;
    EXPECT_EQ(picture.width, 640u);
    EXPECT_EQ(picture.height, 480u);
    EXPECT_TRUE(imgtest::MatchesGolden((kGoldens / (golden + ".png")).string(), picture, "walk_" + capture));
  }

  // The parameter file as its integers and string count: "n: v0 v1 ... / m".
  static std::string PrmText(const fs::path& p) {
    const std::string b = ReadText(p);
    auto be = [&](size_t at) {
      return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
             uint32_t(uint8_t(b[at + 3]));
    };
    if (b.size() < 4) return "short file of " + std::to_string(b.size()) + " bytes";
    const uint32_t n = be(0);
    if (b.size() != 8 + 4 * size_t(n)) return "unexpected size " + std::to_string(b.size()) + " for " + std::to_string(n);
    std::string s = std::to_string(n) + ":";
    for (uint32_t i = 0; i < n; ++i) s += " " + std::to_string(int32_t(be(4 + 4 * i)));
    return s + " / " + std::to_string(be(4 + 4 * n));
  }

  // The lines of want, each found in the log after the one before.
  static void ExpectLogInOrder(const Game& g, const std::vector<std::string>& want) {
    const std::string log = ReadText(g.log());
    size_t at = 0;
    for (const std::string& w : want) {
      const size_t found = log.find(w, at);
      ASSERT_NE(found, std::string::npos) << "the log lacks, after the lines before it: " << w << "\n" << log;
      at = found + w.size();
    }
  }
};

// Title, then the menu: キー設定 opened and changed to the swapped layout, BGM音量 down twice, SE
//音量 down three times, each closed again; タイトルへ; the title; the menu; 終了. The keyboard and
// the pad take turns, and once the layout is swapped A confirms with the buttons of B.
TEST_F(VeltranaWalk, KeysAndPadThroughEveryScreenThenASecondRunShowsTheChoices) {
  Game g = Prepare("walk");
  InputScript s(true);
  // The title (frame 80 captured): A on the keyboard.
  s.key(100, kZ).next(100);
  // The menu (frame 40 captured): キー設定 opened with A, the pad's right to the swapped layout
  // (frame 80), closed with the pad's A, which now is B.
  s.key(50, kZ).axis(60, "x", 65535).button(90, kPadA);
  // Down on the pad to BGM音量, opened with the keyboard's B (now A), left twice: 60 (frame 160);
  // closed with the keyboard's A (now B).
  s.axis(100, "y", 65535).key(110, kX).key(130, kLeft).key(140, kLeft).key(170, kZ);
  // Down to SE音量, opened with the pad's B (now A), the pad's left three times: 50 (frame 240);
  // closed; down to タイトルへ (frame 280) and confirmed with the pad's B.
  s.key(180, kDown).button(190, kPadB).axis(210, "x", 0).axis(220, "x", 0).axis(230, "x", 0);
  s.key(250, kX).key(260, kDown).button(290, kPadB).next(290);
  // The title again: Enter.
  s.key(50, kEnter).next(50);
  // The menu (frame 40 captured): up wraps to 終了, the keyboard's B (now A) confirms.
  s.key(50, kUp).key(60, kX).next(60);
  g.play(s, 1500);
  ASSERT_EQ(g.status, 0) << g.err();
  EXPECT_EQ(g.captures(),
            "0_start_0 0_start_1 1_menu_0 1_menu_1 1_menu_2 1_menu_3 1_menu_4 1_menu_5 1_menu_6 2_start_0 3_menu_0 ");
  ExpectLogInOrder(g, {"Information: [appInit] This is logger of netsync", "Message: [Config::init] game version is \"1\"",
                       "Message: [_loadResource] resource \"res.dat\" is not exist.",
                       "Message: [_loadResource] resource \"resS.dat\" is not exist.",
                       "[L3DDevice::Create] Using a D3D Adapter is llvmpipe",
                       "Message: [System::init] parameter file \"//<localappdata>/veltrana.prm\" isn't exist",
                       "Message: [System::~System] save parameter file"});
  // The layout marker, BGM 60, SE 50, the swapped layout; no strings.
  EXPECT_EQ(PrmText(g.prm()), "4: 1 60 50 1 / 0");
  ExpectFrame(g, "0_start_1", "walk_title");
  ExpectFrame(g, "1_menu_0", "walk_menu");
  ExpectFrame(g, "1_menu_1", "walk_keys");
  ExpectFrame(g, "1_menu_3", "walk_bgm");
  ExpectFrame(g, "1_menu_5", "walk_se");
  ExpectFrame(g, "1_menu_6", "walk_menu_changed");
  ExpectFrame(g, "3_menu_0", "walk_menu_saved");

  // A second run on the saved parameters: the title takes the pad's B as A, the menu shows the
  // choices (the same frame as the first run's second menu); up to 終了, confirmed.
  fs::remove(g.log());
  InputScript again(true);
  again.button(50, kPadB).next(50).key(50, kUp).key(60, kX).next(60);
  g.play(again, 600);
  ASSERT_EQ(g.status, 0) << g.err();
  EXPECT_EQ(g.captures(), "0_start_0 1_menu_0 ");
  ExpectLogInOrder(g, {"Message: [System::init] load paramete file \"//<localappdata>/veltrana.prm\"",
                       "Message: [System::~System] save parameter file"});
  EXPECT_EQ(PrmText(g.prm()), "4: 1 60 50 1 / 0");
  ExpectFrame(g, "1_menu_0", "walk_menu_saved");
}

// A run ended by a signal once the menu is up (its first capture written): status 1, the
// parameters the title wrote on this first start saved.
TEST_F(VeltranaWalk, SignalInTheMenuEndsWithStatusOneAndSavesTheParameters) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    Game g = Prepare(sig == SIGTERM ? "term" : "int");
    InputScript s(false);
    s.key(30, kZ);
    WriteText(g.root / "input.script", s.text());
    g.start({"VEL_INPUT_SCRIPT=" + (g.root / "input.script").string(), "VEL_CAPTURE=" + g.cap().string() + ",39",
             "VEL_CLOSE_AFTER_FRAMES=6000"});
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(g.cap() / "1_menu_0.bmp") && !g.ended() && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(g.cap() / "1_menu_0.bmp")) << "the menu never showed: " << g.err();
    ASSERT_EQ(::kill(g.pid, sig), 0);
    ASSERT_TRUE(g.wait(std::chrono::seconds(30))) << "still running 30 s after the signal";
    EXPECT_EQ(g.status, 1) << g.err();
    ExpectLogInOrder(g, {"Message: [System::~System] save parameter file"});
    EXPECT_EQ(PrmText(g.prm()), "4: 1 80 80 0 / 0");
  }
}

}  // namespace
