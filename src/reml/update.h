// The average-information update of the variance parameters.
//
// `q7vupd` turns the scores and the average-information (AI) matrix of one
// REML iteration into new parameter values: a Newton step of the AI
// system, scaled by the step factor, with equality ties folded in, singular
// rows marked S (code 6), and per-parameter rules by type that keep every
// parameter inside its space (update_steps.cpp).  Parameters whose step a
// rule changed are held and the others are solved again.  It returns a new
// step factor, the status words the iteration driver tests for
// convergence and the generalised inverse of the AI matrix.
//
// Array convention: every vector is 1-based ([0] unused).  By parameter
// number 1..NGAM: the parameter vectors, the ties, the reference values,
// the lower bounds and `position_of` (0: no position).  By position
// 1..NA (a row of the AI system): `parameter_at`, the scores, the changes.
// Packed lower triangles of order NA: element (i, j), j <= i, at
// [i(i-1)/2 + j].
//
// Constraint codes used within the update: code + 50 (51 to 53) holds a
// parameter for the rest of the update (release_held_marks clears these at
// the start of the next iteration); 77 holds a variance at zero for one
// iteration (2, Z, at the end of the update; 2 returns to 1, P, at the end
// of the next).
//
// Global blocks: none.  Trace lines go to the channels named in the
// arguments, never to the report.  Messages go to the deferred list (q7verror).  The
// two values kept from one update to the next live in UpdateMemory, owned
// by the caller.  Work arrays are allocated for the call and released
// before it returns.
#pragma once
#include <cstdint>
#include <span>

#include "varstruct/constraint_area.h"
#include "varstruct/parameters.h"
#include "varstruct/structure_record.h"
#include "shared/span1.h"

namespace ostrel {

struct EmModel;  // reml/update_em.h

// Kept between updates (both 0 at the start of the process).
struct UpdateMemory {
  double previous_step = 0.0;       // the step factor at the end of the previous update
  double previous_inflation = 0.0;  // the loading inflation factor of the previous update
};

// The four consecutive update words of the iteration (in and out).
struct UpdateWords {
  int32_t singular_count = 0;          // positions whose parameter has code 6
  int32_t step_permille = 1000;        // 1000, or int(1000 s) when the scores were scaled by s
  int32_t loading_hold_iteration = 0;  // iteration in which held loadings are released
  int32_t inflation_percent = 0;       // IF%: the loading inflation percentage
};

struct UpdateArgs {
  // Values (gamma), constraint codes (rgmstr) and type codes (tgamma) of
  // parameters 1..ngam; values and codes are updated in place.
  ParameterVectors parameters;
  ParameterTies ties;  // VC codes and link ratios over 1..ngam (empty: no ties)
  // The constraint model area of the VCM line (constraint_area.h; 1-based
  // words, header at [1]); read when a VC code is negative, empty for none.
  // The update clears rounding from its least-squares matrix in place.
  std::span<double> vcm_area;
  int32_t ngam = 0;

  int32_t na = 0;                         // order of the AI system
  std::span<const int32_t> position_of;   // by parameter: its position, 0 for none
  std::span<const int32_t> parameter_at;  // by position: its parameter
  Span1<double> scores;                   // by position: in; folded scores and hold corrections out
  Span1<const double> ai;                 // packed AI matrix of order na
  Span1<double> ginverse;                 // out: packed generalised inverse of order na
  std::span<double> changes;              // out, by position: new value - previous reference
  Span1<double> inverse_diagonal;         // out, by position: diagonal of the inverse of the last pass

  std::span<double> reference;           // by parameter: values of the previous update (in and out)
  std::span<const double> lower_bounds;  // by parameter: used by the range rule (type 8)

  // Structure table (US checks of the structure loop); null for none.
  const StructureTable* structures = nullptr;
  std::span<double> structure_values;  // out, per structure (cleared; iteration 1: 1/2 s'As of a US)

  int32_t iteration = 1;
  double delta_logl = 0.0;     // change of the log-likelihood in this iteration
  double step_factor = 1.0;    // StepSz, in and out
  int32_t slow = 0;            // the slow-update setting (0 off)
  int32_t hold_parameter = 0;  // parameter left unchanged (0 none)
  int32_t em_option = 0;       // "!EM"/"!PX" value
  int32_t em_counter = 0;      // in and out
  // Terms, sections, solutions and inverse coefficient matrix read by the
  // EM updates of US matrices; null: single EM steps only.
  const EmModel* em_model = nullptr;
  UpdateWords words;       // in and out
  int32_t error_word = 0;  // in and out: lowered by one per singular row found
  int32_t parameter_count_offset = 0;
  double parameter_count = 0.0;  // out: counted parameters less the offset

  // Score-file request (>= 1): the folded scores (positions 1..na) and,
  // from element ngam + 1, the values go to score_save; the folded AI
  // matrix to ai_save.
  int32_t score_file_request = 0;
  Span1<double> score_save;
  std::span<double> ai_save;

  int32_t change_status = 0;  // out
  int32_t held_count = 0;     // out

  // Trace lines go to trace_channel under the trace flag; the lines meant
  // for the log go to the log channel under the trace flag or when the
  // trace channel is the log (the screen output goes there).
  bool trace = false;
  int32_t trace_channel = 6;
};

// The update of one iteration.  Returns nothing; singular rows show in the
// codes, the error word and the singular count.
void q7vupd(UpdateArgs& args, UpdateMemory& memory);

// Clears the held marks 51 to 53, and 61 to 63 of a matrix updated by
// EM, that an update leaves on parameters 1..ngam (each returns to its
// units digit); the code 8 of a matrix the EM update fixed stays.  The iteration calls it at
// its start, so that a parameter held in one update takes part in the
// next.
void release_held_marks(Span1<int32_t> constraint, int32_t ngam);

}  // namespace ostrel
