// The count-cell pool: a fixed table of cells handed out and taken back as a stack.
#include "base/rcptr.h"

#include <cstdlib>
#include <new>

namespace zutl {

namespace rc_detail {
void ThrowBadAlloc() { throw std::bad_alloc(); }
}  // namespace rc_detail

DAllocatorPool* DAllocatorPool::Create(uint32_t cellSize, uint32_t capacity) {
  if (cellSize == 0) return nullptr;
  auto* pool = new DAllocatorPool();
  DSectionLock hold(pool->lock);
  size_t stride = kCellPrefixSlot + cellSize;
  pool->storage = static_cast<unsigned char*>(::operator new(size_t(capacity) * stride));
  pool->freeTable = new uint32_t*[capacity];
  pool->cellSize = cellSize;
  pool->capacity = capacity;
  pool->used = 0;
  for (uint32_t i = 0; i < capacity; ++i) {
    auto* prefix = reinterpret_cast<uint32_t*>(pool->storage + size_t(i) * stride);
    *prefix = 1;
    pool->freeTable[i] = prefix;
  }
  return pool;
}

void DAllocatorPool::Destroy(DAllocatorPool* pool) {
  if (pool == nullptr) return;
  ::operator delete(pool->storage);
  delete[] pool->freeTable;
  delete pool;
}

void* DAllocatorAlloc(DAllocatorPool* pool, size_t size) {
  if (pool != nullptr) {
    uint32_t* prefix = nullptr;
    pool->lock.Enter();
    if (pool->cellSize == size && pool->used < pool->capacity) prefix = pool->freeTable[pool->used++];
    pool->lock.Leave();
    if (prefix != nullptr) return reinterpret_cast<unsigned char*>(prefix) + kCellPrefixSlot;
  }
  // The pool never grows: overflow cells come from the heap one by one.
  auto* block = static_cast<unsigned char*>(::operator new(kCellPrefixSlot + size));
  *reinterpret_cast<uint32_t*>(block) = 0;
  return block + kCellPrefixSlot;
}

void DAllocatorFree(DAllocatorPool* pool, void* cell) {
  unsigned char* slot = static_cast<unsigned char*>(cell) - kCellPrefixSlot;
  auto* prefix = reinterpret_cast<uint32_t*>(slot);
  if (*prefix == 0 || pool == nullptr) {
    ::operator delete(slot);
    return;
  }
  pool->lock.Enter();
  pool->freeTable[--pool->used] = prefix;
  pool->lock.Leave();
}

DRefCountAllocator& RefCountAllocator() {
  // Deliberately never destroyed (see the header).
  static DRefCountAllocator* allocator = new DRefCountAllocator();
  return *allocator;
}

namespace {
// Makes the pool during static initialisation, before the process entry runs.
[[maybe_unused]] const bool kPoolMade = (RefCountAllocator(), true);
}  // namespace

}  // namespace zutl
