// The data summary: field statistics, column sizes, the model-term table
// and its messages; the "!HIGH" equation list and the rank order of keys.
#include "model/e4dsum.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_states.h"
#include "support/summary_fixture.h"
#include "support/channel_capture.h"
#include "support/run_tables.h"
#include "support/status_assertion.h"
#include "shared/blocks/q7vxer.h"
#include "shared/column_kinds.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::succeeded;
using testing_support::SummaryFixture;

constexpr double M = kMissing;

// The data summary over the run's blocks, which the fixture sets up.
Status summarise(Workspace& ws, LevelLabelTable& labels, const RecordStore& records) {
  DataSummaryState state = run_data_summary_state(test_run_state());
  return aidsum(ws, ws.lenx(), labels, records, state);
}

// ---------------------------------------------------------------------------
// Field statistics

struct StatisticsCase {
  const char* what;
  std::vector<double> values;
  double min, mean, max, sd;
};

// Reference figures from R: for x the values with NA for missing,
// c(min(x[x != 0]), mean(x), max(x[x != 0]), sd(x)) with na.rm = TRUE.
TEST_F(SummaryFixture, FinishedStatisticsAreNonZeroRangeMeanAndStandardDeviation) {
  const std::vector<StatisticsCase> cases = {
      {"all missing", {M, M, M}, 0, 0, 0, 0},
      {"all zero", {0, 0, 0, 0}, 0, 0, 0, 0},
      {"zeros count in the mean, not in the range", {0, 2, 4}, 2, 2, 4, 2},
      {"negative values, a zero and a missing value", {3.5, 0, M, -1.25, 7}, -1.25, 2.3125, 7, 3.71581641993609},
      {"one value", {M, 6.5}, 6.5, 6.5, 6.5, 0},
      {"a constant pair", {5, 5}, 5, 5, 5, 0},
  };
  reord.record_length = static_cast<int32_t>(cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) accumulate(static_cast<int32_t>(k + 1), cases[k].values);
  // Every field holds the same number of records, as in a data file.
  const int64_t records = 5;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // Make up the record count with missing values.
    smllcm.rlevel[k + 1] += static_cast<int32_t>(records - static_cast<int64_t>(cases[k].values.size()));
  }
  finish_field_statistics(smllcm, reord.record_length, records, false);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].what);
    const auto& s = smllcm.field_statistics[k + 1];
    EXPECT_DOUBLE_EQ(s[0], cases[k].min);
    EXPECT_NEAR(s[1], cases[k].mean, 1e-12);
    EXPECT_DOUBLE_EQ(s[2], cases[k].max);
    EXPECT_NEAR(s[3], cases[k].sd, 1e-12);
  }
}

TEST_F(SummaryFixture, StatisticsFinishedInAnEarlierRunAreKept) {
  reord.record_length = 2;
  smllcm.field_statistics[1] = {2.0, 3.0, 4.0, 1.0};  // finished: min, mean, max, sd
  smllcm.field_statistics[2] = {1e37, 0.0, -1e37, 0.0};
  finish_field_statistics(smllcm, 2, 3, true);
  EXPECT_EQ(smllcm.field_statistics[1], (std::array<double, 4>{2.0, 3.0, 4.0, 1.0}));
  EXPECT_EQ(smllcm.field_statistics[2], (std::array<double, 4>{0.0, 0.0, 0.0, 0.0}));
}

// ---------------------------------------------------------------------------
// The table of a real data set

// Reads tests/data/orthodont.csv: distance, age, Subject, Sex; labels are
// numbered in the order first met, as the record reader numbers them.
struct Orthodont {
  std::vector<double> distance, age, subject, sex;
};
Orthodont read_orthodont() {
  Orthodont d;
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/orthodont.csv");
  std::string line;
  std::getline(in, line);
  std::map<std::string, int> subjects, sexes;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string a, b, c, e;
    std::getline(s, a, ',');
    std::getline(s, b, ',');
    std::getline(s, c, ',');
    std::getline(s, e, ',');
    d.distance.push_back(std::stod(a));
    d.age.push_back(std::stod(b));
    d.subject.push_back(subjects.emplace(c, static_cast<int>(subjects.size()) + 1).first->second);
    d.sex.push_back(sexes.emplace(e, static_cast<int>(sexes.size()) + 1).first->second);
  }
  return d;
}

// The model-term table of distance ~ mu age Subject Sex Sex.Subject.
// Expected rows: written by gfortran with the same formats and the values
// that R gives for the data (file columns: min of non-zero values, mean,
// max, sd), names held in CHARACTER*48 and kind words in CHARACTER*30:
//   write(*,'(I4,1X,A15,A8,I4,I6,4G11.4,2I6)') 1, nm, kw, 0, 0, 16.5d0,
//         24.0231481481481d0, 31.5d0, 2.92857678047809d0
//   write(*,'(I4,1X,A20,1X,2I6,4G11.4,2I6)') 2, nm, 0, 0, 8d0, 11d0, 14d0,
//         2.24649259334693d0
//   write(*,'(i4,1x,a15,3i6,I7,F11.4,I11,4x,I6,I6)') 3, nm, 27, 0, 0, 1, 14d0, 27
//   write(*,'(i4,1x,a15,3i6,I7,F11.4,I11,4x,I6,I6)') 4, nm, 2, 0, 0, 1,
//         1.40740740740741d0, 2
//   write(*,'(I4,1X,A25,I4,A14,I5)') 5, nm, 1
//   write(*,'(I4,1X,A25,I4,I3,1X,A10,'':'',2I4,1X,A15,'':'',I5)') 6, nm, 54, 4,
//         n1, 2, 3, n2, 27
// R: d <- read.csv("orthodont.csv"); sapply(list(d$distance, d$age),
//    function(x) c(min(x), mean(x), max(x), sd(x))); mean and sd of the
//    first-met codes of Sex: 1.40740740740741, 0.493642517690404.
TEST_F(SummaryFixture, OrthodontTableRowsAndSizes) {
  const Orthodont d = read_orthodont();
  ASSERT_EQ(d.distance.size(), 108u);
  const int32_t distance = data_column("distance", 0);
  const int32_t age = data_column("age", 0);
  const int32_t subject = data_column("Subject", 27, 1, true);
  const int32_t sex = data_column("Sex", 2, 1, true);
  const int32_t mu = derived_column("mu", 1, {-8, 0, -1, 0});
  const int32_t inter = derived_column("Sex.Subject", 54, {sex, subject, 2, 27});
  facode.field_label_code[3] = 1;
  facode.field_label_code[4] = 2;
  reord.label_block_count = 2;
  reord.label_block[1].label_count = 27;
  reord.label_block[2].label_count = 2;
  response(distance);
  model_terms({mu, age, subject, sex, inter});
  accumulate(1, d.distance);
  accumulate(2, d.age);
  accumulate(3, d.subject);
  accumulate(4, d.sex);
  workin.record_count = 108;

  ChannelCapture report(7);
  ASSERT_TRUE(succeeded(summarise(ws, no_labels, stored_records())));
  const std::vector<std::string> expected = {
      "",
      "  Model term          Size #miss #zero   MinNon0    Mean      MaxNon0  StndDevn",
      "   1 distance       Variate    0     0  16.50      24.02      31.50      2.929    ",
      "   2 age                       0     0  8.000      11.00      14.00      2.246    ",
      "   3 Subject            27     0     0      1    14.0000         27",
      "   4 Sex                 2     0     0      1     1.4074          2",
      "   5 mu                          1",
      "   6 Sex.Subject                54  4 Sex       :   2   3 Subject        :   27",
  };
  EXPECT_EQ(report.lines(), expected);
  EXPECT_EQ(facode.columns.row(distance).size(), 1);  // the response is a variate
  EXPECT_EQ(facode.columns.row(age).size(), 1);       // values 8..14 are no 1..n codes
  EXPECT_EQ(facode.columns.row(inter).size(), 54);
  EXPECT_NEAR(workdp.binomial_mean, 24.0231481481481, 1e-12);
}

// ---------------------------------------------------------------------------
// Sizes settled from the data

struct UndeclaredCase {
  const char* what;
  std::vector<double> values;
  int32_t size;
};

TEST_F(SummaryFixture, UndeclaredModelFieldBecomesAFactorOnlyWhenCodedOneToMax) {
  const std::vector<UndeclaredCase> cases = {
      {"codes 1, 2, 5: a 5-level factor", {1, 2, 5}, 5},     {"values 1, 2.5: a variate", {1, 2.5}, 1},
      {"values 0, 1: the non-zero maximum is 1", {0, 1}, 1}, {"values 0, 1, 3: a 3-level factor", {0, 1, 3}, 3},
      {"codes 2, 3: the minimum is not 1", {2, 3}, 1},
  };
  const int32_t y = data_column("y", 0);
  response(y);
  accumulate(1, {1, 2, 3});
  std::vector<int32_t> columns;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const int32_t c = data_column("x" + std::to_string(k), 0);
    accumulate(c, cases[k].values);
    columns.push_back(c);
    model_terms({c});
  }
  // The same field outside the model stays a variate.
  const int32_t unused = data_column("unused", 0);
  accumulate(unused, {1, 2, 5});
  workin.record_count = 3;
  ChannelCapture report(7);
  ASSERT_TRUE(succeeded(summarise(ws, no_labels, stored_records())));
  for (std::size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(facode.columns.row(columns[k]).size(), cases[k].size) << cases[k].what;
  EXPECT_EQ(facode.columns.row(unused).size(), 1);
}

struct LevelCase {
  const char* what;
  int32_t declared;
  bool fixed;
  double largest_code;
  int32_t size;
  const char* message;  // report line expected ("" none)
};

TEST_F(SummaryFixture, DeclaredLevelsAreCheckedAgainstTheData) {
  const std::vector<LevelCase> cases = {
      {"more levels in the data", 3, false, 4, 4, "  Warning: More levels found in B  than specified"},
      {"more levels, levels fixed", 3, true, 4, 4, "  Warning: More levels found in B  than specified"},
      {"fewer levels in the data", 3, false, 2, 2, ""},
      {"fewer levels, levels fixed", 3, true, 2, 3, "  Warning: Fewer levels found in B  than specified"},
      {"a '*' factor takes the data's levels", 2, false, 7, 7, ""},
      {"as declared", 5, true, 5, 5, ""},
  };
  for (const LevelCase& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    next_position_ = 1;
    const int32_t y = data_column("y", 0);
    response(y);
    accumulate(1, {1, 2, 3, 4, 5, 6, 7, 8});
    const int32_t b = data_column("B x", k.declared, 1, k.fixed);
    accumulate(b, {1, k.largest_code});
    workin.record_count = 8;
    ChannelCapture report(7);
    ASSERT_TRUE(succeeded(summarise(ws, no_labels, stored_records())));
    EXPECT_EQ(facode.columns.row(b).size(), k.size);
    const std::vector<std::string> lines = report.lines();
    const bool found = std::find(lines.begin(), lines.end(), std::string(k.message)) != lines.end();
    if (*k.message != '\0') {
      EXPECT_TRUE(found) << k.message;
    } else {
      for (const std::string& line : lines) EXPECT_EQ(line.find("levels found"), std::string::npos) << line;
    }
  }
}

TEST_F(SummaryFixture, ConsiderIntegerCodingNoticeForCodesBeyondTheRecordCount) {
  const int32_t y = data_column("y", 0);
  response(y);
  accumulate(1, {1, 2, 3});
  const int32_t id = data_column("id", 2);
  accumulate(id, {1, 40, 700});
  workin.record_count = 3;
  workin.read_field_count = 2;
  ChannelCapture report(7);
  ASSERT_TRUE(succeeded(summarise(ws, no_labels, stored_records())));
  const std::vector<std::string> lines = report.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Notice: Consider using !I encoding for id"), lines.end());
  EXPECT_EQ(facode.columns.row(id).size(), 700);
}

TEST_F(SummaryFixture, LevelNamesSuppliedForFewerLevelsThanTheDataStopTheJob) {
  const int32_t y = data_column("y", 0);
  response(y);
  accumulate(1, {1, 2, 3});
  const int32_t f = data_column("Variety", 3, 1, true);
  accumulate(f, {1, 2, 4});
  facode.field_label_code[2] = -1001;  // names listed in the job, block 1
  workin.record_count = 3;
  ChannelCapture report(7);
  const Status summed = summarise(ws, no_labels, stored_records());
  EXPECT_TRUE(summed.failed());
  EXPECT_EQ(summed.text(), "Variety");
  // gfortran: write(*,'('' Error: Factor '',A20,'' has more levels ('',I5,'')''/
  //   ''in the data than level names supplied('',I5,'')'')') nm, 4, 3
  const std::vector<std::string> lines = report.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], " Error: Factor Variety              has more levels (    4)");
  EXPECT_EQ(lines.back(), "in the data than level names supplied(    3)");
}

// ---------------------------------------------------------------------------
// Layouts

// The A.B row from gfortran (names CHARACTER*48):
//   write(*,'(I4,1X,A23,I6,I3,1X,A8,'':'',I6,I4,1X,A15,'':'',I6)') 4, nm, 12000,
//         2, n1, 200, 3, n2, 60
TEST_F(SummaryFixture, WideLayoutsFromOneHundredThousandRecords) {
  const int32_t y = data_column("yield", 0);
  const int32_t a = data_column("A", 200);
  const int32_t b = data_column("B", 60);
  const int32_t ab = derived_column("A.B", 12000, {a, b, 200, 60});
  response(y);
  model_terms({ab});
  workin.record_count = 100000;
  accumulate(1, {0.5, 2.5});
  accumulate(2, {1, 200});
  accumulate(3, {1, 60});
  ChannelCapture report(7);
  ASSERT_TRUE(succeeded(summarise(ws, no_labels, stored_records())));
  const std::vector<std::string> lines = report.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "  Model term            Size   #miss   #zero   MinNon0    Mean      MaxNon0  StndDevn");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "   4 A.B                     12000  2 A       :   200   3 B              :    60"),
            lines.end());
  EXPECT_EQ(facode.columns.row(ab).size(), 12000);
}

// gfortran: write(*,'(I4,1X,A15,A8,I4,I6,4G11.4,2I6)') 1, nm, kw, 2, 1, 1200d0,
//   3500d0, 6000d0, 1500d0 with nm CHARACTER*48 'y', kw CHARACTER*30
//   'Variate'.  The accumulators are chosen by hand to give mean 3500 and
//   standard deviation 1500 over 5 present values (one of them zero).
TEST_F(SummaryFixture, AVariateWithALargeSpreadGetsTheScalingSuggestion) {
  const int32_t y = data_column("y", 0);
  response(y);
  workin.record_count = 7;
  // Set so that mean 3500 and sd 1500 come out: 5 present values with
  // sum 17500 and sum of squares 4 * 1500^2 + 17500 * 3500.
  smllcm.field_statistics[1] = {1200.0, 17500.0, 6000.0, 4 * 1500.0 * 1500.0 + 17500.0 * 3500.0};
  smllcm.rlevel[1] = 2;
  smllcm.field_zero_count[1] = 1;
  ChannelCapture report(7);
  ASSERT_TRUE(succeeded(summarise(ws, no_labels, stored_records())));
  const std::vector<std::string> lines = report.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "   1 y              Variate    2     1  1200.      3500.      6000.      1500.    ");
  EXPECT_EQ(lines[3], " Suggestion: Scale the Variate to have a variance closer to 1.");
}

TEST_F(SummaryFixture, BriefOutputWritesNoTableButKeepsSizesAndXml) {
  const int32_t y = data_column("y", 0);
  const int32_t f = data_column("F", 0);
  response(y);
  model_terms({f});
  accumulate(1, {1, 2, 3});
  accumulate(2, {1, 2, 3});
  workin.record_count = 3;
  workin.b_value = 1;
  aixml.xmlout = true;
  aixml.reset();
  ChannelCapture report(7);
  ChannelCapture xml(29);
  ASSERT_TRUE(succeeded(summarise(ws, no_labels, stored_records())));
  EXPECT_TRUE(report.lines().empty());
  EXPECT_EQ(facode.columns.row(f).size(), 3);
  std::string text;
  for (const std::string& line : xml.lines()) text += line + "\n";
  aixml.xmlout = false;
  EXPECT_NE(text.find("<DataSummary>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Vname> F </Vname>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Vlevel> 3 </Vlevel>"), std::string::npos) << text;
  EXPECT_NE(text.find("</DataSummary>"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Function terms and interactions

TEST_F(SummaryFixture, InteractionOfAConditionalTermAndIllegalTerms) {
  const int32_t y = data_column("y", 0);
  const int32_t a = data_column("A", 10);
  const int32_t b = data_column("B", 4);
  response(y);
  accumulate(1, {1, 2});
  accumulate(2, {1, 10});
  accumulate(3, {1, 4});
  const int32_t ab = derived_column("A.B", 40, {a, b, 10, 4});
  const int32_t stale = derived_column("A.B2", 7, {a, b, 3, 4});  // word 3 differs from the size of A
  const int32_t illegal = derived_column("odd", 0, {a, 0, 0, 0});
  workin.record_count = 2;
  ChannelCapture report(7);
  ASSERT_TRUE(succeeded(summarise(ws, no_labels, stored_records())));
  EXPECT_EQ(facode.columns.row(ab).size(), 40);
  EXPECT_EQ(facode.columns.row(stale).size(), 40);
  EXPECT_EQ(facode.columns.row(stale).code()[3], 10);
  EXPECT_EQ(facode.columns.row(illegal).size(), 0);
  EXPECT_EQ(q7vxer.text[1].trimmed(), "Illegally defined term: odd");
  EXPECT_EQ(q7vxer.severity[1], 4);
}

// A giv term without fields whose word 4 is 2 takes the order of the first
// G-inverse matrix the job read (relationship record 2: integer words 11..15).
TEST_F(SummaryFixture, GInverseTermTakesTheOrderOfItsMatrix) {
  const int32_t y = data_column("y", 0);
  response(y);
  accumulate(1, {1, 2});
  const int32_t g = derived_column("giv(animal)", 5, {-2, 0, -1, 2});
  workin.special_structure_count = 3;  // one G-inverse file read
  ws.ix(11) = 321;
  workin.record_count = 2;
  ChannelCapture report(7);
  ASSERT_TRUE(succeeded(summarise(ws, no_labels, stored_records())));
  EXPECT_EQ(facode.columns.row(g).size(), 321);
}

// The qtl( location before the first marker of its linkage map uses the
// first marker alone: a = exp(-2 (T1 - x)), b = 0; beyond the map's last
// position the job stops.
TEST_F(SummaryFixture, QtlLocationOnTheLinkageMap) {
  struct Case {
    double location;
    int32_t result;
    double a, b;
  };
  // Map of three markers at 10, 20, 40 (cM as in the map's units).  For
  // x = 15 between markers 1 and 2 the coefficients come from the Haldane
  // fractions rL = (1 - exp(-10))/2, rR = (1 - exp(-10))/2, worked out
  // here by the formulas themselves in R:
  //   rl <- (1-exp(-10))/2; rr <- rl; rlr <- rl+rr-2*rl*rr
  //   (1-2*rl)*rr*(1-rr)/rlr/(1-rlr)  -> 4.53999296689145e-05
  //   rl*(1-rl)*(1-2*rr)/rlr/(1-rlr)    -> 4.53999296689145e-05
  const std::vector<Case> cases = {
      {5.0, 0, std::exp(-10.0), 0.0},
      {15.0, 0, 4.53999296689145e-05, 4.53999296689145e-05},
      {41.0, 1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.location);
    SetUp();
    next_position_ = 1;
    const int32_t y = data_column("y", 0);
    response(y);
    accumulate(1, {1, 2});
    const int32_t markers = data_column("m", 3, 3);
    const int32_t q = derived_column("qtl(m,x)", 1, {-26, markers, 1, 0}, 1);
    facode.columns.row(q).set_real_argument(k.location);
    facode.transformation_count = 1;
    facode.transformation_op[1] = 68;
    facode.transformation_column[1] = 2;
    facode.transformation_operand[1] = 100;
    ws.x(100) = 3;
    ws.x(101) = 10;
    ws.x(102) = 20;
    ws.x(103) = 40;
    workin.record_count = 2;
    ChannelCapture report(7);
    const Status summed = summarise(ws, no_labels, stored_records());
    ASSERT_EQ(summed.failed(), k.result == 1) << summed.text();
    if (k.result == 1) {
      EXPECT_EQ(summed.text(), "qtl() location not on linkage group");
      continue;
    }
    EXPECT_FLOAT_EQ(std::bit_cast<float>(facode.columns.row(q).code()[2]), static_cast<float>(k.a));
    EXPECT_FLOAT_EQ(std::bit_cast<float>(facode.columns.row(q).code()[4]), static_cast<float>(k.b));
    EXPECT_EQ(facode.columns.row(q).code()[3], 1);  // fields 2 and 3: markers 1 and 2
  }
}

TEST_F(SummaryFixture, FamilyTermWithoutFamilyDataStopsTheJob) {
  const int32_t y = data_column("y", 0);
  response(y);
  accumulate(1, {1, 2});
  const int32_t fam = derived_column("fam(dam)", -33, {-33, 0, 0, 0}, 1);
  workin.record_count = 2;
  ChannelCapture report(7);
  const Status summed = summarise(ws, no_labels, stored_records());
  EXPECT_TRUE(summed.failed());
  EXPECT_EQ(summed.text(), "fam(dam) not defined.");
  const std::vector<std::string> lines = report.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], " Error: fam(dam) MUST be predefined using a ");
  EXPECT_EQ(lines.back(), " !FAMILY  fam(dam) <filename>  statement, or using !DOM 2 on a pedigree.");
  (void)fam;
}

TEST_F(SummaryFixture, SplineTermsStopUntilTheirSetUpExists) {
  const int32_t y = data_column("y", 0);
  response(y);
  accumulate(1, {1, 2});
  derived_column("spl(x,7)", -3, {-3, 0, 0, 7}, 1);
  workin.record_count = 2;
  ChannelCapture report(7);
  const Status summed = summarise(ws, no_labels, stored_records());
  EXPECT_TRUE(summed.failed());
  EXPECT_EQ(summed.text(), " Unable to form spl(x,7)");
}

// The summary's failure text holds at most 60 characters, a set-up
// failure's too: an mdz( term without its table names itself in 72.
TEST_F(SummaryFixture, SetUpFailureTextIsCutToSixtyCharacters) {
  const int32_t y = data_column("y", 0);
  response(y);
  accumulate(1, {1, 2});
  derived_column("mdz(a_rather_long_key_field_name)", column_kind::kMdz, {column_kind::kMdz, 0, 0, 2}, 1);
  workin.record_count = 2;
  ChannelCapture report(7);
  const Status summed = summarise(ws, no_labels, stored_records());
  EXPECT_TRUE(summed.failed());
  EXPECT_EQ(summed.text(), "mdz(a_rather_long_key_field_name) must be predefined with !M");
}

// ---------------------------------------------------------------------------
// Term lists

struct HighCase {
  const char* what;
  std::vector<dataline_t::HighPair> pairs;
  std::vector<int32_t> equations;
};

TEST_F(SummaryFixture, HighListGivesTheEquationsOfTheFirstLevels) {
  // Model: T (3 levels), A (5 levels), A.B (A 5 x B 4); equations from 2:
  // T 2-4, A 5-9, A.B 10-29 with level (i, j) at 10 + 4(i-1) + j - 1.
  const int32_t t = data_column("T", 3);
  const int32_t a = data_column("A", 5);
  const int32_t b = data_column("B", 4);
  const int32_t ab = derived_column("A.B", 20, {a, b, 5, 4});
  model_terms({t, a, ab});
  const std::vector<HighCase> cases = {
      {"A, 2", {{a, 2}}, {5, 6, 10, 11, 12, 13, 14, 15, 16, 17}},
      {"A, 10: all levels", {{a, 10}}, {5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                        18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
      {"B, 1: first B level in every A level", {{b, 1}}, {10, 14, 18, 22, 26}},
      {"T, 1 then A, 1; a 0 term ends the list", {{t, 1}, {a, 1}, {0, 0}}, {2, 5, 10, 11, 12, 13}},
  };
  for (const HighCase& k : cases) {
    SCOPED_TRACE(k.what);
    dataline.high = {};
    for (std::size_t i = 0; i < k.pairs.size(); ++i) dataline.high[i + 1] = k.pairs[i];
    EXPECT_EQ(sethigh(dataline, workin, facode), k.equations);
  }
}

TEST(Keynkey, RankOfEveryKey) {
  struct Case {
    std::vector<int32_t> keys, order;
  };
  const std::vector<Case> cases = {
      {{3, 1, 2}, {3, 1, 2}},
      {{1, 2, 2, 5}, {1, 2, 3, 4}},
      {{7}, {1}},
      {{5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}},
      {{2, 9, 4, 4, 1, 8}, {2, 6, 3, 4, 1, 5}},  // ties keep their order
  };
  for (const Case& k : cases) {
    std::vector<int32_t> order(k.keys.size(), 0);
    keynkey(k.keys, order);
    EXPECT_EQ(order, k.order);
  }
}

TEST(Keynkey, AgreesWithRanksCountedDirectly) {
  std::vector<int32_t> keys;
  uint32_t s = 12345;
  for (int i = 0; i < 500; ++i) {
    s = s * 1103515245u + 12345u;
    keys.push_back(static_cast<int32_t>((s >> 16) % 97));
  }
  std::vector<int32_t> order(keys.size());
  keynkey(keys, order);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // rank = 1 + smaller keys + equal keys before i
    int32_t rank = 1;
    for (std::size_t j = 0; j < keys.size(); ++j)
      if (keys[j] < keys[i] || (keys[j] == keys[i] && j < i)) ++rank;
    ASSERT_EQ(order[i], rank) << i;
  }
}

}  // namespace
}  // namespace ostrel
