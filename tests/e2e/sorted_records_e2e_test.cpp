// Jobs whose residual set-up sorts the records: a residual of two
// sections whose records are interleaved in the data file, without and
// with known weights.  The program puts the records in section order
// before the iterations, so a shuffled file must fit exactly as the same
// records written in that sorted order: the same iteration history,
// component table, solutions and log-likelihood, and the fitted-value
// file must list the records of the shuffled file in its own order.
//
// The data are Dyestuff (batches coded 1-6) with the weights of
// examples/dyestuff_weighted and a section code 1, 2, 1, 2, ... by
// original record, shuffled with
//   /usr/bin/python3 -c "import numpy as np; print(np.random.default_rng(7).permutation(30))"
// kSorted holds the same records ordered by section, keeping the order of
// the shuffled file within a section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/binary_data.h"
#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

// batch section yield weight
const std::string kShuffled =
    "3 1 1605 0.5\n3 1 1560 3.0\n1 1 1580 3.0\n6 1 1480 1.5\n5 1 1515 0.5\n5 1 1625 3.0\n4 2 1595 0.5\n"
    "1 2 1520 1.5\n6 2 1450 0.5\n4 2 1545 3.0\n4 1 1465 1.5\n3 2 1510 1.5\n1 1 1545 1.0\n6 2 1520 1.0\n"
    "5 2 1635 1.5\n3 1 1595 1.0\n2 1 1560 1.5\n2 2 1490 0.5\n1 2 1440 2.0\n4 2 1445 1.0\n2 1 1555 2.0\n"
    "4 1 1440 2.0\n5 1 1595 1.0\n2 2 1540 1.0\n6 2 1445 3.0\n6 1 1455 2.0\n1 1 1440 0.5\n5 2 1630 2.0\n"
    "2 2 1495 3.0\n3 2 1550 2.0\n";
const std::string kSorted =
    "3 1 1605 0.5\n3 1 1560 3.0\n1 1 1580 3.0\n6 1 1480 1.5\n5 1 1515 0.5\n5 1 1625 3.0\n4 1 1465 1.5\n"
    "1 1 1545 1.0\n3 1 1595 1.0\n2 1 1560 1.5\n2 1 1555 2.0\n4 1 1440 2.0\n5 1 1595 1.0\n6 1 1455 2.0\n"
    "1 1 1440 0.5\n4 2 1595 0.5\n1 2 1520 1.5\n6 2 1450 0.5\n4 2 1545 3.0\n3 2 1510 1.5\n6 2 1520 1.0\n"
    "5 2 1635 1.5\n2 2 1490 0.5\n1 2 1440 2.0\n4 2 1445 1.0\n2 2 1540 1.0\n6 2 1445 3.0\n5 2 1630 2.0\n"
    "2 2 1495 3.0\n3 2 1550 2.0\n";
// Record k of kSorted is record kSortedFrom[k] of kShuffled.
const int kSortedFrom[] = {0, 1, 2, 3,  4,  5,  6,  11, 13, 16, 17, 21, 22, 23, 26, 27,
                           7, 8, 9, 10, 12, 14, 15, 18, 19, 20, 24, 25, 28, 29, 30};

// "!RES 2" asks for the data copy with the residuals in doubles (.drs).
std::string job(bool weighted, const std::string& qualifiers = "") {
  return std::string("Dyestuff in two interleaved residual sections\n Batch 6\n sec 2\n Yield\n w\ndata.txt !RES 2") +
         qualifiers + "\n" + (weighted ? "Yield !WT w ~ mu !r Batch\n" : "Yield ~ mu !r Batch\n") +
         "residual at(sec,1).units + at(sec,2).units\n";
}

struct Fit {
  int exit_status = -1;
  std::string report, xml, rsv, sln, yht, res;
  std::vector<std::vector<double>> copy;  // records of the .drs copy
};

Fit run_fit(bool weighted, const std::string& data, const std::string& qualifiers = "") {
  TempFolder folder("sorted");
  write_file(folder.path() / "data.txt", data);
  write_file(folder.path() / "job.os", job(weighted, qualifiers));
  Fit f;
  f.exit_status = run_ostrel({"-X", "job.os"}, folder.path()).exit_status;
  f.report = read_file(folder.path() / "job.osr");
  f.xml = read_file(folder.path() / "job.xml");
  f.rsv = read_file(folder.path() / "job.rsv");
  f.sln = read_file(folder.path() / "job.sln");
  f.yht = read_file(folder.path() / "job.yht");
  f.res = read_file(folder.path() / "job.res");
  f.copy = double_records(folder.path() / "job.drs");
  return f;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of the report from the first iteration line to the end of the
// fixed-effect table, less those that name the run's time or folder.
std::vector<std::string> fit_lines(const std::string& report) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : lines_of(report)) {
    in = in || line.find(" LogL=") != std::string::npos;
    if (in && line.find("Finished") == std::string::npos && line.find(':') == std::string::npos) out.push_back(line);
  }
  return out;
}

// The data rows of a fitted-value file: record number, then the fields.
std::vector<std::vector<std::string>> yht_rows(const std::string& yht) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(yht)) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    if (!fields.empty() && fields[0] != "Record") rows.push_back(fields);
  }
  return rows;
}

void expect_same_fit(bool weighted) {
  const Fit shuffled = run_fit(weighted, kShuffled);
  const Fit sorted = run_fit(weighted, kSorted);
  ASSERT_EQ(shuffled.exit_status, 0) << shuffled.report;
  ASSERT_EQ(sorted.exit_status, 0) << sorted.report;
  EXPECT_TRUE(has(sorted.report, "LogL Converged")) << sorted.report;
  // The rows reach the iterations in the same order, so every figure is
  // the same to the last digit printed.
  const std::vector<std::string> lines = fit_lines(sorted.report);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with(" Residual_2");
  })) << sorted.report;
  EXPECT_EQ(fit_lines(shuffled.report), lines);
  EXPECT_EQ(last_logl(shuffled.xml), last_logl(sorted.xml));
  EXPECT_EQ(rsv_values(shuffled.rsv), rsv_values(sorted.rsv));
  EXPECT_FALSE(sorted.sln.empty());
  EXPECT_EQ(shuffled.sln, sorted.sln);

  // Record r of the shuffled file is listed r-th, with the fitted value
  // and residual of its place in the sorted file.
  const auto by_shuffled = yht_rows(shuffled.yht);
  const auto by_sorted = yht_rows(sorted.yht);
  ASSERT_EQ(by_shuffled.size(), 30u) << shuffled.yht;
  ASSERT_EQ(by_sorted.size(), 30u) << sorted.yht;
  for (int k = 1; k <= 30; ++k) {
    SCOPED_TRACE(k);
    const auto& from_sorted = by_sorted[static_cast<std::size_t>(k - 1)];
    const auto& from_shuffled = by_shuffled[static_cast<std::size_t>(kSortedFrom[k] - 1)];
    EXPECT_EQ(from_sorted[0], std::to_string(k));
    EXPECT_EQ(from_shuffled[0], std::to_string(kSortedFrom[k]));
    EXPECT_EQ(std::vector<std::string>(from_shuffled.begin() + 1, from_shuffled.end()),
              std::vector<std::string>(from_sorted.begin() + 1, from_sorted.end()));
  }

  // The data copy keeps the records of each file in that file's order,
  // each with its own residual: the four fields and the residual.
  ASSERT_EQ(shuffled.copy.size(), 30u);
  ASSERT_EQ(sorted.copy.size(), 30u);
  for (int k = 1; k <= 30; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(shuffled.copy[static_cast<std::size_t>(kSortedFrom[k] - 1)],
              sorted.copy[static_cast<std::size_t>(k - 1)]);
    EXPECT_EQ(sorted.copy[static_cast<std::size_t>(k - 1)].size(), 5u);
  }
}

TEST(SortedRecordsE2E, InterleavedSectionsFitAsTheSortedFile) { expect_same_fit(false); }

TEST(SortedRecordsE2E, WeightsFollowTheirRecordsIntoSectionOrder) { expect_same_fit(true); }

// The shuffled fits against the models they stand for: a residual
// variance per section, V = diag(s_sec(i) / w_i) + g Z Z' (w = 1 without
// weights).  References, nlme and numpy agreeing to 1e-6 relative:
//   R 4.2, nlme: lme(y ~ 1, random = ~1|b, weights = varIdent(form =
//   ~1|sec), method = "REML") on the shuffled data (factors b and sec),
//   and with weights = varComb(varIdent(form = ~1|sec), varFixed(~1/w));
//   the section variances are sigma^2 times the squared varIdent ratios,
//   logLik + (29/2) ln(2 pi) drops the constant;
//   a dense numpy maximisation of -(1/2)(ln|V| + ln|X'V^-1X| + y'Py)
//   (Newton steps on central differences of the log variances until the
//   gradient is below 1e-8).
// Unweighted: nlme 1766.3266, 2345.0062, 2556.8218, logL -133.1692253;
// numpy 1766.32754, 2345.00652, 2556.82105, logL -133.16922528, mu
// 1527.59839.  Weighted: nlme 2477.5190, 2557.6777, 3662.7735, logL
// -133.3776928; numpy 2477.51914, 2557.67777, 3662.77345, logL
// -133.37769276.  The weighted run stops where the likelihood is flat:
// numpy puts its values (2476.558, 2560.495, 3659.496) 3e-6 below the
// maximum, so its components are checked to 2e-3 relative.  The restart
// file holds 7 significant digits, the XML log-likelihood 4 decimals.
TEST(SortedRecordsE2E, InterleavedSectionsFitTheHeterogeneousResidualModel) {
  const struct {
    bool weighted;
    double batch, section1, section2, logl, relative;
  } cases[] = {{false, 1766.32754, 2345.00652, 2556.82105, -133.16922528, 2e-6},
               {true, 2477.51914, 2557.67777, 3662.77345, -133.37769276, 2e-3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weighted ? "weighted" : "unweighted");
    const Fit f = run_fit(c.weighted, kShuffled);
    ASSERT_EQ(f.exit_status, 0) << f.report;
    const std::vector<double> gamma = rsv_values(f.rsv);
    ASSERT_GE(gamma.size(), 5u) << f.rsv;
    EXPECT_NEAR(gamma[2], c.batch, c.relative * c.batch) << f.rsv;
    EXPECT_NEAR(gamma[3], c.section1, c.relative * c.section1) << f.rsv;
    EXPECT_NEAR(gamma[4], c.section2, c.relative * c.section2) << f.rsv;
    EXPECT_NEAR(last_logl(f.xml), c.logl, 1e-4) << f.xml;
    if (!c.weighted) {
      EXPECT_TRUE(has(f.report, "                    1    1527.60  ")) << f.report;
      // Hat values take each record's section variance: numpy
      // (refs/sections_hat.py) gives 0.169729 for records 1-3, 0.172144
      // for record 4, 0.157884 and 0.155668 for records 7 and 8, and the
      // sum 4.91538347 (the file prints 4 digits, the trace 8).
      const auto rows = yht_rows(f.yht);
      ASSERT_EQ(rows.size(), 30u) << f.yht;
      const double hats[] = {0.169729, 0.169729, 0.169729, 0.172144, 0.169729, 0.169729, 0.157884, 0.155668};
      for (int k = 0; k < 8; ++k) EXPECT_NEAR(std::strtod(rows[k][3].c_str(), nullptr), hats[k], 6e-5) << k + 1;
      const auto at = f.res.find("Trace of W(W'R^W+G^)^W'");
      ASSERT_NE(at, std::string::npos) << f.res;
      EXPECT_NEAR(std::strtod(f.res.c_str() + at + 23, nullptr), 4.91538347, 1e-5 * 4.91538347) << f.res;
    }
  }
}

// A "!CALC" program walks the records in the data file's order, reading
// each record's fields, and its weights go back to the records in their
// sorted places: squaring the weight field in the program fits exactly as
// the file with squared weights (every weight squares exactly).
// Each residual section gets its own residual checks, and "!OUT" the
// residual columns of its own variance.  refs/sections_outliers.py (numpy,
// at the components above; run on kSorted) gives the residual ranges
// -70.5411..69.4589 (section 1) and -70.5411..91.77609 (section 2), and
// R^-1 e, AOMstat = 0.0204386, 1.08621 (sorted record 1 = shuffled 1),
// 0.0358946, 1.97785 (sorted record 16 = shuffled 7); the fit agrees to
// about 1e-6, the file prints 4 digits.
TEST(SortedRecordsE2E, EverySectionGetsItsResidualChecksAndOutlierColumns) {
  const Fit f = run_fit(false, kShuffled, " !OUT");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_TRUE(has(f.res, "Plot of Residuals [  -70.5411   69.4589] vs Fitted values [")) << f.res;
  EXPECT_TRUE(has(f.res, "Plot of Residuals [  -70.5411   91.776"))
      << f.res;  // 91.77609: the last digit rounds either way
  EXPECT_TRUE(has(f.res, "_RvE_1")) << f.res;
  EXPECT_TRUE(has(f.res, "_RvE_2")) << f.res;
  EXPECT_TRUE(has(f.res, "SLOPES FOR LOG(ABS(RES)) on LOG(PV) for Section   2")) << f.res;
  const auto rows = yht_rows(f.yht);
  ASSERT_EQ(rows.size(), 30u) << f.yht;
  const struct {
    std::size_t record;
    double rinv, aom;
  } cases[] = {{1, 0.0204386, 1.08621}, {7, 0.0358946, 1.97785}};
  for (const auto& c : cases) {
    ASSERT_GE(rows[c.record - 1].size(), 6u) << f.yht;
    EXPECT_NEAR(std::stod(rows[c.record - 1][4]), c.rinv, 5e-4 * c.rinv) << c.record;
    EXPECT_NEAR(std::stod(rows[c.record - 1][5]), c.aom, 5e-4 * c.aom) << c.record;
  }
}

TEST(SortedRecordsE2E, CalcProgramWeightsFollowTheirRecords) {
  std::string squared;
  for (const std::string& line : lines_of(kShuffled)) {
    std::istringstream in(line);
    std::string b, sec, y;
    double w = 0.0;
    in >> b >> sec >> y >> w;
    std::ostringstream out;
    out << b << ' ' << sec << ' ' << y << ' ' << w * w << '\n';
    squared += out.str();
  }
  TempFolder folder("sorted-calc");
  write_file(folder.path() / "data.txt", kShuffled);
  write_file(folder.path() / "squared.txt", squared);
  std::string calc_job = job(true);
  calc_job.insert(calc_job.find("data.txt"), "!CALC W1 = V4*V4\n");
  write_file(folder.path() / "calc.os", calc_job);
  std::string plain_job = job(true);
  plain_job.replace(plain_job.find("data.txt"), 8, "squared.txt");
  write_file(folder.path() / "plain.os", plain_job);
  ASSERT_EQ(run_ostrel({"calc.os"}, folder.path()).exit_status, 0) << read_file(folder.path() / "calc.osr");
  ASSERT_EQ(run_ostrel({"plain.os"}, folder.path()).exit_status, 0) << read_file(folder.path() / "plain.osr");
  const std::string calc = read_file(folder.path() / "calc.osr");
  const std::string notice = "  Notice: CALC cannot access DATA variables (V) if FILTERED or SORTED";
  EXPECT_TRUE(has(calc, notice)) << calc;
  // Beyond the notice and the empty line before it the reports differ only
  // by the name of the data copy.
  const auto without_empty = [](std::vector<std::string> lines) {
    // The list of files written names each job's own files.
    std::erase_if(lines, [](const std::string& l) {
      return l.empty() || l.find(".drs") != std::string::npos || l.find("calc.") != std::string::npos ||
             l.find("plain.") != std::string::npos;
    });
    return lines;
  };
  EXPECT_EQ(without_empty(fit_lines(calc)), without_empty(fit_lines(read_file(folder.path() / "plain.osr"))));
  EXPECT_EQ(rsv_values(read_file(folder.path() / "calc.rsv")), rsv_values(read_file(folder.path() / "plain.rsv")));
  EXPECT_EQ(read_file(folder.path() / "calc.yht"), read_file(folder.path() / "plain.yht"));
}

// Without a weight field the program's weights take the same road: the
// records keep weights of 1 until the program sets them, in data order,
// and they go back to the records in their sorted places.  The program
// squares the data's weight column, so the fit must be the one with the
// weight field w and the same program (which the test above ties to the
// file of squared weights).
TEST(SortedRecordsE2E, CalcProgramWeightsWithoutAWeightFieldFollowTheirRecords) {
  TempFolder folder("sorted-calc-nofield");
  write_file(folder.path() / "data.txt", kShuffled);
  std::map<bool, std::string> report, rsv, yht;
  for (const bool field : {false, true}) {
    std::string text = job(field);
    text.insert(text.find("data.txt"), "!CALC W1 = V4*V4\n");
    const std::string name = field ? "field" : "nofield";
    write_file(folder.path() / (name + ".os"), text);
    ASSERT_EQ(run_ostrel({name + ".os"}, folder.path()).exit_status, 0) << read_file(folder.path() / (name + ".osr"));
    for (const std::string& line : lines_of(read_file(folder.path() / (name + ".osr"))))
      if (line.find(" LogL=") != std::string::npos) report[field] += line + "\n";
    rsv[field] = read_file(folder.path() / (name + ".rsv"));
    yht[field] = read_file(folder.path() / (name + ".yht"));
  }
  EXPECT_FALSE(report[false].empty());
  EXPECT_EQ(report[false], report[true]);
  EXPECT_EQ(rsv_values(rsv[false]), rsv_values(rsv[true]));
  EXPECT_EQ(yht[false], yht[true]);
}

}  // namespace
}  // namespace ostrel::e2e
