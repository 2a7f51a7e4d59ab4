#include "model/aiglmm.h"

#include <algorithm>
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
// the description lines.
void start_trait(const GlmPassInput& in, GlmPassState& st, int64_t rows) {
  st.counts = false;
  st.link = in.link;
  const double total = in.weight_field > 0 ? in.weight_mean : 1.0;
  const double m1 = in.response_mean;
  if (in.distribution == fc::kPoisson) st.g.mean_floor = m1 / static_cast<double>(std::max<int64_t>(rows, 1));
  double dispersion = 1.0, parameter = in.parameter;
  st.start = initql(in.distribution, st.link, m1, total, true, dispersion, parameter, 0, st.counts, in.channels);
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

PassEnd one_pass(const GlmPassInput& in, GlmPassState& st, bool first, PassSums& sums) {
  DesignRows& rows = *in.rows;
  Glmmcm& g = st.g;
  g.clear_clips();
  sums = PassSums{};
  st.record[0] = 1.0;
  for (int64_t p = 1; p <= rows.row_count; ++p) {
    const int64_t record = at(p) < in.row_order.size() ? in.row_order[at(p)] : p;
    g.current_row = static_cast<int32_t>(p);
    if (rstore(*in.ws, std::span<double>(st.record).subspan(1), static_cast<int32_t>(-record)) != kRstoreOk)
      return PassEnd::kReadFailed;
    double n = in.weight_field > 0 ? field(st, in.weight_field) : 1.0;
    if (n == kMissing) {
      st.record[at(in.weight_field)] = 0.0;
      n = 0.0;
    }
    double y = field(st, in.response_field);
    const double o = in.offset_field > 0 ? field(st, in.offset_field) : 0.0;
    if (!in.offsets.empty()) in.offsets[at(p)] = o;
    DesignRow row = rows.row(p);
    // A missing response: weight 1 and working variate 0 for this row.
    if (y == kMissing) {
      in.weights[at(p)] = 1.0;
      row.response() = 0.0;
      continue;
    }
    if (st.counts && n > 0.0) y /= n;
    double eta = st.start;
    if (first) {
      if (test_value(in, st, y, n, record, p, sums.invalid)) return PassEnd::kRestart;
    } else {
      eta = predictor(in, row) + o;
    }
    g.observed = y;
    g.weight = n;
    FamilyEval f;
    f.distribution = in.distribution;
    f.link = st.link;
    f.parameter = in.parameter;
    f.censor = in.censor_field > 0 ? field(st, in.censor_field) : 1.0;
    aiglms(f, eta, in.weights.subspan(at(p), 1), sums.deviance, g);
    row.response() = g.observed == kMissing ? 0.0 : (eta - o) + (g.observed - g.mean) / g.derivative;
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
