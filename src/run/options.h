// Option letters: the digit reader `inhere` and the reader of the job
// file's top line of options, `aicmdl`.
#pragma once
#include <cstdint>
#include <istream>
#include <string_view>

#include "run/run_state.h"
#include "shared/fixed_text.h"

namespace ostrel {

// Reads an integer from the start of the text: an optional "-" at the first
// position, then decimal digits; reading stops at the first non-digit or
// after the 8th character.  No digits give 0.
int32_t inhere(std::string_view text);

// Reads the top line of options in alpha.jobline (used up to
// workin.line_length): "!ASK" asks for an option word on `in`, "!-"
// followed by letters adds those letters, otherwise the qualifiers "!A",
// "!OUT", "!TSV"/"!MSV", the graphics file types and one qualifier per
// option letter.  Letters already in the option word are kept (the command
// line wins).  Updates alpha.optstring, optfirst20, argstring, outfolder,
// the saved arguments, the output-folder position, the continuation name,
// the .tsv/.msv flags, the graphics device code, the workspace status word
// and the top-line marker; leaves jobline blank.  The first and last
// arguments are not used.
void aicmdl(RunState& run, int32_t l_flag, int64_t lenx, FixedText<200>& saved_arguments, int32_t y_value);
void aicmdl(RunState& run, int32_t l_flag, int64_t lenx, FixedText<200>& saved_arguments, int32_t y_value,
            std::istream& in);

// One option letter of the top-line qualifier list: tag is "!" and the
// letter; kind 0 the letter only, 1 letter and a number, 2 letter and a
// text ("!D 2" gives the letters D and E), 3 the continuation form of "!C".
void addopt(RunState& run, std::string_view tag, int kind);

// Workspace megabytes asked for by the upper-case S and W letters of the
// option word on the top line (0 when neither is there): S v gives
// 8 x 2^max(v, 2) for v < 10, else v; W v gives 1024 x max(v, 1) for
// v <= 32, else v; with both the larger.
int32_t topline_workspace_request(std::string_view optstring);

}  // namespace ostrel
