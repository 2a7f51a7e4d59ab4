// The linked row store of the mixed-model equations of one iteration.
//
// The first NDENSE equations are held as a dense packed lower triangle;
// every further equation a (the sparse equations) is a singly linked list
// of nodes holding the lower-triangle elements (a, j), j <= a, of its row
// in strictly ascending column order.  Equation 1 is the data column: its
// element in a row is that row's right-hand side and element (1, 1) is
// the weighted sum of squares of the data.
//
// Arrays (1-based, [0] unused):
//  - val:   VAL(1..NT) the dense block, element (i, j) at i(i-1)/2 + j;
//           the value of node k at VAL(NT + k), k = 1..MAXLX.
//  - ipair: one pair of 32-bit words per node k = 1..MAXLX: the column
//           at [2k - 1], the next node at [2k].
//
// Linked rows: sparse equation a owns the head node a - NDENSE, which
// always holds column 1 (the right-hand side) and never moves.  next = -1
// on a head means the row has not been started; a started row ends with
// its diagonal (a, a), whose next is 0; any next <= 0 ends a row.  A node
// whose column is 0 is free (a head with column 0 is a dropped equation,
// not a free node).  New nodes are always taken at LX + 1.
//
// Factor rows: absorption copies each eliminated row to the contiguous
// positions LTOP, LTOP - 1, ... from MAXLX downwards (column in word 1,
// value in the node value; word 2 is not used there), the column-1 element
// highest and the diagonal lowest.  The start table ISTART(a),
// a = NDENSE..NEQ, lives in word 2 of pair MAXLX - NEQ + a and holds the
// position of the highest element of a's factor row, so row a occupies
// ISTART(a) down to ISTART(a - 1) + 1.  Linked nodes always stay below
// the factor rows: LX <= LTOP while absorbing.
//
// The store is a view: the iteration step carves the two arrays from the
// workspace and owns them.  Builds with OSTREL_CHECK_BOUNDS check every
// accessor.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "mme/equation_table.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {

struct RowStore {
  Span1<double> val;         // VAL(1..NT + MAXLX) at [1..], [0] unused
  std::span<int32_t> ipair;  // node pairs 1..MAXLX: [2k - 1] column, [2k] next; [0] unused
  int32_t neq = 1;           // NEQ: number of equations
  int32_t ndense = 1;        // NDENSE: leading dense equations, 1 <= NDENSE <= NEQ
  int64_t nt = 1;            // NT = NDENSE (NDENSE + 1) / 2
  int64_t lx = 0;            // LX: highest node in use
  int64_t maxlx = 0;         // MAXLX: nodes the area can hold
  int64_t ltop = 0;          // LTOP: next factor position; factor rows at LTOP + 1 .. MAXLX

  int32_t& column(int64_t k) const { return ipair[check(2 * k - 1, k)]; }
  int32_t& next(int64_t k) const { return ipair[check(2 * k, k)]; }
  double& value(int64_t k) const {  // node value VAL(NT + k)
    check(k, k);
    return val[nt + k];
  }
  double& dense(int64_t i, int64_t j) const {  // dense element (i, j), i, j <= NDENSE
#ifdef OSTREL_CHECK_BOUNDS
    if (i < 1 || j < 1 || i > ndense || j > ndense) {
      std::fprintf(stderr, "dense element (%lld, %lld) outside 1..%d\n", static_cast<long long>(i),
                   static_cast<long long>(j), ndense);
      std::abort();
    }
#endif
    return val[packed_index(i, j)];
  }

  // The start-table word of equation a, NDENSE <= a <= NEQ.
  int32_t& istart(int32_t a) const { return next(maxlx - neq + a); }

  // Head node of sparse equation a, and the number of heads.
  int64_t head(int32_t a) const { return a - ndense; }
  int64_t head_count() const { return static_cast<int64_t>(neq) - ndense; }
  bool is_dense(int64_t a) const { return a <= ndense; }

  // Sets every head to (column 1, next -1, value 0), LX to the last head
  // and LTOP to MAXLX: the state before forming.
  void start_rows() {
    for (int64_t h = 1; h <= head_count(); ++h) {
      column(h) = 1;
      next(h) = -1;
      value(h) = 0.0;
    }
    lx = head_count();
    ltop = maxlx;
  }

 private:
  // Bounds check of node k (debug builds); returns the word index.
  int64_t check(int64_t index, [[maybe_unused]] int64_t k) const {
#ifdef OSTREL_CHECK_BOUNDS
    if (k < 1 || k > maxlx || 2 * maxlx + 1 > static_cast<int64_t>(ipair.size()) ||
        nt + maxlx + 1 > static_cast<int64_t>(val.size())) {
      std::fprintf(stderr, "row store node %lld outside 1..%lld\n", static_cast<long long>(k),
                   static_cast<long long>(maxlx));
      std::abort();
    }
#endif
    return index;
  }
};

// Trace switch and channel of the store operations.
struct StoreTrace {
  bool on = false;
  int32_t channel = 6;
};

// Append: node LX + 1 := (col, next 0, value v) and next(prev) := LX + 1.
// prev must be the last node of its row, or a head with next -1 (the
// row is then started with its diagonal).
void q7vlld(RowStore& s, int64_t prev, int32_t col, double v);

// Insert or accumulate v at column col of a row, walking from node k.
// Equal column: the value is added; greater column: node k's old contents
// move to the new node LX + 1 and k becomes (col, next = the new node, v),
// so a head never moves.  Returns 0 with k positioned just after the
// element handled, so a whole row added in ascending column order walks
// the row once; returns 1 with k := that next when the walk passes the
// end of the row (also when k <= 0 on entry, k then unchanged).
inline int32_t q7vlli(RowStore& s, int64_t& k, int32_t col, double v) {
  if (k <= 0) return 1;
  while (s.column(k) < col) {
    const int32_t nxt = s.next(k);
    if (nxt <= 0) {
      k = nxt;
      return 1;
    }
    k = nxt;
  }
  if (s.column(k) == col) {
    s.value(k) += v;
    k = s.next(k);
    return 0;
  }
  const int64_t fresh = ++s.lx;
  s.column(fresh) = s.column(k);
  s.next(fresh) = s.next(k);
  s.value(fresh) = s.value(k);
  s.column(k) = col;
  s.next(k) = static_cast<int32_t>(fresh);
  s.value(k) = v;
  k = fresh;
  return 0;
}

// Element of column col of a factor row, searched from position k
// downwards (k, k - 1, ...).  Found: its value, k := the position below
// it.  A greater column met first: 0.0 with k unchanged.  Reaching
// position 0 (or k = 0 on entry): ierr := 2666 and 0.0.
double q7vxij(const RowStore& s, int64_t& k, int32_t col, int32_t& ierr);

// Position in VAL of the diagonal (a, a): a(a + 1)/2 for a dense
// equation; 0 for a row never started; else NT + the diagonal node.
int64_t q7vxii(const RowStore& s, int32_t a);

// Copies the linked row of equation a to the factor area at LTOP
// downwards, freeing its nodes (the head keeps its words), and returns
// its last value (the diagonal).  start := the position of the row's
// first element (LTOP on entry).  A row never started copies nothing and
// gives 0.0.  Compacts the linked nodes first when LTOP - a < LX.
// Failures (ierr, nothing copied): 666 the areas overlap (LTOP < LX);
// 667 no room for the row after compaction.
double q7vxil(RowStore& s, int64_t& start, int32_t a, const StoreTrace& trace, int32_t& ierr);

// Compaction of the linked nodes: moves nodes from the top of the linked
// area into the lowest free slots, one row at a time, and lowers LX.
// Returns 1 when no free slot is left below the top node and the top is
// not below limit, else 0.  A caller that needs room checks LX against
// its limit afterwards.
int32_t q7vllp(RowStore& s, int64_t limit, const StoreTrace& trace);

// Takes back the factor row of equation a, which occupies positions
// start down to LTOP + 1 while every linked row has columns below a, and
// re-inserts it as linked row b (NDENSE < b < a): in the factor rows,
// the linked nodes and the heads, equations b..a-1 become b+1..a and a
// becomes b; the order words and the pivot-array entries of positions
// b..a rotate (a's to b).  The caller then sets LTOP to start.  New nodes
// are taken from LX + 1 and stay below start.
void q7vxmp(RowStore& s, int64_t start, int32_t a, int32_t b, const EquationTable& eqt, Span1<double> pivots);

// Puts a vector held by position back into equation order:
// w(2..n) := v(2..n), then v(order(i)) := w(i), i = 2..n.  v(1) is not
// changed; nothing happens when n < 2.
void q7vxxi(std::span<double> v, Span1<double> w, const EquationTable& eqt, int32_t n);

}  // namespace ostrel
