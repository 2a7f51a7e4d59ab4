// The restraint of VCM-modelled parameters to their space at the end of
// the update: the Newton step of the VCM parameters is taken without the
// rules by type, so a modelled correlation may leave (-1, 1) or a modelled
// variance turn negative.  Such values are pulled back, the VCM parameters
// are formed again from them, and the modelled parameters are fixed when
// the restraint leaves them (nearly) where they were.
#include <algorithm>
#include <cmath>
#include <vector>

#include "reml/update_steps.h"
#include "reml/update_vcm.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/constraint_area.h"
#include "varstruct/structure_tables.h"

namespace ostrel::update_detail {
namespace {

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

// A modelled value that grew more than this factor from the previous
// iteration's sends all restraints of the set to the midpoint.
constexpr double kRunaway = 10.0;
// Largest change factor of a modelled parameter other than a correlation.
constexpr double kLargestFactor = 5.0;
// Below this mean relative change the restrained set is fixed.
inline const double kStalled = sp(0.005f);

double sign_of(double x) { return x < 0.0 ? -1.0 : 1.0; }

// The restrained value of one modelled parameter (old the previous
// iteration's value, now the value the update gave).
double restrained(int32_t type, double old, double now, bool midpoint) {
  double v = now;
  if (old != 0.0) {
    const double ratio = now / old;
    if (type == type_code::kCorrelation) {
      const double a = std::fabs(old);
      if (ratio >= 0.0 && std::fabs(now) > std::min(a + 0.25, 0.999))
        v = sign_of(now) * std::min(a + 0.25, (a + 2.0) / 3.0);
      else if (ratio < 0.0) v = -0.5 * old;
    } else if (type == type_code::kVariance) {
      if (old > 0.0 && now < 0.0) v = 0.5 * std::fabs(old);
    } else if (std::fabs(ratio) > kLargestFactor) {
      v = sign_of(now) * std::fabs(kLargestFactor * old);
    }
  }
  if (midpoint && v == now) v = (old + now) / 2.0;
  return v;
}

// The VCM parameters again from the restrained modelled values (Q'g),
// then the modelled values from them (M g_n), so that they stay in the
// model's column space.
void refit(UpdateRun& r) {
  ConstraintModelArea area(r.a.vcm_area);
  const VcmForm& v = r.vcm;
  std::vector<double> n(cell(v.a) + 1, 0.0);
  for (int32_t j = 1; j <= v.a; ++j)
    for (int32_t k = 1; k <= v.b; ++k) n[cell(j)] += area.least_squares(k, j) * r.gamma(v.mod[cell(k)]);
  for (int32_t k = 1; k <= v.b; ++k) {
    double g = 0.0;
    for (int32_t j = 1; j <= v.a; ++j) g += area.model(k, j) * n[cell(j)];
    r.gamma(v.mod[cell(k)]) = g;
  }
}

void fix_modelled(UpdateRun& r) {
  const VcmForm& v = r.vcm;
  for (int32_t k = 1; k <= v.b; ++k) r.code(v.mod[cell(k)]) = constraint_code::kBoundary;
  for (const char* line :
       {"Modelled parameters, sigma_m, derived from the VCM parameters",
        "using sigma_m = M sigma_n, are restrained to their parameter space",
        "and the VCM parameters, sigma_n, are therefore now fixed;",
        "but they and related parameters are probably not at optimum values.",
        "The VCM model should be reparametrized using the restrained", "parameters and fixing these."})
    q7verror(line, 2);
}

}  // namespace

void vcm_restrain(UpdateRun& r) {
  const VcmForm& v = r.vcm;
  bool midpoint = false;
  for (int32_t k = 2; k <= v.b; ++k) {
    const int32_t p = v.mod[cell(k)];
    if (r.ref(p) != 0.0 && std::fabs(r.gamma(p) / r.ref(p)) > kRunaway) midpoint = true;
  }
  int32_t count = 0;
  for (int32_t k = 1; k <= v.b; ++k) {
    const int32_t p = v.mod[cell(k)];
    const double old = r.ref(p);
    const double now = r.gamma(p);
    const double value = restrained(r.type(p), old, now, midpoint);
    if (value == now) continue;
    ++count;
    r.gamma(p) = value;
    q7verror("VCM constrained parameters restrained to parameter space.", 2);
    if (log_lines_on(r))
      fio::write(channel::kLog, "(A,2I5,F10.4,A,F10.4,A,F10.4)", " VCMupd", v.pos[cell(k)], p, old, "=>", now, "=>",
                 value);
  }
  if (count == 0) return;
  refit(r);
  double sum = 0.0;
  for (int32_t k = 1; k <= v.b; ++k) {
    const int32_t p = v.mod[cell(k)];
    const double change = r.gamma(p) - r.ref(p);
    if (log_lines_on(r))
      fio::write(channel::kLog, "(A,2I5,3F12.4)", "VCMA", v.pos[cell(k)], p, r.ref(p), r.gamma(p), change);
    if (r.ref(p) != 0.0) sum += std::fabs(change / r.ref(p));
  }
  if (sum / v.b < kStalled) fix_modelled(r);
  r.a.held_count += count;
}

}  // namespace ostrel::update_detail
