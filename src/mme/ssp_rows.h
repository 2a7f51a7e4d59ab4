// Adding elements to the rows of the mixed-model equations while they are
// formed: a dense equation (within the first NDENSE) takes its elements in
// the packed dense block, a sparse equation in its linked row, which is
// started with its diagonal node (value 0) on first use so that every
// started row ends in its diagonal.
//
// The forming must leave the top NEQ - 1 node pairs alone (the iteration
// step keeps per-equation words there until absorption), so a row is
// written only when the nodes it may take fit below that area; a row that
// does not fit is not written at all.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mme/row_store.h"
#include "shared/span1.h"

namespace ostrel {

// The highest node the forming may take.
inline int64_t forming_node_limit(const RowStore& s) { return s.maxlx - s.neq + 1; }

// True when `nodes` more nodes fit below the limit.
inline bool forming_room(const RowStore& s, int64_t nodes) { return s.lx + nodes <= forming_node_limit(s); }

enum class RowAdd {
  kDone,
  kEnded,   // the linked row ended before a column (an internal failure)
  kNoRoom,  // the row's nodes do not fit: nothing written
};

// Starts the linked row of sparse equation e when it has not been started.
inline RowAdd start_row(RowStore& s, int32_t e) {
  if (s.is_dense(e)) return RowAdd::kDone;
  const int64_t h = s.head(e);
  if (s.next(h) != -1) return RowAdd::kDone;
  if (!forming_room(s, 1)) return RowAdd::kNoRoom;
  q7vlld(s, h, e, 0.0);
  return RowAdd::kDone;
}

// Adds value_at(k) at column cols[k], k = 1..n (ascending columns, each at
// most e), to row e, walking a linked row once.
template <class ValueAt>
RowAdd add_to_row(RowStore& s, int32_t e, Span1<const int32_t> cols, int32_t n, ValueAt&& value_at) {
  if (s.is_dense(e)) {
    for (int32_t k = 1; k <= n; ++k) s.dense(e, cols[k]) += value_at(k);
    return RowAdd::kDone;
  }
  if (!forming_room(s, static_cast<int64_t>(n) + 1)) return RowAdd::kNoRoom;
  start_row(s, e);
  int64_t node = s.head(e);
  for (int32_t k = 1; k <= n; ++k)
    if (q7vlli(s, node, cols[k], value_at(k)) != 0) return RowAdd::kEnded;
  return RowAdd::kDone;
}

// Walk starts for the linked rows written by one pass of the forming: for
// each sparse row, some of the nodes it gained, each with the column it
// held then.  While forming, a node never leaves its row and its column
// only falls (an element inserted before it takes its place and its
// contents move on), so a node recorded with a column at most c lies on
// the row's path to column c, and a walk may start there instead of at
// the head: the same nodes are reached and the same nodes made.
class RowFingers {
 public:
  explicit RowFingers(int32_t neq) : rows_(static_cast<std::size_t>(neq) + 1) {}

  // The recorded node of row e with the largest recorded column at most
  // col; 0 when there is none.
  int64_t before(int32_t e, int32_t col) const {
    const auto& r = rows_[static_cast<std::size_t>(e)].nodes;
    auto it = std::upper_bound(r.begin(), r.end(), col,
                               [](int32_t c, const std::pair<int32_t, int64_t>& x) { return c < x.first; });
    return it == r.begin() ? 0 : std::prev(it)->second;
  }

  // Row e gained a node (now holding column col); every kEvery-th is
  // recorded.
  void grew(int32_t e, int64_t node, int32_t col) {
    Row& r = rows_[static_cast<std::size_t>(e)];
    if (++r.gained % kEvery != 0) return;
    const std::pair<int32_t, int64_t> x{col, node};
    r.nodes.insert(std::upper_bound(r.nodes.begin(), r.nodes.end(), x,
                                    [](const auto& a, const auto& b) { return a.first < b.first; }),
                   x);
  }

 private:
  static constexpr int64_t kEvery = 8;
  struct Row {
    int64_t gained = 0;
    std::vector<std::pair<int32_t, int64_t>> nodes;  // (column when recorded, node), ascending
  };
  std::vector<Row> rows_;
};

// add_to_row, each walk step over a linked row started from the furthest
// recorded node on the way, and the nodes made recorded as they come.
template <class ValueAt>
RowAdd add_to_row(RowStore& s, int32_t e, Span1<const int32_t> cols, int32_t n, ValueAt&& value_at,
                  RowFingers& fingers) {
  if (s.is_dense(e)) return add_to_row(s, e, cols, n, value_at);
  if (!forming_room(s, static_cast<int64_t>(n) + 1)) return RowAdd::kNoRoom;
  start_row(s, e);
  int64_t node = s.head(e);
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t col = cols[k];
    const int64_t start = fingers.before(e, col);
    if (start > 0 && node > 0 && s.column(start) > s.column(node)) node = start;
    const int64_t made = s.lx;
    if (q7vlli(s, node, col, value_at(k)) != 0) return RowAdd::kEnded;
    if (s.lx > made) fingers.grew(e, node, s.column(node));
  }
  return RowAdd::kDone;
}

// Adds v at element (e, f), f <= e.
inline RowAdd add_element(RowStore& s, int32_t e, int32_t f, double v) {
  const int32_t col[2] = {0, f};
  return add_to_row(s, e, std::span<const int32_t>(col, 2), 1, [v](int32_t) { return v; });
}

}  // namespace ostrel
