// The working state of one call of the default orderer, shared by its
// steps (ordering*.cpp) and its greedy phase (pivot_select*.cpp).  Nothing
// here outlives the call.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

#include "mme/order_lists.h"
#include "mme/ordering.h"
#include "mme/quotient_graph.h"

namespace ostrel {

// One entry of the nested-factor table: a model term of two or more
// structures whose first or last structure is XFA.  first_xfa: the term's
// equations form `blocks` blocks of `block_size` (XFA levels varying
// slowest); otherwise `blocks` blocks of `block_size` = the XFA order
// (XFA levels varying fastest).
struct NestedFactorEntry {
  bool first_xfa = false;
  int32_t offset = 0;     // equations before the term
  int32_t xfa_order = 0;  // L
  int32_t other = 0;      // R
  int32_t factors = 0;    // k
  // The four words as the trace writes them: (-f, L, R, k) or (f, R, L, k).
  std::array<int32_t, 4> words() const {
    return first_xfa ? std::array<int32_t, 4>{-offset, xfa_order, other, factors}
                     : std::array<int32_t, 4>{offset, other, xfa_order, factors};
  }
};

struct NestedFactorTable {
  static constexpr int32_t kCapacity = 10;
  std::array<NestedFactorEntry, kCapacity> entry{};
  int32_t count = 0;
  // Entries the table takes: 10 for the default orderer, 4 for the
  // length-only one, whose further XFA terms are left out (they are then
  // ordered as any other term).
  int32_t limit = kCapacity;
  int32_t left_out = 0;  // XFA terms met beyond the limit
};

// The two-factor nesting term: its equations offset + 1 .. offset + L1 L2,
// the first factor's level varying slowest.
struct NestingTerm {
  int32_t offset = 0;
  int32_t l1 = 0;
  int32_t l2 = 0;
  int32_t larger() const { return std::max(l1, l2); }
  int32_t smaller() const { return std::min(l1, l2); }
  bool holds(int32_t e) const { return e > offset && static_cast<int64_t>(e) <= offset + int64_t{l1} * l2; }
  // The equation at level `big` of the larger factor and `small` of the
  // smaller one.
  int32_t equation(int32_t big, int32_t small) const {
    const bool first_larger = l1 >= l2;
    const int32_t i1 = first_larger ? big : small;
    const int32_t i2 = first_larger ? small : big;
    return offset + (i1 - 1) * l2 + i2;
  }
  // The line of e: its second-factor level when L1 <= L2, else its first.
  int32_t line(int32_t e) const { return l1 <= l2 ? (e - offset - 1) % l2 + 1 : (e - offset - 1) / l2 + 1; }
};

// Which orderer runs: the default one (codes 0 to 3), the one that scores
// candidates by their exact fill (codes 4 to 6, seen as 2 to 4), or the
// one that chooses by row length alone (codes 11 and up, seen mod 10).
enum class OrderVariant { kDefault, kExactFill, kLengthOnly };

// How a step of the greedy phase ends.
enum class PhaseEnd { kContinue, kNewPass, kFinished, kFailed };

struct OrderRun {
  OrderRun(const OrderingArgs& arguments, ListSpace& lists)
      : args(arguments), a{lists,           arguments.iw,           arguments.isz,      arguments.order,
                           arguments.delay, arguments.store.ndense, arguments.store.neq} {}

  const OrderingArgs& args;
  OrderLists a;
  OrderRange range;
  OrderVariant variant = OrderVariant::kDefault;
  int32_t digit = 3;          // D, the last digit of the ordering code
  bool grouping_due = false;  // the automatic grouping is still to be done
  NestedFactorTable nested;
  // Bounds of the selection.
  int32_t length_bound = 0;  // B
  int32_t row_bound = 1;     // Q
  int32_t scan_bound = 1;    // S
  bool group_flag = false;
  int32_t walk_mark = 0;  // X
  int32_t sweep_top = 0;
  int32_t last_gathered = 0;    // g of the last elimination step
  int32_t neighbour_words = 0;  // the variants: iw word-2 slots holding neighbours
  OrderingCounters counters;
  // The elimination graph of the greedy phase, built at its first pass
  // (default orderer only: the variants work on the explicit lists).
  QuotientGraph graph;
  // Exact-fill orderer: the position below which the passes end, and the
  // position the current sweep began at (lowered by the next-best search).
  int32_t final_threshold = 0;
  int32_t scan_start = 0;
  // Length-only orderer: the nesting term's line continuation (code 5)
  // and the count of its equations eliminated in the current pass.
  bool nestgp = false;
  int32_t nestgp_count = 0;
  // Length-only orderer, code 4: rows holding exact zeros are classified
  // by their diagonal and delayed (delay marks 1 and 3); `ddelay` stays on
  // while rows with mark 1 wait for their release.
  bool zero_counts = false;
  bool ddelay = false;

  bool is_default() const { return variant == OrderVariant::kDefault; }
  bool exact_fill() const { return variant == OrderVariant::kExactFill; }
  bool length_only() const { return variant == OrderVariant::kLengthOnly; }

  bool trace() const { return args.trace; }
  int32_t channel() const { return args.channel; }
  bool to_log() const;
  int32_t& error_word() const { return args.error_word; }
  ListSpace& lists() const { return a.lists; }
  // Marks a failed ordering: error word 7, with the trace line naming the
  // state at the equation `kk`.
  void fail(int32_t kk);
};

// Steps of q7veorb (ordering*.cpp).
void scan_model_terms(OrderRun& run);
bool build_symmetric_structure(OrderRun& run);
bool setnest(OrderRun& run);
void make_xfa_groups(OrderRun& run);
void release_delayed_heads(OrderRun& run);
void group_equal_rows(OrderRun& run);
// Delays the equation at position p with its group (the `drop` of the
// passes and sweeps).
void drop(OrderRun& run, int32_t p);
// The nesting term of the arguments; all words 0 when its words name no
// term within the equations.
NestingTerm nesting_term(const OrderRun& run);
// Steps of the variants (ordering_variants.cpp).
void mark_xfa_levels(OrderRun& run);
void release_xfa_marks(OrderRun& run);
void prune_dense_columns(OrderRun& run);
bool nesting_term_live(const OrderRun& run);
// Code 4 of the length-only orderer, after the symmetric structure: the
// rows with exact zeros whose elimination would fill are delayed.
void classify_zero_rows(OrderRun& run);
// At a pass start: rows with mark 1 are released once a row below them
// in their stored row has been placed.
void release_zero_rows(OrderRun& run);
// The live equation of the nesting term on the line of the pivot e, to be
// eliminated next; 0 when none (code 5 of the length-only orderer).
int32_t nesting_line_next(OrderRun& run, int32_t e);
// The greedy phase (pivot_select*.cpp): passes and sweeps until the open
// range is used up.  Returns false after a failure (error word set).
bool choose_pivots(OrderRun& run);
// The greedy phase of code 3 (ordering_camd.cpp): the open range ordered by
// approximate minimum degree (CAMD), groups kept together, delayed heads
// and the equations absorbed last as later constraint sets.  Returns false
// after a failure (error word 7).
bool order_by_minimum_degree(OrderRun& run);
// The end of the greedy phase: the order reached, listed on the log channel
// for small models (pivot_pass.cpp).
void list_final_order(OrderRun& run);

}  // namespace ostrel
