// Effect events on the real effect manager: played with the instance as owner and its node track
// as attach source; the instance's release stops only owned roots and parts and leaves no root
// following its tracks; missing effect data is fatal with its name.
#include <string>

#include "gfx3d/anim/l3d_anim_texts.h"
#include "gfx3d/effect/testing/l3d_effect_testing.h"
#include "gfx3d/testing/l3d_anim_fixture.h"

namespace {

using fxtest::Ev;
using fxtest::W;
using zutl::rcptr;

l3ddoc::Ref R(const char* text) {
  l3ddoc::Ref r;
  r.text = text;
  return r;
}

l3ddoc::Event Effect(uint32_t frame, uint32_t kind, uint32_t root, const char* part) {
  l3ddoc::Event e;
  e.kind = kind;
  e.frame = frame;
  e.root = root;
  e.part = R(part);
  e.position = {0.0f, 0.0f, 0.0f};
  e.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  e.scale = {1.0f, 1.0f, 1.0f};
  return e;
}

class PlaybackEffect : public fxtest::Fixture {
 protected:
  void SetUp() override {
    fxtest::Fixture::SetUp();
    zutl::DSetFloatMode();
    ASSERT_EQ(TrySetProp(l3defx::WriteSystem(fxtest::SmallSystem(4))), "");
    renderer.effectManager = &manager;
  }
  void TearDown() override {
    renderer.effectManager = nullptr;
    fxtest::Fixture::TearDown();
  }
  rcptr<L3DObjectData> Model(std::vector<l3ddoc::Event> events) {
    l3ddoc::Model doc = l3danim::OnePart({}, 10, 0);
    doc.events.items = std::move(events);
    std::string error;
    rcptr<L3DObjectData> m = l3danim::Load(doc, &error);
    EXPECT_EQ(error, "");
    return m;
  }
};

TEST_F(PlaybackEffect, ReleaseStopsOwnedRootsAndPartsOnly) {
  // Root 0 stops with its owner; root 1 plays on, losing only its owned part.
  l3defx::EffectFile f = fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0}), Ev(100, 0)});
  f.roots[0].flags = 3;  // follows its source, stops with its owner
  l3defx::Part owned;
  owned.flags = 2;
  owned.events = {Ev(0, 3, {0, W(-1), 0}), Ev(100, 0)};
  l3defx::Part kept;
  kept.events = owned.events;
  l3defx::Root second;
  second.root.events = {Ev(0, 2, {0}), Ev(0, 2, {1}), Ev(100, 0)};
  second.parts = {owned, kept};
  second.flags = 1;  // follows its source
  f.roots.push_back(second);
  L3D_EFFECT_DATA* d = nullptr;
  ASSERT_EQ(TryLoad(l3defx::WriteEffect(f), &d), "");

  rcptr<L3DObjectData> model = Model({Effect(1, 2, 0, "P"), Effect(1, 2, 1, "nopart")});
  ASSERT_TRUE(model);
  rcptr<L3DObjectInstance> inst;
  renderer.CreateObjectInstance(inst, model, L3D_OBJINST_PARAM{});
  EXPECT_EQ(inst->systemEffect, d);
  EXPECT_EQ(inst->ownEffect, nullptr);
  inst->SetAnim(nullptr, true);
  inst->ForwardAnimFrame();
  EXPECT_EQ(Playing(), 0u);
  inst->ForwardAnimFrame();
  ASSERT_EQ(Playing(), 2u);
  manager.Task();
  const L3D_OBJINST_TRACK* partTrack = &inst->parts.Front()->root.track;
  // Two events of one frame run the second stored first: root 0 started last, newest first.
  const L3D_EFFECT_WORKROOT* r0 = manager.playing;
  const L3D_EFFECT_WORKROOT* r1 = r0->next;
  EXPECT_EQ(r0->source, partTrack);
  EXPECT_EQ(r1->source, &inst->track);
  EXPECT_EQ(manager.keyCount, 1u);
  EXPECT_EQ(manager.keys[0].owner, inst.Get());

  inst.Reset();
  ASSERT_EQ(Playing(), 1u);
  EXPECT_EQ(manager.playing->source, nullptr);
  uint32_t children = 0;
  for (const L3D_EFFECT_WORKPART* p = manager.playing->children; p != nullptr; p = p->childNext) ++children;
  EXPECT_EQ(children, 1u);
  manager.Task();
}

TEST_F(PlaybackEffect, SettingWithResetReleasesTheInstanceAsOwner) {
  l3defx::EffectFile f = fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0}), Ev(100, 0)});
  f.roots[0].flags = 3;
  ASSERT_EQ(TryLoad(l3defx::WriteEffect(f)), "");
  rcptr<L3DObjectData> model = Model({Effect(1, 2, 0, "P")});
  ASSERT_TRUE(model);
  rcptr<L3DObjectInstance> inst;
  renderer.CreateObjectInstance(inst, model, L3D_OBJINST_PARAM{});
  rcptr<L3DAnimInstance> a = inst->CreateAnim("a");
  inst->SetAnim(nullptr, true);
  inst->ForwardAnimFrame();
  inst->ForwardAnimFrame();
  ASSERT_EQ(Playing(), 1u);
  // Laid over without reset: the effect plays on.
  inst->SetAnim(a, false);
  EXPECT_EQ(Playing(), 1u);
  inst->SetAnim(a, true);
  EXPECT_EQ(Playing(), 0u);
}

TEST_F(PlaybackEffect, OwnEffectDataMissingIsFatalWithItsName) {
  rcptr<L3DObjectData> model = Model({Effect(0, 3, 0, "P")});
  ASSERT_TRUE(model);
  L3D_OBJINST_PARAM p;
  p.effectNnid = renderer.nnids.AddNnid("stage01");
  rcptr<L3DObjectInstance> inst;
  lerrSetFlags(kLerrDefer);  // loading the model ended its own capture
  lerrDeferredList().Clear();
  EXPECT_THROW(renderer.CreateObjectInstance(inst, model, p), LExceptGame);
  char want[200];
  std::snprintf(want, sizeof want, l3dtext::kTextEvNoEffectNamed, "stage01");
  EXPECT_EQ(LastFatal(), want);
}

}  // namespace
