#include "genetics/inbreeding.h"

#include <algorithm>

#include "genetics/inverse_rows.h"

namespace ostrel {

namespace {

// The ancestors waiting to be traced form a max-heap of entry numbers in
// the waiting area: the same visits in the same decreasing order as a list
// kept sorted, without walking that list at each insertion (the walk grows
// with the number of ancestors, which deep pedigrees make large).  An entry
// is waiting exactly when its tracing value is not 0: every share is
// positive, and an entry's value is cleared when it is taken.
struct AncestorHeap {
  std::span<int32_t> slots;  // [0 .. size)
  size_t size = 0;

  void add(std::span<double> l, int32_t p, double v) {
    if (l[p] == 0.0) {
      slots[size++] = p;
      std::push_heap(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(size));
    }
    l[p] += v;
  }
  int32_t take() {
    std::pop_heap(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(size));
    return slots[--size];
  }
};

// Sum of L(i, j)^2 D(j) over i and its ancestors j, taking the waiting
// entries from the highest number down, each adding its parents' shares.
double trace_ancestors(const InbreedingArgs& a, int32_t i) {
  double sum = 0.0;
  AncestorHeap heap{a.waiting};
  heap.add(a.l, i, 1.0);
  while (heap.size > 0) {
    const int32_t j = heap.take();
    const int32_t sj = a.parents[2 * j - 1];
    const int32_t dj = a.parents[2 * j];
    const double lj = a.l[j];
    if (sj > 0 && sj == dj) {
      heap.add(a.l, sj, lj);
    } else {
      if (sj > 0) heap.add(a.l, sj, 0.5 * lj);
      if (dj > 0) heap.add(a.l, dj, 0.5 * lj);
    }
    sum += lj * lj * a.d[j];
    a.l[j] = 0.0;
  }
  return sum;
}

bool spans_fit(const InbreedingArgs& a) {
  const auto need = static_cast<size_t>(a.n) + 1;
  return a.n >= 0 && a.parents.size() >= 2 * need - 1 && a.f.size() >= need && a.d.size() >= need &&
         a.l.size() >= need && a.waiting.size() >= need;
}

}  // namespace

int32_t inbreeding_meuwissen_luo(const InbreedingArgs& a) {
  if (!spans_fit(a)) return kAinvWorkspace;
  const int32_t n = a.n;
  a.f[0] = -1.0;
  for (int32_t k = 1; k <= n; ++k) a.l[k] = 0.0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t s = a.parents[2 * i - 1];
    const int32_t d = a.parents[2 * i];
    if (s < 0 || d < 0 || s >= i || d >= i) return kAinvOrderError;
    double f = 0.0;
    double dv = 1.0;
    if (s > 0 || d > 0) dv = 0.5 - (a.f[s] + a.f[d]) / 4.0;
    a.d[i] = std::max(dv, 5e-6);
    if (s > 0 && d > 0) {
      // Full sibs listed one after another share their inbreeding.
      if (i > 1 && s == a.parents[2 * i - 3] && d == a.parents[2 * i - 2])
        f = a.f[i - 1];
      else
        f = trace_ancestors(a, i) - 1.0;
    }
    a.f[i] = std::min(f, 0.99999);
  }
  return 0;
}

}  // namespace ostrel
