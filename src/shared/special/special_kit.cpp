/*
 * Fills the kit with limits derived from the machine constants, and passes messages on while
 * tracking the highest severity. The kit is handed to helpers while still incomplete, which works
 * because they read none of its saved limits. Messages raised during the build count toward the
 * severity of the returned kit.
 */
#include "shared/special/special_kit.h"

#include <algorithm>
#include <cmath>

#include "shared/messages.h"
#include "shared/special/chebyshev.h"
#include "shared/special/coefficients.h"
#include "shared/special/gamma.h"
#include "shared/special/machine_constants.h"

namespace ostrel {

SpecialKit make_special_kit() {
  SpecialKit kit;
  const float eta_double = static_cast<float>(0.1 * d1mach(kit, 3));
  kit.ngam = initds(kit, kGamcs, 42, eta_double);
  dgamlm(kit, kit.gamma_xmin, kit.gamma_xmax);
  kit.gamma_dxrel = std::sqrt(d1mach(kit, 4));

  kit.nalgm = initds(kit, kAlgmcs, 15, static_cast<float>(d1mach(kit, 3)));
  kit.lgmc_xbig = 1.0 / std::sqrt(d1mach(kit, 3));
  // The smaller of the two bounds keeps 12x below the largest double and 1/(12x) above the
  // smallest normal one.
  kit.lgmc_xmax = std::exp(std::min(std::log(d1mach(kit, 2) / 12.0), -std::log(12.0 * d1mach(kit, 1))));

  const double eta_single = 0.1 * r1mach(kit, 3);
  kit.ntpsi = inits(kit, kPsics, 23, eta_single);
  kit.ntapsi = inits(kit, kApsics, 16, eta_single);
  kit.psi_xbig = 1.0 / std::sqrt(r1mach(kit, 3));
  kit.psi_dxrel = std::sqrt(r1mach(kit, 4));

  kit.besks_xmax = -std::log(d1mach(kit, 1));
  kit.bskes_alnbig = std::log(d1mach(kit, 2));
  return kit;
}

void kit_message(SpecialKit& kit, std::string_view text, int32_t level) {
  q7verror(text, level);
  // q7verror raises levels 1..3 by one to the severity it stores.
  const int32_t stored = (level >= 1 && level <= 3) ? level + 1 : level;
  // Level 2 counts as severity 3; a code outside 1..5 leaves the record alone.
  if (stored >= 1 && stored <= 5) kit.worst_severity = std::max(kit.worst_severity, stored);
}

void kit_severity_message(SpecialKit& kit, std::string_view text, int32_t severity) {
  q7vcormsg(text, severity);
  if (severity >= 1 && severity <= 5) kit.worst_severity = std::max(kit.worst_severity, severity);
}

}  // namespace ostrel
