// The iterative solver of the mixed-model equations: q7vslv.
//
// Solves the equations of one iteration, as the forming left them in the
// linked row store, by preconditioned conjugate gradients (method digit 4)
// or by Gauss-Seidel sweeps (any other digit) instead of ordering and
// absorbing them, and returns the solutions, y'Py, its split over the
// model terms and the residual variance y'Py / NEDF.  Both methods start
// from a solution of the dense block alone (a direct one when a copy of
// the block fits the work vector, else one backward sweep).
//
// An equation takes part only while its term code is 1 or more: an
// equation excluded on entry, a dense equation found singular (its code
// becomes 0 and its term's count drops by one) and a sparse row never
// started (or dropped while forming) keep the solution 0, as they do in
// absorption.  Only the plain Gauss-Seidel value is used: no relaxation
// is applied whatever the method digit, so no relaxation is announced.
//
// Besides the bound on the change of a round (log10 of the squared change
// over the squared solution: -10 for Gauss-Seidel, -9 for PCG), a solve
// counts as converged only when the error still left, estimated from the
// rate at which the changes fall, is below 1e-6 of the solution's size:
// a slowly converging solve (an animal model) changes little per round
// long before it is accurate.
//
// How the solve ended is returned: converged, stopped at the round limit
// or diverged without meeting the bound (the caller must not take such a
// solution as the answer), or stopped by the user's abort request
// ("ABORTOSR.NOW", polled after every Gauss-Seidel sweep and deleted).
//
// Every vector is 1-based ([0] unused).  Global blocks: none; progress
// lines, Notices and Errors go to the deferred message list.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "mme/equation_table.h"
#include "mme/row_store.h"
#include "shared/span1.h"

namespace ostrel {

enum class SolverEnd {
  kConverged,   // the change measure met its bound (or nothing was left to iterate)
  kRoundLimit,  // the round limit was reached first
  kDiverged,    // Gauss-Seidel's measure rose above 1.0 (from round 6), or PCG broke down
  kAborted,     // the user's abort request stopped Gauss-Seidel
};

struct IterativeSolveArgs {
  const RowStore* store = nullptr;  // the formed equations (read only)
  EquationTable table;              // term codes: 0 written for singular dense equations
  int32_t term_count = 0;
  Span1<const int32_t> term_counts;     // per term: its equations
  Span1<const int32_t> term_codes;      // per term: 0 for a fixed term
  Span1<const int32_t> term_submodels;  // per term (empty: every term in every submodel)
  int32_t submodel = 0;                 // the current submodel

  // Results.
  Span1<int32_t> work_counts;  // per term: its equations less the singular ones
  Span1<double> term_sums;     // per term: the sum of b(k) x(k) over its equations
  Span1<double> solutions;     // by equation, 1..NEQ (entry 1 not used)
  double ypy = 0.0;            // y'Py
  double sigma2 = 0.0;         // y'Py / NEDF (left alone when NEDF < 1)
  int64_t nedf = 0;            // in: the data values; out: less the fixed equations
  SolverEnd end = SolverEnd::kConverged;
  int32_t rounds = 0;    // rounds run
  double measure = 0.0;  // the last round's log10 change measure

  // Work vectors, each 1..NEQ: Gauss-Seidel's accumulators (PCG: A p),
  // PCG's direction, its right-hand side then residual, its preconditioner.
  std::span<double> accumulator, direction, residual, preconditioner;
  // The copy of the dense block for its direct solution: used when it
  // holds NT values (capacity = size - 1).
  std::span<double> dense_copy;

  // Controls.
  int32_t option_word = 0;  // in: rounds (> 100) and method digit; out: the digit
  std::string abort_file = "ABORTOSR.NOW";
  bool debug = false;
  int32_t channel = 6;
};

void q7vslv(IterativeSolveArgs& a);

}  // namespace ostrel
