#include "run/job_lines.h"

#include "language/gtline.h"
#include "run/run_states.h"

namespace ostrel {

bool read_job_line(RunState& run, int32_t& channel) {
  const std::string_view line = run.alpha.jobline.view();
  if (line.starts_with("!JOB") || line.starts_with("!job")) return false;
  // A line handed back by a reader that looked ahead (values sought on the
  // lines after a structure line) is delivered again as it stands.
  if (!run.worklg.reuse_line) {
    run.alpha.jobline.clear();
    run.workin.line_length = 1;
  }
  JobReader reader = run_job_reader(run);
  return gtline(reader, channel) == 0;
}

}  // namespace ostrel
