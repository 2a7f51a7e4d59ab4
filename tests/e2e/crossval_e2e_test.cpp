// K-fold cross-validation ("!KCV") over the runs of a "!CYCLE": the
// animal example with a fold field, each of five runs leaving one fold out
// and a sixth run on all the data.
//
// Reference figures: kcv/kcv_reference.py (/usr/bin/python3, numpy) writes
// kcv/animal_kcv.csv (the example's records with fold = record % 5 + 1)
// and kcv/kcv_reference.txt: per animal its fold (1 for the founders,
// which have no record), the BLUP from the dense REML refit without its
// fold (the cross-validation effect) and from the fit on all records, then
// numpy's corrcoef of the two columns.  Levels of
// the pedigree factor are numbered in the order of the sorted pedigree
// file that the run writes (animal_ped.txt.SRT).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(OSTREL_SOURCE_ROOT) / "..";

struct Reference {
  int fold = 0;
  double cv = 0, full = 0;
};

std::map<std::string, Reference> read_reference(double& correlation) {
  std::map<std::string, Reference> ref;
  for (const std::string& line : lines_of(read_file(kSource / "tests" / "e2e" / "kcv" / "kcv_reference.txt"))) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    if (name == "corrcoef") {
      in >> correlation;
      continue;
    }
    Reference r;
    in >> r.fold >> r.cv >> r.full;
    ref[name] = r;
  }
  return ref;
}

std::string kcv_job(const std::string& data_line) {
  return "Animal model with k-fold cross-validation\n"
         "!CYCLE 1:6\n"
         " animal !P\n sex !A\n y\n fold !I 5\n"
         "animal_ped.txt !SORT !ALPHA\n" +
         data_line +
         "\n"
         "y ~ mu sex !r nrm(animal)\n"
         "residual units\n";
}

TEST(CrossValidation, FoldEffectsAndCorrelationEqualDenseRefits) {
  TempFolder folder("kcv");
  fs::copy(kSource / "examples" / "animal" / "animal_ped.txt", folder.path() / "animal_ped.txt");
  fs::copy(kSource / "tests" / "e2e" / "kcv" / "animal_kcv.csv", folder.path() / "animal_kcv.csv");
  write_file(folder.path() / "kcv.os", kcv_job("animal_kcv.csv !SKIP 1 !EXTRA 4 !KCV animal !FILTER fold !EXCLUDE $I"));
  const ProgramRun run = run_ostrel({"kcv.os"}, folder.path());
  const std::string report = read_file(folder.path() / "kcv.osr");
  ASSERT_EQ(run.exit_status, 0) << report;

  std::vector<std::string> order;  // level -> animal
  for (const std::string& line : lines_of(read_file(folder.path() / "animal_ped.txt.SRT"))) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    order.push_back(name);
  }
  ASSERT_EQ(order.size(), 280u);
  double correlation = 0;
  const std::map<std::string, Reference> ref = read_reference(correlation);

  const std::vector<std::string> table = lines_of(read_file(folder.path() / "kcv.kcv"));
  // The heading and all 280 animals: the 40 without a record stay in
  // fold 1 and are predicted by the run that leaves fold 1 out.
  ASSERT_EQ(table.size(), 281u);
  EXPECT_EQ(table[0], "animal fold CVeffect StndEffect");
  for (std::size_t k = 1; k < table.size(); ++k) {
    const std::string& line = table[k];
    const int level = std::atoi(line.substr(0, 6).c_str());
    const int fold = std::atoi(line.substr(6, 6).c_str());
    const double cv = std::strtod(line.substr(12, 12).c_str(), nullptr);
    const double full = std::strtod(line.substr(24, 12).c_str(), nullptr);
    ASSERT_GE(level, 1);
    ASSERT_LE(level, 280);
    const auto it = ref.find(order[static_cast<std::size_t>(level - 1)]);
    ASSERT_NE(it, ref.end()) << line;
    SCOPED_TRACE(line);
    EXPECT_EQ(fold, it->second.fold);
    // Written with 4 decimals; the REML fits agree to about 1e-4.
    EXPECT_NEAR(cv, it->second.cv, 2e-4);
    EXPECT_NEAR(full, it->second.full, 2e-4);
  }
  // The correlation line; numpy's corrcoef of the reference columns (the
  // fits agree to about 1e-4, so the printed value to one unit more).
  const std::string head = " Notice: k-fold Cross Validation for animal\n         Correlation: ";
  const std::size_t at = report.find(head);
  ASSERT_NE(at, std::string::npos) << report;
  const std::string line = report.substr(at + head.size(), report.find('\n', at + head.size()) - at - head.size());
  EXPECT_NEAR(std::strtod(line.substr(0, 7).c_str(), nullptr), correlation, 2e-4) << line;
  EXPECT_EQ(line.substr(7), " based on 280 predicted values");
}

TEST(CrossValidation, WithoutFilterItIsIgnoredWithAWarning) {
  TempFolder folder("kcv-warning");
  fs::copy(kSource / "examples" / "animal" / "animal_ped.txt", folder.path() / "animal_ped.txt");
  fs::copy(kSource / "tests" / "e2e" / "kcv" / "animal_kcv.csv", folder.path() / "animal_kcv.csv");
  write_file(folder.path() / "kcv.os", kcv_job("animal_kcv.csv !SKIP 1 !KCV animal"));
  const ProgramRun run = run_ostrel({"kcv.os"}, folder.path());
  const std::string report = read_file(folder.path() / "kcv.osr");
  EXPECT_EQ(run.exit_status, 0) << report;
  EXPECT_EQ(count_of(report, " Warning: !KCV ignored because !FILTER, !EXCLUDE and !CYCLE are not set.\n"), 6u)
      << report;
  EXPECT_FALSE(fs::exists(folder.path() / "kcv.kcv"));
}

}  // namespace
}  // namespace ostrel::e2e
