// Functions of variance components: each function's estimate, delta-method
// variance and covariances against an independent dense computation.
//
// Reference figures: tests/params/vc_functions_reference.py (numpy; the
// Jacobian of each function written out as a whole expression of the
// original components, by central differences, then J V J').  The inputs
// are the same: E below and V(i,j) = 0.001 (1 + min(i,j)) + 0.004 i [i==j].
// Finite differences are good to about 1e-9, hence the tolerances.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "params/ailsm.h"
#include "params/pin_recode.h"
#include "params/vc_table.h"

namespace ostrel {
namespace {

constexpr double kTol = 1e-8;

// Table of k components plus three vectors that capture what a run writes. Members are initialised
// in declaration order, so e and v have to stay ahead of t, which is built from them. The sinks
// hold this, so a copied or moved Fixture would still write into the vectors of the one it came
// from.
struct Fixture {
  std::vector<double> e, v;
  VcTable t;
  std::vector<std::string> pvc, screen, terminal;
  PvcSinks sinks;
  bool detailed = false;

  // Components count from 1, so the storage is sized one element past the highest index. The
  // number of estimates must not exceed capacity, since nothing here checks it before the table is
  // filled.
  Fixture(std::vector<double> estimates, std::vector<std::string> tags = {}, int32_t capacity = 60)
      : e(static_cast<std::size_t>(capacity) + 1),
        v(static_cast<std::size_t>(packed_index(capacity, capacity)) + 1),
        t(e, v, capacity) {
    const int32_t k = static_cast<int32_t>(estimates.size());
    t.k = k;
    for (int32_t i = 1; i <= k; ++i) {
      t.est(i) = estimates[static_cast<std::size_t>(i - 1)];
      // Only the lower triangle, j <= i, is filled. The rule gives V(2,1) = 0.002 and V(3,3) =
      // 0.001 * 4 + 0.012 = 0.016; the expected variances below can be rebuilt by hand from such
      // figures.
      for (int32_t j = 1; j <= i; ++j) t.cov(i, j) = 0.001 * (1 + std::min(i, j)) + (i == j ? 0.004 * i : 0.0);
      // A name is 48 characters: 40 of text, then 8 for the tag that the CORUH and XFA tests
      // depend on. Components without a supplied tag get a blank one.
      std::string name = "comp" + std::to_string(i);
      name.resize(40, ' ');
      std::string tag = static_cast<std::size_t>(i) <= tags.size() ? tags[static_cast<std::size_t>(i - 1)] : "";
      tag.resize(8, ' ');
      t.name(i) = name + tag;
    }
    sinks.pvc = [this](const std::string& s) { pvc.push_back(s); };
    sinks.screen = [this](const std::string& s) { screen.push_back(s); };
    sinks.terminal = [this](const std::string& s) { terminal.push_back(s); };
  }
  // Runs one line against the current table. Appended components and the detailed switch persist,
  // so a second call on the same fixture sees the results of the first.
  bool run(const std::string& line) { return vcfunc(t, line, detailed, sinks); }
  std::string all_pvc() const {
    std::string s;
    for (const auto& l : pvc) s += l + "\n";
    return s;
  }
};

const std::vector<double> kTableA = {1.2, 0.4, 0.9, 0.3, -0.2, 1.5};

// Appended component n: estimate, variance and covariances with 1..6.
void expect_component(Fixture& f, int32_t n, double value, double variance, std::vector<double> cov) {
  EXPECT_NEAR(f.t.est(n), value, kTol) << "component " << n;
  EXPECT_NEAR(f.t.cov(n, n), variance, kTol) << "component " << n;
  // The appended component n is above each m compared here, so cov(n, m) reads row n of the lower
  // triangle, the order in which the fixture fills it. A shorter cov checks just the leading
  // components.
  for (std::size_t m = 0; m < cov.size(); ++m)
    EXPECT_NEAR(f.t.cov(n, static_cast<int32_t>(m + 1)), cov[m], kTol) << "component " << n << " with " << m + 1;
}

// Value and variance are c'E and c'Vc for the coefficient vector c. For 1 + 2 + 3 the variance is
// 0.006 + 0.011 + 0.016 + 2 (0.002 + 0.002 + 0.003) = 0.047. The two spellings of 3 - 4 must
// agree, and the constant in the last case raises the value from 1.2 to 2.2 but leaves the
// variance at V(1,1) = 0.006.
TEST(VcFunctionsTest, LinearFunctionsMatchTheDenseDeltaMethod) {
  struct Case {
    const char* line;
    double value, variance;
    std::vector<double> cov;
  };
  const Case cases[] = {
      {"P total 1 2 3", 2.5, 0.047, {0.010, 0.016, 0.021, 0.009, 0.009, 0.009}},
      {"P d 3 -4", 0.6, 0.029, {0.0, 0.0, 0.012, -0.017, -0.001, -0.001}},
      {"P d 3 - 4", 0.6, 0.029, {0.0, 0.0, 0.012, -0.017, -0.001, -0.001}},
      {"P h 2*0.5 5*0.5", 0.1, 0.01075, {0.002, 0.007, 0.0035, 0.004, 0.0145, 0.0045}},
      // An index beyond k adds its coefficient as a constant.
      {"P c 1 7", 2.2, 0.006, {0.006, 0.002, 0.002, 0.002, 0.002, 0.002}},
  };
  for (const Case& c : cases) {
    // A new table for each line, because a successful one appends component 7 and would shift the
    // numbering for the next case.
    Fixture f(kTableA);
    ASSERT_TRUE(f.run(c.line)) << c.line;
    ASSERT_EQ(f.t.k, 7) << c.line;
    expect_component(f, 7, c.value, c.variance, c.cov);
    ASSERT_EQ(f.pvc.size(), 1u) << c.line;
  }
  Fixture f(kTableA);
  ASSERT_TRUE(f.run("P total 1 2 3"));
  EXPECT_EQ(f.t.name(7).substr(0, 10), "total  1  ");
  // I4, 1X, A12, 10X, 2G14.5.
  EXPECT_EQ(f.pvc[0], "   7 total  1                  2.5000       0.21679    ");
}

// The range 1:3 steps while the single 4 is repeated, so the results are 1+4, 2+4 and 3+4, with
// values 1.5, 0.7 and 1.2. They share component 4 and are therefore correlated: cov(8,7) = V(2,1)
// + V(4,2) + V(4,1) + V(4,4) = 0.002 + 0.003 + 0.002 + 0.021 = 0.028.
TEST(VcFunctionsTest, RangesMakeOneFunctionPerStep) {
  Fixture f(kTableA);
  ASSERT_TRUE(f.run("P s 1:3 4"));
  ASSERT_EQ(f.t.k, 9);
  expect_component(f, 7, 1.5, 0.031, {0.008, 0.005, 0.006, 0.023, 0.007, 0.007});
  expect_component(f, 8, 0.7, 0.038, {0.004, 0.014, 0.007, 0.024, 0.008, 0.008});
  expect_component(f, 9, 1.2, 0.045, {0.004, 0.006, 0.020, 0.025, 0.009, 0.009});
  // Covariances among the results (numpy: 0.028, 0.029, 0.031).
  EXPECT_NEAR(f.t.cov(8, 7), 0.028, kTol);
  EXPECT_NEAR(f.t.cov(9, 7), 0.029, kTol);
  EXPECT_NEAR(f.t.cov(9, 8), 0.031, kTol);
  EXPECT_EQ(f.t.name(7).substr(0, 4), "s  1");
  EXPECT_EQ(f.t.name(9).substr(0, 4), "s  3");
}

// Ratios and correlations are reported but not stored as components. By the delta method h = 1.2 /
// 1.5 = 0.8 has variance 0.64 (0.006/1.44 + 0.031/2.25 - 2 * 0.002/1.8) = 0.01006, and the printed
// 0.1003 is its square root.
TEST(VcFunctionsTest, RatiosAndCorrelationsAreWrittenWithTheirErrors) {
  Fixture f(kTableA);
  ASSERT_TRUE(f.run("H h2 1 6"));
  EXPECT_EQ(f.t.k, 6);  // nothing appended
  // Called directly because the printed line carries four decimals, too few to check the variance
  // to kTol.
  const VcRatio h = vc_ratio(f.t, 1, 6);
  EXPECT_NEAR(h.value, 0.8, 1e-12);
  EXPECT_NEAR(h.variance, 0.0100622222228, kTol);
  EXPECT_EQ(f.pvc.back(), "     h2           = comp1      1/comp6      6=          0.8000    0.1003");

  // The middle argument is the covariance and the outer two are the variances: 0.4 / sqrt(1.2 *
  // 0.9) = 0.3849.
  const VcRatio r = vc_correlation(f.t, 1, 2, 3);
  EXPECT_NEAR(r.value, 0.38490017946, 1e-10);
  EXPECT_NEAR(r.variance, 0.0093564243252, kTol);
  ASSERT_TRUE(f.run("R r 1 2 3"));
  EXPECT_EQ(f.pvc.back(), "     r            = comp2   /SQR[comp1   *comp3   ]=    0.3849    0.0967");

  // The packed 3x3 block 1..6 gives the correlations (2,1), (3,1), (3,2).
  f.pvc.clear();
  // Packed rows put the diagonal at 1, 3 and 6, so element (3,2) is component 5 and its
  // correlation is -0.2 / sqrt(0.9 * 1.5) = -0.1721.
  ASSERT_TRUE(f.run("R c 1:6"));
  ASSERT_EQ(f.pvc.size(), 3u);
  EXPECT_EQ(f.pvc[0], "     c       2  1 = comp2  2/SQR[comp1  1*comp3  3]=    0.3849    0.0967");
  EXPECT_EQ(f.pvc[1], "     c       3  1 = comp4  4/SQR[comp1  1*comp6  6]=    0.2236    0.1053");
  EXPECT_EQ(f.pvc[2], "     c       3  2 = comp5  5/SQR[comp3  3*comp6  6]=   -0.1721    0.1442");
  EXPECT_NEAR(vc_correlation(f.t, 3, 5, 6).variance, 0.0208025605854, kTol);
}

// A denominator that is not positive does not make the line fail: run still returns true, and the
// output shows zeros with the remark. In the second line the variances are -0.1 and 0.4, whose
// product has no real root.
TEST(VcFunctionsTest, NonPositiveDenominatorsAreNotEstimable) {
  Fixture f({0.5, -0.1, 0.4});
  ASSERT_TRUE(f.run("H h2 1 2"));
  EXPECT_EQ(f.pvc.back(), "     h2           = comp1      1/comp2      2=          0.0000    0.0000 Not estimable");
  ASSERT_TRUE(f.run("R r 2 1 3"));
  EXPECT_NE(f.pvc.back().find("Not estimable"), std::string::npos);
}

// The root has derivative 1 / (2 sqrt(E)), so its variance is 0.016 / (4 * 0.9) = 0.004444. The
// product 1.2 * 0.9 has variance 0.81 * 0.006 + 1.44 * 0.016 + 2 * 1.08 * 0.002 = 0.03222.
TEST(VcFunctionsTest, SquareRootsAndProducts) {
  Fixture f(kTableA);
  ASSERT_TRUE(f.run("S sd 3"));
  expect_component(
      f, 7, 0.948683298051, 0.00444444444508,
      {0.00105409255347, 0.0015811388302, 0.00843274042772, 0.00210818510693, 0.00210818510693, 0.00210818510693});
  ASSERT_TRUE(f.run("X pr 1*3"));
  ASSERT_EQ(f.t.k, 8);
  expect_component(f, 8, 1.08, 0.03222, {0.0078, 0.0054, 0.021, 0.0066, 0.0066, 0.0066});
  EXPECT_EQ(f.pvc.back(), "   8 pr           = comp1   1 x comp3   3 =           1.0800    0.1795");

  // The root of a negative component: the error line, the root of |E|.
  Fixture g({0.5, 0.2, 0.3, -0.25});
  // The result is still appended, as component 5 after the four given, and the line counts as
  // successful despite the error text.
  ASSERT_TRUE(g.run("S sd 4"));
  EXPECT_EQ(g.pvc[0], " Error: SQRT(      -0.2500) is invalid. Sign is ignored.");
  EXPECT_DOUBLE_EQ(g.t.est(5), 0.5);
  // The root of zero has no derivative: a zero row, not a division by zero.
  Fixture z({0.5, 0.0});
  ASSERT_TRUE(z.run("S sd 2"));
  EXPECT_EQ(z.t.est(3), 0.0);
  EXPECT_EQ(z.t.cov(3, 3), 0.0);
  EXPECT_EQ(z.t.cov(3, 1), 0.0);
}

// The steps build on each other: the copy raises k to 7, which the refused copy and the discard
// then rely on.
TEST(VcFunctionsTest, CopiesAndDiscards) {
  Fixture f(kTableA);
  ASSERT_TRUE(f.run("C cp 7=2"));
  ASSERT_EQ(f.t.k, 7);
  EXPECT_EQ(f.t.est(7), 0.4);
  EXPECT_EQ(f.t.cov(7, 7), f.t.cov(2, 2));
  // A copy is perfectly correlated with its source, so their covariance equals the source's
  // variance. With other components it has the source's covariances.
  EXPECT_EQ(f.t.cov(7, 2), f.t.cov(2, 2));
  EXPECT_EQ(f.t.cov(7, 5), f.t.cov(5, 2));
  EXPECT_EQ(f.t.name(7), f.t.name(2));
  // A copy to 9 would leave a gap at 8. The line is reported and leaves the table alone, yet run
  // returns true.
  ASSERT_TRUE(f.run("C cp 9=1"));
  EXPECT_EQ(f.pvc.back(), " Cannot copy parameter 1 to parameter 9: Now have 7");
  EXPECT_EQ(f.t.k, 7);

  // Discarding cuts the table from the given component to the end, so D x 3 leaves components 1
  // and 2.
  ASSERT_TRUE(f.run("D x 3"));
  EXPECT_EQ(f.pvc.back(), " Discard companents 3 to 7");
  EXPECT_EQ(f.t.k, 2);
  ASSERT_TRUE(f.run("D x 5"));  // beyond k: nothing
  EXPECT_EQ(f.t.k, 2);
  EXPECT_FALSE(f.run("D x 0"));  // would make k negative
  EXPECT_EQ(f.t.k, 2);
}

// One correlation and three variances expand to the packed rows of a 3x3 matrix. Off the diagonal
// an element is r sqrt(vi vj), as in (3,1) = 0.6 * sqrt(2.0 * 1.3) = 0.96747.
TEST(VcFunctionsTest, CoruhExpansionGivesTheCovarianceMatrix) {
  const std::vector<double> e = {0.6, 2.0, 0.5, 1.3};
  const std::vector<std::string> tags = {"R    1", "V    1", "V    2", "V    3"};
  // numpy: values and the variances of the six elements in packed rows.
  const double value[] = {2.0, 0.6, 0.5, 0.967470929796, 0.483735464898, 1.3};
  const double var[] = {0.011, 0.0155474999993, 0.016, 0.0236511923078, 0.0112509230772, 0.021};
  // One row per element, one column per original component. For element (2,1) the derivatives by
  // components 1, 2 and 3 are 1, 0.15 and 0.6, so its covariance with component 1 is 0.006 + 0.15
  // * 0.002 + 0.6 * 0.002 = 0.0075.
  const std::vector<double> cov_with_first[] = {{0.002, 0.011, 0.003, 0.003},
                                                {0.0075, 0.00545, 0.01205, 0.00485},
                                                {0.002, 0.003, 0.016, 0.004},
                                                {0.0109026531704, 0.00700176076735, 0.00543892311172, 0.0117646945759},
                                                {0.0061769297826, 0.00362181425005, 0.0100964273957, 0.00745448754893},
                                                {0.002, 0.003, 0.004, 0.021}};
  for (const char* line : {"V cov 1:4", "S cov 1:4"}) {
    Fixture f(e, tags);
    ASSERT_TRUE(f.run(line)) << line;
    // Four inputs plus six matrix elements; the first element is therefore component 5.
    ASSERT_EQ(f.t.k, 10) << line;
    for (int32_t n = 0; n < 6; ++n) {
      EXPECT_NEAR(f.t.est(5 + n), value[n], 1e-10) << line << " element " << n + 1;
      EXPECT_NEAR(f.t.cov(5 + n, 5 + n), var[n], kTol) << line << " element " << n + 1;
      for (int32_t m = 1; m <= 4; ++m)
        EXPECT_NEAR(f.t.cov(5 + n, m), cov_with_first[n][static_cast<std::size_t>(m - 1)], kTol) << line;
    }
    // Covariances among the elements: (2,1) with (1,1) and (3,2) with (3,1).
    EXPECT_NEAR(f.t.cov(6, 5), 0.00544999999954, kTol);
    EXPECT_NEAR(f.t.cov(9, 8), 0.013609846154, kTol);
    EXPECT_EQ(f.pvc.size(), 6u);
  }
  Fixture bad(e, {"R    1", "V    1", "V    2", "X    3"});
  EXPECT_TRUE(bad.run("V cov 1:4 9"));  // not CORUH and more follows: ignored
  EXPECT_EQ(bad.t.k, 4);
  EXPECT_TRUE(bad.pvc.empty());
  // Unlike the V line above, an S line over a range with the wrong tags is an error.
  EXPECT_FALSE(bad.run("S cov 1:4"));
  EXPECT_NE(bad.all_pvc().find("are not recognised as a complete CORUH structure!"), std::string::npos);
}

// The 15 inputs are five specific variances, then five loadings for each of two factors. Element
// (3,2) is 0.8 * 0.6 + 0.3 * (-0.2) = 0.42, and the diagonal adds the specific variance: (3,3) =
// 0.36 + 0.04 + 0.3 = 0.7.
TEST(VcFunctionsTest, XfaExpansionGivesLambdaLambdaTransposedPlusPsi) {
  const std::vector<double> e = {0.5, 0.4, 0.3, 0.6, 0.2, 1.0, 0.8, 0.6, 0.9, 0.7, 0.0, 0.3, -0.2, 0.4, 0.1};
  std::vector<std::string> tags(15);
  // The first and last tags are enough for the structure to be recognised; those between stay
  // blank.
  tags[0] = "V  0  1";
  tags[14] = "L  2  5";
  Fixture f(e, tags);
  ASSERT_TRUE(f.run("X g 1:15"));
  // A 5x5 matrix has 15 packed elements, placed after the inputs. Element (i,j) is component 15 +
  // i(i-1)/2 + j, so (3,2) is 20 and (5,5) is 30.
  ASSERT_EQ(f.t.k, 30);
  // numpy: sigma(1,1), (2,1), (3,2), (3,3), (5,5) and their variances.
  EXPECT_NEAR(f.t.est(16), 1.5, 1e-12);
  EXPECT_NEAR(f.t.cov(16, 16), 0.138, kTol);
  EXPECT_NEAR(f.t.est(17), 0.8, 1e-12);
  EXPECT_NEAR(f.t.cov(17, 17), 0.08024, kTol);
  EXPECT_NEAR(f.t.cov(17, 16), 0.072, kTol);
  EXPECT_NEAR(f.t.est(20), 0.42, 1e-12);
  EXPECT_NEAR(f.t.cov(20, 20), 0.0561, kTol);
  EXPECT_NEAR(f.t.est(21), 0.7, 1e-12);
  EXPECT_NEAR(f.t.cov(21, 21), 0.08336, kTol);
  EXPECT_NEAR(f.t.est(30), 0.7, 1e-12);
  EXPECT_NEAR(f.t.cov(30, 30), 0.15436, kTol);
  EXPECT_NEAR(f.t.cov(30, 29), 0.10412, kTol);
  EXPECT_NEAR(f.t.cov(30, 5), 0.0356, kTol);

  std::vector<std::string> wrong = tags;
  // Three factors of five would need 5 * (1 + 3) = 20 components, so a range of 15 is not
  // complete.
  wrong[14] = "L  3  5";
  Fixture g(e, wrong);
  EXPECT_FALSE(g.run("X g 1:15"));
  EXPECT_NE(g.all_pvc().find("are not recognised as a complete XFA structure!"), std::string::npos);
}

// Each line must return false, explain itself and leave k at 6. Repeated components in a ratio or
// correlation are refused just like indices beyond k.
TEST(VcFunctionsTest, BadLinesFailWithTheirTexts) {
  struct Case {
    const char* line;
    const char* text;  // expected in the ".pvc" lines
  };
  const Case cases[] = {
      {"Q x 1 2", " Failed to parse DAROVADO statement: Q x 1 2 "},
      {"P x", " Failed to parse DAROVADO statement: P x "},
      {"H h 1 1", " Failed to parse DAROVADO statement: H h 1 1 "},
      {"H h 1 9", " Failed to parse DAROVADO statement: H h 1 9 "},
      {"R r 1 2 2", " Failed to parse DAROVADO statement: R r 1 2 2 "},
      {"P x 1 & 2", " Error at P x 1 &"},
      {"X x 1 2", " Warning: Expected \"X label I[:II]*J[:JJ] but found: X x 1 2   "},
      {"X x 1*9", " Error: Invalid Range 9:9 extends beyond 6"},
      {"C x 1 2", " Warning: Expected \"C label I[:II]=J[:JJ] but found: C x 1 2   "},
      {"S x 0:2", " Error: Components 0:2 are not within 1:6"},
      {"S x 5:9", " Error: Components 5:9 are not within 1:6"},
  };
  for (const Case& c : cases) {
    Fixture f(kTableA);
    EXPECT_FALSE(f.run(c.line)) << c.line;
    EXPECT_NE(f.all_pvc().find(c.text), std::string::npos) << c.line << "\n" << f.all_pvc();
    EXPECT_EQ(f.t.k, 6) << c.line;
  }
  // More than 200 terms: a text, nothing appended.
  std::string many = "P x";
  // 201 terms, one more than the limit.
  for (int i = 0; i < 201; ++i) many += " 1";
  Fixture f(kTableA);
  EXPECT_FALSE(f.run(many));
  EXPECT_NE(f.all_pvc().find("more than 200 terms"), std::string::npos);
  EXPECT_EQ(f.t.k, 6);
}

// The switch is kept in the caller's flag, so the second line starts with detailed output on and
// has to turn it off.
TEST(VcFunctionsTest, QuestionMarkSwitchesDetailedOutput) {
  Fixture f(kTableA);
  ASSERT_TRUE(f.run("H h 1 6 ?"));
  EXPECT_TRUE(f.detailed);
  // Var, h, E(n), V(n,n), E(d), V(d,d), V(n,d) over two lines.
  ASSERT_GE(f.screen.size(), 3u);
  EXPECT_EQ(f.screen[0].substr(0, 6), " V(H2)");
  EXPECT_EQ(f.screen[1].substr(0, 6), " V(H2)");
  // A "?" after another character switches it off; both are blanked.
  ASSERT_TRUE(f.run("H h 1 6 .?"));
  EXPECT_FALSE(f.detailed);
}

// Both lines ask for three components where two fit. The linear series keeps the two that fit and
// succeeds, while the products are refused as a whole with k unchanged.
TEST(VcFunctionsTest, AppendedComponentsStayWithinTheCapacity) {
  Fixture f(kTableA, {}, 8);
  ASSERT_TRUE(f.run("P s 1:3 4"));  // the series stops at the capacity
  EXPECT_EQ(f.t.k, 8);
  Fixture g(kTableA, {}, 8);
  EXPECT_FALSE(g.run("X p 1:3*2"));  // three products do not fit
  EXPECT_EQ(g.t.k, 6);
  EXPECT_NE(g.all_pvc().find(" Error: No room for     3 more components; the limit is     8"), std::string::npos)
      << g.all_pvc();
  EXPECT_EQ(component_capacity(2000000), 948);  // sqrt(0.45 * 2e6) = 948.7
  EXPECT_EQ(component_capacity(int64_t{1} << 40), 5000);
}

TEST(VcFunctionsTest, ArbitraryLinesStayWithinTheTables) {
  // Lines made of the characters that the evaluator and the name
  // substitution give meaning to, in random order: whatever they ask, the
  // table keeps 0..K components and (under the sanitizers) nothing is read
  // or written outside it.
  const std::string alphabet = "PFHRVSXCDpf ?:*+-=[]{}0123456789.;_AbcRes";
  const std::string numbers = "0123456789  ::*=-+1123";
  uint32_t seed = 12345;
  auto next = [&seed]() {
    // The fixed seed makes each run repeat the same lines. Unsigned arithmetic wraps modulo 2^32,
    // and the shift drops the low bits, which have short periods in such a generator.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int n = 0; n < 3000; ++n) {
    // Six components under a capacity of 12 leave little room, so expansions can run into the
    // limit. The tags mix pieces of the CORUH and XFA forms.
    Fixture f(kTableA, {"R    1", "V    1", "V    2", "V  0  1", "X", "L  1  2"}, 12);
    f.t.name(2).replace(0, 8, "Residual");
    // The first 11 characters of alphabet are the function letters, so new ones must be added
    // there and this count changed with them.
    std::string line(1, alphabet[next() % 11]);
    line += " x ";
    // Half of the lines mostly numbers and range marks, which reach the
    // evaluation itself rather than the first check.
    const std::string& chars = n % 2 == 0 ? alphabet : numbers;
    const std::size_t length = 2 + next() % 30;
    for (std::size_t i = 0; i < length; ++i) line += chars[next() % chars.size()];
    // A line is evaluated only if its names could be replaced. The result of run is ignored
    // because both success and failure are allowed.
    if (recode(line, f.t, f.sinks)) f.run(line);
    EXPECT_GE(f.t.k, 0) << line;
    EXPECT_LE(f.t.k, f.t.capacity) << line;
  }
}

// Names are replaced by component numbers before evaluation. Components 7 to 10 share one name, so
// it becomes 7:10, and a bracketed index counts within that group: [2] gives 7 + 2 - 1 = 8.
TEST(VcRecodeTest, NamesBecomeNumbersAndRanges) {
  Fixture f({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  auto name = [&](int32_t i, const std::string& n) {
    std::string s = n;
    s.resize(48, ' ');
    f.t.name(i) = s;
  };
  name(3, "Animal");
  name(5, "Residual");
  for (int32_t i = 7; i <= 10; ++i) name(i, "Trait.group;US_V");
  name(6, "Trait.site;Trait");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"H h2 Animal Residual", "H h2 3      5"},
      {"P g Trait.group", "P g 7:10"},
      {"P g Trait.group[2]", "P g 8"},
      {"P g Trait.group[2:3]", "P g 8:9"},
      {"R r Trait.site;Trait 1 3", "R r 6                1 3"},  // padded to the name's width
      {"P a US 1", "P a 7:10     1"},
  };
  for (const Case& c : cases) {
    std::string line = c.in;
    ASSERT_TRUE(recode(line, f.t, f.sinks)) << c.in;
    // Trailing blanks are cut before comparing, since the padding can leave some at the end;
    // blanks inside the line still have to match.
    EXPECT_EQ(line.substr(0, line.find_last_not_of(' ') + 1), c.out) << c.in;
  }
  // An unknown name, an index past the four members of the group and an empty index all fail with
  // the same message.
  for (const char* bad : {"H h2 Animal Sire", "P g Trait.group[5]", "P g Trait.group[]"}) {
    std::string line = bad;
    f.pvc.clear();
    EXPECT_FALSE(recode(line, f.t, f.sinks)) << bad;
    ASSERT_GE(f.pvc.size(), 2u);
    EXPECT_EQ(f.pvc[0].substr(0, 50), " ERROR: Failed to locate model term which matches ");
  }
}

}  // namespace
}  // namespace ostrel
