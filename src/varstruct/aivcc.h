// Constraint lines: each line ties variance parameters so that they keep
// fixed ratios to one another through the iterations.  '3 4' makes
// parameter 4 follow parameter 3; '4*2 3' keeps parameter 4 at twice
// parameter 3; '1:3 4' (or '1 4 !DO 3') ties 1 to 4, 2 to 5 and 3 to 6.
// The lowest-numbered parameter of a tie leads it; the others get their
// ratio to it and their value from it.
//
// Items are parameter numbers or model-term names, separated by blanks,
// commas or "+"; a "-" directly before an item negates its coefficient,
// ":n" gives the end of its range and "*v" its coefficient.  "!DO n" (or
// "!BL n") repeats each item over n parameters; "!OF o" adds o to every
// number on this and the following lines.
#pragma once
#include <cstdint>
#include <span>

#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/state/alpha.h"
#include "shared/state/facode.h"
#include "shared/state/workin.h"
#include "shared/variance_parameters.h"
#include "varstruct/constraint_area.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// What a constraint line reads and writes besides the ties.
struct ConstraintLineRun {
  std::span<double> gamma;               // 1-based values; tied parameters get their leader's value x ratio
  std::span<const int32_t> constraint;   // 1-based constraint codes (rgmstr), for the failure listing
  int32_t total = 0;                     // the parameter total
  std::span<const int32_t> model_terms;  // 1-based: the column of each model term
  std::span<const FixedText<kColumnNameLength>> column_names;  // 1-based field names by column
  const StructureTable* table = nullptr;                       // for naming structure parameters in the failure listing
  int32_t screen_channel = 6;
  // The constraint line (alpha.jobline) and its used length
  // (workin.line_length), both written when a blank is inserted.
  FixedText<kJobLineLength>* line = nullptr;
  int32_t* line_length = nullptr;
};

// The run's words: the values and constraint codes of `parameters`,
// workin's parameter total, model term list, screen channel and line
// length, alpha's field names and job line.
ConstraintLineRun run_constraint_lines(const StructureTable& table, alpha_t& alpha, workin_t& workin, facode_t& facode);

// Work areas of one line (contents lost after the call), 1-based, each of
// at least parameter total + 1 entries: the coefficient per parameter and
// per item its first and last number and its coefficient.
struct ConstraintLineWork {
  std::span<double> coefficients;
  std::span<int32_t> item_first;
  std::span<int32_t> item_last;
  std::span<double> item_coefficients;
};

// Reads the constraint line in run.line (qualifiers are blanked; a
// blank may be inserted before a "*" that follows a term name) and ties
// its parameters.  `offset` is the caller's: 0 before the first line of a
// run, kept from line to line, set by "!OF".  `constraint_count` returns
// the number of ties made (passes over the items).
//
// Each pass writes its items to the residual-statistics channel.  Returns
// 0 when the whole line was applied.  Returns 1 when it fails: a line with
// more items than there are parameters, a term name that cannot be read or
// is not in the model, a number outside 1 .. total - offset, a parameter
// already tied or modelled, or one whose value is 0 or missing.  The
// report then has the reason and the list of defined parameters, and the
// Error "Failed to process !VCC constraint lines " is queued.  Ties made
// before the failure stay.  On 1 the caller must read no further
// constraint lines and end the run as failed (its failure context text
// is "Error setting constraints (!VCC) on variance components"): the
// remaining lines would otherwise be dropped without a word.
int32_t aivcc(JobReader& reader, ParameterTies& ties, int32_t& offset, int32_t& constraint_count,
              const ConstraintLineRun& run, const ConstraintLineWork& work);

}  // namespace ostrel
