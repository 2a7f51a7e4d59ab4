// Readers of qualifier arguments that need more than one number: integer
// lists with ranges ("!HO"), the model-term lists of "!FOWN" statements
// (user-defined Wald F tests) and the prediction points of covariates
// ("!PVAL", inline or from a file).  Each stores its result in the workspace
// at the next free word and moves that on.
#pragma once
#include <cstdint>
#include <span>

#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

// Reads the integer list after the qualifier word whose "!" is at
// `position` of `line` (the qualifier word is blanked; on return position
// is after the list).  Entries go to list[0], list[1], ...: a range a:b is
// stored as a followed by -|b|; a 0 follows the last entry.  `count` gets
// the number of entries (without the 0).  The list ends at "!" or when the
// next 11 characters are blank.  Only the first line_length characters are
// read.  Fails when the list (with its final 0) does not fit into `list`:
// then the entries that fit are kept (the last place holds the 0), and the
// Error "Integer list too long ..." is queued and is the failure's text.
Status getintvec(JobReader& reader, FixedText<kJobLineLength>& line, int32_t& position, std::span<int32_t> list,
                 int32_t& count, int32_t line_length);

// Reads the "!FOWN" statement in alpha.jobline into the "!FOWN" area of the
// workspace (workin.fown_lists, placed at the next free word by the first
// statement): each statement is a block of the term count and the term
// columns, a column negated for a term that stands in a group (after "|"
// or ";", or in brackets).  A statement that cannot be read, or that does
// not follow the earlier ones in the workspace, is reported and ignored:
// it does not fail the run.
// Sets workin.wald_test_kind to 1 and moves the workspace map's free word
// past the area.  Entry j of the area is the 4-byte integer 2 x w - 2 + j of
// the workspace (w its first real word); entry 1 is the offset of the next
// free entry.
void getfown(JobReader& reader, Workspace& ws);

// Reads the "!PVAL" line in alpha.jobline: either "!PVAL x v1 v2 ..." (the
// prediction points of covariate x) or "!PVAL file x skip y ..." (columns
// of a file, one point per row).  The points are stored in the workspace
// from the workspace map's free word on, which moves past them; the column's code word 2
// gets their position and word 4 their count.  Continuation lines of the
// name list come from gtline(channel).  Returns 0, or 1 on failure (the
// reason in the report).
int32_t rdpval(JobReader& reader, Workspace& ws, int32_t& channel, bool debug);

}  // namespace ostrel
