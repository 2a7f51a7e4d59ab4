// The residual set-up (see setrcov.h).
#include "varstruct/setrcov.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

constexpr int32_t kPlaceholderCoordinates = -5;  // size of a coordinate pair before the data
constexpr int32_t kPlaceholderUnits = -9;        // size of units and its functions before the data
constexpr int32_t kMultinomial = 9;              // distribution code of a multinomial response

// The 0.35 of the section variances and of the rescaled structures.
const double kSectionFraction = sp(0.35f);

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); }

// ---------------------------------------------------------------- sizes

// A component size of an interaction built on record-count columns.
int64_t component_size(int32_t component, int32_t size, int32_t units, int32_t n) {
  if (component == units) return n;
  if (size < 0 && size % 9 == 0) return static_cast<int64_t>(-size / 9) * n;
  return size;
}

void size_units_interactions(facode_t& columns, int32_t column_count, int32_t units, int32_t n) {
  for (int32_t c = units + 1; c <= column_count; ++c) {
    const ColumnView v = table_column(columns, c);
    if (!v.is_combination() || v.size() >= 0 || v.size() % 9 != 0) continue;
    const int64_t left = component_size(v.left_column(), v.left_size(), units, n);
    const int64_t right = component_size(std::abs(v.right_column()), v.right_size(), units, n);
    v.set_left_size(clamp32(left));
    v.set_right_size(clamp32(right));
    v.set_size(clamp32(left * right));
    for (int32_t d = c + 1; d <= column_count; ++d) {
      const ColumnView f = table_column(columns, d);
      if (f.kind() == column_kind::kStructure && f.structure_factor() == c) f.set_size(v.size());
    }
  }
}

}  // namespace

void set_record_count_sizes(facode_t& columns, int32_t column_count, int32_t n) {
  for (int32_t c = column_count; c >= 1; --c) {
    const ColumnView v = table_column(columns, c);
    if (v.size() == kPlaceholderCoordinates && v.kind() == column_kind::kFactorOfVariate) {
      for (int32_t d = c; d <= column_count; ++d)
        if (table_column(columns, d).size() == kPlaceholderCoordinates) table_column(columns, d).set_size(n);
      return;
    }
    if (v.size() == kPlaceholderUnits && (v.kind() == column_kind::kUnits || v.kind() == column_kind::kStructure)) {
      v.set_size(n);
      if (v.kind() == column_kind::kStructure && columns.columns.valid(v.structure_factor()))
        table_column(columns, v.structure_factor()).set_size(n);
      size_units_interactions(columns, column_count, c, n);
      return;
    }
  }
}

namespace {

// ---------------------------------------------------------------- sections

using Triple = std::array<int32_t, 3>;

std::string field_name(const facode_t& columns, int32_t field) {
  const int32_t c = field > 0 ? column_of_record_position(columns, field) : 0;
  return c > 0 ? std::string(columns.columns.name(c).trimmed()) : std::string();
}

// The section's variance: a new parameter, fixed at the residual variance
// of the response line with the sigma parameterisation, else free with its
// starting value.
Status add_section_variance(SetrcovArgs& a, const StructureRunState& run) {
  ParameterVectors& p = a.params;
  if (!p.room_for(1)) return Status::failure("Maximum number of variance parameters exceeded");
  const int32_t k = *p.total + 1;
  const double first_covariance = a.trait_covariance.size() > 1 ? a.trait_covariance[1] : 0.0;
  double start = kSectionFraction * first_covariance;
  if (run.workin.section_count == 1 || run.modelline.distribution > 1) start = 1.0;
  const bool sigma = run.dataline.variance_scale == 1;
  p.set_value(k, sigma ? a.residual_variance : start);
  p.set_constraint(k, sigma ? constraint_code::kFixed : constraint_code::kPositive);
  *p.total = k;
  return Status::success();
}

// A multinomial response: the first record of the section is the
// multinomial residual; the second must be the unstructured trait matrix,
// whose values are 0 and fixed: the records' own weight blocks stand for
// R^-1, so the matrix only holds the place of the thresholds and has
// nothing to estimate.
void multinomial_records(const SetrcovArgs& a, int32_t first, int32_t count) {
  a.table.record(first).form_class() = form_class::kMultinomialResidual;
  if (count < 2 || a.table.record(first + 1).form_class() != form_class::kUs)
    q7verror("For multinomial write \"residual units.mthr(Trait)\"", 3);
  if (count < 2) return;
  const StructureRecord second = a.table.record(first + 1);
  for (int32_t j = 0; j < second.parameter_count(); ++j) {
    const int32_t k = second.first_parameter() + j;
    a.params.set_value(k, 0.0);
    a.params.set_constraint(k, constraint_code::kFixed);
  }
}

// A multi-trait layout of three records and one section reads rows,
// columns and traits: the fields found are those of the row and the
// column, and there is no section.
bool rows_columns_traits(const StructureRunState& run, int32_t records) {
  return records == 3 && run.workin.section_count == 1 && run.facode.trait_count > 1;
}

// The first section sets the layout: its record count is the R dimension
// count, and the run's factors still unset take the fields it names.
void adopt_layout(SetrcovArgs& a, int32_t records, const Triple& found, const StructureRunState& run) {
  a.dimension_count = records;
  ResidualFactors& f = a.factors;
  if (rows_columns_traits(run, records)) {
    if (f.row == 0) f.row = found[0];
    if (f.column == 0) f.column = found[1];
  } else if (records <= 3) {
    if (f.section == 0) f.section = found[0];
    if (f.row == 0) f.row = found[1];
    if (f.column == 0) f.column = found[2];
  }
}

// Fields the section's terms name where the run names none take the run's;
// any other difference is an Error naming both.
void check_factors(const SetrcovArgs& a, Triple& found, const StructureRunState& run) {
  Triple layout = found;
  if (rows_columns_traits(run, a.dimension_count)) layout = {0, found[0], found[1]};
  const std::array<int32_t, 3> given = {a.factors.section, a.factors.row, a.factors.column};
  static constexpr std::array<std::string_view, 3> kLabels = {
      "!SECTION confusion: ", "!ROWFAC confusion: ", "!COLFAC confusion: "};
  for (std::size_t i = 0; i < 3; ++i) {
    if (layout[i] == 0) layout[i] = given[i];
    if (given[i] != layout[i])
      q7verror(std::string(kLabels[i]) + field_name(run.facode, given[i]) + " != " + field_name(run.facode, layout[i]),
               3);
  }
  if (!rows_columns_traits(run, a.dimension_count)) found = layout;
}

Status build_section(SetrcovArgs& a, int32_t s, Triple& found, const StructureRunState& run) {
  const int32_t term = a.terms.column(s);
  const SectionRecord section(a.section_records, s);
  if (Status added = add_section_variance(a, run); added.failed()) return added;
  const int32_t k = *a.params.total;
  section.units() = a.record_length;
  section.variance_parameter() = k;
  section.first_structure() = (s - 1) * a.dimension_count + 1;

  const int32_t first = section.first_structure();
  const SetstrArgs build{a.table, first, term, 0, true, a.trait_covariance, a.params, a.rlevel, found};
  SetstrResult built;
  if (Status status = setstr(build, a.setstr_state, built, run); status.failed()) return status;
  const int32_t records = built.record_count;
  a.table.count() = std::max(a.table.count(), first + records - 1);
  if (run.modelline.distribution == kMultinomial && records >= 1) multinomial_records(a, first, records);

  if (s == 1) {
    adopt_layout(a, records, found, run);
  } else if (records != a.dimension_count) {
    q7verror("R structures inconsistent: " + run.facode.columns.name(term).str(), 3);
  }
  check_factors(a, found, run);

  section.units() = table_column(run.facode, term).size();
  a.total_units += section.units();
  if (*a.params.total > k)
    fio::write(channel::kReport, "(2X,A32,' [',I3,':',I3,'] initialized.')", run.facode.columns.name(term).str(), k,
               *a.params.total);
  return Status::success();
}

// A residual structure with its own variances (sigma mode 2): the
// sections' scale is fixed and the model is in the sigma parameterisation;
// a second structure still at its unit start value is scaled like a
// section variance.
void fix_scale_for_own_variances(SetrcovArgs& a, const StructureRunState& run) {
  if (run.dataline.variance_scale != 2) return;
  run.dataline.variance_scale = 1;
  if (run.workin.section_count >= 1) {
    const SectionRecord first(a.section_records, 1);
    a.params.set_constraint(first.variance_parameter(), constraint_code::kFixed);
  }
  if (a.dimension_count != 2 || a.table.count() < 2) return;
  const StructureRecord second = a.table.record(2);
  const int32_t n = second.parameter_count();
  if (second.form_class() < form_class::kDiag || n < 1) return;
  const auto value = [&](int32_t j) {
    return a.params.value[static_cast<std::size_t>(second.first_parameter() + j - 1)];
  };
  const auto set_value = [&](int32_t j, double v) { a.params.set_value(second.first_parameter() + j - 1, v); };
  if (value(1) != 1.0) return;
  const std::span<double> tc = a.trait_covariance;
  const double first_covariance = tc.size() > 1 ? tc[1] : 0.0;
  const bool trait_us = second.form_class() == form_class::kUs && second.dimension() == run.facode.trait_count;
  for (int32_t j = 1; j <= n; ++j) {
    if (trait_us) {
      set_value(j, static_cast<std::size_t>(j) < tc.size() ? kSectionFraction * tc[static_cast<std::size_t>(j)] : 0.0);
    } else {
      set_value(j, kSectionFraction * first_covariance * value(j));
    }
  }
}

}  // namespace

Status setrcov(SetrcovArgs& a, const StructureRunState& run) {
  const int64_t words = static_cast<int64_t>(SectionRecord::kLength) * run.workin.section_count + 1;
  if (static_cast<int64_t>(a.section_records.size()) < words) return Status::failure("Insufficient workspace.");
  set_record_count_sizes(run.facode, run.facode.columns.count(), a.data_record_count);
  Triple found{};
  for (int32_t s = 1; s <= run.workin.section_count; ++s)
    if (Status built = build_section(a, s, found, run); built.failed()) return built;
  fix_scale_for_own_variances(a, run);
  return Status::success();
}

}  // namespace ostrel
