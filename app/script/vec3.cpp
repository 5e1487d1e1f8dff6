// The class Vec3. Every member reads `this` and each vector argument by the class's type tag, so
// an instance of another class is refused and a class derived from Vec3 is accepted.
#include "app/script/vec3.h"

#include <cmath>

#include "app/script/native_binding.h"
#include "app/script/script_context.h"
#include "base/dmath.h"
#include "framework/tsl_string.h"

namespace {

constexpr const void* kTag = &kVec3TypeTag;
constexpr float kTwoPi = 6.2831855f;

float* Components(void* self) { return static_cast<float*>(self); }

// One argument: a vector is copied, anything else is read as a float for all three; three
// arguments are read as floats; any other count writes nothing.
void SetFromArgs(HSQUIRRELVM, void* self, const NativeArgs& a) {
  float* c = Components(self);
  SQInteger given = a.count - 2;  // this and the free variable
  if (given == 1) {
    if (sq_gettype(a.vm, 2) == OT_INSTANCE) {
      float* src = scriptGetVec3(scriptGetStackObject(a, 2));
      float x = src[0], y = src[1], z = src[2];
      c[0] = x;
      c[1] = y;
      c[2] = z;
    } else {
      float n = scriptGetFloat(a, 2);
      c[0] = n;
      c[1] = n;
      c[2] = n;
    }
  } else if (given == 3) {
    float z = scriptGetFloat(a, 4);
    float y = scriptGetFloat(a, 3);
    float x = scriptGetFloat(a, 2);
    c[0] = x;
    c[1] = y;
    c[2] = z;
  }
}

float LengthSq(HSQUIRRELVM, void* self) {
  float* c = Components(self);
  return c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
}
float Length(HSQUIRRELVM, void* self) {
  float* c = Components(self);
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}
float LengthXZSq(HSQUIRRELVM, void* self) {
  float* c = Components(self);
  return c[0] * c[0] + c[2] * c[2];
}
float LengthXZ(HSQUIRRELVM, void* self) {
  float* c = Components(self);
  return std::sqrt(c[0] * c[0] + c[2] * c[2]);
}
float LengthYSq(HSQUIRRELVM, void* self) {
  float* c = Components(self);
  return c[1] * c[1];
}
float LengthY(HSQUIRRELVM, void* self) { return std::fabs(Components(self)[1]); }

ScriptObject Normalize(HSQUIRRELVM v, void* self) {
  float* c = Components(self);
  float r = 1.0f / std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  return scriptNewVec3(v, c[0] * r, c[1] * r, c[2] * r);
}

// Each component is one row of the rotation matrix times (x, y, z), the zero terms included.
ScriptObject RotateX(HSQUIRRELVM v, void* self, float degrees) {
  float* c = Components(self);
  float a = degrees * zutl::kDegToRad;
  float s = zutl::DSin(a), k = zutl::DCos(a);
  float x = c[0], y = c[1], z = c[2];
  return scriptNewVec3(v, x + y * 0.0f + z * 0.0f, x * 0.0f + y * k - z * s, x * 0.0f + y * s + z * k);
}

ScriptObject RotateY(HSQUIRRELVM v, void* self, float degrees) {
  float* c = Components(self);
  float a = degrees * zutl::kDegToRad;
  float s = zutl::DSin(a), k = zutl::DCos(a);
  float x = c[0], y = c[1], z = c[2];
  return scriptNewVec3(v, x * k + y * 0.0f + z * s, x * 0.0f + y + z * 0.0f, -x * s + y * 0.0f + z * k);
}

ScriptObject RotateZ(HSQUIRRELVM v, void* self, float degrees) {
  float* c = Components(self);
  float a = degrees * zutl::kDegToRad;
  float s = zutl::DSin(a), k = zutl::DCos(a);
  float x = c[0], y = c[1], z = c[2];
  return scriptNewVec3(v, x * k - y * s + z * 0.0f, x * s + y * k + z * 0.0f, x * 0.0f + y * 0.0f + z);
}

float WrapToDegrees(float t) {
  if (t > kTwoPi) {
    while (t > kTwoPi) t -= kTwoPi;
  }
  while (t < 0.0f) t += kTwoPi;
  return t * zutl::kRadToDeg;
}

float GetAngleXZ(HSQUIRRELVM, void* self) {
  float* c = Components(self);
  return WrapToDegrees(zutl::DAtan2(c[0], c[2]));
}

float GetAngleY(HSQUIRRELVM, void* self) {
  float* c = Components(self);
  return WrapToDegrees(zutl::DAtan2(-c[1], std::sqrt(c[0] * c[0] + c[2] * c[2])));
}

int ComponentIndex(const SQChar* key) {
  if (tslStrEqual(key, u"x")) return 0;
  if (tslStrEqual(key, u"y")) return 1;
  if (tslStrEqual(key, u"z")) return 2;
  return -1;
}

float Set(HSQUIRRELVM, void* self, const SQChar* key, float value) {
  int i = ComponentIndex(key);
  if (i >= 0) Components(self)[i] = value;
  return value;
}

float Get(HSQUIRRELVM, void* self, const SQChar* key) {
  int i = ComponentIndex(key);
  return i >= 0 ? Components(self)[i] : 0.0f;
}

ScriptObject Add(HSQUIRRELVM v, void* self, ScriptObject other) {
  float* c = Components(self);
  float* o = scriptGetVec3(other);
  return scriptNewVec3(v, c[0] + o[0], c[1] + o[1], c[2] + o[2]);
}

ScriptObject Sub(HSQUIRRELVM v, void* self, ScriptObject other) {
  float* c = Components(self);
  float* o = scriptGetVec3(other);
  return scriptNewVec3(v, c[0] - o[0], c[1] - o[1], c[2] - o[2]);
}

ScriptObject Mul(HSQUIRRELVM v, void* self, float s) {
  float* c = Components(self);
  return scriptNewVec3(v, c[0] * s, c[1] * s, c[2] * s);
}

ScriptObject Div(HSQUIRRELVM v, void* self, float s) {
  float* c = Components(self);
  float r = 1.0f / s;
  return scriptNewVec3(v, c[0] * r, c[1] * r, c[2] * r);
}

ScriptObject Unm(HSQUIRRELVM v, void* self) {
  float* c = Components(self);
  return scriptNewVec3(v, -c[0], -c[1], -c[2]);
}

}  // namespace

void createVec3Class(const ScriptObject& root) {
  HSQUIRRELVM v = root.vm;
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, root.obj);
  sq_pushstring(v, u"Vec3", -1);
  bool made = SQ_SUCCEEDED(sq_newclass(v, SQFalse)) &&
              SQ_SUCCEEDED(sq_settypetag(v, -1, const_cast<void*>(kTag))) &&
              SQ_SUCCEEDED(sq_setclassudsize(v, -1, 12)) && SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse));
  sq_settop(v, top);
  if (!made) scriptFatalName(u"[%ls] Script Error: can't create class(%ls)", u"Vec3");
  ScriptObject cls = scriptFindSlot(root, u"Vec3");
  registerMethodArgs<kTag>(cls, u"constructor", SetFromArgs);
  registerMethodArgs<kTag>(cls, u"set", SetFromArgs);
  registerMethod<kTag>(cls, u"lengthSq", LengthSq);
  registerMethod<kTag>(cls, u"length", Length);
  registerMethod<kTag>(cls, u"lengthXZSq", LengthXZSq);
  registerMethod<kTag>(cls, u"lengthXZ", LengthXZ);
  registerMethod<kTag>(cls, u"lengthYSq", LengthYSq);
  registerMethod<kTag>(cls, u"lengthY", LengthY);
  registerMethodRetObject<kTag>(cls, u"normalize", Normalize);
  registerMethodFloatRetObject<kTag>(cls, u"rotateX", RotateX);
  registerMethodFloatRetObject<kTag>(cls, u"rotateY", RotateY);
  registerMethodFloatRetObject<kTag>(cls, u"rotateZ", RotateZ);
  registerMethod<kTag>(cls, u"getAngleXZ", GetAngleXZ);
  registerMethod<kTag>(cls, u"getAngleY", GetAngleY);
  registerVec3Set<kTag>(cls, u"_set", Set);
  registerVec3Get<kTag>(cls, u"_get", Get);
  registerMethodObjectRetObject<kTag>(cls, u"_add", Add);
  registerMethodObjectRetObject<kTag>(cls, u"_sub", Sub);
  registerMethodFloatRetObject<kTag>(cls, u"_mul", Mul);
  registerMethodFloatRetObject<kTag>(cls, u"_div", Div);
  registerMethodRetObject<kTag>(cls, u"_unm", Unm);
}

ScriptObject scriptNewVec3(HSQUIRRELVM v, float x, float y, float z) {
  ScriptContext* context = scriptGetContext(v);
  // Built directly: the call may come while "work" is suspended between frames.
  ScriptCall call{v, 3, sq_gettop(v), &context->savedTop};
  sq_pushobject(v, context->vec3Class.obj);
  sq_pushroottable(v);
  sq_pushfloat(v, x);
  sq_pushfloat(v, y);
  sq_pushfloat(v, z);
  return scriptRunCall(call);
}
