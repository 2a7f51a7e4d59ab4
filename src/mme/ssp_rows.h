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
#include <cstdint>
#include <span>

#include "mme/row_store.h"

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
RowAdd add_to_row(RowStore& s, int32_t e, std::span<const int32_t> cols, int32_t n, ValueAt&& value_at) {
  if (s.is_dense(e)) {
    for (int32_t k = 1; k <= n; ++k) s.dense(e, cols[static_cast<std::size_t>(k)]) += value_at(k);
    return RowAdd::kDone;
  }
  if (!forming_room(s, static_cast<int64_t>(n) + 1)) return RowAdd::kNoRoom;
  start_row(s, e);
  int64_t node = s.head(e);
  for (int32_t k = 1; k <= n; ++k)
    if (q7vlli(s, node, cols[static_cast<std::size_t>(k)], value_at(k)) != 0) return RowAdd::kEnded;
  return RowAdd::kDone;
}

// Adds v at element (e, f), f <= e.
inline RowAdd add_element(RowStore& s, int32_t e, int32_t f, double v) {
  const int32_t col[2] = {0, f};
  return add_to_row(s, e, std::span<const int32_t>(col, 2), 1, [v](int32_t) { return v; });
}

}  // namespace ostrel
