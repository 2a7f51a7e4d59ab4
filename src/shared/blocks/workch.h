// Text tables of the run.
#pragma once
#include "shared/fixed_text.h"

namespace ostrel {

struct workch_t {
  // The error-text area: set by every step before it can fail, printed by
  // the failure closing, the run's status text after a normal end.
  FixedText<80> error_text;
  // Continuation file: "*DEFAULT*" until a top-line "!C" names one.
  FixedText<80> continuation_name{"*DEFAULT*"};
  // Best log-likelihood of the runs of a job, as text (72 characters).
  FixedText<72> best_logl_text;
  // Names of the responses, as the analysis heading gives them.
  FixedText<80> response_title;

  void reset() { error_text.clear(); }
};

inline workch_t workch;

}  // namespace ostrel
