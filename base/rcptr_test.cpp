// Counted handles: the three release rules, the cell pool with its overflow and reuse, and the
// handle operations that must keep the count right.
#include "base/rcptr.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zutl::DAllocatorPrefix;
using zutl::rcptr;
using zutl::RefCountAllocator;

std::vector<std::string> gLog;

// Plain: trivially destructible, with a constructor that must still run.
struct PlainCounted {
  static inline int constructed = 0;
  int v;
  PlainCounted() : v(7) { ++constructed; }
};
static_assert(zutl::kRcKindOf<PlainCounted> == zutl::DRcKind::kPlain);

// Class: a destructor, not a DObject.
struct ClassCounted {
  static inline int next = 0;
  int id;
  ClassCounted() : id(next++) { gLog.push_back("c" + std::to_string(id)); }
  ~ClassCounted() { gLog.push_back("~c" + std::to_string(id)); }
};
static_assert(zutl::kRcKindOf<ClassCounted> == zutl::DRcKind::kClass);

struct Base : zutl::DObject {
  static inline int next = 0;
  int id = next++;
  ~Base() override { gLog.push_back("~b" + std::to_string(id)); }
};
struct Derived : Base {
  std::string payload = std::string(64, 'p');  // leaks under the sanitizer if ~Derived is skipped
  ~Derived() override { gLog.push_back("~d" + std::to_string(id)); }
};
static_assert(zutl::kRcKindOf<Derived> == zutl::DRcKind::kObject);
static_assert(zutl::kRcKindOf<int> == zutl::DRcKind::kPlain);

struct Bomb {
  static inline int built = 0;
  static inline int destroyed = 0;
  Bomb() {
    if (built == 2) throw std::runtime_error("third");
    ++built;
  }
  ~Bomb() { ++destroyed; }
};

uint32_t Used() { return RefCountAllocator().Pool()->used; }

TEST(RcPtrRelease, EachKindIsReleasedByItsRule) {
  {
    PlainCounted::constructed = 0;
    rcptr<PlainCounted[]> p;
    p.CreateArray(5);
    EXPECT_EQ(PlainCounted::constructed, 5);
    EXPECT_EQ(p[4].v, 7);
    rcptr<PlainCounted[]> q = p;
    EXPECT_EQ(p.References(), 2u);
  }
  gLog.clear();
  ClassCounted::next = 0;
  {
    rcptr<ClassCounted[]> c;
    c.CreateArray(3);
    EXPECT_EQ(zutl::DArrayHeaderOf(c.Get())->count, 3u);
    rcptr<ClassCounted[]> copy = c;
    c.Reset();
    EXPECT_EQ(gLog, (std::vector<std::string>{"c0", "c1", "c2"})) << "nothing destroyed while a copy lives";
  }
  EXPECT_EQ(gLog, (std::vector<std::string>{"c0", "c1", "c2", "~c2", "~c1", "~c0"}));

  gLog.clear();
  Base::next = 0;
  {
    rcptr<Derived[]> d;
    d.CreateArray(3);
    rcptr<Base> asBase = d;  // a base-type handle keeps the derived objects
    d.Reset();
    EXPECT_TRUE(gLog.empty());
  }
  EXPECT_EQ(gLog, (std::vector<std::string>{"~d2", "~b2", "~d1", "~b1", "~d0", "~b0"}));

  // A single object is an array of one.
  gLog.clear();
  {
    rcptr<zutl::DObject> o;
    rcptr<Derived> d;
    d.Create();
    EXPECT_EQ(zutl::DArrayHeaderOf(d.Get())->count, 1u);
    o = d;
  }
  ASSERT_EQ(gLog.size(), 2u);
  EXPECT_EQ(gLog[0].substr(0, 2), "~d");
}

struct Bare : zutl::DObject {
  static inline int destroyed = 0;
  ~Bare() override { ++destroyed; }
};

TEST(RcPtrRelease, ObjectArrayWithCountZeroIsFreedWithoutDestructor) {
  Bare::destroyed = 0;
  rcptr<Bare> h;
  h.Create();
  zutl::DArrayHeaderOf(h.Get())->count = 0;
  h.Reset();
  EXPECT_EQ(Bare::destroyed, 0);
}

TEST(RcPtrRelease, ThrowingConstructorUndoesTheArray) {
  Bomb::built = Bomb::destroyed = 0;
  uint32_t before = Used();
  rcptr<Bomb[]> h;
  EXPECT_THROW(h.CreateArray(5), std::runtime_error);
  EXPECT_EQ(Bomb::destroyed, 2);
  EXPECT_TRUE(h.IsEmpty());
  EXPECT_EQ(Used(), before);
}

TEST(RcPtrRelease, SizesPast32BitsFailAsOutOfMemory) {
  rcptr<uint16_t[]> wide;
  EXPECT_THROW(wide.CreateArray(0x80000000u), std::bad_alloc);
  rcptr<ClassCounted[]> cls;
  EXPECT_THROW(cls.CreateArray(0x40000000u), std::bad_alloc);
  EXPECT_TRUE(wide.IsEmpty());
}

TEST(RcPtrPool, ExhaustionFallsBackToHeapCellsAndReuseIsLastInFirstOut) {
  zutl::DAllocatorPool* pool = RefCountAllocator().Pool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->capacity, 4096u);
  EXPECT_EQ(pool->cellSize, sizeof(zutl::DRefCount));

  std::vector<rcptr<int>> held;
  while (Used() < 4096) {
    held.emplace_back();
    held.back().Create();
    EXPECT_EQ(DAllocatorPrefix(held.back().Cell()), 1u);
  }
  rcptr<int> overflow;
  overflow.Create();
  EXPECT_EQ(DAllocatorPrefix(overflow.Cell()), 0u);
  EXPECT_EQ(Used(), 4096u);
  overflow.Reset();
  EXPECT_EQ(Used(), 4096u);

  // The cell given back last is the next one handed out.
  zutl::DRefCount* a = held[10].Cell();
  zutl::DRefCount* b = held[20].Cell();
  held[10].Reset();
  held[20].Reset();
  EXPECT_EQ(Used(), 4094u);
  rcptr<int> first, second;
  first.Create();
  second.Create();
  EXPECT_EQ(first.Cell(), b);
  EXPECT_EQ(second.Cell(), a);
  held.clear();
}

TEST(RcPtrPool, CellsTakenAndGivenBackOnTwoThreads) {
  uint32_t before = Used();
  auto churn = [] {
    std::vector<rcptr<int>> mine(64);
    for (int round = 0; round < 300; ++round)
      for (auto& h : mine) h.Create();
  };
  std::thread a(churn), b(churn);
  a.join();
  b.join();
  EXPECT_EQ(Used(), before);
}

TEST(RcPtrPool, OwnAllocatorDestroysItsPool) {
  zutl::DAllocator<zutl::DRefCount, 2> small;
  auto* c1 = small.Alloc();
  auto* c2 = small.Alloc();
  auto* c3 = small.Alloc();
  EXPECT_EQ(DAllocatorPrefix(c1), 1u);
  EXPECT_EQ(DAllocatorPrefix(c2), 1u);
  EXPECT_EQ(DAllocatorPrefix(c3), 0u);
  small.Free(c3);
  small.Free(c2);
  small.Free(c1);
  EXPECT_EQ(small.Pool()->used, 0u);
  EXPECT_EQ(zutl::DAllocatorPool::Create(0, 10), nullptr);
}

TEST(RcPtrOps, CountsStayRight) {
  gLog.clear();
  ClassCounted::next = 0;
  rcptr<ClassCounted> a;
  a.Create();
  rcptr<ClassCounted> b = a;
  EXPECT_EQ(a.References(), 2u);
  a = a;  // self-assignment
  a.Assign(b);  // another handle on the same cell
  EXPECT_EQ(a.References(), 2u);
  EXPECT_EQ(gLog.size(), 1u) << "still alive";

  // Move drops the destination's old reference and leaves the moved cell's count alone.
  rcptr<ClassCounted> c;
  c.Create();
  zutl::DRefCount* moved = b.Cell();
  c.Move(b);
  EXPECT_EQ(c.Cell(), moved);
  EXPECT_EQ(c.References(), 2u);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(gLog.back(), "~c1");

  rcptr<ClassCounted[]> none;
  none.CreateArray(0);
  EXPECT_TRUE(none.IsEmpty());
  none.Reset();
  none.Release();
  EXPECT_TRUE(none.IsEmpty());
}

TEST(RcPtrOps, OffsetViewKeepsTheWholeBlockAndNonOwningHandlesCountNothing) {
  rcptr<char[]> bytes;
  bytes.NewBytes(100);
  bytes[40] = 'x';
  rcptr<char> view = rcptr<char>::CopyOffset(bytes, 40);
  EXPECT_EQ(*view, 'x');
  EXPECT_EQ(view.Cell(), bytes.Cell());
  bytes.Reset();
  EXPECT_EQ(view.References(), 1u);
  view.Reset();  // frees from the cell's block, not from the view's pointer (checked by the sanitizer)

  int local = 5;
  rcptr<int> loan = rcptr<int>::Borrow(&local);
  rcptr<int> loan2 = loan;
  EXPECT_EQ(loan2.Cell(), nullptr);
  EXPECT_EQ(*loan2, 5);
  EXPECT_TRUE(loan == loan2);
  loan.Reset();
  EXPECT_TRUE(loan == nullptr);
  EXPECT_EQ(local, 5);
}

TEST(RcPtrOps, ResetWithCountClearsThePair) {
  int32_t count = 9;
  rcptr<int[]> arr;
  arr.CreateArray(9);
  zutl::ResetWithCount(count, arr);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(arr.IsEmpty());
  uint32_t x = 1, y = 2;
  arr.CreateArray(2);
  zutl::ResetWithCount(arr, x, y);
  EXPECT_TRUE(arr.IsEmpty());
  EXPECT_EQ(x + y, 0u);

  rcptr<zutl::rcptr_holder> holder;
  holder.Create();
  EXPECT_EQ(holder->cell, nullptr);
  EXPECT_EQ(holder->pointer, nullptr);
}

}  // namespace
