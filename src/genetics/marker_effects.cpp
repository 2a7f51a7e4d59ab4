// Marker effects, their standard errors and their report.
#include "genetics/marker_effects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "genetics/getmarkers.h"
#include "genetics/grm_form.h"
#include "genetics/marker_reweight.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/replace_file.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/q7vtme.h"

namespace ostrel {

namespace {

constexpr int kReport = 7;
constexpr int kStats = channel::kResidualStats;
constexpr int kSide = channel::kSideTable;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The leading n x n block of G^-1 as a full square matrix by rows.
std::vector<double> inverse_square(Workspace& ws, const markercommon_t& mc) {
  // Filling both halves from the packed lower triangle lets gbluppev run along contiguous rows, at
  // the price of n * n doubles beside the packed form. Element (i, k), 1-based, lands at (i - 1) *
  // n + k - 1 and at its mirror place.
  const int64_t n = mc.genotypes;
  std::vector<double> gi(at(n * n));
  for (int64_t i = 1; i <= n; ++i)
    for (int64_t k = 1; k <= i; ++k) {
      const double v = ws.x(mc.matrix_slot + packed_index(i, k));
      gi[at((i - 1) * n + k - 1)] = gi[at((k - 1) * n + i - 1)] = v;
    }
  return gi;
}

// The centred column z_j of marker j.
void column(const markercommon_t& mc, std::span<const int32_t> store, double centre, int64_t j,
            std::vector<double>& z) {
  // z must already hold n elements, since they are assigned in place; gbluppev reuses one vector
  // for marker after marker.
  const MarkerLayout l = mc.layout();
  for (int64_t i = 1; i <= l.genotypes; ++i) z[at(i - 1)] = centred_marker(l, store, i, j, centre);
}

// A view into the integer workspace, not a copy. Its length comes from the current layout of mc,
// so the marker store must have been read before this is called.
std::span<const int32_t> store_of(Workspace& ws, const markercommon_t& mc) {
  const MarkerLayout l = mc.layout();
  return {&ws.ix(mc.marker_area), at(l.store_words())};
}

// z' A z for a full square A stored by rows. A zero in z skips its whole row, which would add
// nothing. With A = (2 1; 1 2) and z = (1, -1) the rows give 1 and -1, and the sum is 1 * 1 + (-1)
// * (-1) = 2.
double quadratic(const std::vector<double>& a, const std::vector<double>& z, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    if (z[at(i)] == 0.0) continue;
    double r = 0.0;
    const double* row = &a[at(i * n)];
    for (int64_t k = 0; k < n; ++k) r += row[k] * z[at(k)];
    s += z[at(i)] * r;
  }
  return s;
}

std::string label_field(const markercommon_t& mc, int64_t j) {
  const std::string& label = mc.labels[at(j - 1)];
  // Both branches give 16 columns, so the values that follow stay aligned: a one-word label is
  // printed as a number in 10 columns and 6 blanks, a longer one is cut or padded as text.
  if (mc.label_words == 1) return fio::format("(I10,6X)", static_cast<int64_t>(std::atoll(label.c_str())));
  std::string s = label.substr(0, 16);
  s.resize(16, ' ');
  return s;
}

// Step 2 of the report: the weight formula of a reweighting method.
void method_lines(const markercommon_t& mc, double genetic_variance) {
  fio::write_line(kReport, " The model was fitted using [u^2_j/S^2 + (k-t)/s]/(k+1) as effect variance");
  // The divisor printed as s: matrix_scale when it is above 0.001, otherwise 1 for a
  // weight_formula above 1, where gblup_new_weights leaves k - t undivided, and otherwise
  // variance_sum.
  const double d = mc.matrix_scale > 0.001 ? mc.matrix_scale : mc.weight_formula > 1 ? 1.0 : mc.variance_sum;
  fio::write(kReport, "(A,ES12.4,A,F6.2,A,I1,A,F9.2,A)", " where S^2=", genetic_variance, "; k=", mc.weight_degrees,
             "; t=", mc.degrees_t, " and s=", d, ".");
  fio::write(kReport, "(A,F12.3)", " The ratio of genetic:marker variance is", mc.variance_sum);
  if (mc.zeroed_count > 0)
    fio::write(kReport, "(I8,A,F8.4,A)", mc.zeroed_count, " relative marker variances less than",
               static_cast<double>(mc.zero_threshold), " were fixed at 0.");
}

}  // namespace

std::string mef_value(double v, int width, int digits) {
  const double a = std::fabs(v);
  char b[64];
  // Zero is taken here because the exponent form needs log10(a), which is not finite for 0.
  if (v == 0.0 || (a >= 0.1 && a < std::pow(10.0, digits))) {
    // Fixed point with the decimals that give `digits` significant digits,
    // right-aligned in width - 4 columns and 4 blanks.
    int decimals = digits - 1;
    // The digits before the point reduce the decimals: 123.456 with 7 digits has floor(log10) = 2,
    // so 7 - 1 - 2 = 4 decimals give 123.4560. Below 1 the leading 0 is not significant, so 0.25
    // gets 7 decimals, 0.2500000.
    if (a >= 1.0) decimals = std::max(0, digits - 1 - static_cast<int>(std::floor(std::log10(a))));
    if (a >= 0.1 && a < 1.0) decimals = digits;
    std::snprintf(b, sizeof b, "%*.*f    ", width - 4, decimals, v);
    // Rounding may carry into one more digit (9.9999999 -> 10.000000).
    std::string s(b);
    if (static_cast<int>(s.size()) > width) s = s.substr(s.size() - static_cast<std::size_t>(width));
    return s;
  }
  // 0.dddddddE+xx
  int e = static_cast<int>(std::floor(std::log10(a))) + 1;
  // Scales a into 0.1 <= mant < 1. For 0.05, floor(log10) is -2, so e = -1 and mant = 0.5, printed
  // as 0.5000000E-01.
  double mant = a / std::pow(10.0, e);
  // Rounding can push the mantissa up to 10^digits, one digit too many for the field. 0.099999999
  // has mant 0.99999999, which rounds to 10000000; dividing by 10 and raising e gives
  // 0.1000000E+00.
  if (std::lround(mant * std::pow(10.0, digits)) >= static_cast<long>(std::pow(10.0, digits))) {
    mant /= 10.0;
    ++e;
  }
  std::snprintf(b, sizeof b, "%s0.%0*ldE%c%02d", v < 0 ? "-" : "", digits, std::lround(mant * std::pow(10.0, digits)),
                e < 0 ? '-' : '+', std::abs(e));
  const std::string text(b);
  // Text as long as the width or longer is returned uncut, so a large exponent widens the column
  // instead of losing digits.
  return static_cast<int>(text.size()) >= width
             ? text
             : std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

void gblupeffects(Workspace& ws, markercommon_t& mc, std::span<const double> ghat, double genetic_variance) {
  q7vtme(kStats, " Start NewWeight");
  const int64_t n = mc.genotypes;
  // v = G^-1 g-hat with the packed triangle: row i for k <= i, the same
  // entries by column for k > i.
  std::vector<double> v(at(n), 0.0);
  for (int64_t i = 1; i <= n; ++i) {
    // Reading row[k - 1] along the row relies on the packed triangle holding the elements of one
    // row consecutively.
    const double* row = &ws.x(mc.matrix_slot + packed_index(i, 1));
    double s = 0.0;
    for (int64_t k = 1; k <= i; ++k) {
      s += row[k - 1] * ghat[at(k - 1)];
      // An off-diagonal element serves twice, in the sum of its own row and in that of its column.
      // For n = 2, row 2 adds g21 * ghat2 to v1 here, while s collects g21 * ghat1 + g22 * ghat2
      // for v2. The diagonal is excluded so that it counts once.
      if (k < i) v[at(k - 1)] += row[k - 1] * ghat[at(i - 1)];
    }
    v[at(i - 1)] += s;
  }
  const std::span<const int32_t> store = store_of(ws, mc);
  const MarkerLayout l = mc.layout();
  for (int64_t j = 1; j <= mc.marker_count; ++j) {
    const double w = ws.x(mc.weights_start + j - 1);
    double a = 0.0;
    if (w > 0.0) {
      const double c = ws.x(mc.centres_start + j - 1);
      double r = 0.0;
      for (int64_t i = 1; i <= n; ++i) r += centred_marker(l, store, i, j, c) * v[at(i - 1)];
      if (std::fabs(r) < 1e-8) r = 0.0;
      a = w * r;
    }
    ws.x(mc.effects_start + j - 1) = a;
  }
  // This must follow the loop: for a method of 3 or more it overwrites the weights that the loop
  // reads, and it takes the stored effects as input.
  gblup_new_weights(ws, mc, genetic_variance);
  q7vtme(kStats, " Done Newweights");
}

void gbluppev(Workspace& ws, markercommon_t& mc, std::span<const double> pev, double genetic_variance) {
  const int64_t n = mc.genotypes, m = mc.marker_count;
  // Cleared before the switch is tested, so that gblupreport prints zeros and not leftover
  // workspace values when no errors are computed.
  for (int64_t j = 0; j < m; ++j) ws.x(mc.errors_start + j) = 0.0;
  if (mc.pev_switch < 1) return;
  const std::vector<double> gi = inverse_square(ws, mc);
  // R = G^-1 (s2 C^gg) G^-1, through the full square of the block.
  std::vector<double> c(at(n * n)), t(at(n * n), 0.0), r(at(n * n), 0.0);
  for (int64_t i = 1; i <= n; ++i)
    for (int64_t k = 1; k <= i; ++k)
      c[at((i - 1) * n + k - 1)] = c[at((k - 1) * n + i - 1)] = pev[at(packed_index(i, k) - 1)];
  // T = G^-1 C first, then R = T G^-1 below. The inner loop runs along rows of both matrices, and
  // a zero factor skips a pass that would add nothing. Together with gi and c this holds four n x
  // n squares at once.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t q = 0; q < n; ++q) {
      const double g = gi[at(i * n + q)];
      if (g == 0.0) continue;
      for (int64_t k = 0; k < n; ++k) t[at(i * n + k)] += g * c[at(q * n + k)];
    }
  for (int64_t i = 0; i < n; ++i)
    for (int64_t q = 0; q < n; ++q) {
      const double g = t[at(i * n + q)];
      if (g == 0.0) continue;
      for (int64_t k = 0; k < n; ++k) r[at(i * n + k)] += g * gi[at(q * n + k)];
    }
  q7vtme(kStats, " PEV BCB formed");
  const std::span<const int32_t> store = store_of(ws, mc);
  std::vector<double> z(at(n));
  for (int64_t j = 1; j <= m; ++j) {
    const double w = ws.x(mc.weights_start + j - 1);
    // Skipping keeps 1 / w below from dividing by zero; the error stays at the 0 written above.
    if (w <= 0.0) continue;
    column(mc, store, ws.x(mc.centres_start + j - 1), j, z);
    // Only the second term is multiplied by s2g, as pev already carries its variance. With w =
    // 0.5, z'Rz = 0.3, z'G^-1z = 1.2 and s2g = 2 the variance is 0.3 + (2 - 1.2) * 2 = 1.9, and
    // the error is 0.5 * sqrt(1.9) = 0.689.
    const double variance = quadratic(r, z, n) + (1.0 / w - quadratic(gi, z, n)) * genetic_variance;
    ws.x(mc.errors_start + j - 1) = variance > 0.0 ? w * std::sqrt(variance) : 0.0;
  }
  q7vtme(kStats, " End PEV");
}

void gblupreport(Workspace& ws, const markercommon_t& mc, const std::string& job_base, double genetic_variance) {
  if (mc.method == -1) return;
  if (mc.method >= 3) method_lines(mc, genetic_variance);
  const int64_t m = mc.marker_count;
  double sum = 0.0;
  for (int64_t j = 0; j < m; ++j) sum += std::fabs(ws.x(mc.effects_start + j));
  // Five times the mean absolute effect: the bar for the listing under method 0 and the unit of
  // the stars. The return on 0 also protects the division by big further down.
  const double big = 5.0 * sum / static_cast<double>(m);
  if (big == 0.0) return;
  double limit = 1.2 * static_cast<double>(mc.scale_factor);
  // Without zeroed markers the limit is 1.2 times the smallest of the first 100 weights at most.
  // After zeroing that minimum could be 0, so scale_factor is used, where zero_small_weights
  // leaves the smallest weight from before the zeroing.
  if (mc.zeroed_count <= 0) {
    double smallest = ws.x(mc.weights_start);
    for (int64_t j = 1; j < std::min<int64_t>(m, 100); ++j) smallest = std::min(smallest, ws.x(mc.weights_start + j));
    limit = 1.2 * smallest;
  }
  std::vector<std::string> lines;
  std::string heading = mc.marker_heading.substr(0, 16);
  heading.resize(16, ' ');
  lines.push_back(heading + std::string(8, ' ') + "Effect        seEffect  Weighting_in_G");
  const bool stats = fio::is_open(kStats);
  if (stats) {
    fio::write_line(kStats, "");
    fio::write_line(kStats, " Listing of the larger marker/regressor effects");
  }
  for (int64_t j = 1; j <= m; ++j) {
    const double a = ws.x(mc.effects_start + j - 1), se = ws.x(mc.errors_start + j - 1),
                 w = ws.x(mc.weights_start + j - 1);
    lines.push_back(label_field(mc, j) + mef_value(a) + mef_value(se) + mef_value(w));
    // This test limits just the listing; the file gets a line for each marker. Positive methods
    // select by weight, method 0 by the size of the effect.
    const bool listed = (mc.method > 0 && w > limit) || (mc.method == 0 && std::fabs(a) > big);
    if (listed && stats) {
      std::string label = mc.labels[at(j - 1)].substr(0, 16);
      label.resize(16, ' ');
      // One star stands for four times big, rounded and capped at 99: an effect of 8 * big gets 2
      // stars, one just above big gets none.
      const auto stars = std::min<int64_t>(99, static_cast<int64_t>(nint(std::fabs(a) / big * 0.25)));
      fio::write_line(kStats, fio::format("(I10,2X)", j) + label + mef_value(a, 14, 6) + mef_value(se, 14, 6) + " " +
                                  std::string(at(stars), '*'));
    }
  }
  // Written whole under a temporary name, then renamed.
  const std::string name = marker_effects_name(job_base);
  fio::write_replacing(name, kSide, fio::Form::Formatted, [&]() {
    for (const std::string& l : lines)
      if (const int rc = fio::write_line(kSide, l); rc != 0) return rc;
    return 0;
  });
}

}  // namespace ostrel
