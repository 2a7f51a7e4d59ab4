// Rows of the factor-element objects (CHOL, ANTE, FA, FACV, XFA).
//
// Reference figures: for each class the test lays out the stores that the
// class keeps (factors, inverted factors, matrices and parameter copies,
// computed here with dense products and the fixture's Gauss-Jordan
// inverse), reads each parameter's two objects row by row and compares
// them with central differences of the dense matrix V(theta) and of its
// inverse: dV/dtheta and -dV^-1/dtheta.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "shared/numbers.h"
#include "support/formation_fixture.h"
#include "varstruct/q7vvrw.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::dense_inverse;
using testing_support::expand_object;
using testing_support::relative_difference;

using Theta = std::vector<double>;  // the structure's parameters, 0-based

class FactorRowTest : public ::testing::Test {
 public:
  void SetUp() override {
    work.assign(4000, 0.0);
    record_words.assign(StructureRecord::kLength, 0);
    StructureRecord(record_words).level_divisor() = 1;
    special_words.assign(1, 0);
  }
  RowContext context() {
    return RowContext{work, StructureRecord(record_words), 0, SpecialMatrixTable(special_words, 0), {}, {}, {}};
  }
  void store(int64_t p, const std::vector<double>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) work[static_cast<std::size_t>(p) + i] = v[i];
  }
  static std::vector<double> packed(const Dense& m) {
    std::vector<double> v;
    for (int32_t i = 1; i <= m.n; ++i)
      for (int32_t j = 1; j <= i; ++j) v.push_back(m(i, j));
    return v;
  }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

  // For parameter q: its two objects, read after `lay_out(theta)`, equal
  // the central differences of `model` and minus those of its inverse.
  struct Objects {
    FormedObject first;
    FormedObject second;
  };
  void check(int32_t n, const Theta& theta, const std::function<Dense(const Theta&)>& model,
             const std::function<void(const Theta&)>& lay_out, const std::function<Objects(int32_t)>& objects) {
    for (int32_t q = 0; q < static_cast<int32_t>(theta.size()); ++q) {
      SCOPED_TRACE("parameter " + std::to_string(q + 1));
      lay_out(theta);
      const Objects o = objects(q);
      const Dense first = expand_object(o.first, n, context());
      const Dense second = expand_object(o.second, n, context());
      const double step = 1e-6 * std::max(1.0, std::fabs(theta[static_cast<std::size_t>(q)]));
      Theta up = theta, down = theta;
      up[static_cast<std::size_t>(q)] += step;
      down[static_cast<std::size_t>(q)] -= step;
      const Dense dv = (model(up) - model(down)).scaled(1.0 / (2 * step));
      const Dense dvi = (dense_inverse(model(down)) - dense_inverse(model(up))).scaled(1.0 / (2 * step));
      EXPECT_LT(relative_difference(first, dv), 1e-7);
      EXPECT_LT(relative_difference(second, dvi), 1e-7);
    }
  }

  std::mt19937 rng{6107};
  std::vector<double> work;
  std::vector<int32_t> record_words;
  std::vector<int32_t> special_words;
};

// The packed factor pair theta as a unit lower L and a diagonal D.
void split_pair(const Theta& theta, int32_t n, Dense& l, Dense& d) {
  l = Dense::identity(n);
  d = Dense(n);
  std::size_t k = 0;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) (i == j ? d(i, i) : l(i, j)) = theta[k++];
}
Dense transpose(const Dense& a) {
  Dense t(a.n);
  for (int32_t i = 1; i <= a.n; ++i)
    for (int32_t j = 1; j <= a.n; ++j) t(i, j) = a(j, i);
  return t;
}
// A pair packed back: d (or 1/d) on the diagonal, the lower matrix below.
std::vector<double> pair_packed(const Dense& lower, const Dense& diag) {
  std::vector<double> v;
  for (int32_t i = 1; i <= lower.n; ++i)
    for (int32_t j = 1; j <= i; ++j) v.push_back(i == j ? diag(i, i) : lower(i, j));
  return v;
}

constexpr int64_t kFirst = 100;
constexpr int64_t kSecond = 1000;

TEST_F(FactorRowTest, CholeskyElements) {
  // V = L D L' from theta; the first objects read (d, L) at kFirst, the
  // second ones (1/d, L^-1) at kSecond with V^-1 above it.
  const int32_t n = 4;
  Theta theta;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) theta.push_back(i == j ? uniform(0.5, 2.0) : uniform(-0.8, 0.8));
  const auto model = [n](const Theta& t) {
    Dense l, d;
    split_pair(t, n, l, d);
    return l * d * transpose(l);
  };
  const auto lay_out = [&](const Theta& t) {
    Dense l, d;
    split_pair(t, n, l, d);
    store(kFirst, t);
    store(kSecond, pair_packed(dense_inverse(l), dense_inverse(d)));
    store(kSecond + packed_length(n), packed(dense_inverse(model(t))));
  };
  check(n, theta, model, lay_out, [](int32_t q) {
    const int64_t k = q + 1;
    return Objects{{6000 + k, {}, kFirst, 0}, {6000 + k, {}, -kSecond, 0}};
  });
  // A fixed element (no positions) has empty rows.
  lay_out(theta);
  EXPECT_EQ(expand_object({6001, {}, 0, -1}, n, context()).max_abs(), 0.0);
}

TEST_F(FactorRowTest, AntedependenceElements) {
  // V^-1 = U' E U from theta = (e, U); the first objects read the factors
  // of V (U^-1 below, 1/e on the diagonal), the second ones theta.
  const int32_t n = 4;
  Theta theta;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) theta.push_back(i == j ? uniform(0.5, 2.0) : uniform(-0.8, 0.8));
  const auto model = [n](const Theta& t) {
    Dense u, e;
    split_pair(t, n, u, e);
    return dense_inverse(transpose(u) * e * u);
  };
  const auto lay_out = [&](const Theta& t) {
    Dense u, e;
    split_pair(t, n, u, e);
    store(kFirst, pair_packed(dense_inverse(u), dense_inverse(e)));
    store(kSecond, t);
  };
  check(n, theta, model, lay_out, [](int32_t q) {
    const int64_t k = q + 1;
    return Objects{{7000 + k, {}, kFirst, 0}, {7000 + k, {}, -kSecond, 0}};
  });
}

// Loadings by factor: theta(m - 1)n + i - 1 is loading (i, m); FA and FACV
// follow with n variances, which these objects do not cover.
Dense loadings_product(const Theta& t, int32_t n, int32_t k) {
  Dense v(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j)
      for (int32_t m = 0; m < k; ++m)
        v(i, j) += t[static_cast<std::size_t>(m * n + i - 1)] * t[static_cast<std::size_t>(m * n + j - 1)];
  return v;
}

TEST_F(FactorRowTest, FactorAnalyticLoadings) {
  const int32_t n = 4, k = 2;
  const int64_t t_len = packed_length(n);
  for (bool fa : {true, false}) {
    SCOPED_TRACE(fa ? "FA" : "FACV");
    Theta theta;
    for (int32_t q = 0; q < n * k; ++q) theta.push_back(uniform(-0.5, 0.5));
    std::vector<double> variances;
    for (int32_t i = 0; i < n; ++i) variances.push_back(uniform(0.5, 2.0));
    // FA: the matrix is the correlation R (diagonal 1) scaled on both sides
    // by the roots of the variances; FACV: L L' + diag(variances).
    const auto inner = [&](const Theta& t) {
      Dense r = loadings_product(t, n, k);
      for (int32_t i = 1; i <= n; ++i) r(i, i) = fa ? 1.0 : r(i, i) + variances[static_cast<std::size_t>(i - 1)];
      return r;
    };
    Dense root(n);
    for (int32_t i = 1; i <= n; ++i) root(i, i) = std::sqrt(variances[static_cast<std::size_t>(i - 1)]);
    const auto model = [&](const Theta& t) { return fa ? root * inner(t) * root : inner(t); };
    const int64_t a = 2000, b = a - t_len, scale = 3000, inverse_scale = 3100;
    for (int32_t i = 1; i <= n; ++i) {
      work[static_cast<std::size_t>(scale + i - 1)] = root(i, i);
      work[static_cast<std::size_t>(inverse_scale + i - 1)] = 1.0 / root(i, i);
    }
    const auto lay_out = [&](const Theta& t) {
      store(a, packed(inner(t)));
      std::vector<double> copy = t;
      copy.insert(copy.end(), variances.begin(), variances.end());
      store(a + t_len, copy);
      store(b, packed(dense_inverse(inner(t))));
    };
    const int64_t base = fa ? 10000 : 13000;
    const ScaleRef s1 = fa ? ScaleRef::vector(scale) : ScaleRef::none();
    const ScaleRef s2 = fa ? ScaleRef::vector(inverse_scale) : ScaleRef::none();
    check(n, theta, model, lay_out, [&](int32_t q) {
      return Objects{{base + q + 1, s1, a, 0}, {base + q + 1, s2, -b, 0}};
    });
  }
}

TEST_F(FactorRowTest, ExtendedFactorAnalytic) {
  // p = 3 traits, k = 2 factors: G = [L L' + Psi, L; L', I] of order 5.
  // Parameters: Psi (3), then the loadings by factor (3 each).
  const int32_t p = 3, k = 2, n = p + k;
  Theta theta;
  for (int32_t i = 0; i < p; ++i) theta.push_back(uniform(0.5, 1.5));
  for (int32_t q = 0; q < p * k; ++q) theta.push_back(uniform(-0.7, 0.7));
  const auto model = [&](const Theta& t) {
    const Theta loadings(t.begin() + p, t.end());
    Dense g(n);
    const Dense ll = loadings_product(loadings, p, k);
    for (int32_t i = 1; i <= p; ++i) {
      for (int32_t j = 1; j <= p; ++j) g(i, j) = ll(i, j);
      g(i, i) += t[static_cast<std::size_t>(i - 1)];
      for (int32_t f = 1; f <= k; ++f)
        g(i, p + f) = g(p + f, i) = loadings[static_cast<std::size_t>((f - 1) * p + i - 1)];
    }
    for (int32_t f = 1; f <= k; ++f) g(p + f, p + f) = 1.0;
    return g;
  };
  const int64_t t_len = packed_length(n), a = 2000, b = a - t_len;
  const auto lay_out = [&](const Theta& t) {
    store(a, packed(model(t)));
    store(b, packed(dense_inverse(model(t))));
  };
  check(n, theta, model, lay_out, [&](int32_t q) {
    return Objects{{15000 + q + 1, {}, a, p}, {15000 + q + 1, {}, -b, p}};
  });
  // With a zero specific variance (negative trait count) the loading's
  // link to its factor is left out: row p + f is empty.
  lay_out(theta);
  const Dense d = expand_object({15000 + p + 2, {}, a, -p}, n, context());  // loading (2, 1)
  EXPECT_EQ(d(2, p + 1), 0.0);
  for (int32_t j = 1; j <= n; ++j) EXPECT_EQ(d(p + 1, j), 0.0);
  EXPECT_EQ(d(2, 2), 2 * theta[static_cast<std::size_t>(p + 1)]);
}

TEST_F(FactorRowTest, CodesOutsideTheirStructure) {
  // An XFA code beyond p(k + 1) parameters, a CHOL element beyond the
  // order and codes that no class forms are failure 119.
  std::vector<double> values(5), dummy(1);
  std::vector<int32_t> columns(5);
  for (const FormedObject& o : {FormedObject{15000 + 13, {}, 10, 3}, FormedObject{6000 + 11, {}, 10, 1},
                                FormedObject{17501, {}, 10, 0}, FormedObject{20000, {}, 10, 0}}) {
    RowBuffer row{values, columns, 0};
    int64_t t = 0;
    int32_t error = 0;
    EXPECT_EQ(q7vvrw(row, t, 4, o, context(), 0, error), 1) << o.code;
    EXPECT_EQ(error, 119);
    EXPECT_EQ(row.count, 0);
  }
}

}  // namespace
}  // namespace ostrel
