// q7vaovcalc: the Wald tests at the end of a run.
#include <algorithm>
#include <string>
#include <vector>

#include "report/wald_tests.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr int32_t kNotRecorded = -113;  // first word of a NumDF table never recorded
constexpr int32_t kMaxDenDfComponents = 100;

// Integers in I3 fields, 25 to a line, continuation lines indented.
void write_i3_lines(int channel, std::string line, const std::vector<int32_t>& values, int indent) {
  int on_line = 0;
  for (const int32_t v : values) {
    if (on_line == 25) {
      fio::write_line(channel, line);
      line.assign(indent, ' ');
      on_line = 0;
    }
    line += fio::format("(I3)", v);
    ++on_line;
  }
  fio::write_line(channel, line);
}

// Section 1 of the details file: the NumDF table in model order.
void write_numdf_table(const ConditionalTests& c) {
  const int ch = c.details_channel;
  if (ch == 0) return;
  fio::write_line(ch, " This file reports details concerning the calculation and testing of the");
  fio::write_line(ch, std::string(10, ' ') + " Wald F-statistics reported in the .osr file.");
  fio::write_line(ch, "");
  fio::write_line(ch, " Table showing the reduction in the numerator degrees of freedom");
  fio::write_line(ch, std::string(20, ' ') + "for each term as higher terms are absorbed.");
  const int32_t n = c.tested;
  std::vector<int32_t> numbers;
  for (int32_t v = n; v >= 1; --v) numbers.push_back(v);
  write_i3_lines(ch, "  Source" + std::string(17, ' '), numbers, 28);
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t j = n + 1 - r;
    std::string name = c.names[j];
    name.resize(20, ' ');
    std::vector<int32_t> entries;
    for (int32_t i = 1; i <= j; ++i) entries.push_back(c.numdf_table[numdf_cell(c.table_order, i, j)]);
    write_i3_lines(ch, fio::format("(I3)", r) + " " + name + " ", entries, 25);
  }
}

// Screen, report, and the log when the screen goes there.
void notice_everywhere(const WaldRun& run, const std::string& text) {
  for (const int ch : {run.screen_channel, run.report_channel}) {
    if (!fio::is_open(ch)) continue;
    fio::write_line(ch, "");
    fio::write_line(ch, text);
  }
}

// Step 6 without an adjusted matrix: F-inc from the sums of squares.
void incremental_from_sums(WaldRun& run) {
  const ConditionalTests& c = run.terms;
  double scale = run.residual_variance;
  if (run.residual_sections + run.residual_traits > 2 || run.residual_scale_code == 4) scale = 1.0;
  for (int32_t k = 1; k <= c.tested; ++k) {
    run.statistics[c.tested + k] = c.numdf[k] < 1 ? 0.0 : run.sums_of_squares[k] / c.numdf[k] / scale;
  }
}

// Step 6 on the adjusted matrix: each tested term's Wald
// statistic in the model without the terms before it in storage order,
// whose equations are omitted from a copy as the walk goes on.
void incremental_from_adjusted(WaldRun& run, std::span<const double> adjusted) {
  const ConditionalTests& c = run.terms;
  std::vector<double> m(adjusted.begin(), adjusted.begin() + packed_index(c.order, c.order) + 1);
  std::vector<double> work(static_cast<std::size_t>(c.order) + 1, 0.0);
  int32_t first = 2;
  for (int32_t k = 1; k <= c.tested; ++k) {
    const int32_t size = c.equations[k];
    if (first + size - 1 > c.order) break;
    run.statistics[c.tested + k] = c.numdf[k] < 1 ? 0.0 : aotss(m, first, size, c.numdf[k]);
    q7vkdr(m, work, c.order, first, first + size - 1);
    first += size;
  }
}

// Step 3: room for the derivative blocks of the denominator df.
void check_dendf_room(WaldRun& run) {
  ConditionalTests& c = run.terms;
  const int64_t packed = packed_index(c.order, c.order);
  const int32_t nc = std::min(run.parameter_count - c.tested + 1, run.dendf_components);
  const int64_t required = static_cast<int64_t>(nc + 2) * packed;
  // Only a run that asks for denominator df is told to enlarge the workspace.
  if (c.dendf_code < 1 || run.available_work >= required) return;
  c.dendf_code = 0;
  if (fio::is_open(run.report_channel)) {
    fio::write_line(run.report_channel, " Notice: Increase workspace to calculate denominator degrees of freedom.");
    fio::write_line(run.report_channel,
                    fio::format("(10X,I10,' available, ',I10,' required.')", run.available_work, required));
  }
}

// Step 8: whether the denominator df can be formed by the chosen route.
void check_dendf(WaldRun& run) {
  ConditionalTests& c = run.terms;
  if (c.dendf_code != 1 && c.dendf_code != 6) return;
  if (c.dendf_code == 6 && run.algebraic_pass < 0) {
    c.dendf_code = 0;
    notice_everywhere(run, " Notice: Insufficient workspace to calculate Denominator DF");
  } else if (run.dendf_components > kMaxDenDfComponents) {
    c.dendf_code = 0;
    notice_everywhere(run, " Notice: Too many components to calculate Denominator DF");
  }
}

}  // namespace

WaldOutcome q7vaovcalc(WaldRun& run) {
  ConditionalTests& c = run.terms;
  if (run.table_expected) {
    int32_t total = 0;
    for (int32_t k = 1; k <= c.tested; ++k) total += c.numdf[k];
    if (c.tested < 1 || total == 0 || c.numdf_table[1] == kNotRecorded) return WaldOutcome::kNothing;
    write_numdf_table(c);
  }
  const int32_t e = c.order - 1;
  run.augmented[1] = run.residual_variance;
  for (int32_t i = 1; i <= e; ++i) run.augmented[packed_index(1 + i, 1)] = run.solutions[i];
  // With "!KADJ" the tests use the adjusted variance block instead.
  std::vector<double> adjusted;
  c.augmented = run.augmented;
  if (!run.adjusted_block.empty()) {
    adjusted.assign(run.augmented.begin(), run.augmented.begin() + packed_index(c.order, c.order) + 1);
    for (int32_t i = 2; i <= c.order; ++i) {
      for (int32_t j = 2; j <= i; ++j) adjusted[packed_index(i, j)] = run.adjusted_block[packed_index(i - 1, j - 1)];
    }
    c.augmented = adjusted;
  }
  check_dendf_room(run);
  // F-inc is formed on the adjusted matrix too, as the notice under the
  // Wald table says: the Kenward-Roger matrix while its route stands, the
  // iterations' augmented block whenever they formed one.
  if (!adjusted.empty() && (!run.kenward_roger_block || c.dendf_code == 6)) incremental_from_adjusted(run, adjusted);
  else incremental_from_sums(run);
  for (int32_t k = 1; k <= c.tested; ++k) run.statistics[k] = kMissing;
  if (run.conditional_setting > 0) {
    c.fcon = run.statistics.subspan(0, c.tested + 1);
    q7vfcon(c);
  }
  check_dendf(run);
  c.augmented = run.augmented;
  return c.dendf_code == 1 || c.dendf_code == 6 ? WaldOutcome::kDenDfNotComputed : WaldOutcome::kDone;
}

}  // namespace ostrel
