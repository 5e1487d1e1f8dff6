// The base library that sq_open installs in the root table.
#include "squirrel/sq_array.h"
#include "squirrel/sq_class.h"
#include "squirrel/sq_table.h"
#include "squirrel/sq_vm.h"

static SQObjectPtr& stack_get(HSQUIRRELVM v, SQInteger idx) { return v->StackAt(idx); }

bool sq_compiletypemask(std::vector<SQInteger>& res, const SQChar* typemask) {
  SQInteger i = 0;
  SQInteger mask = 0;
  while (typemask[i] != 0) {
    switch (typemask[i]) {
      case 'o': mask |= _RT_NULL; break;
      case 'i': mask |= _RT_INTEGER; break;
      case 'f': mask |= _RT_FLOAT; break;
      case 'n': mask |= (_RT_FLOAT | _RT_INTEGER); break;
      case 's': mask |= _RT_STRING; break;
      case 't': mask |= _RT_TABLE; break;
      case 'a': mask |= _RT_ARRAY; break;
      case 'u': mask |= _RT_USERDATA; break;
      case 'c': mask |= (_RT_CLOSURE | _RT_NATIVECLOSURE); break;
      case 'b': mask |= _RT_BOOL; break;
      case 'g': mask |= _RT_GENERATOR; break;
      case 'p': mask |= _RT_USERPOINTER; break;
      case 'v': mask |= _RT_THREAD; break;
      case 'x': mask |= _RT_INSTANCE; break;
      case 'y': mask |= _RT_CLASS; break;
      case 'r': mask |= _RT_WEAKREF; break;
      case '.':
        mask = -1;
        res.push_back(mask);
        i++;
        mask = 0;
        continue;
      case ' ':
        i++;
        continue;
      default:
        return false;
    }
    i++;
    if (typemask[i] == '|') {
      i++;
      if (typemask[i] == 0) return false;
      continue;
    }
    res.push_back(mask);
    mask = 0;
  }
  return true;
}

SQTable* sq_createdelegate(SQSharedState* ss, const SQRegFunction* funcz) {
  SQTable* t = SQTable::Create(ss, 0);
  for (SQInteger i = 0; funcz[i].name != nullptr; i++) {
    SQNativeClosure* nc = SQNativeClosure::Create(ss, funcz[i].f);
    SQObjectPtr keep(nc);
    nc->_nparamscheck = funcz[i].nparamscheck;
    nc->_name = SQString::Create(ss, funcz[i].name);
    if (funcz[i].typemask) sq_compiletypemask(nc->_typecheck, funcz[i].typemask);
    t->NewSlot(SQObjectPtr(SQString::Create(ss, funcz[i].name)), keep);
  }
  return t;
}

static SQInteger base_dummy(HSQUIRRELVM) { return 0; }

static SQInteger base_collectgarbage(HSQUIRRELVM v) {
  sq_pushinteger(v, sq_collectgarbage(v));
  return 1;
}

static SQInteger base_getroottable(HSQUIRRELVM v) {
  v->Push(v->_roottable);
  return 1;
}

static SQInteger base_getconsttable(HSQUIRRELVM v) {
  v->Push(_ss(v)->_consts);
  return 1;
}

// Both setters answer null: the original returns the argument slot after popping it.
static SQInteger base_setroottable(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_setroottable(v))) return SQ_ERROR;
  v->Push(_null_);
  return 1;
}

static SQInteger base_setconsttable(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_setconsttable(v))) return SQ_ERROR;
  v->Push(_null_);
  return 1;
}

static SQInteger base_seterrorhandler(HSQUIRRELVM v) {
  sq_seterrorhandler(v);
  return 0;
}

static SQInteger base_setdebughook(HSQUIRRELVM v) {
  sq_setdebughook(v);
  return 0;
}

static SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
  SQObjectPtr& o = stack_get(v, 2);
  sq_enabledebuginfo(v, (sqtype(o) != OT_NULL) ? 1 : 0);
  return 0;
}

static SQInteger base_getstackinfos(HSQUIRRELVM v) {
  SQInteger level;
  SQStackInfos si;
  SQInteger seq = 0;
  const SQChar* name = nullptr;
  sq_getinteger(v, -1, &level);
  if (SQ_SUCCEEDED(sq_stackinfos(v, level, &si))) {
    const SQChar* fn = u"unknown";
    const SQChar* src = u"unknown";
    if (si.funcname) fn = si.funcname;
    if (si.source) src = si.source;
    sq_newtable(v);
    sq_pushstring(v, u"func", -1);
    sq_pushstring(v, fn, -1);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, u"src", -1);
    sq_pushstring(v, src, -1);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, u"line", -1);
    sq_pushinteger(v, si.line);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, u"locals", -1);
    sq_newtable(v);
    seq = 0;
    while ((name = sq_getlocal(v, (SQUnsignedInteger)level, (SQUnsignedInteger)seq))) {
      sq_pushstring(v, name, -1);
      sq_push(v, -2);
      sq_newslot(v, -4, SQFalse);
      sq_pop(v, 1);
      seq++;
    }
    sq_newslot(v, -3, SQFalse);
    return 1;
  }
  return 0;
}

static SQInteger base_assert(HSQUIRRELVM v) {
  if (SQVM::IsFalse(stack_get(v, 2))) return sq_throwerror(v, u"assertion failed");
  return 0;
}

static SQInteger base_print(HSQUIRRELVM v) {
  const SQChar* str;
  sq_tostring(v, 2);
  sq_getstring(v, -1, &str);
  if (_ss(v)->_printfunc) _ss(v)->_printfunc(v, u"%s", str);
  return 0;
}

static SQInteger base_compilestring(HSQUIRRELVM v) {
  SQInteger nargs = sq_gettop(v);
  const SQChar *src = nullptr, *name = u"unnamedbuffer";
  sq_getstring(v, 2, &src);
  SQInteger size = sq_getsize(v, 2);
  if (nargs > 2) sq_getstring(v, 3, &name);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, src, size, name, SQFalse))) return 1;
  return SQ_ERROR;
}

static SQInteger base_newthread(HSQUIRRELVM v) {
  SQObjectPtr func = stack_get(v, 2);
  SQInteger stksize = MIN_STACK_OVERHEAD + 2;
  if (sqtype(func) == OT_CLOSURE) stksize = (_closure(func)->Proto()->_stacksize << 1) + 2;
  HSQUIRRELVM newv = sq_newthread(v, (stksize < MIN_STACK_OVERHEAD + 2) ? MIN_STACK_OVERHEAD + 2 : stksize);
  sq_move(newv, v, -2);
  return 1;
}

static SQInteger base_suspend(HSQUIRRELVM v) { return sq_suspendvm(v); }

static SQInteger base_array(HSQUIRRELVM v) {
  SQObject size = stack_get(v, 2);
  SQInteger n = tointeger(size);
  if (n < 0) return sq_throwerror(v, u"negative size");
  if (!v->SpendOps(n >> 6)) return SQ_ERROR;
  SQArray* a;
  if (sq_gettop(v) > 2) {
    a = SQArray::Create(_ss(v), 0);
    a->Resize(n, stack_get(v, 3));
  } else {
    a = SQArray::Create(_ss(v), n);
  }
  v->Push(SQObjectPtr(a));
  return 1;
}

static SQInteger base_type(HSQUIRRELVM v) {
  SQObjectPtr& o = stack_get(v, 2);
  v->Push(SQObjectPtr(SQString::Create(_ss(v), GetTypeName(o), -1)));
  return 1;
}

static const SQRegFunction base_funcs[] = {
    {u"seterrorhandler", base_seterrorhandler, 2, nullptr},
    {u"setdebughook", base_setdebughook, 2, nullptr},
    {u"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
    {u"getstackinfos", base_getstackinfos, 2, u".n"},
    {u"getroottable", base_getroottable, 1, nullptr},
    {u"setroottable", base_setroottable, 2, nullptr},
    {u"getconsttable", base_getconsttable, 1, nullptr},
    {u"setconsttable", base_setconsttable, 2, nullptr},
    {u"assert", base_assert, 2, nullptr},
    {u"print", base_print, 2, nullptr},
    {u"compilestring", base_compilestring, -2, u".ss"},
    {u"newthread", base_newthread, 2, u".c"},
    {u"suspend", base_suspend, -1, nullptr},
    {u"array", base_array, -2, u".n"},
    {u"type", base_type, 2, nullptr},
    {u"dummy", base_dummy, 0, nullptr},
    {u"collectgarbage", base_collectgarbage, 1, u"t"},
    {nullptr, nullptr, 0, nullptr}};

SQRESULT sq_base_register(HSQUIRRELVM v) {
  sq_pushroottable(v);
  for (SQInteger i = 0; base_funcs[i].name != nullptr; i++) {
    sq_pushstring(v, base_funcs[i].name, -1);
    sq_newclosure(v, base_funcs[i].f, 0);
    sq_setnativeclosurename(v, -1, base_funcs[i].name);
    sq_setparamscheck(v, base_funcs[i].nparamscheck, base_funcs[i].typemask);
    sq_newslot(v, -3, SQFalse);
  }
  sq_pushstring(v, u"_version_", -1);
  sq_pushstring(v, SQUIRREL_VERSION, -1);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"_charsize_", -1);
  sq_pushinteger(v, (SQInteger)sizeof(SQChar));
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"_intsize_", -1);
  sq_pushinteger(v, (SQInteger)sizeof(SQInteger));
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"_floatsize_", -1);
  sq_pushinteger(v, (SQInteger)sizeof(SQFloat));
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  return SQ_OK;
}
