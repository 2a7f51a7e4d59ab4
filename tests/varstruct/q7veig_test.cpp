// The eigen summary of a variance matrix against numpy.
//
// References: /usr/bin/python3 with numpy, w, v = numpy.linalg.eigh(s * A[:d, :d]),
// sorted descending, shares 100 w / trace(s A[:d, :d]), each vector
// negated when more than half of its elements (exactly half: the first)
// are negative.  The matrices:
//   small  [[4, 1, 0.5], [1, 9, -2], [0.5, -2, 16]], s = 2
//   large  order 12, A_ij = 1/(i + j - 1) + (i == j ? i : 0), s = 1
//   xfa    order 8, A_ij = 0.3 min(i, j) + (i == j ? 2 : 0), s = 1.5, d = 5
// The printed lines are the same figures under "%10.3f" and "%10.4f"
// (Python's rounding of these values agrees with Fortran's F editing).
#include "varstruct/q7veig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

// Builds the packed lower triangle of f, row by row and 1-based, with cell 0 left unused at 0.0.
// Order 3 takes cells 1 to 6, with (3,2) in cell 5, hence a length of 7.
std::vector<double> packed(int32_t n, const std::function<double(int, int)>& f) {
  std::vector<double> p(static_cast<std::size_t>(packed_index(n, n)) + 1, 0.0);
  // f is only asked for j <= i, so the generators below need not be symmetric themselves.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) p[static_cast<std::size_t>(packed_index(i, j))] = f(i, j);
  return p;
}

std::vector<double> small_matrix() {
  const double a[3][3] = {{4, 1, 0.5}, {1, 9, -2}, {0.5, -2, 16}};
  // The lambda holds a by reference, which is sound because packed() makes its last call of f
  // before it returns.
  return packed(3, [&](int i, int j) { return a[i - 1][j - 1]; });
}
std::vector<double> large_matrix() {
  // A(1,1) is 1 + 1 = 2 and A(2,1) is 1/2; the added diagonal keeps the roots well apart.
  return packed(12, [](int i, int j) { return 1.0 / (i + j - 1) + (i == j ? i : 0); });
}
std::vector<double> xfa_matrix() {
  return packed(8, [](int i, int j) { return 0.3 * std::min(i, j) + (i == j ? 2.0 : 0.0); });
}

// One call of eigen_summary with its expected figures. The numbers are literals from the reference
// run, so a change to a matrix or scale needs new ones.
struct Case {
  const char* what;
  std::vector<double> matrix;
  int32_t n;
  const char* model;
  const char* label;
  double scale;
  // Equals n except for "xfa": 8 rows go in, the label names 3 factors, and 5 rows are left for
  // the decomposition.
  int32_t order;  // d
  // At most ten roots are listed, so "large" has 10 of its 12. The shares still refer to the whole
  // trace: 2 x 33.0705 / 2 over 2 x 29 gives 57.018 for "small".
  std::vector<double> values, shares;
  std::vector<std::vector<double>> vectors;  // leading vectors checked (0-based elements)
  // Percentage of the trace held by the roots not listed; the ten shares of "large" add up to
  // 94.933, leaving 5.067.
  double unreported;
};

std::vector<Case> cases() {
  return {
      {"small",
       small_matrix(),
       3,
       "US",
       "Sire",
       2.0,
       3,
       {33.07054719722005, 17.44469123828514, 7.4847615644948045},
       {57.018184822793195, 30.07705385911231, 12.90476131809449},
       {{0.018289274771804795, -0.2542250133965527, 0.9669721531625635},
        {0.2255478893676251, 0.9432534983978383, 0.2437231777284387},
        {-0.9740603944469413, 0.21364100805735126, 0.07459133760771287}},
       0.0},
      {"large",
       large_matrix(),
       12,
       "US",
       "Trait.Sire",
       1.0,
       12,
       {12.054794277737505, 11.057817581717003, 10.063276574016077, 9.070730757803123, 8.080727671659877,
        7.094448509801095, 6.114130034685915, 5.144228117154515, 4.194299655212297, 3.28470332292834},
       {15.026352785896323, 13.783617056976604, 12.543917423997073, 11.306704805767268, 10.072661711478435,
        8.843260504786942, 7.621289319694488, 6.412302418320384, 5.228212515030334, 4.094396784396284},
       {{0.011281881037917413, 0.010680388806730862, 0.010668280832953653, 0.010977977360238908, 0.011593786976078747,
         0.012587566791801022, 0.014129788954406024, 0.016583308852046452, 0.02080368667417381, 0.02932786265904781,
         0.05433364545204989, 0.9972520937627922},
        {-0.2488555978860973, -0.26882782295806623, -0.8810259559511552, 0.2755529137720353, 0.0945846671869484,
         0.05073601817639738, 0.03220006621628843, 0.022409940627610078, 0.0165503232157298, 0.012745299696271244,
         0.010127064648641562, 0.008245231631410159}},
       5.067284673655891},
      {"xfa",
       xfa_matrix(),
       8,
       "XFA",
       "xfa3(Site).Variety",
       1.5,
       5,
       {8.554591883854673, 3.6519107564084896, 3.262334024232183, 3.158963977302183, 3.122199358202469},
       {39.331456937262864, 16.790394282337882, 14.999236893021532, 14.523972309435326, 14.354939577942387},
       {{0.16989112404918139, 0.32601867960931663, 0.45573414065524986, 0.5485287319805897, 0.5968847876668415}},
       0.0},
  };
}

TEST(Q7veig, FiguresEqualNumpyEigh) {
  for (const Case& c : cases()) {
    // The extra cell is for the unused index 0.
    std::vector<double> work(static_cast<std::size_t>(q7veig_work_cells(c.n)) + 1, 0.0);
    const auto r = eigen_summary(c.matrix, c.n, work, c.model, c.label, c.scale);
    // Must be fatal, since r is dereferenced from here on; the size check below protects the
    // indexing in the same way.
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(r->order, c.order) << c.what;
    ASSERT_EQ(r->values.size(), c.values.size()) << c.what;
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      // The tolerance follows the largest root, as rounding errors in eigenvalues grow with the
      // size of the matrix; shares are percentages and take a fixed one.
      EXPECT_NEAR(r->values[k], c.values[k], 1e-10 * std::fabs(c.values[0])) << c.what << " root " << k;
      EXPECT_NEAR(r->shares[k], c.shares[k], 1e-10) << c.what << " share " << k;
    }
    EXPECT_NEAR(r->unreported, c.unreported, 1e-10) << c.what;
    // The first vectors listed (the last listed one of "large" is its tenth).
    for (std::size_t v = 0; v < c.vectors.size(); ++v) {
      // For "large", v = 1 maps to root 9. The size test keeps the single vector of "xfa" at root
      // 0 instead of root 4.
      const std::size_t root = (v + 1 == c.vectors.size() && c.vectors.size() > 1) ? c.values.size() - 1 : v;
      // Signs are compared too, so this also checks the orientation rule. Result vectors are
      // 1-based, the reference ones 0-based.
      for (int32_t i = 1; i <= c.order; ++i)
        EXPECT_NEAR(r->vectors[root][static_cast<std::size_t>(i)], c.vectors[v][static_cast<std::size_t>(i - 1)], 1e-10)
            << c.what << " vector " << root << " element " << i;
    }
  }
}

TEST(Q7veig, FactorRowsOfXfaLabels) {
  // The digit after "xfa" wins over a later ",4)", the first number in "fa(...)" wins over a
  // trailing ",2)", and a label with neither form gives 1.
  const std::vector<std::pair<const char*, int32_t>> labels = {
      {"xfa2(Site,2).Variety", 2},  {"xfa5(Site).Variety", 5}, {"fa(Site,3).Variety", 3},
      {"fa(Site,5).Variety,2)", 5}, {"Site.Variety", 1},       {"xfa3 ,4)", 3}};
  for (const auto& [label, k] : labels) EXPECT_EQ(xfa_factor_rows(label), k) << label;
}

TEST(Q7veig, PrintedSummary) {
  testing_support::start_first_run();
  testing_support::ChannelCapture res(11);
  std::vector<double> work(static_cast<std::size_t>(q7veig_work_cells(3)) + 1, 0.0);
  // The names are blank-padded on purpose: the heading must show "US" without its padding.
  EXPECT_TRUE(q7veig(small_matrix(), 3, work, 11, "US          ", "Sire                ", 2.0));
  // Each column is a vector and each numbered row an element, the transpose of the lists in
  // cases(). With every root printed there is no line about unreported ones.
  const std::vector<std::string> want = {
      "",
      " Eigen Analysis of US matrix for Sire",
      " Eigen values    33.071    17.445     7.485",
      " Percentage      57.018    30.077    12.905",
      "      1          0.0183    0.2255   -0.9741",
      "      2         -0.2542    0.9433    0.2136",
      "      3          0.9670    0.2437    0.0746",
  };
  EXPECT_EQ(res.lines(), want);
}

TEST(Q7veig, UnreportedRootsLineAndLimits) {
  testing_support::start_first_run();
  testing_support::ChannelCapture res(11);
  // Sized for the larger order and shared by both calls.
  std::vector<double> work(static_cast<std::size_t>(q7veig_work_cells(51)) + 1, 0.0);
  EXPECT_TRUE(q7veig(large_matrix(), 12, work, 11, "US", "T", 1.0));
  // Order 51 is past the limit: nothing at all.
  const std::vector<double> big = packed(51, [](int i, int j) { return i == j ? 2.0 : 0.1; });
  // This matrix is positive definite (roots 1.9 and 7), so the refusal comes from its order and
  // not its values.
  EXPECT_FALSE(q7veig(big, 51, work, 11, "US", "T", 1.0));
  const std::vector<std::string> lines = res.lines();
  // Blank line and heading, the unreported roots line, values and percentages, then one row per
  // element: 17. Output from the refused call would raise the count.
  ASSERT_EQ(lines.size(), 2u + 1u + 2u + 12u);
  EXPECT_EQ(lines[2], "            2 root(s) explaining  5.067% of the trace is/are not reported.");
  // A 13-character caption and ten fields of width 10, so the two smallest roots are not printed.
  EXPECT_EQ(lines[3].size(), 13u + 10u * 10u);
}

}  // namespace
}  // namespace ostrel
