#include "language/crossval.h"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "shared/column_view.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr int kReport = channel::kReport;
constexpr int32_t kMaxMappingErrors = 10;
constexpr std::string_view kEffectsName = "cross-validation effects";
constexpr std::string_view kFoldsName = "cross-validation folds";

std::string field_name(const CrossvalState& s, int32_t column) {
  if (column < 1 || column > kMaxColumns) return std::string();
  return std::string(s.columns.columns.name(column).trimmed());
}

// The size of a column of the table; 0 for a number that is no column.
int32_t column_size(const facode_t& columns, int32_t column) { return size_or_zero(columns, column); }

// The record position of a data column's value; 0 when the column has no
// field of its own.
int32_t record_position(const facode_t& columns, int32_t column) {
  if (!columns.columns.valid(column)) return 0;
  const ConstColumnView col = table_column(columns, column);
  if (col.field_count() < 1) return 0;
  return col.first_input_field();
}

int32_t level_count(const CrossvalState& s) { return std::max(column_size(s.columns, s.dataline.kcv), 0); }

double& effect_slot(const CrossvalState& s, Workspace& ws, int32_t level, int32_t which) {
  return s.workin.crossval_effects.at(ws, 2 * int64_t{level - 1} + which + 1);
}

int32_t& fold_of(const CrossvalState& s, Workspace& ws, int32_t level) { return s.workin.crossval_folds.at(ws, level); }

// The area lies in the workspace, above every area claimed so far and
// below the stored records (when the records are kept in the workspace).
bool area_fits(const CrossvalState& s, const Workspace& ws, int64_t start, int32_t levels) {
  const int64_t end = start + crossval_area_words(levels) - 1;
  int64_t top = ws.lenx();
  if (s.workin.scratch_channel <= 0 && s.reord.record_base > 0)
    top = s.reord.record_base - s.workin.stored_record_count * int64_t{s.reord.record_length};
  return start >= 2 && start > ws.map().next_free() && end < top;
}

void out_of_kilter(const CrossvalState& s, const Workspace& ws, int64_t records_given) {
  const std::string text = " Notice: KVC workspace out of Kilter, KVC cancelled:";
  const int64_t start = s.workin.crossval_effects.first();
  fio::write_line(kReport, text + fio::free_format(ws.map().next_free(), start, start - ws.map().next_free() - 100));
  fio::write_line(kReport,
                  text + fio::free_format(s.columns.columns.count(), records_given, s.workin.stored_record_count));
  s.dataline.kcv = 0;
}

void first_run_setup(const CrossvalState& s, Workspace& ws, int64_t records_given, const KcvRecordFetch& fetch) {
  const int32_t levels = level_count(s);
  const int64_t start = ws.map().next_free() + 2 * (records_given - s.workin.stored_record_count) + 100;
  if (levels < 1 || !area_fits(s, ws, start, levels)) {
    s.workin.crossval_effects = RealArea(kEffectsName, start, 0);  // where it would have been, for the notice
    out_of_kilter(s, ws, records_given);
    s.workin.crossval_effects = {};
    s.workin.crossval_folds = {};
    return;
  }
  // The folds start at the second integer of the word after the pairs.
  s.workin.crossval_effects = RealArea(kEffectsName, start, 2 * int64_t{levels});
  s.workin.crossval_folds = IntArea(kFoldsName, 2 * s.workin.crossval_effects.end(), levels);
  for (int64_t w = start; w <= start + 2 * int64_t{levels}; ++w) ws.x(w) = kMissing;
  ws.x(start - 1) = kCrossvalSentinel;
  if (kcvmap(s, ws, levels, fetch) >= kMaxMappingErrors) {
    // Later runs of the cycle read the data-file line again: the area goes
    // so that they cannot take up the cancelled cross-validation.
    ws.x(start - 1) = 0.0;
    s.workin.crossval_effects = {};
    s.workin.crossval_folds = {};
    s.dataline.kcv = 0;
    return;
  }
  ws.map().move_to(start + crossval_area_words(levels));
}

void mapping_error(const CrossvalState& s, int64_t n, int32_t level, int32_t before, int32_t fold) {
  fio::write_line(kReport, " Error: Invalid KCV mapping of " + field_name(s, s.dataline.kcv) + " to " +
                               field_name(s, s.dataline.filter_column) + " at data record " + std::to_string(n) + ". ");
  fio::write_line(kReport, "Level " + std::to_string(level) + " was previously associated with fold " +
                               std::to_string(before) + " and now fold " + std::to_string(fold));
}

// A record value truncated to an integer; values beyond the 32-bit range
// (and missing values) give 0, which lies outside every level range.
int32_t truncated(double v) {
  if (!(std::fabs(v) < 2.0e9)) return 0;
  return static_cast<int32_t>(std::trunc(v));
}

}  // namespace

int64_t crossval_area_words(int32_t levels) {
  // The pairs, the word after them whose second half holds the first fold,
  // and L/2 further words for the other L - 1 folds.
  return 2 * int64_t{levels} + 1 + levels / 2;
}

bool crossval_term(const facode_t& columns, int32_t kcv, int32_t column) {
  if (kcv <= 0 || !columns.columns.valid(column)) return false;
  if (column == kcv) return true;
  const int32_t p = record_position(columns, kcv);
  return p > 0 && record_position(columns, column) == p && column_size(columns, column) == column_size(columns, kcv);
}

int32_t crossval_cycle(const workin_t& workin) { return workin.run_total > 1 ? workin.run_counter : 0; }

int32_t kcvmap(const CrossvalState& s, Workspace& ws, int32_t levels, const KcvRecordFetch& fetch) {
  for (int32_t i = 1; i <= levels; ++i) fold_of(s, ws, i) = 1;
  const int32_t level_position = record_position(s.columns, s.dataline.kcv);
  const int32_t fold_position = record_position(s.columns, s.dataline.filter_column);
  std::vector<double> record(static_cast<std::size_t>(std::max(s.reord.record_length, 0)) + 1, 0.0);
  int32_t errors = 0;
  for (int64_t n = 1; n <= s.workin.stored_record_count; ++n) {
    if (!fetch(n, record)) return kMaxMappingErrors + 1;
    const auto value_at = [&](int32_t p) {
      return p >= 1 && p < static_cast<int32_t>(record.size()) ? truncated(record[static_cast<std::size_t>(p)]) : 0;
    };
    const int32_t v = value_at(level_position);
    const int32_t f = value_at(fold_position);
    if (v < 1 || v > levels) continue;
    int32_t& mapped = fold_of(s, ws, v);
    if (mapped == 1) mapped = f;
    if (mapped == f) continue;
    mapping_error(s, n, v, mapped, f);
    if (++errors > kMaxMappingErrors) {
      s.dataline.kcv = 0;
      return errors;
    }
  }
  return errors;
}

void crossvala(const CrossvalState& s, Workspace& ws, int64_t records_given, const KcvRecordFetch& fetch) {
  const int32_t cycle = crossval_cycle(s.workin);
  if (s.dataline.filter_column == 0 || (s.dataline.exclude_value == 0 && cycle == 0)) {
    fio::write_line(kReport, " Warning: !KCV ignored because !FILTER, !EXCLUDE and !CYCLE are not set.");
    s.dataline.kcv = 0;
    return;
  }
  if (cycle == 1) {
    first_run_setup(s, ws, records_given, fetch);
    return;
  }
  // A later run: the area must still be where the first run put it, with
  // nothing of this run claimed over it.
  const int64_t start = s.workin.crossval_effects.first();
  const int32_t levels = level_count(s);
  if (start >= 2 && levels >= 1 && start <= ws.lenx() && ws.x(start - 1) == kCrossvalSentinel &&
      area_fits(s, ws, start, levels)) {
    ws.map().move_to(start + crossval_area_words(levels));
    return;
  }
  out_of_kilter(s, ws, records_given);
}

void crossvalb(const CrossvalState& s, Workspace& ws, std::span<const double> effects) {
  const int32_t levels = std::min<int32_t>(level_count(s), static_cast<int32_t>(effects.size()) - 1);
  if (s.dataline.kcv <= 0 || s.workin.crossval_effects.first() < 2 || levels < 1) return;
  const int32_t k = crossval_cycle(s.workin);
  const int32_t folds = column_size(s.columns, s.dataline.filter_column);
  for (int32_t i = 1; i <= levels; ++i) {
    if (k > folds) effect_slot(s, ws, i, 1) = effects[static_cast<std::size_t>(i)];
    else if (fold_of(s, ws, i) == k) effect_slot(s, ws, i, 0) = effects[static_cast<std::size_t>(i)];
  }
}

int32_t crossvalc(const CrossvalState& s, Workspace& ws, int channel) {
  const int32_t levels = level_count(s);
  fio::write_line(
      channel, field_name(s, s.dataline.kcv) + " " + field_name(s, s.dataline.filter_column) + " CVeffect StndEffect");
  // Count, sums of a and b, then of a^2, ab and b^2.
  double n = 0, sa = 0, sb = 0, saa = 0, sab = 0, sbb = 0;
  for (int32_t i = 1; s.workin.crossval_effects.first() >= 2 && i <= levels; ++i) {
    const double a = effect_slot(s, ws, i, 0);
    const double b = effect_slot(s, ws, i, 1);
    if (a == kMissing) continue;
    const char* layout = std::fabs(a) + std::fabs(b) > 9000.0 ? "(2I6,2F12.1)" : "(2I6,2F12.4)";
    fio::write(channel, layout, i, fold_of(s, ws, i), a, b);
    if (b == kMissing) continue;
    n += 1;
    sa += a;
    sb += b;
    saa += a * a;
    sab += a * b;
    sbb += b * b;
  }
  fio::close(channel);
  if (n > 10) {
    const double caa = saa - sa * sa / n;
    const double cab = sab - sa * sb / n;
    const double cbb = sbb - sb * sb / n;
    if (caa * cbb > 1e-9)
      fio::write(kReport, "(2A,/,9X,A,F7.4,A,I0,A)", " Notice: k-fold Cross Validation for ",
                 field_name(s, s.dataline.kcv), "Correlation: ", cab / std::sqrt(caa * cbb), " based on ",
                 static_cast<int64_t>(n), " predicted values");
  }
  s.dataline.kcv = 0;
  return static_cast<int32_t>(n);
}

}  // namespace ostrel
