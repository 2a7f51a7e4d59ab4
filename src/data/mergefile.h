// The pieces of a merge of two data files that the merge line and its
// execution share: the reading of heading and record lines, the input
// files and the merge plan (which columns the new file has, of which
// kind, from which field of which file, and in which order).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// One significant line of a merge input, its fields separated by single
// blanks once tabs and commas are read: an empty field between commas
// reads as "*".  starts[i] is where field i+1 begins (0-based).
struct MergeLine {
  std::string text;
  std::vector<int32_t> starts;

  int32_t field_count() const { return static_cast<int32_t>(starts.size()); }
  // Field i (1-based) without the blank that ends it.
  std::string_view field(int32_t i) const;
};

// Turns one line of a merge input into its fields.  False for a line that
// holds nothing once "#" comments and a final carriage return are dropped.
bool split_merge_line(std::string_view raw, MergeLine& out);

// One input file of a merge: its heading and lists, and, during the
// merge, its stored records (fields in output order, each followed by a
// blank) with their sorted order and, for file 2, use counts.
struct MergeInput {
  int channel = 0;
  std::string name;
  MergeLine heading;
  std::vector<int32_t> keys;  // field numbers, in the order written
  std::vector<int32_t> skips;
  bool keep = false;
  bool named = false;
  std::vector<std::string> records;
  std::vector<int32_t> order;  // 0-based record indexes in sorted order
  std::vector<int32_t> uses;
  int64_t read = 0;  // records read (streamed file 1)
  int64_t mismatches = 0;

  // Reads the next significant line; false at the end of the file.
  bool next_line(MergeLine& line) const;
};

// Kinds of the columns of the new file.
enum MergeKind : int32_t {
  kFileOneOnly = 1,
  kFileTwoOnly = 2,
  kChecked = 3,
  kKey = 4,
  kOncePerRecord = 5,  // a file-2 column written only on the first line of each file-2 record
};

struct MergeColumn {
  std::string name;
  int32_t source1 = 0;  // field of file 1, 0 none
  int32_t source2 = 0;  // field of file 2, 0 none; -k an unpaired k-th key of file 1 while planning
  int32_t kind = kFileOneOnly;
};

enum class MergeStyle { kBlanks, kCommas, kTabs };

struct MergePlan {
  std::vector<MergeColumn> columns;  // in plan order
  std::vector<int32_t> output;       // 0-based column indexes: keys, checked, the rest
  int32_t key_columns = 0;
  int32_t checked_columns = 0;
  int32_t file1_only = 0;  // columns without a file-2 source
  int32_t file2_only = 0;  // columns of kinds 2 and 5
  bool check = false;
  bool sort = false;
  bool no_duplicates = false;
  std::vector<int32_t> no_duplicate_fields;  // fields of file 2
  bool test = false;
  MergeStyle style = MergeStyle::kBlanks;
  int channel = 0;  // where the new lines go
  int64_t lines_written = 0;
  int write_error = 0;     // the first failed write of a line, 0 none
  std::string failure;     // why the merge stopped, for the job's failure text
  int64_t capacity = 0;    // words of each scratch area
  int64_t text_words = 0;  // what the stored texts take
  int64_t integers = 0;    // what the record tables take
};

// The output style of a new file's name: ".csv" or "csv" ending commas,
// "txt" or "TXT" tabs, anything else blanks.
MergeStyle merge_style_of(std::string_view name);

// Reads, pairs and writes the records of both inputs after the plan (the
// heading lines are read).  Returns true when the merge ran to its end;
// false when it stopped (too many records with a wrong field count, or
// more than the scratch capacity): the reason is on the report.
bool run_merge_plan(MergeInput& file1, MergeInput& file2, MergePlan& plan);

}  // namespace ostrel
