// Texts of the run: the job line, the command line, names and stamps.
#pragma once
#include "shared/fixed_text.h"

namespace ostrel {

struct alpha_t {
  FixedText<4096> jobline;     // the current logical job line
  FixedText<200> optstring;    // the option word
  FixedText<200> argstring;    // further command-line arguments
  FixedText<200> jobname;      // the job file name
  FixedText<200> outname;      // the output base name
  FixedText<24> runstamp;      // date and time of the run

  void reset() { *this = alpha_t{}; }
};

inline alpha_t alpha;

}  // namespace ostrel
