// The refits of an analysis of deviance ("!AOD") within a run: how many
// there are, and the leaving out and putting back of model terms, by
// setting the design coefficients of their equations to 0 (the equations
// then fall out of the fit as singular) and restoring them.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/design_rows.h"
#include "run/run_state.h"

namespace ostrel {

struct RunAod {
  std::vector<std::pair<int64_t, double>> saved;  // design position, its coefficient
};

// The number of refits: every term of the dense block but the last in the
// term list (the dense terms stand in reverse order of the model line, so
// the first term written, usually mu, stays).  Reads run.workin and
// run.smllcm.
int32_t aod_refit_count(RunState& run);

// k > 0: sets the coefficients of the k-th model term's equations to 0 in
// every row and returns the term's name; k = 0: restores every
// coefficient set to 0.  Reads run.workin, run.smllcm, run.facode and
// run.alpha.
std::string run_aod_terms(RunState& run, DesignRows& design, RunAod& aod, int32_t k);

}  // namespace ostrel
