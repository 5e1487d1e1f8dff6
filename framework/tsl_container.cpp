// Lists, pools and hash tables.
#include "framework/tsl_container.h"

#include <cstdlib>
#include <cstring>

#include "framework/tsl_string.h"

// ---- List ---------------------------------------------------------------------------------------

void tslListInit(TSL_LIST* list, size_t linkOffset, TSL_LIST_CALLBACK remove, void* user) {
  list->head.next = list->head.prev = &list->head;
  list->linkOffset = linkOffset;
  list->count = 0;
  list->remove = remove;
  list->user = user;
}

void tslListAppend(TSL_LIST* list, void* node) {
  TSL_LINK* l = tslListLink(list, node);
  l->prev = list->head.prev;
  l->next = &list->head;
  list->head.prev->next = l;
  list->head.prev = l;
  ++list->count;
}

void tslListPrepend(TSL_LIST* list, void* node) {
  TSL_LINK* l = tslListLink(list, node);
  l->next = list->head.next;
  l->prev = &list->head;
  list->head.next->prev = l;
  list->head.next = l;
  ++list->count;
}

void* tslListGetFirst(TSL_LIST* list) {
  if (list->count == 0) return nullptr;
  return tslListNode(list, list->head.next);
}

void tslListUnlink(TSL_LIST* list, TSL_LINK* link) {
  if (link == &list->head) return;
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link->next = link->prev = nullptr;
  --list->count;
}

TSL_LINK* tslListRemove(TSL_LIST* list, TSL_LINK* link) {
  if (link == &list->head) return link;
  TSL_LINK* next = link->next;
  tslListUnlink(list, link);
  if (list->remove) list->remove(list->user, tslListNode(list, link));
  return next;
}

void tslListClear(TSL_LIST* list) {
  while (list->count != 0) tslListRemove(list, list->head.next);
}

// ---- Pool ---------------------------------------------------------------------------------------

void tslPoolInit(TSL_POOL* pool, size_t elementSize, size_t perBlock) {
  pool->alignment = 16;
  pool->elementSize = (elementSize + pool->alignment - 1) / pool->alignment * pool->alignment;
  if (pool->elementSize == 0) pool->elementSize = pool->alignment;
  pool->perBlock = perBlock ? perBlock : 1;
  pool->allocator = nullptr;
  tslArrayInit(&pool->pointers, sizeof(void*), pool->perBlock, nullptr);
  pool->inUse = 0;
  tslArrayInit(&pool->blocks, sizeof(void*), 4, nullptr);
  pool->blockCount = 0;
}

void tslPoolGrow(TSL_POOL* pool) {
  size_t align = pool->alignment ? pool->alignment : 16;
  if (pool->perBlock > SIZE_MAX / pool->elementSize) tslCheckAlloc(nullptr);
  char* block = static_cast<char*>(
      _tslAllocatorAlignedAlloc(pool->allocator, pool->elementSize * pool->perBlock, align));
  if (!block) {
    tslReportString(TSL_REPORT_ERROR, u"Error: Out of memory.");
    return;
  }
  auto** blocks = static_cast<void**>(tslArrayResize(&pool->blocks, pool->blockCount + 1));
  blocks[pool->blockCount++] = block;
  size_t first = pool->pointers.size;
  auto** ptrs = static_cast<void**>(tslArrayResize(&pool->pointers, first + pool->perBlock));
  for (size_t i = 0; i < pool->perBlock; ++i) ptrs[first + i] = block + i * pool->elementSize;
}

void* tslPoolAlloc(TSL_POOL* pool) {
  if (pool->inUse == pool->pointers.size) tslPoolGrow(pool);
  if (pool->inUse == pool->pointers.size) return nullptr;
  return static_cast<void**>(pool->pointers.data)[pool->inUse++];
}

void tslPoolFreeCallback(void* p, void* element) {
  auto* pool = static_cast<TSL_POOL*>(p);
  auto** ptrs = static_cast<void**>(pool->pointers.data);
  for (size_t i = 0; i < pool->inUse; ++i) {
    if (ptrs[i] == element) {
      ptrs[i] = ptrs[pool->inUse - 1];
      ptrs[pool->inUse - 1] = element;
      --pool->inUse;
      return;
    }
  }
}

void tslPoolDestroy(TSL_POOL* pool) {
  auto** blocks = static_cast<void**>(pool->blocks.data);
  for (size_t i = 0; i < pool->blockCount; ++i) _tslAllocatorAlignedFree(pool->allocator, blocks[i]);
  tslArrayFree(&pool->blocks);
  tslArrayFree(&pool->pointers);
  pool->blocks.size = pool->blocks.capacity = 0;
  pool->pointers.size = pool->pointers.capacity = 0;
  pool->blockCount = 0;
  pool->inUse = 0;
}

// ---- Hash table ---------------------------------------------------------------------------------

namespace {

TSL_SPINLOCK g_entryLock;
TSL_POOL g_entryPool;
bool g_entryPoolReady = false;

TSL_HASH_ENTRY* TakeEntry() {
  TslSpinGuard g(&g_entryLock);
  if (!g_entryPoolReady) {
    tslPoolInit(&g_entryPool, sizeof(TSL_HASH_ENTRY), 128);
    g_entryPoolReady = true;
  }
  return static_cast<TSL_HASH_ENTRY*>(tslPoolAlloc(&g_entryPool));
}

void GiveEntry(TSL_HASH_ENTRY* e) {
  TslSpinGuard g(&g_entryLock);
  if (g_entryPoolReady) tslPoolFreeCallback(&g_entryPool, e);
}

}  // namespace

void _tslHashInit() {
  TslSpinGuard g(&g_entryLock);
  if (!g_entryPoolReady) {
    tslPoolInit(&g_entryPool, sizeof(TSL_HASH_ENTRY), 128);
    g_entryPoolReady = true;
  }
}

void _tslHashTerm() {
  TslSpinGuard g(&g_entryLock);
  if (g_entryPoolReady) {
    tslPoolDestroy(&g_entryPool);
    g_entryPoolReady = false;
  }
}

void tslHashInit(TSL_HASH* table, uint32_t bucketCount, uint32_t (*hash)(void*, const void*),
                 bool (*equal)(void*, const void*, const void*),
                 void (*keyRelease)(void*, const void*), void (*valueRelease)(void*, void*),
                 void* user) {
  if (bucketCount == 0) bucketCount = 1;
  table->buckets = static_cast<TSL_HASH_ENTRY**>(
      tslCheckAlloc(std::calloc(bucketCount, sizeof(TSL_HASH_ENTRY*))));
  table->bucketCount = bucketCount;
  table->hash = hash;
  table->equal = equal;
  table->keyRelease = keyRelease;
  table->valueRelease = valueRelease;
  table->user = user;
}

void* tslHashFind(TSL_HASH* table, const void* key) {
  uint32_t h = table->hash(table->user, key);
  for (TSL_HASH_ENTRY* e = table->buckets[h % table->bucketCount]; e; e = e->next)
    if (e->hash == h && table->equal(table->user, e->key, key)) return e->value;
  return nullptr;
}

TSL_RESULT tslHashInsert(TSL_HASH* table, const void* key, void* value) {
  uint32_t h = table->hash(table->user, key);
  TSL_HASH_ENTRY** chain = &table->buckets[h % table->bucketCount];
  for (TSL_HASH_ENTRY* e = *chain; e; e = e->next)
    if (e->hash == h && table->equal(table->user, e->key, key)) return TSL_E_KEY;
  TSL_HASH_ENTRY* e = TakeEntry();
  if (!e) return TSL_E_CREATE;
  e->hash = h;
  e->key = key;
  e->value = value;
  e->next = *chain;
  *chain = e;
  return TSL_OK;
}

TSL_RESULT tslHashRemove(TSL_HASH* table, const void* key) {
  uint32_t h = table->hash(table->user, key);
  TSL_HASH_ENTRY** at = &table->buckets[h % table->bucketCount];
  for (; *at; at = &(*at)->next) {
    TSL_HASH_ENTRY* e = *at;
    if (e->hash == h && table->equal(table->user, e->key, key)) {
      if (table->keyRelease) table->keyRelease(table->user, e->key);
      if (table->valueRelease) table->valueRelease(table->user, e->value);
      *at = e->next;
      GiveEntry(e);
      return TSL_OK;
    }
  }
  return TSL_E_KEY;
}

void tslHashDestroy(TSL_HASH* table) {
  if (!table->buckets) return;
  if (table->keyRelease)
    for (uint32_t b = 0; b < table->bucketCount; ++b)
      for (TSL_HASH_ENTRY* e = table->buckets[b]; e; e = e->next) table->keyRelease(table->user, e->key);
  if (table->valueRelease)
    for (uint32_t b = 0; b < table->bucketCount; ++b)
      for (TSL_HASH_ENTRY* e = table->buckets[b]; e; e = e->next)
        table->valueRelease(table->user, e->value);
  {
    TslSpinGuard g(&g_entryLock);
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
      TSL_HASH_ENTRY* e = table->buckets[b];
      while (e) {
        TSL_HASH_ENTRY* next = e->next;
        if (g_entryPoolReady) tslPoolFreeCallback(&g_entryPool, e);
        e = next;
      }
    }
  }
  std::free(table->buckets);
  table->buckets = nullptr;
}

uint32_t _tslHashKeyString(void*, const void* key) {
  uint32_t h = 0x811C9DC5u;
  for (const char16_t* s = static_cast<const char16_t*>(key); *s; ++s) {
    char16_t u = *s;
    if (u < 256) {
      h = (h * 16777619u) ^ u;
    } else {
      h = (h * 16777619u) ^ static_cast<uint32_t>(u >> 8);
      h = (h * 16777619u) ^ static_cast<uint32_t>(u & 0xFF);
    }
  }
  return h;
}

bool _tslHashCompareString(void*, const void* a, const void* b) {
  return tslStrEqual(static_cast<const char16_t*>(a), static_cast<const char16_t*>(b));
}
