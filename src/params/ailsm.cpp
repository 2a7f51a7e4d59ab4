#include "params/ailsm.h"

#include "shared/blocks/workin.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/stop.h"

namespace ostrel {

// Stub until the functions of variance components are built: it checks the
// caller's limits, as the full routine does first, then says that nothing
// was evaluated and marks the run failed, so that the program does not end
// as if the ".pin" file had been processed.  It reads no ".pin" file and
// writes no ".pvc" file yet.
void ailsm(double* /*area1*/, double* /*area2*/, int64_t& /*length*/, int32_t max_parameters,
           int32_t max_columns, int32_t /*run_count*/) {
  if (max_parameters < kMaxParameters || max_columns < kMaxColumns)
    fio::write_free(channel::kScreen, "Declaration error MAXFAC,MAXGAM", max_columns, max_parameters);
  fio::write_line(channel::kScreen, " Functions of variance components: not built yet");
  note_run_failed();
}

}  // namespace ostrel
