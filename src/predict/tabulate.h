// TABULATE statements: tables of weighted means, standard deviations,
// ranges and counts of response fields by the combinations of the levels
// of up to six factors, written to the tabulation file ("tab", channel 28).
//
// The statement is read from the job line (it begins "TA"); the records
// are read back through the record store.  A statement that cannot be
// carried out writes its warning to the report and nothing to the file;
// the job goes on.
//
// The blocks it reads and writes come in TabulateState; it writes the
// report, the screen and the tabulation file besides.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "data/labels.h"
#include "data/record_store.h"
#include "language/job_reader.h"
#include "shared/fixed_text.h"
#include "shared/state/alpha.h"
#include "shared/state/dataline_options.h"
#include "shared/state/facode.h"
#include "shared/state/reord.h"
#include "shared/state/workch.h"
#include "shared/state/workin.h"
#include "shared/workspace.h"

namespace ostrel {

constexpr int kTabulationChannel = 28;

// The state of a TABULATE statement.
struct TabulateState {
  // The job line (written: upper-cased), field names, job title, run
  // stamp, output base name and position mode.
  alpha_t& alpha;
  const facode_t& facode;  // the column table and field label codes
  const reord_t& reord;    // the record length and label directory
  // Line length, data record count, next free word.  Written: the
  // tabulation channel (at the first statement of the run).
  workin_t& workin;
  dataline_t& dataline;  // table styles; written: the tab style, which the first statement settles
  workch_t& workch;      // written: the tabulation separator; the error text when a record cannot be read
  JobReader reader;      // the job-line reader
};

// One factor of a table: where its value lies and how a value becomes a
// level 1..levels.
struct TabulateFactor {
  int32_t column = 0;
  int32_t field = 0;  // record position 1..L
  int32_t levels = 0;
  int32_t kind = 0;                // column kind: -27 a subset, -37 a group map, else the truncated value
  std::vector<double> value_list;  // the subset list or group map of a derived factor
  std::string name;
};

// What a TABULATE statement asks for, once its names are resolved.
struct TabulateRequest {
  std::vector<int32_t> response_fields;  // record positions
  std::vector<std::string> response_names;
  std::vector<TabulateFactor> factors;  // at most 6, the last varying fastest
  int32_t filter_field = 0;             // 0: no filter
  int32_t select_value = 0;
  int32_t weight_field = 0;  // 0: weight 1
  int32_t decimals = 0;      // the "!DEC" value, 0 when absent
  bool sd = false, range = false, counts = false, sum = false;
};

// Sums of one table column in one cell.
struct CellStatistics {
  double sum_wy = 0.0;
  double weight = 0.0;
  double sum_wyy = 0.0;
  double minimum = 1e20;
  double maximum = -1e20;
};

// The accumulated table: the occupied cells in ascending cell order, each
// with one record per table column (responses, then the sum column).
struct TabulateTable {
  std::vector<int64_t> cells;
  std::vector<std::vector<CellStatistics>> stats;
};

// Fetches data record r (1-based) into the buffer (L words); false when it
// cannot be read.
using TabulateRecordSource = std::function<bool(int64_t, std::span<double>)>;

// The cell number of a level combination: mixed radix, last factor fastest.
int64_t tabulate_cell(const std::vector<TabulateFactor>& factors, std::span<const int32_t> levels);

// Reads records 1..record_count and accumulates the table.  False when a
// record cannot be read.
bool tabulate_records(const TabulateRequest& request, int64_t record_count, int32_t record_length,
                      const TabulateRecordSource& fetch, TabulateTable& table);

// Mean, standard deviation of one table column's cell; `sd_available` is
// false when the weight total leaves no degree of freedom (n - 1 <= 0).
struct CellSummary {
  double mean = 0.0;
  double sd = 0.0;
  bool sd_available = true;
};
CellSummary summarise_cell(const CellStatistics& s);

// The number of decimals of a table column from its smallest and largest
// cell means and the "!DEC" value.
int32_t tabulate_decimals(double smallest_mean, double largest_mean, int32_t dec);

// The text of one level of a factor (20 characters): a label from the
// level-label table (found through the field's label code in `facode` and
// the label directory in `reord`), an integer code, or the level number.
std::string tabulate_level_text(const facode_t& facode, const reord_t& reord, const TabulateFactor& factor,
                                int32_t level, const LevelLabelTable* labels);

// The lines of the table of column `column` (0-based: responses first, then
// the sum column), each already led by one blank and without trailing
// blanks; the separator of a non-plain style packs heading and cell lines.
// The level texts as tabulate_level_text gives them.
std::vector<std::string> tabulate_lines(const facode_t& facode, const reord_t& reord, const TabulateRequest& request,
                                        const TabulateTable& table, int column, int64_t record_count,
                                        const LevelLabelTable* labels, const FixedText<4>& separator);

// One TABULATE statement on the job line, run on the data records in
// `stored`.  `labels` may be null: levels are then written as numbers.
void aitabl(const TabulateState& st, Workspace& ws, const RecordStore& stored, const LevelLabelTable* labels);

}  // namespace ostrel
