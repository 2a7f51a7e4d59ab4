// q7vaisic: the inverse relationship matrix with inbreeding by sire
// groups (Sargolzaei, Iwaisaki & Colleau): the individuals are sorted by
// their first parent, and for each sire one row of the relationship matrix
// among the parents of the pedigree is formed by a backward and a forward
// pass over the parents only; each progeny of that sire takes half of the
// relationship between the sire and its dam.  The contributions of every
// individual go to the inverse row store through q7vllin.
//
// Plain pedigrees only: the pedigree line gives genetic groups, selfing,
// inbred lines and sex-linkage to q7vaig.
//
// Global blocks: none.  Lines go to the screen channel given; an
// inbreeding outside 0..1 adds an Error to the deferred message list.
#pragma once
#include <cstdint>
#include <span>

#include "genetics/inverse_rows.h"

namespace ostrel {

// Pairs of partition bounds the sort may keep waiting.
constexpr int32_t kSortStackWords = 500;

struct SireGroupArgs {
  // In, 1-based pairs: first parent of k at [2k-1], second at [2k].
  std::span<const int32_t> parents;
  int32_t n = 0;
  int32_t mgs = 0;                   // 1: second-parent coefficient 0.25
  double base_inbreeding = 0.0;      // F of entries whose first parent is unknown
  int32_t screen = 6;                // channel of the sort and the warning lines
  InverseRowStore* store = nullptr;  // out: rows 1..n
  // Out, indexed 0..n: F.
  std::span<double> f;
  // Work, n + 1 elements each: parent number of each entry (0..n), D and
  // the relationship row by parent number (0..P), the order list (1..n),
  // the largest mate by parent number, and the parents of each parent as
  // parent numbers (2n + 1 elements, pairs).
  std::span<int32_t> parent_number;
  std::span<double> d;
  std::span<double> work;
  std::span<int32_t> order;
  std::span<int32_t> largest_mate;
  std::span<int32_t> parent_parents;
  double logdet = 0.0;  // out: log |A|
};

// Returns 0; kAinvWorkspace when a span or the store is too small;
// kAinvOrderError when a parent does not precede its offspring; the entry
// number of the first individual whose inbreeding falls outside 0..1 (its
// ancestors are listed on the screen and "Inbreeding outside 0..1:
// inconsistent pedigree" is added as an Error).
int32_t q7vaisic(SireGroupArgs& args);

// Sorts order[1..n] by the first parent of each entry: quicksort with a
// median-of-three pivot, parts of fewer than 7 by insertion, the larger
// part waiting on a stack of kSortStackWords words.  False (with
// " STACK TOO SMALL IN SORT!" on the channel) when the stack is full; the
// list is then only partly sorted.
bool myquicksort(std::span<const int32_t> parents, std::span<int32_t> order, int32_t n, int32_t channel);

}  // namespace ostrel
