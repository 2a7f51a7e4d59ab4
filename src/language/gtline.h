// The job-line reader: every reader of the program takes its next line
// through `gtline`, which joins the physical file to the job language
// (comments, tabs, "//" second statements, very long physical lines,
// include files, "$" substitutions, "!IF" and "!CALC" lines, part and
// cycle sections, "!FOR" loops, shell calls, the DAROVADO block and the
// end-of-job directives) and hands over one logical line in alpha.jobline
// with workin.line_length set.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"

namespace ostrel {

// Longest logical line: the line length (the position after the last
// non-blank character) must stay a position of the job line.
constexpr int kMaxLineText = kJobLineLength - 1;

// Reads the next logical line of `channel` into alpha.jobline.  Result 0: a
// line is there and workin.line_length is set.  Result 1: the input of the
// channel has ended (end of file; on the job channel also "!STOP", a line
// beginning "!EN", "!JOB" or a DAROVADO file that cannot be written); on the
// job channel alpha.jobline then begins "!STOP " or "!JOB".  An include
// line switches `channel` to the include channel 23 and its end switches it
// back, so callers pass their own channel variable.
int gtline(JobReader& reader, int32_t& channel);

// One raw line of `channel` (held "//" statement, "!FOR" line, or the next
// piece of the file) with tabs, leading blanks, comments, "//" and carriage
// returns dealt with, but no directives.  0 with a line in alpha.jobline, 1
// at the end of the file or on a read error.
int nextline(JobReader& reader, int32_t channel);

// A physical record longer than this is delivered in pieces of at most
// this many characters, cut after a separator where one lies in the
// piece's second half; a piece of full length was cut inside a word or
// right after a comma.
inline constexpr int kRecordPiece = 1000;

// True when the physical record last read on `channel` goes on: its next
// piece is still to come.
bool record_continues(const JobReader& reader, int32_t channel);

// "line <n> of <file>" for the job line last read (on the job file or the
// include file that stands in for it), numbered as the file numbers its
// lines, for messages that point the user at the line.
std::string job_line_place(const JobReader& reader);

// The last line delivered from the job file (or an include file standing
// in for it) as it was delivered, trailing blanks cut; "" before the first.
const std::string& last_job_line(const JobReader& reader);

// True when the line last read kept values before a "#" comment that was
// cut off.
bool line_cut_by_comment(const JobReader& reader);

// For every "!" among the first `length` characters of `text`, turns the
// run of letters that follows it into upper case.
void upcase(char* text, int length);
template <std::size_t N>
void upcase(FixedText<N>& text, int length) {
  upcase(text.data(), length < static_cast<int>(N) ? length : static_cast<int>(N));
}

// DAROVADO line in alpha.jobline: names the ".pin" file in alpha.pinfile and
// copies the lines of the section that follows on `channel` into it.
// Result 1 when the ".pin" file cannot be written, else 0.
int defpinfile(JobReader& reader, int32_t channel);

// The driver's resets.  Before every run: the held statement, the long-line
// carry, the "!FOR" loop, the "!ASSIGN" count, the trace switch and the
// include file are dropped (reader_state.reset_run()), and alpha.jobline is
// blanked (line length 1), so that the first read of the run does not see
// the last line of the run before.  Before every job: also the "!ASSIGN"
// pool (reader_state.reset_job()).
void gtline_reset_run(JobReader& reader);
void gtline_reset_job(JobReader& reader);

}  // namespace ostrel
