// The prediction work on the factorised mixed-model equations of the
// final iteration: predicted values l'b, their variances and the
// covariances within each statement's block l'C^-1 l (block-packed as the
// PCODE table lays out), and the estimability verdict (a coefficient on an
// equation that absorption found singular marks the prediction not
// estimable).
//
// The coefficient rows of the predictions are held per equation in a value
// node list (node e heads the row of equation e; each node a prediction
// number, its coefficient and the next node).  The sweep runs down the
// elimination positions: each row is scaled by the position's reciprocal
// pivot, accumulated into the variances and predicted values, carried to
// the lower positions through the factor row (fill-in) and recycled onto
// a free chain.
//
// Global blocks: none.  Output only to the debug channel (debug flag) and,
// for an inconsistent aliased row, to the prediction channel 27.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "mme/equation_table.h"
#include "mme/xfa_fold.h"
#include "mme/row_store.h"
#include "predict/pcode_table.h"

namespace ostrel {

// Job status left when the node store is (nearly) full.
constexpr int32_t kPredictNoSpace = 6;

// The value node list of the prediction rows (the design's nodes
// 1..capacity, [0] unused; node e heads the row of equation e, a head with
// column <= 0 is an empty row) with the design's node counter.
struct PredictionRows {
  std::span<PredictionNode> node;
  int32_t& counter;  // highest node in use
  int32_t capacity = 0;

  bool empty(int64_t head) const { return node[static_cast<std::size_t>(head)].column <= 0; }
};

// One kind-15 term of the model whose last K levels stand for the others
// with tie coefficients: the prediction coefficients of a level with a
// zero coefficient are moved onto those K levels.
struct TiedTerm {
  int32_t mode = 1;    // 1: the tied factor first (of two); 2: the tied factor last
  int32_t first = 0;   // equations before the term
  int32_t levels = 0;  // combinations of the other factors
  int32_t stride = 0;
  int32_t k = 0;                 // K, the levels that stand for the others
  int32_t n = 0;                 // the other levels: level count - K
  std::span<const double> ties;  // w(1 .. n (K + 1)), 1-based ([0] unused)
};

// The tied levels of the XFA terms whose zero-variance traits the forming
// dropped: the traits are the levels (w(i) = psi_i, 0 for a dropped
// trait), the k factors the levels that stand for them and the loadings
// the tie coefficients, w(i + l p) = lambda(i, l).  The ties point into
// the terms' parameters, which must outlive the result.
std::vector<TiedTerm> xfa_tied_terms(std::span<const FoldedXfaTerm> terms);

// Adds scale x values[i] at column columns[i] (zero values skipped) into
// the row headed by `head`, in ascending column order.  New nodes come
// from the free chain headed by `free_head` (0: none) while it has one,
// else from counter + 1.  False, with the row left as far as it got, when
// a node would pass the capacity.
bool q7vprv(PredictionRows& rows, int64_t free_head, int64_t head, double scale, std::span<const double> values,
            std::span<const int32_t> columns);

// Moves the coefficients of the tied levels of one term (see TiedTerm).
// False when a new node would pass the node capacity.
bool q7vprb(PredictionRows& rows, const TiedTerm& term);

struct PredictWorkArgs {
  const RowStore* store = nullptr;  // factorised equations (factor rows, dense factor)
  EquationTable table;              // equation at each position; negative term code: singular
  std::span<const double> pivots;   // by position: 1/d (0 for a singular position)
  PredictionRows* rows = nullptr;
  PcodeTable pcode;
  std::span<double> pv;            // predicted values 1..P ([0] unused)
  std::span<double> var;           // the block-packed variance store, 1-based ([0] unused)
  std::span<const TiedTerm> tied;  // kind-15 terms (none in most models)
  bool debug = false;
  int32_t debug_channel = 6;
};

// Does nothing unless pv[1] holds exactly kPredictionPending.  Returns 0, or
// kPredictNoSpace (with the first word of PCODE entry 1 set to
// kPcodeAborted) when the node store or the variance store runs out.
int32_t q7vpra(const PredictWorkArgs& args);

}  // namespace ostrel
