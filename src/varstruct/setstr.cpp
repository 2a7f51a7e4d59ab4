#include "varstruct/setstr.h"

#include <algorithm>
#include <limits>
#include <string>

#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/newstr.h"
#include "varstruct/structure_columns.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

constexpr int32_t kWarningLevel = 2;  // q7verror: Warning
constexpr int32_t kErrorLevel = 3;    // q7verror: Error
constexpr int32_t kMaxComponents = 10;
constexpr int32_t kHasVariance = kOwnVarianceMark;

// The leaves of a term's interaction tree, left to right.
struct Components {
  std::array<int32_t, kMaxComponents> column{};
  int32_t count = 0;
  int32_t operator[](int32_t i) const { return column[static_cast<std::size_t>(i)]; }
};

// Splits the term into its components; false when there are more than the
// list holds.  A combined column A by B is replaced by A and B; anything
// else is a leaf.  A tree of at most 10 leaves has at most 9 combined
// columns, which also bounds a malformed table that names a column in itself.
bool split_term(const facode_t& columns, int32_t term, Components& out) {
  std::array<int32_t, 2 * kMaxComponents + 2> stack{};
  int32_t depth = 0, splits = 0;
  stack[static_cast<std::size_t>(depth++)] = term;
  while (depth > 0) {
    const int32_t c = stack[static_cast<std::size_t>(--depth)];
    const ConstColumnView col = table_column(columns, c);
    if (col.is_combination() && col.right_column() > 0 && columns.columns.valid(col.left_column()) &&
        columns.columns.valid(col.right_column())) {
      if (++splits >= kMaxComponents) return false;
      stack[static_cast<std::size_t>(depth++)] = col.right_column();
      stack[static_cast<std::size_t>(depth++)] = col.left_column();
      continue;
    }
    if (out.count == kMaxComponents) return false;
    out.column[static_cast<std::size_t>(out.count++)] = c;
  }
  return true;
}

int32_t kind_of(const facode_t& columns, int32_t c) { return table_column(columns, c).kind(); }
int32_t levels_of(const facode_t& columns, int32_t c) { return table_column(columns, c).size(); }

// A component that makes a structure of a G term: a structure function,
// an "xfa" column, the record-count term, the pedigree or a G-inverse factor.
bool makes_structure(const facode_t& columns, int32_t c) {
  const ConstColumnView col = table_column(columns, c);
  const int32_t k = col.kind();
  return k == column_kind::kStructure || is_xfa_column(columns, c) || k == column_kind::kUnits ||
         k == column_kind::kPedigree || (k == column_kind::kIdentity && col.relationship_code() >= 2);
}

// The input field of a component: its own, or its argument's for a
// structure function (0 when it applies to a number).
int32_t field_of(const facode_t& columns, int32_t c) {
  const ConstColumnView col = table_column(columns, c);
  if (col.kind() != column_kind::kStructure) return col.field_offset() + 1;
  const int32_t a = col.structure_factor();
  return a > 0 ? words_or_blank(columns, a).field_offset() + 1 : 0;
}
bool is_data_column(const facode_t& columns, int32_t c) { return table_column(columns, c).field_count() == 1; }

// The section, row and column fields of a residual term's components.
// False for a term of more than three components.
bool find_fields(const facode_t& columns, const Components& comp, std::array<int32_t, 3>& fields) {
  const int32_t first = comp[0];
  const bool section = kind_of(columns, first) == column_kind::kAt;
  switch (comp.count) {
    case 3:
      for (int32_t i = 0; i < 3; ++i) {
        const ConstColumnView col = table_column(columns, comp[i]);
        const bool no_argument = col.kind() == column_kind::kStructure && col.structure_factor() <= 0;
        if (!no_argument || section) fields[static_cast<std::size_t>(i)] = field_of(columns, comp[i]);
      }
      return true;
    case 2:
      if (section) {
        const ConstColumnView second = table_column(columns, comp[1]);
        const bool row = second.kind() != column_kind::kUnits &&
                         (second.kind() != column_kind::kStructure || second.field_count() != 0);
        fields = {field_of(columns, first), row ? field_of(columns, comp[1]) : 0, 0};
      } else {
        fields = {0, is_data_column(columns, first) ? field_of(columns, first) : 0,
                  is_data_column(columns, comp[1]) ? field_of(columns, comp[1]) : 0};
      }
      return true;
    case 1: fields = {0, kind_of(columns, first) == column_kind::kUnits ? 0 : field_of(columns, first), 0}; return true;
    default: return false;
  }
}

// The name of a structure column's function: the characters before "(";
// a name without "(" is a plain factor and has none.
std::string_view function_name(const facode_t& facode, int32_t c) {
  const std::string_view name = column_name(facode, c);
  const std::size_t open = name.find('(');
  return open == std::string_view::npos ? std::string_view{} : name.substr(0, open);
}

class Builder {
 public:
  Builder(const SetstrArgs& a, SetstrState& s, SetstrResult& r, const StructureRunState& run)
      : a_(a), s_(s), r_(r), run_(run) {}

  Status build(const Components& comp);
  Status insert_missing_variance();

 private:
  StructureRecord record(int32_t i) const { return a_.table.record(a_.first_record + i); }
  Status next_record() const;
  Status from_newstr(int32_t column, int64_t dimension);
  Status from_identity_template(int64_t dimension, int32_t column);
  Status from_us_template(int32_t column);
  void count_lacking(const StructureRecord& r);

  const SetstrArgs& a_;
  SetstrState& s_;
  SetstrResult& r_;
  const StructureRunState& run_;
};

// Room for one more record in the table.
Status Builder::next_record() const {
  if (a_.first_record + r_.record_count > a_.table.capacity()) return Status::failure("Overflow structure table");
  return Status::success();
}

int32_t clamp_dimension(int64_t d) {
  return static_cast<int32_t>(std::min<int64_t>(d, std::numeric_limits<int32_t>::max()));
}

Status Builder::from_newstr(int32_t column, int64_t dimension) {
  if (Status room = next_record(); room.failed()) return room;
  const StructureRecord r = record(r_.record_count);
  int32_t correlations = 0;
  Status built =
      newstr(r, column, a_.trait_covariance, a_.term_index, correlations, a_.term, a_.params, a_.residual, run_);
  if (built.failed()) return built;
  r.dimension() = clamp_dimension(dimension);
  ++r_.record_count;
  count_lacking(r);
  return Status::success();
}

// A record for a run of plain factors of `dimension` levels in all,
// ending with `column`.
Status Builder::from_identity_template(int64_t dimension, int32_t column) {
  if (Status room = next_record(); room.failed()) return room;
  const StructureRecord r = record(r_.record_count);
  std::copy(s_.identity_template.begin(), s_.identity_template.end(), r.all().begin());
  r.dimension() = clamp_dimension(dimension);
  r.term_column() = a_.term;
  r.structure_column() = column;
  ++r_.record_count;
  return Status::success();
}

// The trait US structure of a G term on the pedigree: 0.033 x the trait
// matrix.  It carries the term's variances, so no variance is inserted
// beside it.
Status Builder::from_us_template(int32_t column) {
  if (Status room = next_record(); room.failed()) return room;
  const int32_t t = run_.workin.residual_trait_count;
  const int64_t count = packed_length(t);
  ParameterVectors& p = a_.params;
  if (!p.room_for(count)) return Status::failure("Maximum number of variance parameters exceeded");
  const StructureRecord r = record(r_.record_count);
  std::copy(s_.us_template.begin(), s_.us_template.end(), r.all().begin());
  r.dimension() = t;
  r.parameter_count() = static_cast<int32_t>(count);
  r.first_parameter() = *p.total + 1;
  r.term_column() = a_.term;
  r.structure_column() = column;
  const int64_t have = std::min<int64_t>(count, static_cast<int64_t>(a_.trait_covariance.size()) - 1);
  for (int64_t j = 1; j <= count; ++j) {
    const auto k = static_cast<int32_t>(*p.total + j);
    if (j <= have) p.set_value(k, sp(0.033f) * a_.trait_covariance[static_cast<std::size_t>(j)]);
    p.set_constraint(k, std::max(p.constraint[static_cast<std::size_t>(k)], constraint_code::kPositive));
  }
  *p.total += static_cast<int32_t>(count);
  ++r_.record_count;
  r_.lacking_count = kHasVariance;
  return Status::success();
}

// Whether a newstr record of a G term lacks a variance of its own.
void Builder::count_lacking(const StructureRecord& r) {
  if (r_.lacking_count == kHasVariance) return;
  const int32_t c = r.structure_column();
  const std::string_view fn = function_name(run_.facode, c);
  const bool lacking = !a_.residual && r.form_class() < form_class::kDiag &&
                       (name_starts(run_.facode, c, "id(") || !(fn.ends_with('v') || fn.ends_with('h')));
  r_.lacking_count = lacking ? r_.lacking_count + 1 : kHasVariance;
}

// One record per structure component; plain factors of a G term
// merge into the dimension of what follows them.
Status Builder::build(const Components& comp) {
  int64_t product = 1;
  for (int32_t i = 0; i < comp.count; ++i) {
    const int32_t c = comp[i];
    const int32_t kind = kind_of(run_.facode, c);
    const bool last = i == comp.count - 1;
    if (kind == column_kind::kPedigree || kind == column_kind::kIdentity) {
      if (Status s = from_newstr(c, levels_of(run_.facode, c)); s.failed()) return s;
      product = 1;
      continue;
    }
    if (kind == column_kind::kStructure) {
      const auto t = static_cast<std::size_t>(a_.term_index);
      if (!a_.residual && table_column(run_.facode, c).structure_factor() <= 0 && a_.term_index > 0 &&
          t < a_.rlevel.size())
        a_.rlevel[t] = -levels_of(run_.facode, a_.term);
      if (product > 1) {
        if (Status s = from_identity_template(product, comp[i - 1]); s.failed()) return s;
      }
      if (Status s = from_newstr(c, levels_of(run_.facode, c)); s.failed()) return s;
      product = 1;
      continue;
    }
    int32_t next_kind = 0;
    if (!last) {
      if (levels_of(run_.facode, c) == 1) continue;
      next_kind = is_xfa_column(run_.facode, comp[i + 1]) ? column_kind::kStructure : kind_of(run_.facode, comp[i + 1]);
    }
    if (a_.residual || is_xfa_column(run_.facode, c)) {
      if (Status s = from_newstr(c, levels_of(run_.facode, c)); s.failed()) return s;
      product = 1;
      continue;
    }
    const int32_t traits = run_.workin.residual_trait_count;
    if (!last && next_kind == column_kind::kPedigree && traits > 1 && traits == levels_of(run_.facode, c)) {
      if (Status s = from_us_template(c); s.failed()) return s;
      continue;
    }
    if (!last && next_kind > 0) {
      product *= levels_of(run_.facode, c);
      continue;
    }
    if (Status s = from_newstr(c, product * levels_of(run_.facode, c)); s.failed()) return s;
    product = 1;
  }
  return Status::success();
}

// A G term whose records carry no variance gets one, on its plain
// identity record when it starts with one, else on its last record.
Status Builder::insert_missing_variance() {
  const int32_t n = r_.record_count;
  bool any = false;
  for (int32_t i = 0; i < n; ++i)
    any = any || record(i).parameter_count() > 0 || record(i).form_class() != form_class::kIdentity;
  if (!any || (n == 1 && record(0).parameter_count() == 0) || r_.lacking_count > n) return Status::success();
  ParameterVectors& p = a_.params;
  if (!p.room_for(1)) return Status::failure("Maximum number of variance parameters exceeded");
  const StructureRecord first = record(0);
  const bool plain_first = first.parameter_count() == 0 && first.form_class() == form_class::kIdentity;
  const StructureRecord r = plain_first ? first : record(n - 1);
  const int32_t k = ++*p.total;
  p.set_value(k, run_.dataline.variance_scale < 1 ? sp(0.1f) : sp(0.05f) * a_.trait_covariance[1]);
  p.set_type(k, type_code::kRatio);
  p.set_constraint(k, constraint_code::kPositive);
  ++r.parameter_count();
  if (r.first_parameter() == 0) r.first_parameter() = k;
  if (r.structure_column() != 0)
    q7verror("Error in specification of " + std::string(column_name(run_.facode, a_.term)) + ";" +
                 std::string(column_name(run_.facode, r.structure_column())),
             kWarningLevel);
  q7verror("Missing Variance inserted: fix G structure and rerun.", kWarningLevel);
  return Status::success();
}

}  // namespace

SetstrState::SetstrState() {
  StructureRecord us(us_template);
  us.form_class() = form_class::kUs;
  us.sub_kind() = 1;
  us.level_divisor() = 1;
  StructureRecord identity(identity_template);
  identity.level_divisor() = 1;
}

bool has_structure_function(const facode_t& columns, int32_t term) {
  Components comp;
  if (!split_term(columns, term, comp)) return false;
  for (int32_t i = 0; i < comp.count; ++i)
    if (kind_of(columns, comp[i]) == column_kind::kStructure) return true;
  return false;
}

Status setstr(const SetstrArgs& args, SetstrState& state, SetstrResult& result, const StructureRunState& run) {
  result = SetstrResult{};
  Components comp;
  if (!split_term(run.facode, args.term, comp)) {
    q7verror("Cannot PARSE " + std::string(column_name(run.facode, args.term)), kErrorLevel);
    return Status::success();
  }
  auto makes_any = [&comp, &run] {
    for (int32_t i = 0; i < comp.count; ++i)
      if (makes_structure(run.facode, comp[i])) return true;
    return false;
  };

  if (!args.residual) {
    if (!makes_any()) return Status::success();
  } else {
    // A trailing trait factor of a residual that spans fewer traits than
    // the analysis is the trait dimension, not a structure.
    if (run.workin.residual_trait_count < run.facode.trait_count && comp.count > 1 &&
        levels_of(run.facode, comp[comp.count - 1]) == run.facode.trait_count)
      --comp.count;
    if (table_column(run.facode, comp[0]).field_count() != 0) {
      if (find_fields(run.facode, comp, state.fields)) {
        args.section_triple = state.fields;
      } else {
        q7verror("Cannot PARSE " + std::string(column_name(run.facode, args.term)), kErrorLevel);
      }
    } else if (!makes_any()) {
      return Status::success();
    }
  }

  Builder builder(args, state, result, run);
  if (Status built = builder.build(comp); built.failed()) return built;
  if (!args.residual) return builder.insert_missing_variance();
  return Status::success();
}

}  // namespace ostrel
