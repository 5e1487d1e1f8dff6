// The base natives.
#include "app/script/base_natives.h"

#include <cmath>
#include <limits>

#include "app/script/native_binding.h"
#include "app/script/script_context.h"
#include "base/dmath.h"
#include "base/lerr.h"
#include "framework/tsl_core.h"
#include "framework/tsl_path.h"

namespace {

// The wraps' loops end only while subtracting 360 still moves the float: up to 2^33.
constexpr float kLargestWrappable = 8589934592.0f;

bool Wrappable(float a) { return std::fabs(a) <= kLargestWrappable; }  // false for NaN too

void sysError(HSQUIRRELVM, const SQChar* text) {
  // The tag is the qualified name of this function as the original build spelt it.
  tslReport(TSL_REPORT_ERROR, u"Error: [%s] [%ls] %ls", "`anonymous-namespace'::sysError", u"", text);
  lerrThrow();
}

// Points the machine at a copy of the owner record while the nested file runs, and back after it,
// also when a fatal report unwinds through.
class OwnerRecordSwap {
 public:
  OwnerRecordSwap(HSQUIRRELVM v, const ScriptOwnerRecord& copy) : vm_(v), saved_(sq_getforeignptr(v)), copy_(copy) {
    sq_setforeignptr(vm_, &copy_);
  }
  ~OwnerRecordSwap() { sq_setforeignptr(vm_, saved_); }
  OwnerRecordSwap(const OwnerRecordSwap&) = delete;
  OwnerRecordSwap& operator=(const OwnerRecordSwap&) = delete;

 private:
  HSQUIRRELVM vm_;
  SQUserPointer saved_;
  ScriptOwnerRecord copy_;
};

ScriptObject sysRun(HSQUIRRELVM v, const SQChar* name) {
  ScriptOwnerRecord* record = scriptGetOwnerRecord(v);
  ScriptContext* context = record->context;
  char16_t path[128];
  // A name that does not fit is no file.
  if (tslPathResolve(record->directory, path, 128, name) >= 128) return ScriptObject(v);
  ScriptObject closure(v);
  const char16_t* directory = readCompiledScript(context, path, &closure);
  if (!directory) return ScriptObject(v);
  ScriptOwnerRecord copy = *record;
  copy.directory = directory;
  OwnerRecordSwap swap(v, copy);
  ScriptCall call = scriptPrepareCall(context, closure);
  return scriptRunCall(call);
}

int32_t sysGetDebugTime(HSQUIRRELVM) { return 0; }

ScriptObject mathGetAbsolute(HSQUIRRELVM v, ScriptObject value) {
  if (value.type() == OT_FLOAT) return scriptPushFloatResult(v, std::fabs(value.obj._unVal.fFloat));
  int32_t i = value.type() == OT_INTEGER ? value.obj._unVal.nInteger : 0;
  // The most negative integer has no positive counterpart and stays as it is.
  uint32_t u = static_cast<uint32_t>(i);
  return scriptPushIntegerResult(v, static_cast<int32_t>(i < 0 ? 0u - u : u));
}

float mathRoundAngle360(HSQUIRRELVM, float a) { return mathRoundAngle360Value(a); }
float mathRoundAngle180(HSQUIRRELVM, float a) { return mathRoundAngle180Value(a); }
float mathSqrt(HSQUIRRELVM, float x) { return std::sqrt(x); }
float mathRcp(HSQUIRRELVM, float x) { return 1.0f / x; }
float mathSin(HSQUIRRELVM, float d) { return zutl::DSin(d * zutl::kDegToRad); }
float mathCos(HSQUIRRELVM, float d) { return zutl::DCos(d * zutl::kDegToRad); }
float mathTan(HSQUIRRELVM, float d) { return zutl::DTan(d * zutl::kDegToRad); }
float mathAsin(HSQUIRRELVM, float x) { return zutl::DAsin(x) * zutl::kRadToDeg; }
float mathAcos(HSQUIRRELVM, float x) { return zutl::DAcos(x) * zutl::kRadToDeg; }
float mathAtan(HSQUIRRELVM, float x) { return zutl::DAtan(x) * zutl::kRadToDeg; }
float mathAtan2(HSQUIRRELVM, float y, float x) { return zutl::DAtan2(y, x) * zutl::kRadToDeg; }

}  // namespace

float mathRoundAngle360Value(float a) {
  if (!Wrappable(a)) return std::numeric_limits<float>::quiet_NaN();
  while (a > 360.0f) a -= 360.0f;
  while (a < 0.0f) a += 360.0f;
  return a;
}

float mathRoundAngle180Value(float a) {
  if (!Wrappable(a)) return std::numeric_limits<float>::quiet_NaN();
  while (a > 180.0f) a -= 360.0f;
  while (a < -180.0f) a += 360.0f;
  return a;
}

void registerBaseNatives(const ScriptObject& root) {
  registerNativeString(root, u"sysError", sysError);
  registerSysRun(root, u"sysRun", sysRun);
  registerNativeRetInt(root, u"sysGetDebugTime", sysGetDebugTime);
  registerMathGetAbsolute(root, u"mathGetAbsolute", mathGetAbsolute);
  registerNative(root, u"mathRoundAngle360", mathRoundAngle360);
  registerNative(root, u"mathRoundAngle180", mathRoundAngle180);
  registerNative(root, u"mathSqrt", mathSqrt);
  registerNative(root, u"mathRcp", mathRcp);
  registerNative(root, u"mathSin", mathSin);
  registerNative(root, u"mathCos", mathCos);
  registerNative(root, u"mathTan", mathTan);
  registerNative(root, u"mathAsin", mathAsin);
  registerNative(root, u"mathAcos", mathAcos);
  registerNative(root, u"mathAtan", mathAtan);
  registerMathAtan2(root, u"mathAtan2", mathAtan2);
}
