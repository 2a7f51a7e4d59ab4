// The static factor's layout: the formed rows read by elimination step,
// the elimination tree, each step's pattern from its children's, and the
// blocks of consecutive steps held as dense rectangles.
#include <algorithm>
#include <cstdlib>

#include "mme/absorb_static.h"
#include "mme/absorb_steps.h"
#include "shared/interrupt.h"

namespace ostrel::absorb {

namespace {

using std::size_t;

size_t u(int64_t i) { return static_cast<size_t>(i); }

// Children lists of the tree: first child and next sibling.
struct Children {
  std::vector<int32_t> first;
  std::vector<int32_t> next;
  explicit Children(const std::vector<int32_t>& parent) : first(parent.size(), -1), next(parent.size(), -1) {
    for (int32_t k = static_cast<int32_t>(parent.size()) - 1; k >= 0; --k) {
      const int32_t p = parent[u(k)];
      if (p < 0) continue;
      next[u(k)] = first[u(p)];
      first[u(p)] = k;
    }
  }
};

// The elimination tree over the sparse steps, from the rows' upper parts
// (for each row i, the columns k < i holding it, kept in the layout) with
// path compression.
std::vector<int32_t> elimination_tree(const StaticMatrix& m, StaticLayout& l) {
  const int32_t n = m.n;
  std::vector<int64_t>& count = l.upper_start;
  std::vector<int32_t>& columns = l.upper;
  count.assign(u(n) + 1, 0);
  for (int32_t k = 0; k < n; ++k)
    for (int64_t e = m.start[u(k)]; e < m.start[u(k) + 1]; ++e)
      if (m.row[u(e)] < n) ++count[u(m.row[u(e)]) + 1];
  for (int32_t i = 0; i < n; ++i) count[u(i) + 1] += count[u(i)];
  columns.assign(u(count[u(n)]), 0);
  std::vector<int64_t> fill(count.begin(), count.end() - 1);
  for (int32_t k = 0; k < n; ++k)
    for (int64_t e = m.start[u(k)]; e < m.start[u(k) + 1]; ++e)
      if (m.row[u(e)] < n) columns[u(fill[u(m.row[u(e)])]++)] = k;

  std::vector<int32_t> parent(u(n), -1);
  std::vector<int32_t> ancestor(u(n), -1);
  for (int32_t i = 0; i < n; ++i) {
    for (int64_t e = count[u(i)]; e < count[u(i) + 1]; ++e) {
      for (int32_t k = columns[u(e)]; k != -1 && k < i;) {
        const int32_t up = ancestor[u(k)];
        ancestor[u(k)] = i;
        if (up == -1) parent[u(k)] = i;
        k = up;
      }
    }
  }
  return parent;
}

// Each step's rows below the diagonal: its own column's rows and its
// children's rows other than itself, ascending.
void patterns(const StaticMatrix& m, StaticLayout& l) {
  const Children tree(l.parent);
  std::vector<int32_t> mark(u(m.rows), -1);
  std::vector<int32_t> rows;
  l.pattern_start.assign(u(m.n) + 1, 0);
  l.pattern.clear();
  for (int32_t k = 0; k < m.n; ++k) {
    if ((k & 4095) == 0) check_interrupt();
    rows.clear();
    mark[u(k)] = k;
    for (int64_t e = m.start[u(k)]; e < m.start[u(k) + 1]; ++e) {
      const int32_t i = m.row[u(e)];
      if (mark[u(i)] != k) {
        mark[u(i)] = k;
        rows.push_back(i);
      }
    }
    for (int32_t c = tree.first[u(k)]; c != -1; c = tree.next[u(c)]) {
      for (int64_t e = l.pattern_start[u(c)]; e < l.pattern_start[u(c) + 1]; ++e) {
        const int32_t i = l.pattern[u(e)];
        if (mark[u(i)] != k) {
          mark[u(i)] = k;
          rows.push_back(i);
        }
      }
    }
    std::sort(rows.begin(), rows.end());
    l.pattern.insert(l.pattern.end(), rows.begin(), rows.end());
    l.pattern_start[u(k) + 1] = static_cast<int64_t>(l.pattern.size());
  }
}

int64_t pattern_length(const StaticLayout& l, int32_t k) { return l.pattern_start[u(k) + 1] - l.pattern_start[u(k)]; }

// Whether block first..last (extended by `last`) is worth holding as one
// rectangle: no zeros at all (the steps share their pattern), or few
// zeros for its width; small widths take more.
bool worth_joining(int64_t columns, int64_t zeros, int64_t entries) {
  if (zeros == 0) return true;
  const double share = static_cast<double>(zeros) / static_cast<double>(entries);
  if (columns <= 4) return share < 0.5;
  if (columns <= 16) return share < 0.3;
  if (columns <= 48) return share < 0.1;
  return share < 0.05;
}

// Blocks: runs of consecutive steps each the parent of the one before,
// joined while the rectangle {own steps} x {own steps, last step's rows}
// keeps few zeros beyond the steps' own patterns.
void blocks(const StaticMatrix& m, StaticLayout& l) {
  l.block_first.clear();
  l.block_of.assign(u(m.n), 0);
  int32_t first = 0;
  int64_t held = 1 + pattern_length(l, 0);  // elements of the block's own patterns
  for (int32_t k = 1; k <= m.n; ++k) {
    bool join = false;
    if (k < m.n && l.parent[u(k) - 1] == k) {
      const int64_t columns = k - first + 1;
      const int64_t height = columns + pattern_length(l, k);
      const int64_t entries = columns * height - columns * (columns - 1) / 2;
      const int64_t own = held + 1 + pattern_length(l, k);
      join = worth_joining(columns, entries - own, entries);
    }
    if (join) {
      held += 1 + pattern_length(l, k);
      continue;
    }
    l.block_first.push_back(first);
    first = k;
    if (k < m.n) held = 1 + pattern_length(l, k);
  }
  l.block_first.push_back(m.n);

  l.rows_start.assign(l.block_first.size(), 0);
  l.values_start.assign(l.block_first.size(), 0);
  l.block_rows.clear();
  for (int32_t b = 0; b < l.blocks(); ++b) {
    const int32_t f = l.block_first[u(b)];
    const int32_t last = l.block_first[u(b) + 1] - 1;
    for (int32_t k = f; k <= last; ++k) {
      l.block_of[u(k)] = b;
      l.block_rows.push_back(k);
    }
    const int64_t below = l.pattern_start[u(last)];
    l.block_rows.insert(l.block_rows.end(), l.pattern.begin() + below,
                        l.pattern.begin() + l.pattern_start[u(last) + 1]);
    l.rows_start[u(b) + 1] = static_cast<int64_t>(l.block_rows.size());
    const int64_t height = l.rows_start[u(b) + 1] - l.rows_start[u(b)];
    l.values_start[u(b) + 1] = l.values_start[u(b)] + height * (last - f + 1);
  }
}

}  // namespace

bool read_static_matrix(const Run& r, StaticMatrix& m) {
  const RowStore& s = r.s;
  m.n = s.neq - s.ndense;
  m.rows = s.neq;
  m.start.assign(u(m.n) + 1, 0);
  m.diagonal.assign(u(m.n), 0.0);
  m.excluded.assign(u(m.n), 0);
  m.row.clear();
  m.value.clear();
  for (int32_t k = 0; k < m.n; ++k) {
    const int32_t a = s.neq - k;
    m.excluded[u(k)] = r.eqt.term_code(r.eqt.order(a)) < 0 ? 1 : 0;
    const int64_t h = s.head(a);
    if (s.next(h) == -1 || s.column(h) != 1) return false;
    bool ended = false;
    for (int64_t x = h; x > 0; x = s.next(x)) {
      const int32_t c = s.column(x);
      if (c == a) {
        m.diagonal[u(k)] = s.value(x);
        ended = s.next(x) <= 0;
        break;
      }
      if (c < 1 || c > a) return false;
      m.row.push_back(s.neq - c);
      m.value.push_back(s.value(x));
    }
    if (!ended) return false;
    m.start[u(k) + 1] = static_cast<int64_t>(m.row.size());
  }
  return true;
}

void lay_out_factor(const StaticMatrix& m, StaticLayout& l) {
  l.parent = elimination_tree(m, l);
  patterns(m, l);
  if (m.n > 0) blocks(m, l);
}

}  // namespace ostrel::absorb
