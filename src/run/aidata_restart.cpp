#include "run/aidata_restart.h"

#include <algorithm>
#include <span>

#include "params/restart_read.h"
#include "run/aidata_constraints.h"
#include "run/global_run_state.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/workin.h"
#include "shared/blocks/worklg.h"
#include "shared/fio/channels.h"

namespace ostrel {

int32_t aidata_restart_values(Workspace& x, StructureAreas& areas) {
  const int32_t ngam = std::clamp(workin.parameter_total, 0, workin.parameter_limit);
  const auto size = static_cast<std::size_t>(ngam) + 1;
  RestartJob job(areas.table);
  job.equation_count = workin.equation_count;
  job.parameter_count = ngam;
  job.gamma = areas.parameters.value.subspan(0, size);
  job.constraint_codes = areas.parameters.constraint.subspan(0, size);
  job.ties = ParameterTies{areas.vc_codes.subspan(0, std::min(size, areas.vc_codes.size())),
                           run_link_ratios(global_run_state(), x)};
  job.section_count = workin.section_count;
  job.structures_per_section = std::max(workin.residual_dimension_count, 1);
  job.section_records = areas.sections;
  job.model_term_count = workin.model_term_count;
  job.model_terms = std::span<const int32_t>(workin.model_term_list)
                        .subspan(0, static_cast<std::size_t>(workin.model_term_count) + 1);
  job.variance_codes = areas.term_codes;
  job.field_names = alpha.fieldname;
  job.first_random_term = workin.first_random_term;
  job.column_count = facode.column_count;
  job.column_sizes = facode.column_size;
  // The iteration keeps no saved block yet: the restart writer saves an
  // empty one and the read takes an empty one back.
  job.top_area_length = 0;
  job.step_factor = dataline.step_factor;
  job.settings.aip = dataline.aip;
  job.settings.ais = dataline.ais;
  job.settings.max_iterations = dataline.max_iterations;
  job.settings.log_channel = workin.screen_channel == channel::kLog ? channel::kLog : 0;
  job.vcc = dataline.vcc;
  job.restart_name = std::string(alpha.filework.trimmed());
  job.report_channel = channel::kReport;
  job.screen_channel = channel::kScreen;
  job.screen_or_log_channel = workin.screen_channel;

  const int32_t result = aidcon_read(job);
  dataline.step_factor = job.step_factor;
  dataline.aip = job.settings.aip;
  dataline.ais = job.settings.ais;
  return result;
}

}  // namespace ostrel
