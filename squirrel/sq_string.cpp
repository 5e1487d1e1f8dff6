// Strings: interning, hashing and iteration.
#include "squirrel/sq_object.h"
#include "squirrel/sq_state.h"

size_t sq_strlen(const SQChar* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

int sq_strcmp(const SQChar* a, const SQChar* b) {
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return (int)(uint16_t)*a - (int)(uint16_t)*b;
}

// Long strings hash only every step-th character; the hash is also the table's hash, so it
// must stay the original's for iteration order.
SQHash sq_hashstring(const SQChar* s, size_t l) {
  SQHash h = (SQHash)l;
  size_t step = (l >> 5) | 1;
  for (; l >= step; l -= step) h = h ^ ((h << 5) + (h >> 2) + (uint16_t)*(s++));
  return h;
}

SQString* SQString::Create(SQSharedState* ss, const SQChar* s, SQInteger len) {
  if (len < 0) len = (SQInteger)sq_strlen(s);
  return ss->_stringtable->Add(ss, s, len);
}

void SQString::Release() { _sharedstate->_stringtable->Remove(this); }

SQInteger SQString::Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
  SQInteger idx = sqtype(refpos) == OT_INTEGER ? _integer(refpos) : 0;
  if (idx >= 0 && idx < _len) {
    outkey = idx;
    outval = (SQInteger)(uint16_t)_val[idx];
    return ++idx;
  }
  return -1;
}

SQStringTable::SQStringTable() {
  _numofslots = 0;
  _slotused = 0;
  _strings = nullptr;
  Resize(64);
}

SQStringTable::~SQStringTable() {
  for (SQUnsignedInteger i = 0; i < _numofslots; i++) {
    SQString* s = _strings[i];
    while (s) {
      SQString* nx = s->_next;
      s->~SQString();
      free(s);
      s = nx;
    }
  }
  delete[] _strings;
}

void SQStringTable::Resize(SQInteger size) {
  SQString** nt = new SQString*[size]();
  for (SQUnsignedInteger i = 0; i < _numofslots; i++) {
    SQString* p = _strings[i];
    while (p) {
      SQString* next = p->_next;
      SQHash h = p->_hash & (size - 1);
      p->_next = nt[h];
      nt[h] = p;
      p = next;
    }
  }
  delete[] _strings;
  _strings = nt;
  _numofslots = (SQUnsignedInteger)size;
}

SQString* SQStringTable::Add(SQSharedState* ss, const SQChar* news, SQInteger len, SQHash h) {
  SQHash slot = h & (_numofslots - 1);
  for (SQString* s = _strings[slot]; s; s = s->_next) {
    if (s->_len == len && memcmp(news, s->_val, (size_t)len * sizeof(SQChar)) == 0) return s;
  }
  ss->SpendBulk(len);  // a new text only: one already interned costs nothing more
  void* mem = malloc(sizeof(SQString) + (size_t)len * sizeof(SQChar));
  if (!mem) abort();
  SQString* t = new (mem) SQString();
  t->_sharedstate = ss;
  t->_serial = ss->NextSerial();
  memcpy(t->_val, news, (size_t)len * sizeof(SQChar));
  t->_val[len] = 0;
  t->_len = len;
  t->_hash = h;
  t->_next = _strings[slot];
  _strings[slot] = t;
  _slotused++;
  if (_slotused > _numofslots) Resize((SQInteger)_numofslots * 2);
  return t;
}

SQString* SQStringTable::Find(const SQChar* news, SQInteger len, SQHash h) const {
  for (SQString* s = _strings[h & (_numofslots - 1)]; s; s = s->_next) {
    if (s->_len == len && memcmp(news, s->_val, (size_t)len * sizeof(SQChar)) == 0) return s;
  }
  return nullptr;
}

void SQStringTable::Remove(SQString* bs) {
  SQHash h = bs->_hash & (_numofslots - 1);
  SQString* prev = nullptr;
  for (SQString* s = _strings[h]; s; s = s->_next) {
    if (s == bs) {
      if (prev)
        prev->_next = s->_next;
      else
        _strings[h] = s->_next;
      _slotused--;
      s->~SQString();
      free(s);
      return;
    }
    prev = s;
  }
}
