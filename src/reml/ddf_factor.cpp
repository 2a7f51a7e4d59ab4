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

// Column starts and rows (0-based) of the pattern of a lower triangle, by
// columns, for the ordering.
void pattern_by_columns(const SymmetricEntries& a, std::vector<int32_t>& ap, std::vector<int32_t>& ai) {
  ap.assign(static_cast<std::size_t>(a.n) + 1, 0);
  const Span1 starts(ap);
  // Column c is counted at slot c + 1, so the running sum below turns counts into starts: entries
  // (1, 0) and (2, 0) of order 3 give 0 2 2 2. Diagonal entries are left out.
  for (std::size_t e = 0; e < a.row.size(); ++e)
    if (a.row[e] != a.col[e]) ++starts[a.col[e] + 1];
  for (int32_t j = 0; j < a.n; ++j) starts[j + 1] += starts[j];
  // One word at least: the ordering refuses a missing list even when it
  // is empty (a diagonal matrix).
  ai.assign(std::max<std::size_t>(static_cast<std::size_t>(starts[a.n]), 1), 0);
  const Span1 rows(ai);
  std::vector<int32_t> next_words(ap.begin(), ap.end() - 1);
  const Span1 next(next_words);
  for (std::size_t e = 0; e < a.row.size(); ++e)
    if (a.row[e] != a.col[e]) rows[next[a.col[e]]++] = a.row[e];
}

}  // namespace

// Computes L with L L' = P A P', P the ordering in perm_. The tree gives each row's pattern, a
// first pass sizes the columns and a second fills them. After a false return the members hold no
// usable factor.
bool SparseCholesky::factorise(const SymmetricEntries& a) {
  n_ = a.n;
  const auto n = static_cast<std::size_t>(n_);
  perm_.assign(n, 0);
  if (n_ > 0) {
    std::vector<int32_t> ap, ai;
    pattern_by_columns(a, ap, ai);
    double control[CAMD_CONTROL], info[CAMD_INFO];
    camd_defaults(control);
    const int status = camd_order(n_, ap.data(), ai.data(), perm_.data(), control, info, nullptr);
    // The jumbled status means unsorted or repeated rows, which the entry list may hold; the
    // ordering is still valid.
    if (status != CAMD_OK && status != CAMD_OK_BUT_JUMBLED) return false;
  }
  std::vector<int32_t> pinv_words(n, 0);
  const Span1 pinv(pinv_words);
  for (std::size_t k = 0; k < n; ++k) pinv[perm_[k]] = static_cast<int32_t>(k);
  // The permuted upper triangle by columns: column k holds rows i <= k.
  std::vector<int64_t> bp_words(n + 1, 0);
  const Span1 bp(bp_words);
  // Reordering can move a lower entry to either side of the diagonal, so the larger position is
  // its column. With perm_ = 2 0 1, entry (2, 0) goes to column 1, row 0.
  for (std::size_t e = 0; e < a.row.size(); ++e) ++bp[std::max(pinv[a.row[e]], pinv[a.col[e]]) + 1];
  for (std::size_t k = 0; k < n; ++k) bp[k + 1] += bp[k];
  std::vector<int32_t> bi_words(static_cast<std::size_t>(bp[n]));
  std::vector<double> bx_words(static_cast<std::size_t>(bp[n]));
  const Span1 bi(bi_words);
  const Span1 bx(bx_words);
  {
    std::vector<int64_t> next_words(bp.begin(), bp.end() - 1);
    const Span1 next(next_words);
    for (std::size_t e = 0; e < a.row.size(); ++e) {
      const int32_t r = pinv[a.row[e]], c = pinv[a.col[e]];
      const int64_t at = next[std::max(r, c)]++;
      bi[at] = std::min(r, c);
      bx[at] = a.val[e];
    }
  }
  // Elimination tree, with path compression through the ancestors.
  std::vector<int32_t> parent_words(n, -1), ancestor_words(n, -1);
  const Span1 parent(parent_words);
  const Span1 ancestor(ancestor_words);
  // k must ascend. Entries (1, 0) and (2, 0) in the permuted numbering give parent[0] = 1, then k
  // = 2 climbs from 0 to 1 and sets parent[1] = 2: the fill at (2, 1).
  for (std::size_t k = 0; k < n; ++k)
    for (int64_t q = bp[k]; q < bp[k + 1]; ++q)
      for (int32_t i = bi[q]; i != -1 && i < static_cast<int32_t>(k);) {
        const int32_t up = ancestor[i];
        ancestor[i] = static_cast<int32_t>(k);
        if (up == -1) {
          parent[i] = static_cast<int32_t>(k);
          break;
        }
        i = up;
      }
  // Row k of L is the set of nodes reached from the rows of column k up
  // the tree; the walk lists them with every child before its parent.
  std::vector<int32_t> mark_words(n, -1), stack_words(n), path_words(n);
  const Span1 mark(mark_words);
  const Span1 stack(stack_words);
  const Span1 path(path_words);
  // Fills stack from its end and returns the first used position. A later path stops at a marked
  // node and goes in front of it. The next call overwrites the list.
  const auto reach = [&](std::size_t k) {
    int64_t top = static_cast<int64_t>(n);
    mark[k] = static_cast<int32_t>(k);
    for (int64_t q = bp[k]; q < bp[k + 1]; ++q) {
      int32_t i = bi[q];
      int64_t len = 0;
      for (; mark[i] != static_cast<int32_t>(k); i = parent[i]) {
        path[len++] = i;
        mark[i] = static_cast<int32_t>(k);
      }
      while (len > 0) stack[--top] = path[--len];
    }
    return top;
  };
  // Counts start at 1 for the diagonal.
  std::vector<int64_t> count_words(n, 1);
  const Span1 counts(count_words);
  for (std::size_t k = 0; k < n; ++k)
    for (int64_t t = reach(k); t < static_cast<int64_t>(n); ++t) ++counts[stack[t]];
  lp_.assign(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) lp_[k + 1] = lp_[k] + counts[k];
  li_.assign(static_cast<std::size_t>(lp_[n]), 0);
  lx_.assign(static_cast<std::size_t>(lp_[n]), 0.0);
  const Span1 lp(lp_);
  const Span1 li(li_);
  const Span1 lx(lx_);
  std::vector<int64_t> fill_words(lp_.begin(), lp_.end() - 1);
  const Span1 fill(fill_words);
  // The counting pass leaves row numbers in mark that would stop the second pass's walks too
  // early.
  std::fill(mark.begin(), mark.end(), -1);
  std::vector<double> x_words(n, 0.0);
  const Span1 x(x_words);
  for (std::size_t k = 0; k < n; ++k) {
    const int64_t top = reach(k);
    // Adding, not assigning, sums duplicate entries.
    for (int64_t q = bp[k]; q < bp[k + 1]; ++q) x[bi[q]] += bx[q];
    double d = x[k];
    x[k] = 0.0;
    // Solves for row k against the finished rows. For [4 2; 2 5] in its given order, row 0 gives
    // 2; row 1 gives 2 / 2 = 1, then the pivot 5 - 1 = 4 and its root 2.
    for (int64_t t = top; t < static_cast<int64_t>(n); ++t) {
      const int32_t i = stack[t];
      const double lki = x[i] / lx[lp[i]];
      x[i] = 0.0;
      for (int64_t q = lp[i] + 1; q < fill[i]; ++q) x[li[q]] -= lx[q] * lki;
      d -= lki * lki;
      li[fill[i]] = static_cast<int32_t>(k);
      lx[fill[i]++] = lki;
    }
    // Written as a negation so that a NaN pivot fails too.
    if (!(d > 0.0)) return false;
    // No later row has touched column k yet, so the diagonal lands at lp[k], where the divisions
    // here and in solve read it.
    li[fill[k]] = static_cast<int32_t>(k);
    lx[fill[k]++] = std::sqrt(d);
  }
  work_.assign(n, 0.0);
  return true;
}

// Solves L y = P b, then L' z = y, and scatters z back. The scratch work_ is shared, so calls on
// one object must not overlap.
void SparseCholesky::solve(Span1<double> b) const {
  const auto n = static_cast<std::size_t>(n_);
  const Span1 lp(lp_);
  const Span1 li(li_);
  const Span1 lx(lx_);
  const Span1 y(work_);
  for (std::size_t k = 0; k < n; ++k) y[k] = b[perm_[k]];
  for (std::size_t j = 0; j < n; ++j) {
    y[j] /= lx[lp[j]];
    const double yj = y[j];
    for (int64_t q = lp[j] + 1; q < lp[j + 1]; ++q) y[li[q]] -= lx[q] * yj;
  }
  // Column j of L is row j of L', so each step reads only values already final.
  for (std::size_t j = n; j-- > 0;) {
    double s = y[j];
    for (int64_t q = lp[j] + 1; q < lp[j + 1]; ++q) s -= lx[q] * y[li[q]];
    y[j] = s / lx[lp[j]];
  }
  for (std::size_t k = 0; k < n; ++k) b[perm_[k]] = y[k];
}

}  // namespace ostrel
