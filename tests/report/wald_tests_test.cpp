// Wald F tests on a two-factor design with interaction, fitted as
// mu + A + B + A.B with the residual variance held at 1.7.
//
// The test builds the dense equations [y'y, y'X; X'y, X'X] of the dummy
// columns in storage order (A.B cells, B, A, mu), absorbs them from the
// last equation up as the absorption does (calling q7vkam2 before each
// term's last equation), and forms the augmented matrix from the inverse
// of the non-aliased equations (q7vsmi on X_k'X_k).  Reference F values are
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

namespace ostrel {
namespace {

constexpr double kScale = 1.7;
constexpr int kEq = 12;  // 6 cells + 3 + 2 + 1
constexpr int kOrder = kEq + 1;
constexpr int kTerms = 4;
constexpr std::array<int32_t, kTerms + 1> kSizes = {0, 6, 3, 2, 1};  // A.B, B, A, mu

struct Obs {
  int a, b;
  double y;
};

// Dummy row of one observation in storage order (equations 1..12).
std::array<double, kEq + 1> dummy_row(const Obs& o) {
  std::array<double, kEq + 1> x{};
  x[(o.a - 1) * 3 + o.b] = 1;  // A.B cell, B fastest
  x[6 + o.b] = 1;
  x[9 + o.a] = 1;
  x[12] = 1;
  return x;
}

struct Fit {
  std::vector<double> augmented;  // packed, order 13
  std::vector<int32_t> table;     // NumDF table 4 x 4
  std::array<int32_t, kTerms + 1> numdf{};
};

// Absorption of the dense block from equation 13 down to 2 (row 1 is the
// response), recording the NumDF table.
void absorb_recording(std::vector<double> m, std::vector<double>& pivots, std::vector<int32_t>& table) {
  pivots.assign(kOrder + 1, 0.0);
  for (int e = 2; e <= kOrder; ++e) pivots[e] = std::max(1e-10 * m[packed_index(e, e)], 1e-12);
  table.assign(kTerms * kTerms + 1, 0);
  table[2] = kTerms;
  std::vector<double> scratch(packed_index(6, 6) + 1);
  int32_t next = kOrder, term = kTerms;
  NumDfRecording rec{m, table, scratch, kSizes, pivots};
  for (int e = kOrder; e >= 2; --e) {
    if (e == next) q7vkam2(rec, next, term);
    const double p = m[packed_index(e, e)];
    if (!(std::fabs(p) > pivots[e])) {
      pivots[e] = 0.0;
      continue;
    }
    pivots[e] = 1.0 / p;
    for (int k = 1; k < e; ++k) {
      for (int l = 1; l <= k; ++l) m[packed_index(k, l)] -= m[packed_index(e, k)] * m[packed_index(e, l)] / p;
    }
  }
  ASSERT_EQ(next, 1);
  q7vkam2(rec, next, term);
  EXPECT_EQ(next, 0);
}

Fit fit(const std::vector<Obs>& data) {
  std::vector<double> m(packed_index(kOrder, kOrder) + 1, 0.0);
  for (const Obs& o : data) {
    const auto x = dummy_row(o);
    std::array<double, kOrder + 1> r{};
    r[1] = o.y;
    for (int i = 1; i <= kEq; ++i) r[i + 1] = x[i];
    for (int i = 1; i <= kOrder; ++i) {
      for (int j = 1; j <= i; ++j) m[packed_index(i, j)] += r[i] * r[j];
    }
  }
  Fit f;
  std::vector<double> pivots;
  absorb_recording(m, pivots, f.table);
  for (int t = 1; t <= kTerms; ++t) f.numdf[t] = f.table[numdf_cell(kTerms, t, t)];
  // Inverse of the non-aliased equations, embedded with zeros elsewhere.
  std::vector<int> kept;
  for (int e = 2; e <= kOrder; ++e) {
    if (pivots[e] != 0.0) kept.push_back(e);
  }
  const int k = static_cast<int>(kept.size());
  std::vector<double> a(packed_index(k, k) + 2 * k);
  for (int i = 1; i <= k; ++i) {
    for (int j = 1; j <= i; ++j) a[packed_index(i, j) - 1] = m[packed_index(kept[i - 1], kept[j - 1])];
  }
  std::vector<int32_t> order(k), list(k);
  double logdet = 0;
  int32_t mode = 0, n = k, nneg = 0;
  q7vsmi(a.data(), 0, packed_index(k, k), logdet, order.data(), list.data(), mode, n, nneg);
  EXPECT_EQ(mode, 0);
  f.augmented.assign(packed_index(kOrder, kOrder) + 1, 0.0);
  f.augmented[1] = kScale;
  for (int i = 1; i <= k; ++i) {
    double b = 0;
    for (int j = 1; j <= k; ++j) {
      const double inv = a[packed_index(std::max(i, j), std::min(i, j)) - 1];
      b += inv * m[packed_index(kept[j - 1], 1)];
      if (j <= i) f.augmented[packed_index(kept[i - 1], kept[j - 1])] = inv;
    }
    f.augmented[packed_index(kept[i - 1], 1)] = b;
  }
  return f;
}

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

// Column table: 1 A, 2 B (data columns, label codes 0 and 1), 3 A.B,
// 4 mu (a function column: empty factor set).
const std::vector<ColumnCodes> kColumns = {{}, {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 2, 0}, {0, -3, 0, 0}};

ConditionalTests conditional(Fit& f, std::vector<double>& fcon, std::vector<int32_t>& codes,
                             std::vector<int32_t>& fown, int channel) {
  static const std::array<int32_t, kTerms + 1> columns = {0, 3, 2, 1, 4};
  static const std::array<int32_t, kTerms + 1> numbers = {0, 4, 3, 2, 1};
  fcon.assign(kTerms + 1, 0.0);
  codes.assign(kTerms + 1, 0);
  ConditionalTests c;
  c.tested = kTerms;
  c.numdf = f.numdf;
  c.equations = kSizes;
  c.term_column = columns;
  c.term_number = numbers;
  c.columns = kColumns;
  c.names = {"", "A.B", "B", "A", "mu"};
  c.model_names = {"", "mu", "A", "B", "A.B", "Site"};
  c.augmented = f.augmented;
  c.order = kOrder;
  c.numdf_table = f.table;
  c.table_order = kTerms;
  c.fown = fown;
  c.dendf_code = 0;
  c.details_channel = channel;
  c.fcon = fcon;
  c.model_code = codes;
  return c;
}

std::vector<Obs> balanced() {
  const double y[] = {4.1, 5.3, 6.0, 7.2, 3.3, 4.8, 8.9, 9.4, 5.1, 6.6, 7.7, 5.5};
  std::vector<Obs> d;
  for (int i = 0; i < 12; ++i) d.push_back({i / 6 + 1, (i % 6) / 2 + 1, y[i]});
  return d;
}

// The balanced data less observations 1, 2 and 12: cell (1,1) is empty,
// so A.B keeps one df.
std::vector<Obs> unbalanced() {
  std::vector<Obs> d = balanced();
  d.erase(d.begin() + 11);
  d.erase(d.begin(), d.begin() + 2);
  return d;
}

struct Reference {
  std::vector<Obs> data;
  int residual_df;
  std::array<int32_t, kTerms + 1> numdf;     // storage order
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
    {balanced(), 6, {0, 2, 2, 1, 1},
     {0, 4.0725490196078402, 1.5137254901960822, 7.6593137254901897, 267.70637254901965},
     {0, 0.076319561336104749, 0.29360154362242119, 0.032527788136406402, 3.3193408970641138e-06},
     7.6593137254901915, 0.032527788136406367, 1.5137254901960822, 0.29360154362242119},
    {unbalanced(), 3, {0, 1, 2, 1, 1},
     {0, 4.5552941176470618, 2.8472058823529429, 6.4133660130718964, 227.51633986928104},
     {0, 0.12251002176826756, 0.20268498422578266, 0.085240023653703978, 0.00063259004624827944},
     1.0000980392156882, 0.39098195050463308, 2.8472058823529429, 0.20268498422578266},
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
  const int32_t want[kTerms + 1][kTerms + 1] = {
      {}, {0, 2, 4, 5, 6}, {0, 4, 2, 2, 3}, {0, 0, 0, 1, 2}, {0, 0, 0, 0, 1}};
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
