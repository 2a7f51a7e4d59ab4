// Sparse Cholesky factor of the random-equation block.
#include "reml/ddf_factor.h"
#include "shared/span1.h"

#include <camd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace ostrel {

namespace {

std::size_t u(int64_t i) { return static_cast<std::size_t>(i); }

// Column starts and rows (0-based) of the pattern of a lower triangle, by
// columns, for the ordering.
void pattern_by_columns(const SymmetricEntries& a, std::vector<int32_t>& ap, std::vector<int32_t>& ai) {
  ap.assign(u(a.n) + 1, 0);
  for (std::size_t e = 0; e < a.row.size(); ++e)
    if (a.row[e] != a.col[e]) ++ap[u(a.col[e]) + 1];
  for (int32_t j = 0; j < a.n; ++j) ap[u(j) + 1] += ap[u(j)];
  // One word at least: the ordering refuses a missing list even when it
  // is empty (a diagonal matrix).
  ai.assign(std::max<std::size_t>(u(ap[u(a.n)]), 1), 0);
  std::vector<int32_t> next(ap.begin(), ap.end() - 1);
  for (std::size_t e = 0; e < a.row.size(); ++e)
    if (a.row[e] != a.col[e]) ai[u(next[u(a.col[e])]++)] = a.row[e];
}

}  // namespace

bool SparseCholesky::factorise(const SymmetricEntries& a) {
  n_ = a.n;
  const std::size_t n = u(n_);
  perm_.assign(n, 0);
  if (n_ > 0) {
    std::vector<int32_t> ap, ai;
    pattern_by_columns(a, ap, ai);
    double control[CAMD_CONTROL], info[CAMD_INFO];
    camd_defaults(control);
    const int status = camd_order(n_, ap.data(), ai.data(), perm_.data(), control, info, nullptr);
    if (status != CAMD_OK && status != CAMD_OK_BUT_JUMBLED) return false;
  }
  std::vector<int32_t> pinv(n, 0);
  for (std::size_t k = 0; k < n; ++k) pinv[u(perm_[k])] = static_cast<int32_t>(k);
  // The permuted upper triangle by columns: column k holds rows i <= k.
  std::vector<int64_t> bp(n + 1, 0);
  for (std::size_t e = 0; e < a.row.size(); ++e) ++bp[u(std::max(pinv[u(a.row[e])], pinv[u(a.col[e])])) + 1];
  for (std::size_t k = 0; k < n; ++k) bp[k + 1] += bp[k];
  std::vector<int32_t> bi(u(bp[n]));
  std::vector<double> bx(u(bp[n]));
  {
    std::vector<int64_t> next(bp.begin(), bp.end() - 1);
    for (std::size_t e = 0; e < a.row.size(); ++e) {
      const int32_t r = pinv[u(a.row[e])], c = pinv[u(a.col[e])];
      const int64_t at = next[u(std::max(r, c))]++;
      bi[u(at)] = std::min(r, c);
      bx[u(at)] = a.val[e];
    }
  }
  // Elimination tree, with path compression through the ancestors.
  std::vector<int32_t> parent(n, -1), ancestor(n, -1);
  for (std::size_t k = 0; k < n; ++k)
    for (int64_t q = bp[k]; q < bp[k + 1]; ++q)
      for (int32_t i = bi[u(q)]; i != -1 && i < static_cast<int32_t>(k);) {
        const int32_t up = ancestor[u(i)];
        ancestor[u(i)] = static_cast<int32_t>(k);
        if (up == -1) {
          parent[u(i)] = static_cast<int32_t>(k);
          break;
        }
        i = up;
      }
  // Row k of L is the set of nodes reached from the rows of column k up
  // the tree; the walk lists them with every child before its parent.
  std::vector<int32_t> mark(n, -1), stack(n), path(n);
  const auto reach = [&](std::size_t k) {
    int64_t top = static_cast<int64_t>(n);
    mark[k] = static_cast<int32_t>(k);
    for (int64_t q = bp[k]; q < bp[k + 1]; ++q) {
      int32_t i = bi[u(q)];
      int64_t len = 0;
      for (; mark[u(i)] != static_cast<int32_t>(k); i = parent[u(i)]) {
        path[u(len++)] = i;
        mark[u(i)] = static_cast<int32_t>(k);
      }
      while (len > 0) stack[u(--top)] = path[u(--len)];
    }
    return top;
  };
  std::vector<int64_t> counts(n, 1);
  for (std::size_t k = 0; k < n; ++k)
    for (int64_t t = reach(k); t < static_cast<int64_t>(n); ++t) ++counts[u(stack[u(t)])];
  lp_.assign(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) lp_[k + 1] = lp_[k] + counts[k];
  li_.assign(u(lp_[n]), 0);
  lx_.assign(u(lp_[n]), 0.0);
  std::vector<int64_t> fill(lp_.begin(), lp_.end() - 1);
  std::fill(mark.begin(), mark.end(), -1);
  std::vector<double> x(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    const int64_t top = reach(k);
    for (int64_t q = bp[k]; q < bp[k + 1]; ++q) x[u(bi[u(q)])] += bx[u(q)];
    double d = x[k];
    x[k] = 0.0;
    for (int64_t t = top; t < static_cast<int64_t>(n); ++t) {
      const auto i = u(stack[u(t)]);
      const double lki = x[i] / lx_[u(lp_[i])];
      x[i] = 0.0;
      for (int64_t q = lp_[i] + 1; q < fill[i]; ++q) x[u(li_[u(q)])] -= lx_[u(q)] * lki;
      d -= lki * lki;
      li_[u(fill[i])] = static_cast<int32_t>(k);
      lx_[u(fill[i]++)] = lki;
    }
    if (!(d > 0.0)) return false;
    li_[u(fill[k])] = static_cast<int32_t>(k);
    lx_[u(fill[k]++)] = std::sqrt(d);
  }
  work_.assign(n, 0.0);
  return true;
}

void SparseCholesky::solve(Span1<double> b) const {
  const std::size_t n = u(n_);
  std::vector<double>& y = work_;
  for (std::size_t k = 0; k < n; ++k) y[k] = b[perm_[k]];
  for (std::size_t j = 0; j < n; ++j) {
    y[j] /= lx_[u(lp_[j])];
    const double yj = y[j];
    for (int64_t q = lp_[j] + 1; q < lp_[j + 1]; ++q) y[u(li_[u(q)])] -= lx_[u(q)] * yj;
  }
  for (std::size_t j = n; j-- > 0;) {
    double s = y[j];
    for (int64_t q = lp_[j] + 1; q < lp_[j + 1]; ++q) s -= lx_[u(q)] * y[u(li_[u(q)])];
    y[j] = s / lx_[u(lp_[j])];
  }
  for (std::size_t k = 0; k < n; ++k) b[perm_[k]] = y[k];
}

}  // namespace ostrel
