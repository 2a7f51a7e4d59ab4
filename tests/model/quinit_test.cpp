// Set-up of the fit by quadrature: the stored Gauss-Hermite rules, the
// grids of one and two dimensions, the refused sizes and the design table
// with its holes.
#include "model/quinit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "design_fixture.h"

namespace ostrel {
namespace {

using testing_support::design_lists;
using testing_support::DesignFixture;

// The positive half of each rule from numpy:
//   x, w = numpy.polynomial.hermite.hermgauss(n); x * sqrt(2), w / sqrt(pi)
// (nodes and weights of the standard normal density).  The short decimals
// of the published tables agree to their printed digits.
TEST(Quadaw, RulesEqualGaussHermiteForTheStandardNormal) {
  const double nodes10[] = {0.48493570751549764, 1.4659890943911582, 2.4843258416389546, 3.5818234835519269,
                            4.8594628283323118};
  const double weights10[] = {0.34464233493201907, 0.13548370298026777, 0.01911158050077031, 0.00075807093431221756,
                              4.3106526307182987e-06};
  const double nodes20[] = {0.34696415708135592, 1.0429453488027511, 1.745247320814127,  2.4586636111723679,
                            3.18901481655339,    3.9439673506573163, 4.7345813340460552, 5.5787388058932015,
                            6.5105901570136551,  7.6190485416797591};
  const double weights20[] = {0.26079306344955488,   0.16173933398399998,   0.061506372063976897,
                              0.013997837447101022,  0.00183010313108049,   0.00012882627996192928,
                              4.402121090230851e-06, 6.127490259982928e-08, 2.4820623623151755e-10,
                              1.2578006724379234e-13};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(quadaw[6 + i], nodes10[i], 1e-15);
    EXPECT_NEAR(quadaw[5 - i], -nodes10[i], 1e-15);
    EXPECT_NEAR(quadaw[36 + i], weights10[i], 1e-17);
    EXPECT_EQ(quadaw[35 - i], quadaw[36 + i]);
  }
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(quadaw[21 + i], nodes20[i], 1e-15);
    EXPECT_NEAR(quadaw[51 + i], weights20[i], 1e-17);
  }
  // Published five-digit values (10-point) and seven-digit (20-point).
  EXPECT_NEAR(quadaw[10], 4.85946, 5e-6);
  EXPECT_NEAR(quadaw[40], 4.3106e-06, 1e-10);
  EXPECT_NEAR(quadaw[30], 7.6190485, 5e-8);
  EXPECT_NEAR(quadaw[50], 0.2607931, 5e-8);
  // Each rule integrates 1, z^2 and z^4 of the standard normal: 1, 1, 3.
  for (int first : {0, 10}) {
    const int u = first == 0 ? 10 : 20;
    double m0 = 0, m2 = 0, m4 = 0;
    for (int i = 1; i <= u; ++i) {
      const double z = quadaw[first + i], w = quadaw[first + 30 + i];
      m0 += w;
      m2 += w * z * z;
      m4 += w * z * z * z * z;
    }
    EXPECT_NEAR(m0, 1.0, 1e-14);
    EXPECT_NEAR(m2, 1.0, 1e-13);
    EXPECT_NEAR(m4, 3.0, 1e-12);
  }
}

class Quinit : public DesignFixture {
 protected:
  // Rows with the given leading entries after the response.
  void lay_out(const std::vector<std::vector<std::pair<int32_t, double>>>& entries) {
    rows = design_lists(ws, kDesignBase, capacity);
    rows.row_start_list = kRowStarts;
    rows.equation_count = 5;
    rows.row_count = static_cast<int64_t>(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
      rows.set_row_start(static_cast<int64_t>(k + 1), rows.count - rows.base);
      rows.append(1, 1.0);
      for (const auto& [e, v] : entries[k]) rows.append(e, v);
    }
  }
  int32_t run(int32_t t, int32_t u, int32_t expected) {
    design.assign(static_cast<std::size_t>(rows.row_count * t) + 1, -1.0);
    nodes.assign(static_cast<std::size_t>(expected * t) + 1, 0.0);
    weights.assign(static_cast<std::size_t>(expected) + 1, 0.0);
    QuinitArgs a;
    a.dimension = t;
    a.rows = &rows;
    a.design = design;
    a.nodes = nodes;
    a.weights = weights;
    a.expected_points = expected;
    a.rule_size = u;
    return quinit(a);
  }
  std::vector<double> design, nodes, weights;
};

TEST_F(Quinit, TwoDimensionalGridWithTheFirstCoordinateFastest) {
  lay_out({{{2, 1.0}, {3, 0.5}, {4, 2.0}}});
  ASSERT_EQ(run(2, 10, 100), 0);
  // Point 11: (node 1, node 2) with weight w1 w2.
  EXPECT_NEAR(nodes[21], -4.85946, 5e-6);
  EXPECT_NEAR(nodes[22], -3.58182, 5e-6);
  EXPECT_DOUBLE_EQ(weights[11], quadaw[31] * quadaw[32]);
  EXPECT_NEAR(std::accumulate(weights.begin() + 1, weights.end(), 0.0), 1.0, 1e-14);
  EXPECT_EQ(design[1], 1.0);
  EXPECT_EQ(design[2], 0.5);
}

TEST_F(Quinit, SizesOtherThanTheStoredRulesAndWrongCountsAreRefused) {
  lay_out({{{2, 1.0}}});
  struct Case {
    int32_t t, u, expected;
  };
  for (const Case c : {Case{1, 12, 12}, Case{1, 5, 5}, Case{1, 15, 15}, Case{1, 25, 25}, Case{1, 30, 30},
                       Case{1, 20, 10}, Case{4, 10, 10000}, Case{0, 10, 10}}) {
    SCOPED_TRACE(std::to_string(c.u) + " points, dimension " + std::to_string(c.t));
    EXPECT_EQ(run(c.t, c.u, c.expected), 1);
  }
  EXPECT_EQ(run(3, 10, 1000), 0);
  EXPECT_DOUBLE_EQ(weights[1000], std::pow(quadaw[40], 3));
}

TEST_F(Quinit, RowWithoutTheFirstRandomEquationCountsAHole) {
  lay_out({{{3, 0.7}, {5, 1.0}}, {{2, 2.0}, {3, 1.5}}});
  ASSERT_EQ(run(2, 20, 400), 0);
  EXPECT_EQ(design[1], 0.0);
  EXPECT_EQ(design[2], 0.7);
  EXPECT_EQ(design[3], 2.0);
  EXPECT_EQ(design[4], 1.5);
  bool hole_line = false;
  for (const std::string& line : screen_lines())
    hole_line = hole_line || line == " 1  Quadrature holes in design to fix";
  EXPECT_TRUE(hole_line);
}

}  // namespace
}  // namespace ostrel
