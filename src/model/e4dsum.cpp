#include "model/e4dsum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "data/labels.h"
#include "genetics/sorts.h"
#include "language/valuelist.h"
#include "model/setup_terms.h"
#include "run/messages.h"
#include "run/xmlwriter.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/markercommon.h"
#include "shared/blocks/modelline.h"
#include "shared/blocks/reord.h"
#include "shared/blocks/smllcm.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workdp.h"
#include "shared/blocks/workin.h"
#include "shared/blocks/worklg.h"
#include "shared/column_kinds.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {
// A count of levels that a column size can hold.
bool fits_size(double v) { return v <= static_cast<double>(std::numeric_limits<int32_t>::max()); }
}  // namespace

// ---------------------------------------------------------------------------
// Field statistics

namespace {

int32_t statistics_length() { return std::min(reord.record_length, smllcm_t::kMaxFields); }

}  // namespace

void finish_field_statistics(int32_t fields, int64_t records, bool already_finished) {
  const int32_t n = std::min(fields, smllcm_t::kMaxFields);
  for (int32_t j = 1; j <= n; ++j) {
    auto& s = smllcm.field_statistics[static_cast<std::size_t>(j)];
    if (s[smllcm_t::kMin] > s[smllcm_t::kMax]) {
      s = {0.0, 0.0, 0.0, 0.0};
      continue;
    }
    if (already_finished) continue;
    const int64_t m = records - smllcm.rlevel[static_cast<std::size_t>(j)];
    if (m < 1) continue;
    const double mean = s[smllcm_t::kSum] / static_cast<double>(m);
    double v = s[smllcm_t::kSumSquares] - mean * s[smllcm_t::kSum];
    if (m > 2) v /= static_cast<double>(m - 1);
    s[smllcm_t::kSum] = mean;
    s[smllcm_t::kSumSquares] = v >= 1e-12 ? std::sqrt(v) : 0.0;
  }
}

std::vector<int32_t> trait_response_positions() {
  std::vector<int32_t> positions;
  const int32_t traits = std::max(facode.trait_count, 1);
  for (int32_t k = 1; k <= 20 && modelline.response_list[static_cast<std::size_t>(k)] > 0; ++k) {
    const auto c = static_cast<std::size_t>(modelline.response_list[static_cast<std::size_t>(k)]);
    if (c > static_cast<std::size_t>(facode.column_count)) break;
    for (int32_t i = 1; i <= std::max(facode.column_size[c], 1); ++i) {
      if (static_cast<int32_t>(positions.size()) >= traits) break;
      positions.push_back(facode.column_code[c][3] + (facode.column_field_count[c] == 1 ? 1 : i));
    }
  }
  // A threshold response expanded to several traits reads one position.
  while (!positions.empty() && static_cast<int32_t>(positions.size()) < traits) positions.push_back(positions.front());
  return positions;
}

// ---------------------------------------------------------------------------
// The data summary

namespace {

constexpr int kReportChannel = 7;
constexpr int kScreenChannel = 6;
constexpr std::size_t kKindWordLength = 30;

// The layouts of the table, by the size of the data.
struct Layouts {
  const char* factor;      // FORM97
  const char* statistics;  // FORM98
  const char* named;       // FORM27
  const char* pedigree;
  const char* heading;
};
constexpr Layouts kNarrow{"(i4,1x,a15,3i6,I7,F11.4,I11,4x,I6,I6)", "(i4,1x,a15,3i6,g12.4,g10.4,2g11.4,I6,I6)",
                          "(I4,1x,A15,I6,1x,A)", "(I4,1X,A12,'!P ',3I6,I7,I11,I11,I6,I6)",
                          "Size #miss #zero   MinNon0    Mean      MaxNon0  StndDevn"};
constexpr Layouts kWide{"(i4,1x,a15,3i8,I7,F11.4,I11,4x,2I8,I6)", "(i4,1x,a15,3i8,g12.4,g10.4,2g11.4,2I8)",
                        "(I4,1x,A15,I8,1x,A)", "(I4,1X,A12,'!P ',3I8,I7,I11,I11,I6,I6)",
                        "  Size   #miss   #zero   MinNon0    Mean      MaxNon0  StndDevn"};

constexpr const char* kInteractionRow = "(I4,1X,A25,I4,I3,1X,A10,':',2I4,1X,A15,':',I5)";
constexpr const char* kInteractionRow23 = "(I4,1X,A23,I6,I3,1X,A8,':',I6,I4,1X,A15,':',I6)";
constexpr const char* kInteractionRow21 = "(I4,1X,A21,I8,I3,1X,A8,':',I7,I3,1X,A15,':',I7)";
constexpr const char* kDefaultRow = "(I4,1X,A25,I4,A14,I5)";
constexpr const char* kDefaultWideRow = "(I4,1X,A14,I7,A14)";
constexpr const char* kArgumentRow = "(I4,1X,A25,I4,A14,F10.3)";

auto& code(int32_t c) { return facode.column_code[static_cast<std::size_t>(c)]; }
int32_t& size_of(int32_t c) { return facode.column_size[static_cast<std::size_t>(c)]; }
int32_t fields_of(int32_t c) { return facode.column_field_count[static_cast<std::size_t>(c)]; }
const FixedText<48>& name_of(int32_t c) { return alpha.fieldname[static_cast<std::size_t>(c)]; }
std::string trimmed_name(int32_t c) {
  return c >= 1 && c <= facode.column_count ? std::string(name_of(c).trimmed()) : std::string();
}
// Name of the data field at a record position ("" none).
std::string field_name(int32_t p) { return trimmed_name(column_of_record_position(p)); }

// Record position of the response column chosen for analysis, 0 none.
int32_t analysis_trait_position() {
  const int32_t y = workin.y_value;
  return valid_column(y) && fields_of(y) > 0 ? code(y)[3] + 1 : 0;
}
bool starts_with(int32_t c, std::string_view prefix) { return name_of(c).view().substr(0, prefix.size()) == prefix; }

// The name up to and including its first blank.
std::string name_to_blank(int32_t c) {
  const std::string_view v = name_of(c).view();
  const std::size_t b = v.find(' ');
  return std::string(b == std::string_view::npos ? v : v.substr(0, b + 1));
}

// Statistics and counts of record position j (zeros outside the record).
struct Field {
  double min = 0, mean = 0, max = 0, sd = 0;
  int64_t missing = 0, zero = 0;
};
Field field(int32_t j) {
  Field f;
  if (j < 1 || j > statistics_length()) return f;
  const auto& s = smllcm.field_statistics[static_cast<std::size_t>(j)];
  f.min = s[smllcm_t::kMin];
  f.mean = s[smllcm_t::kSum];
  f.max = s[smllcm_t::kMax];
  f.sd = s[smllcm_t::kSumSquares];
  f.missing = smllcm.rlevel[static_cast<std::size_t>(j)];
  f.zero = smllcm.field_zero_count[static_cast<std::size_t>(j)];
  return f;
}

// The label-block entry of record position j (its label code), 0 none.
int32_t label_code(int32_t j) {
  if (j < 1 || j > facode_t::kMaxFields) return 0;
  return facode.field_label_code[static_cast<std::size_t>(j)];
}

class DataSummary {
 public:
  DataSummary(Workspace& x, int64_t lenx, LevelLabelTable& labels) : x_(x), lenx_(lenx), labels_(labels) {}
  int32_t run();

 private:
  // Output.
  void row(std::string_view fmt, const std::vector<fio::Item>& items) {
    if (table_) fio::write_records(kReportChannel, fio::format_records(fmt, items));
  }
  // A message of the table's channel: the report, or the error output
  // when the table is suppressed.
  void table_message(const std::string& text) {
    if (table_) {
      fio::write_line(kReportChannel, text);
    } else {
      std::fputs(text.c_str(), stderr);
      std::fputc('\n', stderr);
    }
  }
  static void report(const std::string& text) { fio::write_line(kReportChannel, text); }
  fio::Item name_item(int32_t c) const { return fio::Item::text(name_of(c).view()); }
  static fio::Item i(int64_t v) { return fio::Item::integer(v); }
  static fio::Item r(double v) { return fio::Item::real(v); }
  static fio::Item t(std::string_view v) { return fio::Item::text(v); }
  // A kind word as the fixed-length word it is kept in: a shorter field
  // takes its leftmost characters.
  static fio::Item word(std::string_view v) {
    std::string s(v);
    s.resize(std::max<std::size_t>(s.size(), kKindWordLength), ' ');
    return fio::Item::text(s);
  }

  void statistics_row(int32_t c, int32_t size, int32_t j, int parts);  // parts 0 size only, 3, 4
  void factor_row(int32_t c, int32_t size, int32_t j);                  // rounded min, mean, rounded max
  void default_row(int32_t c, int64_t value);
  void vlevel(int32_t c) { xmli("Vlevel", size_of(c)); }

  // Column kinds.
  int32_t with_fields(int32_t c, int32_t p);
  int32_t single_field_fixed_kind(int32_t c);
  int32_t variate_kinds(int32_t c, int32_t p);
  void variate_rows(int32_t c, int32_t p);
  int32_t level_checks(int32_t c);
  int32_t interaction(int32_t c);
  void function_term(int32_t c);
  int32_t family_term(int32_t c);
  void mapping_list_row(int32_t c, std::string_view list);
  int32_t qtl_term(int32_t c);
  void marker_checks(int32_t c);
  void identity_with_fields(int32_t c);
  void atlev(int32_t c);
  void outside_range_notice(int32_t c);

  bool fixed_levels(int32_t c) const {
    return c < workin.column_level_bound[static_cast<std::size_t>(std::min(c, 5000))];
  }
  int32_t model_position(int32_t c) const {
    for (int32_t t = 1; t <= workin.model_term_count; ++t)
      if (workin.model_term_list[static_cast<std::size_t>(t)] == c) return t;
    return 0;
  }
  bool is_trait_position(int32_t j) const {
    return std::find(traits_.begin(), traits_.end(), j) != traits_.end();
  }
  bool is_weight_position(int32_t j) const {
    return j > 0 && (j == modelline.weight_field || j == modelline.second_weight_field);
  }
  int32_t failure(const std::string& text) {
    workch.error_text = text.substr(0, 60);
    return 1;
  }

  Workspace& x_;
  int64_t lenx_;
  LevelLabelTable& labels_;  // the run's level-label table
  int64_t n_ = 0;      // stored records
  bool table_ = true;  // the table is written
  Layouts layout_ = kNarrow;
  std::vector<int32_t> traits_;
};

void DataSummary::statistics_row(int32_t c, int32_t size, int32_t j, int parts) {
  const Field f = field(j);
  std::vector<fio::Item> items{i(c), name_item(c), i(size)};
  if (parts >= 3) {
    items.insert(items.end(), {i(f.missing), i(f.zero), r(f.min), r(f.mean), r(f.max)});
    if (parts == 4) items.push_back(r(f.sd));
  }
  row(layout_.statistics, items);
}

void DataSummary::factor_row(int32_t c, int32_t size, int32_t j) {
  const Field f = field(j);
  row(layout_.factor, {i(c), name_item(c), i(size), i(f.missing), i(f.zero), i(nint(f.min)), r(f.mean), i(nint(f.max))});
}

void DataSummary::default_row(int32_t c, int64_t value) {
  if (value > 9999)
    row(kDefaultWideRow, {i(c), name_item(c), i(value)});
  else
    row(kDefaultRow, {i(c), name_item(c), i(value)});
}

int32_t DataSummary::run() {
  n_ = workin.record_count;
  table_ = workin.b_value < 1;
  layout_ = n_ < 100000 ? kNarrow : kWide;
  traits_ = trait_response_positions();

  // 1. Field statistics.
  finish_field_statistics(statistics_length(), n_, workin.data_reuse != 0);
  if (!traits_.empty()) workdp.binomial_mean = field(traits_.front()).mean;

  // 2. Terms whose size depends on the data.
  if (setup_data_terms(x_, lenx_) != 0) {
    workch.error_text = workch.error_text.sub(1, 60);
    return 1;
  }

  // 3. Heading.
  if (table_) {
    report("");
    report(std::string("  Model term") + std::string(10, ' ') + layout_.heading);
  }

  // 4-5. One row per column.
  xmla("DataSummary", "open");
  for (int32_t c = 1; c <= facode.column_count; ++c) {
    alpha.fieldname[static_cast<std::size_t>(c)].at(48) = ' ';
    xmla("Variable", "reopen");
    xmli("Vnumber", c);
    xmla("Vname", name_of(c).trimmed());
    if (fields_of(c) > 1) xmli("Fields", fields_of(c));

    const int32_t p = model_position(c);
    auto& w = code(c);
    const int32_t fields = fields_of(c);
    const int32_t pos = w[3] + 1;

    // Undeclared size of a data field.
    if (fields > 0 && size_of(c) == 0 && w[1] >= 0) {
      const Field f = field(pos);
      int32_t size = 1;
      if (!is_weight_position(pos) && pos != analysis_trait_position()) {
        if (p > 0 && f.max > 1.0 && f.max < 1000000.0 && std::fabs(f.min - 1.0) <= sp(1e-6f) &&
            f.max - std::trunc(f.max) < sp(1e-6f))
          size = static_cast<int32_t>(std::trunc(f.max));
      }
      size_of(c) = size;
    }
    // A single field of labels read as a variate takes its label count.
    if (fields == 1 && size_of(c) == 1 && w[1] == 1 && !starts_with(c, "lin(")) {
      const int32_t k = label_code(pos);
      if (k > 0 && k <= reord_t::kMaxBlocks) {
        const auto& block = reord.label_block[static_cast<std::size_t>(k)];
        if (block.level_map_offset == -1 && block.label_count > 1) size_of(c) = static_cast<int32_t>(block.label_count);
      }
    }
    if (starts_with(c, "link(")) {
      statistics_row(c, size_of(c), pos, 0);
      continue;
    }

    int32_t result = 0;
    if (fields >= 1)
      result = with_fields(c, p);
    else if (w[1] >= 0)
      result = interaction(c);
    else
      function_term(c);
    if (result != 0) return 1;
  }
  xmla("Variable", "close");
  xmla("DataSummary", "close");
  return 0;
}

// ---------------------------------------------------------------------------
// Columns with fields

int32_t DataSummary::with_fields(int32_t c, int32_t p) {
  auto& w = code(c);
  const int32_t pos = w[3] + 1;
  switch (w[1]) {
    case column_kind::kMovingAverage:
      if (size_of(c) == column_kind::kMovingAverage && valid_column(pos)) size_of(c) = size_of(pos) + 1;
      statistics_row(c, size_of(c), pos, 3);
      return 0;
    case column_kind::kPedigree: {
      xmli("PedigreeLength", size_of(c));
      const Field f = field(pos);
      row(layout_.pedigree, {i(c), name_item(c), i(size_of(c)), i(f.missing), i(f.zero), i(nint(f.min)),
                             i(nint(f.mean)), i(nint(f.max))});
      return 0;
    }
    case column_kind::kFactorOfVariate:
    case column_kind::kPolynomial:
    case column_kind::kMdz:
      statistics_row(c, size_of(c), pos, 3);
      vlevel(c);
      return 0;
    case column_kind::kBisquare:
      statistics_row(c, size_of(c), pos, 0);
      vlevel(c);
      return 0;
    case column_kind::kIdentity:
      identity_with_fields(c);
      vlevel(c);
      return 0;
    case column_kind::kUnits:
      if (size_of(c) < 2) size_of(c) = static_cast<int32_t>(std::min<int64_t>(n_, INT32_MAX));
      statistics_row(c, size_of(c), pos, w[4] == 0 ? 3 : 4);
      vlevel(c);
      return 0;
    case column_kind::kSubset: {
      std::string kind = "SUBSET of factor levels";
      if (fields_of(c) > 1) {
        // Word 4 is the list length, negated when the list is not ascending.
        const int32_t per_field = w[2] >= 1 ? std::abs(w[4]) : 1;
        kind = "SUBSET of variates";
        if (per_field < size_of(c)) {
          kind = "SUBSET of factor variables";
          for (int32_t j = 1; j < c; ++j) {
            if (code(j)[3] != w[3]) continue;
            if (fields_of(j) > 0) size_of(c) = size_of(j) / fields_of(j) * per_field;
            break;
          }
        }
      }
      row(layout_.named, {i(c), name_item(c), i(size_of(c)), t(kind)});
      vlevel(c);
      return 0;
    }
    case column_kind::kGroup: {
      row(layout_.named, {i(c), name_item(c), i(size_of(c)), t("GROUPed factor")});
      const int64_t k = nint(field(pos).max);
      if (k != w[4])
        table_message(" Notice: Number of new codes (" + fio::format("(I3)", w[4]) + ") for " + trimmed_name(c) +
                      " does not match levels in base factor (" + std::to_string(k) + ")");
      vlevel(c);
      return 0;
    }
    case column_kind::kFamily:
      if (family_term(c) != 0) return 1;
      vlevel(c);
      return 0;
    case column_kind::kMdf:
      mapping_list_row(c, "MBF FACTOR");
      vlevel(c);
      return 0;
    case column_kind::kStructure:
      if (valid_column(w[3])) {
        const int64_t size = static_cast<int64_t>(size_of(w[3])) + (w[2] == 31 ? std::max(w[4], 1) : 0);
        if (!fits_size(static_cast<double>(size))) return failure(" Too many levels in " + trimmed_name(c));
        size_of(c) = static_cast<int32_t>(size);
      }
      row(layout_.factor, {i(c), name_item(c), i(size_of(c))});
      vlevel(c);
      return 0;
    default:
      break;
  }
  if (fields_of(c) == 1 && size_of(c) > 0 && (w[4] == -1 || w[4] == -29)) {
    const int32_t result = single_field_fixed_kind(c);
    vlevel(c);
    return result;
  }
  if (fields_of(c) >= 2 || size_of(c) == 1) return variate_kinds(c, p);
  return level_checks(c);
}

// ide(, giv(, grm( with fields of their own.
void DataSummary::identity_with_fields(int32_t c) {
  auto& w = code(c);
  const int32_t a = w[3] + 1;
  if (valid_column(a) && code(a)[1] > 0 && fields_of(a) == 1 && field(a).max > size_of(c))
    size_of(c) = static_cast<int32_t>(nint(field(a).max));
  if (w[4] >= 2) {
    w[4] %= 1000;
    const int32_t g = w[4];
    // G-inverse matrix g is relationship structure g + 1; its record of
    // five words at the start of the integer workspace holds its order.
    if (g < workin.special_structure_count && 5 * static_cast<int64_t>(g) + 1 <= 2 * lenx_) {
      size_of(c) = x_.ix(5 * static_cast<int64_t>(g) + 1);
      if (valid_column(a) && size_of(c) < size_of(a)) table_message(" Warning: GRM matrix is too SMALL");
    }
  }
  row(layout_.factor, {i(c), name_item(c), i(size_of(c))});
}

// Single-field columns of a positive size whose word 4 is -1 or -29 (con(,
// smz(, hel( and the like): the levels follow the data's largest code.
int32_t DataSummary::single_field_fixed_kind(int32_t c) {
  auto& w = code(c);
  if (w[3] == -1) {
    row(layout_.factor, {i(c), name_item(c), i(size_of(c))});
    return 0;
  }
  const int32_t pos = w[3] + 1;
  if (!fits_size(field(pos).max) || field(pos).max < -2147483647.0) return failure(" Too many levels in " + trimmed_name(c));
  const auto k = static_cast<int32_t>(nint(field(pos).max));
  if (size_of(c) == 1 && k > 2) size_of(c) = k - 1;
  if (size_of(c) + 1 != k) {
    if (fixed_levels(c)) report("  Notice: Fixed levels for factor " + trimmed_name(c));
    size_of(c) = k - 1;
    if (label_code(pos) < -1000) return failure(trimmed_name(c));
  }
  factor_row(c, size_of(c), pos);
  return 0;
}

// fam(: the family list of a "!FAM" file, or of the dominance form of the
// pedigree.
int32_t DataSummary::family_term(int32_t c) {
  auto& w = code(c);
  if (size_of(c) < 1) {
    // The pedigree set-up of the dominance form leaves the family count,
    // its form code (9) and the position of the family list at integer
    // words 11, 12 and 14; the list starts with the identity count.
    const int64_t count = workin.first_run_pedigree_size;
    bool found = 2 * lenx_ >= 14 && x_.ix(12) == 9 && x_.ix(14) >= 2 && x_.ix(14) <= 2 * lenx_ &&
                 count > 0 && x_.ix(x_.ix(14)) == count;
    if (found && dataline.design_declaration_count >= workin_t::kMaxDesignDeclarations) found = false;
    if (!found) {
      const std::string name = trimmed_name(c);
      table_message(" Error: " + name + " MUST be predefined using a ");
      table_message(" !FAMILY  " + name + " <filename>  statement, or using !DOM 2 on a pedigree.");
      return failure(name + " not defined.");
    }
    const int64_t start = x_.ix(14);
    const int32_t e = ++dataline.design_declaration_count;
    workin.design_declaration[static_cast<std::size_t>(e)] = {start, start + count, count};
    w[2] = e;
    size_of(c) = x_.ix(11);
    w[4] = size_of(c);  // the family count, as a "!FAM" declaration leaves it
  }
  mapping_list_row(c, "FAMILY");
  return 0;
}

// The row of a term coded through a mapping list of the covariable table
// directory (entry word 2), and the warning when the list is shorter than
// the field's largest code.
void DataSummary::mapping_list_row(int32_t c, std::string_view list) {
  const Field f = field(code(c)[3] + 1);
  row(layout_.factor, {i(c), name_item(c), i(size_of(c)), i(f.missing)});
  const int32_t e = code(c)[2];
  if (e < 1 || e > workin_t::kMaxDesignDeclarations) return;
  const int64_t count = workin.design_declaration[static_cast<std::size_t>(e)].length;
  const auto needed = static_cast<int64_t>(std::trunc(f.max));
  if (count < needed)
    table_message(" Warning: Fewer levels in " + std::string(list) + " mapping list [" + std::to_string(count) +
                  "] than required [" + std::to_string(needed) + "].");
}

// The level argument of at(, sat(, satv( and of the comparison terms, from
// the text after the first "," of the name.
void DataSummary::atlev(int32_t c) {
  const int32_t a = code(c)[3] + 1;
  const std::string name = trimmed_name(c);
  if (a < 1) {
    q7verror("Failed to parse Level Argument in " + name, 3);
    return;
  }
  FixedText<4096> text(name_of(c).view());
  const std::size_t comma = text.index(",");
  int32_t position = static_cast<int32_t>(comma + 1);
  const LevelTables tables{std::span<const int32_t>(labels_.codes.data(), labels_.codes.size()),
                           std::string_view(labels_.text.data(), labels_.text.size())};
  const double level = levnum(text, position, a, tables);
  double& argument = facode.column_real_argument[static_cast<std::size_t>(c)];
  if (starts_with(c, "ge"))
    argument = level - 1e-5;
  else if (starts_with(c, "le"))
    argument = level + 1e-5;
  else
    argument = level;
}

void DataSummary::outside_range_notice(int32_t c) {
  const std::string text = " Notice: " + trimmed_name(c) + " condition value " + std::to_string(code(c)[4]) +
                           " is outside range of data";
  report(text);
  fio::write_line(kScreenChannel, text);
}

void DataSummary::marker_checks(int32_t c) {
  const auto& w = code(c);
  if (markercommon.marker_area < 51)
    q7verror("No Marker data available for evaluating " + trimmed_name(c), 3);
  else if (w[2] > markercommon.marker_count || w[4] < 1)
    q7verror("No such marker in marker data! " + trimmed_name(c), 3);
}

// Columns of two or more fields and single-field columns of size 1.
int32_t DataSummary::variate_kinds(int32_t c, int32_t p) {
  auto& w = code(c);
  const int32_t pos = w[3] + 1;
  const Field f = field(pos);
  const double argument = facode.column_real_argument[static_cast<std::size_t>(c)];
  switch (w[1]) {
    case column_kind::kAt:
      if (argument == kMissing) {
        atlev(c);
        w[4] = static_cast<int32_t>(std::trunc(facode.column_real_argument[static_cast<std::size_t>(c)]));
      }
      w[2] = static_cast<int32_t>(nint(f.max));
      statistics_row(c, size_of(c), pos, 3);
      if (w[4] > f.max) outside_range_notice(c);
      if (w[4] == 0 && f.missing == 0) outside_range_notice(c);
      vlevel(c);
      return 0;
    case column_kind::kSin:
    case column_kind::kCos:
      row(kArgumentRow, {i(c), name_item(c), i(1), word(w[1] == column_kind::kSin ? " Sine" : " Cosine"), r(argument)});
      vlevel(c);
      return 0;
    case column_kind::kPower: {
      row(kArgumentRow, {i(c), name_item(c), i(w[4] / 1000), word(" Offset"), r(argument)});
      if (f.min < 0.0 || (f.missing > 0 && w[4] != 2000)) {
        report(" Warning: " + trimmed_name(c) + " will generate ZERO in design");
        report(std::string(10, ' ') + "for negative or zero data values");
      }
      vlevel(c);
      return 0;
    }
    case column_kind::kContrastLine: {
      const auto levels = static_cast<int64_t>(std::trunc(f.max));
      if (w[4] != levels)
        report(" Contrast " + trimmed_name(c) + " defined with " + std::to_string(w[4]) +
               " levels is based on variable " + std::to_string(pos) + " with " + std::to_string(levels) + " levels!");
      row("(I4,1X,A15,A8,I4,I6,4G11.4,2I6)",
          {i(c), name_item(c), word("Contrast"), i(f.missing), i(f.zero), r(f.min), r(f.mean), r(f.max), r(f.sd)});
      return 0;
    }
    case column_kind::kQtl:
      return qtl_term(c);
    case column_kind::kMarker:
      row(kArgumentRow, {i(c), name_item(c), i(1), word(" SNP")});
      marker_checks(c);
      vlevel(c);
      return 0;
    default:
      variate_rows(c, p);
      return 0;
  }
}

// One row per field of a variate or a group of variates.
void DataSummary::variate_rows(int32_t c, int32_t p) {
  auto& w = code(c);
  const int32_t pos = w[3] + 1;
  const int32_t mv = workin.missing_value_handling > 0 ? workin.missing_value_handling : 0;
  int32_t klass = 0;
  if (is_trait_position(pos)) {
    klass = mv > 0 ? 2 : 1;
  } else {
    for (int32_t k = 1; k <= modelline.response_count && k <= 49; ++k)
      if (modelline.response_list[static_cast<std::size_t>(50 + k)] == c) klass = -1;
  }
  int32_t marker_group = 0;
  if (fields_of(c) >= 2) {
    for (int32_t e = 1; e <= std::min(facode.transformation_count, facode_t::kMaxTransformations); ++e) {
      if (facode.transformation_op[static_cast<std::size_t>(e)] == 68 &&
          facode.transformation_column[static_cast<std::size_t>(e)] == pos) {
        marker_group = 1;
        w[2] = static_cast<int32_t>(std::trunc(facode.transformation_operand[static_cast<std::size_t>(e)]));
      }
    }
  }

  for (int32_t k = 1; k <= fields_of(c); ++k) {
    const int32_t rk = pos + k - 1;
    const Field f = field(rk);
    std::string kind;
    if (klass >= 1) {
      kind = "Variate";
      if (klass == 2 && valid_column(mv)) size_of(mv) += static_cast<int32_t>(f.missing);
    } else if (is_weight_position(rk) || klass == -1) {
      kind = "Weight";
    } else if (rk > 0 && rk == modelline.offset_column) {
      kind = "Offset";
    } else if (rk > 0 && rk == modelline.censoring_column) {
      kind = "Censor";
    } else if (w[4] > 0 && w[2] == 0) {
      kind = "Variate";
    } else if (k >= 2) {
      if (k > 999)
        kind = fio::format("(I5,I3)", k, rk % 100);
      else if (rk > 999)
        kind = fio::format("(I5,I5)", k, rk);
      else
        kind = fio::format("(2I4)", k, rk);
    } else {
      kind = "Covariate";
    }

    if (kind != "Covariate") {
      const std::vector<fio::Item> stats{r(f.min), r(f.mean), r(f.max), r(f.sd)};
      std::vector<fio::Item> items{i(c), name_item(c), word(kind), i(f.missing), i(f.zero)};
      items.insert(items.end(), stats.begin(), stats.end());
      if (f.missing + f.zero < 100000 && f.missing < 1000)
        row("(I4,1X,A15,A8,I4,I6,4G11.4,2I6)", items);
      else if (f.missing + f.zero < 100000)
        row("(I4,1X,A14,A7,I6,I6,4G11.4,2I6)", items);
      else
        row("(I4,1X,A14,A3,I8,I8,4G11.4,2I6)", items);
    } else {
      if (marker_group == 1) {
        const auto bound = static_cast<double>(std::sqrt(static_cast<float>(2.25f / static_cast<float>(n_))));
        if (std::fabs(f.min + 1.0) + std::fabs(f.max - 1.0) > 1e-4 || std::fabs(f.mean) > bound) marker_group = -1;
      }
      if ((w[1] == column_kind::kGreaterThan || w[1] == column_kind::kLessThan) &&
          facode.column_real_argument[static_cast<std::size_t>(c)] == kMissing)
        atlev(c);
      row("(I4,1X,A20,1X,2I6,4G11.4,2I6)",
          {i(c), name_item(c), i(f.missing), i(f.zero), r(f.min), r(f.mean), r(f.max), r(f.sd)});
      if (table_) {
        // A centring value that was not given is held as the missing
        // marker: no centring value then.
        const double centre = facode.column_real_argument[static_cast<std::size_t>(c)];
        if (p > 0 && centre != 0.0 && centre != kMissing) {
          if (!(centre > f.min && centre < f.max)) {
            const std::string text = fio::format("(' Warning: Centering coefficient [',F12.4,'] appears outside range of data!')", centre);
            fio::write_line(kScreenChannel, text);
            report(text);
          }
        } else if (f.zero == 0 && f.min > sp(0.99f) * f.mean && f.sd > 0.0) {
          report(" Warning: If " + trimmed_name(c) + " is fitted as a covariate, it should be centred first.");
        }
      }
    }
    xmli("NumberMissing", static_cast<int32_t>(f.missing));
    xmli("NumberZero", static_cast<int32_t>(std::min<int64_t>(f.zero, INT32_MAX)));
    xmlr("Minimum", f.min);
    xmlr("Mean", f.mean);
    xmlr("Maximum", f.max);
    xmlr("StndDevn", f.sd);
    if (kind == "Variate" && (f.sd < 0.01 || f.sd >= 1000.0))
      table_message(" Suggestion: Scale the Variate to have a variance closer to 1.");
  }
  if (marker_group == -1 && table_) {
    table_message(" Warning: The preceding group does not have the characteristics expected of");
    table_message(std::string(10, ' ') + "marker data: range -1 to 1; mean close to zero");
  }
}

// qtl(: the two markers on each side of the location and their weights.
// The term needs a marker map ("!MM", or its dominance copy) on its marker
// fields: without one, words 2 and 4 would keep the marker column and the
// location's integer part, which the design reads as the two weights.
int32_t DataSummary::qtl_term(int32_t c) {
  auto& w = code(c);
  const int32_t pos = w[3] + 1;
  const double location = facode.column_real_argument[static_cast<std::size_t>(c)];
  int64_t counter = valid_column(w[2]) ? code(w[2])[3] + 1 : 0;
  bool mapped = false;
  for (int32_t e = 1; e <= std::min(facode.transformation_count, facode_t::kMaxTransformations); ++e) {
    const int32_t op = facode.transformation_op[static_cast<std::size_t>(e)];
    if ((op != 68 && op != 70) || facode.transformation_column[static_cast<std::size_t>(e)] != pos) continue;
    mapped = true;
    const auto map = static_cast<int64_t>(std::trunc(facode.transformation_operand[static_cast<std::size_t>(e)]));
    if (map < 1 || map > lenx_) return failure("qtl() location not on linkage group");
    const auto n = static_cast<int64_t>(std::trunc(x_.x(map)));
    if (n < 2 || map + n > lenx_) return failure("qtl() location not on linkage group");
    auto at = [&](int64_t k) { return x_.x(map + k); };
    float a = 0.0f, b = 0.0f;
    if (location == kMissing) {
      w[2] = 0;
      w[4] = 0;
      w[3] = static_cast<int32_t>(counter);
      counter += 1;
    } else {
      if (location < 0.0 || location > at(n)) return failure("qtl() location not on linkage group");
      int64_t k = 1;
      double da = 0.0, db = 0.0;
      if (location < at(1)) {
        k = 1;
        da = std::exp(-2.0 * (at(1) - location));
      } else if (location >= at(n - 1)) {
        k = n - 1;
        da = std::exp(-2.0 * (location - at(n - 1)));
      } else {
        while (k < n - 1 && location > at(k + 1)) ++k;
        // Haldane recombination fractions to the left and right markers.
        const double rl = (1.0 - std::exp(-2.0 * (location - at(k)))) / 2.0;
        const double rr = (1.0 - std::exp(-2.0 * (at(k + 1) - location))) / 2.0;
        const double rlr = rl + rr - 2.0 * rl * rr;
        da = (1.0 - 2.0 * rl) * rr * (1.0 - rr) / rlr / (1.0 - rlr);
        db = rl * (1.0 - rl) * (1.0 - 2.0 * rr) / rlr / (1.0 - rlr);
      }
      counter += k;
      w[3] = static_cast<int32_t>(counter - 2);
      a = static_cast<float>(da);
      b = static_cast<float>(db);
      w[2] = std::bit_cast<int32_t>(a);
      w[4] = std::bit_cast<int32_t>(b);
    }
    const double left_mean = field(static_cast<int32_t>(counter - 1)).mean;
    const double right_mean = field(static_cast<int32_t>(counter)).mean;
    row("(I4,1X,A20,1X,I6,G11.4,I6,2G11.4)",
        {i(c), name_item(c), i(counter - 1), r(a), i(counter), r(b),
         r(static_cast<double>(a) * left_mean + static_cast<double>(b) * right_mean)});
  }
  if (!mapped) return failure("qtl() location not on linkage group");
  return 0;
}

// Level checks of a single-field factor (size 2 or more).
int32_t DataSummary::level_checks(int32_t c) {
  auto& w = code(c);
  const int32_t pos = w[3] + 1;
  const Field f = field(pos);
  const bool fixed = fixed_levels(c);
  // Level codes are counted in 32 bits: a larger code can name no level.
  if (!fits_size(f.max)) return failure(" Too many levels in " + trimmed_name(c));
  auto m = static_cast<int64_t>(std::trunc(f.max));

  // An extended factor-analytic term adds word 4 levels.
  if (size_of(c) >= 3 && w[4] > 0) {
    const auto k = static_cast<int32_t>(nint(f.max));
    // The levels and the added ones must fit a column size.
    const int64_t with_added = static_cast<int64_t>(k) + w[4];
    if (with_added > std::numeric_limits<int32_t>::max()) return failure(" Too many levels in " + trimmed_name(c));
    if (size_of(c) == static_cast<int64_t>(w[4]) + 2 && k > 2) size_of(c) = static_cast<int32_t>(with_added);
    if (size_of(c) != with_added) {
      size_of(c) = static_cast<int32_t>(with_added);
      if (fixed) report("  Warning: Fixed levels for factor " + trimmed_name(c));
    }
    factor_row(c, size_of(c), pos);
    vlevel(c);
    const int32_t e = label_code(pos);
    if (starts_with(c, "xfa") && e > 0 && e <= reord_t::kMaxBlocks) {
      const auto& block = reord.label_block[static_cast<std::size_t>(e)];
      const bool text_block = block.block_start <= facode.label_capacity;
      char next = '1';
      for (int64_t have = block.label_count; have < size_of(c); ++have, ++next) {
        const std::string label = std::string("Factor_") + next;
        const int full = text_block ? newalpha(labels_, label, pos, true)
                                    : newintegr(labels_, -static_cast<int32_t>(have - block.label_count + 1), pos);
        if (full != 0) return failure(trimmed_name(c));
      }
    }
    return 0;
  }

  int16_t& labels = facode.field_label_code[static_cast<std::size_t>(std::clamp(pos, 0, facode_t::kMaxFields))];
  if (labels < -1000) {
    if (m > size_of(c)) {
      report(fio::format("(' Error: Factor ',A20,' has more levels (',I5,')'/'in the data than level names supplied(',I5,')')",
                         name_of(c).view(), m, size_of(c)));
      return failure(trimmed_name(c));
    }
    labels = static_cast<int16_t>(-1000 - labels);
  } else if (labels > 0 && fixed && labels <= reord_t::kMaxBlocks) {
    const int64_t count = reord.label_block[static_cast<std::size_t>(labels)].label_count;
    if (count != 0) m = count;
  }
  if (size_of(c) == 2) {
    if (n_ < m && pos <= workin.read_field_count)
      report("Notice: Consider using !I encoding for " + trimmed_name(c));
    if (m > 2) size_of(c) = static_cast<int32_t>(m);
  }
  if (size_of(c) == static_cast<int64_t>(w[4]) + 2 && static_cast<int64_t>(w[4]) + 2 < m) {
    if (w[4] + m > std::numeric_limits<int32_t>::max()) return failure(" Too many levels in " + trimmed_name(c));
    size_of(c) = static_cast<int32_t>(w[4] + m);
  }
  if (size_of(c) < m) {
    report("  Warning: More levels found in " + name_to_blank(c) + " than specified");
    size_of(c) = static_cast<int32_t>(m);
  } else if (size_of(c) > m) {
    if (fixed)
      report("  Warning: Fewer levels found in " + name_to_blank(c) + " than specified");
    else
      size_of(c) = static_cast<int32_t>(m);
  }
  factor_row(c, size_of(c), pos);
  vlevel(c);
  return 0;
}

// ---------------------------------------------------------------------------
// Interactions

int32_t DataSummary::interaction(int32_t c) {
  auto& w = code(c);
  const int32_t f1 = w[1];
  const int32_t f2 = w[2];
  const auto size_at = [](int32_t k) { return valid_column(k) ? size_of(k) : 0; };
  const auto name_at = [](int32_t k) { return valid_column(k) ? name_of(k).view() : std::string_view(); };
  if (w[3] == 0) {
    if (f1 == 0 || f2 == 0) {
      q7verror("Illegally defined term: " + trimmed_name(c), 3);
      return 0;
    }
    const int64_t size = static_cast<int64_t>(size_at(f1)) * size_at(f2) + w[4];
    if (!fits_size(size)) return failure(" Too many levels in " + trimmed_name(c));
    size_of(c) = static_cast<int32_t>(size);
    row(kInteractionRow, {i(c), name_item(c), i(size_of(c)), i(f1), t(name_at(f1)), i(size_at(f1)), i(f2),
                          t(name_at(f2)), i(size_at(f2))});
    vlevel(c);
    xmla("Iouter", trimmed_name(f1));
    xmla("Iinner", trimmed_name(f2));
    for (int32_t later = c + 1; later <= facode.column_count; ++later) {
      if (fields_of(later) != 0 || code(later)[2] != c) continue;
      q7verror("Sorry but Ostrel cannot form " + trimmed_name(later) + " properly.", 3);
      q7verror("Specify this interaction as " + trimmed_name(c) + "." + trimmed_name(code(later)[1]), 3);
    }
    return 0;
  }

  int32_t s2 = 1;
  if (f2 < 1) {
    w[2] = 0;
    w[4] = 1;
  } else {
    s2 = size_at(f2);
    w[4] = s2;
  }
  const bool keep_condition = w[3] < 0 && size_of(c) == s2 && valid_column(f1) && fields_of(f1) == 1 &&
                              size_at(f1) >= -w[3] && size_of(c) == size_at(f2);
  if (!keep_condition && w[3] != size_at(f1)) w[3] = size_at(f1);

  if (w[3] > 0) {
    const int64_t size = static_cast<int64_t>(w[3]) * s2;
    if (!fits_size(size)) return failure(" Too many levels in " + trimmed_name(c));
    size_of(c) = static_cast<int32_t>(size);
    const char* layout = size_of(c) < 10000 ? kInteractionRow : size_of(c) < 1000000 ? kInteractionRow23 : kInteractionRow21;
    row(layout, {i(c), name_item(c), i(size_of(c)), i(f1), t(name_at(f1)), i(w[3]), i(w[2]), t(name_at(w[2])), i(w[4])});
    return 0;
  }
  if (w[2] == 0) {
    row(kInteractionRow23, {i(c), name_item(c), i(size_of(c)), i(f1), t(name_at(f1)), i(-w[3])});
    return 0;
  }
  // The trace of a conditional term whose size changes.
  const auto conditional_trace = [&] {
    const std::vector<std::string> text = fio::format_records(
        kInteractionRow23, fio::items(c, name_of(c).view(), size_of(c), f1, name_at(f1), -w[3], w[2], name_at(w[2]),
                                      std::abs(static_cast<int64_t>(w[4]))));
    for (const auto& line : text) fio::write_line(workin.screen_channel, line + " Conditional");
  };
  if (size_of(c) != s2) {
    if (worklg.debug) conditional_trace();
    size_of(c) = w[4] = size_at(w[2]);
    if (worklg.debug) {
      fio::write_line(workin.screen_channel, "    changed to ");
      conditional_trace();
    }
  }
  row(kInteractionRow23, {i(c), name_item(c), i(size_of(c)), i(f1), t(name_at(f1)), i(-w[3]), i(w[2]),
                          t(name_at(w[2])), i(std::abs(static_cast<int64_t>(w[4])))});
  return 0;
}

// ---------------------------------------------------------------------------
// Function terms without fields

void DataSummary::function_term(int32_t c) {
  auto& w = code(c);
  const int32_t pos = w[3] + 1;
  switch (w[1]) {
    case column_kind::kIdentity: {
      if (w[4] >= 2) {
        const int32_t g = w[4] % 1000;
        if (g >= 2 && g < workin.special_structure_count && 5 * static_cast<int64_t>(g) + 1 <= 2 * lenx_)
          size_of(c) = x_.ix(5 * static_cast<int64_t>(g) + 1);
      }
      default_row(c, workin.first_run_pedigree_size);
      return;
    }
    case column_kind::kSpline:
      statistics_row(c, size_of(c), pos, pos >= 1 ? 4 : 0);
      break;
    case column_kind::kFactorOfVariate:
      if (pos >= 1 && pos <= reord.record_length) {
        statistics_row(c, size_of(c), pos, 3);
      } else if (pos > reord.record_length) {
        const int32_t a = pos % 1000, b = pos / 1000;
        row("(I4,1X,A23,I6,I3,I6,1X,A,1X,A)", {i(c), name_item(c), i(size_of(c)), i(a), i(b),
                                                 t(field_name(a)), t(field_name(b))});
      } else {
        statistics_row(c, size_of(c), pos, 0);
      }
      break;
    case column_kind::kBisquare: {
      const int32_t a = pos % 1000, b = pos / 1000;
      row("(I4,1X,A23,I6,I3,I6,1X,A,1X,A)",
          {i(c), name_item(c), i(size_of(c)), i(a), i(b), t(field_name(a)), t(field_name(b))});
      break;
    }
    case column_kind::kPolynomial:
    case column_kind::kLegendre:
      statistics_row(c, size_of(c), pos, pos >= 1 ? 3 : 0);
      break;
    case -10:
      statistics_row(c, size_of(c), pos, 3);
      break;
    case column_kind::kAnd:
      if (valid_column(w[2])) size_of(c) = size_of(w[2]);
      statistics_row(c, size_of(c), pos, 0);
      break;
    case column_kind::kMissingValues:
      default_row(c, size_of(c));
      break;
    case column_kind::kMovingAverage:
      size_of(c) = static_cast<int32_t>(std::min<int64_t>(n_ + 1, INT32_MAX));
      default_row(c, size_of(c));
      break;
    case column_kind::kTrait:
      default_row(c, name_of(c) == "mu" ? 1 : facode.trait_count);
      break;
    case column_kind::kUnits:
      if (size_of(c) <= 1) size_of(c) = static_cast<int32_t>(std::min<int64_t>(n_, INT32_MAX));
      default_row(c, n_);
      break;
    case column_kind::kAt:
      row(kDefaultRow, {i(c), name_item(c), i(1)});
      if (w[4] < 1 || w[4] > facode.trait_count) outside_range_notice(c);
      return;
    case column_kind::kStructure:
      if (w[3] >= 1 && valid_column(w[3])) size_of(c) = size_of(w[3]) + (w[2] == 31 ? std::max(w[4], 1) : 0);
      default_row(c, size_of(c));
      break;
    case column_kind::kVector:
    default:
      default_row(c, size_of(c));
      return;
  }
  vlevel(c);
}

}  // namespace

int32_t aidsum(Workspace& x, int64_t lenx, LevelLabelTable& labels) {
  DataSummary summary(x, lenx, labels);
  return summary.run();
}

int32_t aidsum(Workspace& x, int64_t lenx) {
  LevelLabelTable none;
  return aidsum(x, lenx, none);
}

// ---------------------------------------------------------------------------
// Term lists

std::vector<int32_t> sethigh() {
  std::vector<int32_t> out;
  for (int32_t h = 1; h <= dataline_t::kMaxHighPairs; ++h) {
    const int32_t term = dataline.high[static_cast<std::size_t>(h)].term;
    const int32_t k = dataline.high[static_cast<std::size_t>(h)].count;
    if (term == 0) break;
    int64_t e = 1;
    for (int32_t j = 1; j <= workin.model_term_count; ++j) {
      const int32_t c = workin.model_term_list[static_cast<std::size_t>(j)];
      if (!valid_column(c)) continue;
      const auto& w = code(c);
      const int32_t size = size_of(c);
      if (c == term) {
        for (int64_t q = 1; q <= std::min(size, k); ++q) out.push_back(static_cast<int32_t>(e + q));
      } else if (fields_of(c) > 0 || w[1] < 1) {
        // a term of its own
      } else if (w[1] == term) {
        const int64_t n = static_cast<int64_t>(std::min(w[3], k)) * w[4];
        for (int64_t q = 1; q <= n; ++q) out.push_back(static_cast<int32_t>(e + q));
      } else if (w[2] == term) {
        int64_t base = e;
        for (int32_t level = 1; level <= w[3]; ++level) {
          for (int64_t q = 1; q <= std::min(w[4], k); ++q) out.push_back(static_cast<int32_t>(base + q));
          base += w[4];
        }
      }
      e += size;
    }
  }
  return out;
}

void keynkey(std::span<const int32_t> keys, std::span<int32_t> order) {
  const std::size_t n = std::min(keys.size(), order.size());
  if (n == 0) return;
  std::size_t i = 1;
  order[0] = 1;
  for (; i < n && keys[i] >= keys[i - 1]; ++i) order[i] = static_cast<int32_t>(i + 1);
  if (i == n) return;
  // p(r) = the index of the r-th smallest key; inverted in place by
  // walking each cycle once, entries negated while unvisited.
  sortix(static_cast<int32_t>(n), keys.data(), order.data());
  for (std::size_t r = 0; r < n; ++r) order[r] = -order[r];
  for (std::size_t start = 0; start < n; ++start) {
    if (order[start] > 0) continue;
    // Walk the cycle through start: order[p(r) - 1] := r.
    auto r = static_cast<int32_t>(start + 1);
    int32_t target = -order[start];
    while (order[static_cast<std::size_t>(target - 1)] < 0) {
      const int32_t next = -order[static_cast<std::size_t>(target - 1)];
      order[static_cast<std::size_t>(target - 1)] = r;
      r = target;
      target = next;
    }
  }
}

}  // namespace ostrel
