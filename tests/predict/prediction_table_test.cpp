// The table of a PREDICT statement in the prediction file and the XML
// report.  The layout is checked against the golden files
// tests/data/prediction_tables.pvs and prediction_tables.xml (the
// XML file is well formed: xmllint --noout prediction_tables.xml); the
// numbers in them are checked here against independent sums over the
// fixture of prediction_fixture.h.
//
// Entries 1-4: a one-way table of 4 predictions with the logit
// back-transformation and, in entry 5, its statement mean (variance of the
// sum, by the double sum over the block below).  Entries 6-17: a two-way
// table of 3 (B, changing fastest) x 4 (A) with fitted margins, SED
// listing, entry 10 (A2 B2) aliased.
#include "predict/prediction_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "prediction_fixture.h"
#include "shared/blocks/aixml.h"
#include "shared/xmlwriter.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

constexpr int kChannel = 27;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct Tables {
  test::PredictionFixture fx{0, 17};
  std::vector<double> work = std::vector<double>(400, 0.0);
  std::vector<int32_t> ints = std::vector<int32_t>(40, 0);

  Tables() {
    // Entry 5, the statement mean of entries 1-4: group 5, variance of the sum.
    double sum = 0.0;
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 4; ++j) sum += test::fixture_cov(i, j);
    fx.pcode().group(5) = 5;
    fx.var[static_cast<std::size_t>(fx.pcode().first_word(5) + 5)] = sum;
    fx.not_estimable(0, 10);
    // The logit table on a probability-like scale: PV = 3 sin(k).
    for (int k = 1; k <= 4; ++k) fx.pv[static_cast<std::size_t>(k)] -= 10.0;
  }

  PredictTableRequest base() {
    PredictTableRequest q;
    q.channel = kChannel;
    q.results = fx.results();
    q.work = work;
    q.ints = ints;
    return q;
  }

  PredictTableResult one_way() {
    PredictTableRequest q = base();
    q.statement = 1;
    q.link = 2;
    q.classify_names = {"Dose"};
    q.level_labels = {{"low", "mid", "high", "max"}};
    q.rows = {{0}, {1}, {2}, {3}};
    q.first_entry = 1;
    return write_prediction_table(q);
  }

  PredictTableResult two_way() {
    PredictTableRequest q = base();
    q.statement = 2;
    q.decimals = 3;
    q.margin_code = 1;
    q.sed_code = 2;
    q.classify_names = {"A", "B"};
    q.level_labels = {{"a1", "a2", "a3", "a4"}, {"b1", "b2", "b3"}};
    for (int32_t a = 0; a < 4; ++a)
      for (int32_t b = 0; b < 3; ++b) q.rows.push_back({a, b});
    q.first_entry = 6;
    return write_prediction_table(q);
  }
};

TEST(PredictionTable, LayoutMatchesTheGoldenFile) {
  Tables t;
  testing_support::ChannelCapture out(kChannel);
  const PredictTableResult first = t.one_way();
  EXPECT_FALSE(first.abort);
  EXPECT_EQ(first.next_entry, 6);
  const PredictTableResult second = t.two_way();
  EXPECT_EQ(second.next_entry, 18);
  const std::string text = joined(out.lines());
  EXPECT_EQ(text, read_file(std::string(OSTREL_TEST_DATA) + "/prediction_tables.pvs")) << text;
}

// The numbers the golden file shows, from the fixture directly.
TEST(PredictionTable, OverallSedIsTheMeanVarianceOfTheDifferences) {
  Tables t;
  testing_support::ChannelCapture out(kChannel);
  t.one_way();
  double sum = 0.0;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j < i; ++j) sum += test::fixture_cov(i, i) + test::fixture_cov(j, j) - 2 * test::fixture_cov(i, j);
  const double sed = std::sqrt(sum / 6.0);
  const auto lines = out.lines();
  const std::string& last = lines.back();
  ASSERT_EQ(last.rfind(" SED: Overall Standard Error of Difference ", 0), 0u) << last;
  EXPECT_NEAR(std::stod(last.substr(43)), sed, 5e-4);  // G12.4
  // The logit rows: mu = 1/(1 + exp(-PV)), approx SE = |logistic(PV - SE) - mu|.
  const std::string& row1 = lines[lines.size() - 5];
  std::istringstream in(row1.substr(17));
  double pv, se, mu, d;
  std::string e;
  in >> pv >> se >> e >> mu >> d;
  const double v = test::fixture_value(1) - 10.0, s = std::sqrt(test::fixture_cov(1, 1));
  EXPECT_NEAR(pv, v, 5e-5);
  EXPECT_NEAR(se, s, 5e-5);
  EXPECT_EQ(e, "E");
  EXPECT_NEAR(mu, 1 / (1 + std::exp(-v)), 5e-5);
  EXPECT_NEAR(d, std::fabs(1 / (1 + std::exp(s - v)) - 1 / (1 + std::exp(-v))), 5e-5);
}

TEST(PredictionTable, PairCountIsSixtyFourBit) {
  // 46,341 predictions: 46341 x 46340 passes 2^31 - 1.
  EXPECT_EQ(prediction_pairs(46341), 1073720970LL);
  EXPECT_EQ(prediction_pairs(100000), 4999950000LL);
  // 100,000 independent predictions of variance 1: every difference has
  // variance 2 (the sum has variance n).
  EXPECT_NEAR(mean_difference_variance(100000, 100000.0, 100000.0), 2.0, 1e-12);
}

TEST(PredictionTable, XmlTablesMatchTheGoldenFile) {
  Tables t;
  testing_support::ChannelCapture xml(aixml.luxml);
  aixml.reset();
  aixml.xmlout = true;
  xmla("Predictions", "open");
  {
    testing_support::ChannelCapture out(kChannel);
    t.one_way();
    t.two_way();
  }
  xmla("Predictions", "close");
  aixml.xmlout = false;
  const std::string text = joined(xml.lines());
  EXPECT_EQ(text, read_file(std::string(OSTREL_TEST_DATA) + "/prediction_tables.xml")) << text;
}

TEST(PredictionTable, NonEstimableRowsAreLeftOutUnlessAsked) {
  Tables t;
  for (const int32_t estimability : {0, -1}) {
    testing_support::ChannelCapture out(kChannel);
    PredictTableRequest q = t.base();
    q.statement = 2;
    q.estimability = estimability;
    q.sed_code = 2;
    q.classify_names = {"A", "B"};
    q.level_labels = {{"a1", "a2", "a3", "a4"}, {"b1", "b2", "b3"}};
    for (int32_t a = 0; a < 4; ++a)
      for (int32_t b = 0; b < 3; ++b) q.rows.push_back({a, b});
    q.first_entry = 6;
    write_prediction_table(q);
    int stars = 0, rows = 0;
    for (const auto& l : out.lines()) {
      if (l.size() > 2 && l.compare(l.size() - 2, 2, " *") == 0) ++stars;
      if (l.rfind(" a", 0) == 0) ++rows;
    }
    EXPECT_EQ(stars, estimability >= 0 ? 0 : 1);
    EXPECT_EQ(rows, estimability >= 0 ? 11 : 12);
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(PredictionTable, CommaStyleJoinsEveryFieldWithOneComma) {
  Tables t;
  testing_support::ChannelCapture out(kChannel);
  PredictTableRequest q = t.base();
  q.style = 2;
  q.link = 5;
  q.classify_names = {"Dose"};
  q.level_labels = {{"low", "mid", "high", "max"}};
  q.rows = {{0}, {1}, {2}, {3}};
  write_prediction_table(q);
  const auto lines = out.lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], " ---- ---- ---- ---- ---- ----,   1, ---- ---- ---- ---- ---- ----");
  EXPECT_EQ(lines[3], " Dose,Logarithm_value,Stand_Error,Ecode,Retransformed_value,approx_SE");
  EXPECT_EQ(lines[4].substr(0, 22), " low,2.5244,1.1413,E,1") << lines[4];
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// A missing level value (the row averaged over that factor) ends the
// labels so far with ";" right after their last non-blank character and
// shows no label of its own; a later column follows the ";" at once.  The
// golden label parts are worked by hand from that rule (label width 16);
// the values after them are the fixture's own (10 + 3 sin k, sqrt V(k, k)).
TEST(PredictionTable, MissingLevelValueClosesTheLabelsWithASemicolon) {
  test::PredictionFixture fx{0, 6};
  std::vector<double> work(400, 0.0);
  std::vector<int32_t> ints(40, 0);
  testing_support::ChannelCapture out(kChannel);
  PredictTableRequest q;
  q.channel = kChannel;
  q.results = fx.results();
  q.work = work;
  q.ints = ints;
  q.statement = 3;
  q.sed_code = 2;  // no statement-mean entry
  q.classify_names = {"A", "B"};
  q.level_labels = {{"a1", "a2", "0"}, {"b1", "0"}};
  q.level_values = {{1.0, 2.0, kMissing}, {1.0, kMissing}};
  for (int32_t a = 0; a < 3; ++a)
    for (int32_t b = 0; b < 2; ++b) q.rows.push_back({a, b});
  q.first_entry = 1;
  write_prediction_table(q);
  const std::vector<std::string> labels = {
      " a1              b1              ",
      " a1;",
      " a2              b1              ",
      " a2;",
      " ;b1              ",
      " ;;",
  };
  const auto lines = out.lines();
  std::size_t first = 0;
  while (first < lines.size() && lines[first].rfind(" A               B", 0) != 0) ++first;
  ASSERT_LT(first + labels.size(), lines.size()) << joined(lines);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string& line = lines[first + 1 + i];
    ASSERT_EQ(line.substr(0, labels[i].size()), labels[i]) << line;
    std::istringstream in(line.substr(labels[i].size()));
    double pv = 0.0, se = 0.0;
    std::string e;
    in >> pv >> se >> e;
    const int64_t k = static_cast<int64_t>(i) + 1;
    EXPECT_NEAR(pv, test::fixture_value(k), 5e-5) << line;
    EXPECT_NEAR(se, std::sqrt(test::fixture_cov(k, k)), 5e-5) << line;
    EXPECT_EQ(e, "E") << line;
  }
}

}  // namespace
}  // namespace ostrel
