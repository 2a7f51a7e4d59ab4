// Failure texts: the text of a numbered failure code, and the failure
// report written when a run ends in failure.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "shared/fixed_text.h"
#include "shared/limits.h"

namespace ostrel {

// Fills `text` with the text of failure code `code`.  Code 3020 also
// writes three explanatory lines to the report (channel 7).
void seterrtxt(int32_t code, FixedText<60>& text);

// One model term as the failure report lists it.
struct FailureTerm {
  std::string_view name;
  int32_t levels = 0;
  double gamma = 0.0;  // its own variance parameter; 0 when it has none
  int32_t count = 0;
};

// One column of the column table, listed when the structure flag is -1.
struct FailureColumn {
  int32_t number = 0;
  std::string_view name;
  int32_t fields = 0;  // field count
  int32_t size = 0;
  std::array<int32_t, 4> codes{};
};

// An integer table listed row by row: `words` holds the rows one after
// the other, `row_words` words each.
struct FailureTable {
  std::span<const int32_t> words;
  int32_t row_words = 1;
  bool present() const { return !words.empty() && row_words > 0; }
};

// What the failure report shows of the job's state.  The owners of these
// tables fill the views; the report only reads them.
struct FailureState {
  std::string_view job_line;   // the current job line up to its used length
  std::string_view outname;    // output base name
  std::string_view optstring;  // the option word (its first 38 characters are shown)
  int32_t structure_flag = 0;  // -1: list the column table
  std::span<const FailureColumn> columns;
  std::span<const FailureTerm> terms;  // the model terms, in model order
  FailureTable sections;               // residual sections, 3 words each
  FailureTable types;                  // structure type records
  FailureTable structures;             // structure records, 16 words each
  std::span<const double> parameters;  // the variance parameters 1..NGAM
  int32_t factors = 0;                 // number of factors defined
  int32_t special_structures = 0;
};

// Limits shown in the failure report.
constexpr int32_t kMaxFactors = kMaxColumns;
constexpr int32_t kMaxVarianceParameters = kMaxParameters;

// Writes the failure report to the screen (channel 6) and the report
// (channel 7), including the deferred message list (kept).  A positive
// status repeats " Fault: " and the text on the screen as the last line.
void prterrtxt(int32_t status, const FixedText<60>& failure_text, const FailureState& state);

}  // namespace ostrel
