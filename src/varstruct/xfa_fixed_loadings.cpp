// The loadings that an XFA fit with rotation holds fixed to take out the
// rotational freedom of L.  Holding loading (i, j) fixed takes a rotation
// out of the update only where a rotation changes that loading: a turn by
// the angles theta (antisymmetric, k x k) moves loading (r, j) by
// sum_b theta(j, b) L(r, b).  The rows 1..j of column j (j < k) hold when
// the loadings of those rows reach into the other columns; when they
// barely do (row 1 loading on the first factor alone, say) the update is
// left with a rotation it cannot see, the AI matrix is nearly singular
// along it, and its step throws the loadings far out and the LogL down.
// The rows are then chosen again, among all rows, to make that map from
// angles to held loadings as well determined as the loadings allow.
#include <algorithm>
#include <cmath>
#include <vector>

#include "varstruct/formation_xfa_steps.h"
#include "varstruct/structure_tables.h"

namespace ostrel::xfa_detail {
namespace {

// The rows held are kept while their map keeps at least this share of the
// best determinant found.
constexpr double kKeptShare = 0.25;

// |det| of the map from the k(k-1)/2 angles to the held loadings (rows[t]
// is held in the columns t + 1 .. k - 1, 0-based t), by elimination with
// partial pivoting.
double held_map_determinant(const FormationHost& h, const XfaLayout& u, const std::vector<int32_t>& rows) {
  const int32_t m = u.k * (u.k - 1) / 2;
  std::vector<double> a(static_cast<std::size_t>(m * m), 0.0);
  const auto at = [&](int32_t r, int32_t c) -> double& { return a[static_cast<std::size_t>(r * m + c)]; };
  int32_t row = 0;
  for (int32_t j = 1; j < u.k; ++j)
    for (int32_t t = 0; t < j; ++t, ++row) {
      const int32_t i = rows[static_cast<std::size_t>(t)];
      int32_t angle = 0;
      for (int32_t x = 1; x <= u.k; ++x)
        for (int32_t y = x + 1; y <= u.k; ++y, ++angle) {
          if (j == x) at(row, angle) = h.gamma(u.loading(i, y));
          if (j == y) at(row, angle) = -h.gamma(u.loading(i, x));
        }
    }
  double det = 1.0;
  for (int32_t c = 0; c < m; ++c) {
    int32_t pivot = c;
    for (int32_t r = c + 1; r < m; ++r)
      if (std::fabs(at(r, c)) > std::fabs(at(pivot, c))) pivot = r;
    if (at(pivot, c) == 0.0) return 0.0;
    if (pivot != c)
      for (int32_t x = 0; x < m; ++x) std::swap(at(pivot, x), at(c, x));
    det *= at(c, c);
    for (int32_t r = c + 1; r < m; ++r) {
      const double f = at(r, c) / at(c, c);
      for (int32_t x = c; x < m; ++x) at(r, x) -= f * at(c, x);
    }
  }
  return std::fabs(det);
}

// Whether columns 1..k-1 carry the marks of the rotation's fixed loadings
// and nothing held by the schedule.
bool rotation_marks(const FormationHost& h, const XfaLayout& u) {
  int32_t fixed = 0;
  for (int32_t j = 1; j < u.k; ++j)
    for (int32_t i = 1; i <= u.p; ++i) {
      const int32_t code = h.constraint(u.loading(i, j));
      if (code == kHeld) return false;
      fixed += code == constraint_code::kFixed ? 1 : 0;
    }
  return fixed > 0;
}

// The rows held now when the marks have the nested pattern (column j
// holds rows[0..j-1], one row more than column j - 1); empty otherwise,
// as after the schedule marks rows 1..j again beside an earlier choice.
std::vector<int32_t> held_rows(const FormationHost& h, const XfaLayout& u) {
  std::vector<int32_t> rows;
  for (int32_t j = 1; j < u.k; ++j) {
    int32_t added = 0, count = 0;
    for (int32_t i = 1; i <= u.p; ++i) {
      if (h.constraint(u.loading(i, j)) != constraint_code::kFixed) continue;
      ++count;
      if (std::find(rows.begin(), rows.end(), i) == rows.end()) added = added == 0 ? i : -1;
    }
    if (count != j || added <= 0) return {};
    rows.push_back(added);
  }
  return rows;
}

}  // namespace

void choose_fixed_loadings(FormationHost& h, const XfaLayout& u) {
  if (u.k < 2 || u.p < u.k || !rotation_marks(h, u)) return;
  // The rows held now are kept while they do well enough, so that the
  // choice does not swing between rows that do about equally well.
  std::vector<int32_t> rows = held_rows(h, u);
  if (rows.empty())
    for (int32_t i = 1; i < u.k; ++i) rows.push_back(i);
  const double kept = held_map_determinant(h, u, rows);
  std::vector<int32_t> best = rows;
  double best_det = kept;
  // Coordinate passes: each position takes the row that does best, the
  // others kept, until a pass changes nothing.
  for (int32_t pass = 0; pass < 4; ++pass) {
    bool changed = false;
    for (std::size_t t = 0; t < best.size(); ++t)
      for (int32_t i = 1; i <= u.p; ++i) {
        if (std::find(best.begin(), best.end(), i) != best.end()) continue;
        std::vector<int32_t> trial = best;
        trial[t] = i;
        const double d = held_map_determinant(h, u, trial);
        if (d > best_det) {
          best = trial;
          best_det = d;
          changed = true;
        }
      }
    if (!changed) break;
  }
  if (kept < kKeptShare * best_det) rows = best;
  for (int32_t j = 1; j < u.k; ++j)
    for (int32_t i = 1; i <= u.p; ++i) {
      int32_t& code = h.constraint(u.loading(i, j));
      if (code == constraint_code::kFixed) code = constraint_code::kPositive;
    }
  for (int32_t j = 1; j < u.k; ++j)
    for (int32_t t = 0; t < j; ++t)
      h.constraint(u.loading(rows[static_cast<std::size_t>(t)], j)) = constraint_code::kFixed;
}

}  // namespace ostrel::xfa_detail
