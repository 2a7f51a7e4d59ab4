/*
 * Turns a mismatch between field data and residual structures into error lines with a remedy. One
 * pass over the records gathers the distinct levels of each side and, for two sides, the plot of
 * each record. Dimensions are judged first; the search for a lacking or repeated plot runs only
 * when no dimension was reported, and its result goes through the same grid report that other
 * callers can use directly.
 */
#include "run/field_causes.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

#include "run/aidata_rstructures.h"
#include "shared/column_view.h"

namespace ostrel {
namespace {

// A row or column value as the data wrote it.
std::string shown_level(double v) {
  // Default stream formatting drops trailing zeros: 3.0 shows as "3" and 2.5 as "2.5", where
  // std::to_string would give "3.000000".
  std::ostringstream text;
  text << v;
  return text.str();
}

const std::string kIndent(8, ' ');

// The name of the column whose first field is record position `field`.
std::string name_of_field(RunState& run, int32_t field) {
  // Columns count from 1 and the first match wins; a position at which no column starts, say 7, is
  // shown as "field 7".
  for (int32_t c = 1; c <= run.facode.columns.count(); ++c)
    if (table_column(run.facode, c).first_input_field() == field)
      return std::string(run.facode.columns.name(c).trimmed());
  return "field " + std::to_string(field);
}

}  // namespace

void report_grid_fault(RunState& run, const GridFault& f) {
  const std::string field = run.workin.section_count > 1 ? "Section " + std::to_string(f.section) + " of the field"
                                                         : std::string("The field");
  const std::string cell = "row " + shown_level(f.row) + ", column " + shown_level(f.column);
  const std::string grid = std::to_string(f.rows) + " rows x " + std::to_string(f.columns) + " columns";
  // A fault with both missing and doubled plots is reported as missing, since this branch needs a
  // missing count of zero.
  if (f.missing == 0) {
    write_everywhere(run, " Error: " + field + " has two records for " + cell + " (" + std::to_string(f.records) +
                              " records for " + grid + ").");
    write_everywhere(run, kIndent + "Each plot takes one record: mend the row and column values of the data.");
    return;
  }
  const std::string which = f.missing == 1
                                ? "no record for " + cell
                                : "no record for " + std::to_string(f.missing) + " plots, the first at " + cell;
  write_everywhere(
      run, " Error: " + field + " has " + which + " (" + std::to_string(f.records) + " records for " + grid + ").");
  // With mv in the model a missing response keeps its record: the data
  // file lacks the plot's line.
  if (run.workin.missing_value_handling > 0) {
    write_everywhere(run, kIndent + "Give each plot a line in the data file, with NA for a response not measured.");
    return;
  }
  const std::string& model = run.workch.model_line_place;
  write_everywhere(run, kIndent + "A plot whose response is missing (NA) is left out: add mv to the model" +
                            (model.empty() ? std::string() : " on " + model) +
                            " (\"!f mv\") to estimate it, or give the plot its record.");
}

bool report_field_cause(RunState& run, const RecordStore& records, const LevelLabelTable* labels,
                        const std::vector<FieldSide>& sides) {
  const int64_t n = run.workin.data_record_count;
  std::vector<double> buffer = records.buffer();
  std::vector<std::set<double>> levels(sides.size());
  std::vector<std::pair<double, double>> plots;
  for (int64_t k = 1; k <= n; ++k) {
    // A failed fetch ends the search before anything is written, so false here leaves no partial
    // report.
    if (fetch_for_run(records, k, buffer).failed()) return false;
    std::vector<double> at(sides.size(), 0.0);
    for (std::size_t d = 0; d < sides.size(); ++d) {
      const int32_t f = sides[d].field;
      // Field positions are 1-based. A side skipped here keeps an empty level set, which the
      // dimension check below passes over.
      if (f < 1 || static_cast<std::size_t>(f) > buffer.size()) continue;
      const double v = buffer[static_cast<std::size_t>(f - 1)];
      at[d] = labels != nullptr ? integer_level_value(*labels, f, v) : v;
      // The set drops repeats and stays sorted, so its size is the level count and its ends are
      // the range shown.
      levels[d].insert(at[d]);
    }
    if (sides.size() == 2) plots.emplace_back(at[0], at[1]);
  }
  bool reported = false;
  for (std::size_t d = 0; d < sides.size(); ++d) {
    const FieldSide& s = sides[d];
    const auto found = static_cast<int32_t>(levels[d].size());
    // For example, values 1, 2, 2, 3 against a written dimension of 4 give found = 3, and the
    // message reads "1 to 3" and "write 3".
    if (s.field < 1 || found == 0 || found == s.dimension) continue;
    const std::string name = name_of_field(run, s.field);
    write_everywhere(run, " Error at " + s.place + ": dimension " + std::to_string(s.dimension) + " written for " +
                              name + ", but " + name + " has " + std::to_string(found) + " levels in the data (" +
                              shown_level(*levels[d].begin()) + " to " + shown_level(*levels[d].rbegin()) +
                              "): write " + std::to_string(found) + ".");
    reported = true;
  }
  // A grid needs two sides that both name a field; with a wrong dimension already reported, the
  // plots are not examined.
  if (reported || sides.size() != 2 || sides[0].field < 1 || sides[1].field < 1) return reported;
  GridFault f = find_grid_fault(plots);
  if (f.missing + f.doubled == 0) return false;
  f.section = 1;
  report_grid_fault(run, f);
  return true;
}

}  // namespace ostrel
