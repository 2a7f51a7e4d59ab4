// Jobs on the relationship matrices that a pedigree line adds behind the
// additive inverse: the sex-linked inverse of "!XLINK" and the dominance
// matrices of "!DOM", each used by a model term through giv(animal, 1) and
// fitted to a dense REML.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

struct JobRun {
  int exit_status = -1;
  std::string report, rsv, xml;
  fs::path folder;
};

// Runs examples/animal_sex/<job>.os in `folder` with the run options given.
JobRun run_animal_sex(const TempFolder& folder, const std::string& job, const std::string& options) {
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "animal_sex";
  for (const auto& e : fs::directory_iterator(source))
    fs::copy(e.path(), folder.path() / e.path().filename(), fs::copy_options::overwrite_existing);
  JobRun j;
  j.folder = folder.path();
  j.exit_status = run_ostrel({options, job + ".os"}, folder.path()).exit_status;
  j.report = read_file(folder.path() / (job + ".osr"));
  j.rsv = read_file(folder.path() / (job + ".rsv"));
  j.xml = read_file(folder.path() / (job + ".xml"));
  return j;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reference of both fits: examples/animal_sex/make_animal_sex.py --fit
// (/usr/bin/python3 with numpy), which builds the dense relationship
// matrices from their definitions (the sex-linked one from the parent
// coefficients and sampling variances of each sex, the dominance one from
// the tabular A) and maximises the REML log-likelihood profiled over the
// residual variance by Newton steps in log gamma:
//   sex-linked: gamma = 0.5548290261436006, s2e = 4.351207353845891,
//               logL = -371.3174026659128;
//   additive + dominance: gamma = 1.356557022918889 1.108988344053316,
//               s2e = 2.8241731012548166, logL = -426.9525327839132.
// The program's log-likelihood omits -(nu/2) log(2 pi), as does the
// script's.  The jobs run five extra iterations after convergence
// ("!EXTRA 5"), so the ratios are held to 1e-5 relative, S2 to half a unit
// of its fifth printed digit and logL to 1e-4.
TEST(PedigreeVariantsE2E, SexLinkedModelMatchesTheDenseReml) {
  TempFolder folder("ped-xlink");
  const JobRun j = run_animal_sex(folder, "xlink", "-X");
  ASSERT_EQ(j.exit_status, 0) << j.report;
  EXPECT_TRUE(has(j.report, "LogL Converged")) << j.report;
  const std::vector<double> gamma = rsv_values(j.rsv);
  // The value block: two structure words, the ratio, the residual scale.
  ASSERT_GE(gamma.size(), 4u) << j.rsv;
  EXPECT_NEAR(gamma[3], 0.5548290261436006, 1e-5 * 0.5548290261436006) << j.rsv;
  EXPECT_NEAR(last_s2(j.report), 4.351207353845891, 5e-5 * 4.351207353845891) << j.report;
  EXPECT_NEAR(last_logl(j.xml), -371.3174026659128, 1e-4) << j.xml;

  // The ".aif" table carries the sex-linked inbreeding beside the
  // autosomal one; "_B.giv" holds the sex-linked inverse.  Its first rows
  // are founders: F00 a male (1 / 0.5), F01 a female (1 / 1).
  const std::string aif = read_file(j.folder / "xlink.aif");
  EXPECT_EQ(aif.substr(0, aif.find('\n')),
            "Identity          Inbreeding   XlinkInBreeding Diag_of_Ainverse  Parent/NonParent");
  std::istringstream b(read_file(j.folder / "xlink_B.giv"));
  int32_t row = 0, column = 0;
  double value = 0.0;
  ASSERT_TRUE(b >> row >> column >> value);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 1);
}

TEST(PedigreeVariantsE2E, AdditivePlusDominanceModelMatchesTheDenseReml) {
  TempFolder folder("ped-dom");
  const JobRun j = run_animal_sex(folder, "dominance", "-XT");
  ASSERT_EQ(j.exit_status, 0) << j.report;
  EXPECT_TRUE(has(j.report, "LogL Converged")) << j.report;
  const std::vector<double> gamma = rsv_values(j.rsv);
  ASSERT_GE(gamma.size(), 5u) << j.rsv;
  EXPECT_NEAR(gamma[3], 1.356557022918889, 1e-5 * 1.356557022918889) << j.rsv;
  EXPECT_NEAR(gamma[4], 1.108988344053316, 1e-5 * 1.108988344053316) << j.rsv;
  EXPECT_NEAR(last_s2(j.report), 2.8241731012548166, 5e-5 * 2.8241731012548166) << j.report;
  EXPECT_NEAR(last_logl(j.xml), -426.9525327839132, 1e-4) << j.xml;
}

// Without run option T the dominance method is refused with its text.
TEST(PedigreeVariantsE2E, DominanceNeedsTheTestOption) {
  TempFolder folder("ped-dom-refused");
  const JobRun j = run_animal_sex(folder, "dominance", "-X");
  EXPECT_NE(j.exit_status, 0);
  EXPECT_TRUE(has(j.report, "!DOMINANCE method is not available")) << j.report;
}

}  // namespace
}  // namespace ostrel::e2e
