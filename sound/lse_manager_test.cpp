// The sound-effect manager: property files read leniently, the SEs and voices they make, voice
// choice, owners and their keys, trackers, the per-frame task, and the fatal errors.
#include "sound/lse_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/lerr.h"
#include "base/lfm.h"
#include "platform/sys/file.h"
#include "sound/dsnd_test_support.h"
#include "sound/sound_pack.h"

namespace {

using sndtest::Ramp;
using sndtest::Tone16;
using zutl::rcptr;
using Group = LSeManager::_GROUPINFO;

// ---- The property text alone ----------------------------------------------------------------------

struct SeWant {
  uint32_t count, flags;
  int32_t priority;
  std::string name;
};

void ExpectText(const std::string& what, const std::string& text, uint32_t wantCount, const std::vector<SeWant>& want) {
  LSePropDefaults d;
  uint32_t n = LSePropCountSes(text.c_str(), uint32_t(text.size()), &d);
  EXPECT_EQ(n, wantCount) << what;
  std::vector<const char*> lines(n);
  LSePropIndexLines(text.c_str(), n, lines.data());
  for (uint32_t i = 0; i < n && i < want.size(); ++i) {
    LSePropSe se;
    LSePropReadSe(text.c_str(), d, lines.data(), i, &se);
    EXPECT_EQ(se.count, want[i].count) << what << ": se" << i << " count";
    EXPECT_EQ(se.flags, want[i].flags) << what << ": se" << i << " flags";
    EXPECT_EQ(se.priority, want[i].priority) << what << ": se" << i << " priority";
    EXPECT_EQ(std::string(se.name), want[i].name) << what << ": se" << i << " name";
  }
}

struct TextRow {
  const char* what;
  std::string text;
  uint32_t count;
  std::vector<SeWant> ses;
};

const std::vector<TextRow>& TextRows() {
  static const SeWant none = {1, 0, -1, ""};
  static const std::vector<TextRow> rows = {
      {"defaults with a quoted flag list",
       "@prop count=2 flags=\"3d stop\"\r\n@se0 name=hit\r\n@se2 name=../common/burst count=4\r\n",
       3,
       {{2, 0x9, -1, "hit"}, {2, 0x9, -1, ""}, {4, 0x9, -1, "../common/burst"}}},
      {"@se05 counts but is not SE 5's line", "@se05 name=x\n", 6, {none, none, none, none, none, none}},
      {"a token in the middle of a line counts", "@se0 name=a @se3\n", 4, {{1, 0, -1, "a"}, none, none, none}},
      {"voice and slave need 3d", "@se0 flags=\"voice slave\"\n@se1 flags=\"3D Slave\"\n", 2,
       {{1, 0, -1, ""}, {1, 0x5, -1, ""}}},
      {"an SE's flags replace the defaults", "@prop flags=\"3d stop\"\n@se0 flags=slave\n@se1\n", 2,
       {{1, 0, -1, ""}, {1, 0x9, -1, ""}}},
      {"negative counts leave the setting", "@prop count=3\n@se0 count=-2 priority=-7\n", 1, {{3, 0, -7, ""}}},
      {"several @prop lines in order", "@prop count=2 priority=4\n@prop count=5\n@se0\n", 1, {{5, 0, 4, ""}}},
      {"blanks around = and letter case", "@SE0   NAME = \"a b\"\tCount =3 pri=9 flags=\"stop 3d nonsense\"\n", 1,
       {{3, 0x9, -1, "a b"}}},
      {"@se followed by a letter counts SE 0", "@sex name=q\n", 1, {none}},
      {"negative numbers are ignored", "@se-3 name=q\n", 0, {}},
      {"no @se token: no SEs", "@prop count=4\nrubbish line\n", 0, {}},
      {"a full-width space is a blank", "@se1\x81\x40name=w\n", 2, {none, {1, 0, -1, "w"}}},
      {"the first line of an SE wins", "@se0 name=one\n@se0 name=two\n", 1, {{1, 0, -1, "one"}}},
      {"backslash escapes", "@se0 name=a\\ b\\\"c\n", 1, {{1, 0, -1, "a b\"c"}}},
      {"bare CR line ends", "@se1 name=a\r@se0 name=b\r", 2, {{1, 0, -1, "b"}, {1, 0, -1, "a"}}},
      {"a pair without =", "@se0 name hit count=2\n", 1, {{2, 0, -1, ""}}},
  };
  return rows;
}

TEST(LSeProp, ReadsAsLenientlyAsWritten) {
  for (const TextRow& r : TextRows()) ExpectText(r.what, r.text, r.count, r.ses);
}

TEST(LSeProp, SeCountIsBoundedByTheText) {
  for (const std::string text : {"@se4000000000", "@se2147483647 name=x", "@se99999999999999999999999"}) {
    LSePropDefaults d;
    uint32_t n = LSePropCountSes(text.c_str(), uint32_t(text.size()), &d);
    EXPECT_LE(n, text.size()) << text;
    EXPECT_GT(n, 0u) << text;
  }
}

TEST(LSeProp, SoundPaths) {
  struct Row {
    const char *group, *name, *want;
  };
  const Row rows[] = {
      {"se/menu", "hit", "se/hit.wav"},
      {"se/menu", "../common/burst", "common/burst.wav"},
      {"se/menu", "/x/y", "x/y.wav"},
      {"se/menu", "\\x\\y", "x/y.wav"},
      {"a/b/c", "../../../../z", "z.wav"},
      {"a/b", "./k", "a/k.wav"},
      {"menu", "k", "k.wav"},
      {"se\\menu", "sub\\k", "se/sub/k.wav"},
      {"\x95\x5C/menu", "k", "\x95\x5C/k.wav"},  // a trail byte equal to a backslash is no separator
  };
  for (const Row& r : rows) {
    char out[264];
    LSePropSoundPath(r.group, r.name, out);
    EXPECT_STREQ(out, r.want) << r.group << " + " << r.name;
  }
}

// ---- The manager on the capture device -----------------------------------------------------------

struct Captured {
  std::string text;
};
void Capture(const char* text, void* context) { static_cast<Captured*>(context)->text += text; }

class SeManager : public sndtest::CaptureFixture {
 protected:
  void SetUp() override {
    sndtest::CaptureFixture::SetUp();
    sys::SetDebugOutputHook(&Capture, &log);
    pack.Create();
    lfmClearPacks();
    lfmRegistOverride(rcptr<LFmOverride>(pack));
    sndSetPack(lfmRegistPack(""));
    lerrSetFlags(kLerrDefer);
    lerrDeferredList().Clear();
    lerrSetLevel(3);
    se = new LSeManager(manager, 60.0f);
    se->SetTypeCount();
  }
  void TearDown() override {
    delete se;
    lerrSetLevel(2);
    lerrSetFlags(kLerrShowAtOnce);
    lerrDeferredList().Clear();
    lfmRegistOverride(rcptr<LFmOverride>());
    lfmClearPacks();
    sys::SetDebugOutputHook(nullptr, nullptr);
    sndtest::CaptureFixture::TearDown();
  }
  void Sound(const std::string& name, size_t frames = 2000) { pack->Put(name, Tone16(22050, 1, Ramp(10, frames))); }
  std::string LastFatal() {
    if (lerrDeferredList().Count() == 0) return "";
    return zutl::DList<char>::GetItem(zutl::DList<char>::Prev(lerrDeferredList().End())).Get();
  }
  std::vector<bool> Active(Group* g, uint32_t n) {
    std::vector<bool> v;
    for (uint32_t i = 0; i < g->ses[n].voiceCount; ++i) v.push_back((g->ses[n].voices[i].state & 1) != 0);
    return v;
  }

  rcptr<sndtest::MemoryPack> pack;
  LSeManager* se = nullptr;
  Captured log;
};

TEST_F(SeManager, LoadsTheThreeLineExample) {
  pack->Put("se/menu.prp", "@prop count=2 flags=\"3d stop\"\r\n@se0 name=hit\r\n@se2 name=../common/burst count=4\r\n");
  Sound("se/hit.wav");
  Sound("common/burst.wav");
  Group* g = se->LoadGroup("se/menu", 1);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->seCount, 3u);
  EXPECT_EQ(g->ses[0].voiceCount, 2u);
  EXPECT_EQ(g->ses[0].flags, 0x9u);
  EXPECT_EQ(g->ses[1].voiceCount, 0u);
  EXPECT_EQ(g->ses[2].voiceCount, 4u);
  EXPECT_EQ(g->ses[2].flags, 0x9u);
  EXPECT_EQ(g->references, 1u);
  EXPECT_EQ(g->type, 1u);
  EXPECT_EQ(manager->CountData(), 2u) << "one cached sound per file, shared by its voices";
  EXPECT_NE(log.text.find("[LSeManager::LoadGroup] load prop(max: 3, count: 2, flags: 9, pri: ffffffff)"),
            std::string::npos)
      << log.text;
  EXPECT_NE(log.text.find("[LSeManager::LoadGroup] load se2(name: \"../common/burst\" count: 4, flags: 9, pri: ffffffff)"),
            std::string::npos)
      << log.text;
}

TEST_F(SeManager, LoadsTheTableOfTexts) {
  for (const std::string name : {"hit", "a", "w", "one", "b", "a b"}) Sound(name + ".wav");
  int k = 0;
  for (const TextRow& r : TextRows()) {
    std::string path = "t" + std::to_string(k++);
    pack->Put(path + ".prp", r.text);
    Group* g = se->LoadGroup(path.c_str(), 0);
    ASSERT_EQ(g->seCount, r.count) << r.what;
    for (uint32_t n = 0; n < r.count && n < r.ses.size(); ++n) {
      const SeWant& w = r.ses[n];
      EXPECT_EQ(g->ses[n].flags, w.flags) << r.what << ": se" << n;
      EXPECT_EQ(g->ses[n].priority, w.priority) << r.what << ": se" << n;
      bool playable = !w.name.empty() && w.count != 0 && pack->Exists((w.name + ".wav").c_str());
      EXPECT_EQ(g->ses[n].voiceCount, playable ? w.count : 0u) << r.what << ": se" << n;
    }
    se->UnloadGroup(g);
  }
  EXPECT_EQ(se->groups.Count(), 0u);
}

TEST_F(SeManager, MissingOrUnreadableSoundGivesNoVoices) {
  pack->Put("g.prp", "@se0 name=gone\n@se1 name=junk\n@se2 name=ok count=0\n");
  pack->Put("junk.wav", std::string("not a sound"));
  Sound("ok.wav");
  Group* g = se->LoadGroup("g", 0);
  ASSERT_EQ(g->seCount, 3u);
  for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(g->ses[n].voiceCount, 0u) << "se" << n;
  EXPECT_NE(log.text.find("[LSeManager::LoadGroup] can't find se file \""), std::string::npos) << log.text;
  se->Play(g, 0, nullptr, nullptr);
  se->Play(g, 7, nullptr, nullptr);
  se->Play(nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(se->active, nullptr);
}

TEST_F(SeManager, ReloadingSharesAndUnloadingCounts) {
  pack->Put("a/b.prp", "@se0 name=s\n");
  Sound("a/s.wav", 4000);
  Group* g = se->LoadGroup("a/b", 0);
  EXPECT_EQ(se->LoadGroup("A/B", 0), g);
  EXPECT_EQ(g->references, 2u);
  se->UnloadGroup(g);
  se->UnloadGroup(g);
  EXPECT_EQ(se->groups.Count(), 0u);

  g = se->LoadGroup("a/b", 0);
  se->Play(g, 0, nullptr, nullptr);
  EXPECT_EQ(g->references, 2u) << "the playing voice holds the group";
  se->UnloadGroup(g);
  EXPECT_EQ(se->groups.Count(), 1u);
  se->Task();
  EXPECT_EQ(se->groups.Count(), 1u) << "still playing";
  RenderLeft(4100);
  se->Task();
  EXPECT_EQ(se->groups.Count(), 0u) << "the voice's end gives the group back";
  EXPECT_EQ(se->active, nullptr);
}

TEST_F(SeManager, VoiceChoiceFirstIdleElseOldest) {
  pack->Put("v.prp", "@se0 name=s count=2\n");
  Sound("s.wav", 4000);
  Group* g = se->LoadGroup("v", 0);
  ASSERT_EQ(g->ses[0].voiceCount, 2u);
  LSeManager::_VOICEINFO* v = &g->ses[0].voices[0];
  se->Play(g, 0, nullptr, nullptr);
  EXPECT_EQ(Active(g, 0), (std::vector<bool>{true, false}));
  RenderLeft(1000);
  se->Play(g, 0, nullptr, nullptr);
  EXPECT_EQ(Active(g, 0), (std::vector<bool>{true, true}));
  EXPECT_EQ(v[0].age, 1u);
  EXPECT_EQ(v[1].age, 0u);
  se->Play(g, 0, nullptr, nullptr);  // both busy: the one started first is taken again
  EXPECT_EQ(v[0].age, 0u);
  EXPECT_EQ(v[1].age, 1u);
  EXPECT_EQ(se->active, &v[0]) << "newest first";
  EXPECT_EQ(g->references, 3u);

  RenderLeft(1000);
  se->Play(g, 0, nullptr, nullptr);  // voice 1 is now the oldest
  EXPECT_EQ(v[1].age, 0u);
  RenderLeft(3500);                  // voice 0 has ended, voice 1 plays on
  se->Task();
  EXPECT_EQ(Active(g, 0), (std::vector<bool>{false, true}));
  se->Play(g, 0, nullptr, nullptr);
  EXPECT_EQ(Active(g, 0), (std::vector<bool>{true, true})) << "the ended voice is taken first";
  EXPECT_EQ(v[0].age, 0u);
}

TEST_F(SeManager, VoicesWhoseBufferCouldNotBeMadeAreLeftOut) {
  pack->Put("d.prp", "@se0 name=s count=3\n");
  Sound("s.wav", 1000);
  // Requests: 1 the first buffer, 2 voice 0's duplicate, 3 and 4 voice 1's duplicate and the new
  // buffer tried after it, 5 voice 2's duplicate.
  auto* refusing = new sndtest::RefusingDevice(manager->device, {3, 4});
  manager->device = refusing;
  Group* g = se->LoadGroup("d", 0);
  EXPECT_EQ(refusing->requests, 5u);
  ASSERT_EQ(g->ses[0].voiceCount, 2u);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_TRUE(g->ses[0].voices[i].buffer) << "voice " << i;
  for (int k = 0; k < 5; ++k) {
    se->Play(g, 0, nullptr, nullptr);
    se->Task();
  }
  EXPECT_EQ(Active(g, 0), (std::vector<bool>{true, true}));
}

TEST_F(SeManager, TypeVolumesReachTheVoices) {
  pack->Put("t.prp", "@se0 name=s\n");
  Sound("s.wav");
  Group* g = se->LoadGroup("t", 2);
  se->configureTypeSetting(2, 0.25f);
  se->Play(g, 0, nullptr, nullptr);
  int32_t v = 0;
  g->ses[0].voices[0].buffer->voices[0]->GetVolume(&v);
  EXPECT_EQ(v, -1000);
}

TEST_F(SeManager, PositionsAndVelocitiesFollowTrackersAndOwners) {
  pack->Put("p.prp", "@se0 name=s flags=\"3d slave\"\n@se1 name=s flags=\"3d stop\"\n@se2 name=s flags=3d\n");
  Sound("s.wav", 20000);
  Group* g = se->LoadGroup("p", 0);
  float tracker[9] = {1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.5f, -1.0f, 2.0f};
  int owner = 0;
  se->Play(g, 2, &owner, tracker);
  LSeManager::_VOICEINFO& plain = g->ses[2].voices[0];
  EXPECT_EQ(plain.position[2], 3.0f);
  EXPECT_EQ(plain.velocity[1], -1.0f);
  EXPECT_EQ(plain.key, LSeManager::kNoKey) << "neither slave nor stop: no key";
  EXPECT_EQ(se->keyCount, 0u);
  se->Play(g, 2, nullptr, nullptr);
  EXPECT_EQ(plain.position[0], 0.0f) << "without a tracker everything is 0";

  se->Play(g, 0, &owner, tracker);
  se->Play(g, 1, &owner, tracker);
  LSeManager::_VOICEINFO& slave = g->ses[0].voices[0];
  LSeManager::_VOICEINFO& stop = g->ses[1].voices[0];
  EXPECT_EQ(se->keyCount, 1u);
  EXPECT_EQ(slave.key, 0u);
  EXPECT_EQ(stop.key, 0u);
  EXPECT_EQ(se->keys[0].first, &stop);

  tracker[0] = 10.0f;
  se->Task();
  EXPECT_EQ(slave.position[0], 10.0f) << "a slave voice reads its tracker every frame";
  EXPECT_EQ(stop.position[0], 1.0f) << "others keep their start position";

  se->ReleaseOwner(&owner);
  EXPECT_EQ(stop.state & 1, 0u) << "stop voices end with their owner";
  EXPECT_EQ(slave.state & 1, 1u) << "slave voices play on";
  EXPECT_EQ(slave.tracker, nullptr);
  EXPECT_EQ(se->keyCount, 1u) << "the entry stays while a voice is in it";
  se->Task();
  se->Task();
  EXPECT_EQ(slave.position[0], 11.0f) << "moving on at the last velocity per frame";
  EXPECT_EQ(slave.position[1], 0.0f);
  EXPECT_EQ(slave.position[2], 7.0f);
  se->_StopVoice(&slave);
  EXPECT_EQ(se->keyCount, 0u) << "the entry goes with its last voice";
}

TEST_F(SeManager, RemovingAKeyRenumbersTheLastOwner) {
  pack->Put("k.prp", "@se0 name=s count=3 flags=stop\n");
  Sound("s.wav", 20000);
  Group* g = se->LoadGroup("k", 0);
  int a = 0, b = 0, c = 0;
  se->Play(g, 0, &a, nullptr);
  se->Play(g, 0, &b, nullptr);
  se->Play(g, 0, &c, nullptr);
  ASSERT_EQ(se->keyCount, 3u);
  LSeManager::_VOICEINFO& cv = g->ses[0].voices[2];
  EXPECT_EQ(cv.key, 2u);
  se->ReleaseOwner(&a);
  EXPECT_EQ(se->keyCount, 2u);
  EXPECT_EQ(se->keys[0].owner, &c) << "the last entry moves into the freed place";
  EXPECT_EQ(se->keys[1].owner, &b);
  EXPECT_EQ(cv.key, 0u) << "and its voices carry the new index";
  se->ReleaseOwner(&c);
  se->ReleaseOwner(&b);
  EXPECT_EQ(se->keyCount, 0u);
  EXPECT_EQ(se->active, nullptr);
}

TEST_F(SeManager, FatalErrorsEndWithTheirMessages) {
  pack->Put("ok.prp", "@se0 name=s\n");
  pack->Put("nosize.prp", "@se0\n");
  pack->Put("short.prp", "@se0 name=s\n");
  pack->noSize = "nosize.prp";
  pack->shortRead = "short.prp";
  Sound("s.wav");
  struct Row {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  const Row rows[] = {
      {"load with a type out of range", [&] { se->LoadGroup("ok", 3); }, "[LSeManager::LoadGroup] out of typeId(3)"},
      {"configure a type out of range", [&] { se->configureTypeSetting(5, 1.0f); },
       "[LSeManager::configureTypeSetting] \x94\xCD\x88\xCD\x8A\x4F(5)"},
      {"size -1", [&] { se->LoadGroup("nosize", 0); },
       "\x83t\x83@\x83" "C\x83\x8B \"nosize.prp\" \x82\xCC\x83T\x83" "C\x83Y\x82\xF0\x8E\xE6\x93\xBE\x82\xC5\x82\xAB"
       "\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81" "B"},
      {"short read", [&] { se->LoadGroup("short", 0); },
       "\x83t\x83@\x83" "C\x83\x8B \"short.prp\" \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1"
       "\x82\xC5\x82\xB5\x82\xBD\x81" "B"},
      {"full key list",
       [&] {
         Group* g = se->LoadGroup("ok", 0);
         g->ses[0].flags |= LSeManager::kFlagStop;
         se->keys.Reserve(1);
         se->keyCount = 0xFFFFFFFEu;
         int owner = 0;
         se->Play(g, 0, &owner, nullptr);
       },
       "[LSeManager::Play] \x83L\x81[\x83\x8A\x83X\x83g\x82\xCC\x8D\xC5\x91\xE5\x90\x94\x82\xC9\x92\x42\x82\xB5\x82\xDC"
       "\x82\xB5\x82\xBD"},
  };
  for (const Row& r : rows) {
    lerrDeferredList().Clear();
    EXPECT_THROW(r.call(), LExceptGame) << r.what;
    EXPECT_EQ(LastFatal(), r.message) << r.what;
    se->keyCount = 0;
  }
}

TEST_F(SeManager, ReleaseStopsEverything) {
  pack->Put("r.prp", "@se0 name=s count=2 flags=stop\n");
  Sound("s.wav", 20000);
  Group* g = se->LoadGroup("r", 0);
  int owner = 0;
  se->Play(g, 0, &owner, nullptr);
  se->Play(g, 0, nullptr, nullptr);
  se->Release();
  EXPECT_EQ(se->active, nullptr);
  EXPECT_EQ(se->groups.Count(), 0u);
  EXPECT_EQ(se->keyCount, 0u);
  EXPECT_EQ(se->keys.Capacity(), 0u);
  EXPECT_EQ(se->typeCount, 0u);
  EXPECT_FALSE(se->sound);
  EXPECT_EQ(manager->CountData(), 0u) << "the voices' buffers are gone, and with them the cached sound";
  std::vector<int16_t> quiet = RenderLeft(100);
  EXPECT_EQ(quiet, std::vector<int16_t>(100, 0));
}

}  // namespace
