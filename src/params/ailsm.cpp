#include "params/ailsm.h"

#include "shared/blocks/workin.h"
#include "shared/fio/write.h"

namespace ostrel {

// Stub until the functions of variance components are built: it checks the
// caller's limits, as the full routine does first, and returns.  It reads
// no ".pin" file and writes no ".pvc" file yet.
void ailsm(double* /*area1*/, double* /*area2*/, int64_t& /*length*/, int32_t max_parameters,
           int32_t max_columns, int32_t /*run_count*/) {
  if (max_parameters < 2500 || max_columns < 5000)
    fio::write_free(channel::kScreen, "Declaration error MAXFAC,MAXGAM", max_columns, max_parameters);
}

}  // namespace ostrel
