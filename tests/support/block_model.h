// A linear mixed model at the value level with a block-diagonal residual,
// and its dense reference, for the tests of the working-variate data pass
// and the AI step.
//
// The model: values in records of t traits (t = 1: univariate), fixed
// effects X, random terms with G = gamma_t I over their columns of Z, and
// R = I (x) Sigma over the records (each record's block restricted to its
// present traits; with known inverse variances d_i, t = 1, R = Sigma
// diag(1/d)).  The reference, sharing nothing with the code under test,
// applies V^-1 through the Woodbury identity (V^-1 v = R^-1 v - R^-1 Z
// M^-1 Z'R^-1 v with M = G^-1 + Z'R^-1 Z, inverted by Gauss-Jordan), so
// that a model with a thousand values stays cheap, then P v = V^-1 v -
// V^-1 X (X'V^-1 X)^-1 X'V^-1 v, the working variates Q_k = dV_k P y and
// the average information 1/2 Q_k'P Q_l = 1/2 y'P dV_k P dV_l P y.  The
// reference of the inverse coefficient matrix is [X Z]'R^-1 [X Z] +
// diag(0, G^-1) inverted by Gauss-Jordan.
#pragma once
#include <cmath>
#include <vector>

#include "support/mme_fixture.h"
#include "support/mme_systems.h"

namespace ostrel::testing_support {

using Vec = std::vector<double>;  // 0-based

struct BlockModel {
  enum class Residual { kScaledIdentity, kUs, kDiag };
  Residual residual = Residual::kScaledIdentity;
  int t = 1;  // values per record
  Mat x, z;   // values x fixed effects, values x random levels
  Vec y;
  std::vector<int> levels;                  // levels of each random term (consecutive columns of z)
  Vec gamma;                                // their variances
  Mat sigma;                                // t x t
  std::vector<Mat> dsigma;                  // derivative of Sigma by each residual parameter
  Vec stored;                               // t = 1: known inverse variances d_i, R = Sigma diag(1/d) (empty: none)
  std::vector<bool> present;                // by value: false for a missing trait (empty: all present)
  std::vector<std::vector<int>> traits_of;  // a reduced model: the traits of each record

  int values() const { return static_cast<int>(y.size()); }
  int fixed() const { return x.m; }
  int random() const { return z.m; }
  int neq() const { return 1 + fixed() + random(); }
  int parameters() const { return static_cast<int>(levels.size() + dsigma.size()); }
  int first_level(int term) const {
    int c = 1;
    for (int k = 0; k < term; ++k) c += levels[static_cast<size_t>(k)];
    return c;
  }

  Vec column(const Mat& m, int j) const {
    Vec c(static_cast<size_t>(m.n));
    for (int i = 1; i <= m.n; ++i) c[static_cast<size_t>(i - 1)] = m(i, j);
    return c;
  }
  // The traits present in record r (all t unless the model was reduced).
  std::vector<int> traits_in(int r) const {
    if (!traits_of.empty()) return traits_of[static_cast<size_t>(r)];
    std::vector<int> all;
    for (int l = 1; l <= t; ++l) all.push_back(l);
    return all;
  }
  int records() const { return traits_of.empty() ? values() / t : static_cast<int>(traits_of.size()); }
  // The block-diagonal (over the records) product with S restricted to
  // each record's traits; with `invert` the restricted blocks are inverted.
  Vec blocks(const Mat& s, const Vec& v, bool invert = false) const {
    Vec out(v.size(), 0.0);
    size_t offset = 0;
    for (int r = 0; r < records(); ++r) {
      const std::vector<int> tl = traits_in(r);
      const int k = static_cast<int>(tl.size());
      Mat b(k, k);
      for (int i = 1; i <= k; ++i)
        for (int j = 1; j <= k; ++j) b(i, j) = s(tl[static_cast<size_t>(i - 1)], tl[static_cast<size_t>(j - 1)]);
      if (invert) b = inverse(b);
      if (!stored.empty())
        b = scaled(b, invert ? stored[static_cast<size_t>(r)] : 1.0 / stored[static_cast<size_t>(r)]);
      for (int i = 1; i <= k; ++i)
        for (int j = 1; j <= k; ++j)
          out[offset + static_cast<size_t>(i - 1)] += b(i, j) * v[offset + static_cast<size_t>(j - 1)];
      offset += static_cast<size_t>(k);
    }
    return out;
  }
  Vec rinv(const Vec& v) const { return blocks(sigma, v, true); }
  // The model of the present values alone (records keep their present traits).
  BlockModel reduced() const {
    if (present.empty()) return *this;
    BlockModel m = *this;
    m.present.clear();
    int kept = 0;
    for (bool b : present) kept += b ? 1 : 0;
    m.x = Mat(kept, x.m);
    m.z = Mat(kept, z.m);
    m.y.clear();
    m.traits_of.assign(static_cast<size_t>(values() / t), {});
    int row = 0;
    for (int i = 1; i <= values(); ++i) {
      if (!present[static_cast<size_t>(i - 1)]) continue;
      ++row;
      for (int j = 1; j <= x.m; ++j) m.x(row, j) = x(i, j);
      for (int j = 1; j <= z.m; ++j) m.z(row, j) = z(i, j);
      m.y.push_back(y[static_cast<size_t>(i - 1)]);
      m.traits_of[static_cast<size_t>((i - 1) / t)].push_back((i - 1) % t + 1);
    }
    return m;
  }
  Mat ginv() const {
    Mat g(random(), random());
    for (size_t k = 0; k < levels.size(); ++k)
      for (int c = first_level(static_cast<int>(k)); c < first_level(static_cast<int>(k)) + levels[k]; ++c)
        g(c, c) = 1.0 / gamma[k];
    return g;
  }
  Vec vinv(const Vec& v) const {
    Mat rz(values(), random());
    for (int j = 1; j <= random(); ++j) {
      const Vec c = rinv(column(z, j));
      for (int i = 1; i <= values(); ++i) rz(i, j) = c[static_cast<size_t>(i - 1)];
    }
    const Mat m = inverse(add(ginv(), multiply(transpose(z), rz)));
    const Vec rv = rinv(v);
    Vec zr(static_cast<size_t>(random()), 0.0);
    for (int j = 1; j <= random(); ++j)
      for (int i = 1; i <= values(); ++i) zr[static_cast<size_t>(j - 1)] += rz(i, j) * v[static_cast<size_t>(i - 1)];
    Vec out = rv;
    for (int i = 1; i <= values(); ++i)
      for (int j = 1; j <= random(); ++j)
        for (int k = 1; k <= random(); ++k)
          out[static_cast<size_t>(i - 1)] -= rz(i, j) * m(j, k) * zr[static_cast<size_t>(k - 1)];
    return out;
  }
  Vec p(const Vec& v) const {
    std::vector<Vec> vx;
    for (int j = 1; j <= fixed(); ++j) vx.push_back(vinv(column(x, j)));
    Mat xvx(fixed(), fixed());
    for (int a = 1; a <= fixed(); ++a)
      for (int b = 1; b <= fixed(); ++b)
        for (int i = 1; i <= values(); ++i)
          xvx(a, b) += x(i, a) * vx[static_cast<size_t>(b - 1)][static_cast<size_t>(i - 1)];
    const Mat xi = inverse(xvx);
    const Vec vv = vinv(v);
    Vec xv(static_cast<size_t>(fixed()), 0.0);
    for (int a = 1; a <= fixed(); ++a)
      for (int i = 1; i <= values(); ++i) xv[static_cast<size_t>(a - 1)] += x(i, a) * vv[static_cast<size_t>(i - 1)];
    Vec out = vv;
    for (int i = 0; i < values(); ++i)
      for (int a = 1; a <= fixed(); ++a)
        for (int b = 1; b <= fixed(); ++b)
          out[static_cast<size_t>(i)] -=
              vx[static_cast<size_t>(a - 1)][static_cast<size_t>(i)] * xi(a, b) * xv[static_cast<size_t>(b - 1)];
    return out;
  }
  // dV_k v: a random term's Z_k Z_k' v, a residual parameter's (I (x) dSigma) v.
  Vec dv(int k, const Vec& v) const {
    if (k >= static_cast<int>(levels.size())) return blocks(dsigma[static_cast<size_t>(k) - levels.size()], v);
    Vec out(v.size(), 0.0);
    for (int c = first_level(k); c < first_level(k) + levels[static_cast<size_t>(k)]; ++c) {
      double s = 0.0;
      for (int i = 1; i <= values(); ++i) s += z(i, c) * v[static_cast<size_t>(i - 1)];
      for (int i = 1; i <= values(); ++i) out[static_cast<size_t>(i - 1)] += z(i, c) * s;
    }
    return out;
  }
  // 1/2 y'P dV_k P dV_l P y, parameters x parameters.
  Mat average_information() const {
    const Vec py = p(y);
    std::vector<Vec> q, pq;
    for (int k = 0; k < parameters(); ++k) {
      q.push_back(dv(k, py));
      pq.push_back(p(q.back()));
    }
    Mat a(parameters(), parameters());
    for (int k = 1; k <= parameters(); ++k)
      for (int l = 1; l <= parameters(); ++l)
        for (int i = 0; i < values(); ++i)
          a(k, l) += 0.5 * q[static_cast<size_t>(k - 1)][static_cast<size_t>(i)] *
                     pq[static_cast<size_t>(l - 1)][static_cast<size_t>(i)];
    return a;
  }
  // The inverse of [Q'R^-1 Q, Q'R^-1 W; W'R^-1 Q, C] over the parameters
  // and equations 2..NEQ (equation e at row parameters + e - 1), with
  // Q_k = dV_k P y and W = [X Z].
  Mat augmented_inverse() const {
    const Vec py = p(y);
    const int np = parameters(), nw = fixed() + random();
    Mat qw(values(), np + nw);
    for (int k = 1; k <= np; ++k) {
      const Vec q = dv(k - 1, py);
      for (int i = 1; i <= values(); ++i) qw(i, k) = q[static_cast<size_t>(i - 1)];
    }
    for (int i = 1; i <= values(); ++i) {
      for (int j = 1; j <= fixed(); ++j) qw(i, np + j) = x(i, j);
      for (int j = 1; j <= random(); ++j) qw(i, np + fixed() + j) = z(i, j);
    }
    Mat rq(values(), qw.m);
    for (int j = 1; j <= qw.m; ++j) {
      const Vec c = rinv(column(qw, j));
      for (int i = 1; i <= values(); ++i) rq(i, j) = c[static_cast<size_t>(i - 1)];
    }
    Mat a = multiply(transpose(qw), rq);
    const Mat g = ginv();
    for (int i = 1; i <= random(); ++i)
      for (int j = 1; j <= random(); ++j) a(np + fixed() + i, np + fixed() + j) += g(i, j);
    return inverse(a);
  }

  // C^-1 over equations 2..NEQ (row e - 1 of the result for equation e).
  Mat inverse_coefficients() const {
    Mat w(values(), fixed() + random());
    for (int i = 1; i <= values(); ++i) {
      for (int j = 1; j <= fixed(); ++j) w(i, j) = x(i, j);
      for (int j = 1; j <= random(); ++j) w(i, fixed() + j) = z(i, j);
    }
    Mat rw(values(), w.m);
    for (int j = 1; j <= w.m; ++j) {
      const Vec c = rinv(column(w, j));
      for (int i = 1; i <= values(); ++i) rw(i, j) = c[static_cast<size_t>(i - 1)];
    }
    Mat c = multiply(transpose(w), rw);
    const Mat g = ginv();
    for (int a = 1; a <= random(); ++a)
      for (int b = 1; b <= random(); ++b) c(fixed() + a, fixed() + b) += g(a, b);
    return inverse(c);
  }
};

// Records of t traits: trait means (or one mean and a covariate when t =
// 1), random term A of 4 levels and, when crossed, B of 3 levels, each
// value of a record in the same A and B level.
inline BlockModel block_model(int records, int t, BlockModel::Residual residual, bool crossed) {
  BlockModel m;
  m.residual = residual;
  m.t = t;
  m.levels = crossed ? std::vector<int>{4, 3} : std::vector<int>{4};
  m.gamma = crossed ? Vec{0.8, 1.7} : Vec{0.8};
  const int values = records * t;
  const int fixed = t == 1 ? 2 : t;
  m.x = Mat(values, fixed);
  m.z = Mat(values, crossed ? 7 : 4);
  Values gen;
  for (int r = 0; r < records; ++r) {
    const double cov = 2.0 * gen.next();
    for (int l = 1; l <= t; ++l) {
      const int i = r * t + l;
      if (t == 1) {
        m.x(i, 1) = 1.0;
        m.x(i, 2) = cov;
      } else {
        m.x(i, l) = 1.0;
      }
      m.z(i, 1 + r % 4) = 1.0;
      if (crossed) m.z(i, 5 + (r * 5 + r / 4) % 3) = 1.0;
      m.y.push_back(1.0 + 0.4 * cov + (r % 4) * 0.6 + 0.3 * l + gen.next());
    }
  }
  m.sigma = Mat(t, t);
  if (residual == BlockModel::Residual::kScaledIdentity) {
    m.sigma(1, 1) = 1.3;
    m.dsigma.push_back(identity(1));
  } else {
    for (int i = 1; i <= t; ++i) m.sigma(i, i) = 1.2 + 0.3 * i;
    if (residual == BlockModel::Residual::kUs)
      for (int i = 2; i <= t; ++i)
        for (int j = 1; j < i; ++j) m.sigma(i, j) = m.sigma(j, i) = 0.35 / (i - j);
    for (int i = 1; i <= t; ++i)
      for (int j = 1; j <= i; ++j) {
        if (residual == BlockModel::Residual::kDiag && i != j) continue;
        Mat d(t, t);
        d(i, j) = d(j, i) = 1.0;
        m.dsigma.push_back(d);
      }
  }
  return m;
}

}  // namespace ostrel::testing_support
