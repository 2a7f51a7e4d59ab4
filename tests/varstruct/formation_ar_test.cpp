// The autoregressive and moving-average classes of the structure
// formation: AR(1)-AR(3), MA(1), MA(2), ARMA(1,1), in the correlation and
// covariance forms, with a common variance or heterogeneous variances, and
// AR(1) cut into sub-sections.
//
// Reference figures:
//  - the rows of R: R 4.2 stats::ARMAacf, printed with %.17g, e.g.
//      ARMAacf(ar = c(0.5, -0.3), lag.max = 6)
//    R writes the moving-average part with a plus sign
//    (y(t) = ... + e(t) + ma1 e(t-1)), this program with a minus sign, so
//    theta here is -ma there: MA(1) theta = 0.4 is ARMAacf(ma = -0.4).
//    The covariance form (unit innovation variance) multiplies the row by
//    the series variance 1 + sum(ARMAtoMA(ar, ma, lag.max = 20000)^2);
//  - R^-1 and log det R: the fixture's Gauss-Jordan elimination of the
//    dense Toeplitz matrix built from those rows (scaled by sigma^2 or by
//    the roots of heterogeneous variances);
//  - traces and derivative objects: central differences of the formed
//    log det R, R and R^-1 (the fixture's check_formed_structure);
//  - the single figures of the edge cases are worked by hand in their
//    comments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "shared/numbers.h"
#include "support/channel_capture.h"
#include "support/formation_fixture.h"
#include "varstruct/q7vvsf.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::FormationTest;

// A model with its R reference: ARMAacf lags 0 .. 6 and the series
// variance of the covariance form.
struct SeriesCase {
  const char* name;
  int32_t form_class;
  std::vector<double> parameters;
  std::vector<double> acf;
  double variance;
  std::vector<int32_t> orders;
  int64_t inverse_code;
};

const std::vector<SeriesCase>& series_cases() {
  static const std::vector<SeriesCase> cases = {
      {"AR1",
       form_class::kAr,
       {0.6},
       {1, 0.59999999999999998, 0.35999999999999999, 0.216, 0.12959999999999999, 0.077759999999999996,
        0.046655999999999996},
       1.5625,
       {2, 3, 7},
       storage_code::kBand1},
      {"AR2",
       form_class::kAr,
       {0.5, -0.3},
       {1, 0.38461538461538458, -0.10769230769230768, -0.16923076923076921, -0.052307692307692305, 0.024615384615384608,
        0.027999999999999994},
       1.2896825396825395,
       {2, 3, 4, 7},
       storage_code::kBand2},
      {"AR3",
       form_class::kAr,
       {0.4, 0.2, -0.25},
       {1, 0.41791044776119407, 0.2626865671641791, -0.061343283582089521, -0.076477611940298507, -0.10853134328358208,
        -0.043372238805970159},
       1.3072533047168431,
       {4, 5, 7},
       storage_code::kBand3},
      {"MA1",
       form_class::kMa,
       {0.4},
       {1, -0.34482758620689652, 0, 0, 0, 0, 0},
       1.16,
       {1, 2, 3, 6},
       storage_code::kPacked},
      {"MA2",
       form_class::kMa,
       {0.3, -0.2},
       {1, -0.31858407079646017, 0.1769911504424779, 0, 0, 0, 0},
       1.13,
       {3, 4, 7},
       storage_code::kPacked},
      {"ARMA",
       form_class::kArma,
       {0.7, 0.3},
       {1, 0.47164179104477605, 0.33014925373134324, 0.23110447761194025, 0.16177313432835816, 0.11324119402985071,
        0.079268835820895486},
       1.3137254901960784,
       {3, 4, 7},
       storage_code::kPacked},
  };
  return cases;
}

Dense toeplitz(const std::vector<double>& row, int32_t n, double scale) {
  Dense d(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j) d(i, j) = scale * row[static_cast<std::size_t>(std::abs(i - j))];
  return d;
}

// D^1/2 T D^1/2 for the variances v.
Dense scaled_both_sides(const Dense& t, const std::vector<double>& v) {
  Dense d = t;
  for (int32_t i = 1; i <= t.n; ++i)
    for (int32_t j = 1; j <= t.n; ++j)
      d(i, j) *= std::sqrt(v[static_cast<std::size_t>(i - 1)] * v[static_cast<std::size_t>(j - 1)]);
  return d;
}

// A block-diagonal matrix of AR(1) blocks, one per run of equal sections.
Dense ar1_blocks(double phi, const std::vector<int32_t>& sections, bool correlation) {
  const auto n = static_cast<int32_t>(sections.size());
  Dense d(n);
  const double v = correlation ? 1.0 : 1.0 / (1.0 - phi * phi);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j)
      if (sections[static_cast<std::size_t>(i - 1)] == sections[static_cast<std::size_t>(j - 1)])
        d(i, j) = v * std::pow(phi, std::abs(i - j));
  return d;
}

class FormationArTest : public FormationTest {
 public:
  // Adds the sub-section entry of n points in the given sections (pairs of
  // section value and the first point of its run) and links record s to it.
  void add_sections(int32_t s, const std::vector<int32_t>& sections) {
    std::vector<int32_t> pairs;
    int32_t run_start = 1;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (i > 0 && sections[i] != sections[i - 1]) run_start = static_cast<int32_t>(i) + 1;
      pairs.push_back(sections[i]);
      pairs.push_back(run_start);
    }
    const int32_t e = add_special(static_cast<int32_t>(sections.size()), special_kind::kSubSection, 0.0, {}, pairs, 0);
    record(s).sub_structure_count() = -e;
  }
};

// Every model, order and form: R read back equals the R reference row to
// 1e-12; R^-1, log det R, the traces and both derivative objects pass the
// dense and central-difference checks; the model parameters are typed R.
TEST_F(FormationArTest, SeriesModelsMatchTheReferenceRows) {
  enum Scale { kPlain, kCommon, kHeterogeneous };
  for (const SeriesCase& c : series_cases()) {
    for (int32_t n : c.orders) {
      for (bool correlation : {true, false}) {
        for (Scale scale : {kPlain, kCommon, kHeterogeneous}) {
          SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n) +
                       (correlation ? " correlation" : " covariance") + " scale " + std::to_string(scale));
          SetUp();
          const auto k = static_cast<int32_t>(c.parameters.size());
          std::vector<double> values = c.parameters;
          std::vector<double> variances;
          if (scale == kCommon) variances = {2.5};
          if (scale == kHeterogeneous)
            for (int32_t i = 0; i < n; ++i) variances.push_back(0.5 + 0.3 * i);
          values.insert(values.end(), variances.begin(), variances.end());
          const int32_t f = add_parameters(values);
          const int32_t s = add_structure(n, c.form_class, f, static_cast<int32_t>(values.size()));
          if (!correlation) record(s).sub_kind() = 2;
          if (scale == kCommon) record(s).scale_parameter() = f + k;
          const double g0 = correlation ? 1.0 : c.variance;
          const Dense t = toeplitz(c.acf, n, g0);
          std::vector<FormationTest::ParameterRead> reads;
          for (int32_t j = 0; j < k; ++j) reads.push_back({f + j, 0, 0});
          if (scale == kCommon) reads.push_back({f + k, 1, -1});
          if (scale == kHeterogeneous)
            for (int32_t g = 1; g <= n; ++g) reads.push_back({f + k + g - 1, g, -g});
          check_formed_structure(
              s, n,
              [&](const std::vector<double>&) {
                if (scale == kCommon) return t.scaled(variances[0]);
                if (scale == kHeterogeneous) return scaled_both_sides(t, variances);
                return t;
              },
              reads);
          const ResultEntry e = structure_entries_[static_cast<std::size_t>(s)];
          EXPECT_EQ(e.first.code, storage_code::kToeplitz);
          EXPECT_EQ(e.second.code, c.inverse_code);
          for (int32_t l = 0; l < n; ++l)
            EXPECT_NEAR(args().work[static_cast<std::size_t>(e.first.position + l)],
                        g0 * c.acf[static_cast<std::size_t>(l)], 1e-12)
                << "lag " << l;
          for (int32_t j = 0; j < k; ++j) EXPECT_EQ(type_[static_cast<std::size_t>(f + j)], type_code::kCorrelation);
        }
      }
    }
  }
}

// With the debug switch the numerically formed models list their rows,
// inverse and (AR of fewer than 16 points) traces on the diagnostic
// channel, in this order, and form exactly what they form without it.
TEST_F(FormationArTest, DebugListingsNameEachStepAndChangeNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"AR2", {"AR2 tr1 tr2 logdet"}},
      {"AR3", {" AR3", " AR3inv", "AR3 tr1 tr2 logdet"}},
      {"MA2", {" ARMA", "DERIV1", "DERIV2", " ARMAinv"}},
      {"ARMA", {" ARMA", "DERIV1", "DERIV2", " ARMAinv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SeriesCase* model = nullptr;
    for (const SeriesCase& m : series_cases())
      if (std::string(m.name) == c.name) model = &m;
    ASSERT_NE(model, nullptr);
    const auto formed = [&](bool listings) {
      SetUp();
      add_structure(6, model->form_class, add_parameters(model->parameters),
                    static_cast<int32_t>(model->parameters.size()));
      debug = listings;
      unit = 19;
      form();
      EXPECT_EQ(args().error, 0);
      return std::make_tuple(structure_entries_, logdets_, traces_,
                             std::vector<double>(args().work.begin(), args().work.end()));
    };
    const auto plain = formed(false);
    testing_support::ChannelCapture capture(19);
    const auto listed = formed(true);
    EXPECT_TRUE(plain == listed);
    std::size_t from = 0;
    const std::vector<std::string> lines = capture.lines();
    for (const std::string& label : c.labels) {
      bool found = false;
      for (; from < lines.size() && !found; ++from) found = lines[from].find(label) != std::string::npos;
      EXPECT_TRUE(found) << label;
    }
  }
}

// AR(1) of order 4 with phi = 0.5 (by hand): row 1, 0.5, 0.25, 0.125;
// log det R = 3 log 0.75; R^-1 diagonal 4/3, 5/3, 5/3, 4/3 and off-diagonal
// -2/3; trace -2 x 0.5 x 4 / 0.75 + 2 x 0.5 / 0.75 = -4.
TEST_F(FormationArTest, Ar1ByHand) {
  const int32_t f = add_parameters({0.5});
  const int32_t s = add_structure(4, form_class::kAr, f, 1);
  form();
  ASSERT_EQ(args().error, 0);
  const ResultEntry e = structure_entries_[1];
  const std::vector<double> row = {1, 0.5, 0.25, 0.125};
  const std::vector<double> band = {4.0 / 3, 5.0 / 3, 5.0 / 3, 4.0 / 3, -2.0 / 3, -2.0 / 3, -2.0 / 3};
  for (std::size_t i = 0; i < row.size(); ++i)
    EXPECT_DOUBLE_EQ(args().work[static_cast<std::size_t>(e.first.position) + i], row[i]);
  for (std::size_t i = 0; i < band.size(); ++i)
    EXPECT_NEAR(args().work[static_cast<std::size_t>(e.second.position) + i], band[i], 1e-15);
  EXPECT_NEAR(logdets_[static_cast<std::size_t>(s)], 3 * std::log(0.75), 1e-15);
  EXPECT_NEAR(traces_[static_cast<std::size_t>(f)], -4.0, 1e-14);
  EXPECT_EQ(free_mark - args().free_mark, 6 * 4 - 2);
}

// Sub-sections cut the AR(1) chain: R is block diagonal with one AR(1)
// block per run of equal sections, including a run of a single point, in
// both forms; the trace agrees with the log-determinant (central
// differences), which for the covariance form is -b log(1 - phi^2) over b
// segments.
TEST_F(FormationArTest, Ar1SectionsAreSeparateBlocks) {
  const std::vector<std::vector<int32_t>> layouts = {{1, 1, 1, 2, 2, 2, 2}, {1, 1, 1, 2, 3, 3, 3}, {4, 4, 7, 7, 7, 9}};
  for (const auto& sections : layouts) {
    for (bool correlation : {true, false}) {
      SCOPED_TRACE(std::string(correlation ? "correlation" : "covariance") + " of " + std::to_string(sections.size()));
      SetUp();
      const auto n = static_cast<int32_t>(sections.size());
      const int32_t f = add_parameters({-0.45});
      const int32_t s = add_structure(n, form_class::kAr, f, 1);
      if (!correlation) record(s).sub_kind() = 2;
      add_sections(s, sections);
      const Dense want = ar1_blocks(-0.45, sections, correlation);
      check_formed_structure(s, n, [&](const std::vector<double>&) { return want; }, {{f, 0, 0}});
      EXPECT_TRUE(held_messages().empty());
    }
  }
  // Three segments of four points: more than n / 2, so the order of the
  // data is suspect.
  SetUp();
  const int32_t s = add_structure(4, form_class::kAr, add_parameters({0.3}), 1);
  add_sections(s, {1, 2, 3, 3});
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_NEAR(logdets_[1], std::log(1 - 0.09), 1e-15);  // (4 - 3) log(1 - phi^2)
  ASSERT_EQ(held_messages().size(), 1u);
  EXPECT_EQ(held_messages()[0], "Possible !SUBSECTION error: Check order of data");
}

// Corrections of the parameters before forming.
TEST_F(FormationArTest, ParametersAreKeptInRange) {
  struct Case {
    const char* name;
    int32_t form_class;
    std::vector<double> values;
    double bound;
    std::vector<double> formed;
    int32_t first_code;
  };
  // AR(1) above the bound goes to the bound and is fixed; a bound of 0
  // (none given) is 0.999 in single precision; MA(1) beyond 0.99 goes to
  // 0.995 with its sign; MA(2) with |theta1 + theta2| = 1.2 is divided by
  // 1.21; ARMA with |phi| = 1.5 goes to 0.999 and a zero theta to 0.01.
  const std::vector<Case> cases = {
      {"AR1 over the bound", form_class::kAr, {1.2}, 0.99, {0.99}, constraint_code::kFixed},
      {"AR1 without a bound", form_class::kAr, {-1.0}, 0.0, {-sp(0.999f)}, constraint_code::kFixed},
      {"MA1 beyond 0.99", form_class::kMa, {-1.3}, 0.0, {-sp(0.995f)}, constraint_code::kPositive},
      {"MA2 sum",
       form_class::kMa,
       {0.7, 0.5},
       0.0,
       {0.7 / (1.2 + sp(0.01f)), 0.5 / (1.2 + sp(0.01f))},
       constraint_code::kPositive},
      {"ARMA", form_class::kArma, {-1.5, 0.0}, 0.0, {-sp(0.999f), sp(0.01f)}, constraint_code::kPositive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ar_bound = c.bound;
    const int32_t f = add_parameters(c.values);
    add_structure(5, c.form_class, f, static_cast<int32_t>(c.values.size()));
    form();
    ASSERT_EQ(args().error, 0);
    for (std::size_t j = 0; j < c.formed.size(); ++j) EXPECT_NEAR(gamma_[f + j], c.formed[j], 1e-15);
    EXPECT_EQ(constraint_[static_cast<std::size_t>(f)], c.first_code);
  }
}

// Records that are formed as something simpler.
TEST_F(FormationArTest, DegenerateRecordsAreRewritten) {
  // AR(1) on one point with a common variance: phi is dropped and fixed,
  // the record is IDEN on the variance (log det = log 2).
  {
    const int32_t f = add_parameters({0.4, 2.0});
    const int32_t s = add_structure(1, form_class::kAr, f, 2);
    record(s).scale_parameter() = f + 1;
    form();
    ASSERT_EQ(args().error, 0);
    EXPECT_EQ(record(s).form_class(), form_class::kIdentity);
    EXPECT_EQ(record(s).parameter_count(), 1);
    EXPECT_EQ(record(s).first_parameter(), f + 1);
    EXPECT_EQ(constraint_[static_cast<std::size_t>(f)], constraint_code::kFixed);
    EXPECT_NEAR(logdets_[1], std::log(2.0), 1e-15);
    EXPECT_NEAR(traces_[static_cast<std::size_t>(f + 1)], 0.5, 1e-15);
    // The next iteration forms the rewritten record the same way.
    form();
    ASSERT_EQ(args().error, 0);
    EXPECT_NEAR(logdets_[1], std::log(2.0), 1e-15);
  }
  // AR of order 4, AR(3) on three points, MA(2) on two points: AR(1) on
  // the first parameter (log det of two or three points), the others fixed.
  struct Case {
    int32_t form_class, n, k;
  };
  for (const Case& c : {Case{form_class::kAr, 6, 4}, Case{form_class::kAr, 3, 3}, Case{form_class::kMa, 2, 2}}) {
    SetUp();
    const int32_t f = add_parameters({0.5, 0.1, 0.1, 0.1});
    add_structure(c.n, c.form_class, f, c.k);
    form();
    ASSERT_EQ(args().error, 0);
    EXPECT_EQ(record(1).form_class(), form_class::kAr);
    EXPECT_EQ(record(1).parameter_count(), 1);
    EXPECT_NEAR(logdets_[1], (c.n - 1) * std::log(0.75), 1e-14);
    for (int32_t j = 1; j < c.k; ++j) EXPECT_EQ(constraint_[static_cast<std::size_t>(f + j)], constraint_code::kFixed);
  }
  // With appended variances parameters cannot be dropped in front of them.
  SetUp();
  const int32_t f = add_parameters({0.5, 0.1, 1.0, 1.0});
  add_structure(2, form_class::kArma, f, 4);
  form();
  EXPECT_EQ(args().error, 1003);
}

// Storage that does not fit is the workspace failure.
TEST_F(FormationArTest, NoRoomIsFailureSix) {
  for (int32_t cls : {form_class::kAr, form_class::kMa}) {
    SetUp();
    free_mark = 20;
    add_structure(8, cls, add_parameters({0.3}), 1);
    form();
    EXPECT_EQ(args().error, 6);
  }
}

}  // namespace
}  // namespace ostrel
