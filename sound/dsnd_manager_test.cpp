// The sound manager on the capture device: the volume law, creation, the sound cache, voice
// buffers, and the source list's order, loops and format check.
#include "sound/dsnd_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys/file.h"
#include "sound/dsnd_test_support.h"

namespace {

using sndtest::Ramp;
using sndtest::Tone16;
using zutl::DFile;
using zutl::DsndBuffer;
using zutl::DsndList;
using zutl::rcptr;

TEST(DsndCalcVolume, Table) {
  struct Row {
    float volume, bias;
    int32_t want;
  };
  const Row rows[] = {
      {1.0f, 0.0f, 0},         {0.5f, 0.0f, -500},      {0.5f, 0.005f, -550},   {0.25f, 0.0f, -1000},
      {0.1f, 0.0f, -1661},     {0.1f, 0.005f, -1827},   {0.01f, 0.0f, -3322},   {0.001f, 0.0f, -4983},
      {0.001f, 0.005f, -5481}, {2.0f, 0.0f, 0},         {0.0f, 0.0f, -10000},   {-1.0f, 0.0f, -10000},
      {0.000001f, 0.0f, -9966}, {0.00000099f, 0.0f, -10000},
  };
  for (const Row& r : rows)
    EXPECT_EQ(zutl::DsndCalcVolume(r.volume, r.bias), r.want) << "volume " << r.volume << " bias " << r.bias;
}

struct Captured {
  std::string text;
};
void Capture(const char* text, void* context) { static_cast<Captured*>(context)->text += text; }

class Manager : public sndtest::CaptureFixture {
 protected:
  void SetUp() override {
    sys::SetDebugOutputHook(&Capture, &log);
    sndtest::CaptureFixture::SetUp();
  }
  void TearDown() override {
    sndtest::CaptureFixture::TearDown();
    sys::SetDebugOutputHook(nullptr, nullptr);
  }
  rcptr<DsndBuffer> Buffer(const char* name, const std::vector<int16_t>& samples) {
    DFile f;
    EXPECT_TRUE(sndtest::OpenMemory(f, name, Tone16(22050, 1, samples)));
    return manager->CreateBuffer(name, f, 0, 0);
  }
  Captured log;
};

TEST_F(Manager, CreateLogsTheDefaultDeviceAndRefusesASecondTime) {
  EXPECT_EQ(log.text.rfind("[Dsnd] device \"", 0), 0u) << log.text;
  EXPECT_NE(log.text.find("\" driver \""), std::string::npos) << log.text;
  size_t devices = 0;
  for (size_t at = 0; (at = log.text.find("[Dsnd] device", at)) != std::string::npos; ++at) ++devices;
  EXPECT_EQ(devices, 1u) << "the enumeration ends at the default device";
  EXPECT_NE(log.text.find("\"\n[Dsnd] Create mode\n"), std::string::npos) << log.text;
  EXPECT_EQ(manager->flags, zutl::DsndManager::kFlagCreated);
  ds::IDirectSound* device = manager->GetDevice();
  EXPECT_FALSE(manager->Create(nullptr));
  EXPECT_EQ(manager->GetDevice(), device);
  EXPECT_TRUE(manager->Release());
  EXPECT_FALSE(manager->Release());
  EXPECT_EQ(manager->flags, 0u);
  EXPECT_TRUE(manager->Create(nullptr)) << "created again after a release";
}

TEST_F(Manager, NoDeviceGivesNullHandles) {
  ASSERT_TRUE(manager->Release());
  DFile f;
  ASSERT_TRUE(sndtest::OpenMemory(f, "a", Tone16(22050, 1, Ramp(1, 100))));
  EXPECT_FALSE(manager->CreateBuffer("a", f, 0, 0));
  EXPECT_FALSE(manager->CreateStreamFromFile(f));
  EXPECT_EQ(manager->CountData(), 0u);
}

TEST_F(Manager, OneLoadPerNameThenDuplicates) {
  rcptr<DsndBuffer> a = Buffer("se/Hit.wav", Ramp(100, 2000));
  ASSERT_TRUE(a);
  DFile other;
  ASSERT_TRUE(sndtest::OpenMemory(other, "other", Tone16(22050, 1, Ramp(-9000, 2000))));
  rcptr<DsndBuffer> b = manager->CreateBuffer("SE/hit.WAV", other, 0, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(manager->CountData(), 1u) << "the same name in another letter case is the cached sound";
  EXPECT_EQ(a->data, b->data);
  EXPECT_EQ(a->location, ds::DSBCAPS_LOCSOFTWARE);
  EXPECT_EQ(b->data->CountBuffers(), 2u);
  EXPECT_FALSE(manager->FindData("se/Hit.wa")) << "a prefix is not a match";
  EXPECT_FALSE(manager->FindData("se/Hit.wavx"));

  // The duplicate plays the first file's samples, not the second file's.
  b->Play(1.0f);
  std::vector<int16_t> got = RenderLeft(2000);
  EXPECT_EQ(got, Ramp(100, 2000));

  a.Reset();
  EXPECT_TRUE(manager->CreateBufferByName("se/hit.wav", 0, 0)) << "the second buffer keeps the sound";
  b.Reset();
  EXPECT_EQ(manager->CountData(), 0u) << "the last buffer takes the sound out of the cache";
  EXPECT_FALSE(manager->CreateBufferByName("se/hit.wav", 0, 0));
  DFile again;
  ASSERT_TRUE(sndtest::OpenMemory(again, "again", Tone16(22050, 1, Ramp(7, 10))));
  EXPECT_TRUE(manager->CreateBuffer("se/hit.wav", again, 0, 0)) << "a request with the file loads it again";
}

TEST_F(Manager, UnreadableFileIsLoggedAndNotCached) {
  DFile f;
  ASSERT_TRUE(sndtest::OpenMemory(f, "junk.wav", std::vector<unsigned char>{'R', 'I', 'F', 'F'}));
  log.text.clear();
  EXPECT_FALSE(manager->CreateBuffer("junk", f, 0, 0));
  EXPECT_EQ(log.text, "[DsndData] Can't read wave data \"junk.wav\"\r\n");
  EXPECT_EQ(manager->CountData(), 0u);
}

TEST_F(Manager, PlayRestartsAPlayingBufferAtTheNewVolume) {
  rcptr<DsndBuffer> b = Buffer("tone", std::vector<int16_t>(4000, 10000));
  ASSERT_TRUE(b);
  b->Play(1.0f);
  EXPECT_TRUE(b->IsPlaying());
  RenderLeft(3000);
  b->Play(0.5f);
  std::vector<int16_t> got = RenderLeft(4000);
  int32_t v = 0;
  b->voices[0]->GetVolume(&v);
  EXPECT_EQ(v, -500);
  EXPECT_NEAR(got[3999], 10000 * 0.5623, 2.0) << "played again from the start at -5 dB";
  RenderLeft(10);
  EXPECT_FALSE(b->IsPlaying()) << "a play-once voice ends";
  EXPECT_EQ(RenderLeft(1)[0], 0);
}

TEST_F(Manager, ReleaseEmptiesBuffersThatOutliveIt) {
  rcptr<DsndBuffer> b = Buffer("x", Ramp(1, 100));
  ASSERT_TRUE(b);
  EXPECT_TRUE(manager->Release());
  EXPECT_EQ(b->data, nullptr);
  EXPECT_EQ(b->voiceCount, 0u);
  b->Play(1.0f);  // finds no voice
  EXPECT_FALSE(b->IsPlaying());
}

// Without a factory of its own the manager decodes with the audio decoder front end.
TEST_F(Manager, DefaultDecoderReadsWaveFiles) {
  zutl::DsndSetDecoderFactory(nullptr);
  std::vector<int16_t> samples = Ramp(-500, 1500);
  std::vector<unsigned char> w = sndtest::Wave16(22050, 1, samples);
  DFile f;
  ASSERT_TRUE(sndtest::OpenMemory(f, "real.wav", w));
  rcptr<DsndBuffer> b = manager->CreateBuffer("real.wav", f, 0, 0);
  ASSERT_TRUE(b);
  b->Play(1.0f);
  EXPECT_EQ(RenderLeft(1500), samples);
}

// ---- Source list --------------------------------------------------------------------------------

class List : public sndtest::CaptureFixture {
 protected:
  bool Add(DsndList& l, const char* name, uint32_t rate, uint16_t channels, int32_t loops) {
    DFile f;
    EXPECT_TRUE(sndtest::OpenMemory(f, name, Tone16(rate, channels, Ramp(1, 64))));
    return l.Add(f, loops);
  }
};

TEST_F(List, NextFollowsTheLoopCounts) {
  struct Row {
    const char* what;
    std::vector<int32_t> loops;
    std::vector<int> want;  // the current item after each Next, -1 when run out
  };
  const Row rows[] = {
      {"intro and loop", {0, -1}, {1, 1, 1, 1}},
      {"single once", {0}, {-1, -1}},
      {"loop count 3", {3}, {0, 0, 0, -1, -1}},
      {"two once", {0, 0}, {1, -1}},
  };
  for (const Row& r : rows) {
    rcptr<DsndList> l;
    l.Create();
    for (size_t i = 0; i < r.loops.size(); ++i) ASSERT_TRUE(Add(*l, ("i" + std::to_string(i)).c_str(), 22050, 1, r.loops[i]));
    EXPECT_EQ(l->GetCurrent(), nullptr) << r.what << ": nothing current before Reset";
    l->Reset();
    EXPECT_EQ(l->GetCurrent(), l->GetFirst().Get()) << r.what;
    std::vector<int> got;
    for (size_t k = 0; k < r.want.size(); ++k) {
      bool more = l->Next();
      int at = -1;
      rcptr<DsndList::_DATA> first = l->GetFirst();
      if (l->GetCurrent() == first.Get()) at = 0;
      else if (l->GetCurrent() != nullptr) at = 1;
      EXPECT_EQ(more, at != -1) << r.what << " step " << k;
      got.push_back(at);
    }
    EXPECT_EQ(got, r.want) << r.what;
  }
}

TEST_F(List, CountedDownLoopsStayCountedDown) {
  DsndList l;
  ASSERT_TRUE(Add(l, "a", 22050, 1, 2));
  l.Reset();
  EXPECT_TRUE(l.Next());
  EXPECT_TRUE(l.Next());
  EXPECT_FALSE(l.Next());
  l.Reset();
  EXPECT_FALSE(l.Next()) << "the second run plays the item once";
}

TEST_F(List, FormatMismatchIsRefused) {
  struct Row {
    uint32_t rate;
    uint16_t channels;
    bool accepted;
  };
  const Row rows[] = {{44100, 2, true}, {22050, 2, false}, {44100, 1, false}};
  for (const Row& r : rows) {
    DsndList l;
    ASSERT_TRUE(Add(l, "first", 44100, 2, 0));
    EXPECT_EQ(Add(l, "second", r.rate, r.channels, -1), r.accepted) << r.rate << " Hz, " << r.channels << " channels";
    EXPECT_EQ(l.Count(), r.accepted ? 2u : 1u);
  }
  DsndList l;
  DFile f;
  ASSERT_TRUE(sndtest::OpenMemory(f, "garbage", std::vector<unsigned char>(40, 0x55)));
  EXPECT_FALSE(l.Add(f, 0));
  EXPECT_EQ(l.Count(), 0u);
}

TEST_F(List, DestroysItsDecodersFrontFirst) {
  {
    std::lock_guard<std::mutex> g(sndtest::LogLock());
    sndtest::DestroyedLog().clear();
  }
  {
    rcptr<DsndList> l;
    l.Create();
    ASSERT_TRUE(Add(*l, "front", 22050, 1, 0));
    ASSERT_TRUE(Add(*l, "back", 22050, 1, -1));
    l->Reset();
  }
  std::lock_guard<std::mutex> g(sndtest::LogLock());
  EXPECT_EQ(sndtest::DestroyedLog(), (std::vector<std::string>{"front", "back"}));
}

}  // namespace
