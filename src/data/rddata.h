// The data-record reader: one record of a text data file per call, turned
// into a data record (one double per input field).
//
// Lines are blank-, comma- ("!CSV") or semicolon-separated (switched to
// when the first line of a comma-separated file holds ";" and no ","), or
// cut into fixed columns by a layout.  Quotes protect blanks and commas,
// "*", "NA", "na" and "." are missing, labelled factors get level numbers
// in first-seen order through the level-label table, integer-coded
// factors get level numbers of their codes, dates become day numbers and
// times seconds (data/xformrun.h).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "data/labels.h"
#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/state/dataline_options.h"  // FixedField
#include "shared/state/facode.h"
#include "shared/state/reord.h"

namespace ostrel {

// Separator modes of a free-format file.
namespace separator_mode {
constexpr int32_t kBlank = 0;
constexpr int32_t kComma = 1;
constexpr int32_t kCommaNoticed = 2;  // comma-separated, embedded-blank notice given
constexpr int32_t kSemicolon = 12;
}  // namespace separator_mode

// The status word of a record that could not be read: the field and the
// column (and the line and reason) are in RddataState::failure.  Kept apart
// from the field count so that any field and column can be told exactly.
constexpr int32_t kRddataFailed = -1;

// Gives the next line of a data file; false at the end of input.
using DataLineReader = std::function<bool(std::string&)>;

// The failure reason of a factor level that finds no room in the table.
inline constexpr const char* kLabelTableFull = "the level-label table is full";

// Where and why a record failed.
struct RddataFailure {
  int32_t line = 0;       // line of the data file (1 for the first line read)
  bool parallel = false;  // the line is one of the parallel file
  int32_t field = 0;      // input field
  int32_t column = 0;     // position of the token in the line (1-based)
  std::string reason;
  // The whole line that column counts in, as read (a long line joined from
  // its pieces, which the job-line buffer holds only the last of); empty
  // when the failure is not in a line.
  std::string text;
};

// The closed identity table of the pedigree, for fields holding pedigree
// identities (data/identity.h gives the layout of the words).
struct RddataPedigree {
  std::span<int32_t> idtable;
  std::span<int32_t> idorder;
  int32_t idwords = 0;
  int32_t idform = 1;
  int32_t idbase = 0;
  int32_t nident = 0;
  bool upper_case = false;  // identities are upper-cased before the look-up
  int32_t not_found = 0;    // identities of the data that the pedigree lacks
};

// Filter words of the text filter.
constexpr int32_t kFilterUnset = -91001;
constexpr int32_t kFilterPassed = -90909;

// What lives for one run of a job.
struct RddataState {
  int32_t mode = separator_mode::kBlank;  // set to kComma by "!CSV" before the first record
  bool special = false;                   // "!SPE": "#" is data, not a comment
  std::vector<FixedField> layout;         // fixed-column layout; empty: free format
  int32_t lines_read = 0;
  int64_t file_line = 0;          // the data file's own number of the last line read (0: not known)
  int32_t short_lines = 0;        // lines that ended early (comma-separated, or cut by a comment)
  int64_t first_short_line = 0;   // the first of them, as the file numbers it
  int32_t long_lines = 0;         // lines with items left after the last field
  int64_t first_long_line = 0;    // the first of them, as the file numbers it,
  int32_t first_long_record = 0;  // and the record it belongs to
  int32_t invalid_dates = 0;      // date or time fields stored as missing
  int32_t nul_lines = 0;          // lines holding a NUL byte (character code 0)
  int64_t first_nul_line = 0;     // the first of them, as the file numbers it,
  int32_t first_nul_record = 0;   // and the record it belongs to
  // Labels named in the job ("!L") by label block, as the block held them
  // before its first value was looked up; values met that are not among
  // them, the first one's field, label and line.
  std::map<int32_t, int64_t> listed_labels;
  int32_t unlisted_labels = 0;
  int32_t first_unlisted_field = 0;
  std::string first_unlisted_label;
  int64_t first_unlisted_line = 0;
  RddataFailure failure;               // set when a call returns kRddataFailed
  RddataPedigree* pedigree = nullptr;  // needed when a field holds pedigree identities
  // Text filter: a record passes when the token of `filter_field` equals
  // `filter_text` (24 characters, blank-extended), or differs from it when
  // `filter_exclude` is set; the reader sets `filter_word` for every record.
  int32_t filter_field = 0;  // 0: no filter
  std::string filter_text;
  bool filter_exclude = false;
  int32_t filter_word = kFilterUnset;
  // Parallel file: fields parallel_first ... are read from its lines.  When
  // key_second lies after key_first and the two key values of a record
  // differ, the parallel line is held for the next record and those fields
  // are missing.  A parallel file that ends early gives missing fields.
  DataLineReader parallel;
  int32_t parallel_first = 0;  // 0: no parallel file
  int32_t key_first = 0;
  int32_t key_second = 0;
  int32_t parallel_lines_read = 0;
  bool parallel_held = false;
  std::string parallel_held_line;
  // The reader's line buffers, kept from one record to the next so that
  // their storage serves every record.
  std::string raw_line;
  std::string cut_line;
};

// A reader over gtline on `channel` (the data unit word, followed through
// include switches), through a copy of `reader`.  `job_line` and
// `line_length` are the run's job line and its length word, which gtline
// fills with each line read; the reader keeps references to them.  When `file_line` is given, it gets the file's number
// of the last line read, counting every line of the file (skipped header,
// blank and comment lines too), so that messages name the line a user sees.
DataLineReader gtline_reader(const JobReader& reader, const FixedText<kJobLineLength>& job_line,
                             const int32_t& line_length, int32_t& channel, int64_t* file_line = nullptr);

// Reads one record into record[0 .. read_field_count-1] (field k at
// record[k-1]).  `record_number` is 1 for the first record.  The field
// label codes and skip counts come from `fields`, the label blocks from
// `directory` and `table`.  Returns, and leaves in `status`: read_field_count
// when the record is complete; the fields read so far (0 at the start of a
// record) when the input ends; kRddataFailed when a value cannot be read
// or stored, with the failure in state.failure and the line
// " Error reading record <r> at line <l> field <f> column <c>: <reason>"
// on the report.  A line of the job-line reader (`reader`) whose comment
// was cut off ends its values there.
int32_t rddata(const JobReader& reader, const facode_t& fields, const reord_t& directory,
               const DataLineReader& next_line, std::span<double> record, int32_t read_field_count,
               int32_t record_number, LevelLabelTable& table, RddataState& state, int32_t& status);

}  // namespace ostrel
