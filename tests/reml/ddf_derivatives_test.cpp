// The dense derivative matrices of the fixed-effect variance: the
// variance matrix itself and the expected information of the variance
// parameters, against R's lme4/pbkrtest on three designs (see
// support/kr_designs.h for the commands).
#include <gtest/gtest.h>

#include <cmath>

#include "shared/linalg/q7vsmi.h"
#include "support/kr_fixture.h"

namespace ostrel {
namespace {

using testing_support::kr_references;

// Relative closeness; the R figures come from an optimiser that stops at
// about 1e-8 relative, and every quantity here is smooth in them.
void expect_close(double want, double got, double rel, const char* what) {
  EXPECT_NEAR(got, want, rel * std::max(1.0, std::abs(want))) << what;
}

TEST(DdfDerivatives, VarianceMatrixAndWeightsMatchPbkrtest) {
  for (const testing_support::KrReference& ref : kr_references()) {
    SCOPED_TRACE(ref.name);
    std::vector<double> data;
    const DdfDerivatives d = testing_support::kr_derivatives(ref, data);
    ASSERT_EQ(d.status, 0);
    const auto p = static_cast<int32_t>(ref.phi.size());
    ASSERT_EQ(d.fixed, p);
    for (int32_t i = 1; i <= p; ++i) expect_close(ref.phi[i - 1], d.phi[packed_index(i, i)], 1e-6, "phi");
    // W is the inverse of the expected information (pbkrtest: 2 IE2^-1).
    const int32_t r = d.parameters;
    ASSERT_EQ(static_cast<std::size_t>(r), ref.components.size());
    std::vector<double> a(static_cast<std::size_t>(packed_length(r) + 2 * r + r * r), 0.0);
    for (int64_t k = 1; k <= packed_length(r); ++k) a[k - 1] = d.information[k];
    std::vector<int32_t> order(r), list(r);
    double logdet = 0.0;
    int32_t mode = 0, n = r, nneg = 0;
    q7vsmi(a.data(), 0, packed_length(r), logdet, order.data(), list.data(), mode, n, nneg);
    ASSERT_EQ(mode, 0);
    for (int64_t k = 1; k <= packed_length(r); ++k) {
      // A near-zero covariance is compared on the scale of its row.
      const double scale = std::max(std::abs(ref.w[k - 1]), 1e-4 * std::abs(ref.w[0]));
      EXPECT_NEAR(a[k - 1], ref.w[k - 1], 1e-5 * scale) << "W element " << k;
    }
  }
}

// P of a parameter with no random effects is X'V^-2 X: with every random
// term at a tiny variance V = sigma^2 I and P_residual = X'X / sigma^4,
// Q_residual,residual = X'X / sigma^6 (hand algebra).
TEST(DdfDerivatives, ResidualBlocksReduceToCrossProductsWithoutRandomVariance) {
  const testing_support::KrDesign design = testing_support::penicillin_design();
  const std::vector<double> data = design.data_part();
  DdfDenseInput in;
  in.data = data;
  in.order = 31;
  in.dense = 7;
  in.terms = {DdfRandomTerm{8, 24, 1e-12, {}}};
  in.values = 144;
  in.sigma2 = 2.0;
  const DdfDerivatives d = ddf_dense_derivatives(in);
  ASSERT_EQ(d.status, 0);
  for (int32_t i = 1; i <= 6; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const double xx = data[packed_index(i + 1, j + 1)];
      EXPECT_NEAR(d.p[2][packed_index(i, j)], xx / 4.0, 1e-9 * std::max(1.0, xx));
      EXPECT_NEAR(d.q[ddf_pair(2, 2)][(i - 1) * 6 + j], xx / 8.0, 1e-9 * std::max(1.0, xx));
    }
  // Expected information of sigma^2 alone: (n - p) / (2 sigma^4).
  EXPECT_NEAR(d.information[packed_index(2, 2)], (144.0 - 6.0) / 8.0, 1e-6);
}

}  // namespace
}  // namespace ostrel
