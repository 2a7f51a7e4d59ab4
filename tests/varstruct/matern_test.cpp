// The Matérn block q7vmat: elements against closed forms and R, its
// derivatives against central differences of its own elements, the
// derivative flags, coinciding points and the error code.
#include "varstruct/matern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shared/blocks/q7vxer.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "support/block_start.h"

namespace ostrel {
namespace {

// A block over the given points with its derivative matrices after it:
// M at position 1, derivative m at 1 + m * stride, stride = n(n+1)/2.
struct MaternCase {
  std::vector<double> coords{0.0};  // [0] unused
  int32_t ncoord = 2;
  double phi = 1.7;
  double nu = 0.5;
  double delta = 1.6;
  double alpha = 0.4;
  double lambda = 2.0;
  int32_t method = 1;
  std::vector<int32_t> codes{0, 0, 0, 0, 0, 4};  // [0] unused; lambda fixed

  int32_t npoints() const { return static_cast<int32_t>((coords.size() - 1) / static_cast<size_t>(ncoord)); }
  int64_t stride() const { return int64_t{npoints()} * (npoints() + 1) / 2; }

  // Runs q7vmat on a fresh array, every cell first set to `fill`.
  std::vector<double> run(int32_t& error, double fill = -9.0) const {
    std::vector<double> x(static_cast<size_t>(1 + 6 * stride()), fill);
    MaternBlock block;
    block.coords = coords;
    block.ncoord = ncoord;
    block.npoints = npoints();
    block.matrix_position = 1;
    block.stride = stride();
    block.nparam = 5;
    block.codes = codes;
    block.phi = phi;
    block.nu = nu;
    block.delta = delta;
    block.alpha = alpha;
    block.lambda = lambda;
    block.method = method;
    q7vmat(block, x, error);
    return x;
  }
  double at(const std::vector<double>& x, int32_t m, int32_t i, int32_t j) const {
    return x[static_cast<size_t>(m * stride() + packed_index(i, j))];
  }
};

// Five points in the plane, not on a grid.
const std::vector<double> kPlane = {0.0, 0.0, 0.0, 1.0, 0.5, 2.5, 1.7, 0.3, 3.1, 4.0, 4.2};

// The rotated, stretched distance written out from its definition.
double distance(const MaternCase& c, int32_t i, int32_t j) {
  const double dx = c.coords[static_cast<size_t>(2 * i - 1)] - c.coords[static_cast<size_t>(2 * j - 1)];
  const double dy = c.coords[static_cast<size_t>(2 * i)] - c.coords[static_cast<size_t>(2 * j)];
  const double u = dx * std::cos(c.alpha) + dy * std::sin(c.alpha);
  const double w = dy * std::cos(c.alpha) - dx * std::sin(c.alpha);
  return std::pow(c.delta * std::pow(std::fabs(u), c.lambda) + std::pow(std::fabs(w), c.lambda) / c.delta,
                  1.0 / c.lambda);
}

class MaternBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
  void TearDown() override { q7vxer.reset(); }
};

// nu = 1/2, 3/2, 5/2 have closed forms in t = d/phi: e^-t, (1 + t) e^-t,
// (1 + t + t^2/3) e^-t; over the metric powers 2 (Euclidean), 1 (city
// block) and 1.5, and both Bessel methods.
TEST_F(MaternBlockTest, HalfIntegerOrdersEqualClosedForms) {
  for (double nu : {0.5, 1.5, 2.5}) {
    for (double lambda : {2.0, 1.0, 1.5}) {
      for (int32_t method : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "nu=" << nu << " lambda=" << lambda << " method=" << method);
        MaternCase c;
        c.coords = kPlane;
        c.nu = nu;
        c.lambda = lambda;
        c.method = method;
        int32_t error = 99;
        const std::vector<double> x = c.run(error);
        EXPECT_EQ(error, 0);
        for (int32_t i = 1; i <= c.npoints(); ++i) {
          EXPECT_EQ(c.at(x, 0, i, i), 1.0);
          for (int32_t j = 1; j < i; ++j) {
            const double t = distance(c, i, j) / c.phi;
            const double poly = nu == 0.5 ? 1.0 : nu == 1.5 ? 1.0 + t : 1.0 + t + t * t / 3.0;
            EXPECT_NEAR(c.at(x, 0, i, j), poly * std::exp(-t), 1e-12) << i << "," << j;
          }
        }
      }
    }
  }
  EXPECT_EQ(q7verrlev(1), 0);
}

struct RhoRow {
  double nu, d, rho;
};

// tests/varstruct/refs/matern_refs.R: t^nu besselK(t, nu) / (2^(nu-1)
// gamma(nu)) in R, t = d / 1.25.
const std::vector<RhoRow> kRhoRows = {
    {0.7, 0.05, 0.98755979617771894}, {0.7, 0.4, 0.82925686080226768},   {0.7, 1.1, 0.52848762256513249},
    {0.7, 3, 0.13402396478692333},    {0.7, 7.5, 0.0042953215399106435}, {1.3, 0.05, 0.99880817896759289},
    {1.3, 0.4, 0.94506868509741693},  {1.3, 1.1, 0.73872335106963538},   {1.3, 3, 0.26663313452328907},
    {1.3, 7.5, 0.013174375912514866}, {2.3, 0.05, 0.99969249387820847},  {2.3, 0.4, 0.98088537183175717},
    {2.3, 1.1, 0.87357625870739486},  {2.3, 3, 0.45264842199891936},     {2.3, 7.5, 0.040045639812142882},
    {4.6, 0.05, 0.99988889743518483}, {4.6, 0.4, 0.99292371254891254},   {4.6, 1.1, 0.94814863749101219},
    {4.6, 3, 0.6868944091763296},     {4.6, 7.5, 0.14221291484095566},
};

TEST_F(MaternBlockTest, GeneralOrdersAgreeWithR) {
  for (const RhoRow& r : kRhoRows) {
    SCOPED_TRACE(::testing::Message() << "nu=" << r.nu << " d=" << r.d);
    MaternCase c;
    c.ncoord = 1;
    c.coords = {0.0, 0.0, r.d};
    c.phi = 1.25;
    c.nu = r.nu;
    int32_t error = 99;
    const std::vector<double> x = c.run(error);
    EXPECT_EQ(error, 0);
    EXPECT_NEAR(c.at(x, 0, 2, 1), r.rho, 1e-13);
  }
}

// Each derivative matrix of `c` against the central difference of its
// elements in that parameter.  Step 1e-5 relative: the difference's own
// error is about 1e-10 for these smooth elements.
void expect_derivative_matches(MaternCase c, int32_t m, double tolerance) {
  int32_t error = 99;
  const std::vector<double> x = c.run(error);
  ASSERT_EQ(error, 0) << q7vxer.text[1].trimmed();
  double* param = m == kMaternPhi ? &c.phi : m == kMaternNu ? &c.nu : m == kMaternDelta ? &c.delta : &c.alpha;
  const double saved = *param;
  const double h = 1e-5 * std::fmax(1.0, std::fabs(saved));
  *param = saved + h;
  const std::vector<double> up = c.run(error);
  *param = saved - h;
  const std::vector<double> down = c.run(error);
  for (int32_t i = 1; i <= c.npoints(); ++i) {
    EXPECT_EQ(c.at(x, m, i, i), 0.0);
    for (int32_t j = 1; j < i; ++j) {
      const double central = (c.at(up, 0, i, j) - c.at(down, 0, i, j)) / (2.0 * h);
      EXPECT_NEAR(c.at(x, m, i, j), central, tolerance) << i << "," << j;
    }
  }
}

// Tolerance 1e-7 for phi, delta and alpha; 1e-6 for nu, whose rules carry
// the digamma series' error of a few 1e-9 and, away from small t, a
// forward difference with step 1e-5.  The orders cover the rules for nu:
// integer orders (1, 2 and just below 2), the series where
// t^nu + t^-nu <= 5 (0.5, 0.7, 1.3 and 2.7 at the nearer points) and the
// forward difference (2.7 at the farther points).
TEST_F(MaternBlockTest, DerivativesEqualCentralDifferences) {
  struct Params {
    double phi, nu, delta, alpha, lambda;
  };
  const Params sets[] = {
      {1.7, 0.7, 1.6, 0.4, 2.0},        {2.3, 1.0, 0.8, -0.3, 2.0}, {0.9, 1.3, 1.2, 1.1, 1.5},
      {3.1, 2.0, 1.0, 0.0, 2.0},        {1.2, 2.7, 0.7, 0.9, 1.0},  {5.0, 0.5, 1.3, 0.2, 2.0},
      {1.9, 2.0 - 5e-7, 1.1, 0.5, 2.0},
  };
  for (const Params& s : sets) {
    MaternCase c;
    c.coords = kPlane;
    c.phi = s.phi;
    c.nu = s.nu;
    c.delta = s.delta;
    c.alpha = s.alpha;
    c.lambda = s.lambda;
    for (int32_t m = kMaternPhi; m <= kMaternAlpha; ++m) {
      SCOPED_TRACE(::testing::Message() << "phi=" << s.phi << " nu=" << s.nu << " parameter " << m);
      expect_derivative_matches(c, m, m == kMaternNu ? 1e-6 : 1e-7);
    }
  }
}

// Next to an integer order: inside the window of 1e-6 where the integer
// series stands (5e-7 either side), on its edge (1e-6) and just outside
// it (2e-6 and 1e-5), where the general series divides by sin(nu pi).
// Two ranges put the points in the series rule (phi 2.3: t up to 2.5)
// and partly in the forward difference (phi 0.6).
TEST_F(MaternBlockTest, NuDerivativeNextToAnIntegerEqualsCentralDifferences) {
  for (const double phi : {2.3, 0.6}) {
    for (const double m : {1.0, 2.0}) {
      for (const double e : {-1e-5, -2e-6, -1e-6, -5e-7, 5e-7, 1e-6, 2e-6, 1e-5}) {
        SCOPED_TRACE(::testing::Message() << "phi=" << phi << " nu=" << m << "+" << e);
        MaternCase c;
        c.coords = kPlane;
        c.phi = phi;
        c.nu = m + e;
        c.delta = 1.1;
        c.alpha = 0.5;
        expect_derivative_matches(c, kMaternNu, 1e-6);
      }
    }
  }
}

// A fixed parameter (code 4) and the metric power are never formed: their
// matrices keep what they held except for the zero diagonal.
TEST_F(MaternBlockTest, FixedParametersLeaveTheirMatrices) {
  MaternCase c;
  c.coords = kPlane;
  c.nu = 1.3;
  c.codes = {0, 4, 0, 6, 0, 4};  // phi fixed, delta code 6: not formed
  int32_t error = 99;
  const std::vector<double> x = c.run(error, -9.0);
  EXPECT_EQ(error, 0);
  for (int32_t m : {kMaternPhi, kMaternDelta, kMaternLambda}) {
    for (int32_t i = 1; i <= c.npoints(); ++i) {
      EXPECT_EQ(c.at(x, m, i, i), 0.0);
      for (int32_t j = 1; j < i; ++j) EXPECT_EQ(c.at(x, m, i, j), -9.0);
    }
  }
  EXPECT_NE(c.at(x, kMaternNu, 2, 1), -9.0);
  EXPECT_NE(c.at(x, kMaternAlpha, 2, 1), -9.0);
}

// Points that coincide take the correlation's limit 1, with zero
// derivatives; so do points at a distance far below the range.
TEST_F(MaternBlockTest, CoincidingPointsCorrelateFully) {
  MaternCase c;
  c.coords = {0.0, 1.0, 2.0, 1.0, 2.0, 1.0 + 1e-14, 2.0, 3.0, 5.0};
  c.nu = 1.3;
  int32_t error = 99;
  const std::vector<double> x = c.run(error);
  EXPECT_EQ(error, 0);
  for (auto [i, j] : {std::pair{2, 1}, std::pair{3, 1}, std::pair{3, 2}}) {
    EXPECT_EQ(c.at(x, 0, i, j), 1.0);
    for (int32_t m = kMaternPhi; m <= kMaternAlpha; ++m) EXPECT_EQ(c.at(x, m, i, j), 0.0);
  }
  EXPECT_LT(c.at(x, 0, 4, 1), 1.0);
}

// The error code reflects this call's trouble only: messages held before
// the call (a Warning and an Error of other routines) leave a sound block
// with code 0, while a run of K that stops short marks -1010.
TEST_F(MaternBlockTest, ErrorCodeCountsOnlyThisCall) {
  q7vcormsg("Some earlier warning", 3);
  q7vcormsg("Some earlier error", 4);
  MaternCase c;
  c.coords = kPlane;
  c.nu = 1.3;
  int32_t error = 99;
  c.run(error);
  EXPECT_EQ(error, 0);

  // K of order 150.4 at t = 1e-6 overflows: the run stops short.
  c.ncoord = 1;
  c.coords = {0.0, 0.0, 1e-6, 2.0};
  c.phi = 1.0;
  c.nu = 150.4;
  c.run(error);
  EXPECT_EQ(error, -1010);
  EXPECT_EQ(q7vxer.text[3].trimmed(), "In matern: RKBESL CALC ERROR");
  EXPECT_EQ(q7vxer.severity[3], severity::kWarning);
}

// Orders beyond the runs' 1001 values (integer and non-integer, and the
// near-integer rule) stay within the work vectors; gamma(nu) overflows
// there, which the call reports as its own trouble.
TEST_F(MaternBlockTest, HugeOrdersReportGammaOverflow) {
  for (double nu : {1500.0, 1200.5, 1400.0 - 1e-7}) {
    SCOPED_TRACE(nu);
    q7vxer.reset();
    MaternCase c;
    c.ncoord = 1;
    c.coords = {0.0, 0.0, 0.8, 1.0, 3.0};
    c.nu = nu;
    int32_t error = 99;
    c.run(error);
    EXPECT_EQ(error, -1010);
    EXPECT_EQ(q7vxer.text[1].trimmed(), "Matern:DGAMMA  X SO BIG GAMMA OVERFLOWS");
  }
}

}  // namespace
}  // namespace ostrel
