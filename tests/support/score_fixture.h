// Shared harness of the score tests: a small linear mixed model y = X b +
// Z u + e held densely (X, Z, y, and G(gamma), R(gamma) written by the
// test), its structures formed by the real formation, the sparse inverse
// of its coefficient matrix laid out as the partial inverse leaves it
// (dense block, then every sparse row by equation with its columns 2..e),
// the design rows, and the dense references:
//   V = Z G Z' + R,  P = V^-1 - V^-1 X (X' V^-1 X)^-1 X' V^-1,
//   trace part of the score of theta_k  = -0.5 tr(P dV/dtheta_k),
//   quadratic part                      =  0.5 y' P (dV/dtheta_k) P y,
//   REML log-likelihood (constant omitted) = -0.5 (log|V| + log|X' V^-1 X| + y'
//   P y).
// dV/dtheta is a central difference of the test's model, exact up to
// rounding for models linear in their parameters.  None of it uses the
// code under test.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mme/equation_table.h"
#include "reml/scores_g.h"
#include "reml/scores_r.h"
#include "support/mme_fixture.h"
#include "support/wv_fixture.h"

namespace ostrel::testing_support {

using MatModel = std::function<Mat(const std::vector<double>& gamma)>;

class ScoreFixture : public WvFixture {
 public:
  // The model; equations: 1 the data column, 2 .. p + 1 the columns of X,
  // p + 2 .. p + q + 1 those of Z.
  Mat x, z;
  std::vector<double> y;  // 1..n
  MatModel g_model;       // q x q
  MatModel r_model;       // n x n

  int n() const { return x.n; }
  int p() const { return x.m; }
  int q() const { return z.m; }
  int32_t neq() const { return 1 + p() + q(); }
  int32_t ndense() const { return 1 + p(); }

  Mat v_of(const std::vector<double>& g) const {
    return testing_support::add(multiply(multiply(z, g_model(g)), transpose(z)), r_model(g));
  }
  Mat p_of(const std::vector<double>& g) const {
    const Mat vi = inverse(v_of(g));
    const Mat vx = multiply(vi, x);
    const Mat xvx = inverse(multiply(transpose(x), vx));
    return testing_support::add(vi, scaled(multiply(multiply(vx, xvx), transpose(vx)), -1.0));
  }
  Mat dv(int32_t k) const {
    std::vector<double> g = gamma_;
    const double h = 1e-3 * std::max(1.0, std::fabs(g[static_cast<std::size_t>(k)]));
    g[static_cast<std::size_t>(k)] += h;
    const Mat up = v_of(g);
    g[static_cast<std::size_t>(k)] -= 2 * h;
    return scaled(testing_support::add(up, scaled(v_of(g), -1.0)), 1.0 / (2 * h));
  }
  double trace_part(int32_t k) const {
    const Mat pd = multiply(p_of(gamma_), dv(k));
    double t = 0.0;
    for (int i = 1; i <= n(); ++i) t += pd(i, i);
    return -0.5 * t;
  }
  double quadratic_part(int32_t k) const {
    const Mat pm = p_of(gamma_);
    std::vector<double> py(static_cast<std::size_t>(n()) + 1, 0.0);
    for (int i = 1; i <= n(); ++i)
      for (int j = 1; j <= n(); ++j) py[static_cast<std::size_t>(i)] += pm(i, j) * y[static_cast<std::size_t>(j)];
    const Mat d = dv(k);
    double s = 0.0;
    for (int i = 1; i <= n(); ++i)
      for (int j = 1; j <= n(); ++j) s += py[static_cast<std::size_t>(i)] * d(i, j) * py[static_cast<std::size_t>(j)];
    return 0.5 * s;
  }
  double logl(const std::vector<double>& g) const {
    const Mat v = v_of(g);
    const Mat vi = inverse(v);
    const Mat pm = p_of(g);
    double q = 0.0;
    for (int i = 1; i <= n(); ++i)
      for (int j = 1; j <= n(); ++j) q += y[static_cast<std::size_t>(i)] * pm(i, j) * y[static_cast<std::size_t>(j)];
    return -0.5 * (logdet(v) + logdet(multiply(multiply(transpose(x), vi), x)) + q);
  }

  // Forms the structures, the sparse inverse of C at the current gamma and
  // the design rows.
  void prepare() {
    form();
    ASSERT_EQ(args().error, 0);
    const Mat ri = inverse(r_model(gamma_));
    const Mat gi = inverse(g_model(gamma_));
    Mat w(n(), p() + q());
    for (int i = 1; i <= n(); ++i) {
      for (int j = 1; j <= p(); ++j) w(i, j) = x(i, j);
      for (int j = 1; j <= q(); ++j) w(i, p() + j) = z(i, j);
    }
    Mat c = multiply(multiply(transpose(w), ri), w);
    for (int i = 1; i <= q(); ++i)
      for (int j = 1; j <= q(); ++j) c(p() + i, p() + j) += gi(i, j);
    cinv = inverse(c);  // equation e at e - 1
    lay_out_store();
    design = std::make_unique<DesignOwner>(neq());
    for (int i = 1; i <= n(); ++i) {
      std::vector<std::pair<int32_t, double>> entries;
      for (int j = 1; j <= p() + q(); ++j)
        if (w(i, j) != 0.0) entries.emplace_back(j + 1, w(i, j));
      design->add(y[static_cast<std::size_t>(i)], entries);
    }
    diagonal.assign(static_cast<std::size_t>(neq()) + 1, 0.0);
    for (int e = 2; e <= neq(); ++e) diagonal[static_cast<std::size_t>(e)] = cinv(e - 1, e - 1);
    positions.assign(static_cast<std::size_t>(kParameters) + 1, 0);
    for (int32_t k = 1; k <= parameter_count_; ++k) positions[static_cast<std::size_t>(k)] = k;
    scores.assign(static_cast<std::size_t>(kParameters) + 1, 0.0);
    formed.emplace(view());
  }

  ScoreContext context() {
    row_values.assign(kRow, 0.0);
    row_columns.assign(kRow, 0);
    row_pointers.assign(kRow, 0);
    return ScoreContext{&*formed, parameter_entries_, &store,      positions,    scores, traces_,
                        gamma_,   row_values,         row_columns, row_pointers, false,  6};
  }

  // The G arguments over the terms (sizes, codes; every submodel).
  GScoreArgs g_args(const std::vector<int32_t>& sizes, const std::vector<int32_t>& codes, int64_t reduced_words = 4000,
                    int64_t w_words = 4000) {
    term_sizes = sizes;
    term_codes = codes;
    term_sizes.insert(term_sizes.begin(), 0);
    term_codes.insert(term_codes.begin(), 0);
    submodels.assign(term_sizes.size(), 0);
    reduced.assign(static_cast<std::size_t>(reduced_words) + 1, 0.0);
    w_area.assign(static_cast<std::size_t>(w_words) + 1, 0.0);
    GScoreArgs a;
    a.context = context();
    a.terms = static_cast<int32_t>(sizes.size());
    a.sizes = term_sizes;
    a.submodels = submodels;
    a.codes = term_codes;
    a.inverse_diagonal = diagonal;
    a.reduced = reduced;
    a.w = w_area;
    return a;
  }

  RScoreArgs r_args(const std::vector<ScoreSection>& list, int64_t node_words = 4000, int64_t block_words = 4000) {
    sections = list;
    sections.insert(sections.begin(), ScoreSection{});
    constraint_codes.assign(static_cast<std::size_t>(kParameters) + 1, 1);
    node_scratch.assign(static_cast<std::size_t>(node_words) + 1, 0.0);
    RScoreArgs a;
    a.context = context();
    a.design = &design->rows;
    a.sections = sections;
    a.constraint = constraint_codes;
    a.node_scratch = node_scratch;
    a.block_capacity = block_words;
    return a;
  }

  double score(int32_t k) const { return scores[static_cast<std::size_t>(k)]; }

  static constexpr std::size_t kRow = 256;
  Mat cinv;
  std::unique_ptr<StoreOwner> store_owner;
  RowStore store;
  std::unique_ptr<DesignOwner> design;
  std::vector<double> diagonal;
  std::vector<int32_t> positions;
  std::vector<double> scores;
  std::optional<FormedStructures> formed;
  std::vector<double> row_values;
  std::vector<int32_t> row_columns;
  std::vector<int32_t> row_pointers;
  std::vector<int32_t> term_sizes, term_codes, submodels, constraint_codes;
  std::vector<double> reduced, w_area, node_scratch;
  std::vector<ScoreSection> sections;

 private:
  // The dense block (data column 0), then row e of each sparse equation
  // at nodes istart(e - 1) + 1 (its diagonal) .. istart(e) (column 2).
  void lay_out_store() {
    int64_t nodes = 0;
    for (int32_t e = ndense() + 1; e <= neq(); ++e) nodes += e - 1;
    const int64_t maxlx = nodes + neq() + 2;
    store_owner = std::make_unique<StoreOwner>(neq(), ndense(), maxlx);
    RowStore& s = store_owner->s;
    for (int32_t i = 2; i <= ndense(); ++i)
      for (int32_t j = 2; j <= i; ++j) s.dense(i, j) = cinv(i - 1, j - 1);
    s.istart(ndense()) = 0;
    int64_t k = 0;
    for (int32_t e = ndense() + 1; e <= neq(); ++e) {
      for (int32_t col = e; col >= 2; --col) {
        ++k;
        s.column(k) = col;
        s.value(k) = cinv(e - 1, col - 1);
      }
      s.istart(e) = static_cast<int32_t>(k);
    }
    store = s;
  }
};

}  // namespace ostrel::testing_support
