// The "-P" mode: functions of variance components of a finished run.
#pragma once
#include <cstdint>

#include "shared/state/alpha.h"

namespace ostrel {

// Evaluates the functions of variance components of the ".pin" file named
// in alpha.jobname for a finished run.  Reads the option word, the names,
// the run stamp, the output position and the cycle text of `alpha`; writes
// its job title and second line buffer.  `area1` and `area2` are two real
// work areas of `length` words each; `max_parameters` and `max_columns`
// are the limits the caller was built with (kMaxParameters and kMaxColumns); `cycle` is
// 0 in "-P" mode and the job's current cycle number at the end of a job
// (0 when the job does not cycle).  The results go to the ".pvc" file;
// a failure that ends the evaluation gives the failure exit status but
// lets the program go on with later runs.
void ailsm(alpha_t& alpha, double* area1, double* area2, int64_t& length, int32_t max_parameters, int32_t max_columns,
           int32_t cycle);

// The component capacity for work areas of `length` words:
// min(5000, integer part of sqrt(0.45 length)) in single precision.
int32_t component_capacity(int64_t length);

}  // namespace ostrel
