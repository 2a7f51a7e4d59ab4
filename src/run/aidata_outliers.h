// The outlier statistics of the alternative outlier method ("!OUT"),
// formed inside the final iteration from the equations it has just solved
// and inverted, for the solution and fitted-value files.
#pragma once
#include <functional>

#include "model/design_rows.h"
#include "reml/aiwork.h"
#include "reml/iteration.h"
#include "run/aidata_q7vitr.h"
#include "run/run_state.h"

namespace ostrel {

// The iteration's hooks that form r.effect_outliers and r.residual_outliers
// in the final iteration when "!OUT" asked for them (word 51 above 1);
// empty otherwise.  Random terms: every scaled-identity term and every
// direct-product term whose G-inverse rows the formed structures give;
// from the held sparse inverse (after_inverse), or, when a G-inverse row
// pairs equations that the factor does not couple, by elimination through
// the factor (after_factor), which switches the statistics off (word 51 to
// 1) when its work lists outgrow the workspace.  Residuals: from the held
// inverse when every residual structure is an identity (weights allowed);
// otherwise by elimination through the factor, each section's R^-1 rows
// being the product of its structures or, for records of several traits,
// each record's block of its present traits.  When those rows cannot be
// formed none are, and with trace output "Invalid Multivariate Error
// Structure" goes to the iteration's channel.
// Reads facode, workin.
struct OutlierHooks {
  std::function<void(const IterationArgs&, const IterationPass&, const AbsorbArgs&)> after_factor;
  std::function<void(const IterationArgs&, const IterationPass&)> after_inverse;
};
OutlierHooks outlier_work(RunState& run, Workspace& ws, DesignRows& design, RunIteration& r, AiworkState& s);

}  // namespace ostrel
