#include "model/aiquad.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "data/record_store.h"
#include "platform/distributions.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/glm_codes.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

namespace fc = family_code;
namespace lc = link_code;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// THETA's start value in every element.
constexpr double kThetaStart = sp(0.13f);
// The binomial mean stays inside [kMeanLow, 1 - kMeanLow]; the logit and
// probit means inside the wider [1e-4, 0.9999] first.
constexpr double kMeanLow = 1e-6;
constexpr double kLinkMeanLow = 1e-4;
// The Poisson mean stays at or above this: its log and working weight
// need a positive mean (identity and square-root links).
constexpr double kPoissonFloor = 1e-6;

// Element e of THETA is L(i, j), packed by rows.
struct Element {
  int32_t i = 0, j = 0;
};
std::array<Element, 7> elements(int32_t t) {
  std::array<Element, 7> out{};
  int32_t e = 0;
  for (int32_t i = 1; i <= t; ++i)
    for (int32_t j = 1; j <= i; ++j) out[at(++e)] = {i, j};
  return out;
}

// The family at one node of one row.
struct NodeFit {
  double log_f = 0.0;  // log density of the response
  double z = 0.0;      // working variate
  double w = 0.0;      // working weight
};

// Binomial: y a proportion of the total n, or a count out of n when the
// data are counts.  A probit predictor beyond +-5 is clipped: its residual
// is taken as 0 there (the observed value is pinned to the mean).
NodeFit binomial_node(int32_t link, bool counts, double eta, double y, double n, Glmmcm& g) {
  double mu = eta, dmu = 1.0;
  bool pinned = false;
  if (link == lc::kLogit) {
    eta = std::clamp(eta, -10.0, 10.0);
    mu = std::clamp(1.0 / (1.0 + std::exp(-eta)), kLinkMeanLow, 1.0 - kLinkMeanLow);
    dmu = mu * (1.0 - mu);
  } else if (link == lc::kProbit) {
    if (eta < -5.0 || eta > 5.0) {
      if (eta < -5.0) g.low_clip(eta);
      else g.high_clip(eta);
      eta = std::clamp(eta, -5.0, 5.0);
      pinned = true;
    }
    mu = std::clamp(platform::normal_cdf(eta), kLinkMeanLow, 1.0 - kLinkMeanLow);
    dmu = std::exp(-eta * eta / 2.0) / std::sqrt(2.0 * std::numbers::pi);
  } else if (link == lc::kComplementaryLogLog) {
    eta = std::clamp(eta, -10.0, 10.0);
    mu = 1.0 - std::exp(-std::exp(eta));
    dmu = std::exp(eta) * (1.0 - mu);
  }
  mu = std::clamp(mu, kMeanLow, 1.0 - kMeanLow);
  NodeFit f;
  const double k = counts ? y : y * n;  // successes
  f.log_f = platform::log_gamma(n + 1.0) - platform::log_gamma(k + 1.0) - platform::log_gamma(n - k + 1.0) +
            k * std::log(mu) + (n - k) * std::log(1.0 - mu);
  const double r = pinned ? 0.0 : k - n * mu;
  dmu *= n;
  f.z = eta + r / dmu;
  f.w = dmu * dmu / (mu * (1.0 - mu) * n);
  return f;
}

// Poisson: identity (code 1 or less), log (2 to 5), square root (above 5).
NodeFit poisson_node(int32_t link, double eta, double y, Glmmcm& g) {
  double mu = eta, dmu = 1.0;
  if (link <= lc::kIdentity) {
    if (eta < kPoissonFloor) {
      g.low_clip(eta);
      mu = eta = kPoissonFloor;
    }
  } else if (link <= lc::kLog) {
    eta = std::clamp(eta, -15.0, 15.0);
    mu = dmu = std::exp(eta);
  } else {
    if (eta < std::sqrt(kPoissonFloor)) {
      g.low_clip(eta);
      eta = std::sqrt(kPoissonFloor);
    }
    mu = eta * eta;
    dmu = 2.0 * eta;
  }
  NodeFit f;
  f.log_f = y * std::log(mu) - mu - platform::log_gamma(y + 1.0);
  f.z = eta + (y - mu) / dmu;
  f.w = dmu * dmu / mu;
  return f;
}

// What the two reads of a record give.
struct RowData {
  double y = kMissing, n = 1.0, o = 0.0, group = 0.0;
};

class Pass {
 public:
  Pass(const QuadPassInput& in, QuadPassState& st, bool first) : in_(in), st_(st), first_(first) {
    m_ = in.dimension * (in.dimension + 1) / 2;
    el_ = elements(in.dimension);
  }
  enum class End { kDone, kRestart, kFailed };
  End run();
  int32_t status = aiquad_status::kDone;
  std::string message;
  int32_t invalid = 0;

 private:
  bool read(int64_t p, RowData& d);
  double pseudo(int64_t row, int64_t q, int32_t e) const {
    const Element& x = el_[at(e)];
    const int32_t t = in_.dimension;
    return in_.design[at((row - 1) * t + x.i)] * in_.nodes[at((q - 1) * t + x.j)];
  }
  double node_eta(int64_t row, int64_t q, double eta0) const {
    for (int32_t e = 1; e <= m_; ++e) eta0 += st_.theta[at(e)] * pseudo(row, q, e);
    return eta0;
  }
  NodeFit node(double eta, const RowData& d) {
    if (in_.distribution == fc::kPoisson) return poisson_node(st_.link, eta, d.y, st_.g);
    return binomial_node(st_.link, st_.counts, eta, d.y, d.n, st_.g);
  }
  double fixed_predictor(int64_t p);
  enum class Test { kValid, kInvalid, kRestart };
  Test test_value(const RowData& d, int64_t record);
  void open_group(double value, int64_t p);
  bool close_group(int64_t last);
  void store_row(int64_t r, const RowData& d, std::span<const double> pi);

  const QuadPassInput& in_;
  QuadPassState& st_;
  bool first_;
  int32_t m_ = 1;
  std::array<Element, 7> el_{};
  bool open_ = false;
  double group_value_ = 0.0;
  int64_t group_first_ = 0;
  std::vector<double> pi_;
};

bool Pass::read(int64_t p, RowData& d) {
  const int64_t record = at(p) < in_.row_order.size() ? in_.row_order[at(p)] : p;
  std::vector<double>& b = st_.record;
  // A failed fetch is named by the pass's own message.
  if (in_.records == nullptr || !in_.records->fetch(record, std::span<double>(b).subspan(1))) {
    status = aiquad_status::kRecordRead;
    message = "Reading a stored record for the quadrature pass";
    return false;
  }
  auto field = [&](int32_t position, double none) {
    return position > 0 && at(position) < b.size() ? b[at(position)] : none;
  };
  d.n = in_.weight_field > 0 ? field(in_.weight_field, 1.0) : 1.0;
  if (d.n == kMissing) d.n = b[at(in_.weight_field)] = 0.0;
  d.y = field(in_.response_field, kMissing);
  d.o = in_.offset_field > 0 ? field(in_.offset_field, 0.0) : 0.0;
  d.group = field(in_.grouping_field, 0.0);
  return true;
}

// The fixed part of the predictor: the row's design entries after the
// pseudo-covariates with the current solutions.
double Pass::fixed_predictor(int64_t p) {
  double eta = 0.0;
  for (const DesignEntry e : in_.rows->row(p))
    if (e.equation > m_ + 1 && at(e.equation) < in_.solutions.size()) eta += e.value * in_.solutions[at(e.equation)];
  return eta;
}

// The first pass's data tests.  The pass starts again when binomial
// responses are found to be counts; an invalid response is listed and
// kept out of the likelihood.
Pass::Test Pass::test_value(const RowData& d, int64_t record) {
  const int rep = in_.channels.report;
  if (in_.distribution == fc::kBinomial) {
    if (!st_.counts && d.y > 1.0) {
      st_.counts = true;
      fio::write_line(rep, fio::free_format(" Assuming binomial data expressed as counts"));
      return Test::kRestart;
    }
    const double limit = st_.counts ? d.n : 1.0;
    if (d.y > limit || d.y < 0.0) {
      fio::write_line(
          rep, fio::free_format(" Invalid Binomial/Threshold proportion ", d.y, "/", d.n, " in record ", record));
      ++invalid;
      return Test::kInvalid;
    }
  } else if (d.y < 0.0) {
    fio::write_line(rep, fio::free_format(" Invalid Poisson count ", d.y, " in record ", record));
    ++invalid;
    return Test::kInvalid;
  }
  return Test::kValid;
}

void Pass::open_group(double value, int64_t p) {
  for (int64_t q = 1; q <= in_.points; ++q) st_.log_node[at(q)] = std::log(in_.node_weights[at(q)]);
  group_value_ = value;
  group_first_ = p;
  open_ = true;
}

// Closes the open group ending at row `last`: its likelihood, the
// posterior node probabilities and the rows' stored values.
bool Pass::close_group(int64_t last) {
  open_ = false;
  st_.groups += 1;
  if (in_.level_count > 0 && st_.groups > in_.level_count) {
    status = aiquad_status::kGroupingInvalid;
    message = "Quadrature grouping factor invalid";
    return false;
  }
  const auto begin = st_.log_node.begin() + 1;
  const double top = *std::max_element(begin, begin + in_.points);
  double sum = 0.0;
  pi_.assign(at(in_.points) + 1, 0.0);
  for (int64_t q = 1; q <= in_.points; ++q) sum += pi_[at(q)] = std::exp(st_.log_node[at(q)] - top);
  for (int64_t q = 1; q <= in_.points; ++q) pi_[at(q)] /= sum;
  st_.log_likelihood += top + std::log(sum);
  for (int64_t r = group_first_; r <= last; ++r) {
    RowData d;
    if (!read(r, d)) return false;
    store_row(r, d, pi_);
  }
  return true;
}

// One row of a closed group: the posterior-weighted working weight,
// working variate and pseudo-covariates, and its within-row products.
void Pass::store_row(int64_t r, const RowData& d, std::span<const double> pi) {
  DesignRow row = in_.rows->row(r);
  std::array<double, 8> sw{}, cross{};  // [0]: weight sums of 1 and z; [e]: of c_e and z c_e
  std::array<double, 29> cc{};          // packed c_e c_f sums
  double swzz = 0.0;
  const double eta0 = in_.weights[at(r)];
  const bool present = d.y != kMissing && d.n > 0.0;
  for (int64_t q = 1; present && q <= in_.points; ++q) {
    const NodeFit f = node(node_eta(r, q, eta0), d);
    const double pw = pi[at(q)] * f.w;
    sw[0] += pw;
    cross[0] += pw * f.z;
    swzz += pw * f.z * f.z;
    for (int32_t e = 1; e <= m_; ++e) {
      const double c = pseudo(r, q, e);
      sw[at(e)] += pw * c;
      cross[at(e)] += pw * f.z * c;
      for (int32_t h = 1; h <= e; ++h) cc[at(packed_index(e, h))] += pw * c * pseudo(r, q, h);
    }
  }
  // Pseudo-covariate e is the leading entry of equation e + 1 when the row has it.
  auto write_pseudo = [&](int32_t e, double v) {
    const int64_t p = row.first_position() + e - 1;
    if (p <= row.last_position() && in_.rows->equation(p) == e + 1) in_.rows->value(p) = v;
  };
  if (!(sw[0] > 0.0)) {
    // A missing response (or a zero total): weight 1 (0 for the total) and working variate 0.
    in_.weights[at(r)] = d.y == kMissing ? 1.0 : 0.0;
    row.response() = 0.0;
    for (int32_t e = 1; e <= m_; ++e) write_pseudo(e, 0.0);
    return;
  }
  const double w = sw[0], zbar = cross[0] / w;
  in_.weights[at(r)] = w;
  row.response() = zbar - d.o;
  std::vector<double>& s = st_.products;
  s[at(packed_index(1, 1))] += swzz - w * zbar * zbar;
  for (int32_t e = 1; e <= m_; ++e) {
    const double cbar = sw[at(e)] / w;
    write_pseudo(e, cbar);
    s[at(packed_index(e + 1, 1))] += cross[at(e)] - w * zbar * cbar;
    for (int32_t h = 1; h <= e; ++h) s[at(packed_index(e + 1, h + 1))] += cc[at(packed_index(e, h))] - cbar * sw[at(h)];
  }
}

Pass::End Pass::run() {
  DesignRows& rows = *in_.rows;
  st_.g.clear_clips();
  st_.record[0] = 1.0;
  st_.log_likelihood = 0.0;
  st_.groups = 0;
  std::fill(st_.products.begin(), st_.products.end(), 0.0);
  for (int64_t p = 1; p <= rows.row_count; ++p) {
    RowData d;
    if (!read(p, d)) return End::kFailed;
    if (open_ && d.group != group_value_ && !close_group(p - 1)) return End::kFailed;
    if (!open_) open_group(d.group, p);
    st_.g.current_row = static_cast<int32_t>(p);
    if (d.y == kMissing) continue;
    const int64_t record = at(p) < in_.row_order.size() ? in_.row_order[at(p)] : p;
    const Test test = first_ ? test_value(d, record) : Test::kValid;
    if (test == Test::kRestart) return End::kRestart;
    const double eta0 = first_ ? st_.start : fixed_predictor(p) + d.o;
    in_.weights[at(p)] = eta0;  // held until the group closes
    if (d.n <= 0.0 || test == Test::kInvalid) continue;
    for (int64_t q = 1; q <= in_.points; ++q) st_.log_node[at(q)] += node(node_eta(p, q, eta0), d).log_f;
  }
  if (open_ && !close_group(rows.row_count)) return End::kFailed;
  return End::kDone;
}

std::string not_enabled(int32_t distribution) {
  switch (distribution) {
    case fc::kNormal: return "LogNormal Quadrature not enabled";
    case fc::kGamma: return "Gamma Quadrature not enabled";
    case fc::kNegativeBinomial: return "Negative Quadrature not enabled";
    case fc::kMultinomial: return "Threshold Quadrature not enabled";
    default: return "Quadrature not enabled for this distribution";
  }
}

bool tables_fit(const QuadPassInput& in) {
  const int32_t t = in.dimension;
  if (t < 1 || t > 3 || in.points < 1 || in.rows == nullptr) return false;
  return in.design.size() > at(in.rows->row_count * t) && in.nodes.size() > at(int64_t{in.points} * t) &&
         in.node_weights.size() > at(in.points) && in.weights.size() > at(in.rows->row_count);
}

}  // namespace

int32_t aiquad(const QuadPassInput& in, QuadPassState& st, std::string& message) {
  if (in.distribution != fc::kBinomial && in.distribution != fc::kPoisson) {
    message = not_enabled(in.distribution);
    return aiquad_status::kNotEnabled;
  }
  if (!tables_fit(in)) {
    message = "Quadrature tables do not match the design";
    return aiquad_status::kBadTables;
  }
  const bool first = st.passes == 0;
  const int32_t m = in.dimension * (in.dimension + 1) / 2;
  st.record.assign(at(std::max({in.record_length, in.response_field, in.grouping_field})) + 1, 0.0);
  st.log_node.assign(at(in.points) + 1, 0.0);
  st.products.assign(at(packed_index(m + 1, m + 1)) + 1, 0.0);
  if (first) {
    st.counts = false;
    st.link = in.link;
    double dispersion = 1.0, parameter = 1.0;
    st.start = initql(in.distribution, st.link, in.response_mean, in.weight_field > 0 ? in.weight_mean : 1.0, true,
                      dispersion, parameter, in.rule_size, st.counts, in.channels);
    st.theta.fill(0.0);
    for (int32_t e = 1; e <= m; ++e) st.theta[at(e)] = kThetaStart;
  } else {
    for (int32_t e = 1; e <= m; ++e)
      if (at(e + 1) < in.solutions.size()) st.theta[at(e)] = in.solutions[at(e + 1)];
  }
  st.passes += 1;
  std::optional<Pass> pass;
  pass.emplace(in, st, first);
  Pass::End end = pass->run();
  if (end == Pass::End::kRestart) {
    pass.emplace(in, st, first);
    end = pass->run();
  }
  if (end == Pass::End::kFailed) {
    message = pass->message;
    return pass->status;
  }
  const Glmmcm& g = st.g;
  if (g.low_clips != 0 || g.high_clips != 0)
    fio::write(in.log_channel, "(' Bounds',I4,I6,F12.2,I6,F12.2)", in.iteration, g.low_clips,
               g.low_clip_sum / std::max(g.low_clips, 1), g.high_clips, g.high_clip_sum / std::max(g.high_clips, 1));
  if (pass->invalid > 0) {
    const int rep = in.channels.report;
    fio::write_line(rep, fio::free_format(pass->invalid, " INVALID data values for GLMM"));
    fio::write_line(rep, fio::free_format(" NB. Express binomial data as proportions."));
    message = "INVALID data values for GLMM";
    return aiquad_status::kInvalidData;
  }
  return aiquad_status::kDone;
}

}  // namespace ostrel
