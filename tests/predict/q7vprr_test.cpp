// The prediction report around the tables: the opening lines, the abort
// line, and the check of the PCODE entries used against those the design
// allocated.  The tables themselves are checked in
// prediction_table_test.cpp (same fixture and statements).
#include "predict/q7vprr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prediction_fixture.h"
#include "shared/state/predict_design.h"
#include "shared/state/predict_store.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

// Output channel for the tables, kept apart from channels 6 and 7, which the abort test captures
// separately.
constexpr int kChannel = 27;

// Builds the state of a finished two-statement prediction run. The constructor edits the fixture
// first and then assigns its arrays to the design, whose vectors hold copies, so a later change to
// fx does not reach the report; tests alter prediction_design instead.
struct Report {
  test::PredictionFixture fx{0, 17};
  std::vector<double> work = std::vector<double>(400, 0.0);
  std::vector<int32_t> ints = std::vector<int32_t>(40, 0);
  predict_store_t predict_store;
  predict_design_t prediction_design;

  Report() {
    // Statement 1: entries 1-4 and their statement mean 5; statement 2:
    // a two-way table 6-17 with margins and SEDs.
    double sum = 0.0;
    // The variance of a sum is the sum over the full 4 x 4 block: 4 variances once and 6
    // covariances twice, 16 terms.
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 4; ++j) sum += test::fixture_cov(i, j);
    // Entry 5 forms its own group, and V(k, j) sits at first_word(k) + j, so its variance goes to
    // first_word(5) + 5.
    fx.pcode().group(5) = 5;
    fx.var[static_cast<std::size_t>(fx.pcode().first_word(5) + 5)] = sum;
    predict_store.statement_count = 2;
    predict_store.statement[2].margin_code = 1;
    predict_store.statement[2].sed_code = 2;
    prediction_design.pcode = fx.entries;
    prediction_design.predicted_value = fx.pv;
    prediction_design.variance = fx.var;
    // Statements are numbered from 1, so slot 0 stays unused.
    prediction_design.statement.assign(101, DesignedStatement{});
    prediction_design.statement[1].first_prediction = 1;
    // Statement 1 takes four rows and its mean, entries 1-5, so statement 2 starts at 6.
    prediction_design.statement[2].first_prediction = 6;
    // 5 entries plus the 4 x 3 = 12 of statement 2; this must equal the number the tables use, or
    // the warning appears.
    prediction_design.current_prediction = 17;
  }
  std::vector<std::string> run() {
    testing_support::ChannelCapture out(kChannel);
    PredictReportContext ctx;
    ctx.channel = kChannel;
    ctx.work = work;
    ctx.ints = ints;
    ctx.label_statement = [](int32_t g, PredictTableRequest& q) {
      if (g == 1) {
        q.classify_names = {"Dose"};
        q.level_labels = {{"low", "mid", "high", "max"}};
        q.rows = {{0}, {1}, {2}, {3}};
      } else {
        q.classify_names = {"A", "B"};
        q.level_labels = {{"a1", "a2", "a3", "a4"}, {"b1", "b2", "b3"}};
        // B runs fastest to match the entry order: row {a, b} is entry 6 + 3a + b, so {1, 0} is 9
        // and {3, 2} is 17.
        for (int32_t a = 0; a < 4; ++a)
          for (int32_t b = 0; b < 3; ++b) q.rows.push_back({a, b});
      }
      return true;
    };
    q7vprr(ctx, predict_store, prediction_design);
    return out.lines();
  }
};

TEST(PredictionReport, OpeningLinesThenEveryTable) {
  Report r;
  const auto lines = r.run();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], " The predictions are obtained by averaging across the hypertable");
  EXPECT_EQ(lines[3], " Use !AVERAGE to move ignored factors into the averaging set.");
  int headings = 0;
  // rfind with position 0 matches only at the start of the line, giving one heading per statement.
  for (const auto& l : lines) headings += l.rfind(" ---- ---- ---- ---- ---- ----", 0) == 0 ? 1 : 0;
  EXPECT_EQ(headings, 2);
  EXPECT_EQ(lines.back().rfind(" SED: for different levels of factors:", 0), 0u) << lines.back();
}

TEST(PredictionReport, EntriesUsedDifferentFromTheDesignAreReported) {
  Report r;
  // One more than the 17 entries the labels account for; the warning prints the used count first,
  // then the design's.
  r.prediction_design.current_prediction = 18;
  const auto lines = r.run();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], " Warning: The labels for predictions are erroneous");
  EXPECT_EQ(lines.back(), "            because there were more or less than expected.   17   18");
}

TEST(PredictionReport, WorkThatRanOutOfSpaceWritesOnlyTheAbortLine) {
  Report r;
  // The same mark q7vpra leaves in entry 1 when the node store fills up.
  r.prediction_design.pcode[1].first_word = kPcodeAborted;
  testing_support::ChannelCapture report(7);
  testing_support::ChannelCapture screen(6);
  EXPECT_TRUE(r.run().empty());
  EXPECT_EQ(report.lines(), std::vector<std::string>{" Prediction aborted: Insufficient space for absorption"});
  EXPECT_EQ(screen.lines(), std::vector<std::string>{" Prediction aborted: Insufficient space for absorption"});
}

}  // namespace
}  // namespace ostrel
