// The value node list: the working-variate rows of the iteration, one
// sparse row per data record or per equation, held as linked 16-byte
// nodes (column, next, value).
//
// Row r is headed by node r and the head never moves: an entry that
// belongs in front of the head is written into the head after the head's
// old content has been copied to a new node.  Columns ascend along a row
// and occur at most once; a next <= 0 ends a row.  A head whose column is
// 0 is an empty row.  New nodes are handed out from a node count kept by
// the caller (the new node is count + 1, the count raised first).
//
// Both spans are 1-based ([0] unused): the column of node k at
// links[2k - 1], its next at links[2k], its value at values[k].
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/span1.h"

namespace ostrel {

struct ValueNodes {
  Span1<int32_t> links;
  Span1<double> values;

  int32_t& column(int64_t k) const { return links[2 * k - 1]; }
  int32_t& next(int64_t k) const { return links[2 * k]; }
  double& value(int64_t k) const { return values[k]; }
  // The number of nodes the arrays hold.
  int64_t size() const { return static_cast<int64_t>(values.size()) - 1; }

  // The view whose node k is node k + offset of this one.
  ValueNodes shifted(int64_t offset) const {
    return {links.subspan(static_cast<std::size_t>(2 * offset)), values.subspan(static_cast<std::size_t>(offset))};
  }
  // Sets node k to (column, next, value).
  void set(int64_t k, int32_t col, int32_t nxt, double v) const {
    column(k) = col;
    next(k) = nxt;
    value(k) = v;
  }
  // Copies node `from` whole into node `to`.
  void copy(int64_t from, int64_t to) const { set(to, column(from), next(from), value(from)); }
};

}  // namespace ostrel
