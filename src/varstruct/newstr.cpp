#include "varstruct/newstr.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/structure_columns.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

constexpr int32_t kWarningLevel = 2;  // q7verror: Warning
constexpr int32_t kErrorLevel = 3;    // q7verror: Error

// How the appended variances of a model are completed: by its suffix
// number (1 none, 2 V, 3..7 H L Q C S), or not at all for the models that
// carry their own variances (model parameter count 0).
constexpr int32_t kOwnVariances = 0;

// What a model makes, settled before anything is written.
struct Shape {
  int32_t form_class = form_class::kIdentity;
  int32_t sub_kind = 1;
  int64_t count = 0;  // parameters
  int32_t suffix_rule = kOwnVariances;
  bool factor = false;  // record word 8
};

// The model code, order and suffix of a structure column.
struct Model {
  int32_t code = 0;
  int32_t order = 1;   // an order of 0 counts as 1
  int32_t suffix = 0;  // 0 none, 1 V, 2 H, 3 L, 4 Q, 5 C, 6 S
};

// The new parameters, numbered 1..count within the structure; writes
// outside them are dropped, so a suffix that asks for more variances than
// the structure has never reaches another structure's parameters.
struct NewParameters {
  ParameterVectors& p;
  int32_t base;  // parameter total before the structure
  int32_t count;

  double value(int32_t j) const { return p.value[static_cast<std::size_t>(base + j)]; }
  int32_t constraint(int32_t j) const { return p.constraint[static_cast<std::size_t>(base + j)]; }
  // The writers go through the parameter vectors, which refuse a place
  // past their limit.
  void set_value(int32_t j, double v) const { p.set_value(base + j, v); }
  void set_constraint(int32_t j, int32_t code) const { p.set_constraint(base + j, code); }
  void set_values(int64_t from, int64_t to, double v) const {
    for (int64_t j = std::max<int64_t>(from, 1); j <= std::min<int64_t>(to, count); ++j)
      set_value(static_cast<int32_t>(j), v);
  }
  // Values 1 .. last from values[1 .. last].
  void set_values_from(std::span<const double> values, int64_t last) const {
    for (int64_t j = 1; j <= last; ++j) set_value(static_cast<int32_t>(j), values[static_cast<std::size_t>(j)]);
  }
  void set_types(int64_t from, int64_t to, int32_t code) const {
    for (int64_t j = std::max<int64_t>(from, 1); j <= std::min<int64_t>(to, count); ++j)
      p.set_type(base + static_cast<int32_t>(j), code);
  }
};

// Elements [1..length] of the packed trait covariance matrix exist.
bool holds(std::span<const double> matrix, int64_t length) { return static_cast<int64_t>(matrix.size()) > length; }

// The words every record starts with, and the coordinate
// field: the input field of the structure's argument.  The column table
// has no coordinate-pair columns (kind -5 is dev(/fac(, a function of one
// variate), so the field is never a pair of x and y fields.
void start_record(const facode_t& columns, StructureRecord r, int32_t structure_column, int32_t term_column) {
  for (int32_t& w : r.words(StructureWord::kParameterCount, StructureWord::kScaleParameter)) w = 0;
  r.sub_kind() = 1;
  const ConstColumnView col = table_column(columns, structure_column);
  r.dimension() = col.size();
  r.term_column() = term_column;
  r.level_divisor() = 1;
  r.structure_column() = structure_column;
  const int32_t argument = col.kind() == column_kind::kStructure ? col.structure_factor() : structure_column;
  if (argument > 0) r.coordinate_field() = words_or_blank(columns, argument).field_offset() + 1;
}

// The model code, order and suffix of the column.  A column that is no structure
// function gets its class here and makes nothing more, except an "xfa"
// column, which becomes the XFA model (its model word is rewritten).
bool structure_model_of(facode_t& columns, StructureRecord r, int32_t structure_column, Model& m) {
  const ColumnView col = table_column(columns, structure_column);
  int32_t order = col.structure_order();
  if (col.kind() != column_kind::kStructure) {
    if (!is_xfa_column(columns, structure_column)) {
      if (col.kind() == column_kind::kPedigree) {
        r.form_class() = form_class::kAinv;
      } else if (col.kind() == column_kind::kIdentity && col.relationship_code() >= 2) {
        r.form_class() = -1 - col.relationship_code();
      }
      return false;
    }
    col.set_structure_model(structure_model::kXfa);
    order = static_cast<int32_t>(std::trunc(col.real_argument()));
  }
  m.code = col.structure_model();
  m.order = order == 0 ? 1 : order;
  m.suffix = col.structure_order_code() / column_kind::kSuffixStep;
  return true;
}

// The starting variance S: the base, the model term's value, halved into
// the scale of the first trait where residual variances are shared out,
// and a small fixed value for random effects of a non-normal response.
double starting_variance(std::span<const double> trait_covariance, int32_t term_index, const ParameterVectors& params,
                         bool unit_start, const StructureRunState& run) {
  double s = unit_start ? 1.0 : sp(0.1f);
  if (term_index > 0) s = params.value[static_cast<std::size_t>(term_index)];
  if ((run.workin.residual_trait_count + run.workin.section_count > 2 || run.dataline.variance_scale == 1) &&
      holds(trait_covariance, 1))
    s = s * 0.5 * trait_covariance[1];
  if (run.modelline.distribution > 1 && !unit_start) s = sp(0.05f);
  return s;
}

// The shape of each model: class, sub-kind, parameters, and
// how the suffix variances are completed.  `a` is the number of appended
// variance parameters.  NRM and GRM never arrive here as 32 and 33 (the
// term reader gives them the relationship-matrix codes), so every code
// other than the named ones falls in the last row with RRNK.
Shape model_shape(const Model& m, int32_t n, int32_t a) {
  namespace sm = structure_model;
  namespace fc = form_class;
  namespace dk = distance_kind;
  const int32_t by_suffix = m.suffix + 1;
  const int64_t nn = std::max(n, 0);
  const int64_t triangle = packed_length(nn);
  const int32_t o = m.order;
  auto shape = [&](int32_t cls, int32_t sub, int64_t count, int32_t suffix_rule) {
    return Shape{cls, sub, std::max<int64_t>(count, 0), suffix_rule, false};
  };
  auto distance = [&](int32_t kind, int64_t model_part) {
    return shape(fc::kDistance, kind, model_part + a, by_suffix);
  };
  auto factor_model = [&](int32_t cls, int32_t k, int64_t count) {
    Shape s = shape(cls, k, count, kOwnVariances);
    s.factor = true;
    return s;
  };
  switch (m.code) {
    case sm::kIdentity: return shape(a >= 2 ? fc::kDiag : fc::kIdentity, 1, a, kOwnVariances);
    case sm::kAr: return shape(fc::kAr, 1, std::min(o, 3) + a, by_suffix);
    case sm::kMa: return shape(fc::kMa, 1, std::min(o, 2) + a, by_suffix);
    case sm::kArma: return shape(fc::kArma, 1, 2 + a, by_suffix);
    case sm::kCorU: return shape(fc::kCorrelation, 1, 1 + a, by_suffix);
    case sm::kCorB: return shape(fc::kCorrelation, 1, nn - 1 + a, by_suffix);
    case sm::kCorG: return shape(fc::kCorrelation, 1, nn * (nn - 1) / 2 + a, by_suffix);
    case sm::kOwn: return shape(fc::kOwn, 1, static_cast<int64_t>(o) + a, by_suffix);
    case sm::kSar: return shape(fc::kSar, 1, std::min(o, 2) + a, by_suffix);
    case sm::kEuc:
    case sm::kIEuc: return distance(dk::kEuclidean, 1);
    case sm::kExp:
    case sm::kIExp: return distance(dk::kExponential, 1);
    case sm::kGau:
    case sm::kIGau: return distance(dk::kGaussian, 1);
    case sm::kSph: return distance(dk::kSpherical, std::min(o, 2));
    case sm::kAExp: return distance(dk::kExponential, 2);
    case sm::kAGau: return distance(dk::kGaussian, 2);
    case sm::kLin: return distance(dk::kLinear, std::min(o, 2));
    case sm::kLvr: return distance(dk::kLinearVariance, std::min(o, 2));
    case sm::kCir: return distance(dk::kCircular, std::min(o, 2));
    case sm::kMat: return distance(dk::kMatern, std::min(o, 5));
    case sm::kPedigree: return shape(fc::kAinv, 1, a, kOwnVariances);
    case sm::kGInverse: return shape(fc::giv(o), 1, a, kOwnVariances);
    case sm::kDiag: return shape(fc::kDiag, 1, nn, kOwnVariances);
    case sm::kUs: return shape(fc::kUs, 1, triangle, kOwnVariances);
    case sm::kFa: {
      const int32_t k = std::min(o, n - 1);
      return factor_model(fc::kFa, k, nn * (k + 1));
    }
    case sm::kChol: {
      const int32_t sub = std::min(o, n - 1) + 1;
      return shape(fc::kChol, m.suffix == structure_suffix::kC - 1 ? -sub : sub, triangle, kOwnVariances);
    }
    case sm::kAnte: return shape(fc::kAnte, std::min(o, n - 1) + 1, triangle, kOwnVariances);
    case sm::kFacv: {
      const int32_t k = std::min(o, n - 1);
      return factor_model(fc::kFacv, k, nn * (k + 1));
    }
    case sm::kXfa: {
      const int32_t k = std::min(std::max(o, 1), n);
      return factor_model(fc::kXfa, k, static_cast<int64_t>(k + 1) * (n - k));
    }
    default: return shape(fc::kIdentity, 1, a, by_suffix);
  }
}

// CHOL: 0.1 sqrt(S) everywhere; with fewer traits than levels 0.3 sqrt(S)
// on the diagonal, type G, and the trait block from the trait matrix when
// the structure is twice the trait count; else 0.1 x the trait matrix.
void chol_values(const NewParameters& np, int32_t n, double s, std::span<const double> trait_covariance,
                 int32_t trait_count) {
  const int32_t t = trait_count;
  const double root = std::sqrt(s);
  np.set_values(1, np.count, sp(0.1f) * root);
  if (t < n) {
    for (int32_t i = 1; i <= n; ++i) np.set_value(static_cast<int32_t>(packed_length(i)), sp(0.3f) * root);
    np.set_types(1, np.count, type_code::kRatio);
    if (n == 2 * t && holds(trait_covariance, packed_length(t)))
      for (int32_t j = 1; j <= packed_length(t); ++j)
        np.set_value(j, sp(0.1f) * trait_covariance[static_cast<std::size_t>(j)]);
  } else if (holds(trait_covariance, np.count)) {
    for (int32_t j = 1; j <= np.count; ++j) np.set_value(j, sp(0.1f) * trait_covariance[static_cast<std::size_t>(j)]);
  }
}

// XFA: n - k specific variances, then k columns of loadings; from the
// third loading on, with two or more factors, the loadings are spread by
// a fixed pattern so that the factors do not start equal.
void xfa_values(const NewParameters& np, int32_t n, int32_t k, double s, bool reduced_rank) {
  const int32_t m = n - k;
  const double specific = sp(0.04f) * s;
  for (int32_t j = 1; j <= std::min(m, np.count); ++j) {
    np.set_value(j, reduced_rank ? 0.0 : specific);
    if (reduced_rank) np.set_constraint(j, constraint_code::kZero);
  }
  np.set_values(m + 1, np.count, std::sqrt(specific));
  np.set_types(1, m, type_code::kRatio);
  np.set_types(m + 1, np.count, type_code::kLoading);
  if (np.count <= 2 * m) return;
  for (int32_t j = m + 3; j <= np.count; ++j) {
    const float left = static_cast<float>(j % 4) - 1.5f;
    const float right = static_cast<float>(j % 7) - 2.5f;
    np.set_value(j, np.value(j) * (sp(0.2f) * static_cast<double>(left) * static_cast<double>(right)));
  }
}

void kriging_warning(int32_t sub_kind) {
  fio::write_line(channel::kReport, " Warning: Kriging Model " + std::string(distance_kind_name(sub_kind)) +
                                        " does not have a smooth Likelihood function");
  fio::write_line(channel::kReport, "          because of the range parameter.");
}

// The starting values and type codes of each model.
void model_values(const Model& m, const Shape& shape, const NewParameters& np, int32_t n, int32_t a, double s,
                  std::span<double> trait_covariance, int32_t structure_column, int32_t& correlation_count,
                  const StructureRunState& run) {
  namespace sm = structure_model;
  const int32_t count = np.count;
  const int32_t model_part = count - a;
  switch (m.code) {
    case sm::kIdentity:
      np.set_values(1, count, s);
      np.set_types(1, count, type_code::kRatio);
      break;
    case sm::kAr:
    case sm::kMa:
    case sm::kArma:
    case sm::kSar:
      np.set_values(1, model_part, sp(0.1f));
      // ARMA(1,1) with equal phi and theta is white noise, where the two
      // parameters cannot be told apart: phi starts at 0.2 (a lag-1
      // correlation near 0.1, as AR(1) starts).
      if (m.code == sm::kArma && model_part >= 1) np.set_value(1, kArmaPhiStart);
      np.set_types(1, model_part, type_code::kCorrelation);
      np.set_types(model_part + 1, count, type_code::kRatio);
      break;
    case sm::kCorU:
    case sm::kCorB:
    case sm::kCorG:
      correlation_count = model_part;
      np.set_values(1, model_part, sp(0.3f));
      np.set_values(model_part + 1, count, s);
      np.set_types(1, model_part, type_code::kCorrelation);
      np.set_types(model_part + 1, count, type_code::kRatio);
      break;
    case sm::kOwn: np.set_types(1, count, type_code::kRatio); break;
    case sm::kEuc:
    case sm::kIEuc:
    case sm::kExp:
    case sm::kIExp:
    case sm::kIGau:
    case sm::kAExp:
    case sm::kAGau:
      np.set_values(1, count, sp(0.1f));
      np.set_types(1, 1, type_code::kCorrelation);
      np.set_types(2, count, type_code::kRatio);
      break;
    case sm::kGau:
    case sm::kSph:
    case sm::kLin:
    case sm::kLvr:
    case sm::kCir:
      np.set_values(1, count, sp(0.1f));
      np.set_types(1, count, type_code::kRatio);
      if (m.code == sm::kSph || m.code == sm::kCir) kriging_warning(shape.sub_kind);
      break;
    case sm::kMat:
      np.set_values(1, count, sp(0.1f));
      np.set_types(1, count, type_code::kMatern);
      break;
    case sm::kDiag:
      np.set_values(1, count, sp(0.1f) * s);
      np.set_types(1, count, type_code::kRatio);
      break;
    case sm::kUs:
    case sm::kAnte: {
      const int64_t filled = packed_length(std::max(n, 0));
      std::vector<double> values(static_cast<std::size_t>(std::max<int64_t>(filled, count)) + 1);
      usante(values, n, s, trait_covariance, run.facode.trait_count, run.workin.residual_trait_count);
      np.set_values_from(values, std::min<int64_t>(filled, count));
      break;
    }
    case sm::kFa: {
      const int64_t k = shape.sub_kind;
      np.set_values(1, n, sp(0.3f));
      np.set_values(n + 1, n * k, sp(0.1f));
      np.set_values(static_cast<int64_t>(count) - n + 1, count, s);
      np.set_types(1, n * k, type_code::kCorrelation);
      break;
    }
    case sm::kChol: chol_values(np, n, s, trait_covariance, run.facode.trait_count); break;
    case sm::kFacv: {
      const int64_t nk = static_cast<int64_t>(n) * shape.sub_kind;
      np.set_values(1, nk, sp(0.2f) * std::sqrt(s));
      np.set_values(nk + 1, count, sp(0.04f) * s);
      np.set_types(1, count, type_code::kRatio);
      break;
    }
    case sm::kXfa: xfa_values(np, n, shape.sub_kind, s, name_starts(run.facode, structure_column, "rr")); break;
    default: break;  // AINV, GIV, RRNK and the rest keep the 0.1 of the prefill
  }
}

// The appended variances and the model parameter count.
void suffix_variances(StructureRecord r, const Shape& shape, const NewParameters& np, int32_t n, double s,
                      const facode_t& facode) {
  const int32_t count = np.count;
  int32_t model_count = 0;
  switch (shape.suffix_rule) {
    case kOwnVariances: model_count = 0; break;
    case structure_suffix::kNone: model_count = count; break;
    case structure_suffix::kV:
      model_count = count - 1;
      np.set_values(count, count, sp(0.9f) * s);
      r.scale_parameter() = 1;  // becomes the variance's number once the parameters are placed
      break;
    default:
      model_count = count - n;
      np.set_values(static_cast<int64_t>(count) - n + 1, count, sp(0.1f) * s);
      break;
  }
  r.model_parameter_count() = model_count;
  if (model_count < 0)
    q7verror(" Failed to form variance structure " + std::string(column_name48(facode, r.structure_column())),
             kErrorLevel);
}

// Constraint codes, the parameter total, the report line
// and the switch to the sigma parameterisation.
void place_parameters(StructureRecord r, const NewParameters& np, int32_t term_index, bool unit_start,
                      const StructureRunState& run) {
  const int32_t count = np.count;
  const int32_t column = r.structure_column();
  if (count > 0) {
    if (r.dimension() == 1 && r.form_class() != form_class::kIdentity) {
      q7verror(" " + std::string(column_name(run.facode, column)) + " is expected to have more than 1 level",
               kWarningLevel);
      q7verror("Change structure to id() or its argument to a factor", kWarningLevel);
    }
    r.first_parameter() = np.base + 1;
    const int32_t term_code = term_index > 0 ? np.p.constraint[static_cast<std::size_t>(term_index)] : 1;
    for (int32_t j = 1; j <= count; ++j) {
      if (r.form_class() == form_class::kXfa) {
        np.set_constraint(j, std::max(np.constraint(j), constraint_code::kPositive));
      } else {
        np.set_constraint(j, std::max(term_code, constraint_code::kPositive));
      }
    }
    *np.p.total += count;
    r.parameter_count() = count;
    if (r.scale_parameter() > 0) r.scale_parameter() = *np.p.total;
  }
  if (count >= 2 || (count == 1 && column != r.term_column()))
    fio::write_line(channel::kReport, " " + std::string(column_name(run.facode, column)) + " in " +
                                          std::string(column_name(run.facode, r.term_column())) + " has size " +
                                          std::to_string(r.dimension()) + ", parameters:" +
                                          fio::format("(2I4)", r.first_parameter(), r.last_parameter()));
  if (unit_start && run.dataline.residual_trait == 1 && run.dataline.variance_scale == 0) {
    const int32_t model_count = r.model_parameter_count();
    if ((model_count > 1 && model_count == r.dimension()) || r.form_class() >= form_class::kDiag)
      run.dataline.variance_scale = 2;
  }
}

}  // namespace

void usante(std::span<double> values, int32_t n, double s, std::span<double> trait_covariance, int32_t trait_count,
            int32_t residual_trait_count) {
  const int64_t count = packed_length(std::max(n, 0));
  const int64_t matrix =
      std::min<int64_t>(packed_length(std::max(trait_count, 0)), static_cast<int64_t>(trait_covariance.size()) - 1);
  if (n == residual_trait_count && count <= matrix) {
    // Every structure of the trait dimension takes a quarter of what the
    // matrix holds then, and leaves it quartered for the next one.
    for (int64_t j = 1; j <= matrix; ++j) trait_covariance[static_cast<std::size_t>(j)] *= 0.25;
    for (int64_t j = 1; j <= count; ++j)
      values[static_cast<std::size_t>(j)] = trait_covariance[static_cast<std::size_t>(j)];
    return;
  }
  for (int64_t j = 1; j <= count; ++j) values[static_cast<std::size_t>(j)] = sp(0.2f) * s;
  for (int64_t i = 1; i <= n; ++i) values[static_cast<std::size_t>(packed_length(i))] = s;
}

Status newstr(StructureRecord record, int32_t structure_column, std::span<double> trait_covariance, int32_t term_index,
              int32_t& correlation_count, int32_t term_column, ParameterVectors& params, bool unit_start,
              const StructureRunState& run) {
  start_record(run.facode, record, structure_column, term_column);
  Model m;
  if (!structure_model_of(run.facode, record, structure_column, m)) return Status::success();

  const int32_t n = record.dimension();
  const double s = starting_variance(trait_covariance, term_index, params, unit_start, run);
  if (unit_start && run.dataline.variance_scale < 1 && run.workin.section_count == 1 && m.suffix == 1) m.suffix = 0;
  const int32_t a = m.suffix == 2 ? n : m.suffix;
  const Shape shape = model_shape(m, n, a);

  // The limit is checked before anything is written.
  if (!params.room_for(shape.count)) return Status::failure("Maximum number of variance parameters exceeded");
  record.form_class() = shape.form_class;
  record.sub_kind() = shape.sub_kind;
  if (shape.factor) record.factor_flag() = 1;

  // The first three places take 0.1 whatever the model (the
  // models that set fewer values keep them).
  const int32_t total = *params.total;
  for (int32_t j = total + 1; j <= std::min(total + 3, params.limit); ++j) params.set_value(j, sp(0.1f));

  const NewParameters np{params, total, static_cast<int32_t>(shape.count)};
  model_values(m, shape, np, n, a, s, trait_covariance, structure_column, correlation_count, run);
  suffix_variances(record, shape, np, n, s, run.facode);
  place_parameters(record, np, term_index, unit_start, run);
  return Status::success();
}

}  // namespace ostrel
