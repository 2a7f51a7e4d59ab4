// The rebuild of the partial inverse by equation (q7vwvi): the sparse
// blocks, read by position, are turned into linked rows by equation and
// stored contiguously again; the dense block is put into equation order.
#include <algorithm>
#include <utility>
#include <vector>

#include "reml/partial_inverse.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"

namespace ostrel {

namespace {

bool equation_takes_part(const EquationTable& t, int64_t e) { return t.term_code(e) >= 0; }

// Step 6.2: every sparse equation starts as a row holding only its
// diagonal; flags map equations to positions.
void start_rows_by_equation(PartialInverseArgs& a) {
  RowStore& s = *a.store;
  for (int64_t h = 1; h <= s.head_count(); ++h) {
    s.column(h) = static_cast<int32_t>(h + s.ndense);
    s.next(h) = 0;
    s.value(h) = 0.0;
  }
  for (int32_t p = s.ndense + 1; p <= s.neq; ++p) a.row_flags[a.table.order(p)] = p;
  s.lx = s.head_count();
}

// Step 6.3: every element of every block goes into the linked row of the
// larger of its two equations.  The linked rows must stay below both the
// factor blocks being read and the start table.  Returns 0, or the
// failure code.
//
// Two passes give the rows the same elements in the same ascending order
// as taking the blocks one by one would.  First each equation's own
// elements (columns up to its own) go into its row.  They come in the
// block's order, not by column, so the row's columns and nodes are also
// kept in a sorted vector: the node where each element goes (the first
// whose column is not below it) is found by binary search instead of a
// walk along the row, and the insertion is the same.  Then the elements
// that belong to a later equation's row are added with the equations
// taken in ascending order, so the columns reach each row in ascending
// order and a finger per row (where the last insertion ended) replaces a
// walk from the row's head: the walk from the head made rows coupled to
// thousands of others quadratic.
int32_t link_rows_by_equation(PartialInverseArgs& a) {
  RowStore& s = *a.store;
  const int64_t limit = std::min<int64_t>(s.istart(s.ndense), s.maxlx - s.neq + s.ndense - 1);
  // The equation at each position, negated when it takes no part: one
  // look-up per element instead of two.
  std::vector<int32_t> taking(static_cast<size_t>(s.neq) + 1, 0);
  for (int32_t q = 1; q <= s.neq; ++q) {
    const int32_t f = a.table.order(q);
    taking[static_cast<size_t>(q)] = equation_takes_part(a.table, f) ? f : -f;
  }
  // The element of block entry b: its equation and the value it carries.
  const auto element = [&](int32_t e, int64_t b) {
    const int32_t f = taking[static_cast<size_t>(std::max(s.column(b), 1))];
    const bool zero = f < 0 || !equation_takes_part(a.table, e);
    return std::pair<int32_t, double>{f < 0 ? -f : f, zero ? 0.0 : s.value(b)};
  };
  std::vector<int32_t> columns;  // row e's columns in list order
  std::vector<int64_t> nodes;    // the node of each
  for (int32_t e = s.neq; e > s.ndense; --e) {
    const int32_t p = a.row_flags[e];
    columns.assign(1, e);
    nodes.assign(1, s.head(e));
    for (int64_t b = s.istart(p - 1) + 1; b <= s.istart(p); ++b) {
      const auto [f, v] = element(e, b);
      if (e < f) continue;
      if (s.lx + 1 > limit) return kPartialInverseNoRoom;
      // columns holds e >= f: the search ends inside the row.
      const auto at = std::lower_bound(columns.begin(), columns.end(), f);
      const auto j = at - columns.begin();
      const int64_t node = nodes[static_cast<size_t>(j)];
      const bool fresh = *at != f;
      int64_t k = node;
      if (q7vlli(s, k, f, v) != 0) return kPartialInverseRebuild;
      if (fresh) {  // the node now holds f; its former column moved to node LX
        nodes[static_cast<size_t>(j)] = s.lx;
        columns.insert(at, f);
        nodes.insert(nodes.begin() + j, node);
      }
    }
  }
  std::vector<int64_t> finger(static_cast<std::size_t>(s.neq) + 1, 0);
  for (int32_t e = s.ndense + 1; e <= s.neq; ++e) {
    const int32_t p = a.row_flags[e];
    for (int64_t b = s.istart(p - 1) + 1; b <= s.istart(p); ++b) {
      const auto [f, v] = element(e, b);
      if (e >= f) continue;
      if (s.lx + 1 > limit) return kPartialInverseNoRoom;
      int64_t& k = finger[static_cast<std::size_t>(f)];
      if (k <= 0) k = s.head(f);
      if (q7vlli(s, k, e, v) != 0) return kPartialInverseRebuild;
    }
  }
  return 0;
}

// Step 6.4: the rows stored contiguously from the former top down; each
// rebuilt diagonal must equal the inverse diagonal (equation 2 excepted).
int32_t store_rows_by_equation(PartialInverseArgs& a) {
  RowStore& s = *a.store;
  s.ltop = s.istart(s.neq);
  const StoreTrace trace{a.trace, a.message_channel};
  int32_t status = 0;
  for (int32_t t = s.neq; t > s.ndense; --t) {
    int64_t start = 0;
    int32_t err = 0;
    const double d = q7vxil(s, start, t, trace, err);
    if (err != 0) return kPartialInverseRebuild;
    s.istart(t) = static_cast<int32_t>(start);
    if (d != a.pivots[t] && t != 2) {
      if (a.trace) fio::write_free(a.message_channel, -t, d, a.pivots[t]);
      status = kPartialInverseRebuild;
    }
  }
  s.istart(s.ndense) = static_cast<int32_t>(s.ltop);
  return status;
}

// Step 7: the dense block, by position, is permuted into equation order.
// Position p holds equation order(p); each dense swap of absorption
// exchanged two order words, so the positions are sorted back by
// symmetric interchanges of whole rows and columns, from the highest
// position down.  The flags hold the equation now at each dense position.
void swap_dense_back(PartialInverseArgs& a) {
  RowStore& s = *a.store;
  if (a.swap_count <= 0 || s.ndense <= 1) return;
  std::span<int32_t> at = a.row_flags;
  for (int32_t p = 1; p <= s.ndense; ++p) at[p] = a.table.order(p);
  for (int32_t j = s.ndense; j >= 2 && a.swap_count > 0; --j) {
    if (at[j] == j) continue;
    int32_t o = j - 1;
    while (o >= 1 && at[o] != j) --o;
    if (o < 1) continue;  // equation j is not in the dense block
    --a.swap_count;
    if (at[j] != o) {
      fio::write(channel::kReport, "(A,3I5)", " Notice: Unlikely back-swap of equations ", o, j, at[j]);
    }
    q7vsmp(&s.val[1], 0, o, j, s.ndense);
    std::swap(at[o], at[j]);
  }
}

}  // namespace

void q7vwvi(PartialInverseArgs& args, int32_t& ierr) {
  RowStore& s = *args.store;
  ierr = 0;
  if (s.ndense < s.neq) {
    start_rows_by_equation(args);
    ierr = link_rows_by_equation(args);
    if (ierr != 0) return;
    ierr = store_rows_by_equation(args);
  }
  swap_dense_back(args);
}

}  // namespace ostrel
