// A small linear mixed model at the record level, for the tests of the
// average-information matrix: records with a response and design
// entries, random terms with G = gamma I, R = sigma^2 I.
//
// From it the test forms, independently of the code under test:
//  - the mixed-model equations C (equation 1 the data column) scaled by
//    R^-1, with gamma^-1 on the diagonals of the random equations;
//  - the dense reference: V = sum gamma_t Z_t Z_t' + sigma^2 I,
//    P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1, the working variates
//    Q_i = dV_i P y (dV of a term Z_t Z_t', of sigma^2 the identity) and
//    the AI matrix 1/2 Q'PQ = 1/2 y'P dV_i P dV_j P y;
//  - the cross-products the data pass would leave: Q'R^-1 Q and, per
//    equation, W'R^-1 Q (the data column's row included).
#pragma once
#include <cmath>
#include <utility>
#include <vector>

#include "support/dense_inverse.h"
#include "support/mme_systems.h"

namespace ostrel::testing_support {

struct AiModel {
  int neq = 0;                             // equations, the data column included
  int fixed_last = 0;                      // equations 2..fixed_last are fixed
  std::vector<std::pair<int, int>> terms;  // random terms: first and last equation
  std::vector<double> gamma;               // their variances
  double sigma2 = 1.0;
  std::vector<double> y;  // per record
  Matrix w;               // record x equation design (column 0 unused, 1 = y)

  int records() const { return static_cast<int>(y.size()); }
  int parameters() const { return static_cast<int>(terms.size()) + 1; }

  void add_record(double response, const std::vector<std::pair<int, double>>& x) {
    y.push_back(response);
    std::vector<double> row(static_cast<size_t>(neq + 1), 0.0);
    row[1] = response;
    for (const auto& [e, v] : x) row[e] += v;
    w.push_back(row);
  }

  // C = W'R^-1 W (the data column first) plus G^-1.
  System equations() const {
    System sys(neq);
    for (const auto& row : w)
      for (int e = 1; e <= neq; ++e)
        for (int f = 1; f <= neq; ++f) sys.at(e, f) += row[e] * row[f] / sigma2;
    for (size_t t = 0; t < terms.size(); ++t)
      for (int e = terms[t].first; e <= terms[t].second; ++e) sys.add_diagonal(e, 1.0 / gamma[t]);
    return sys;
  }

  // dV of parameter i (terms first, sigma^2 last), records x records.
  Matrix dv(int i) const {
    const int nr = records();
    Matrix d(static_cast<size_t>(nr), std::vector<double>(static_cast<size_t>(nr), 0.0));
    for (int r = 0; r < nr; ++r)
      for (int s = 0; s < nr; ++s) {
        if (i == parameters() - 1) {
          d[r][s] = r == s ? 1.0 : 0.0;
          continue;
        }
        for (int e = terms[i].first; e <= terms[i].second; ++e) d[r][s] += w[r][e] * w[s][e];
      }
    return d;
  }

  Matrix projection() const {
    const int nr = records();
    Matrix v(static_cast<size_t>(nr), std::vector<double>(static_cast<size_t>(nr), 0.0));
    for (int i = 0; i < parameters(); ++i) {
      const double g = i == parameters() - 1 ? sigma2 : gamma[i];
      const Matrix d = dv(i);
      for (int r = 0; r < nr; ++r)
        for (int s = 0; s < nr; ++s) v[r][s] += g * d[r][s];
    }
    const Matrix vi = invert(v);
    const int p = fixed_last - 1;
    Matrix vix(static_cast<size_t>(nr), std::vector<double>(static_cast<size_t>(p), 0.0));
    for (int r = 0; r < nr; ++r)
      for (int k = 0; k < p; ++k)
        for (int s = 0; s < nr; ++s) vix[r][k] += vi[r][s] * w[s][k + 2];
    Matrix xvx(static_cast<size_t>(p), std::vector<double>(static_cast<size_t>(p), 0.0));
    for (int k = 0; k < p; ++k)
      for (int l = 0; l < p; ++l)
        for (int r = 0; r < nr; ++r) xvx[k][l] += w[r][k + 2] * vix[r][l];
    const Matrix xvxi = invert(xvx);
    Matrix pm = vi;
    for (int r = 0; r < nr; ++r)
      for (int s = 0; s < nr; ++s)
        for (int k = 0; k < p; ++k)
          for (int l = 0; l < p; ++l) pm[r][s] -= vix[r][k] * xvxi[k][l] * vix[s][l];
    return pm;
  }

  // Q (records x parameters): Q_i = dV_i P y.
  Matrix working_variates(const Matrix& pm) const {
    const int nr = records();
    std::vector<double> py(static_cast<size_t>(nr), 0.0);
    for (int r = 0; r < nr; ++r)
      for (int s = 0; s < nr; ++s) py[r] += pm[r][s] * y[s];
    Matrix q(static_cast<size_t>(nr), std::vector<double>(static_cast<size_t>(parameters()), 0.0));
    for (int i = 0; i < parameters(); ++i) {
      const Matrix d = dv(i);
      for (int r = 0; r < nr; ++r)
        for (int s = 0; s < nr; ++s) q[r][i] += d[r][s] * py[s];
    }
    return q;
  }

  // 1/2 Q'PQ, parameters x parameters.
  static Matrix half_qpq(const Matrix& q, const Matrix& pm) {
    const size_t nr = q.size(), np = q[0].size();
    Matrix a(np, std::vector<double>(np, 0.0));
    for (size_t i = 0; i < np; ++i)
      for (size_t j = 0; j < np; ++j)
        for (size_t r = 0; r < nr; ++r)
          for (size_t s = 0; s < nr; ++s) a[i][j] += 0.5 * q[r][i] * pm[r][s] * q[s][j];
    return a;
  }
};

// Mean (2) and a covariate (3), random A of 4 levels (4..7) and, when
// crossed, random B of 3 levels (8..10); 16 records.
inline AiModel ai_model(bool crossed) {
  AiModel m;
  m.neq = crossed ? 10 : 7;
  m.fixed_last = 3;
  m.terms = {{4, 7}};
  m.gamma = {0.8};
  if (crossed) {
    m.terms.push_back({8, 10});
    m.gamma.push_back(1.7);
  }
  m.sigma2 = 1.3;
  Values v;
  for (int r = 0; r < 16; ++r) {
    const double x = 2.0 * v.next();
    std::vector<std::pair<int, double>> entries = {{2, 1.0}, {3, x}, {4 + r % 4, 1.0}};
    if (crossed) entries.push_back({8 + (r * 5 + r / 4) % 3, 1.0});
    m.add_record(1.0 + 0.4 * x + (r % 4) * 0.6 + v.next(), entries);
  }
  return m;
}

}  // namespace ostrel::testing_support
