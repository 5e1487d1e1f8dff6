// Test helper for script tests: the recording, throwing report hook, a registry with one context,
// the build's data folder as the executable's directory (compiled test scripts live under
// "testing/"), and sources compiled in the test; the compiling, running and calling also for
// tests that make contexts of their own, and values read back as text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/script/script_context.h"
#include "app/testing/report_recorder.h"
#include "framework/tsl_path.h"
#include "platform/sys/codepage.h"

namespace apptest {

// The source compiled in the context's machine under the name, as a held closure (a null object,
// and a test failure, when it does not compile).
inline ScriptObject compileIn(ScriptContext* ctx, const std::u16string& source, const SQChar* name = u"test") {
  HSQUIRRELVM v = ctx->vm;
  SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sq_compilebuffer(v, source.c_str(), static_cast<SQInteger>(source.size()), name, SQTrue))) {
    ADD_FAILURE() << "does not compile: " << utf8(source);
    sq_settop(v, top);
    return ScriptObject(v);
  }
  ScriptObject c = scriptGetTopObject(v);
  sq_settop(v, top);
  return c;
}

// Compiles and runs the source's main body in the context; its value.
inline ScriptObject runIn(ScriptContext* ctx, const std::u16string& source, const SQChar* name = u"test") {
  ScriptObject c = compileIn(ctx, source, name);
  ScriptCall call = scriptPrepareCall(ctx, c);
  return scriptRunCall(call);
}

// Calls a root function of the context with no arguments.
inline ScriptObject callIn(ScriptContext* ctx, const char16_t* name) {
  ScriptObject fn = scriptFindSlot(ctx->getRootTable(), name);
  ScriptCall c = scriptPrepareCall(ctx, fn);
  return scriptRunCall(c);
}

// A string value of the machine as UTF-8; "<not a string>" for any other value.
inline std::string textOf(HSQUIRRELVM v, const ScriptObject& o) {
  SQInteger top = sq_gettop(v);
  sq_pushobject(v, o.obj);
  const SQChar* s = u"<not a string>";
  if (SQ_FAILED(sq_getstring(v, -1, &s))) s = u"<not a string>";
  std::string out = utf8(s);
  sq_settop(v, top);
  return out;
}

class ScriptFixture : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef VEL_DATA_DIR
    _tslPathSetExeDir(sys::Utf8ToUtf16(VEL_DATA_DIR).c_str());
#endif
    ctx = ScriptContext::create(&registry);
  }

  // The source compiled in the context's machine, as a held closure.
  ScriptObject compile(const std::u16string& source) { return compileIn(ctx, source); }

  // Compiles and runs the source's main body; its value.
  ScriptObject run(const std::u16string& source) { return runIn(ctx, source); }

  // Calls a root function with no arguments.
  ScriptObject call(const char16_t* name) { return callIn(ctx, name); }

  // Kind-4 texts since the last clear.
  std::vector<std::u16string> debugLines() const { return rec.texts(4); }

  ReportRecorder rec;
  ScriptRegistry registry;
  ScriptContext* ctx = nullptr;
};

inline float floatOf(const ScriptObject& o) {
  if (o.type() == OT_FLOAT) return o.obj._unVal.fFloat;
  if (o.type() == OT_INTEGER) return static_cast<float>(o.obj._unVal.nInteger);
  return -12345.0f;
}
inline int32_t intOf(const ScriptObject& o) { return o.type() == OT_INTEGER ? o.obj._unVal.nInteger : -12345; }

}  // namespace apptest
