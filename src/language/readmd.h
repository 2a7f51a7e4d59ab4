// The model-line parser.
//
// `readmd` turns a model line (the response, "~" and the terms, with its
// continuation lines) into the ordered model term list: one entry per model
// term, the column of the column table that stands for it.  It first
// rewrites the line in place - "+" separates terms, A:B is the interaction
// A.B, A/B nests (A A.B), A*B*C crosses (A B C A.B A.C B.C A.B.C),
// "fixed=", "random=~" and "sparse=~" become markers, A.(B C) distributes,
// "link(" and "str(" become bracket groups, and the structure terms are
// expanded - then reads the remaining tokens one by one: markers ("!r",
// "!f", "!G<letter>", "!SM n", brackets) change the state under which the
// following terms are registered, everything else is a term read by
// `pickds`, and numbers written after random terms are their initial
// values.
//
// The same routine reads the "!FOWN" term lists and the residual line
// (FOWN mode on): these start after "!FOWN" or after the first word of the
// line and keep no initial values.
#pragma once
#include <cstdint>
#include <span>

#include "language/job_reader.h"
#include "shared/state/smllcm.h"
#include "shared/status.h"

namespace ostrel {

// Reads the model terms of alpha.jobline (and of the continuation lines
// read with gtline from `channel`).
//   terms      term list, entries 1.. (terms[0] unused): entry k the column
//              of term k; the five entries after the last term are scratch,
//              so at most terms.size() - 6 terms fit.
//   count      the number of terms on return.
//   group      by term number: the bracket group holding the term, 0 outside.
//   smoothing  by term number: the argument of the last "!SM" before it.
//   fown       FOWN mode: a "!FOWN" list or the residual line.
//   debug      traces of the expansions go to the screen channel.
// With FOWN mode off the initial value of term k goes to variance
// parameter k (facode.parameters).
// Fails when the model cannot be read: the failure carries the reason (its
// line is in the report too and, for some failures, queued as an Error in
// the deferred message list).  Tables too
// small for the terms are a failure too.  facode.random_part_flag is false
// on return.
Status readmd(JobReader& reader, int32_t& channel, std::span<int32_t> terms, int32_t& count, std::span<int32_t> group,
              std::span<int32_t> smoothing, bool fown, bool debug, int32_t screen_channel);

// The driver's form: the model term list and count of reader.workin, the
// term groups and smoothing values (RLEVEL) of smllcm, FOWN mode off.
Status readmd(JobReader& reader, smllcm_t& smllcm, int32_t& channel, bool debug, int32_t screen_channel);

}  // namespace ostrel
