#include "varstruct/starte.h"

#include <string_view>
#include <utility>
#include <vector>

#include "shared/echo.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/stop.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

constexpr double kTinyVariance = 1e-5;
constexpr int32_t kMultinomial = 9;

[[noreturn]] void argument_fault() {
  echo(" starte arg");
  stopnow();
}

// The raw covariances of the complete pairs (packed, 1-based) and, per
// trait, the number of records holding its value.
struct RawCovariance {
  std::vector<double> element;
  std::vector<int64_t> present;
};

// Covariance (divisor m) of traits i and j over the records where neither
// value is missing; `pairs` receives m.
double pair_covariance(std::span<const double> values, std::span<const int64_t> index, int32_t t, int64_t n, int32_t i,
                       int32_t j, double missing, int64_t& pairs) {
  double cross = 0.0, sum_i = 0.0, sum_j = 0.0;
  pairs = 0;
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t row = (k - 1) * t;
    const int64_t pi = index[static_cast<std::size_t>(row + i)];
    const int64_t pj = index[static_cast<std::size_t>(row + j)];
    if (pi < 1 || pj < 1 || pi >= static_cast<int64_t>(values.size()) || pj >= static_cast<int64_t>(values.size()))
      argument_fault();
    const double xi = values[static_cast<std::size_t>(pi)];
    const double xj = values[static_cast<std::size_t>(pj)];
    if (xi == missing || xj == missing) continue;
    cross += xi * xj;
    sum_i += xi;
    sum_j += xj;
    ++pairs;
  }
  if (pairs == 0) return 0.0;
  const auto m = static_cast<double>(pairs);
  return (cross - sum_i * sum_j / m) / m;
}

// The two report lines about a variance of 1e-5 or less.
void warn_tiny(std::string_view what, int32_t trait, double value) {
  fio::write(channel::kReport, "(A,I0,' is ',G15.6/10X,'The analysis is likely to fail.')", what, trait, value);
}

// Report lines about trait i's own data after its row is complete.
void report_trait(int32_t i, double variance, int64_t present, int64_t n) {
  if (variance <= kTinyVariance) warn_tiny(" Warning: Variance of Trait ", i, variance);
  // The 1% share is taken in single precision, as the rule is written.
  if (present == 0) {
    fio::write(channel::kReport, "(' Error: All data is missing for trait ',I0)", i);
  } else if (static_cast<float>(present) < 0.01f * static_cast<float>(n)) {
    fio::write(channel::kReport, "(' Warning: For trait ',I0,', only ',I0,' records have data.')", i, present);
  }
}

// The conditional variances of the raw matrix, from the last trait to the
// first: a trait whose variance given the traits already eliminated is
// tiny is reported and kept; any other is eliminated from the rest.
void check_conditional_variances(std::vector<double> a, int32_t t, int32_t distribution) {
  for (int32_t k = t; k >= 1; --k) {
    const double akk = a[static_cast<std::size_t>(packed_index(k, k))];
    if (akk <= kTinyVariance) {
      if (distribution != kMultinomial) warn_tiny(" Warning: Conditional Variance of Trait ", k, akk);
      continue;
    }
    for (int32_t l = 1; l < k; ++l) {
      const double alk = a[static_cast<std::size_t>(packed_index(l, k))];
      for (int32_t m = 1; m <= l; ++m)
        a[static_cast<std::size_t>(packed_index(l, m))] -= alk * a[static_cast<std::size_t>(packed_index(m, k))] / akk;
    }
  }
}

}  // namespace

void starte(std::span<const double> values, std::span<const int64_t> index, std::span<double> covariance,
            int32_t element_count, int32_t trait_count, int64_t record_count, double diagonal_fraction,
            double covariance_fraction, int32_t distribution, double missing) {
  const int32_t t = trait_count;
  const int64_t n = record_count;
  if (t < 0 || n < 0 || element_count != packed_length(t)) argument_fault();
  const int64_t nt = element_count;
  if (static_cast<int64_t>(covariance.size()) < nt + 2 || static_cast<int64_t>(index.size()) <= n * t) argument_fault();

  // The single-precision 0.9 of the fallback fractions.
  const double h = diagonal_fraction >= 0.5 && diagonal_fraction <= 1.0 ? diagonal_fraction : sp(0.9f);
  const double c = covariance_fraction >= 0.1 && covariance_fraction <= h ? covariance_fraction : sp(0.9f) * h;

  std::vector<double> raw(static_cast<std::size_t>(nt) + 1, 0.0);
  for (int64_t e = 1; e <= nt; ++e) covariance[static_cast<std::size_t>(e)] = 0.0;
  for (int32_t i = 1; i <= t; ++i) {
    int64_t present = 0;
    for (int32_t j = 1; j <= i; ++j) {
      int64_t pairs = 0;
      const auto e = static_cast<std::size_t>(packed_index(i, j));
      raw[e] = pair_covariance(values, index, t, n, i, j, missing, pairs);
      covariance[e] = (j < i ? c : h) * raw[e];
      if (j == i) present = pairs;
    }
    const auto d = static_cast<std::size_t>(packed_index(i, i));
    if (raw[d] <= kTinyVariance) covariance[d] = kTinyVariance;
    report_trait(i, raw[d], present, n);
  }
  if (t >= 1) check_conditional_variances(std::move(raw), t, distribution);
  covariance[static_cast<std::size_t>(nt + 1)] = kTraitCovarianceSentinel;
}

}  // namespace ostrel
