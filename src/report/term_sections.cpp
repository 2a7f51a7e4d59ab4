/*
 * Writes the sections of the report that describe the terms of a model, with a few notices and a
 * small character plot. fixed_for_reporting splits the terms: those whose equations fit in the
 * dense block get a row per effect with standard error and t-values, the others one summary line
 * with counts of zero and singular effects. The number of suspiciously imprecise fixed effects is
 * returned by write_fixed_solutions, while write_large_se_warning judges such a count. strend
 * stands apart and prints or plots a plain vector.
 */
#include "report/term_sections.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/structure_tables.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

// A name padded to at least n characters: an A field wider than its text
// would put the blanks in front.
std::string padded(std::string_view text, std::size_t n) {
  std::string out(text);
  if (out.size() < n) out.resize(n, ' ');
  return out;
}

// Element (i, j) of a packed lower triangle, 0 outside the vector.
double packed_at(std::span<const double> v, int64_t i, int64_t j) {
  const int64_t k = packed_index(std::max(i, j), std::min(i, j));
  return k >= 1 && k < static_cast<int64_t>(v.size()) ? v[k] : 0.0;
}

// A 1-based read that yields 0 beyond the vector.
double at_or_zero(std::span<const double> v, int64_t i) {
  return i >= 1 && i < static_cast<int64_t>(v.size()) ? v[i] : 0.0;
}

std::string level_field(const ReportTerm& term, int64_t level) {
  // Each form fills 21 characters, so the numbers that follow line up. A level missing from its
  // table falls back to its number.
  switch (term.level_kind) {
    case LevelKind::Value:
      if (level < static_cast<int64_t>(term.level_values.size())) return fio::format("(I21)", term.level_values[level]);
      break;
    case LevelKind::Text:
      if (level < static_cast<int64_t>(term.level_texts.size()))
        return fio::format("(1X,A20)", padded(term.level_texts[level], 20));
      break;
    case LevelKind::Number: break;
  }
  return fio::format("(I21)", level);
}

// The rows of one fixed term; `u` is the diagonal of its last
// non-singular effect (0 before the first).
void fixed_term_rows(const SolutionSectionArgs& a, const ReportTerm& term, bool print, int32_t& too_large) {
  double u = 0.0;
  for (int64_t k = 1; k <= term.size; ++k) {
    const int64_t e = term.first_effect + k - 1;
    // Effect e sits in row e + 1 of the dense block, so solutions and variances are indexed one
    // apart.
    const int64_t i = e + 1;
    const double vii = packed_at(a.dense_block, i, i);
    if (vii <= 0.0) continue;
    const double b = at_or_zero(a.solutions, e);
    const double se = std::sqrt(vii * a.scale);
    const double t = b / se;
    // The test uses the unscaled diagonal, and it comes before the print test so that effects are
    // counted even when no rows are shown.
    if (vii > 1000.0 && std::fabs(t) < sp(0.001f)) ++too_large;
    std::string row = level_field(term, k) + fio::format("(2G15.6,F10.2)", b, se, t);
    if (u > 0.0) {
      // Variance of the difference from the effect before: with u = 2, vii = 3, covariance 0.5 and
      // scale 1 it is 4, so a difference of 3 gives a T-prev of 1.5.
      const double v = (u + vii - 2.0 * packed_at(a.dense_block, i, i - 1)) * a.scale;
      if (v > 0.0) row += fio::format("(F10.2)", (b - at_or_zero(a.solutions, e - 1)) / std::sqrt(v));
    }
    u = vii;
    if (print) fio::write_line(a.channel, row);
  }
}

}  // namespace

bool fixed_for_reporting(const ReportTerm& term, int64_t dense_rows) {
  // The last effect needs row e + 1 of the dense block. A term of 4 effects starting at 3 ends at
  // 6 and so needs 7 dense rows.
  return term.first_effect + term.size - 1 < dense_rows;
}

int32_t write_fixed_solutions(const SolutionSectionArgs& a) {
  int32_t too_large = 0;
  if (a.brief > 0) return too_large;
  // At brief 0 the rows print for fewer than 11 dense rows; at brief -1 the product is 0 and they
  // print whatever the size.
  const bool print = (a.brief + 1) * (a.dense_rows / 11) < 1;
  if (print) fio::write(a.channel, "(/,21X,A)", "Solution       Standard Error    T-value     T-prev");
  for (const ReportTerm& term : a.terms) {
    if (!fixed_for_reporting(term, a.dense_rows) || term.numdf == 0 || term.size < 1) continue;
    if (print) fio::write(a.channel, "(I4,1X,A30)", term.number, padded(term.name, 30));
    fixed_term_rows(a, term, print, too_large);
  }
  return too_large;
}

void write_random_terms(const SolutionSectionArgs& a) {
  if (a.brief > 0) return;
  for (const ReportTerm& term : a.terms) {
    if (term.size == 0 || fixed_for_reporting(term, a.dense_rows)) continue;
    int64_t zero = 0;
    int64_t singular = 0;
    for (int64_t e = term.first_effect; e < term.first_effect + term.size; ++e) {
      if (e < 1 || e >= static_cast<int64_t>(a.solutions.size())) continue;
      if (a.solutions[e] != 0.0) continue;
      ++zero;
      // Singular effects are a subset of the zero ones: the standard error must be 0 too, and one
      // missing from the vector reads as 0. Any singular effect decides the wording below, ahead
      // of the plain zero count.
      if (at_or_zero(a.standard_errors, e) == 0.0) ++singular;
    }
    std::string line = fio::format("(I4,1X,A31,I8)", term.number, padded(term.name, 31), term.numdf);
    if (singular >= 1) {
      line += fio::format("(A,I8,A)", " effects fitted (+", singular, " singular)");
    } else if (zero >= 1) {
      line += fio::format("(A,I8,A)", " effects fitted (", zero, " are zero)");
    } else {
      line += " effects fitted";
    }
    fio::write_line(a.channel, line);
  }
}

void write_large_se_warning(int32_t count, int report_channel, int screen_channel) {
  if (count <= 10) return;
  for (const int unit : {report_channel, screen_channel}) {
    fio::write(unit, "(/,A,/,10X,A,/,10X,A)", " Warning: Standard Errors of fixed effects appear too large.  It is",
               "possible that Ostrel has failed to detect a singularity.",
               "Use the !TOLERANCE qualifier to modify this.");
  }
}

void write_score_test(int channel, int32_t k, const StructureRecord& structure, double statistic,
                      std::string_view factor_name) {
  // Written as a negated comparison so that a NaN statistic also returns without output.
  if (structure.form_class() != form_class::kUs || !(statistic > 1.0)) return;
  if (structure.structure_column() < structure.term_column())
    fio::write(channel, "(' Score Test ',A,1X,F8.1,I4,' df')", factor_name.substr(0, len_trim(factor_name)), statistic,
               structure.parameter_count());
  else fio::write(channel, "(' Score Test ',I3,F8.1,I4,' df')", k, statistic, structure.parameter_count());
  fio::write_line(channel, "");
}

void set_beta(int64_t& setting, std::string_view column_name, std::span<const ReportTerm> terms,
              Span1<const double> solutions, int64_t total_equations, FixedText<16>& beta_text, int channel) {
  // A negative setting is minus a term number: -4 looks for term 4 and, if its first effect is 17,
  // becomes 17 for the caller too. If the term is not found, both setting and text stay as they
  // were.
  if (setting < 0) {
    const auto term =
        std::find_if(terms.begin(), terms.end(), [&](const ReportTerm& t) { return t.number == -setting; });
    if (term == terms.end()) {
      fio::write(channel, "(A,A,A,A)", "Notice: ", column_name.substr(0, len_trim(column_name)),
                 " is not in model; $Beta coefficient not reset. ", beta_text.view());
      return;
    }
    setting = term->first_effect;
  }
  if (setting < 1 || setting >= total_equations || setting >= static_cast<int64_t>(solutions.size())) return;
  const double b = solutions[setting];
  beta_text.assign(fio::format(std::fabs(b) > 100.0 ? "(F12.3)" : "(F12.7)", b));
}

void write_outlier_notices(int32_t solution_count, int32_t residual_count, int channel) {
  if (solution_count > 0)
    fio::write(channel, "(A,I0,A,/,9X,A)", " The Alternative Outlier Method identified ", solution_count,
               " possibly oversize ", " random effects which are listed in the .res file.");
  if (residual_count > 0)
    fio::write(channel, "(A,I0,A,/,9X,A)", " The Alternative Outlier Method identified ", residual_count,
               " possible outliers", " which are listed in the .res file.");
}

}  // namespace ostrel

namespace ostrel {

namespace {

// Decimals shrink as the largest magnitude h grows, so that values fit a field of ten: 123.4 is
// printed with three decimals, 12.34 with four.
const char* strend_layout(double h) {
  if (h > 99999.0) return "(8F10.0)";
  if (h > 9999.0) return "(8F10.1)";
  if (h > 999.0) return "(8F10.2)";
  if (h > 99.0) return "(8F10.3)";
  if (h >= 10.0) return "(8F10.4)";
  if (h >= 1.0) return "(8F10.5)";
  if (h >= sp(0.0001f)) return "(8F10.6)";
  return "(8G10.2)";
}

}  // namespace

// Element 0 of x is skipped. Mode 0 prints the values alone; other modes draw the plot, with the
// values before it when detail is set.
void strend(std::span<const double> x, int channel, int32_t mode, bool detail) {
  if (x.size() < 2) return;
  const Span1<const double> values = x.subspan(1);
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double big = *hi;
  const double small = *lo;
  if (mode == 0 || detail) {
    const double h = std::max(std::fabs(big), std::fabs(small));
    fio::write(channel, strend_layout(h), values);
  }
  if (mode == 0) return;
  const int64_t n = static_cast<int64_t>(values.size());
  // The small constant keeps the band height above 0 when all values are equal.
  const double w = (big - small) / 15.0 + sp(0.001f);
  double t = big - w / 2.0;
  const int64_t v = n / 71;
  // Long vectors are thinned to every (v + 1)th value. For n = 150, v is 2 and the division gives
  // 51 columns; the last would read k = 150, which the test against n below skips.
  const int64_t columns = (n + 2 * v) / (v + 1);
  std::string row(static_cast<std::size_t>(columns), ' ');
  for (int r = 1; r <= 8; ++r) {
    for (int64_t c = 0; c < columns; ++c) {
      const int64_t k = c * (v + 1);
      if (k >= n) continue;
      const double x = values[k];
      if (x > t + w) {
        // The row string is reused, so this blank erases the mark a value left in the row above. A
        // value below both bands has not been marked yet and its column is still blank.
        row[c] = ' ';
      } else if (x > t) {
        row[c] = '\'';
      } else if (x > t - w) {
        row[c] = ',';
      }
    }
    fio::write(channel, "(1X,A,F8.2)", row, t);
    // Each row covers two bands, the upper marked ' and the lower a comma. Eight rows reach 15.5
    // bands below the maximum, enough for the minimum at less than 15.
    t -= 2.0 * w;
  }
}

}  // namespace ostrel
