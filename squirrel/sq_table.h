// Tables: hash nodes in one power-of-two array with collisions chained through free nodes taken
// from the end, so that iteration (node order) follows the same history as the original machine.
#pragma once

#include "squirrel/sq_object.h"

// Object keys hash by their serial number; numbers by their integer value.
inline SQHash HashObj(const SQObject& key) {
  if (sqtype(key) == OT_STRING) [[likely]]
    return _string(key)->_hash;  // names: by far the most common keys
  switch (sqtype(key)) {
    case OT_STRING:
      return _string(key)->_hash;
    case OT_FLOAT:
      return (SQHash)tointeger_f(_float(key));
    case OT_BOOL:
    case OT_INTEGER:
      return (SQHash)_integer(key);
    case OT_USERPOINTER:
      return (SQHash)(((uintptr_t)_userpointer(key)) >> 3);
    default:
      return (SQHash)_refcounted(key)->_serial;
  }
}

struct SQTable : public SQDelegable {
  // A node: the value, then the key held as a counted reference in two fields, with the chain
  // link where the key's padding would be, so that a node takes 32 bytes. A node of all zero
  // bytes is an empty one (key type 0, no link, a value no one reads), so that node arrays come
  // ready from zeroed memory without a pass that writes every node.
  struct _HashNode {
    SQObjectPtr val;
    SQObjectType keytype;
    SQInt32 link;  // 1 + the index of the next node of the chain, 0 at its end
    SQObjectValue keyval;
    _HashNode() = delete;
    _HashNode(const _HashNode&) = delete;
    _HashNode& operator=(const _HashNode&) = delete;
    ~_HashNode() { sq_objrelease(Key()); }
    bool Empty() const { return keytype == kNoKey; }
    SQObject Key() const {
      SQObject k;
      k._type = keytype;
      k._unVal = keyval;
      return k;
    }
    void SetKey(const SQObject& k) {
      SQObject old = Key();
      sq_objaddref(k);
      keytype = k._type;
      keyval = k._unVal;
      sq_objrelease(old);
    }
    void ClearKey() {
      SQObject old = Key();
      keytype = kNoKey;
      keyval.raw = 0;
      sq_objrelease(old);
    }
  };
  static constexpr SQObjectType kNoKey = (SQObjectType)0;
  _HashNode* _firstfree;
  _HashNode* _nodes;
  SQInteger _numofnodes;
  SQInteger _usednodes;

  static SQTable* Create(SQSharedState* ss, SQInteger nInitialSize);
  ~SQTable() override;
  void Release() override;
  void Finalize() override;
  void EnumChildren(std::vector<SQCollectable*>& out) override;

  SQTable* Clone();
  inline _HashNode* _Get(const SQObject& key, SQHash hash) const {
    _HashNode* n = &_nodes[hash];
    for (;;) {
      if (sq_rawequal(n->Key(), key)) return n;  // key is never null, so never an empty node
      if (n->link == 0) return nullptr;
      n = &_nodes[n->link - 1];
    }
  }
  // The value cell of key, or null: what Get reads, without copying it.
  const SQObjectPtr* Find(const SQObject& key) const {
    if (sqtype(key) == OT_NULL) return nullptr;
    _HashNode* n = _Get(key, HashObj(key) & (_numofnodes - 1));
    return n ? &n->val : nullptr;
  }
  bool Get(const SQObject& key, SQObjectPtr& val) const {
    if (const SQObjectPtr* v = Find(key)) {
      val = _realval(*v);
      return true;
    }
    return false;
  }
  void Remove(const SQObject& key);
  bool Set(const SQObject& key, const SQObject& val);
  // Returns true when the slot is new.
  bool NewSlot(const SQObject& key, const SQObject& val);
  SQInteger Next(bool getweakrefs, const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
  SQInteger CountUsed() const { return _usednodes; }
  void Clear();

 private:
  SQTable(SQSharedState* ss, SQInteger nInitialSize);
  void AllocNodes(SQInteger nSize);
  // Puts a key that is not in the table into its node (growing the table when no node is free).
  void Insert(const SQObject& key, const SQObject& val, SQHash h);
  void Rehash(bool force);
  void ClearNodes();
};
static_assert(sizeof(SQTable::_HashNode) == 32, "a table node takes 32 bytes");
