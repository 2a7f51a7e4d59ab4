// Pivot bookkeeping of absorption: a singular position and a good pivot.
#include <cmath>
#include <cstdlib>

#include "mme/absorb_steps.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/messages.h"

namespace ostrel::absorb {

// The equation is looked up after any dense swap, so the one now at this position is marked.
// is_new is false when its term code was already negative, and then neither the code nor the
// messages are touched.
void mark_singular(Run& r, int32_t eqn, double d, bool is_new) {
  const int32_t o = r.eqt.order(eqn);
  if (is_new) {
    int32_t& code = r.eqt.term_code(o);
    if (code > 0) code = -code;
    if (r.a.iteration >= 2 && !r.a.suppress_new_singularity) {
      q7verror(" Unexpected new singularity in model", 2);
      if (r.a.message_channel == channel::kLog && d != 0.0) {
        fio::write(channel::kLog, "(A,2I6,3E15.5)", "Q7VXXA Extra singularity", o, eqn, d, r.tolerance(eqn), r.tol);
      }
    }
  }
  // This slot of the pivot array held the tolerance until now. Zero marks the position as
  // singular, and later row updates and rounding sums skip it.
  r.tolerance(eqn) = 0.0;
  r.a.solutions[eqn] = 0.0;
  ++r.a.singular_count;
}

void accept_pivot(Run& r, int32_t eqn, double d) {
  const int32_t term = std::abs(r.eqt.term_code(r.eqt.order(eqn)));
  // The absolute value lets a negative pivot count too: d = -4 adds ln 4.
  r.a.logdet += std::log(std::fabs(d));
  ++r.a.term_rank[term];
  // Overwrites the tolerance of this position, so every pivot test on it must come first.
  r.a.pivots[eqn] = 1.0 / d;
}

}  // namespace ostrel::absorb
