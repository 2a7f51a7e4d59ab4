#include "predict/retran.h"

#include <algorithm>
#include <cmath>

#include "platform/distributions.h"

namespace ostrel {

bool has_back_transformation(int32_t link) {
  switch (link) {
    case kLinkLogit:
    case kLinkProbit:
    case kLinkCompLogLog:
    case kLinkLog:
    case kLinkSquareRoot:
    case kLinkInverse:
    case kLinkPower: return true;
    default: return false;
  }
}

namespace {

double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

BackTransformed logit(double eta, double s) {
  // Beyond +-15 the value is held at the limits the report always showed.
  if (eta < -15.0) return {3e-7, 0.0};
  if (eta > 15.0) return {0.9999997, 0.0};
  const double mu = logistic(eta);
  // One-sided: the logistic of eta - s minus mu.
  return {mu, 1.0 / (1.0 + std::exp(s - eta)) - mu};
}

BackTransformed probit(double eta, double s) {
  const double mu = platform::normal_cdf(eta);
  return {mu, (platform::normal_cdf(eta + s) - platform::normal_cdf(eta - s)) / 2.0};
}

BackTransformed comp_log_log(double eta, double s) {
  // exp(exp(eta)) overflows and 1 - exp(-exp(eta)) loses every digit
  // outside [-11, 2.5]; the limits apply to the computation only, so the
  // row keeps its own predicted value.
  const double e = std::max(std::min(eta, 2.5), -11.0);
  const double mu = 1.0 - std::exp(-std::exp(e));
  return {mu, (std::exp(-std::exp(e - s)) - std::exp(-std::exp(e + s))) / 2.0};
}

BackTransformed log_link(double eta, double s) {
  if (std::fabs(eta) >= 38.0) return {0.0, 0.0};
  return {std::exp(eta), (std::exp(eta + s) - std::exp(eta - s)) / 2.0};
}

BackTransformed square_root(double eta, double s) {
  if (eta <= 0.0) return {0.0, s * s};
  return {eta * eta, ((eta + s) * (eta + s) - (eta - s) * (eta - s)) / 2.0};
}

BackTransformed inverse(double eta, double s) {
  // 1/eta has no value at eta = 0 (shown as 0 with no standard error, as
  // the other links show their limits); where eta - s or eta + s is 0 the
  // symmetric difference meets the pole, so the first-order (delta) form
  // -s/eta^2, the limit of the difference for small s, stands in.
  if (eta == 0.0) return {0.0, 0.0};
  if (eta + s == 0.0 || eta - s == 0.0) return {1.0 / eta, -s / (eta * eta)};
  return {1.0 / eta, (1.0 / (eta + s) - 1.0 / (eta - s)) / 2.0};
}

BackTransformed power(double eta, double s, double p, double off) {
  if (p == 0.0) {
    if (std::fabs(eta) > 38.0) return {0.0, 0.0};
    return {std::exp(eta) - off, (std::exp(eta + s) - std::exp(eta - s)) / 2.0};
  }
  const double q = 1.0 / p;
  if (eta <= 0.0) return {0.0, std::pow(s, q)};
  return {std::pow(eta, q) - off, (std::pow(std::fabs(eta + s), q) - std::pow(std::fabs(eta - s), q)) / 2.0};
}

}  // namespace

BackTransformed retran(double eta, double s, int32_t link, double p, double off) {
  switch (link) {
    case kLinkLogit: return logit(eta, s);
    case kLinkProbit: return probit(eta, s);
    case kLinkCompLogLog: return comp_log_log(eta, s);
    case kLinkLog: return log_link(eta, s);
    case kLinkSquareRoot: return square_root(eta, s);
    case kLinkInverse: return inverse(eta, s);
    case kLinkPower: return power(eta, s, p, off);
    default: return {};
  }
}

}  // namespace ostrel
