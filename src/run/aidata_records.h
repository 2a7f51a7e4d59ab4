// The record loop of the job driver and the end of data input.
//
// read_data_records reads the data records one by one (a text file through
// the record reader, or an unformatted file of single- or double-precision
// values, one unformatted record per data record), applies the
// transformations, the filter and the missing-response policy, gathers the
// field statistics and stores every kept record through the record store.
// end_of_data writes the reading summary and its warnings and rejects a run
// that kept fewer than two records; read_error_report writes the report of
// a record that cannot be decoded.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/labels.h"
#include "data/rddata.h"
#include "run/run_state.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

// How the loop ended.
enum class RecordLoopEnd {
  kDataEnd,    // end of the file or the record limit: end_of_data follows
  kReadError,  // a record cannot be decoded: read_error_report follows
  kFailure,    // the run ends at the failure closing (workch.error_text says why)
  kRerun,      // the workspace is too small: the re-run exit
};

// Missing-response policies (the missing-value handling word).
namespace mv_policy {
constexpr int32_t kDropMissing = 0;      // drop a record whose response is missing
constexpr int32_t kDropAllMissing = -1;  // drop only when every trait is missing
constexpr int32_t kKeepAll = -2;         // keep (multivariate data treated as univariate)
}  // namespace mv_policy

struct RecordLoop {
  // --- Settings (set by the driver before reading) ---
  int32_t input_kind = 0;                // 0 text, > 0 single-precision binary, < 0 double-precision binary
  int32_t data_channel = 14;             // binary input: the unformatted data file
  int32_t input_fields = 0;              // fields read from each record
  int32_t record_length = 0;             // values of a data record (input fields and derived columns)
  int32_t record_limit = 0;              // !RR: n > 0 stops after n records; -1 a bad record ends the data quietly
  bool transformations = false;          // the transformation program is applied to each record
  int32_t filter_position = 0;           // record position of the filter field; 0 none
  std::string filter_name;               // its column's name (for the filter notice)
  int32_t select_value = 0;              // !SELECT value; kFilterPassed after a passed label test
  int32_t exclude_value = 0;             // !EXCLUDE value
  int32_t select_label_length = 0;       // a select label is in force when positive
  int32_t response_position = 1;         // record position of the first response
  std::vector<int32_t> trait_positions;  // record position of each trait (trait 1 first)
  int32_t mv_handling = mv_policy::kDropMissing;  // positive: the mv term's column
  int32_t weight_position = 0;                    // record position of the weights; 0 none
  int32_t second_weight_position = 0;             // record position of the second trait's weights; 0 none
  int64_t lenx = 0;                               // workspace words
  int32_t workspace_status = -1;                  // -1 while the workspace is as requested
  int32_t copy_mode = 0;                          // copy of the records on channel 15 (workin.binary_copy_mode)
  bool print = false;                             // "!PRINT": each kept record to the print channel
  bool recode = false;                            // "!RECODE": binary factor values coded as levels
  // Text input.
  std::string data_file;  // the file's name, for the warnings about its lines
  const DataLineReader* reader = nullptr;
  LevelLabelTable* table = nullptr;
  RddataState* text_state = nullptr;
  RecordStore* records = nullptr;  // where the kept records go (laid out by the driver)

  // --- Results ---
  int64_t records_read = 0;        // r: records decoded
  int64_t record_count = 0;        // records kept (they number the stored records)
  int64_t stored = 0;              // records handed to the record store
  int32_t multi_line_records = 0;  // records that used more than one line
  int32_t missing_first_response = 0;
  int32_t all_traits_missing = 0;  // records dropped because every trait is missing
  int32_t power_failures = 0;      // missing values made by power transformations
  int32_t filter_value = 0;        // last present value of the filter field
  // The record buffer: slot 0 holds 1.0 while reading (the section of
  // every record when no section field is named), slots 1.. the current
  // record, which `record` views (position i at record[i - 1]).
  std::vector<double> slots;
  std::span<double> record;
  // Grid fill-out (workin.grid_count 0 when the driver asks for it): the
  // grid codes of the records read, then the made-up records' codes and
  // the work area of the check.
  std::vector<int32_t> grid_codes;
  // Field statistics of positions 1..record length (index i - 1): minimum,
  // sum, maximum and sum of squares of the present non-zero values, and the
  // missing and zero counts.
  std::vector<double> stat_min, stat_sum, stat_max, stat_sumsq;
  std::vector<int64_t> stat_missing, stat_zero;
  // Per record position (index i - 1): the first kept record whose value
  // there is missing and the data line it ended on (0: none, or not known).
  std::vector<int64_t> first_missing_record, first_missing_line;
  RddataFailure failure;  // kReadError: where the record failed
};

// The count of kept records at which a run in a workspace of the requested
// size stops for a larger one: lenx / max(10, record length) / 16 when the
// workspace status word is -1 and lenx is below 128,000,000 words, else -1
// (no limit).  Computed in 64 bits.
// Weights: a weight above this is refused, since the residual forms
// multiply the weights of two records and their product must stay finite
// with room for the sums it enters.
constexpr double kLargestWeight = 1e100;
// A weight that can weigh a record: zero or more, finite and at most the
// largest weight.  (The missing code is not a weight: it is read as 0.)
inline bool usable_weight(double w) { return w >= 0.0 && w <= kLargestWeight; }
// A value as the error texts show it (six significant digits).
std::string value_text(double v);

int64_t record_count_limit(int64_t lenx, int32_t record_length, int32_t workspace_status);

// Reads and stores the records (records go to the record store under
// numbers 1, 2, ...).  Sets the statistics to their start values first.
RecordLoopEnd read_data_records(RunState& run, RecordLoop& loop, Workspace& ws);

// The end of the data: the summary lines and warnings.  Fails, with the
// text the failure closing prints, when fewer than two records were stored
// (or too many records were short of fields).  `csv` tells whether !CSV was given; `between` (when set) runs
// after the warnings of the reading and before those of the
// transformations (the driver saves the level labels there).
Status end_of_data(RunState& run, const RecordLoop& loop, bool csv, const std::function<void()>& between = {});

// What read_error_report needs besides the loop.
struct ReadErrorContext {
  std::string_view line;        // the data line in which the record failed
  std::string field_name;       // name of the failing field's column
  bool pedigree_field = false;  // the field is coded through the pedigree
  int32_t line_number = 0;      // line of the data file
  std::string file_name;        // the data file
  int32_t fields_defined = 0;   // the input fields the job defines
};

// The values a data line holds: its comma-separated cells when it has a
// comma outside double quotes, else its blank-separated words.
int32_t values_in_line(std::string_view line);

// Writes the report of a record that could not be decoded (field
// loop.failure.field at column loop.failure.column of ctx.line) and returns
// the text the failure closing prints.  For a field
// beyond the tenth of a record of fewer than 500 values the report also
// gets the ten values read before it (from loop.record), ahead of the
// context line.
[[nodiscard]] std::string read_error_report(const RecordLoop& loop, const ReadErrorContext& ctx);

// Writes one record of n values as 4-byte (single) or 8-byte reals, as an
// unformatted record on `unit` (the layout the binary input reads).
int write_binary_record(int unit, const std::vector<double>& values, bool single);

}  // namespace ostrel
