// Filling out the field-layout grid: packing the position of each record,
// finding the empty cells of every section's rectangle and building the
// made-up records for them.
#include "language/grid.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "shared/column_view.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr std::string_view kAborting = "Aborting attempt to fillout data point grid.";

// Entry k (1-based) of the code array; callers check k against size().
class CodeArray {
 public:
  explicit CodeArray(std::span<int32_t> a) : a_(a) {}
  int64_t size() const { return static_cast<int64_t>(a_.size()); }
  bool holds(int64_t k) const { return k >= 1 && k <= size(); }
  int32_t& operator()(int64_t k) { return a_[static_cast<std::size_t>(k - 1)]; }

 private:
  std::span<int32_t> a_;
};

// A decoded position.
struct Position {
  int64_t section = 0, row = 0, column = 0;
};

// Codes that a successful pack can give: above 1000 and at most the code of
// the last cell of the last section.
bool valid_code(int64_t code) { return code > 1000 && code <= grid_code(kGridMaxSection, kGridMaxRow, kGridMaxColumn); }

Position decode(int64_t code) { return {code / 1000000, (code / 1000) % 1000, code % 1000}; }

// A position value from the record taken to the nearest integer (halves
// away from zero).  Values beyond the 32-bit range are held at its ends so
// that the rounding stays defined; they are reported as too large (or
// invalid) all the same.  A value that is not a number gives -1, which is
// reported as invalid.
int64_t position_value(double v) {
  if (std::isnan(v)) return -1;
  constexpr double kTop = 2147483647.0;
  return nint(std::clamp(v, -kTop, kTop));
}

// Record length as a buffer of `slot_count` slots (slot 0 included) can
// hold it.
int64_t record_slots(const GridState& g, std::size_t slot_count) {
  const int64_t last = std::max<int64_t>(static_cast<int64_t>(slot_count) - 1, 0);
  return std::clamp<int64_t>(g.record_length, 0, last);
}

// A field number that names a slot of the current record (slot 0 allowed
// where `zero_allowed`: it holds 1.0 while records are read).
bool field_in_record(const GridState& g, int64_t field, bool zero_allowed, std::size_t slot_count) {
  return (zero_allowed && field == 0 && slot_count >= 1) || (field >= 1 && field <= record_slots(g, slot_count));
}

// Checks the three field numbers of the grid; reports the first bad one.
bool grid_fields_valid(const GridState& g, int64_t record, std::size_t slot_count) {
  struct Field {
    std::string_view name;
    int32_t number;
    bool zero_allowed;
  };
  const Field fields[] = {{"Section", g.dataline.section_field, true},
                          {"Row", g.dataline.row_field, false},
                          {"Column", g.dataline.column_field, false}};
  for (const Field& f : fields) {
    if (!field_in_record(g, f.number, f.zero_allowed, slot_count)) {
      fio::write_free(channel::kReport, "Error: The " + std::string(f.name) + " field", f.number, "at record ", record,
                      " is not a field of the record (record length", g.record_length,
                      ") for Filling out the Grid of plots");
      return false;
    }
  }
  return true;
}

// Builds the made-up record of a code in the record buffer: missing in
// every variate, level 1 in every factor, and the cell's section (when a
// section field is named), row and column.  A position of the record
// without a column of the column table is taken as a variate.
void build_record(const GridState& g, std::span<double> slots, int32_t code) {
  const int64_t length = record_slots(g, slots.size());
  for (int64_t i = 1; i <= length; ++i) {
    const bool factor = i <= std::min<int64_t>(g.columns.columns.count(), facode_t::kMaxColumns) &&
                        table_column(g.columns, static_cast<int32_t>(i)).size() >= 2;
    slots[static_cast<std::size_t>(i)] = factor ? 1.0 : kMissing;
  }
  const Position p = decode(code);
  if (g.dataline.section_field > 0) slots[static_cast<std::size_t>(g.dataline.section_field)] = p.section;
  slots[static_cast<std::size_t>(g.dataline.row_field)] = p.row;
  slots[static_cast<std::size_t>(g.dataline.column_field)] = p.column;
}

// Mode -1: packs the position of the record in the buffer into entry
// `count`.
int32_t pack(const GridState& g, std::span<const double> slots, CodeArray& codes, int64_t count) {
  if (!codes.holds(count)) {
    fio::write_free(channel::kReport, "Error: No room to code record", count,
                    "for Filling out the Grid of plots (room for", codes.size(), "records)");
    return 1;
  }
  if (!grid_fields_valid(g, count, slots.size())) return 1;
  const auto slot = [&](int32_t field) { return slots[static_cast<std::size_t>(field)]; };
  const int64_t section = position_value(slot(g.dataline.section_field));
  const int64_t row = position_value(slot(g.dataline.row_field));
  const int64_t column = position_value(slot(g.dataline.column_field));

  struct Limit {
    std::string_view word;
    int64_t value;
    bool too_large;
  };
  const Limit limits[] = {{"Section", section, section > kGridMaxSection},
                          {"Row", row, row > kGridMaxRow},
                          {"Column", column, column > kGridMaxColumn}};
  for (const Limit& l : limits) {
    if (l.too_large) {
      fio::write_free(channel::kReport, "Error: ", l.word, l.value, "at record ", count,
                      " too large for Filling out the Grid of plots");
      return 1;
    }
  }
  // A negative position would borrow from the one above it in the packed
  // code and decode as a different cell, so it is invalid as well.
  const int64_t code = section * 1000000 + row * 1000 + column;
  if (section < 0 || row < 0 || column < 0 || code <= 1000) {
    fio::write_free(channel::kReport, " ** Invalid Spatial Grid Values at record ", count, section, row, column);
    return 1;
  }
  codes(count) = static_cast<int32_t>(code);
  return 0;
}

// Abandons the filling: nothing is delivered.
int32_t abandon(const GridState& g, int64_t n) {
  g.grid_count = n;
  return 0;
}

// Mode -2: checks the grid of the n codes and appends the empty cells.
int32_t check(const GridState& g, std::span<double> slots, CodeArray& codes, int64_t n) {
  if (n < 0 || n > codes.size()) {
    fio::write_free(channel::kReport, "Error: Grid of plots asked for", n, "records; room for", codes.size());
    return abandon(g, std::max<int64_t>(n, 0));
  }
  g.grid_count = n;
  if (n == 0) return 0;
  if (!grid_fields_valid(g, n + 1, slots.size())) {
    fio::write_free(channel::kReport, kAborting);
    return abandon(g, n);
  }
  const int64_t limit = 3 * n + 100;  // last entry that a made-up code may take
  const int64_t range_base = limit + 1;

  // 1. The range table: every code must be one that packing gives.
  int64_t sections = 0;
  for (int64_t k = 1; k <= n; ++k) {
    const int32_t code = codes(k);
    if (!valid_code(code)) {
      fio::write_free(channel::kReport, " ** Invalid Spatial Grid Values at record ", k, "code", code);
      fio::write_free(channel::kReport, kAborting);
      return abandon(g, n);
    }
    const Position p = decode(code);
    if (p.section < 1) {
      fio::write_free(channel::kReport, "Notice: Section index ", p.section, " at record ", k);
      fio::write_free(channel::kReport, "Section indexes need to be positive integers for filling out the grid.");
      fio::write_free(channel::kReport, kAborting);
      return abandon(g, n);
    }
    sections = std::max(sections, p.section);
  }
  if (range_base + 4 * sections - 1 > codes.size()) {
    fio::write_free(channel::kReport, "Error: Too little room for the ranges of", sections,
                    "sections when Filling out the Grid of plots");
    fio::write_free(channel::kReport, kAborting);
    return abandon(g, n);
  }
  const auto range = [&](int64_t s, int w) -> int32_t& { return codes(range_base + 4 * (s - 1) + w); };
  for (int64_t s = 1; s <= sections; ++s) {
    range(s, 0) = 1000;
    range(s, 1) = 0;
    range(s, 2) = 1000;
    range(s, 3) = 0;
  }
  for (int64_t k = 1; k <= n; ++k) {
    const Position p = decode(codes(k));
    range(p.section, 0) = std::min<int32_t>(range(p.section, 0), p.row);
    range(p.section, 1) = std::max<int32_t>(range(p.section, 1), p.row);
    range(p.section, 2) = std::min<int32_t>(range(p.section, 2), p.column);
    range(p.section, 3) = std::max<int32_t>(range(p.section, 3), p.column);
  }
  if (g.debug) {
    fio::write_free(g.screen_channel, " Grid ranges");
    for (int64_t s = 1; s <= sections; ++s)
      fio::write_free(g.screen_channel, range(s, 0), range(s, 1), range(s, 2), range(s, 3));
  }

  // 2. Each section's rectangle, cell by cell.
  const int64_t count_base = range_base + 4 * sections;
  for (int64_t s = 1; s <= sections; ++s) {
    const int64_t row_low = range(s, 0), row_high = range(s, 1);
    const int64_t column_low = range(s, 2), column_high = range(s, 3);
    if (row_low == 1000) continue;  // no record in this section
    if (row_low < 1 || column_low < 1) {
      fio::write_free(channel::kReport, " Notice: Row index ", row_low, " or column index ", column_low, " in Section ",
                      s);
      fio::write_free(channel::kReport, "Indexes need to be positive integers 1:9999 for filling out the grid.");
      fio::write_free(channel::kReport, kAborting);
      return abandon(g, n);
    }
    const int64_t rows = row_high - row_low + 1;
    const int64_t cells = rows * (column_high - column_low + 1);
    if (count_base + cells - 1 > codes.size()) {
      fio::write_free(channel::kReport, "Error: Too little room to count the", cells, "cells of Section", s,
                      "when Filling out the Grid of plots");
      fio::write_free(channel::kReport, kAborting);
      return abandon(g, n);
    }
    const auto cell = [&](int64_t row, int64_t column) -> int32_t& {
      return codes(count_base + (row - row_low) + (column - column_low) * rows);
    };
    for (int64_t i = 0; i < cells; ++i) codes(count_base + i) = 0;
    for (int64_t k = 1; k <= n; ++k) {
      const Position p = decode(codes(k));
      if (p.section != s) continue;
      int32_t& c = cell(p.row, p.column);
      if (c < 2) ++c;  // two are enough to tell a duplicate
    }
    for (int64_t column = column_low; column <= column_high; ++column) {
      for (int64_t row = row_low; row <= row_high; ++row) {
        const int32_t c = cell(row, column);
        if (c > 1) {
          fio::write_free(channel::kReport, " Notice: ", c, " instances of row ", row, ", column ", column,
                          " in Section ", s);
          fio::write_free(channel::kReport, kAborting);
          return abandon(g, n);
        }
        if (c == 1) continue;
        if (g.grid_count + 1 > limit) {
          fio::write_free(channel::kReport, " Error: Failed attempting to insert too many grid points.");
          fio::write_free(channel::kReport, "Ostrel expects at least a third of cells have data!");
          fio::write_free(channel::kReport, g.grid_count - n, " records inserted to Section", s);
          return abandon(g, n);
        }
        ++g.grid_count;
        codes(g.grid_count) =
            grid_code(static_cast<int32_t>(s), static_cast<int32_t>(row), static_cast<int32_t>(column));
      }
    }
  }

  // 3. Records to insert: say so and build the first.
  if (g.grid_count == n) return 0;
  fio::write_free(channel::kReport, n, " records obtained from the data file");
  fio::write_free(channel::kReport, g.grid_count, " records required to complete the spatial grid");
  fio::write_free(channel::kReport, g.grid_count - n, " records being inserted to complete the grid.");
  build_record(g, slots, codes(n + 1));
  return 1;
}

// Mode 0: the made-up record of entry count + 1.
int32_t deliver(const GridState& g, std::span<double> slots, CodeArray& codes, int64_t count) {
  if (count < 0 || count >= g.grid_count) return 0;
  if (!codes.holds(count + 1) || !valid_code(codes(count + 1)) || !grid_fields_valid(g, count + 1, slots.size())) {
    fio::write_free(channel::kReport, "Error: No grid code for made-up record", count + 1,
                    "; Filling out the Grid of plots stopped");
    g.grid_count = count;
    return 0;
  }
  build_record(g, slots, codes(count + 1));
  return 1;
}

}  // namespace

int32_t fillgrid(const GridState& g, std::span<double> slots, std::span<int32_t> code_area, int64_t count,
                 int32_t mode) {
  CodeArray codes(code_area);
  switch (mode) {
    case grid_mode::kPack: return pack(g, slots, codes, count);
    case grid_mode::kCheck: return check(g, slots, codes, count);
    case grid_mode::kDeliver: return deliver(g, slots, codes, count);
    default: return 0;
  }
}

}  // namespace ostrel
