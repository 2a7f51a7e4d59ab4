// Trace lines of the parameter update: the entry state with a dump of the
// system in R syntax, the step scale, singular rows, the update of each
// parameter, the steps the rules changed and the condition restart.
#include <algorithm>
#include <cmath>
#include <vector>

#include "reml/update_steps.h"
#include "shared/debugprint.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel::update_detail {
namespace {

// Index 0 of the run's arrays is skipped throughout, so callers pass 1-based indices and counts;
// nothing is checked here, and a negative value would turn into a huge one.
std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

// Systems of this order or more leave the AI values out of the R dump.
constexpr int32_t kDumpLimit = 100;

// The values of a list in G15.7, separated by commas, five a line.
void write_list(int unit, std::span<const double> values) {
  if (!values.empty()) fio::write(unit, "(5(G15.7,:,','))", values);
}

// The values, scores and AI matrix as R statements, for checking the step
// outside the program.
void dump_in_r(UpdateRun& r) {
  const UpdateArgs& a = r.a;
  const int unit = channel::kLog;
  std::vector<double> values;
  // Values are gathered by position k through the parameter number, so that GAM lines up with the
  // scores and the matrix, which are already in position order.
  for (int32_t k = 1; k <= a.na; ++k) values.push_back(r.gamma(r.parameter(k)));
  fio::write_free(unit, "GAM <- c(");
  write_list(unit, values);
  fio::write_free(unit, "); SCR <- c(");
  write_list(unit, a.scores.subspan(1, cell(a.na)));
  fio::write_free(unit, "); AIV <- c(");
  if (a.na < kDumpLimit) write_list(unit, std::span<const double>(r.kept).subspan(1, cell(packed_length(a.na))));
  // R fills by columns, so the mask t(lower.tri) puts AIV into the upper triangle as (1,1), (1,2),
  // (2,2), (1,3); adding the transpose counts the diagonal twice, hence the subtraction. With
  // order 2 and AIV 4, 1, 3 the result has rows 4, 1 and 1, 3.
  fio::write(unit, "(A,I0,A,I0,A)", ");AIM <- matrix(0,", a.na, ",", a.na,
             ");AIM[t(lower.tri(AIM,T))] <- AIV ; AIM <- AIM+t(AIM)-diag(diag(AIM))");
  // The iteration number is part of the R name, so dumps of several iterations can be run in one
  // session. Each element is 1 for a parameter uncoupled from the rest and grows with coupling;
  // the order 2 example above gives 12/11 for both.
  fio::write(unit, "(A,I0,A)", "CN", a.iteration, " <- diag(AIM)*diag(solve(AIM))");
}

}  // namespace

// Also true with the trace off when the trace channel is the log; lines guarded by this go to the
// log whatever the trace channel is.
bool log_lines_on(const UpdateRun& r) { return r.a.trace || r.a.trace_channel == channel::kLog; }

void trace_entry(UpdateRun& r) {
  const UpdateArgs& a = r.a;
  if (!a.trace) return;
  const int unit = a.trace_channel;
  fio::write_free(unit, "StepSz", a.step_factor, "; SLOW(Update)=", a.slow, " Loadings IF%", a.words.inflation_percent,
                  r.inflation);
  // Fifteen codes fit a line, and the 8X of the continuation equals 2X plus A6, which keeps the
  // columns aligned.
  const auto codes = [&](const char* label, std::span<const int32_t> v) {
    fio::write(unit, "(2X,A6,15I4/(8X,15I4))", label, v.subspan(1, cell(a.ngam)));
  };
  codes("tgamma", a.parameters.type);
  codes("rgmstr", a.parameters.constraint);
  const std::span<const int32_t> vc = a.ties.vc_codes;
  // The size test has to come before any_of, whose range ends at element ngam.
  if (a.iteration == 1 && vc.size() > cell(a.ngam) &&
      std::any_of(vc.begin() + 1, vc.begin() + a.ngam + 1, [](int32_t v) { return v != 0; })) {
    fio::write(unit, "(A,10I7/(9X,10I7))", "  GEQUAL ", vc.subspan(1, cell(a.ngam)));
    fio::write(unit, "(A,10F7.1/(9X,10F7.1))", " Constrnt", a.ties.link_ratios.subspan(1, cell(a.ngam)));
  }
  // The dump always writes to the log, so it is made only when the trace goes there too.
  if (a.trace_channel == channel::kLog) dump_in_r(r);
}

void trace_step_scale(UpdateRun& r, double s) {
  if (log_lines_on(r))
    fio::write(channel::kLog, "(A,F8.2,2F7.4,I4)", "XFAIF ", r.a.delta_logl, s, r.inflation,
               r.a.words.inflation_percent);
}

// The row k is always written, j only when positive, so 0 stands for no second row.
void trace_singular(UpdateRun& r, int32_t k, int32_t j) {
  if (!r.a.trace) return;
  const auto line = [&](int32_t m) {
    fio::write(r.a.trace_channel, "(A,I3,2G12.5)", " AI singularity", m, r.a.scores[m], r.kept_at(m, m));
  };
  line(k);
  if (j > 0) line(j);
}

// The caller keeps the heading flag and must pass the same one for the whole table, or the heading
// is repeated.
void trace_update_line(UpdateRun& r, int32_t k, double delta, double se, bool& heading_written) {
  if (!r.a.trace) return;
  const int unit = r.a.trace_channel;
  if (!heading_written) fio::write(unit, "(A)", "  I II TGAM RGMSTR GAMMA_I    UPDATE    GAMMA_I+1    SQRT(AI(K+I))");
  heading_written = true;
  const int32_t p = r.parameter(k);
  // Must be read before the step is applied, because the new value is printed as g + delta: 2.0
  // with a step of -0.5 shows 1.5.
  const double g = r.gamma(p);
  fio::write(unit, "(4I4,4G14.6)", k, p, r.type(p), r.code(p), g, delta, g + delta, se);
}

void trace_temp_fix(UpdateRun& r, int32_t p, double first, double second, double third) {
  if (r.a.trace)
    fio::write(r.a.trace_channel, "(A,2I5,3G12.4)", " Update Temp Fix", p, r.code(p), first, second, third);
}

void trace_changed_step(UpdateRun& r, int32_t k, double ref, double prev, double new0, double delta, double se,
                        double condition) {
  if (!log_lines_on(r)) return;
  const int unit = channel::kLog;
  // The heading depends on the count of changed steps, so the caller has to raise it before the
  // call for the first change.
  if (r.changed == 1)
    fio::write(unit, "(A,A,A,F6.3,I6)", " SMOD II CH TG RG PrevG        Gamfix       Gamrej",
               "       Gammod       UPdate       UPdate0      GammSE      AIMii      AIM1i", "", r.a.step_factor,
               r.a.iteration);
  const int32_t p = r.parameter(k);
  const double akk = r.a.ai[packed_index(k, k)];
  // The step this parameter would take alone, ignoring the other rows: score 3 over diagonal 12
  // gives 0.25. It uses the input matrix, while the last matrix columns come from the kept copy; a
  // zero diagonal gives 0.
  const double ratio = akk != 0.0 ? r.a.scores[k] / akk : 0.0;
  fio::write(unit, "(A,4I3,10G13.6)", " SMod", p, r.changed, r.type(p), r.code(p), ref, prev, new0, r.gamma(p), delta,
             ratio, se, r.kept_at(k, k), r.kept_at(k, 1), condition);
}

void trace_condition_restart(UpdateRun& r, double factor) {
  if (!log_lines_on(r)) return;
  fio::write_free(channel::kLog, "XFA Condition ", r.a.iteration, factor);
  fio::write(channel::kLog, "(A,2F8.3)", " Increase XFAIF inflation factor ", factor, r.a.delta_logl);
}

// Shares its label with the restart line, but the second number here is maxrel, not the change in
// log-likelihood.
void trace_inflation_raised(UpdateRun& r) {
  if (log_lines_on(r))
    fio::write(channel::kLog, "(A,2F8.3)", " Increase XFAIF inflation factor ", r.inflation, r.maxrel);
}

void trace_small_diagonal(UpdateRun& r, int32_t k, int32_t j, double pivot, double diagonal) {
  if (r.a.trace) fio::write_free(r.a.trace_channel, k, j, pivot, diagonal);
}

void trace_folded(UpdateRun& r) {
  if (!r.a.trace) return;
  q7vplt(" AIeq", std::span<const double>(r.kept).subspan(1), r.a.trace_channel);
  // At most the first 24 scores are shown, however large the system is.
  q7vpdpv(" AIeq", r.a.scores.subspan(1, cell(std::min(r.a.na, 24))), r.a.trace_channel);
}

}  // namespace ostrel::update_detail
