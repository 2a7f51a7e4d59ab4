// The derivative matrices of the fixed-effect variance for structured
// random terms, known weights and parameters given as pieces of dV/dtheta,
// against the same matrices formed from the explicit V of a small design.
//
// Reference: the dense definitions themselves, by plain Gauss-Jordan
// inversion of the 12 x 12 V = Z G Z' + R (R = diag(1/w)):
//   Phi = (X'V^-1X)^-1, P_i = X'V^-1 V_i V^-1 X,
//   Q_ij = X'V^-1 V_i V^-1 V_j V^-1 X,
//   I_ij = tr(Pr V_i Pr V_j) / 2, Pr = V^-1 - V^-1 X Phi X' V^-1,
// which the routine reaches only through the data part D = W'R^-1W.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "reml/ddf_derivatives.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

using Matrix = std::vector<std::vector<double>>;

Matrix zeros(int r, int c) {
  return Matrix(static_cast<std::size_t>(r), std::vector<double>(static_cast<std::size_t>(c), 0.0));
}

Matrix mul(const Matrix& a, const Matrix& b) {
  Matrix c = zeros(static_cast<int>(a.size()), static_cast<int>(b[0].size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t k = 0; k < b.size(); ++k)
      for (std::size_t j = 0; j < b[0].size(); ++j) c[i][j] += a[i][k] * b[k][j];
  return c;
}

Matrix tr(const Matrix& a) {
  Matrix t = zeros(static_cast<int>(a[0].size()), static_cast<int>(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a[0].size(); ++j) t[j][i] = a[i][j];
  return t;
}

Matrix inverse(Matrix a) {
  const std::size_t n = a.size();
  Matrix b = zeros(static_cast<int>(n), static_cast<int>(n));
  for (std::size_t i = 0; i < n; ++i) b[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::abs(a[r][c]) > std::abs(a[piv][c])) piv = r;
    std::swap(a[c], a[piv]);
    std::swap(b[c], b[piv]);
    const double d = a[c][c];
    for (std::size_t j = 0; j < n; ++j) {
      a[c][j] /= d;
      b[c][j] /= d;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (std::size_t j = 0; j < n; ++j) {
        a[r][j] -= f * a[c][j];
        b[r][j] -= f * b[c][j];
      }
    }
  }
  return b;
}

// a + c b.
Matrix plus(Matrix a, const Matrix& b, double c) {
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a[0].size(); ++j) a[i][j] += c * b[i][j];
  return a;
}

double trace(const Matrix& a) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i][i];
  return s;
}

// 12 records in 3 groups: fixed intercept and covariate x; random term 1
// the groups' intercepts and slopes on x (equations: 3 intercepts, then 3
// slopes, the 2 x 2 matrix varying slowest) with G1 = U x I_3; random term
// 2 a second grouping of 4 levels, G2 = 0.7 I_4; weights w.
struct Design {
  int n = 12;
  std::vector<double> y{3.1, 2.4, 5.0, 4.2, 6.3, 5.9, 2.2, 3.8, 4.4, 7.1, 6.0, 5.2};
  std::vector<double> x{0.0, 1.0, 2.0, 3.0, 0.5, 1.5, 2.5, 3.5, 0.2, 1.2, 2.2, 3.2};
  std::vector<double> w{1.0, 2.0, 0.5, 1.5, 1.0, 1.0, 2.5, 0.8, 1.2, 1.0, 0.6, 1.4};
  Matrix u{{1.3, 0.4}, {0.4, 0.5}};
  double g2 = 0.7;

  int group(int i) const { return i / 4; }
  int second(int i) const { return i % 4; }
  // W = [y X Z], Z: 6 columns of term 1, then 4 of term 2.
  Matrix w_matrix() const {
    Matrix m = zeros(n, 13);
    for (int i = 0; i < n; ++i) {
      auto& r = m[i];
      r[0] = y[static_cast<std::size_t>(i)];
      r[1] = 1.0;
      r[2] = x[static_cast<std::size_t>(i)];
      r[static_cast<std::size_t>(3 + group(i))] = 1.0;
      r[static_cast<std::size_t>(6 + group(i))] = x[static_cast<std::size_t>(i)];
      r[static_cast<std::size_t>(9 + second(i))] = 1.0;
    }
    return m;
  }
  // G1 as a 6 x 6 matrix from a 2 x 2 one.
  static Matrix product(const Matrix& a) {
    Matrix g = zeros(6, 6);
    for (int s = 0; s < 2; ++s)
      for (int t = 0; t < 2; ++t)
        for (int b = 0; b < 3; ++b)
          g[static_cast<std::size_t>(3 * s + b)][static_cast<std::size_t>(3 * t + b)] =
              a[static_cast<std::size_t>(s)][static_cast<std::size_t>(t)];
    return g;
  }
};

// Columns first .. first + count - 1 of a (0-based).
Matrix columns(const Matrix& a, std::size_t first, std::size_t count) {
  Matrix c = zeros(static_cast<int>(a.size()), static_cast<int>(count));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < count; ++j) c[i][j] = a[i][first + j];
  return c;
}

std::vector<double> flat(const Matrix& a) {
  std::vector<double> v;
  for (const auto& r : a) v.insert(v.end(), r.begin(), r.end());
  return v;
}

// Unit derivatives of the three elements of U.
const Matrix kUnits[3] = {{{1, 0}, {0, 0}}, {{0, 1}, {1, 0}}, {{0, 0}, {0, 1}}};

Matrix sandwich(const Matrix& z, const Matrix& g) { return mul(mul(z, g), tr(z)); }

// The design's explicit matrices: X, Z_1, Z_2, the random part of V
// (Z_1 G_1 Z_1' + g2 Z_2 Z_2'), Z_2 Z_2' and the derivatives of the
// random part in the elements of U.
struct Explicit {
  Matrix x, z1, z2, random, z2z2;
  std::vector<Matrix> unit_derivatives;
  explicit Explicit(const Design& d) {
    const Matrix wm = d.w_matrix();
    x = columns(wm, 1, 2);
    z1 = columns(wm, 3, 6);
    z2 = columns(wm, 9, 4);
    z2z2 = mul(z2, tr(z2));
    random = plus(sandwich(z1, Design::product(d.u)), z2z2, d.g2);
    for (const Matrix& e : kUnits) unit_derivatives.push_back(sandwich(z1, Design::product(e)));
  }
};

// The input for the design's data part (order 13, or 25 with the values'
// rows): its two random terms and the parameters of U.
DdfDenseInput design_input(const Design& d, const std::vector<double>& data, int32_t order) {
  DdfDenseInput in;
  in.data = data;
  in.order = order;
  in.dense = 3;
  in.values = d.n;
  in.sigma2 = 1.0;
  in.terms = {DdfRandomTerm{4, 6, 1.0, flat(Design::product(d.u))}, DdfRandomTerm{10, 4, d.g2, {}}};
  for (const Matrix& e : kUnits) in.parameters.push_back(DdfParameter{{DdfPiece{1, 1.0, flat(Design::product(e))}}});
  return in;
}

// Every result of the routine against the dense definitions at the
// explicit V, V_i and fixed-effect design x.
void expect_explicit(const DdfDerivatives& got, const Matrix& x, const Matrix& v, const std::vector<Matrix>& vd) {
  const int r = static_cast<int>(vd.size());
  ASSERT_EQ(got.parameters, r);
  const Matrix vi = inverse(v);
  const Matrix vx = mul(vi, x);
  const Matrix phi = inverse(mul(tr(x), vx));
  const Matrix pr = plus(vi, mul(mul(vx, phi), tr(vx)), -1.0);
  const auto close = [](double want, double got_value, const char* what) {
    EXPECT_NEAR(got_value, want, 1e-9 * std::max(1.0, std::abs(want))) << what;
  };
  for (int a = 1; a <= 2; ++a)
    for (int b = 1; b <= a; ++b)
      close(phi[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(b - 1)],
            got.phi[static_cast<std::size_t>(packed_index(a, b))], "phi");
  for (int i = 1; i <= r; ++i) {
    const Matrix p = mul(mul(tr(vx), vd[static_cast<std::size_t>(i - 1)]), vx);
    for (int a = 1; a <= 2; ++a)
      for (int b = 1; b <= a; ++b)
        close(p[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(b - 1)],
              got.p[static_cast<std::size_t>(i)][static_cast<std::size_t>(packed_index(a, b))], "P");
    for (int j = i; j <= r; ++j) {
      SCOPED_TRACE(testing::Message() << "pair " << i << ", " << j);
      const Matrix q =
          mul(mul(mul(mul(tr(vx), vd[static_cast<std::size_t>(i - 1)]), vi), vd[static_cast<std::size_t>(j - 1)]), vx);
      for (int a = 1; a <= 2; ++a)
        for (int b = 1; b <= 2; ++b)
          close(q[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(b - 1)],
                got.q[static_cast<std::size_t>(ddf_pair(i, j))][static_cast<std::size_t>((a - 1) * 2 + b)], "Q");
      const double info =
          trace(mul(mul(mul(pr, vd[static_cast<std::size_t>(i - 1)]), pr), vd[static_cast<std::size_t>(j - 1)])) / 2.0;
      close(info, got.information[static_cast<std::size_t>(packed_index(j, i))], "information");
    }
  }
}

TEST(DdfStructured, PiecesOfStructuredTermsAndWeightsMatchTheExplicitVariance) {
  const Design d;
  const Matrix wm = d.w_matrix();
  // The data part D = W' diag(w) W, packed with the response first.
  std::vector<double> data(static_cast<std::size_t>(packed_length(13)) + 1, 0.0);
  for (int a = 1; a <= 13; ++a)
    for (int b = 1; b <= a; ++b)
      for (int i = 0; i < d.n; ++i)
        data[static_cast<std::size_t>(packed_index(a, b))] +=
            wm[static_cast<std::size_t>(i)][static_cast<std::size_t>(a - 1)] * d.w[i] *
            wm[static_cast<std::size_t>(i)][static_cast<std::size_t>(b - 1)];
  // Parameters: the three elements of U (unit derivatives), a parameter
  // whose derivative is a correlation-like matrix on term 1 plus 0.3 R,
  // and the residual with a piece on term 2 as well.
  const Matrix odd{{0.2, -0.6}, {-0.6, 0.9}};
  DdfDenseInput in = design_input(d, data, 13);
  in.parameters.push_back(DdfParameter{{DdfPiece{1, 1.0, flat(Design::product(odd))}, DdfPiece{0, 0.3, {}}}});
  in.parameters.push_back(DdfParameter{{DdfPiece{0, 1.0, {}}, DdfPiece{2, 0.5, {}}}});
  const DdfDerivatives got = ddf_dense_derivatives(in);
  ASSERT_EQ(got.status, 0);
  ASSERT_EQ(got.parameters, 5);
  EXPECT_FALSE(got.variance_scale);

  // The explicit V and each V_i.
  const Explicit e(d);
  Matrix r = zeros(d.n, d.n);
  for (std::size_t i = 0; i < static_cast<std::size_t>(d.n); ++i) r[i][i] = 1.0 / d.w[i];
  const Matrix v = plus(e.random, r, 1.0);
  std::vector<Matrix> vd = e.unit_derivatives;
  vd.push_back(plus(sandwich(e.z1, Design::product(odd)), r, 0.3));
  vd.push_back(plus(r, e.z2z2, 0.5));
  expect_explicit(got, e.x, v, vd);
}

// ar1 correlations of order m and their derivative in the correlation.
Matrix ar1(int m, double rho, bool derivative) {
  Matrix a = zeros(m, m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      const int k = std::abs(i - j);
      a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
          derivative ? (k == 0 ? 0.0 : k * std::pow(rho, k - 1)) : std::pow(rho, k);
    }
  return a;
}

Matrix kron(const Matrix& a, const Matrix& b) {
  const std::size_t na = a.size(), nb = b.size();
  Matrix k = zeros(static_cast<int>(na * nb), static_cast<int>(na * nb));
  for (std::size_t i = 0; i < na; ++i)
    for (std::size_t j = 0; j < na; ++j)
      for (std::size_t r = 0; r < nb; ++r)
        for (std::size_t c = 0; c < nb; ++c) k[i * nb + r][j * nb + c] = a[i][j] * b[r][c];
  return k;
}

// Rows `rows` of a, and the same columns too when `square`.
Matrix kept(const Matrix& a, const std::vector<std::size_t>& rows, bool square) {
  Matrix k;
  for (const std::size_t i : rows) {
    if (!square) {
      k.push_back(a[i]);
      continue;
    }
    std::vector<double> row;
    for (const std::size_t j : rows) row.push_back(a[i][j]);
    k.push_back(row);
  }
  return k;
}

// A residual with parameters of its own, R = s_r ar1(3) x ar1(4) over the
// 12 values, enters through the values' rows that the data part carries
// after the equations (R^-1 W and R^-1): the data part of [y X Z I] with
// R^-1.  Parameters: the elements of U, the second term's variance, the
// residual's scale and its two correlations, and a parameter mixing a
// term's and the residual's pieces (as the profiled scale does).  With
// values missing (as traits of a record may be) their rows are empty and
// the others hold the inverse of R's block of the values present; the
// reference is then the model of the values present.
TEST(DdfStructured, ResidualWithParametersEntersThroughTheValuesRows) {
  const Design d;
  const Matrix wm = d.w_matrix();
  const double sr = 1.7, rho1 = 0.45, rho2 = -0.3;
  const Matrix a1 = ar1(3, rho1, false), a2 = ar1(4, rho2, false);
  const Matrix r0 = kron(a1, a2);
  const Matrix r = plus(zeros(d.n, d.n), r0, sr);
  const Matrix dr1 = plus(zeros(d.n, d.n), kron(ar1(3, rho1, true), a2), sr);
  const Matrix dr2 = plus(zeros(d.n, d.n), kron(a1, ar1(4, rho2, true)), sr);
  const Matrix mixed = plus(dr1, dr2, -0.5);
  for (const std::vector<std::size_t>& missing : {std::vector<std::size_t>{}, std::vector<std::size_t>{4, 9}}) {
    SCOPED_TRACE(testing::Message() << missing.size() << " values missing");
    std::vector<std::size_t> present;
    for (std::size_t i = 0; i < static_cast<std::size_t>(d.n); ++i)
      if (std::find(missing.begin(), missing.end(), i) == missing.end()) present.push_back(i);
    // R^-1 of the values present, empty rows for the others.
    const Matrix rp = inverse(kept(r, present, true));
    Matrix ri = zeros(d.n, d.n);
    for (std::size_t a = 0; a < present.size(); ++a)
      for (std::size_t b = 0; b < present.size(); ++b) ri[present[a]][present[b]] = rp[a][b];
    // [y X Z I]: 13 columns, then the 12 values.
    Matrix we = zeros(d.n, 25);
    for (int i = 0; i < d.n; ++i) {
      const auto ui = static_cast<std::size_t>(i);
      for (std::size_t c = 0; c < 13; ++c) we[ui][c] = wm[ui][c];
      we[ui][13 + ui] = 1.0;
    }
    const Matrix dext = mul(mul(tr(we), ri), we);
    std::vector<double> data(static_cast<std::size_t>(packed_length(25)) + 1, 0.0);
    for (int a = 1; a <= 25; ++a)
      for (int b = 1; b <= a; ++b)
        data[static_cast<std::size_t>(packed_index(a, b))] =
            dext[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(b - 1)];
    DdfDenseInput in = design_input(d, data, 25);
    in.terms.push_back(DdfRandomTerm{14, 12, 1.0, {}, true});
    in.parameters.push_back(DdfParameter{{DdfPiece{2, 1.0, {}}}});
    in.parameters.push_back(DdfParameter{{DdfPiece{3, 1.0, flat(r0)}}});
    in.parameters.push_back(DdfParameter{{DdfPiece{3, 1.0, flat(dr1)}}});
    in.parameters.push_back(DdfParameter{{DdfPiece{3, 1.0, flat(dr2)}}});
    in.parameters.push_back(DdfParameter{{DdfPiece{2, 0.5, {}}, DdfPiece{3, 1.0, flat(mixed)}}});
    const DdfDerivatives got = ddf_dense_derivatives(in);
    ASSERT_EQ(got.status, 0);

    const Explicit e(d);
    const Matrix v = plus(e.random, r, 1.0);
    std::vector<Matrix> vd = e.unit_derivatives;
    vd.push_back(e.z2z2);
    vd.push_back(r0);
    vd.push_back(dr1);
    vd.push_back(dr2);
    vd.push_back(plus(mixed, e.z2z2, 0.5));
    for (Matrix& m : vd) m = kept(m, present, true);
    expect_explicit(got, kept(e.x, present, false), kept(v, present, true), vd);
  }
}

}  // namespace
}  // namespace ostrel
