// The data summary file (".oss", "!SUM"): factor cell counts, variate
// histograms and statistics, and correlations with their pair counts.
// tests/data/oss_data.csv has missing values in four variates, zeros in
// one, a constant field and a group of three variates.  The summary shows
// the stored records (those with a response, y); the figures below
// come from pandas/numpy on that file (tests/e2e/refs/oss_summary.py,
// run with /usr/bin/python3, writes the file and prints them).  The layout
// is checked once against a golden file (tests/e2e/refs/oss_data.oss,
// reviewed by hand against the figures below; the title line with the run
// stamp is left out).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kJob =
    "Summary test\n"
    " site !A\n animal !I\n y\n x\n w\n g !G 3\n"
    "oss_data.csv !SKIP 1 !SUM 1 !MVINCLUDE\n"
    "y ~ mu x !r site\n";

class DataSummaryE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder("oss");
    write_file(folder_->path() / "oss_data.csv", read_file(fs::path(OSTREL_TEST_DATA) / "oss_data.csv"));
    write_file(folder_->path() / "job.os", kJob);
    run_ = new ProgramRun(run_ostrel({"job.os"}, folder_->path()));
    oss_ = new std::string(read_file(folder_->path() / "job.oss"));
  }
  static void TearDownTestSuite() {
    delete oss_;
    delete run_;
    delete folder_;
  }
  // The text of the block of a column: from its heading to the next one.
  static std::string block(const std::string& heading) {
    const std::size_t at = oss_->find(heading);
    if (at == std::string::npos) return "";
    const std::size_t end = oss_->find("------> ", at + heading.size());
    return oss_->substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  static double number_after(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return NAN;
    return std::stod(text.substr(at + label.size()));
  }
  static TempFolder* folder_;
  static ProgramRun* run_;
  static std::string* oss_;
};
TempFolder* DataSummaryE2e::folder_ = nullptr;
ProgramRun* DataSummaryE2e::run_ = nullptr;
std::string* DataSummaryE2e::oss_ = nullptr;

TEST_F(DataSummaryE2e, TheJobRunsAndWritesTheFile) {
  EXPECT_EQ(run_->exit_status, 0) << run_->out;
  EXPECT_FALSE(oss_->empty());
}

// Variates: n, minimum (ignoring zeros), mean, sd (n - 1), maximum, from
// pandas (oss_summary.py); G12.5 shows 5 significant digits.
TEST_F(DataSummaryE2e, VariateStatisticsEqualPandas) {
  struct Figures {
    std::string heading;
    int n, zeros;
    double min, mean, sd, max;
  };
  const std::vector<Figures> figures = {
      {"------> y\n", 77, 0, 31.43, 50.44844155844156, 8.760888573194752, 70.98},
      {"------> x\n", 68, 13, 0.1, 2.9617647058823526, 2.4486992838273, 7.9},
      {"------> g\n", 77, 0, -1.172, 0.896883116883117, 0.9478293758015006, 3.004},
      {"------> g [  2]", 70, 0, -0.053, 1.9424857142857141, 0.904726954451895, 4.057},
      {"------> g [  3]", 71, 0, 0.906, 2.9633098591549296, 0.9821555970931531, 6.04},
  };
  for (const Figures& f : figures) {
    SCOPED_TRACE(f.heading);
    const std::string b = block(f.heading);
    ASSERT_FALSE(b.empty()) << *oss_;
    EXPECT_NEAR(number_after(b, " Minimum "), f.min, 1e-4 * std::abs(f.min) + 1e-9);
    EXPECT_EQ(number_after(b, "(ignoring"), f.zeros);
    EXPECT_NEAR(number_after(b, " Mean    "), f.mean, 1e-4 * std::abs(f.mean));
    EXPECT_NEAR(number_after(b, "Standard Deviation"), f.sd, 1e-4 * f.sd);
    const std::size_t max_at = b.find(" Maximum ");
    ASSERT_NE(max_at, std::string::npos);
    std::istringstream line(b.substr(max_at + 9));
    double max = 0;
    int n = 0;
    line >> max >> n;
    EXPECT_NEAR(max, f.max, 1e-4 * std::abs(f.max));
    EXPECT_EQ(n, f.n);
  }
}

// The bins as shown, after the merging of sparse bins (numpy, same rules).
TEST_F(DataSummaryE2e, HistogramCountsEqualNumpy) {
  struct Bins {
    std::string heading;
    std::vector<int> counts;
  };
  const std::vector<Bins> bins = {
      {"------> y\n", {2, 0, 1, 4, 4, 7, 7, 6, 7, 5, 8, 3, 3, 3, 9, 2, 1, 3, 1, 1}},
      // zeros fall into no bin
      {"------> x\n", {2, 0, 4, 2, 1, 1, 3, 1, 1, 2, 7, 2, 3, 1, 4, 0, 1, 3, 2, 0, 1, 0, 0, 3, 0, 0, 4, 2, 4, 0, 0, 1}},
      {"------> g\n", {1, 3, 2, 3, 1, 1, 4, 7, 7, 7, 9, 5, 7, 5, 3, 1, 4, 2, 1, 1, 3}},
      {"------> g [  3]", {1, 1, 0, 1, 2, 3, 2, 2, 4, 2, 0, 2, 2, 3, 3, 7, 3, 2, 1, 4, 4,
                           2, 6, 4, 1, 3, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Bins& h : bins) {
    SCOPED_TRACE(h.heading);
    const std::string b = block(h.heading);
    const std::size_t at = b.find("observations distributed\n");
    ASSERT_NE(at, std::string::npos) << b;
    std::istringstream rest(b.substr(at + 25));
    std::vector<int> shown;
    for (int v; rest >> v;) shown.push_back(v);
    EXPECT_EQ(shown, h.counts);
  }
}

// Correlations (pandas Series.corr over the pairs present) and pair counts.
TEST_F(DataSummaryE2e, CorrelationsEqualPandas) {
  // x with y: one line after the heading "Correlations and counts of x with".
  const std::string x = block("------> x\n");
  const std::size_t at = x.find("Correlations and counts of x with");
  ASSERT_NE(at, std::string::npos) << x;
  std::istringstream xl(x.substr(x.find('\n', x.find('\n', at) + 1) + 1));
  double r = 0;
  int n = 0;
  xl >> r >> n;
  EXPECT_NEAR(r, 0.01146, 1e-5);
  EXPECT_EQ(n, 68);
  // Among the fields of g: row 2 (g2 with g1), row 3 (g3 with g1, g2).
  const std::string g = block("------> g [  3]");
  const std::size_t among = g.find("Correlations and counts among columns of g");
  ASSERT_NE(among, std::string::npos) << g;
  std::istringstream gl(g.substr(g.find('\n', among) + 1));
  std::vector<double> v;
  for (double d; gl >> d;) v.push_back(d);
  const std::vector<double> expected = {-0.05275, 70, 1.0, 1, 0.02840, 71, 0.02638, 64, 1.0, 2};
  ASSERT_EQ(v.size(), expected.size());
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], expected[i], 1e-5) << i;
}

// Factors: site's 12 levels in two Level/Count pairs (pandas value_counts
// in the order the labels are first met); animal's 44 levels (the codes of
// all records read) as a table of frequencies over the stored records: 3
// levels with none (levels 4, 39, 43), 16 with 1 record, 16 with 2, 8 with
// 3, 1 with 5 (level 26).  w is constant.
TEST_F(DataSummaryE2e, FactorCountsEqualPandas) {
  const std::string site = block(" ------> site has");
  EXPECT_NE(site.find(" Count:      7      7      7      6      7      7      6      6      6      6\n"),
            std::string::npos)
      << site;
  EXPECT_NE(site.find(" Count:      6      6\n"), std::string::npos) << site;
  const std::string animal = block(" ------> animal has");
  EXPECT_NE(animal.find("has      44 levels"), std::string::npos) << animal;
  for (const std::string line :
       {"       3 level(s) with       0 observations    4   39   43\n", "      16 level(s) with       1 observations\n",
        "      16 level(s) with       2 observations\n", "       8 level(s) with       3 observations\n",
        "       1 level(s) with       5 observations   26\n"})
    EXPECT_NE(animal.find(line), std::string::npos) << animal;
  EXPECT_NE(oss_->find(" ------> w has constant value  5.0000    "), std::string::npos) << *oss_;
}

TEST_F(DataSummaryE2e, LayoutEqualsTheGoldenFile) {
  const std::string golden = read_file(fs::path(OSTREL_SOURCE_ROOT) / "../tests/e2e/refs/oss_data.oss");
  const std::string body = oss_->substr(oss_->find('\n') + 1);
  EXPECT_EQ(body, golden);
}

// A second data set with missing values: sleepstudy with every 7th response
// and every 11th Days value missing (tests/data/sleepstudy_na.csv).  The
// stored records are the 155 with a response.  Figures from pandas:
//   d = pd.read_csv("tests/data/sleepstudy_na.csv"); s = d[d.Reaction.notna()]
//   s.Days.dropna(): n 141, 13 zeros, min of the non-zero values 1, mean
//   4.602836879432624, std 2.888102275158041; s.Reaction: n 155, mean
//   298.4643064516129, std 56.55803640977389; Reaction with Days over the
//   141 pairs: corr 0.50679.
TEST(DataSummarySecondSetE2e, SleepstudyFiguresEqualPandas) {
  TempFolder folder("oss-sleep");
  write_file(folder.path() / "s.csv", read_file(fs::path(OSTREL_TEST_DATA) / "sleepstudy_na.csv"));
  write_file(folder.path() / "job.os",
             "Sleep\n Reaction\n Days\n Subject !A\ns.csv !SKIP 1 !SUM 1 !MVINCLUDE\nReaction ~ mu Days !r Subject\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const std::string oss = read_file(folder.path() / "job.oss");
  EXPECT_NE(oss.find(" Mean      298.46     Standard Deviation  56.558    \n"), std::string::npos) << oss;
  EXPECT_NE(
      oss.find(" Minimum   1.0000     (ignoring   13 zeros)\n Mean      4.6028     Standard Deviation  2.8881    \n"
               " Maximum   9.0000           141 observations distributed"),
      std::string::npos)
      << oss;
  EXPECT_NE(oss.find("Correlations and counts of Days with\n  Reaction\n   0.50679   141\n"), std::string::npos) << oss;
  EXPECT_NE(oss.find(" ------> Subject has      18 levels\n"), std::string::npos) << oss;
}

// A range that scales to exactly 75 bins puts its largest value one past
// the 75th bin: it is counted in bin 75.  Values 1, 40, 40, 76: scale 1,
// bins 1, 40, 40, 76 -> 75; 72 empty bins among 75 merge in groups of 37
// (bin 2 empty): 1 | 2 | 1, every value shown.
TEST(DataSummarySecondSetE2e, TheLargestValueOfAFullRangeIsCountedInTheLastBin) {
  TempFolder folder("oss-bins");
  write_file(folder.path() / "d.txt", "1 1\n40 2\n40 1\n76 2\n");
  write_file(folder.path() / "job.os", "Bins\n y\n g !I\nd.txt !SUM 1\ny ~ mu g\n");
  run_ostrel({"job.os"}, folder.path());
  const std::string oss = read_file(folder.path() / "job.oss");
  EXPECT_NE(oss.find("4 observations distributed\n    1    2    1\n"), std::string::npos) << oss;
}

}  // namespace
}  // namespace ostrel::e2e
