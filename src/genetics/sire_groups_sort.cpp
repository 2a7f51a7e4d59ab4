// myquicksort: the order list by first parent, in place with a fixed stack.
#include <array>
#include <utility>

#include "genetics/sire_groups.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

// Straight insertion of order[l..r] by key.
template <class Key>
void insertion(std::span<int32_t> order, int32_t l, int32_t r, Key key) {
  // Equal keys keep their order because only a strictly greater key moves up; an empty range does
  // nothing.
  for (int32_t j = l + 1; j <= r; ++j) {
    const int32_t e = order[j];
    int32_t i = j - 1;
    for (; i >= l && key(order[i]) > key(e); --i) order[i + 1] = order[i];
    order[i + 1] = e;
  }
}

}  // namespace

bool myquicksort(std::span<const int32_t> parents, std::span<int32_t> order, int32_t n, int32_t channel) {
  auto key = [&](int32_t e) { return parents[2 * static_cast<size_t>(e) - 1]; };
  auto swap_if = [&](int32_t i, int32_t j) {
    if (key(order[i]) > key(order[j])) std::swap(order[i], order[j]);
  };
  // Slot 0 stays unused, as waiting is raised before each store.
  std::array<int32_t, kSortStackWords + 1> stack{};
  int32_t waiting = 0;
  int32_t l = 1;
  int32_t r = n;
  while (true) {
    if (r - l < 7) {
      insertion(order, l, r, key);
      if (waiting == 0) return true;
      r = stack[static_cast<size_t>(waiting--)];
      l = stack[static_cast<size_t>(waiting--)];
      continue;
    }
    // After these swaps the keys at l, l + 1 and r ascend, with the median as pivot at l + 1. The
    // outer two stop the scans below, which test no bounds.
    std::swap(order[(l + r) / 2], order[l + 1]);
    swap_if(l, r);
    swap_if(l + 1, r);
    swap_if(l, l + 1);
    int32_t i = l + 1;
    int32_t j = r;
    const int32_t pivot = order[l + 1];
    while (true) {
      // Both scans stop on a key equal to the pivot, so a long run of one first parent still
      // splits near its middle.
      do ++i;
      while (key(order[i]) < key(pivot));
      do --j;
      while (key(order[j]) > key(pivot));
      if (j < i) break;
      std::swap(order[i], order[j]);
    }
    order[l + 1] = order[j];
    order[j] = pivot;
    if (waiting + 2 > kSortStackWords) {
      fio::write_line(channel, " STACK TOO SMALL IN SORT!");
      return false;
    }
    // The larger part waits; the smaller goes on.
    if (r - i + 1 >= j - l) {
      // With l = 1, r = 20, j = 6 and i = 7 the right part has 14 entries and the left 5, so 7..20
      // waits and 1..5 goes on. This keeps the stack shallow.
      stack[static_cast<size_t>(++waiting)] = i;
      stack[static_cast<size_t>(++waiting)] = r;
      r = j - 1;
    } else {
      stack[static_cast<size_t>(++waiting)] = l;
      stack[static_cast<size_t>(++waiting)] = j - 1;
      l = i;
    }
  }
}

}  // namespace ostrel
