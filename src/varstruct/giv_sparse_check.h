// The sparse GIV check (mode 7 of q7vvsd) and its row access routines.
//
// The matrix comes as stored rows (lower triangle, giv_logdet.h).  Their
// values are copied into the real work area and eliminated in place from
// the last row upwards; a row that gains an element it does not store is
// moved once to an overflow store of linked nodes (column, next node,
// value) in column order.  getkj and addij remember in the check's
// cursors (a vvsdcommon_t that the check owns) where they stopped, so that
// consecutive calls on one row go on from there.
#pragma once
#include <cstdint>
#include <span>

#include "shared/state/vvsdcommon.h"
#include "varstruct/giv_logdet.h"

namespace ostrel {

struct VsdRows {
  int32_t n = 0;
  // The copied stored values [e], changed in place, and their columns.
  std::span<double> values;
  std::span<const int32_t> columns;
  std::span<const int32_t> before;
  int64_t last_of_row_n = 0;  // the element holding row n's diagonal
  // Per row: its first overflow node, 0 while it lives in the stored rows.
  std::span<int32_t> heads;
  // Overflow node i: value at node_values[i], column and next node at
  // node_links[2i - 1] and node_links[2i].
  std::span<double> node_values;
  std::span<int32_t> node_links;
  int64_t capacity = 0;  // overflow nodes the two areas hold
};

// The value of the first element of row k whose column is at least
// `start`, its column in j (j = 0 and value 0 when there is none).  A
// negative start restarts the row from its beginning and becomes 0.
double getkj(const VsdRows& rows, int32_t k, int32_t& j, int32_t& start, vvsdcommon_t& cursors);

// Subtracts cursors.multiplier x cursors.value from element (j, i)
// and gives the magnitude of that product.  A stored element is changed in
// place; otherwise row j moves to the overflow store (once) and, when the
// magnitude exceeds 1e-9, gains a node (i, -product); smaller fill-in is
// dropped.  Returns 0, or 6 when the overflow store is full.
int32_t addij(const VsdRows& rows, int32_t j, int32_t i, double& magnitude, vvsdcommon_t& cursors);

// Mode 7 of q7vvsd: see giv_logdet.h.  Returns 0 or 6.
int32_t sparse_giv_check(const GivCheckArgs& args, double& logdet, int32_t& singular);

}  // namespace ostrel
