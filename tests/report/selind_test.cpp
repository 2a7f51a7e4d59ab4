// The selection-index table: b'u and sqrt(sigma^2 b'Cb) per level, read
// from the held inverse.  The reference is formed in the test from the
// whole symmetric matrix K that the held inverse stores (K = B B' + 14 I
// with B(i, j) = sin(i + 2j), so it is positive definite): sigma^2 times
// the double sum over the level's equations of b_j b_k K(e_j, e_k), which
// does not walk the stored rows as the routine does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "report/selind.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

constexpr int kEquations = 14;  // response, mu, then 12 equations of the term
constexpr int kDense = 2;

double k_full(int i, int j) {
  double s = i == j ? 14.0 : 0.0;
  for (int m = 1; m <= kEquations; ++m) s += std::sin(i + 2.0 * m) * std::sin(j + 2.0 * m);
  return s;
}

// The held inverse of K: the dense block packed, each further equation
// its columns from itself down to 2; `dropped(i, j)` leaves an element out.
template <class Dropped>
HeldInverse held_of_k(Dropped dropped) {
  HeldInverse h;
  h.n = kEquations;
  h.nd = kDense;
  h.values.assign(static_cast<std::size_t>(h.nt()) + 1, 0.0);
  for (int i = 1; i <= kDense; ++i)
    for (int j = 1; j <= i; ++j) h.values[static_cast<std::size_t>(packed_index(i, j))] = k_full(i, j);
  h.columns.assign(1, 0);
  h.row_end.assign(kEquations + 1, 0);
  for (int i = kDense + 1; i <= kEquations; ++i) {
    for (int j = i; j >= 2; --j) {
      if (dropped(i, j)) continue;
      h.columns.push_back(j);
      h.values.push_back(k_full(i, j));
    }
    h.row_end[static_cast<std::size_t>(i)] = static_cast<int64_t>(h.columns.size()) - 1;
  }
  return h;
}

std::vector<double> term_solutions() {
  std::vector<double> u(13, 0.0);
  for (int k = 1; k <= 12; ++k) u[static_cast<std::size_t>(k)] = 0.37 * k - 2.0 + 0.05 * k * k;
  return u;
}

struct Layout {
  const char* what;
  int32_t first_size, second_size;  // L, M
  bool traits_second;
};

// Arguments of a three-trait site term over the fixture's equations: the
// first factor of the term has first_size levels (4 sites in site.Trait).
SelectionIndexArgs index_args(const std::vector<double>& u, const std::vector<double>& b, const HeldInverse& h,
                              int first_size = 4, int second_size = 3, double sigma2 = 1.0) {
  SelectionIndexArgs a;
  a.solutions = u;
  a.weights = b;
  a.traits = 3;
  a.first_size = first_size;
  a.second_size = second_size;
  a.inverse = &h;
  a.base = kDense;
  a.sigma2 = sigma2;
  a.trace_channel = 0;
  return a;
}

TEST(SelectionIndex, IndexAndVarianceEqualDenseFormsForBothTermOrders) {
  const std::vector<double> u = term_solutions();
  const std::vector<double> b = {0.0, 1.5, -0.4, 2.0};
  const double sigma2 = 2.75;
  const auto none = [](int, int) { return false; };
  // One element of each level's block left out of the held inverse
  // (traits 1 and 3 in site.Trait order): it counts as 0 in both forms.
  const auto sparse = [](int i, int j) { return i - j == 2 && (i - 3) % 3 == 2; };
  for (const bool drop : {false, true}) {
    const HeldInverse h = drop ? held_of_k(sparse) : held_of_k(none);
    for (const Layout& l : {Layout{"site.Trait", 4, 3, true}, Layout{"Trait.site", 3, 4, false}}) {
      SCOPED_TRACE(std::string(l.what) + (drop ? " sparse" : " full"));
      SelectionIndexArgs a = index_args(u, b, h, l.first_size, l.second_size, sigma2);
      const int levels = 4;  // sites in both orders
      for (int i = 1; i <= levels; ++i) {
        std::vector<int> e(4, 0);  // equations of the level's traits
        std::vector<int> k(4, 0);  // their solution indexes
        for (int j = 1; j <= 3; ++j) {
          k[j] = l.traits_second ? 3 * (i - 1) + j : (j - 1) * 4 + i;
          e[j] = kDense + k[j];
        }
        double v = 0.0;
        for (int j = 1; j <= 3; ++j)
          for (int m = 1; m <= 3; ++m) {
            const int hi = std::max(e[j], e[m]), lo = std::min(e[j], e[m]);
            if (!(drop && sparse(hi, lo))) v += b[j] * b[m] * k_full(e[j], e[m]);
          }
        EXPECT_NEAR(getcii(a, i, l.traits_second ? 1 : 4), sigma2 * v, 1e-8 * sigma2 * std::fabs(v)) << i;
      }
      ChannelCapture table(8);
      a.channel = 8;
      EXPECT_EQ(selind(a), 4);
      const std::vector<std::string> lines = table.lines();
      ASSERT_EQ(lines.size(), 4u);
      for (int i = 1; i <= 4; ++i) {
        double index = 0.0;
        for (int j = 1; j <= 3; ++j) index += b[j] * u[l.traits_second ? 3 * (i - 1) + j : (j - 1) * 4 + i];
        const std::string& line = lines[static_cast<std::size_t>(i - 1)];
        EXPECT_NEAR(std::stod(line.substr(32, 10)), index, 5e-6) << line;
      }
    }
  }
}

// The layout of the table: labelled levels by their labels, unlabelled
// ones by their number right-aligned in 12 characters; weights (1, 0, 0)
// give the first trait's solution and its standard error sqrt(sigma^2 K).
TEST(SelectionIndex, TableLayoutWithLabelsAndNumbers) {
  const std::vector<double> u = term_solutions();
  const std::vector<double> b = {0.0, 1.0, 0.0, 0.0};
  const HeldInverse h = held_of_k([](int, int) { return false; });
  const std::vector<std::string> sites = {"", "North", "South field", "East", "West"};
  SelectionIndexArgs a = index_args(u, b, h);
  a.channel = 8;
  std::vector<std::string> expected_labelled, expected_numbered;
  for (int i = 1; i <= 4; ++i) {
    const int k = 3 * (i - 1) + 1;
    const std::string numbers =
        fio::format("(2F10.5)", u[static_cast<std::size_t>(k)], std::sqrt(k_full(kDense + k, kDense + k)));
    std::string name = sites[static_cast<std::size_t>(i)];
    name.resize(32, ' ');
    expected_labelled.push_back(name + numbers);
    expected_numbered.push_back(std::string(11, ' ') + std::to_string(i) + std::string(20, ' ') + numbers);
  }
  {
    ChannelCapture table(8);
    a.first_names.texts = sites;
    selind(a);
    EXPECT_EQ(table.lines(), expected_labelled);
  }
  {
    ChannelCapture table(8);
    a.first_names = LevelNames{};
    selind(a);
    EXPECT_EQ(table.lines(), expected_numbered);
  }
  // The golden lines of the first two labelled levels, written out.
  EXPECT_EQ(expected_labelled[0].size(), 52u);
  EXPECT_EQ(expected_labelled[0].substr(0, 32), "North                           ");
}

TEST(SelectionIndex, ZeroWeightsGiveZeroStandardError) {
  const std::vector<double> u = term_solutions();
  const std::vector<double> b = {0.0, 0.0, 0.0, 0.0};
  const HeldInverse h = held_of_k([](int, int) { return false; });
  SelectionIndexArgs a = index_args(u, b, h);
  ChannelCapture table(8);
  a.channel = 8;
  selind(a);
  for (const std::string& line : table.lines()) EXPECT_EQ(line.substr(32), "   0.00000   0.00000");
}

}  // namespace
}  // namespace ostrel
