// Choices the program makes on the user's behalf are told, not taken in
// silence: a random term that is a variate whose values look like factor
// codes, a random term written with the starting value 0 (fitted as
// fixed), a variance that starts below zero while unbounded, option words
// written after the job name, a function file whose name has a short stem,
// and job names longer than the program's job-name area.
//
// The fits behind the notices must not change.  Their figures come from
// tests/e2e/refs/silent_choices_reference.R (Rscript, run in a folder
// holding the oats data written as below):
//   - the oats split plot with the blocks coded 1..6 and "block" declared
//     without levels: a dense REML fit of y = X b + z u + e, z the block
//     value, u ~ N(0, sb), e ~ N(0, se I), maximised with optim (BFGS):
//     sb = 46.274852, se = 335.66032;
//   - the same data with "block 0" on the model line: block is a fixed
//     factor, so the residual variance is that of
//     lm(yield ~ variety * nitrogen + factor(block)): 254.2191919, 55 df.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// examples/oats/oats.csv with the blocks I..VI written as 1..6.
void write_numbered_oats(const fs::path& folder) {
  const std::map<std::string, std::string> number{{"I", "1"},  {"II", "2"}, {"III", "3"},
                                                  {"IV", "4"}, {"V", "5"},  {"VI", "6"}};
  const std::vector<std::string> lines =
      lines_of(read_file(fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "oats" / "oats.csv"));
  std::string out = lines[0] + "\n";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::vector<std::string> f;
    std::istringstream in(lines[i]);
    for (std::string w; std::getline(in, w, ',');) f.push_back(w);
    out += f[0] + "," + number.at(f[1]) + "," + f[2] + "," + f[3] + "\n";
  }
  write_file(folder / "oats.csv", out);
}

// The oats job with the block field declared as `block_field` and the
// random part `random`.
std::string oats_job(const std::string& block_field, const std::string& random) {
  return "Oats with the blocks written as numbers\n yield\n " + block_field +
         "\n variety !A\n nitrogen !A\noats.csv !SKIP 1\nyield ~ mu variety nitrogen variety.nitrogen !r " + random +
         "\nresidual units\n";
}

// The line of the variance-component table that starts with `term`.
double sigma_of(const std::string& report, const std::string& term) {
  for (const std::string& line : lines_of(report)) {
    if (line.rfind(" " + term + " ", 0) != 0 || line.size() < 62) continue;
    return std::stod(line.substr(48, 14));
  }
  return std::nan("");
}

TEST(SilentChoices, ARandomVariateThatLooksLikeAFactorIsToldAndFittedAsBefore) {
  TempFolder folder("variate-factor");
  write_numbered_oats(folder.path());
  write_file(folder.path() / "t.os", oats_job("block", "block"));
  const ProgramRun run = run_ostrel({"t.os"}, folder.path());
  const std::string report = read_file(folder.path() / "t.osr");
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string notice =
      " Notice: The random term block is a variate (declared without levels) and is fitted as a\n"
      "         covariate, but its 72 values are 6 whole numbers from 1 to 6, as the codes of a factor are.\n"
      "         To fit it as a factor, declare it so in the field definitions:  block !I\n";
  EXPECT_TRUE(has(run.out, notice)) << run.out;
  EXPECT_TRUE(has(report, notice)) << report;
  // The fit is the covariate fit (dense REML in R, see the top).
  EXPECT_NEAR(sigma_of(report, "block"), 46.274852, 5e-4) << report;
  EXPECT_NEAR(sigma_of(report, "Residual"), 335.66032, 5e-3) << report;

  // Declared as a factor, or a variate that holds a fraction: nothing to tell.
  write_file(folder.path() / "t.os", oats_job("block !I", "block"));
  ProgramRun quiet = run_ostrel({"t.os"}, folder.path());
  EXPECT_EQ(quiet.exit_status, 0) << quiet.out;
  EXPECT_FALSE(has(quiet.out, "is a variate")) << quiet.out;
  std::string data = read_file(folder.path() / "oats.csv");
  data.replace(data.find(",1,"), 3, ",1.5,");
  write_file(folder.path() / "oats.csv", data);
  write_file(folder.path() / "t.os", oats_job("block", "block"));
  quiet = run_ostrel({"t.os"}, folder.path());
  EXPECT_EQ(quiet.exit_status, 0) << quiet.out;
  EXPECT_FALSE(has(quiet.out, "is a variate")) << quiet.out;
}

TEST(SilentChoices, ARandomTermStartingAtZeroIsToldToBeFittedAsFixed) {
  TempFolder folder("zero-start");
  write_numbered_oats(folder.path());
  write_file(folder.path() / "t.os", oats_job("block !I", "block 0"));
  const ProgramRun run = run_ostrel({"t.os"}, folder.path());
  const std::string report = read_file(folder.path() / "t.osr");
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string notice =
      " Notice: The random term block has the starting value 0, so it is fitted as a fixed term.\n"
      "         To fit it as random, give it a positive starting value, or none (0.1 is taken).\n";
  EXPECT_TRUE(has(run.out, notice)) << run.out;
  EXPECT_TRUE(has(report, notice)) << report;
  // Block is fixed: only the residual variance is estimated (lm in R).
  EXPECT_NEAR(sigma_of(report, "Residual"), 254.2191919, 5e-4) << report;
  EXPECT_TRUE(has(run.out, "S2=  254.22         55 df")) << run.out;

  // Values given one after another land on the terms in order: only the
  // term that gets the 0 is told.
  write_file(folder.path() / "t.os", oats_job("block !I", "block.variety block 0.5 0"));
  const ProgramRun two = run_ostrel({"t.os"}, folder.path());
  EXPECT_EQ(two.exit_status, 0) << two.out;
  EXPECT_EQ(count_of(two.out, " Notice: The random term "), 1u) << two.out;
  EXPECT_TRUE(has(two.out, " Notice: The random term block has the starting value 0")) << two.out;
}

// A variance left unbounded (U, the default of structure lines) may start
// below zero; the run goes on and says which parameter it is.  One held
// positive (P) is refused, as before.
TEST(SilentChoices, AnUnboundedVarianceStartingBelowZeroIsTold) {
  const std::string job =
      "Sleep study\n Reaction\n Days\n Subject !A 18\nsleepstudy.csv !SKIP 1\n"
      "Reaction ~ mu Days !r Subject Subject.Days\n1 1 1\n0 0 IDEN\nSubject 2\n2 0 DIAG -0.5 0.05\n18 0 IDEN\n";
  TempFolder folder("negative-u");
  copy_example_folder("sleepstudy", folder.path());
  write_file(folder.path() / "t.os", job);
  const ProgramRun run = run_ostrel({"t.os"}, folder.path());
  const std::string text =
      " Warning: Parameter 6 (STRUCTURE_2_1) is a variance that starts below zero, at -0.5.\n"
      "          It is unbounded (U), so the iterations may take it further below zero; give !GP to hold it "
      "positive.\n";
  EXPECT_TRUE(has(run.out, text)) << run.out;
  EXPECT_TRUE(has(read_file(folder.path() / "t.osr"), text));
  EXPECT_TRUE(has(run.out, "   1 LogL=")) << run.out;
  EXPECT_EQ(count_of(run.out, " Warning: Parameter "), 1u) << "the 0.05 start is not told: " << run.out;
}

TEST(SilentChoices, OptionWordsAfterTheJobNameAreToldToBeArguments) {
  TempFolder folder("late-options");
  copy_example_folder("dyestuff", folder.path());
  const ProgramRun run = run_ostrel({"dyestuff.os", "-w2", "-5", "x"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(has(run.out,
                  " Warning: -w2 after the job name is passed to the job as an argument; it is not read as options.\n"
                  "          Options go in one word before the job name, as in: ostrel -w2 job.os\n"))
      << run.out;
  // A negative number is an argument like any other.
  EXPECT_EQ(count_of(run.out, " Warning: "), 1u) << run.out;
  // Before the job name the same word is the option word: nothing to tell.
  const ProgramRun before = run_ostrel({"-w2", "dyestuff.os"}, folder.path());
  EXPECT_EQ(before.exit_status, 0) << before.out;
  EXPECT_FALSE(has(before.out, "after the job name")) << before.out;
}

// A function file named with a one-letter stem ("h.pin") is read as
// named; before, ".pin" was added to it ("Unable to open h.pin.pin").
TEST(SilentChoices, AFunctionFileWithAShortStemIsReadAsNamed) {
  TempFolder folder("pin-short");
  copy_example_folder("dyestuff", folder.path());
  ASSERT_EQ(run_ostrel({"dyestuff.os"}, folder.path()).exit_status, 0);
  write_file(folder.path() / "h.pin", "H icc Batch Residual\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-Pdyestuff.osr", "h.pin"}, std::vector<std::string>{"-Pdyestuff", "h.pin"}}) {
    SCOPED_TRACE(args[0]);
    fs::remove(folder.path() / "dyestuff.pvc");
    const ProgramRun run = run_ostrel(args, folder.path());
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_FALSE(has(run.out, "Unable to open")) << run.out;
    // 1764.05/2451.25 = 0.7197 (by hand, from the report's components).
    EXPECT_TRUE(has(read_file(folder.path() / "dyestuff.pvc"),
                    "     icc          = Batch      1/Residual   2=          0.7197"))
        << read_file(folder.path() / "dyestuff.pvc");
  }
}

// Job names beyond the 200 characters the program keeps: a long path is
// taken through its folder; a file name of its own beyond 200 characters
// is refused with the limit said.
TEST(SilentChoices, LongJobNamesRunOrAreRefusedWithTheLimit) {
  TempFolder folder("long-name");
  fs::path deep = folder.path();
  std::string relative;
  for (int k = 0; k < 4; ++k) {
    const std::string part = "folder_" + std::string(60, static_cast<char>('a' + k));
    deep /= part;
    relative += part + "/";
  }
  fs::create_directories(deep);
  copy_example_folder("dyestuff", deep);
  const std::string job = relative + "dyestuff.os";
  ASSERT_GT(job.size(), 200u);
  const ProgramRun run = run_ostrel({job}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(has(run.out, "LogL Converged")) << run.out;
  EXPECT_TRUE(fs::exists(deep / "dyestuff.osr"));

  const std::string own = std::string(210, 'j') + ".os";
  fs::copy(deep / "dyestuff.os", folder.path() / own);
  const ProgramRun refused = run_ostrel({own}, folder.path());
  EXPECT_EQ(refused.exit_status, 2) << refused.out;
  EXPECT_TRUE(has(refused.out, " Error: The job file name " + own +
                                   " has 213 characters; the program takes at most "
                                   "200 (the folders before it may be longer).\n"))
      << refused.out;
}

}  // namespace
}  // namespace ostrel::e2e
