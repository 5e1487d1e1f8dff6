// Lists, pools and hash tables, with the FNV-1 string hash over UTF-16 units.
#include "framework/tsl_container.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

struct Node {
  int value;
  TSL_LINK link;
};

void Collect(void* user, void* node) { static_cast<std::vector<int>*>(user)->push_back(static_cast<Node*>(node)->value); }

TEST(List, RemoveAndClearCallTheCallbackInOrder) {
  std::vector<int> removed;
  TSL_LIST list;
  tslListInit(&list, offsetof(Node, link), Collect, &removed);
  EXPECT_EQ(tslListGetFirst(&list), nullptr);
  Node n[4] = {{1, {}}, {2, {}}, {3, {}}, {0, {}}};
  tslListAppend(&list, &n[0]);
  tslListAppend(&list, &n[1]);
  tslListAppend(&list, &n[2]);
  tslListPrepend(&list, &n[3]);
  EXPECT_EQ(static_cast<Node*>(tslListGetFirst(&list))->value, 0);
  // Removing the head's own link changes nothing.
  EXPECT_EQ(tslListRemove(&list, &list.head), &list.head);
  EXPECT_EQ(list.count, 4u);
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(tslListRemove(&list, &n[1].link), &n[2].link);
  EXPECT_EQ(removed, std::vector<int>{2});
  tslListClear(&list);
  EXPECT_EQ(removed, (std::vector<int>{2, 0, 1, 3}));
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.head.next, &list.head);
  EXPECT_EQ(list.head.prev, &list.head);
}

TEST(Pool, ReusesReturnedElementsAndAligns) {
  TSL_POOL pool;
  tslPoolInit(&pool, 20, 3);
  EXPECT_EQ(pool.elementSize, 32u);
  void* a = tslPoolAlloc(&pool);
  void* b = tslPoolAlloc(&pool);
  void* c = tslPoolAlloc(&pool);
  EXPECT_EQ(pool.blockCount, 1u);
  void* d = tslPoolAlloc(&pool);  // grows by one block
  EXPECT_EQ(pool.blockCount, 2u);
  for (void* p : {a, b, c, d}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 32);
  tslPoolFreeCallback(&pool, a);
  EXPECT_EQ(pool.inUse, 3u);
  EXPECT_EQ(tslPoolAlloc(&pool), a);  // the first one returned comes back next
  int stranger;
  tslPoolFreeCallback(&pool, &stranger);  // not from the pool: ignored
  EXPECT_EQ(pool.inUse, 4u);
  tslPoolDestroy(&pool);
}

uint32_t Fnv1Bytes(const std::vector<uint8_t>& bytes) {
  uint32_t h = 0x811C9DC5u;
  for (uint8_t b : bytes) h = (h * 16777619u) ^ b;
  return h;
}

TEST(Hash, Fnv1OverUnits) {
  EXPECT_EQ(_tslHashKeyString(nullptr, u""), 0x811C9DC5u);
  EXPECT_EQ(_tslHashKeyString(nullptr, u"a"), 0x050C5D7Eu);  // plain FNV-1 of the byte 'a'
  EXPECT_EQ(_tslHashKeyString(nullptr, u"sys/base.cnut"), Fnv1Bytes({'s', 'y', 's', '/', 'b', 'a', 's', 'e', '.', 'c', 'n', 'u', 't'}));
  EXPECT_EQ(_tslHashKeyString(nullptr, u"\u00FF"), Fnv1Bytes({0xFF}));
  // Units of 256 and above hash as two bytes, high first.
  EXPECT_EQ(_tslHashKeyString(nullptr, u"\u0100"), Fnv1Bytes({0x01, 0x00}));
  EXPECT_EQ(_tslHashKeyString(nullptr, u"a\u3042b"), Fnv1Bytes({'a', 0x30, 0x42, 'b'}));
  EXPECT_NE(_tslHashKeyString(nullptr, u"\u3042"), _tslHashKeyString(nullptr, u"\u4230"));
}

struct Releases {
  std::vector<std::u16string> keys;
  std::vector<intptr_t> values;
};

class HashTable : public ::testing::Test {
 protected:
  void SetUp() override {
    _tslHashInit();
    tslHashInit(&t, 256, _tslHashKeyString, _tslHashCompareString,
                [](void* u, const void* k) { static_cast<Releases*>(u)->keys.emplace_back(static_cast<const char16_t*>(k)); },
                [](void* u, void* v) { static_cast<Releases*>(u)->values.push_back(reinterpret_cast<intptr_t>(v)); }, &rel);
  }
  void* V(intptr_t v) { return reinterpret_cast<void*>(v); }
  TSL_HASH t;
  Releases rel;
};

TEST_F(HashTable, DuplicateKeysAreRefusedAndTheFirstValueStays) {
  std::u16string k1 = u"system/a.cnut", k1b = u"system/a.cnut";
  EXPECT_EQ(tslHashInsert(&t, k1.c_str(), V(1)), TSL_OK);
  EXPECT_EQ(tslHashInsert(&t, k1b.c_str(), V(2)), TSL_E_KEY);
  EXPECT_EQ(tslHashFind(&t, k1b.c_str()), V(1));
  EXPECT_EQ(tslHashFind(&t, u"system/b.cnut"), nullptr);
  EXPECT_EQ(tslHashRemove(&t, u"absent"), TSL_E_KEY);
  EXPECT_TRUE(rel.keys.empty());
  EXPECT_TRUE(rel.values.empty());
  EXPECT_EQ(tslHashRemove(&t, u"system/a.cnut"), TSL_OK);
  EXPECT_EQ(rel.keys, std::vector<std::u16string>{u"system/a.cnut"});
  EXPECT_EQ(rel.values, std::vector<intptr_t>{1});
  EXPECT_EQ(tslHashFind(&t, k1.c_str()), nullptr);
  tslHashDestroy(&t);
}

TEST_F(HashTable, ManyKeysShareChainsAndDestroyReleasesKeysThenValues) {
  std::vector<std::u16string> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back(u"k" + std::u16string(1, char16_t(0x3000 + i)));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(tslHashInsert(&t, keys[i].c_str(), V(i + 1)), TSL_OK);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(tslHashFind(&t, keys[i].c_str()), V(i + 1));
  for (int i = 0; i < 1000; i += 2) ASSERT_EQ(tslHashRemove(&t, keys[i].c_str()), TSL_OK);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(tslHashFind(&t, keys[i].c_str()), i % 2 ? V(i + 1) : nullptr);
  rel.keys.clear();
  rel.values.clear();
  tslHashDestroy(&t);
  EXPECT_EQ(rel.keys.size(), 500u);
  EXPECT_EQ(rel.values.size(), 500u);
  EXPECT_EQ(t.buckets, nullptr);
}

}  // namespace
