// K-fold cross-validation over the runs of a cycle, played as the driver
// and the report writer play it: set-up in run 1, the effects of each run,
// the table and correlation after the last run.  The records come from a
// vector through the fetch callback (the driver passes the record store).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "language/crossval.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

constexpr int64_t kWords = 4000;

class CrossvalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    testing_support::start_first_run(dataline_);
    testing_support::start_first_run(workin_);
    testing_support::start_first_run(reord_);
    testing_support::start_first_run(facode_);
    testing_support::start_first_run(alpha_);
    ASSERT_TRUE(ws.allocate(kWords));
    workin_.scratch_channel = 21;  // records elsewhere: the whole workspace is free
    ws.map().move_to(300);
    report_.reset();  // a table of cases calls SetUp again: the old capture closes first
    report_ = std::make_unique<ChannelCapture>(7);
  }
  void TearDown() override { report_.reset(); }

  // The blocks the routines are given: the fixture's own.
  CrossvalState state() { return {dataline_, workin_, reord_, facode_, alpha_}; }

  // Columns 1 (variety, `levels` levels, record position 1) and 2 (fold,
  // `folds` levels, position 2); the data-file line's settings.
  void columns(int32_t levels, int32_t folds) {
    add_field(1, "variety", levels);
    add_field(2, "fold", folds);
    facode_.columns.set_count(2);
    reord_.record_length = 2;
    dataline_.kcv = 1;
    dataline_.filter_column = 2;
    dataline_.exclude_value = 1;
  }
  void add_field(int32_t c, const std::string& name, int32_t size) {
    facode_.columns.row(c).set_size(size);
    facode_.columns.row(c).set_field_count(1);
    facode_.columns.row(c).code() = {0, size, 0, c - 1, 0};
    facode_.columns.set_name(c, name);
  }
  // Records (variety, fold); run k of a cycle of `runs` values.
  void records(std::vector<std::vector<double>> r) {
    records_ = std::move(r);
    workin_.stored_record_count = workin_.record_count = static_cast<int64_t>(records_.size());
  }
  void cycle(int32_t k, int32_t runs) {
    workin_.run_counter = k;
    workin_.run_total = k < runs ? k + 1 : runs;
  }
  KcvRecordFetch fetch() {
    return [this](int64_t n, std::span<double> record) {
      if (n < 1 || n > static_cast<int64_t>(records_.size())) return false;
      for (std::size_t i = 0; i < 2; ++i) record[i + 1] = records_[static_cast<std::size_t>(n - 1)][i];
      return true;
    };
  }
  std::vector<std::string> report() { return report_->lines(); }
  int32_t fold(int32_t level) { return ws.ix(workin_.crossval_folds.first() + level - 1); }
  double cv(int32_t level) { return ws.x(workin_.crossval_effects.first() + 2 * (level - 1)); }
  double full(int32_t level) { return ws.x(workin_.crossval_effects.first() + 2 * (level - 1) + 1); }

  dataline_t dataline_;
  workin_t workin_;
  reord_t reord_;
  facode_t facode_;
  alpha_t alpha_;
  Workspace ws;
  std::vector<std::vector<double>> records_;
  std::unique_ptr<ChannelCapture> report_;
};

TEST_F(CrossvalTest, MissingFilterExclusionOrCycleCancelsWithTheirTexts) {
  struct Case {
    const char* what;
    int32_t filter, exclude, runs;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no filter", 0, 1, 3, " Warning: !KCV ignored because !FILTER, !EXCLUDE and !CYCLE are not set."},
      {"no exclusion and no cycle", 2, 0, 1,
       " Warning: !KCV ignored because !FILTER, !EXCLUDE and !CYCLE are not set."},
      // A filter and exclusion without a cycle: no set-up is made, so the
      // run finds no area.
      {"no cycle", 2, 1, 1, " Notice: KVC workspace out of Kilter, KVC cancelled:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    columns(4, 2);
    records({{1, 1}, {2, 2}});
    dataline_.filter_column = c.filter;
    dataline_.exclude_value = c.exclude;
    cycle(1, c.runs);
    crossvala(state(), ws, 2, fetch());
    EXPECT_EQ(dataline_.kcv, 0);
    EXPECT_EQ(ws.map().next_free(), 300);
    EXPECT_FALSE(workin_.crossval_effects.placed());
    const std::vector<std::string> lines = report();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(0, std::string(c.text).size()), c.text);
  }
}

TEST_F(CrossvalTest, FirstRunSetsUpTheAreaAndTheFoldMap) {
  // Even and odd level counts: the map of an even count ends in the word
  // after the L/2 words that follow the pairs, which the area must cover.
  for (const int32_t levels : {5, 6}) {
    SCOPED_TRACE(levels);
    SetUp();
    columns(levels, 3);
    // Level 2 first in fold 1 then in fold 3 (takes 3, no error); level 4
    // never met (keeps 1); level 7 lies outside the factor and is skipped.
    records({{1, 2}, {2, 1}, {2, 3}, {3, 3}, {5, 2}, {1, 2}, {7, 3}});
    cycle(1, 4);
    crossvala(state(), ws, 10, fetch());  // 3 records read but not kept
    ASSERT_EQ(dataline_.kcv, 1);
    const int64_t start = 300 + 2 * (10 - 7) + 100;
    EXPECT_EQ(workin_.crossval_effects.first(), start);
    EXPECT_EQ(workin_.crossval_folds.first(), 2 * (start + 2 * levels));
    EXPECT_EQ(workin_.crossval_folds.count(), levels);
    EXPECT_EQ(ws.x(start - 1), kCrossvalSentinel);
    for (int32_t i = 1; i <= levels; ++i) {
      EXPECT_EQ(cv(i), kMissing);
      EXPECT_EQ(full(i), kMissing);
    }
    const std::vector<int32_t> expected = {0, 2, 3, 3, 1, 2, 1};
    for (int32_t i = 1; i <= levels; ++i) EXPECT_EQ(fold(i), expected[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(ws.map().next_free(), start + 2 * levels + 1 + levels / 2);
    // The last fold number lies below the next free word.
    EXPECT_LT((workin_.crossval_folds.first() + levels - 1 + 1) / 2, ws.map().next_free());
    EXPECT_TRUE(report().empty());
  }
}

TEST_F(CrossvalTest, ContradictingFoldsAreReportedAndTenCancel) {
  // A level met in fold 2 and then fold 3 is one error; n such levels give
  // n errors.  Nine keep the cross-validation, ten cancel it.
  for (const int32_t errors : {1, 9, 10, 12}) {
    SCOPED_TRACE(errors);
    SetUp();
    columns(20, 3);
    std::vector<std::vector<double>> r;
    for (int32_t v = 1; v <= errors; ++v) {
      r.push_back({static_cast<double>(v), 2});
      r.push_back({static_cast<double>(v), 3});
    }
    records(r);
    cycle(1, 4);
    crossvala(state(), ws, static_cast<int64_t>(r.size()), fetch());
    const std::vector<std::string> lines = report();
    // The reading stops at the eleventh error.
    const int32_t reported = std::min(errors, 11);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * reported));
    EXPECT_EQ(lines[0], " Error: Invalid KCV mapping of variety to fold at data record 2. ");
    EXPECT_EQ(lines[1], "Level 1 was previously associated with fold 2 and now fold 3");
    EXPECT_EQ(dataline_.kcv, errors >= 10 ? 0 : 1);
    EXPECT_EQ(workin_.crossval_effects.placed(), errors < 10);
  }
}

// A cycle over 3 folds and the run with all data: 12 levels in folds
// (i - 1) % 3 + 1.  The effects of run k are 100 k + i (only the left-out
// fold's are kept); the full run's effects b_i.  Then the table.
TEST_F(CrossvalTest, CycleKeepsLeftOutEffectsThenWritesTableAndCorrelation) {
  const std::vector<double> a = {0, 0.5, -1.25, 2.0, 0.75, -0.5, 1.5, -2.25, 0.25, 1.0, -1.75, 0.125, 3.0};
  const std::vector<double> b = {0, 0.75, -1.0, 1.5, 1.25, -0.25, 1.0, -2.0, -0.5, 1.5, -1.25, 0.5, 2.5};
  columns(12, 3);
  std::vector<std::vector<double>> r;
  for (int32_t i = 1; i <= 12; ++i) r.push_back({static_cast<double>(i), static_cast<double>((i - 1) % 3 + 1)});
  records(r);
  for (int32_t k = 1; k <= 4; ++k) {
    cycle(k, 4);
    dataline_.kcv = 1;  // read again from the data-file line in every run
    ws.map().move_to(300);
    crossvala(state(), ws, 12, fetch());
    ASSERT_EQ(dataline_.kcv, 1) << k;
    std::vector<double> effects(13, 0.0);
    for (int32_t i = 1; i <= 12; ++i)
      effects[static_cast<std::size_t>(i)] =
          k == 4 ? b[static_cast<std::size_t>(i)] : (fold(i) == k ? a[static_cast<std::size_t>(i)] : 100.0 * k + i);
    crossvalb(state(), ws, effects);
  }
  for (int32_t i = 1; i <= 12; ++i) {
    EXPECT_EQ(cv(i), a[static_cast<std::size_t>(i)]);
    EXPECT_EQ(full(i), b[static_cast<std::size_t>(i)]);
  }
  ChannelCapture table(8);
  EXPECT_EQ(crossvalc(state(), ws, 8), 12);
  EXPECT_EQ(dataline_.kcv, 0);
  const std::vector<std::string> lines = table.lines();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "variety fold CVeffect StndEffect");
  EXPECT_EQ(lines[1], "     1     1      0.5000      0.7500");
  EXPECT_EQ(lines[12], "    12     3      3.0000      2.5000");
  // numpy: np.corrcoef(a, b)[0, 1] = 0.9567170160814945.
  const std::vector<std::string> notice = report();
  ASSERT_EQ(notice.size(), 2u);
  EXPECT_EQ(notice[0], " Notice: k-fold Cross Validation for variety");
  EXPECT_EQ(notice[1], "         Correlation:  0.9567 based on 12 predicted values");
}

TEST_F(CrossvalTest, TableEdgeCases) {
  // Ten levels with both effects: no correlation; a level never predicted
  // gets no line; a pair above 9000 in size is written with one decimal.
  columns(11, 2);
  records({{1, 1}});
  cycle(1, 3);
  crossvala(state(), ws, 1, fetch());
  ASSERT_EQ(dataline_.kcv, 1);
  for (int32_t i = 1; i <= 10; ++i) {
    ws.x(workin_.crossval_effects.first() + 2 * (i - 1)) = 0.5 * i;
    ws.x(workin_.crossval_effects.first() + 2 * (i - 1) + 1) = i == 3 ? 9000.0 : -0.25 * i;
  }
  ChannelCapture table(8);
  EXPECT_EQ(crossvalc(state(), ws, 8), 10);
  const std::vector<std::string> lines = table.lines();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[3], "     3     1         1.5      9000.0");
  EXPECT_EQ(lines[4], "     4     1      2.0000     -1.0000");
  EXPECT_TRUE(report().empty());
}

TEST_F(CrossvalTest, LaterRunFindsTheAreaOrCancels) {
  columns(4, 2);
  records({{1, 1}, {2, 2}});
  cycle(1, 3);
  crossvala(state(), ws, 2, fetch());
  const int64_t start = workin_.crossval_effects.first();
  const int64_t next = ws.map().next_free();
  struct Case {
    const char* what;
    int64_t next_free_word;
    bool spoil_sentinel;
    bool kept;
  };
  for (const Case& c : {Case{"area in place", 300, false, true}, Case{"sentinel overwritten", 300, true, false},
                        Case{"claimed over by this run", start + 1, false, false}}) {
    SCOPED_TRACE(c.what);
    report_.reset();
    report_ = std::make_unique<ChannelCapture>(7);
    ws.x(start - 1) = c.spoil_sentinel ? 0.0 : kCrossvalSentinel;
    dataline_.kcv = 1;
    ws.map().move_to(c.next_free_word);
    cycle(2, 3);
    crossvala(state(), ws, 2, fetch());
    EXPECT_EQ(dataline_.kcv, c.kept ? 1 : 0);
    EXPECT_EQ(ws.map().next_free(), c.kept ? next : c.next_free_word);
    const std::vector<std::string> lines = report();
    if (c.kept) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0].substr(0, 52), " Notice: KVC workspace out of Kilter, KVC cancelled:");
    }
  }
}

}  // namespace
}  // namespace ostrel
