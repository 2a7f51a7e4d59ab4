// The VCM change of parameters of the update: vcmcs carries values,
// scores and the AI matrix over to the VCM parameters before the Newton
// step, vcminv carries them back at the end, and the restraint keeps the
// modelled parameters inside their space.
#include "reml/update_vcm.h"

#include <cmath>
#include <new>
#include <vector>

#include "reml/update_steps.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/constraint_area.h"
#include "varstruct/structure_tables.h"
#include "shared/span1.h"

namespace ostrel::update_detail {
namespace {

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

// Projection entries below this are rounding left by the least-squares
// matrix and are taken as exactly zero.
constexpr double kProjectionZero = 1e-12;
// Trace dumps of the system: vcmcs below this order, vcminv below the next.
constexpr int32_t kDumpBefore = 10;
constexpr int32_t kDumpAfter = 30;
// The failure code of an area of the update that cannot be had.
constexpr int32_t kWorkspaceCode = 6;

ConstraintModelArea area_of(UpdateRun& r) { return ConstraintModelArea(r.a.vcm_area); }

double& packed(std::vector<double>& m, int64_t i, int64_t j) {
  return m[cell(i >= j ? packed_index(i, j) : packed_index(j, i))];
}
double& packed(Span1<double> m, int64_t i, int64_t j) { return m[i >= j ? packed_index(i, j) : packed_index(j, i)]; }

void fail(UpdateRun& r, const char* text) {
  q7verror(text, 3);
  r.a.error_word = kWorkspaceCode;
}

// Sizes the lists and the work area (NA x a reals) of this update.
bool size_lists(UpdateRun& r, int32_t a, int32_t b) {
  VcmForm& v = r.vcm;
  try {
    v.mod.assign(cell(b) + 1, 0);
    v.pos.assign(cell(b) + 1, 0);
    v.toff.assign(cell(a) + 1, 0);
    v.work.assign(cell(int64_t{r.a.na} * a + int64_t{a} * a) + 1, 0.0);
  } catch (const std::bad_alloc&) {
    fail(r, "Insufficient workspace for the VCM constraints of the parameter update");
    return false;
  }
  v.a = a;
  v.b = b;
  return true;
}

// Step 1: the modelled parameters (negative VC codes) in increasing order
// and their positions.  False when the area and the codes disagree.
bool take_lists(UpdateRun& r) {
  const ConstraintModelArea area = area_of(r);
  if (r.a.vcm_area.size() < 2) {
    fail(r, "VCM constraints without a constraint model area");
    return false;
  }
  const int32_t a = area.columns();
  const int32_t b = area.rows();
  if (a < 1 || b <= a || int64_t{2} * a * b + 1 >= static_cast<int64_t>(r.a.vcm_area.size())) {
    fail(r, "VCM constraint model area does not fit its header");
    return false;
  }
  if (!size_lists(r, a, b)) return false;
  VcmForm& v = r.vcm;
  int32_t taken = 0;
  for (int32_t p = 1; p <= r.a.ngam && taken < b; ++p) {
    if (r.vc(p) >= 0) continue;
    ++taken;
    v.mod[cell(taken)] = p;
    v.pos[cell(taken)] = r.position(p);
    if (v.pos[cell(taken)] < 1 || v.pos[cell(taken)] > r.a.na) {
      fail(r, "VCM modelled parameter has no place in the AI matrix");
      return false;
    }
  }
  if (taken < b) {
    fail(r, "VCM constraint model area has more rows than modelled parameters");
    return false;
  }
  return true;
}

// Step 2: rounding cleared from Q, the type of each VCM parameter and the
// warning for columns that link parameters of different types.
void set_up(UpdateRun& r) {
  ConstraintModelArea area = area_of(r);
  VcmForm& v = r.vcm;
  if (r.a.trace) fio::write_free(channel::kLog, "In VCMCS", v.a, v.b, r.a.na);
  int32_t mismatches = 0;
  for (int32_t j = 1; j <= v.a; ++j) {
    bool first = true;
    int32_t column_type = 0;
    for (int32_t k = 1; k <= v.b; ++k) {
      double& q = area.least_squares(k, j);
      if (std::fabs(q) < kProjectionZero) q = 0.0;
      const double m = area.model(k, j);
      if (m == 0.0) continue;
      const int32_t pk = v.mod[cell(k)];
      if (r.a.trace && r.a.iteration == 1)
        fio::write(channel::kLog, "(2I5,G12.4,2I5,2G12.4)", j, v.mod[cell(j)], r.gamma(pk), r.type(pk), pk, m, q);
      if (first) {
        first = false;
        v.toff[cell(j)] = r.type(pk) - r.type(v.mod[cell(j)]);
        column_type = r.type(pk);
      }
      if (r.type(pk) != column_type) ++mismatches;
    }
  }
  if (r.a.iteration == 1 && mismatches > 0) q7verror("VCM constraints link parameters of different types!", 2);
  for (int32_t j = 1; j <= v.a; ++j) r.a.parameters.type[v.mod[cell(j)]] += v.toff[cell(j)];
  v.set_up = true;
}

// Step 3 for one vector by parameter number: places 1..a take Q' x of the
// modelled values, places a+1..b zero.
void project(UpdateRun& r, Span1<double> x) {
  ConstraintModelArea area = area_of(r);
  const VcmForm& v = r.vcm;
  std::vector<double> w(cell(v.a) + 1, 0.0);
  for (int32_t j = 1; j <= v.a; ++j)
    for (int32_t k = 1; k <= v.b; ++k) w[cell(j)] += area.least_squares(k, j) * x[v.mod[cell(k)]];
  for (int32_t j = 1; j <= v.a; ++j) x[v.mod[cell(j)]] = w[cell(j)];
  for (int32_t k = v.a + 1; k <= v.b; ++k) x[v.mod[cell(k)]] = 0.0;
}

// The modelled values M g_n from the VCM values in places 1..a.
void expand(UpdateRun& r, Span1<double> x) {
  ConstraintModelArea area = area_of(r);
  const VcmForm& v = r.vcm;
  std::vector<double> w(cell(v.b) + 1, 0.0);
  for (int32_t k = 1; k <= v.b; ++k)
    for (int32_t j = 1; j <= v.a; ++j) w[cell(k)] += area.model(k, j) * x[v.mod[cell(j)]];
  for (int32_t k = 1; k <= v.b; ++k) x[v.mod[cell(k)]] = w[cell(k)];
}

// Step 4: s := T's in the work scores; the input scores follow.
void scores_to_vcm(UpdateRun& r) {
  ConstraintModelArea area = area_of(r);
  const VcmForm& v = r.vcm;
  std::vector<double> w(cell(v.a) + 1, 0.0);
  for (int32_t j = 1; j <= v.a; ++j)
    for (int32_t k = 1; k <= v.b; ++k) w[cell(j)] += area.model(k, j) * r.delta[cell(v.pos[cell(k)])];
  for (int32_t j = 1; j <= v.a; ++j) r.delta[cell(v.pos[cell(j)])] = w[cell(j)];
  for (int32_t k = v.a + 1; k <= v.b; ++k) r.delta[cell(v.pos[cell(k)])] = 0.0;
  for (int32_t k = 1; k <= v.b; ++k) r.a.scores[v.pos[cell(k)]] = r.delta[cell(v.pos[cell(k)])];
}

// By position: the index k of the modelled place there, or 0.
std::vector<int32_t> modelled_places(const VcmForm& v, int32_t na) {
  std::vector<int32_t> index(cell(na) + 1, 0);
  for (int32_t k = 1; k <= v.b; ++k) index[cell(v.pos[cell(k)])] = k;
  return index;
}

// Column j of the NA x a work area.
double& work_at(VcmForm& v, int32_t na, int32_t row, int32_t j) { return v.work[cell(int64_t{j - 1} * na + row)]; }

// Step 6: A := T'AT in the kept AI copy.  W = A(:, pos) M (NA x a) first.
void ai_to_vcm(UpdateRun& r) {
  ConstraintModelArea area = area_of(r);
  VcmForm& v = r.vcm;
  const int32_t na = r.a.na;
  const auto w = [&](int32_t row, int32_t j) -> double& { return work_at(v, na, row, j); };
  for (int32_t row = 1; row <= na; ++row)
    for (int32_t j = 1; j <= v.a; ++j) {
      double s = 0.0;
      for (int32_t k = 1; k <= v.b; ++k) s += packed(r.kept, row, v.pos[cell(k)]) * area.model(k, j);
      w(row, j) = s;
    }
  const std::vector<int32_t> index = modelled_places(v, na);
  for (int32_t row = 1; row <= na; ++row) {
    const int32_t kr = index[cell(row)];
    for (int32_t col = 1; col <= row; ++col) {
      const int32_t kc = index[cell(col)];
      if (kr == 0 && kc == 0) continue;
      double value = 0.0;
      if (kr > v.a || kc > v.a) {
        value = 0.0;
      } else if (kr == 0) {
        value = w(row, kc);
      } else if (kc == 0) {
        value = w(col, kr);
      } else {
        for (int32_t k = 1; k <= v.b; ++k) value += area.model(k, kr) * w(v.pos[cell(k)], kc);
      }
      packed(r.kept, row, col) = value;
    }
  }
}

// T X T' of a packed matrix X in the VCM form (rows and columns of the
// places a+1..b zero): the rows of the modelled places from those of the
// VCM places.
void packed_back(UpdateRun& r, std::span<double> x) {
  ConstraintModelArea area = area_of(r);
  VcmForm& v = r.vcm;
  const int32_t na = r.a.na;
  if (static_cast<int64_t>(x.size()) <= packed_length(na)) return;
  const auto w = [&](int32_t row, int32_t j) -> double& { return work_at(v, na, row, j); };
  for (int32_t row = 1; row <= na; ++row)
    for (int32_t j = 1; j <= v.a; ++j) w(row, j) = packed(x, row, v.pos[cell(j)]);
  const std::vector<int32_t> index = modelled_places(v, na);
  for (int32_t row = 1; row <= na; ++row) {
    const int32_t kr = index[cell(row)];
    for (int32_t col = 1; col <= row; ++col) {
      const int32_t kc = index[cell(col)];
      if (kr == 0 && kc == 0) continue;
      double value = 0.0;
      if (kr == 0 || kc == 0) {
        const int32_t other = kr == 0 ? row : col;
        const int32_t k = kr == 0 ? kc : kr;
        for (int32_t j = 1; j <= v.a; ++j) value += area.model(k, j) * w(other, j);
      } else {
        for (int32_t j = 1; j <= v.a; ++j)
          for (int32_t l = 1; l <= v.a; ++l) value += area.model(kr, j) * area.model(kc, l) * w(v.pos[cell(j)], l);
      }
      packed(x, row, col) = value;
    }
  }
}

void dump(int unit, std::span<const double> values) {
  if (!values.empty()) fio::write(unit, "(10F10.3)", values);
}

}  // namespace

bool vcmcs(UpdateRun& r) {
  if (!take_lists(r)) return false;
  if (!r.vcm.set_up) set_up(r);
  VcmForm& v = r.vcm;
  project(r, r.a.parameters.value);
  project(r, r.a.reference);
  for (int32_t k = 1; k <= v.b; ++k) r.restore[cell(v.mod[cell(k)])] = r.gamma(v.mod[cell(k)]);
  for (int32_t k = v.a + 1; k <= v.b; ++k) r.code(v.mod[cell(k)]) = constraint_code::kConstrained;
  scores_to_vcm(r);
  ai_to_vcm(r);
  if (r.a.trace && r.a.na < kDumpBefore) {
    dump(channel::kLog, std::span<const double>(r.delta).subspan(1, cell(r.a.na)));
    dump(channel::kLog, std::span<const double>(r.kept).subspan(1, cell(packed_length(r.a.na))));
  }
  v.active = true;
  return true;
}

void vcminv(UpdateRun& r) {
  VcmForm& v = r.vcm;
  if (!v.active) return;
  ConstraintModelArea area = area_of(r);
  expand(r, r.a.parameters.value);
  for (int32_t k = 1; k <= v.b; ++k) r.restore[cell(v.mod[cell(k)])] = r.gamma(v.mod[cell(k)]);
  std::vector<double> s(cell(v.b) + 1, 0.0);
  for (int32_t k = 1; k <= v.b; ++k)
    for (int32_t j = 1; j <= v.a; ++j) s[cell(k)] += area.model(k, j) * r.delta[cell(v.pos[cell(j)])];
  for (int32_t k = 1; k <= v.b; ++k) {
    r.delta[cell(v.pos[cell(k)])] = s[cell(k)];
    r.a.scores[v.pos[cell(k)]] = s[cell(k)];
  }
  if (r.a.trace && r.a.na < kDumpAfter) dump(channel::kLog, std::span<const double>(r.delta).subspan(1, cell(r.a.na)));
  packed_back(r, r.a.ginverse);
  packed_back(r, std::span<double>(r.inverse));
  for (int32_t j = 1; j <= v.a; ++j) r.a.parameters.type[v.mod[cell(j)]] -= v.toff[cell(j)];
  v.active = false;
}

// The hooks of the update: the change is made once, at the first modelled
// parameter met in the folding; the way back at the first one met at the
// end.
bool vcm_to_vcm_parameters(UpdateRun& r, int32_t) {
  if (r.vcm.active || r.a.error_word == kWorkspaceCode) return false;
  return vcmcs(r);
}

void vcm_restraint(UpdateRun& r, int32_t) {
  if (!r.vcm.active) return;
  vcminv(r);
  vcm_restrain(r);
}

}  // namespace ostrel::update_detail
