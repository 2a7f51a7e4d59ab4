// The dataline block: the run options of the data-file line.
//
// `aidlqual` reads the qualifiers written on the data-file line and sets the
// words below; the qualifier lines that follow the data-file line (and the
// OSTREL_QUAL variable) change them again before the model line.  Each field
// names the qualifier that sets it; the value after "=" is what a data-file
// line without that qualifier leaves (0 unless stated); reset() restores
// all of them, reset_run() those that live for a run.
//
// A few options live in other blocks because option letters or the top line
// set them too, and stay there:
//   worklg.test (!TE), worklg.final_iteration (!FIN), worklg.continue_run,
//   worklg.tsv_continue, worklg.msv_continue (!TSV, !MSV, !CON, !FIN),
//   worklg.graphics (!NOD switches it off), workin.b_value (the brief level,
//   !BR), workin.read_field_count (!READ, !FORMAT: fields read per
//   record), workin.denominator_df (!DDF, !KEN), workin.wald_test_kind (!TYP,
//   !FA, !FC), workin.fown_start (cleared on entry), facode.graphics_device
//   (the hardcopy device code of !EPS, !PS, !BMP, !PNG, !WMF, !HPG),
//   facode.workspace_status (!WORKSPACE request), alpha.pinfile (!PIN),
//   alpha.data_folder (!FOLDER), workch.continuation_name (the file named
//   with !CONTINUE, !TSV, !MSV).
//
// Words marked "iteration" are among the iteration's option words; the
// iteration set-up copies them into its option table.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/dataline_options.h so that areas can take it as an argument.
#pragma once
#include "shared/state/dataline_options.h"

namespace ostrel {

inline dataline_t dataline;

}  // namespace ostrel
