// Reference-counted handles and the pool of their count cells.
//
// A handle is two words: the shared count cell and the pointer its holder uses. The last handle to
// let go destroys what the cell's block names and gives the cell back. What "destroy" means is
// fixed by the element type:
//   plain  (trivially destructible types): n elements, no count word; the block is freed.
//   class  (types with a destructor, not derived from DObject): a count word, then n elements;
//          they are destroyed last to first and the allocation freed.
//   object (types derived from DObject): as class, but the elements are destroyed as the type they
//          were made as, so a handle of a base type destroys derived objects completely; a count of
//          0 frees the allocation with no destructor call.
//
// Count cells come from one process-wide pool of 4096 cells under its own lock, with the heap as
// overflow. The references are plain (not atomic) counts: a handle, its copies and what they share
// belong to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "base/dobject.h"

namespace zutl {

// The count cell shared by every copy of a handle.
struct DRefCount {
  uint32_t references;  // handles sharing the cell; 0 only while a handle is being set up
  void* block;          // first element of the owned allocation, or null
};

// Every cell is preceded by a 32-bit prefix word: 1 for a pool cell, 0 for a cell taken from the
// heap on its own. The word sits in an 8-byte slot so that the cell's pointer stays aligned.
constexpr size_t kCellPrefixSlot = 8;

// The pool record behind an allocator: one block of capacity cells and a stack of free ones.
struct DAllocatorPool {
  DSection lock;                 // guards the fields below
  unsigned char* storage = nullptr;  // capacity x (prefix slot + cell size) bytes
  uint32_t** freeTable = nullptr;    // capacity pointers to prefix words; [used, capacity) are free
  uint32_t cellSize = 0;         // bytes per cell
  uint32_t capacity = 0;         // number of cells
  uint32_t used = 0;             // cells handed out

  // A cell size of 0 gives no pool (null).
  static DAllocatorPool* Create(uint32_t cellSize, uint32_t capacity);
  static void Destroy(DAllocatorPool* pool);
};

// Takes a cell of size bytes: from the pool while it has free cells of that size, else from the heap.
void* DAllocatorAlloc(DAllocatorPool* pool, size_t size);
// Gives a cell back where it came from, by its prefix word; the last one given back is the next out.
void DAllocatorFree(DAllocatorPool* pool, void* cell);
// The prefix word of a cell: 1 pooled, 0 from the heap.
inline uint32_t DAllocatorPrefix(const void* cell) {
  return *reinterpret_cast<const uint32_t*>(static_cast<const unsigned char*>(cell) - kCellPrefixSlot);
}

template <class T, uint32_t N>
class DAllocator {
 public:
  DAllocator() : pool_(DAllocatorPool::Create(sizeof(T), N)) {}
  DAllocator(const DAllocator&) = delete;
  DAllocator& operator=(const DAllocator&) = delete;
  virtual ~DAllocator() { DAllocatorPool::Destroy(pool_); }

  T* Alloc() { return static_cast<T*>(DAllocatorAlloc(pool_, sizeof(T))); }
  void Free(T* cell) { DAllocatorFree(pool_, cell); }
  DAllocatorPool* Pool() const { return pool_; }

 private:
  DAllocatorPool* pool_;
};

using DRefCountAllocator = DAllocator<DRefCount, 4096>;

// The count-cell pool. It is made during static initialisation (or by the first handle, whichever
// comes first) and is never destroyed: static handles of any file may be released by the static
// destructors, in an order the linker does not fix, so the pool must outlive all of them.
DRefCountAllocator& RefCountAllocator();

// ---- Element kinds and the allocation header --------------------------------------------------------

enum class DRcKind { kPlain, kClass, kObject };

template <class E>
inline constexpr DRcKind kRcKindOf = std::is_base_of_v<DObject, std::remove_cv_t<E>> ? DRcKind::kObject
                                     : std::is_trivially_destructible_v<E>            ? DRcKind::kPlain
                                                                                      : DRcKind::kClass;

// Precedes the elements of the class and object kinds. The count word lies just before the first
// element; the header is padded to 16 bytes so that the elements keep their alignment. For the
// object kind, destroy is the array destruction of the type the elements were made as.
struct DArrayHeader {
  void (*destroy)(void* first, uint32_t count);
  uint32_t reserved;
  uint32_t count;
};
static_assert(sizeof(DArrayHeader) == 16);

inline DArrayHeader* DArrayHeaderOf(void* first) {
  return reinterpret_cast<DArrayHeader*>(static_cast<unsigned char*>(first) - sizeof(DArrayHeader));
}

namespace rc_detail {

[[noreturn]] void ThrowBadAlloc();

template <class E>
void DestroyElements(E* first, uint32_t count) {
  for (uint32_t i = count; i > 0; --i) first[i - 1].~E();
}

template <class E>
void DestroyArray(void* first, uint32_t count) {
  DestroyElements(static_cast<E*>(first), count);
  ::operator delete(DArrayHeaderOf(first));
}

// Constructs n elements in order; if one throws, those built are destroyed and the throw goes on.
template <class E>
void ConstructElements(E* first, uint32_t n) {
  uint32_t built = 0;
  try {
    for (; built < n; ++built) ::new (static_cast<void*>(first + built)) E;
  } catch (...) {
    DestroyElements(first, built);
    throw;
  }
}

// Allocates and constructs n (> 0) elements of E by E's kind; returns the first.
template <class E>
E* NewBlock(uint32_t n) {
  static_assert(alignof(E) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned element type");
  uint64_t bytes = uint64_t(n) * sizeof(E);
  if constexpr (kRcKindOf<E> == DRcKind::kPlain) {
    if (bytes > 0xFFFFFFFFu) ThrowBadAlloc();
    void* p = ::operator new(size_t(bytes));
    E* first = static_cast<E*>(p);
    if constexpr (!std::is_trivially_default_constructible_v<E>) {
      try {
        ConstructElements(first, n);
      } catch (...) {
        ::operator delete(p);
        throw;
      }
    }
    return first;
  } else {
    bytes += sizeof(DArrayHeader);
    if (bytes > 0xFFFFFFFFu) ThrowBadAlloc();
    auto* h = static_cast<DArrayHeader*>(::operator new(size_t(bytes)));
    h->destroy = &DestroyArray<std::remove_cv_t<E>>;
    h->reserved = 0;
    h->count = n;
    E* first = reinterpret_cast<E*>(h + 1);
    try {
      ConstructElements(first, n);
    } catch (...) {
      ::operator delete(h);
      throw;
    }
    return first;
  }
}

// Destroys a block by the kind of the handle's element type E.
template <class E>
void DestroyBlock(void* block) {
  if constexpr (kRcKindOf<E> == DRcKind::kPlain) {
    ::operator delete(block);
  } else if constexpr (kRcKindOf<E> == DRcKind::kClass) {
    DArrayHeader* h = DArrayHeaderOf(block);
    DestroyElements(static_cast<E*>(block), h->count);
    ::operator delete(h);
  } else {
    DArrayHeader* h = DArrayHeaderOf(block);
    if (h->count == 0)
      ::operator delete(h);
    else
      h->destroy(block, h->count);
  }
}

}  // namespace rc_detail

// ---- The handle -----------------------------------------------------------------------------------

template <class T>
class rcptr {
 public:
  using element_type = std::remove_extent_t<T>;
  using E = element_type;

  template <class U>
  static constexpr bool kConvertibleFrom =
      std::is_convertible_v<typename rcptr<U>::E*, E*> &&
      (std::is_same_v<std::remove_cv_t<typename rcptr<U>::E>, std::remove_cv_t<E>> ||
       (kRcKindOf<E> == DRcKind::kObject && kRcKindOf<typename rcptr<U>::E> == DRcKind::kObject));

  rcptr() = default;
  rcptr(std::nullptr_t) {}
  rcptr(const rcptr& o) : cell_(o.cell_), ptr_(o.ptr_) { AddRef(); }
  rcptr(rcptr&& o) noexcept : cell_(o.cell_), ptr_(o.ptr_) { o.cell_ = nullptr, o.ptr_ = nullptr; }
  template <class U, std::enable_if_t<kConvertibleFrom<U>, int> = 0>
  rcptr(const rcptr<U>& o) : cell_(o.Cell()), ptr_(o.Get()) {
    AddRef();
  }
  ~rcptr() { Reset(); }

  rcptr& operator=(const rcptr& o) { return Assign(o); }
  rcptr& operator=(rcptr&& o) noexcept {
    Move(o);
    return *this;
  }
  rcptr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Adds a reference to the source, drops this handle's, then takes the source's words. Assigning
  // a handle to itself or to another on the same cell keeps the object alive.
  template <class U, std::enable_if_t<kConvertibleFrom<U>, int> = 0>
  rcptr& Assign(const rcptr<U>& src) {
    DRefCount* c = src.Cell();
    E* p = src.Get();
    if (c != nullptr) ++c->references;
    Release();
    cell_ = c;
    ptr_ = p;
    return *this;
  }

  // Drops this handle's reference without clearing its words (for the other operations).
  void Release() {
    DRefCount* c = cell_;
    if (c == nullptr) return;
    if (--c->references != 0) return;
    if (c->block != nullptr) rc_detail::DestroyBlock<E>(c->block);
    RefCountAllocator().Free(c);
  }

  // Drops the reference and empties the handle. The words are cleared before the release, so a
  // destruction that reaches back to this handle finds it empty.
  void Reset() {
    DRefCount* c = cell_;
    if (c == nullptr) {
      ptr_ = nullptr;
      return;
    }
    cell_ = nullptr;
    ptr_ = nullptr;
    if (--c->references != 0) return;
    if (c->block != nullptr) rc_detail::DestroyBlock<E>(c->block);
    RefCountAllocator().Free(c);
  }

  // Owns one new element, default-constructed where the type has a constructor.
  void Create() { CreateArray(1); }

  // Owns a new array of n elements constructed in order; n = 0 leaves the handle empty.
  void CreateArray(uint32_t n) {
    Reset();
    if (n == 0) return;
    E* first = rc_detail::NewBlock<std::remove_cv_t<E>>(n);
    DRefCount* c = RefCountAllocator().Alloc();
    c->references = 0;
    c->block = const_cast<std::remove_cv_t<E>*>(first);
    cell_ = c;
    ptr_ = first;
    ++c->references;
  }
  // The plain byte form.
  void NewBytes(uint32_t n) {
    static_assert(sizeof(E) == 1 && kRcKindOf<E> == DRcKind::kPlain);
    CreateArray(n);
  }

  // Drops this handle's reference and takes the source's words without counting; the source is
  // left empty.
  void Move(rcptr& src) {
    if (&src == this) return;
    DRefCount* c = src.cell_;
    E* p = src.ptr_;
    src.cell_ = nullptr;
    src.ptr_ = nullptr;
    Reset();
    cell_ = c;
    ptr_ = p;
  }

  // A new handle on the source's cell whose pointer lies n bytes past the source's.
  template <class U>
  static rcptr CopyOffset(const rcptr<U>& src, ptrdiff_t n) {
    using UE = typename rcptr<U>::E;
    auto* base = reinterpret_cast<const volatile unsigned char*>(static_cast<UE*>(src.Get()));
    return FromWords(src.Cell(), reinterpret_cast<E*>(const_cast<unsigned char*>(base + n)));
  }

  // A non-owning handle: a pointer with no cell. Its copies and releases change nothing.
  static rcptr Borrow(E* p) { return AdoptWords(nullptr, p); }

  // Low-level access for containers that keep handles as untyped words.
  // FromWords adds a reference; AdoptWords takes one already counted; ForgetWords clears the words
  // without releasing.
  static rcptr FromWords(DRefCount* c, E* p) {
    rcptr r = AdoptWords(c, p);
    r.AddRef();
    return r;
  }
  static rcptr AdoptWords(DRefCount* c, E* p) {
    rcptr r;
    r.cell_ = c;
    r.ptr_ = p;
    return r;
  }
  void ForgetWords() {
    cell_ = nullptr;
    ptr_ = nullptr;
  }

  E* Get() const { return ptr_; }
  DRefCount* Cell() const { return cell_; }
  uint32_t References() const { return cell_ != nullptr ? cell_->references : 0; }
  bool IsEmpty() const { return cell_ == nullptr && ptr_ == nullptr; }
  explicit operator bool() const { return ptr_ != nullptr; }
  E* operator->() const { return ptr_; }
  E& operator*() const { return *ptr_; }
  E& operator[](size_t i) const { return ptr_[i]; }

  // Handles compare by their pointer words.
  template <class U>
  bool operator==(const rcptr<U>& o) const {
    return static_cast<const volatile void*>(ptr_) == static_cast<const volatile void*>(o.Get());
  }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }

 private:
  void AddRef() {
    if (cell_ != nullptr) ++cell_->references;
  }

  DRefCount* cell_ = nullptr;
  E* ptr_ = nullptr;
};

// The pair {element count, plain array handle}: the count becomes 0, then the handle is reset.
template <class T>
void ResetWithCount(int32_t& count, rcptr<T>& h) {
  count = 0;
  h.Reset();
}
// A plain array handle followed by two counters: the handle is reset and both counters become 0.
template <class T>
void ResetWithCount(rcptr<T>& h, uint32_t& a, uint32_t& b) {
  h.Reset();
  a = 0;
  b = 0;
}

// A plain array: a handle to plain elements followed by its element count. Destroying it resets
// the handle and sets the count to 0.
template <class T>
struct DPlainArray {
  rcptr<T[]> data;
  uint32_t count = 0;

  DPlainArray() = default;
  DPlainArray(const DPlainArray&) = default;
  DPlainArray& operator=(const DPlainArray&) = default;
  ~DPlainArray() { Reset(); }
  void Create(uint32_t n) {
    data.CreateArray(n);
    count = data.Get() != nullptr ? n : 0;
  }
  void Reset() {
    data.Reset();
    count = 0;
  }
  T& operator[](size_t i) const { return data[i]; }
};

// The two words of a handle kept without a reference of its own (zero when made).
struct rcptr_holder {
  DRefCount* cell = nullptr;
  void* pointer = nullptr;
};

}  // namespace zutl
