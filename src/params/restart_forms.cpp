// Starting values from a structure of another form.
#include "params/restart_forms.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"
#include "varstruct/structure_record.h"
#include "varstruct/us2xfa.h"

namespace ostrel {

namespace {

const double kNewLoading = sp(0.1f);    // a loading of 0 from DIAG, a correlation of 0
const double kKeptLoading = sp(0.99f);  // XFA rank step: existing loadings
const double kKeptSpecific = sp(0.8f);  // XFA rank step: specific variances
const double kFloor = 1e-5;             // smallest variance put on a US diagonal
const double kLoadingOffset = sp(1e-6f);
constexpr float kRampStep = 1e-4f;
constexpr int32_t kXfaRankStepAip = 20;
constexpr int32_t kXfaFromOtherAip = 30;
constexpr int32_t kFactorAis = 4;

// 1-based views of the two blocks.
struct Views {
  const FileStructure& file;
  CurrentStructure& cur;
  double w(int64_t i) const { return file.values[static_cast<std::size_t>(i - 1)]; }
  double& g(int64_t j) const { return cur.values[static_cast<std::size_t>(j - 1)]; }
  int32_t p() const { return static_cast<int32_t>(cur.values.size()); }
  int32_t p_file() const { return file.parameter_count; }
};

enum class Step { kApplied, kNothing, kNext };  // kNothing ends the search

// Loadings of the existing factors and the n specific variances (the last
// n of each block) move over where the current value is not 0; the new
// factor's loadings keep their values.
void one_factor_more(const Views& v, int32_t n) {
  for (int32_t j = 1; j <= v.p_file() - n; ++j)
    if (v.g(j) != 0.0) v.g(j) = v.w(j);
  for (int32_t l = 1; l <= n; ++l)
    if (v.g(v.p() - n + l) != 0.0) v.g(v.p() - n + l) = v.w(v.p_file() - n + l);
}

// Rule 1: a current FA of the same dimension.
Step onto_fa(const Views& v, StartSettings& s, FormOutcome& out) {
  const int32_t n = v.cur.dimension;
  const int32_t t_file = v.file.form_class;
  out.clears_square_root = true;
  if (t_file == form_class::kFa && v.p() == v.p_file() + n) {
    if (s.ais == 0) s.ais = kFactorAis;
    one_factor_more(v, n);
  } else if (t_file == form_class::kCorrelation && v.p() == 2 * v.p_file() - 2 && v.p_file() == n + 1) {
    for (int32_t l = 1; l <= n; ++l) v.g(l) = std::sqrt(std::fabs(v.w(1)));
    for (int32_t l = 1; l <= n; ++l) v.g(n + l) = v.w(1 + l);
  } else if (t_file == form_class::kDiag && v.p() == 2 * v.p_file() && v.p_file() == n) {
    for (int32_t l = 1; l <= n; ++l) v.g(v.p() - n + l) = v.w(l);
    for (int32_t j = 1; j <= v.p() - n; ++j)
      if (v.g(j) == 0.0) v.g(j) = kNewLoading;
  } else {
    return Step::kNothing;
  }
  return Step::kApplied;
}

// Rule 2: FACV with one factor more.
Step onto_facv(const Views& v, StartSettings& s) {
  const int32_t n = v.cur.dimension;
  if (v.cur.form_class != form_class::kFacv || v.cur.dimension != v.file.dimension || n < 1 ||
      v.p() / n != v.p_file() / n + 1 || v.p_file() < n)
    return Step::kNext;
  one_factor_more(v, n);
  if (s.ais == 0) s.ais = kFactorAis;
  return Step::kApplied;
}

// Rule 3: XFA with one factor more (the rank step).
Step xfa_rank_step(const Views& v, StartSettings& s) {
  const int32_t n = v.p() - v.p_file();
  if (v.cur.dimension != v.file.dimension + 1 || n < 1 || v.p_file() < n) return Step::kNext;
  const int32_t k = (v.p_file() - 1) / n;
  s.aip = std::max(s.aip, kXfaRankStepAip);
  for (int32_t j = n + 1; j <= v.p_file(); ++j) v.g(j) = kKeptLoading * v.w(j);
  const int32_t new_first = v.p_file();  // g(p' + l) is the new loading of trait l
  for (int32_t l = 1; l <= n; ++l) {
    if (v.g(l) != 0.0) {
      v.g(l) = kKeptSpecific * v.w(l);
      v.g(new_first + l) = 0.5 * std::sqrt(std::fabs(kKeptSpecific * v.w(l))) + kLoadingOffset;
    } else {
      v.g(new_first + l) = static_cast<double>(static_cast<float>(l - n / 2) * kRampStep);
    }
  }
  // The trait whose specific variance is the largest part of its total
  // variance gets a loading of the other sign, so that the new factor is
  // not a copy of the old ones.  A total of 0 counts as a ratio of 0.
  int32_t pick = 1;
  double best = 0.0;
  for (int32_t l = 1; l <= n; ++l) {
    double total = v.w(l);
    for (int32_t f = 1; f <= k; ++f) total += v.w(n * f + l) * v.w(n * f + l);
    const double ratio = total != 0.0 ? v.g(l) / total : 0.0;
    if (l == 1 || ratio > best) {
      pick = l;
      best = ratio;
    }
  }
  v.g(new_first + pick) *= -4.0;
  if (s.ais == 0) s.ais = std::min(4 * v.p() / n, s.max_iterations / 2 + 1);
  if (s.log_channel != 0) {
    std::vector<double> loadings;
    for (int32_t l = 1; l <= n; ++l) loadings.push_back(v.g(new_first + l));
    fio::write_records(s.log_channel,
                       fio::format_records("(' XFA loading',6G12.4,:/(12X,6G12.4))", fio::items(loadings)));
  }
  return Step::kApplied;
}

// us2xfa over the current values with k factors from a file US of order d'.
void from_us(const Views& v, int32_t k) {
  const int32_t n = v.file.dimension;
  if (v.p() < (k + 1) * n || v.p_file() != n * (n + 1) / 2) return;
  std::vector<double> work(static_cast<std::size_t>(us2xfa_work_cells(n)));
  us2xfa(v.file.values.first(static_cast<std::size_t>(v.p_file())), n, work, v.cur.values, k);
}

// Rule 4: a current XFA.
Step onto_xfa(const Views& v, StartSettings& s, FormOutcome& out) {
  const int32_t d = v.cur.dimension, d_file = v.file.dimension;
  const int32_t t_file = v.file.form_class;
  if (d == d_file + 1) {
    out.clears_square_root = true;
    s.aip = std::max(s.aip, kXfaFromOtherAip);
    const int32_t n = d_file;
    if (t_file == form_class::kDiag && v.p_file() == n && v.p() >= 2 * n) {
      for (int32_t l = 1; l <= n; ++l) {
        v.g(l) = 0.5 * v.w(l);
        v.g(n + l) = std::sqrt(std::fabs(kNewLoading * v.w(l)));
      }
      return Step::kApplied;
    }
    if (t_file == form_class::kUs) {
      from_us(v, 1);
      return Step::kApplied;
    }
    return Step::kNothing;
  }
  if (t_file == form_class::kUs && d >= d_file + 3) {
    from_us(v, d - d_file);
    return Step::kApplied;
  }
  return Step::kNothing;
}

// The position of correlation (i, j), j < i, among n(n - 1)/2 pairs by rows.
int64_t pair_index(int32_t i, int32_t j) { return static_cast<int64_t>(i - 1) * (i - 2) / 2 + j; }

// Rule 5: a current correlation form of the same dimension.
Step onto_correlation(const Views& v, FormOutcome& out) {
  const int32_t n = v.cur.dimension;
  const int32_t p = v.p();
  out.clears_square_root = true;
  const bool known_size = p == n + 1 || p == 2 * n - 1 || p == n * (n + 1) / 2;
  if (v.file.form_class == form_class::kDiag && v.p_file() == n && known_size) {
    for (int32_t j = 1; j <= p; ++j)
      if (v.g(j) == 0.0) v.g(j) = kNewLoading;
    for (int32_t l = 1; l <= n; ++l) v.g(p - n + l) = v.w(l);
    return Step::kApplied;
  }
  if (v.file.form_class == form_class::kFa && p == n * (n + 1) / 2 && v.p_file() >= 2 * n) {
    const int32_t k = (v.p_file() - 1) / n;
    std::fill(v.cur.values.begin(), v.cur.values.end(), 0.0);
    for (int32_t l = 1; l <= n; ++l) v.g(p - n + l) = v.w(v.p_file() - n + l);
    for (int32_t i = 2; i <= n; ++i)
      for (int32_t j = 1; j < i; ++j) {
        double sum = 0.0;
        for (int32_t f = 1; f <= k; ++f) sum += v.w(n * (f - 1) + i) * v.w(n * (f - 1) + j);
        v.g(pair_index(i, j)) = sum;
      }
    return Step::kApplied;
  }
  return Step::kNothing;
}

// Rule 6: a file XFA onto a US of the trait dimension.
Step xfa_onto_us(const Views& v) {
  const int32_t n = v.cur.dimension;
  const int32_t factors = v.file.dimension - n;
  if (factors < 1 || v.p_file() != n * (factors + 1) || v.p() != n * (n + 1) / 2) return Step::kNext;
  std::fill(v.cur.values.begin(), v.cur.values.end(), 0.0);
  for (int32_t i = 1; i <= n; ++i) {
    v.g(packed_index(i, i)) = v.w(i);
    for (int32_t j = 1; j <= i; ++j)
      for (int32_t f = 1; f <= factors; ++f) v.g(packed_index(i, j)) += v.w(n * f + i) * v.w(n * f + j);
  }
  return Step::kApplied;
}

// Rule 7: a current US of the same dimension.
Step onto_us(const Views& v, FormOutcome& out) {
  const int32_t n = v.cur.dimension;
  out.clears_square_root = true;
  if (v.p() != n * (n + 1) / 2) return Step::kNothing;
  const int32_t pf = v.p_file();
  std::vector<double> u(static_cast<std::size_t>(n) + 1, 0.0);
  auto floor_variances = [&](int32_t from) {
    for (int32_t l = 1; l <= n; ++l) u[static_cast<std::size_t>(l)] = std::max(v.w(from + l), kFloor);
  };
  auto fill = [&](auto&& off_diagonal) {
    for (int32_t i = 1; i <= n; ++i) {
      v.g(packed_index(i, i)) = u[static_cast<std::size_t>(i)];
      for (int32_t j = 1; j < i; ++j) v.g(packed_index(i, j)) = off_diagonal(i, j);
    }
  };
  auto root = [&](int32_t i, int32_t j) {
    return std::sqrt(u[static_cast<std::size_t>(i)] * u[static_cast<std::size_t>(j)]);
  };
  switch (v.file.form_class) {
    case form_class::kFa: {
      if (pf < 2 * n) return Step::kNothing;
      const int32_t k = (pf - 1) / n;
      floor_variances(pf - n);
      fill([&](int32_t i, int32_t j) {
        double sum = 0.0;
        for (int32_t f = 1; f <= k; ++f) sum += v.w(n * (f - 1) + i) * v.w(n * (f - 1) + j);
        return std::sqrt(u[static_cast<std::size_t>(i)]) * std::sqrt(u[static_cast<std::size_t>(j)]) * sum;
      });
      return Step::kApplied;
    }
    case form_class::kCorrelation: {
      if (pf != n + 1 && pf != 2 * n - 1 && pf != n * (n + 1) / 2) return Step::kNothing;
      floor_variances(pf - n);
      fill([&](int32_t i, int32_t j) {
        const double r = pf == n + 1 ? v.w(1) : pf == 2 * n - 1 ? v.w(i - j) : v.w(pair_index(i, j));
        return r * root(i, j);
      });
      return Step::kApplied;
    }
    case form_class::kDiag: {
      if (pf != n) return Step::kNothing;
      floor_variances(0);
      fill([&](int32_t i, int32_t j) { return root(i, j) * static_cast<double>(n - (i - j)) / n; });
      return Step::kApplied;
    }
    default: return Step::kNothing;
  }
}

}  // namespace

FormOutcome restart_form_values(const FileStructure& file, CurrentStructure& current, StartSettings& settings) {
  FormOutcome out;
  if (file.parameter_count < 1 || static_cast<int32_t>(file.values.size()) < file.parameter_count ||
      current.values.empty() || current.dimension < 1 || file.dimension < 1)
    return out;
  const Views v{file, current};
  const int32_t t = current.form_class, t_file = file.form_class;
  const bool same_dimension = current.dimension == file.dimension;
  Step step = Step::kNext;
  if (t == form_class::kFa && same_dimension) step = onto_fa(v, settings, out);
  if (step == Step::kNext && t_file == form_class::kFacv) step = onto_facv(v, settings);
  if (step == Step::kNext && t_file == form_class::kXfa && t == form_class::kXfa) step = xfa_rank_step(v, settings);
  if (step == Step::kNext && t == form_class::kXfa) step = onto_xfa(v, settings, out);
  if (step == Step::kNext && t == form_class::kCorrelation && same_dimension) step = onto_correlation(v, out);
  if (step == Step::kNext && t_file == form_class::kXfa && t == form_class::kUs) step = xfa_onto_us(v);
  if (step == Step::kNext && t == form_class::kUs && same_dimension) step = onto_us(v, out);
  out.derived = step == Step::kApplied;
  return out;
}

}  // namespace ostrel
