// The "-P" mode: functions of variance components of a finished run.
#pragma once
#include <cstdint>

namespace ostrel {

// Evaluates the functions of variance components of the ".pin" file named
// in alpha.jobname for a finished run.  `area1` and `area2` are two real
// work areas of `length` words each; `max_parameters` and `max_columns`
// are the limits the caller was built with (kMaxParameters and kMaxColumns); `run_count` is
// the run total of the job (0 from the start-up).
void ailsm(double* area1, double* area2, int64_t& length, int32_t max_parameters, int32_t max_columns,
           int32_t run_count);

}  // namespace ostrel
