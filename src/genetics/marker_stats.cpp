// Per-marker statistics of a marker file (means, imputation, 2p(1-p),
// centres) and the starting marker weights.
#include <algorithm>
#include <cmath>
#include <vector>

#include "genetics/marker_read.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/freeread.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/prhist.h"

namespace ostrel {

namespace {

// Summarises a packed marker store marker by marker and sets the starting marker weights. The
// statistics take two passes: the first finds the means and extremes, the second fills missing
// values and stores each marker's variance and centre. The weights are set after that, because
// their scale may be divided by the variance sum the statistics leave in the marker state. Methods
// 4 and above then replace weights and effects by those of an earlier run, as far as its file can
// be read.
constexpr int kReport = 7;

// The flag lets the first value set both ends; without it a range such as 1 to 2 would be
// stretched down to 0.
struct Spread {
  double low = 0.0, high = 0.0;
  bool any = false;
  void add(double v) {
    low = any ? std::min(low, v) : v;
    high = any ? std::max(high, v) : v;
    any = true;
  }
};

void centring_lines(const markercommon_t& mc, const Spread& means) {
  if (mc.centring_code == -999) {
    fio::write_line(kReport, " Regressors centered at their respective means");
  } else if (mc.centring_code != 0) {
    fio::write(kReport, "(A,I0)", " Regressors centered at ", mc.centring_code);
    if (mc.centring_code < means.low || mc.centring_code > means.high)
      fio::write_line(kReport, " Notice: Not centered near the regressor means");
  }
}

// Starting weights and effects from the marker-effects file of a previous
// run: one heading line, then per marker the label, effect, standard
// error and weight in fields of 16 columns.  Stops quietly at an end of
// file or a line it cannot read.
void previous_weights(Workspace& ws, const markercommon_t& mc, const std::string& name) {
  fio::OpenSpec spec;
  spec.name = name;
  spec.status = fio::Status::Old;
  spec.action = fio::Action::Read;
  const int channel = 14;
  if (fio::open(channel, spec) != fio::kIoOk) return;
  std::string line;
  int64_t read = 0;
  if (fio::read_line(channel, line) == fio::kIoOk) {
    for (int64_t j = 1; j <= mc.marker_count; ++j) {
      if (fio::read_line(channel, line) != fio::kIoOk || line.size() < 16) break;
      std::vector<double> v;
      // The 16 label columns are cut off first, so digits in a label are not read as numbers.
      // v[1], the standard error, is passed over.
      if (!fio::read_numbers(line.substr(16), v, 3) || v[0] == kMissing || v[2] == kMissing) break;
      ws.x(mc.effects_start + j - 1) = v[0];
      ws.x(mc.weights_start + j - 1) = v[2];
      ++read;
    }
  }
  fio::close(channel);
  // After an early stop the markers already read keep the file's values and the others their
  // starting weight; the note appears only when every marker was read.
  if (read == mc.marker_count) fio::write_line(kReport, " Note: FBA Weights initialized from previous .mef file");
}

}  // namespace

// Returns 1 when the values do not fit the coding, by which time the store and the per-marker
// areas have already been changed. The argument `missing` serves only the message; the gaps
// themselves are found in the store.
int32_t marker_statistics(Workspace& ws, markercommon_t& mc, int64_t missing) {
  const MarkerLayout l = mc.layout();
  const int64_t n = l.genotypes, m = l.markers;
  std::span<int32_t> store(&ws.ix(mc.marker_area), static_cast<std::size_t>(l.store_words()));
  if (missing > 0)
    fio::write(kReport, "(I0,A,F6.2,A)", missing, " missing Regressor values (",
               100.0 * static_cast<double>(missing) / (static_cast<double>(n) * static_cast<double>(m)),
               "%) replaced by column average!");
  Spread values, means;
  std::vector<double> mean(static_cast<std::size_t>(m));
  for (int64_t j = 1; j <= m; ++j) {
    double sum = 0.0;
    int64_t count = 0;
    for (int64_t i = 1; i <= n; ++i)
      if (const double v = marker_measure(l, store, i, j); v != kMissing) {
        sum += v;
        ++count;
        values.add(v);
      }
    // Missing values count in neither sum nor divisor; a marker with no value at all gets mean 0.
    mean[static_cast<std::size_t>(j - 1)] = count > 0 ? sum / static_cast<double>(count) : 0.0;
    means.add(mean[static_cast<std::size_t>(j - 1)]);
  }
  std::vector<int64_t> classes(200, 0);
  double variance_sum = 0.0;
  // A separate pass, because the class of a real-valued marker needs the lowest and highest mean
  // over all markers.
  for (int64_t j = 1; j <= m; ++j) {
    const double mj = mean[static_cast<std::size_t>(j - 1)];
    // Missing values become the code nearest to the mean: the store holds
    // no missing codes afterwards.
    for (int64_t i = 1; i <= n; ++i) {
      if (marker_measure(l, store, i, j) != kMissing) continue;
      // A real store takes the mean itself, a coded store the nearest code: with a step of 1, a
      // mean of 1.3 gives code 1. The means are not taken again afterwards, so they remain those
      // of the observed values.
      if (l.bits == 32) put_marker(l, store, i, j, mj);
      else put_marker_code(l, store, i, j, static_cast<uint32_t>(nint(mj / static_cast<double>(l.step()))));
    }
    // This is 2p(1-p) with p half the mean: a mean of 0.6 gives p = 0.3 and 0.6 * 0.5 * 1.4 =
    // 0.42. The running sum below leaves out the factor 0.5, which is applied once at the end.
    ws.x(mc.variance_start + j - 1) = mj * 0.5 * (2.0 - mj);
    variance_sum += mj * (2.0 - mj);
    ws.x(mc.centres_start + j - 1) = mc.centring_code == -999 ? mj : static_cast<double>(mc.centring_code);
    int32_t c = marker_mean_class(mj);
    if (l.bits == 32)
      c = means.high > means.low
              ? std::clamp(static_cast<int32_t>(1.0 + 199.0 * (mj - means.low) / (means.high - means.low)), 1, 200)
              : 1;
    ++classes[static_cast<std::size_t>(c - 1)];
  }
  // Real-valued regressors get a sum of 1, so dividing the weight scale by it changes nothing.
  mc.variance_sum = l.bits == 32 ? 1.0 : 0.5 * variance_sum;
  prhist("Marker Means", classes, kReport, l.bits == 32 ? means.low : 0.0, l.bits == 32 ? means.high : 2.0);
  fio::write(kReport, "(A,G14.6,A,G14.6)", "Regressor values ranged", values.low, " to", values.high);
  fio::write(kReport, "(A,G14.6,A,G14.6)", "Regressor Means ranged ", means.low, " to", means.high);
  if (l.bits == 32 ? !(means.low < means.high)
                   : (values.low < 0.0 || values.high > 2.0 || values.high - values.low > 2.0)) {
    fio::write_line(kReport, " Error: the regressor values do not fit the coding of " + mc.file_name);
    return 1;
  }
  centring_lines(mc, means);
  return 0;
}

void marker_weights(Workspace& ws, markercommon_t& mc, const std::string& job_base) {
  const int32_t k0 = mc.method;
  // Methods above 21 carry decimals: the loop below divides by 10 until at most 21 is left, so 45
  // gives 4.5 and 250 gives 2.5, while 21 stays 21. Negative methods count as 0.
  double k = static_cast<double>(std::max(k0, 0));
  while (k > 21.0) k = static_cast<double>(static_cast<float>(k) / 10.0f);
  mc.weight_degrees = k;
  const double s = mc.variance_sum;
  if ((k0 == 0 && s != 1.0) || k0 >= 1) {
    std::string text = fio::format("(A,F12.4)", "Sigma2p(1-p) is ", s);
    if (k0 >= 1) text += fio::format("(A,I0,A,F8.2)", " !FBA ", k0, " ChiDF ", k);
    fio::write_line(kReport, text);
  }
  if (mc.matrix_scale > 0.001) fio::write(kReport, "(A,G14.6)", "GRM matrix scaling factor is ", mc.matrix_scale);
  const double t = mc.degrees_t;
  double scale = k0 >= 3 ? (k - t) / (k + 1.0) : 0.25;
  // Integer division makes this test skip formulas 2 and 3, whose scale stays undivided. Otherwise
  // a matrix scale above 0.001 takes the place of the variance sum.
  if (mc.weight_formula / 2 != 1) scale /= mc.matrix_scale > 0.001 ? mc.matrix_scale : s;
  // The weights take the scale in double precision: kept as a 4-byte real
  // it would put a relative error of 1e-7 into every element of G.
  mc.scale_factor = static_cast<float>(scale);
  mc.zero_threshold = static_cast<float>(scale * (1.0 + 1e-7));
  // All markers start equal. Below method 3, with a divisor of 50, the scale is 0.25 / 50 = 0.005
  // and each weight 0.02.
  for (int64_t j = 0; j < mc.marker_count; ++j) ws.x(mc.weights_start + j) = 4.0 * scale;
  if (fio::is_open(channel::kResidualStats))
    fio::write(channel::kResidualStats, "(A,4G14.6)", " Marker weights k t S w1", k, t, scale, 4.0 * scale);
  // Must come after the uniform weights, which it overwrites.
  if (k0 >= 4) previous_weights(ws, mc, marker_effects_name(job_base));
}

}  // namespace ostrel
