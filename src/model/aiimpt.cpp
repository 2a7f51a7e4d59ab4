/*
 * Turns each response into what the effects of the current stage have to explain, folds the solved
 * values into running sums, and finally replaces solutions and variances by their means over the
 * rounds. ImputeState carries the data from call to call: the current effect values feed the
 * residuals of the next stage, and the sums wait for the averaging. Variances are summed as
 * sigma^2 times gamma, since sigma^2 may differ between rounds, and divided by the mean sigma^2 at
 * the end. The same values go to a text trace, which is closed and then read again to draw the
 * charts.
 */
#include "model/aiimpt.h"

#include <algorithm>
#include <cmath>

#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/freeread.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// A parameter is listed while |gamma| exceeds single-precision 1e-20.
const double kListed = static_cast<double>(1e-20f);

bool listed(double gamma) { return std::fabs(gamma) > kListed; }

// The most values a list can hold: sigma^2 and every parameter.
constexpr double kMaxListed = 2501.0;

std::string aiv_name(const ImputeFiles& f) { return f.base_name + ".aiv"; }

bool create(int channel, const std::string& name, std::string& error) {
  fio::OpenSpec spec;
  spec.name = name;
  spec.status = fio::Status::Unknown;
  if (fio::open(channel, spec) == fio::kIoOk) return true;
  error = "Could not create " + name;
  return false;
}

// When both channels are the same number the line is written once, not twice.
void both(const ImputeFiles& f, const std::string& line) {
  fio::write_line(f.statistics, line);
  if (f.report != f.statistics) fio::write_line(f.report, line);
}

}  // namespace

void ImputeState::start(int64_t neq, int32_t ngam, int32_t stages) {
  for (auto* v : {&current, &sum, &sum_squares, &pev_sum}) v->assign(at(neq) + 1, 0.0);
  // Index 0 is unused, and the list may hold sigma^2 ahead of all NGAM parameters, so the last
  // index needed is NGAM + 1.
  for (auto* v : {&parameter_sum, &parameter_sum_squares, &listed}) v->assign(at(ngam) + 2, 0.0);
  listed_count = 0;
  codes.assign(at(stages) + 1, std::vector<int32_t>(at(ngam) + 1, 0));
  rounds = 0;
}

void q7vimpy(int32_t s, std::span<const ImputeStage> stages, DesignRows& design, std::span<const double> kept,
             ImputeState& st, std::span<int32_t> rgmstr, int32_t iteration) {
  const ImputeStage& stage = stages[at(s)];
  const int64_t neq = static_cast<int64_t>(st.current.size()) - 1;
  // Clearing comes before the fits below, so the stage's own effects add nothing to them and stay
  // in the residual.
  for (int64_t j = stage.first_before + 1; j <= std::min(stage.last, neq); ++j) st.current[at(j)] = 0.0;
  for (int64_t r = 1; r <= design.row_count && at(r) < kept.size(); ++r) {
    if (kept[at(r)] == kMissing) continue;
    DesignRow row = design.row(r);
    double fit = 0.0;
    for (const DesignEntry e : row)
      if (e.equation >= 2 && e.equation <= neq) fit += e.value * st.current[at(e.equation)];
    // The residual starts from the kept response, not from the one now in the row, so fits taken
    // off in earlier stages do not pile up. With a kept value of 10 and a fit of 3 from the other
    // stages, the response becomes 7.
    row.response() = kept[at(r)] - fit;
  }
  // Every stage starts from the constraint codes that held when the stages began.
  const std::size_t ngam = std::min(rgmstr.size(), st.codes[at(s)].size());
  // The first call copies rgmstr to every stage. Each later call overwrites rgmstr from the
  // stage's own copy, so changes made to it between calls do not carry over into the next stage.
  if (s == 1 && iteration == 1) {
    for (std::size_t c = 1; c < st.codes.size(); ++c)
      for (std::size_t k = 1; k < ngam; ++k) st.codes[c][k] = rgmstr[k];
  } else {
    for (std::size_t k = 1; k < ngam; ++k) rgmstr[k] = st.codes[at(s)][k];
  }
}

void q7vimpaccum(int64_t first, int64_t last, ImputeState& st, std::span<double> p1, std::span<const double> p2,
                 std::span<const double> d, double sigma2, bool summing) {
  for (int64_t j = first; j <= last; ++j) {
    const std::size_t k = at(j);
    // The full effect is P1 + P2, but the sums below take P1 alone.
    st.current[k] = p1[k] + p2[k];
    if (summing) {
      st.sum[k] += p1[k];
      st.sum_squares[k] += p1[k] * p1[k];
      st.pev_sum[k] += sigma2 * d[k];
    }
    // q7vimps later adds every nonzero P1 to the same sums, so a value left here would be counted
    // twice in the round.
    p1[k] = 0.0;
  }
}

namespace {

// Step 2 of the end of an iteration: the list of the iteration, its sums
// over the rounds and the pull of gamma towards the fall-back values.
void list_parameters(const ImputeIteration& it, ImputeState& st) {
  const bool round = it.iteration > it.burn_in;
  const double s2 = it.sigma2;
  int32_t k_list = 0;
  // Sigma^2 borrows slot 1 of the sums only when gamma[1] is 0. The loop below then skips
  // parameter 1, so the slot gets one value per round. A sigma^2 of exactly 1 is taken as fixed
  // and is not listed.
  if (it.gamma.size() > 1 && it.gamma[1] == 0.0 && s2 != 1.0) {
    st.listed[at(++k_list)] = s2;
    if (round) {
      st.parameter_sum[1] += s2;
      st.parameter_sum_squares[1] += s2 * s2;
    }
  }
  for (std::size_t k = 1; k < it.gamma.size() && k < st.parameter_sum.size(); ++k) {
    if (!listed(it.gamma[k])) continue;
    const double w = s2 * it.gamma[k];
    // The list is packed: its positions count listed values and match the parameter number only
    // when nothing before was skipped, whereas the sums stay indexed by parameter.
    st.listed[at(++k_list)] = w;
    if (!round) continue;
    // The pull changes gamma for the next iteration only, because w was taken before it. With
    // sigma^2 = 2, gamma 0.2, a fall-back of 0.4 and a pull of 50, w is 0.4 and gamma becomes 0.3.
    if (it.pull > 0 && k < it.fallback.size()) it.gamma[k] += (it.fallback[k] - it.gamma[k]) * it.pull / 100.0;
    st.parameter_sum[k] += w;
    st.parameter_sum_squares[k] += w * w;
  }
  st.listed_count = k_list;
}

}  // namespace

bool q7vimps(const ImputeIteration& it, ImputeState& st, const ImputeFiles& files, std::string& error) {
  const int64_t neq = static_cast<int64_t>(st.current.size()) - 1;
  if (it.burn_in % 2 == 1) {
    if (it.iteration == 1 && !create(files.solution_channel, files.base_name + ".bui", error)) return false;
    for (int64_t j = 2; j <= neq; ++j)
      if (it.p2[at(j)] != 0.0 &&
          fio::write(files.solution_channel, "(I4,I6,G14.6)", it.iteration, j, it.p2[at(j)]) != fio::kIoOk) {
        error = "Could not write " + files.base_name + ".bui";
        return false;
      }
  }
  // This runs before the trace file is started because the count on its first line is the length
  // of the list made here.
  list_parameters(it, st);
  if (it.iteration == 1) {
    std::fill(st.parameter_sum.begin(), st.parameter_sum.end(), 0.0);
    std::fill(st.parameter_sum_squares.begin(), st.parameter_sum_squares.end(), 0.0);
    if (!create(files.parameter_channel, aiv_name(files), error)) return false;
    fio::write(files.parameter_channel, "(I6)", st.listed_count);
  }
  std::vector<double> values(st.listed.begin() + 1, st.listed.begin() + 1 + st.listed_count);
  // Labels are 0 or less during burn-in and count the rounds after it: with R = 3, iteration 1 is
  // labelled -2 and iteration 4 is labelled 1. q7vimplt works out the burn-in from the last label.
  if (fio::write(files.parameter_channel, "(I6,5G14.6,1000(/,6X,5G14.6))", it.iteration - it.burn_in, values) !=
      fio::kIoOk) {
    error = "Could not write " + aiv_name(files);
    return false;
  }
  if (it.iteration > it.burn_in) {
    st.rounds += 1;
    for (int64_t j = 2; j <= neq; ++j) {
      const std::size_t k = at(j);
      if (it.p1[k] == 0.0) continue;
      st.sum[k] += it.p1[k];
      st.sum_squares[k] += it.p1[k] * it.p1[k];
      st.pev_sum[k] += it.sigma2 * it.d[k];
    }
  }
  return true;
}

// At least two rounds are needed, as the variances between rounds divide by n - 1.
void q7vimpt(std::span<double> p1, std::span<double> d, ImputeState& st, double& sigma2, std::span<double> gamma,
             const ImputeFiles& files) {
  const double n = st.rounds;
  both(files, fio::format("(' Variance parameter summary from',I5,' iterations')", st.rounds));
  both(files, std::string(12, ' ') + "Mean      StndDevn");
  // Slot 1 must be read before the loop turns its sum into a mean, and the new sigma^2 must be in
  // place before the gammas are divided by it.
  if (sigma2 != 1.0) sigma2 = st.parameter_sum[1] / n;
  for (std::size_t k = 1; k < gamma.size() && k < st.parameter_sum.size(); ++k) {
    if (!listed(gamma[k])) continue;
    const double mean = st.parameter_sum[k] / n;
    // Values 1, 2 and 3 give a sum of 6, squares of 14 and a mean of 2, so (14 - 12) / 2 = 1 and
    // the deviation is 1. The absolute value keeps a tiny negative rounding result out of the
    // square root.
    const double sd = std::sqrt(std::fabs(st.parameter_sum_squares[k] - st.parameter_sum[k] * mean) / (n - 1.0));
    st.parameter_sum[k] = mean;
    st.parameter_sum_squares[k] = sd;
    gamma[k] = mean / sigma2;
    both(files, fio::format("(I6,2G14.6)", static_cast<int32_t>(k), mean, sd));
  }
  for (std::size_t j = 2; j < st.sum_squares.size() && j < p1.size(); ++j) {
    // Equations that never gathered a nonzero solution keep the p1 and d they came with.
    if (st.sum_squares[j] == 0.0) continue;
    const double m = st.sum[j] / n;
    p1[j] = m;
    // Solutions 1 and 3 with a pev_sum of 4 give a mean variance of 2 plus 2 between rounds; with
    // sigma^2 = 2 the result is 2.
    d[j] = (st.pev_sum[j] / n + (st.sum_squares[j] - m * st.sum[j]) / (n - 1.0)) / sigma2;
  }
  fio::write(files.report, "(' Solutions reported in the .sln file are averages of',I6,' rounds of imputation')",
             st.rounds);
  fio::write_line(files.report, std::string(9, ' ') + "with SE based on sampling variance");
  fio::close(files.parameter_channel);
}

namespace {

// The records of the parameter-trace file: label and K values each.
struct TraceRecord {
  double label = 0.0;
  std::vector<double> values;
};

// Reads `expected` records of k_values values after the first line.
// Returns the number of records read (all of them, or the one that met
// the end of the file, less one).
int32_t read_records(int channel, int32_t expected, int32_t k_values, std::vector<TraceRecord>& out) {
  out.assign(at(expected) + 1, TraceRecord{});
  const fio::NextRecord next = [channel](std::string& line) { return fio::read_line(channel, line) == fio::kIoOk; };
  for (int32_t k = 1; k <= expected; ++k) {
    std::vector<double> v;
    bool ok = false;
    // A record that does not read as numbers is passed over.
    for (;;) {
      std::string error;
      if (fio::read_list(next, v, at(k_values) + 1, &error)) {
        ok = true;
        break;
      }
      // Only these words in the message tell the end of the file from a bad record, so they must
      // stay in step with the text read_list gives.
      if (error.find("end of the input") != std::string::npos) break;
    }
    if (!ok) return k - 1;
    out[at(k)].label = v[0];
    out[at(k)].values.assign(v.begin() + 1, v.end());
  }
  return expected;
}

void chart_parameter(int32_t p, const std::vector<TraceRecord>& rec, int32_t e, int32_t b, int32_t l, int32_t kb,
                     const ImputeFiles& files) {
  auto value = [&](int32_t k) { return rec[at(k)].values[at(p - 1)]; };
  // The scale spans the last burn-in record and the rounds, so early swings do not flatten the
  // chart.
  const int32_t from = std::max(b, 1);
  double lo = value(from), hi = lo, total = 0.0;
  for (int32_t k = from; k <= e; ++k) lo = std::min(lo, value(k)), hi = std::max(hi, value(k));
  for (int32_t k = b + 1; k <= e; ++k) total += value(k);
  const double mean = l > 0 ? total / l : 0.0;
  // A parameter that hardly moves gets no chart, which also keeps the row scale from dividing by
  // zero.
  if (hi < lo + 1e-5) return;
  // The first column takes the odd records so that the others are full. With e = 23 and kb = 5,
  // column 1 covers records 1 to 3 and columns 2 to 5 cover five each, ending at 23.
  const int32_t f = (e - 1) % kb + 1;
  const int32_t nc = (e - 1) / kb + 1;
  const int32_t cb = (b + kb / 2) / kb + 1;
  // A page of 80 columns, wider when the columns or the bar need it.
  const std::size_t width = at(std::max({80, nc, cb}));
  std::vector<std::string> page(25, std::string(width, ' '));
  // The lowest value falls on row 4 and the highest on row 20. The rows beyond leave room for
  // burn-in values outside the scale, and put drops what lies further out.
  auto row_of = [&](double v) { return static_cast<int32_t>(std::trunc((v - lo) / (hi - lo) * 16.0 + 4.0)); };
  auto put = [&](int32_t row, int32_t column, char c) {
    if (row >= 1 && row <= 24) page[at(row)][at(column - 1)] = c;
  };
  // Later marks overwrite earlier ones: the mean line, then the burn-in bar, then the column
  // marks, with the maximum winning a shared row.
  if (const int32_t r = row_of(mean); r >= 1 && r <= 24) page[at(r)] = std::string(width, '-');
  for (int32_t r = 1; r <= 24; ++r) put(r, cb, '|');
  for (int32_t t = 1; t <= nc; ++t) {
    const int32_t first = t == 1 ? 1 : f + (t - 2) * kb + 1;
    const int32_t last = t == 1 ? f : f + (t - 1) * kb;
    double mn = value(first), mx = mn, sum = 0.0;
    for (int32_t k = first; k <= last; ++k) mn = std::min(mn, value(k)), mx = std::max(mx, value(k)), sum += value(k);
    put(row_of(mn), t, '_');
    put(row_of(sum / (last - first + 1)), t, '+');
    put(row_of(mx), t, '^');
  }
  fio::write(files.statistics, "('Parameter ',I0,' [',3G14.6,']')", p, lo, mean, hi);
  // Row 24 is written when columns cb..nc hold more than the bar; every
  // other row when it differs from row 24.
  const std::string top = page[24].substr(0, at(nc));
  const std::string top_rest = cb <= nc ? top.substr(at(cb - 1)) : std::string();
  const std::string bar_rest = cb <= nc ? "|" + std::string(at(nc - cb), ' ') : std::string();
  if (top_rest != bar_rest) fio::write_line(files.statistics, top);
  for (int32_t r = 23; r >= 1; --r)
    if (page[at(r)].substr(0, at(nc)) != top) fio::write_line(files.statistics, page[at(r)].substr(0, at(nc)));
}

}  // namespace

void q7vimplt(int32_t expected, const ImputeFiles& files) {
  const int channel = files.parameter_channel;
  fio::OpenSpec spec;
  spec.name = aiv_name(files);
  spec.status = fio::Status::Old;
  if (fio::open(channel, spec) != fio::kIoOk) return;
  std::string first;
  std::vector<double> k_read;
  if (fio::read_line(channel, first) != fio::kIoOk || !fio::read_numbers(first, k_read, 1) || expected < 1) {
    fio::close(channel);
    return;
  }
  // The count line of a file this program wrote: at most one value per
  // parameter and sigma^2; anything else is no trace of ours.
  if (!(k_read[0] >= 0.0 && k_read[0] <= kMaxListed)) {
    fio::close(channel);
    return;
  }
  int32_t k_values = static_cast<int32_t>(k_read[0]);
  std::vector<TraceRecord> rec;
  for (;;) {
    const int32_t got = read_records(channel, expected, k_values, rec);
    if (got == expected) break;
    const double last_label = got > 0 ? rec[at(got)].label : 0.0;
    fio::write(files.statistics, "(A,3I6)", "Failed reading variances back:", static_cast<int32_t>(last_label),
               expected, got + 1);
    // Each retry reads one value fewer per record; none is left at 0.
    if (got + 1 <= expected / 2 || --k_values <= 0) {
      fio::close(channel);
      return;
    }
    // The retry starts from the top, so the count line has to be skipped again.
    fio::rewind(channel);
    fio::read_line(channel, first);
  }
  const int32_t l = static_cast<int32_t>(rec[at(expected)].label);
  // With 100 records and a last label of 90, the burn-in is 10.
  const int32_t b = expected - l;
  const int32_t kb = std::max(5, expected / 80);
  fio::write_line(files.statistics, "Monitoring convergence of parameters under RBGIBBS");
  fio::write(files.statistics, "('with BURNIN of ',I0,'. Each column represents ',I0,' rounds.')", b, kb);
  for (int32_t p = 1; p <= k_values; ++p) chart_parameter(p, rec, expected, b, l, kb, files);
  fio::close(channel);
}

}  // namespace ostrel
