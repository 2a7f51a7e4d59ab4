// q7vwvq: the traits of an XFA term with a zero specific variance, whose
// other end O is known by its inverse A^-1 (a G-inverse), are replaced by
// A times their parts of the scratch: A^-1 X = B is solved for all the
// gathered parts at once.  The lower triangle of A^-1 is built as linked
// rows in the free part of the node list (row r's diagonal at node base +
// r, its off-diagonal entries chained behind it), eliminated from the last
// row upward with fill-in nodes, then solved down the rows.  Every node
// taken is tested against the capacity.
#include <cmath>
#include <vector>

#include "reml/wv_random_steps.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel::wv_random_detail {

namespace {

constexpr int kLogUnit = 19;           // the log file channel
constexpr double kNegligible = 1e-20;  // off-diagonal entries below this are skipped
constexpr double kSmallPivot = 1e-10;

// The gathered right-hand sides: column c of the n_O rows at b[c n_O + r + 1].
struct Gathered {
  int64_t rows = 0;
  int64_t columns = 0;
  std::span<double> b;
};

// The place in u (1-based) of element r of O's index in column c, where a
// column is a (zero-variance trait, middle level) pair.
struct TraitLayout {
  XfaShape x;
  std::vector<int64_t> traits;  // the zero-variance traits
  int64_t no = 0;
  int64_t middle = 1;
  int32_t mode = 1;
  int64_t at(int64_t c, int64_t r) const {
    const int64_t i = traits[static_cast<std::size_t>(c / middle)];  // 0-based
    const int64_t m = c % middle;
    if (mode == 1) return i * middle * no + m * no + r + 1;  // X first, O last
    return (r * middle + m) * x.nx + i + 1;                  // O first, X last
  }
};

// The linked rows of the lower triangle.
struct LinkedRows {
  ValueNodes nodes;
  int64_t base = 0;
  int64_t count = 0;  // last node in use
  int64_t capacity = 0;
  int64_t diagonal(int64_t r) const { return base + r; }
  // Adds v at column j of row r (j < r); false when no node is left.
  bool add(int64_t r, int32_t j, double v) {
    const int64_t d = diagonal(r);
    for (int64_t k = nodes.next(d); k > 0; k = nodes.next(k))
      if (nodes.column(k) == j) {
        nodes.value(k) += v;
        return true;
      }
    if (count >= capacity) return false;
    ++count;
    nodes.set(count, j, nodes.next(d), v);
    nodes.next(d) = static_cast<int32_t>(count);
    return true;
  }
};

// Builds the rows from O's G-inverse entry; false when out of room.
bool build_rows(const FormedStructures& formed, const SpecialMatrixEntry& entry, LinkedRows& rows) {
  const int64_t n = entry.order();
  int32_t kind = entry.kind();
  int64_t first = entry.real_position();
  if (kind > 10) {
    kind -= 10;
    first += n;
  }
  if (rows.base + n > rows.capacity) return false;
  rows.count = rows.base + n;
  const auto real = [&](int64_t k) { return formed.special_reals[first + k - 1]; };
  for (int64_t r = 1; r <= n; ++r) {
    rows.nodes.set(rows.diagonal(r), static_cast<int32_t>(r), 0, 0.0);
    if (kind == 8) rows.nodes.value(rows.diagonal(r)) = real(r);
    if (kind == 9) {
      for (int64_t j = 1; j < r; ++j)
        if (!rows.add(r, static_cast<int32_t>(j), real(packed_index(r, j)))) return false;
      rows.nodes.value(rows.diagonal(r)) = real(packed_index(r, r));
    }
    if (kind == 7) {
      const int64_t ip = entry.integer_position();
      const auto start = [&](int64_t i) { return formed.special_ints[ip + i - 1]; };
      const auto column = [&](int64_t k) { return formed.special_ints[ip + n + k - 1]; };
      for (int64_t k = start(r) + 1;; ++k) {
        const int32_t j = column(k);
        if (j >= r) {
          rows.nodes.value(rows.diagonal(r)) = real(k);
          break;
        }
        if (!rows.add(r, j, real(k))) return false;
      }
    }
  }
  return true;
}

double pivot_reciprocal(double d, int64_t r, int64_t n) {
  if (std::fabs(d) >= kSmallPivot) return 1.0 / d;
  q7verror(" CANNOT handle Lagrange equations in sparse Ainverse", 3);
  if (fio::is_open(kLogUnit)) fio::write(kLogUnit, "(A,2I8,G14.6)", "Lagrange? Error in", r, n, d);
  return 0.0;
}

// Eliminates the rows from the last upward (fill-in added to the rows of
// the earlier columns, the right-hand sides updated), then solves down
// the rows.  False when a fill-in node finds no room.
// The reciprocal pivot of row r replaces its diagonal once row r is
// eliminated (later steps touch only earlier rows).
bool solve(LinkedRows& rows, int64_t n, Gathered& g) {
  const ValueNodes& v = rows.nodes;
  const auto rhs = [&](int64_t c, int64_t r) -> double& { return g.b[c * g.rows + r]; };
  for (int64_t r = n; r >= 2; --r) {
    const double ip = pivot_reciprocal(v.value(rows.diagonal(r)), r, n);
    for (int64_t k = v.next(rows.diagonal(r)); k > 0; k = v.next(k)) {
      const int32_t j = v.column(k);
      const double ajr = v.value(k);
      if (std::fabs(ajr) < kNegligible) continue;
      const double f = ajr * ip;
      for (int64_t c = 0; c < g.columns; ++c) rhs(c, j) -= f * rhs(c, r);
      v.value(rows.diagonal(j)) -= f * ajr;
      for (int64_t q = v.next(rows.diagonal(r)); q > 0; q = v.next(q)) {
        const int32_t i = v.column(q);
        if (i >= j || std::fabs(v.value(q)) < kNegligible) continue;
        if (!rows.add(j, i, -f * v.value(q))) return false;
      }
    }
    v.value(rows.diagonal(r)) = ip;
  }
  v.value(rows.diagonal(1)) = pivot_reciprocal(v.value(rows.diagonal(1)), 1, n);
  for (int64_t r = 1; r <= n; ++r)
    for (int64_t c = 0; c < g.columns; ++c) {
      double x = rhs(c, r);
      for (int64_t k = v.next(rows.diagonal(r)); k > 0; k = v.next(k)) x -= v.value(k) * rhs(c, v.column(k));
      rhs(c, r) = x * v.value(rows.diagonal(r));
    }
  return true;
}

}  // namespace

int32_t q7vwvq(RandomTermVariates& a, const TermProduct& t, int32_t mode, Span1<const double> scratch, int32_t& error) {
  const FormedStructures& formed = *a.formed;
  const StructureRecord o = formed.record(t.other_structure());
  if (o.form_class() >= 0) return 0;
  TraitLayout lay;
  lay.x = xfa_shape(a, t);
  lay.mode = mode;
  lay.no = o.dimension();
  lay.middle = t.length / (lay.x.nx * lay.no);
  for (int64_t i = 0; i < lay.x.p; ++i)
    if (lay.x.psi(a, i) == 0.0) lay.traits.push_back(i);
  if (lay.traits.empty()) return 0;
  Gathered g{lay.no, static_cast<int64_t>(lay.traits.size()) * lay.middle, a.f};
  for (int64_t c = 0; c < g.columns; ++c)
    for (int64_t r = 0; r < lay.no; ++r) g.b[c * lay.no + r + 1] = scratch[lay.at(c, r)];
  LinkedRows rows{a.nodes, a.count, a.count, a.capacity};
  const SpecialMatrixEntry entry = formed.specials.entry(-o.form_class());
  if (!build_rows(formed, entry, rows) || !solve(rows, lay.no, g)) {
    error = wv_error::kNoRoom;
    return 1;
  }
  const Span1<double> s = t.u_of(a);
  for (int64_t c = 0; c < g.columns; ++c)
    for (int64_t r = 0; r < lay.no; ++r) s[lay.at(c, r)] = g.b[c * lay.no + r + 1];
  return 0;
}

}  // namespace ostrel::wv_random_detail
