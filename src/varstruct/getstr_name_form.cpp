// The name form of a structure line: the model name with its order and
// suffix decides the form class, the sub-kind and the parameter count;
// the initial values follow the fields on the line and may continue on
// the following job lines.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "language/gtline.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/getstr_steps.h"
#include "varstruct/structure_tables.h"

namespace ostrel::getstr_detail {
namespace {

// Model codes of the name table.
namespace model {
constexpr int32_t kIden = 0, kAr = 1, kMa = 2, kArma = 3, kCoru = 4, kCorb = 5, kCorg = 6, kOwn = 7, kSar = 8, kEuc = 9,
                  kExp = 10, kGau = 11, kIexp = 12, kIgau = 13, kIeuc = 14, kSph = 15, kAexp = 16, kAgau = 17,
                  kLin = 18, kLvr = 19, kAinv = 20, kGiv = 21, kCir = 22, kMat = 23, kDiag = 24, kUs = 25, kFa = 26,
                  kChol = 27, kAnte = 28, kFacv = 29, kXfa = 31, kNrm = 32, kGrm = 33;
}

// What the model switch decides.
struct Shape {
  int32_t q = 0;
  bool own_variances = false;  // the model carries its variances: no model parameter count
  bool kriging = false;        // a range parameter: the likelihood is not smooth
};

// The sub-kind of a power-type distance model: its kind, or trunc(100 P)
// for a "!P" value above 0.1 (negated for the Euclidean models).
int32_t power_kind(const LineState& s, int32_t kind, bool euclidean) {
  if (s.power <= sp(0.1f)) return kind;
  return static_cast<int32_t>(std::trunc((euclidean ? -100.0 : 100.0) * s.power));
}

// Distance models (form class 6).
bool distance_model(int32_t i, int32_t b, int32_t x, const LineState& s, StructureRecord& r, Shape& out) {
  using namespace distance_kind;
  r.form_class() = form_class::kDistance;
  switch (i) {
    case model::kEuc:
    case model::kIeuc:
      r.sub_kind() = power_kind(s, kEuclidean, true);
      out.q = 1 + x;
      return true;
    case model::kExp:
    case model::kIexp:
      r.sub_kind() = power_kind(s, kExponential, false);
      out.q = 1 + x;
      return true;
    case model::kGau:
    case model::kIgau:
      r.sub_kind() = power_kind(s, kGaussian, false);
      out.q = 1 + x;
      return true;
    case model::kAexp:
      r.sub_kind() = power_kind(s, kExponential, false);
      out.q = 2 + x;
      return true;
    case model::kAgau:
      r.sub_kind() = power_kind(s, kGaussian, false);
      out.q = 2 + x;
      return true;
    case model::kSph: r.sub_kind() = kSpherical; break;
    case model::kCir: r.sub_kind() = kCircular; break;
    case model::kLin: r.sub_kind() = kLinear; break;
    case model::kLvr: r.sub_kind() = kLinearVariance; break;
    case model::kMat:
      r.sub_kind() = kMatern;
      out.q = std::min(b, 5) + x;
      return true;
    default: return false;
  }
  out.q = std::min(b, 2) + x;
  out.kriging = true;
  return true;
}

// A parameter count formed from the dimensions, held within 32 bits: a
// count beyond them is then refused by the parameter limit instead of
// overflowing (dimensions reach 10^8).
int32_t parameter_count(int64_t count) {
  return static_cast<int32_t>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX));
}
int32_t triangle(int64_t n) { return parameter_count(n * (n + 1) / 2); }

// Unstructured, factor-analytic and Cholesky-type models.
bool matrix_model(int32_t i, int32_t b, const LineState& s, StructureRecord& r, Shape& out) {
  const int32_t n = s.n;
  const int32_t d = s.d;
  out.own_variances = true;
  switch (i) {
    case model::kDiag:
      r.form_class() = form_class::kDiag;
      out.q = n;
      return true;
    case model::kUs:
      r.form_class() = form_class::kUs;
      out.q = triangle(n);
      return true;
    case model::kFa: {
      const int32_t k = std::min(b, d - 1);
      r.form_class() = form_class::kFa;
      r.factor_flag() = 1;
      r.sub_kind() = k;
      out.q = parameter_count(static_cast<int64_t>(d) * (k + 1));
      return true;
    }
    case model::kChol: {
      // Without order digits the order is the dimension; suffix C with an
      // order negates the sub-kind.
      const int32_t order = s.order_given ? s.order : n;
      r.form_class() = form_class::kChol;
      r.sub_kind() = std::min(order, n - 1) + 1;
      if (s.suffix == structure_suffix::kC && s.order_given) r.sub_kind() = -r.sub_kind();
      out.q = triangle(n);
      return true;
    }
    case model::kAnte:
      r.form_class() = form_class::kAnte;
      r.sub_kind() = std::min(b, n - 1) + 1;
      out.q = triangle(n);
      return true;
    case model::kFacv: {
      const int32_t k = std::min(b, n - 1);
      r.form_class() = form_class::kFacv;
      r.factor_flag() = 1;
      r.sub_kind() = k;
      out.q = parameter_count(static_cast<int64_t>(d) * (k + 1));
      return true;
    }
    case model::kXfa: {
      const int32_t k = std::min(std::max(b, 1), n);
      r.form_class() = form_class::kXfa;
      r.factor_flag() = 1;
      r.sub_kind() = k;
      out.q = parameter_count((static_cast<int64_t>(d) - k) * (k + 1));
      return true;
    }
    case model::kNrm:
      r.form_class() = form_class::kIdentity;
      r.sub_kind() = std::min(b, n - 1);
      out.q = 0;
      return true;
    default: return false;
  }
}

// Step 11's table: form class, sub-kind and parameter count.
Shape model_switch(int32_t i, int32_t b, int32_t x, const LineState& s, StructureRecord& r) {
  Shape out;
  if (distance_model(i, b, x, s, r, out) || matrix_model(i, b, s, r, out)) return out;
  out.own_variances = false;
  switch (i) {
    case model::kAr:
      r.form_class() = form_class::kAr;
      out.q = std::min(b, 3) + x;
      break;
    case model::kMa:
      r.form_class() = form_class::kMa;
      out.q = std::min(b, 2) + x;
      break;
    case model::kArma:
      r.form_class() = form_class::kArma;
      out.q = 2 + x;
      break;
    case model::kCoru:
      r.form_class() = form_class::kCorrelation;
      out.q = 1 + x;
      break;
    case model::kCorb:
      r.form_class() = form_class::kCorrelation;
      out.q = parameter_count(static_cast<int64_t>(s.n) - 1 + x);
      break;
    case model::kCorg:
      r.form_class() = form_class::kCorrelation;
      out.q = parameter_count(static_cast<int64_t>(s.n) * (s.n - 1) / 2 + x);
      break;
    case model::kOwn:
      r.form_class() = form_class::kOwn;
      out.q = b + x;
      break;
    case model::kSar:
      r.form_class() = form_class::kSar;
      out.q = std::min(b, 2) + x;
      break;
    case model::kGrm:
    case 99:
      r.form_class() = form_class::kIdentity;
      out.q = 0;
      break;
    default: out.q = x; break;  // no model: the record keeps the whole code
  }
  return out;
}

// Parameters before the appended variances of the suffix.
int32_t model_parameter_count(int32_t q, int32_t n, int32_t suffix) {
  // In 64 bits: q may stand at the parameter limit's saturation and n be a
  // negative dimension read from the line.
  int64_t count = 0;
  switch (suffix) {
    case structure_suffix::kNone: count = q; break;
    case structure_suffix::kV: count = int64_t{q} - 1; break;
    case structure_suffix::kH: count = int64_t{q} - n; break;
    case structure_suffix::kL: count = int64_t{q} - 2; break;
    case structure_suffix::kQ: count = int64_t{q} - 3; break;
    default: break;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX));
}

int32_t suffix_parameters(int32_t suffix, int32_t n) {
  switch (suffix) {
    case structure_suffix::kV: return 1;
    case structure_suffix::kH: return n;
    case structure_suffix::kL: return 2;
    case structure_suffix::kQ: return 3;
    case structure_suffix::kC: return 4;
    default: return 0;
  }
}

// The values written between the model and the end of the model part,
// when there are at least q of them and all are zero ("" otherwise).
std::string zeros_written(const StructureLineArgs& a, int32_t from, int32_t end, int32_t q) {
  const std::string text(line_text(a, from, end - 1));
  std::istringstream words(text);
  int32_t count = 0;
  for (std::string w; words >> w; ++count) {
    char* stop = nullptr;
    const double v = std::strtod(w.c_str(), &stop);
    if (stop == w.c_str() || *stop != '\0' || v != 0.0) return {};
  }
  if (count < q) return {};
  return text.substr(text.find_first_not_of(' '), text.find_last_not_of(' ') - text.find_first_not_of(' ') + 1);
}

// The initial values on the line and, for the parameters after the last
// non-zero one, on the following lines.
bool read_initial_values(StructureLineArgs& a, LineState& s) {
  const std::span<double> values = a.params.value.subspan(static_cast<std::size_t>(s.total0));
  const int32_t q = s.q;
  for (int32_t j = 1; j <= q; ++j) values[static_cast<std::size_t>(j)] = 0.0;
  if (s.star_line) return true;
  int32_t last = 0;
  const int32_t from = s.field;
  if (!line_values(a, s, values, last, q)) return false;
  int32_t t = s.continuation;
  if (t + last < q) t = q - last;
  // An unstructured matrix started at zero is no covariance matrix: its
  // values would otherwise be sought on the lines after it.
  if (last == 0 && a.record.form_class() == form_class::kUs) {
    if (const std::string zeros = zeros_written(a, from, s.model_end, q); !zeros.empty()) {
      write_screen_then_report(" Error at " + job_line_place(a.reader) + ": the US start \"" + zeros +
                               "\" is not positive definite.");
      write_screen_then_report(
          "        Give positive variances on the diagonal (the lower triangle by rows, as in "
          "\"0.9 0.01 0.05\").");
      return false;
    }
  }
  if (q >= 1 && values[1] == kMissing) {
    values[1] = sp(0.1f);
  } else if (t >= 1) {
    t = std::min(t, q);
    if (last + t > q) last = q - t;
    read_continued(a, s, values, last + 1, t);
  }
  if (s.suffix == structure_suffix::kV && !s.values_failed) a.record.scale_parameter() = s.default_constraint;
  return true;
}

// Step 12: the identity and the relationship-matrix models go on with the
// value rules of the numeric form.
void special_model(StructureLineArgs& a, LineState& s, int32_t i) {
  StructureRecord& r = a.record;
  if (i == model::kIden) {
    r.form_class() = s.suffix == structure_suffix::kH ? form_class::kDiag : form_class::kIdentity;
    if (s.suffix == structure_suffix::kV) r.parameter_count() = 1;  // a one-parameter variance
  } else if (i == model::kAinv) {
    r.form_class() = form_class::kAinv;
  } else {
    r.form_class() = form_class::giv(s.order);
  }
}

}  // namespace

bool read_name_form(StructureLineArgs& a, LineState& s) {
  StructureRecord& r = a.record;
  const int32_t code = r.form_class();
  const int32_t i = code % 100;
  const int32_t b = (code / 100) % 100;
  s.order_given = b != 0;
  s.order = b == 0 ? 1 : b;
  s.suffix = code / 10000;
  if (a.debug) fio::write_free(a.diagnostic_unit, i, s.order, s.suffix);
  if (i == model::kIden || i == model::kAinv || i == model::kGiv) {
    special_model(a, s, i);
    return read_class_values(a, s);
  }
  const int32_t x = suffix_parameters(s.suffix, s.n);
  const Shape shape = model_switch(i, s.order, x, s, r);
  s.q = shape.q;
  if (shape.kriging) {
    fio::write_line(channel::kReport, " Warning: Kriging Model " + std::string(distance_kind_name(r.sub_kind())) +
                                          " does not have a smooth Likelihood function");
    fio::write_line(channel::kReport, std::string(10, ' ') + "because of the range paramter.");
  }
  r.model_parameter_count() = shape.own_variances ? 0 : model_parameter_count(s.q, s.n, s.suffix);
  if (r.model_parameter_count() < 0) {
    const auto words = r.words(StructureWord::kDimension, StructureWord::kSubKind);
    write_screen_then_report(fio::format("(A,6I6)", " Confused in Variance Structure: ", words[0], words[1], words[2],
                                         words[3], words[4], words[5]));
    write_screen_then_report(line_head(a, 60));
    return false;
  }
  if (over_limit(a, s, s.q)) return false;
  return read_initial_values(a, s);
}

}  // namespace ostrel::getstr_detail
