// Classes and their instances.
#pragma once

#include "squirrel/sq_object.h"
#include "squirrel/sq_table.h"

struct SQClassMember {
  SQObjectPtr val;
  SQObjectPtr attrs;
};

// A class's member table maps each key to an integer: the index into the fields (default
// values) or the methods, tagged with the kind.
#define MEMBER_TYPE_METHOD 0x01000000
#define MEMBER_TYPE_FIELD 0x02000000
#define _ismethod(o) (_integer(o) & MEMBER_TYPE_METHOD)
#define _isfield(o) (_integer(o) & MEMBER_TYPE_FIELD)
#define _make_method_idx(i) ((SQInteger)(MEMBER_TYPE_METHOD | i))
#define _make_field_idx(i) ((SQInteger)(MEMBER_TYPE_FIELD | i))
#define _member_type(o) (_integer(o) & 0xFF000000)
#define _member_idx(o) (_integer(o) & 0x00FFFFFF)

struct SQClass : public SQCollectable {
  SQTable* _members;
  SQClass* _base;
  std::vector<SQClassMember> _defaultvalues;
  std::vector<SQClassMember> _methods;
  SQObjectPtr _metamethods[MT_LAST];
  SQObjectPtr _attributes;
  SQUserPointer _typetag = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  bool _locked = false;
  SQInteger _udsize = 0;

  static SQClass* Create(SQSharedState* ss, SQClass* base);
  ~SQClass() override;
  void Release() override;
  void Finalize() override;
  void EnumChildren(std::vector<SQCollectable*>& out) override;
  bool NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
  bool Get(const SQObject& key, SQObjectPtr& val) {
    if (const SQObjectPtr* idx = _members->Find(key)) {
      if (_isfield(*idx)) {
        SQObjectPtr& o = _defaultvalues[_member_idx(*idx)].val;
        val = _realval(o);
      } else {
        val = _methods[_member_idx(*idx)].val;
      }
      return true;
    }
    return false;
  }
  bool SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val);
  bool GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval);
  void Lock() {
    _locked = true;
    if (_base) _base->Lock();
  }
  SQInstance* CreateInstance();
  SQInteger Next(const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);

 private:
  SQClass(SQSharedState* ss, SQClass* base);
};

struct SQInstance : public SQDelegable {
  SQClass* _class;
  SQUserPointer _userpointer;
  SQRELEASEHOOK _hook;
  SQInteger _nvalues;
  SQObjectPtr* _values;

  static SQInstance* Create(SQSharedState* ss, SQClass* theclass);
  SQInstance* Clone(SQSharedState* ss);
  ~SQInstance() override;
  void Release() override;
  void Finalize() override;
  void EnumChildren(std::vector<SQCollectable*>& out) override;
  bool Get(const SQObject& key, SQObjectPtr& val) {
    if (!_class) return false;  // finalized by the collector
    if (const SQObjectPtr* idx = _class->_members->Find(key)) {
      if (_isfield(*idx)) {
        SQObjectPtr& o = _values[_member_idx(*idx)];
        val = _realval(o);
      } else {
        val = _class->_methods[_member_idx(*idx)].val;
      }
      return true;
    }
    return false;
  }
  bool Set(const SQObject& key, const SQObject& val) {
    if (!_class) return false;
    const SQObjectPtr* idx = _class->_members->Find(key);
    if (idx && _isfield(*idx)) {
      _values[_member_idx(*idx)] = val;
      return true;
    }
    return false;
  }
  bool InstanceOf(SQClass* trg);
  bool GetMetaMethod(SQVM* v, int mm, SQObjectPtr& res) override;

 private:
  void Destroy();
  friend struct SQClass;
};
