// The frame sort against orders worked out by hand through the runtime's quicksort.
#include "gfx3d/effect/l3d_effect_sort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Item {
  char name;
  int32_t frame;
};

std::string Sorted(const std::vector<int32_t>& frames) {
  std::vector<Item> items;
  for (size_t i = 0; i < frames.size(); ++i) items.push_back({char('A' + i), frames[i]});
  l3dSortByFrame(items.data(), uint32_t(items.size()), [](const Item& x) { return x.frame; });
  std::string out;
  for (const Item& x : items) out += x.name;
  return out;
}

TEST(EffectSort, HandWorkedOrders) {
  struct Row {
    std::vector<int32_t> frames;
    std::string want;
  } rows[] = {
      {{0, 0, 0}, "BCA"},
      {{0, 0}, "BA"},
      {{5}, "A"},
      {{}, ""},
      {{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, "FBHDJGCIAE"},
      {{0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "AGCEIBHFDJ"},
      {{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, "AICGEKHBJFD"},
  };
  for (const Row& row : rows) EXPECT_EQ(Sorted(row.frames), row.want) << "frames of " << row.frames.size();
}

TEST(EffectSort, SignedFramesAscend) {
  std::vector<int32_t> frames;
  uint32_t x = 12345;
  for (int i = 0; i < 1000; ++i) {
    x = x * 1103515245u + 12345u;
    frames.push_back(int32_t(x) >> 8);
  }
  frames.push_back(INT32_MIN);
  frames.push_back(INT32_MAX);
  std::vector<Item> items;
  for (int32_t f : frames) items.push_back({'x', f});
  l3dSortByFrame(items.data(), uint32_t(items.size()), [](const Item& i) { return i.frame; });
  for (size_t i = 1; i < items.size(); ++i) ASSERT_LE(items[i - 1].frame, items[i].frame) << i;
}

}  // namespace
