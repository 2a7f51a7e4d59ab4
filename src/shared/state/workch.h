// Text tables of the run.
#pragma once
#include <array>
#include <string>

#include "shared/fixed_text.h"
#include "shared/limits.h"

namespace ostrel {

struct workch_t {
  // The error-text area: set by every step before it can fail, printed by
  // the failure closing, the run's status text after a normal end.
  FixedText<kErrorTextLength> error_text;
  // Continuation file: "*DEFAULT*" until a top-line "!C" names one.
  FixedText<80> continuation_name{"*DEFAULT*"};
  // Best log-likelihood of the runs of a job, as text (72 characters).
  FixedText<72> best_logl_text;
  // Names of the responses, as the analysis heading gives them.
  FixedText<80> response_title;
  // Column separator of the tabulation file, as its opening returned it.
  FixedText<4> tabulation_separator{"    "};
  // Names of the relationship structures read from files: entry k (3 ..)
  // holds the first 12 characters of the file of structure class -k (the
  // G-inverse matrix numbered k - 1 on the model line).
  static constexpr int kMaxRelationshipFiles = 100;
  std::array<FixedText<12>, kMaxRelationshipFiles + 1> relationship_name;

  // Named variance structures ("!NAM"): the first 8 characters of each
  // name, entries 1..workin.named_structure_count.
  static constexpr int kMaxNamedStructures = 10;
  std::array<FixedText<8>, kMaxNamedStructures + 1> structure_name;

  // Where the model line stands in the job ("line 7 of trial.os"), for
  // messages whose remedy is a change to the model line.
  std::string model_line_place;

  void reset() {
    error_text.clear();
    model_line_place.clear();
  }

  // The best log-likelihood text lives for a job.  The continuation name
  // goes back to "*DEFAULT*" at a run start only until the top-line
  // options are read (the job driver's rule).
  void reset_job() { best_logl_text.clear(); }
  void reset_run() {}
};

}  // namespace ostrel
