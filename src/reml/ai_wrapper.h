// The AI step of one iteration (q7vwva) and the two routines that prepare
// its rows: the two-block merge of the random-term working variates into
// the pool rows (q7vwvc, called just before) and the XFA transfer
// (q7vwvb, inside).
//
// q7vwva, in order: the XFA transfer (when the highest factor node is an
// empty row, that is, when dropped equations were eliminated first), the
// reordering of the pool's row heads from equation numbers to elimination
// positions, the absorption of the rows through the factor into the AI
// triangle (absorb_working_variates over the pool adapter PoolRows), the
// dense inverse augmented by the AI matrix (q7vwvk, on request) and the
// partial inverse of the coefficient matrix (form_partial_inverse).
//
// Every vector is 1-based ([0] unused).  Global blocks: none; messages go
// to the log channel.
#pragma once
#include <cstdint>
#include <span>

#include "mme/equation_table.h"
#include "mme/formed_structures.h"
#include "mme/row_store.h"
#include "reml/ai_matrix.h"
#include "reml/augmented_inverse.h"
#include "reml/partial_inverse.h"
#include "reml/value_nodes.h"
#include "reml/wv_buffer.h"
#include "reml/wv_data_pass.h"
#include "shared/span1.h"

namespace ostrel {

// The pool's rows seen by elimination position (heads renumbered), for
// the absorption loop: a row is taken (read whole, from memory or from the
// spill file, and marked consumed) and the eliminations accumulate into
// the rows of lower positions with the spill rule (mode 1).
class PoolRows : public WorkingVariateRows {
 public:
  PoolRows(WvPool& pool, WvSpill& spill, const WvWindow& window, int32_t n);
  bool take(int32_t p, Span1<double> row) override;
  bool accumulate(int32_t target, double multiplier, std::span<const double> row) override;

 private:
  void take_spilled(int32_t p, Span1<double> row);
  WvPool& pool_;
  WvSpill& spill_;
  WvWindow window_;
  int32_t n_;
};

// The model terms as the AI step reads them.
struct TermTables {
  int32_t count = 0;                     // model terms
  Span1<const int32_t> equations;        // equation count by term
  Span1<const int32_t> structure_codes;  // by term: > 9999 a product of code / 10000 structures from code mod 10000
  Span1<const int32_t> submodels;        // by term (0 or below: every submodel); q7vwvc only
  const StructureTable* structures = nullptr;  // the structure table
  Span1<const double> gamma;                   // parameter values
};

// The XFA transfer of one term (q7vwvb): the rows of the traits whose
// specific variance is exactly 0 are added, weighted by the loadings, into
// the rows of the factor levels.  Layout 1: XFA first in the product
// (counts k, m); layout 2: XFA last (counts m, k).  `xfa` holds the XFA
// structure's parameters from its first on ([1] the first).  Returns 0,
// or 1 when the pool ran out (new nodes come only from the high-water
// mark).
int32_t q7vwvb(WvPool& pool, int64_t offset, int32_t first_count, int32_t second_count, int32_t layout, int32_t factors,
               Span1<const double> xfa, int32_t traits);

// The two-block merge (q7vwvc): for every term of the current submodel
// with a structure of block count 2, each equation's row of the
// random-term list is added into its pool row by the accumulate rule.
// Returns 0, or 1 with ierr 6 when the pool ran out.
struct TwoBlockMerge {
  ValueNodes random_rows;  // random-term working-variate rows by equation
  WvPoolAccess target;     // the pool rows by equation (mode 0)
  int32_t n = 0;           // working variates
  TermTables terms;
  int32_t current_submodel = 0;
  std::span<double> working_row;  // work 1..n, zero on entry and on return
  bool trace = false;
  int32_t message_channel = 6;
};
int32_t q7vwvc(TwoBlockMerge& a, int32_t& ierr);

// The arguments of q7vwva.
struct AiStepArgs {
  RowStore* store = nullptr;  // factor in; partial inverse out
  EquationTable table;
  std::span<double> pivots;       // 1/d by position in; inverse diagonal by equation out
  int32_t n = 0;                  // working variates
  Span1<double> ai;               // Q'R^-1 Q in; Q'PQ (unscaled) out
  std::span<double> working_row;  // work 1..max(n, NEQ)
  Span1<int32_t> row_flags;       // work 1..NEQ
  WvPool* pool = nullptr;         // rows by equation in
  WvSpill* spill = nullptr;
  TermTables terms;                                // for the XFA transfer
  std::vector<DroppedElement>* dropped = nullptr;  // the dropped rows' elements (partial inverse)
  int32_t swap_count = 0;                          // dense swaps of the absorption
  // The augmented dense inverse, on request (request > 0; set to 0 when
  // its work area is too small).
  int32_t request = 0;
  Span1<double> dense_rows;          // work n NDENSE
  std::span<double> augmented_work;  // work (n + NDENSE)(n + NDENSE + 1)/2
  std::span<double> result;          // NT: the augmented inverse's dense part
  bool trace = false;
  int32_t message_channel = 6;
  int32_t log_channel = 19;
};

// Forms the AI matrix, the optional augmented inverse and the partial
// inverse.  ierr 0, or 6 (the pool ran out), 2020 (the order words are not
// a permutation: the rows cannot be put by position), or the partial
// inverse's failure words.
void q7vwva(AiStepArgs& args, int32_t& ierr);

// The end of the AI step: the spill file, if it was opened, is closed and
// deleted (the next iteration opens a fresh one).
void close_ai_spill(WvSpill& spill);

}  // namespace ostrel
