// The job driver's last steps before the iterations: the continuation
// file is chosen, the restart file opened, the iteration settings that
// depend on the model are made, lines left at the end of the job file are
// checked, held parameters become fixed, the held messages are reported
// (a held Error stops the run here) and the statement holder goes.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "run/aidata.h"
#include "run/aidata_complete.h"
#include "run/run_state.h"
#include "shared/workspace.h"
#include "varstruct/parameters.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// Kinds of continuation file.
namespace continuation_kind {
constexpr int32_t kNone = 0;
constexpr int32_t kRestart = 1;  // ".rsv"
constexpr int32_t kTable = 2;    // ".tsv"
constexpr int32_t kMatrix = 4;   // ".msv"
}  // namespace continuation_kind

// The file to continue from: `requested` is the name the top lines gave
// ("*DEFAULT*" for the job name `job_name`); ".tsv", ".msv" or ".rsv" is
// appended (by the two table flags) unless the name already ends in "sv".
// A file that exists decides the kind by its ending and sets the matching
// table flag; without a usable file both table flags are cleared, the
// name becomes the job name + ".rsv", and with `continue_run` a name other
// than the job name gets the report lines " Warning: Failed to find file "
// + name.  An empty request keeps `kind` and `name` as they were.
struct ContinuationFile {
  std::string name;
  int32_t kind = continuation_kind::kNone;
};
void choose_continuation_file(std::string_view requested, std::string_view job_name, bool continue_run, bool& tsv,
                              bool& msv, ContinuationFile& file);

// The first place from `start` whose value is neither 0 nor missing,
// looking no further than `total`.
int32_t first_valued_parameter(std::span<const double> values, int32_t start, int32_t total);

// The iteration limit of a job with more than one section: a limit of
// exactly 10 becomes 20 + (total - first valued) / 10.
int32_t section_iteration_limit(int32_t limit, int32_t sections, int32_t total, int32_t first_valued);

// The solver of the mixed-model equations ("!BLUP"): 1 with a normal
// identity-link model of more than 100000 equations becomes conjugate
// gradients (4); an iterative solver (4 and above) takes the iteration
// limit into its tens when the limit is above 100, the limit becomes 1 and
// the report gets the notice.  Returns the solver word.
int32_t choose_solver(int32_t blup, int32_t& limit, bool normal_identity, int64_t equations);

// Held parameters: every parameter from `from` to `total` whose
// constraint code is held (14) becomes fixed (4).
constexpr int32_t kHeldConstraintCode = 14;
void fix_held_parameters(VarianceParameters& parameters, int32_t from, int32_t total);

// Lines after the constraint lines: PREDICT statements are still taken;
// any other line before the end or a "!STOP" line is reported as ignored.
// The job file is closed in every case.  `ws` holds the terms' selection
// numbers that the first statement's factor table reads.
void check_trailing_lines(RunState& run, int32_t& job_channel, bool debug_print, Workspace* ws = nullptr);

// The run's set-up listed to `channel` (option "E"): every column (name,
// size, field count and code words), the sections line, the structure
// table record by record, every parameter with its codes, every model
// term with its structure code and prediction word (0: no prediction area
// is laid out yet), and the relationship records in use (five words each,
// record after record in `relationship_records`).
void list_run_setup(RunState& run, int32_t channel, const StructureTable& table, const ParameterVectors& p,
                    std::span<const int32_t> vc_codes, std::span<const int32_t> term_codes,
                    std::span<const int32_t> relationship_records);

// Errors held in the deferred message list: counted, the holder deleted,
// the messages printed (report, then screen) and cleared.  True when an
// Error was held: the run must not go on to the iterations.
bool held_errors_stop_run();

// The phase as the driver runs it, from the continuation values to the
// call of the iterations: kGoOn hands the run to the iterations, kNormal
// ends it without iterations ("!MAXIT" 0 or below), kFailure ends it at
// the failure closing.
RunEnd aidata_handoff(RunState& run, Workspace& x, StructureAreas& areas, int32_t& job_channel);

}  // namespace ostrel
