#include "language/crossval.h"

#include <cmath>
#include <string>
#include <vector>

#include "shared/blocks/alpha.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/reord.h"
#include "shared/blocks/workin.h"
#include "shared/column_view.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr int kReport = channel::kReport;
constexpr int32_t kMaxMappingErrors = 10;

std::string field_name(int32_t column) {
  if (column < 1 || column > kMaxColumns) return std::string();
  return std::string(alpha.fieldname[static_cast<std::size_t>(column)].trimmed());
}

// The record position of a data column's value; 0 when the column has no
// field of its own.
int32_t record_position(int32_t column) {
  if (!valid_column(column) || table_column(column).field_count() < 1) return 0;
  return table_column(column).first_input_field();
}

int32_t level_count() { return std::max(size_or_zero(dataline.kcv), 0); }

double& effect_slot(Workspace& ws, int32_t level, int32_t which) {
  return ws.x(workin.crossval_start + 2 * int64_t{level - 1} + which);
}

int32_t& fold_of(Workspace& ws, int32_t level) { return ws.ix(workin.crossval_map + level - 1); }

// The area lies in the workspace, above every area claimed so far and
// below the stored records (when the records are kept in the workspace).
bool area_fits(const Workspace& ws, int64_t start, int32_t levels) {
  const int64_t end = start + crossval_area_words(levels) - 1;
  int64_t top = ws.lenx();
  if (workin.scratch_channel <= 0 && reord.record_base > 0)
    top = reord.record_base - workin.stored_record_count * int64_t{reord.record_length};
  return start >= 2 && start > workin.next_free_word && end < top;
}

void out_of_kilter(int64_t records_given) {
  const std::string text = " Notice: KVC workspace out of Kilter, KVC cancelled:";
  const int64_t start = workin.crossval_start;
  fio::write_line(kReport, text + fio::free_format(workin.next_free_word, start, start - workin.next_free_word - 100));
  fio::write_line(kReport, text + fio::free_format(facode.column_count, records_given, workin.stored_record_count));
  dataline.kcv = 0;
}

void first_run_setup(Workspace& ws, int64_t records_given, const KcvRecordFetch& fetch) {
  const int32_t levels = level_count();
  const int64_t start = workin.next_free_word + 2 * (records_given - workin.stored_record_count) + 100;
  if (levels < 1 || !area_fits(ws, start, levels)) {
    workin.crossval_start = start;
    out_of_kilter(records_given);
    workin.crossval_start = 0;
    workin.crossval_map = 0;
    return;
  }
  workin.crossval_start = start;
  workin.crossval_map = 2 * (start + 2 * int64_t{levels});
  for (int64_t w = start; w <= start + 2 * int64_t{levels}; ++w) ws.x(w) = kMissing;
  ws.x(start - 1) = kCrossvalSentinel;
  if (kcvmap(ws, levels, fetch) >= kMaxMappingErrors) {
    // Later runs of the cycle read the data-file line again: the area goes
    // so that they cannot take up the cancelled cross-validation.
    ws.x(start - 1) = 0.0;
    workin.crossval_start = 0;
    workin.crossval_map = 0;
    dataline.kcv = 0;
    return;
  }
  workin.next_free_word = start + crossval_area_words(levels);
}

void mapping_error(int64_t n, int32_t level, int32_t before, int32_t fold) {
  fio::write_line(kReport, " Error: Invalid KCV mapping of " + field_name(dataline.kcv) + " to " +
                               field_name(dataline.filter_column) + " at data record " + std::to_string(n) + ". ");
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

bool crossval_term(int32_t column) {
  const int32_t k = dataline.kcv;
  if (k <= 0 || !valid_column(column)) return false;
  if (column == k) return true;
  const int32_t p = record_position(k);
  return p > 0 && record_position(column) == p && size_or_zero(column) == size_or_zero(k);
}

int32_t crossval_cycle() { return workin.run_total > 1 ? workin.run_counter : 0; }

int32_t kcvmap(Workspace& ws, int32_t levels, const KcvRecordFetch& fetch) {
  for (int32_t i = 1; i <= levels; ++i) fold_of(ws, i) = 1;
  const int32_t level_position = record_position(dataline.kcv);
  const int32_t fold_position = record_position(dataline.filter_column);
  std::vector<double> record(static_cast<std::size_t>(std::max(reord.record_length, 0)) + 1, 0.0);
  int32_t errors = 0;
  for (int64_t n = 1; n <= workin.stored_record_count; ++n) {
    if (!fetch(n, record)) return kMaxMappingErrors + 1;
    const auto value_at = [&](int32_t p) {
      return p >= 1 && p < static_cast<int32_t>(record.size()) ? truncated(record[static_cast<std::size_t>(p)]) : 0;
    };
    const int32_t v = value_at(level_position);
    const int32_t f = value_at(fold_position);
    if (v < 1 || v > levels) continue;
    int32_t& mapped = fold_of(ws, v);
    if (mapped == 1) mapped = f;
    if (mapped == f) continue;
    mapping_error(n, v, mapped, f);
    if (++errors > kMaxMappingErrors) {
      dataline.kcv = 0;
      return errors;
    }
  }
  return errors;
}

void crossvala(Workspace& ws, int64_t records_given, const KcvRecordFetch& fetch) {
  const int32_t cycle = crossval_cycle();
  if (dataline.filter_column == 0 || (dataline.exclude_value == 0 && cycle == 0)) {
    fio::write_line(kReport, " Warning: !KCV ignored because !FILTER, !EXCLUDE and !CYCLE are not set.");
    dataline.kcv = 0;
    return;
  }
  if (cycle == 1) {
    first_run_setup(ws, records_given, fetch);
    return;
  }
  // A later run: the area must still be where the first run put it, with
  // nothing of this run claimed over it.
  const int64_t start = workin.crossval_start;
  const int32_t levels = level_count();
  if (start >= 2 && levels >= 1 && start <= ws.lenx() && ws.x(start - 1) == kCrossvalSentinel &&
      area_fits(ws, start, levels)) {
    workin.next_free_word = start + crossval_area_words(levels);
    return;
  }
  out_of_kilter(records_given);
}

void crossvalb(Workspace& ws, std::span<const double> effects) {
  const int32_t levels = std::min<int32_t>(level_count(), static_cast<int32_t>(effects.size()) - 1);
  if (dataline.kcv <= 0 || workin.crossval_start < 2 || levels < 1) return;
  const int32_t k = crossval_cycle();
  const int32_t folds = size_or_zero(dataline.filter_column);
  for (int32_t i = 1; i <= levels; ++i) {
    if (k > folds) effect_slot(ws, i, 1) = effects[static_cast<std::size_t>(i)];
    else if (fold_of(ws, i) == k) effect_slot(ws, i, 0) = effects[static_cast<std::size_t>(i)];
  }
}

int32_t crossvalc(Workspace& ws, int channel) {
  const int32_t levels = level_count();
  fio::write_line(channel,
                  field_name(dataline.kcv) + " " + field_name(dataline.filter_column) + " CVeffect StndEffect");
  // Count, sums of a and b, then of a^2, ab and b^2.
  double n = 0, sa = 0, sb = 0, saa = 0, sab = 0, sbb = 0;
  for (int32_t i = 1; workin.crossval_start >= 2 && i <= levels; ++i) {
    const double a = effect_slot(ws, i, 0);
    const double b = effect_slot(ws, i, 1);
    if (a == kMissing) continue;
    const char* layout = std::fabs(a) + std::fabs(b) > 9000.0 ? "(2I6,2F12.1)" : "(2I6,2F12.4)";
    fio::write(channel, layout, i, fold_of(ws, i), a, b);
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
      fio::write(kReport, "(2A,/,9X,A,F7.4,A,I0,A)", " Notice: k-fold Cross Validation for ", field_name(dataline.kcv),
                 "Correlation: ", cab / std::sqrt(caa * cbb), " based on ", static_cast<int64_t>(n),
                 " predicted values");
  }
  dataline.kcv = 0;
  return static_cast<int32_t>(n);
}

}  // namespace ostrel
