// The machine's operations on values: indexing with delegation and metamethods, slots,
// arithmetic, comparison, conversion to text, and the error raisers.
#include <cmath>

#include "squirrel/sq_array.h"
#include "squirrel/sq_class.h"
#include "squirrel/sq_table.h"
#include "squirrel/sq_vm.h"

void SQVM::Raise_Error(const SQChar* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::u16string s = sq_vformat(fmt, args);
  va_end(args);
  _lasterror = SQString::Create(_ss(this), s.data(), (SQInteger)s.size());
}

void SQVM::Raise_Error(const SQObjectPtr& desc) { _lasterror = desc; }

SQString* SQVM::PrintObjVal(const SQObject& o) {
  SQChar buf[64];
  switch (sqtype(o)) {
    case OT_STRING:
      return _string(o);
    case OT_INTEGER:
      sq_formatinteger(buf, _integer(o));
      return SQString::Create(_ss(this), buf);
    case OT_FLOAT:
      sq_formatfloat_g(buf, _float(o), 14);
      return SQString::Create(_ss(this), buf);
    default:
      return SQString::Create(_ss(this), GetTypeName(o));
  }
}

void SQVM::Raise_IdxError(const SQObject& o) {
  SQObjectPtr oval = PrintObjVal(o);
  std::u16string s(_stringval(oval), std::min<SQInteger>(_string(oval)->_len, 50));
  Raise_Error(u"the index '%s' does not exist", s.c_str());
}

void SQVM::Raise_CompareError(const SQObject& o1, const SQObject& o2) {
  SQObjectPtr oval1 = PrintObjVal(o1), oval2 = PrintObjVal(o2);
  std::u16string a(_stringval(oval1), std::min<SQInteger>(_string(oval1)->_len, 50));
  std::u16string b(_stringval(oval2), std::min<SQInteger>(_string(oval2)->_len, 50));
  Raise_Error(u"comparsion between '%s' and '%s'", a.c_str(), b.c_str());
}

void SQVM::Raise_ParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type) {
  std::u16string exptypes;
  SQInteger found = 0;
  for (SQInteger i = 0; i < 16; i++) {
    SQInteger mask = 0x00000001 << i;
    if (typemask & mask) {
      if (found > 0) exptypes += u"|";
      found++;
      exptypes += IdType2Name((SQObjectType)mask);
    }
  }
  Raise_Error(u"parameter %d has an invalid type '%s' ; expected: '%s'", nparam, IdType2Name((SQObjectType)type),
              exptypes.c_str());
}

bool SQVM::CallMetaMethod(SQDelegable* del, SQMetaMethod mm, SQInteger nparams, SQObjectPtr& outres) {
  SQObjectPtr closure;
  if (del->GetMetaMethod(this, mm, closure)) {
    if (Call(closure, nparams, _top - nparams, outres, SQFalse)) {
      Pop(nparams);
      return true;
    }
  }
  Pop(nparams);
  return false;
}

bool SQVM::ArithMetaMethod(SQInteger op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& dest) {
  SQMetaMethod mm;
  switch (op) {
    case '+': mm = MT_ADD; break;
    case '-': mm = MT_SUB; break;
    case '/': mm = MT_DIV; break;
    case '*': mm = MT_MUL; break;
    case '%': mm = MT_MODULO; break;
    default: return false;
  }
  if (is_delegable(o1) && _delegable(o1)->_delegate) {
    SQObjectPtr a(o1), b(o2);
    Push(a);
    Push(b);
    return CallMetaMethod(_delegable(a), mm, 2, dest);
  }
  return false;
}

bool SQVM::ARITH_OP(SQUnsignedInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
  if (sq_isnumeric(o1) && sq_isnumeric(o2)) {
    if ((sqtype(o1) == OT_INTEGER) && (sqtype(o2) == OT_INTEGER)) {
      uint32_t u1 = (uint32_t)_integer(o1), u2 = (uint32_t)_integer(o2);
      SQInteger i1 = _integer(o1), i2 = _integer(o2), res;
      switch (op) {
        case '+': res = (SQInteger)(u1 + u2); break;
        case '-': res = (SQInteger)(u1 - u2); break;
        case '*': res = (SQInteger)(u1 * u2); break;
        case '/':
          if (i2 == 0) {
            Raise_Error(u"division by zero");
            return false;
          }
          res = (i2 == -1) ? (SQInteger)(0u - u1) : i1 / i2;
          break;
        case '%':
          if (i2 == 0) {
            Raise_Error(u"modulo by zero");
            return false;
          }
          res = (i2 == -1) ? 0 : i1 % i2;
          break;
        default: res = (SQInteger)0xDEADBEEF;
      }
      trg = res;
    } else {
      SQFloat res, f1 = tofloat(o1), f2 = tofloat(o2);
      switch (op) {
        case '+': res = f1 + f2; break;
        case '-': res = f1 - f2; break;
        case '/': res = f1 / f2; break;
        case '*': res = f1 * f2; break;
        case '%': res = (SQFloat)fmod((double)f1, (double)f2); break;
        default: res = 0x0f;
      }
      trg = res;
    }
  } else {
    if (op == '+' && (sqtype(o1) == OT_STRING || sqtype(o2) == OT_STRING)) {
      if (!ToStringCat(o1, o2, trg)) return false;
    } else if (!ArithMetaMethod(op, o1, o2, trg)) {
      Raise_Error(u"arith op %c on between '%s' and '%s'", (int)op, GetTypeName(o1), GetTypeName(o2));
      return false;
    }
  }
  return true;
}

bool SQVM::BW_OP(SQUnsignedInteger op, SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
  SQInteger res;
  if ((sqtype(o1) | sqtype(o2)) == OT_INTEGER) {
    SQInteger i1 = _integer(o1), i2 = _integer(o2);
    int sh = i2 & 31;  // the count is masked, as the x86 shift instructions do
    switch (op) {
      case 0: res = i1 & i2; break;
      case 2: res = i1 | i2; break;
      case 3: res = i1 ^ i2; break;
      case 4: res = (SQInteger)((uint32_t)i1 << sh); break;
      case 5: res = i1 >> sh; break;
      case 6: res = (SQInteger)((uint32_t)i1 >> sh); break;
      default:
        Raise_Error(u"internal vm error bitwise op failed");
        return false;
    }
  } else {
    Raise_Error(u"bitwise op between '%s' and '%s'", GetTypeName(o1), GetTypeName(o2));
    return false;
  }
  trg = res;
  return true;
}

bool SQVM::NEG_OP(SQObjectPtr& trg, const SQObjectPtr& o) {
  switch (sqtype(o)) {
    case OT_INTEGER:
      trg = (SQInteger)(0u - (uint32_t)_integer(o));
      return true;
    case OT_FLOAT:
      trg = -_float(o);
      return true;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE:
      if (_delegable(o)->_delegate) {
        SQObjectPtr a(o), r;
        Push(a);
        if (CallMetaMethod(_delegable(a), MT_UNM, 1, r)) {
          trg = r;
          return true;
        }
      }
      break;
    default:
      break;
  }
  Raise_Error(u"attempt to negate a %s", GetTypeName(o));
  return false;
}

bool SQVM::ObjCmp(const SQObjectPtr& o1, const SQObjectPtr& o2, SQInteger& result) {
  if (sqtype(o1) == sqtype(o2)) {
    if (sq_rawequal(o1, o2)) {
      result = 0;
      return true;
    }
    SQObjectPtr res;
    switch (sqtype(o1)) {
      case OT_STRING: {
        int c = sq_strcmp(_stringval(o1), _stringval(o2));
        result = c < 0 ? -1 : (c > 0 ? 1 : 0);
        return true;
      }
      case OT_INTEGER:
        result = _integer(o1) < _integer(o2) ? -1 : (_integer(o1) > _integer(o2) ? 1 : 0);
        return true;
      case OT_FLOAT:
        result = (_float(o1) < _float(o2)) ? -1 : 1;
        return true;
      case OT_TABLE:
      case OT_USERDATA:
      case OT_INSTANCE:
        if (_delegable(o1)->_delegate) {
          SQObjectPtr a(o1), b(o2);
          Push(a);
          Push(b);
          if (CallMetaMethod(_delegable(a), MT_CMP, 2, res)) {
            if (sqtype(res) != OT_INTEGER) {
              Raise_CompareError(a, b);
              return false;
            }
            result = _integer(res);
            return true;
          }
        }
        [[fallthrough]];
      default:
        if (ISREFCOUNTED(sqtype(o1)))
          result = (_refcounted(o1)->_serial < _refcounted(o2)->_serial) ? -1 : 1;
        else if (sqtype(o1) == OT_USERPOINTER)
          result = (_userpointer(o1) < _userpointer(o2)) ? -1 : 1;
        else
          result = (_integer(o1) < _integer(o2)) ? -1 : 1;
        return true;
    }
  } else {
    if (sq_isnumeric(o1) && sq_isnumeric(o2)) {
      if ((sqtype(o1) == OT_INTEGER) && (sqtype(o2) == OT_FLOAT)) {
        if ((SQFloat)_integer(o1) == _float(o2)) {
          result = 0;
        } else if ((SQFloat)_integer(o1) < _float(o2)) {
          result = -1;
        } else {
          result = 1;
        }
      } else {
        if (_float(o1) == (SQFloat)_integer(o2)) {
          result = 0;
        } else if (_float(o1) < (SQFloat)_integer(o2)) {
          result = -1;
        } else {
          result = 1;
        }
      }
      return true;
    } else if (sqtype(o1) == OT_NULL) {
      result = -1;
      return true;
    } else if (sqtype(o2) == OT_NULL) {
      result = 1;
      return true;
    }
    Raise_CompareError(o1, o2);
    return false;
  }
}

bool SQVM::CMP_OP(CmpOp op, const SQObjectPtr& o1, const SQObjectPtr& o2, SQObjectPtr& res) {
  SQInteger r;
  if (ObjCmp(o1, o2, r)) {
    switch (op) {
      case CMP_G: res = (r > 0); return true;
      case CMP_GE: res = (r >= 0); return true;
      case CMP_L: res = (r < 0); return true;
      case CMP_LE: res = (r <= 0); return true;
    }
  }
  return false;
}

bool SQVM::IsEqual(const SQObjectPtr& o1, const SQObjectPtr& o2, bool& res) {
  if (sqtype(o1) == sqtype(o2)) {
    res = sq_rawequal(o1, o2);
  } else {
    if (sq_isnumeric(o1) && sq_isnumeric(o2)) {
      SQInteger cres;
      ObjCmp(o1, o2, cres);
      res = (cres == 0);
    } else {
      res = false;
    }
  }
  return true;
}

void SQVM::ToString(const SQObjectPtr& o, SQObjectPtr& res) {
  SQChar buf[64];
  switch (sqtype(o)) {
    case OT_STRING:
      res = o;
      return;
    case OT_FLOAT:
      sq_formatfloat_g(buf, _float(o), 6);
      break;
    case OT_INTEGER:
      sq_formatinteger(buf, _integer(o));
      break;
    case OT_BOOL:
      res = SQString::Create(_ss(this), _integer(o) ? u"true" : u"false");
      return;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE:
      if (_delegable(o)->_delegate) {
        SQObjectPtr a(o);
        Push(a);
        if (CallMetaMethod(_delegable(a), MT_TOSTRING, 1, res)) {
          if (sqtype(res) == OT_STRING) return;
        }
      }
      [[fallthrough]];
    default: {
      // The "address" is the object's serial number, so texts are the same on every run.
      SQUnsignedInteger id = 0;
      if (ISREFCOUNTED(sqtype(o)))
        id = _refcounted(o)->_serial;
      else
        id = (SQUnsignedInteger)(uintptr_t)_userpointer(o);
      std::u16string s = sq_format(u"(%s : 0x%08X)", GetTypeName(o), id);
      res = SQString::Create(_ss(this), s.data(), (SQInteger)s.size());
      return;
    }
  }
  res = SQString::Create(_ss(this), buf);
}

// A joined string's length must fit a string's length field; building it spends by its size.
bool SQVM::CanJoin(int64_t len) {
  if (len > INT32_MAX) {
    Raise_Error(u"string too long");
    return false;
  }
  return SpendOps(len >> 6);
}

// The text ToString gives a number or a bool, written into buf (64 characters); false for
// other types.
static bool ScalarText(const SQObject& o, SQChar* buf, const SQChar*& text, SQInteger& len) {
  switch (sqtype(o)) {
    case OT_INTEGER:
      sq_formatinteger(buf, _integer(o));
      break;
    case OT_FLOAT:
      sq_formatfloat_g(buf, _float(o), 6);
      break;
    case OT_BOOL:
      text = _integer(o) ? u"true" : u"false";
      len = _integer(o) ? 4 : 5;
      return true;
    default:
      return false;
  }
  text = buf;
  len = (SQInteger)sq_strlen(buf);
  return true;
}

bool SQVM::ToStringCat(const SQObjectPtr& str, const SQObjectPtr& obj, SQObjectPtr& dest) {
  // A number or bool joined to a non-empty string is written straight into the result. The
  // machine used to intern its text first and drop it after: a text not yet interned still
  // takes its serial number here, so every later object is numbered as before.
  SQChar nbuf[64];
  const SQChar* ntext;
  SQInteger nlen;
  const SQObjectPtr* s = nullptr;
  bool numfirst = false;
  if (sqtype(str) == OT_STRING && _string(str)->_len > 0 && ScalarText(obj, nbuf, ntext, nlen)) {
    s = &str;
  } else if (sqtype(obj) == OT_STRING && _string(obj)->_len > 0 && ScalarText(str, nbuf, ntext, nlen)) {
    s = &obj;
    numfirst = true;
  }
  if (s) {
    SQStringTable* strings = _ss(this)->_stringtable;
    SQInteger sl = _string(*s)->_len;
    if (!CanJoin((int64_t)sl + nlen)) return false;
    SQInteger total = sl + nlen;
    SQChar small[256];
    std::u16string big;
    SQChar* out = small;
    if (total > (SQInteger)(sizeof(small) / sizeof(SQChar))) {
      big.resize((size_t)total);
      out = big.data();
    }
    if (numfirst) {
      memcpy(out, ntext, (size_t)nlen * sizeof(SQChar));
      memcpy(out + nlen, _stringval(*s), (size_t)sl * sizeof(SQChar));
    } else {
      memcpy(out, _stringval(*s), (size_t)sl * sizeof(SQChar));
      memcpy(out + sl, ntext, (size_t)nlen * sizeof(SQChar));
    }
    // Both lookups usually miss the cache: the second bucket loads while the first is searched.
    SQHash h = sq_hashstring(out, (size_t)total);
    strings->Prefetch(h);
    if (!strings->Find(ntext, nlen, sq_hashstring(ntext, (size_t)nlen))) _ss(this)->NextSerial();
    dest = strings->Add(_ss(this), out, total, h);
    return true;
  }
  SQObjectPtr a, b;
  ToString(str, a);
  ToString(obj, b);
  SQInteger l = _string(a)->_len, ol = _string(b)->_len;
  if (!CanJoin((int64_t)l + ol)) return false;
  std::u16string cat;
  cat.reserve((size_t)(l + ol));
  cat.append(_stringval(a), (size_t)l);
  cat.append(_stringval(b), (size_t)ol);
  dest = SQString::Create(_ss(this), cat.data(), l + ol);
  return true;
}

void SQVM::TypeOf(const SQObjectPtr& obj1, SQObjectPtr& dest) {
  if (is_delegable(obj1) && _delegable(obj1)->_delegate) {
    SQObjectPtr a(obj1);
    Push(a);
    if (CallMetaMethod(_delegable(a), MT_TYPEOF, 1, dest)) return;
  }
  dest = SQString::Create(_ss(this), GetTypeName(obj1));
}

bool SQVM::FastGet(const SQObject& self, const SQObject& key, SQObjectPtr& dest) {
  switch (sqtype(self)) {
    case OT_TABLE:
      return _table(self)->Get(key, dest);
    case OT_INSTANCE:
      return _instance(self)->Get(key, dest);
    case OT_ARRAY:
      return sqtype(key) == OT_STRING && _table(_ss(this)->_array_default_delegate)->Get(key, dest);
    case OT_STRING:
      return sqtype(key) == OT_STRING && _table(_ss(this)->_string_default_delegate)->Get(key, dest);
    case OT_THREAD:
      return _table(_ss(this)->_thread_default_delegate)->Get(key, dest);
    default:
      return false;
  }
}

bool SQVM::Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw, bool fetchroot) {
  switch (sqtype(self)) {
    case OT_TABLE:
      if (_table(self)->Get(key, dest)) return true;
      break;
    case OT_ARRAY:
      if (sq_isnumeric(key)) return _array(self)->Get(tointeger(key), dest);
      break;
    case OT_INSTANCE:
      if (_instance(self)->Get(key, dest)) return true;
      break;
    default:
      break;
  }
  SQObjectPtr tself(self), tkey(key);
  if (FallBackGet(tself, tkey, dest, raw)) return true;
  if (fetchroot) {
    if (sq_rawequal(_stack[_stackbase], tself)) return _table(_roottable)->Get(tkey, dest);
  }
  return false;
}

bool SQVM::FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw) {
  switch (sqtype(self)) {
    case OT_CLASS:
      return _class(self)->Get(key, dest);
    case OT_TABLE:
    case OT_USERDATA:
      if (_delegable(self)->_delegate) {
        if (Get(SQObjectPtr(_delegable(self)->_delegate), key, dest, raw, false)) return true;
        if (raw) return false;
        Push(self);
        Push(key);
        if (CallMetaMethod(_delegable(self), MT_GET, 2, dest)) return true;
      }
      if (sqtype(self) == OT_TABLE) {
        if (raw) return false;
        return _table(_ss(this)->_table_default_delegate)->Get(key, dest);
      }
      return false;
    case OT_ARRAY:
      if (raw) return false;
      return _table(_ss(this)->_array_default_delegate)->Get(key, dest);
    case OT_STRING:
      if (sq_isnumeric(key)) {
        SQInteger n = tointeger(key);
        SQInteger len = _string(self)->_len;
        if (n < 0) n += len;  // counted from the end
        if (n >= 0 && n < len) {
          dest = (SQInteger)(uint16_t)_stringval(self)[n];
          return true;
        }
        return false;
      } else {
        if (raw) return false;
        return _table(_ss(this)->_string_default_delegate)->Get(key, dest);
      }
    case OT_INSTANCE:
      if (raw) return false;
      Push(self);
      Push(key);
      if (!CallMetaMethod(_delegable(self), MT_GET, 2, dest))
        return _table(_ss(this)->_instance_default_delegate)->Get(key, dest);
      return true;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL:
      if (raw) return false;
      return _table(_ss(this)->_number_default_delegate)->Get(key, dest);
    case OT_GENERATOR:
      if (raw) return false;
      return _table(_ss(this)->_generator_default_delegate)->Get(key, dest);
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
      if (raw) return false;
      return _table(_ss(this)->_closure_default_delegate)->Get(key, dest);
    case OT_THREAD:
      if (raw) return false;
      return _table(_ss(this)->_thread_default_delegate)->Get(key, dest);
    case OT_WEAKREF:
      if (raw) return false;
      return _table(_ss(this)->_weakref_default_delegate)->Get(key, dest);
    default:
      return false;
  }
}

bool SQVM::Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool fetchroot) {
  switch (sqtype(self)) {
    case OT_TABLE:
      if (_table(self)->Set(key, val)) return true;
      if (_table(self)->_delegate) {
        if (Set(SQObjectPtr(_table(self)->_delegate), key, val, false)) return true;
      }
      [[fallthrough]];
    case OT_USERDATA:
      if (_delegable(self)->_delegate) {
        SQObjectPtr t, a(self), b(key), c(val);
        Push(a);
        Push(b);
        Push(c);
        if (CallMetaMethod(_delegable(a), MT_SET, 3, t)) return true;
      }
      break;
    case OT_INSTANCE: {
      if (_instance(self)->Set(key, val)) return true;
      SQObjectPtr t, a(self), b(key), c(val);
      Push(a);
      Push(b);
      Push(c);
      if (CallMetaMethod(_delegable(a), MT_SET, 3, t)) return true;
    } break;
    case OT_ARRAY:
      if (!sq_isnumeric(key)) {
        Raise_Error(u"indexing %s with %s", GetTypeName(self), GetTypeName(key));
        return false;
      }
      return _array(self)->Set(tointeger(key), val);
    default:
      Raise_Error(u"trying to set '%s'", GetTypeName(self));
      return false;
  }
  if (fetchroot) {
    if (sq_rawequal(_stack[_stackbase], self)) return _table(_roottable)->Set(key, val);
  }
  return false;
}

bool SQVM::NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
  if (sqtype(key) == OT_NULL) {
    Raise_Error(u"null cannot be used as index");
    return false;
  }
  switch (sqtype(self)) {
    case OT_TABLE: {
      bool rawcall = true;
      if (_table(self)->_delegate) {
        SQObjectPtr res;
        if (!_table(self)->Get(key, res)) {
          SQObjectPtr a(self), b(key), c(val);
          Push(a);
          Push(b);
          Push(c);
          rawcall = !CallMetaMethod(_table(a), MT_NEWSLOT, 3, res);
          if (rawcall) _table(a)->NewSlot(b, c);
          return true;
        }
      }
      if (rawcall) _table(self)->NewSlot(key, val);
      break;
    }
    case OT_INSTANCE: {
      SQObjectPtr res, a(self), b(key), c(val);
      Push(a);
      Push(b);
      Push(c);
      if (!CallMetaMethod(_instance(a), MT_NEWSLOT, 3, res)) {
        Raise_Error(u"class instances do not support the new slot operator");
        return false;
      }
      break;
    }
    case OT_CLASS:
      if (!_class(self)->NewSlot(_ss(this), key, val, bstatic)) {
        if (_class(self)->_locked) {
          Raise_Error(u"trying to modify a class that has already been instantiated");
          return false;
        } else {
          SQObjectPtr oval = PrintObjVal(key);
          Raise_Error(u"the property '%s' already exists", _stringval(oval));
          return false;
        }
      }
      break;
    default:
      Raise_Error(u"indexing %s with %s", GetTypeName(self), GetTypeName(key));
      return false;
  }
  return true;
}

bool SQVM::DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res) {
  switch (sqtype(self)) {
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA: {
      SQObjectPtr t, a(self), b(key);
      bool handled = false;
      if (_delegable(a)->_delegate) {
        Push(a);
        Push(b);
        handled = CallMetaMethod(_delegable(a), MT_DELSLOT, 2, t);
      }
      if (!handled) {
        if (sqtype(a) == OT_TABLE) {
          if (_table(a)->Get(b, t)) {
            _table(a)->Remove(b);
          } else {
            Raise_IdxError(b);
            return false;
          }
        } else {
          Raise_Error(u"cannot delete a slot from %s", GetTypeName(a));
          return false;
        }
      }
      res = t;
    } break;
    default:
      Raise_Error(u"attempt to delete a slot from a %s", GetTypeName(self));
      return false;
  }
  return true;
}

bool SQVM::Clone(const SQObjectPtr& self, SQObjectPtr& target) {
  SQObjectPtr tmp;
  SQObjectPtr newobj;
  switch (sqtype(self)) {
    case OT_TABLE:
      newobj = _table(self)->Clone();
      goto cloned_mt;
    case OT_INSTANCE:
      newobj = _instance(self)->Clone(_ss(this));
    cloned_mt : {
      SQObjectPtr src(self);
      if (_delegable(newobj)->_delegate) {
        Push(newobj);
        Push(src);
        CallMetaMethod(_delegable(newobj), MT_CLONED, 2, tmp);
      }
      target = newobj;
      return true;
    }
    case OT_ARRAY:
      target = _array(self)->Clone();
      return true;
    default:
      return false;
  }
}

bool SQVM::DerefInc(SQInteger op, SQObjectPtr& target, const SQObjectPtr& self, const SQObjectPtr& key,
                    const SQObjectPtr& incr, bool postfix) {
  SQObjectPtr tmp, tself = self, tkey = key, tincr = incr, res;
  if (!Get(tself, tkey, tmp, false, true)) {
    Raise_IdxError(tkey);
    return false;
  }
  if (!ARITH_OP((SQUnsignedInteger)op, res, tmp, tincr)) return false;
  Set(tself, tkey, res, true);
  if (postfix)
    target = tmp;
  else
    target = res;
  return true;
}

bool SQVM::DELEGATE_OP(SQObjectPtr& trg, const SQObjectPtr& o1, const SQObjectPtr& o2) {
  if (sqtype(o1) != OT_TABLE) {
    Raise_Error(u"delegating a '%s'", GetTypeName(o1));
    return false;
  }
  switch (sqtype(o2)) {
    case OT_TABLE:
      if (!_table(o1)->SetDelegate(_table(o2))) {
        Raise_Error(u"delegate cycle detected");
        return false;
      }
      break;
    case OT_NULL:
      _table(o1)->SetDelegate(nullptr);
      break;
    default:
      Raise_Error(u"using '%s' as delegate", GetTypeName(o2));
      return false;
  }
  trg = o1;
  return true;
}

bool SQVM::GETVARGV_OP(SQObjectPtr& target, const SQObjectPtr& index, SQCallInfo* c) {
  if (!sq_isnumeric(index)) {
    Raise_Error(u"indexing 'vargv' with %s", GetTypeName(index));
    return false;
  }
  SQInteger idx = tointeger(index);
  if (idx < 0 || idx >= c->_vargs_size) {
    Raise_Error(u"vargv index out of range");
    return false;
  }
  target = _vargsstack[c->_vargs_base + idx];
  return true;
}

bool SQVM::CLASS_OP(SQObjectPtr& target, SQInteger baseclass, SQInteger attributes) {
  SQClass* base = nullptr;
  SQObjectPtr attrs;
  if (baseclass != -1) {
    if (sqtype(_stack[_stackbase + baseclass]) != OT_CLASS) {
      Raise_Error(u"trying to inherit from a %s", GetTypeName(_stack[_stackbase + baseclass]));
      return false;
    }
    base = _class(_stack[_stackbase + baseclass]);
  }
  if (attributes != MAX_FUNC_STACKSIZE) attrs = _stack[_stackbase + attributes];
  SQObjectPtr cls = SQClass::Create(_ss(this), base);
  if (sqtype(_class(cls)->_metamethods[MT_INHERITED]) != OT_NULL) {
    int nparams = 2;
    SQObjectPtr ret, mm = _class(cls)->_metamethods[MT_INHERITED];
    Push(cls);
    Push(attrs);
    Call(mm, nparams, _top - nparams, ret, SQFalse);
    Pop(nparams);
  }
  _class(cls)->_attributes = attrs;
  target = cls;
  return true;
}

bool SQVM::CLOSURE_OP(SQObjectPtr& target, SQFunctionProto* func) {
  SQInteger nouters;
  SQObjectPtr cl = SQClosure::Create(_ss(this), func);
  SQClosure* closure = _closure(cl);
  if ((nouters = func->_noutervalues())) {
    closure->_outervalues.reserve(nouters);
    for (SQInteger i = 0; i < nouters; i++) {
      SQOuterVar& v = func->_outervalues[i];
      switch (v._type) {
        case otSYMBOL: {
          SQObjectPtr val;
          if (!Get(SQObjectPtr(_stack[_stackbase]), v._src, val, false, true)) {
            Raise_IdxError(v._src);
            return false;
          }
          closure->_outervalues.push_back(val);
          break;
        }
        case otLOCAL:
          closure->_outervalues.push_back(_stack[_stackbase + _integer(v._src)]);
          break;
        case otOUTER:
          closure->_outervalues.push_back(_closure(ci->_closure)->_outervalues[_integer(v._src)]);
          break;
      }
    }
  }
  SQInteger ndefparams;
  if ((ndefparams = func->_ndefaultparams())) {
    closure->_defaultparams.reserve(ndefparams);
    for (SQInteger i = 0; i < ndefparams; i++) {
      SQInteger spos = func->_defaultparams[i];
      closure->_defaultparams.push_back(_stack[_stackbase + spos]);
    }
  }
  target = cl;
  return true;
}
