// The steps of the VCM line that work on the matrix M: ties for columns
// that only scale single parameters, the compaction of what is left, and
// the least-squares matrix with the fitted starting values.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/aivcm.h"

namespace ostrel {

namespace {

std::size_t at(int32_t r, int32_t c, int32_t n) {
  return static_cast<std::size_t>(ConstraintModelArea::model_word(r, c, n) - 1);
}

// The largest magnitude of column j over `rows`, with the sign of the
// entry of the first of them (a zero entry counts as positive).
double column_scale(std::span<const double> m_words, int32_t n, int32_t j, std::span<const int32_t> rows) {
  double s = 0.0;
  for (const int32_t q : rows) s = std::max(s, std::abs(m_words[at(q, j, n)]));
  return m_words[at(rows.front(), j, n)] < 0.0 ? -s : s;
}

// Ties every row of `rows` to the parameter of the first, by its entry in
// column j relative to the scale s.
void tie_rows(ParameterTies& ties, std::span<const double> m_words, int32_t n, int32_t j, std::span<const int32_t> rows,
              std::span<const int32_t> list, double s) {
  const int32_t leader = list[static_cast<std::size_t>(rows.front())];
  for (const int32_t q : rows) {
    const std::size_t p = static_cast<std::size_t>(list[static_cast<std::size_t>(q)]);
    ties.link_ratios[p] = m_words[at(q, j, n)] / s;
    ties.vc_codes[p] = leader;
  }
}

}  // namespace

int32_t checkm(ParameterTies& ties, std::span<const double> m_words, int32_t& columns, int32_t rows,
               std::span<const int32_t> list, std::span<int32_t> counts, std::span<int32_t> flags,
               std::span<int32_t> group) {
  const int32_t n = columns;
  if (n == 1) {
    for (int32_t r = 1; r <= rows; ++r) group[static_cast<std::size_t>(r)] = r;
    const auto all = std::span<const int32_t>(group).subspan(1, static_cast<std::size_t>(rows));
    const double s = column_scale(m_words, n, 1, all);
    if (s == 0.0) {
      q7verror("The single column of the VCM model is all zero.", 3);
      return -1;
    }
    tie_rows(ties, m_words, n, 1, all, list, s);
    columns = 0;
    return 0;
  }
  auto entry = [&](int32_t r, int32_t c) { return m_words[at(r, c, n)]; };
  for (int32_t r = 1; r <= rows; ++r) {
    int32_t count = 0;
    for (int32_t c = 1; c <= n; ++c) count += entry(r, c) != 0.0 ? 1 : 0;
    counts[static_cast<std::size_t>(r)] = count;
  }
  for (int32_t c = 1; c <= n; ++c) flags[static_cast<std::size_t>(c)] = 2;
  for (int32_t r = 1; r <= rows; ++r) {
    if (counts[static_cast<std::size_t>(r)] != 1) continue;
    int32_t j = 1;
    while (entry(r, j) == 0.0) ++j;
    if (flags[static_cast<std::size_t>(j)] != 2) continue;
    flags[static_cast<std::size_t>(j)] = 1;
    bool used_before = false;
    for (int32_t q = 1; q < r && !used_before; ++q) used_before = entry(q, j) != 0.0;
    if (used_before) continue;
    // The rows that use column j: it scales single parameters only when
    // every one of them has no other entry.
    int32_t collected = 0;
    bool shared = false;
    for (int32_t q = r; q <= rows && !shared; ++q) {
      if (entry(q, j) == 0.0) continue;
      shared = counts[static_cast<std::size_t>(q)] > 1;
      group[static_cast<std::size_t>(++collected)] = q;
    }
    if (shared) continue;
    const auto members = std::span<const int32_t>(group).subspan(1, static_cast<std::size_t>(collected));
    if (collected == 1) {
      ties.vc_codes[static_cast<std::size_t>(list[static_cast<std::size_t>(r)])] = 0;
    } else {
      tie_rows(ties, m_words, n, j, members, list, column_scale(m_words, n, j, members));
    }
    for (const int32_t q : members) counts[static_cast<std::size_t>(q)] = 0;
    flags[static_cast<std::size_t>(j)] = 0;
  }
  int32_t kept = 0;
  for (int32_t c = 1; c <= n; ++c) kept += flags[static_cast<std::size_t>(c)] != 0 ? 1 : 0;
  if (kept == 0) columns = 0;
  return kept;
}

void repackvcm(std::span<double> m_words, int32_t& columns, int32_t kept, int32_t& rows,
               std::span<const int32_t> counts, std::span<int32_t> flags, std::span<int32_t> list, ParameterTies& ties,
               int32_t first) {
  const int32_t n = columns;
  int32_t k = 0;
  for (int32_t c = 1; c <= n; ++c)
    if (flags[static_cast<std::size_t>(c)] != 0) flags[static_cast<std::size_t>(++k)] = c;
  // Rows and columns only move towards the start, so the copy can run
  // forwards in place.
  int32_t r2 = 0;
  for (int32_t r = 1; r <= rows; ++r) {
    if (counts[static_cast<std::size_t>(r)] <= 0) continue;
    ++r2;
    for (int32_t c2 = 1; c2 <= kept; ++c2)
      m_words[at(r2, c2, kept)] = m_words[at(r, flags[static_cast<std::size_t>(c2)], n)];
    list[static_cast<std::size_t>(r2)] = list[static_cast<std::size_t>(r)];
    ties.vc_codes[static_cast<std::size_t>(list[static_cast<std::size_t>(r2)])] = -first;
  }
  rows = r2;
  columns = kept;
}

int32_t xxxxe(ConstraintModelArea& area, std::span<double> scratch, std::span<double> gamma,
              std::span<const int32_t> list, std::span<int32_t> order, std::span<int32_t> pivots) {
  const int32_t m = area.rows();
  const int32_t n = area.columns();
  // scratch: the packed normal matrix, then the right-hand side, the
  // solution and the work cells of the inverse.
  const int64_t packed = packed_length(n);
  auto a = [&](int32_t i, int32_t j) -> double& { return scratch[static_cast<std::size_t>(packed_index(i, j))]; };
  auto rhs = [&](int32_t c) -> double& { return scratch[static_cast<std::size_t>(packed + c)]; };
  auto b = [&](int32_t c) -> double& { return scratch[static_cast<std::size_t>(packed + n + c)]; };
  for (int32_t i = 1; i <= n; ++i) {
    rhs(i) = 0.0;
    for (int32_t j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int32_t r = 1; r <= m; ++r) s += area.model(r, i) * area.model(r, j);
      a(i, j) = s;
    }
    for (int32_t r = 1; r <= m; ++r)
      rhs(i) += area.model(r, i) * gamma[static_cast<std::size_t>(list[static_cast<std::size_t>(r)])];
  }
  double logdet = 0.0;
  int32_t mode = 0;
  int32_t order_n = n;
  int32_t nneg = 0;
  q7vsmi(scratch.data() + 1, 0, packed + 2 * n, logdet, order.data() + 1, pivots.data() + 1, mode, order_n, nneg);
  const int32_t check = mode + std::abs(nneg);
  if (check > 0) return check;
  for (int32_t c = 1; c <= n; ++c) {
    b(c) = 0.0;
    for (int32_t d = 1; d <= n; ++d) b(c) += a(c, d) * rhs(d);
  }
  for (int32_t r = 1; r <= m; ++r) {
    double fit = 0.0;
    for (int32_t c = 1; c <= n; ++c) {
      double t = 0.0;
      for (int32_t d = 1; d <= n; ++d) t += area.model(r, d) * a(d, c);
      area.least_squares(r, c) = t;
      fit += area.model(r, c) * b(c);
    }
    gamma[static_cast<std::size_t>(list[static_cast<std::size_t>(r)])] = fit;
  }
  return 0;
}

}  // namespace ostrel
