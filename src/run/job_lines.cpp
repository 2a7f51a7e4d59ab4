#include "run/job_lines.h"

#include "language/gtline.h"
#include "run/run_states.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/workin.h"
#include "run/global_run_state.h"

namespace ostrel {

bool read_job_line(int32_t& channel) {
  const std::string_view line = alpha.jobline.view();
  if (line.starts_with("!JOB") || line.starts_with("!job")) return false;
  alpha.jobline.clear();
  workin.line_length = 1;
  JobReader reader = run_job_reader(global_run_state());
  return gtline(reader, channel) == 0;
}

}  // namespace ostrel
