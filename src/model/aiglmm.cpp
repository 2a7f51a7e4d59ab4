#include "model/aiglmm.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "data/rstore.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/glm_codes.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

namespace fc = family_code;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Iterations after which clipped predictors abort the fit.
constexpr int32_t kClipAbortIteration = 10;

// The start-up of the first pass: counts flag, mean floor, start value and
// the description lines.  A multinomial starts threshold t at the
// cumulative proportion t / (K + 1) of evenly filled categories.
void start_trait(const GlmPassInput& in, GlmPassState& st, int64_t rows) {
  st.counts = false;
  st.link = in.link;
  const double total = in.weight_field > 0 ? in.weight_mean : 1.0;
  const bool multinomial = in.distribution == fc::kMultinomial;
  const int32_t k = multinomial ? std::max(in.thresholds, 1) : 1;
  auto proportion = [k](int32_t t) { return static_cast<double>(static_cast<float>(t) / static_cast<float>(k + 1)); };
  const double m1 = multinomial ? proportion(1) : in.response_mean;
  if (in.distribution == fc::kPoisson) st.g.mean_floor = m1 / static_cast<double>(std::max<int64_t>(rows, 1));
  double dispersion = 1.0, parameter = in.parameter;
  st.start = initql(in.distribution, st.link, m1, multinomial ? 1.0 : total, true, dispersion, parameter, 0,
                    st.counts, in.channels);
  st.starts.assign(at(k) + 1, st.start);
  for (int32_t t = 2; t <= k; ++t) {
    int32_t link = in.link;
    st.starts[at(t)] = initql(in.distribution, link, proportion(t), 1.0, false, dispersion, parameter, 0, st.counts,
                              in.channels);
  }
}

double field(const GlmPassState& st, int32_t position) {
  return position > 0 && at(position) < st.record.size() ? st.record[at(position)] : 1.0;
}

// The data tests of the first pass for a response y (already a proportion
// when the data are counts).  Returns true when the pass must start again
// (binomial counts found after the first record).
bool test_value(const GlmPassInput& in, GlmPassState& st, double& y, double n, int64_t record, int64_t position,
                int32_t& invalid) {
  const int rep = in.channels.report;
  auto invalid_line = [&](const char* text) {
    fio::write_line(rep, fio::free_format(text, y, " in record ", record));
    ++invalid;
  };
  switch (in.distribution) {
    case fc::kBinomial:
      if (!st.counts && y > 1.0) {
        if (n > 0.0) y /= n;
        st.counts = true;
        fio::write_line(rep, fio::free_format(" Assuming binomial/multinomial data expressed as counts"));
        if (position != 1) return true;
      }
      // A proportion above 1 is a count above its total.
      if (y > 1.0 || y < 0.0) {
        fio::write_line(rep, fio::free_format(" Invalid Binomial/mltinomial proportion ", y, "/", n, " in record ", record));
        ++invalid;
      }
      break;
    case fc::kPoisson:
      if (y < 0.0) invalid_line(" Invalid Poisson count ");
      break;
    case fc::kGamma:
      if (y < 0.0) invalid_line(" Invalid Gamma data ");
      break;
    case fc::kNegativeBinomial:
      if (y < 0.0) invalid_line(" Invalid Negative Binomial count ");
      break;
    default:
      break;
  }
  return false;
}

double predictor(const GlmPassInput& in, DesignRow row) {
  double eta = 0.0;
  for (const DesignEntry e : row)
    if (at(e.equation) < in.solutions.size()) eta += e.value * in.solutions[at(e.equation)];
  return eta;
}

struct PassSums {
  double deviance = 0.0;
  int32_t invalid = 0;
};

enum class PassEnd { kDone, kRestart, kReadFailed };

// What one record brings to its rows.
struct RecordValues {
  int64_t row = 0;     // row position of its first row
  int64_t record = 0;  // stored record number
  double n = 1.0;      // observation weight
  double y = 0.0;      // response value
  double o = 0.0;      // offset
};

void evaluate(const GlmPassInput& in, GlmPassState& st, FamilyEval& f, double& eta, std::span<double> weights,
              PassSums& sums) {
  f.distribution = in.distribution;
  f.link = st.link;
  f.parameter = in.parameter;
  f.censor = in.censor_field > 0 ? field(st, in.censor_field) : 1.0;
  aiglms(f, eta, weights, sums.deviance, st.g);
}

// The working variate of a row from the evaluated observation.
double working_variate(const Glmmcm& g, double eta, double o) {
  return g.observed == kMissing ? 0.0 : (eta - o) + (g.observed - g.mean) / g.derivative;
}

// One row of a one-trait model.  True when the pass must start again.
bool single_row(const GlmPassInput& in, GlmPassState& st, bool first, const RecordValues& r, PassSums& sums) {
  DesignRow row = in.rows->row(r.row);
  // A missing response: weight 1 and working variate 0 for this row.
  double y = r.y;
  if (y == kMissing) {
    in.weights[at(r.row)] = 1.0;
    row.response() = 0.0;
    return false;
  }
  if (st.counts && r.n > 0.0) y /= r.n;
  double eta = st.start;
  if (first) {
    if (test_value(in, st, y, r.n, r.record, r.row, sums.invalid)) return true;
  } else {
    eta = predictor(in, row) + r.o;
  }
  st.g.observed = y;
  st.g.weight = r.n;
  FamilyEval f;
  evaluate(in, st, f, eta, in.weights.subspan(at(r.row), 1), sums);
  row.response() = working_variate(st.g, eta, r.o);
  return false;
}

// The K rows of a cumulative multinomial record: row t's response is the
// indicator of category t, its working variate the cumulative observed
// proportion less P_t over P'_t, and the record's weight block (two values
// per row from the first row's) is formed at its last threshold.  A
// missing response leaves the rows out (weight 1, no coupling, working
// variate 0); a category that is not a whole number from 1 to K + 1 is
// invalid.
void multinomial_rows(const GlmPassInput& in, GlmPassState& st, bool first, const RecordValues& r, PassSums& sums) {
  const int32_t k = std::max(in.thresholds, 1);
  const std::span<double> block = in.weights.subspan(at(2 * r.row - 1), at(2 * k));
  if (r.y == kMissing) {
    for (int32_t t = 1; t <= k; ++t) {
      block[at(2 * t - 2)] = 1.0;
      block[at(2 * t - 1)] = 0.0;
      in.rows->row(r.row + t - 1).response() = 0.0;
    }
    return;
  }
  if (first && (r.y != std::floor(r.y) || r.y < 1.0 || r.y > k + 1.0)) {
    fio::write_line(in.channels.report,
                    fio::free_format(" Invalid multinomial category ", r.y, " in record ", r.record));
    ++sums.invalid;
  }
  st.g.weight = r.n;
  for (int32_t t = 1; t <= k; ++t) {
    DesignRow row = in.rows->row(r.row + t - 1);
    double eta = first ? st.starts[at(t)] : predictor(in, row) + r.o;
    st.g.observed = r.y == t ? 1.0 : 0.0;
    FamilyEval f;
    f.rows = 2;
    f.trait = t;
    f.thresholds = k;
    evaluate(in, st, f, eta, block, sums);
    row.response() = working_variate(st.g, eta, r.o);
  }
}

PassEnd one_pass(const GlmPassInput& in, GlmPassState& st, bool first, PassSums& sums) {
  DesignRows& rows = *in.rows;
  Glmmcm& g = st.g;
  const bool multinomial = in.distribution == fc::kMultinomial;
  const int64_t per_record = multinomial ? std::max(in.thresholds, 1) : 1;
  g.clear_clips();
  sums = PassSums{};
  st.record[0] = 1.0;
  for (int64_t p = 1; p <= rows.row_count; p += per_record) {
    RecordValues r;
    r.row = p;
    const int64_t row = at(p) < in.row_order.size() ? in.row_order[at(p)] : p;
    r.record = (row + per_record - 1) / per_record;
    g.current_row = static_cast<int32_t>(p);
    if (rstore(*in.ws, std::span<double>(st.record).subspan(1), static_cast<int32_t>(-r.record)) != kRstoreOk)
      return PassEnd::kReadFailed;
    r.n = in.weight_field > 0 ? field(st, in.weight_field) : 1.0;
    if (r.n == kMissing) {
      st.record[at(in.weight_field)] = 0.0;
      r.n = 0.0;
    }
    r.y = field(st, in.response_field);
    r.o = in.offset_field > 0 ? field(st, in.offset_field) : 0.0;
    if (!in.offsets.empty())
      for (int64_t t = 0; t < per_record; ++t) in.offsets[at(p + t)] = r.o;
    if (multinomial) {
      multinomial_rows(in, st, first, r, sums);
    } else if (single_row(in, st, first, r, sums)) {
      return PassEnd::kRestart;
    }
  }
  return PassEnd::kDone;
}

}  // namespace

int32_t aiglmm(const GlmPassInput& in, GlmPassState& st, double& deviance) {
  const bool first = st.passes == 0;
  st.record.assign(at(std::max(in.record_length, in.response_field)) + 1, 0.0);
  if (first) start_trait(in, st, in.rows->row_count);
  st.passes += 1;
  PassSums sums;
  PassEnd end = one_pass(in, st, first, sums);
  if (end == PassEnd::kRestart) end = one_pass(in, st, first, sums);
  if (end == PassEnd::kReadFailed) return aiglmm_status::kRecordRead;
  const Glmmcm& g = st.g;
  const int rep = in.channels.report;
  if (g.low_clips != 0 || g.high_clips != 0) {
    const double low_mean = g.low_clip_sum / std::max(g.low_clips, 1);
    const double high_mean = g.high_clip_sum / std::max(g.high_clips, 1);
    fio::write(rep, "(' Warning: GLM Bounds',I4,I6,F12.2,I6,F12.2)", in.iteration, g.low_clips, low_mean,
               g.high_clips, high_mean);
    if (in.iteration > kClipAbortIteration) {
      fio::write_line(rep, " Aborting GLM fit because predicted values are out of bounds");
      fio::write_line(rep, " Try a more reasonable link function");
      deviance = sums.deviance;
      return aiglmm_status::kOutOfBounds;
    }
  }
  if (sums.invalid > 0) {
    fio::write_line(rep, fio::free_format(sums.invalid, " INVALID data values for GLMM"));
    fio::write_line(rep, fio::free_format(" NB. Express binomial data as proportions."));
    return aiglmm_status::kInvalidData;
  }
  deviance = -2.0 * sums.deviance;
  return aiglmm_status::kDone;
}

}  // namespace ostrel
