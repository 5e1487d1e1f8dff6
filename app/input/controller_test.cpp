// Controllers: the recorder's chunks, the sections written with and without a recorder, replays
// that give back the recorded bytes and values bit for bit, intr from double taps and flicks, and
// replay sections that are corrupt or cut short.
#include "app/input/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/input/testing/replay_bytes.h"
#include "app/script/file.h"
#include "app/testing/report_recorder.h"
#include "app/testing/scratch.h"
#include "framework/tsl_file.h"
#include "platform/sys/codepage.h"

namespace {

using apptest::utf8;
using basetest::Bits;
using basetest::FromBits;
using inputtest::PutF32;
using inputtest::PutU32;
using inputtest::PutU64;

std::u16string OpError(const char* op) {
  return u"Error: [" + sys::Utf8ToUtf16(op) + u"] ファイル操作でエラーが発生しました。";
}
const std::u16string kReplayBroken = u"Error: [ControllerReplay::refresh] リプレイ異常";

// Sets the controller's bytes for frame f from a pattern of its own; kind 2 also the values.
void Pattern(Controller& c, uint32_t f) {
  for (uint32_t i = 0; i < 16; ++i) {
    c.event[i] = ((f + i) % 7) == 0 ? 3 : 0;  // any non-zero byte sets its bit
    c.status[i] = ((f >> (i % 5)) & 1) ? 1 : 0;
    c.intr[i] = ((f * 3 + i) % 11) == 0 ? 1 : 0;
    c.value[i] = static_cast<float>((f * 16 + i) % 1000) / 999.0f;
  }
}

uint64_t ExpectedBits(const Controller& c) {
  uint64_t b = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    if (c.event[i]) b |= uint64_t{1} << i;
    if (c.status[i]) b |= uint64_t{1} << (16 + i);
    if (c.intr[i]) b |= uint64_t{1} << (32 + i);
  }
  return b;
}

class ControllerTest : public ::testing::Test {
 protected:
  // Writes through File, with a header of two words first, as a battle does.
  void Save(const std::string& name, const std::vector<Controller*>& players) {
    File f;
    f.create(TSL_FILE_WRITE, scratch.framework(name).c_str(), TSL_OPEN_CREATE);
    f.writeU32(7);
    f.writeU32(0xC0FFEE);
    for (Controller* c : players) c->saveHistory(f);
  }
  std::string Bytes(const std::string& name) { return tsltest::ReadBytes(scratch.path(name)); }
  void Open(File& f, const std::string& name) { f.create(TSL_FILE_READ_LOOSE, scratch.framework(name).c_str(), 0); }
  // Opens a file Save wrote and reads past its header of two words.
  void OpenPastHeader(File& f, const std::string& name) {
    Open(f, name);
    f.readU32();
    f.readU32();
  }

  apptest::ReportRecorder rec;
  apptest::Scratch scratch;
};

TEST_F(ControllerTest, KindsAndRecorders) {
  ControllerNone none0(0), none1(1), none3(3);
  EXPECT_EQ(none0.history, nullptr);
  EXPECT_EQ(none3.history, nullptr);
  ASSERT_NE(none1.history, nullptr);
  EXPECT_EQ(none1.history->kind, 1u);
  EXPECT_EQ(none0.kind(), 0u);
  ControllerInput in(2, nullptr);
  EXPECT_EQ(in.kind(), 2u);
  ASSERT_NE(in.history, nullptr);
  EXPECT_EQ(in.history->kind, 2u);
  Controller base(0);
  EXPECT_EQ(base.kind(), 0u);
  // A deleting destructor through the base runs the derived release.
  Controller* p = new ControllerNone(2);
  for (int f = 0; f < 601; ++f) p->refresh();
  delete p;
  // Release twice is harmless.
  none1.release();
  none1.release();
  EXPECT_EQ(none1.history, nullptr);
}

TEST_F(ControllerTest, ChunksMoveToTheListOnlyWhenTheNextFrameComes) {
  for (uint32_t kind : {1u, 2u}) {
    ControllerNone c(kind);
    ControllerHistory* h = c.history;
    for (int f = 0; f < 600; ++f) c.recordHistory();
    EXPECT_EQ(h->chunks.count, 0u) << kind;
    EXPECT_EQ(h->currentCount, 600u) << kind;
    const uint8_t* first = h->current;
    c.recordHistory();
    EXPECT_EQ(h->chunks.count, 1u) << kind;
    EXPECT_EQ(h->currentCount, 1u) << kind;
    EXPECT_EQ(tslListGetFirst(&h->chunks), first) << kind;  // the chunk itself moved, not its entries
    // The link lies right behind the 600 entries.
    const size_t entry = kind == 1 ? 8 : 72;
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(h->chunks.head.next), first + 600 * entry) << kind;
  }
}

TEST_F(ControllerTest, RecordSaveAndReplayBitForBit) {
  // Values that arithmetic would change: -0.0, a denormal, NaN payloads (quiet and signalling).
  const uint32_t odd[] = {0x80000000u, 0x00000001u, 0x007FFFFFu, 0x7FC12345u, 0x7F800001u, 0xFFFFFFFFu, 0x7F800000u};
  for (uint32_t kind : {1u, 2u}) {
    SCOPED_TRACE(kind);
    ControllerNone rec1(kind);  // the frames are set by hand, so no refresh here
    std::vector<std::array<uint8_t, 48>> bytes;
    std::vector<std::array<float, 16>> values;
    std::string expected;
    PutU32(&expected, 7);
    PutU32(&expected, 0xC0FFEE);
    PutU32(&expected, kind);
    PutU32(&expected, 1201);
    for (uint32_t f = 0; f < 1201; ++f) {
      Pattern(rec1, f);
      if (f < 7) rec1.value[f] = FromBits(odd[f]);
      rec1.recordHistory();
      std::array<uint8_t, 48> b;
      for (int i = 0; i < 16; ++i) {
        b[i] = rec1.event[i] != 0;
        b[16 + i] = rec1.status[i] != 0;
        b[32 + i] = rec1.intr[i] != 0;
      }
      bytes.push_back(b);
      std::array<float, 16> v;
      std::memcpy(v.data(), rec1.value, 64);
      values.push_back(v);
      PutU64(&expected, ExpectedBits(rec1));
      if (kind == 2)
        for (float x : v) PutF32(&expected, x);
    }
    Save("r.bin", {&rec1});
    const std::string got = Bytes("r.bin");
    EXPECT_EQ(got.size(), 8 + 8 + 1201 * (kind == 1 ? 8u : 72u));
    EXPECT_TRUE(got == expected) << "the file differs from the bytes built from the frames";

    File f;
    OpenPastHeader(f, "r.bin");
    ControllerReplay play(f);
    EXPECT_EQ(play.kind(), 1u);
    // Kind 1 leaves values set beforehand as they are.
    for (int i = 0; i < 16; ++i) play.value[i] = 0.25f * static_cast<float>(i % 5);
    for (uint32_t fr = 0; fr < 1201; ++fr) {
      play.refresh();
      std::array<uint8_t, 48> b;
      std::memcpy(b.data(), play.event, 16);
      std::memcpy(b.data() + 16, play.status, 16);
      std::memcpy(b.data() + 32, play.intr, 16);
      ASSERT_TRUE(b == bytes[fr]) << "frame " << fr;
      for (int i = 0; i < 16; ++i) {
        const uint32_t want = kind == 2 ? Bits(values[fr][i]) : Bits(0.25f * static_cast<float>(i % 5));
        ASSERT_EQ(Bits(play.value[i]), want) << "frame " << fr << " value " << i;
      }
    }
    EXPECT_EQ(rec.fatalOf([&] { play.refresh(); }), kReplayBroken);
  }
}

// A stub source: values set by the test, button 0 digital and button 1 analog.
struct Stub {
  float v[2] = {0.0f, 0.0f};
  static TSL_MSW_INPUTDEVICE Device(Stub* s) {
    return {s, [](void*) {}, [](void*) -> uint32_t { return 2; },
            [](void*, uint32_t i) -> uint32_t { return i == 1 ? 1 : 0; },
            [](void* c, uint32_t i) { return static_cast<Stub*>(c)->v[i]; }};
  }
};

TEST_F(ControllerTest, IntrIsTheDoubleTapOfDigitalButtonsAndTheFlickOfAnalogOnes) {
  struct Row {
    const char* what;
    uint32_t button;
    std::vector<float> frames;  // the button's value per frame
    std::vector<int> intrAt;    // frames whose intr is set
    std::vector<int> tapAt;     // frames whose bank status has the double tap
  };
  auto hold = [](std::vector<float>& f, int n, float v) { f.insert(f.end(), n, v); };
  auto ramp = [](std::vector<float>& f, int n) {
    for (int k = 1; k <= n; ++k) f.push_back(static_cast<float>(k) / static_cast<float>(n));
  };
  std::vector<Row> rows;
  {
    Row r{"quick second press of a digital button", 0, {}, {}, {}};
    hold(r.frames, 30, 0.0f);
    hold(r.frames, 3, 1.0f);   // first press at 30: no earlier press within 20 frames
    hold(r.frames, 5, 0.0f);
    hold(r.frames, 3, 1.0f);   // second press at 38
    hold(r.frames, 5, 0.0f);
    r.intrAt = {38};
    r.tapAt = {38};
    rows.push_back(r);
  }
  {
    Row r{"fast ramp of an analog button", 1, {}, {}, {}};
    hold(r.frames, 30, 0.0f);
    r.frames.push_back(0.5f);  // 30: pressed
    r.frames.push_back(1.0f);  // 31: full two frames after rest: a flick
    hold(r.frames, 4, 1.0f);
    hold(r.frames, 4, 0.0f);
    r.intrAt = {31};
    rows.push_back(r);
  }
  {
    Row r{"slow double press of an analog button", 1, {}, {}, {}};
    hold(r.frames, 30, 0.0f);
    ramp(r.frames, 12);  // pressed at 35 (0.5), full at 41: too slow for a flick
    hold(r.frames, 1, 0.0f);
    ramp(r.frames, 12);  // pressed again at 48, within the double-tap window
    hold(r.frames, 3, 0.0f);
    r.tapAt = {48};
    rows.push_back(r);
  }
  for (const Row& r : rows) {
    Stub stub;
    TSL_MSW_INPUTDEVICE d = Stub::Device(&stub);
    TSL_MSW_BUTTONBANK* bank = tslMswButtonBankCreate(&d, 20, 10);
    ControllerInput c(2, &bank);
    for (size_t f = 0; f < r.frames.size(); ++f) {
      stub.v[r.button] = r.frames[f];
      c.refresh();
      const int fi = static_cast<int>(f);
      const bool wantIntr = std::find(r.intrAt.begin(), r.intrAt.end(), fi) != r.intrAt.end();
      const bool wantTap = std::find(r.tapAt.begin(), r.tapAt.end(), fi) != r.tapAt.end();
      EXPECT_EQ(c.intr[r.button], wantIntr ? 1 : 0) << r.what << " frame " << f;
      EXPECT_EQ((bank->status[r.button] & TSL_MSW_BUTTON_DOUBLETAP) != 0, wantTap) << r.what << " frame " << f;
      EXPECT_EQ(c.event[r.button], (bank->status[r.button] & TSL_MSW_BUTTON_PRESSED) ? 1 : 0) << r.what << " frame " << f;
      EXPECT_EQ(c.status[r.button], (bank->status[r.button] & TSL_MSW_BUTTON_HELD) ? 1 : 0) << r.what << " frame " << f;
      EXPECT_EQ(c.value[r.button], r.frames[f]) << r.what << " frame " << f;
    }
    EXPECT_EQ(c.history->currentCount, r.frames.size()) << r.what;
    tslMswButtonBankDestroy(bank);
  }
}

TEST_F(ControllerTest, AnInputControllerReadsWhateverBankIsInItsSlot) {
  Stub a, b;
  a.v[0] = 1.0f;
  TSL_MSW_INPUTDEVICE da = Stub::Device(&a), db = Stub::Device(&b);
  TSL_MSW_BUTTONBANK* banks[2] = {tslMswButtonBankCreate(&da, 20, 10), tslMswButtonBankCreate(&db, 20, 10)};
  TSL_MSW_BUTTONBANK* slot = banks[0];
  ControllerInput c(0, &slot);
  c.refresh();
  EXPECT_EQ(c.status[0], 1);
  slot = banks[1];
  c.refresh();
  EXPECT_EQ(c.status[0], 0);
  EXPECT_EQ(c.value[0], 0.0f);
  // An empty slot delivers released buttons.
  slot = banks[0];
  c.refresh();
  slot = nullptr;
  c.refresh();
  EXPECT_EQ(c.status[0], 0);
  EXPECT_EQ(c.value[0], 0.0f);
  for (TSL_MSW_BUTTONBANK* k : banks) tslMswButtonBankDestroy(k);
}

// Two players per file: player 0's section, then player 1's, read back one after the other.
TEST_F(ControllerTest, ControllersWithoutRecorderWriteAnEmptySection) {
  Controller idle(0);  // records nothing
  ControllerNone other(2);
  for (uint32_t f = 0; f < 3; ++f) {
    Pattern(other, f);
    other.recordHistory();
  }
  Save("two.bin", {&idle, &other});
  std::string expected;
  PutU32(&expected, 7);
  PutU32(&expected, 0xC0FFEE);
  PutU32(&expected, 1);
  PutU32(&expected, 0);
  EXPECT_EQ(Bytes("two.bin").substr(0, 16), expected);
  EXPECT_EQ(Bytes("two.bin").size(), 16u + 8 + 3 * 72);

  File f;
  OpenPastHeader(f, "two.bin");
  ControllerReplay p0(f);
  ControllerReplay p1(f);
  EXPECT_EQ(p0.replay->count, 0u);
  ASSERT_EQ(p1.replay->count, 3u);
  EXPECT_EQ(p1.replay->kind, 2u);
  for (int fr = 0; fr < 3; ++fr) p1.refresh();
  EXPECT_EQ(rec.fatalOf([&] { p0.refresh(); }), kReplayBroken);
}

TEST_F(ControllerTest, AnIdlePlayerRecordsTheFramesItDelivers) {
  ControllerNone idle(1);
  ControllerNone live(1);
  for (uint32_t f = 0; f < 5; ++f) {
    idle.refresh();
    live.refresh();
    Pattern(live, f);  // as a live player's bytes change between frames
  }
  Save("idle.bin", {&idle, &live});
  EXPECT_EQ(Bytes("idle.bin").size(), 8u + 2 * (8 + 5 * 8));
  File f;
  OpenPastHeader(f, "idle.bin");
  ControllerReplay p0(f);
  ControllerReplay p1(f);
  ASSERT_EQ(p0.replay->count, 5u);
  ASSERT_EQ(p1.replay->count, 5u);
  for (int fr = 0; fr < 5; ++fr) {
    p0.refresh();
    p1.refresh();
    for (int i = 0; i < 16; ++i) ASSERT_EQ(p0.event[i] + p0.status[i] + p0.intr[i], 0) << fr;
  }
  EXPECT_EQ(rec.fatalOf([&] { p0.refresh(); }), kReplayBroken);
}

// One section's bytes: kind, count, then the entries as given.
std::string Section(uint32_t kind, uint32_t count, uint32_t entries, uint32_t entrySize) {
  std::string b;
  PutU32(&b, kind);
  PutU32(&b, count);
  for (uint32_t i = 0; i < entries; ++i) {
    PutU64(&b, 0x0000000100010001ull * (i + 1));
    for (uint32_t j = 8; j < entrySize; j += 4) PutF32(&b, 0.5f);
  }
  return b;
}

TEST_F(ControllerTest, CorruptSections) {
  const std::u16string kUnknown = u"Error: [ControllerReplay::ControllerReplay] 不明なリプレイ種別です(";
  const std::string k1 = Section(1, 3, 3, 8), k2 = Section(2, 2, 2, 72);
  struct Row {
    const char* what;
    std::string bytes;
    int sections;        // read this many sections one after the other
    std::u16string error;
  } rows[] = {
      {"cut inside the kind", k1.substr(0, 3), 1, OpError("File::readU32")},
      {"cut inside the count", k1.substr(0, 6), 1, OpError("File::readU32")},
      {"cut inside an entry word", k1.substr(0, 8 + 8 + 5), 1, OpError("File::readU64")},
      {"cut at an entry", k1.substr(0, 8 + 16), 1, OpError("File::readU64")},
      {"kind 2 cut inside an entry word", k2.substr(0, 8 + 72 + 3), 1, OpError("File::readU64")},
      {"kind 2 cut inside a value", k2.substr(0, 8 + 72 + 8 + 4 * 5 + 2), 1, OpError("File::readF32")},
      {"count larger than the bytes left", Section(1, 4, 3, 8), 1, OpError("File::readU64")},
      {"count 0xFFFFFFFF", Section(1, 0xFFFFFFFFu, 3, 8), 1, OpError("File::readU64")},
      {"kind 2 count 0xFFFFFFFF", Section(2, 0xFFFFFFFFu, 1, 72), 1, OpError("File::readU64")},
      {"kind 0", Section(0, 0, 0, 8), 1, kUnknown + u"0)"},
      {"kind 3", Section(3, 1, 1, 8), 1, kUnknown + u"3)"},
      {"kind 0xFFFFFFFF", Section(0xFFFFFFFFu, 0, 0, 8), 1, kUnknown + u"4294967295)"},
      {"kind 3 with its count cut", Section(3, 1, 0, 8).substr(0, 6), 1, OpError("File::readU32")},
      {"a missing second section", k1, 2, OpError("File::readU32")},
      {"trailing bytes ignored", k1 + "\x01\x02\x03", 1, u"<no error>"},
      {"two sections", k1 + k2, 2, u"<no error>"},
  };
  for (const Row& r : rows) {
    tsltest::WriteBytes(scratch.path("c.bin"), r.bytes);
    File f;
    Open(f, "c.bin");
    std::vector<std::unique_ptr<ControllerReplay>> got;
    rec.clear();
    const std::u16string error = rec.fatalOf([&] {
      for (int i = 0; i < r.sections; ++i) got.push_back(std::make_unique<ControllerReplay>(f));
    });
    EXPECT_EQ(utf8(error), utf8(r.error)) << r.what;
    EXPECT_EQ(rec.texts(0).size(), r.error == u"<no error>" ? 0u : 1u) << r.what;
  }
}

}  // namespace
