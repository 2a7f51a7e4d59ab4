#include "diagnostics/airhat.h"

#include <algorithm>
#include <vector>

#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

struct Entry {
  int32_t equation;
  double value;
};

// The row's entries whose equations take part, in ascending equation order
// (an equation met twice is summed), as the merge below needs them.
void gather_row(const HeldInverse& h, std::span<const double> equation_flags, DesignRow row,
                const FoldedEquations* folded, std::vector<Entry>& out) {
  out.clear();
  const auto add = [&](int32_t equation, double value) {
    if (equation < 2 || equation > h.n) return;
    if (equation_flags[at(equation)] == 0.0) return;
    out.push_back({equation, value});
  };
  for (const DesignEntry e : row) {
    const std::span<const XfaLink> links = folded != nullptr ? folded->of(e.equation) : std::span<const XfaLink>{};
    if (links.empty()) {
      add(e.equation, e.value);
      continue;
    }
    // A dropped XFA trait equation: its effect is the loadings times the
    // factor effects, and the inverse holds the factor equations' rows.
    for (const XfaLink& l : links) add(l.factor_equation, e.value * l.loading);
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& p, const Entry& q) { return p.equation < q.equation; });
  std::size_t kept = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (kept > 0 && out[kept - 1].equation == out[k].equation) {
      out[kept - 1].value += out[k].value;
      continue;
    }
    out[kept++] = out[k];
  }
  out.resize(kept);
}

// The node of `column` among nodes first..last, whose columns descend; 0
// when the run does not hold it.  On return `last` is lowered past every
// node whose column is smaller.
int64_t find_column(const HeldInverse& h, int64_t first, int64_t& last, int32_t column) {
  int64_t lo = first;  // columns at nodes below lo are larger
  int64_t hi = last;   // columns at nodes above hi are smaller
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int32_t c = h.columns[at(mid)];
    if (c == column) return mid;
    if (c > column) lo = mid + 1;
    else hi = mid - 1;
  }
  last = hi;
  return 0;
}

// x' C^-1 x over the held elements: each element (g, l), l <= g, once on
// the diagonal and twice off it.
double quadratic_form(const HeldInverse& h, const std::vector<Entry>& x) {
  const int64_t nt = h.nt();
  double sum = 0.0;
  for (std::size_t m = 0; m < x.size(); ++m) {
    const int32_t g = x[m].equation;
    if (g <= h.nd) {
      for (std::size_t l = 0; l < m; ++l)
        sum += 2.0 * x[m].value * x[l].value * h.values[at(packed_index(g, x[l].equation))];
      sum += x[m].value * x[m].value * h.values[at(packed_index(g, g))];
      continue;
    }
    // Each entry up to m looked up in the run by bisection (the run's
    // columns descend from its first node, and the entries ascend, so each
    // search starts below the node found for the entry before).
    int64_t last = h.row_end[at(g)];
    int64_t first = h.row_end[at(g - 1)] + 1;
    for (std::size_t l = 0; l <= m && first <= last; ++l) {
      const int64_t node = find_column(h, first, last, x[l].equation);
      if (node == 0) continue;
      const double w = l < m ? 2.0 : 1.0;
      sum += w * x[m].value * x[l].value * h.values[at(nt + node)];
      last = node - 1;
    }
  }
  return sum;
}

}  // namespace

double design_row_form(const HeldInverse& h, std::span<const double> equation_flags, DesignRow row,
                       const FoldedEquations* folded) {
  std::vector<Entry> x;
  gather_row(h, equation_flags, row, folded, x);
  return quadratic_form(h, x);
}

bool airhat(const AirhatArgs& a) {
  if (a.inverse == nullptr || a.rows == nullptr) return false;
  const HeldInverse& h = *a.inverse;
  const int64_t n = a.rows->row_count;
  const auto need = at(n) + 1;
  if (a.hat.size() < need || a.residuals.size() < need) return false;
  if (!a.record_factors.empty() && a.record_factors.size() < need) return false;
  if (h.empty() || a.equation_flags.size() < at(h.n) + 1 || h.row_end.size() < at(h.n) + 1) return false;
  if (a.rows->equation_count > h.n) return false;
  std::vector<Entry> x;
  for (int64_t r = 1; r <= n; ++r) {
    DesignRow row = a.rows->row(r);
    if (row.response() == a.missing) {
      a.hat[at(r)] = a.missing;
      a.residuals[at(r)] = a.missing;
      continue;
    }
    gather_row(h, a.equation_flags, row, a.folded, x);
    const double factor = a.record_factors.empty() ? 1.0 : a.record_factors[at(r)];
    a.hat[at(r)] = a.scale * factor * quadratic_form(h, x);
  }
  return true;
}

}  // namespace ostrel
