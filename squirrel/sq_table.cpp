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
    sq_pushcollectable(_nodes[i].Key(), out);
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
    _nodes[i].ClearKey();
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
    // The keys are distinct: each goes in as new, without looking for it first.
    if (old->keytype != OT_NULL) Insert(old->Key(), old->val, HashObj(old->Key()) & (_numofnodes - 1));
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

bool SQTable::NewSlot(const SQObject& key, const SQObject& val) {
  SQHash h = HashObj(key) & (_numofnodes - 1);
  _HashNode* n = _Get(key, h);
  if (n) {
    n->val = val;
    return false;
  }
  Insert(key, val, h);
  return true;
}

void SQTable::Insert(const SQObject& key, const SQObject& val, SQHash h) {
  _HashNode* mp = &_nodes[h];
  _HashNode* n = mp;
  // The main position is taken: use the free node, moving the occupant when it is not in its own
  // main position and lies after the free node.
  if (mp->keytype != OT_NULL) {
    n = _firstfree;
    SQHash mph = HashObj(mp->Key()) & (_numofnodes - 1);
    _HashNode* othern;
    const SQInt32 mpi = (SQInt32)(mp - _nodes), ni = (SQInt32)(n - _nodes);
    if (mp > n && (othern = &_nodes[mph]) != mp) {
      while (othern->next != mpi) othern = &_nodes[othern->next];
      othern->next = ni;
      n->SetKey(mp->Key());
      n->val = mp->val;
      n->next = mp->next;
      mp->ClearKey();
      mp->val.Null();
      mp->next = -1;
    } else {
      n->next = mp->next;
      mp->next = ni;
      mp = n;
    }
  }
  mp->SetKey(key);
  for (;;) {
    if (_firstfree->keytype == OT_NULL && _firstfree->next < 0) {
      mp->val = val;
      _usednodes++;
      return;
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
}

SQInteger SQTable::Next(bool getweakrefs, const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
  SQInteger idx = sqtype(refpos) == OT_INTEGER ? _integer(refpos) : 0;
  if (idx < 0) return -1;
  while (idx < _numofnodes) {
    if (_nodes[idx].keytype != OT_NULL) {
      _HashNode& n = _nodes[idx];
      outkey = n.Key();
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
    n->ClearKey();
    _usednodes--;
    Rehash(false);
  }
}

void SQTable::Clear() {
  ClearNodes();
  _usednodes = 0;
  Rehash(true);
}
