// The default delegates: the methods every table, array, string, number, function, generator,
// thread, class, instance and weak reference answers.
#include <charconv>
#include <cmath>
#include <string>

#include "squirrel/sq_array.h"
#include "squirrel/sq_class.h"
#include "squirrel/sq_table.h"
#include "squirrel/sq_vm.h"

static SQObjectPtr& stack_get(HSQUIRRELVM v, SQInteger idx) { return v->StackAt(idx); }

// Text to number as the C library's strtod / strtol (base 10) read it, in the "C" locale:
// leading blanks, a sign, digits; a text with a '.' is read as a float.
static bool str2num(const SQChar* s, SQObjectPtr& res) {
  std::string a;
  for (const SQChar* p = s; *p; p++) a += (*p < 128) ? (char)*p : '?';
  size_t i = 0;
  while (i < a.size() && (a[i] == ' ' || (a[i] >= '\t' && a[i] <= '\r'))) i++;
  bool neg = false;
  size_t signpos = i;
  if (i < a.size() && (a[i] == '+' || a[i] == '-')) {
    neg = a[i] == '-';
    i++;
  }
  if (a.find('.') != std::string::npos) {
    double d = 0;
    auto r = std::from_chars(a.data() + i, a.data() + a.size(), d, std::chars_format::general);
    if (r.ptr == a.data() + i || r.ec == std::errc::invalid_argument) {
      (void)signpos;
      return false;
    }
    if (r.ec == std::errc::result_out_of_range) d = HUGE_VAL;
    res = (SQFloat)(neg ? -d : d);
    return true;
  }
  size_t start = i;
  int64_t n = 0;
  while (i < a.size() && a[i] >= '0' && a[i] <= '9') {
    if (n < 100000000000LL) n = n * 10 + (a[i] - '0');
    i++;
  }
  if (i == start) return false;
  if (neg) n = -n;
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  res = (SQInteger)n;
  return true;
}

static SQInteger get_slice_params(HSQUIRRELVM v, SQInteger& sidx, SQInteger& eidx, SQObjectPtr& o) {
  SQInteger top = sq_gettop(v);
  sidx = 0;
  eidx = 0;
  o = stack_get(v, 1);
  if (top > 1) {
    SQObjectPtr& start = stack_get(v, 2);
    if (sqtype(start) != OT_NULL && sq_isnumeric(start)) sidx = tointeger(start);
  }
  if (top > 2) {
    SQObjectPtr& end = stack_get(v, 3);
    if (sq_isnumeric(end)) eidx = tointeger(end);
  } else {
    eidx = sq_getsize(v, 1);
  }
  return 1;
}

static SQInteger default_delegate_len(HSQUIRRELVM v) {
  v->Push(SQObjectPtr(sq_getsize(v, 1)));
  return 1;
}

static SQInteger default_delegate_tofloat(HSQUIRRELVM v) {
  SQObjectPtr o = stack_get(v, 1);
  switch (sqtype(o)) {
    case OT_STRING: {
      SQObjectPtr res;
      if (str2num(_stringval(o), res)) {
        v->Push(SQObjectPtr(tofloat(res)));
        break;
      }
      return sq_throwerror(v, u"cannot convert the string");
    }
    case OT_INTEGER:
    case OT_FLOAT:
      v->Push(SQObjectPtr(tofloat(o)));
      break;
    case OT_BOOL:
      v->Push(SQObjectPtr((SQFloat)(_integer(o) ? 1 : 0)));
      break;
    default:
      v->Push(_null_);
      break;
  }
  return 1;
}

static SQInteger default_delegate_tointeger(HSQUIRRELVM v) {
  SQObjectPtr o = stack_get(v, 1);
  switch (sqtype(o)) {
    case OT_STRING: {
      SQObjectPtr res;
      if (str2num(_stringval(o), res)) {
        v->Push(SQObjectPtr(tointeger(res)));
        break;
      }
      return sq_throwerror(v, u"cannot convert the string");
    }
    case OT_INTEGER:
    case OT_FLOAT:
      v->Push(SQObjectPtr(tointeger(o)));
      break;
    case OT_BOOL:
      v->Push(SQObjectPtr((SQInteger)(_integer(o) ? 1 : 0)));
      break;
    default:
      v->Push(_null_);
      break;
  }
  return 1;
}

static SQInteger default_delegate_tostring(HSQUIRRELVM v) {
  sq_tostring(v, 1);
  return 1;
}

static SQInteger obj_delegate_weakref(HSQUIRRELVM v) {
  sq_weakref(v, 1);
  return 1;
}

static SQInteger obj_clear(HSQUIRRELVM v) { return sq_clear(v, -1); }

static SQInteger number_delegate_tochar(HSQUIRRELVM v) {
  SQObject& o = stack_get(v, 1);
  SQChar c = (SQChar)tointeger(o);
  v->Push(SQObjectPtr(SQString::Create(_ss(v), &c, 1)));
  return 1;
}

static SQInteger table_rawget(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_rawget(v, -2)) ? 1 : SQ_ERROR; }
static SQInteger table_rawset(HSQUIRRELVM v) { return sq_rawset(v, -3); }

static SQInteger table_rawdelete(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue))) return SQ_ERROR;
  return 1;
}

static SQInteger container_rawexists(HSQUIRRELVM v) {
  if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
    sq_pushbool(v, SQTrue);
    return 1;
  }
  sq_pushbool(v, SQFalse);
  return 1;
}

const SQRegFunction sq_table_default_delegate_funcz[] = {
    {u"len", default_delegate_len, 1, u"t"},
    {u"rawget", table_rawget, 2, u"t|y"},  // shared with the class default delegate
    {u"rawset", table_rawset, 3, u"t|y"},
    {u"rawdelete", table_rawdelete, 2, u"t"},
    {u"rawin", container_rawexists, 2, u"t"},
    {u"weakref", obj_delegate_weakref, 1, nullptr},
    {u"tostring", default_delegate_tostring, 1, u"."},
    {u"clear", obj_clear, 1, u"."},
    {nullptr, nullptr, 0, nullptr}};

static SQInteger array_append(HSQUIRRELVM v) { return sq_arrayappend(v, -2); }

static SQInteger array_extend(HSQUIRRELVM v) {
  SQObjectPtr a(stack_get(v, 1)), b(stack_get(v, 2));
  _array(a)->Extend(_array(b));
  return 0;
}

static SQInteger array_reverse(HSQUIRRELVM v) { return sq_arrayreverse(v, -1); }
static SQInteger array_pop(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_arraypop(v, 1, SQTrue)) ? 1 : SQ_ERROR; }

static SQInteger array_top(HSQUIRRELVM v) {
  SQObject& o = stack_get(v, 1);
  if (_array(o)->Size() > 0) {
    v->Push(SQObjectPtr(_array(o)->Top()));
    return 1;
  }
  return sq_throwerror(v, u"top() on a empty array");
}

static SQInteger array_insert(HSQUIRRELVM v) {
  SQObjectPtr o(stack_get(v, 1)), idx(stack_get(v, 2)), val(stack_get(v, 3));
  if (!_array(o)->Insert(tointeger(idx), val)) return sq_throwerror(v, u"index out of range");
  return 0;
}

static SQInteger array_remove(HSQUIRRELVM v) {
  SQObjectPtr o(stack_get(v, 1)), idx(stack_get(v, 2));
  if (!sq_isnumeric(idx)) return sq_throwerror(v, u"wrong type");
  SQObjectPtr val;
  if (_array(o)->Get(tointeger(idx), val)) {
    _array(o)->Remove(tointeger(idx));
    v->Push(val);
    return 1;
  }
  return sq_throwerror(v, u"idx out of range");
}

static SQInteger array_resize(HSQUIRRELVM v) {
  SQObjectPtr o(stack_get(v, 1)), nsize(stack_get(v, 2));
  SQObjectPtr fill;
  if (sq_isnumeric(nsize)) {
    if (tointeger(nsize) < 0) return sq_throwerror(v, u"negative size");
    if (!v->SpendOps(tointeger(nsize) >> 6)) return SQ_ERROR;
    if (sq_gettop(v) > 2) fill = stack_get(v, 3);
    _array(o)->Resize(tointeger(nsize), fill);
    return 0;
  }
  return sq_throwerror(v, u"size must be a number");
}

static bool _sort_compare(HSQUIRRELVM v, const SQObjectPtr& a, const SQObjectPtr& b, SQInteger func, SQInteger& ret) {
  if (func < 0) {
    if (!v->ObjCmp(a, b, ret)) return false;
  } else {
    SQInteger top = sq_gettop(v);
    sq_push(v, func);
    sq_pushroottable(v);
    v->Push(a);
    v->Push(b);
    if (SQ_FAILED(sq_call(v, 3, SQTrue, SQFalse))) {
      if (!sq_isstring(v->_lasterror)) v->Raise_Error(u"compare func failed");
      return false;
    }
    ret = 0;
    sq_getinteger(v, -1, &ret);
    sq_settop(v, top);
  }
  return true;
}

// The original's heap sort, with its child indexing (2i and 2i+1), so that equal keys come out
// in the same order.
static bool _hsort_sift_down(HSQUIRRELVM v, SQArray* arr, SQInteger size, SQInteger root, SQInteger bottom,
                             SQInteger func) {
  SQInteger maxChild;
  SQInteger done = 0;
  SQInteger ret;
  SQInteger root2;
  while (((root2 = root * 2) <= bottom) && (!done)) {
    if (arr->Size() != size) {
      v->Raise_Error(u"array modified during sort");
      return false;
    }
    if (root2 == bottom) {
      maxChild = root2;
    } else {
      SQObjectPtr a(arr->_values[root2]), b(arr->_values[root2 + 1]);
      if (!_sort_compare(v, a, b, func, ret)) return false;
      maxChild = ret > 0 ? root2 : root2 + 1;
    }
    if (arr->Size() != size) {
      v->Raise_Error(u"array modified during sort");
      return false;
    }
    SQObjectPtr a(arr->_values[root]), b(arr->_values[maxChild]);
    if (!_sort_compare(v, a, b, func, ret)) return false;
    if (arr->Size() != size) {
      v->Raise_Error(u"array modified during sort");
      return false;
    }
    if (ret < 0) {
      if (root == maxChild) {
        // The original would swap an element with itself for ever.
        v->Raise_Error(u"inconsistent compare function");
        return false;
      }
      std::swap(arr->_values[root], arr->_values[maxChild]);
      root = maxChild;
    } else {
      done = 1;
    }
  }
  return true;
}

static bool _hsort(HSQUIRRELVM v, SQObjectPtr& arr, SQInteger func) {
  SQArray* a = _array(arr);
  SQInteger i;
  SQInteger array_size = a->Size();
  for (i = (array_size / 2); i >= 0; i--)
    if (!_hsort_sift_down(v, a, array_size, i, array_size - 1, func)) return false;
  for (i = array_size - 1; i >= 1; i--) {
    std::swap(a->_values[0], a->_values[i]);
    if (!_hsort_sift_down(v, a, array_size, 0, i - 1, func)) return false;
  }
  return true;
}

static SQInteger array_sort(HSQUIRRELVM v) {
  SQInteger func = -1;
  SQObjectPtr o(stack_get(v, 1));
  if (_array(o)->Size() > 1) {
    if (sq_gettop(v) == 2) func = 2;
    if (!_hsort(v, o, func)) return SQ_ERROR;
  }
  return 0;
}

static SQInteger array_slice(HSQUIRRELVM v) {
  SQInteger sidx, eidx;
  SQObjectPtr o;
  if (get_slice_params(v, sidx, eidx, o) == -1) return -1;
  SQInteger alen = _array(o)->Size();
  if (sidx < 0) sidx = alen + sidx;
  if (eidx < 0) eidx = alen + eidx;
  if (eidx < sidx) return sq_throwerror(v, u"wrong indexes");
  // A start before the first element is refused as for strings (the original filled the slice
  // with nulls for it, and a far one asked for an array the memory cannot hold).
  if (eidx > alen || sidx < 0) return sq_throwerror(v, u"slice out of range");
  SQArray* arr = SQArray::Create(_ss(v), eidx - sidx);
  SQObjectPtr keep(arr);
  SQObjectPtr t;
  SQInteger count = 0;
  for (SQInteger i = sidx; i < eidx; i++) {
    _array(o)->Get(i, t);
    arr->Set(count++, t);
  }
  v->Push(keep);
  return 1;
}

const SQRegFunction sq_array_default_delegate_funcz[] = {
    {u"len", default_delegate_len, 1, u"a"},
    {u"append", array_append, 2, u"a"},
    {u"extend", array_extend, 2, u"aa"},
    {u"push", array_append, 2, u"a"},
    {u"pop", array_pop, 1, u"a"},
    {u"top", array_top, 1, u"a"},
    {u"insert", array_insert, 3, u"an"},
    {u"remove", array_remove, 2, u"an"},
    {u"resize", array_resize, -2, u"an"},
    {u"reverse", array_reverse, 1, u"a"},
    {u"sort", array_sort, -1, u"ac"},
    {u"slice", array_slice, -1, u"ann"},
    {u"weakref", obj_delegate_weakref, 1, nullptr},
    {u"tostring", default_delegate_tostring, 1, u"."},
    {u"clear", obj_clear, 1, u"."},
    {nullptr, nullptr, 0, nullptr}};

static SQInteger string_slice(HSQUIRRELVM v) {
  SQInteger sidx, eidx;
  SQObjectPtr o;
  if (SQ_FAILED(get_slice_params(v, sidx, eidx, o))) return -1;
  SQInteger slen = _string(o)->_len;
  if (sidx < 0) sidx = slen + sidx;
  if (eidx < 0) eidx = slen + eidx;
  if (eidx < sidx) return sq_throwerror(v, u"wrong indexes");
  if (eidx > slen || sidx < 0) return sq_throwerror(v, u"slice out of range");
  v->Push(SQObjectPtr(SQString::Create(_ss(v), &_stringval(o)[sidx], eidx - sidx)));
  return 1;
}

static SQInteger string_find(HSQUIRRELVM v) {
  SQInteger top, start_idx = 0;
  const SQChar *str, *substr;
  if (((top = sq_gettop(v)) > 1) && SQ_SUCCEEDED(sq_getstring(v, 1, &str)) &&
      SQ_SUCCEEDED(sq_getstring(v, 2, &substr))) {
    if (top > 2) sq_getinteger(v, 3, &start_idx);
    if ((sq_getsize(v, 1) > start_idx) && (start_idx >= 0)) {
      // Searches as wcsstr does: both texts end at their first NUL.
      std::u16string_view hay(&str[start_idx]), needle(substr);
      size_t pos = hay.find(needle);
      if (pos != std::u16string_view::npos) {
        sq_pushinteger(v, (SQInteger)(start_idx + pos));
        return 1;
      }
    }
    return 0;
  }
  return sq_throwerror(v, u"invalid param");
}

template <bool upper>
static SQInteger string_tocase(HSQUIRRELVM v) {
  SQObjectPtr str(stack_get(v, 1));
  SQInteger len = _string(str)->_len;
  std::u16string s(_stringval(str), (size_t)len);
  for (auto& c : s) {
    if (upper && c >= u'a' && c <= u'z') c = (SQChar)(c - 32);
    if (!upper && c >= u'A' && c <= u'Z') c = (SQChar)(c + 32);
  }
  v->Push(SQObjectPtr(SQString::Create(_ss(v), s.data(), len)));
  return 1;
}

const SQRegFunction sq_string_default_delegate_funcz[] = {
    {u"len", default_delegate_len, 1, u"s"},
    {u"tointeger", default_delegate_tointeger, 1, u"s"},
    {u"tofloat", default_delegate_tofloat, 1, u"s"},
    {u"tostring", default_delegate_tostring, 1, u"."},
    {u"slice", string_slice, -1, u" s n  n"},
    {u"find", string_find, -2, u"s s n "},
    {u"tolower", string_tocase<false>, 1, u"s"},
    {u"toupper", string_tocase<true>, 1, u"s"},
    {u"weakref", obj_delegate_weakref, 1, nullptr},
    {nullptr, nullptr, 0, nullptr}};

const SQRegFunction sq_number_default_delegate_funcz[] = {
    {u"tointeger", default_delegate_tointeger, 1, u"n|b"},
    {u"tofloat", default_delegate_tofloat, 1, u"n|b"},
    {u"tostring", default_delegate_tostring, 1, u"."},
    {u"tochar", number_delegate_tochar, 1, u"n|b"},
    {u"weakref", obj_delegate_weakref, 1, nullptr},
    {nullptr, nullptr, 0, nullptr}};

static SQInteger closure_pcall(HSQUIRRELVM v) {
  return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQFalse)) ? 1 : SQ_ERROR;
}

static SQInteger closure_call(HSQUIRRELVM v) {
  return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQTrue)) ? 1 : SQ_ERROR;
}

static SQInteger _closure_acall(HSQUIRRELVM v, SQBool raiseerror) {
  SQObjectPtr params(stack_get(v, 2));
  SQArray* aparams = _array(params);
  SQInteger nparams = aparams->Size();
  v->Push(SQObjectPtr(stack_get(v, 1)));
  for (SQInteger i = 0; i < nparams; i++) v->Push(aparams->_values[i]);
  return SQ_SUCCEEDED(sq_call(v, nparams, SQTrue, raiseerror)) ? 1 : SQ_ERROR;
}

static SQInteger closure_acall(HSQUIRRELVM v) { return _closure_acall(v, SQTrue); }
static SQInteger closure_pacall(HSQUIRRELVM v) { return _closure_acall(v, SQFalse); }

static SQInteger closure_bindenv(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_bindenv(v, 1))) return SQ_ERROR;
  return 1;
}

static SQInteger closure_getinfos(HSQUIRRELVM v) {
  SQObjectPtr o(stack_get(v, 1));
  SQSharedState* ss = _ss(v);
  SQObjectPtr res = SQTable::Create(ss, 4);
  SQTable* t = _table(res);
  auto key = [&](const SQChar* k) { return SQObjectPtr(SQString::Create(ss, k)); };
  if (sqtype(o) == OT_CLOSURE) {
    SQFunctionProto* f = _closure(o)->Proto();
    SQInteger nparams = f->_nparameters() + (f->_varparams ? 1 : 0);
    SQObjectPtr params = SQArray::Create(ss, nparams);
    for (SQInteger n = 0; n < f->_nparameters(); n++) _array(params)->Set(n, f->_parameters[n]);
    if (f->_varparams) _array(params)->Set(nparams - 1, SQObjectPtr(SQString::Create(ss, u"...")));
    t->NewSlot(key(u"native"), SQObjectPtr(false));
    t->NewSlot(key(u"name"), f->_name);
    t->NewSlot(key(u"src"), f->_sourcename);
    t->NewSlot(key(u"parameters"), params);
    t->NewSlot(key(u"varargs"), SQObjectPtr(f->_varparams));
  } else {
    SQNativeClosure* nc = _nativeclosure(o);
    t->NewSlot(key(u"native"), SQObjectPtr(true));
    t->NewSlot(key(u"name"), nc->_name);
    t->NewSlot(key(u"paramscheck"), SQObjectPtr(nc->_nparamscheck));
    SQObjectPtr typecheck;
    if (!nc->_typecheck.empty()) {
      typecheck = SQArray::Create(ss, (SQInteger)nc->_typecheck.size());
      for (size_t n = 0; n < nc->_typecheck.size(); n++)
        _array(typecheck)->Set((SQInteger)n, SQObjectPtr(nc->_typecheck[n]));
    }
    t->NewSlot(key(u"typecheck"), typecheck);
  }
  v->Push(res);
  return 1;
}

const SQRegFunction sq_closure_default_delegate_funcz[] = {
    {u"call", closure_call, -1, u"c"},
    {u"pcall", closure_pcall, -1, u"c"},
    {u"acall", closure_acall, 2, u"ca"},
    {u"pacall", closure_pacall, 2, u"ca"},
    {u"weakref", obj_delegate_weakref, 1, nullptr},
    {u"tostring", default_delegate_tostring, 1, u"."},
    {u"bindenv", closure_bindenv, 2, u"c x|y|t"},
    {u"getinfos", closure_getinfos, 1, u"c"},
    {nullptr, nullptr, 0, nullptr}};

static SQInteger generator_getstatus(HSQUIRRELVM v) {
  SQObject& o = stack_get(v, 1);
  switch (_generator(o)->_state) {
    case SQGenerator::eSuspended: v->Push(SQObjectPtr(SQString::Create(_ss(v), u"suspended"))); break;
    case SQGenerator::eRunning: v->Push(SQObjectPtr(SQString::Create(_ss(v), u"running"))); break;
    case SQGenerator::eDead: v->Push(SQObjectPtr(SQString::Create(_ss(v), u"dead"))); break;
  }
  return 1;
}

const SQRegFunction sq_generator_default_delegate_funcz[] = {
    {u"getstatus", generator_getstatus, 1, u"g"},
    {u"weakref", obj_delegate_weakref, 1, nullptr},
    {u"tostring", default_delegate_tostring, 1, u"."},
    {nullptr, nullptr, 0, nullptr}};

static SQInteger thread_call(HSQUIRRELVM v) {
  SQObjectPtr o = stack_get(v, 1);
  if (sqtype(o) == OT_THREAD) {
    SQVM* th = _thread(o);
    SQInteger nparams = sq_gettop(v);
    th->Push(th->_roottable);
    for (SQInteger i = 2; i < (nparams + 1); i++) sq_move(th, v, i);
    if (SQ_SUCCEEDED(sq_call(th, nparams, SQTrue, SQFalse))) {
      sq_move(v, th, -1);
      sq_pop(th, 1);
      return 1;
    }
    v->_lasterror = th->_lasterror;
    return SQ_ERROR;
  }
  return sq_throwerror(v, u"wrong parameter");
}

static SQInteger thread_wakeup(HSQUIRRELVM v) {
  SQObjectPtr o = stack_get(v, 1);
  if (sqtype(o) == OT_THREAD) {
    SQVM* thread = _thread(o);
    SQInteger state = sq_getvmstate(thread);
    if (state != SQ_VMSTATE_SUSPENDED) {
      switch (state) {
        case SQ_VMSTATE_IDLE: return sq_throwerror(v, u"cannot wakeup a idle thread");
        case SQ_VMSTATE_RUNNING: return sq_throwerror(v, u"cannot wakeup a running thread");
      }
    }
    SQInteger wakeupret = sq_gettop(v) > 1 ? 1 : 0;
    if (wakeupret) sq_move(thread, v, 2);
    if (SQ_SUCCEEDED(sq_wakeupvm(thread, wakeupret, 1, SQTrue, SQFalse))) {
      sq_move(v, thread, -1);
      sq_pop(thread, 1);
      if (sq_getvmstate(thread) == SQ_VMSTATE_IDLE) sq_settop(thread, 1);
      return 1;
    }
    sq_settop(thread, 1);
    v->_lasterror = thread->_lasterror;
    return SQ_ERROR;
  }
  return sq_throwerror(v, u"wrong parameter");
}

static SQInteger thread_getstatus(HSQUIRRELVM v) {
  SQObjectPtr& o = stack_get(v, 1);
  switch (sq_getvmstate(_thread(o))) {
    case SQ_VMSTATE_IDLE: sq_pushstring(v, u"idle", -1); break;
    case SQ_VMSTATE_RUNNING: sq_pushstring(v, u"running", -1); break;
    case SQ_VMSTATE_SUSPENDED: sq_pushstring(v, u"suspended", -1); break;
    default: return sq_throwerror(v, u"internal VM error");
  }
  return 1;
}

const SQRegFunction sq_thread_default_delegate_funcz[] = {
    {u"call", thread_call, -1, u"v"},
    {u"wakeup", thread_wakeup, -1, u"v"},
    {u"getstatus", thread_getstatus, 1, u"v"},
    {u"weakref", obj_delegate_weakref, 1, nullptr},
    {u"tostring", default_delegate_tostring, 1, u"."},
    {nullptr, nullptr, 0, nullptr}};

static SQInteger class_getattributes(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getattributes(v, -2)) ? 1 : SQ_ERROR; }
static SQInteger class_setattributes(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_setattributes(v, -3)) ? 1 : SQ_ERROR; }
static SQInteger class_instance(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_createinstance(v, -1)) ? 1 : SQ_ERROR; }

const SQRegFunction sq_class_default_delegate_funcz[] = {
    {u"getattributes", class_getattributes, 2, u"y."},
    {u"setattributes", class_setattributes, 3, u"y.."},
    {u"rawin", container_rawexists, 2, u"y"},
    {u"weakref", obj_delegate_weakref, 1, nullptr},
    {u"tostring", default_delegate_tostring, 1, u"."},
    {u"instance", class_instance, 1, u"y"},
    {nullptr, nullptr, 0, nullptr}};

static SQInteger instance_getclass(HSQUIRRELVM v) {
  if (SQ_SUCCEEDED(sq_getclass(v, 1))) return 1;
  return SQ_ERROR;
}

const SQRegFunction sq_instance_default_delegate_funcz[] = {
    {u"getclass", instance_getclass, 1, u"x"},
    {u"rawin", container_rawexists, 2, u"x"},
    {u"weakref", obj_delegate_weakref, 1, nullptr},
    {u"tostring", default_delegate_tostring, 1, u"."},
    {nullptr, nullptr, 0, nullptr}};

static SQInteger weakref_ref(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_getweakrefval(v, 1))) return SQ_ERROR;
  return 1;
}

const SQRegFunction sq_weakref_default_delegate_funcz[] = {
    {u"ref", weakref_ref, 1, u"r"},
    {u"weakref", obj_delegate_weakref, 1, nullptr},
    {u"tostring", default_delegate_tostring, 1, u"."},
    {nullptr, nullptr, 0, nullptr}};
