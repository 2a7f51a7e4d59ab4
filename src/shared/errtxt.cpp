/*
 * Turns a failure code into a short text and prints that text with a listing of the job's state.
 * seterrtxt fills the caller's text from the code, and prterrtxt later takes that text, not the
 * code, so the text has to be set first. The state listing goes through one writer for both the
 * screen and the report, which keeps the two copies alike.
 */
#include "shared/errtxt.h"

#include <algorithm>
#include <string>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/messages.h"

namespace ostrel {
namespace {

// Exact codes are tried before the ranges, so a specific text wins over the range around it: 44
// gives the variance structure message, while 43 falls through to the ordering one. Zero and
// negative codes count as a convergence failure.
std::string_view failure_text_of(int32_t code) {
  if (code <= 1) return "Convergence Failed";
  switch (code) {
    case 2: return "Pedigree factor has wrong size";
    case 3: return "Negative Sum of Squares";
    case 4: return "Failed to process VURUZERA files";
    case 5: return "Inconsistent correlated factors";
    case 6: return "Insufficient workspace.";
    case 9: return "Increase workspace or restructure the model";
    case 44: return "Variance structure does not match data";
    case 280: return "Residual Variance is Zero";
    case 315: return "Ostrel failed to form XFA factors (XXF)";
    case 333: return "Ostrel failed to build MME (XXG)";
    case 2130: return "No or Negative residual variation";
    case 3015: return "XFA structures can only be used cross I for now";
    case 3020: return "Error on 3-way structure having a reduced rank XFA term";
    default: break;
  }
  // The tests must stay in ascending order, since each checks only its upper bound and relies on
  // the earlier ones for its lower: 1003 fails the test for 1000 and stops at 1005.
  if (code <= 50) return "Failed ordering equations. Increase workspace";
  if (code <= 100) return "Prediction error";
  if (code <= 110) return "PROGRAMMING error";
  if (code <= 129) return "PROGRAMMING error Q7VVRW (aigetr)";
  if (code <= 299) return "PROGRAMMING error AIXDWX";
  if (code <= 399) return "Ostrel failed while processing the Pedigree";
  if (code <= 499) return "Ostrel failed in AIABS: Increase memory?";
  if (code <= 1000) return "Ostrel failed in ABSorption: Send job to Kry";
  if (code <= 1005) return "Correlation structure is not positive definite";
  if (code <= 2000) return "Variance structure is not positive definite";
  if (code <= 2999) return "PROGRAM failed in AIDGGI";
  if (code <= 3900) return "Failed forming G scores: Increase memory?";
  if (code <= 100000) return "Failed forming R scores: Increase memory?";
  if (code <= 200000) return "Out of memory absorbing";
  if (code <= 300000) return "Invalid binary data";
  return "Invalid Poisson data";
}

// Prints an integer table: a heading line, then each row as its number
// (6 characters) and its words (7 characters each).
void write_table(int unit, std::string_view heading, const FailureTable& table) {
  if (!table.present()) return;
  fio::write_line(unit, heading);
  // The repeat count comes from the table's width: 5 words a row gives (I6,5I7).
  const std::string row_format = "(I6," + std::to_string(table.row_words) + "I7)";
  const std::size_t per_row = static_cast<std::size_t>(table.row_words);
  int32_t row = 0;
  // The step is row_words, so it must be positive for the loop to advance. A last row may be
  // short: 12 words at 5 a row print as 5, 5 and 2.
  for (std::size_t first = 0; first < table.words.size(); first += per_row) {
    const std::size_t n = std::min(per_row, table.words.size() - first);
    fio::write(unit, row_format, ++row, table.words.subspan(first, n));
  }
}

void write_state(int unit, const FailureState& s) {
  fio::write(unit, "(' Last line read was: ',A)", s.job_line);

  // The columns are listed only when the flag is exactly -1.
  if (s.structure_flag == -1) {
    fio::write_line(unit, " Currently defined structures, COLS and LEVELS");
    for (const FailureColumn& c : s.columns)
      fio::write(unit, "(I4,A31,I3,5I6)", c.number, FixedText<31>(c.name), c.fields, c.size, c.codes);
  }

  // The cut to 38 characters comes before the trim, so blanks left at the cut are dropped too.
  const std::string_view opt = s.optstring.substr(0, std::min<std::size_t>(s.optstring.size(), 38));
  fio::write(unit, "(1X,A,1X,A)", s.outname.substr(0, len_trim(s.outname)), opt.substr(0, len_trim(opt)));

  if (!s.terms.empty()) {
    fio::write_line(unit, " Model specification:  TERM LEVELS GAMMAS");
    for (const FailureTerm& t : s.terms) {
      // A term whose gamma is zero prints its levels alone, without the gamma or the count.
      if (t.gamma != 0.0) {
        fio::write(unit, "(A32,I9,F10.3,' (',I0,')')", FixedText<32>(t.name), t.levels, t.gamma, t.count);
      } else {
        fio::write(unit, "(A32,I9)", FixedText<32>(t.name), t.levels);
      }
    }
  }

  write_table(unit, " SECTIONS", s.sections);
  write_table(unit, " TYPE", s.types);
  write_table(unit, " STRUCT", s.structures);

  const auto ngam = static_cast<int64_t>(s.parameters.size());
  fio::write(unit, "(I5,' factors defined [max',I5,'].')", s.factors, kMaxFactors);
  fio::write(unit, "(I5,' variance parameters [max',I5,'].',I4,' special structures')", ngam, kMaxVarianceParameters,
             s.special_structures);

  // Without parameters the heading would show the empty range [1:0], so the line is skipped.
  if (ngam > 0)
    fio::write(unit, "(' Final parameter values [',I0,':',I0,']',12X,3E12.5:/(2X,7E12.5))", 1, ngam, s.parameters);

  fio::write(unit, "(' Last line read was: ',A)", s.job_line);
}

}  // namespace

void seterrtxt(int32_t code, FixedText<60>& text) {
  text.assign(failure_text_of(code));
  // For this code the call also writes to the report at once, because the explanation does not fit
  // the 60-character text. Calling it twice repeats these lines.
  if (code == 3020) {
    fio::write_line(channel::kReport, " A 3-way structure involving a reduced rank XFA term");
    fio::write_line(channel::kReport, "         must have the XFA term first (or last); if an NRM/GRM term");
    fio::write_line(channel::kReport, "         \xEDs also involved, it must be last (or first).");
  }
}

void prterrtxt(int32_t status, const FixedText<60>& failure_text, const FailureState& state) {
  const std::string_view text = failure_text.trimmed();

  fio::write(channel::kScreen, "(1X,A)", text);
  q7verror("", channel::kReport);
  q7verror("", channel::kScreen);
  fio::write(channel::kReport, "(' Fault: ',A)", text);

  write_state(channel::kScreen, state);
  write_state(channel::kReport, state);

  // With a positive status the fault is shown again below the long state listing, so the screen
  // ends with it.
  if (status > 0) fio::write(channel::kScreen, "(' Fault: ',A)", text);
}

}  // namespace ostrel
