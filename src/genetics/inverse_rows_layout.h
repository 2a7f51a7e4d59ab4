// A laid-out inverse row store for a whole pedigree: when every entry's
// parents are known before the first value is added, the elements of every
// row are known too (the parents of the row's entry and its mates of lower
// number), so the rows can be laid out once, in ascending column order,
// with each row's nodes after its head consecutive.  An element is then
// found by a binary search instead of a walk along its row, which matters
// for a parent with thousands of mates.  The store holds the same rows,
// columns and node count as one built by insertion, and values added in
// the same order are the same to the last bit; only the numbers of the
// nodes behind the heads differ, which the packed form does not show.
// Reads and writes no global block.
#pragma once
#include <cstdint>
#include <span>

#include "genetics/inverse_rows.h"

namespace ostrel {

// Integer work that the layout needs for n entries (elements of the span,
// counting the unused [0]).
constexpr int64_t laid_out_int_words(int64_t n) { return 4 * n + 2; }

// Lays out rows 1..n for the parent pairs (1-based, parents before
// offspring), all values 0, and leaves in ints[r], r = 1..n + 1, the first
// node behind the head of row r (row r's further nodes are ints[r] ..
// ints[r + 1] - 1, its diagonal last).  Returns 0, or kAinvWorkspace when
// the store or the work span is too small (checked before each write).
int32_t lay_out_rows(InverseRowStore& store, std::span<const int32_t> parents, int32_t n, std::span<int32_t> ints);

// Adds v at (max(i, j), min(i, j)) of a laid-out store; an element outside
// the layout is inserted as q7vaia does (same status).
int32_t add_laid_out(InverseRowStore& store, std::span<const int32_t> starts, int32_t i, int32_t j, double v);

}  // namespace ostrel
