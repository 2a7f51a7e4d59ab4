// The working-variable pass of a generalized model: working variates and
// weights from the start value and from solutions, the first pass's data
// tests, missing responses, offsets, the counts switch and the bounds
// report and abort.
#include "model/aiglmm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "design_fixture.h"
#include "shared/glm_codes.h"

namespace ostrel {
namespace {

namespace fc = family_code;
namespace lc = link_code;
using testing_support::ChannelCapture;
using testing_support::design_lists;
using testing_support::DesignFixture;

// Records [y, x, w, o]; rows y | eq 2: 1 (intercept) | eq 3: x.
class GlmPass : public DesignFixture {
 protected:
  void lay_out(const std::vector<std::vector<double>>& records) {
    store(records);
    rows = design_lists(ws, kDesignBase, capacity);
    rows.row_start_list = kRowStarts;
    rows.weight_base = kWeights;
    rows.equation_count = 3;
    rows.row_count = record_count;
    for (int64_t k = 1; k <= record_count; ++k) {
      rows.set_row_start(k, rows.count - rows.base);
      rows.append(1, records[static_cast<std::size_t>(k - 1)][0]);
      rows.append(2, 1.0);
      rows.append(3, records[static_cast<std::size_t>(k - 1)][1]);
    }
    connect(record_count);
  }
  // The pass's input over the rows laid out: `values` weights (from [1]),
  // rows in their own order, the response in field 1.
  void connect(int64_t values) {
    weights.assign(static_cast<std::size_t>(values) + 1, -1.0);
    order.assign(static_cast<std::size_t>(rows.row_count) + 1, 0);
    for (int64_t k = 1; k <= rows.row_count; ++k) order[static_cast<std::size_t>(k)] = k;
    in = GlmPassInput{};
    in.ws = &ws;
    in.records = &stored;
    in.rows = &rows;
    in.weights = weights;
    in.row_order = order;
    in.record_length = reord.record_length;
    in.response_field = 1;
    in.channels = FamilyChannels{6, 7};
  }
  int32_t pass(double& deviance) { return aiglmm(in, state, deviance); }
  double z(int64_t k) { return rows.row(k).response(); }

  GlmPassInput in;
  GlmPassState state;
  std::vector<double> weights, solutions;
  std::vector<int64_t> order;
};

// Poisson log, no weights: the first pass uses the start value ln(mean);
// the second the predictor b1 + b2 x.  Working variate eta + (y - mu)/mu,
// weight mu; minus the deviance, by hand.
TEST_F(GlmPass, PoissonWorkingVariatesFromStartValueThenFromSolutions) {
  lay_out({{2, 0.5, 1, 0}, {0, 1.0, 1, 0}, {5, 2.0, 1, 0}});
  in.distribution = fc::kPoisson;
  in.link = lc::kLog;
  in.response_mean = 7.0 / 3.0;
  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  const double eta0 = std::log(7.0 / 3.0), mu0 = 7.0 / 3.0;
  EXPECT_NEAR(z(1), eta0 + (2 - mu0) / mu0, 1e-14);
  EXPECT_NEAR(z(2), eta0 - 1.0, 1e-14);
  EXPECT_NEAR(weights[1], mu0, 1e-14);
  const double dev0 = 2 * ((mu0 - 2 + 2 * std::log(2 / mu0)) + mu0 + (mu0 - 5 + 5 * std::log(5 / mu0)));
  EXPECT_NEAR(dev, -dev0, 1e-13);

  solutions = {0.0, 0.0, 0.2, 0.6};
  in.solutions = solutions;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  for (int k = 1; k <= 3; ++k) {
    const double x = k == 1 ? 0.5 : (k == 2 ? 1.0 : 2.0), y = k == 1 ? 2 : (k == 2 ? 0 : 5);
    const double eta = 0.2 + 0.6 * x, mu = std::exp(eta);
    EXPECT_NEAR(z(k), eta + (y - mu) / mu, 1e-14);
    EXPECT_NEAR(weights[static_cast<std::size_t>(k)], mu, 1e-13);
  }
}

// The margin count: a design entry of a higher equation ends the row's
// predictor, so with margin 2 the working variables are formed at the
// intercept alone, with margin 3 (every equation) or 0 (no margin) at
// b1 + b2 x.  Values by hand as in the test above.
TEST_F(GlmPass, MarginCountEndsThePredictor) {
  const double xs[] = {0.5, 1.0, 2.0}, ys[] = {2, 0, 5};
  const struct {
    int64_t margin;
    double slope;  // of the predictor the pass must use
  } cases[] = {{0, 0.6}, {3, 0.6}, {2, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.margin);
    lay_out({{2, 0.5, 1, 0}, {0, 1.0, 1, 0}, {5, 2.0, 1, 0}});
    state = GlmPassState{};
    in.distribution = fc::kPoisson;
    in.link = lc::kLog;
    in.response_mean = 7.0 / 3.0;
    double dev = 0.0;
    ASSERT_EQ(pass(dev), aiglmm_status::kDone);
    solutions = {0.0, 0.0, 0.2, 0.6};
    in.solutions = solutions;
    in.margin = c.margin;
    ASSERT_EQ(pass(dev), aiglmm_status::kDone);
    for (int k = 1; k <= 3; ++k) {
      const double eta = 0.2 + c.slope * xs[k - 1], mu = std::exp(eta);
      EXPECT_NEAR(z(k), eta + (ys[k - 1] - mu) / mu, 1e-14) << k;
      EXPECT_NEAR(weights[static_cast<std::size_t>(k)], mu, 1e-13) << k;
    }
  }
}

// A missing response: weight 1 and working variate 0 for its row, no
// deviance term.  An offset enters the predictor but not the variate.
TEST_F(GlmPass, MissingResponseAndOffset) {
  lay_out({{2, 0.5, 1, 0.3}, {kMissing, 1.0, 1, 0.1}, {5, 2.0, 1, -0.2}});
  in.distribution = fc::kPoisson;
  in.link = lc::kLog;
  in.response_mean = 3.5;
  in.offset_field = 4;
  std::vector<double> offsets(4, 0.0);
  in.offsets = offsets;
  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  solutions = {0.0, 0.0, 0.1, 0.5};
  in.solutions = solutions;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  EXPECT_EQ(weights[2], 1.0);
  EXPECT_EQ(z(2), 0.0);
  const double eta = 0.1 + 0.5 * 2.0 - 0.2, mu = std::exp(eta);
  EXPECT_NEAR(z(3), (eta + 0.2) + (5 - mu) / mu, 1e-14);
  EXPECT_EQ(offsets[3], -0.2);
}

// Invalid counts are reported with their record and the pass asks the run
// to stop; a gamma response of 0 is accepted.
TEST_F(GlmPass, InvalidDataAreCountedAndStopTheRun) {
  lay_out({{1, 0, 1, 0}, {2, 0, 1, 0}, {-1, 0, 1, 0}, {3, 0, 1, 0}});
  in.distribution = fc::kPoisson;
  in.link = lc::kLog;
  in.response_mean = 1.25;
  double dev = 0.0;
  EXPECT_EQ(pass(dev), aiglmm_status::kInvalidData);
  const std::vector<std::string> r = report_lines();
  bool found = false;
  for (const std::string& line : r)
    found = found || (line.starts_with("  Invalid Poisson count ") && line.find("-1") != std::string::npos &&
                      line.find(" in record ") != std::string::npos && line.ends_with(" 3"));
  EXPECT_TRUE(found) << ::testing::PrintToString(r);
  // Free-format lines: each item after one blank.
  EXPECT_EQ(r[r.size() - 2], " 1  INVALID data values for GLMM");
  EXPECT_EQ(r.back(), "  NB. Express binomial data as proportions.");
}

// A record the store cannot deliver ends the pass with the store's reason
// in the pass state.  A later pass that fails without reading a record
// (count fields that do not name every category) must not hand on that
// older reason as its own.
TEST_F(GlmPass, AnUnreadableRecordEndsThePassWithItsReason) {
  lay_out({{2, 0.5, 1, 0}, {0, 1.0, 1, 0}, {5, 2.0, 1, 0}});
  in.distribution = fc::kPoisson;
  in.link = lc::kLog;
  in.response_mean = 7.0 / 3.0;
  order[2] = 0;  // row 2 names no data record
  double dev = 0.0;
  EXPECT_EQ(pass(dev), aiglmm_status::kRecordRead);
  EXPECT_EQ(state.record_failure, "Record store: no data record 0");
  const std::vector<int32_t> too_few_counts = {0, 1};  // one category of two
  in.category_fields = too_few_counts;
  EXPECT_EQ(pass(dev), aiglmm_status::kRecordRead);
  EXPECT_EQ(state.record_failure, "");
}

TEST_F(GlmPass, GammaZeroIsAccepted) {
  lay_out({{0, 0, 1, 0}, {2, 0, 1, 0}});
  in.distribution = fc::kGamma;
  in.link = lc::kLog;
  in.response_mean = 1.0;
  double dev = 0.0;
  EXPECT_EQ(pass(dev), aiglmm_status::kDone);
}

// Binomial counts with totals in the weight field: the first count above
// 1 (record 2) switches to counts once and restarts the pass; every y is
// then a proportion of its total.
TEST_F(GlmPass, BinomialCountsSwitchRestartsThePass) {
  lay_out({{1, 0, 4, 0}, {3, 0, 10, 0}, {0, 0, 5, 0}});
  in.distribution = fc::kBinomial;
  in.link = lc::kLogit;
  in.weight_field = 3;
  in.response_mean = 4.0 / 3.0;  // above 0.99: counts from the start value already
  in.weight_mean = 19.0 / 3.0;
  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  EXPECT_TRUE(state.counts);
  const double m = (4.0 / 3.0) / (19.0 / 3.0), p = sp(0.6f) * m + sp(0.2f);
  const double eta = std::log(p / (1 - p)), d = p * (1 - p);
  EXPECT_NEAR(z(1), eta + (0.25 - p) / d, 1e-13);
  EXPECT_NEAR(z(2), eta + (0.3 - p) / d, 1e-13);
  EXPECT_NEAR(weights[2], 10 * d, 1e-13);

  // Proportions whose mean is below 0.99 switch on the first value above 1.
  GlmPassState fresh;
  state = fresh;
  in.response_mean = 0.5;
  ChannelCapture report(7);
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  EXPECT_TRUE(state.counts);
  EXPECT_NEAR(
      z(1),
      std::log((sp(0.6f) * 0.5 + sp(0.2f)) / (1 - (sp(0.6f) * 0.5 + sp(0.2f)))) +
          (0.25 - (sp(0.6f) * 0.5 + sp(0.2f))) / ((sp(0.6f) * 0.5 + sp(0.2f)) * (1 - (sp(0.6f) * 0.5 + sp(0.2f)))),
      1e-13);
  int counts_lines = 0;
  for (const std::string& line : report.lines())
    if (line.find("Assuming binomial/multinomial data expressed as counts") != std::string::npos) ++counts_lines;
  EXPECT_EQ(counts_lines, 1);
}

// Clipped predictors are reported in every pass; after iteration 10 the
// pass aborts the fit.
TEST_F(GlmPass, BoundsAreReportedAndAbortAfterIterationTen) {
  lay_out({{1, 10, 1, 0}, {0, 1, 1, 0}});
  in.distribution = fc::kBinomial;
  in.link = lc::kProbit;
  in.response_mean = 0.5;
  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  solutions = {0.0, 0.0, 0.0, 0.8};  // record 1: eta 8 beyond 5
  in.solutions = solutions;
  in.iteration = 10;
  ChannelCapture report(7);
  EXPECT_EQ(pass(dev), aiglmm_status::kDone);
  in.iteration = 11;
  EXPECT_EQ(pass(dev), aiglmm_status::kOutOfBounds);
  const std::vector<std::string> r = report.lines();
  ASSERT_EQ(r.size(), 4u) << ::testing::PrintToString(r);
  EXPECT_EQ(r[0], " Warning: GLM Bounds  10     0        0.00     1        8.00");
  EXPECT_EQ(r[2], " Aborting GLM fit because predicted values are out of bounds");
  EXPECT_EQ(r[3], " Try a more reasonable link function");
}

// Cumulative logit, K = 3: records [y, x, N, o] give three rows each
// (y | eq t: threshold t | eq 4: x) and six weights from their first row's
// (diagonal and coupling per row).  References: figures of
// tests/model/multinomial_pass_reference.py (/usr/bin/python3), which
// inverts the covariance of the cumulative indicators densely.
class MultinomialPass : public GlmPass {
 protected:
  static constexpr int32_t kK = 3;
  // x is field `x_at` + 1 of a record (0-based `x_at`).
  void lay_out_thresholds(const std::vector<std::vector<double>>& records, std::size_t x_at = 1) {
    store(records);
    rows = design_lists(ws, kDesignBase, capacity);
    rows.row_start_list = kRowStarts;
    rows.equation_count = kK + 2;
    rows.row_count = record_count * kK;
    for (int64_t r = 1; r <= record_count; ++r) {
      const std::vector<double>& rec = records[static_cast<std::size_t>(r - 1)];
      for (int32_t t = 1; t <= kK; ++t) {
        rows.set_row_start((r - 1) * kK + t, rows.count - rows.base);
        rows.append(1, rec[0]);
        rows.append(t + 1, 1.0);
        rows.append(kK + 2, rec[x_at]);
      }
    }
    connect(2 * rows.row_count);
    in.weight_field = 3;
    in.weight_mean = 4.0 / 3.0;
    in.distribution = fc::kMultinomial;
    in.link = lc::kLogit;
    in.thresholds = kK;
  }
  // Row t of record r: working variate, diagonal and coupling weight.
  void expect_record(int64_t r, const std::vector<double>& zs, const std::vector<double>& diagonal,
                     const std::vector<double>& coupling) {
    for (int32_t t = 1; t <= kK; ++t) {
      const int64_t row = (r - 1) * kK + t;
      SCOPED_TRACE(row);
      EXPECT_NEAR(z(row), zs[static_cast<std::size_t>(t - 1)], 1e-12);
      EXPECT_NEAR(weights[static_cast<std::size_t>(2 * row - 1)], diagonal[static_cast<std::size_t>(t - 1)], 1e-12);
      EXPECT_NEAR(weights[static_cast<std::size_t>(2 * row)], t < kK ? coupling[static_cast<std::size_t>(t - 1)] : 0.0,
                  1e-12);
    }
  }
};

// Start values at the cumulative proportions 1/4, 2/4, 3/4, then the
// predictors from the solutions (thresholds -1, 0.2, 1.3; slope 0.5).
TEST_F(MultinomialPass, RowsCarryCumulativeIndicatorsAndTriDiagonalBlocks) {
  lay_out_thresholds({{1, 0.5, 1, 0}, {3, -1.0, 2, 0}, {4, 2.0, 1, 0}});
  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  expect_record(1, {2.90138771133189, 2, 2.43194562200144}, {0.28125, 0.5, 0.28125}, {-0.1875, -0.1875});
  expect_record(2, {-2.43194562200144, -2, 2.43194562200144}, {0.5625, 1, 0.5625}, {-0.375, -0.375});
  expect_record(3, {-2.43194562200144, -2, -2.90138771133189}, {0.28125, 0.5, 0.28125}, {-0.1875, -0.1875});
  EXPECT_NEAR(dev, -11.0903548889591, 1e-12);

  solutions = {0.0, 0.0, -1.0, 0.2, 1.3, 0.5};
  in.solutions = solutions;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  expect_record(1, {2.36700001661267, 2.08762815162177, 2.76224797382674},
                {0.31181051656435, 0.458868472916039, 0.216496487163307}, {-0.178755284492265, -0.160260696327442});
  expect_record(2, {-2.72313016014843, -2.04081822068172, 2.24932896411722},
                {0.426860952249566, 0.943596087559389, 0.641284439313633}, {-0.299920174710523, -0.395526790434561});
  expect_record(3, {-2, -3.12011692273655, -8.67418245481472}, {0.357753190173333, 0.34333154195478, 0.124143272712316},
                {-0.165621994298579, -0.104972595512617});
  EXPECT_NEAR(dev, -12.3857444788041, 1e-12);
}

// A record without a response leaves its rows out of the fit (no
// coupling, weight 1, variate 0, no deviance); categories that are not
// whole numbers from 1 to K + 1 are listed with their records and stop
// the run.
TEST_F(MultinomialPass, MissingResponsesAndInvalidCategories) {
  lay_out_thresholds({{1, 0.5, 1, 0}, {kMissing, -1.0, 2, 0}});
  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  expect_record(2, {0, 0, 0}, {1, 1, 1}, {0, 0});
  // Record 1 alone, at the start values: 2 ln(1 / (1/4)).
  EXPECT_NEAR(dev, -2 * std::log(4.0), 1e-12);

  lay_out_thresholds({{2.5, 0.5, 1, 0}, {3, -1.0, 2, 0}, {5, 2.0, 1, 0}, {0, 1.0, 1, 0}});
  state = GlmPassState{};
  ChannelCapture report(7);
  EXPECT_EQ(pass(dev), aiglmm_status::kInvalidData);
  std::vector<std::string> invalid;
  for (const std::string& line : report.lines())
    if (line.find("Invalid multinomial category") != std::string::npos) invalid.push_back(line);
  ASSERT_EQ(invalid.size(), 3u) << ::testing::PrintToString(report.lines());
  EXPECT_TRUE(invalid[0].ends_with(" 1") && invalid[1].ends_with(" 3") && invalid[2].ends_with(" 4"))
      << ::testing::PrintToString(invalid);
}

// Categories counted in four fields (records [c1, c2, c3, c4, x]): the
// rows' responses are the proportions of the record's total, which is the
// observation weight.  References: the count-field figures of
// tests/model/multinomial_pass_reference.py.
TEST_F(MultinomialPass, CountFieldsGiveProportionsOfTheRecordTotal) {
  lay_out_thresholds({{2, 1, 0, 1, 0.5}, {0, 3, 2, 0, -1.0}}, 4);
  in.weight_field = 0;  // the total of the counts weighs each record
  const std::vector<int32_t> fields = {0, 1, 2, 3, 4};
  const std::vector<double> means = {0.0, 1.0, 2.0, 1.0, 0.5};
  in.category_fields = fields;
  in.trait_means = means;
  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  EXPECT_TRUE(state.counts);
  expect_record(1, {0.354379888647489, 1.06814718055995, 0.673191541679836},
                {0.806584362139918, 1.33333333333333, 0.526748971193416}, {-0.345679012345679, -0.395061728395062});
  expect_record(2, {-2.53847725420965, 0.393147180559945, 3.20444154167984},
                {1.0082304526749, 1.66666666666667, 0.65843621399177}, {-0.432098765432099, -0.493827160493827});
  EXPECT_NEAR(dev, -7.86662722180135, 1e-12);

  solutions = {0.0, 0.0, -1.0, 0.2, 1.3, 0.5};
  in.solutions = solutions;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  expect_record(1, {0.0723167319358295, 1.03614306734379, 1.03131843472237},
                {1.2472420662574, 1.83547389166416, 0.865985948653229}, {-0.715021137969062, -0.641042785309767});
  expect_record(2, {-2.72313016014843, 0.413587996272915, 2.24932896411722},
                {1.06715238062391, 2.35899021889847, 1.60321109828408}, {-0.749800436776307, -0.988816976086402});
  EXPECT_NEAR(dev, -9.26737603801508, 1e-12);

  // A negative count is invalid; a record with a missing count is left out.
  store({{2, -1, 0, 1, 0.5}, {0, kMissing, 2, 0, -1.0}});
  state = GlmPassState{};
  in.solutions = {};
  ChannelCapture report(7);
  EXPECT_EQ(pass(dev), aiglmm_status::kInvalidData);
  int invalid = 0;
  for (const std::string& line : report.lines())
    if (line.find("Invalid Binomial/mltinomial proportion") != std::string::npos && line.ends_with(" 1")) ++invalid;
  EXPECT_EQ(invalid, 1) << ::testing::PrintToString(report.lines());
  expect_record(2, {0, 0, 0}, {1, 1, 1}, {0, 0});
}

// Two Poisson traits, records [y1, y2, x, o]; rows (y | eq 1 + t: trait t |
// eq 4: x) from the design pass's list of sources: record 2 has no row for
// its missing trait 1, and record 3's trait 2 row was annulled (response
// missing).  Each row is evaluated on its own, with its own record's x and
// offset and its trait's start value; a missing response sets its own
// row's weight to 1 and variate to 0.  Figures by hand: eta = b_t + 0.5 x
// + o (the trait's start ln m_t in the first pass), mu = exp(eta),
// z = eta - o + (y - mu) / mu, weight mu.
TEST_F(GlmPass, SeveralTraitsTakeTheirRecordsFromTheDesignSources) {
  const std::vector<std::vector<double>> records = {{2, 1, 0.4, 0.1}, {kMissing, 4, 1.0, -0.3}, {3, 5, 2.0, 0.2}};
  store(records);
  rows = design_lists(ws, kDesignBase, capacity);
  rows.row_start_list = kRowStarts;
  rows.equation_count = 4;
  const std::vector<RowSource> sources = {{0, 0}, {1, 1}, {1, 2}, {2, 2}, {3, 1}, {3, 2}};
  rows.row_count = 5;
  for (int64_t k = 1; k <= 5; ++k) {
    const RowSource s = sources[static_cast<std::size_t>(k)];
    const std::vector<double>& rec = records[static_cast<std::size_t>(s.record - 1)];
    rows.set_row_start(k, rows.count - rows.base);
    rows.append(1, k == 5 ? kMissing : rec[static_cast<std::size_t>(s.trait - 1)]);
    rows.append(1 + s.trait, 1.0);
    rows.append(4, rec[2]);
  }
  connect(5);
  in.distribution = fc::kPoisson;
  in.link = lc::kLog;
  in.traits = 2;
  in.sources = sources;
  in.offset_field = 4;
  std::vector<double> offsets(6, 0.0);
  in.offsets = offsets;
  const std::vector<double> means = {0.0, 2.5, 2.0};
  in.trait_means = means;
  in.response_mean = 2.5;
  const std::vector<int> trait_of_row = {0, 1, 2, 2, 1, 2};
  const std::vector<double> y = {0, 2, 1, 4, 3, kMissing};
  const std::vector<double> x = {0, 0.4, 0.4, 1.0, 2.0, 2.0}, o = {0, 0.1, 0.1, -0.3, 0.2, 0.2};

  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  double want = 0.0;
  for (int k = 1; k <= 4; ++k) {
    const double mu = means[static_cast<std::size_t>(trait_of_row[static_cast<std::size_t>(k)])];
    // The start value stands for the whole predictor: the variate leaves
    // the record's offset out of it as in every pass.
    EXPECT_NEAR(z(k), std::log(mu) - o[static_cast<std::size_t>(k)] + (y[static_cast<std::size_t>(k)] - mu) / mu, 1e-14)
        << k;
    EXPECT_NEAR(weights[static_cast<std::size_t>(k)], mu, 1e-14) << k;
    want += 2 * (mu - y[static_cast<std::size_t>(k)] +
                 y[static_cast<std::size_t>(k)] * std::log(y[static_cast<std::size_t>(k)] / mu));
  }
  EXPECT_NEAR(dev, -want, 1e-12);
  EXPECT_EQ(z(5), 0.0);
  EXPECT_EQ(weights[5], 1.0);

  solutions = {0.0, 0.0, 0.1, -0.2, 0.5};
  in.solutions = solutions;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  for (int k = 1; k <= 4; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const double eta = (trait_of_row[i] == 1 ? 0.1 : -0.2) + 0.5 * x[i] + o[i], mu = std::exp(eta);
    EXPECT_NEAR(z(k), eta - o[i] + (y[i] - mu) / mu, 1e-13) << k;
    EXPECT_NEAR(weights[i], mu, 1e-13) << k;
    EXPECT_EQ(offsets[i], o[i]) << k;
  }
  EXPECT_EQ(z(5), 0.0);
  EXPECT_EQ(weights[5], 1.0);
}

}  // namespace
}  // namespace ostrel
