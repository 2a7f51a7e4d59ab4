// The qualifiers of the data-file line: the run options of a run.
//
// `aidlqual` is called by the job driver once per run with the data-file
// line in alpha.jobline.  It looks up a fixed list of qualifiers in a fixed
// order; every entry of the list sets its option whether or not it is
// written (an absent qualifier gives 0 or the rule's value), so the
// data-file line fully defines these options for the run.  The options are
// the words of the data-line options (shared/state/dataline_options.h) and
// the few flags and words of other blocks listed there.  Every routine
// takes the run state it reads and sets as a DataLineState.  Then the qualifier lines
// up to the model line are read (data/qualines.h) and the closing
// adjustments are made.
//
// The routines below besides `aidlqual` are also used by the qualifier-line
// reader, which reads some of the same qualifiers with the same rules.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/state/alpha.h"
#include "shared/state/dataline_options.h"
#include "shared/state/facode.h"
#include "shared/state/reord.h"
#include "shared/state/smllcm.h"
#include "shared/state/workch.h"
#include "shared/state/workin.h"
#include "shared/state/worklg.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

// Real words the !GIN reservation takes at the next free word on entry.
constexpr int64_t kGinReservationWords = 22;

// The run state the data-file line and the qualifier lines are read into:
// the job line, the output and folder names (alpha); the run options
// (dataline); the column table, graphics device and workspace status
// (facode); the record length (reord); the first input field of each
// column (smllcm); the continuation name (workch); the line
// length, the next free word and the other integer words the qualifiers
// set (workin); the switches (worklg); the job-line reader that the
// qualifiers and the qualifier lines are read with (reader).
struct DataLineState {
  alpha_t& alpha;
  dataline_t& dataline;
  facode_t& facode;
  reord_t& reord;
  smllcm_t& smllcm;
  workch_t& workch;
  workin_t& workin;
  worklg_t& worklg;
  JobReader reader;  // the job-line reader
};

// Reads the data-file line's qualifiers, the extra qualifiers and the
// qualifier lines up to the model line, then makes the closing adjustments.
// Succeeds with the model line in alpha.jobline, or fails with the text the
// run's failure closing prints (details are on the report).  `lenx` is the
// workspace length in words (the !WORKSPACE request compares with it).
Status aidlqual(DataLineState& st, Workspace& x, int64_t lenx);

// The data-file line's stage alone (no qualifier lines, no closing
// adjustments): the list of qualifiers read from alpha.jobline.  A failing
// step without a text of its own fails with "Error reading the qualifiers of
// the data file line".
Status read_data_line_qualifiers(DataLineState& st, Workspace& x, int64_t lenx);

// The closing adjustments, made when the model line has been reached:
// ordering codes of 5 and more only under the test flag; the trace line of
// the ordering code; 11 iterations per imputation when no !MAXIT was given;
// an !AIP word of 0 becomes -1.
void closing_adjustments(DataLineState& st);

// An integer qualifier with a label text ("!RSK"): returns the number (or
// the data field's column, a negative sign kept) and puts the text written
// after it (at most 24 characters) into `label`; `label` is blank when the
// qualifier is absent and `label_default` when it has no text.
int32_t optstr(DataLineState& st, std::string_view names, int32_t n, int32_t default_value, FixedText<24>& label,
               std::string_view label_default);

// The graphics file types "!EPS", "!PS", "!BMP", "!PNG", "!WMF", "!HPG":
// a result equal to the type's code sets facode.graphics_device; "!HPG"
// with a number above 1 sets 12; the last of them on the line wins.
void graphdrvr(DataLineState& st);

// "!MERGE pos [!SKIP r] filename": sets dataline.merge_position and
// dataline.merge_file, opens the file on channel 13 and skips r lines, sets
// dataline.merge_marker to -13.  Fails, after the syntax text on the
// report, with " Error: Failed to parse: " and the line from "!MERGE".
// Call only when "!MER" is on the line.
Status getmerge(DataLineState& st);

// "!MATCH a b" (after "!MERGE"): the pair goes to dataline.match_first and
// match_last; a must name a field before the merged fields and b one among
// them (1 <= a < merge position <= b <= record length).  Succeeds (also,
// touching nothing, when "!MAT" is absent), or fails with the reason.
Status read_match_qualifier(DataLineState& st);

// "!LAST" / "!HIGH": up to three (term, count) pairs into dataline.high.
// Returns 0, or 1 when a term cannot be resolved or the list is followed by
// something that is neither a term nor a qualifier.
int32_t gethigh(DataLineState& st);

// The file-name qualifiers, each a no-op returning 0 when absent.
// "!FORMAT": the fixed-format layout (data input); a layout that cannot be
// read fails with "Error parsing !FORMAT qualifier".
Status read_format_qualifier(DataLineState& st);
// "!OWN name": dataline.own_program.
int32_t read_own_qualifier(DataLineState& st);
// "!PIN [name]": alpha.pinfile := the job name, then the name given.
int32_t read_pin_qualifier(DataLineState& st);
// "!FOLDER name": alpha.data_folder, ending in "/".
int32_t read_folder_qualifier(DataLineState& st);

// The workspace request "!WORKSPACE n" (n < 64: gigabytes, else megabytes):
// when the workspace of `lenx` words is smaller and the status word is -1,
// facode.workspace_status := n megabytes.  n of 0 does nothing.
void workspace_request(DataLineState& st, int32_t n, int64_t lenx);

// Stores the !J result in the current plot slot: a result of 1 on a slot
// without X, Y and G clears J and (first cycle value only) adds the option
// letter J to the kept option letters.
void plot_j_rule(DataLineState& st, int32_t result);

// The !DF / !ADJ link: a negative !ADJ with !DF 0 gives !DF := trunc(!ADJ);
// an !ADJ of 0 with a negative !DF gives !ADJ := !DF.
void link_df_adjust(DataLineState& st);

// Words first..first+n-1 of the workspace `ws` must exist.  When they do
// not, the result fails with " Error: Workspace too small for <what>" and,
// while the workspace status is -1, the status asks for the megabytes that
// would hold the area (the driver runs the job again then).
Status workspace_fits(DataLineState& st, const Workspace& ws, int64_t first, int64_t n, std::string_view what);

// "!HOLD" list: the integers after "!HO" (ranges as a start and a negated
// end) packed as 4-byte integers at the next free word, which moves on;
// dataline.hold_list_position and hold_list_count say where and how many.
// With `default_for_short`, fewer than two values give the default list
// (parameters 1 to kHoldRangeEnd).  Succeeds (also when "!HO" is absent), or
// fails when the list does not fit into the workspace (see workspace_fits)
// or cannot be read.
Status read_hold_list(DataLineState& st, Workspace& x, bool default_for_short);

// A continuation qualifier ("!TSV!tsv", "!MSV!msv", "!CON!con"; the two
// forms of equal length): its number, or 0 when absent.  A file name
// written after it goes whole to workch.continuation_name and counts as
// the bare qualifier, so the result is then `bare`.  A quoted name is
// always taken; a word without quotes is taken when it names a file (see
// continuation_path), and otherwise read as the qualifier reader reads
// it (!TSV and !MSV take any word).  A word that ends up not taken is
// warned about on the report and the screen, with the advice to quote it.
int32_t read_continuation_qualifier(DataLineState& st, std::string_view names, int32_t bare);

// The file a continuation name stands for: the name itself when it ends in
// "sv" and is longer than three characters, else the name with ".tsv",
// ".msv" or ".rsv" appended by the two table flags.
std::string continuation_path(std::string_view name, bool tsv, bool msv);

// "!SELECT" / "!EXCLUDE" (names "!SEL!sel" or "!EXC!exc"): the value goes
// to `value`; a quoted text becomes dataline.select_label.  An excluded
// label leaves the exclude value -1 (not 0), so that the label is taken
// as the level to drop rather than to keep.
void read_select_qualifier(DataLineState& st, std::string_view names, int32_t& value);

// A record field named by a qualifier (!FILTER, !SECTION, !ROWFAC,
// !COLFAC) must lie in the data record (0 .. record length): a failure
// with the reason when it does not.
Status check_record_field(DataLineState& st, std::string_view qualifier, int32_t v);

// A plot field (!X, !Y, !G) outside the data record is warned about on the
// report and the screen channel and cleared: returns v or 0.
int32_t plot_field(DataLineState& st, std::string_view qualifier, int32_t v);

// The conditional-test setting ("!TYP", "!FA", "!FC") counts model terms:
// a count written beyond kMaxModelTerms (either sign) fails with the
// qualifier and the count as written, before the count is read into the
// 32-bit word whose sums it enters.  Call after the qualifiers that share
// the letters ("!FAC") have been read and blanked.
Status check_conditional_test_setting(DataLineState& st);

// Writes the !SPLINE syntax-change warning (four lines) to the report and
// the screen channel.
void spline_syntax_warning(DataLineState& st);

}  // namespace ostrel
