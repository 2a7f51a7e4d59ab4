// Absorption: the direct solution of the mixed-model equations of one
// iteration held in the linked row store.
//
// q7vxxa renumbers the sparse equations into the elimination order kept in
// the equation table, eliminates the positions from NEQ down to 2 (the
// sparse positions first, each copied out to a factor row, then the dense
// block) by symmetric Gaussian elimination on the lower triangle, and
// yields the log-determinant of the coefficient matrix, y'Py in dense
// element (1, 1) (equation 1 is the data column), the reciprocal pivots by
// position, per-term reductions of (1, 1) and ranks, and the solutions in
// equation order.  Singular equations get a negative term code, pivot 0
// and solution 0; a sparse equation with a zero pivot but a strong
// coupling (a Lagrangian or group equation) is postponed until after the
// equation it is coupled to; a dense position whose pivot is too small is
// swapped with an earlier dense position that can serve.
//
// The sparse positions are first absorbed over a factor layout found
// from the formed rows before the numbers (absorb_static.h: the same
// results through contiguous blocks instead of linked rows); whatever
// only the linked path handles (singular, excluded, dropped or postponed
// equations) sends them down the linked path instead.
//
// Reads and writes no global block except the deferred message list (the
// new-singularity and Lagrangian warnings); the imputation draws of the
// default draw advance the random streams (shared/random.h).
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "mme/equation_table.h"
#include "mme/row_store.h"
#include "shared/progress.h"
#include "shared/random.h"
#include "shared/span1.h"

namespace ostrel {

// The denominator-df pass: when its work array's first word is -113 and
// a routine is given, absorption computes the first mark (NEQ less the
// model-term sizes from the last term back until at or below NDENSE),
// clears term-index^2 words of the work array, stores the term index in
// its second word, and calls the routine each time the elimination
// reaches the mark (after the pivot test, before the update or after the
// singular treatment) and once more after the loop when the mark is 1.
// The routine advances the mark and the term index.  Without a routine
// nothing of this happens: the pass is built with the Wald-test work.
struct DdfHook {
  using Routine = void (*)(void* context, RowStore& store, std::span<int32_t> work, int32_t& mark, int32_t& term_index,
                           std::span<const int32_t> term_sizes, std::span<const double> pivots);
  Routine routine = nullptr;
  void* context = nullptr;
  std::span<int32_t> work;  // per-term work array, [0] unused
};

struct StaticFactorMemo;

// Standard normal deviate from a random-number stream, for the
// imputation draws.
using NormalDraw = double (*)(int32_t stream);

struct AbsorbArgs {
  RowStore* store = nullptr;        // formed equations in; factor rows, dense factor out
  EquationTable table;              // term codes by equation, order words by position
  Span1<const int32_t> term_sizes;  // equations per model term, 1..terms

  // Results.
  Span1<double> solutions;       // by equation, 1..NEQ (entry 1 not written)
  std::span<double> imputed;     // second solution vector, 1..NEQ, when imputing
  std::span<double> work;        // 1..NEQ scratch
  Span1<double> pivots;          // by position: tolerance while eliminating, then 1/d (0 singular)
  Span1<double> term_ss;         // per term: reduction of element (1, 1) by its pivots
  std::span<int32_t> term_rank;  // per term: non-singular pivots
  double logdet = 0.0;           // sum of ln|d| over the pivots
  int32_t singular_count = 0;    // incremented by the singular equations
  int32_t swap_count = 0;        // dense swaps made

  // Controls.
  int32_t iteration = 1;
  int32_t tolerance_power = 0;        // iteration option 40
  int32_t later_tolerance_power = 1;  // iteration option 41
  bool suppress_new_singularity = false;
  int32_t impute_lower = 0;  // imputation on when above 0: equations above it ...
  int32_t impute_upper = 0;  // ... and at most this one get a draw
  int32_t random_stream = 1;
  NormalDraw draw = normal_deviate;  // q7vnrv on the given stream
  DdfHook ddf;
  // Once the row of the position being eliminated is at least half full
  // and at least this many sparse positions remain, the remaining sparse
  // rows are held as dense rows (same pivots, pattern and results, less
  // time).
  int32_t dense_tail_min = 64;
  int32_t dense_tail_rows = 0;  // result: sparse positions held as dense rows (0: none)
  // The sparse positions are first tried over a factor structure laid out
  // from the formed rows (same results, less time); the linked path runs
  // when the attempt meets what only it handles, or when this is off.
  bool static_factor = true;
  bool static_factor_used = false;  // result: the sparse positions went the static way
  // Wide blocks of the static layout are brought up to date through
  // blocked matrix products (the same operations, summed in another
  // order); off: the scalar loops throughout.
  bool blocked_kernels = true;
  // The run's memo of the static layout (made on first use when empty);
  // null: laid out afresh each call.
  std::shared_ptr<StaticFactorMemo>* static_memo = nullptr;
  // Rows of the dense block brought up to date together (iteration
  // option 57, at least 1).  1: each dense pivot updates the rows below it
  // at once.  m >= 2: a dense row receives the updates of the positions
  // pivoted above it only when the elimination reaches it, the lower rows
  // m at a time; the same operations in the same order per element, so
  // the same results, with fewer passes over the pivot rows.
  int32_t dense_group = 1;
  bool trace = false;
  int32_t message_channel = 6;
  // Told the positions absorbed so far (NEQ - position before position
  // is absorbed, of NEQ - 1) as the elimination goes; none when null.
  ProgressLine* progress = nullptr;
};

// Failure codes left in ierr (added to its value on entry where the
// failure is an increase): 489 the order words are not a permutation of
// the sparse positions; 495 no room for an update after compaction (also
// for a row started by the repair of the renumbered rows); 1163 or 1164
// a row could not be copied out (the areas overlap, or no room after
// compaction); 100000 + position: the node area is exhausted.
void q7vxxa(AbsorbArgs& args, int32_t& ierr);

// Whether a failure code of q7vxxa says the node area had no room for the
// factor (495, 1164, 100000 + position): the equations did not fit in the
// workspace, which is no fault of the model.
constexpr bool absorption_out_of_room(int32_t ierr) { return ierr == 495 || ierr == 1164 || ierr > 100000; }

}  // namespace ostrel
