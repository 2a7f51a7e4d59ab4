// A pedigree factor named bare as a random term ("!r animal") is fitted
// with the inverse relationship matrix of the pedigree, exactly as
// "!r nrm(animal)": both spellings give the same iterations, components
// and solutions, and the fit is the dense REML of the animal model.
//
// Data: tests/e2e/refs/inbred_animal_ped.txt and inbred_animal.csv, 330
// animals over six generations (69 of them inbred, the most inbred with
// F = 0.25) and 360 records, generated with a fixed seed by
// tests/e2e/refs/inbred_animal.R.
//
// Reference figures: the same script (cd tests/e2e/refs && Rscript
// inbred_animal.R): A by the tabular method, V = s2a Z A Z' + s2e I, X =
// [1, sex F], the REML log-likelihood profiled over s2e and maximised by
// Newton steps in log gamma; then the mixed-model equations with A^-1 at
// the optimum give the solutions and their standard errors.  The
// log-likelihood is without the constant -(nu/2) log 2 pi, as the program
// prints it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"
#include "e2e/sln_csv.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

struct AnimalRun {
  int exit_status = -1;
  std::string report, xml, rsv;
  std::vector<SlnCsvLine> sln;
};

AnimalRun run_animal(const std::string& term) {
  TempFolder folder("pedterm");
  const fs::path refs = fs::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "e2e" / "refs";
  fs::copy(refs / "inbred_animal_ped.txt", folder.path() / "inbred_animal_ped.txt");
  fs::copy(refs / "inbred_animal.csv", folder.path() / "inbred_animal.csv");
  write_file(folder.path() / "job.os",
             "Inbred animals\n animal !P\n sex !A\n y\ninbred_animal_ped.txt !ALPHA\n"
             "inbred_animal.csv !SKIP 1 !SLN 2\ny ~ mu sex !r " +
                 term + "\nresidual units\n");
  AnimalRun r;
  r.exit_status = run_ostrel({"-X", "job.os"}, folder.path()).exit_status;
  r.report = read_file(folder.path() / "job.osr");
  r.xml = read_file(folder.path() / "job.xml");
  r.rsv = read_file(folder.path() / "job.rsv");
  r.sln = sln_csv_lines(read_file(folder.path() / "job_sln.csv"));
  return r;
}

// The iteration lines of the report and the variance-component rows of
// the term and the residual, from their numbers on (so that the term's
// name drops out).
std::vector<std::string> fit_lines(const std::string& report) {
  std::vector<std::string> kept;
  for (const std::string& line : lines_of(report)) {
    if (line.find(" LogL=") != std::string::npos) kept.push_back(line);
    for (const char* tag : {"NRM_V", "SCA_V"}) {
      const auto at = line.find(tag);
      if (at != std::string::npos) kept.push_back(line.substr(at));
    }
  }
  return kept;
}

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

TEST(PedigreeTermE2E, BareFactorIsFittedAsItsRelationshipInverse) {
  const AnimalRun bare = run_animal("animal");
  const AnimalRun nrm = run_animal("nrm(animal)");
  ASSERT_EQ(bare.exit_status, 0) << bare.report;
  ASSERT_EQ(nrm.exit_status, 0) << nrm.report;
  EXPECT_NE(bare.report.find("LogL Converged"), std::string::npos) << bare.report;

  // The same iterations (each LogL, S2 and gamma) and components.
  const std::vector<std::string> lines = fit_lines(bare.report);
  ASSERT_GE(lines.size(), 4u) << bare.report;
  EXPECT_EQ(lines, fit_lines(nrm.report)) << bare.report << nrm.report;

  // The same solutions, line by line, under the two names.
  ASSERT_EQ(bare.sln.size(), 3u + 330u);
  ASSERT_EQ(nrm.sln.size(), bare.sln.size());
  for (std::size_t i = 0; i < bare.sln.size(); ++i) {
    const SlnCsvLine& b = bare.sln[i];
    const SlnCsvLine& n = nrm.sln[i];
    EXPECT_EQ(b.term == "animal" ? std::string("nrm(animal)") : b.term, n.term) << i;
    EXPECT_EQ(b.level, n.level) << i;
    EXPECT_EQ(b.effect, n.effect) << i;
    EXPECT_EQ(b.se, n.se) << i;
  }

  // The dense REML optimum (inbred_animal.R).  The iterations stop on a
  // small change of LogL; there gamma lies 2.5e-7 (relative) from the
  // maximum, and the restart file prints it with 7 digits.
  const std::vector<double> gamma = rsv_values(bare.rsv);
  ASSERT_GE(gamma.size(), 5u) << bare.rsv;
  EXPECT_NEAR(gamma[3], 0.437260427406759, 2e-6 * 0.437260427406759) << bare.rsv;
  // S2 printed with 5 significant digits; LogL in the XML with 7.
  EXPECT_NEAR(last_s2(bare.report), 6.80191366855949, 5e-5 * 6.80191366855949);
  EXPECT_NEAR(last_logl(bare.xml), -578.145438248577, 5e-4);

  // Solutions and standard errors, printed with 6 significant digits, at
  // the program's converged gamma and s2e (within 1e-5 of the optimum):
  // held to 2e-5 relative.  The program keeps the first sex level met (M)
  // at 0; animals are numbered in the order of the pedigree file: a
  // founder (line 1), the first and the last animal (31, 330) and the most
  // inbred one (91, F = 0.25).
  struct Expected {
    std::size_t row;  // 0-based row of the solution file
    const char* term;
    const char* level;  // null: not checked (an animal's row is its number)
    double effect, se;
  };
  const Expected expected[] = {
      {0, "sex", "M", 0.0, 0.0},
      {1, "sex", "F", -1.96451935403909, 0.32771061778179},
      {2, "mu", "1", 32.4742891687256, 0.430979806158737},
      {3, "animal", nullptr, -0.154461286763086, 1.37267553565704},
      {3 + 30, "animal", nullptr, 1.51244558761791, 1.11340814974497},
      {3 + 90, "animal", nullptr, 2.40079170431507, 1.21693279607184},
      {3 + 329, "animal", nullptr, -0.149037008536363, 1.32847363843679},
  };
  for (const Expected& e : expected) {
    const SlnCsvLine& got = bare.sln[e.row];
    EXPECT_EQ(got.term, e.term) << e.row;
    if (e.level != nullptr) {
      EXPECT_EQ(got.level, e.level) << e.row;
    }
    EXPECT_NEAR(number(got.effect), e.effect, 2e-5 * std::abs(e.effect) + 1e-12) << e.row;
    EXPECT_NEAR(number(got.se), e.se, 2e-5 * e.se + 1e-12) << e.row;
  }
}

}  // namespace
}  // namespace ostrel::e2e
