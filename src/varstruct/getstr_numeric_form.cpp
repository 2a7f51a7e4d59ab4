// The numeric form of a structure line (the model field is a form class)
// and the value rules by form class, which the identity and
// relationship-matrix models of the name form share.  Values are gathered
// in a local vector and stored only once the parameter count is known to
// fit under the parameter limit.
#include <algorithm>
#include <string>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/getstr_steps.h"
#include "varstruct/structure_tables.h"

namespace ostrel::getstr_detail {
namespace {

void invalid_structure(const StructureLineArgs& a, const LineState& s) {
  const StructureRecord& r = a.record;
  fio::write_line(channel::kScreen,
                  fio::free_format(" Invalid structure: " + std::string(line_text(a, 1, s.field)), r.dimension(),
                                   r.parameter_count(), r.form_class(), r.first_parameter()));
}

void scale_not_allowed(const StructureLineArgs& a) {
  write_screen_then_report(" !S2= qualifier not allowed here: " + std::string(line_text(a, 1, 40)) + " ...");
}

// What one class rule leaves: the parameter count and the values of the
// new parameters (1-based).
struct ClassValues {
  int32_t q = 0;
  std::vector<double> v;
  void take(const std::vector<double>& from, int32_t count) {
    q = count;
    v.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, 0.0);
    for (int32_t j = 1; j <= count && j < static_cast<int32_t>(from.size()); ++j)
      v[static_cast<std::size_t>(j)] = from[static_cast<std::size_t>(j)];
  }
};

// Classes 1-4 and 6: two model values and, with "!+" or a third value,
// n more from the following lines or from the line.
bool correlation_rule(StructureLineArgs& a, LineState& s, const std::vector<double>& first, ClassValues& out) {
  const int32_t n = s.n;
  const int32_t t = s.continuation;
  const bool second_zero = first[2] == 0.0;
  if (a.record.scale_parameter() > 0) {
    out.take(first, second_zero ? 2 : 3);
    return true;
  }
  if (t >= 1) {
    const int32_t m = t > n ? 0 : (second_zero ? 1 : 2);
    if (t < n) {
      out.take(first, m);
      return true;
    }
    if (over_limit(a, s, m + t)) return false;
    out.take(first, m + t);
    read_continued(a, s, out.v, m + 1, t);
    if (out.v[static_cast<std::size_t>(out.q)] == 0.0) --out.q;
    return true;
  }
  if (first[3] == 0.0) {
    out.take(first, second_zero ? 1 : 2);
    return true;
  }
  if (over_limit(a, s, n + 2)) return false;
  std::vector<double> written;
  if (!read_free(a, s.field, written, n + 2)) {
    write_report_then_screen(" Warning: failed to read initial values from " + line_head(a, 60));
    out.take(written, n + 2);
    return true;
  }
  out.take(written, written[static_cast<std::size_t>(n + 2)] == 0.0 ? n + 1 : n + 2);
  return true;
}

// Class 5: the correlations on the line and "!+" more; a scale parameter
// follows a count that is one of the correlation layouts.
bool correlation_class_rule(StructureLineArgs& a, LineState& s, ClassValues& out) {
  const int32_t n = s.n;
  const int32_t t = std::max(s.continuation, 0);
  const int32_t m = n * (n + 1) / 2;
  std::vector<double> v(static_cast<std::size_t>(m + t) + 2, 0.0);
  int32_t last = 0;
  if (!s.star_line && !line_values(a, s, std::span<double>(v).first(static_cast<std::size_t>(m) + 1), last, m))
    return false;
  int32_t q = last;
  if (t >= 1) {
    if (over_limit(a, s, last + t)) return false;
    read_continued(a, s, v, last + 1, t);
    q = last + t;
  }
  const bool layout = q == 1 || q == n - 1 || q == n + 1 || q == 2 * n - 1 || q == n * (n - 1) / 2 || q == m;
  if (layout && a.record.scale_parameter() > 0) ++q;
  out.take(v, q);
  return true;
}

// Class 8: n variances from the line, the rest after the last non-zero
// one from the following lines.
bool diagonal_rule(StructureLineArgs& a, LineState& s, ClassValues& out) {
  const int32_t n = s.n;
  if (over_limit(a, s, n)) return false;
  out.take({}, n);
  if (s.star_line) return true;
  int32_t last = 0;
  if (!line_values(a, s, out.v, last, n)) return false;
  read_continued(a, s, out.v, last + 1, n - last);
  return true;
}

// Classes 9-14: the unstructured and factor models.
bool matrix_rule(StructureLineArgs& a, LineState& s, ClassValues& out) {
  const int32_t n = s.n;
  const int32_t fc = a.record.form_class();
  s.default_type = type_code::kVariance;
  int32_t q = n * (n + 1) / 2;
  if (a.record.factor_flag() != 0) {
    if (s.factors == 0) s.factors = 2;
    if (fc == form_class::kFa || fc == form_class::kFacv || fc == form_class::kSar) q = n * s.factors;
  }
  const int32_t t = s.continuation;
  if (t > q) {
    const std::string text = fio::format("(A,I3,A,I4,A)", " !+", t, " is too big: Expecting", q, " initial values");
    for (int unit : {a.diagnostic_unit, channel::kReport}) {
      fio::write_line(unit, text);
      fio::write_line(unit, line_head(a, 80));
    }
    return false;
  }
  if (over_limit(a, s, q)) {
    write_screen_then_report(fio::format("(I6,A)", q, " variance parameters required for structure"));
    write_screen_then_report(line_head(a, 80));
    return false;
  }
  out.take({}, q);
  int32_t last = 0;
  if (!s.star_line && !line_values(a, s, out.v, last, q - std::max(t, 0))) return false;
  read_continued(a, s, out.v, q - t + 1, t);
  return true;
}

// Step 16 by form class.  Returns false when the line cannot be used.
bool class_rule(StructureLineArgs& a, LineState& s, const std::vector<double>& first, ClassValues& out) {
  StructureRecord& r = a.record;
  const int32_t fc = r.form_class();
  const bool scale = r.scale_parameter() > 0;
  if (fc == form_class::kIdentity && r.parameter_count() == 1) {
    out.take({0.0, first[1] != 0.0 ? first[1] : s.default_variance}, 1);
    return true;
  }
  if (fc <= form_class::kIdentity) {
    if (first[1] == 0.0) {
      out.take({}, 0);
      r.first_parameter() = 0;
      return true;
    }
    if (scale) {
      scale_not_allowed(a);
      return false;
    }
    out.take(first, 1);
    return true;
  }
  switch (fc) {
    case form_class::kAr:
    case form_class::kMa:
    case form_class::kArma:
    case 4:
    case form_class::kDistance: return correlation_rule(a, s, first, out);
    case form_class::kCorrelation: return correlation_class_rule(a, s, out);
    case form_class::kOwn: out.take(first, first[1] != 0.0 ? 1 : 0); return true;
    default: break;
  }
  if (fc > form_class::kSar) {
    invalid_structure(a, s);
    return false;
  }
  if (scale) {
    scale_not_allowed(a);
    return false;
  }
  return fc == form_class::kDiag ? diagonal_rule(a, s, out) : matrix_rule(a, s, out);
}

// Step 17: the sub-kind of the factor and Cholesky-type classes.
void numeric_sub_kind(StructureLineArgs& a, LineState& s) {
  StructureRecord& r = a.record;
  const int32_t k = s.factors;
  switch (r.form_class()) {
    case form_class::kFa:
    case form_class::kFacv: r.sub_kind() = k >= 2 ? k - 1 : 1; break;
    case form_class::kChol:
      fio::write_line(channel::kScreen, fio::free_format("Old CHOL", s.n, k));
      r.sub_kind() = k >= 2 ? k : s.n;
      break;
    case form_class::kAnte: r.sub_kind() = k >= 2 ? k : 2; break;
    default: break;
  }
}

}  // namespace

bool map_numeric_model(StructureLineArgs& a, LineState& s) {
  StructureRecord& r = a.record;
  if (a.debug) fio::write_line(a.diagnostic_unit, " AIDSTR Old syntax " + std::string(line_text(a, 1, s.field + 9)));
  const int32_t code = r.form_class();
  if (code >= 10099) {
    fio::write_line(channel::kReport, "DO not mix old and new G structure syntax");
    return false;
  }
  if (code >= 100) {
    // A plain model name: the first four models keep their class, the
    // matrix models from DIAG on are shifted onto their classes.
    const int32_t j = code - 10000;
    if (j < 0) {  // a number from 100 to 9999 names no class
      invalid_structure(a, s);
      return false;
    }
    if (j >= 4 && j <= 23) return false;
    r.form_class() = j < 4 ? j : j - 16;
  }
  return true;
}

bool read_class_values(StructureLineArgs& a, LineState& s) {
  const double v = a.trait_covariance.size() > 1 ? a.trait_covariance[1] : 0.0;
  s.default_variance = (a.residual_variance_number >= 1 ? sp(0.35f) : sp(0.02f)) * v;
  std::vector<double> first(4, 0.0);
  if (!s.star_line && !read_free(a, s.field, first, 3)) return false;
  ClassValues out;
  if (!class_rule(a, s, first, out)) return false;
  s.q = out.q;
  if (over_limit(a, s, s.q)) return false;
  for (int32_t j = 1; j <= s.q; ++j) a.params.set_value(s.total0 + j, out.v[static_cast<std::size_t>(j)]);
  if (!s.name_form) numeric_sub_kind(a, s);
  return true;
}

}  // namespace ostrel::getstr_detail
