/*
 * Turns a linear predictor into the mean, slope, working weight and deviance term that an
 * iteratively reweighted fit needs, one observation at a time. initql comes first: it derives a
 * start value from the data mean and may change the link and the family parameter through its
 * references, and the evaluation relies on those changed values. aiglms then sets identity
 * defaults in Glmmcm, lets the family's link function overwrite and bound them, and forms weight
 * and deviance from the result. The censored normal and the cumulative multinomial leave that path
 * and write their own weights. The multinomial also keeps state between calls, in Glmmcm and in
 * the weight block, so a record's thresholds must be evaluated in the order 1 to K on the same two
 * objects.
 */
#include "model/aiglms.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/distributions.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/glm_codes.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

namespace fc = family_code;
namespace lc = link_code;

// k must not be negative: the cast would wrap it to a huge index.
std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// ---------------------------------------------------------------------------
// Start values and descriptions

struct Start {
  // On the scale of the linear predictor, not of the mean.
  double value = 0.0;
  // This default is what gets printed for a distribution code without a case in initql, which sets
  // the value alone.
  std::string description = "Normal; Identity";
  std::string variance;
};

// Means below 0.01, zero and negative ones included, become 0.1 before a log or reciprocal is
// taken, so the start stays finite: ln 0.1 = -2.303 and 1 / 0.1 = 10.
constexpr double kSmallMean = sp(0.01f);
constexpr double kSmallMeanReplacement = sp(0.1f);

// The links are tested in turn and whatever is left becomes the log link, written back through the
// reference so that the later evaluations use the link that was described. The other start
// functions work the same way, each with its own fallback.
Start normal_start(int32_t& link, double m, double& parameter) {
  if (m < kSmallMean) m = kSmallMeanReplacement;
  if (parameter <= 0.0) parameter = 1.0;
  if (link == lc::kIdentity) return {m, "Normal; Identity  Mu=XB, V=S2", ""};
  if (link == lc::kInverse) return {1.0 / m, "Normal; Inverse   Mu=1/XB, V=S2", ""};
  if (link == lc::kCensored) return {m, "Normal; Censored", ""};
  link = lc::kLog;
  return {std::log(m), "Normal; Log   Mu=exp(XB), V=S2", ""};
}

Start binomial_start(int32_t& link, double m, double total, bool& counts) {
  // A mean above 0.99 is read as a count per record and divided by the total, which must not be
  // zero. The flag is only ever set here, so the caller has to start it at false.
  if (m > sp(0.99f)) {
    m = m / total;
    counts = true;
  }
  // Shrinks a proportion from [0, 1] into [0.2, 0.8], so the logs below stay finite even for a
  // mean of 0 or 1. Example: mean 30 with total 50 gives 0.6, then p = 0.56 and a logit start of
  // ln(0.56 / 0.44) = 0.241.
  const double p = sp(0.6f) * m + sp(0.2f);
  const std::string v = "                 V=Mu(1-Mu)/N";
  if (link == lc::kIdentity) return {p, "Binomial; Identity Mu=P=XB", v};
  if (link == lc::kProbit) return {std::log(p / (1.0 - p)) / sp(3.3f), "Binomial; Probit Mu=P=Normal Integral(XB)", v};
  if (link == lc::kComplementaryLogLog)
    return {std::log(-std::log(1.0 - p)), "Binomial; Compl Log Log  Mu=P = 1-exp(-exp(XB))", v};
  link = lc::kLogit;
  return {std::log(p / (1.0 - p)), "Binomial; Logit  Mu=P=1/(1+exp(-XB))", v};
}

Start poisson_start(int32_t& link, double m) {
  if (m < kSmallMean) m = kSmallMeanReplacement;
  if (link == lc::kIdentity) return {m, "Poisson; Identity  Mu=XB  V=Mu", ""};
  if (link == lc::kSquareRoot) return {std::sqrt(m), "Poisson; Square root   Mu=(XB)^2   V=Mu", ""};
  link = lc::kLog;
  return {std::log(m), "Poisson; Log   Mu=exp(XB) V=Mu", ""};
}

Start gamma_start(int32_t& link, double m, double& parameter) {
  const std::string v = "                 V=Mu^2/PHI/N=PHI/N/Gamma^2";
  if (parameter <= 0.0) parameter = 1.0;
  if (m < kSmallMean) m = kSmallMeanReplacement;
  if (link == lc::kIdentity) return {m, "Gamma; Identity  Mu=XB=PHI/GAMMA", v};
  if (link == lc::kLog) return {std::log(m), "Gamma; Log  Mu=exp(XB)=PHI/GAMMA", v};
  link = lc::kInverse;
  return {1.0 / m, "Gamma; Inverse   Mu=1/XB=PHI/GAMMA", v};
}

Start negative_binomial_start(int32_t& link, double m, double& parameter) {
  const std::string v = "                 V=Mu(1+Mu/PHI)=PHI(1-P)/P^2";
  if (m < kSmallMean) m = kSmallMeanReplacement;
  if (parameter <= 0.0) parameter = 1.0;
  if (link == lc::kIdentity) return {m, "Negative Binomial; Identity  Mu=XB=PHI(1-P)/P", v};
  if (link == lc::kLog) return {std::log(m), "Negative Binomial; Log  Mu=exp(XB)=PHI(1-P)/P", v};
  if (link == lc::kInverse) return {1.0 / m, "Negative Binomial; Inverse   Mu=1/XB=PHI(1-P)/P", v};
  // Inverts mu = e / (1 - e) with e = exp(eta). For m = 1 the start is -ln 2 = -0.693, so e = 0.5
  // and mu is 1 again.
  if (link == lc::kLnr) return {-std::log((1.0 + m) / m), "Negative Binomial; LNR Mu=-1/(1-EXP(-XB))=PHI(1-P)/P", v};
  link = lc::kInr;
  // Inverts mu = 1 / eta - 1: m = 3 starts at 0.25, and 1 / 0.25 - 1 = 3.
  return {1.0 / (m + 1.0), "Negative Binomial; INR   Mu=1/XB-1=PHI(1-P)/P", v};
}

Start multinomial_start(int32_t& link, double m) {
  // A value this close to 1 or above it cannot serve as a cumulative probability in the log forms,
  // so the middle is taken; 0.5 starts the logit and the probit at 0. The log forms also need m
  // above 0.
  if (m > sp(0.99f)) m = 0.5;
  if (link == lc::kIdentity) return {m, "Cum. Multinomial; Identity P=XB", ""};
  if (link == lc::kProbit)
    return {std::log(m / (1.0 - m)) / sp(3.3f), "Cum. Multinomial; Probit P=Normal Integral(XB)", ""};
  if (link == lc::kComplementaryLogLog)
    return {std::log(-std::log(1.0 - m)), "Cum. Multinomial; Compl Log Log  P = 1-exp(-exp(XB))", ""};
  link = lc::kLogit;
  return {std::log(m / (1.0 - m)), "Cum. Multinomial; Logit  P=1/(1+exp(-XB))", ""};
}

std::string padded(std::string s, std::size_t n) {
  // resize cuts as well as pads. The longest descriptions above fill the 52 columns exactly, so a
  // longer text would lose its end.
  s.resize(n, ' ');
  return s;
}

void print_description(const Start& st, int32_t points, double& dispersion, const FamilyChannels& ch) {
  const std::string line = " Distribution and link: " + padded(st.description, 52);
  fio::write_line(ch.screen, line);
  fio::write_line(ch.report, line);
  if (st.variance.find_first_not_of(' ') != std::string::npos)
    fio::write_line(ch.report, std::string(25, ' ') + padded(st.variance, 52));
  if (points > 0) fio::write(ch.report, "(' Using',I5,' point Quadrature ')", points);
  // The dispersion divides the working weights later, hence the floor. It is applied only on this
  // printing path; without printing the caller's value stays as given.
  if (dispersion < sp(0.1f)) dispersion = sp(0.1f);
  // Compared in thousandths, so 1.0004 counts as 1 and prints nothing, while 1.0006 prints.
  if (std::lround(1000.0 * dispersion) != 1000)
    fio::write(ch.report, "(' Using Overdispersion factor of ',F8.4)", dispersion);
  fio::write_line(ch.report, " Warning: The LogL value is unsuitable for comparing GLM models");
}

// ---------------------------------------------------------------------------
// One observation

// The standard normal density as the evaluation writes it.
double density(double x) { return sp(0.3989423f) * std::exp(-x * x / 2.0); }

// Keeps eta in [lo, hi] (stored back), counting a clip on either side.
void bound_counted(Glmmcm& g, double& eta, double lo, double hi) {
  if (eta < lo) {
    // Count first, then store: the clip sum must receive the predictor as it came in, not the
    // bound.
    g.low_clip(eta);
    eta = lo;
  } else if (eta > hi) {
    g.high_clip(eta);
    eta = hi;
  }
}

// Bounds of the links whose mean the family would otherwise leave
// unbounded: the binomial identity keeps its mean inside (0, 1) as the
// logit does; INR (mu = 1/eta - 1) keeps eta inside (0, 1) and LNR
// (mu = e/(1-e)) keeps eta below 0, both giving means from about 1e-6 up
// to 1e6.  A clip is counted, so the pass reports it in its bounds line.
constexpr double kBinomialLow = sp(0.00005f), kBinomialHigh = sp(0.99995f);
// At the low end mu = 1 / eta - 1 gives 1e6, at the high end 1e-6.
constexpr double kInrLow = 1.0 / (1.0 + 1e6), kInrHigh = 1.0 / (1.0 + 1e-6);
// exp(-15) is about 3.1e-7, which is also the smallest LNR mean.
constexpr double kLnrLow = -15.0;
// Slightly below 0, about -1e-6. There 1 - e = 1 / (1 + 1e6), so e / (1 - e) is 1e6; at 0 itself
// the division would be by zero.
const double kLnrHigh = std::log(1e6 / (1.0 + 1e6));

void link_binomial(int32_t link, double& eta, Glmmcm& g) {
  if (link == lc::kLogit) {
    // This clamp is stored back but not counted as a clip. At -10 the logistic gives 4.54e-5, just
    // under the lower bound, so the clamp on the mean then lifts it to 5e-5; the derivative is
    // taken from that bounded mean.
    eta = std::clamp(eta, -10.0, 10.0);
    const double mu = std::clamp(1.0 / (1.0 + std::exp(-eta)), kBinomialLow, kBinomialHigh);
    g.mean = mu;
    g.derivative = mu * (1.0 - mu);
  } else if (link == lc::kProbit) {
    if (eta < -5.0) {
      g.low_clip(eta);
      eta = -5.0;
      g.mean = g.observed = sp(0.0001f);
    } else if (eta > 5.0) {
      g.high_clip(eta);
      eta = 5.0;
      g.mean = g.observed = sp(0.9999f);
    } else {
      g.mean = std::clamp(platform::normal_cdf(eta), sp(0.0001f), sp(0.9999f));
    }
    // With eta held within 5 of zero the density does not fall below about 1.49e-6, so the
    // derivative never reaches zero.
    g.derivative = density(eta);
  } else if (link == lc::kComplementaryLogLog) {
    // The range is lopsided because this link nears 1 much faster than 0: eta = 2.3 already gives
    // a mean of 0.99995, and eta = -10 gives 4.5e-5. Both ends keep mu(1 - mu) above zero.
    eta = std::clamp(eta, -10.0, 2.3);
    g.mean = 1.0 - std::exp(-std::exp(eta));
    g.derivative = std::exp(eta) * (1.0 - g.mean);
  } else {
    bound_counted(g, eta, kBinomialLow, kBinomialHigh);
    // The derivative stays at the 1.0 that aiglms set before the call.
    g.mean = eta;
  }
}

// Bounds only the mean; eta itself is never changed, unlike in the binomial links. The links are
// told apart by the order of their codes, so renumbering them would alter the branches. The mean
// later divides the weight, so the caller must set g.mean_floor above zero.
void link_poisson(int32_t link, double& eta, Glmmcm& g) {
  const double f = g.mean_floor;
  if (link <= lc::kIdentity) {
    if (eta < f) {
      g.low_clip(eta);
      g.mean = f;
    }
  } else if (link <= lc::kLog) {
    if (eta < -15.0) {
      g.low_clip(eta);
      g.mean = f;
    } else if (eta > 15.0) {
      g.high_clip(eta);
      g.mean = std::exp(15.0);
    } else {
      g.mean = std::exp(eta);
    }
    g.derivative = g.mean;
  } else if (eta < std::sqrt(f)) {
    g.low_clip(eta);
    g.mean = f;
    // Matches the floored mean, as if eta were sqrt(f): a floor of 0.01 gives mean 0.01 and
    // derivative 0.2.
    g.derivative = 2.0 * std::sqrt(f);
  } else {
    g.mean = eta * eta;
    g.derivative = 2.0 * eta;
  }
}

void link_inverse(double& eta, Glmmcm& g) {
  // Holds the mean at 10000 or less and keeps it positive. The raised eta is stored back and no
  // clip is counted.
  eta = std::max(eta, sp(0.0001f));
  g.mean = 1.0 / eta;
  g.derivative = -g.mean * g.mean;
}

void link_log(double eta, Glmmcm& g) {
  g.mean = std::exp(eta);
  g.derivative = g.mean;
}

void link_gamma(int32_t link, double& eta, Glmmcm& g) {
  // Identity needs no work: aiglms has already set the mean to eta and the derivative to 1.
  if (link <= lc::kIdentity) return;
  if (link <= lc::kLog) return link_log(eta, g);
  // The same limit as in link_inverse, but here the clip is counted and eta is left as it came.
  if (eta < sp(0.0001f)) {
    g.low_clip(eta);
    g.mean = 10000.0;
  } else {
    g.mean = 1.0 / eta;
  }
  g.derivative = -g.mean * g.mean;
}

void link_negative_binomial(int32_t link, double& eta, Glmmcm& g) {
  if (link <= lc::kIdentity) return;
  if (link <= lc::kLog) return link_log(eta, g);
  if (link <= lc::kInverse) return link_inverse(eta, g);
  if (link == lc::kLnr || link > lc::kInr) {
    bound_counted(g, eta, kLnrLow, kLnrHigh);
    const double e = std::exp(eta);
    g.mean = e / (1.0 - e);
    // The derivative e / (1 - e)^2, written with the mean: for e = 0.5 the mean is 1 and the
    // derivative 2.
    g.derivative = g.mean / (1.0 - e);
    return;
  }
  bound_counted(g, eta, kInrLow, kInrHigh);
  g.mean = 1.0 / eta - 1.0;
  // Negative, because the mean falls as eta rises: at eta = 0.25 the mean is 3 and the derivative
  // -16. The weight uses the square, so the sign does not matter there.
  g.derivative = -1.0 / (eta * eta);
}

void link_normal(int32_t link, double& eta, Glmmcm& g) {
  if (link <= lc::kIdentity) return;
  if (link <= lc::kLog) return link_log(eta, g);
  link_inverse(eta, g);
}

// kappa must not be zero for the gamma and negative binomial; initql raises values of 0 or less to
// 1. Negative binomial example: mu = 2 and kappa = 4 give 2 * 6 / 4 = 3.
double variance_function(int32_t distribution, double mu, double kappa) {
  switch (distribution) {
    case fc::kBinomial: return mu * (1.0 - mu);
    case fc::kPoisson: return mu;
    case fc::kGamma: return mu * mu / kappa;
    case fc::kNegativeBinomial: return mu * (mu + kappa) / kappa;
    default: return 1.0;
  }
}

// The deviance term of a present response (half the unit deviance times N).
double deviance_term(int32_t distribution, double y, double mu, double n, double kappa) {
  switch (distribution) {
    case fc::kBinomial: {
      double d = 0.0;
      // The guards drop the terms whose limit is 0, since 0 * log(0) would give NaN. For y = 1, mu
      // = 0.8 and n = 1 only this term counts: ln 1.25 = 0.223.
      if (y > 0.0) d += n * y * std::log(y / mu);
      if (y < 1.0) d += n * (1.0 - y) * std::log((1.0 - y) / (1.0 - mu));
      return d;
    }
    case fc::kPoisson: return n * ((mu - y) + (y > 0.0 ? y * std::log(y / mu) : 0.0));
    case fc::kGamma: {
      // The identity link can yield a mean of zero or less, for which the ratio and log have no
      // use. The negated test catches NaN too.
      if (!(mu > 0.0)) return 0.0;
      double d = n * kappa * (y - mu) / mu;
      if (y > 0.0) d -= n * kappa * std::log(y / mu);
      return d;
    }
    case fc::kNegativeBinomial:
      return n * ((y > 0.0 ? y * std::log(y / mu) : 0.0) + (y + kappa) * std::log((mu + kappa) / (y + kappa)));
    default: return n * (y - mu) * (y - mu) / 2.0;
  }
}

// The censored normal (link 8).
void censored_normal(const FamilyEval& f, double eta, std::span<double> weights, double& deviance, Glmmcm& g) {
  const double delta = f.censor, kappa = f.parameter, y = g.observed;
  double& w = weights[at(f.trait - 1) * at(f.rows)];
  g.mean = eta;
  if (delta == 0.0) {
    w = 1.0;
  } else if (kappa == 1.0) {
    w = 0.5;
  } else {
    const double z = std::clamp((y - eta) / kappa, -5.0, 5.0);
    const double x = delta * z;
    const double lambda = x > 12.0 ? x + delta / z : density(z) / platform::normal_cdf(-x);
    // Example: z = 0 and delta = 1 give lambda = 0.3989 / 0.5 = 0.798 and a weight of 0.637.
    w = lambda * (lambda - x);
    g.mean = y + kappa * (z - delta * lambda);
  }
  if (y != kMissing) deviance += (y - g.mean) * (y - g.mean) / 2.0;
}

// Smallest category probability of a cumulative multinomial record under
// the identity link.
constexpr double kCategoryFloor = 5e-5;

// One threshold of a cumulative multinomial record; the record's
// tri-diagonal weights are formed at its last threshold.
void multinomial(const FamilyEval& f, double& eta, std::span<double> w, double& deviance, Glmmcm& g) {
  const int32_t j = f.trait, k = f.thresholds, n = f.rows;
  // Between the calls for one record these cells are working storage: row 1 of column j holds the
  // cumulative probability P_j, row 2 holds its derivative, and row 2 of column K holds the share
  // of the record not yet assigned to a category. The final weights replace them at the last
  // threshold.
  auto cell = [&](int32_t row, int32_t col) -> double& { return w[at(col - 1) * at(n) + at(row - 1)]; };
  // Thresholds must increase, so each is raised to at least 0.01 above the one before: predictors
  // 0.50 and 0.40 become 0.50 and 0.51. Threshold 1 skips the test because the stored value still
  // belongs to another record.
  if (j > 1 && eta < g.previous_threshold) eta = g.previous_threshold;
  g.previous_threshold = static_cast<double>(static_cast<float>(eta) + 0.01f);
  double p = 0.0, dp = 0.0;
  if (f.link == lc::kLogit) {
    const float bound = (static_cast<float>(j) + 36.0f) / 4.0f;
    if (std::fabs(eta) > static_cast<double>(bound)) eta = std::copysign(static_cast<double>(bound), eta);
    p = 1.0 / (1.0 + std::exp(-eta));
    dp = p * (1.0 - p);
  } else if (f.link == lc::kProbit) {
    const float bound = 4.5f + static_cast<float>(j / 10);
    if (std::fabs(eta) > static_cast<double>(bound))
      eta = std::copysign(static_cast<double>((static_cast<float>(j) + 45.0f) / 10.0f), eta);
    p = platform::normal_cdf(eta);
    dp = density(eta);
  } else if (f.link == lc::kIdentity) {
    // The identity link that the start-up accepts is evaluated as asked
    // for.  Its bounds step with the threshold, so that a clipped record
    // still has every category probability at least kCategoryFloor.
    bound_counted(g, eta, j * kCategoryFloor, 1.0 - (k + 1 - j) * kCategoryFloor);
    // With K = 3 the upper bounds are 0.99985, 0.9999 and 0.99995, so thresholds that are all
    // clipped there still lie 5e-5 apart.
    p = eta;
    dp = 1.0;
  } else {
    eta = std::clamp(eta, -10.0, 10.0);
    p = 1.0 - std::exp(-std::exp(eta));
    dp = std::exp(eta) * (1.0 - p);
  }
  g.mean = p;
  g.derivative = dp;
  double& remainder = cell(2, k);
  // Starts the record: the whole share is unassigned, and each threshold's call then takes its
  // category's proportion off.
  if (j == 1) remainder = 1.0;
  const double y = g.observed, big_n = g.weight;
  if (y != kMissing && y > 0.0) {
    // P_(j-1) as the previous threshold's call left it; p - below is the probability of category j
    // alone.
    const double below = j > 1 ? cell(1, j - 1) : 0.0;
    remainder -= y;
    deviance += big_n * y * std::log(y / (p - below));
  }
  const double r = remainder;
  // Category K + 1 has no row of its own. Its observed share is what remains and its probability
  // is 1 - P_K.
  if (j == k && r > 0.0) deviance += big_n * r * std::log(r / (1.0 - p));
  cell(1, j) = p;
  if (j < k) cell(2, j) = dp;
  // Turns the response into a cumulative share, to match the cumulative mean: proportions 0.2 and
  // 0.3 come back as 0.2 and 0.5.
  g.observed = 1.0 - r;
  if (j != k) return;
  // P'_K sits in the remainder's cell: it is kept apart until then.
  const double last_derivative = dp;
  // Each derivative carries sqrt(N), so every product of two of them carries the total N once.
  const double root = std::sqrt(big_n);
  auto d = [&](int32_t i) { return (i == k ? last_derivative : cell(2, i)) * root; };
  auto q = [&](int32_t i) {
    if (i > k) return 1.0 - cell(1, k);
    return i == 1 ? cell(1, 1) : cell(1, i) - cell(1, i - 1);
  };
  // The diagonal and coupling need every q before the rows are rewritten.
  double dk[21], qk[22];
  const int32_t kk = std::min(k, 20);
  for (int32_t i = 1; i <= kk; ++i) dk[i] = d(i);
  for (int32_t i = 1; i <= kk + 1; ++i) qk[i] = q(i);
  for (int32_t i = 1; i <= kk; ++i) {
    // Every q is a divisor and must be positive. Example with K = 2, N = 1, dispersion 1 and the
    // logit link: P = 0.5 and 0.75 give q = 0.5, 0.25, 0.25 and derivatives 0.25 and 0.1875, hence
    // diagonals 0.375 and 0.28125 and a coupling of -0.1875.
    cell(1, i) = dk[i] * dk[i] * (qk[i] + qk[i + 1]) / (qk[i] * qk[i + 1]) / f.dispersion;
    // The last threshold has no next one, so its coupling is 0, which also clears the leftover
    // share from that cell.
    cell(2, i) = i < kk ? -dk[i] * dk[i + 1] / (qk[i + 1] * f.dispersion) : 0.0;
  }
}

}  // namespace

double initql(int32_t distribution, int32_t& link, double mean, double total, bool print, double& dispersion,
              double& parameter, int32_t points, bool& counts, const FamilyChannels& channels) {
  Start st;
  switch (distribution) {
    case fc::kNormal: st = normal_start(link, mean, parameter); break;
    case fc::kBinomial: st = binomial_start(link, mean, total, counts); break;
    case fc::kPoisson: st = poisson_start(link, mean); break;
    case fc::kGamma: st = gamma_start(link, mean, parameter); break;
    case fc::kNegativeBinomial: st = negative_binomial_start(link, mean, parameter); break;
    case fc::kMultinomial: st = multinomial_start(link, mean); break;
    // An unlisted code starts at the data mean itself and keeps its link.
    default: st.value = mean; break;
  }
  if (print) print_description(st, points, dispersion, channels);
  return st.value;
}

void aiglms(const FamilyEval& f, double& eta, std::span<double> weights, double& deviance, Glmmcm& g) {
  // Identity defaults. The link functions rely on them and overwrite only what differs.
  g.mean = eta;
  g.derivative = 1.0;
  const int32_t d = f.distribution;
  // These two return early because they store their own weights and deviance; the common formula
  // below would overwrite them.
  if (d == fc::kNormal && f.link == lc::kCensored) return censored_normal(f, eta, weights, deviance, g);
  if (d == fc::kMultinomial) return multinomial(f, eta, weights, deviance, g);
  switch (d) {
    case fc::kNormal: link_normal(f.link, eta, g); break;
    case fc::kBinomial: link_binomial(f.link, eta, g); break;
    case fc::kPoisson: link_poisson(f.link, eta, g); break;
    case fc::kGamma: link_gamma(f.link, eta, g); break;
    case fc::kNegativeBinomial: link_negative_binomial(f.link, eta, g); break;
    default: return;  // other codes pass through without effect
  }
  // Read after the link step, so the weight and deviance use the bounded mean.
  const double n = g.weight, mu = g.mean, dmu = g.derivative;
  // Example: Poisson with log link, mean 2, n = 1 and dispersion 1 gives 2 * 2 / 2 = 2. A missing
  // response still gets its weight and only its deviance term is left out.
  weights[at(f.trait - 1) * at(f.rows)] = n * dmu * dmu / (variance_function(d, mu, f.parameter) * f.dispersion);
  if (g.observed != kMissing) deviance += deviance_term(d, g.observed, mu, n, f.parameter);
}

}  // namespace ostrel
