// The first formation of an FA or FACV structure: the number of factors,
// and starting values taken as they stand, completed from values given for
// fewer factors, or derived from an unstructured covariance matrix.
#include <algorithm>
#include <cmath>

#include "shared/numbers.h"
#include "varstruct/formation_fa_steps.h"
#include "varstruct/structure_tables.h"

namespace ostrel::fa_detail {
namespace {

// Loadings of factors completed after the given ones start here.
const double kFillLoading = sp(0.01f);
// Correlations smaller than this count as this in the derived loadings.
const double kSmallCorrelation = sp(0.001f);
// A derived loading stays below this and below this share of the
// remaining variance.
const double kLoadingLimit = sp(0.99f);

// Where the starting values come from.
enum class Source { kAsGiven, kPartial, kDerived };

// Values given for fewer factors: the last block holding a non-zero value
// becomes the variances, the blocks between it and the variances loadings
// of 0.01.  Block 1 is never visited.
void complete_partial(FormationHost& h, const FaLayout& u) {
  const auto block = [&](int32_t b, int32_t i) -> double& { return h.gamma(u.first + (b - 1) * u.n + i - 1); };
  for (int32_t b = u.k + 1, visit = 1; b >= 2; --b, ++visit) {
    bool non_zero = false;
    for (int32_t i = 1; i <= u.n; ++i) {
      const double v = block(b, i);
      non_zero = non_zero || v != 0.0;
      block(u.k + 1, i) = v;
      if (visit >= 2) block(b, i) = kFillLoading;
    }
    if (non_zero) return;
  }
}

// The derived loadings of one factor from the residual correlations Q
// (packed at scratch 1 .. T): l(i) from the geometric mean of row i's
// correlations, bounded by the remaining variance Q(i, i); the sign from
// the correlation with the reference row, the row of the largest l(i).
// l goes to scratch from `at`.
void derived_loadings(FormationHost& h, const FaLayout& u, int64_t at) {
  const int32_t n = u.n;
  const auto q = [&](int32_t i, int32_t j) { return h.x(packed_index(std::max(i, j), std::min(i, j))); };
  double total = 0.0;
  for (int32_t i = 1; i <= n; ++i) {
    double sum = 0.0;
    for (int32_t j = 1; j <= n; ++j)
      if (j != i) sum += std::log(std::max(std::fabs(q(i, j)), kSmallCorrelation));
    h.x(at + i) = sum;
    total += sum;
  }
  const double t = 0.5 * total / (n - 1);
  int32_t reference = 1;
  for (int32_t i = 1; i <= n; ++i) {
    double l = std::exp((h.x(at + i) - t) / (n - 2));
    if (l * l > q(i, i)) l = kLoadingLimit * std::sqrt(q(i, i));
    h.x(at + i) = l;
    if (l > h.x(at + reference)) reference = i;
  }
  for (int32_t i = 1; i <= n; ++i) {
    const double l = std::min(h.x(at + i), kLoadingLimit);
    h.x(at + i) = q(i, reference) < 0.0 ? -l : l;
  }
}

// The loadings of factor m; for derived values Q loses their outer
// product and FACV loadings return to the covariance scale.
void factor_loadings(FormationHost& h, const FaLayout& u, int32_t m, bool derived, int64_t scales, int64_t ls) {
  if (derived) derived_loadings(h, u, ls);
  for (int32_t i = 1; i <= u.n; ++i) {
    const int32_t p = u.loading(i, m);
    if (h.type(p) == type_code::kRatio) h.type(p) = type_code::kLoading;
    if (h.constraint(p) == constraint_code::kZero) {
      h.gamma(p) = 0.0;
      h.constraint(p) = constraint_code::kFixed;
    } else if (derived) {
      h.gamma(p) = h.x(ls + i);
    }
  }
  if (!derived) return;
  for (int32_t i = 1; i <= u.n; ++i) {
    for (int32_t j = 1; j <= i; ++j) h.x(packed_index(i, j)) -= h.gamma(u.loading(i, m)) * h.gamma(u.loading(j, m));
  }
  if (!u.fa)
    for (int32_t i = 1; i <= u.n; ++i) h.gamma(u.loading(i, m)) *= h.x(scales + i);
}

// The correlation matrix Q of the covariance matrix A given in the
// parameters (scratch 1 .. T) and the scales s(i) = sqrt(A(i, i)) (scratch
// from `scales` + 1).  False when a diagonal is not positive.
bool correlations(FormationHost& h, const FaLayout& u, int64_t scales) {
  const auto a = [&](int32_t i, int32_t j) { return h.gamma(u.first + static_cast<int32_t>(packed_index(i, j)) - 1); };
  for (int32_t i = 1; i <= u.n; ++i) {
    if (!(a(i, i) > 0.0)) return false;
    h.x(scales + i) = std::sqrt(a(i, i));
  }
  for (int32_t i = 1; i <= u.n; ++i)
    for (int32_t j = 1; j <= i; ++j) h.x(packed_index(i, j)) = a(i, j) / (h.x(scales + i) * h.x(scales + j));
  return true;
}

// Slots from n(k + 1) + 1 to T that the layout leaves over: 0, fixed.
void clear_surplus(FormationHost& h, const FaLayout& u, int32_t last, bool loading_type) {
  for (int32_t p = u.first + u.count(); p <= u.first + last - 1; ++p) {
    h.gamma(p) = 0.0;
    h.constraint(p) = constraint_code::kFixed;
    if (loading_type) h.type(p) = type_code::kLoading;
  }
}

Source choose_source(FormationHost& h, StructureRecord r, const FaLayout& u, int32_t t) {
  if (r.parameter_count() == t && h.gamma(u.first + t - 1) == 0.0) return Source::kPartial;
  return r.factor_flag() == 0 ? Source::kDerived : Source::kAsGiven;
}

}  // namespace

bool first_formation(FormationHost& h, StructureRecord r) {
  const int32_t n = h.order;
  if (n < 2) {
    fail_1010(h);
    return false;
  }
  int32_t& k = r.sub_kind();
  k = std::max(k, 1);
  k = std::min(k, r.factor_flag() != 0 ? n - 1 : (n - 1) / 2);
  const FaLayout u{n, k, r.first_parameter(), r.form_class() == form_class::kFa};
  const auto t = static_cast<int32_t>(packed_length(n));
  // The layout must stay within the structure's own parameters.
  if (u.count() > std::max(r.parameter_count(), 0)) {
    fail_1010(h);
    return false;
  }
  const Source source = choose_source(h, r, u, t);
  if (source == Source::kPartial) {
    complete_partial(h, u);
    if (r.factor_flag() == 0) r.parameter_count() = u.count();
    r.factor_flag() = 1;
  } else if (source == Source::kDerived && r.parameter_count() != t) {
    fail_1010(h);
    return false;
  }
  const bool derived = source == Source::kDerived;
  if (!derived && r.parameter_count() != u.count() && u.count() < t)
    clear_surplus(h, u, std::min(r.parameter_count(), t), false);
  // Scratch: Q at 1 .. T, the scales from T + 1, one factor's loadings from T + n + 1.
  const int64_t scales = t, ls = t + n;
  if (derived) {
    if (!h.scratch_fits(t + 2 * static_cast<int64_t>(n))) return false;
    if (!correlations(h, u, scales)) {
      fail_1010(h);
      return false;
    }
  }
  for (int32_t m = 1; m <= k; ++m) factor_loadings(h, u, m, derived, scales, ls);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t p = u.variance(i);
    h.type(p) = type_code::kVariance;
    if (h.constraint(p) == constraint_code::kZero) {
      h.gamma(p) = 0.0;
      h.constraint(p) = constraint_code::kFixed;
    } else if (derived) {
      const double s2 = h.x(scales + i) * h.x(scales + i);
      h.gamma(p) = u.fa ? s2 : s2 * h.x(packed_index(i, i));
    }
  }
  if (r.parameter_count() != u.count()) {
    const int32_t old = r.parameter_count();
    r.parameter_count() = u.count();
    if (u.count() < t) clear_surplus(h, u, std::min(old, t), true);
  }
  return true;
}

}  // namespace ostrel::fa_detail
