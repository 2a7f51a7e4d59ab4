// The two-dimensional residual built from the data.  Records hold the
// fields section, row, column, yield.  Expected orders come from a plain
// sort of the (section, row, column) keys in the test; expected report
// lines are written out from the documented layouts by hand; the initial
// variance is recomputed in the test by the two-pass formula (mean first,
// then the squared deviations), independent of the routine's one-pass sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "shared/fio/format.h"
#include "shared/numbers.h"
#include "support/record_store_fixture.h"
#include "varstruct/arars2.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using Lines = std::vector<std::string>;
using Plot = std::vector<double>;  // section, row, column, yield

// Fixture that owns the arrays arars2 fills and runs it on a small set of plots. Arrays are
// 1-based, so each has one extra element and [0] goes unused. SetUp fills them with marker values
// that a set-up would not produce, which lets a test tell an entry that was written from one left
// alone.
class Arars2 : public testing_support::RecordStoreTest {
 protected:
  // Room for 20 parameters and 6 structure records. A section takes two records, one for rows and
  // one for columns, so 6 records serve three sections.
  static constexpr int32_t kLimit = 20;
  static constexpr int32_t kTableRecords = 6;

  void SetUp() override {
    start_records(4);
    // The markers are -7.0 for values, 5 for equates, -99 for structure words and -1 for section
    // words. Later checks rely on them: an equate of 0 shows that the entry was cleared, and a
    // dimension of -99 that the record was never written.
    value_.assign(kLimit + 1, -7.0);
    constraint_.assign(kLimit + 1, 0);
    type_.assign(kLimit + 1, 0);
    equate_.assign(kLimit + 1, 5);
    // The vectors must have their final size before this line, because the tests read arars2's
    // results back from value_, constraint_, type_ and equate_ themselves.
    params_ = ParameterVectors{value_, constraint_, type_, equate_, &total_, kLimit};
    words_.assign(kTableRecords * StructureRecord::kLength, -99);
    // Three words per section for up to three sections, plus the unused [0].
    sections_.assign(3 * 3 + 1, -1);
  }

  // Stores the plots in the given order and runs the set-up.
  Arars2Result run(const std::vector<Plot>& plots, int32_t sections, int32_t idl = 1, SectionLabels labels = {},
                   int32_t section_field = 1) {
    store(plots);
    const auto n = plots.size();
    triples_.assign(3 * n + 1, 0);
    index_.resize(n + 1);
    std::iota(index_.begin(), index_.end(), 0);
    // Entries are 100 + k rather than k, so a sorted index that held record positions instead of
    // the original entries would fail the comparison. Record 1 has entry 101, record 2 has 102.
    for (std::size_t k = 1; k <= n; ++k) index_[k] = static_cast<int32_t>(100 + k);  // entry of record k
    perm_.assign(n + 1, 0);
    // The members are set by position, so the order must match Arars2Args. The literals 2, 3 and 4
    // are the row, column and yield fields of a Plot, counted from 1; section_field is normally 1.
    Arars2Args a{sections_,
                 sections,
                 StructureTable(words_, count_),
                 section_field,
                 2,
                 3,
                 4,
                 idl,
                 triples_,
                 params_,
                 static_cast<int32_t>(n),
                 records_,
                 buffer_,
                 index_,
                 perm_,
                 labels,
                 channel::kResidualStats};
    return arars2(a);
  }
  StructureRecord record(int32_t s) { return StructureTable(words_, count_).record(s); }

  // Index entries in (section, row, column) order, by a plain sort.
  static std::vector<int32_t> sorted_entries(const std::vector<Plot>& plots) {
    // The index entry is the last part of the key, so it never outranks the coordinates. It is 101
    // + k here because k counts from 0, which agrees with the 100 + k of run().
    std::vector<std::tuple<double, double, double, int32_t>> keys;
    for (std::size_t k = 0; k < plots.size(); ++k)
      keys.emplace_back(plots[k][0], plots[k][1], plots[k][2], static_cast<int32_t>(101 + k));
    std::sort(keys.begin(), keys.end());
    std::vector<int32_t> out;
    for (const auto& key : keys) out.push_back(std::get<3>(key));
    return out;
  }
  // A full grid of rows x columns in section s, yields from the generator.
  static void add_grid(std::vector<Plot>& plots, int32_t s, int32_t rows, int32_t columns, std::mt19937& gen) {
    // Plots are appended with the column running fastest, which is already the order arars2 must
    // produce. Tests therefore shuffle or reverse them, or the sort would have nothing to do.
    std::uniform_real_distribution<double> yield(2.0, 9.0);
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= columns; ++c) plots.push_back({double(s), double(r), double(c), yield(gen)});
  }
  std::vector<int32_t> index_tail() const { return std::vector<int32_t>(index_.begin() + 1, index_.end()); }

  std::vector<double> value_;
  std::vector<int32_t> constraint_, type_, equate_, words_, sections_, triples_, index_, perm_;
  int32_t total_ = 0, count_ = 0;
  ParameterVectors params_;
};

// Section 1 has 3 x 4 = 12 plots and section 2 has 2 x 5 = 10. The different shapes show up a swap
// of rows with columns or of one section with the other.
TEST_F(Arars2, ShuffledTrialIsOrderedBySectionRowAndColumn) {
  std::mt19937 gen(20261214);
  std::vector<Plot> plots;
  add_grid(plots, 1, 3, 4, gen);
  add_grid(plots, 2, 2, 5, gen);
  std::shuffle(plots.begin(), plots.end(), gen);
  testing_support::ChannelCapture stats(channel::kResidualStats);
  ASSERT_TRUE(run(plots, 2).status.ok());
  EXPECT_EQ(index_tail(), sorted_entries(plots));

  // One third of the population variance of the yields (two-pass).
  double mean = 0.0;
  for (const Plot& p : plots) mean += p[3];
  mean /= double(plots.size());
  double squares = 0.0;
  for (const Plot& p : plots) squares += (p[3] - mean) * (p[3] - mean);
  const double v = sp(0.33f) * squares / double(plots.size());
  // The tolerance is relative to v because the one-pass and two-pass sums round differently. The
  // two sections are compared exactly on the next line, since both start from the same pooled
  // value.
  EXPECT_NEAR(value_[1], v, 1e-12 * v);
  EXPECT_EQ(value_[4], value_[1]);

  // Section 1: variance 1, rows 2, columns 3; section 2: 4, 5, 6.
  EXPECT_EQ(total_, 6);
  // Three words per section: its record count, its variance parameter and its first structure
  // record. Section 2 reads 10, 4, 3 because section 1 used parameters 1 to 3 and records 1 and 2.
  EXPECT_EQ(std::vector<int32_t>(sections_.begin() + 1, sections_.begin() + 7),
            (std::vector<int32_t>{12, 1, 1, 10, 4, 3}));
  EXPECT_EQ(count_, 4);
  EXPECT_EQ(record(1).dimension(), 3);
  EXPECT_EQ(record(2).dimension(), 4);
  EXPECT_EQ(record(3).dimension(), 2);
  EXPECT_EQ(record(4).dimension(), 5);
  EXPECT_EQ(record(4).first_parameter(), 6);
  const std::string g = fio::format("(G12.5)", v);
  EXPECT_EQ(report_lines(), (Lines{"    3 x   4 units in section   1; initial variance" + g,
                                   "    2 x   5 units in section   2; initial variance" + g}));
  const std::string s2 = fio::format("(ES10.4)", v);
  // Each line starts with the dimension and the data field, so "3   2" is 3 rows in field 2. The
  // variance and the section number stand on the row line and not on the column line.
  EXPECT_EQ(stats.lines(), (Lines{"   3   2 AR1 0.1 !S2=" + s2 + "   #Section  1", "   4   3 AR1 0.1",
                                  "   2   2 AR1 0.1 !S2=" + s2 + "   #Section  2", "   5   3 AR1 0.1"}));
}

TEST_F(Arars2, MissingPlotIsReportedWithItsCoordinatesAndCounted) {
  std::mt19937 gen(7);
  std::vector<Plot> plots;
  add_grid(plots, 1, 2, 3, gen);
  add_grid(plots, 2, 3, 3, gen);
  // Plots (2, 2) of section 2 and (1, 3) of section 1 are missing.
  plots.erase(std::remove_if(plots.begin(), plots.end(),
                             [](const Plot& p) {
                               // Each row and column still occurs in some other plot, so the
                               // expected grids stay 2 x 3 and 3 x 3. The counts then fall one
                               // short: 5 of 6 and 8 of 9.
                               return (p[0] == 2 && p[1] == 2 && p[2] == 2) || (p[0] == 1 && p[1] == 1 && p[2] == 3);
                             }),
              plots.end());
  std::shuffle(plots.begin(), plots.end(), gen);
  const Arars2Result built = run(plots, 2);
  EXPECT_EQ(built.code, 2);
  EXPECT_EQ(built.status.text(), "Coordinates 2 2 missing from section 2");
  // The count lines of both sections come before the first coordinate line, and the status text
  // carries the last plot reported.
  EXPECT_EQ(report_lines(), (Lines{" Error: Found    5 records in Section   1 when expecting    6",
                                   " Error: Found    8 records in Section   2 when expecting    9",
                                   " Error: Coordinates     1     3 missing from section   1",
                                   " Error: Coordinates     2     2 missing from section   2"}));
  // A failed set-up adds no parameter, leaves the record at its -99 marker and keeps the index in
  // its original order.
  EXPECT_EQ(total_, 0);
  EXPECT_EQ(record(1).dimension(), -99);
  EXPECT_EQ(index_[1], 101);
}

TEST_F(Arars2, OneFullSectionGetsTwoAr1AndUnitVariance) {
  std::mt19937 gen(3);
  std::vector<Plot> plots;
  add_grid(plots, 1, 10, 8, gen);
  std::reverse(plots.begin(), plots.end());
  ASSERT_TRUE(run(plots, 1).status.ok());
  EXPECT_EQ(index_tail(), sorted_entries(plots));
  EXPECT_EQ(value_[1], 1.0);
  EXPECT_EQ(constraint_[1], constraint_code::kPositive);
  EXPECT_EQ(type_[1], type_code::kVariance);
  for (int32_t s : {1, 2}) {
    SCOPED_TRACE(s);
    const StructureRecord r = record(s);
    // Parameter 1 is the variance, so the row record uses parameter 2 and the column record
    // parameter 3.
    const int32_t q = s + 1;
    // dimension, count, class, first, model count, sub-kind, then words 7-16.
    std::vector<int32_t> expected = {s == 1 ? 10 : 8, 1, form_class::kAr, q, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::vector<int32_t>(r.all().begin(), r.all().end()), expected);
    // The start value is single-precision 0.1 widened to double, so comparing with a plain 0.1
    // would fail.
    EXPECT_EQ(value_[static_cast<std::size_t>(q)], sp(0.1f));
    EXPECT_EQ(constraint_[static_cast<std::size_t>(q)], constraint_code::kUnbounded);
    EXPECT_EQ(type_[static_cast<std::size_t>(q)], type_code::kCorrelation);
    EXPECT_EQ(equate_[static_cast<std::size_t>(q)], 0);
  }
  EXPECT_EQ(total_, 3);
  // One section without labels writes no line.
  EXPECT_EQ(report_lines(), Lines{});
  // G12.5 of 0.1 and 1.0: F8.5 and F8.4 plus four blanks.
  EXPECT_EQ(prarar_line(StructureTable(words_, count_), 1, 1, 1, value_),
            " Section   1[    10 x   8] AR( 0.10000    ) x AR( 0.10000    )  Variance   1.0000    ");
}

TEST_F(Arars2, ShortSideAtTheThresholdIsIdentity) {
  std::mt19937 gen(5);
  std::vector<Plot> plots;
  add_grid(plots, 1, 10, 12, gen);
  // With a threshold of 10 the side of 10 becomes an identity, while the side of 12 stays
  // autoregressive. An identity takes no parameter, so the column correlation moves up to
  // parameter 2 and the total is 2 instead of 3.
  ASSERT_TRUE(run(plots, 1, 10).status.ok());
  std::vector<int32_t> identity(StructureRecord::kLength, 0);
  identity[0] = 10;
  EXPECT_EQ(std::vector<int32_t>(record(1).all().begin(), record(1).all().end()), identity);
  EXPECT_EQ(record(2).form_class(), form_class::kAr);
  EXPECT_EQ(record(2).first_parameter(), 2);
  EXPECT_EQ(total_, 2);
  EXPECT_EQ(prarar_line(StructureTable(words_, count_), 1, 1, 1, value_),
            " Section   1[    10 x  12] ID(  1.0000    ) x AR( 0.10000    )  Variance   1.0000    ");
}

TEST_F(Arars2, RecordsThatCannotBePlacedFailTheSetUp) {
  // The lines are the padded report records, while text is the unpadded message in the returned
  // status, which matches the last report line.
  struct Case {
    const char* name;
    std::vector<Plot> plots;
    int32_t status;
    Lines lines;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"section above the count",
       {{1, 1, 1, 5}, {1, 1, 2, 6}, {3, 1, 1, 7}, {0, 1, 2, 8}},
       1,
       {" Error: Unexpected section number    3 at record     3",
        " Error: Unexpected section number    3 at record     4"},
       "Unexpected section number 3 at record 4"},
      {"row code 0",
       {{1, 0, 1, 5}, {1, 1, 1, 6}},
       1,
       {" Error: Row field 2 has code 0 at record 1; codes must be 1 or more"},
       "Row field 2 has code 0 at record 1; codes must be 1 or more"},
      {"column code -2",
       {{1, 1, -2, 5}, {1, 1, 1, 6}},
       1,
       {" Error: Column field 3 has code -2 at record 1; codes must be 1 or more"},
       "Column field 3 has code -2 at record 1; codes must be 1 or more"},
      {"empty section",
       {{1, 1, 1, 5}, {1, 1, 2, 6}},
       1,
       {" Error: No records in data section   2"},
       "No records in data section 2"},
      // Two records on (1, 2) and none on (2, 2): the count matches the grid.
      {"two records in one plot",
       {{1, 1, 1, 5}, {1, 1, 2, 6}, {1, 2, 1, 7}, {1, 1, 2, 8}, {2, 1, 1, 1}},
       2,
       {" Error: Coordinates     1     2 duplicated in section   1",
        " Error: Coordinates     2     2 missing from section   1"},
       "Coordinates 2 2 missing from section 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture object, so the markers are laid again before each run.
    SetUp();
    // Two sections are always asked for, which is what makes section 3 out of range and the case
    // with records in section 1 alone an error.
    const Arars2Result built = run(c.plots, 2);
    EXPECT_EQ(built.code, c.status);
    EXPECT_EQ(report_lines(), c.lines);
    EXPECT_TRUE(built.status.failed());
    EXPECT_EQ(built.status.text(), c.text);
    EXPECT_EQ(total_, 0);
    EXPECT_EQ(count_, 0);
    EXPECT_EQ(value_[1], -7.0);
  }
}

TEST_F(Arars2, SectionLinesNameLabelsOrCodes) {
  // Two sections of 1 x 2 plots with yields 1, 3 and 5, 7: mean 4, sum
  // of squared deviations 9 + 1 + 1 + 9 = 20, v = 0.33 x 20 / 4.
  const std::vector<Plot> plots = {{1, 1, 1, 1}, {1, 1, 2, 3}, {2, 1, 1, 5}, {2, 1, 2, 7}};
  // Worked through, v is about 0.33 x 20 / 4 = 1.65.
  const double v = sp(0.33f) * 20.0 / 4.0;
  const std::string head1 = "    1 x   2 units in section ";
  const std::string tail = "; initial variance" + fio::format("(G12.5)", v);

  // Labels: slots of 8 characters; the block starts at slot 3, codes at 20.
  LabelTableStorage storage;
  storage.text.assign(10 * 8, ' ');
  storage.codes.assign(30, 0);
  LevelLabelTable labels;
  labels.text = storage.text;
  labels.codes = storage.codes;
  labels.width = 8;
  labels.capacity = 10;
  // A section's slot is the block start plus its number: 3 + 1 = 4 for section 1 and 3 + 2 = 5 for
  // section 2. The codes follow the same rule from 20, giving 21 and 22.
  labels.set_slot(4, "North");
  labels.set_slot(5, "South");
  labels.code(21) = 305;
  labels.code(22) = 17;

  struct Case {
    const char* name;
    SectionLabels labels;
    Lines lines;
  };
  // The same data run three ways: without a table the section number is printed, with start 3 the
  // number is followed by the label text, and with start 20, past the 10 text slots, the code
  // replaces the number.
  const std::vector<Case> cases = {
      {"numbers", {}, {head1 + "  1" + tail, head1 + "  2" + tail}},
      {"texts",
       {&labels, 3},
       {head1 + "  1" + tail + "              North   ", head1 + "  2" + tail + "              South   "}},
      {"codes", {&labels, 20}, {head1 + "305" + tail, head1 + " 17" + tail}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(run(plots, 2, 1, c.labels).status.ok());
    EXPECT_EQ(report_lines(), c.lines);
  }
}

}  // namespace
}  // namespace ostrel
