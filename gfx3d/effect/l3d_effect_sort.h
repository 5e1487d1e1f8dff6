// The runtime's quicksort of timeline events by frame, step for step. It is not stable: events
// that share a frame run in the order it leaves them, so every swap of the original is made here in
// the same order (the model events are sorted with it too).
#pragma once

#include <cstdint>
#include <utility>

// Sorts a[0 .. n - 1] by frame(a[i]) (signed) ascending.
template <class T, class FrameOf>
void l3dSortByFrame(T* a, uint32_t n, FrameOf frame) {
  if (n < 2) return;
  auto f = [&](int64_t i) { return int32_t(frame(a[i])); };
  auto swap = [&](int64_t i, int64_t j) {
    if (i != j) std::swap(a[i], a[j]);
  };
  int64_t loStack[64], hiStack[64];  // the larger part is pushed, so 64 levels cover 2^32 elements
  int depth = 0;
  int64_t lo = 0, hi = int64_t(n) - 1;
  for (;;) {
    int64_t size = hi - lo + 1;
    if (size <= 8) {
      // Selection from the top: the first of the greatest frames goes to the end.
      while (hi > lo) {
        int64_t max = lo;
        for (int64_t p = lo + 1; p <= hi; ++p)
          if (f(p) > f(max)) max = p;
        swap(max, hi);
        --hi;
      }
    } else {
      int64_t mid = lo + size / 2;
      if (f(lo) > f(mid)) swap(lo, mid);
      if (f(lo) > f(hi)) swap(lo, hi);
      if (f(mid) > f(hi)) swap(mid, hi);
      int64_t x = lo, y = hi;
      for (;;) {
        if (mid > x) {
          do ++x;
          while (x < mid && f(x) <= f(mid));
        }
        if (mid <= x) {
          do ++x;
          while (x <= hi && f(x) <= f(mid));
        }
        do --y;
        while (y > mid && f(y) > f(mid));
        if (y < x) break;
        swap(x, y);
        if (mid == y) mid = x;
      }
      ++y;
      if (mid < y) {
        do --y;
        while (y > mid && f(y) == f(mid));
      }
      if (mid >= y) {
        do --y;
        while (y > lo && f(y) == f(mid));
      }
      if (y - lo >= hi - x) {
        if (lo < y) {
          loStack[depth] = lo;
          hiStack[depth] = y;
          ++depth;
        }
        if (x < hi) {
          lo = x;
          continue;
        }
      } else {
        if (x < hi) {
          loStack[depth] = x;
          hiStack[depth] = hi;
          ++depth;
        }
        if (lo < y) {
          hi = y;
          continue;
        }
      }
    }
    if (depth == 0) return;
    --depth;
    lo = loStack[depth];
    hi = hiStack[depth];
  }
}
