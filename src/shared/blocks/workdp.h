// Real run state shared by the driver and the iterations.
#pragma once

#include "shared/numbers.h"

namespace ostrel {

struct workdp_t {
  // Best log-likelihood of the runs of a job; kMissing until a run has one.
  double best_logl = kMissing;

  void reset() { *this = workdp_t{}; }
};

inline workdp_t workdp;

}  // namespace ostrel
