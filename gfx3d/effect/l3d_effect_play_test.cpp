// Playback: the timeline's edge cases, spawning, owners and trails, and the random draws.
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "gfx3d/effect/l3d_effect_texts.h"
#include "gfx3d/effect/testing/l3d_effect_testing.h"
#include "sound/sound_pack.h"

namespace {

using fxtest::B;
using fxtest::Ev;
using fxtest::W;
using l3defx::Part;

// Each test writes an effect file in memory, loads it through the manager and calls Task once per
// frame. The assertions then read the manager's own lists and pool counts, so they depend on the
// order in which those lists are kept.
class EffectPlay : public fxtest::Fixture {
 protected:
  void SetUp() override {
    fxtest::Fixture::SetUp();
    l3defx::SystemFile s = fxtest::SmallSystem(8);
    // Image 2 gets a red other than full, so the colour test can tell a product with the image's
    // colour from the event's colour alone.
    s.images[2].red = 0.5f;
    ASSERT_EQ(TrySetProp(l3defx::WriteSystem(s)), "");
  }
  // Loads the data and plays root 0 (or n).
  L3D_EFFECT_DATA* Load(const l3defx::EffectFile& f) {
    L3D_EFFECT_DATA* d = nullptr;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failed
    // load the test goes on with whatever d holds.
    EXPECT_EQ(TryLoad(l3defx::WriteEffect(f), &d), "");
    return d;
  }
  L3D_EFFECT_WORKROOT* Start(L3D_EFFECT_DATA* d, uint32_t root = 0, int32_t delay = 0, int32_t life = -1,
                             const void* owner = nullptr, const LVec3* a = nullptr, const LVec3* b = nullptr) {
    const uintptr_t words[2] = {0, 0};
    manager.Play(d, root, delay, life, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, words, owner, nullptr, a, b);
    // The newest root sits at the head of the playing list, so the head is the one just started.
    // Tests with several roots must keep each returned pointer themselves.
    return manager.playing;
  }
  // "" when the step went through, else the fatal text.
  std::string TryTask() {
    // Emptied first, so that an error left by an earlier step is not taken for one of this step.
    lerrDeferredList().Clear();
    try {
      manager.Task();
    } catch (const LExceptGame&) {
      return LastFatal();
    }
    return "";
  }
  uint32_t Children(const L3D_EFFECT_WORKROOT* r) {
    uint32_t n = 0;
    // Parts spawned by other parts hang on the root's list too, so this flat walk counts every
    // depth of nesting.
    for (const L3D_EFFECT_WORKPART* p = r->children; p != nullptr; p = p->childNext) ++n;
    return n;
  }
};

TEST_F(EffectPlay, ShownFromZeroToNineFreedAtTen) {
  // Frame 0 comes in the first task, so ten tasks show frames 0 to 9 and the eleventh reaches the
  // end event at 10. That task returns the root to the pool, after which r must not be read.
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0}), Ev(10, 0)})));
  for (int f = 0; f < 10; ++f) {
    ASSERT_EQ(TryTask(), "");
    ASSERT_EQ(manager.playing, r) << "frame " << f;
    EXPECT_EQ(r->part.frame, f);
    EXPECT_EQ(r->drawList, &r->part);
  }
  manager.Task();
  EXPECT_EQ(manager.playing, nullptr);
  EXPECT_EQ(manager.rootPool.freeCount, 128u);
}

TEST_F(EffectPlay, LastEventEndsThePartAfterRunningIt) {
  // The last event is not an end event (number 0), yet the part still ends at its frame: five
  // tasks cover frames 0 to 4 and the sixth reaches 5.
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0}), Ev(5, 13, {B(1.0f), 0, 0})})));
  for (int f = 0; f < 5; ++f) manager.Task();
  ASSERT_EQ(manager.playing, r);
  manager.Task();
  EXPECT_EQ(manager.playing, nullptr);
}

TEST_F(EffectPlay, SelfJumpRunsTheTargetFramesAgainInTheSameStep) {
  // 90 degrees about z at frame 0; at 60 back to 0: the rotation doubles in that step.
  float h = std::sqrt(0.5f);
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot(
      {Ev(0, 3, {0, W(-1), 0}), Ev(0, 23, {0, 0, B(1.0f), B(90.0f)}), Ev(60, 1, {0, W(-1)}), Ev(100, 0)})));
  manager.Task();
  // A turn of 90 degrees about z has the quaternion z = sin(45 degrees), which is h.
  EXPECT_NEAR(r->part.rotation.z, h, 1e-6f);
  // These 60 tasks lead from frame 0 to frame 60. The jump there sets the frame to 0 and runs the
  // turn again before the task returns, giving 180 degrees: z = 1, w = 0.
  for (int f = 1; f <= 60; ++f) manager.Task();
  EXPECT_EQ(r->part.frame, 0);
  EXPECT_NEAR(r->part.rotation.z, 1.0f, 1e-6f);
  EXPECT_NEAR(r->part.rotation.w, 0.0f, 1e-6f);
  manager.Task();
  EXPECT_EQ(r->part.frame, 1);
}

TEST_F(EffectPlay, SelfJumpToItsOwnFrameWaitsForTheNextStep) {
  // Running the target at once would meet the same jump again and loop without end inside one
  // task. Putting it off to the next step gives one pass per task, and the root lives on although
  // the jump is its last event.
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0}), Ev(0, 23, {0, 0, B(1.0f), B(90.0f)}), Ev(0, 1, {0, W(-1)})})));
  for (int step = 1; step <= 3; ++step) {
    ASSERT_EQ(TryTask(), "");
    ASSERT_EQ(manager.playing, r) << "step " << step;
    EXPECT_EQ(r->part.frame, 0);
    // The pending jump is used up within the step; a value left here would carry over into the
    // next one.
    EXPECT_EQ(r->part.jump, 0);
  }
  // One quarter turn per step: three steps make three quarters.
  EXPECT_NEAR(r->part.rotation.z, std::sin(3.0f * 3.14159265f / 4.0f), 1e-5f);
}

TEST_F(EffectPlay, LifeDelayAndPause) {
  l3defx::EffectFile f = fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0}), Ev(100, 0)});
  L3D_EFFECT_DATA* d = Load(f);
  // Life 0: killed in the first task without stepping; life 1: one step.
  Start(d, 0, 0, 0);
  manager.Task();
  EXPECT_EQ(manager.playing, nullptr);
  L3D_EFFECT_WORKROOT* r = Start(d, 0, 0, 1);
  // The single unit of life pays for this step, so the root is still listed at frame 0 and dies in
  // the next task.
  manager.Task();
  ASSERT_EQ(manager.playing, r);
  EXPECT_EQ(r->part.frame, 0);
  manager.Task();
  EXPECT_EQ(manager.playing, nullptr);
  // Delay 2: frame 0 in the third task.
  r = Start(d, 0, 2);
  manager.Task();
  manager.Task();
  // -1 is the frame of a root that has not stepped yet; both tasks so far went into the delay.
  EXPECT_EQ(r->part.frame, -1);
  manager.Task();
  EXPECT_EQ(r->part.frame, 0);
  // Life counts down during the delay.
  manager._KillRoot(r);
  // The first two tasks use up delay and life together, so the third kills the root before it has
  // shown frame 0.
  Start(d, 0, 2, 2);
  manager.Task();
  manager.Task();
  manager.Task();
  EXPECT_EQ(manager.playing, nullptr);
  // A negative delay never runs out.
  r = Start(d, 0, -1);
  // The root's default life of -1 sets no limit either, so it has to be killed by hand below.
  for (int i = 0; i < 5; ++i) manager.Task();
  EXPECT_EQ(r->part.frame, -1);
  manager._KillRoot(r);
  // Pause 3 with counter 2: two frames skipped, then the flags clear.
  r = Start(d);
  manager.Task();
  r->pauseFlags = 3;
  r->pauseCounter = 2;
  manager.Task();
  manager.Task();
  EXPECT_EQ(r->part.frame, 0);
  manager.Task();
  EXPECT_EQ(r->part.frame, 1);
  EXPECT_EQ(r->pauseFlags, 0u);
}

TEST_F(EffectPlay, ColourNeedsAnImageByTheEndOfTheStep) {
  // The colour event stands before the image event of the same frame, so the image can be checked
  // only after both have run. Red becomes 0.5 from the event times 0.5 from image 2, and 0.25 is
  // exact in floating point.
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot({Ev(0, 8, {B(0.5f), B(1.0f), B(1.0f), B(1.0f)}), Ev(0, 3, {2, W(-1), 0}), Ev(9, 0)})));
  ASSERT_EQ(TryTask(), "");
  EXPECT_EQ(r->part.finalColour[0], 0.25f);
  manager._KillRoot(r);
  Start(Load(fxtest::OneRoot({Ev(0, 8, {B(0.5f), B(1.0f), B(1.0f), B(1.0f)}), Ev(9, 0)})));
  char want[256];
  // Without an image event the part's image is still -1; the message names that number and the
  // colour event, 8.
  std::snprintf(want, sizeof want, l3detext::kTextBadImage, -1, 8);
  EXPECT_EQ(TryTask(), want);
}

TEST_F(EffectPlay, ImagesInOrder) {
  // Images 3 to 5 at two frames each take six tasks; the last one is then held for the remaining
  // two.
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot({Ev(0, 4, {3, 5, 2, W(-1), 0}), Ev(50, 0)})));
  std::vector<int32_t> got;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(TryTask(), "");
    got.push_back(r->part.image);
  }
  EXPECT_EQ(got, (std::vector<int32_t>{3, 3, 4, 4, 5, 5, 5, 5}));
  EXPECT_EQ(r->part.imageMode, 1u);
}

TEST_F(EffectPlay, RootEndKillsItsParts) {
  Part p;
  p.events = {Ev(0, 3, {0, W(-1), 0}), Ev(100, 0)};
  // The part's own timeline runs to frame 100, so an empty pool after four tasks can come only
  // from the root ending at frame 3. New parts go to the head of the child list, which makes
  // children the one spawned at frame 1.
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot({Ev(0, 2, {0}), Ev(1, 2, {0}), Ev(3, 0)}, {p})));
  manager.Task();
  manager.Task();
  EXPECT_EQ(Children(r), 2u);
  EXPECT_EQ(r->children->frame, 0);  // spawned by the root part: its first step in the same task
  manager.Task();
  manager.Task();
  EXPECT_EQ(manager.playing, nullptr);
  EXPECT_EQ(manager.partPool.freeCount, 256u);
}

TEST_F(EffectPlay, RendererStopAllFreesEveryRootWithItsParts) {
  // No sound-effect manager: only the effects stop.
  Part p;
  p.events = {Ev(0, 3, {0, W(-1), 0}), Ev(100, 0)};
  L3D_EFFECT_DATA* d = Load(fxtest::OneRoot({Ev(0, 2, {0}), Ev(1, 2, {0}), Ev(50, 0)}, {p}));
  // One root is running, one is still in its delay and one has a limited life, so the stop is
  // tried on each state.
  Start(d);
  Start(d, 0, 5);
  Start(d, 0, 0, 30);
  manager.Task();
  manager.Task();
  ASSERT_EQ(Playing(), 3u);
  // Makes sure parts are in use before the stop; otherwise the full count afterwards would prove
  // nothing.
  ASSERT_LT(manager.partPool.freeCount, 256u);
  renderer.effectManager = &manager;
  renderer.StopAll();
  renderer.effectManager = nullptr;
  EXPECT_EQ(manager.playing, nullptr);
  EXPECT_EQ(manager.partPool.freeCount, 256u);
  EXPECT_EQ(manager.rootPool.freeCount, 128u);
  // The data stays loaded and plays again.
  Start(d);
  manager.Task();
  EXPECT_EQ(Playing(), 1u);
}

TEST_F(EffectPlay, PartNumbersOutOfRange) {
  char want[256];
  std::snprintf(want, sizeof want, l3detext::kTextPartRange, 1, 1);
  // The file has one part, so 0 is the only valid number. The spawn event fails on 1, and the
  // message gives the number and the count.
  Start(Load(fxtest::OneRoot({Ev(0, 2, {1}), Ev(9, 0)}, {Part{}})));
  EXPECT_EQ(TryTask(), want);
  // A failed step leaves the root in the playing list, where the next task would step it again.
  manager._KillRoot(manager.playing);
  std::snprintf(want, sizeof want, l3detext::kTextPartRange, -3, 1);
  // A jump takes -1 for the part itself; -3 is neither that nor a part number.
  Start(Load(fxtest::OneRoot({Ev(0, 1, {0, W(-3)}), Ev(9, 0)}, {Part{}})));
  EXPECT_EQ(TryTask(), want);
}

TEST_F(EffectPlay, SelfSpawnNestsAtMost64Deep) {
  Part p;
  p.events = {Ev(0, 2, {0}), Ev(5, 0)};
  // A spawned part steps in the same task, and this one spawns itself at frame 0, so the nesting
  // happens inside a single task. The root's spawn gives one part and 64 deeper ones follow, 65 in
  // all; the next is refused with a log line, not a fatal error.
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot({Ev(0, 2, {0}), Ev(100, 0)}, {p})));
  log.clear();
  ASSERT_EQ(TryTask(), "");
  EXPECT_EQ(Children(r), 65u);
  char want[256];
  std::snprintf(want, sizeof want, l3detext::kTextSpawnDepth, 0, 0);
  EXPECT_NE(log.find(want), std::string::npos);
  // Frame 0 is past for all of them, so the second task adds none.
  ASSERT_EQ(TryTask(), "");
  EXPECT_EQ(Children(r), 65u);
}

TEST_F(EffectPlay, SpawnInheritsThePriority) {
  Part p;
  p.events = {Ev(0, 3, {0, W(-1), 1}), Ev(9, 0)};
  Part q;
  q.events = {Ev(0, 2, {0}), Ev(9, 0)};  // spawns before showing: passes its own base priority
  // The root shows at 5 and p adds 1, giving 6. Through q the result is also 6: q has not shown an
  // image, so it hands on the 5 it was given. For the same reason q is missing from the draw list,
  // which holds three entries.
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot({Ev(0, 3, {0, W(-1), 5}), Ev(1, 2, {0}), Ev(1, 2, {1}), Ev(9, 0)}, {p, q})));
  manager.Task();
  manager.Task();
  std::vector<int32_t> priorities;
  for (L3D_EFFECT_WORKPART* x = r->drawList; x != nullptr; x = x->drawNext) priorities.push_back(x->priority);
  EXPECT_EQ(priorities, (std::vector<int32_t>{5, 6, 6}));
}

TEST_F(EffectPlay, OwnersReleaseKillAndRenumber) {
  l3defx::EffectFile f = fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0}), Ev(100, 0)});
  f.roots[0].flags = 2;  // stops with its owner
  Part owned;
  owned.flags = 2;
  owned.events = {Ev(0, 3, {0, W(-1), 0}), Ev(100, 0)};
  Part kept;
  kept.events = owned.events;
  l3defx::Root second;
  second.root.events = {Ev(0, 2, {0}), Ev(0, 2, {1}), Ev(100, 0)};
  second.parts = {owned, kept};
  f.roots.push_back(second);
  L3D_EFFECT_DATA* d = Load(f);
  // Owners are told apart by address alone, so uninitialised variables will do.
  int o1, o2, o3;
  L3D_EFFECT_WORKROOT* a = Start(d, 0, 0, -1, &o1);
  L3D_EFFECT_WORKROOT* b = Start(d, 1, 0, -1, &o2);
  L3D_EFFECT_WORKROOT* c = Start(d, 0, 0, -1, &o3);
  Start(d, 0, 0, -1, nullptr);  // no owner: not bound
  ASSERT_EQ(manager.keyCount, 3u);
  EXPECT_EQ(a->key, 0);
  EXPECT_EQ(c->key, 2);
  manager.Task();
  EXPECT_EQ(Children(b), 2u);
  // The last entry fills the gap, and the root it belongs to must have its key updated with it, or
  // c would still point at index 2.
  manager.ReleaseOwner(&o1);  // kills a; o3's entry moves to 0
  EXPECT_EQ(manager.keyCount, 2u);
  EXPECT_EQ(c->key, 0);
  EXPECT_EQ(manager.keys[0].owner, &o3);
  EXPECT_EQ(Playing(), 3u);
  manager.ReleaseOwner(&o2);  // b plays on without its owned part
  EXPECT_EQ(Children(b), 1u);
  EXPECT_EQ(b->children->data, &d->roots[1].parts[1]);
  // The root of b lacks the flag and keeps its entry while it plays. The entry goes when b is
  // killed below.
  EXPECT_EQ(manager.keyCount, 2u);
  int unknown;
  manager.ReleaseOwner(&unknown);
  EXPECT_EQ(Playing(), 3u);
  manager._KillRoot(b);
  EXPECT_EQ(manager.keyCount, 1u);
  EXPECT_EQ(manager.keys[0].owner, &o3);
}

TEST_F(EffectPlay, TrailHoldsElevenPointsThenStopsAdding) {
  LVec3 a{0.0f, 0.0f, 0.0f}, b{0.0f, 1.0f, 0.0f};
  int owner;
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot({Ev(0, 3, {0, W(-5), 0}), Ev(0, 39, {10, 1}), Ev(1000, 0)})), 0, 0, -1, &owner, &a, &b);
  for (int i = 0; i < 30; ++i) {
    // The root was given the addresses of a and b, so a change made here is seen by the next task.
    // Both must outlive the root or be let go through ReleaseOwner.
    a.x = float(i);
    manager.Task();
  }
  const L3D_EFFECT_TRACKER* t = r->part.tracker;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->count, 11u);
  // Index 10 is the newest point. It still follows the moving end at 29 although the trail is
  // full.
  EXPECT_EQ(t->points[10].a.x, 29.0f);
  EXPECT_EQ(t->points[0].life, 0);
  manager.ReleaseOwner(&owner);
  // Letting the owner go drops the pointers to its positions, so the trail can only shrink from
  // here.
  EXPECT_EQ(r->trailA, nullptr);
  uint32_t last = t->count;
  for (int i = 0; i < 20; ++i) {
    manager.Task();
    EXPECT_LE(t->count, last);
    last = t->count;
  }
  // Only the newest point is left: it does not age, and a released ribbon of one point draws nothing.
  EXPECT_EQ(t->count, 1u);
  EXPECT_EQ(t->points[0].a.x, 29.0f);
}

TEST_F(EffectPlay, SoundWithoutGroupsPlaysNothing) {
  // Neither group index, 0 or -1, is an error when the data has no sound groups.
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot({Ev(0, 28, {0, 0}), Ev(0, 28, {W(-1), 5}), Ev(3, 0)})));
  EXPECT_EQ(TryTask(), "");
  EXPECT_EQ(manager.playing, r);
}

// The seeded state before the first regeneration, as the generator fills it.
std::mt19937 Oracle(uint32_t x) {
  std::ostringstream text;
  for (int i = 0; i < 624; ++i) {
    // Two steps of the linear generator make one word: the first gives the upper 16 bits, the
    // second the lower 16 from its own upper half.
    uint32_t word = x & 0xFFFF0000u;
    x = x * 69069u + 1u;
    word |= x >> 16;
    x = x * 69069u + 1u;
    text << word << ' ';
  }
  // The stream form read below is the 624 words followed by the position. Position 624 means all
  // words are used, so the first draw regenerates the state.
  text << 624;
  std::mt19937 mt;
  std::istringstream in(text.str());
  in >> mt;
  return mt;
}

TEST_F(EffectPlay, RandomColourFromTheRenderersGenerator) {
  L3D_EFFECT_WORKROOT* r = Start(Load(fxtest::OneRoot(
      {Ev(0, 3, {0, W(-1), 0}),
       Ev(0, 11, {B(0.1f), B(0.2f), B(0.3f), B(0.4f), B(0.5f), B(0.6f), B(0.7f), B(0.8f)}), Ev(9, 0)})));
  // Seeded after Start and before Task, because the draws happen in the step. An extra draw
  // anywhere before the colour would shift every channel.
  renderer.random.Seed(777);
  std::mt19937 mt = Oracle(777);
  manager.Task();
  const float base[4] = {0.1f, 0.3f, 0.5f, 0.7f}, range[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  for (int i = 0; i < 4; ++i) {
    // Each channel is base plus range times a draw scaled to 0 to 1. A draw of 0x80000000 gives
    // 0.5, so red would be 0.1 + 0.2 * 0.5 = 0.2. The comparison is exact, so the order of
    // operations here matters.
    float want = base[i] + range[i] * (float(mt()) * 0x1p-32f);
    EXPECT_EQ(r->part.colour[i], want) << i;
  }
}

// Roots, parts and frames do not depend on the draws.
TEST_F(EffectPlay, SeedsChangeLooksNotLives) {
  Part p;
  p.events = {Ev(0, 5, {0, 7, 1, W(-4), 0}), Ev(0, 15, {0, B(1.0f), 0, B(1.0f), 0, B(1.0f), 2}),
              Ev(0, 25, {0, B(1.0f), 0, B(1.0f), B(1.0f), 0, 0, B(180.0f), 3}), Ev(0, 36, {B(1.0f), B(0.5f), 2}), Ev(12, 0)};
  // The jump at frame 7 restarts the root for good, so life has to end it. Each pass spawns two
  // parts that last 12 frames, which makes passes overlap.
  l3defx::EffectFile f = fxtest::OneRoot({Ev(0, 6, {0, 7, W(-1), 0}), Ev(0, 2, {0}), Ev(3, 2, {0}), Ev(7, 1, {0, W(-1)})}, {p});
  L3D_EFFECT_DATA* d = Load(f);
  L3DRenderer other;
  other.random.Seed(2);
  L3DEffectManager second;
  second.Init(&other);
  second.imageCount = manager.imageCount;
  second.images = manager.images;
  renderer.random.Seed(1);
  Start(d);
  const uintptr_t words[2] = {0, 0};
  second.Play(d, 0, 0, 200, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, words, nullptr, nullptr, nullptr, nullptr);
  // Gives the first root the same 200 that the second got through Play, before either has stepped.
  manager.playing->life = 200;
  bool differ = false;
  for (int step = 0; step < 210; ++step) {
    manager.Task();
    second.Task();
    ASSERT_EQ(manager.playing == nullptr, second.playing == nullptr) << step;
    if (manager.playing == nullptr) break;
    const L3D_EFFECT_WORKROOT* x = manager.playing;
    const L3D_EFFECT_WORKROOT* y = second.playing;
    ASSERT_EQ(x->part.frame, y->part.frame) << step;
    const L3D_EFFECT_WORKPART* px = x->children;
    const L3D_EFFECT_WORKPART* py = y->children;
    for (; px != nullptr && py != nullptr; px = px->childNext, py = py->childNext) {
      ASSERT_EQ(px->frame, py->frame) << step;
      differ = differ || px->image != py->image || px->position.x != py->position.x;
    }
    // The loop stops at the shorter list; both must run out together for the part counts to be
    // equal.
    ASSERT_EQ(px == nullptr, py == nullptr) << step;
  }
  // Guards the test itself: if the draws had no effect, the equal frames above would say nothing.
  EXPECT_TRUE(differ);
  second.Release();
}

TEST_F(EffectPlay, PoolsGrowByBlocksAndSetPropStopsEverything) {
  L3D_EFFECT_DATA* d = Load(fxtest::OneRoot({Ev(0, 3, {0, W(-1), 0}), Ev(100, 0)}));
  // One root more than the 128 of the first block.
  for (int i = 0; i < 129; ++i) Start(d);
  EXPECT_EQ(manager.rootPool.BlockCount(), 2u);
  char want[256];
  std::snprintf(want, sizeof want, l3detext::kTextBadRoot, 1, 1);
  lerrDeferredList().Clear();
  EXPECT_THROW(Start(d, 1), LExceptGame);
  EXPECT_EQ(LastFatal(), want);
  // Setting the system file again also unloads the effect data, so d is dangling from here. The
  // pool keeps both blocks, and 2 * 128 roots are free.
  ASSERT_EQ(TrySetProp(l3defx::WriteSystem(fxtest::SmallSystem(1))), "");
  EXPECT_EQ(manager.playing, nullptr);
  EXPECT_EQ(manager.GetFirstData(), nullptr);
  EXPECT_EQ(manager.rootPool.BlockCount(), 2u);
  EXPECT_EQ(manager.rootPool.freeCount, 256u);
}

}  // namespace

namespace {

class EffectSounds : public fxtest::Fixture {};

TEST_F(EffectSounds, SeGroupsTakeTheirReferencesBeforeLettingGo) {
  sndSetPack(packNumber);
  pack->files["g.prp"] = "@prop count=1\r\n";
  LSeManager se(zutl::rcptr<zutl::DsndManager>(), 60.0f);
  se.SetTypeCount();
  renderer.seManager = &se;
  LSeManager::_GROUPINFO* g = se.LoadGroup("g", 0);
  ASSERT_NE(g, nullptr);
  NNID id = renderer.nnids.AddNnid("withsound");
  L3D_EFFECT_DATA* d = manager.LoadData(id, packNumber, "withsound");
  // The data takes a reference of its own beside the caller's from LoadGroup.
  manager.SetSeGroups(d, 1, &g);
  EXPECT_EQ(g->references, 2u);
  se.UnloadGroup(g);  // the caller drops its own reference
  EXPECT_EQ(g->references, 1u);
  // The new reference is taken first: 1 becomes 2, then drops back to 1. The other order would
  // reach 0 and unload the group while it is being set.
  manager.SetSeGroups(d, 1, &g);  // the same group again survives
  EXPECT_EQ(se.groups.Count(), 1u);
  EXPECT_EQ(g->references, 1u);
  manager.Clear();  // unloads the data's groups
  EXPECT_EQ(se.groups.Count(), 0u);
  // The sound manager is local to this test, so the renderer must not keep its address.
  renderer.seManager = nullptr;
}

}  // namespace
