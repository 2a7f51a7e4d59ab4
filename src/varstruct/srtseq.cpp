/*
 * Builds the point table of a spatial section and turns its coordinates into a permutation of the
 * section's record map. inspat fills one side's column per call and advances the shared point
 * count. srtseq then finds the range of each side, checks the section codes, derives a step per
 * side, numbers each point's grid cell and, unless the points already lie in cell order, swaps map
 * entries until they do. The helpers index from 1, so element 0 of the sides, cells and map
 * entries goes unused.
 */
#include "varstruct/srtseq.h"

#include <algorithm>
#include <string>
#include <vector>

#include "data/record_store.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

struct Side {
  double min = 0.0, max = 0.0, step = 0.0;
  int32_t order = 1;
};

double coordinate(const SrtseqArgs& a, int32_t i, int32_t j) {
  return a.coordinates[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(a.sides + 1) +
                       static_cast<std::size_t>(j)];
}
int32_t& cell(SrtseqArgs& a, int32_t i) { return a.cells[static_cast<std::size_t>(i)]; }

// Extents of every side over the present coordinates; a missing one is
// reported and fails the mapping once all are seen.
bool find_extents(const SrtseqArgs& a, std::vector<Side>& sides) {
  bool ok = true;
  for (int32_t d = 1; d <= a.sides; ++d) {
    Side& s = sides[static_cast<std::size_t>(d)];
    // The order is that of the structure record, not a count of the distinct coordinates found.
    s.order = a.table.record(a.first_record + d - 1).dimension();
    bool seen = false;
    for (int32_t i = 1; i <= a.point_count; ++i) {
      const double x = coordinate(a, i, d);
      if (x == kMissing) {
        fio::write(channel::kReport,
                   "(' Error: Missing value in row/column indexing at record ',I0,' index field ',I2,' Section ',I0)",
                   i, d, a.section);
        ok = false;
        continue;
      }
      // The first present value replaces the initial 0; otherwise a side running from 5 to 9 would
      // get the minimum 0.
      s.min = seen ? std::min(s.min, x) : x;
      s.max = seen ? std::max(s.max, x) : x;
      seen = true;
    }
  }
  return ok;
}

// Compares column L + 1 with the section number; a code of 0 passes, and without a section field
// the column is not read.
bool check_section_codes(const SrtseqArgs& a) {
  if (a.section_field <= 0) return true;
  for (int32_t i = 1; i <= a.point_count; ++i) {
    const double code = coordinate(a, i, a.sides + 1);
    if (code != 0.0 && code != a.section) {
      fio::write(channel::kReport, "(' Data Error: At record',I5,' of section',I4,': Section level coded as',I8)", i,
                 a.section, static_cast<int64_t>(code));
      return false;
    }
  }
  return true;
}

void set_steps(std::vector<Side>& sides) {
  for (std::size_t d = 1; d < sides.size(); ++d) {
    Side& s = sides[d];
    if (nint(s.max - s.min) != s.order - 1) {
      fio::write(channel::kReport, "(' Warning: Spatial mapping information for side',I2,' of order',I4)",
                 static_cast<int32_t>(d), s.order);
      fio::write(channel::kReport, "(10X,'ranges from',F10.1,' to',F10.1)", s.min, s.max);
    }
    // Coordinates 10, 20 and 30 on a side of order 3 give step 20 / 2 = 10, hence levels 0, 1 and
    // 2, although the range draws the warning. The inner max avoids division by zero for order 1.
    s.step = s.max > s.min ? (s.max - s.min) / std::max(s.order - 1, 1) : 0.0;
  }
}

// Zero-based level, rounded to the nearest step; a side without spread puts every point on level
// 0.
int64_t level_on(const Side& s, double x) { return s.step > 0.0 ? nint((x - s.min) / s.step) : 0; }

// The cells of all points; true when every point already sits in its cell.
bool map_cells(SrtseqArgs& a, const std::vector<Side>& sides) {
  bool in_place = true;
  for (int32_t i = 1; i <= a.point_count; ++i) {
    // The last side varies fastest: with orders 3 and 4, levels 1 and 2 give c = 2, then 2 + 1 + 1
    // * 4 = 7.
    int64_t c = level_on(sides[1], coordinate(a, i, 1)) + 1;
    for (int32_t d = 2; d <= a.sides; ++d)
      c = level_on(sides[static_cast<std::size_t>(d)], coordinate(a, i, d)) + 1 +
          (c - 1) * sides[static_cast<std::size_t>(d)].order;
    // Clamping keeps an oversized number large instead of letting the narrowing wrap it into a
    // valid cell.
    c = std::clamp<int64_t>(c, INT32_MIN, INT32_MAX);
    cell(a, i) = static_cast<int32_t>(c);
    in_place = in_place && c == i;
  }
  return in_place;
}

void report_sort_failure(SrtseqArgs& a, const std::vector<Side>& sides, int32_t position, bool shared_cell) {
  if (shared_cell)
    fio::write(channel::kReport, "(' Error: Two records of section',I4,' fall in cell',I8)", a.section,
               cell(a, position));
  std::vector<int32_t> orders;
  int32_t largest = 0;
  for (std::size_t d = 1; d < sides.size(); ++d) {
    orders.push_back(sides[d].order);
    largest = std::max(largest, sides[d].order);
  }
  std::string head = " Error:  Failed to sort data records: Sortkeys range";
  for (int32_t o : orders) head += fio::format("(I4)", o);
  fio::write_line(channel::kReport, head + fio::format("(I6)", position));
  std::vector<int64_t> listing;
  for (int32_t i = 1; i <= std::min(largest, a.point_count); ++i) {
    for (int32_t d = 1; d <= a.sides; ++d) listing.push_back(nint(coordinate(a, i, d)));
    listing.push_back(cell(a, i));
  }
  if (!listing.empty()) fio::write(channel::kReport, "(10I5)", listing);
}

// Follows the cycles of the cell numbers, moving map entries with them.
bool sort_by_cell(SrtseqArgs& a, const std::vector<Side>& sides) {
  const int32_t n = a.point_count;
  for (int32_t i = 1; i <= n; ++i) {
    while (cell(a, i) != i) {
      const int32_t c = cell(a, i);
      // Positions below i are settled, so a smaller c is either taken or below 1; cell(c) == c
      // means another point already holds the target.
      if (c < i || c > n || cell(a, c) == c) {
        a.failing_record = i;
        report_sort_failure(a, sides, i, c >= 1 && c <= n);
        return false;
      }
      // Each swap settles position c for good, so the loop ends: cells 2, 3, 1 become 3, 2, 1 and
      // then 1, 2, 3.
      std::swap(cell(a, i), cell(a, c));
      std::swap(a.map_entries[static_cast<std::size_t>(i)], a.map_entries[static_cast<std::size_t>(c)]);
    }
  }
  return true;
}

}  // namespace

Status inspat(InspatArgs& a) {
  const int32_t added = a.last_record - a.first_record;
  const auto row = static_cast<std::size_t>(a.sides + 1);
  // The size must exceed the product because element 0 is unused.
  if (added < 0 || a.coordinates.size() <= static_cast<std::size_t>(a.point_count + added) * row)
    return Status::failure("Insufficient workspace.");
  for (int32_t k = 1; k <= added; ++k) {
    const std::size_t base = static_cast<std::size_t>(a.point_count + k - 1) * row;
    if (a.coordinate_field == 0) {
      a.coordinates[base + static_cast<std::size_t>(a.side)] = 1.0;
      continue;
    }
    if (Status fetched = fetch_for_run(a.records, a.first_record + k, a.record_buffer); fetched.failed())
      return fetched;
    const double value = a.record_buffer[static_cast<std::size_t>(a.coordinate_field - 1)];
    a.coordinates[base + static_cast<std::size_t>(a.side)] =
        a.labels != nullptr ? integer_level_value(*a.labels, a.coordinate_field, value) : value;
    if (a.section_field > 0) a.coordinates[base + row] = a.record_buffer[static_cast<std::size_t>(a.section_field - 1)];
  }
  // Advanced only after all rows are filled; to fill another side of the same points, the caller
  // must pass the earlier count again.
  a.point_count += added;
  return Status::success();
}

Status srtseq(SrtseqArgs& a) {
  if (a.point_count < 1) return Status::success();
  std::vector<Side> sides(static_cast<std::size_t>(a.sides) + 1);
  const bool present = find_extents(a, sides);
  // The section codes are checked first, so their error is reported even when a coordinate is
  // missing.
  if (!check_section_codes(a) || !present) return Status::failure();
  set_steps(sides);
  if (map_cells(a, sides) || sort_by_cell(a, sides)) return Status::success();
  return Status::failure();
}

}  // namespace ostrel
