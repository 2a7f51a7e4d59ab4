// Block sweeps of packed inverses.  M is the 5 x 5 matrix
// M_ij = 1/(i + j) + 2 [i = j]; references from /usr/bin/python3 with
// numpy: numpy.linalg.inv(M) and numpy.linalg.inv(M[:3, :3]), packed by rows.
#include "report/screen_sweeps.h"

#include <gtest/gtest.h>

#include <vector>

#include "shared/numbers.h"

namespace ostrel {
namespace {

const std::vector<double> kFullInverse = {0.0,
                                          0.41531653055715756,
                                          -0.05413060990923466,
                                          0.4589189461464481,
                                          -0.03942955703739537,
                                          -0.03294942248285647,
                                          0.47196926408798984,
                                          -0.030869528167021702,
                                          -0.02745468163239688,
                                          -0.024312892232025058,
                                          0.4783032068006039,
                                          -0.02529896918237644,
                                          -0.02350899197121539,
                                          -0.021436224926911458,
                                          -0.019542224042567877,
                                          0.48210752791952605};
const std::vector<double> kLeadingInverse = {0.0,
                                             0.41185854144278267,
                                             -0.05726172988001459,
                                             0.45608257993276086,
                                             -0.04223644125447358,
                                             -0.03549280777686856,
                                             0.46968815624722715};

double element(int i, int j) { return 1.0 / (i + j) + (i == j ? 2.0 : 0.0); }

void expect_packed(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 1; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-14) << what << " " << k;
}

TEST(ScreenSweeps, ForwardSweepAddsTheLastRows) {
  // The leading inverse, then rows 4 and 5 of M as they are.
  std::vector<double> m = kLeadingInverse;
  for (int i = 4; i <= 5; ++i)
    for (int j = 1; j <= i; ++j) m.push_back(element(i, j));
  EXPECT_EQ(smifwd(m, 3, 2), 0);
  expect_packed(m, kFullInverse, "forward");
}

TEST(ScreenSweeps, ReverseSweepDropsTheLastRows) {
  std::vector<double> m = kFullInverse;
  EXPECT_EQ(smirev(m, 3, 2), 0);
  expect_packed(m, kLeadingInverse, "reverse");
}

TEST(ScreenSweeps, SingularBlockLeavesTheMatrix) {
  // A new row equal to row 1 of M: the Schur complement is zero.
  std::vector<double> m = kLeadingInverse;
  for (int j = 1; j <= 3; ++j) m.push_back(element(1, j));
  m.push_back(element(1, 1));
  const std::vector<double> before = m;
  EXPECT_GT(smifwd(m, 3, 1), 0);
  EXPECT_EQ(m, before);
}

TEST(ScreenSweeps, BlocksChangePlaces) {
  // [1 | 2 3 | 4 5] becomes [1 | 4 5 | 2 3]: element (i, j) of the result
  // is element (p_i, p_j) of the input, p = (1, 4, 5, 2, 3).
  std::vector<double> m(1, 0.0);
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= i; ++j) m.push_back(element(i, j) + 10 * i + j);  // distinct values
  const auto in = [](int i, int j) { return element(i, j) + 10 * std::max(i, j) + std::min(i, j); };
  smspvp(m, 1, 2, 2);
  const int p[] = {0, 1, 4, 5, 2, 3};
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= i; ++j)
      EXPECT_EQ(m[static_cast<std::size_t>(packed_index(i, j))], in(p[i], p[j])) << i << "," << j;
}

}  // namespace
}  // namespace ostrel
