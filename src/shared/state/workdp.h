// Real run state shared by the driver and the iterations.
#pragma once

#include "shared/numbers.h"

namespace ostrel {

struct workdp_t {
  // Best log-likelihood of the runs of a job; kMissing until a run has one.
  double best_logl = kMissing;
  // The scale start: 1.0 for a generalized response, 0.0 otherwise.  (The
  // initial step factor is dataline.step_factor.)
  double scale_start = 0.0;
  // Mean of the response field, set by the data summary; the driver
  // replaces it by the proportion mean of a binomial response with totals.
  double binomial_mean = 0.0;
  // The residual variance written after "!VAR"/"!SIG" on the response line
  // (which also asks for the sigma parameterisation); 1.0 when none is
  // written.  The residual set-up fixes each section's variance at it.
  double residual_variance = 1.0;
  // The dispersion of a generalized model, fixed or started at the model
  // line's overdispersion factor before the iterations.
  double dispersion = 1.0;
  // The log-likelihood of the previous iteration; the hand-off starts it
  // far below any real value.
  double previous_logl = 0.0;

  void reset() { *this = workdp_t{}; }

  // The best log-likelihood lives for a job; the residual variance starts
  // every run unset, as the response line writes it only when given; the
  // other words are set by the phases of every run.
  void reset_job() { best_logl = kMissing; }
  void reset_run() { residual_variance = 1.0; }
};

}  // namespace ostrel
