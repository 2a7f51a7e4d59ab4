// Steps of the absorption q7vxxa, shared by its files: renumbering and
// repair of the rows, the sparse and the dense positions, the pivot
// bookkeeping and the solutions.  Internal to the area.
#pragma once
#include <cstdint>

#include "mme/q7vxxa.h"

namespace ostrel::absorb {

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
