/*
 * Sets up a variance model for records that lie on complete row by column grids, one grid per
 * section. One pass over the records leaves the row, column and section triples that the ordering
 * sorts, and the extents that size every later step. Validation comes first; then each section
 * gets a variance parameter and a pair of structure records, rows before columns, and the record
 * index is rearranged last. The separate print routines read such a pair back with the parameter
 * values they are given. The work areas and parameter numbers count from 1.
 */
#include "varstruct/arars2.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "data/record_store.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/residual_terms.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

// Row and column extents and record count of one section.
struct Extent {
  // The minima start at the largest integer so that the first record sets them. The extents mean
  // nothing until then, which is why check_sections tests records before it calls rows().
  int32_t min_row = INT32_MAX, min_column = INT32_MAX;
  int32_t max_row = 0, max_column = 0;
  int32_t records = 0;
  // Codes need not begin at 1: rows 3 to 7 give 5.
  int32_t rows() const { return max_row - min_row + 1; }
  int32_t columns() const { return max_column - min_column + 1; }
};

struct ResponseSums {
  int64_t count = 0;
  double sum = 0.0, squares = 0.0;
};

// More grid-point errors than this end the ordering early.
constexpr int32_t kMaxGridErrors = 50;

// Record k owns words 3k-2 to 3k, so record 2 starts at word 4 and word 0 stays unused.
int32_t& triple(Arars2Args& a, int32_t k, int32_t word) {
  return a.triples[static_cast<std::size_t>(3 * k - 3 + word)];
}
int32_t row_of(Arars2Args& a, int32_t k) { return triple(a, k, 1); }
int32_t column_of(Arars2Args& a, int32_t k) { return triple(a, k, 2); }
int32_t section_of(Arars2Args& a, int32_t k) { return triple(a, k, 3); }

// Fields count from 1 but the buffer from 0. The value belongs to whichever record was fetched
// last.
double field_value(const Arars2Args& a, int32_t field) { return a.record_buffer[static_cast<std::size_t>(field - 1)]; }

// A row or column code below 1 cannot place a record on the grid.
int32_t check_code(int32_t code, const char* side, int32_t field, int32_t k, std::string& fault) {
  // The 0 or 1 returned is added up by the caller; each new fault overwrites the text of the one
  // before.
  if (code >= 1) return 0;
  const std::string text = std::string(side) + " field " + std::to_string(field) + " has code " + std::to_string(code) +
                           " at record " + std::to_string(k) + "; codes must be 1 or more";
  fio::write_line(channel::kReport, " Error: " + text);
  fault = text;
  return 1;
}

// Reads every record: its triple, the extents of its section and the
// response sums.  Values that cannot be placed are reported, all of them,
// and fail the set-up with the text of the last.
Status scan_records(Arars2Args& a, std::vector<Extent>& extents, ResponseSums& sums) {
  std::string fault;
  bool failed = false;
  int32_t current = 1;
  for (int32_t k = 1; k <= a.record_count; ++k) {
    // A failed read ends the scan at once, unlike a bad code, after which the scan goes on to find
    // further ones.
    if (Status fetched = fetch_for_run(a.records, k, a.record_buffer); fetched.failed()) return fetched;
    const double y = field_value(a, a.response_field);
    // A missing response stays out of the sums only; its record still takes its place on the grid.
    if (y != kMissing) {
      ++sums.count;
      sums.sum += y;
      sums.squares += y * y;
    }
    // The conversion drops the fraction, so 2.9 becomes row 2, while 0.5 becomes 0 and is refused
    // below.
    const int32_t row = static_cast<int32_t>(field_value(a, a.row_field));
    const int32_t column = static_cast<int32_t>(field_value(a, a.column_field));
    if (a.section_field > 0) {
      const int32_t s = static_cast<int32_t>(field_value(a, a.section_field));
      // A section code of 0 or less keeps the section of the record before: codes 1, 0, 2, 0 give
      // sections 1, 1, 2, 2. Without a section field every record belongs to section 1.
      if (s > 0) current = s;
    }
    triple(a, k, 1) = row;
    triple(a, k, 2) = column;
    triple(a, k, 3) = current;
    // Both codes are checked, so one record can give two messages.
    int32_t bad =
        check_code(row, "Row", a.row_field, k, fault) + check_code(column, "Column", a.column_field, k, fault);
    if (current > a.section_count) {
      // The section table has no place for it: the run cannot go on.
      fio::write(channel::kReport, "(' Error: Unexpected section number',I5,' at record',I6)", current, k);
      fault = "Unexpected section number " + std::to_string(current) + " at record " + std::to_string(k);
      ++bad;
    }
    // Skipping the record here also keeps a section number above section_count from indexing past
    // the end of extents.
    if (bad > 0) {
      failed = true;
      continue;
    }
    Extent& e = extents[static_cast<std::size_t>(current)];
    e.min_row = std::min(e.min_row, row);
    e.min_column = std::min(e.min_column, column);
    e.max_row = std::max(e.max_row, row);
    e.max_column = std::max(e.max_column, column);
    ++e.records;
  }
  return failed ? Status::failure(std::move(fault)) : Status::success();
}

// Every section must hold records; a count that does not fill the grid is
// reported here and its points are found by order_records.
Status check_sections(const Arars2Args& a, const std::vector<Extent>& extents) {
  std::string fault;
  bool failed = false;
  for (int32_t s = 1; s <= a.section_count; ++s) {
    const Extent& e = extents[static_cast<std::size_t>(s)];
    if (e.records == 0) {
      fio::write(channel::kReport, "(' Error: No records in data section',I4)", s);
      fault = "No records in data section " + std::to_string(s);
      failed = true;
    } else if (static_cast<int64_t>(e.rows()) * e.columns() != e.records) {
      // This does not fail the set-up by itself. The count alone cannot prove a grid complete: 12
      // records on a 3 x 4 grid may hide one duplicate and one gap, which only order_records
      // finds.
      fio::write(channel::kReport, "(' Error: Found',I5,' records in Section',I4,' when expecting',I5)", e.records, s,
                 static_cast<int64_t>(e.rows()) * e.columns());
    }
  }
  return failed ? Status::failure(std::move(fault)) : Status::success();
}

// One third of the response variance (1.0 for a single section, or when
// no response value is present).
double initial_variance(const ResponseSums& sums, int32_t section_count) {
  if (section_count == 1 || sums.count == 0) return 1.0;
  const double n = static_cast<double>(sums.count);
  // The divisor is n, not n - 1. Responses 2, 4 and 6 give (56 - 144/3)/3 = 2.67, so the start is
  // about 0.88.
  return sp(0.33f) * (sums.squares - sums.sum * sums.sum / n) / n;
}

// The text goes inside a quoted literal of the format, so it must not contain an apostrophe. The 1
// returned is added to the caller's error count.
int32_t grid_error(const char* what, int32_t row, int32_t column, int32_t s, std::string& fault) {
  fio::write(channel::kReport, std::string("(' Error: Coordinates',I6,I6,' ") + what + " section',I4)", row, column, s);
  fault = std::string("Coordinates ") + std::to_string(row) + " " + std::to_string(column) + " " + what + " section " +
          std::to_string(s);
  return 1;
}

// Puts the records of every section into row, column order in the
// permutation; each grid point must hold exactly one record.  The code
// counts the points that do not (the text is that of the last).
Arars2Result order_records(Arars2Args& a, const std::vector<Extent>& extents) {
  std::string fault;
  int32_t status = 0;
  int32_t placed = 0;
  std::vector<int32_t> members;
  for (int32_t s = 1; s <= a.section_count; ++s) {
    members.clear();
    for (int32_t k = 1; k <= a.record_count; ++k)
      if (section_of(a, k) == s) members.push_back(k);
    // The stable sort leaves records of the same grid point in reading order, so the first one
    // read is placed and the later ones are reported as duplicates.
    std::stable_sort(members.begin(), members.end(), [&a](int32_t p, int32_t q) {
      return row_of(a, p) != row_of(a, q) ? row_of(a, p) < row_of(a, q) : column_of(a, p) < column_of(a, q);
    });
    const Extent& e = extents[static_cast<std::size_t>(s)];
    // j is the next member not yet used. Members and grid points run in the same order, so one
    // pass matches them. With points (1,1), (1,1), (2,1), (2,2) on a 2 x 2 grid, the second (1,1)
    // is a duplicate and (1,2) is missing: status 2.
    std::size_t j = 0;
    for (int32_t r = e.min_row; r <= e.max_row; ++r) {
      for (int32_t c = e.min_column; c <= e.max_column; ++c) {
        if (j < members.size() && row_of(a, members[j]) == r && column_of(a, members[j]) == c) {
          // placed runs on across the sections, so section 2 follows section 1 in the permutation.
          // Without errors, entries 1 to record_count hold each record number once, as
          // apply_permutation needs.
          a.permutation[static_cast<std::size_t>(++placed)] = members[j++];
          while (j < members.size() && row_of(a, members[j]) == r && column_of(a, members[j]) == c) {
            status += grid_error("duplicated in", r, c, s, fault);
            ++j;
          }
        } else {
          status += grid_error("missing from", r, c, s, fault);
        }
        // Tested after each grid point, so the duplicates of one point are all reported even when
        // they pass the limit.
        if (status > kMaxGridErrors) return {status, Status::failure(std::move(fault))};
      }
    }
  }
  if (status == 0) return {};
  return {status, Status::failure(std::move(fault))};
}

// Sets only the words that differ from zero, so set_side must have cleared the record first.
void set_ar1(StructureRecord r, ParameterVectors& p) {
  // make_structures has checked the room for every parameter.
  const int32_t q = p.append(sp(0.1f), constraint_code::kUnbounded, type_code::kCorrelation);
  r.parameter_count() = 1;
  r.form_class() = form_class::kAr;
  r.first_parameter() = q;
  r.model_parameter_count() = 1;
  r.sub_kind() = 1;
  r.level_divisor() = 1;
}

// A side not above the threshold keeps zeros in every word but its dimension; having no parameter,
// it is printed with the value 1.0 by prarar_line.
void set_side(StructureRecord r, int32_t dimension, int32_t threshold, ParameterVectors& p) {
  std::fill(r.all().begin(), r.all().end(), 0);
  r.dimension() = dimension;
  if (dimension > threshold) set_ar1(r, p);
}

Status make_structures(Arars2Args& a, const std::vector<Extent>& extents, double v, int32_t threshold) {
  ParameterVectors& p = a.params;
  // The room is counted before anything is appended, so a refusal leaves parameters and table
  // unchanged. A 10 x 1 section at threshold 1 needs two: the variance and the row correlation.
  int64_t needed = 0;
  for (int32_t s = 1; s <= a.section_count; ++s) {
    const Extent& e = extents[static_cast<std::size_t>(s)];
    needed += 1 + (e.rows() > threshold) + (e.columns() > threshold);
  }
  if (!p.room_for(needed)) return Status::failure("Maximum number of variance parameters exceeded");
  for (int32_t s = 1; s <= a.section_count; ++s) {
    const Extent& e = extents[static_cast<std::size_t>(s)];
    const int32_t q = p.append(v, constraint_code::kPositive, type_code::kVariance);
    SectionRecord section(a.section_records, s);
    section.units() = e.rows() * e.columns();
    section.variance_parameter() = q;
    // Section 3 owns table records 5 and 6, rows then columns; prarar_line relies on the two being
    // adjacent.
    section.first_structure() = 2 * s - 1;
    set_side(a.table.record(2 * s - 1), e.rows(), threshold, p);
    set_side(a.table.record(2 * s), e.columns(), threshold, p);
  }
  // The count never shrinks, so table records beyond these pairs stay counted.
  a.table.count() = std::max(a.table.count(), 2 * a.section_count);
  return Status::success();
}

void report_sections(const Arars2Args& a, const std::vector<Extent>& extents, double v) {
  const LevelLabelTable* labels = a.labels.table;
  if (labels == nullptr && a.section_count == 1) return;
  for (int32_t s = 1; s <= a.section_count; ++s) {
    const Extent& e = extents[static_cast<std::size_t>(s)];
    const int64_t slot = a.labels.slot(s);
    if (labels == nullptr) {
      fio::write(channel::kReport, "(I5,' x',I4,' units in section ',I3,'; initial variance',G12.5)", e.rows(),
                 e.columns(), s, v);
    } else if (a.labels.start >= labels->capacity) {
      // Here the section is shown by the number from code() and no label text is printed. The cast
      // drops the const of the local pointer for this call.
      const int32_t code = const_cast<LevelLabelTable*>(labels)->code(slot);
      fio::write(channel::kReport, "(I5,' x',I4,' units in section ',I3,'; initial variance',G12.5)", e.rows(),
                 e.columns(), code, v);
    } else {
      fio::write(channel::kReport, "(I5,' x',I4,' units in section ',I3,'; initial variance',G12.5,2X,A20)", e.rows(),
                 e.columns(), s, v, std::string(labels->slot(slot)));
    }
  }
}

// The test must match the one in set_side, and the 0.1 the starting value in set_ar1. The longer
// text exactly fills the A8 of the formats below.
const char* side_text(int32_t dimension, int32_t threshold) { return dimension > threshold ? " AR1 0.1" : " ID"; }

void write_structure_lines(const Arars2Args& a, const std::vector<Extent>& extents, double v, int32_t threshold) {
  // A unit that is not open is no error; the set-up goes on without these lines.
  if (!fio::is_open(a.residual_stats_unit)) return;
  for (int32_t s = 1; s <= a.section_count; ++s) {
    const Extent& e = extents[static_cast<std::size_t>(s)];
    fio::write(a.residual_stats_unit, "(I4,I4,A8,' !S2=',ES10.4,'   #Section',I3)", e.rows(), a.row_field,
               side_text(e.rows(), threshold), v, s);
    fio::write(a.residual_stats_unit, "(I4,I4,A8)", e.columns(), a.column_field, side_text(e.columns(), threshold));
  }
}

// index(k) := index(perm(k)) for every k, following the cycles of the
// permutation; entries are negated while a cycle is walked and restored.
void apply_permutation(std::span<int32_t> index, std::span<int32_t> perm, int32_t n) {
  // With perm (3, 1, 2), index (a, b, c) becomes (c, a, b): position 1 takes c, position 3 takes
  // b, and position 2 closes the cycle with the held a. perm must be a true permutation of 1 to n,
  // or a walk might never return to its start.
  for (int32_t start = 1; start <= n; ++start) {
    // A negative entry was already handled in an earlier cycle.
    if (perm[static_cast<std::size_t>(start)] < 0) continue;
    // The first move overwrites this value, which the last position of the cycle still needs.
    const int32_t held = index[static_cast<std::size_t>(start)];
    int32_t k = start;
    while (true) {
      const int32_t from = perm[static_cast<std::size_t>(k)];
      perm[static_cast<std::size_t>(k)] = -from;
      if (from == start) {
        index[static_cast<std::size_t>(k)] = held;
        break;
      }
      index[static_cast<std::size_t>(k)] = index[static_cast<std::size_t>(from)];
      k = from;
    }
  }
  for (int32_t k = 1; k <= n; ++k) perm[static_cast<std::size_t>(k)] = -perm[static_cast<std::size_t>(k)];
}

// The sizes must exceed the counts because word 0 is unused: 100 records need at least 301 words
// of triples. A section field of 0 means there is none.
bool areas_fit(const Arars2Args& a) {
  const auto n = static_cast<std::size_t>(a.record_count);
  const auto s = static_cast<std::size_t>(a.section_count);
  return a.section_count >= 1 && a.triples.size() > 3 * n && a.record_index.size() > n && a.permutation.size() > n &&
         a.section_records.size() > 3 * s && a.row_field >= 1 && a.column_field >= 1 && a.response_field >= 1 &&
         a.section_field >= 0;
}

// A failure other than the grid's.
Arars2Result failed_with(Status status) { return {1, std::move(status)}; }

}  // namespace

Arars2Result arars2(Arars2Args& a) {
  if (!areas_fit(a)) return failed_with(Status::failure("Insufficient workspace."));
  if (a.table.capacity() < 2 * a.section_count) return failed_with(Status::failure("Overflow structure table"));
  // With a floor of 1, a side of a single level never gets a correlation.
  const int32_t threshold = std::max(a.idl_threshold, 1);
  std::vector<Extent> extents(static_cast<std::size_t>(a.section_count) + 1);
  ResponseSums sums;
  if (Status scanned = scan_records(a, extents, sums); scanned.failed()) return failed_with(std::move(scanned));
  if (Status checked = check_sections(a, extents); checked.failed()) return failed_with(std::move(checked));
  const double v = initial_variance(sums, a.section_count);
  // Returned as it stands, so the code keeps the number of grid errors; the other failures give 1.
  if (Arars2Result ordered = order_records(a, extents); ordered.status.failed()) return ordered;
  if (Status made = make_structures(a, extents, v, threshold); made.failed()) return failed_with(std::move(made));
  report_sections(a, extents, v);
  write_structure_lines(a, extents, v, threshold);
  // Left until nothing can fail any more, so a failed set-up leaves record_index in its old order.
  apply_permutation(a.record_index, a.permutation, a.record_count);
  return {};
}

std::string prarar_line(const StructureTable& table, int32_t first_record, int32_t section, int32_t variance_parameter,
                        std::span<const double> values) {
  const auto name = [](const StructureRecord& r) {
    const int32_t c = r.form_class();
    const std::string_view n = c >= 0 && c < static_cast<int32_t>(kFormClassNames.size())
                                   ? kFormClassNames[static_cast<std::size_t>(c)]
                                   : std::string_view("??");
    return std::string(n.substr(0, 2));
  };
  // Only a side with exactly one parameter shows its value.
  const auto value = [&values](const StructureRecord& r) {
    return r.parameter_count() == 1 ? values[static_cast<std::size_t>(r.first_parameter())] : 1.0;
  };
  const StructureRecord rows = table.record(first_record);
  const StructureRecord columns = table.record(first_record + 1);
  return fio::format("(' Section',I4,'[',I6,' x',I4,'] ',A2,'(',G12.5,') x ',A2,'(',G12.5,')  Variance ',G12.5)",
                     section, rows.dimension(), columns.dimension(), name(rows), value(rows), name(columns),
                     value(columns), values[static_cast<std::size_t>(variance_parameter)]);
}

void prarar(const StructureTable& table, int32_t first_record, int32_t section, int32_t variance_parameter,
            std::span<const double> values) {
  fio::write_line(channel::kReport, prarar_line(table, first_record, section, variance_parameter, values));
}

}  // namespace ostrel
