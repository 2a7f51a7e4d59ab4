// Steps of the absorption q7vxxa, shared by its files: renumbering and
// repair of the rows, the sparse and the dense positions, the pivot
// bookkeeping and the solutions.  Internal to the area.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "mme/absorb.h"
#include "shared/numbers.h"

namespace ostrel::absorb {

// The trailing sparse positions NDENSE+1..last held as dense rows once
// the elimination has made them (nearly) dense: row j holds columns
// 1..j, and a bit per column marks the elements the linked row would
// hold, so that the factor rows keep the linked path's pattern.  Elements
// outside the pattern are exactly zero.
struct DenseTail {
  int32_t ndense = 0;
  int32_t last = 0;               // 0 while the linked rows are in use
  int64_t words = 0;              // pattern words per row
  bool refused = false;           // the switch was declined or undone: not tried again
  std::vector<double> values;     // row j from offset(j), columns 1..j
  std::vector<uint64_t> pattern;  // row j from (j - NDENSE - 1) words, bit c for column c

  bool active() const { return last > 0; }
  double* row(int32_t j) { return values.data() + (packed_length(j - 1) - packed_length(ndense)); }
  uint64_t* bits(int32_t j) { return pattern.data() + (j - ndense - 1) * words; }
};

// The dense block eliminated left-looking (the args' dense_group m >= 2).
// Row k holds the updates of the pivots at positions received[k] ..
// NDENSE; it receives the rest when the elimination reaches it, the rows
// at or below grouped_below together with the m - 1 rows under them, so
// that one pass over each pivot row serves the whole group.  Every
// element receives the same subtractions in the same order as when each
// pivot updates the rows below it at once.
struct DenseGroups {
  int32_t m = 1;                  // rows per group; 1: each pivot updates at once
  int32_t grouped_below = 0;      // rows at or below this are taken m at a time
  int32_t group_low = 0;          // lowest row of the group in hand
  std::vector<int32_t> received;  // by dense row; NDENSE + 1: nothing received

  bool active() const { return m > 1; }
};

// The state of one absorption call.
struct Run {
  AbsorbArgs& a;
  RowStore& s;
  EquationTable eqt;
  double tol = 0.0;  // the absolute pivot tolerance of this iteration
  StoreTrace trace;
  int32_t& ierr;
  bool ddf_on = false;  // the denominator-df routine is called at the marks
  int32_t ddf_mark = 0;
  int32_t ddf_term = 0;
  DenseTail tail;
  // |a(k, k)| of each dense position k before any elimination, following
  // its equation through the dense swaps.
  std::vector<double> dense_diagonal;
  DenseGroups groups;

  // TOL(eqn), held in the pivot array while eliminating.
  double& tolerance(int32_t eqn) const { return a.pivots[eqn]; }
};

// tol = 1e-9 x 10^p (the power in single precision), and from the second
// iteration on x 10^(q - 1).
double pivot_tolerance(int32_t iteration, int32_t p, int32_t q);

// Step 1: puts the head of the equation named by each sparse position's
// order word in that position's head slot and replaces every sparse
// column by its new position.  Fails with 489 (ierr) when the order words
// of the sparse positions are not a permutation of them.
bool renumber_rows(Run& r);

// Step 2: restores ascending column order in every renumbered row, moves
// elements above a row's diagonal to the row of their column, starts a
// row named by a column that was never started, and sets the tolerances
// TOL(a) = max(|diagonal| tol, tol) of all positions 2..NEQ.
bool repair_rows(Run& r);

// One sparse position (copy-out, pivot test, postponement or update).
// Returns false on a failure (ierr set).
bool absorb_sparse_position(Run& r, int32_t eqn);

// Calls update(p, j, f) for each element p of the factor row start ..
// LTOP + 2 (from column 1 up, the diagonal left out) whose multiplier
// f = value / d is at least 1e-18 in magnitude, j its column; stops at the
// first update that returns false, and then returns false.
template <class Update>
bool for_each_multiplier(const RowStore& s, int64_t start, double d, Update&& update) {
  for (int64_t p = start; p > s.ltop + 1; --p) {
    const double f = s.value(p) / d;
    if (!(std::fabs(f) >= 1e-18)) continue;
    if (!update(p, s.column(p), f)) return false;
  }
  return true;
}

// Subtracts f x (elements start .. p of the pivot row) from dense row j.
void update_dense_row(RowStore& s, int64_t start, int64_t p, int32_t j, double f);

// Whether (more) trailing rows are to be held dense from position eqn
// on: at every stride-th position the linked rows above those already
// held, up to min(eqn, limit), are measured, and the longest run that
// keeps the held rows filling at least a quarter of their triangle, ends
// in a row at least half full and leaves at least the args' least number
// of rows above NDENSE is gathered into dense rows, its linked nodes
// freed.  Declined for good when one of those rows was never started or
// was dropped.
bool start_dense_tail(Run& r, int32_t eqn);

// Subtracts f x (elements start .. p of a linked pivot row) from the
// dense trailing row j.
void update_tail_row(Run& r, int64_t start, int64_t p, int32_t j, double f);

// Puts the dense trailing rows NDENSE+1..min(eqn, last) back as linked
// rows and stops holding them dense.  False (ierr + 495) without room.
bool release_rows(Run& r, int32_t eqn);

// One sparse position of the dense trailing rows: the same copy-out,
// pivot tests, singular marks and updates as the linked path.  A zero
// pivot that may need postponing puts the rows back into linked form and
// hands the position to the linked path.  False on a failure (ierr set).
bool absorb_tail_position(Run& r, int32_t eqn);

// Sets up the left-looking elimination of the dense block when the args
// ask for groups of two rows or more.
void start_dense_groups(Run& r);

// Brings dense rows lo..hi up to date with the pivots at positions from
// .. NDENSE (each row from the pivots it already holds on), m rows at a
// time.
void catch_up_rows(Run& r, int32_t lo, int32_t hi, int32_t from);

// Brings dense row eqn up to date with the pivots above it; a row below
// the group in hand starts the next group.
void catch_up_position(Run& r, int32_t eqn);

// One dense position (repeated swap, pivot search, update).
void absorb_dense_position(Run& r, int32_t eqn);

// A singular position: term code negated when the singularity is new
// (with the warning from the second iteration on), pivot and solution 0.
void mark_singular(Run& r, int32_t eqn, double d, bool is_new);

// A good pivot d: log-determinant, the term's rank, PIV(eqn) = 1/d.
void accept_pivot(Run& r, int32_t eqn, double d);

// Calls the denominator-df routine at the current mark.
void call_ddf_hook(Run& r);

// Step 7: solutions by position, then back into equation order.
void solve_positions(Run& r);

}  // namespace ostrel::absorb
