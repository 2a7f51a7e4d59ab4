// The packed symmetric kernels of the update against dense products.
//
// Reference figures: by hand where the matrices are small (the arithmetic
// is written next to them); otherwise numpy (/usr/bin/python3) on the
// matrices written here: B @ M @ B and F @ B @ F.T, packed row by row,
// with the random matrices drawn by numpy.random.default_rng(5).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "reml/update_kernels.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

std::vector<double> one_based(std::vector<double> v) {
  v.insert(v.begin(), 0.0);
  return v;
}

void expect_all_near(const std::vector<double>& got, const std::vector<double>& want, double rel) {
  ASSERT_EQ(got.size(), want.size() + 1);
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(got[k + 1], want[k], rel * std::max(1.0, std::fabs(want[k]))) << "element " << k + 1;
}

// A = [[4,1,.5],[1,3,.4],[.5,.4,5]] packed, x = (1, -2, .5).
const std::vector<double> kA = one_based({4.0, 1.0, 3.0, 0.5, 0.4, 5.0});
const std::vector<double> kX = one_based({1.0, -2.0, 0.5});

TEST(UpdateKernels, ProductWithPackedMatrix) {
  std::vector<double> y(4, 0.0);
  q7vems(kA, kX, y, 3);
  // A x = (4 - 2 + .25, 1 - 6 + .2, .5 - .8 + 2.5)
  expect_all_near(y, {2.25, -4.8, 2.2}, 1e-15);
  std::vector<double> y1(2, 0.0);
  q7vems(one_based({3.0}), one_based({2.0}), y1, 1);
  EXPECT_EQ(y1[1], 6.0);
}

struct SandwichCase {
  int32_t n;
  std::vector<double> b, m, want;
};

TEST(UpdateKernels, SandwichProduct) {
  const SandwichCase cases[] = {
      {1, {-1.6038628505068948}, {2.753926749301189}, {7.084135194729454}},
      {3,
       {-0.49672324419049707, 0.5301516373873296, -1.105294641072465, 1.8847923032242337, 0.8500026876142991,
        0.5455375516894435},
       {7.999432882630944, 1.2757083151417998, 6.048457449751999, 1.2568461877431873, 0.8948579387817562,
        4.98724785417623},
       {20.15369894686482, 2.6623624365202483, 11.197131417894557, 6.917229793075228, 5.024599880422095,
        41.77393795689834}},
      {4,
       {-1.4266267432644872, 0.9630162969104064, 1.6597106141226479, -1.0438333279693017, -1.816178596267709,
        -2.5788374935077174, -0.627316999076673, -0.561067877323983, -1.0272361110826551, -0.7923806609461854},
       {8.308775427683294, -2.9992706503343545, 9.948416491182336, 3.373208074758158, -1.8939241512159555,
        9.170629080793582, 2.128271571442115, -2.6998759532684242, 2.6399077945102896, 6.441176198060811},
       {71.28779192782194, 49.642687231195204, 65.52607993125015, 47.46130146859653, 28.380563574842192,
        107.17766422254927, 30.66143396944058, 19.384223789820997, 48.61168630113376, 24.188398582428555}},
  };
  for (const SandwichCase& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<double> p(c.want.size() + 1, -7.0), w(static_cast<std::size_t>(c.n) + 1, 0.0);
    q7vemp(p, one_based(c.b), one_based(c.m), w, c.n);
    expect_all_near(p, c.want, 1e-13);
  }
}

TEST(UpdateKernels, CongruenceByFullMatrix) {
  {
    // F = [[1,2],[0,1]], B = I: F F' = [[5,2],[2,1]].
    std::vector<double> b = one_based({1.0, 0.0, 1.0}), w(3), t(4);
    q7vemm(one_based({1.0, 0.0, 2.0, 1.0}), b, w, t, 2);
    expect_all_near(b, {5.0, 2.0, 1.0}, 1e-15);
  }
  {
    std::vector<double> b = one_based({-2.1185121996556893, -1.5574370201796293, 0.10878108871898494,
                                       0.8533850465755303, 1.1836042625856371, 0.976011351361419, 1.057035284892736,
                                       0.4260323792734345, 2.536577868383814, -1.8382473510164206});
    std::vector<double> w(5), t(11);
    // F = [[1,.5,-.2,0],[.3,2,.1,-1],[0,.4,1.5,.2],[-.6,0,.3,.9]], by columns.
    q7vemm(one_based({1.0, 0.3, 0.0, -0.6, 0.5, 2.0, 0.4, 0.0, -0.2, 0.1, 1.5, 0.3, 0.0, -1.0, 0.2, 0.9}), b, w, t, 4);
    expect_all_near(
        b,
        {-4.187788364748455, -5.037644382485795, -5.7739748586887885, 1.3316176102297297, 0.7056507025659746,
         5.150337637534376, 2.902202414482607, 5.8235213137461095, 3.459193656137579, -2.242868400100907},
        1e-13);
  }
}

TEST(UpdateKernels, SolveOfPackedSystem) {
  {
    std::vector<double> p = kA, x = one_based({2.25, -4.8, 2.2});  // A (1, -2, .5)
    q7vemb(x, p, 3);
    expect_all_near(x, {1.0, -2.0, 0.5}, 1e-14);
  }
  {
    // Row 2's pivot 1e-9 eliminates nothing and its element is 0; rows 1
    // and 3 solve [[2,1],[1,4]] (x1, x3) = (3, 9): (3/7, 15/7).
    std::vector<double> p = one_based({2.0, 0.0, 1e-9, 1.0, 0.0, 4.0}), x = one_based({3.0, 5.0, 9.0});
    q7vemb(x, p, 3);
    expect_all_near(x, {3.0 / 7.0, 0.0, 15.0 / 7.0}, 1e-15);
  }
  {
    std::vector<double> p = one_based({0.0}), x = one_based({1.0});
    q7vemb(x, p, 1);
    EXPECT_EQ(x[1], 0.0);  // a zero pivot gives 0, not a non-finite value
  }
}

TEST(UpdateKernels, HalfQuadraticFormOverARange) {
  double s = -1.0;
  // 1/2 x'Ax = 1/2 (1 x 2.25 + (-2)(-4.8) + .5 x 2.2)
  q7vsct(s, kX, kA, 1, 3);
  EXPECT_NEAR(s, 6.475, 1e-15);
  // positions 2..3: 1/2 (3 x 4 + 2 x .4 x (-2)(.5) + 5 x .25)
  q7vsct(s, kX, kA, 2, 3);
  EXPECT_NEAR(s, 6.225, 1e-15);
  q7vsct(s, kX, kA, 2, 2);  // 1/2 x 3 x 4
  EXPECT_EQ(s, 6.0);
  q7vsct(s, kX, kA, 3, 2);
  EXPECT_EQ(s, 0.0);
}

}  // namespace
}  // namespace ostrel
