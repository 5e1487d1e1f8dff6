// Sound-effect events on the real sound-effect manager (capture device): muted at creation, played
// following their node's track, the choice drawn from the renderer's generator, the instance's
// groups kept alive by SetSeGroups, and no voice left following a released instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/lerr.h"
#include "base/lfm.h"
#include "gfx3d/anim/testing/l3d_anim_testing.h"
#include "gfx3d/testing/l3d_anim_fixture.h"
#include "gfx3d/testing/l3d_fixture.h"
#include "sound/dsnd_test_support.h"
#include "sound/lse_manager.h"
#include "sound/sound_pack.h"

using l3danim::Key;
using zutl::rcptr;
using Group = LSeManager::_GROUPINFO;

namespace {

const auto* const kMode = ::testing::AddGlobalTestEnvironment(new animtest::FloatMode);

l3ddoc::Ref R(const char* text) {
  l3ddoc::Ref r;
  r.text = text;
  return r;
}

l3ddoc::Event Sound(uint32_t frame, uint32_t sound, const char* part, const char* bone = nullptr,
                    std::vector<uint32_t> choices = {}) {
  l3ddoc::Event e;
  e.kind = 1;
  e.frame = frame;
  e.group = 0;
  e.sound = sound;
  e.choices = std::move(choices);
  if (part != nullptr) e.part = R(part);
  if (bone != nullptr) e.bone = R(bone);
  return e;
}

class PlaybackSound : public sndtest::CaptureFixture {
 protected:
  void SetUp() override {
    sndtest::CaptureFixture::SetUp();
    pack.Create();
    lfmClearPacks();
    lfmRegistOverride(rcptr<LFmOverride>(pack));
    sndSetPack(lfmRegistPack(""));
    se = new LSeManager(manager, 60.0f);
    se->SetTypeCount();
    pack->Put("g.prp", "@prop flags=\"3d slave\" count=2\n@se0 name=s\n@se1 name=s\n@se2 name=s\n@se3 name=s\n");
    pack->Put("s.wav", sndtest::Tone16(22050, 1, sndtest::Ramp(10, 20000)));
    group = se->LoadGroup("g", 0);
    renderer.seManager = se;
  }
  void TearDown() override {
    renderer.Release();
    delete se;
    lfmRegistOverride(rcptr<LFmOverride>());
    lfmClearPacks();
    sndtest::CaptureFixture::TearDown();
  }
  rcptr<L3DObjectData> Model(std::vector<l3ddoc::Event> events) {
    l3ddoc::Model doc = l3danim::OnePart({Key(0, {0.0f, 0.0f, 0.0f}), Key(4, {4.0f, 0.0f, 0.0f})}, 8, 0, {},
                                         {l3danim::Bone("b", {0.0f, 1.0f, 0.0f})});
    doc.events.items = std::move(events);
    std::string error;
    rcptr<L3DObjectData> m = l3danim::Load(doc, &error);
    EXPECT_EQ(error, "");
    return m;
  }
  // The active voices of the group's SE n.
  std::vector<LSeManager::_VOICEINFO*> Active(uint32_t n) {
    std::vector<LSeManager::_VOICEINFO*> v;
    for (uint32_t i = 0; i < group->ses[n].voiceCount; ++i)
      if ((group->ses[n].voices[i].state & 1) != 0) v.push_back(&group->ses[n].voices[i]);
    return v;
  }

  rcptr<sndtest::MemoryPack> pack;
  LSeManager* se = nullptr;
  Group* group = nullptr;
  L3DRenderer renderer;
};

TEST_F(PlaybackSound, MutedAtCreationThenFollowingTheNodeTrack) {
  rcptr<L3DObjectData> model = Model({Sound(0, 0, "P"), Sound(4, 1, "P", "b"), Sound(4, 2, "nopart")});
  ASSERT_TRUE(model);
  // The groups are given before creation, so that the frame-0 sound could play: it does not.
  rcptr<L3DObjectInstance> inst;
  inst.Create();
  inst->SetSeGroups(1, &group);
  inst->Create(&renderer, model, L3D_OBJINST_PARAM{});
  EXPECT_TRUE(Active(0).empty());

  inst->SetAnim(inst->CreateAnim("a"), true);
  inst->ForwardAnimFrame();
  rcptr<L3DPartInstance> p = inst->parts.Front();
  ASSERT_EQ(Active(0).size(), 1u);
  EXPECT_EQ(Active(0)[0]->tracker, &p->root.track.position.x);
  for (int f = 1; f <= 4; ++f) inst->ForwardAnimFrame();
  // At the key's frame the bone's track already holds that call's pose.
  ASSERT_EQ(Active(1).size(), 1u);
  EXPECT_EQ(Active(1)[0]->tracker, &p->bones[0].node.track.position.x);
  EXPECT_EQ(Active(1)[0]->position[0], p->bones[0].node.track.position.x);
  EXPECT_EQ(p->root.track.position.x, 4.0f);
  // A missing part: the instance's own track.
  ASSERT_EQ(Active(2).size(), 1u);
  EXPECT_EQ(Active(2)[0]->tracker, &inst->track.position.x);

  inst->Release();
  for (uint32_t n = 0; n < group->seCount; ++n)
    for (uint32_t i = 0; i < group->ses[n].voiceCount; ++i)
      EXPECT_EQ(group->ses[n].voices[i].tracker, nullptr) << "se" << n << " voice " << i;
  se->Task();
  // A second release does nothing.
  inst->Release();
}

TEST_F(PlaybackSound, ChoicesDrawnFromTheRenderersGenerator) {
  rcptr<L3DObjectData> model = Model({Sound(1, 0, "P", nullptr, {3, 1, 2})});
  ASSERT_TRUE(model);
  renderer.random.Seed(5);
  zutl::DRandom twin;
  twin.Seed(5);
  rcptr<L3DObjectInstance> inst;
  renderer.CreateObjectInstance(inst, model, L3D_OBJINST_PARAM{});
  inst->SetSeGroups(1, &group);
  inst->SetAnim(nullptr, true);
  inst->ForwardAnimFrame();
  inst->ForwardAnimFrame();
  const uint32_t choices[] = {3, 1, 2};
  uint32_t want = choices[twin.GetInt(0, 2)];
  EXPECT_EQ(Active(want).size(), 1u) << "choice " << want;
  // The draw of 1.0 gives the last choice, never one past it.
  EXPECT_EQ(zutl::DRandom::IntFromWord(0xFFFFFFFFu, 0, 2), 2);
}

TEST_F(PlaybackSound, SetSeGroupsKeepsItsOwnListAndALoneGroupAlive) {
  rcptr<L3DObjectData> model = Model({});
  ASSERT_TRUE(model);
  rcptr<L3DObjectInstance> inst;
  renderer.CreateObjectInstance(inst, model, L3D_OBJINST_PARAM{});
  inst->SetSeGroups(1, &group);
  EXPECT_EQ(group->references, 2u);
  // Its own list: every group unloaded once and referenced once.
  inst->SetSeGroups(inst->seGroupCount, inst->seGroups.Get());
  EXPECT_EQ(group->references, 2u);
  // A group only the instance holds.
  se->UnloadGroup(group);
  EXPECT_EQ(group->references, 1u);
  Group* again[] = {group};
  inst->SetSeGroups(1, again);
  EXPECT_EQ(group->references, 1u);
  EXPECT_EQ(se->groups.Count(), 1u);
  // Releasing the instance lets the group go.
  inst.Reset();
  EXPECT_EQ(se->groups.Count(), 0u);
  group = nullptr;
}

}  // namespace
