// matprt: the covariance/correlation display of a structured variance term.
#include "report/matprt.h"

#include <cmath>

#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/q7veig.h"
#include "varstruct/structure_record.h"
#include "varstruct/structure_tables.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

// Chooses the matrix that represents a variance term, turns it into square rows with covariances
// below the diagonal and correlations above, and writes them. A formed matrix is preferred to the
// raw parameters, and when neither qualifies nothing is written and the result is false. The kind
// of source, its scale factors and the form class decide which of three row builders is used. An
// open eigen channel then receives an analysis of the same source matrix.
std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

std::string trimmed(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

std::string model_name(int32_t form_class) {
  if (form_class < 0 || at(form_class) >= kFormClassNames.size()) return std::string();
  return trimmed(kFormClassNames[at(form_class)]);
}

// An identity matrix held as parameters: its first three values are
// exactly 1, 0 and 1 and its values add up exactly to its order.
bool held_identity(Span1<const double> m, int32_t n) {
  // The packed order is m11, m21, m22, so an identity begins 1, 0, 1; for order 3 its values are
  // 1, 0, 1, 0, 0, 1 with sum 3. A matrix of order 1 never counts as one.
  if (n < 2 || m[1] != 1.0 || m[2] != 0.0 || m[3] != 1.0) return false;
  double sum = 0.0;
  for (int64_t k = 1; k <= packed_index(n, n); ++k) sum += m[k];
  return sum == static_cast<double>(n);
}

// 1/sqrt|m_ii| by row, 0 where the variance is 0.
std::vector<double> scale_vector(Span1<const double> m, int32_t n) {
  std::vector<double> q(at(n) + 1, 0.0);
  for (int32_t i = 1; i <= n; ++i) {
    // The absolute value keeps the root defined for a negative variance.
    const double r = std::sqrt(std::fabs(m[packed_index(i, i)]));
    q[at(i)] = r > 0.0 ? 1.0 / r : 0.0;
  }
  return q;
}

std::vector<double> ordinary_row(Span1<const double> m, const std::vector<double>& q, int32_t i, int32_t n,
                                 double sigma2) {
  std::vector<double> row;
  for (int32_t j = 1; j <= i; ++j) row.push_back(m[packed_index(i, j)] * sigma2);
  // sigma2 cancels in a correlation, so only the covariances carry it. For the matrix (4; 2, 9)
  // and sigma2 = 2, row 1 is 8 and 2 / (2 * 3) = 0.333, and row 2 is 4 and 18.
  for (int32_t j = i + 1; j <= n; ++j) row.push_back(q[at(i)] * m[packed_index(j, i)] * q[at(j)]);
  return row;
}

// The matrix to show and how its rows are formed.
struct Source {
  enum class Kind { kNone, kParameters, kStore } kind = Kind::kNone;
  std::span<const double> matrix;  // packed, 1-based
  std::span<const double> scale;   // per-row factors, 1-based; empty when none
  int32_t order = 0;
};

Source choose_source(const MatrixDisplay& d) {
  Source s;
  const int32_t blocks = std::max(d.block_count, 1);
  const StoredStructure* st = d.stored;
  if (st != nullptr && st->first.present) {
    // A class up to kDiag without scale factors ends the search here; its parameters are not
    // tried.
    if (d.form_class <= form_class::kDiag && st->first.scale.empty()) return s;
    return Source{Source::Kind::kStore, st->first.values, st->first.scale, st->first.order};
  }
  // A two-block structure shows its second matrix or nothing, and does not fall through to the
  // parameters.
  if (blocks == 2) {
    if (st != nullptr && st->second.present)
      return Source{Source::Kind::kStore, st->second.values, st->second.scale, st->second.order};
    return s;
  }
  const int32_t n = d.dimension;
  if (d.form_class != form_class::kUs || n < 1 || d.first_parameter < 1) return s;
  // gamma is 1-based, so its size must exceed the last index. With the first parameter at 5 and n
  // = 3 the block is 5..10 and the size must be at least 11.
  const int64_t last = d.first_parameter + packed_index(n, n) - 1;
  if (last >= static_cast<int64_t>(d.gamma.size())) return s;
  // The view starts one cell before the block so that m[1] is the first parameter.
  const std::span<const double> m = d.gamma.subspan(at(d.first_parameter - 1), at(packed_index(n, n)) + 1);
  if (held_identity(m, n)) return s;
  return Source{Source::Kind::kParameters, m, {}, n};
}

}  // namespace

DisplayRows display_rows(std::span<const double> m, int32_t n, double sigma2) {
  const std::vector<double> q = scale_vector(m, n);
  DisplayRows rows(at(n) + 1);
  for (int32_t i = 1; i <= n; ++i) rows[at(i)] = ordinary_row(m, q, i, n, sigma2);
  return rows;
}

DisplayRows correlation_rows(Span1<const double> c, Span1<const double> s, int32_t n, double sigma2) {
  DisplayRows rows(at(n) + 1);
  for (int32_t i = 1; i <= n; ++i) {
    std::vector<double>& row = rows[at(i)];
    row.clear();
    // The stored values are already correlations, so the factors turn them into covariances:
    // factors 2 and 3 with correlation 0.5 and sigma2 = 1 give 3.
    for (int32_t j = 1; j <= i; ++j) row.push_back(s[i] * sigma2 * c[packed_index(i, j)] * s[j]);
    for (int32_t j = i + 1; j <= n; ++j) row.push_back(c[packed_index(j, i)]);
  }
  return rows;
}

int32_t xfa_factor_count(int32_t m, int32_t parameter_count) {
  if (m < 1) return 0;
  // With m = 5 and 9 parameters the count starts at 1, where 4 * 2 = 8 is too few, and stops at 2,
  // where 3 * 3 = 9. The bound k < m ends the search when no count is enough.
  int32_t k = parameter_count / m;
  while (k < m && (m - k) * (k + 1) < parameter_count) ++k;
  return k;
}

DisplayRows factor_rows(Span1<const double> m, int32_t n, int32_t factors, double sigma2) {
  const std::vector<double> q = scale_vector(m, n);
  const int32_t traits = n - factors;
  const double sigma = std::sqrt(std::fabs(sigma2));
  DisplayRows rows(at(n) + 1);
  for (int32_t i = 1; i <= n; ++i) {
    // With n = 5 and 2 factors, rows 1..3 are ordinary and rows 4..5 are factor rows.
    if (i <= traits) {
      rows[at(i)] = ordinary_row(m, q, i, n, sigma2);
      continue;
    }
    std::vector<double>& row = rows[at(i)];
    row.clear();
    for (int32_t j = 1; j <= i; ++j) row.push_back(m[packed_index(i, j)] * (j <= traits ? sigma : 1.0));
    for (int32_t j = i + 1; j <= n; ++j) row.push_back(q[at(i)] * m[packed_index(j, i)] * q[at(j)]);
  }
  return rows;
}

bool matprt(const MatrixDisplay& d) {
  const Source src = choose_source(d);
  // Leaving before the first write means that a false result has put nothing in the report.
  if (src.kind == Source::Kind::kNone || src.order < 1) return false;
  const int32_t m = src.order;
  const std::string model = model_name(d.form_class);
  const std::string name = trimmed(d.display_name.substr(0, std::min<std::size_t>(20, d.display_name.size())));
  fio::write(d.channel, "(A,A,1X,A)", " Covariance/Variance/Correlation Matrix ", model, name);
  DisplayRows rows;
  // Scale factors decide first, so a scaled matrix takes this path even when its class is kXfa.
  // Otherwise a stored kXfa matrix uses the recorded factor count, or one derived from the
  // parameter count when that is 0.
  if (!src.scale.empty()) rows = correlation_rows(src.matrix, src.scale, m, d.sigma2);
  else if (src.kind == Source::Kind::kStore && d.form_class == form_class::kXfa)
    rows = factor_rows(src.matrix, m, d.factors > 0 ? d.factors : xfa_factor_count(m, d.parameter_count), d.sigma2);
  else rows = display_rows(src.matrix, m, d.sigma2);
  // The format repeats after eight values, so a row of order 10 takes two lines.
  for (int32_t i = 1; i <= m; ++i) fio::write(d.channel, "(8G12.4)", rows[at(i)]);
  if (d.eigen_channel > 0 && fio::is_open(d.eigen_channel)) {
    std::vector<double> work(at(q7veig_work_cells(m)) + 1, 0.0);
    // The analysis gets the source matrix and sigma2 separately, not the rows just printed, which
    // mix covariances and correlations.
    q7veig(src.matrix, m, work, d.eigen_channel, model, std::string(d.display_name), d.sigma2);
  }
  return true;
}

}  // namespace ostrel
