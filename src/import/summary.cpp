// Column statistics and the column summary printed after reading (the
// second input switch "/b").
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

// Computes column statistics, judges whether a column repeats its items enough to become a factor,
// and prints a text summary of a whole sheet. The summary walks the columns in order and branches
// on type: factors get a count per level, text columns a width, the others the figures from
// q7s_get_stats. A factor's cells hold level numbers counted from 1, which q7s_get_factor_level
// turns into level values before they enter the statistics. The public functions only read the
// sheet, and answer a null pointer with an empty string, false or the missing value.
constexpr double kNoMinimum = 9.99999e307;

}  // namespace

// Empty for a null sheet or a kind not listed; a table with table_factors 3 gives "3-way Table".
std::string q7s_get_sheet_type(const Sheet* sheet) {
  if (sheet == nullptr) return {};
  switch (sheet->kind) {
    case sheet_kind::kVector: return "Vector";
    case sheet_kind::kMatrix: return "Matrix";
    case sheet_kind::kSymmetric: return "Symmetric Matrix";
    case sheet_kind::kDiagonal: return "Diagonal Matrix";
    case sheet_kind::kTable: return std::to_string(sheet->table_factors) + "-way Table";
    case sheet_kind::kScalar: return "Scalar";
    default: return {};
  }
}

std::string q7s_get_column_type(const Column* c) {
  if (c == nullptr) return {};
  switch (c->type) {
    case column_type::kScalar: return "Scalar";
    case column_type::kFactor: return "Factor";
    case column_type::kText: return "Text";
    case column_type::kVariate: return "Variate";
    case column_type::kMatrix: return "Matrix";
    case column_type::kDiagonal: return "Diagonal Matrix";
    case column_type::kSymmetric: return "Symmetric Matrix";
    case column_type::kTable: return "Table";
    case column_type::kMargin: return "Table Margin";
    case column_type::kUnitsText: return "Units Text";
    case column_type::kUnitsVariate: return "Units Variate";
    default: return {};
  }
}

// Maps a 1-based level number to its value: level 2 reads level_values[1]. A factor without level
// values has its level number as value, and a level beyond the list gives the sheet's missing
// value.
double q7s_get_factor_level(const Column* c, int64_t level) {
  if (c == nullptr || c->type != column_type::kFactor) return q7s_missing;
  const double missing = c->sheet != nullptr ? c->sheet->missing : q7s_missing;
  if (c->level_values.empty()) return static_cast<double>(level);
  // Level 0 must stop here, or the index below would fall before the first element.
  if (level < 1) return missing;
  return static_cast<std::size_t>(level) <= c->level_values.size()
             ? c->level_values[static_cast<std::size_t>(level - 1)]
             : missing;
}

bool q7s_get_stats(const Column* c, ColumnStats& out) {
  if (c == nullptr || c->sheet == nullptr || is_text_type(c->type)) return false;
  const double missing = c->sheet->missing;
  // Both extremes start at the far end, so the first present value replaces them.
  double minimum = kNoMinimum, maximum = q7s_missing, sum = 0;
  int64_t nmissing = 0;
  for (const double v : c->numbers) {
    double x = v;
    // NaN fails this comparison and the factor test below, so it counts as missing.
    bool present = v > missing;
    if (c->type == column_type::kFactor) {
      present = v >= 1;  // a cell below level 1 holds no level
      if (present) x = q7s_get_factor_level(c, static_cast<int64_t>(v));
    }
    if (!present) {
      ++nmissing;
      continue;
    }
    minimum = std::min(minimum, x);
    maximum = std::max(maximum, x);
    sum += x;
  }
  const int64_t present = c->ncells() - nmissing;
  // The start value still standing means that no cell lowered it, so missing is reported instead.
  out.minimum = minimum == kNoMinimum ? missing : minimum;
  out.maximum = maximum;
  out.mean = present > 1 ? sum / static_cast<double>(present) : missing;
  out.nmissing = nmissing;
  return true;
}

namespace {

// Numbers count as one item when their ratio is 1 to 12 digits; a zero
// equals only zero.
bool same_number(double a, double b) {
  // Handled first because a zero divisor has no usable ratio; numbers of opposite sign give a
  // negative ratio and so differ.
  if (a == 0 || b == 0) return a == b;
  return std::fabs(a / b - 1) < 1e-12;
}

}  // namespace

// Keeps one entry per distinct item and compares each present cell with those found so far, giving
// up once the limit is passed. Factors are refused, being converted already.
bool q7s_column_unique_items(const Column* c) {
  if (c == nullptr || c->type == column_type::kFactor) return false;
  const bool text = is_text_type(c->type);
  const auto limit = static_cast<std::size_t>(std::max<int64_t>(q7s_state.defaults.max_unique_items, 0));
  std::vector<double> numbers;
  // Pointers into the column's own texts, valid only while the column stays unchanged.
  std::vector<const std::string*> texts;
  int64_t present = 0;
  for (int64_t r = 0; r < c->ncells(); ++r) {
    if (!c->cell_present(r)) continue;
    ++present;
    const auto i = static_cast<std::size_t>(r);
    if (text) {
      const std::string& t = c->texts[i];
      if (std::none_of(texts.begin(), texts.end(), [&](const std::string* k) { return iequals(*k, t); })) {
        // Tested before adding, so exactly `limit` distinct items still pass; a limit of 0 refuses
        // at the first present cell.
        if (texts.size() == limit) return false;  // too many items for a factor
        texts.push_back(&t);
      }
    } else {
      const double v = c->numbers[i];
      if (std::none_of(numbers.begin(), numbers.end(), [&](double k) { return same_number(k, v); })) {
        if (numbers.size() == limit) return false;
        numbers.push_back(v);
      }
    }
  }
  const auto d = static_cast<int64_t>(text ? texts.size() : numbers.size());
  const int64_t n = c->ncells();
  // Distinct items may be at most two thirds of the present cells, or half of all cells when there
  // are over five. With 10 cells, 6 present and 5 distinct, 15 <= 12 fails but 10 <= 10 holds, so
  // the answer is true. The second test matters only when cells are missing.
  return present > 1 && (3 * d <= 2 * present || (2 * d <= n && d > 1 && n > 5));
}

namespace {

void factor_summary(const Column* c, int64_t i, std::FILE* to) {
  // One extra element lets level k be counted at index k; index 0 stays unused.
  std::vector<int64_t> count(static_cast<std::size_t>(c->nlevels) + 1, 0);
  int64_t nmissing = 0;
  for (const double v : c->numbers) {
    // The upper bound keeps the index inside `count`: with 3 levels, 3 is counted and 4 goes to
    // the missing ones, as does NaN.
    if (v >= 1 && v < static_cast<double>(c->nlevels) + 1) ++count[static_cast<std::size_t>(v)];
    else ++nmissing;
  }
  std::fprintf(to, "%4li: %s - Factor, %li Levels, NMV: %li\n", static_cast<long>(i), c->name.c_str(),
               static_cast<long>(c->nlevels), static_cast<long>(nmissing));
  for (int64_t k = 1; k <= c->nlevels; ++k) {
    const auto at = static_cast<std::size_t>(k - 1);
    // Labels and values may each be shorter than the number of levels, so each is checked per
    // level.
    const bool has_value = at < c->level_values.size(), has_label = at < c->labels.size();
    const long n = static_cast<long>(count[static_cast<std::size_t>(k)]);
    std::fputs("      ", to);
    if (has_value && has_label)
      std::fprintf(to, "%4li: %s, %.12g (x %li)", static_cast<long>(k), c->labels[at].c_str(), c->level_values[at], n);
    else if (has_label) std::fprintf(to, "%4li: %s (x %li)", static_cast<long>(k), c->labels[at].c_str(), n);
    else if (has_value) std::fprintf(to, "%4li: %.12g (x %li)", static_cast<long>(k), c->level_values[at], n);
    else std::fprintf(to, "%4li: (x %li)", static_cast<long>(k), n);
    std::fputc('\n', to);
  }
}

}  // namespace

// `output` is only the name shown in the heading; the text goes to `to`, which stays open for the
// caller.
bool q7s_output_column_summary(const Sheet* sheet, const std::string& output, std::FILE* to) {
  if (sheet == nullptr) return false;
  std::fprintf(to, "\nSummary of Columns output to: %s", output.c_str());
  std::fprintf(to, "\nSheet of type: %s\n\n", q7s_get_sheet_type(sheet).c_str());
  if (!sheet->description.empty()) {
    std::fputs("Sheet Title:\n", to);
    for (const std::string& line : sheet->description) std::fprintf(to, "%s\n", line.c_str());
    std::fputc('\n', to);
  }
  for (int64_t i = 1; i <= sheet->ncolumns(); ++i) {
    const Column* c = sheet->get_column(i);
    const long li = static_cast<long>(i);
    if (c->type == column_type::kFactor) {
      factor_summary(c, i, to);
    } else if (is_text_type(c->type)) {
      // For text columns nlevels holds a width; the Statistica readers store the field width
      // there.
      std::fprintf(to, "%4li: %s - Text  Maximum width: %li\n", li, c->name.c_str(), static_cast<long>(c->nlevels));
    } else {
      ColumnStats s;
      q7s_get_stats(c, s);
      const std::string type = q7s_get_column_type(c);
      // Also false for a column without cells, which is then reported as empty.
      if (s.nmissing < c->ncells())
        std::fprintf(to, "%4li: %s - %s\n      Mean: %.12g, Min: %.12g, Max: %.12g, NMV: %li", li, c->name.c_str(),
                     type.c_str(), s.mean, s.minimum, s.maximum, static_cast<long>(s.nmissing));
      else std::fprintf(to, "%4li: %s - %s, an empty column", li, c->name.c_str(), type.c_str());
      std::fputc('\n', to);
    }
    // Zero decimals are printed and negative ones mean unset: the Statistica readers give -1 to
    // numeric columns and 0 to text columns.
    if (!c->extra.empty() || c->decimals >= 0 || c->protected_word != 0) {
      std::fputs("     ", to);
      if (!c->extra.empty()) std::fprintf(to, " Extra: '%s'", c->extra.c_str());
      if (c->decimals >= 0) std::fprintf(to, " Decimals: %li", static_cast<long>(c->decimals));
      if (c->protected_word != 0) std::fputs(" Protected", to);
      std::fputc('\n', to);
    }
    if (!c->calculation.empty()) std::fprintf(to, "      Calculation: %s\n", c->calculation.c_str());
  }
  std::fputc('\n', to);
  return true;
}

}  // namespace ostrel::q7s
