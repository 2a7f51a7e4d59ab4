#include "genetics/inbreeding.h"

#include <algorithm>

#include "genetics/inverse_rows.h"

namespace ostrel {

namespace {

// Adds parent p with share v to the ancestor list, searching from position
// `from` (an entry above p already in the list): the list stays in
// decreasing entry numbers and holds every ancestor once.
inline void add_ancestor(std::span<int32_t> links, std::span<double> l, int32_t from, int32_t p, double v) {
  int32_t pos = from;
  while (links[pos] != 0 && p < links[pos]) pos = links[pos];
  l[p] += v;
  if (links[pos] != p) {
    links[p] = links[pos];
    links[pos] = p;
  }
}

// Sum of L(i, j)^2 D(j) over i and its ancestors j, taking each entry of
// the list from the top, adding its parents below it and clearing it.
double trace_ancestors(const InbreedingArgs& a, int32_t i) {
  double sum = 0.0;
  a.l[i] = 1.0;
  a.links[i] = 0;
  for (int32_t j = i; j != 0;) {
    const int32_t sj = a.parents[2 * j - 1];
    const int32_t dj = a.parents[2 * j];
    const double lj = a.l[j];
    if (sj > 0 && sj == dj) {
      add_ancestor(a.links, a.l, j, sj, lj);
    } else {
      if (sj > 0) add_ancestor(a.links, a.l, j, sj, 0.5 * lj);
      if (dj > 0) add_ancestor(a.links, a.l, j, dj, 0.5 * lj);
    }
    sum += lj * lj * a.d[j];
    a.l[j] = 0.0;
    const int32_t next = a.links[j];
    a.links[j] = 0;
    j = next;
  }
  return sum;
}

bool spans_fit(const InbreedingArgs& a) {
  const auto need = static_cast<size_t>(a.n) + 1;
  return a.n >= 0 && a.parents.size() >= 2 * need - 1 && a.f.size() >= need && a.d.size() >= need &&
         a.l.size() >= need && a.links.size() >= need;
}

}  // namespace

int32_t inbreeding_meuwissen_luo(const InbreedingArgs& a) {
  if (!spans_fit(a)) return kAinvWorkspace;
  const int32_t n = a.n;
  a.f[0] = -1.0;
  for (int32_t k = 1; k <= n; ++k) {
    a.l[k] = 0.0;
    a.links[k] = 0;
  }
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
