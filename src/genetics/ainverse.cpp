#include "genetics/ainverse.h"

#include <cmath>

#include "genetics/inbreeding.h"
#include "genetics/inverse_rows_layout.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"

namespace ostrel {

namespace {

// Every parent must be an earlier entry.  Each one that is not gives the
// order-error line and counts in the running error count; the check stops
// once that count passes 9.  Returns the errors found in this call.
int32_t check_order(AinverseArgs& a) {
  int32_t found = 0;
  for (int32_t k = 1; k <= a.n; ++k) {
    for (int32_t p : {a.parents[2 * k - 1], a.parents[2 * k]}) {
      if (p >= 0 && p < k) continue;
      if (a.channel > 0) fio::write_free(a.channel, "Pedigree ERROR", k, p, " PROGENY PRECEDES PARENT!");
      ++found;
      if (++a.errors > 9) return found;
    }
  }
  return found;
}

bool areas_fit(const AinverseArgs& a) {
  const auto n = static_cast<int64_t>(a.n);
  return a.n >= 0 && a.store != nullptr && static_cast<int64_t>(a.parents.size()) >= 2 * n + 1 &&
         static_cast<int64_t>(a.one_plus_f.size()) >= n + 1 &&
         static_cast<int64_t>(a.reals.size()) >= ainverse_real_words(n) &&
         static_cast<int64_t>(a.ints.size()) >= ainverse_int_words(n) && a.store->room() >= n;
}

}  // namespace

int32_t ainverse_prepare(AinverseArgs& a) {
  if (!areas_fit(a)) return kAinvWorkspace;
  if (check_order(a) > 0) return kAinvOrderError;
  return 0;
}

namespace {

// Inbreeding by ancestor tracing, then the rows laid out and the
// contributions of every entry added with alpha = 1/D.
int32_t build_by_tracing(AinverseArgs& a) {
  const auto n = static_cast<size_t>(a.n);
  InbreedingArgs t;
  t.parents = a.parents;
  t.n = a.n;
  t.f = a.reals.subspan(0, n + 1);
  t.d = a.reals.subspan(n + 1, n + 1);
  t.l = a.reals.subspan(2 * n + 2, n + 1);
  t.waiting = a.ints.subspan(0, static_cast<size_t>(inbreeding_int_words(a.n)));
  if (int32_t status = inbreeding_meuwissen_luo(t); status != 0) return status;
  InverseRowStore& store = *a.store;
  if (int32_t status = lay_out_rows(store, a.parents, a.n, a.ints); status != 0) return status;
  const std::span<const int32_t> starts = a.ints;
  auto add = [&](int32_t r, int32_t c, double v) { return add_laid_out(store, starts, r, c, v); };
  a.logdet = 0.0;
  for (int32_t i = 1; i <= a.n; ++i) {
    if ((i & 4095) == 0) check_interrupt();
    const double alpha = 1.0 / t.d[i];
    a.one_plus_f[i] = 1.0 + t.f[i];
    a.logdet += std::log(t.d[i]);
    int32_t status = add(i, i, alpha);
    if (status == 0)
      status = for_each_contribution(i, a.parents[2 * i - 1], a.parents[2 * i], kHalfAndHalf, alpha, 0, add);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

int32_t ainverse(AinverseArgs& a) {
  switch (a.method) {
    case 1: return q7vain(a);
    case 0:
    case 2:
    case 3:
    case 4: {
      const int32_t status = ainverse_prepare(a);
      return status != 0 ? status : build_by_tracing(a);
    }
    default: return kAinvUnknownMethod;
  }
}

}  // namespace ostrel
