// Completion of a structure line's parameters: constraint and type codes,
// the widening of unstructured codes, equate groups, default starting
// values (for unstructured-type matrices from the trait covariance area),
// the positive-definiteness check, the totals and the scale parameter.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/getstr_steps.h"
#include "varstruct/q7vvpd.h"
#include "varstruct/structure_tables.h"

namespace ostrel::getstr_detail {
namespace {

// Largest order of a default unstructured matrix.
constexpr int32_t kMaxDefaultOrder = 100;

std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }

// Step 1: codes the qualifiers did not write take the defaults.
void fill_codes(StructureLineArgs& a, const LineState& s) {
  const int32_t last = s.total0 + s.q;
  for (int32_t k = s.next_constraint; k <= last; ++k) a.params.set_constraint(k, s.default_constraint);
  for (int32_t k = s.next_type; k <= last; ++k) a.params.set_type(k, s.default_type);
}

// Step 2: exactly n constraint codes on a US structure are the codes of
// the diagonal variances; every element takes the larger code of its two
// diagonals.
void widen_us_codes(StructureLineArgs& a, const LineState& s) {
  const int32_t n = s.n;
  const int32_t q = s.q;
  if (a.record.form_class() != form_class::kUs || n < 1 || s.next_constraint != s.total0 + 1 + n || q < n) return;
  const std::span<int32_t> c = a.params.constraint.subspan(at(s.total0));
  std::vector<int32_t> diagonal(at(n) + 1);
  for (int32_t i = 1; i <= n; ++i) diagonal[at(i)] = c[at(i)];
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = 1; j <= i; ++j) {
      const int64_t k = packed_index(i, j);
      if (k <= q) c[static_cast<std::size_t>(k)] = std::max(diagonal[at(i)], diagonal[at(j)]);
    }
  }
}

// Steps 4b and 5a: new parameters that "!=" did not reach are ungrouped;
// in unstructured-type matrices a negative group makes a fixed, ungrouped
// parameter.
void clear_groups(StructureLineArgs& a, const LineState& s, bool fix_negative) {
  const int32_t last = s.total0 + s.q;
  for (int32_t k = s.last_equated + 1; k <= last; ++k) a.params.equate_in(k, 0);
  if (!fix_negative) return;
  for (int32_t k = s.total0 + 1; k <= last; ++k) {
    if (a.params.equate[at(k)] < 0) {
      a.params.equate_in(k, 0);
      a.params.set_constraint(k, constraint_code::kFixed);
    }
  }
}

// Step 4a: a compound-symmetric default matrix of order n in the trait
// covariance area, unless the area already holds a matrix of that order.
bool prepare_default_matrix(StructureLineArgs& a, const LineState& s) {
  const int32_t n = s.n;
  const int64_t m = packed_length(n);
  std::span<double> M = a.trait_covariance;
  if (static_cast<int64_t>(M.size()) < m + 2) {
    fio::write_line(channel::kReport, fio::format("(A,I5,A,I7,A)", " Error: US structure of order", n, " needs", m + 1,
                                                  " cells of the trait covariance area"));
    return false;
  }
  if (M[static_cast<std::size_t>(m + 1)] == kTraitCovarianceSentinel) return true;
  if (n > kMaxDefaultOrder) return false;
  const double w = M[2] == kTraitCovarianceSentinel ? M[1] : 1.0;
  const double diagonal = sp(0.2f) * w;
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = 1; j < i; ++j) M[static_cast<std::size_t>(packed_index(i, j))] = 0.25 * diagonal;
    M[static_cast<std::size_t>(packed_index(i, i))] = diagonal;
  }
  M[static_cast<std::size_t>(m + 1)] = kTraitCovarianceSentinel;
  return true;
}

// Steps 4c and 4d: rows without a diagonal value start from the scaled
// area, whose rows are then halved for the next structure.
void default_us_rows(StructureLineArgs& a, const LineState& s) {
  const int32_t n = s.n;
  std::span<double> M = a.trait_covariance;
  for (int64_t k = 1; k <= packed_length(n); ++k) M[static_cast<std::size_t>(k)] *= sp(0.4f);
  const std::span<double> g = a.params.value.subspan(at(s.total0));
  const std::span<int32_t> c = a.params.constraint.subspan(at(s.total0));
  for (int32_t i = 1; i <= n; ++i) {
    const auto ii = static_cast<std::size_t>(packed_index(i, i));
    if (static_cast<int32_t>(ii) > s.q || g[ii] != 0.0) continue;
    if (M[ii] == 0.0) M[ii] = static_cast<double>(1.0f + 0.1f * static_cast<float>(i));
    if (c[ii] != constraint_code::kZero) {
      for (int32_t j = 1; j <= i; ++j)
        g[static_cast<std::size_t>(packed_index(i, j))] = M[static_cast<std::size_t>(packed_index(i, j))];
    }
    if (std::fabs(M[ii]) > 1e-9) {
      for (int32_t j = 1; j <= i; ++j) M[static_cast<std::size_t>(packed_index(i, j))] *= 0.5;
    }
  }
}

// Step 4e: the check of the starting matrix; a fixed parameter forbids
// changing it.
void check_us_matrix(StructureLineArgs& a, const LineState& s) {
  const int32_t n = s.n;
  const std::span<int32_t> c = a.params.constraint.subspan(at(s.total0));
  int32_t code = c[1];
  for (int32_t k = 2; k <= s.q; ++k)
    if (c[at(k)] == constraint_code::kFixed) code = constraint_code::kFixed;
  int32_t status = -1;
  if (static_cast<int64_t>(a.scratch.size()) > q7vvpd_work_cells(n)) {
    const std::span<double> matrix =
        a.params.value.subspan(at(s.total0), static_cast<std::size_t>(packed_length(n)) + 1);
    q7vvpd(matrix, a.scratch, n, status, code, 0.99);
  }
  if (status == 1) {
    fio::write_line(channel::kReport, " Warning: US matrix was not positive definite: MODIFIED");
  } else if (status >= 2) {
    fio::write_line(channel::kReport, " Warning: This US structure is not positive definite");
  } else if (status < 0) {
    fio::write_line(channel::kReport, " Warning: Eigen analysis check of US matrix skipped");
  }
}

bool us_type_values(StructureLineArgs& a, const LineState& s) {
  if (s.n < 1 || s.q < packed_length(s.n)) {
    clear_groups(a, s, true);
    return true;
  }
  if (!prepare_default_matrix(a, s)) return false;
  clear_groups(a, s, true);
  default_us_rows(a, s);
  check_us_matrix(a, s);
  return true;
}

// Step 5c: zeros inside the band of an ANTE structure with the factor
// flag are fixed at 0.001; other zeros are fixed.
void ante_band(StructureLineArgs& a, const LineState& s, double v) {
  const std::span<double> g = a.params.value.subspan(at(s.total0));
  const std::span<int32_t> c = a.params.constraint.subspan(at(s.total0));
  // The form-class names are 12-character texts, of which A10 shows ten.
  std::string class_name(kFormClassNames[form_class::kAnte]);
  class_name.resize(12, ' ');
  int32_t k = 0;
  for (int32_t i = 1; i <= s.d; ++i) {
    for (int32_t j = 1; j <= i; ++j) {
      if (++k > s.q) return;
      if (g[at(k)] != 0.0) continue;
      c[at(k)] = constraint_code::kFixed;
      if (i - j >= a.record.sub_kind()) continue;
      g[at(k)] = sp(0.001f);
      fio::write(channel::kReport,
                 "(/' Warning: Invalid initial value for ',A10,' parameter',I3,' has been changed'/10X,"
                 "'to 0.001 and fixed.  The variance of',' the data is around ',G12.4)",
                 class_name, k, sp(0.1f) * v);
    }
  }
}

// Step 5: defaults of the other classes.
void other_values(StructureLineArgs& a, const LineState& s) {
  clear_groups(a, s, false);
  const StructureRecord& r = a.record;
  const int32_t fc = r.form_class();
  const double v = a.trait_covariance.size() > 1 ? a.trait_covariance[1] : 0.0;
  const std::span<double> g = a.params.value.subspan(at(s.total0));
  const bool undivided = r.level_divisor() == 1;
  if (fc == form_class::kDiag) {
    if (undivided)
      for (int32_t k = 1; k <= s.q; ++k)
        if (g[at(k)] == 0.0) g[at(k)] = sp(0.01f) * v;
  } else if (fc == form_class::kAnte && r.factor_flag() != 0) {
    ante_band(a, s, v);
  } else if (fc == form_class::kXfa) {
    double sum = 0.0;
    for (int32_t k = 1; k <= s.q; ++k) sum += g[at(k)];
    if (s.q >= 1 && sum == 0.0)
      for (int32_t k = 1; k <= s.q; ++k) g[at(k)] = std::sqrt(sp(0.05f) * v);
  } else if (fc == form_class::kCorrelation || fc == form_class::kFa || fc == form_class::kFacv ||
             fc == form_class::kSar) {
    // no default: the formation starts these from their own rules
  } else if (undivided && fc != form_class::kDistance) {
    // ARMA's phi and theta must not start equal (white noise, where the
    // two cannot be told apart): an unset phi starts as arma() starts it.
    const bool arma_phi_unset = fc == form_class::kArma && s.q >= 1 && g[at(1)] == 0.0;
    for (int32_t k = 1; k <= s.q; ++k)
      if (g[at(k)] == 0.0) g[at(k)] = sp(0.1f);
    if (arma_phi_unset) g[at(1)] = kArmaPhiStart;
  }
}

bool us_type(const StructureRecord& r) {
  const int32_t fc = r.form_class();
  return r.factor_flag() == 0 && ((fc >= form_class::kUs && fc <= form_class::kFacv) || fc == form_class::kXfa);
}

}  // namespace

bool complete_parameters(StructureLineArgs& a, LineState& s) {
  StructureRecord& r = a.record;
  if (over_limit(a, s, s.q)) return false;
  fill_codes(a, s);
  widen_us_codes(a, s);
  if (us_type(r)) {
    if (!us_type_values(a, s)) return false;
  } else {
    other_values(a, s);
  }
  *a.params.total = s.total0 + s.q;
  r.parameter_count() = s.q;
  if (s.q == 0) r.first_parameter() = 0;
  if (r.scale_parameter() > 0 && s.q >= 1) {
    const int32_t last = s.total0 + s.q;
    if (s.suffix != structure_suffix::kV) a.params.set_value(last, s.scale);
    a.params.set_constraint(last, r.scale_parameter());
    r.scale_parameter() = last;
  } else if (s.q == 0) {
    r.scale_parameter() = 0;
  }
  return true;
}

}  // namespace ostrel::getstr_detail
