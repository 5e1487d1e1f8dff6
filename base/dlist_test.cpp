// Lists: walk order, erase while an iterator holds the node, teardown without leaked cells.
// Growable arrays: capacity in steps, contents kept or discarded, no wrap-around.
#include "base/dlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zutl::DBuffer;
using zutl::DList;
using zutl::rcptr;

uint32_t Used() { return zutl::RefCountAllocator().Pool()->used; }

std::vector<std::string> gLog;

struct Item {
  std::string name;
  ~Item() { gLog.push_back("~" + name); }
};

rcptr<Item> MakeItem(const char* name) {
  rcptr<Item> h;
  h.Create();
  h->name = name;
  return h;
}

std::vector<std::string> Walk(DList<Item>& list) {
  std::vector<std::string> out;
  for (auto it = list.Begin(); !(it == list.End()); it = DList<Item>::Next(it)) out.push_back(list.GetItem(it)->name);
  return out;
}

TEST(DList, NewListAndWalkOrder) {
  uint32_t before = Used();
  {
    DList<Item> never;
    EXPECT_FALSE(never.HasSentinel());
  }
  EXPECT_EQ(Used(), before) << "an unused list takes no cell";

  gLog.clear();
  {
    DList<Item> list;
    EXPECT_TRUE(list.Begin() == list.End());
    EXPECT_TRUE(list.HasSentinel());
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(list.Front().IsEmpty());

    list.Add(MakeItem("a"));
    list.Add(MakeItem("b"));
    auto c = list.Add(MakeItem("c"));
    EXPECT_EQ(Walk(list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(DList<Item>::Next(c) == list.End());
    EXPECT_EQ(list.GetItem(DList<Item>::Next(list.End()))->name, "a");
    EXPECT_TRUE(list.GetItem(list.End()).IsEmpty());

    list.Insert(c, MakeItem("x"));
    list.Insert(list.Begin(), MakeItem("first"));
    EXPECT_EQ(Walk(list), (std::vector<std::string>{"first", "a", "b", "x", "c"}));
    EXPECT_EQ(list.Front()->name, "first");
    EXPECT_EQ(list.Count(), 5u);
    EXPECT_TRUE(gLog.empty());
  }
  EXPECT_EQ(gLog, (std::vector<std::string>{"~first", "~a", "~b", "~x", "~c"})) << "released front to back";
  EXPECT_EQ(Used(), before) << "the ring was cut: no cell left behind";
}

TEST(DList, EraseReleasesTheElementAtOnceAndTheNodeWhenItsIteratorGoes) {
  uint32_t before = Used();
  gLog.clear();
  {
    DList<Item> list;
    list.Add(MakeItem("a"));
    auto middle = list.Add(MakeItem("b"));
    auto third = list.Add(MakeItem("c"));

    auto after = list.Erase(middle);
    EXPECT_TRUE(after == third);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(gLog, (std::vector<std::string>{"~b"}));
    // The erased node survives with its links and an empty element slot.
    EXPECT_EQ(middle->element, nullptr);
    EXPECT_TRUE(DList<Item>::Next(middle) == third);
    EXPECT_EQ(list.GetItem(DList<Item>::Prev(middle))->name, "a");
    EXPECT_EQ(Walk(list), (std::vector<std::string>{"a", "c"}));

    auto end = list.End();
    EXPECT_TRUE(list.Erase(end) == end);
    EXPECT_EQ(list.Count(), 2u);

    // Removing while walking takes the iterator that Erase returns.
    list.Add(MakeItem("d"));
    for (auto it = list.Begin(); !(it == list.End());) {
      if (list.GetItem(it)->name != "c")
        it = list.Erase(it);
      else
        it = DList<Item>::Next(it);
    }
    EXPECT_EQ(Walk(list), (std::vector<std::string>{"c"}));
    // middle still holds the old "b" node, which still holds "c"'s node and the sentinel.
  }
  EXPECT_EQ(Used(), before);
}

TEST(DList, IteratorOutlivesClearAndTheListItself) {
  uint32_t before = Used();
  DList<Item>::iterator kept;
  {
    DList<Item> list;
    list.Add(MakeItem("a"));
    kept = list.Add(MakeItem("b"));
    list.Add(MakeItem("c"));
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(kept->element, nullptr);
    EXPECT_TRUE(list.Begin() == list.End());
    list.Add(MakeItem("again"));
  }
  ASSERT_FALSE(kept.IsEmpty());
  EXPECT_TRUE(DList<Item>::GetItem(kept).IsEmpty());
  kept.Reset();  // frees the node and everything it still reaches
  EXPECT_EQ(Used(), before);
}

struct Shape : zutl::DObject {
  int id = 0;
};
struct Circle : Shape {
  std::string label = std::string(40, 'c');
  ~Circle() override { gLog.push_back("~circle" + std::to_string(id)); }
};

TEST(DList, ObjectElementsDieAsTheirOwnClassFrontToBack) {
  gLog.clear();
  {
    rcptr<Shape> kept;  // declared first, so it is dropped after the list
    DList<Shape> shapes;
    for (int i = 0; i < 3; ++i) {
      rcptr<Circle> c;
      c.Create();
      c->id = i;
      shapes.Add(c);
    }
    kept = shapes.Front();
    shapes.Erase(shapes.Begin());
    EXPECT_TRUE(gLog.empty()) << "a handle outside still holds the first";
  }
  EXPECT_EQ(gLog, (std::vector<std::string>{"~circle1", "~circle2", "~circle0"}));
}

TEST(DList, NonOwningElementsAreNeverDestroyed) {
  gLog.clear();
  Item outside{"outside"};
  {
    DList<Item> list;
    list.Add(rcptr<Item>::Borrow(&outside));
    EXPECT_EQ(list.Front()->name, "outside");
  }
  EXPECT_TRUE(gLog.empty());
}

struct Slot {
  int v = -1;
};

TEST(DBuffer, CapacityGrowsInStepsOfN) {
  struct Row {
    uint32_t step;
    std::vector<uint32_t> requests;
    std::vector<uint32_t> capacities;
  };
  const Row rows[] = {
      {32, {1, 33, 10, 64, 65}, {32, 64, 64, 64, 96}},
      {768, {769, 1536, 1537}, {1536, 1536, 2304}},
      {2304, {1, 2304, 2305}, {2304, 2304, 4608}},
  };
  for (const Row& r : rows) {
    DBuffer<uint16_t, 32> b32;
    DBuffer<uint16_t, 768> b768;
    DBuffer<uint16_t, 2304> b2304;
    for (size_t i = 0; i < r.requests.size(); ++i) {
      uint32_t got = 0;
      if (r.step == 32) b32.Reserve(r.requests[i]), got = b32.Capacity();
      if (r.step == 768) b768.Reserve(r.requests[i]), got = b768.Capacity();
      if (r.step == 2304) b2304.Reserve(r.requests[i]), got = b2304.Capacity();
      EXPECT_EQ(got, r.capacities[i]) << "step " << r.step << " reserve " << r.requests[i];
    }
  }
}

TEST(DBuffer, ReserveKeepsContentsAndAllocateDiscardsThem) {
  DBuffer<int, 32> b;
  b.Reserve(1);
  for (int i = 0; i < 32; ++i) b[i] = i * 3;
  int* before = b.Data();
  b.Reserve(33);
  EXPECT_NE(b.Data(), before);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(b[i], i * 3) << "slot " << i;
  b.Reserve(10);
  EXPECT_EQ(b.Capacity(), 64u);

  DBuffer<Slot, 4> s;
  s.Reserve(4);
  for (int i = 0; i < 4; ++i) s[i].v = i;
  s.Reserve(5);
  EXPECT_EQ(s[3].v, 3);
  EXPECT_EQ(s[7].v, -1);
  s.Allocate(9);
  EXPECT_EQ(s.Capacity(), 12u);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(s[i].v, -1) << "slot " << i << " was carried over";

  s.Release();
  EXPECT_EQ(s.Capacity(), 0u);
  EXPECT_EQ(s.Data(), nullptr);
}

TEST(DBuffer, SizesPast32BitsFailInsteadOfWrapping) {
  DBuffer<uint8_t, 768> b;
  b.Reserve(10);
  EXPECT_THROW(b.Reserve(0xFFFFFFFFu), std::bad_alloc);
  EXPECT_THROW(b.Allocate(0xFFFFFFF0u), std::bad_alloc);
  EXPECT_EQ(b.Capacity(), 768u);
  DBuffer<uint64_t, 32> wide;
  EXPECT_THROW(wide.Reserve(0x20000000u), std::bad_alloc);
  EXPECT_EQ(wide.Capacity(), 0u);
}

}  // namespace
