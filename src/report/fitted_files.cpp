/*
 * Turns the working responses and residuals of a fit into fitted values and residuals on the
 * requested scale, with one output line per record. aidrst walks the positions in record order;
 * convert_record recovers the linear predictor, passes it through inverse_link and, for the
 * deviance and Pearson kinds, calls the matching helper. The results replace the inputs in the
 * caller's vectors, so a second call on the same vectors would convert values already converted.
 * Outlier lines are copied to the residual-statistics channel, which also receives the leverage
 * trace.
 */
#include "report/fitted_files.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/fio/format_parsed.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/opentxtcsv.h"
#include "report/solution_files.h"

namespace ostrel {

namespace {

// The standard normal distribution function.
double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// Binomial probabilities are kept inside [1e-5, 1 - 1e-5] where they are
// divided by or taken the logarithm of, so a record whose fitted
// probability reaches 1 gets a finite residual.
constexpr double kProbabilityFloor = 1e-5;

double sign_of(double r) { return r < 0.0 ? -1.0 : 1.0; }

// Returns d for a residual of sqrt(2 d). Terms with log(data_mu) are dropped when data_mu is near
// or below 0, where the logarithm has no finite value. Poisson with data_mu = 3 and y = 2 gives 2
// - 3 + 3 log 1.5 = 0.216, so a residual of 0.658 when sigma_root is 1.
double deviance(const FittedArgs& a, double data_mu, double y) {
  const double q = data_mu / y;
  const double phi = a.distribution_parameter;
  switch (a.distribution) {
    case distribution::kBinomial: {
      const double yb = std::min(y, 1.0 - kProbabilityFloor);
      double d = data_mu > 1e-7 ? data_mu * std::log(q) : 0.0;
      if (data_mu < 0.9999999) d += (1.0 - data_mu) * std::log((1.0 - data_mu) / (1.0 - yb));
      return d;
    }
    case distribution::kPoisson: return y - data_mu + (data_mu > 1e-8 ? data_mu * std::log(q) : 0.0);
    case distribution::kGamma: return phi * (q - 1.0) - (data_mu > 1e-8 ? phi * std::log(q) : 0.0);
    case distribution::kNegativeBinomial:
      return (phi + data_mu) * std::log((y + phi) / (y + data_mu)) +
             (data_mu > 1e-8 ? data_mu * std::log(data_mu / y) : 0.0);
    default: return 0.0;
  }
}

// Pearson residual; `fitted` becomes Y except for gamma.
double pearson(const FittedArgs& a, double r, double b, double mu, double y, double& fitted) {
  const double phi = a.distribution_parameter;
  switch (a.distribution) {
    case distribution::kBinomial: {
      const double yb = std::min(y, 1.0 - kProbabilityFloor);
      fitted = y;
      return b * r / std::sqrt(yb * (1.0 - yb));
    }
    case distribution::kPoisson: fitted = y; return b * r / std::sqrt(y);
    case distribution::kGamma: return mu != 0.0 ? std::sqrt(phi) * b * r / mu : r;
    case distribution::kNegativeBinomial: fitted = y; return phi > 0.0 ? b * r / std::sqrt((y / phi + 1.0) * y) : r;
    default: return r;
  }
}

struct RecordResult {
  double fitted = 0.0;
  double residual = 0.0;
  bool counted = false;  // the leverage enters the trace
};

RecordResult convert_record(const FittedArgs& a, int64_t p) {
  const double y = a.response[p];
  const double r = a.residuals[p];
  if (y == a.missing || (y == 0.0 && r == 0.0)) return {a.missing, a.missing, false};
  // The working response is the linear predictor plus the residual, so subtracting r recovers eta
  // before the offset is put back.
  double eta = y - r;
  if (a.offset) eta += a.offsets[p];
  // With several traits, only positions 1, traits + 1, 2 traits + 1 and so on go through the link;
  // the others keep eta with derivative 1.
  const bool first_of_group = a.traits <= 1 || p % a.traits == 1;
  const LinkValue lv = first_of_group ? inverse_link(a.link, eta) : LinkValue{eta, 1.0};
  const double mu = lv.mu;
  const double b = lv.derivative;
  const double y_floor = std::max(mu, kProbabilityFloor);
  RecordResult out{mu, r, true};
  if (a.residual_kind == 1 && a.distribution != distribution::kNormal && first_of_group) {
    // mu + b * r moves the residual to the response scale by a first-order step: under a log link,
    // y = 1.2 and r = 0.5 give eta 0.7, mu and b 2.01, and data_mu 3.02.
    const double d = deviance(a, mu + b * r, y_floor);
    if (d > 0.0) out.residual = sign_of(r) * std::sqrt(2.0 * d) / a.sigma_root;
    out.fitted = y_floor;
  } else if (a.residual_kind == 2) {
    out.residual = pearson(a, r, b, mu, y_floor, out.fitted);
  } else if (a.residual_kind == 3) {
    out.residual = b * r;
  }
  if (a.fitted_kind == 4) out.fitted = eta;
  return out;
}

// Positions in ascending order of their record numbers (a stable
// insertion sort, as records mostly arrive in order).
std::vector<int64_t> record_order(const FittedArgs& a) {
  std::vector<int64_t> order;
  order.reserve(static_cast<std::size_t>(a.records));
  for (int64_t p = 1; p <= a.records; ++p) {
    // Searching from the back costs one comparison for a record already in order, and the strict
    // test keeps duplicates in position order. Record numbers 10, 30, 20 give positions 1, 3, 2.
    auto at = order.end();
    while (at != order.begin() && a.record_map[*(at - 1)] > a.record_map[p]) --at;
    order.insert(at, p);
  }
  return order;
}

void write_heading(const FittedArgs& a) {
  std::string heading = "  Record        Yhat    Residual         Hat";
  if (a.residual_outlier >= 3) heading += "     RinvRes     AOMstat";
  if (!(a.separator == "    ")) gpack(heading, static_cast<int>(heading.size()), a.separator);
  fio::write_line(a.channel, heading.substr(0, len_trim(heading)));
}

}  // namespace

LinkValue inverse_link(int32_t link, double eta) {
  switch (link) {
    case 2: {
      double mu = 1.0 / (1.0 + std::exp(-eta));
      // Beyond 15 either way mu is held just inside 0 and 1; the derivative is formed afterwards
      // from the held mu, so it stays above 0.
      if (eta < -15.0) mu = 3e-7;
      if (eta > 15.0) mu = 0.9999997;
      return {mu, mu * (1.0 - mu)};
    }
    case 3: return {normal_cdf(eta), sp(0.3989423f) * std::exp(-eta * eta / 2.0)};
    case 4: {
      // The upper limit keeps 1 - mu above zero: at 2.5 it is about 5e-6.
      const double e = std::clamp(eta, -11.0, 2.5);
      const double mu = 1.0 - std::exp(-std::exp(e));
      return {mu, std::exp(e) * (1.0 - mu)};
    }
    case 5: {
      const double mu = std::exp(std::clamp(eta, -15.0, 15.0));
      return {mu, mu};
    }
    case 6: return {eta * eta, 2.0 * eta};
    case 7: {
      const double mu = 1.0 / eta;
      return {mu, -mu * mu};
    }
    case 8: return {normal_cdf(eta), 1.0};
    default: return {eta, 1.0};
  }
}

double aidrst(FittedArgs& a, int32_t& outlier_counter) {
  const bool write = a.style >= 0;
  const bool outlier_columns = a.residual_outlier >= 3;
  if (write) write_heading(a);
  double trace = 0.0;
  int64_t number = 0;
  const fio::Format record_line("(I8,4X,G12.5,G12.4,G12.4)");
  const fio::Format outlier_tail("(2G12.4)");
  for (const int64_t p : record_order(a)) {
    ++number;
    const RecordResult res = convert_record(a, p);
    // A missing record still gets a line showing its leverage, but adds nothing to the trace.
    if (res.counted) trace += a.leverages[p];
    std::string line = record_line(number, res.fitted, res.residual, a.leverages[p]);
    double statistic = 0.0;
    if (outlier_columns) {
      const double v = a.rinv_variances[p];
      // A residual of 6.5 with variance 4 gives 3.25, which passes the limit of 3 below; a
      // variance of 0 gives 0 and is not flagged.
      statistic = v > 0.0 ? a.rinv_residuals[p] / std::sqrt(v) : 0.0;
      line += outlier_tail(a.rinv_residuals[p], statistic);
    }
    line.resize(100, ' ');
    if (!(a.separator == "    ")) gpack(line, 100, a.separator);
    line.resize(len_trim(line));
    if (write) fio::write_line(a.channel, line);
    if (outlier_columns && std::fabs(statistic) > 3.0) {
      // The heading appears only while the counter is 0, so a caller that carries the counter over
      // between calls gets it once.
      if (outlier_counter == 0)
        fio::write(kResidualStatsChannel, "(/,A,/,A)", " The following lines copied from the .yht file have large",
                   " residuals according to the Alternative Outlier Method");
      fio::write_line(kResidualStatsChannel, line);
      ++outlier_counter;
    }
    // Overwriting inside the loop is possible because convert_record reads only the entries of its
    // own position.
    a.residuals[p] = res.residual;
    a.response[p] = res.fitted;
  }
  if (write) fio::close(a.channel);
  fio::write(kResidualStatsChannel, "(10X,A,G15.8)", "Trace of W(W'R^W+G^)^W'", trace);
  return trace;
}

}  // namespace ostrel
