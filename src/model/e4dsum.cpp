/*
 * Settles the size of every column from the data and prints one summary row for each, with the
 * same facts as XML. aidsum runs one DataSummary: sums become means and deviations,
 * setup_data_terms sizes the terms that need the records, and then the columns are taken in
 * ascending order and split into those with fields, interactions and function terms. The column
 * table is changed in place, and a column reads the sizes that earlier ones were left with, so the
 * order matters. A step that fails leaves its text and ends the summary. sethigh and keynkey stand
 * apart from this: one lists equations of chosen terms, the other ranks keys.
 */
#include "model/e4dsum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "data/labels.h"
#include "language/valuelist.h"
#include "model/setup_terms.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/sorts.h"
#include "shared/xmlwriter.h"

namespace ostrel {

namespace {
// A count of levels that a column size can hold.
bool fits_size(double v) { return v <= static_cast<double>(std::numeric_limits<int32_t>::max()); }
}  // namespace

// ---------------------------------------------------------------------------
// Field statistics

void finish_field_statistics(smllcm_t& statistics, int32_t fields, int64_t records, bool already_finished) {
  // Works in place: afterwards the sum slot holds the mean and the squares slot the standard
  // deviation. A second run would take a mean for a sum, which is what already_finished prevents.
  const int32_t n = std::min(fields, smllcm_t::kMaxFields);
  for (int32_t j = 1; j <= n; ++j) {
    auto& s = statistics.field_statistics[static_cast<std::size_t>(j)];
    // A minimum above the maximum is the starting state of a field that never saw a value, so all
    // four statistics become 0. This test may be repeated, since it leaves a minimum equal to the
    // maximum.
    if (s[smllcm_t::kMin] > s[smllcm_t::kMax]) {
      s = {0.0, 0.0, 0.0, 0.0};
      continue;
    }
    if (already_finished) continue;
    // Missing values were counted apart from the sums, so the divisor is the number of values
    // present. A field without any keeps its slots.
    const int64_t m = records - statistics.rlevel[static_cast<std::size_t>(j)];
    if (m < 1) continue;
    const double mean = s[smllcm_t::kSum] / static_cast<double>(m);
    // The corrected sum of squares. Values 1, 2 and 3 have sum 6 and squares 14, so v is 14 - 2 x
    // 6 = 2 and the deviation is the root of 2 / 2, which is 1.
    double v = s[smllcm_t::kSumSquares] - mean * s[smllcm_t::kSum];
    // With 2 values the divisor would be 1 anyway, and with 1 value it would be 0.
    if (m > 2) v /= static_cast<double>(m - 1);
    s[smllcm_t::kSum] = mean;
    // Rounding can leave a constant field with a tiny or negative v. Below 1e-12 it counts as no
    // variation, which also keeps the root defined.
    s[smllcm_t::kSumSquares] = v >= 1e-12 ? std::sqrt(v) : 0.0;
  }
}

// Record positions of the responses, one for each trait and in trait order. The list is read from
// entry 1 up to the first entry that is not positive, or to entry 20. The result is empty when no
// response can be used, so callers must test before taking the first.
std::vector<int32_t> trait_response_positions(const facode_t& columns, const modelline_t& model) {
  std::vector<int32_t> positions;
  const int32_t traits = std::max(columns.trait_count, 1);
  for (int32_t k = 1; k <= 20 && model.response_list[static_cast<std::size_t>(k)] > 0; ++k) {
    const int32_t c = model.response_list[static_cast<std::size_t>(k)];
    if (c > columns.columns.count()) break;
    const ConstColumnView response = table_column(columns, c);
    const int32_t field_count = response.field_count();
    for (int32_t i = 1; i <= std::max(response.size(), 1); ++i) {
      if (static_cast<int32_t>(positions.size()) >= traits) break;
      // A response at offset 6 with three fields gives positions 7, 8 and 9; one field with a size
      // of 3 gives position 7 three times.
      positions.push_back(response.field_offset() + (field_count == 1 ? 1 : i));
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
// Sizes and counts get six digits here and eight in kWide, which run chooses from 100000 records
// on. The headings are spaced to match, so a format and its heading have to change together.
constexpr Layouts kNarrow{"(i4,1x,a15,3i6,I7,F11.4,I11,4x,I6,I6)", "(i4,1x,a15,3i6,g12.4,g10.4,2g11.4,I6,I6)",
                          "(I4,1x,A15,I6,1x,A)", "(I4,1X,A12,'!P ',3I6,I7,I11,I11,I6,I6)",
                          "Size #miss #zero   MinNon0    Mean      MaxNon0  StndDevn"};
constexpr Layouts kWide{"(i4,1x,a15,3i8,I7,F11.4,I11,4x,2I8,I6)", "(i4,1x,a15,3i8,g12.4,g10.4,2g11.4,2I8)",
                        "(I4,1x,A15,I8,1x,A)", "(I4,1X,A12,'!P ',3I8,I7,I11,I11,I6,I6)",
                        "  Size   #miss   #zero   MinNon0    Mean      MaxNon0  StndDevn"};

// The three interaction rows trade name characters for digits: names of 25, 23 and 21 characters
// leave 4, 6 and 8 digits for the size.
constexpr const char* kInteractionRow = "(I4,1X,A25,I4,I3,1X,A10,':',2I4,1X,A15,':',I5)";
constexpr const char* kInteractionRow23 = "(I4,1X,A23,I6,I3,1X,A8,':',I6,I4,1X,A15,':',I6)";
constexpr const char* kInteractionRow21 = "(I4,1X,A21,I8,I3,1X,A8,':',I7,I3,1X,A15,':',I7)";
// The size has four digits in this row and seven in the wide one, where the name is cut to 14
// characters.
constexpr const char* kDefaultRow = "(I4,1X,A25,I4,A14,I5)";
constexpr const char* kDefaultWideRow = "(I4,1X,A14,I7,A14)";
constexpr const char* kArgumentRow = "(I4,1X,A25,I4,A14,F10.3)";

struct Field {
  double min = 0, mean = 0, max = 0, sd = 0;
  int64_t missing = 0, zero = 0;
};

// Keeps references to the workspace, labels, records and state, which must outlive it. Its lasting
// result is what it changes in that state; the other members serve a single run.
class DataSummary {
 public:
  DataSummary(Workspace& x, int64_t lenx, LevelLabelTable& labels, const RecordStore& records, DataSummaryState& s)
      : x_(x), lenx_(lenx), labels_(labels), records_(records), s_(s) {}
  Status run();

 private:
  // Names, fields and statistics of the column table.
  int32_t statistics_length() const { return std::min(s_.layout.record_length, smllcm_t::kMaxFields); }
  const FixedText<kColumnNameLength>& name_of(int32_t c) const { return s_.columns.columns.name(c); }
  std::string trimmed_name(int32_t c) const {
    // Numbers outside the table give an empty name, so messages can be built without a test
    // beforehand.
    return c >= 1 && c <= s_.columns.columns.count() ? std::string(name_of(c).trimmed()) : std::string();
  }
  // Name of the data field at a record position ("" none).
  std::string field_name(int32_t p) const { return trimmed_name(column_of_record_position(s_.columns, p)); }

  // Record position of the response column chosen for analysis, 0 none.
  int32_t analysis_trait_position() const {
    const int32_t y = s_.run.y_value;
    return s_.columns.columns.valid(y) && table_column(s_.columns, y).field_count() > 0
               ? table_column(s_.columns, y).first_input_field()
               : 0;
  }
  bool starts_with(int32_t c, std::string_view prefix) const {
    return name_of(c).view().substr(0, prefix.size()) == prefix;
  }

  // The name up to and including its first blank.
  std::string name_to_blank(int32_t c) const {
    const std::string_view v = name_of(c).view();
    const std::size_t b = v.find(' ');
    return std::string(b == std::string_view::npos ? v : v.substr(0, b + 1));
  }

  // Statistics and counts of record position j (zeros outside the record).
  Field field(int32_t j) const {
    Field f;
    if (j < 1 || j > statistics_length()) return f;
    const auto& s = s_.statistics.field_statistics[static_cast<std::size_t>(j)];
    f.min = s[smllcm_t::kMin];
    // These two slots hold the mean and the deviation only after finish_field_statistics; read
    // earlier, they would give raw sums.
    f.mean = s[smllcm_t::kSum];
    f.max = s[smllcm_t::kMax];
    f.sd = s[smllcm_t::kSumSquares];
    f.missing = s_.statistics.rlevel[static_cast<std::size_t>(j)];
    f.zero = s_.statistics.field_zero_count[static_cast<std::size_t>(j)];
    return f;
  }

  // The label-block entry of record position j (its label code), 0 none.
  int32_t label_code(int32_t j) const {
    if (j < 1 || j > facode_t::kMaxFields) return 0;
    return s_.columns.field_label_code[static_cast<std::size_t>(j)];
  }

  // Output.
  void row(std::string_view fmt, const std::vector<fio::Item>& items) {
    // Rows are dropped here when the table is suppressed, so the column steps need not ask. The
    // sizes they settle and the XML they write do not depend on it.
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
    // Padding keeps a short word at the left of a wider field, where Fortran-style A editing would
    // move it to the right.
    s.resize(std::max<std::size_t>(s.size(), kKindWordLength), ' ');
    return fio::Item::text(s);
  }

  void statistics_row(int32_t c, int32_t size, int32_t j, int parts);  // parts 0 size only, 3, 4
  void factor_row(int32_t c, int32_t size, int32_t j);                 // rounded min, mean, rounded max
  void default_row(int32_t c, int64_t value);
  void vlevel(int32_t c) { xmli("Vlevel", table_column(s_.columns, c).size()); }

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
    return c < s_.run.column_level_bound[static_cast<std::size_t>(std::min(c, kMaxColumns))];
  }
  // Gives the place of the column in the term list, or 0 when it is no term of the model. The
  // callers use only whether it is above 0.
  int32_t model_position(int32_t c) const {
    for (int32_t t = 1; t <= s_.run.model_term_count; ++t)
      if (s_.run.model_term_list[static_cast<std::size_t>(t)] == c) return t;
    return 0;
  }
  bool is_trait_position(int32_t j) const { return std::find(traits_.begin(), traits_.end(), j) != traits_.end(); }
  bool is_weight_position(int32_t j) const {
    // Position 0 is refused first, so a weight field left at 0 matches no column.
    return j > 0 && (j == s_.model.weight_field || j == s_.model.second_weight_field);
  }
  // A failure of a column's step: the summary stops with `text` (its
  // first 60 characters) as the failure's text.
  int32_t failure(const std::string& text) {
    failure_text_ = text.substr(0, 60);
    return 1;
  }

  Workspace& x_;
  int64_t lenx_;
  LevelLabelTable& labels_;  // the run's level-label table
  const RecordStore& records_;
  DataSummaryState& s_;
  int64_t n_ = 0;      // stored records
  bool table_ = true;  // the table is written
  Layouts layout_ = kNarrow;
  std::vector<int32_t> traits_;
  std::string failure_text_;  // the text of the step that returned 1
};

void DataSummary::statistics_row(int32_t c, int32_t size, int32_t j, int parts) {
  const Field f = field(j);
  std::vector<fio::Item> items{i(c), name_item(c), i(size)};
  // Items left out end the record early, since the layout is used only as far as there are items.
  // One format thus serves rows with and without statistics.
  if (parts >= 3) {
    items.insert(items.end(), {i(f.missing), i(f.zero), r(f.min), r(f.mean), r(f.max)});
    if (parts == 4) items.push_back(r(f.sd));
  }
  row(layout_.statistics, items);
}

void DataSummary::factor_row(int32_t c, int32_t size, int32_t j) {
  const Field f = field(j);
  row(layout_.factor,
      {i(c), name_item(c), i(size), i(f.missing), i(f.zero), i(nint(f.min)), r(f.mean), i(nint(f.max))});
}

void DataSummary::default_row(int32_t c, int64_t value) {
  // A value above 9999 does not fit the four digits of the usual row.
  if (value > 9999) row(kDefaultWideRow, {i(c), name_item(c), i(value)});
  else row(kDefaultRow, {i(c), name_item(c), i(value)});
}

// The order of the steps is binding: the binomial mean and the term set-up need finished
// statistics, and the rows print sizes that the set-up has settled. The first failure ends the
// summary, with the XML elements still open.
Status DataSummary::run() {
  n_ = s_.run.record_count;
  table_ = s_.run.b_value < 1;
  layout_ = n_ < 100000 ? kNarrow : kWide;
  traits_ = trait_response_positions(s_.columns, s_.model);

  // 1. Field statistics.
  finish_field_statistics(s_.statistics, statistics_length(), n_, s_.run.data_reuse != 0);
  // Taken after the statistics are finished, as the slot would otherwise still hold a sum.
  if (!traits_.empty()) s_.binomial_mean = field(traits_.front()).mean;

  // 2. Terms whose size depends on the data.
  DataTermSetup setup = data_term_setup(s_);
  if (const Status set_up = setup_data_terms(x_, lenx_, records_, setup); set_up.failed())
    return Status::failure(set_up.text().substr(0, 60));

  // 3. Heading.
  if (table_) {
    report("");
    report(std::string("  Model term") + std::string(10, ' ') + layout_.heading);
  }

  // 4-5. One row per column.
  xmla("DataSummary", "open");
  for (int32_t c = 1; c <= s_.columns.columns.count(); ++c) {
    // The summary blanks the last character of each column name in the table.
    ColumnTable::Name cut = s_.columns.columns.name(c);
    cut.at(kColumnNameLength) = ' ';
    // The shortened name is stored back, so the later tests on names and all messages see it too.
    s_.columns.columns.set_name(c, cut);
    xmla("Variable", "reopen");
    xmli("Vnumber", c);
    xmla("Vname", name_of(c).trimmed());
    const ColumnView w = table_column(s_.columns, c);
    if (w.field_count() > 1) xmli("Fields", w.field_count());

    const int32_t p = model_position(c);
    const int32_t fields = w.field_count();
    const int32_t pos = w.first_input_field();

    // Undeclared size of a data field.
    if (fields > 0 && w.size() == 0 && w.kind() >= 0) {
      const Field f = field(pos);
      // A field without a size is a variate of size 1, unless it is a model term that looks like
      // level codes: a smallest nonzero value of 1 and a whole-number maximum below a million.
      // Codes 1 to 12 give size 12, while a minimum of 0.5 leaves size 1. Weights and the analysed
      // response stay variates even if they look like codes.
      int32_t size = 1;
      if (!is_weight_position(pos) && pos != analysis_trait_position()) {
        if (p > 0 && f.max > 1.0 && f.max < 1000000.0 && std::fabs(f.min - 1.0) <= sp(1e-6f) &&
            f.max - std::trunc(f.max) < sp(1e-6f))
          size = static_cast<int32_t>(std::trunc(f.max));
      }
      w.set_size(size);
    }
    // A single field of labels read as a variate takes its label count.
    if (fields == 1 && w.size() == 1 && w.declared_size() == 1 && !starts_with(c, "lin(")) {
      const int32_t k = label_code(pos);
      if (k > 0 && k <= reord_t::kMaxBlocks) {
        const auto& block = s_.layout.label_block[static_cast<std::size_t>(k)];
        // A size above 1 also sends the column to level_checks later on instead of the variate
        // rows.
        if (block.level_map_offset == -1 && block.label_count > 1) w.set_size(static_cast<int32_t>(block.label_count));
      }
    }
    // Such a column gets its size printed and nothing more: no kind of its own is checked and no
    // statistics are shown.
    if (starts_with(c, "link(")) {
      statistics_row(c, w.size(), pos, 0);
      continue;
    }

    int32_t result = 0;
    // Without fields the sign of the kind decides: 0 or more is an interaction, negative a
    // function term. Only the first two handlers can fail.
    if (fields >= 1) result = with_fields(c, p);
    else if (w.kind() >= 0) result = interaction(c);
    else function_term(c);
    if (result != 0) return Status::failure(failure_text_);
  }
  xmla("Variable", "close");
  xmla("DataSummary", "close");
  return Status::success();
}

// ---------------------------------------------------------------------------
// Columns with fields

int32_t DataSummary::with_fields(int32_t c, int32_t p) {
  // Kinds with a row of their own are settled in the switch. What falls through is split into
  // contrasts of a single field, variates and plain factors, in that order.
  const ColumnView w = table_column(s_.columns, c);
  const int32_t pos = w.first_input_field();
  switch (w.kind()) {
    case column_kind::kMovingAverage:
      // A size equal to the kind's own code was never settled. It becomes the levels of the base
      // column plus one, since the design enters each level in two neighbouring columns: 10 levels
      // need 11.
      if (w.size() == column_kind::kMovingAverage && s_.columns.columns.valid(pos))
        w.set_size(table_column(s_.columns, pos).size() + 1);
      statistics_row(c, w.size(), pos, 3);
      return 0;
    case column_kind::kPedigree: {
      xmli("PedigreeLength", w.size());
      const Field f = field(pos);
      row(layout_.pedigree,
          {i(c), name_item(c), i(w.size()), i(f.missing), i(f.zero), i(nint(f.min)), i(nint(f.mean)), i(nint(f.max))});
      return 0;
    }
    case column_kind::kFactorOfVariate:
    case column_kind::kPolynomial:
    case column_kind::kMdz:
      statistics_row(c, w.size(), pos, 3);
      vlevel(c);
      return 0;
    case column_kind::kBisquare:
      statistics_row(c, w.size(), pos, 0);
      vlevel(c);
      return 0;
    case column_kind::kIdentity:
      identity_with_fields(c);
      vlevel(c);
      return 0;
    case column_kind::kUnits:
      // A size below 2 means one level for each record, cut to what a column size can hold.
      if (w.size() < 2) w.set_size(static_cast<int32_t>(std::min<int64_t>(n_, INT32_MAX)));
      statistics_row(c, w.size(), pos, w.level() == 0 ? 3 : 4);
      vlevel(c);
      return 0;
    case column_kind::kSubset: {
      std::string kind = "SUBSET of factor levels";
      if (w.field_count() > 1) {
        // The value count is the list length, negated when the list is not
        // ascending.
        const int32_t per_field = w.value_list_base() >= 1 ? std::abs(w.value_count()) : 1;
        kind = "SUBSET of variates";
        // Fewer numbers than columns means that the listed fields are factors. The first earlier
        // column at the same offset gives the levels of a field: 12 columns over 3 fields with 2
        // fields listed give 12 / 3 x 2 = 8.
        if (per_field < w.size()) {
          kind = "SUBSET of factor variables";
          for (int32_t j = 1; j < c; ++j) {
            const ColumnView base = table_column(s_.columns, j);
            if (base.field_offset() != w.field_offset()) continue;
            if (base.field_count() > 0) w.set_size(base.size() / base.field_count() * per_field);
            break;
          }
        }
      }
      row(layout_.named, {i(c), name_item(c), i(w.size()), t(kind)});
      vlevel(c);
      return 0;
    }
    case column_kind::kGroup: {
      row(layout_.named, {i(c), name_item(c), i(w.size()), t("GROUPed factor")});
      const int64_t k = nint(field(pos).max);
      // A mismatch is only announced. The size keeps the number of groups, whatever the largest
      // code in the data.
      if (k != w.value_count())
        table_message(" Notice: Number of new codes (" + fio::format("(I3)", w.value_count()) + ") for " +
                      trimmed_name(c) + " does not match levels in base factor (" + std::to_string(k) + ")");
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
      // The size follows the factor that the structure is laid over. An xfa structure has further
      // columns for its factors, at least one: 10 levels of order 2 give 12. The sum is formed in
      // 64 bits so that it can be tested before it is stored.
      if (s_.columns.columns.valid(w.structure_factor())) {
        const int64_t size = static_cast<int64_t>(table_column(s_.columns, w.structure_factor()).size()) +
                             (w.structure_model() == structure_model::kXfa ? std::max(w.structure_order_code(), 1) : 0);
        if (!fits_size(static_cast<double>(size))) return failure(" Too many levels in " + trimmed_name(c));
        w.set_size(static_cast<int32_t>(size));
      }
      row(layout_.factor, {i(c), name_item(c), i(w.size())});
      vlevel(c);
      return 0;
    default: break;
  }
  if (w.field_count() == 1 && w.size() > 0 &&
      (w.contrast_kind() == column_kind::kCon || w.contrast_kind() == column_kind::kHelmert)) {
    const int32_t result = single_field_fixed_kind(c);
    vlevel(c);
    return result;
  }
  // Several fields, or a size of 1, are variates with a row for each field. A single field of a
  // larger size is a factor whose codes are checked against that size.
  if (w.field_count() >= 2 || w.size() == 1) return variate_kinds(c, p);
  return level_checks(c);
}

// ide(, giv(, grm( with fields of their own.
void DataSummary::identity_with_fields(int32_t c) {
  const ColumnView w = table_column(s_.columns, c);
  const int32_t a = w.first_input_field();
  // The size grows to the largest code in the data, so that no code falls outside the term; it
  // does not shrink here.
  if (s_.columns.columns.valid(a) && table_column(s_.columns, a).kind() > 0 &&
      table_column(s_.columns, a).field_count() == 1 && field(a).max > w.size())
    w.set_size(static_cast<int32_t>(nint(field(a).max)));
  if (w.relationship_code() >= 2) {
    w.set_relationship_code(w.ginverse_number());
    const int32_t g = w.relationship_code();
    // G-inverse matrix g is relationship structure g + 1; its record of
    // five words at the start of the integer workspace holds its order.
    if (g < s_.run.special_structure_count && 5 * static_cast<int64_t>(g) + 1 <= 2 * lenx_) {
      w.set_size(x_.ix(5 * static_cast<int64_t>(g) + 1));
      // The matrix order stands even if it is smaller than the factor. The table only warns, and
      // the design gives no entry to codes beyond the size.
      if (s_.columns.columns.valid(a) && w.size() < table_column(s_.columns, a).size())
        table_message(" Warning: GRM matrix is too SMALL");
    }
  }
  row(layout_.factor, {i(c), name_item(c), i(w.size())});
}

// Single-field columns of a positive size that hold kCon or kHelmert in
// word 4 (con(, smz(, hel( and the like): the levels follow the data's
// largest code.
int32_t DataSummary::single_field_fixed_kind(int32_t c) {
  // These contrasts have one column fewer than the factor has levels, so a largest code of 5 gives
  // a size of 4.
  const ColumnView w = table_column(s_.columns, c);
  if (w.field_offset() == -1) {
    row(layout_.factor, {i(c), name_item(c), i(w.size())});
    return 0;
  }
  const int32_t pos = w.first_input_field();
  // Both ends are tested before the conversion, since a double outside the range of a 32-bit
  // integer has no defined result there.
  if (!fits_size(field(pos).max) || field(pos).max < -2147483647.0)
    return failure(" Too many levels in " + trimmed_name(c));
  const auto k = static_cast<int32_t>(nint(field(pos).max));
  // A size of 1 is taken as not given and grows without a notice; the comparison below then finds
  // nothing left to change.
  if (w.size() == 1 && k > 2) w.set_size(k - 1);
  if (w.size() + 1 != k) {
    if (fixed_levels(c)) report("  Notice: Fixed levels for factor " + trimmed_name(c));
    w.set_size(k - 1);
    // A label code below -1000 marks a field whose level names were supplied. A changed number of
    // levels would no longer fit those names, so the summary stops.
    if (label_code(pos) < -1000) return failure(trimmed_name(c));
  }
  factor_row(c, w.size(), pos);
  return 0;
}

// fam(: the family list of a "!FAM" file, or of the dominance form of the
// pedigree.
int32_t DataSummary::family_term(int32_t c) {
  const ColumnView w = table_column(s_.columns, c);
  // A term declared with its own family file has its size already and skips this part.
  if (w.size() < 1) {
    // The pedigree set-up of the dominance form leaves the family count,
    // its form code (9) and the position of the family list at integer
    // words 11, 12 and 14; the list starts with the identity count.
    const int64_t count = s_.run.first_run_pedigree_size;
    // The order of the tests matters: word 14 is used as a position only after it has been found
    // to lie inside the workspace.
    bool found = 2 * lenx_ >= 14 && x_.ix(12) == 9 && x_.ix(14) >= 2 && x_.ix(14) <= 2 * lenx_ && count > 0 &&
                 x_.ix(x_.ix(14)) == count;
    if (found && s_.options.design_declaration_count >= workin_t::kMaxDesignDeclarations) found = false;
    if (!found) {
      const std::string name = trimmed_name(c);
      table_message(" Error: " + name + " MUST be predefined using a ");
      table_message(" !FAMILY  " + name + " <filename>  statement, or using !DOM 2 on a pedigree.");
      return failure(name + " not defined.");
    }
    const int64_t start = x_.ix(14);
    const int32_t e = ++s_.options.design_declaration_count;
    // Laid out as the design reads it: the start word holds the count, so the family of identity v
    // is in word start + v.
    s_.run.design_declaration[static_cast<std::size_t>(e)] = {start, start + count, count};
    w.set_design_entry(e);
    w.set_size(x_.ix(11));
    w.set_last_argument(w.size());  // the family count, as a "!FAM" declaration leaves it
  }
  mapping_list_row(c, "FAMILY");
  return 0;
}

// The row of a term coded through a mapping list of the covariable table
// directory (its design entry), and the warning when the list is shorter than
// the field's largest code.
void DataSummary::mapping_list_row(int32_t c, std::string_view list) {
  const ColumnView w = table_column(s_.columns, c);
  const Field f = field(w.first_input_field());
  row(layout_.factor, {i(c), name_item(c), i(w.size()), i(f.missing)});
  const int32_t e = w.design_entry();
  // Without a mapping list there is nothing to compare, and the row alone is written.
  if (e < 1 || e > workin_t::kMaxDesignDeclarations) return;
  const int64_t count = s_.run.design_declaration[static_cast<std::size_t>(e)].length;
  const auto needed = static_cast<int64_t>(std::trunc(f.max));
  // Only a warning, because the design gives no entry to a code beyond the list.
  if (count < needed)
    table_message(" Warning: Fewer levels in " + std::string(list) + " mapping list [" + std::to_string(count) +
                  "] than required [" + std::to_string(needed) + "].");
}

// The level argument of at(, sat(, satv( and of the comparison terms, from
// the text after the first "," of the name.
void DataSummary::atlev(int32_t c) {
  const ColumnView w = table_column(s_.columns, c);
  const int32_t a = w.first_input_field();
  const std::string name = trimmed_name(c);
  // A term without a field has no codes to look the level up in, and its argument stays unset.
  if (a < 1) {
    q7verror("Failed to parse Level Argument in " + name, 3);
    return;
  }
  FixedText<kJobLineLength> text(name_of(c).view());
  const std::size_t comma = text.index(",");
  int32_t position = static_cast<int32_t>(comma + 1);
  const LevelTables tables{std::span<const int32_t>(labels_.codes.data(), labels_.codes.size()),
                           std::string_view(labels_.text.data(), labels_.text.size()), &s_.layout};
  const double level = levnum(s_.reader, text, position, a, tables);
  // The design compares strictly, so the threshold is moved by 0.00001 to let equality hold: a
  // "ge" term at 3 is stored as 2.99999, and the value 3 then passes.
  if (starts_with(c, "ge")) w.set_real_argument(level - 1e-5);
  else if (starts_with(c, "le")) w.set_real_argument(level + 1e-5);
  else w.set_real_argument(level);
}

void DataSummary::outside_range_notice(int32_t c) {
  const std::string text = " Notice: " + trimmed_name(c) + " condition value " +
                           std::to_string(table_column(s_.columns, c).level()) + " is outside range of data";
  report(text);
  fio::write_line(kScreenChannel, text);
}

void DataSummary::marker_checks(int32_t c) {
  const ColumnView w = table_column(s_.columns, c);
  // Uses the same limit of 51 as the reader of the marker store. Both messages leave the summary
  // running.
  if (s_.markers.marker_area < 51) q7verror("No Marker data available for evaluating " + trimmed_name(c), 3);
  else if (w.marker_number() > s_.markers.marker_count || w.marker_argument() < 1)
    q7verror("No such marker in marker data! " + trimmed_name(c), 3);
}

// Columns of two or more fields and single-field columns of size 1.
int32_t DataSummary::variate_kinds(int32_t c, int32_t p) {
  const ColumnView w = table_column(s_.columns, c);
  const int32_t pos = w.first_input_field();
  const Field f = field(pos);
  const double argument = w.real_argument();
  switch (w.kind()) {
    case column_kind::kAt:
      // The missing marker as argument means that the level text has not been read yet. atlev
      // stores the value in the column, so it is fetched again instead of using the copy taken
      // above.
      if (argument == kMissing) {
        atlev(c);
        w.set_level(static_cast<int32_t>(std::trunc(w.real_argument())));
      }
      w.set_argument_size(static_cast<int32_t>(nint(f.max)));
      statistics_row(c, w.size(), pos, 3);
      // Says that the condition can hold for no record: either the level lies above the largest
      // code, or it is 0, which selects missing values, and the field has none.
      if (w.level() > f.max) outside_range_notice(c);
      if (w.level() == 0 && f.missing == 0) outside_range_notice(c);
      vlevel(c);
      return 0;
    case column_kind::kSin:
    case column_kind::kCos:
      row(kArgumentRow,
          {i(c), name_item(c), i(1), word(w.kind() == column_kind::kSin ? " Sine" : " Cosine"), r(argument)});
      vlevel(c);
      return 0;
    case column_kind::kPower: {
      // Only the thousands of the power code are shown, in the place of the size: 2000 prints as
      // 2.
      row(kArgumentRow, {i(c), name_item(c), i(w.power_code() / 1000), word(" Offset"), r(argument)});
      if (f.min < 0.0 || (f.missing > 0 && w.power_code() != 2000)) {
        report(" Warning: " + trimmed_name(c) + " will generate ZERO in design");
        report(std::string(10, ' ') + "for negative or zero data values");
      }
      vlevel(c);
      return 0;
    }
    case column_kind::kContrastLine: {
      const auto levels = static_cast<int64_t>(std::trunc(f.max));
      // The counts may differ without a failure. Levels beyond the coefficients get no entry in
      // the design.
      if (w.value_count() != levels)
        report(" Contrast " + trimmed_name(c) + " defined with " + std::to_string(w.value_count()) +
               " levels is based on variable " + std::to_string(pos) + " with " + std::to_string(levels) + " levels!");
      row("(I4,1X,A15,A8,I4,I6,4G11.4,2I6)",
          {i(c), name_item(c), word("Contrast"), i(f.missing), i(f.zero), r(f.min), r(f.mean), r(f.max), r(f.sd)});
      return 0;
    }
    case column_kind::kQtl: return qtl_term(c);
    case column_kind::kMarker:
      row(kArgumentRow, {i(c), name_item(c), i(1), word(" SNP")});
      marker_checks(c);
      vlevel(c);
      return 0;
    default: variate_rows(c, p); return 0;
  }
}

// One row per field of a variate or a group of variates.
void DataSummary::variate_rows(int32_t c, int32_t p) {
  const ColumnView w = table_column(s_.columns, c);
  const int32_t pos = w.first_input_field();
  const int32_t mv = s_.run.missing_value_handling > 0 ? s_.run.missing_value_handling : 0;
  // klass is 1 for a response, 2 for a response while missing values have a column of their own,
  // and -1 for a column listed from entry 51 on, which is shown as a weight.
  int32_t klass = 0;
  if (is_trait_position(pos)) {
    klass = mv > 0 ? 2 : 1;
  } else {
    for (int32_t k = 1; k <= s_.model.response_count && k <= 49; ++k)
      if (s_.model.response_list[static_cast<std::size_t>(50 + k)] == c) klass = -1;
  }
  int32_t marker_group = 0;
  if (w.field_count() >= 2) {
    for (int32_t e = 1; e <= std::min(s_.columns.transformation_count, facode_t::kMaxTransformations); ++e) {
      // A transformation of this code on the first field of the group carries the position of its
      // marker map. With several of them the last one stays.
      if (s_.columns.transformation_op[static_cast<std::size_t>(e)] == 68 &&
          s_.columns.transformation_column[static_cast<std::size_t>(e)] == pos) {
        marker_group = 1;
        w.set_marker_map(
            static_cast<int32_t>(std::trunc(s_.columns.transformation_operand[static_cast<std::size_t>(e)])));
      }
    }
  }

  for (int32_t k = 1; k <= w.field_count(); ++k) {
    const int32_t rk = pos + k - 1;
    const Field f = field(rk);
    std::string kind;
    if (klass >= 1) {
      kind = "Variate";
      // The missing-value column grows by what each response field lacks: two traits with 3 and 5
      // missing values add 8 columns.
      if (klass == 2 && s_.columns.columns.valid(mv))
        table_column(s_.columns, mv).set_size(table_column(s_.columns, mv).size() + static_cast<int32_t>(f.missing));
    } else if (is_weight_position(rk) || klass == -1) {
      kind = "Weight";
    } else if (rk > 0 && rk == s_.model.offset_column) {
      kind = "Offset";
    } else if (rk > 0 && rk == s_.model.censoring_column) {
      kind = "Censor";
    } else if (w.last_argument() > 0 && w.basis_argument() == 0) {
      kind = "Variate";
    } else if (k >= 2) {
      // Later fields of a group show their number and record position instead of a word. Past 999
      // fields the position keeps only its last two digits to fit.
      if (k > 999) kind = fio::format("(I5,I3)", k, rk % 100);
      else if (rk > 999) kind = fio::format("(I5,I5)", k, rk);
      else kind = fio::format("(2I4)", k, rk);
    } else {
      kind = "Covariate";
    }

    if (kind != "Covariate") {
      const std::vector<fio::Item> stats{r(f.min), r(f.mean), r(f.max), r(f.sd)};
      std::vector<fio::Item> items{i(c), name_item(c), word(kind), i(f.missing), i(f.zero)};
      items.insert(items.end(), stats.begin(), stats.end());
      // As the counts get longer, the name and the word are cut to make room, so the statistics
      // stay lined up in all three rows.
      if (f.missing + f.zero < 100000 && f.missing < 1000) row("(I4,1X,A15,A8,I4,I6,4G11.4,2I6)", items);
      else if (f.missing + f.zero < 100000) row("(I4,1X,A14,A7,I6,I6,4G11.4,2I6)", items);
      else row("(I4,1X,A14,A3,I8,I8,4G11.4,2I6)", items);
    } else {
      if (marker_group == 1) {
        // The allowed distance of the mean from 0 is 1.5 divided by the root of the record count,
        // so 900 records allow 0.05. Only the first field of a group comes this way, and a group
        // found unfit is reported once, after its rows.
        const auto bound = static_cast<double>(std::sqrt(static_cast<float>(2.25f / static_cast<float>(n_))));
        if (std::fabs(f.min + 1.0) + std::fabs(f.max - 1.0) > 1e-4 || std::fabs(f.mean) > bound) marker_group = -1;
      }
      // A comparison whose threshold is still text gets it here, before the argument is read as a
      // centring value below.
      if ((w.kind() == column_kind::kGreaterThan || w.kind() == column_kind::kLessThan) &&
          w.real_argument() == kMissing)
        atlev(c);
      row("(I4,1X,A20,1X,2I6,4G11.4,2I6)",
          {i(c), name_item(c), i(f.missing), i(f.zero), r(f.min), r(f.mean), r(f.max), r(f.sd)});
      if (table_) {
        // A centring value that was not given is held as the missing
        // marker: no centring value then.
        const double centre = w.real_argument();
        if (p > 0 && centre != 0.0 && centre != kMissing) {
          // Written as a negated test so that a centre equal to the minimum or maximum also counts
          // as outside.
          if (!(centre > f.min && centre < f.max)) {
            const std::string text =
                fio::format("(' Warning: Centering coefficient [',F12.4,'] appears outside range of data!')", centre);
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
    // The limits apply to the standard deviation, so they stand for variances below 0.0001 and
    // from a million up.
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
  const ColumnView w = table_column(s_.columns, c);
  const int32_t pos = w.first_input_field();
  const double location = w.real_argument();
  // Starts as the record position of the first marker field and is moved on to the chosen pair
  // below.
  int64_t counter = s_.columns.columns.valid(w.argument_column())
                        ? table_column(s_.columns, w.argument_column()).first_input_field()
                        : 0;
  bool mapped = false;
  for (int32_t e = 1; e <= std::min(s_.columns.transformation_count, facode_t::kMaxTransformations); ++e) {
    const int32_t op = s_.columns.transformation_op[static_cast<std::size_t>(e)];
    if ((op != 68 && op != 70) || s_.columns.transformation_column[static_cast<std::size_t>(e)] != pos) continue;
    mapped = true;
    const auto map = static_cast<int64_t>(std::trunc(s_.columns.transformation_operand[static_cast<std::size_t>(e)]));
    if (map < 1 || map > lenx_) return failure("qtl() location not on linkage group");
    // The map holds its count n first and then n positions. The markers are the first n - 1 of
    // them; the last closes the group and only bounds the location.
    const auto n = static_cast<int64_t>(std::trunc(x_.x(map)));
    // Two positions are the least that a group with one marker needs, and the whole map has to lie
    // inside the workspace before at() reads it.
    if (n < 2 || map + n > lenx_) return failure("qtl() location not on linkage group");
    auto at = [&](int64_t k) { return x_.x(map + k); };
    float a = 0.0f, b = 0.0f;
    if (location == kMissing) {
      w.set_qtl_weights(0.0f, 0.0f);
      w.set_field_offset(static_cast<int32_t>(counter));
      counter += 1;
    } else {
      if (location < 0.0 || location > at(n)) return failure("qtl() location not on linkage group");
      int64_t k = 1;
      double da = 0.0, db = 0.0;
      // Before the first marker there is nothing to the left, so that marker alone counts, with a
      // weight that falls with distance as exp(-2d). The right weight stays 0, and the design then
      // does not use the second field.
      if (location < at(1)) {
        k = 1;
        da = std::exp(-2.0 * (at(1) - location));
      } else if (location >= at(n - 1)) {
        // Past the last marker the same rule is applied from the other side, again with a single
        // weight.
        k = n - 1;
        da = std::exp(-2.0 * (location - at(n - 1)));
      } else {
        while (k < n - 1 && location > at(k + 1)) ++k;
        // Haldane recombination fractions to the left and right markers.
        const double rl = (1.0 - std::exp(-2.0 * (location - at(k)))) / 2.0;
        const double rr = (1.0 - std::exp(-2.0 * (at(k + 1) - location))) / 2.0;
        // The recombination fraction between the two markers, with a crossover on both sides of
        // the location cancelling out.
        const double rlr = rl + rr - 2.0 * rl * rr;
        // The weights of the two markers. For a location midway between markers 0.2 apart, rl and
        // rr are about 0.091 and each weight is about 0.49. At a marker the weight is 1 for it and
        // 0 for the other.
        da = (1.0 - 2.0 * rl) * rr * (1.0 - rr) / rlr / (1.0 - rlr);
        db = rl * (1.0 - rl) * (1.0 - 2.0 * rr) / rlr / (1.0 - rlr);
      }
      // With the first marker in position 11 and k of 3, counter becomes 14 and the offset 12. The
      // two fields of the term are then 13 and 14, which hold markers 3 and 4.
      counter += k;
      w.set_field_offset(static_cast<int32_t>(counter - 2));
      a = static_cast<float>(da);
      b = static_cast<float>(db);
      w.set_qtl_weights(a, b);
    }
    // From here counter is the right marker's position and counter - 1 the left one's. The row
    // closes with the mean that the combined covariate has over the data.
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
  // The largest code in the data stands for the number of levels found. It is compared with the
  // size on the column, which then grows, shrinks or stays by the rules below.
  const ColumnView w = table_column(s_.columns, c);
  const int32_t pos = w.first_input_field();
  const Field f = field(pos);
  const bool fixed = fixed_levels(c);
  // Level codes are counted in 32 bits: a larger code can name no level.
  if (!fits_size(f.max)) return failure(" Too many levels in " + trimmed_name(c));
  auto m = static_cast<int64_t>(std::trunc(f.max));

  // An extended factor-analytic term adds its factor count to the levels.
  if (w.size() >= 3 && w.factor_count() > 0) {
    const auto k = static_cast<int32_t>(nint(f.max));
    // The levels and the added ones must fit a column size.
    const int64_t with_added = static_cast<int64_t>(k) + w.factor_count();
    if (with_added > std::numeric_limits<int32_t>::max()) return failure(" Too many levels in " + trimmed_name(c));
    // A size of the factor count plus 2 means that the levels were left open, so it grows in
    // silence. With 2 factors and codes up to 10, a size of 4 becomes 12 and the next test finds
    // it in order.
    if (w.size() == static_cast<int64_t>(w.factor_count()) + 2 && k > 2) w.set_size(static_cast<int32_t>(with_added));
    if (w.size() != with_added) {
      w.set_size(static_cast<int32_t>(with_added));
      if (fixed) report("  Warning: Fixed levels for factor " + trimmed_name(c));
    }
    factor_row(c, w.size(), pos);
    vlevel(c);
    const int32_t e = label_code(pos);
    // The label block names only the levels found in the data. Names are added until it is as long
    // as the size, as text or as negative numbers depending on the kind of block.
    if (starts_with(c, "xfa") && e > 0 && e <= reord_t::kMaxBlocks) {
      const auto& block = s_.layout.label_block[static_cast<std::size_t>(e)];
      const bool text_block = block.block_start <= s_.columns.label_capacity;
      char next = '1';
      for (int64_t have = block.label_count; have < w.size(); ++have, ++next) {
        const std::string label = std::string("Factor_") + next;
        const int full = text_block ? newalpha(labels_, label, pos, true)
                                    : newintegr(labels_, -static_cast<int32_t>(have - block.label_count + 1), pos);
        if (full != 0) return failure(trimmed_name(c));
      }
    }
    return 0;
  }

  // A reference into the table, so the change below also holds for every later column that reads
  // the same field.
  int16_t& labels = s_.columns.field_label_code[static_cast<std::size_t>(std::clamp(pos, 0, facode_t::kMaxFields))];
  if (labels < -1000) {
    // Tested before the code is converted: levels without a name end the summary, whereas fewer
    // levels than names are accepted.
    if (m > w.size()) {
      report(fio::format(
          "(' Error: Factor ',A20,' has more levels (',I5,')'/'in the data than level names supplied(',I5,')')",
          name_of(c).view(), m, w.size()));
      return failure(trimmed_name(c));
    }
    // Opens the block of supplied names for use: -1003 becomes block 3. The same code then counts
    // as positive when it is read again further down.
    labels = static_cast<int16_t>(-1000 - labels);
  } else if (labels > 0 && fixed && labels <= reord_t::kMaxBlocks) {
    // With fixed levels the labels decide and not the largest code, so levels that have a name but
    // do not occur in the data are kept.
    const int64_t count = s_.layout.label_block[static_cast<std::size_t>(labels)].label_count;
    if (count != 0) m = count;
  }
  if (w.size() == 2) {
    // A field already coded by its labels ("!A", "!I") has nothing to gain.
    const int32_t e = label_code(pos);
    const bool coded = e > 0 && e <= reord_t::kMaxBlocks;
    // A largest code above the number of records means that many of the levels must be empty,
    // which coding by labels would avoid.
    if (n_ < m && pos <= s_.run.read_field_count && !coded)
      report("Notice: Consider using !I encoding for " + trimmed_name(c));
    // A size of 2 stands for "as many levels as the data has": say so when
    // the data has more, so that a size written too small is seen.
    if (m > 2) {
      if (!coded)
        report("Notice: " + trimmed_name(c) + " has " + std::to_string(m) +
               " levels in the data; its size of 2 grows to " + std::to_string(m));
      w.set_size(static_cast<int32_t>(m));
    }
  }
  if (w.size() == static_cast<int64_t>(w.factor_count()) + 2 && static_cast<int64_t>(w.factor_count()) + 2 < m) {
    if (w.factor_count() + m > std::numeric_limits<int32_t>::max())
      return failure(" Too many levels in " + trimmed_name(c));
    w.set_size(static_cast<int32_t>(w.factor_count() + m));
  }
  if (w.size() < m) {
    report("  Warning: More levels found in " + name_to_blank(c) + " than specified");
    // The screen gets the counts: a declared size too small is a slip in
    // the field definition that the report alone would hide.
    fio::write_line(s_.run.screen_channel, " Warning: " + trimmed_name(c) + " has " + std::to_string(m) +
                                               " levels in the data, more than the " + std::to_string(w.size()) +
                                               " declared on its field line; its size grows to " + std::to_string(m) +
                                               ".");
    // The data win over the declaration: the term grows so that each code has a column.
    w.set_size(static_cast<int32_t>(m));
  } else if (w.size() > m) {
    // A size above the data shrinks to the codes found. Fixed levels keep their columns, also
    // those without data, and draw a warning.
    if (fixed) report("  Warning: Fewer levels found in " + name_to_blank(c) + " than specified");
    else w.set_size(static_cast<int32_t>(m));
  }
  factor_row(c, w.size(), pos);
  vlevel(c);
  return 0;
}

// ---------------------------------------------------------------------------
// Interactions

int32_t DataSummary::interaction(int32_t c) {
  const ColumnView w = table_column(s_.columns, c);
  const int32_t f1 = w.left_column();
  const int32_t f2 = w.right_column();
  // Sizes are read when they are needed, because the parts may have changed since the term was set
  // up.
  const auto size_at = [this](int32_t k) { return size_or_zero(s_.columns, k); };
  const auto name_at = [this](int32_t k) {
    return s_.columns.columns.valid(k) ? name_of(k).view() : std::string_view();
  };
  // A left size of 0 means the sizes were not set, and the right size is then a number of columns
  // added to the product: parts of 3 and 4 with 2 added give 14.
  if (w.left_size() == 0) {
    if (f1 == 0 || f2 == 0) {
      q7verror("Illegally defined term: " + trimmed_name(c), 3);
      return 0;
    }
    const int64_t size = static_cast<int64_t>(size_at(f1)) * size_at(f2) + w.right_size();
    if (!fits_size(size)) return failure(" Too many levels in " + trimmed_name(c));
    w.set_size(static_cast<int32_t>(size));
    row(kInteractionRow, {i(c), name_item(c), i(w.size()), i(f1), t(name_at(f1)), i(size_at(f1)), i(f2), t(name_at(f2)),
                          i(size_at(f2))});
    vlevel(c);
    xmla("Iouter", trimmed_name(f1));
    xmla("Iinner", trimmed_name(f2));
    // Looks ahead for interactions that have this one as their right part. Each of them gets a
    // message that names the order in which to write it instead.
    for (int32_t later = c + 1; later <= s_.columns.columns.count(); ++later) {
      const ColumnView outer = table_column(s_.columns, later);
      if (outer.field_count() != 0 || outer.right_column() != c) continue;
      q7verror("Sorry but Ostrel cannot form " + trimmed_name(later) + " properly.", 3);
      q7verror("Specify this interaction as " + trimmed_name(c) + "." + trimmed_name(outer.left_column()), 3);
    }
    return 0;
  }

  int32_t s2 = 1;
  // No right part counts as a size of 1, so the product below leaves the left size unchanged.
  if (f2 < 1) {
    w.set_right_column(0);
    w.set_right_size(1);
  } else {
    s2 = size_at(f2);
    w.set_right_size(s2);
  }
  // A condition (word 3 holds -level) keeps its words while its sizes agree.
  // Without a right part ("A|k", the indicator of level k) the size to
  // agree with is 1: taking the size of a column 0 would turn the
  // indicator into an A by nothing term that the design cannot form.
  const bool keep_condition = w.is_condition() && w.size() == s2 && s_.columns.columns.valid(f1) &&
                              table_column(s_.columns, f1).field_count() == 1 && size_at(f1) >= w.condition_level() &&
                              w.size() == (f2 < 1 ? s2 : size_at(f2));
  // A condition keeps its level, negated, in the place of the left size. Writing the size there
  // would turn it into a plain interaction, which is what happens when its sizes no longer agree.
  if (!keep_condition && w.left_size() != size_at(f1)) w.set_left_size(size_at(f1));

  if (w.left_size() > 0) {
    // Formed in 64 bits so that a product too large can be seen: 2,000,000 levels by 2,000 would
    // be 4 thousand million, beyond a column size.
    const int64_t size = static_cast<int64_t>(w.left_size()) * s2;
    if (!fits_size(size)) return failure(" Too many levels in " + trimmed_name(c));
    w.set_size(static_cast<int32_t>(size));
    // The row follows the size, so that its digits still fit.
    const char* layout = w.size() < 10000     ? kInteractionRow
                         : w.size() < 1000000 ? kInteractionRow23
                                              : kInteractionRow21;
    row(layout, {i(c), name_item(c), i(w.size()), i(f1), t(name_at(f1)), i(w.left_size()), i(w.right_column()),
                 t(name_at(w.right_column())), i(w.right_size())});
    return 0;
  }
  // A condition without a right part is an indicator column. Its row ends after the level, as
  // there is no second column to name.
  if (w.right_column() == 0) {
    row(kInteractionRow23, {i(c), name_item(c), i(w.size()), i(f1), t(name_at(f1)), i(w.condition_level())});
    return 0;
  }
  // The trace of a conditional term whose size changes.
  const auto conditional_trace = [&] {
    const std::vector<std::string> text = fio::format_records(
        kInteractionRow23,
        fio::items(c, name_of(c).view(), w.size(), f1, name_at(f1), w.condition_level(), w.right_column(),
                   name_at(w.right_column()), std::abs(static_cast<int64_t>(w.right_size()))));
    for (const auto& line : text) fio::write_line(s_.run.screen_channel, line + " Conditional");
  };
  if (w.size() != s2) {
    if (s_.debug) conditional_trace();
    w.set_right_size(size_at(w.right_column()));
    w.set_size(w.right_size());
    if (s_.debug) {
      fio::write_line(s_.run.screen_channel, "    changed to ");
      conditional_trace();
    }
  }
  row(kInteractionRow23,
      {i(c), name_item(c), i(w.size()), i(f1), t(name_at(f1)), i(w.condition_level()), i(w.right_column()),
       t(name_at(w.right_column())), i(std::abs(static_cast<int64_t>(w.right_size())))});
  return 0;
}

// ---------------------------------------------------------------------------
// Function terms without fields

void DataSummary::function_term(int32_t c) {
  // Handles the terms made by a function. Kinds that break out of the switch report their size as
  // XML at the end, while those that return leave that out.
  const ColumnView w = table_column(s_.columns, c);
  const int32_t pos = w.first_input_field();
  switch (w.kind()) {
    case column_kind::kIdentity: {
      if (w.relationship_code() >= 2) {
        const int32_t g = w.ginverse_number();
        // The order of the relationship matrix replaces the size only if its record exists and can
        // be read; otherwise the size stays as declared.
        if (g >= 2 && g < s_.run.special_structure_count && 5 * static_cast<int64_t>(g) + 1 <= 2 * lenx_)
          w.set_size(x_.ix(5 * static_cast<int64_t>(g) + 1));
      }
      default_row(c, s_.run.first_run_pedigree_size);
      return;
    }
    case column_kind::kSpline: statistics_row(c, w.size(), pos, pos >= 1 ? 4 : 0); break;
    case column_kind::kFactorOfVariate:
      if (pos >= 1 && pos <= s_.layout.record_length) {
        statistics_row(c, w.size(), pos, 3);
      } else if (pos > s_.layout.record_length) {
        // A position past the record packs two fields in one number: 5012 stands for fields 12 and
        // 5.
        const int32_t a = pos % 1000, b = pos / 1000;
        row("(I4,1X,A23,I6,I3,I6,1X,A,1X,A)",
            {i(c), name_item(c), i(w.size()), i(a), i(b), t(field_name(a)), t(field_name(b))});
      } else {
        statistics_row(c, w.size(), pos, 0);
      }
      break;
    case column_kind::kBisquare: {
      // Packed in the same way, with the first coordinate in the last three digits and the second
      // in the thousands.
      const int32_t a = pos % 1000, b = pos / 1000;
      row("(I4,1X,A23,I6,I3,I6,1X,A,1X,A)",
          {i(c), name_item(c), i(w.size()), i(a), i(b), t(field_name(a)), t(field_name(b))});
      break;
    }
    case column_kind::kPolynomial:
    case column_kind::kLegendre: statistics_row(c, w.size(), pos, pos >= 1 ? 3 : 0); break;
    case column_kind::kCovariateFunction: statistics_row(c, w.size(), pos, 3); break;
    case column_kind::kAnd:
      // An addition has no columns of its own. It shows the size of the column it adds, which is
      // also the block the design steps back by.
      if (s_.columns.columns.valid(w.argument_column()))
        w.set_size(table_column(s_.columns, w.argument_column()).size());
      statistics_row(c, w.size(), pos, 0);
      break;
    case column_kind::kMissingValues: default_row(c, w.size()); break;
    case column_kind::kMovingAverage:
      // One column more than records, because the design enters record r in columns r and r + 1.
      // The result is cut to what a column size can hold.
      w.set_size(static_cast<int32_t>(std::min<int64_t>(n_ + 1, INT32_MAX)));
      default_row(c, w.size());
      break;
    case column_kind::kTrait: default_row(c, name_of(c) == "mu" ? 1 : s_.columns.trait_count); break;
    case column_kind::kUnits:
      if (w.size() <= 1) w.set_size(static_cast<int32_t>(std::min<int64_t>(n_, INT32_MAX)));
      default_row(c, n_);
      break;
    case column_kind::kAt:
      row(kDefaultRow, {i(c), name_item(c), i(1)});
      // Without a field the level is compared with the trait number, so only 1 to the number of
      // traits can hold.
      if (w.level() < 1 || w.level() > s_.columns.trait_count) outside_range_notice(c);
      return;
    case column_kind::kStructure:
      if (w.structure_factor() >= 1 && s_.columns.columns.valid(w.structure_factor()))
        w.set_size(table_column(s_.columns, w.structure_factor()).size() +
                   (w.structure_model() == structure_model::kXfa ? std::max(w.structure_order_code(), 1) : 0));
      default_row(c, w.size());
      break;
    case column_kind::kVector:
    default: default_row(c, w.size()); return;
  }
  vlevel(c);
}

}  // namespace

// Picks the members that setup_data_terms needs out of the summary's state. The statistics are
// among them, which is why run finishes those first.
DataTermSetup data_term_setup(DataSummaryState& state) {
  return {.columns = state.columns,
          .names = state.names,
          .run = state.run,
          .layout = state.layout,
          .summary = state.statistics,
          .options = state.options,
          .debug = state.debug,
          .bisquare_grid = state.bisquare_grid};
}

Status aidsum(Workspace& x, int64_t lenx, LevelLabelTable& labels, const RecordStore& records,
              DataSummaryState& state) {
  // One object serves one call. After a failure the state keeps the changes made up to the column
  // that failed.
  DataSummary summary(x, lenx, labels, records, state);
  return summary.run();
}

// ---------------------------------------------------------------------------
// Term lists

std::vector<int32_t> sethigh(const dataline_t& options, const workin_t& run, const facode_t& columns) {
  // For each requested term the equations of its first few levels are listed, in the term itself
  // and in interactions that have it directly as one of their two parts. The result follows the
  // order of the requests and may hold an equation twice.
  std::vector<int32_t> out;
  for (int32_t h = 1; h <= dataline_t::kMaxHighPairs; ++h) {
    const int32_t term = options.high[static_cast<std::size_t>(h)].term;
    const int32_t k = options.high[static_cast<std::size_t>(h)].count;
    // The first empty request ends the list, so requests must stand without gaps.
    if (term == 0) break;
    // Starts at 1 like the design's own count, so that a first term of 4 levels has equations 2 to
    // 5. Terms that do not match still move it on.
    int64_t e = 1;
    for (int32_t j = 1; j <= run.model_term_count; ++j) {
      const int32_t c = run.model_term_list[static_cast<std::size_t>(j)];
      if (!columns.columns.valid(c)) continue;
      const ConstColumnView w = table_column(columns, c);
      const int32_t size = w.size();
      if (c == term) {
        for (int64_t q = 1; q <= std::min(size, k); ++q) out.push_back(static_cast<int32_t>(e + q));
      } else if (w.field_count() > 0 || w.kind() < 1) {
        // a term of its own
      } else if (w.left_column() == term) {
        // The left part varies slowest, so its first k levels are one unbroken run: 3 by 4 levels
        // with k of 2 give the first 8 equations.
        const int64_t n = static_cast<int64_t>(std::min(w.left_size(), k)) * w.right_size();
        for (int64_t q = 1; q <= n; ++q) out.push_back(static_cast<int32_t>(e + q));
      } else if (w.right_column() == term) {
        // The right part varies fastest, so its first k levels recur in every block: 3 by 4 levels
        // with k of 2 give places 1, 2, 5, 6, 9 and 10.
        int64_t base = e;
        for (int32_t level = 1; level <= w.left_size(); ++level) {
          for (int64_t q = 1; q <= std::min(w.right_size(), k); ++q) out.push_back(static_cast<int32_t>(base + q));
          base += w.right_size();
        }
      }
      e += size;
    }
  }
  return out;
}

void keynkey(std::span<const int32_t> keys, std::span<int32_t> order) {
  // Gives each key its rank, counted from 1: keys 30, 10, 20 get 3, 1, 2. The shorter of the two
  // spans sets how many are handled.
  const std::size_t n = std::min(keys.size(), order.size());
  if (n == 0) return;
  std::size_t i = 1;
  order[0] = 1;
  // Keys already in ascending order, equal ones included, are their own ranks and need no sort.
  for (; i < n && keys[i] >= keys[i - 1]; ++i) order[i] = static_cast<int32_t>(i + 1);
  if (i == n) return;
  // p(r) = the index of the r-th smallest key; inverted in place by
  // walking each cycle once, entries negated while unvisited.
  sortix(static_cast<int32_t>(n), keys.data(), order.data());
  // The sign marks the places still to be done, so no second array is needed. It works because an
  // index is at least 1 and cannot be its own negative.
  for (std::size_t r = 0; r < n; ++r) order[r] = -order[r];
  for (std::size_t start = 0; start < n; ++start) {
    // A positive entry was reached by an earlier cycle and already holds its rank.
    if (order[start] > 0) continue;
    // Walk the cycle through start: order[p(r) - 1] := r.
    auto r = static_cast<int32_t>(start + 1);
    int32_t target = -order[start];
    while (order[static_cast<std::size_t>(target - 1)] < 0) {
      // The old index is saved before the rank overwrites it, as it is the only link to the next
      // place of the cycle. For keys 30, 10, 20 the sorted indices 2, 3, 1 turn into 3, 1, 2 in
      // one walk.
      const int32_t next = -order[static_cast<std::size_t>(target - 1)];
      order[static_cast<std::size_t>(target - 1)] = r;
      r = target;
      target = next;
    }
  }
}

}  // namespace ostrel
