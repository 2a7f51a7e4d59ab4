// Texts of the run: the job line, the command line, names and stamps.
#pragma once
#include "shared/fixed_text.h"

namespace ostrel {

struct alpha_t {
  FixedText<4096> jobline;     // the current logical job line
  FixedText<4096> jobline2;    // second line buffer (substitutions, secondary files)
  FixedText<200> optstring;    // the option word
  FixedText<200> argstring;    // further command-line arguments
  FixedText<200> jobname;      // the job file name
  FixedText<200> outname;      // the output base name
  FixedText<24> runstamp;      // date and time of the run
  FixedText<20> optfirst20;    // first 20 characters of the option word, kept for later runs
  FixedText<32> cyclestring;   // value substituted for $I; blank when no cycle is in force
  FixedText<32> cyclestringjkl[3];  // values substituted for $J, $K, $L

  void reset() { *this = alpha_t{}; }
};

inline alpha_t alpha;

}  // namespace ostrel
