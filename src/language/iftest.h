// "!IF" tests and "!CALC" programs inside job lines.
//
// An "!IF" line compares two words and lets the statement after the test
// through only when the comparison holds.  A "!CALC" line holds arithmetic
// assignments over named registers; they are compiled into the global
// table of the run (calcarray_t, passed as `program`) and run over the data
// records during the iterations (`docalc`, language/docalc.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "language/job_line.h"
#include "shared/fixed_text.h"
#include "shared/state/calcarray.h"
#include "shared/state/token.h"

namespace ostrel {

// Tests the "!IF" line held in `jobline`; its words are left in `words`.
// A timed "!CALC" after the test is compiled into `program`; with `debug`
// its records are listed in the report.
//   1: the line is consumed (skipped, or a timed "!CALC" compiled);
//   0: `jobline` (and the line length) now hold the statement that
//      followed the test, starting in column 1.
int iftest(JobLine jobline, token_t& words, calcarray_t& program, bool debug);

// Results of ifcalc.
namespace ifcalc_result {
constexpr int kCompiled = 0;  // every statement of the line compiled
constexpr int kNoCalc = 1;    // the line holds no "!CA"; `jobline` unchanged
// A statement of the line could not be compiled (malformed, a bad
// register, the table full).  Nothing of the line is kept in the table;
// the report and the deferred message list say why.
constexpr int kFailed = 2;
}  // namespace ifcalc_result

// Compiles the statements that follow "!CA" in `jobline` and appends them
// to `table`.  when_word: "FIRST", "ODD", "EVEN", "EVERY" or "BOTH" (any
// case); any other word, or none, makes FIRST records.  A line that holds
// "!CA" is always consumed: `jobline` is blank on return (line length 1),
// so the job-line reader drops it whatever the result.
int ifcalc(JobLine jobline, calcarray_t& table, std::string_view when_word = {});

// Name of a register as the trace lines and messages write it: the letter
// and the index in one or two digits ("W1", "A0", "G12").
std::string register_name(int16_t reg);

// Text of one compiled operation from the texts of its two operands:
// "a+b", "a^b", "ABS(a)", "MAX(a,b)", or "a" for a copy.
std::string calc_operation_text(int8_t op, std::string_view a, std::string_view b);

}  // namespace ostrel
