#include "genetics/inbreeding.h"

#include <algorithm>
#include <array>
#include <bit>

#include "genetics/inverse_rows.h"
#include "shared/interrupt.h"

namespace ostrel {

namespace {

// A tree of 32-bit masks over the entries: level 0 has bit p for entry p,
// and each bit of a higher level marks a non-empty word of the level below;
// the top level is one word.  The highest entry is found by one
// leading-zero count per level.
class WaitingSet {
 public:
  // Lays the levels out in the area; false when it is too small.
  bool start(std::span<int32_t> area, int32_t n) {
    words_ = area;
    size_t size = static_cast<size_t>(n) / 32 + 1;
    size_t used = 0;
    levels_ = 0;
    while (true) {
      base_[levels_++] = used;
      used += size;
      if (size == 1 || levels_ == base_.size()) break;
      size = (size - 1) / 32 + 1;
    }
    if (used > area.size()) return false;
    std::fill(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(used), 0);
    return true;
  }
  void insert(int32_t p) {
    auto e = static_cast<size_t>(p);
    for (size_t level = 0; level < levels_; ++level, e /= 32) {
      const uint32_t old = get(base_[level] + e / 32);
      put(base_[level] + e / 32, old | (1u << (e % 32)));
      if (old != 0) break;
    }
  }
  bool empty() const { return get(base_[levels_ - 1]) == 0; }
  int32_t take_highest() {
    size_t e = 0;
    for (size_t level = levels_; level-- > 0;)
      e = e * 32 + static_cast<size_t>(31 - std::countl_zero(get(base_[level] + e)));
    const auto highest = static_cast<int32_t>(e);
    for (size_t level = 0; level < levels_; ++level, e /= 32) {
      const uint32_t left = get(base_[level] + e / 32) & ~(1u << (e % 32));
      put(base_[level] + e / 32, left);
      if (left != 0) break;
    }
    return highest;
  }

 private:
  uint32_t get(size_t w) const { return static_cast<uint32_t>(words_[w]); }
  void put(size_t w, uint32_t v) { words_[w] = static_cast<int32_t>(v); }
  std::span<int32_t> words_;
  std::array<size_t, 8> base_{};
  size_t levels_ = 0;
};

// The ancestors waiting to be traced, taken highest first: the same
// decreasing order as from a list kept sorted, without walking that list at
// each insertion (the walk grows with the number of ancestors, which deep
// pedigrees make large).  A few waiting entries live in a binary heap;
// once more are waiting they move to the mask tree, whose steps do not
// grow with their number, until the tree is empty again.
class WaitingAncestors {
 public:
  static constexpr size_t kHeapLimit = 48;

  bool start(std::span<int32_t> area, int32_t n) {
    if (area.size() < kHeapLimit) return false;
    heap_ = area.subspan(0, kHeapLimit);
    return tree_.start(area.subspan(kHeapLimit), n);
  }
  bool empty() const { return in_tree_ ? tree_.empty() : count_ == 0; }
  void insert(int32_t p) {
    if (in_tree_) {
      tree_.insert(p);
    } else if (count_ < kHeapLimit) {
      heap_[count_++] = p;
      std::push_heap(heap_.begin(), heap_.begin() + static_cast<std::ptrdiff_t>(count_));
    } else {
      for (size_t k = 0; k < count_; ++k) tree_.insert(heap_[k]);
      tree_.insert(p);
      count_ = 0;
      in_tree_ = true;
    }
  }
  int32_t take_highest() {
    if (in_tree_) {
      const int32_t highest = tree_.take_highest();
      in_tree_ = !tree_.empty();
      return highest;
    }
    std::pop_heap(heap_.begin(), heap_.begin() + static_cast<std::ptrdiff_t>(count_));
    return heap_[--count_];
  }

 private:
  std::span<int32_t> heap_;
  size_t count_ = 0;
  bool in_tree_ = false;
  WaitingSet tree_;
};

// Adds share v to the tracing value of p, which then waits unless it
// already did.  An entry is waiting exactly when its tracing value is not
// 0: every share is positive, and an entry's value is cleared when it is
// taken.
void add_share(WaitingAncestors& waiting, std::span<double> l, int32_t p, double v) {
  if (l[p] == 0.0) waiting.insert(p);
  l[p] += v;
}

// Sum of L(i, j)^2 D(j) over i and its ancestors j, taking the waiting
// entries from the highest number down, each adding its parents' shares.
double trace_ancestors(const InbreedingArgs& a, WaitingAncestors& waiting, int32_t i) {
  double sum = 0.0;
  add_share(waiting, a.l, i, 1.0);
  while (!waiting.empty()) {
    const int32_t j = waiting.take_highest();
    const int32_t sj = a.parents[2 * j - 1];
    const int32_t dj = a.parents[2 * j];
    const double lj = a.l[j];
    if (sj > 0 && sj == dj) {
      add_share(waiting, a.l, sj, lj);
    } else {
      if (sj > 0) add_share(waiting, a.l, sj, 0.5 * lj);
      if (dj > 0) add_share(waiting, a.l, dj, 0.5 * lj);
    }
    sum += lj * lj * a.d[j];
    a.l[j] = 0.0;
  }
  return sum;
}

bool spans_fit(const InbreedingArgs& a) {
  const auto need = static_cast<size_t>(a.n) + 1;
  return a.n >= 0 && a.parents.size() >= 2 * need - 1 && a.f.size() >= need && a.d.size() >= need &&
         a.l.size() >= need && static_cast<int64_t>(a.waiting.size()) >= inbreeding_int_words(a.n);
}

}  // namespace

int32_t inbreeding_meuwissen_luo(const InbreedingArgs& a) {
  if (!spans_fit(a)) return kAinvWorkspace;
  const int32_t n = a.n;
  a.f[0] = -1.0;
  for (int32_t k = 1; k <= n; ++k) a.l[k] = 0.0;
  WaitingAncestors waiting;
  if (!waiting.start(a.waiting, n)) return kAinvWorkspace;
  for (int32_t i = 1; i <= n; ++i) {
    // Tracing the ancestors of one animal can take a walk over much of a
    // deep pedigree.
    if ((i & 1023) == 0) check_interrupt();
    const int32_t s = a.parents[2 * i - 1];
    const int32_t d = a.parents[2 * i];
    if (s < 0 || d < 0 || s >= i || d >= i) return kAinvOrderError;
    double f = 0.0;
    double dv = 1.0;
    if (s > 0 || d > 0) dv = 0.5 - (a.f[s] + a.f[d]) / 4.0;
    a.d[i] = std::max(dv, 5e-6);
    if (s > 0 && d > 0) {
      // Full sibs listed one after another share their inbreeding.
      if (i > 1 && s == a.parents[2 * i - 3] && d == a.parents[2 * i - 2]) f = a.f[i - 1];
      else f = trace_ancestors(a, waiting, i) - 1.0;
    }
    a.f[i] = std::min(f, 0.99999);
  }
  return 0;
}

}  // namespace ostrel
