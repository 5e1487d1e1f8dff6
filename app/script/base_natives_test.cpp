// The base natives: angle wraps (with the values whose loops would never end), the degree
// trigonometry, absolute values, sysRun's directories and sysGetDebugTime.
#include "app/script/base_natives.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "app/testing/script_fixture.h"
#include "base/dmath.h"
#include "base/testing/float_bits.h"

namespace {

using apptest::floatOf;
using apptest::intOf;
using apptest::utf8;
using basetest::Bits;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class BaseNatives : public apptest::ScriptFixture {
 protected:
  float callFloat(const char16_t* name, float x) {
    ScriptObject fn = scriptFindSlot(ctx->getRootTable(), name);
    ScriptCall c = scriptPrepareCall(ctx, fn);
    sq_pushfloat(ctx->vm, x);
    ++c.nargs;
    ScriptObject r = scriptRunCall(c);
    EXPECT_EQ(r.type(), OT_FLOAT) << utf8(name);
    return floatOf(r);
  }
};

// The wraps as plain loops, for inputs where they end.
float Loop360(float a) {
  while (a > 360.0f) a -= 360.0f;
  while (a < 0.0f) a += 360.0f;
  return a;
}
float Loop180(float a) {
  while (a > 180.0f) a -= 360.0f;
  while (a < -180.0f) a += 360.0f;
  return a;
}

TEST_F(BaseNatives, AngleWraps) {
  struct Row {
    float in, want360, want180;
  };
  const Row rows[] = {{720.0f, 360.0f, 0.0f}, {-30.0f, 330.0f, -30.0f}, {360.0f, 360.0f, 0.0f},
                      {-360.0f, 0.0f, 0.0f},  {190.0f, 190.0f, -170.0f}, {-180.0f, 180.0f, -180.0f},
                      {540.0f, 180.0f, 180.0f}, {0.0f, 0.0f, 0.0f}};
  for (const Row& r : rows) {
    EXPECT_EQ(callFloat(u"mathRoundAngle360", r.in), r.want360) << "360 of " << r.in;
    EXPECT_EQ(callFloat(u"mathRoundAngle180", r.in), r.want180) << "180 of " << r.in;
  }
  // Large magnitudes the loops still finish: bit for bit their result.
  const float large[] = {1e8f, -1e8f, 8589934592.0f, -8589934592.0f, 123456.78f};
  for (float x : large) {
    EXPECT_EQ(Bits(callFloat(u"mathRoundAngle360", x)), Bits(Loop360(x))) << "360 of " << x;
    EXPECT_EQ(Bits(callFloat(u"mathRoundAngle180", x)), Bits(Loop180(x))) << "180 of " << x;
  }
  // Where the loops never end: NaN, at once.
  const float endless[] = {kInf, -kInf, kNaN, 3e10f, -3e10f, 8589935616.0f, 3.4e38f};
  auto start = std::chrono::steady_clock::now();
  for (float x : endless) {
    EXPECT_TRUE(std::isnan(callFloat(u"mathRoundAngle360", x))) << "360 of " << x;
    EXPECT_TRUE(std::isnan(callFloat(u"mathRoundAngle180", x))) << "180 of " << x;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(BaseNatives, DegreeTrigonometry) {
  struct Row {
    const char16_t* call;
    float want;
  };
  const Row rows[] = {
      {u"mathAtan2(1, 0)", 90.0f},
      {u"mathAtan2(0, -1)", 180.0f},
      {u"mathAtan2(-1, 0)", -90.0f},
      {u"mathAtan2(0, 1)", 0.0f},
      {u"mathSin(90)", 1.0f},
      {u"mathCos(0)", 1.0f},
      {u"mathSin(30)", zutl::DSin(30.0f * 0.017453292f)},
      {u"mathCos(60)", zutl::DCos(60.0f * 0.017453292f)},
      {u"mathTan(45)", zutl::DTan(45.0f * 0.017453292f)},
      {u"mathAsin(0.5)", zutl::DAsin(0.5f) * 57.29578f},
      {u"mathAcos(-1)", zutl::DAcos(-1.0f) * 57.29578f},
      {u"mathAtan(1)", zutl::DAtan(1.0f) * 57.29578f},
      {u"mathSqrt(16)", 4.0f},
      {u"mathRcp(4)", 0.25f},
      {u"mathRcp(0)", kInf},
  };
  for (const Row& r : rows) {
    float got = floatOf(run(std::u16string(u"return ") + r.call));
    EXPECT_EQ(Bits(got), Bits(r.want)) << utf8(r.call) << " expected " << r.want << " got " << got;
  }
  EXPECT_TRUE(std::isnan(floatOf(run(u"return mathSqrt(-1)"))));
  EXPECT_TRUE(std::isnan(floatOf(run(u"return mathAcos(1.5)"))));
  EXPECT_NEAR(floatOf(run(u"return mathAsin(1)")), 90.0f, 1e-4f);
}

TEST_F(BaseNatives, Absolute) {
  ScriptObject r = run(u"return mathGetAbsolute(-5)");
  EXPECT_EQ(r.type(), OT_INTEGER);
  EXPECT_EQ(intOf(r), 5);
  r = run(u"return mathGetAbsolute(-2.5)");
  EXPECT_EQ(r.type(), OT_FLOAT);
  EXPECT_EQ(floatOf(r), 2.5f);
  r = run(u"return mathGetAbsolute(\"text\")");
  EXPECT_EQ(r.type(), OT_INTEGER);
  EXPECT_EQ(intOf(r), 0);
  EXPECT_EQ(intOf(run(u"return mathGetAbsolute()")), 0);
  EXPECT_EQ(intOf(run(u"return mathGetAbsolute(-2147483647 - 1)")), INT32_MIN);
  EXPECT_EQ(intOf(run(u"return mathGetAbsolute(2147483647)")), INT32_MAX);
}

TEST_F(BaseNatives, SysRunResolvesAgainstEachFilesDirectory) {
  int first = 1, second = 2;
  ctx->runFile(u"testing/script/run_outer", &first, &second, false);
  ScriptObject trail = scriptFindSlot(ctx->getRootTable(), u"trail");
  HSQUIRRELVM v = ctx->vm;
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, trail.obj);
  ASSERT_EQ(sq_getsize(v, -1), 3);
  const char16_t* want[] = {u"inner(leaf1,deeper)", u"leaf2", nullptr};
  for (SQInteger i = 0; i < 3; ++i) {
    sq_pushinteger(v, i);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    if (want[i]) {
      const SQChar* s = u"";
      sq_getstring(v, -1, &s);
      EXPECT_EQ(utf8(s), utf8(want[i])) << "entry " << i;
    } else {
      EXPECT_EQ(sq_gettype(v, -1), OT_NULL) << "entry " << i;
    }
    sq_pop(v, 1);
  }
  sq_settop(v, top);
  // The context's own record is back, unchanged.
  EXPECT_EQ(sq_getforeignptr(v), &ctx->owner);
  EXPECT_EQ(ctx->owner.directory, registry.internDirectory(u"testing/script/"));
  EXPECT_EQ(ctx->owner.firstOwner, &first);
  EXPECT_EQ(ctx->owner.secondOwner, &second);
  EXPECT_EQ(ctx->firstWork, 1);
}

TEST_F(BaseNatives, SysRunOfANameThatDoesNotFitIsAMissingFile) {
  ctx->runFile(u"testing/script/never_suspends", nullptr, nullptr, false);
  // Resolved against the directory the name needs more than 128 characters: nothing is run.
  std::u16string name = u"x/" + std::u16string(120, u'y') + u"/../leaf";
  ScriptObject r = run(u"return sysRun(\"" + name + u"\")");
  EXPECT_TRUE(r.isNull());
  EXPECT_FALSE(scriptHasSlot(ctx->getRootTable(), u"leafRuns"));
  EXPECT_EQ(sq_getforeignptr(ctx->vm), &ctx->owner);
}

TEST_F(BaseNatives, SysRunRestoresTheRecordWhenAReportUnwinds) {
  std::u16string fatal = rec.fatalOf([&] { ctx->runFile(u"testing/script/run_fails", nullptr, nullptr, false); });
  EXPECT_EQ(utf8(fatal), "[] Script Error: can't run script");
  EXPECT_EQ(sq_getforeignptr(ctx->vm), &ctx->owner);
}

TEST_F(BaseNatives, DebugTimeIsZeroEveryFrame) {
  ctx->runFile(u"testing/script/debug_time", nullptr, nullptr, false);
  for (int i = 0; i < 4; ++i) ctx->work();
  EXPECT_EQ(intOf(run(u"return times.len()")), 3);
  EXPECT_EQ(intOf(run(u"return times[0] + times[1] + times[2]")), 0);
  EXPECT_EQ(run(u"return times[2]").type(), OT_INTEGER);
}

TEST_F(BaseNatives, EveryContextHasTheFifteen) {
  const char16_t* names[] = {u"sysError", u"sysRun", u"sysGetDebugTime", u"mathGetAbsolute", u"mathRoundAngle360",
                             u"mathRoundAngle180", u"mathSqrt", u"mathRcp", u"mathSin", u"mathCos", u"mathTan",
                             u"mathAsin", u"mathAcos", u"mathAtan", u"mathAtan2"};
  ScriptObject root = ctx->getRootTable();
  for (const char16_t* n : names) EXPECT_EQ(scriptGetSlotObject(root, n).type(), OT_NATIVECLOSURE) << utf8(n);
}

}  // namespace
