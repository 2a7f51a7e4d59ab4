// The job driver's parameter list and constraint lines: after the final
// directives the variance-parameter list is brought into its final form
// (gaps closed, equated parameters given VC codes, the VC flag vector),
// the constraint lines are read (a VCM line and the "!VCC" lines), the
// design records are put in layout order, the iterations get their area
// and a generalized model gets its dispersion as the residual variances.
//
// Each step works on explicit arguments; `aidata_parameter_list` runs them
// on the run's areas of the workspace map.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "run/aidata.h"
#include "run/aidata_complete.h"
#include "run/aidata_directives.h"
#include "run/run_state.h"
#include "shared/workspace.h"
#include "varstruct/parameters.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// ---------------------------------------------------------------------------
// The unconsumed-line mark (kUnconsumedMark at kUnconsumedMarkPosition of
// the job line) says that the line in alpha.jobline ended the directives
// and is still to be used.
bool line_unconsumed(RunState& run);
void mark_line_unconsumed(RunState& run);
void clear_unconsumed_mark(RunState& run);

// ---------------------------------------------------------------------------
// Closing the gaps of the parameter list.  For each place i from
// `term_count` + 1 to the total (read again at every place) whose value is
// missing: a missing tail shortens the total; otherwise the parameters of
// the structure that begins at the next valued place j move down to i
// (value, constraint, type and equate codes and VC code), the places they
// leave become missing, and every record that began at j begins at i.  A
// gap with no structure behind it stays.  The equate groups move with
// their parameters so that the VC codes made from them afterwards name
// the parameters' new places.
void close_parameter_gaps(ParameterVectors& p, std::span<int32_t> vc_codes, const StructureTable& table,
                          int32_t term_count);

// Equated parameters: each parameter with a positive equate group gets as
// its VC code the smallest parameter number of the same group.
void equate_vc_codes(const ParameterVectors& p, std::span<int32_t> vc_codes);

// The VC flag vector flags[1..total]: 1.0 where the VC code is positive,
// else 0.0.  Returns the largest VC code (0 when none is positive).
int32_t fill_vc_flags(std::span<const int32_t> vc_codes, int32_t total, std::span<double> flags);

// ---------------------------------------------------------------------------
// The constraint lines.  The readers of the VCM line and of one "!VCC"
// line are given as calls so that this step only decides which lines they
// get: `read_vcm` reads the VCM line in alpha.jobline and sets `used` to
// the work words it took (0 success, 1 failure); `read_vcc` reads one
// "!VCC" line in alpha.jobline (0 success, 1 failure).
struct ConstraintLines {
  int32_t& job_channel;      // 25 the job file, 8 the statement holder
  int32_t announced = 0;     // "!VCC" lines announced by the variance header
  int32_t total = 0;         // the parameter total
  int32_t& largest_vc_code;  // raised by one for every "!VCC" line read
  WorkspaceMap& map;         // skips twice the VCM reader's words
  std::function<int32_t(int64_t& used)> read_vcm;
  std::function<int32_t()> read_vcc;
};
RunEnd read_constraint_lines(RunState& run, ConstraintLines& lines);

// ---------------------------------------------------------------------------
// Layout order of the design records: order[i] becomes the rank of
// keys[i].  With exactly 20 records the keys are written in their new
// order on one line to `channel`.
void order_records(std::span<const int32_t> keys, std::span<int32_t> order, int32_t channel);

// A generalized model (distribution or link code above 1): the variance
// parameter of each section takes the overdispersion factor as its value,
// fixed, or unbounded when the dispersion is estimated; the job's
// dispersion value takes the factor too.  `sections` holds 3 words per
// section (1-based, [0] unused).
void fix_generalized_residuals(std::span<int32_t> sections, int32_t section_count, ParameterVectors& p,
                               double overdispersion, bool estimate, double& dispersion);

// ---------------------------------------------------------------------------
// The phase as the driver runs it on the run's structure areas; the VC
// flag vector and the iterations' area are taken at the next free word,
// the layout keys come from workin.record_keys.  The readers of the
// constraint lines are passed in.
struct ParameterListReaders {
  std::function<int32_t(std::span<double> flags, int64_t& used)> vcm;
  std::function<int32_t(std::span<double> flags)> vcc;
};
RunEnd aidata_parameter_list(RunState& run, Workspace& x, StructureAreas& areas, int32_t& job_channel,
                             const ParameterListReaders& readers);

// The readers of the run's VCM and "!VCC" lines over the workspace.
ParameterListReaders run_constraint_readers(RunState& run, Workspace& x);

// The run's link ratios, 1 .. parameter total ([0] unused): the VC flag
// vector, which the constraint lines turn into the ratios of tied
// parameters to their leaders (1.0 for a leader, 0.0 for a free
// parameter).  Empty while the vector is not placed.
std::span<double> run_link_ratios(RunState& run, Workspace& x);

// The constraint model area of the VCM line (1-based words, the header at
// [1]) when a parameter is modelled (a negative VC code); else empty.
std::span<double> run_vcm_area(RunState& run, Workspace& x, std::span<const int32_t> vc_codes);

}  // namespace ostrel
