// The ordering list space: the symmetric structure of the sparse equations
// held as one sorted linked list of integers per equation, and the
// operations of the symbolic elimination that change it.
//
// The lists live in an array of node pairs (value, next), 1-based.  next > 0
// links to the next node of the same list; next <= 0 ends the list.  The
// head node of sparse equation e is node e - NDENSE and never moves, so a
// row is found by arithmetic.  A row is in one of two forms:
//  - explicit (head value > 0): the row's equations in ascending order,
//    the data column 1 first and the row's own equation included;
//  - complement (head value < 0), for rows that have become dense: -j in
//    ascending order of j for the dense or live equations j that are NOT
//    neighbours, closed by the terminator -(NEQ + 1) with next 0.
// Released nodes go onto a free list whose head the caller keeps; new
// nodes come from it while its head has a successor (its last node stays
// as its end), else from the top (nodes in use + 1), never past the
// capacity.
//
// Per-equation pair arrays (1-based pairs, word 1 and word 2 of pair k):
//  iw     (1, e) row length: the equations e couples to, a group head
//         counting as its group size; (2, e) the cached fill count of e
//         (0 = not known).  Word 2 of pairs 1..g also receives the
//         neighbour list of an elimination step, and word (2, 1) the
//         pivot hint.
//  isz    group links: a head h has (2, h) = number of further members and
//         (1, h) = +-(last member); a member m has (2, m) = -h and
//         (1, m) = +-(previous member), the chain ending at h.  A positive
//         link marks an adjacent group, a negative one a non-adjacent group.
//  order  (1, e) position of equation e; (2, p) equation at position p.
//  delay  (1, e) = -1 once e is eliminated; (2, e) > 0 marks e as delayed.
//
// Positions: 1..NDENSE dense (fixed); NDENSE+1..NEBOT-1 delayed to the end
// of the sparse elimination; NEBOT..NEMID the live candidates; above NEMID
// parked group members and (above the target position) rows already
// placed.  Equation e is "live" when its position lies in NEBOT..NEMID.
//
// The routines allocate nothing, read no global block and write trace
// lines only where said.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "shared/span1.h"

namespace ostrel {

// 1-based pairs of 32-bit words over a span whose word [0] is unused:
// pair k has its first word at [2k - 1] and its second at [2k], as the
// workspace's integer view lays out pairs.
class WordPairs {
 public:
  WordPairs() = default;
  explicit WordPairs(std::span<int32_t> words) : w_(words) {}

  int32_t& first(int64_t k) const { return at(2 * k - 1); }
  int32_t& second(int64_t k) const { return at(2 * k); }
  // Number of whole pairs the span holds.
  int64_t count() const { return w_.empty() ? 0 : static_cast<int64_t>(w_.size() - 1) / 2; }
  std::span<int32_t> words() const { return w_; }

 private:
  int32_t& at(int64_t i) const {
#ifdef OSTREL_CHECK_BOUNDS
    if (i < 1 || i >= static_cast<int64_t>(w_.size())) {
      std::fprintf(stderr, "pair word %lld outside 1..%lld\n", static_cast<long long>(i),
                   static_cast<long long>(w_.size()) - 1);
      std::abort();
    }
#endif
    return w_[i];
  }
  Span1<int32_t> w_;
};

// The node pairs of the lists with their counters.
class ListSpace {
 public:
  // `nodes` holds the node pairs 1-based; `nodes_in_use` is the caller's
  // count of the highest node used; the capacity is the smaller of
  // `capacity` and the pairs the span holds, so no node lies past it.
  ListSpace(WordPairs nodes, int32_t& nodes_in_use, int64_t capacity);

  int32_t& value(int32_t k) const { return nodes_.first(k); }
  int32_t& next(int32_t k) const { return nodes_.second(k); }
  int32_t& nodes_in_use() const { return *in_use_; }
  int32_t capacity() const { return capacity_; }
  int32_t& free_head() { return free_head_; }

  // Whether n more nodes can be taken from the top: nodes in use + n stays
  // below the capacity.
  bool room_for(int64_t n) const { return static_cast<int64_t>(*in_use_) + n < capacity_; }
  // A node from the free list, else the next node from the top; 0 when the
  // capacity is reached.
  int32_t take();
  // A node from the top only; 0 when the capacity is reached.
  int32_t take_top();
  // Puts the chain first .. last (linked through next) onto the free list.
  void release(int32_t first, int32_t last);
  // Puts the chain from `first` to the end of its list onto the free list.
  void release_to_end(int32_t first);
  // Lends the words of the top n nodes as scratch, lowering the capacity
  // by n; empty when those nodes are in use.  give_back(n) ends the loan.
  std::span<int32_t> lend_top(int32_t n);
  void give_back(int32_t n) { capacity_ += n; }

 private:
  WordPairs nodes_;
  int32_t* in_use_;
  int32_t capacity_;
  int32_t free_head_ = 0;
};

// The arrays and sizes the list operations work on.
struct OrderLists {
  ListSpace& lists;
  WordPairs iw;
  WordPairs isz;
  WordPairs order;
  WordPairs delay;
  int32_t ndense = 0;
  int32_t neq = 0;
  // Counts the equations the merges add to rows, when given.
  int64_t* added = nullptr;

  int32_t head(int32_t e) const { return e - ndense; }
  int32_t& row_length(int32_t e) const { return iw.first(e); }
  int32_t& fill_count(int32_t e) const { return iw.second(e); }
  int32_t position(int32_t e) const { return order.first(e); }
  int32_t at(int32_t p) const { return order.second(p); }
  // Equation e's weight in another row's length: its group size when it
  // heads a group, else 1.
  int32_t group_size(int32_t e) const { return (isz.second(e) > 0 ? isz.second(e) : 0) + 1; }
  bool is_member(int32_t e) const { return isz.second(e) < 0; }
  bool explicit_form(int32_t e) const { return lists.value(head(e)) > 0; }
  bool complement_form(int32_t e) const { return lists.value(head(e)) < 0; }
  // Swaps the equations at positions p and q, keeping both words of
  // `order` consistent.
  void swap_positions(int32_t p, int32_t q) const;
};

// The range words an operation reads and moves.
struct OrderRange {
  int32_t nebot = 0;
  int32_t nemid = 0;
  int32_t netop = 0;
  int32_t pending = 0;  // group members not yet placed
};

// Status words of the list operations.
constexpr int32_t kListMissingTerminator = 1111;  // a complement list without its terminator

// One elimination step of the default orderer, pivot at position `pivot_position`
// (the target `target` is the top of the open range):
//  1. the pivot moves to the target position (swapping with the row there);
//  2. a pivot whose row length is below 2 ends the step;
//  3. its neighbours that are dense or live are gathered into iw word 2,
//     1..g, in the row's order; a live neighbour's length falls by
//     `group_size`;
//  4. (explicit pivot row) cached fill counts of gathered j > g are cleared;
//  5. the pivot's row goes onto the free list;
//  6-7. every sparse neighbour is turned into complement form when twice
//     its length exceeds target + pending members, then receives the
//     neighbour list (q7vellb), losing the pivot;
//  8. the pivot hint (iw(2, 1)) becomes the shortest gathered neighbour
//     without a delay mark (marks met are cleared), iw word 2 of
//     NDENSE+1 .. g+1 is cleared, and a hint longer than 1.5 g is dropped.
// `gathered` receives g.  Returns 0, or 1 when the capacity does not allow
// the neighbour list, a conversion or a merge (error word untouched), or
// when a merge fails (error word 1111).  A failed step leaves the lists
// partly changed.
int32_t q7veabb(const OrderLists& a, const OrderRange& range, int32_t target, int32_t pivot_position,
                int32_t group_size, int32_t& gathered, int32_t& error_word);

// The elimination step of the variant orderers: steps 1 to 7 of q7veabb.
// It leaves the neighbour list in iw(2, 1..g) as it is and no pivot hint,
// and clears no delay marks.
int32_t q7veab(const OrderLists& a, const OrderRange& range, int32_t target, int32_t pivot_position, int32_t group_size,
               int32_t& gathered, int32_t& error_word);

// Step 8 of the elimination step over the neighbour list iw(2, 1..g):
// the pivot hint, the delay marks of the neighbours met, the list's words
// above the dense block cleared.
void leave_pivot_hint(const OrderLists& a, int32_t g);

// Merges the neighbour list iw(2, 1..g) (ascending) into the row whose
// head node is `head`, removing the pivot from it; `row_length` rises by
// the group size of every equation added.  Returns 0, or 1 with error word
// 1111 when a complement row lacks its terminator, or 1 when no node can
// be had.
int32_t q7vellb(const OrderLists& a, int32_t g, int32_t head, int32_t& row_length, int32_t pivot, int32_t& error_word);

// Turns row e into complement form: markers for the equations it does not
// couple to whose position is below `top` (the elimination step passes its
// target) and either dense or at least NEBOT, closed by -(NEQ + 1).  The
// marker list is built in one walk over the equations 1..NEQ with the row.
// Returns 0, or 1 when the capacity is reached (the row is then partly
// written).
int32_t q7veivb(const OrderLists& a, const OrderRange& range, int32_t e, int32_t top);

// Delays the equation at position p: it moves to position NEBOT, NEBOT
// rises by one, and (when its row length exceeds 1) it leaves the explicit
// lists of the rows at NEBOT..NEMID, whose lengths fall by `group_size`.
void q7vedrb(const OrderLists& a, OrderRange& range, int32_t p, int32_t group_size);

}  // namespace ostrel
