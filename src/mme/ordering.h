// The default elimination orderer of the sparse mixed-model equations
// (ordering codes 0 to 3).
//
// Absorption eliminates the equation at the highest position first and
// works downwards, so the orderer fills the positions from the top: first
// the empty rows, then the rows that couple to nothing, then one chosen
// pivot after another (a greedy elimination on cheap cost estimates, with
// groups of equal rows eliminated together and dense rows stored as
// complements).  Under code 3, the default, that greedy phase is an
// approximate minimum-degree ordering of the open range (SuiteSparse's
// CAMD) that keeps the groups together and the delayed and late equations
// after the others; codes 1 and 2 keep the selection by passes and sweeps.
// Equations to be absorbed late go to the bottom of the open range.  The dense equations 1..NDENSE keep positions 1..NDENSE and are
// absorbed last.  The orderer works on a symbolic copy of the linked row
// store's structure in the list space and never touches values.
//
// Global blocks: none.  Trace lines go to the given message channel (some
// only when it is the log channel); they never change the order.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "mme/order_lists.h"
#include "mme/row_store.h"
#include "varstruct/structure_record.h"
#include "shared/span1.h"

namespace ostrel {

// Failure code of the orderer: the lists ran out of room or an internal
// count went wrong; its text asks for a larger workspace.
constexpr int32_t kOrderingFailed = 7;

// The orderer's diagnostic counters, written to the log channel after
// each sweep under "CNTS"; they count how pivots were chosen and what the
// symbolic elimination did, and play no part in the decisions.
struct OrderingCounters {
  enum Word : int {
    kHintPivots = 1,      // pivots taken from the hint of the previous step
    kGroupPivots = 2,     // heads of large groups taken while the group flag is on
    kShortPivots = 3,     // rows shorter than 4 (or any row within the bound under code 2)
    kComparedPivots = 4,  // pivots of the comparison with the row five places down
    kFillPivots = 5,      // pivots of the fill-count selection
    kChainedPivots = 6,   // neighbours eliminated right after their pivot
    kDroppedRows = 7,     // rows delayed because they became full
    kPasses = 8,
    kSweeps = 9,
    kFillEntries = 10,  // entries the elimination steps added to the lists
  };
  std::array<int64_t, 11> word{};  // [1..10]
  int64_t& operator[](Word w) { return word[static_cast<std::size_t>(w)]; }
  int64_t operator[](Word w) const { return word[static_cast<std::size_t>(w)]; }
};

// The arguments of q7veorb.  Every span and pair array is 1-based with its
// word [0] unused.
struct OrderingArgs {
  // The formed equations: NDENSE, NEQ and the linked rows, whose node
  // pairs 1..LX are copied into the list space.  Read only.
  const RowStore& store;
  // The list space's node pairs (value, next); undefined on entry.
  WordPairs list_space;
  // Out: the highest list node used, or node_capacity + 1 when the list
  // space ran short.
  int32_t& nodes_in_use;
  int64_t node_capacity;
  // Per-equation pair arrays, NEQ pairs each (see order_lists.h).
  WordPairs iw;
  WordPairs isz;
  WordPairs order;  // out: (1, e) position of e, (2, p) equation at position p
  WordPairs delay;
  // Per model term, in model order: its number of equations and its code
  // 10000 m + s (variance the direct product of the m structures s ..
  // s + m - 1; up to 10000: no structure).
  Span1<const int32_t> term_sizes;
  Span1<const int32_t> term_codes;
  int32_t term_count = 0;
  StructureTable structures;
  // Equations to be absorbed after every other sparse equation.
  Span1<const int32_t> absorb_last;
  int32_t absorb_last_count = 0;
  int32_t ordering_code = 3;  // 0 to 3; only its last digit is used
  // The two-factor nesting term: offset f of its equations (f + 1 ..
  // f + L1 L2, first factor varying slowest), L1, L2; words 1..3.
  std::span<const int32_t> nesting_term;
  bool trace = false;
  int32_t channel = 6;
  int32_t& error_word;
  // Receives the diagnostic counters when given.
  OrderingCounters* counters = nullptr;
};

// Orders the equations: fills args.order and updates nodes_in_use, iw,
// isz, delay, the list space and the error word.  A failure leaves error
// word 7 (the lists ran out of room, or a pass's counts went wrong); the
// order pairs then still hold a permutation.
void q7veorb(OrderingArgs& args);

// The orderer of the codes 4 to 6, called with the code less 2 (it sees 2,
// 3 or 4).  The default orderer's steps, with the candidates of a sweep
// scored by their exact fill (`countrow`, the pairs of neighbours that
// eliminating the row would newly link) in a bounded next-best search,
// no pivot hint, and passes that end at a fixed threshold position.  Code
// 4 eliminates the nesting term line by line.
void q7veora(OrderingArgs& args);

// The orderer of the codes 11 and up, called with the code mod 10.  The
// default orderer's steps with the pivot chosen by row length alone (the
// shorter of a row and the row five places down), XFA levels delayed
// rather than grouped, and per code: 4 the nesting term line by line; 5
// the dense columns shared by most rows pruned from the sparse lists and
// each eliminated equation of the nesting term followed by another of its
// line.  Its XFA table holds four terms; further XFA terms are ordered as
// any other term.
void q7veor(OrderingArgs& args);

// The exact fill of eliminating candidate k: over the pairs of its listed
// equations (the list's first entry, the data column, left out) whose
// later member u is sparse and not k, the pairs not linked in u's list.
// Only equations that are dense or whose position is in NEBOT..NETOP
// count.  0 for a row in complement form.  Reads the lists only.
int32_t countrow(const OrderLists& a, const OrderRange& range, int32_t k);

}  // namespace ostrel
