// A small mixed model solved densely for the report tests: y = A + x + u + e
// with a fixed factor A (2 levels), a covariate x and a random term u
// (3 levels) of variance ratio gamma = 0.5 and sigma^2 = 2.  The mixed
// model equations C b = W'y, C = W'W + diag(0, 0, 0, I/gamma), are solved
// here by the test's own Gauss-Jordan inverse (support/dense_inverse.h);
// the figures in the tests come from numpy (see each test's comment).
// Vectors are 1-based ([0] unused), as the report routines take them.
#pragma once
#include <cmath>
#include <vector>

#include "support/dense_inverse.h"

namespace ostrel::testing_support {

struct ReportModel {
  static constexpr int kRecords = 8;
  static constexpr int kEquations = 6;  // A1, A2, x, u1, u2, u3
  static constexpr double kGamma = 0.5;
  static constexpr double kSigma2 = 2.0;
  std::vector<double> y{0.0, 4.1, 5.3, 6.0, 7.2, 5.5, 6.8, 8.1, 7.7};
  std::vector<int> a{0, 1, 1, 1, 1, 2, 2, 2, 2};
  std::vector<double> x{0.0, 1.0, 2.0, 3.0, 4.0, 1.5, 2.5, 3.5, 4.5};
  std::vector<int> u{0, 1, 2, 3, 1, 2, 3, 1, 2};

  Matrix w;                                          // kRecords x kEquations design, 0-based
  Matrix c_inverse;                                  // 0-based
  std::vector<double> solutions;                     // 1-based
  std::vector<double> inverse_diagonal;              // sqrt of diag C^-1 (ratio form), 1-based
  std::vector<double> fitted, residuals, leverages;  // 1-based by record

  ReportModel() {
    w.assign(kRecords, std::vector<double>(kEquations, 0.0));
    for (int i = 1; i <= kRecords; ++i) {
      w[i - 1][a[i] - 1] = 1.0;
      w[i - 1][2] = x[i];
      w[i - 1][2 + u[i]] = 1.0;
    }
    Matrix c(kEquations, std::vector<double>(kEquations, 0.0));
    std::vector<double> rhs(kEquations, 0.0);
    for (int i = 0; i < kRecords; ++i)
      for (int j = 0; j < kEquations; ++j) {
        rhs[j] += w[i][j] * y[i + 1];
        for (int k = 0; k < kEquations; ++k) c[j][k] += w[i][j] * w[i][k];
      }
    for (int j = 3; j < kEquations; ++j) c[j][j] += 1.0 / kGamma;
    c_inverse = invert(c);
    solutions.assign(kEquations + 1, 0.0);
    inverse_diagonal.assign(kEquations + 1, 0.0);
    for (int j = 0; j < kEquations; ++j) {
      for (int k = 0; k < kEquations; ++k) solutions[j + 1] += c_inverse[j][k] * rhs[k];
      inverse_diagonal[j + 1] = std::sqrt(c_inverse[j][j]);
    }
    fitted.assign(kRecords + 1, 0.0);
    residuals.assign(kRecords + 1, 0.0);
    leverages.assign(kRecords + 1, 0.0);
    for (int i = 0; i < kRecords; ++i) {
      for (int j = 0; j < kEquations; ++j) {
        fitted[i + 1] += w[i][j] * solutions[j + 1];
        for (int k = 0; k < kEquations; ++k) leverages[i + 1] += w[i][j] * c_inverse[j][k] * w[i][k];
      }
      residuals[i + 1] = y[i + 1] - fitted[i + 1];
    }
  }

  // The dense block V of the report: D = 4 rows (response + 3 fixed
  // effects), v11 = sigma^2, column 1 the fixed solutions, rows and
  // columns 2..4 the fixed block of C^-1.  Packed lower triangle, 1-based.
  std::vector<double> dense_block() const {
    std::vector<double> v(1 + 10, 0.0);
    v[1] = kSigma2;
    for (int i = 2; i <= 4; ++i) {
      v[(i * (i - 1)) / 2 + 1] = solutions[i - 1];
      for (int j = 2; j <= i; ++j) v[(i * (i - 1)) / 2 + j] = c_inverse[i - 2][j - 2];
    }
    return v;
  }
};

}  // namespace ostrel::testing_support
