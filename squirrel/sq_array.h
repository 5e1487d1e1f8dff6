// Arrays: a vector of values.
#pragma once

#include "squirrel/sq_object.h"

struct SQArray : public SQCollectable {
  SQObjectPtrVec _values;
  static SQArray* Create(SQSharedState* ss, SQInteger nInitialSize);
  ~SQArray() override;
  void Release() override { delete this; }
  void Finalize() override { _values.clear(); }
  void EnumChildren(std::vector<SQCollectable*>& out) override {
    for (auto& o : _values) sq_pushcollectable(o, out);
  }
  bool Get(SQInteger nidx, SQObjectPtr& val) const {
    if (nidx >= 0 && nidx < (SQInteger)_values.size()) {
      val = _realval(_values[nidx]);
      return true;
    }
    return false;
  }
  bool Set(SQInteger nidx, const SQObject& val) {
    if (nidx >= 0 && nidx < (SQInteger)_values.size()) {
      _values[nidx] = val;
      return true;
    }
    return false;
  }
  SQInteger Next(const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
    SQInteger idx = sqtype(refpos) == OT_INTEGER ? _integer(refpos) : 0;
    if (idx >= 0 && idx < (SQInteger)_values.size()) {
      outkey = idx;
      outval = _realval(_values[idx]);
      return ++idx;
    }
    return -1;
  }
  SQArray* Clone();
  SQInteger Size() const { return (SQInteger)_values.size(); }
  void Resize(SQInteger size, const SQObject& fill = _null_) { _values.resize(size, SQObjectPtr(fill)); }
  void Reserve(SQInteger size) { _values.reserve(size); }
  void Append(const SQObject& o) { _values.push_back(SQObjectPtr(o)); }
  void Extend(const SQArray* a);
  SQObjectPtr& Top() { return _values.back(); }
  void Pop() { _values.pop_back(); }
  bool Insert(SQInteger idx, const SQObject& val) {
    if (idx < 0 || idx > (SQInteger)_values.size()) return false;
    _values.insert(_values.begin() + idx, SQObjectPtr(val));
    return true;
  }
  bool Remove(SQInteger idx) {
    if (idx < 0 || idx >= (SQInteger)_values.size()) return false;
    _values.erase(_values.begin() + idx);
    return true;
  }

 private:
  explicit SQArray(SQSharedState* ss, SQInteger nsize);
};
