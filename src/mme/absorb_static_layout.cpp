// The static factor's layout: the formed rows read by elimination step,
// the elimination tree, each step's pattern from its children's, and the
// blocks of consecutive steps held as dense rectangles.
#include <algorithm>
#include <cstdlib>

#include "mme/absorb_static.h"
#include "mme/absorb_steps.h"
#include "shared/interrupt.h"
#include "shared/span1.h"

namespace ostrel::absorb {

namespace {

// Children lists of the tree: first child and next sibling.
struct Children {
  std::vector<int32_t> first;
  std::vector<int32_t> next;
  explicit Children(const std::vector<int32_t>& parent) : first(parent.size(), -1), next(parent.size(), -1) {
    const Span1 parent_of(parent);
    const Span1 first_child(first);
    const Span1 sibling(next);
    for (int32_t k = static_cast<int32_t>(parent.size()) - 1; k >= 0; --k) {
      const int32_t p = parent_of[k];
      if (p < 0) continue;
      sibling[k] = first_child[p];
      first_child[p] = k;
    }
  }
};

// The elimination tree over the sparse steps, from the rows' upper parts
// (for each row i, the columns k < i holding it, kept in the layout) with
// path compression.
std::vector<int32_t> elimination_tree(const StaticMatrix& m, StaticLayout& l) {
  const int32_t n = m.n;
  const Span1 start(m.start);
  const Span1 row(m.row);
  l.upper_start.assign(static_cast<std::size_t>(n) + 1, 0);
  const Span1 count(l.upper_start);
  for (int32_t k = 0; k < n; ++k)
    for (int64_t e = start[k]; e < start[k + 1]; ++e)
      if (row[e] < n) ++count[row[e] + 1];
  for (int32_t i = 0; i < n; ++i) count[i + 1] += count[i];
  l.upper.assign(static_cast<std::size_t>(count[n]), 0);
  const Span1 columns(l.upper);
  std::vector<int64_t> fill(l.upper_start.begin(), l.upper_start.end() - 1);
  const Span1 fill_at(fill);
  for (int32_t k = 0; k < n; ++k)
    for (int64_t e = start[k]; e < start[k + 1]; ++e)
      if (row[e] < n) columns[fill_at[row[e]]++] = k;

  std::vector<int32_t> parent(static_cast<std::size_t>(n), -1);
  std::vector<int32_t> ancestor(static_cast<std::size_t>(n), -1);
  const Span1 parent_of(parent);
  const Span1 ancestor_of(ancestor);
  for (int32_t i = 0; i < n; ++i) {
    for (int64_t e = count[i]; e < count[i + 1]; ++e) {
      for (int32_t k = columns[e]; k != -1 && k < i;) {
        const int32_t up = ancestor_of[k];
        ancestor_of[k] = i;
        if (up == -1) parent_of[k] = i;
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
  const Span1 first_child(tree.first);
  const Span1 sibling(tree.next);
  const Span1 start(m.start);
  const Span1 row(m.row);
  std::vector<int32_t> mark(static_cast<std::size_t>(m.rows), -1);
  const Span1 mark_of(mark);
  std::vector<int32_t> rows;
  l.pattern_start.assign(static_cast<std::size_t>(m.n) + 1, 0);
  const Span1 pattern_start(l.pattern_start);
  l.pattern.clear();
  for (int32_t k = 0; k < m.n; ++k) {
    if ((k & 4095) == 0) check_interrupt();
    rows.clear();
    mark_of[k] = k;
    for (int64_t e = start[k]; e < start[k + 1]; ++e) {
      const int32_t i = row[e];
      if (mark_of[i] != k) {
        mark_of[i] = k;
        rows.push_back(i);
      }
    }
    // l.pattern grows below, so it is viewed afresh for each step.
    const Span1<const int32_t> pattern(l.pattern);
    for (int32_t c = first_child[k]; c != -1; c = sibling[c]) {
      for (int64_t e = pattern_start[c]; e < pattern_start[c + 1]; ++e) {
        const int32_t i = pattern[e];
        if (mark_of[i] != k) {
          mark_of[i] = k;
          rows.push_back(i);
        }
      }
    }
    std::sort(rows.begin(), rows.end());
    l.pattern.insert(l.pattern.end(), rows.begin(), rows.end());
    pattern_start[k + 1] = static_cast<int64_t>(l.pattern.size());
  }
}

int64_t pattern_length(const StaticLayout& l, int32_t k) {
  const Span1 start(l.pattern_start);
  return start[k + 1] - start[k];
}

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
  l.block_of.assign(static_cast<std::size_t>(m.n), 0);
  int32_t first = 0;
  int64_t held = 1 + pattern_length(l, 0);  // elements of the block's own patterns
  for (int32_t k = 1; k <= m.n; ++k) {
    bool join = false;
    if (k < m.n && Span1(l.parent)[k - 1] == k) {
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
  const Span1 first_step(l.block_first);
  const Span1 block_of(l.block_of);
  const Span1 pattern_start(l.pattern_start);
  const Span1 rows_start(l.rows_start);
  const Span1 values_start(l.values_start);
  for (int32_t b = 0; b < l.blocks(); ++b) {
    const int32_t f = first_step[b];
    const int32_t last = first_step[b + 1] - 1;
    for (int32_t k = f; k <= last; ++k) {
      block_of[k] = b;
      l.block_rows.push_back(k);
    }
    const int64_t below = pattern_start[last];
    l.block_rows.insert(l.block_rows.end(), l.pattern.begin() + below, l.pattern.begin() + pattern_start[last + 1]);
    rows_start[b + 1] = static_cast<int64_t>(l.block_rows.size());
    const int64_t height = rows_start[b + 1] - rows_start[b];
    values_start[b + 1] = values_start[b] + height * (last - f + 1);
  }
}

}  // namespace

bool read_static_matrix(const Run& r, StaticMatrix& m) {
  const RowStore& s = r.s;
  m.n = s.neq - s.ndense;
  m.rows = s.neq;
  const auto steps = static_cast<std::size_t>(m.n);
  m.start.assign(steps + 1, 0);
  m.diagonal.assign(steps, 0.0);
  m.excluded.assign(steps, 0);
  m.empty.assign(steps, 0);
  m.row.clear();
  m.value.clear();
  const Span1 start(m.start);
  const Span1 diagonal(m.diagonal);
  const Span1 excluded(m.excluded);
  const Span1 empty(m.empty);
  for (int32_t k = 0; k < m.n; ++k) {
    const int32_t a = s.neq - k;
    excluded[k] = r.eqt.term_code(r.eqt.order(a)) < 0 ? 1 : 0;
    const int64_t h = s.head(a);
    if (s.next(h) == -1) {
      // Never started: no element and no diagonal, a singular step with
      // nothing to copy out.
      empty[k] = 1;
      start[k + 1] = start[k];
      continue;
    }
    if (s.column(h) != 1) return false;
    bool ended = false;
    for (int64_t x = h; x > 0; x = s.next(x)) {
      const int32_t c = s.column(x);
      if (c == a) {
        diagonal[k] = s.value(x);
        ended = s.next(x) <= 0;
        break;
      }
      if (c < 1 || c > a) return false;
      m.row.push_back(s.neq - c);
      m.value.push_back(s.value(x));
    }
    if (!ended) return false;
    start[k + 1] = static_cast<int64_t>(m.row.size());
  }
  // A row never started stays empty only while no other row holds its
  // column (an update through that column would start it); the repair of
  // the rows starts every row another names, so this guards the layout.
  const Span1 row(m.row);
  for (int64_t e = 0; e < start[m.n]; ++e)
    if (row[e] < m.n && empty[row[e]] != 0) return false;
  return true;
}

void lay_out_factor(const StaticMatrix& m, StaticLayout& l) {
  l.parent = elimination_tree(m, l);
  patterns(m, l);
  if (m.n > 0) blocks(m, l);
}

}  // namespace ostrel::absorb
