// A small REML model for the tests of one iteration (q7vitr): records with
// fixed factors or covariates and random scaled-identity terms, one
// residual section of one trait with an identity R structure, the
// iteration's arguments over them, and the dense REML log-likelihood of
// the same model, computed here from V itself (Gauss-Jordan inverse and
// log-determinant of support/mme_fixture.h), which shares nothing with the
// forming, ordering or absorption under test.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reml/iteration.h"
#include "shared/blocks/q7vxer.h"
#include "support/block_start.h"
#include "support/mme_fixture.h"

namespace ostrel::testing_support {

// A term: fixed (code 0) or random (scaled identity, its own parameter);
// each record gives its level (0 = no entry) and coefficient.
struct ModelTerm {
  int32_t size = 1;
  bool random = false;
  std::vector<int32_t> level;  // by record, 1-based levels
  std::vector<double> coefficient;
};

struct ModelData {
  std::vector<double> y;
  std::vector<ModelTerm> terms;
};

// Reads a CSV of the test data folder into its columns (header names).
inline std::map<std::string, std::vector<std::string>> read_csv(const std::string& name) {
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/iteration/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::string line;
  std::getline(in, line);
  std::vector<std::string> heads;
  std::stringstream hs(line);
  for (std::string h; std::getline(hs, h, ',');) heads.push_back(h);
  std::map<std::string, std::vector<std::string>> cols;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream ls(line);
    std::size_t k = 0;
    for (std::string f; std::getline(ls, f, ',') && k < heads.size(); ++k) cols[heads[k]].push_back(f);
  }
  return cols;
}

// A factor term from a column of labels (levels in order of first appearance).
inline ModelTerm factor_term(const std::vector<std::string>& labels, bool random) {
  ModelTerm t;
  t.random = random;
  std::map<std::string, int32_t> seen;
  for (const std::string& l : labels) {
    auto [it, fresh] = seen.emplace(l, static_cast<int32_t>(seen.size()) + 1);
    t.level.push_back(it->second);
    t.coefficient.push_back(1.0);
  }
  t.size = static_cast<int32_t>(seen.size());
  return t;
}
inline ModelTerm mean_term(std::size_t n) {
  ModelTerm t;
  t.level.assign(n, 1);
  t.coefficient.assign(n, 1.0);
  return t;
}

// The dyestuff data (tests/data/iteration): y ~ mu + Batch (random).
inline ModelData dyestuff() {
  auto c = read_csv("dyestuff.csv");
  ModelData d;
  for (const std::string& s : c["Yield"]) d.y.push_back(std::stod(s));
  d.terms = {mean_term(d.y.size()), factor_term(c["Batch"], true)};
  return d;
}
// Penicillin: diameter ~ 1 + (1 | plate) + (1 | sample), two crossed
// random factors.
inline ModelData penicillin() {
  auto c = read_csv("penicillin.csv");
  ModelData d;
  for (const std::string& s : c["diameter"]) d.y.push_back(std::stod(s));
  d.terms = {mean_term(d.y.size()), factor_term(c["plate"], true), factor_term(c["sample"], true)};
  return d;
}

inline ModelTerm covariate_term(const std::vector<double>& x) {
  ModelTerm t;
  t.level.assign(x.size(), 1);
  t.coefficient = x;
  return t;
}
// Random slopes: a covariate within the levels of a factor.
inline ModelTerm slope_term(const ModelTerm& factor, const std::vector<double>& x) {
  ModelTerm t = factor;
  t.random = true;
  t.coefficient = x;
  return t;
}

// The iteration's arguments over a model.  Parameters: term t has
// parameter t (0 for a fixed term), the residual variance is parameter
// T + 1.
class IterationModelFixture {
 public:
  IterationModelFixture(const ModelData& d, const std::vector<double>& gammas, int64_t words = 600000)
      : data_(d), design_(neq_of(d)) {
    const int32_t n = static_cast<int32_t>(d.y.size());
    const int32_t terms = static_cast<int32_t>(d.terms.size());
    neq = neq_of(d);
    sizes.assign(1, 0);
    codes.assign(1, 0);
    for (int32_t t = 1; t <= terms; ++t) {
      sizes.push_back(d.terms[t - 1].size);
      codes.push_back(d.terms[t - 1].random ? t : 0);
    }
    for (int32_t i = 0; i < n; ++i) {
      std::vector<std::pair<int32_t, double>> entries;
      int32_t first = 1;
      for (const ModelTerm& t : d.terms) {
        if (t.level[i] > 0 && t.coefficient[i] != 0.0) entries.emplace_back(first + t.level[i], t.coefficient[i]);
        first += t.size;
      }
      design_.add(d.y[i], entries);
    }
    values.assign(1, 0.0);
    values.insert(values.end(), d.y.begin(), d.y.end());
    index.assign(1, 0);
    for (int64_t v = 1; v <= n; ++v) index.push_back(v);
    ngam = terms + 1;
    gamma.assign(ngam + 1, 0.0);
    for (std::size_t k = 0; k < gammas.size(); ++k) gamma[k + 1] = gammas[k];
    gamma[ngam] = 1.0;
    constraint.assign(ngam + 1, 1);
    type.assign(ngam + 1, 0);
    held = gamma;
    sections = {IterationSection{}, IterationSection{n, ngam, 1}};
    structure_words.assign(16 * 4 + 1, 0);
    structure_count = 1;
    StructureRecord r = StructureTable(structure_words, structure_count).record(1);
    r.dimension() = n;
    r.form_class() = form_class::kIdentity;
    r.level_divisor() = 1;
    special_words.assign(5 * 4 + 1, 0);
    ws.allocate(words);
    solutions.assign(neq + 1, 0.0);
    inverse_diagonal.assign(neq + 1, 0.0);
    residuals.assign(n + 1, 0.0);
    ai.assign(ngam * (ngam + 1) / 2 + 1, 0.0);
    scores.assign(ngam + 1, 0.0);
    options.fill(0);
    options[iteration_option::kMessageChannel] = 6;
  }

  // Fixes the residual variance at v (constraint code 4).
  void fix_residual(double v) {
    gamma[ngam] = v;
    constraint[ngam] = 4;
  }

  // The variance form: the scale fixed at 1 and the residual identity
  // (structure 1) given a variance parameter of its own, starting at v.
  void residual_variance_parameter(double v) {
    fix_residual(1.0);
    ngam += 1;
    gamma.push_back(v);
    constraint.push_back(1);
    type.push_back(0);
    held = gamma;
    ai.assign(static_cast<std::size_t>(ngam * (ngam + 1) / 2 + 1), 0.0);
    scores.assign(static_cast<std::size_t>(ngam + 1), 0.0);
    StructureRecord r = StructureTable(structure_words, structure_count).record(1);
    r.parameter_count() = 1;
    r.first_parameter() = ngam;
  }

  IterationArgs args(int32_t iteration) {
    IterationArgs a;
    a.model.neq = neq;
    a.model.ndense = ndense;
    a.model.nval = static_cast<int64_t>(data_.y.size());
    a.model.sections = sections;
    a.model.term_count = static_cast<int32_t>(sizes.size()) - 1;
    a.model.term_sizes = sizes;
    a.model.term_codes = codes;
    a.model.structure_words = structure_words;
    a.model.structure_count = structure_count;
    a.model.ngam = ngam;
    a.space = IterationSpace{&ws, space_start, ws.lenx()};
    a.data = IterationData{&design_.rows, values, index, kMissing};
    a.parameters = IterationParameters{gamma, constraint, type, held, 1.0};
    a.formation.specials = SpecialMatrixTable(special_words, special_count);
    a.formation.special_reals = special_reals;
    special_logdets.assign(static_cast<std::size_t>(special_count) + 1, 0.0);
    a.formation.special_logdets = special_logdets;
    a.formation.residual_structure_count = 1;
    a.results.solutions = solutions;
    a.results.inverse_diagonal = inverse_diagonal;
    a.results.residuals = residuals;
    a.results.ai = ai;
    a.results.scores = scores;
    a.iteration = iteration;
    a.options = std::span<int32_t>(options.data(), options.size());
    a.scalars = &scalars;
    return a;
  }

  // Runs one call; the arguments are kept for inspection.
  // The update writes new values into `gamma`; `used` keeps those the
  // call started from, which dense() describes.
  int32_t run(int32_t iteration = 1) {
    used = gamma;
    last = std::make_unique<IterationArgs>(args(iteration));
    q7vitr(*last, kept);
    ndense = last->model.ndense;
    return last->error;
  }

  // The dense design X (fixed terms), Z_k (random terms) and y, with the
  // values of the last call's start (before any call: the current ones).
  struct DenseModel {
    Mat x, y;
    std::vector<Mat> z;
    std::vector<double> g;  // variance of each random term
    std::vector<double> w;  // known weights by record (0-based; empty: none): R = s2 W^-1
  };
  DenseModel dense() const {
    const int n = static_cast<int>(data_.y.size());
    DenseModel m;
    int xcols = 0;
    for (const ModelTerm& t : data_.terms)
      if (!t.random) xcols += t.size;
    m.x = Mat(n, xcols);
    m.y = Mat(n, 1);
    int xc = 0;
    for (std::size_t k = 0; k < data_.terms.size(); ++k) {
      const ModelTerm& t = data_.terms[k];
      Mat target(n, t.size);
      for (int i = 0; i < n; ++i)
        if (t.level[i] > 0) target(i + 1, t.level[i]) += t.coefficient[i];
      if (t.random) {
        m.z.push_back(target);
        m.g.push_back(used.empty() ? gamma[k + 1] : used[k + 1]);
      } else {
        for (int i = 1; i <= n; ++i)
          for (int j = 1; j <= t.size; ++j) m.x(i, xc + j) = target(i, j);
        xc += t.size;
      }
    }
    for (int i = 1; i <= n; ++i) m.y(i, 1) = data_.y[i - 1];
    m.w = weights;
    return m;
  }

  int32_t neq = 1, ndense = 1, ngam = 0;
  std::vector<int32_t> sizes, codes, constraint, type, structure_words, special_words;
  int32_t structure_count = 0, special_count = 0;
  int64_t space_start = 2;              // first free workspace word of the iteration
  std::vector<double> special_reals;    // the special real store ([0] unused)
  std::vector<double> special_logdets;  // by special block
  std::vector<double> weights;          // what dense() reports as the known weights
  std::vector<double> values, gamma, used, held, solutions, inverse_diagonal, residuals, ai, scores;
  std::vector<int64_t> index;
  std::vector<IterationSection> sections;
  Workspace ws;
  std::array<int32_t, 67> options{};
  IterationScalars scalars;
  Iteration kept;
  std::unique_ptr<IterationArgs> last;

 private:
  static int32_t neq_of(const ModelData& d) {
    int32_t n = 1;
    for (const ModelTerm& t : d.terms) n += t.size;
    return n;
  }
  ModelData data_;
  DesignOwner design_;
};

// s2 W^-1 (s2 I without weights).
inline Mat residual_part(const IterationModelFixture::DenseModel& m, double s2) {
  Mat r = identity(m.x.n, s2);
  if (!m.w.empty())
    for (int i = 1; i <= m.x.n; ++i) r(i, i) = s2 / m.w[static_cast<std::size_t>(i - 1)];
  return r;
}

// The dense REML log-likelihood without -(nu/2) ln(2 pi):
// -1/2 (ln|V| + ln|X'V^-1 X| + y'Py), V = s2 W^-1 + sum g_k Z_k Z_k', P = V^-1 -
// V^-1 X (X'V^-1 X)^-1 X'V^-1.  With `profiled`, V = s2 H (H = W^-1 + sum g_k
// Z_k Z_k') at s2 = y'P_H y / nu, the residual variance maximising it.
// X must have full column rank.
struct DenseReml {
  double logl = 0, sigma2 = 0, ypy = 0;
  int nu = 0;
};
inline DenseReml dense_reml(const IterationModelFixture::DenseModel& m, double s2, bool profiled) {
  const int n = m.x.n;
  auto v_of = [&](double s) {
    Mat v = residual_part(m, s);
    for (std::size_t k = 0; k < m.z.size(); ++k)
      v = add(v, scaled(multiply(m.z[k], transpose(m.z[k])), profiled ? s * m.g[k] : m.g[k]));
    return v;
  };
  auto ypy_of = [&](const Mat& v, double* ldv, double* ldx) {
    const Mat vi = inverse(v, ldv);
    const Mat xtvi = multiply(transpose(m.x), vi);
    const Mat xvx = multiply(xtvi, m.x);
    const Mat xvxi = inverse(xvx, ldx);
    const Mat p = add(vi, scaled(multiply(multiply(transpose(xtvi), xvxi), xtvi), -1.0));
    return multiply(multiply(transpose(m.y), p), m.y)(1, 1);
  };
  DenseReml r;
  r.nu = n - m.x.m;
  double ldv = 0, ldx = 0;
  if (profiled) {
    const double h = ypy_of(v_of(1.0), &ldv, &ldx);
    s2 = h / r.nu;
  }
  r.sigma2 = s2;
  r.ypy = ypy_of(v_of(s2), &ldv, &ldx);
  r.logl = -0.5 * (ldv + ldx + r.ypy);
  return r;
}

// The dense derivatives of the parameterisation V = s2 (W^-1 + sum g_k Z_k
// Z_k'), at s2: for the ratios dV/dg_k = s2 Z_k Z_k', for s2 dV/ds2 = H;
// with P of V formed whole, the average information AI_kl = 1/2 y'P dV_k
// P dV_l P y and the scores U_k = -1/2 tr(P dV_k) + 1/2 y'P dV_k P y.
// The parameters in the order of the live list: the ratios by term, then
// s2.
struct DenseDerivatives {
  Mat ai;
  std::vector<double> scores;  // 1..q
};
inline DenseDerivatives dense_derivatives(const IterationModelFixture::DenseModel& m, double s2) {
  const int n = m.x.n;
  Mat h = residual_part(m, 1.0);
  std::vector<Mat> dv;
  for (std::size_t k = 0; k < m.z.size(); ++k) {
    const Mat zz = multiply(m.z[k], transpose(m.z[k]));
    h = add(h, scaled(zz, m.g[k]));
    dv.push_back(scaled(zz, s2));
  }
  dv.push_back(h);
  const Mat vi = inverse(scaled(h, s2));
  const Mat xtvi = multiply(transpose(m.x), vi);
  const Mat p = add(vi, scaled(multiply(multiply(transpose(xtvi), inverse(multiply(xtvi, m.x))), xtvi), -1.0));
  const Mat py = multiply(p, m.y);
  const int q = static_cast<int>(dv.size());
  DenseDerivatives d;
  d.ai = Mat(q, q);
  d.scores.assign(static_cast<std::size_t>(q) + 1, 0.0);
  for (int k = 1; k <= q; ++k) {
    const Mat a = multiply(multiply(transpose(py), dv[k - 1]), p);
    for (int l = 1; l <= q; ++l) d.ai(k, l) = 0.5 * multiply(multiply(a, dv[l - 1]), py)(1, 1);
    const Mat pd = multiply(p, dv[k - 1]);
    double trace = 0.0;
    for (int i = 1; i <= n; ++i) trace += pd(i, i);
    d.scores[static_cast<std::size_t>(k)] = -0.5 * trace + 0.5 * multiply(multiply(transpose(py), dv[k - 1]), py)(1, 1);
  }
  return d;
}
inline Mat dense_average_information(const IterationModelFixture::DenseModel& m, double s2) {
  return dense_derivatives(m, s2).ai;
}

}  // namespace ostrel::testing_support
