#include "model/aiglmm.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "data/record_store.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/glm_codes.h"
#include "shared/interrupt.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

namespace fc = family_code;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Iterations after which clipped predictors abort the fit.
constexpr int32_t kClipAbortIteration = 10;

// The start-up of the first pass: counts flag, mean floor, start value and
// the description lines.  A multinomial of one category field starts
// threshold t at the cumulative proportion t / (K + 1) of evenly filled
// categories; one of count fields at the cumulative proportion of the
// fields' means.  Trait t of several traits starts from its own mean.
void start_trait(const GlmPassInput& in, GlmPassState& st, int64_t rows) {
  st.link = in.link;
  const bool multinomial = in.distribution == fc::kMultinomial;
  const bool counts = multinomial && !in.category_fields.empty();
  st.counts = counts;
  double total = in.weight_field > 0 ? in.weight_mean : 1.0;
  const int32_t k = multinomial ? std::max(in.thresholds, 1) : std::max(in.traits, 1);
  auto mean_of = [&](int32_t t) { return at(t) < in.trait_means.size() ? in.trait_means[at(t)] : 0.0; };
  std::vector<double> m(at(k) + 1, 0.0);
  if (counts) {
    double sum = 0.0;
    for (int32_t t = 1; t <= k + 1; ++t) sum += mean_of(t);
    total = sum > 0.0 ? sum : 1.0;
    for (int32_t t = 1; t <= k; ++t) m[at(t)] = m[at(t - 1)] + mean_of(t) / total;
  } else {
    for (int32_t t = 1; t <= k; ++t) {
      if (multinomial) m[at(t)] = static_cast<double>(static_cast<float>(t) / static_cast<float>(k + 1));
      else m[at(t)] = t == 1 ? in.response_mean : mean_of(t);
    }
  }
  if (in.distribution == fc::kPoisson) st.g.mean_floor = m[1] / static_cast<double>(std::max<int64_t>(rows, 1));
  double dispersion = 1.0, parameter = in.parameter;
  bool taken_as_counts = st.counts;
  st.start = initql(in.distribution, st.link, m[1], multinomial ? 1.0 : total, true, dispersion, parameter, 0,
                    taken_as_counts, in.channels);
  st.counts = st.counts || taken_as_counts;
  st.starts.assign(at(k) + 1, st.start);
  for (int32_t t = 2; t <= k; ++t) {
    // The counts flag is settled by the first trait and the data tests.
    int32_t link = in.link;
    bool ignored = false;
    st.starts[at(t)] = initql(in.distribution, link, m[at(t)], multinomial ? 1.0 : total, false, dispersion, parameter,
                              0, ignored, in.channels);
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
        fio::write_line(rep,
                        fio::free_format(" Invalid Binomial/mltinomial proportion ", y, "/", n, " in record ", record));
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
    default: break;
  }
  return false;
}

double predictor(const GlmPassInput& in, DesignRow row) {
  double eta = 0.0;
  for (const DesignEntry e : row) {
    if (in.margin > 0 && e.equation > in.margin) break;
    if (at(e.equation) < in.solutions.size()) eta += e.value * in.solutions[at(e.equation)];
  }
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
  double start = 0.0;  // the trait's start value of the predictor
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
  double eta = r.start;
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
// observed proportion of category t (its indicator for a category field),
// its working variate the cumulative observed proportion less P_t over
// P'_t, and the record's weight block (two values per row from the first
// row's) is formed at its last threshold.  A missing response leaves the
// rows out (weight 1, no coupling, working variate 0).  A category that is
// not a whole number from 1 to K + 1, or a negative count, is invalid.
void multinomial_rows(const GlmPassInput& in, GlmPassState& st, bool first, const RecordValues& r, PassSums& sums) {
  const int32_t k = std::max(in.thresholds, 1);
  const std::span<double> block = in.weights.subspan(at(2 * r.row - 1), at(2 * k));
  const bool counts = !in.category_fields.empty();
  // Count fields: the record's total is the sum of its K + 1 counts.
  double total = 0.0;
  bool missing = r.y == kMissing;
  if (counts) {
    for (int32_t c = 1; c <= k + 1; ++c) {
      const double v = field(st, in.category_fields[at(c)]);
      if (v == kMissing) missing = true;
      else total += v;
    }
  }
  if (missing) {
    for (int32_t t = 1; t <= k; ++t) {
      block[at(2 * t - 2)] = 1.0;
      block[at(2 * t - 1)] = 0.0;
      in.rows->row(r.row + t - 1).response() = 0.0;
    }
    return;
  }
  if (first && !counts && (r.y != std::floor(r.y) || r.y < 1.0 || r.y > k + 1.0)) {
    fio::write_line(in.channels.report,
                    fio::free_format(" Invalid multinomial category ", r.y, " in record ", r.record));
    ++sums.invalid;
  }
  if (first && counts) {
    for (int32_t c = 1; c <= k + 1; ++c) {
      const double v = field(st, in.category_fields[at(c)]);
      if (v < 0.0) {
        fio::write_line(in.channels.report, fio::free_format(" Invalid Binomial/mltinomial proportion ", v, "/", total,
                                                             " in record ", r.record));
        ++sums.invalid;
      }
    }
  }
  st.g.weight = counts ? total : r.n;
  for (int32_t t = 1; t <= k; ++t) {
    DesignRow row = in.rows->row(r.row + t - 1);
    double eta = first ? st.starts[at(t)] : predictor(in, row) + r.o;
    if (counts) {
      const double v = field(st, in.category_fields[at(t)]);
      st.g.observed = total > 0.0 ? v / total : 0.0;
    } else {
      st.g.observed = r.y == t ? 1.0 : 0.0;
    }
    FamilyEval f;
    f.rows = 2;
    f.trait = t;
    f.thresholds = k;
    evaluate(in, st, f, eta, block, sums);
    row.response() = working_variate(st.g, eta, r.o);
  }
}

// Reads stored record `record` into the buffer (position 0 stays 1.0).
bool read_record(const GlmPassInput& in, GlmPassState& st, int64_t record) {
  if (in.records == nullptr) return false;
  const std::span<double> buffer = std::span<double>(st.record).subspan(1);
  const Status fetched = fetch_for_run(*in.records, record, buffer);
  if (fetched.failed()) st.record_failure = fetched.text();
  return fetched.ok();
}

// The observation weight of a record for a trait: a missing weight counts
// as 0, in the buffer too.
double record_weight(const GlmPassInput& in, GlmPassState& st, int32_t trait) {
  const int32_t position = in.second_weight_field > 0 && trait == 2 ? in.second_weight_field : in.weight_field;
  if (position <= 0) return 1.0;
  double n = field(st, position);
  if (n == kMissing) {
    if (at(position) < st.record.size()) st.record[at(position)] = 0.0;
    n = 0.0;
  }
  return n;
}

// The rows of a model of several traits, each on its own: the row's data
// record and trait come from the design pass's list, so that rows of
// missing traits the design left out move nothing.  A missing response
// gives its own row weight 1 and working variate 0.
PassEnd several_traits_pass(const GlmPassInput& in, GlmPassState& st, bool first, PassSums& sums) {
  const DesignRows& rows = *in.rows;
  int64_t loaded = 0;
  for (int64_t p = 1; p <= rows.row_count; ++p) {
    if ((p & 4095) == 0) check_interrupt();
    const int64_t k = at(p) < in.row_order.size() ? in.row_order[at(p)] : p;
    if (k < 1 || at(k) >= in.sources.size() || at(p) >= st.observed.size()) return PassEnd::kReadFailed;
    const RowSource source = in.sources[at(k)];
    const int32_t trait = std::clamp(source.trait, 1, std::max(in.traits, 1));
    st.g.current_row = static_cast<int32_t>(p);
    if (source.record != loaded) {
      if (!read_record(in, st, source.record)) return PassEnd::kReadFailed;
      loaded = source.record;
    }
    RecordValues r;
    r.row = p;
    r.record = source.record;
    r.n = record_weight(in, st, trait);
    r.y = st.observed[at(p)];
    r.o = in.offset_field > 0 ? field(st, in.offset_field) : 0.0;
    r.start = st.starts[at(trait)];
    if (!in.offsets.empty()) in.offsets[at(p)] = r.o;
    if (single_row(in, st, first, r, sums)) return PassEnd::kRestart;
  }
  return PassEnd::kDone;
}

PassEnd one_pass(const GlmPassInput& in, GlmPassState& st, bool first, PassSums& sums) {
  DesignRows& rows = *in.rows;
  Glmmcm& g = st.g;
  const bool multinomial = in.distribution == fc::kMultinomial;
  const int64_t per_record = multinomial ? std::max(in.thresholds, 1) : 1;
  g.clear_clips();
  sums = PassSums{};
  st.record[0] = 1.0;
  if (!multinomial && in.traits > 1) return several_traits_pass(in, st, first, sums);
  for (int64_t p = 1, rows_since_check = 0; p <= rows.row_count; p += per_record) {
    if (++rows_since_check == 4096) {
      rows_since_check = 0;
      check_interrupt();
    }
    RecordValues r;
    r.row = p;
    const int64_t row = at(p) < in.row_order.size() ? in.row_order[at(p)] : p;
    // The design's record list, when there is one, names the row's record
    // even when rows before it were dropped.
    r.record =
        row >= 1 && at(row) < in.sources.size() ? in.sources[at(row)].record : (row + per_record - 1) / per_record;
    g.current_row = static_cast<int32_t>(p);
    if (!read_record(in, st, r.record)) return PassEnd::kReadFailed;
    r.n = record_weight(in, st, 1);
    r.y = field(st, in.response_field);
    r.o = in.offset_field > 0 ? field(st, in.offset_field) : 0.0;
    r.start = st.start;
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
  st.record_failure.clear();
  // Count fields name every category, the last included.
  if (!in.category_fields.empty() && static_cast<int64_t>(in.category_fields.size()) != std::max(in.thresholds, 1) + 2)
    return aiglmm_status::kRecordRead;
  st.record.assign(at(std::max(in.record_length, in.response_field)) + 1, 0.0);
  if (first) {
    start_trait(in, st, in.rows->row_count);
    // Several traits read their responses from the rows, which the pass
    // then overwrites with the working variates.
    st.observed.clear();
    if (in.distribution != fc::kMultinomial && in.traits > 1) {
      st.observed.assign(at(in.rows->row_count) + 1, 0.0);
      for (int64_t p = 1; p <= in.rows->row_count; ++p) st.observed[at(p)] = in.rows->row(p).response();
    }
  }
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
    fio::write(rep, "(' Warning: GLM Bounds',I4,I6,F12.2,I6,F12.2)", in.iteration, g.low_clips, low_mean, g.high_clips,
               high_mean);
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
