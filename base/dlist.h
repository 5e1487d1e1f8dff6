// Lists and growable arrays.
//
// DList is a circular doubly linked list whose links, elements and iterators are all counted
// handles: a node stays valid for as long as anybody holds an iterator to it, even after it was
// erased, and an erased node keeps its own links so that whatever it points at stays allocated too.
// The sentinel is made on first use, so a list that is never used costs nothing. Every link is a
// counted reference and the ring therefore references itself; tearing the list down cuts the ring.
//
// DBuffer is a growable array whose capacity grows to multiples of its step N. It does not know how
// many slots are in use: its owner keeps that count next to it.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/dobject.h"
#include "base/rcptr.h"

namespace zutl {

// A list node. The element's two words are owned by the list, which releases them by the rule of
// its element type when the node is erased; the node itself leaves them alone.
struct DNode {
  rcptr<DNode> next;
  rcptr<DNode> prev;
  DRefCount* elementCell = nullptr;
  void* element = nullptr;

  DNode() = default;
  DNode(const DNode&) = delete;
  DNode& operator=(const DNode&) = delete;
  ~DNode() {
    prev.Reset();
    next.Reset();
  }
};

template <class T>
class DList : public DObject {
 public:
  using iterator = rcptr<DNode>;
  using E = typename rcptr<T>::E;

  DList() = default;
  DList(const DList&) = delete;
  DList& operator=(const DList&) = delete;
  ~DList() override {
    _Free();
    sentinel_.Reset();
  }

  void _InitSentinel() {
    if (!sentinel_.IsEmpty()) return;
    sentinel_.Create();
    sentinel_->next = sentinel_;
    sentinel_->prev = sentinel_;
  }

  iterator Begin() {
    _InitSentinel();
    return sentinel_->next;
  }
  iterator End() {
    _InitSentinel();
    return sentinel_;
  }
  // No bounds check: after the last element comes the sentinel, after the sentinel the first.
  static iterator Next(const iterator& it) { return it->next; }
  static iterator Prev(const iterator& it) { return it->prev; }

  // A new handle to the node's element; empty at the sentinel.
  static rcptr<T> GetItem(const iterator& it) {
    return rcptr<T>::FromWords(it->elementCell, static_cast<E*>(it->element));
  }
  static rcptr<T> GetValue(const iterator& it) { return GetItem(it); }
  rcptr<T> Front() { return GetItem(Begin()); }

  // Places a new node holding a reference to element before position.
  iterator Insert(const iterator& position, const rcptr<T>& element) {
    _InitSentinel();
    iterator pos = position;  // the caller's handle may be a link that changes below
    iterator node;
    node.Create();
    node->next = pos;
    node->prev = pos->prev;
    rcptr<T> held = element;
    node->elementCell = held.Cell();
    node->element = const_cast<std::remove_cv_t<E>*>(held.Get());
    held.ForgetWords();
    iterator before = pos->prev;
    before->next = node;
    pos->prev = node;
    ++count_;
    return node;
  }
  iterator Add(const rcptr<T>& element) { return Insert(End(), element); }

  // Unlinks position and releases its element at once; returns the node that followed it. The
  // node itself lives on while an iterator holds it.
  iterator Erase(const iterator& position) {
    _InitSentinel();
    iterator pos = position;
    if (pos == sentinel_) return sentinel_;
    iterator after = pos->next;
    iterator before = pos->prev;
    before->next = after;
    after->prev = before;
    --count_;
    iterator result = pos->next;
    rcptr<T> taken = rcptr<T>::AdoptWords(pos->elementCell, static_cast<E*>(pos->element));
    pos->elementCell = nullptr;
    pos->element = nullptr;
    taken.Reset();
    return result;
  }

  // Erases every element, front to back.
  void Clear() {
    while (count_ != 0) {
      iterator b = Begin();
      iterator r = Erase(b);
    }
  }

  // Clears, cuts the ring and drops the sentinel.
  void _Free() {
    if (sentinel_.IsEmpty()) return;
    Clear();
    sentinel_->next.Reset();
    sentinel_->prev.Reset();
    sentinel_.Reset();
  }

  uint32_t Count() const { return count_; }
  bool HasSentinel() const { return !sentinel_.IsEmpty(); }

 private:
  rcptr<DNode> sentinel_;
  uint32_t count_ = 0;
};

template <class T, uint32_t N>
class DBuffer : public DObject {
  static_assert(N > 0, "the growth step must be positive");

 public:
  DBuffer() = default;
  DBuffer(const DBuffer&) = default;
  DBuffer& operator=(const DBuffer&) = default;
  ~DBuffer() override { Release(); }

  // Room for at least n elements, keeping the contents (the whole old capacity is copied).
  void Reserve(uint32_t n) {
    if (capacity_ >= n) return;
    uint32_t cap = RoundUp(n);
    rcptr<T[]> grown;
    grown.CreateArray(cap);
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (capacity_ != 0) std::memcpy(static_cast<void*>(grown.Get()), storage_.Get(), size_t(capacity_) * sizeof(T));
    } else {
      for (uint32_t i = 0; i < capacity_; ++i) grown[i] = storage_[i];
    }
    capacity_ = cap;
    storage_ = grown;
  }

  // Room for at least n elements, discarding the contents.
  void Allocate(uint32_t n) {
    if (capacity_ >= n) return;
    uint32_t cap = RoundUp(n);
    rcptr<T[]> fresh;
    fresh.CreateArray(cap);
    capacity_ = cap;
    storage_ = fresh;
  }

  void Release() {
    capacity_ = 0;
    storage_.Reset();
  }

  uint32_t Capacity() const { return capacity_; }
  T* Data() const { return storage_.Get(); }
  T& operator[](size_t i) const { return storage_[i]; }
  const rcptr<T[]>& Storage() const { return storage_; }

  // The smallest multiple of N at or above n; a capacity past 32 bits fails as out of memory
  // instead of wrapping to a smaller one.
  static uint32_t RoundUp(uint32_t n) {
    uint64_t cap = (uint64_t(n) + N - 1) / N * N;
    if (cap > 0xFFFFFFFFu) rc_detail::ThrowBadAlloc();
    return uint32_t(cap);
  }

 private:
  rcptr<T[]> storage_;
  uint32_t capacity_ = 0;
};

}  // namespace zutl
