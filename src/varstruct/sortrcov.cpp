#include "varstruct/sortrcov.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "data/record_store.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/sorts.h"
#include "varstruct/residual_terms.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

constexpr std::string_view kPresorted = "Data is assumed presorted to match R structure";

// The sorted view of the keys: code j of the record that comes i-th.
class Sorted {
 public:
  // shift: what the keys added to the row and column values of the data.
  Sorted(const SortrcovArgs& a, std::pair<double, double> shift) : a_(a), shift_(shift) {}
  double code(int32_t i, int32_t j) const {
    const int32_t k = a_.order[static_cast<std::size_t>(i)];
    return a_.keys[static_cast<std::size_t>(4 * k - 4 + j)];
  }
  double section(int32_t i) const { return code(i, 1); }
  double row(int32_t i) const { return code(i, 2); }
  double column(int32_t i) const { return code(i, 3); }
  // The row and column values of the data.
  double data_row(int32_t i) const { return row(i) - shift_.first; }
  double data_column(int32_t i) const { return column(i) - shift_.second; }

 private:
  const SortrcovArgs& a_;
  std::pair<double, double> shift_;
};

int32_t field_code(const SortrcovArgs& a, int32_t field) {
  return field > 0 ? static_cast<int32_t>(a.record_buffer[static_cast<std::size_t>(field - 1)]) : 0;
}

// The ordering value of a row or column code (see SortrcovRun::labels).
double level_value(const SortrcovArgs& a, int32_t field, int32_t code) {
  return a.run.labels != nullptr && field > 0 ? integer_level_value(*a.run.labels, field, code) : code;
}

// A row or column code below 1 breaks the composite key: an Error in the
// deferred message list, and the failure with the same text.
Status positive_code(int32_t code, const char* side, int32_t field, int32_t k) {
  if (field <= 0 || code >= 1) return Status::success();
  std::string text = std::string(side) + " field " + std::to_string(field) + " has code " + std::to_string(code) +
                     " at record " + std::to_string(k) + "; codes must be 1 or more";
  q7vcormsg(text, severity::kError);
  return Status::failure(std::move(text));
}

// Keys 1-4 of every record; fails when a record cannot be read or placed.
// Integer labels are shifted so that the smallest is 1 (`shift` receives
// what was added to the rows and to the columns): the composite key orders
// positive values only.
Status make_keys(SortrcovArgs& a, std::pair<double, double>& shift) {
  const int32_t n = a.run.record_count;
  double low_row = 1.0, low_column = 1.0;
  for (int32_t k = 1; k <= n; ++k) {
    if (Status fetched = fetch_for_run(a.records, k, a.record_buffer); fetched.failed()) return fetched;
    const int32_t row = field_code(a, a.run.row_field);
    const int32_t column = field_code(a, a.run.column_field);
    if (Status placed = positive_code(row, "Row", a.run.row_field, k); placed.failed()) return placed;
    if (Status placed = positive_code(column, "Column", a.run.column_field, k); placed.failed()) return placed;
    double* key = &a.keys[static_cast<std::size_t>(4 * k - 3)];
    key[0] = field_code(a, a.run.section_field);
    key[1] = level_value(a, a.run.row_field, row);
    key[2] = level_value(a, a.run.column_field, column);
    low_row = std::min(low_row, key[1]);
    low_column = std::min(low_column, key[2]);
  }
  shift = {1.0 - low_row, 1.0 - low_column};
  double rmax = 1.0, wmax = 1.0;  // at least 1, so that a missing row or column field divides by 1
  for (int32_t k = 1; k <= n; ++k) {
    double* key = &a.keys[static_cast<std::size_t>(4 * k - 3)];
    key[1] += 1.0 - low_row;
    key[2] += 1.0 - low_column;
    rmax = std::max(rmax, key[1]);
    wmax = std::max(wmax, key[2]);
  }
  for (int32_t k = 1; k <= n; ++k) {
    double* key = &a.keys[static_cast<std::size_t>(4 * k - 3)];
    key[3] = rmax * key[0] + key[1] + (key[2] + static_cast<double>(k) / n) / wmax;
  }
  return Status::success();
}

// Fits a structure to n levels: a structure with a parameter per level
// loses the parameters of the levels the data lack (their values become 0).
void fit_parameters(StructureRecord r, int32_t n, ParameterVectors& p) {
  const int32_t dimension = r.dimension();
  if (dimension <= n || r.form_class() >= form_class::kDiag || r.parameter_count() < dimension) return;
  const int32_t dropped = dimension - n;
  for (int32_t q = r.last_parameter() - dropped + 1; q <= r.last_parameter(); ++q) p.set_value(q, 0.0);
  r.parameter_count() -= dropped;
}

void fix_short_side(StructureRecord r, int32_t length, int32_t limit, ParameterVectors& p) {
  if (length > limit || r.form_class() == form_class::kIdentity || r.parameter_count() < 1) return;
  p.set_constraint(r.first_parameter(), constraint_code::kFixed);
  q7vcormsg("Short spatial dimension structure parameter FIXED (!IDLIM)", severity::kNote);
}

struct Walk {
  int32_t taken = 0;       // i0: sorted records used by the sections so far
  bool rejected = false;   // the layout does not fit the data
  bool presorted = false;  // a section is missing: treated as presorted data
};

void line_section(SortrcovArgs& a, const Sorted& sorted, int32_t s, Walk& w) {
  const int32_t n = a.run.record_count;
  StructureRecord r = a.table.record(s);
  const int32_t first = w.taken + 1;
  if (first > n) {
    q7vcormsg("Data does not have " + fio::format("(I4)", *a.run.section_count) + " sections", severity::kError);
    w.presorted = true;
    return;
  }
  // Sorted section codes: the last record of this section's run.
  int32_t lo = first, hi = n;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo + 1) / 2;
    if (sorted.section(mid) == sorted.section(first)) lo = mid;
    else hi = mid - 1;
  }
  const int32_t length = lo - w.taken;
  if (a.run.row_field <= 0) fit_parameters(r, length, a.params);
  r.dimension() = length;
  SectionRecord(a.section_records, s).units() = length;
  w.taken = lo;
}

// The plots of the section that starts after sorted record i0, by their
// row and column values.
void find_section_fault(SortrcovArgs& a, const Sorted& sorted, int32_t s, int32_t i0) {
  const int32_t n = a.run.record_count;
  std::vector<std::pair<double, double>> plots;
  for (int32_t i = i0 + 1; i <= n && sorted.section(i) == sorted.section(i0 + 1); ++i)
    plots.emplace_back(sorted.data_row(i), sorted.data_column(i));
  a.grid_fault = find_grid_fault(plots);
  if (a.grid_fault.missing + a.grid_fault.doubled > 0) a.grid_fault.section = s;
}

// The first section, in the order of the section codes, that lacks or
// repeats a plot of its rows x columns.
void find_first_fault(SortrcovArgs& a, const Sorted& sorted) {
  const int32_t n = a.run.record_count;
  int32_t i0 = 0;
  for (int32_t s = 1; i0 < n && a.grid_fault.section == 0; ++s) {
    find_section_fault(a, sorted, s, i0);
    const double code = sorted.section(i0 + 1);
    while (i0 < n && sorted.section(i0 + 1) == code) ++i0;
  }
}

// The rows-by-columns layout of section s.
void grid_section(SortrcovArgs& a, const Sorted& sorted, int32_t s, Walk& w) {
  const int32_t n = a.run.record_count;
  const int32_t i0 = w.taken;
  StructureRecord rows = a.table.record(2 * s - 1);
  StructureRecord columns = a.table.record(2 * s);
  int32_t width = 1;
  while (i0 + width + 1 <= n && sorted.section(i0 + width + 1) == sorted.section(i0 + 1) &&
         sorted.row(i0 + width + 1) == sorted.row(i0 + 1) && sorted.column(i0 + width + 1) > sorted.column(i0 + width))
    ++width;
  fit_parameters(columns, width, a.params);
  if (a.run.trait_count == 1) columns.dimension() = width;
  const auto same_section = [&](int32_t i) { return sorted.section(i) == sorted.section(i0 + 1); };
  int32_t e = i0 + std::max(rows.dimension(), 0) * width;
  while (e > n) e -= width;
  while (e > i0 && !same_section(e)) e -= width;
  while (e + width <= n && same_section(e + width)) e += width;
  if (e <= i0 || (e - i0) % width != 0) {
    w.rejected = true;
    return;
  }
  const int32_t q = (e - i0) / width;
  fit_parameters(rows, q, a.params);
  rows.dimension() = q;
  for (int32_t j = 0; j < q; ++j) {
    const int32_t head = i0 + j * width + 1, tail = i0 + (j + 1) * width;
    bool grid_row = sorted.column(tail) == sorted.column(i0 + width) && sorted.row(head) == sorted.row(tail);
    // Every row holds the first row's columns, one record each: a plot
    // given twice in a row that lacks another would otherwise pass for a
    // whole row and be fitted in the place of its neighbour.
    for (int32_t k = 1; grid_row && k < width; ++k) grid_row = sorted.column(head + k) == sorted.column(i0 + 1 + k);
    if (!grid_row) {
      w.rejected = true;
      return;
    }
  }
  if (a.run.residual_trait_count == 1) {
    const int32_t limit = std::max(a.run.short_dimension_limit, 1);
    fix_short_side(rows, q, limit, a.params);
    fix_short_side(columns, width, limit, a.params);
  }
  fio::write(channel::kReport, "(' Sorting Section',I3,':',I7,' rows by',I4,' columns')", s, q, width);
  SectionRecord(a.section_records, s).units() = q * width;
}

// Sections s + 1 .. S have no data: their parameters are marked missing.
void drop_sections(SortrcovArgs& a, int32_t s) {
  q7vcormsg("Fewer sections of data than expected", severity::kWarning);
  const int32_t mode = a.run.layout_mode;
  for (int32_t d = s + 1; d <= *a.run.section_count; ++d) {
    for (int32_t j = 1; j <= mode; ++j) {
      StructureRecord r = a.table.record((d - 1) * mode + j);
      for (int32_t q = r.first_parameter(); q <= r.last_parameter(); ++q) a.params.set_value(q, kMissing);
      for (int32_t& word : r.words(StructureWord::kParameterCount, StructureWord::kSubKind)) word = 0;
    }
    const int32_t v = SectionRecord(a.section_records, d).variance_parameter();
    a.params.set_value(v, kMissing);  // refused for a section without a variance
  }
  *a.run.section_count = s;
}

// Walks the sections along the sorted records.
Walk walk_sections(SortrcovArgs& a, const Sorted& sorted) {
  Walk w;
  const int32_t n = a.run.record_count, mode = a.run.layout_mode, t = std::max(a.run.trait_count, 1);
  for (int32_t s = 1; s <= *a.run.section_count; ++s) {
    SectionRecord section(a.section_records, s);
    if (mode == 1) {
      line_section(a, sorted, s, w);
      if (w.presorted) return w;
    } else {
      if (mode == 2) grid_section(a, sorted, s, w);
      if (mode == 3) {
        int64_t product = 1;
        for (int32_t j = 1; j <= 3; ++j) product *= a.table.record(3 * s - 3 + j).dimension();
        section.units() = static_cast<int32_t>(product);
      }
      if (w.rejected) return w;
      w.taken += section.units() / t;
    }
    if (w.taken > n) {
      w.rejected = true;
      return w;
    }
    if (w.taken == n && s < *a.run.section_count) {
      drop_sections(a, s);
      break;
    }
  }
  return w;
}

// The records stay as they are: the sections' counts must add up to N.
void check_counts(const SortrcovArgs& a, bool rejected) {
  int64_t sum = 0;
  for (int32_t s = 1; s <= *a.run.section_count; ++s) sum += SectionRecord(a.section_records, s).units();
  if (sum != a.run.record_count) q7vcormsg("R structures do not match records in data.", severity::kError);
  if (rejected && a.run.layout_mode == 2) q7vcormsg("Spatial Layout is not rectangular grid", severity::kError);
}

void permute_map(SortrcovArgs& a) {
  const int32_t n = a.run.record_count, t = std::max(a.run.trait_count, 1);
  const auto group = static_cast<std::size_t>(t);
  std::copy_n(a.record_map.begin() + 1, group * static_cast<std::size_t>(n), a.work.begin() + 1);
  for (int32_t k = 1; k <= n; ++k) {
    const auto from = static_cast<std::size_t>(a.order[static_cast<std::size_t>(k)] - 1) * group + 1;
    std::copy_n(a.work.begin() + static_cast<std::ptrdiff_t>(from), group,
                a.record_map.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k - 1) * group + 1));
  }
}

}  // namespace

GridFault find_grid_fault(const std::vector<std::pair<double, double>>& plots) {
  std::map<std::pair<double, double>, int32_t> cells;
  std::set<double> rows, columns;
  for (const auto& p : plots) {
    ++cells[p];
    rows.insert(p.first);
    columns.insert(p.second);
  }
  GridFault f;
  f.records = static_cast<int32_t>(plots.size());
  f.rows = static_cast<int32_t>(rows.size());
  f.columns = static_cast<int32_t>(columns.size());
  for (double r : rows)
    for (double c : columns) {
      const auto at = cells.find({r, c});
      const int32_t count = at == cells.end() ? 0 : at->second;
      if (count == 1) continue;
      // The first missing cell, or the first doubled one while none is missing.
      if (f.missing == 0 && (count == 0 || f.doubled == 0)) std::tie(f.row, f.column) = std::pair(r, c);
      (count == 0 ? f.missing : f.doubled) += 1;
    }
  return f;
}

Status sortrcov(SortrcovArgs& a) {
  const int32_t n = a.run.record_count;
  const int64_t t = std::max(a.run.trait_count, 1);
  if (t * n != a.run.observation_count) {
    q7vcormsg(kPresorted, severity::kNotice);
    check_counts(a, false);
    return Status::success();
  }
  if (a.run.section_field == 0 && (a.run.row_field == 0 || a.run.column_field == 0)) return Status::success();
  if (n < 1) return Status::success();
  const auto size = static_cast<std::size_t>(n);
  if (a.keys.size() <= 4 * size || a.order.size() <= size || a.record_map.size() <= t * size ||
      a.work.size() <= t * size)
    return Status::failure("Insufficient workspace.");
  std::pair<double, double> shift;
  if (Status keyed = make_keys(a, shift); keyed.failed()) return keyed;
  // The order is written only once the keys are complete.
  sortd3(n, 4, 4, &a.keys[1], &a.order[1]);
  const Sorted sorted(a, shift);
  const Walk w = walk_sections(a, sorted);
  if (w.presorted) q7vcormsg(kPresorted, severity::kNotice);
  if (!w.rejected && !w.presorted && w.taken == n) {
    permute_map(a);
    return Status::success();
  }
  if (a.run.layout_mode == 2 && !w.presorted) find_first_fault(a, sorted);
  // The records keep their data order.
  for (int32_t k = 1; k <= n; ++k) a.order[static_cast<std::size_t>(k)] = k;
  check_counts(a, !w.presorted);
  return Status::success();
}

}  // namespace ostrel
