// Merging of data files is not built yet: the merge line is echoed to the
// report with a notice that it was not run, and the job goes on (as it
// does after a merge that failed).
#include "data/aimerge.h"

#include <string>

#include "shared/blocks/alpha.h"
#include "shared/blocks/workin.h"
#include "shared/fio/channels.h"

namespace ostrel {

void merge_new(int32_t& /*job_channel*/, Workspace& /*ws*/, int64_t /*integer_area*/, int64_t /*text_area*/,
               int64_t /*capacity*/) {
  fio::write_line(channel::kReport, "");
  fio::write_line(channel::kReport, std::string(alpha.jobline.trimmed()));
  fio::write_line(channel::kReport, " Notice: merging data files is not available in this build; line ignored.");
}

}  // namespace ostrel
