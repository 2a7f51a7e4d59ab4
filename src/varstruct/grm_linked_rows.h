// The linked rows of the sparse log-determinant of a GRM or GIV matrix
// (q7vld7): each row's list holds the columns of both triangles in
// ascending order, so a symmetric elimination can update whole rows.
//
// Node i has its value at values[i] and its column and link at
// nodes[2i - 1] and nodes[2i]; nodes 1..n are the first nodes of the rows
// (row k's list starts at node k), new nodes are numbered on from there,
// and removed nodes go to a free list that is used first.  The number of
// nodes is bounded by both arrays.
#pragma once
#include <cstdint>
#include <span>

#include "varstruct/giv_logdet.h"

namespace ostrel {

// The elements of stored row k: before[k] + 1 .. last.
struct RowExtent {
  int64_t first;
  int64_t last;
  int64_t count() const { return last - first + 1; }
};

// Finds row k's elements (row n ends at its diagonal) and checks them:
// columns strictly ascending from 1, ending with the diagonal, within the
// arrays.  A row that fails makes the fatal stop (a fault of the code that
// stored the rows, named by `routine`).  rows.before must hold n + 1 cells.
RowExtent stored_row_extent(const StoredRows& rows, int32_t n, int32_t k, const char* routine = "q7vld7");

class LinkedRows {
 public:
  LinkedRows(int32_t n, std::span<double> values, std::span<int32_t> nodes);

  int32_t order() const { return n_; }
  int64_t capacity() const { return capacity_; }
  // The highest node number handed out so far.
  int32_t used() const { return next_new_ - 1; }

  double& value(int32_t node) const { return values_[static_cast<std::size_t>(node)]; }
  int32_t& column(int32_t node) const { return nodes_[2 * static_cast<std::size_t>(node) - 1]; }
  int32_t& link(int32_t node) const { return nodes_[2 * static_cast<std::size_t>(node)]; }

  // Appends (column, value) to row `row` whose last node is tails[row]
  // (0: the row has no node yet, and the element takes its first node).
  // False when no node is left.
  bool append(int32_t row, int32_t col, double v, std::span<int32_t> tails);
  // Links (col, v) into row `row` after node `prev` (0: in front of the
  // row's first element, whose contents move to a new node).  Returns the
  // node that now holds the element, 0 when no node is left.
  int32_t insert_after(int32_t row, int32_t prev, int32_t col, double v);
  // Unlinks the node after `prev` (0: the row's first node, which takes
  // over the contents of its successor) and frees it.  Returns the node
  // that now stands where the removed one stood (0 at the end).
  int32_t remove_after(int32_t row, int32_t prev);

 private:
  int32_t take();

  int32_t n_;
  std::span<double> values_;
  std::span<int32_t> nodes_;
  int64_t capacity_;
  int32_t next_new_;
  int32_t free_head_ = 0;
};

// Builds the linked rows from the stored rows: each stored element (k, c)
// joins row k and, when off the diagonal, row c too, raising both counts
// (which start at 1).  False when the work areas cannot hold the nodes.
// Stored rows out of column order make the fatal stop.
bool build_linked_rows(const StoredRows& rows, LinkedRows& lists, std::span<int32_t> counts, std::span<int32_t> tails);

// Per-pivot results of the sparse elimination.
struct SparseLogdet {
  double logdet = 0.0;
  int32_t singular = 0;
};

// Eliminates the rows in the given order (a permutation of 1..n), adding
// each pivot's log|d| or counting it singular.  False when fill-in needs
// more nodes than the work areas hold.
bool eliminate_linked_rows(LinkedRows& lists, std::span<const int32_t> counts, std::span<const int32_t> order,
                           int32_t unit, SparseLogdet& result);

}  // namespace ostrel
