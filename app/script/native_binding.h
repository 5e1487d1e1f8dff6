// How the game's own functions become script functions.
//
// A native is an ordinary function whose first parameter is the machine and whose others are
// already converted values (int32_t, float, bool, const SQChar*, ScriptObject, a user pointer);
// it returns nothing, one of those, or a pointer handed to the script as a user pointer. It is
// registered as a native closure whose one free variable, a userdata, holds the function's
// address; the closure's function is the trampoline of the signature, made here from one template.
//
// The readers take the arguments from the last to the first on purpose: when several are bad, the
// error names the highest index, whatever order the compiler would evaluate call arguments in. A
// string argument is the machine's own text, valid during the call only: a native that keeps it
// copies it. Extra script arguments are ignored; a missing last one is read from the free
// variable's slot and fails every typed reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/script/script_object.h"
#include "squirrel/include/squirrel.h"

// What a trampoline hands to its reader: the machine and sq_gettop (this at 1, argument k at
// k + 1, the free variable last).
struct NativeArgs {
  HSQUIRRELVM vm;
  SQInteger count;
};

// ---- Readers --------------------------------------------------------------------------------------

int32_t scriptGetInteger(const NativeArgs& a, SQInteger index);
float scriptGetFloat(const NativeArgs& a, SQInteger index);
bool scriptGetBool(const NativeArgs& a, SQInteger index);
const SQChar* scriptGetString(const NativeArgs& a, SQInteger index);
void* scriptGetUserData(const NativeArgs& a, SQInteger index);
void* scriptGetUserPointer(const NativeArgs& a, SQInteger index);
// The user memory of the instance at the index, checked against the type tag when one is given.
void* scriptGetInstanceArg(const NativeArgs& a, SQInteger index, const void* typetag = nullptr);
// The value's type; null past the top.
SQObjectType scriptGetStackType(const NativeArgs& a, SQInteger index);
ScriptObject scriptGetStackObject(const NativeArgs& a, SQInteger index);

namespace scriptbind {

template <class T>
T readArg(const NativeArgs& a, SQInteger index) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return scriptGetInteger(a, index);
  } else if constexpr (std::is_same_v<T, float>) {
    return scriptGetFloat(a, index);
  } else if constexpr (std::is_same_v<T, bool>) {
    return scriptGetBool(a, index);
  } else if constexpr (std::is_same_v<T, const SQChar*>) {
    return scriptGetString(a, index);
  } else if constexpr (std::is_same_v<T, ScriptObject>) {
    return scriptGetStackObject(a, index);
  } else if constexpr (std::is_pointer_v<T>) {
    return static_cast<T>(scriptGetUserPointer(a, index));
  } else {
    static_assert(sizeof(T) == 0, "no reader for this argument type");
  }
}

template <class R>
SQInteger pushResult(HSQUIRRELVM v, R&& r) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, int32_t>) {
    sq_pushinteger(v, r);
  } else if constexpr (std::is_same_v<T, float>) {
    sq_pushfloat(v, r);
  } else if constexpr (std::is_same_v<T, bool>) {
    sq_pushbool(v, r ? 1 : 0);
  } else if constexpr (std::is_same_v<T, ScriptObject>) {
    sq_pushobject(v, r.obj);
    r.release();
  } else if constexpr (std::is_pointer_v<T>) {
    sq_pushuserpointer(v, const_cast<void*>(static_cast<const void*>(r)));
  } else {
    static_assert(sizeof(T) == 0, "no result conversion for this type");
  }
  return 1;
}

// Reads arguments 1..N (stack indices 2..N+1) from the last to the first into the tuple. The
// comma fold runs its operands left to right, and the indices run down.
template <class Tuple, size_t... I>
void readBackward(Tuple& values, const NativeArgs& a, std::index_sequence<I...>) {
  constexpr size_t N = sizeof...(I);
  if constexpr (N > 0) {
    ((std::get<N - 1 - I>(values) =
          readArg<std::tuple_element_t<N - 1 - I, Tuple>>(a, static_cast<SQInteger>(N - 1 - I + 2))),
     ...);
  }
}

template <class R, class Call, class Tuple>
SQInteger finish(HSQUIRRELVM v, Call&& call, Tuple& values) {
  if constexpr (std::is_void_v<R>) {
    std::apply(call, values);
    return 0;
  } else {
    return pushResult(v, std::apply(call, values));
  }
}

// The function's address from the free variable at the top.
void* fetchFunction(HSQUIRRELVM v, SQInteger count);
// `this` (index 1) as an instance, checked against the tag when one is given.
void* fetchThis(HSQUIRRELVM v, SQInteger count, const void* typetag);

template <class Fn>
Fn loadFunction(HSQUIRRELVM v, SQInteger count) {
  Fn fn;
  std::memcpy(&fn, fetchFunction(v, count), sizeof fn);
  return fn;
}

template <class Fn>
struct Trampoline;

// A plain native: R f(HSQUIRRELVM, A...).
template <class R, class... A>
struct Trampoline<R (*)(HSQUIRRELVM, A...)> {
  using Fn = R (*)(HSQUIRRELVM, A...);
  static SQInteger call(HSQUIRRELVM v) {
    NativeArgs a{v, sq_gettop(v)};
    Fn fn = loadFunction<Fn>(v, a.count);
    std::tuple<std::decay_t<A>...> values;
    readBackward(values, a, std::index_sequence_for<A...>{});
    return finish<R>(v, [&](auto&&... x) -> R { return fn(v, x...); }, values);
  }
};

// A method: R f(HSQUIRRELVM, void* self, A...), self being the user memory of `this`.
template <class Fn, const void* Tag>
struct MethodTrampoline;

template <class R, class... A, const void* Tag>
struct MethodTrampoline<R (*)(HSQUIRRELVM, void*, A...), Tag> {
  using Fn = R (*)(HSQUIRRELVM, void*, A...);
  static SQInteger call(HSQUIRRELVM v) {
    NativeArgs a{v, sq_gettop(v)};
    Fn fn = loadFunction<Fn>(v, a.count);
    void* self = fetchThis(v, a.count, Tag);
    std::tuple<std::decay_t<A>...> values;
    readBackward(values, a, std::index_sequence_for<A...>{});
    return finish<R>(v, [&](auto&&... x) -> R { return fn(v, self, x...); }, values);
  }
};

// A method that reads its own arguments: void f(HSQUIRRELVM, void* self, const NativeArgs&).
template <const void* Tag>
struct MethodTrampoline<void (*)(HSQUIRRELVM, void*, const NativeArgs&), Tag> {
  using Fn = void (*)(HSQUIRRELVM, void*, const NativeArgs&);
  static SQInteger call(HSQUIRRELVM v) {
    NativeArgs a{v, sq_gettop(v)};
    Fn fn = loadFunction<Fn>(v, a.count);
    void* self = fetchThis(v, a.count, Tag);
    fn(v, self, a);
    return 0;
  }
};

// Steps shared by every registration: table[name] <- native closure of the trampoline with the
// function's address in its free variable; the stack is restored.
void registerClosure(const ScriptObject& table, const SQChar* name, SQFUNCTION trampoline,
                     const void* fnAddress, size_t fnSize);

}  // namespace scriptbind

// Registers a native of any supported signature on a table (or a class) and returns the table.
template <class R, class... A>
const ScriptObject& registerNative(const ScriptObject& table, const SQChar* name, R (*fn)(HSQUIRRELVM, A...)) {
  using Fn = R (*)(HSQUIRRELVM, A...);
  scriptbind::registerClosure(table, name, &scriptbind::Trampoline<Fn>::call, &fn, sizeof fn);
  return table;
}

// Registers a method on a class; Tag, when not null, is the type tag `this` must carry.
template <const void* Tag = nullptr, class R, class... A>
const ScriptObject& registerMethod(const ScriptObject& cls, const SQChar* name, R (*fn)(HSQUIRRELVM, void*, A...)) {
  using Fn = R (*)(HSQUIRRELVM, void*, A...);
  scriptbind::registerClosure(cls, name, &scriptbind::MethodTrampoline<Fn, Tag>::call, &fn, sizeof fn);
  return cls;
}

// The shared registration routines by signature (script arguments -> result).
using NativeRetInt = int32_t (*)(HSQUIRRELVM);
using NativeString = void (*)(HSQUIRRELVM, const SQChar*);
using NativeIntString = void (*)(HSQUIRRELVM, int32_t, const SQChar*);
using NativeIntStringIntInt = void (*)(HSQUIRRELVM, int32_t, const SQChar*, int32_t, int32_t);
using NativeInt = void (*)(HSQUIRRELVM, int32_t);
using NativeFloatRetFloat = float (*)(HSQUIRRELVM, float);
using NativeFloatFloatRetFloat = float (*)(HSQUIRRELVM, float, float);
using NativeObjectRetObject = ScriptObject (*)(HSQUIRRELVM, ScriptObject);
using NativeStringRetObject = ScriptObject (*)(HSQUIRRELVM, const SQChar*);
using MethodArgs = void (*)(HSQUIRRELVM, void*, const NativeArgs&);
using MethodRetFloat = float (*)(HSQUIRRELVM, void*);
using MethodRetObject = ScriptObject (*)(HSQUIRRELVM, void*);
using MethodFloatRetObject = ScriptObject (*)(HSQUIRRELVM, void*, float);
using MethodObjectRetObject = ScriptObject (*)(HSQUIRRELVM, void*, ScriptObject);
using MethodStringRetFloat = float (*)(HSQUIRRELVM, void*, const SQChar*);
using MethodStringFloatRetFloat = float (*)(HSQUIRRELVM, void*, const SQChar*, float);

inline const ScriptObject& registerNativeRetInt(const ScriptObject& t, const SQChar* n, NativeRetInt f) { return registerNative(t, n, f); }
inline const ScriptObject& registerNativeString(const ScriptObject& t, const SQChar* n, NativeString f) { return registerNative(t, n, f); }
inline const ScriptObject& registerNativeIntString(const ScriptObject& t, const SQChar* n, NativeIntString f) { return registerNative(t, n, f); }
inline const ScriptObject& registerNativeIntStringIntInt(const ScriptObject& t, const SQChar* n, NativeIntStringIntInt f) { return registerNative(t, n, f); }
inline const ScriptObject& registerNativeInt(const ScriptObject& t, const SQChar* n, NativeInt f) { return registerNative(t, n, f); }
inline const ScriptObject& registerMathAtan2(const ScriptObject& t, const SQChar* n, NativeFloatFloatRetFloat f) { return registerNative(t, n, f); }
inline const ScriptObject& registerMathGetAbsolute(const ScriptObject& t, const SQChar* n, NativeObjectRetObject f) { return registerNative(t, n, f); }
inline const ScriptObject& registerSysRun(const ScriptObject& t, const SQChar* n, NativeStringRetObject f) { return registerNative(t, n, f); }
template <const void* Tag = nullptr>
const ScriptObject& registerMethodArgs(const ScriptObject& c, const SQChar* n, MethodArgs f) { return registerMethod<Tag>(c, n, f); }
template <const void* Tag = nullptr>
const ScriptObject& registerMethodRetObject(const ScriptObject& c, const SQChar* n, MethodRetObject f) { return registerMethod<Tag>(c, n, f); }
template <const void* Tag = nullptr>
const ScriptObject& registerMethodFloatRetObject(const ScriptObject& c, const SQChar* n, MethodFloatRetObject f) { return registerMethod<Tag>(c, n, f); }
template <const void* Tag = nullptr>
const ScriptObject& registerMethodObjectRetObject(const ScriptObject& c, const SQChar* n, MethodObjectRetObject f) { return registerMethod<Tag>(c, n, f); }
template <const void* Tag = nullptr>
const ScriptObject& registerVec3Get(const ScriptObject& c, const SQChar* n, MethodStringRetFloat f) { return registerMethod<Tag>(c, n, f); }
template <const void* Tag = nullptr>
const ScriptObject& registerVec3Set(const ScriptObject& c, const SQChar* n, MethodStringFloatRetFloat f) { return registerMethod<Tag>(c, n, f); }
