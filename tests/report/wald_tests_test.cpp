// Wald F tests on the two-factor fixture (support/wald_fixture.h).
// Reference F values are
// sums of squares of nested lm fits in R divided by NumDF and 1.7:
//   rss <- function(f) sum(resid(lm(f))^2)
//   F-inc: sum(y)^2/n, rss(y~1)-rss(y~A), rss(y~A)-rss(y~A+B),
//          rss(y~A+B)-rss(y~A*B)  (sequential, type 1)
//   F-con: A: rss(y~B)-rss(y~A+B); B: rss(y~A)-rss(y~A+B)  (marginal)
// and p-values pf(F, df, residual df, lower.tail=FALSE); the data are
// given with the table of figures below.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "report/fish.h"
#include "report/wald_tests.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/wald_fixture.h"

namespace ostrel {
namespace {

using namespace wald_fixture;

// F-inc by the adjusted-matrix route: test each term, then omit it.
std::array<double, kTerms + 1> incremental(const Fit& f) {
  std::vector<double> a = f.augmented;
  std::vector<double> w(kOrder + 1);
  std::array<double, kTerms + 1> out{};
  int row = 2;
  for (int t = 1; t <= kTerms; ++t) {
    out[t] = aotss(a, row, kSizes[t], f.numdf[t]);
    q7vkdr(a, w, kOrder, row, row + kSizes[t] - 1);
    row += kSizes[t];
  }
  return out;
}

struct Reference {
  std::vector<Obs> data;
  int residual_df;
  std::array<int32_t, kTerms + 1> numdf;      // storage order
  std::array<double, kTerms + 1> finc, pinc;  // storage order: A.B, B, A, mu
  double fcon_a, pcon_a, fcon_b, pcon_b;
};

// R, for the balanced data:
//   y <- c(4.1,5.3,6.0,7.2,3.3,4.8,8.9,9.4,5.1,6.6,7.7,5.5)
//   A <- factor(rep(1:2, each=6)); B <- factor(rep(rep(1:3, each=2), 2))
// and for the unbalanced: y<-y[-c(12,1,2)]; A<-A[-c(12,1,2)]; B<-B[-c(12,1,2)],
// then the sums of squares of the header over df and 1.7, p on 6 and 3
// residual df.
const Reference kCases[] = {
    {balanced(),
     6,
     {0, 2, 2, 1, 1},
     {0, 4.0725490196078402, 1.5137254901960822, 7.6593137254901897, 267.70637254901965},
     {0, 0.076319561336104749, 0.29360154362242119, 0.032527788136406402, 3.3193408970641138e-06},
     7.6593137254901915,
     0.032527788136406367,
     1.5137254901960822,
     0.29360154362242119},
    {unbalanced(),
     3,
     {0, 1, 2, 1, 1},
     {0, 4.5552941176470618, 2.8472058823529429, 6.4133660130718964, 227.51633986928104},
     {0, 0.12251002176826756, 0.20268498422578266, 0.085240023653703978, 0.00063259004624827944},
     1.0000980392156882,
     0.39098195050463308,
     2.8472058823529429,
     0.20268498422578266},
};

class WaldTests : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    q7verror("", 0);  // empty deferred message list
  }
};

TEST_F(WaldTests, IncrementalIsSequentialAndConditionalIsMarginal) {
  for (const Reference& r : kCases) {
    Fit f = fit(r.data);
    for (int t = 1; t <= kTerms; ++t) EXPECT_EQ(f.numdf[t], r.numdf[t]) << t;
    const auto finc = incremental(f);
    for (int t = 1; t <= kTerms; ++t) {
      EXPECT_NEAR(finc[t], r.finc[t], 1e-9 * r.finc[t]) << t;
      EXPECT_NEAR(wald_p_value(finc[t], f.numdf[t], r.residual_df), r.pinc[t], 1e-6) << t;
    }
    std::vector<double> fcon;
    std::vector<int32_t> codes, fown;
    ConditionalTests c = conditional(f, fcon, codes, fown, 0);
    q7vfcon(c);
    EXPECT_NEAR(fcon[1], r.finc[1], 1e-9 * r.finc[1]);  // A.B: the last term
    EXPECT_NEAR(fcon[2], r.fcon_b, 1e-9 * r.fcon_b);
    EXPECT_NEAR(fcon[3], r.fcon_a, 1e-9 * r.fcon_a);
    EXPECT_NEAR(fcon[4], r.finc[4], 1e-9 * r.finc[4]);  // mu tested alone
    EXPECT_NEAR(wald_p_value(fcon[3], 1, r.residual_df), r.pcon_a, 1e-6);
    EXPECT_NEAR(wald_p_value(fcon[2], 2, r.residual_df), r.pcon_b, 1e-6);
  }
}

TEST_F(WaldTests, NumDfTableOfTheBalancedDesign) {
  // By hand: rank of each term's dummy block after absorbing the terms
  // before it in the model (mu, then A, then B): element (i, j) is term i
  // after terms j+1..4 are absorbed.  A.B: 6 / 5 / 4 / 2, B: 3 / 2 / 2,
  // A: 2 / 1, mu: 1; element (2,1) holds the order.
  Fit f = fit(balanced());
  const int32_t want[kTerms + 1][kTerms + 1] = {{}, {0, 2, 4, 5, 6}, {0, 4, 2, 2, 3}, {0, 0, 0, 1, 2}, {0, 0, 0, 0, 1}};
  for (int j = 1; j <= kTerms; ++j) {
    for (int i = 1; i <= j; ++i) EXPECT_EQ(f.table[numdf_cell(kTerms, i, j)], want[i][j]) << i << "," << j;
  }
  EXPECT_EQ(f.table[numdf_cell(kTerms, 2, 1)], kTerms);
}

TEST_F(WaldTests, MarginalityPatternAndModelCodes) {
  Fit f = fit(balanced());
  std::vector<double> fcon;
  std::vector<int32_t> codes, fown;
  ostrel::testing_support::ChannelCapture cap(31);
  ConditionalTests c = conditional(f, fcon, codes, fown, 31);
  q7vfcon(c);
  // A.B at level 2 ("B"), A and B below it ("A"); mu is tested alone
  // because absorbing it changes the df of every later term ("b").
  EXPECT_EQ(codes[1], 2);
  EXPECT_EQ(codes[2], 1);
  EXPECT_EQ(codes[3], 1);
  EXPECT_EQ(codes[4], 34);
  const std::vector<std::string> want = {
      "",
      "                  Marginality pattern for F-con calculation ",
      "                           -- Sources --",
      " Source               DF   1  2  3  4",
      "     ",
      "  1 mu                 1   *  .  .  .",
      "  2 A                  1   I  *  C  .",
      "  3 B                  2   I  I  *  .",
      "  4 A.B                2   I  I  I  *",
      "           Model codes:    b  A  A  B",
  };
  const auto lines = cap.lines();
  ASSERT_GE(lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << i;
  EXPECT_EQ(lines[want.size()], " F-inc tests the additional variation explained when the term (*)");
}

TEST(WaldPValue, ZeroOrNegativeFIsNotSignificant) {
  EXPECT_EQ(wald_p_value(0.0, 2, 10), 1.0);
  EXPECT_EQ(wald_p_value(-0.5, 2, 10), 1.0);
  EXPECT_NEAR(wald_p_value(1, 2, 2), 0.5, 1e-15);  // pf(1, 2, 2) = 0.5
}

TEST(Aotss, AliasedRowsAndSingularBlock) {
  // Augmented matrix of order 4: scale 2, solutions (3, 0, 1), identity
  // block.  Only the non-zero solutions enter: (9 + 1) / 2 / 2 = 2.5.
  std::vector<double> m(packed_index(4, 4) + 1, 0.0);
  m[1] = 2;
  m[packed_index(2, 1)] = 3;
  m[packed_index(4, 1)] = 1;
  for (int i = 2; i <= 4; ++i) m[packed_index(i, i)] = 1;
  EXPECT_DOUBLE_EQ(aotss(m, 2, 3, 2), 2.5);
  EXPECT_EQ(aotss(m, 2, 3, 3), 0.0);  // count of non-zero solutions differs from df
  m[1] = 0;
  EXPECT_EQ(aotss(m, 2, 3, 2), 0.0);  // scale not positive
}

}  // namespace
}  // namespace ostrel
