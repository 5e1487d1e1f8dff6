// The framework's containers: an intrusive circular list, a fixed-size element pool that keeps
// its memory until it is destroyed, and a chained hash table whose entries come from one
// process-wide pool. None of them locks itself; the shared entry pool has its own spin lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/tsl_core.h"

// ---- List ---------------------------------------------------------------------------------------

struct TSL_LINK {
  TSL_LINK* next;
  TSL_LINK* prev;
};

using TSL_LIST_CALLBACK = void (*)(void* user, void* node);

// The head's own link makes the list circular: an empty list points to itself.
struct TSL_LIST {
  TSL_LINK head;
  size_t linkOffset;  // node = link address - linkOffset
  uint32_t count;
  TSL_LIST_CALLBACK remove;  // called as (user, node) when a node leaves the list; may be null
  void* user;
};

void tslListInit(TSL_LIST* list, size_t linkOffset, TSL_LIST_CALLBACK remove, void* user);
void tslListAppend(TSL_LIST* list, void* node);
void tslListPrepend(TSL_LIST* list, void* node);
inline void* tslListNode(const TSL_LIST* list, TSL_LINK* link) {
  return reinterpret_cast<char*>(link) - list->linkOffset;
}
inline TSL_LINK* tslListLink(const TSL_LIST* list, void* node) {
  return reinterpret_cast<TSL_LINK*>(static_cast<char*>(node) + list->linkOffset);
}
void tslListClear(TSL_LIST* list);
void* tslListGetFirst(TSL_LIST* list);
// Unlinks the node and calls the remove callback; returns the link that followed it. The head's
// own link comes back unchanged.
TSL_LINK* tslListRemove(TSL_LIST* list, TSL_LINK* link);
// Unlinks without the callback (the node moves to another list).
void tslListUnlink(TSL_LIST* list, TSL_LINK* link);

// ---- Pool ---------------------------------------------------------------------------------------

struct TSL_POOL {
  size_t elementSize;  // a multiple of the alignment
  size_t alignment;    // 16
  size_t perBlock;
  TSL_ALLOCATOR* allocator;
  TSL_ARRAY pointers;  // the first inUse pointers are handed out, the rest are free
  size_t inUse;
  TSL_ARRAY blocks;
  size_t blockCount;
};

void tslPoolInit(TSL_POOL* pool, size_t elementSize, size_t perBlock);
void tslPoolGrow(TSL_POOL* pool);
void tslPoolDestroy(TSL_POOL* pool);
// Takes an element (growing the pool when every element is handed out).
void* tslPoolAlloc(TSL_POOL* pool);
// Returns an element: swapped with the last handed-out pointer; an unknown element is ignored.
void tslPoolFreeCallback(void* pool, void* element);

// ---- Hash table ---------------------------------------------------------------------------------

struct TSL_HASH_ENTRY {
  uint32_t hash;
  const void* key;
  void* value;
  TSL_HASH_ENTRY* next;
};

struct TSL_HASH {
  TSL_HASH_ENTRY** buckets;  // bucketCount chain heads, allocated zeroed by the creator
  uint32_t bucketCount;
  uint32_t (*hash)(void* user, const void* key);
  bool (*equal)(void* user, const void* a, const void* b);
  void (*keyRelease)(void* user, const void* key);  // may be null
  void (*valueRelease)(void* user, void* value);    // may be null
  void* user;
};

// Fills the record with zeroed buckets (malloc) and the given callbacks.
void tslHashInit(TSL_HASH* table, uint32_t bucketCount, uint32_t (*hash)(void*, const void*),
                 bool (*equal)(void*, const void*, const void*),
                 void (*keyRelease)(void*, const void*), void (*valueRelease)(void*, void*),
                 void* user);
void* tslHashFind(TSL_HASH* table, const void* key);
TSL_RESULT tslHashInsert(TSL_HASH* table, const void* key, void* value);
TSL_RESULT tslHashRemove(TSL_HASH* table, const void* key);
void tslHashDestroy(TSL_HASH* table);

// FNV-1 over UTF-16 units: a unit below 256 as one byte, others as two bytes, high first.
uint32_t _tslHashKeyString(void* user, const void* key);
bool _tslHashCompareString(void* user, const void* a, const void* b);

// The shared entry pool (128 entries per block) and its lock.
void _tslHashInit();
void _tslHashTerm();
