// The state of the job-line reader and of the readers that take its lines
// apart, as one struct of references that the driver binds to the run's
// state and hands down to every routine that reads job lines.
//
// gtline fills the job line (alpha.jobline, workin.line_length) from the
// channel it is given, keeping what lives across its calls in `state` (the
// held "//" statement, long records, "!FOR" loops, "!ASSIGN" strings, the
// include file), the "!IF"/"!CALC" words and program in `token` and `calc`,
// and the part and cycle words in alpha and workin.  The qualifier readers
// (option, dpoptn, ...) blank what they read from the job line, look up
// data-field names in the column table (facode) and may
// append a combined column to it; a number cut by the end of the line is
// continued from the next line of workin.currentlu.
#pragma once
#include "language/job_line.h"
#include "shared/state/alpha.h"
#include "shared/state/calcarray.h"
#include "shared/state/dataline_options.h"
#include "shared/state/facode.h"
#include "shared/state/reader_state.h"
#include "shared/state/token.h"
#include "shared/state/workin.h"
#include "shared/state/worklg.h"

namespace ostrel {

struct JobReader {
  alpha_t& alpha;         // the job line and the run's texts; the field names
  workin_t& workin;       // line length, channels, job, part and run counters
  worklg_t& worklg;       // reuse, end-of-input, special-character and debug flags
  facode_t& facode;       // the column table and the column names
  reader_state_t& state;  // what the reader keeps between its calls
  dataline_t& dataline;   // the data line's options (csv reading of the data channel)
  calcarray_t& calc;      // the "!CALC" registers and program
  token_t& token;         // the words of the last "!IF" test

  // The job line and its length.
  JobLine line() const { return {alpha.jobline, workin.line_length}; }
};

}  // namespace ostrel
