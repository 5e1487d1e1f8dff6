// Tables (see sq_table.h for the layout rule that keeps iteration order).
#include "squirrel/sq_table.h"

#include "squirrel/sq_state.h"

SQTable::SQTable(SQSharedState* ss, SQInteger nInitialSize) {
  SQInteger pow2size = MINPOWER2;
  while (nInitialSize > pow2size) pow2size = pow2size << 1;
  ss->SpendBulk(pow2size);
  AllocNodes(pow2size);
  _usednodes = 0;
  _delegate = nullptr;
  _sharedstate = ss;
  ss->Register(this);
}

SQTable* SQTable::Create(SQSharedState* ss, SQInteger nInitialSize) {
  if (nInitialSize < 0) nInitialSize = 0;
  if (nInitialSize > (1 << 20)) nInitialSize = 1 << 20;
  return new SQTable(ss, nInitialSize);
}

SQTable::~SQTable() {
  SetDelegate(nullptr);
  _sharedstate->Unregister(this);
  delete[] _nodes;
}

void SQTable::Release() { delete this; }

void SQTable::Finalize() {
  ClearNodes();
  SetDelegate(nullptr);
}

void SQTable::EnumChildren(std::vector<SQCollectable*>& out) {
  if (_delegate) out.push_back(_delegate);
  for (SQInteger i = 0; i < _numofnodes; i++) {
    sq_pushcollectable(_nodes[i].key, out);
    sq_pushcollectable(_nodes[i].val, out);
  }
}

void SQTable::AllocNodes(SQInteger nSize) {
  _HashNode* nodes = new _HashNode[nSize];
  _numofnodes = nSize;
  _nodes = nodes;
  _firstfree = &_nodes[_numofnodes - 1];
}

void SQTable::ClearNodes() {
  for (SQInteger i = 0; i < _numofnodes; i++) {
    _nodes[i].key.Null();
    _nodes[i].val.Null();
  }
}

void SQTable::Rehash(bool force) {
  SQInteger oldsize = _numofnodes;
  if (oldsize < MINPOWER2) oldsize = MINPOWER2;
  _HashNode* nold = _nodes;
  SQInteger nelems = CountUsed();
  if (nelems >= oldsize - oldsize / 4)
    AllocNodes(oldsize * 2);
  else if (nelems <= oldsize / 4 && oldsize > MINPOWER2)
    AllocNodes(oldsize / 2);
  else if (force)
    AllocNodes(oldsize);
  else
    return;
  _usednodes = 0;
  for (SQInteger i = 0; i < oldsize; i++) {
    _HashNode* old = nold + i;
    if (sqtype(old->key) != OT_NULL) NewSlot(old->key, old->val);
  }
  delete[] nold;
}

SQTable* SQTable::Clone() {
  SQTable* nt = Create(_sharedstate, _numofnodes);
  SQInteger ridx = 0;
  SQObjectPtr key, val;
  while ((ridx = Next(true, SQObjectPtr(ridx), key, val)) != -1) nt->NewSlot(key, val);
  nt->SetDelegate(_delegate);
  return nt;
}

bool SQTable::Get(const SQObject& key, SQObjectPtr& val) const {
  if (sqtype(key) == OT_NULL) return false;
  _HashNode* n = _Get(key, HashObj(key) & (_numofnodes - 1));
  if (n) {
    val = _realval(n->val);
    return true;
  }
  return false;
}

bool SQTable::NewSlot(const SQObject& key, const SQObject& val) {
  SQHash h = HashObj(key) & (_numofnodes - 1);
  _HashNode* n = _Get(key, h);
  if (n) {
    n->val = val;
    return false;
  }
  _HashNode* mp = &_nodes[h];
  n = mp;
  // The main position is taken: use the free node, moving the occupant when it is not in its own
  // main position and lies after the free node.
  if (sqtype(mp->key) != OT_NULL) {
    n = _firstfree;
    SQHash mph = HashObj(mp->key) & (_numofnodes - 1);
    _HashNode* othern;
    if (mp > n && (othern = &_nodes[mph]) != mp) {
      while (othern->next != mp) othern = othern->next;
      othern->next = n;
      n->key = mp->key;
      n->val = mp->val;
      n->next = mp->next;
      mp->key.Null();
      mp->val.Null();
      mp->next = nullptr;
    } else {
      n->next = mp->next;
      mp->next = n;
      mp = n;
    }
  }
  mp->key = key;
  for (;;) {
    if (sqtype(_firstfree->key) == OT_NULL && _firstfree->next == nullptr) {
      mp->val = val;
      _usednodes++;
      return true;
    } else if (_firstfree == _nodes) {
      break;
    } else {
      (_firstfree)--;
    }
  }
  // No free node left: grow with the new key already in its node (its value still null), as
  // the original does, then store the value.
  SQObjectPtr k(key), v(val);
  Rehash(true);
  NewSlot(k, v);
  return true;
}

SQInteger SQTable::Next(bool getweakrefs, const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
  SQInteger idx = sqtype(refpos) == OT_INTEGER ? _integer(refpos) : 0;
  if (idx < 0) return -1;
  while (idx < _numofnodes) {
    if (sqtype(_nodes[idx].key) != OT_NULL) {
      _HashNode& n = _nodes[idx];
      outkey = n.key;
      outval = getweakrefs ? (SQObject)n.val : _realval(n.val);
      return ++idx;
    }
    ++idx;
  }
  return -1;
}

bool SQTable::Set(const SQObject& key, const SQObject& val) {
  if (sqtype(key) == OT_NULL) return false;
  _HashNode* n = _Get(key, HashObj(key) & (_numofnodes - 1));
  if (n) {
    n->val = val;
    return true;
  }
  return false;
}

void SQTable::Remove(const SQObject& key) {
  if (sqtype(key) == OT_NULL) return;
  _HashNode* n = _Get(key, HashObj(key) & (_numofnodes - 1));
  if (n) {
    n->val.Null();
    n->key.Null();
    _usednodes--;
    Rehash(false);
  }
}

void SQTable::Clear() {
  ClearNodes();
  _usednodes = 0;
  Rehash(true);
}
