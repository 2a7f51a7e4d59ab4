// The state of one call of q7vupd and its steps, shared by update.cpp
// (the passes and the Newton solve), update_steps.cpp (the rules by
// parameter type and the bookkeeping of codes) and update_structures.cpp
// (the checks of unstructured matrices and the structure-level steps).
#pragma once
#include <cstdint>
#include <vector>

#include "reml/update.h"
#include "reml/update_vcm.h"

namespace ostrel::update_detail {

// Literals of the update given in single precision.
inline const double kStepCut = static_cast<double>(0.6f);
// Largest growth factor of a variance per pass: sqrt(250) held in single
// precision.
constexpr double kGrowth = 15.81138801574707;

// What the end of a pass or a structure-level step asks for.
enum class Next { kFinalise, kNewPass, kFinaliseNow };

// Marks the update adds to a constraint code: held for this update (50 +
// code), EM-updated (60 + code), and a parameter held at zero.
constexpr int32_t kHeldMark = 50;
constexpr int32_t kEmMark = 60;
constexpr int32_t kHeldAtZero = 77;

struct UpdateRun {
  UpdateArgs& a;
  UpdateMemory& memory;

  std::vector<double> restore;      // by parameter: every pass starts from it
  std::vector<double> entry;        // by parameter: the values at entry
  std::vector<int32_t> entry_code;  // by parameter: the codes after the entry bookkeeping
  std::vector<double> kept;         // packed folded AI (diagonal inflated by a condition restart)
  std::vector<double> work;         // packed AI reduced by the elimination of the pass
  std::vector<double> inverse;      // packed inverse of the reduced system of the pass
  std::vector<double> delta;        // by position: work scores, then the increments
  std::vector<double> tol;          // by position: pivot tolerances of the pass
  std::vector<double> diagonal;     // by position: diagonal of the kept AI at the pass start
  std::vector<char> pivot;          // by position: the row was a pivot of the elimination

  double inflation = 1.0;  // XFAIF: factor on the pivots of loadings
  // The value XFAIF is compared with before the structure loop raises it:
  // XFAIF at the start of the pass, or 1 + 1/condition of the last changed
  // parameter whose condition value was tested in the pass.
  double inflation_limit = 1.0;
  double pass_step = 1.0;  // the step factor of the pass
  double maxrel = 0.0;     // largest relative loading change of the pass
  int32_t pass_counter = 0;
  int32_t reinflations = 0;  // raises of XFAIF by the structure loop of the pass
  int32_t changed = 0;       // steps changed by the rules in this pass
  bool first_pass = true;
  bool restarted = false;  // the condition restart has happened
  bool folded = false;     // the equality folding has run
  VcmForm vcm;             // the VCM parameters of this update (update_vcm.cpp)

  UpdateRun(UpdateArgs& args, UpdateMemory& mem) : a(args), memory(mem) {}

  double& gamma(int32_t p) { return a.parameters.value[static_cast<std::size_t>(p)]; }
  int32_t& code(int32_t p) { return a.parameters.constraint[p]; }
  int32_t type(int32_t p) const { return a.parameters.type[p]; }
  int32_t vc(int32_t p) const { return static_cast<std::size_t>(p) < a.ties.vc_codes.size() ? a.ties.vc_codes[p] : 0; }
  double link(int32_t p) const {
    return static_cast<std::size_t>(p) < a.ties.link_ratios.size() ? a.ties.link_ratios[static_cast<std::size_t>(p)]
                                                                   : 1.0;
  }
  int32_t position(int32_t p) const { return a.position_of[static_cast<std::size_t>(p)]; }
  int32_t parameter(int32_t k) const { return a.parameter_at[static_cast<std::size_t>(k)]; }
  double& ref(int32_t p) { return a.reference[static_cast<std::size_t>(p)]; }
  double& kept_at(int64_t i, int64_t j);
};

// Rules by type (update_steps.cpp).  Sets the new value of the parameter
// at position k from its increment and standard error, counts a changed
// step and holds it; true when the condition restart was triggered (the
// pass must start again as a first pass).
bool apply_step_rules(UpdateRun& r, int32_t k, double delta, double se);

// End of a first pass with changed steps: held parameters keep their
// values in the restore copy and the other scores are corrected.
void correct_scores_for_held(UpdateRun& r);

// End of the update: percent changes, reference values, tied members and
// the codes 77 and 2.
void settle_parameters(UpdateRun& r);

// Structure-level steps (update_structures.cpp).
Next check_held_unstructured(UpdateRun& r);
Next structure_loop(UpdateRun& r);
// Steps at fixed points of the update.  The change to the VCM parameters
// (true when it changed the system; update_vcm.cpp) and, at the end, back
// to the modelled parameters with their restraint (once per update); the
// oscillation damping (true: the update is repeated with half the step;
// update_damping.cpp).  The loading step limit leaves values, scores and
// codes as they are; the release of held loadings returns code 11 to 1 in
// the loading-hold iteration.
bool vcm_to_vcm_parameters(UpdateRun& r, int32_t k);
void vcm_restraint(UpdateRun& r, int32_t k);
bool damp_oscillation(UpdateRun& r);
void limit_loading_step(UpdateRun& r);
void limit_step_for_loadings(UpdateRun& r);
void release_held_loadings(UpdateRun& r);

// Trace lines (update_trace.cpp); each writes only when its channel is on.
bool log_lines_on(const UpdateRun& r);
void trace_entry(UpdateRun& r);
void trace_step_scale(UpdateRun& r, double s);
void trace_singular(UpdateRun& r, int32_t k, int32_t j);
void trace_update_line(UpdateRun& r, int32_t k, double delta, double se, bool& heading_written);
void trace_temp_fix(UpdateRun& r, int32_t p, double first, double second, double third);
void trace_changed_step(UpdateRun& r, int32_t k, double ref, double prev, double new0, double delta, double se,
                        double condition);
void trace_condition_restart(UpdateRun& r, double factor);
void trace_inflation_raised(UpdateRun& r);
void trace_small_diagonal(UpdateRun& r, int32_t k, int32_t j, double pivot, double diagonal);
void trace_folded(UpdateRun& r);

}  // namespace ostrel::update_detail
