// The end-of-run Wald tests of the fixed terms: the dense block V that
// the tests and the solution table read, the call of q7vaovcalc with its
// details file, and the conditional statistic of each row of the table.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "report/kenward_roger.h"
#include "report/kenward_roger_numerical.h"
#include "report/kenward_roger_strata.h"
#include "report/kenward_roger_terms.h"
#include "report/wald_tests.h"
#include "run/aidrpt.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

constexpr int kDetailsChannel = 35;     // the ".aov" file while the tests run
constexpr int32_t kNotRecorded = -113;  // first word of a NumDF table not yet recorded

// The tested terms: the leading list entries whose equations, counted
// while a term has numerator df and is not an "and(" term, stay within
// the dense equations.
int32_t tested_term_count(RunState& run, const std::vector<RunTerm>& terms, std::span<const int32_t> numdf,
                          int64_t dense_equations) {
  int32_t tested = 0;
  int64_t equations = 0;
  for (std::size_t k = 1; k < terms.size(); ++k) {
    const int32_t df = k < numdf.size() ? numdf[k] : 0;
    if (!(df == 0 && words_or_blank(run.facode, terms[k].column).kind() == column_kind::kAnd))
      equations += terms[k].size;
    if (equations > dense_equations) break;
    tested = static_cast<int32_t>(k);
  }
  return tested;
}

// Whether the details go to a file of their own: components and the
// conditional-test setting together above 1, or a NumDF table recorded.
bool opens_details_file(const AidrptRun& frame, int32_t request) {
  const std::vector<int32_t>& table = frame.iteration->numdf.table;
  const bool recorded = table.size() > 1 && table[1] != kNotRecorded;
  return frame.state->last.ai_dimension + request > 1 || recorded;
}

int open_details(RunState& run, const AidrptRun& frame, int32_t request) {
  if (opens_details_file(frame, request)) {
    fio::OpenSpec spec;
    spec.name = std::string(run.alpha.outname.trimmed()) + ".aov";
    spec.position = std::string(run.alpha.posmode.trimmed()) == "APPEND" ? fio::Position::Append : fio::Position::Asis;
    return fio::open(kDetailsChannel, spec) == fio::kIoOk ? kDetailsChannel : 0;
  }
  return fio::is_open(channel::kResidualStats) ? channel::kResidualStats : 0;
}

// The codes of the column table that the factor-set walk reads.
std::vector<ColumnCodes> column_codes(RunState& run) {
  std::vector<ColumnCodes> codes(at(std::max(run.facode.columns.count(), 0)) + 1);
  for (int32_t c = 1; c <= run.facode.columns.count(); ++c) {
    const ConstColumnWords w = words_or_blank(run.facode, c);
    codes[at(c)] = ColumnCodes{field_count_or_zero(run.facode, c), w.kind(), w.right_column(), w.field_offset()};
  }
  return codes;
}

// The per-term arrays of the tested terms, 1-based in list order.
struct TestedTerms {
  std::vector<int32_t> numdf, equations, columns, numbers;
  std::vector<double> fcon;
};

// The model-term number of list entry k: the tested terms are held
// last-first (storage k is model term tested + 1 - k); later entries keep
// their list index.
int32_t model_number(std::size_t k, int32_t tested) {
  return k <= at(tested) ? tested + 1 - static_cast<int32_t>(k) : static_cast<int32_t>(k);
}

TestedTerms tested_terms(const std::vector<RunTerm>& terms, std::span<const int32_t> rank, int32_t t,
                         ConditionalTests& c) {
  TestedTerms a;
  a.numdf.assign(at(t) + 1, 0);
  a.equations.assign(at(t) + 1, 0);
  a.columns.assign(at(t) + 1, 0);
  a.numbers.assign(at(t) + 1, 0);
  a.fcon.assign(at(t) + 1, 0.0);
  c.names.assign(1, std::string());
  c.model_names.assign(terms.size(), std::string());
  for (int32_t k = 1; k <= t; ++k) {
    a.numdf[at(k)] = at(k) < rank.size() ? rank[at(k)] : 0;
    a.equations[at(k)] = static_cast<int32_t>(terms[at(k)].size);
    a.columns[at(k)] = terms[at(k)].column;
    a.numbers[at(k)] = model_number(at(k), t);
    c.names.push_back(terms[at(k)].name);
  }
  for (std::size_t k = 1; k < terms.size(); ++k) c.model_names[at(model_number(k, t))] = terms[k].name;
  return a;
}

// Whether the derived column `column` is built from column `part`: one of
// its operands, or an operand of an operand.  Data columns and function
// codes end the walk; the depth guard stops a malformed table.
bool built_from(RunState& run, int32_t column, int32_t part, int depth = 0) {
  if (depth > 64 || column == part || field_count_or_zero(run.facode, column) != 0) return false;
  const ConstColumnWords w = words_or_blank(run.facode, column);
  for (const int32_t operand : {w.kind(), w.right_column()}) {
    if (operand == part) return true;
    if (operand > 0 && run.facode.columns.valid(operand) && built_from(run, operand, part, depth + 1)) return true;
  }
  return false;
}

// Whether an earlier entry of the list (a later model term) is built from
// the term of row k.
bool later_term_built_from(RunState& run, const std::vector<WaldTerm>& rows, std::size_t k) {
  for (std::size_t j = 1; j < k; ++j) {
    if (built_from(run, rows[j - 1].term.number, rows[k - 1].term.number)) return true;
  }
  return false;
}

// A term with aliased effects that an earlier interaction of the list
// (a column without a field of its own) is built from has no conditional
// statistic of its own.
bool marginal_to_earlier_interaction(RunState& run, const std::vector<WaldTerm>& rows, std::size_t k) {
  const WaldTerm& row = rows[k - 1];
  if (row.term.numdf >= row.term.size) return false;
  for (std::size_t j = 1; j < k; ++j) {
    const int32_t c = rows[j - 1].term.number;
    if (field_count_or_zero(run.facode, c) != 0) continue;
    const ConstColumnWords w = words_or_blank(run.facode, c);
    if (w.kind() == row.term.number || w.right_column() == row.term.number) return true;
  }
  return false;
}

// A packed block of the dense equations without its data row and column
// (order NDENSE - 1), times a scale.
std::vector<double> block_without_data_column(std::span<const double> block, int32_t dense_order, double scale) {
  const int32_t e = dense_order - 1;
  std::vector<double> out(at(packed_length(std::max(e, 0))) + 1, 0.0);
  for (int32_t i = 1; i <= e; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const int64_t from = packed_index(i + 1, j + 1);
      if (at(from) < block.size()) out[at(packed_index(i, j))] = scale * block[at(from)];
    }
  return out;
}

// The variance of the dense solutions (packed, order NDENSE - 1) as the
// tests read it: sigma2 times the inverse block of the last call.  Its
// zero rows are the aliased equations the Wald statistics leave out.
std::vector<double> dense_variance(const RunIteration& it, double sigma2) {
  return block_without_data_column(it.dense_inverse, it.dense_order, sigma2);
}

// The "!KADJ" block of the numerical route up to the scale (packed, order
// NDENSE - 1): the dense part of the inverse augmented by the AI matrix
// that the final iteration formed; empty when it formed none.
std::vector<double> augmented_block(const RunIteration& it) {
  if (it.augmented_inverse.size() != it.dense_inverse.size()) return {};
  return block_without_data_column(it.augmented_inverse, it.dense_order, 1.0);
}

// The Kenward-Roger adjusted variance block up to the scale (packed,
// order NDENSE - 1); empty when the final iteration formed no derivative
// matrices for these equations.
std::vector<double> kenward_roger_block(const RunIteration& it, double sigma2) {
  const DdfDerivatives& d = it.derivatives;
  if (d.status != 0 || d.fixed != it.dense_order - 1 || d.parameters < 2 || !(sigma2 > 0.0)) return {};
  const std::vector<double> w = kr_weights(d.information, d.parameters);
  if (w.empty()) return {};
  std::vector<std::span<const double>> p(at(d.parameters) + 1);
  for (int32_t i = 1; i <= d.parameters; ++i) p[at(i)] = d.p[at(i)];
  const std::vector<double> variance = dense_variance(it, sigma2);
  std::vector<double> block = kr_adjusted(variance, p, ddf_weighted_q_sum(d, w), w, d.fixed);
  for (double& x : block) x /= sigma2;
  return block;
}

// The tested terms of both routes' Kenward-Roger step: sizes, numerator
// df, names, nu, the details channel and, for the conditional tests, the
// pattern that keeps each term's test model.
void tested_kr_terms(const TestedTerms& a, const ConditionalTests& c, bool conditional, int32_t tested, double nu,
                     KrTestArgs& k) {
  k.tested = tested;
  k.sizes = a.equations;
  k.numdf = a.numdf;
  k.names = c.names;
  k.nu = nu;
  k.details_channel = c.details_channel;
  if (conditional) {
    k.pattern = c.numdf_table;
    k.pattern_order = c.table_order;
  }
}

// The statistics the table of lambda and DenDF shows: F-con of the
// conditional tests, else F-inc (0 where none was formed).
std::vector<double> kr_statistics(const RunWald& out, bool conditional) {
  const int32_t t = out.tested;
  std::vector<double> f(at(t) + 1, 0.0);
  for (int32_t j = 1; j <= t; ++j) {
    const double v = out.statistics[at(conditional ? j : t + j)];
    f[at(j)] = v == kMissing ? 0.0 : v;
  }
  return f;
}

// lambda and DenDF for the report, the DenDF also in the statistics area.
void keep_kr_results(const KrTestResult& r, bool conditional, RunWald& out) {
  if (!r.formed) return;
  const int32_t t = out.tested;
  out.kr_lambda = r.lambda;
  out.kr_dendf = r.dendf;
  for (int32_t j = 1; j <= t; ++j) out.statistics[at((conditional ? 2 : 3) * t + j)] = r.dendf[at(j)];
}

// The algebraic route: lambda and DenDF of the incremental tests from
// the derivative matrices of the final iteration, when it formed them
// for the dense equations of the tests.  `components` is the order of
// the AI matrix, which keeps the parameters held fixed.
void kenward_roger_dendf(const RunIteration& it, const TestedTerms& a, const ConditionalTests& c, bool conditional,
                         int32_t nedf, double sigma2, int32_t components, RunWald& out) {
  const DdfDerivatives& d = it.derivatives;
  if (d.status != 0 || d.fixed != it.dense_order - 1) return;
  const int32_t e = d.fixed;
  const std::vector<double> variance = dense_variance(it, sigma2);
  KrTestArgs k;
  k.variance = variance;
  k.order = e;
  k.p.assign(at(d.parameters) + 1, {});
  for (int32_t i = 1; i <= d.parameters; ++i) k.p[at(i)] = d.p[at(i)];
  k.information = d.information;
  k.components = components;
  tested_kr_terms(a, c, conditional, out.tested, nedf, k);
  keep_kr_results(kenward_roger_tests(k, kr_statistics(out, conditional)), conditional, out);
}

// The model term whose variance is parameter k (a scaled identity), or
// none.
const RunTerm* variance_term(const std::vector<RunTerm>& terms, int32_t k) {
  for (std::size_t t = 1; t < terms.size(); ++t)
    if (terms[t].size > 0 && terms[t].structure_code == k && k >= 1 && k <= 10000) return &terms[t];
  return nullptr;
}

// The stratum decomposition of the algebraic route: its parameters are the
// random terms' variances in term order, then the residual variance, and
// its information is in that scale already.
void algebraic_strata(const AidrptRun& frame, const std::vector<RunTerm>& terms) {
  const DdfDerivatives& d = frame.iteration->derivatives;
  const AiworkState& s = *frame.state;
  if (d.status != 0 || !d.variance_scale) return;
  std::vector<std::string> names(1);
  std::vector<double> theta(1, 0.0);
  for (std::size_t t = 1; t < terms.size(); ++t) {
    const RunTerm& term = terms[t];
    if (term.size < 1 || term.first_equation + term.size - 1 <= frame.iteration->dense_order) continue;
    if (term.structure_code < 1 || term.structure_code > 10000) return;
    names.push_back(term.name);
    theta.push_back(s.parameters.value[at(term.structure_code)] * s.last.sigma2);
  }
  const int32_t rp = frame.areas->sections.size() > 2 ? frame.areas->sections[2] : 0;
  names.emplace_back();
  theta.push_back((rp > 0 ? s.parameters.value[at(rp)] : 1.0) * s.last.sigma2);
  // With a single component the tests have the residual df: no strata.
  if (d.parameters < 2 || static_cast<int32_t>(theta.size()) - 1 != d.parameters) return;
  write_strata(s.settings.report_channel, kr_strata(d.information, theta, names));
}

// The stratum decomposition of the numerical route, when every parameter
// of the AI matrix is a term's variance or the residual's: the inverse of
// the AI matrix carried to the variance scale (theta_t = gamma_t sigma^2
// in the relative form) and inverted back.
void numerical_strata(const AidrptRun& frame, const std::vector<RunTerm>& terms, int32_t scale) {
  const Iteration& kept = frame.iteration->kept;
  const AiworkState& s = *frame.state;
  const auto r = static_cast<int32_t>(kept.ai_parameters.size()) - 1;
  if (r < 2 || static_cast<int64_t>(kept.ai_inverse.size()) < packed_length(r) + 1) return;
  const int32_t rp = frame.areas->sections.size() > 2 ? frame.areas->sections[2] : 0;
  std::vector<std::string> names(at(r) + 1);
  std::vector<double> theta(at(r) + 1, 0.0);
  std::vector<double> j(at(r) * at(r) + 1, 0.0);  // d theta / d parameter, (p, q) at (p - 1) r + q
  const auto jac = [&](int32_t p, int32_t q) -> double& { return j[at((p - 1) * r + q)]; };
  int32_t scale_position = 0;
  for (int32_t p = 1; p <= r; ++p)
    if (kept.ai_parameters[at(p)] == scale && scale > 0) scale_position = p;
  const double s2 = scale > 0 ? s.last.sigma2 : 1.0;
  for (int32_t p = 1; p <= r; ++p) {
    const int32_t k = kept.ai_parameters[at(p)];
    if (k < 1 || at(k) >= s.parameters.value.size()) return;
    const double value = s.parameters.value[at(k)];
    if (k == scale || k == rp) {
      theta[at(p)] = value * s2;
      jac(p, p) = k == scale ? 1.0 : s2;
      continue;
    }
    const RunTerm* term = variance_term(terms, k);
    if (term == nullptr) return;
    names[at(p)] = term->name;
    theta[at(p)] = value * s2;
    jac(p, p) = s2;
    if (scale_position > 0) jac(p, scale_position) = value;
  }
  std::vector<double> w(at(packed_length(r)) + 1, 0.0);
  for (int32_t a = 1; a <= r; ++a)
    for (int32_t b = 1; b <= a; ++b)
      for (int32_t p = 1; p <= r; ++p)
        for (int32_t q = 1; q <= r; ++q)
          w[at(packed_index(a, b))] +=
              jac(a, p) * kept.ai_inverse[at(p >= q ? packed_index(p, q) : packed_index(q, p))] * jac(b, q);
  const std::vector<double> information = kr_weights(w, r);
  if (information.empty()) return;
  write_strata(s.settings.report_channel, kr_strata(information, theta, names));
}

// The slots of the numerical route: every parameter of the AI inverse in
// its order, evaluated at its perturbed value (not the residual scale of
// the relative form, whose derivative is the unperturbed block itself,
// nor a parameter held fixed or at a boundary, which adds nothing, nor
// the member of a tie, which moves with its leader).  The parameters
// modelled by the VCM line each take their slot, the places the VCM
// parameters leave empty (lettered C) too: the AI inverse holds their
// covariance.
std::vector<KrNumericalSlot> numerical_slots(const AidrptRun& frame, int32_t scale_parameter) {
  const Iteration& kept = frame.iteration->kept;
  const AiworkState& s = *frame.state;
  const auto count = static_cast<int32_t>(kept.ai_parameters.size()) - 1;
  std::vector<KrNumericalSlot> slots(at(std::max(count, 0)) + 1);
  for (int32_t p = 1; p <= count; ++p) {
    KrNumericalSlot& slot = slots[at(p)];
    const int32_t k = kept.ai_parameters[at(p)];
    if (k < 1 || at(k) >= s.parameters.value.size()) continue;
    if (k == scale_parameter) {
      slot.scale = true;
      continue;
    }
    const int32_t code = s.parameters.constraint[at(k)];
    const bool modelled = at(k) < frame.areas->vc_codes.size() && frame.areas->vc_codes[at(k)] < 0;
    if (code >= 4 && !(modelled && code == 5)) continue;
    const double value = s.parameters.value[at(k)];
    if (value == kMissing) continue;
    const double perturbed = ddf_perturbed_value(value);
    slot.step = perturbed - value;
    slot.block = frame.evaluate(k, perturbed).variance;
    slot.failed = slot.block.empty();
  }
  return slots;
}

// The numerical route: the model evaluated once per variance parameter at
// its perturbed value and once more as fitted; the tests (conditional
// when asked for, else incremental) from the differences.
void numerical_dendf(const AidrptRun& frame, const std::vector<RunTerm>& terms, const TestedTerms& a,
                     const ConditionalTests& c, bool conditional, const WaldRun& w, RunWald& out) {
  const AiworkState& s = *frame.state;
  const Iteration& kept = frame.iteration->kept;
  if (!frame.evaluate || kept.ai_parameters.size() < 2) return;
  fio::write_line(s.settings.screen_channel, " Please wait: Calculating Denominator DF (!DDF -1 to avoid).");
  // The residual scale of the relative form: one section, one trait, its
  // value exactly 1.
  const int32_t scale = frame.areas->sections.size() > 2 ? frame.areas->sections[2] : 0;
  const bool relative = w.residual_sections == 1 && w.residual_traits == 1 && scale > 0 &&
                        at(scale) < s.parameters.value.size() && s.parameters.value[at(scale)] == 1.0;
  KrNumericalArgs n;
  n.slots = numerical_slots(frame, relative ? scale : 0);
  // Unperturbed last, so that the structures formed in the workspace are
  // those of the fit again.
  const DdfEvaluation fitted = frame.evaluate(0, 0.0);
  const std::vector<double>& variance = fitted.variance;
  n.sigma2 = s.last.sigma2;
  n.weights = kept.ai_inverse;
  KrTestArgs& k = n.terms;
  k.variance = variance;
  k.order = frame.iteration->dense_order - 1;
  tested_kr_terms(a, c, conditional, out.tested, s.last.nedf, k);
  numerical_strata(frame, terms, relative ? scale : 0);
  keep_kr_results(kenward_roger_numerical(n, kr_statistics(out, conditional)), conditional, out);
}

}  // namespace

std::vector<int32_t> run_fown_list(RunState& run, Workspace& ws) {
  if (!run.workin.fown_lists.placed()) return {};
  const int64_t base = run.workin.fown_lists.base();  // entry j is ix(base + j)
  const int64_t words = 2 * ws.lenx();
  if (base + 1 > words) return {};
  const int32_t last = ws.ix(base + 1);
  if (last < 2 || base + last > words) return {};
  std::vector<int32_t> list(at(last) + 1, 0);
  for (int32_t j = 1; j <= last; ++j) list[at(j)] = ws.ix(base + j);
  return list;
}

std::vector<int32_t> fown_by_term_number(RunState& run, std::span<const int32_t> list,
                                         const std::vector<RunTerm>& terms, int32_t tested,
                                         std::vector<std::string>& model_names) {
  std::vector<int32_t> out(list.begin(), list.end());
  if (out.size() < 2) return out;
  const auto number_of = [&](int32_t column) {
    for (std::size_t k = 1; k < terms.size(); ++k) {
      if (terms[k].column == column) return model_number(k, tested);
    }
    model_names.emplace_back(run.facode.columns.valid(column) ? std::string(run.facode.columns.name(column).trimmed())
                                                              : std::to_string(column));
    return static_cast<int32_t>(model_names.size()) - 1;
  };
  const int32_t last = std::min<int32_t>(out[1], static_cast<int32_t>(out.size()) - 1);
  for (int32_t p = 2; p <= last;) {
    const int32_t extent = std::abs(out[at(p)]);
    for (int32_t q = p + 1; q <= p + extent && q <= last; ++q) {
      const int32_t column = out[at(q)];
      const int32_t number = number_of(std::abs(column));
      out[at(q)] = column < 0 ? -number : number;
    }
    p += extent + 1;
  }
  return out;
}

std::vector<double> run_dense_block(const RunIteration& it, double sigma2) {
  const int32_t d = it.dense_order;
  std::vector<double> v(at(packed_index(std::max(d, 1), std::max(d, 1))) + 1, 0.0);
  for (std::size_t k = 1; k < v.size() && k < it.dense_inverse.size(); ++k) v[k] = it.dense_inverse[k];
  v[1] = sigma2;
  for (int32_t i = 2; i <= d && at(i) < it.solutions.size(); ++i) v[at(packed_index(i, 1))] = it.solutions[at(i)];
  return v;
}

RunWald run_wald_tests(RunState& run, const AidrptRun& frame, const std::vector<RunTerm>& terms,
                       std::vector<double>& dense) {
  const AiworkState& s = *frame.state;
  RunIteration& it = *frame.iteration;
  RunWald out;
  // The algebraic pass forms its matrices only for the models it covers
  // (status 0); for any other model the denominator df come by the
  // numerical route.
  const int32_t ddf = s.settings.ddf == 6 && it.derivatives.status != 0 && frame.evaluate ? 1 : s.settings.ddf;
  out.dendf_code = ddf;
  const int32_t request = run.workin.wald_test_kind;
  // Step 24 runs when denominator df or the Wald tests are asked for.
  if ((ddf <= 0 && request <= 0) || it.numdf.table.size() < 3 || it.dense_order < 2) return out;
  const int32_t t = std::min(tested_term_count(run, terms, it.term_rank, it.dense_order - 1), it.numdf.table[2]);
  if (t < 1) return out;

  ConditionalTests c;
  TestedTerms a = tested_terms(terms, it.term_rank, t, c);
  const std::vector<ColumnCodes> columns = column_codes(run);
  std::vector<double> solutions(at(it.dense_order), 0.0);
  for (int32_t i = 1; i < it.dense_order && at(i + 1) < it.solutions.size(); ++i)
    solutions[at(i)] = it.solutions[at(i + 1)];
  out.statistics.assign(at(4 * t) + 1, 0.0);
  out.model_codes.assign(at(t) + 1, 0);
  c.tested = t;
  c.numdf = a.numdf;
  c.equations = a.equations;
  c.term_column = a.columns;
  c.term_number = a.numbers;
  c.columns = columns;
  c.order = it.dense_order;
  c.numdf_table = it.numdf.table;
  c.table_order = it.numdf.table[2];
  c.dendf_code = ddf;
  c.fcon = a.fcon;
  c.model_code = out.model_codes;
  std::vector<int32_t> fown = fown_by_term_number(run, frame.fown_list, terms, t, c.model_names);
  c.fown = fown;
  out.own_tests = fown.size() >= 2 && fown[1] > 2;

  WaldRun w;
  w.sums_of_squares = it.term_ss;
  w.solutions = solutions;
  w.augmented = dense;
  w.statistics = out.statistics;
  // "!KADJ": the tests run on the adjusted block when the iterations
  // formed one of the order of the dense equations; with the algebraic
  // derivatives the block is the Kenward-Roger adjusted matrix.
  const int32_t e = it.dense_order - 1;
  const std::vector<double> kr_block =
      s.settings.kad >= 1 && s.settings.ddf == 6 ? kenward_roger_block(it, s.last.sigma2) : std::vector<double>{};
  const std::vector<double> pci_block =
      s.settings.kad >= 1 && s.settings.ddf != 6 ? augmented_block(it) : std::vector<double>{};
  const std::vector<double>& adjusted =
      !kr_block.empty() ? kr_block : (!pci_block.empty() ? pci_block : frame.adjusted_block);
  if (e >= 1 && at(packed_index(e, e)) + 1 == adjusted.size()) {
    w.adjusted_block = adjusted;
    w.kenward_roger_block = !kr_block.empty();
    out.adjusted = true;
  }
  w.table_expected = true;
  w.residual_variance = s.last.sigma2;
  w.residual_sections = std::max(run.workin.section_count, 1);
  w.residual_traits = std::max(run.facode.trait_count, 1);
  const int32_t scale_parameter = frame.areas->sections.size() > 2 ? frame.areas->sections[2] : 0;
  if (scale_parameter > 0 && at(scale_parameter) < frame.areas->parameters.constraint.size())
    w.residual_scale_code = frame.areas->parameters.constraint[at(scale_parameter)];
  w.conditional_setting = request;
  w.dendf_components = s.last.ai_dimension;
  w.parameter_count = run.workin.parameter_total;
  w.available_work = s.settings.workspace_words;
  w.report_channel = s.settings.report_channel;
  w.screen_channel = s.settings.screen_channel;
  c.details_channel = open_details(run, frame, request);
  w.terms = std::move(c);
  out.outcome = q7vaovcalc(w);
  out.dendf_code = w.terms.dendf_code;
  out.tested = t;
  if (out.outcome == WaldOutcome::kDenDfNotComputed && out.dendf_code == 6) {
    kenward_roger_dendf(it, a, w.terms, request > 0, s.last.nedf, w.residual_variance, s.last.ai_dimension, out);
    if (!out.kr_dendf.empty()) algebraic_strata(frame, terms);
  }
  if (out.outcome == WaldOutcome::kDenDfNotComputed && out.dendf_code == 1)
    numerical_dendf(frame, terms, a, w.terms, request > 0, w, out);
  if (w.terms.details_channel == kDetailsChannel) fio::close(kDetailsChannel);
  return out;
}

bool apply_wald_results(RunState& run, const RunWald& wald, std::span<const double> dense, int32_t dense_order,
                        int32_t nedf, std::vector<WaldTerm>& rows) {
  const int32_t t = wald.tested;
  const int32_t request = run.workin.wald_test_kind;
  for (int32_t k = 1; k <= t && at(k) <= rows.size(); ++k) {
    WaldTerm& row = rows[at(k - 1)];
    if (wald.outcome != WaldOutcome::kNothing) row.incremental = wald.statistics[at(t + k)];
    row.margin_code = wald.model_codes[at(k)];
    row.no_margin_letter = words_or_blank(run.facode, row.term.number).kind() == column_kind::kTrait;
    // Without a denominator-df route the denominator df are unbounded,
    // so the documented d* = min(NEDF, d) is the residual df.
    if (wald.outcome == WaldOutcome::kDenDfNotComputed) row.dendf = nedf;
    if (at(k) < wald.kr_dendf.size()) {
      row.dendf = wald.kr_dendf[at(k)];
      row.lambda = wald.kr_lambda[at(k)];
    }
  }
  if (request <= 0) return false;
  // The user's own tests exist only as statistics of the step: with a
  // "!FOWN" list the table takes the step's statistics, or they would be
  // formed and never shown.
  const bool from_step = (request >= t || wald.own_tests) && wald.outcome != WaldOutcome::kNothing;
  bool not_adjusted = false;
  for (std::size_t k = 1; k <= rows.size(); ++k) {
    WaldTerm& row = rows[k - 1];
    if (from_step && static_cast<int32_t>(k) <= t) {
      const double w = wald.statistics[k];
      row.conditional = w == kMissing ? 0.0 : w;
      continue;
    }
    row.conditional_excluded = marginal_to_earlier_interaction(run, rows, k);
    if (!row.conditional_excluded && fixed_for_reporting(row.term, dense_order))
      row.conditional = aotss(dense, static_cast<int32_t>(row.term.first_effect + 1),
                              static_cast<int32_t>(row.term.size), row.term.numdf);
    if (row.conditional > 0.0 && later_term_built_from(run, rows, k)) not_adjusted = true;
  }
  return not_adjusted;
}

}  // namespace ostrel
