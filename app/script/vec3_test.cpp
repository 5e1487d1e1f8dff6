// The class Vec3 against a reference table: lengths, constructors, rotations, headings, the
// operators, non-finite components and the type-tag checks.
#include "app/script/vec3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "app/testing/script_fixture.h"
#include "base/testing/float_bits.h"

namespace {

using apptest::floatOf;
using apptest::utf8;
using basetest::Bits;
using basetest::Ulps;

constexpr float N = 1e30f;  // marks a NaN expected
constexpr float I = 1e31f;  // marks +infinity expected

bool Matches(float got, float want, float tolerance) {
  if (want == N) return std::isnan(got);
  if (want == I) return std::isinf(got) && got > 0.0f;
  if (tolerance == 0.0f) return Bits(got) == Bits(want);
  if (tolerance >= 1.0f) return Ulps(got, want) <= static_cast<int64_t>(tolerance);
  return std::fabs(got - want) <= tolerance;
}

class Vec3Test : public apptest::ScriptFixture {
 protected:
  std::string describe(const ScriptObject& o) {
    if (o.type() == OT_INSTANCE) {
      float* c = scriptGetVec3(o);
      return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
    }
    return std::to_string(floatOf(o));
  }
};

// A tolerance of 0 means bit for bit; 1 or more a number of units in the last place; below 1 an
// absolute difference.
struct VecRow {
  const char16_t* source;
  float x, y, z;
  float tolerance;
};

TEST_F(Vec3Test, VectorResults) {
  const VecRow rows[] = {
      {u"return Vec3(2)", 2, 2, 2, 0},
      {u"return Vec3(1, 2, 3)", 1, 2, 3, 0},
      {u"return Vec3(1, 2.5, -3)", 1, 2.5f, -3, 0},
      {u"return Vec3()", 0, 0, 0, 0},
      {u"return Vec3(1, 2)", 0, 0, 0, 0},
      {u"return Vec3(1, 2, 3, 4)", 0, 0, 0, 0},
      {u"local a = Vec3(1, 2, 3)\nlocal b = Vec3(a)\nb.x = 9\nreturn a", 1, 2, 3, 0},
      {u"local a = Vec3(1, 2, 3)\nlocal b = Vec3(a)\nb.x = 9\nreturn b", 9, 2, 3, 0},
      {u"local a = Vec3(1, 2, 3)\na.set(5)\nreturn a", 5, 5, 5, 0},
      {u"local a = Vec3(1, 2, 3)\na.set(Vec3(7, 8, 9))\nreturn a", 7, 8, 9, 0},
      {u"local a = Vec3(1, 2, 3)\na.set(4, 5, 6)\nreturn a", 4, 5, 6, 0},
      {u"local a = Vec3(1, 2, 3)\na.set(4, 5)\nreturn a", 1, 2, 3, 0},
      {u"local a = Vec3(1, 2, 3)\na.set()\nreturn a", 1, 2, 3, 0},
      {u"local a = Vec3(1, 2, 3)\na.w = 5\nreturn a", 1, 2, 3, 0},
      {u"local a = Vec3(1, 2, 3)\na.y = 7.5\nreturn a", 1, 7.5f, 3, 0},
      {u"return Vec3(1, 2, 3) + Vec3(10, 20, 30)", 11, 22, 33, 0},
      {u"return Vec3(1, 2, 3) - Vec3(10, 20, 30)", -9, -18, -27, 0},
      {u"return Vec3(1, 2, 3) * 2", 2, 4, 6, 0},
      {u"return Vec3(1, 2, 3) / 2", 0.5f, 1, 1.5f, 0},
      {u"return -Vec3(1, -2, 3)", -1, 2, -3, 0},
      {u"return Vec3(3, 4, 0).normalize()", 0.6f, 0.8f, 0, 1},
      {u"return Vec3(0, 0, 1).rotateY(90)", 1, 0, 0, 1e-6f},
      {u"return Vec3(1, 0, 0).rotateZ(90)", 0, 1, 0, 1e-6f},
      {u"return Vec3(0, 1, 0).rotateX(90)", 0, 0, 1, 1e-6f},
      {u"return Vec3(1, 2, 3).rotateX(0)", 1, 2, 3, 0},
      {u"return Vec3(1, 2, 3).rotateY(180)", -1, 2, -3, 1e-6f},
      {u"return Vec3(1, 2, 3).rotateZ(-90)", 2, -1, 3, 1e-6f},
      {u"local a = Vec3(1, 2, 3)\nlocal b = a.rotateY(90)\nreturn a", 1, 2, 3, 0},
      // Non-finite components: NaN spreads to every component; an infinity wherever a sum
      // multiplies it by a zero term.
      {u"return Vec3(mathSqrt(-1), 0, 0).rotateX(30)", N, N, N, 0},
      {u"return Vec3(0, mathSqrt(-1), 0).rotateY(30)", N, N, N, 0},
      {u"return Vec3(0, 0, mathSqrt(-1)).rotateZ(30)", N, N, N, 0},
      {u"return Vec3(mathRcp(0), 0, 0).rotateX(0)", I, N, N, 0},
      {u"return Vec3(0, mathRcp(0), 0).rotateY(0)", N, I, N, 0},
      {u"return Vec3(0, 0, mathRcp(0)).rotateZ(0)", N, N, I, 0},
      {u"return Vec3(0, 0, 0).normalize()", N, N, N, 0},
      // Subclasses pass the type-tag checks.
      {u"class V2 extends Vec3 {}\nreturn V2(1, 2, 3) + Vec3(1, 1, 1)", 2, 3, 4, 0},
      {u"class V3 extends Vec3 {}\nreturn Vec3(1, 2, 3) - V3(1, 1, 1)", 0, 1, 2, 0},
      {u"class V4 extends Vec3 {}\nreturn Vec3(V4(4, 5, 6))", 4, 5, 6, 0},
  };
  for (const VecRow& r : rows) {
    ScriptObject o = run(r.source);
    ASSERT_EQ(o.type(), OT_INSTANCE) << utf8(r.source);
    float* c = scriptGetVec3(o);
    bool ok = Matches(c[0], r.x, r.tolerance) && Matches(c[1], r.y, r.tolerance) && Matches(c[2], r.z, r.tolerance);
    EXPECT_TRUE(ok) << "input " << utf8(r.source) << "\n  expected (" << r.x << ", " << r.y << ", " << r.z
                    << ")\n  got " << describe(o);
  }
}

struct FloatRow {
  const char16_t* source;
  float want;
  float tolerance;
};

TEST_F(Vec3Test, FloatResults) {
  const FloatRow rows[] = {
      {u"return Vec3(1, 2, 3).lengthSq()", 14, 0},
      {u"return Vec3(3, 4, 0).length()", 5, 0},
      {u"return Vec3(3, 7, 4).lengthXZ()", 5, 0},
      {u"return Vec3(3, 7, 4).lengthXZSq()", 25, 0},
      {u"return Vec3(0, -2, 0).lengthY()", 2, 0},
      {u"return Vec3(0, -2, 0).lengthYSq()", 4, 0},
      {u"return Vec3(0, 0, 1).getAngleXZ()", 0, 0},
      {u"return Vec3(1, 0, 0).getAngleXZ()", 90, 0},
      {u"return Vec3(0, 0, -1).getAngleXZ()", 180, 0},
      {u"return Vec3(-1, 0, 0).getAngleXZ()", 270, 0},
      {u"return Vec3(1, 0, 1).getAngleXZ()", 45, 4},
      {u"return Vec3(-1, 0, 1).getAngleXZ()", 315, 4},
      {u"return Vec3(0, -1, 1).getAngleY()", 45, 4},
      {u"return Vec3(0, 1, 1).getAngleY()", 315, 4},
      {u"return Vec3(0, -1, 0).getAngleY()", 90, 0},
      {u"return Vec3(0, 1, 0).getAngleY()", 270, 0},
      {u"return Vec3(1, 2, 3).w", 0, 0},
      {u"return Vec3(1, 2, 3).X", 0, 0},
      {u"return Vec3(1, 2, 3).z", 3, 0},
      {u"local a = Vec3(1, 2, 3)\na.w = 5\nreturn a.w", 0, 0},
      {u"return Vec3(mathSqrt(-1), 0, 0).getAngleXZ()", N, 0},
  };
  for (const FloatRow& r : rows) {
    ScriptObject o = run(r.source);
    float got = floatOf(o);
    EXPECT_EQ(o.type(), OT_FLOAT) << utf8(r.source);
    EXPECT_TRUE(Matches(got, r.want, r.tolerance))
        << "input " << utf8(r.source) << "\n  expected " << r.want << "\n  got " << got;
  }
}

TEST_F(Vec3Test, DivisionEqualsMultiplicationByTheReciprocal) {
  const char16_t* pairs[][2] = {
      {u"return Vec3(1.1, -2.3, 3.7) / 4", u"return Vec3(1.1, -2.3, 3.7) * 0.25"},
      {u"return Vec3(1.1, -2.3, 3.7) / 3", u"return Vec3(1.1, -2.3, 3.7) * (1.0 / 3)"},
  };
  for (auto& p : pairs) {
    ScriptObject va = run(p[0]), vb = run(p[1]);
    float* a = scriptGetVec3(va);
    float* b = scriptGetVec3(vb);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Bits(a[i]), Bits(b[i])) << utf8(p[0]) << " component " << i;
  }
}

TEST_F(Vec3Test, TypeTagChecks) {
  struct Row {
    const char16_t* source;
    const char* want;
  };
  const Row rows[] = {
      {u"class O { x = 1 }\nlocal f = Vec3.length\nreturn f.call(O())", "[] Script Error: get instance up from stack(1)"},
      {u"local f = Vec3.rotateX\nreturn f.call({}, 3)", "[] Script Error: get instance up from stack(1)"},
      {u"return Vec3.length()", "[] Script Error: get instance up from stack(1)"},
      {u"class O { x = 1 }\nreturn Vec3(1, 2, 3) + O()", "[] Script Error: can't get instance up"},
      {u"class O { x = 1 }\nreturn Vec3(1, 2, 3) - O()", "[] Script Error: can't get instance up"},
      {u"return Vec3(1, 2, 3) + 5", "[] Script Error: can't get instance up"},
      {u"class O { x = 1 }\nreturn Vec3(O())", "[] Script Error: can't get instance up"},
      {u"class O { x = 1 }\nlocal a = Vec3(1, 2, 3)\na.set(O())\nreturn a", "[] Script Error: can't get instance up"},
      {u"return Vec3(1, 2, 3) * \"a\"", "[] Script Error: get float from stack(2)"},
      {u"return Vec3(\"a\")", "[] Script Error: get float from stack(2)"},
      {u"return Vec3(1, 2, null)", "[] Script Error: get float from stack(4)"},
  };
  for (const Row& r : rows) {
    rec.clear();
    std::u16string got = rec.fatalOf([&] { run(r.source); });
    EXPECT_EQ(utf8(got), r.want) << "input " << utf8(r.source);
    ScriptContext::destroy(ctx);
    ctx = ScriptContext::create(&registry);
  }
}

TEST_F(Vec3Test, MadeWhileWorkIsSuspended) {
  // New vectors are made through a call record of their own, not a prepared call, so natives
  // and the host can make them while "work" waits between frames.
  run(u"function work() {\n  local v = Vec3(1, 2, 3)\n  suspend(v)\n  suspend(v + Vec3(1, 1, 1))\n}\n");
  ctx->firstWork = 1;
  ScriptObject a = ctx->work();
  ScriptObject b;
  std::u16string fatal = rec.fatalOf([&] { b = ctx->work(); });
  ASSERT_EQ(utf8(fatal), "<no error>");
  EXPECT_EQ(scriptGetVec3(b)[0], 2.0f);
  EXPECT_EQ(scriptGetVec3(a)[2], 3.0f);
  fatal = rec.fatalOf([&] { b = scriptNewVec3(ctx->vm, 4, 5, 6); });
  ASSERT_EQ(utf8(fatal), "<no error>");
  float* c = scriptGetVec3(b);
  EXPECT_EQ(c[1], 5.0f);
  // The coroutine still wakes and ends as before.
  EXPECT_TRUE(ctx->work().isNull());
  EXPECT_EQ(ctx->savedTop, -1);
  EXPECT_EQ(sq_getvmstate(ctx->vm), SQ_VMSTATE_IDLE);
}

}  // namespace
