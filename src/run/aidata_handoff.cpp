#include "run/aidata_handoff.h"

#include <array>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "data/dataline.h"
#include "language/gtline.h"
#include "run/job_lines.h"
#include "model/e4dsum.h"
#include "predict/statements.h"
#include "run/predict_blocks.h"
#include "run/aidata_constraints.h"
#include "run/aidata_restart.h"
#include "run/aidata_tables.h"
#include "run/outfiles.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

constexpr std::string_view kDefaultName = "*DEFAULT*";

// A normal identity-link model with more equations than this is solved
// by conjugate gradients when "!BLUP 1" asks for a solver.
constexpr int64_t kDirectSolverEquations = 100000;
constexpr int32_t kConjugateGradients = 4;

// The previous log-likelihood the iterations start from.
constexpr double kStartingLogl = sp(-1.2e21f);
// The first valued parameter is marked for the iterations when more than
// two parameters follow it.
constexpr int32_t kMarkedParametersAfterFirst = 2;

constexpr int32_t kDefaultEmOption = 5;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

std::string trimmed(std::string_view s) { return std::string(s.substr(0, len_trim(s))); }

// The kind a name's ending gives: the four characters before its blanks.
int32_t kind_of(std::string_view name) {
  const std::string t = trimmed(name);
  if (t.size() < 4) return continuation_kind::kNone;
  const std::string_view end = std::string_view(t).substr(t.size() - 4);
  if (end == ".rsv") return continuation_kind::kRestart;
  if (end == ".tsv") return continuation_kind::kTable;
  if (end == ".msv") return continuation_kind::kMatrix;
  return continuation_kind::kNone;
}

void read_line(RunState& run, int32_t& job_channel, bool& ended) { ended = !read_job_line(run, job_channel); }

// The continuation values of an earlier run from a restart file (the
// restart channel is open on it): values the read cannot place keep the
// job's own starting values, and a file that fails to read gives none of
// its values, so the run goes on from the job's own starting values.
void restart_continuation(RunState& run, Workspace& x, StructureAreas& areas, const ContinuationFile& file) {
  if (run.worklg.debug_print) fio::write_line(run.workin.screen_channel, "AIDATA: call AIDCON Continue " + file.name);
  aidata_restart_values(run, x, areas);
}

bool from_table(int32_t kind) { return kind == continuation_kind::kTable || kind == continuation_kind::kMatrix; }

// Steps of the iteration settings: limit, listing, iteration state, solver.
void iteration_settings(RunState& run, Workspace& x, const StructureAreas& areas, int32_t first) {
  const int32_t total = run.workin.parameter_total;
  run.dataline.max_iterations =
      section_iteration_limit(run.dataline.max_iterations, run.workin.section_count, total, first);
  if (run.worklg.debug_print) {
    // The relationship records follow the locator block: record r in
    // block r + 1.
    const int64_t words = 5 * static_cast<int64_t>(std::max(run.workin.special_structure_count - 1, 0));
    const std::span<const int32_t> records =
        words > 0 ? std::span<const int32_t>(&x.ix(6), static_cast<std::size_t>(words)) : std::span<const int32_t>();
    list_run_setup(run, run.workin.screen_channel, areas.table, areas.parameters, areas.vc_codes, areas.term_codes,
                   records);
  }

  run.workin.aiopt[iteration_option::kIterationCount] = 0;
  run.workin.aiopt[iteration_option::kRoundCount] = 0;
  run.workdp.previous_logl = kStartingLogl;
  run.workin.first_valued_marked = total - kMarkedParametersAfterFirst > first;
  run.workin.aiopt[iteration_option::kRunState] = 1;

  const bool normal_identity = run.modelline.distribution == 1 && run.modelline.link == 1;
  run.dataline.blu =
      choose_solver(run.dataline.blu, run.dataline.max_iterations, normal_identity, run.workin.equation_count - 1);
  run.workin.aiopt[iteration_option::kSolver] = run.dataline.blu;
}

// The equations of the "!HIGH" list behind the next free word.
void high_terms(RunState& run, Workspace& x) {
  run.workin.aiopt[iteration_option::kAbsorbLastCount] = 0;
  run.workin.aiopt[iteration_option::kHighTermSecond] = 0;
  if (run.dataline.high[1].term == 0) {
    run.workin.high_terms = x.map().take_ints("high terms", 0);
    return;
  }
  const std::vector<int32_t> equations = sethigh(run.dataline, run.workin, run.facode);
  const int64_t count = static_cast<int64_t>(equations.size());
  run.workin.high_terms = x.map().take_ints("high terms", count);
  std::copy(equations.begin(), equations.end(), run.workin.high_terms.view(x).begin());
  run.workin.aiopt[iteration_option::kAbsorbLastCount] = static_cast<int32_t>(count);
  // The orderers find the list through its position among the option words.
  if (run.workin.high_terms.first() <= INT32_MAX)
    run.workin.aiopt[iteration_option::kAbsorbLastPosition] = static_cast<int32_t>(run.workin.high_terms.first());
}

}  // namespace

// ---------------------------------------------------------------------------

void choose_continuation_file(std::string_view requested, std::string_view job_name, bool continue_run, bool& tsv,
                              bool& msv, ContinuationFile& file) {
  std::string name = trimmed(requested);
  if (name.empty()) return;
  name = continuation_path(name == kDefaultName ? trimmed(job_name) : name, tsv, msv);

  int32_t kind = continuation_kind::kNone;
  if (fio::exists(name)) {
    kind = kind_of(name);
    if (kind == continuation_kind::kTable) tsv = true;
    if (kind == continuation_kind::kMatrix) msv = true;
  } else {
    if (continue_run && name != trimmed(job_name)) {
      fio::write_line(channel::kReport, "");
      fio::write_line(channel::kReport, " Warning: Failed to find file " + name);
      fio::write_line(channel::kReport, "");
    }
    tsv = false;
    msv = false;
  }
  if (kind == continuation_kind::kNone) name = trimmed(job_name) + ".rsv";
  file.name = name;
  file.kind = kind;
}

int32_t first_valued_parameter(std::span<const double> values, int32_t start, int32_t total) {
  int32_t k = std::max(start, 0);
  while (k < total && (k < 1 || values[at(k)] == 0.0 || values[at(k)] == kMissing)) ++k;
  return k;
}

int32_t section_iteration_limit(int32_t limit, int32_t sections, int32_t total, int32_t first_valued) {
  if (limit != 10 || sections <= 1) return limit;
  return 20 + (total - first_valued) / 10;
}

int32_t choose_solver(int32_t blup, int32_t& limit, bool normal_identity, int64_t equations) {
  if (blup == 1 && normal_identity && equations > kDirectSolverEquations) blup = kConjugateGradients;
  if (blup >= kConjugateGradients) {
    fio::write_line(channel::kReport, " Notice: Use  !BLUP 4  to solve the MME by PCG iteration,");
    fio::write_line(channel::kReport, "              !BLUP i [10<i<19] for Gauss-Seidel iteration with relaxer i/10.");
    if (limit > 100) blup = blup % 10 + 10 * (limit / 10);
    limit = 1;
  }
  return blup;
}

void fix_held_parameters(VarianceParameters& parameters, int32_t from, int32_t total) {
  for (int32_t k = std::max(from, 1); k <= total; ++k)
    if (parameters.constraint(k) == kHeldConstraintCode) parameters.set_constraint(k, constraint_code::kFixed);
}

void check_trailing_lines(RunState& run, int32_t& job_channel, bool debug_print, Workspace* ws) {
  bool ended = false;
  if (line_unconsumed(run)) clear_unconsumed_mark(run);
  else read_line(run, job_channel, ended);
  // A "!JOB" line ends this section's input like the end of the file.
  auto section_line = [&run] {
    const std::string_view line = run.alpha.jobline.view();
    return line.starts_with("!JOB") || line.starts_with("!job");
  };
  while (!ended && !run.alpha.jobline.view().starts_with("!STOP") && !section_line()) {
    if (predict_statement(run, 1, ws) == kPredictSkipped) {
      const std::string warning = " Warning: Extra lines on the end of the input file are ignored from";
      const std::string line = " " + trimmed(run.alpha.jobline.sub(1, 72));
      for (int32_t unit : {run.workin.screen_channel, static_cast<int32_t>(channel::kReport)}) {
        fio::write_line(unit, warning);
        fio::write_line(unit, line);
      }
      break;
    }
    if (debug_print) fio::write_line(run.workin.screen_channel, trimmed(run.alpha.jobline.sub(1, 60)) + " parsed");
    read_line(run, job_channel, ended);
  }
  // Input that ended at a "!JOB" line stays open: the run's closing looks
  // for the next section from there.
  if (section_line()) return;
  fio::close(channel::kJob);
}

void list_run_setup(RunState& run, int32_t channel, const StructureTable& table, const ParameterVectors& p,
                    std::span<const int32_t> vc_codes, std::span<const int32_t> term_codes,
                    std::span<const int32_t> relationship_records) {
  for (int32_t c = 1; c <= run.facode.columns.count(); ++c) {
    const ColumnView col = table_column(run.facode, c);
    const std::array<int32_t, 4> w = col.listing();
    fio::write(channel, "(A20,6I6)", run.facode.columns.name(c).sub(1, 20), col.size(), col.field_count(), w[0], w[1],
               w[2], w[3]);
  }
  fio::write(channel, "('Sections:',3I6)", run.workin.section_count, run.workin.residual_dimension_count,
             run.workin.g_structure_count);
  for (int32_t s = 1; s <= table.count(); ++s) {
    const std::span<int32_t> w = table.record(s).all();
    fio::write(channel, "(I6,4I4,I6,10I4)", w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
               w[12], w[13], w[14], w[15]);
  }
  for (int32_t k = 1; k <= *p.total; ++k)
    fio::write(channel, "(E10.3,3I6)", p.value[at(k)], p.constraint[at(k)], p.type[at(k)], vc_codes[at(k)]);
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t) {
    const int32_t c = run.workin.model_term_list[at(t)];
    const std::string_view name =
        run.facode.columns.valid(c) ? run.facode.columns.name(c).sub(1, 20) : std::string_view();
    const int32_t code = at(t) < term_codes.size() ? term_codes[at(t)] : 0;
    fio::write(channel, "(A20,I8,I4)", name, code, 0);
  }
  for (std::size_t r = 0; r + 5 <= relationship_records.size(); r += 5)
    fio::write(channel, "(5I6)",
               std::vector<int32_t>(relationship_records.begin() + static_cast<std::ptrdiff_t>(r),
                                    relationship_records.begin() + static_cast<std::ptrdiff_t>(r + 5)));
}

bool held_errors_stop_run() {
  const int32_t errors = q7verrlev(severity::kError);
  fio::close(channel::kSideTable, fio::Disposition::Delete);
  q7verror("", channel::kReport);
  q7verror("", -channel::kScreen);
  return errors > 0;
}

RunEnd aidata_handoff(RunState& run, Workspace& x, StructureAreas& areas, int32_t& job_channel) {
  ContinuationFile file;
  choose_continuation_file(run.workch.continuation_name.view(), run.alpha.jobname.view(), run.worklg.continue_run,
                           run.worklg.tsv_continue, run.worklg.msv_continue, file);
  run.alpha.filework = file.name;
  aiopenrsv(run, run.workin.run_counter);
  // A table the job continues from replaces the starting values; so does
  // the restart file otherwise.
  const bool table_continued = run.worklg.continue_run && from_table(file.kind);
  if (table_continued) aidata_read_table(run, areas, file.kind);
  if (run.worklg.continue_run && !table_continued) restart_continuation(run, x, areas, file);

  // The place found is kept unmarked: the held parameters below start from
  // it, while the iterations read it with the mark.
  const int32_t total = run.workin.parameter_total;
  const int32_t first =
      first_valued_parameter(run.facode.parameters.values(), run.workin.first_valued_parameter, total);
  run.workin.first_valued_parameter = first;
  iteration_settings(run, x, areas, first);

  check_trailing_lines(run, job_channel, run.worklg.debug_print, &x);

  if (run.dataline.hold_list_count > 0) fix_held_parameters(run.facode.parameters, first, total);

  // The ".tsv" table keeps the starting values, unless they came from it.
  if (!table_continued || file.kind != continuation_kind::kTable) aidata_initial_table(run, areas);

  run.workch.error_text = " Warning: LogL not converged";
  if (run.worklg.final_iteration) {
    run.workch.error_text = " Warning: Only one iteration performed";
    run.dataline.step_factor = 1.0;
    run.dataline.max_iterations = 1;
  } else if (run.dataline.max_iterations == 1) {
    run.dataline.step_factor = 1.0;
  }

  high_terms(run, x);
  if (run.dataline.em <= 0) run.dataline.em = kDefaultEmOption;
  run.workin.aiopt[iteration_option::kEmOption] = run.dataline.em;

  // A starting value that cannot start the iterations stops the run with
  // the parameter named, wherever the value came from.
  if (refuse_invalid_starts(run, areas) > 0) {
    held_errors_stop_run();
    return RunEnd::failure("Invalid starting values: see the messages above");
  }
  // Errors held for the job (a model line not read whole among them) stop
  // the run here: the iterations would fit a model other than the one
  // written.
  if (held_errors_stop_run()) {
    return RunEnd::failure("Errors were reported in the job: see the messages above");
  }
  if (run.dataline.max_iterations <= 0) {
    fio::write(channel::kReport, "(' Model not processed because !MAXIT ',I0,' is set')", run.dataline.max_iterations);
    return RunEnd::kNormal;
  }
  return RunEnd::kGoOn;
}

}  // namespace ostrel
