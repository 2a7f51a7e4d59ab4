// EM and PX-EM updates of unstructured (US) variance matrices.
//
// `q7vemu` replaces the average-information step of the parameters of a US
// matrix by an expectation-maximisation step G1 = G0 + G0 (2S) G0 / n
// (S the symmetric matrix of the log-likelihood derivatives with respect
// to the matrix elements, n the number of levels of the partner factor).
// For a random term whose partner factor is an identity, further EM or
// parameter-expanded EM (PX-EM) iterations run on a reduced model built
// from the solutions and the diagonal blocks of the inverse coefficient
// matrix of the current iteration; no new solution of the mixed-model
// equations is needed.  The scores of every other parameter are then
// corrected for the change, so that the Newton step that follows accounts
// for it.
//
// Array convention: every vector is 1-based ([0] unused).  By parameter
// number: the constraint codes, the new and the current values,
// `position_of`.  By position of the AI system (1..NA): the scores and
// `parameter_at`.  The AI matrix is a packed lower triangle by position.
// The solutions are by equation (1..NEQ; equation 1 is the data column).
//
// Global blocks: none.  Messages go to the deferred list (q7verror);
// trace lines to the trace channel under the trace flag.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "varstruct/structure_record.h"
#include "shared/span1.h"

namespace ostrel {

namespace update_detail {
struct UpdateRun;
enum class Next;
}  // namespace update_detail

// Element (row, column), row >= column, of the inverse coefficient matrix
// of the current iteration, by equation; 0 where the store holds none.
using InverseElement = std::function<double(int32_t row, int32_t column)>;

// What the EM update reads of the model beyond the parameters: the random
// terms, the residual sections, the solutions, the scale and the inverse
// coefficient matrix.  The iteration fills it; the update passes it on.
struct EmModel {
  int32_t term_count = 0;
  Span1<const int32_t> term_sizes;        // by term: number of equations
  Span1<const int32_t> term_codes;        // by term: k 10000 + first structure record
  std::span<const int32_t> r_structures;  // by residual section: its first structure record
  Span1<const double> solutions;          // by equation
  double sigma2 = 1.0;                    // scale of the fit; solutions are divided by its root
  InverseElement inverse;                 // empty: no inner iterations
};

// Arguments of one call of q7vemu.
struct EmArgs {
  int32_t mode = 5;            // the EM option modulo 10 (0 is taken as 5)
  int32_t update_counter = 0;  // in and out: one more per single step and per inner iteration
  int32_t restriction = 0;     // p0: only the structure holding parameter p0 (0 all)
  bool r_first = false;        // the residual sections' US matrices first, then the terms
  const StructureTable* structures = nullptr;
  const EmModel* model = nullptr;
  Span1<int32_t> constraint;  // rgmstr, by parameter (adjscr adds its marks)
  int32_t na = 0;
  std::span<const int32_t> position_of;   // by parameter
  std::span<const int32_t> parameter_at;  // by position
  Span1<const double> ai;                 // packed AI matrix by position
  Span1<double> scores;                   // by position; corrected for the EM changes
  Span1<double> new_values;               // by parameter: receives the EM values
  Span1<const double> current_values;     // by parameter: G0
  int32_t change_status = 0;              // in and out
  bool trace = false;
  int32_t trace_channel = 6;
};

// The EM update of the US matrices selected by the mode and restriction.
void q7vemu(EmArgs& args);

// When the update takes the EM route for a US matrix that left (or is
// about to leave) the parameter space.
enum class EmOccasion {
  kHeld,           // a held parameter's matrix after a first pass with changed steps
  kStructureLoop,  // the structure loop, or EM forced by the iteration number
};

// The EM fall-back of the parameter update for the US matrix of structure
// record `structure` (form class 9): with `kHeld`, q7vemu restricted to
// that matrix in the EM option's mode; with `kStructureLoop`, the single
// EM step from the scores when the mode is below 1 and the iteration
// below 3 (regressed towards the entry values while not positive
// definite), else q7vemu in the EM option's mode.  Values, codes, scores,
// the EM counter and `change status` of the run are updated.  Returns
// kNewPass when q7vemu made an update and the EM option is at most 10,
// else kFinalise.  Without the EM model in the update's arguments the
// single step takes n from the partner record found by the record order.
update_detail::Next em_fallback(update_detail::UpdateRun& run, int32_t structure, EmOccasion occasion);

}  // namespace ostrel
