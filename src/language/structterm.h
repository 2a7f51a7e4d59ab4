// Structure-term expansion of the model line.
//
// Model terms may carry variance-structure models with their parameters
// written inline, as ar1(row,0.3), or followed by a group of starting
// values between "!<" and "!>", as us(Trait) !< 1 0.1 1 !>.  Those values
// are not model terms: `aimstrip` moves them out of the line into MODIFY
// statements written to the statement holder (channel 8), which the final
// directives read back, and it expands at() level lists inside structure
// terms into one term per level (at(site,1:3).ar1(row) becomes three
// terms).  The model-line parser calls it once, after its own rewriting
// passes and before its term loop.
#pragma once
#include <cstdint>

#include "language/job_reader.h"

namespace ostrel {

// Rewrites alpha.jobline / workin.line_length in place and writes the
// MODIFY statements to channel 8.  Further lines (a term whose parentheses
// close on a later line, a value group that ends on a later line) are read
// with `gtline` from `channel` (the caller's reader channel, which an
// include line may switch).  Failures are queued as Errors in the deferred
// message list; the routine always returns, leaving the line as far as it
// was rewritten.
void aimstrip(JobReader& reader, int32_t& channel);

// As above, reading further lines from the job-file channel
// (workin.job_channel).
void aimstrip(JobReader& reader);

}  // namespace ostrel
