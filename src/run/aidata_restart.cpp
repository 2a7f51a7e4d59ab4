/*
 * Builds a restart job from the run state and the structure areas, passes it to aidcon_read, and
 * copies the step factor and two settings back into the run state.
 */
#include "run/aidata_restart.h"

#include <algorithm>
#include <span>

#include "params/restart_read.h"
#include "run/aidata_constraints.h"
#include "shared/fio/channels.h"

namespace ostrel {

int32_t aidata_restart_values(RunState& run, Workspace& x, StructureAreas& areas) {
  // A total of 12 with a limit of 10 gives 10 here and a size of 11, because entry 0 is included;
  // a negative total gives 0 and leaves one entry.
  const int32_t ngam = std::clamp(run.workin.parameter_total, 0, run.workin.parameter_limit);
  const auto size = static_cast<std::size_t>(ngam) + 1;
  RestartJob job(areas.table);
  job.equation_count = run.workin.equation_count;
  job.parameter_count = ngam;
  // The value and constraint areas must hold at least size entries, since subspan does not check
  // its bounds.
  job.gamma = areas.parameters.value.subspan(0, size);
  job.constraint_codes = areas.parameters.constraint.subspan(0, size);
  // Unlike those two areas, the codes may be shorter than size, so the view is cut to what exists.
  job.ties = ParameterTies{areas.vc_codes.subspan(0, std::min(size, areas.vc_codes.size())), run_link_ratios(run, x)};
  job.section_count = run.workin.section_count;
  // A count of zero still gives one structure per section.
  job.structures_per_section = std::max(run.workin.residual_dimension_count, 1);
  job.section_records = areas.sections;
  job.model_term_count = run.workin.model_term_count;
  job.model_terms = std::span<const int32_t>(run.workin.model_term_list)
                        .subspan(0, static_cast<std::size_t>(run.workin.model_term_count) + 1);
  job.variance_codes = areas.term_codes;
  job.field_names = run.facode.columns.names();
  job.first_random_term = run.workin.first_random_term;
  job.column_count = run.facode.columns.count();
  job.column_sizes = run.facode.columns.sizes();
  // The iteration keeps no saved block yet: the restart writer saves an
  // empty one and the read takes an empty one back.
  job.top_area_length = 0;
  job.step_factor = run.dataline.step_factor;
  job.settings.aip = run.dataline.aip;
  job.settings.ais = run.dataline.ais;
  job.settings.max_iterations = run.dataline.max_iterations;
  job.settings.log_channel = run.workin.screen_channel == channel::kLog ? channel::kLog : 0;
  job.vcc = run.dataline.vcc;
  job.restart_name = std::string(run.alpha.filework.trimmed());
  job.report_channel = channel::kReport;
  job.screen_channel = channel::kScreen;
  job.screen_or_log_channel = run.workin.screen_channel;

  const int32_t result = aidcon_read(job);
  // These values go back whatever the result is.
  run.dataline.step_factor = job.step_factor;
  run.dataline.aip = job.settings.aip;
  run.dataline.ais = job.settings.ais;
  return result;
}

}  // namespace ostrel
