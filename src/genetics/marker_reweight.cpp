// New marker weights of a reweighting method and the Bayes B zeroing.
#include "genetics/marker_reweight.h"

#include <algorithm>
#include <vector>

#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

constexpr int kStats = channel::kResidualStats;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The comparison is strict: a weight equal to the limit is neither counted here nor zeroed below.
int32_t count_below(std::span<const double> w, double limit) {
  return static_cast<int32_t>(std::count_if(w.begin(), w.end(), [&](double v) { return v < limit; }));
}

}  // namespace

// Sets weights near the smallest one to 0 and returns the state for the next round. w must not be
// empty, as the minimum is dereferenced; gblup_new_weights returns earlier when there are no
// markers.
ZeroingState zero_small_weights(std::span<double> w, const ZeroingState& last, int32_t percent, double k, double s) {
  const double smallest = *std::min_element(w.begin(), w.end());
  // The distance of the last threshold above the smallest weight of that round, carried over to
  // the new smallest weight.
  const double gap = static_cast<double>(last.threshold) - static_cast<double>(last.scale);
  const double p = 0.001 * percent;
  const double cap = p * p / (k + 1.0) / s;
  // The wanted number of zeroed markers, 200 for 1000 markers and 20 percent. Until the last round
  // exceeded it, the gap doubles up to cap: a gap of 3E-7 under a cap of 8E-7 becomes 6E-7, then
  // 8E-7. Afterwards the gap is kept.
  const float many = 0.01f * static_cast<float>(w.size()) * static_cast<float>(percent);
  ZeroingState next;
  next.threshold =
      static_cast<float>(static_cast<float>(last.zeroed) > many ? smallest + gap : smallest + std::min(2.0 * gap, cap));
  next.scale = static_cast<float>(smallest);
  // Read back from the float, so that counting and zeroing use exactly the threshold that is
  // stored.
  const double limit = next.threshold;
  const int32_t before = count_below(w, limit);
  const bool stats = fio::is_open(kStats);
  if (stats)
    fio::write(kStats, "(A,2I8,2ES14.6)", " Weights below threshold, previous zeroed, S, T", before, last.zeroed,
               static_cast<double>(next.scale), limit);
  for (double& v : w)
    if (v < limit) v = 0.0;
  next.zeroed = count_below(w, limit);
  if (stats) {
    fio::write_line(kStats, "");
    fio::write(kStats, "(A,I6,F6.1,A,2ES12.4)", " Bayes B", next.zeroed,
               100.0 * next.zeroed / static_cast<double>(std::max<std::size_t>(w.size(), 1)), " % zeroed effects",
               limit - static_cast<double>(next.scale), cap);
  }
  return next;
}

void gblup_new_weights(Workspace& ws, markercommon_t& mc, double genetic_variance) {
  const int64_t m = mc.marker_count;
  if (mc.method < 3 || m <= 0 || genetic_variance <= 0.0) return;
  const double k = mc.weight_degrees, t = mc.degrees_t, s = mc.variance_sum;
  // The part of the new weight that does not depend on the effect. With k = 4, t = 2, s = 4 and
  // formula 1 it is 0.5; an effect of 0.2 with s2g = 0.5 adds 0.08, and the weight is 0.58 / 5 =
  // 0.116.
  const double prior = mc.weight_formula >= 2 ? k - t : (k - t) / s;
  std::span<double> w(&ws.x(mc.weights_start), at(m));
  for (int64_t j = 0; j < m; ++j) {
    const double a = ws.x(mc.effects_start + j);
    w[at(j)] = (a * a / genetic_variance + prior) / (k + 1.0);
  }
  // Zeroing comes before the sums below, so that they use the final weights. The threshold, scale
  // and count kept in mc link one call to the next.
  if (mc.zero_percentage >= 1) {
    const ZeroingState z =
        zero_small_weights(w, {.threshold = mc.zero_threshold, .scale = mc.scale_factor, .zeroed = mc.zeroed_count},
                           mc.zero_percentage, k, s);
    mc.zero_threshold = z.threshold;
    mc.scale_factor = z.scale;
    mc.zeroed_count = z.zeroed;
  }
  // The marker variance sum follows the weights: M sum w_j 2p_j(1-p_j) /
  // sum w_j.
  double sw = 0.0, swv = 0.0;
  for (int64_t j = 0; j < m; ++j) {
    sw += w[at(j)];
    swv += w[at(j)] * ws.x(mc.variance_start + j);
  }
  // Weights 1 and 3 with variances 0.5 and 0.3 give 2 * 1.4 / 4 = 0.7. If the weights sum to 0 the
  // old value stays, which avoids a division by zero.
  if (sw > 0.0) mc.variance_sum = static_cast<double>(m) * swv / sw;
  if (fio::is_open(kStats))
    fio::write(kStats, "(A,F10.2,3ES12.4,3I5)", " S2PQ Scle Gvar Swts RT MKRM PI", mc.variance_sum,
               sw / static_cast<double>(m) * mc.variance_sum, genetic_variance, sw, mc.weight_formula, mc.method,
               mc.zero_percentage);
}

}  // namespace ostrel
