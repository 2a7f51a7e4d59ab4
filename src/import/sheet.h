// The sheet model of the data-import library: one in-memory sheet of typed
// columns that every reader builds and every writer reads, the library's
// option record, and the one object that holds all of the library's state.
//
// The library is self-contained: it shares nothing in memory with the
// analysis and uses nothing of the program but the standard library.
//
// Documented names that are reserved or awkward in C++ are renamed here:
//   protected (column flag)  -> protected_word
//   _OSTRELLOAD              -> OSTRELLOAD (ostrelload.h)
//   lastsheet                -> q7s_state.lastsheet
//   Q7SMAXCOLUMNS            -> q7s_state.max_columns
//   q7s_reverse              -> ByteReader::reverse (one per file read)
// Cells are kept in plain vectors (numbers or texts) instead of chained
// blocks; a column's row r is simply element r, so the cached walks of the
// chained form are not needed.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::q7s {

// Missing value of a sheet: a number is present when it is greater than
// the sheet's `missing`.
inline constexpr double q7s_missing = -1e307;

// The file-format test: values from -1e36 up are present, values at or
// below q7s_missing missing, and in between the low 56 bits decide.
bool q7s_is_missing(double x);

// Column types.
namespace column_type {
constexpr int32_t kRow = 0;
constexpr int32_t kScalar = 1;
constexpr int32_t kFactor = 2;
constexpr int32_t kText = 3;
constexpr int32_t kVariate = 4;
constexpr int32_t kMatrix = 5;
constexpr int32_t kDiagonal = 6;
constexpr int32_t kSymmetric = 7;
constexpr int32_t kTable = 8;
constexpr int32_t kRestriction = 21;
constexpr int32_t kMargin = 22;
constexpr int32_t kUnitsText = -3;
constexpr int32_t kUnitsVariate = -4;
}  // namespace column_type

// Sheet kinds.
namespace sheet_kind {
constexpr int32_t kVector = 1;
constexpr int32_t kMatrix = 2;
constexpr int32_t kSymmetric = 3;
constexpr int32_t kDiagonal = 4;
constexpr int32_t kTable = 5;
constexpr int32_t kScalar = 6;
}  // namespace sheet_kind

// Number format kinds of a column.
namespace number_format {
constexpr int32_t kGeneral = 1;
constexpr int32_t kExponent = 2;
constexpr int32_t kFixed = 3;
constexpr int32_t kShortest = 4;
constexpr int32_t kDate = 5;
}  // namespace number_format

bool is_text_type(int32_t type);    // Text, Units Text
bool is_number_type(int32_t type);  // types whose cells are numbers (factor included)

// The option record.  Only the settings that something in this library
// reads are kept.
struct SpreadOptions {
  int64_t column_counter = 0;
  bool drop_empty_rows = true;
  bool case_blind_labels = true;
  bool strip_label_blanks = true;
  bool bracket_default_names = false;
  bool sort_levels = true;
  int16_t date_base = 0;
  bool quote_texts = true;
  bool title_line = true;
  int64_t date_format = 1;
  int64_t max_unique_items = 50;
  std::string name_prefix = "C";
  std::string bad_name_prefix = "%";
};

struct Sheet;

struct Column {
  int32_t type = 0;
  Sheet* sheet = nullptr;
  std::string name;     // at most 40 characters, made valid
  std::string heading;  // two-factor table column heading
  std::string extra;    // extra text, at most 40 characters
  std::string calculation;
  int32_t id = 0;
  int64_t position = 0;  // 0 row-label column, 1..ncolumns data columns
  int64_t decimals = -1;
  int64_t width = 0;
  int64_t text_size = 25;
  double heading_value = 0;
  int32_t format = number_format::kGeneral;
  int32_t justify = 0;  // 0 default, 1 left, 2 right, 3 centred
  bool empty = true;
  int16_t protected_word = 0;
  int16_t date_base = 0;
  int32_t date_format = 1;
  std::vector<double> numbers;     // number and factor cells
  std::vector<std::string> texts;  // text cells
  // Factors: levels, level values and labels; texts: nlevels is the widest text.
  int64_t nlevels = 0;
  int64_t label_width = 0;
  std::vector<double> level_values;
  std::vector<std::string> labels;
  int32_t factor_display = 0;  // 0 level number, 1 level value, 2 label
  // Range of the column as a workbook carries it (missing: none), the
  // one-byte code a workbook carries for factors and texts, and the mark
  // of a column changed since it was read.
  double minimum = q7s_missing, maximum = q7s_missing;
  int64_t book_code = 0;
  bool modified = false;
  bool selected = false;     // chosen for output (selection mode 2)
  int64_t source_index = 0;  // the column's number in the file it came from (Instat)

  int64_t ncells() const { return static_cast<int64_t>(is_text_type(type) ? texts.size() : numbers.size()); }
  bool cell_present(int64_t r) const;  // present text or number at row r
};

// The objects of the Instat worksheet read last besides its columns,
// which the command-script writer writes after that sheet: the title, the
// strings (empty: none), the label sets, the constants and how many of
// them carry a value.  `read` is the read marker: set by a successful
// Instat read, cleared by the Instat writer; `sheet` is the sheet read.
struct InstatObjects {
  bool read = false;
  const Sheet* sheet = nullptr;
  std::string title;
  std::vector<std::string> strings;
  std::vector<std::vector<std::string>> label_sets;
  std::vector<double> constants;
  int64_t constants_with_value = 0;
};

struct RowAttr {
  bool restricted = false;
  bool selected = false;
  bool empty = true;
};

// A named pointer of a workbook sheet: its kind (0 to 4) and, for kind 0,
// the names of its items.
struct BookPointer {
  int32_t kind = 0;
  int64_t count = 0;
  std::string name;
  std::vector<std::string> items;
};

struct Sheet {
  int32_t kind = sheet_kind::kVector;
  std::vector<std::unique_ptr<Column>> columns;  // [0] is the row-label column "Row"
  std::vector<RowAttr> rows;
  SpreadOptions options;
  int32_t heading_kind = 0;
  int32_t next_column_id = 0;
  std::vector<std::string> description;
  std::vector<BookPointer> book_pointers;
  // What to write: 0 everything, 1 the block of data columns
  // sel_first_column..sel_last_column (from 1) and rows
  // sel_first_row..sel_last_row (from 0), 2 the selected columns, 3 the
  // selected rows.
  int32_t selection_mode = 0;
  int64_t sel_first_column = 0, sel_last_column = 0, sel_first_row = 0, sel_last_row = 0;
  std::string name, second_name, source_name;
  std::string margin_label = "Margin";
  int64_t file_version = 0;
  int64_t label_columns = 0;
  int64_t table_factors = 0;
  int64_t nrestricted = 0;
  bool restricted = false;
  bool file_flag = false;
  bool has_margins = false, has_margins2 = false;
  bool restriction_pending = false;
  bool locked = false;
  double missing = 0;
  int32_t source_type = 1;
  int32_t xls_version = 0;  // Excel version to write: 2, 3, 4, 5, 7; 0 the option's

  int64_t ncolumns() const { return static_cast<int64_t>(columns.size()) - 1; }
  int64_t nrows() const { return static_cast<int64_t>(rows.size()); }
  // Column at position 0..ncolumns, or null.
  Column* get_column(int64_t p) const;
};

// Every piece of state the library keeps between calls.  `reset` gives the
// start-of-process values, so one conversion (or one test) never sees what
// an earlier one left.
struct Q7sState {
  SpreadOptions defaults;                      // the global option record
  std::vector<std::unique_ptr<Sheet>> sheets;  // every sheet made; they live until reset
  Sheet* lastsheet = nullptr;                  // the current sheet
  int64_t max_columns = 250;                   // column limit for the readers
  // Entry and driver texts.
  std::string worksheet_name, worksheet_used, cell_range, in_file, warn_file;
  std::FILE* warn_out = nullptr;
  // Switch settings read by the parts built here.
  std::string xls_mv = "*";
  bool csv_text_format = false, pack_csv = false, no_names_in_txt = false, plain_names = false;
  bool full_text_precision = false, fixed_decimals = false, dot_in_name = false, add_to_output = false;
  bool qsh_read_tmissing = false, keep_empty_columns = false, column_summary = false;
  bool separate_bmpwav = true;  // one column per sound channel; output switch "/c" clears it
  bool no_column_names = false, use_column_names = false;
  // "/y=n": the names row (1-based, absolute; 0 none given).  "/d": the
  // data block has a description row, at row n of the block ("/d=n") or
  // of the worksheet ("/d=$n"); 0 the row after the names.
  int64_t names_row = 0, description_row = 0;
  bool read_description = false, description_abs = false;
  // "/l=n": the logbook layout (the named range "column_row", the n-th
  // range of that name when several match exactly).
  bool logbook = false;
  int64_t logbook_match_no = 0;
  // "/w": list the workbook's sheet and range names and stop; a caller
  // may name a file that gets a copy of the list.
  bool name_dump = false;
  std::string name_file;
  // "/v": the column-types side file; its types, one per column line.
  bool use_side_file = false;
  std::vector<int32_t> column_types;
  // Output "/p": write the column list beside the output.
  bool write_column_list = false;
  int64_t first_keep = 0, last_keep = 0;  // "/c=" columns; last 0: no limit
  bool last_keep_given = false;
  // Dates.
  int16_t gregorian = 0;
  // Text-to-number repair mode, switch "/t" (0 to 4).
  int32_t txt_to_num_mode = 3;
  // Texts at which the data start ("/s=") and that begin the first line
  // not read ("/e=").
  std::string start_cell, end_cell;
  // What the spreadsheet reader read: file, sheet and cell block.
  std::string source;
  int32_t date_format = 1;
  // Name counters.
  int64_t last_pointer_no = 0;
  int64_t pointer_no = 1;
  // Version of a written native sheet file, "/v=" of the output name (1-3).
  int64_t qsh_version = 3;
  // The file a Minitab or Statistica stream was copied out of, for the
  // messages of the next read of that stream; cleared when the read ends.
  std::string mtw12_filename, sta_filename;
  // The Excel writer: a sheet added to an existing workbook ("/a"), the
  // chosen sheet name ("/x="), the logbook layout ("/l=") with its factor
  // count, the version when a sheet asks for none (2, 4, or else BIFF5 or
  // BIFF8 as the BIFF8 flag was left by the last workbook written).
  bool add_to_excel = false;
  std::string excel_sheet_name;
  bool logbook_out_format = false;
  int64_t logbook_nfactors = 1;
  int32_t xls_option = 5;
  bool xls_ver_97 = false;
  // Instat: the number of missing codes given by "/m" and their values,
  // and "/f" (factors Instat cannot hold are left out).
  int64_t instat_nmv = 0;
  double instat_missing[3] = {-9999, -9999, -9999};
  bool inst_drop_factors = false;
  // Output "/m": the sheet is to become a matrix of this name (kept only;
  // no writer here makes one).
  bool convert_to_matrix = false;
  std::string matrix_name;
  // The missing codes of the Instat worksheet read last, the number in
  // use, and per code its option (0 make missing, 1 keep, 2 replace) and
  // replacement value.
  double instat_codes[3] = {0, 0, 0};
  int64_t instat_ncodes = 0;
  int32_t instat_option[3] = {0, 1, 1};
  double instat_replacement[3] = {0, 0, 0.001};
  InstatObjects instat_objects;
  // Command scripts: READ without "[print=*]" (cleared by "/q"), the
  // ENDBREAK ending ("/b"), no RETURN ("/*"), the POINTER over all columns
  // ("/p="), and the counters of made-up factor names.
  bool script_read_print = true, script_end_break = false, script_no_return = false;
  std::string script_pointer;
  int64_t table_factor_no = 1, row_factor_no = 1;
  // The script output buffer and the length of its current line.
  std::string script_buffer;
  int64_t script_line_length = 0;

  void reset();
};

inline Q7sState q7s_state;

// The fatal exits of the library (memory, sizes) all go through here: the
// message goes to the error stream and the process ends with `status`.
// A test may install a handler (which must not return normally, e.g. it
// throws); an empty handler restores the exit.
[[noreturn]] void q7s_fatal(int status, std::string_view message);
using FatalHandler = std::function<void(int status, std::string_view message)>;
void set_fatal_handler(FatalHandler handler);

// Messages to the standard error stream.
void myperror(std::string_view text);

// Sheet making (the sheet becomes lastsheet; it lives in q7s_state).
void q7s_init();
Sheet* create_sheet();
// Appends a column; null when the sheet is full (ncolumns at max_columns).
Column* create_column(Sheet* sheet, int32_t type, std::string_view name, int64_t text_size);
// create_column plus n cells, all missing (numbers) or empty (texts).
Column* create_column_with_memory(Sheet* sheet, int32_t type, std::string_view name, int64_t n);
// Rows 0..nrows-1 with their attributes; false when n <= 0.
bool create_row_attr(Sheet* sheet, int64_t n);
bool q7s_delete_row(Sheet* sheet, int64_t r);
void renumber_columns(Sheet* sheet);
std::string q7s_def_column_name(int64_t n);
bool q7s_is_missing_text(std::string_view text);

// Column names.
void make_valid_quorbel_name(std::string& name);
void q7s_make_unique_column_names(Sheet* sheet);
void q7s_undecorate_name(std::string& name);

// Tidying.
int64_t q7s_mark_empty_rows(Sheet* sheet);
int64_t q7s_mark_empty_columns(Sheet* sheet);
void q7s_delete_empty_rows(Sheet* sheet);
void q7s_fix_decimals(Sheet* sheet);
// Print width from the name and the cells (texts also get their widest
// length in nlevels); returns the width set.
int64_t q7s_set_default_column_width(Column* c);
bool limit_columns(Sheet* sheet, int64_t first, int64_t last);

// Column statistics and the column summary.
struct ColumnStats {
  double minimum = 0, maximum = 0, mean = 0;
  int64_t nmissing = 0;
};
std::string q7s_get_sheet_type(const Sheet* sheet);  // "Vector", "2-way Table", ...
std::string q7s_get_column_type(const Column* c);    // "Variate", "Units Text", ...
// Value of a factor level: the level itself without a level-value list.
double q7s_get_factor_level(const Column* c, int64_t level);
// Minimum, maximum, mean (the sheet's missing value with fewer than two
// present cells) and missing count; false for texts.
bool q7s_get_stats(const Column* c, ColumnStats& out);
// True when a number or text column holds few enough distinct items to
// look like a factor (never for a factor itself).
bool q7s_column_unique_items(const Column* c);
// The summary of the sheet's columns, written to `to` (the error stream
// in a conversion).
bool q7s_output_column_summary(const Sheet* sheet, const std::string& output, std::FILE* to = stderr);

// Case-blind comparisons (lower-cased bytes).
int stricmp(std::string_view a, std::string_view b);
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);
bool iends_with(std::string_view text, std::string_view suffix);

}  // namespace ostrel::q7s
