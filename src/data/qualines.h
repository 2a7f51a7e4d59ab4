// Qualifier lines and continuation declarations: the second stage of the
// run options, after the data-file line.
//
// Once `aidlqual` has read the qualifiers of the data-file line, the run
// options may still be changed by the environment variable OSTREL_QUAL and
// by the job lines between the data-file line and the model line.  Those
// lines set options (only those whose qualifier is present) and carry the
// declarations that need a line of their own: the knot points of a spline
// ("!SPLINE"), covariable and family design files ("!MBF", "!FAM"),
// contrasts, subsets and groups of factor levels ("!CONTRAST", "!SUBSET",
// "!GROUP", which also name continuation files), prediction points
// ("!PVAL"), Wald-test term lists ("!FOWN"), zero constraints ("!ZERO") and
// the "!GIN" list.  TABULATE statements met before the model line go to the
// statement holder (channel 8) for the final directives.
//
// What the declarations leave:
//  - spline knots: the spline column's code word 2 = the first knot's real
//    word; the k knots (k = code word 4) follow it.
//  - "!MBF"/"!FAM": an entry of workin.design_declaration (its number in
//    code word 2 of the term's column), the table in the workspace.
//  - "!CONTRAST", "!SUBSET", "!GROUP" with a definition: a new column
//    (kind -25, -27 or -37) whose code word 2 is the real word of its first
//    value, word 3 that of the base factor, word 4 the value count (for a
//    subset -count when the levels are not ascending).
//  - "!ZERO": the block from workin.zero_block: [count of statements,
//    the word after the block], then per statement -v and its values.
//  - "!GIN": the value at dataline.gin_position, its count in the word
//    before, the values after it.
#pragma once
#include <cstdint>

#include "data/getfam.h"
#include "data/getmbf.h"
#include "data/dataline.h"
#include "shared/state/workin.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

// Declarations of design files ("!MBF" and "!FAM" share the table).
constexpr int32_t kMaxDesignDeclarations = workin_t::kMaxDesignDeclarations;
// Values of one "!ZERO" statement and of the "!GIN" list.
constexpr int32_t kMaxZeroValues = 20;
constexpr int32_t kMaxGinValues = 20;

// Reads the extra qualifiers of OSTREL_QUAL and then the qualifier lines of
// the job input (gtline on workin.job_channel) up to the model line.
// Succeeds with the model line in alpha.jobline (workin.line_length set),
// or fails with the failure's text.  The closing adjustments of the run
// options are left to `aidlqual`, which makes them on success.  When the
// job input ends first, a dummy model line "<last column> ~ mu mv" is made
// (with a notice) and the stage succeeds.
Status read_qualifier_lines(DataLineState& st, Workspace& ws);

// Outcomes of the two routines below.
namespace qualifier_line {
constexpr int32_t kDone = 0;       // the line was taken: read the next one
constexpr int32_t kFailed = 1;     // failure: the result's status says why
constexpr int32_t kModelLine = 2;  // the line holds "~": the stage ends, the line untouched
}  // namespace qualifier_line

struct QualifierLineResult {
  int32_t outcome = qualifier_line::kDone;
  Status status;  // failed, with the failure's text, exactly when the outcome is kFailed
};

// Processes the qualifier line in alpha.jobline (already read).  A step
// that fails without a text of its own fails with "Error reading extra
// qualifiers", or with the wording of the declaration it was reading
// ("!SPLINE", "!MBF", "!FAM", or a "!CONTRAST", "!SUBSET", "!GROUP" name).
QualifierLineResult process_qualifier_line(DataLineState& st, Workspace& ws);

// The extra qualifiers: alpha.jobline is replaced by the value of
// OSTREL_QUAL and processed like a qualifier line ("!DOPART" and "$"
// substitutions first).  Also clears the "!ZERO" block start.  kDone as
// well when the variable is unset or blank in its first 20 characters.
QualifierLineResult extra_qualifiers(DataLineState& st, Workspace& ws);

// A TABULATE statement met before the model line (alpha.jobline holds "~"
// and its first word begins TAB, Tab or tab) goes to the statement holder:
// written to channel 8, counted in workin.held_statement_count, and the
// line blanked.  Not held when the line is no such statement; a failure
// when the statement holder cannot take it (not open).
struct HeldStatement {
  bool held = false;
  Status status;
};
HeldStatement hold_tabulate_line(DataLineState& st);

// The readers of design files that the "!MBF" and "!FAM" lines call; tests
// put stand-ins here.
struct DesignFileReaders {
  decltype(&getmbf) mbf = &getmbf;
  decltype(&getfam) fam = &getfam;
};
inline DesignFileReaders design_file_readers;

}  // namespace ostrel
